/* Control groups: what other subsystems ask of them. */
#ifndef KOVRA_CGROUP_H
#define KOVRA_CGROUP_H

#include <kovra/types.h>

struct task_struct;

KOVRA_BEGIN_DECLS
/* Whether the task's control group is being frozen. */
bool cgroup_freezing(struct task_struct *task);
KOVRA_END_DECLS

#endif
