/* Making and ending tasks: fork and its limits, task references, exit,
 * group exit, release and the wait calls. */
#ifndef KOVRA_SCHED_TASK_H
#define KOVRA_SCHED_TASK_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>
#include <kovra/percpu.h>
#include <uapi/kovra/sched.h>
#include <uapi/kovra/wait.h>

struct task_struct;
struct mm_struct;
struct pid;
struct completion;
struct sighand_struct;
struct kmem_cache;
struct files_struct;
struct rusage;
struct siginfo;
struct ctl_table;

/* Limits of the "threads-max" control. */
#define MIN_THREADS	20
#define MAX_THREADS	0x3fffffff

KOVRA_BEGIN_DECLS
/* The limit fork keeps the tasks that hold a pid (nr_threads) under. */
extern int max_threads;
/* Tasks ever made. */
extern unsigned long total_forks;
/* Thread-group leaders made on each CPU (less those released there). */
DECLARE_PER_CPU(unsigned long, process_counts);

long _do_fork(unsigned long clone_flags, unsigned long stack_start, unsigned long stack_size,
	      int __user *parent_tidptr, int __user *child_tidptr, unsigned long tls);
int nr_processes(void);
void free_task(struct task_struct *tsk);
/* A task record and a stack from the sources fork uses, for tasks made
 * by hand that die through the scheduler's final put. */
struct task_struct *alloc_task_struct_node(int node);
void *alloc_thread_stack_node(struct task_struct *tsk, int node);
/* The "threads-max" handler: bounds 20..0x3fffffff, capped by memory. */
int sysctl_max_threads(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		       loff_t *ppos);
/* When 0, new user namespaces need CAP_SYS_ADMIN. */
extern int unprivileged_userns_clone;
void __cleanup_sighand(struct sighand_struct *sighand);
/* The cache of handler tables (exec unshares a table shared with other
 * processes from it). */
extern struct kmem_cache *sighand_cachep;
int unshare_files(struct files_struct **displaced);
/* The release hook of a task leaving its address space (exit, exec). */
void mm_release(struct task_struct *tsk, struct mm_struct *mm);
void set_max_threads(unsigned int max_threads_suggested);

long sys_fork(void);
long sys_vfork(void);
long sys_clone(unsigned long clone_flags, unsigned long newsp, int __user *parent_tidptr,
	       int __user *child_tidptr, unsigned long tls);
long sys_set_tid_address(int __user *tidptr);
long sys_unshare(unsigned long unshare_flags);
long sys_getpid(void);
long sys_gettid(void);
long sys_getppid(void);

__noreturn void do_group_exit(int exit_code);
__noreturn void complete_and_exit(struct completion *comp, long code);
void release_task(struct task_struct *p);
bool is_current_pgrp_orphaned(void);
void __wake_up_parent(struct task_struct *p, struct task_struct *parent);
void mm_update_next_owner(struct mm_struct *mm);
struct task_struct *task_rcu_dereference(struct task_struct **ptask);
struct task_struct *try_get_task_struct(struct task_struct **ptask);
/* wait4 from inside the kernel: the status and usage go to kernel memory. */
long kernel_wait4(int upid, int *stat_addr, int options, struct rusage *ru);

long sys_exit(int error_code);
long sys_exit_group(int error_code);
long sys_wait4(int upid, int __user *stat_addr, int options, struct rusage __user *ru);
long sys_waitpid(int pid, int __user *stat_addr, int options);
long sys_waitid(int which, int upid, struct siginfo __user *infop, int options,
		struct rusage __user *ru);
KOVRA_END_DECLS

#endif
