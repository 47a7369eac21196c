/* The contents of the per-process files under /proc/N and /proc/N/task/T:
 * the show routines that the directory tables run with a counted task,
 * and the file and inode operations of the files that read or write
 * through their own routines. */
#ifndef KOVRA_FS_PROC_PID_FILES_H
#define KOVRA_FS_PROC_PID_FILES_H

#include <kovra/types.h>
#include <kovra/signal_types.h>

struct seq_file;
struct pid_namespace;
struct pid;
struct task_struct;
struct mm_struct;
struct inode;
struct file_operations;
struct inode_operations;

KOVRA_BEGIN_DECLS
/* Status files.  Each writes into m and returns 0. */
int proc_pid_status(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		    struct task_struct *task);
int proc_tgid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		   struct task_struct *task);
int proc_tid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		  struct task_struct *task);
int proc_pid_statm(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		   struct task_struct *task);
/* header, then the set as 16 hexadecimal digits, highest signals first,
 * then a newline. */
void render_sigset_t(struct seq_file *m, const char *header, const sigset_t *set);
/* The signals whose action ignores them, and those with a handler; the
 * caller holds the task's signal-handler lock. */
void collect_sigign_sigcatch(struct task_struct *p, sigset_t *ign, sigset_t *catch_);

/* State and scheduling files shown in one piece.  Each writes into m and
 * returns 0, or -EPERM (stack, syscall, personality) or -EACCES (io) when
 * the reader may not look, or an interrupted wait's error. */
int proc_pid_wchan(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		   struct task_struct *task);
int proc_pid_stack(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		   struct task_struct *task);
int proc_pid_syscall(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		     struct task_struct *task);
int proc_pid_personality(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
			 struct task_struct *task);
int proc_pid_limits(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		    struct task_struct *task);
int proc_tgid_io_accounting(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
			    struct task_struct *task);
int proc_tid_io_accounting(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
			   struct task_struct *task);
int proc_pid_schedstat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		       struct task_struct *task);

/* Address-space figures: the status file's Vm lines; the statm counts in
 * pages (the result is the size); the size in bytes. */
void task_mem(struct seq_file *m, struct mm_struct *mm);
unsigned long task_statm(struct mm_struct *mm, unsigned long *shared, unsigned long *text,
			 unsigned long *data, unsigned long *resident);
unsigned long task_vsize(struct mm_struct *mm);
KOVRA_END_DECLS

#endif
