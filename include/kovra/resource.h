/* A task's resource limits (its thread group's), as the rest of the
 * kernel reads them. */
#ifndef KOVRA_RESOURCE_H
#define KOVRA_RESOURCE_H

#include <kovra/types.h>
#include <uapi/kovra/resource.h>

struct task_struct;
struct rusage;

/* Bytes of a struct rusage: two timevals and fourteen longs. */
#define RUSAGE_SIZE	144

KOVRA_BEGIN_DECLS
/* The soft (current) and hard values of limit number `limit`. */
unsigned long task_rlimit(const struct task_struct *tsk, unsigned int limit);
unsigned long task_rlimit_max(const struct task_struct *tsk, unsigned int limit);
/* The same for the current task. */
unsigned long rlimit(unsigned int limit);
unsigned long rlimit_max(unsigned int limit);
/* Copies the usage of p (who: RUSAGE_SELF 0, RUSAGE_CHILDREN -1,
 * RUSAGE_BOTH -2) to user memory; 0 or -EFAULT. */
int getrusage(struct task_struct *p, int who, struct rusage __user *ru);
KOVRA_END_DECLS

#endif
