/* A task's resource limits (its thread group's), as the rest of the
 * kernel reads them. */
#ifndef KOVRA_RESOURCE_H
#define KOVRA_RESOURCE_H

#include <kovra/types.h>
#include <uapi/kovra/resource.h>

struct task_struct;

KOVRA_BEGIN_DECLS
/* The soft (current) and hard values of limit number `limit`. */
unsigned long task_rlimit(const struct task_struct *tsk, unsigned int limit);
unsigned long task_rlimit_max(const struct task_struct *tsk, unsigned int limit);
/* The same for the current task. */
unsigned long rlimit(unsigned int limit);
unsigned long rlimit_max(unsigned int limit);
KOVRA_END_DECLS

#endif
