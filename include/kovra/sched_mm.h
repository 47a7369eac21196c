/* The lifetime of an address space: creation for a new program, the copy
 * made by fork, the user and structure references, and the executable
 * file it records. */
#ifndef KOVRA_SCHED_MM_H
#define KOVRA_SCHED_MM_H

#include <kovra/types.h>
#include <kovra/mm_types.h>

struct task_struct;
struct file;
struct user_namespace;

/* Address-space flags (mm->flags). */
#define MMF_DUMP_FILTER_SHIFT	2
#define MMF_DUMP_FILTER_MASK	0x7fcUL
#define MMF_INIT_MASK		0x7ffUL		/* inherited by a forked copy */
#define MMF_VM_MERGEABLE	16		/* registered for same-page merging */
#define MMF_VM_HUGEPAGE		17		/* registered for huge-page collapse */
#define MMF_EXE_FILE_CHANGED	18		/* the executable link was changed once */
#define MMF_OOM_SKIP		21		/* skipped by the OOM killer */
#define MMF_UNSTABLE		22		/* torn down by the OOM reaper */

KOVRA_BEGIN_DECLS
/* Core-dump filter bits, in address-space flag position. */
extern unsigned long default_dump_filter;

struct mm_struct *mm_alloc(void);
struct mm_struct *mm_init(struct mm_struct *mm, struct task_struct *p,
			  struct user_namespace *user_ns);
struct mm_struct *dup_mm(struct task_struct *tsk);
void mmput(struct mm_struct *mm);
void mmput_async(struct mm_struct *mm);
struct mm_struct *get_task_mm(struct task_struct *task);
/* The task's address space with a reference, if the caller may trace the
 * task in mode (PTRACE_MODE_*) or it is the caller's own; null without
 * one; -EACCES when refused. */
struct mm_struct *mm_access(struct task_struct *task, unsigned int mode);
void set_mm_exe_file(struct mm_struct *mm, struct file *new_exe_file);
struct file *get_mm_exe_file(struct mm_struct *mm);
struct file *get_task_exe_file(struct task_struct *task);

/* A user reference, unless the address space's users are all gone. */
static inline bool mmget_not_zero(struct mm_struct *mm)
{
	return mm->mm_users.inc_not_zero_acquire();
}
KOVRA_END_DECLS

#endif
