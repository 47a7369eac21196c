/* I/O priorities of tasks and the comparison the merge paths use. */
#ifndef KOVRA_IOPRIO_H
#define KOVRA_IOPRIO_H

#include <kovra/linkage.h>
#include <uapi/kovra/ioprio.h>

struct task_struct;

#define ioprio_valid(mask)	(IOPRIO_PRIO_CLASS(mask) != IOPRIO_CLASS_NONE)

KOVRA_BEGIN_DECLS

/* The better of two priorities: an unset one counts as best-effort level
 * 4; a lower class number wins, and within a class the lower level. */
int ioprio_best(unsigned short aprio, unsigned short bprio);

/* A task's priority (4, class none, without an I/O context), or the
 * security modules' refusal. */
int get_task_ioprio(struct task_struct *p);
/* 0, or -EPERM when the caller may not change p's priority, or the
 * security modules' refusal; a context that cannot be had stores nothing. */
int set_task_ioprio(struct task_struct *task, int ioprio);

KOVRA_END_DECLS

#endif
