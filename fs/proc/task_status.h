/* What the per-process status files share with other writers of task
 * status: signal sets and the address-space figures.  The files
 * themselves are declared with the process directories' tables. */
#ifndef KOVRA_FS_PROC_TASK_STATUS_H
#define KOVRA_FS_PROC_TASK_STATUS_H

#include <kovra/types.h>
#include <kovra/signal_types.h>

struct seq_file;
struct task_struct;
struct mm_struct;

KOVRA_BEGIN_DECLS
/* header, then the set as 16 hexadecimal digits, highest signals first,
 * then a newline. */
void render_sigset_t(struct seq_file *m, const char *header, const sigset_t *set);
/* The signals whose action ignores them, and those with a handler; the
 * caller holds the task's signal-handler lock. */
void collect_sigign_sigcatch(struct task_struct *p, sigset_t *ign, sigset_t *catch_);

/* Address-space figures: the status file's Vm lines; the statm counts in
 * pages (the result is the size); the size in bytes. */
void task_mem(struct seq_file *m, struct mm_struct *mm);
unsigned long task_statm(struct mm_struct *mm, unsigned long *shared, unsigned long *text,
			 unsigned long *data, unsigned long *resident);
unsigned long task_vsize(struct mm_struct *mm);
KOVRA_END_DECLS

#endif
