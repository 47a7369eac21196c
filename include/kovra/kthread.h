/* Kernel threads: tasks that run a kernel function until asked to stop. */
#ifndef KOVRA_KTHREAD_H
#define KOVRA_KTHREAD_H

#include <kovra/types.h>

struct task_struct;

KOVRA_BEGIN_DECLS
/* A new, stopped thread running threadfn(data), named by the format; an
 * error pointer on failure.  wake_up_process starts it. */
__printf(4, 5) struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data,
							  int node, const char namefmt[], ...);
/* Asks the thread to stop, wakes it and waits for its exit; its result. */
int kthread_stop(struct task_struct *k);
bool kthread_should_stop(void);
KOVRA_END_DECLS

#endif
