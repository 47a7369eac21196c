/* Processes, signals, credentials, namespaces, control groups and program
 * execution: the parts that are not built yet.
 *
 * Process accounting: not built yet.  Nothing is recorded. */
#include <asm/fpu/internal.h>
#include "../kernel/sched/sched.h"
#include <kovra/capability.h>
#include <kovra/resource.h>
#include <kovra/kernel.h>
#include <kovra/list.h>
#include <kovra/spinlock.h>
#include <kovra/mm_types.h>
#include <kovra/err.h>
#include <kovra/string.h>
#include <kovra/gfp.h>
#include <kovra/nodemask.h>
#include <kovra/cpuset.h>
#include <kovra/cred.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/ktime.h>
#include <kovra/start.h>
#include <kovra/cpumask.h>
#include <kovra/notifier.h>
#include <kovra/nsproxy.h>
#include <kovra/sched.h>
#include <kovra/mempolicy.h>
#include <kovra/mmzone.h>
#include <kovra/printk.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <asm/traps.h>
#include <asm/stacktrace.h>
#include <kovra/slab.h>
#include <kovra/kthread.h>
#include <kovra/completion.h>
#include <kovra/cgroup.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/list.h>
#include <kovra/fs.h>
#include <kovra/fs_struct.h>
#include <kovra/user_namespace.h>
#include <kovra/pid.h>
#include <kovra/fdtable.h>
#include <kovra/nsproxy.h>
#include <kovra/pid_namespace.h>
#include <kovra/binfmts.h>
#include <kovra/security.h>
#include <kovra/task_work.h>
#include <uapi/kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/task_lock.h>

KOVRA_BEGIN_DECLS

KOVRA_END_DECLS


KOVRA_BEGIN_DECLS

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* The overflow marker the scheduler checks at every switch. */
void set_task_stack_end_magic(struct task_struct *tsk)
{
	*end_of_stack(tsk) = STACK_END_MAGIC;
}


KOVRA_END_DECLS

struct task_struct;
KOVRA_BEGIN_DECLS



KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

unsigned int task_flags(struct task_struct *tsk)
{
	return tsk->flags;
}

void task_set_flags(struct task_struct *tsk, unsigned int flags)
{
	tsk->flags |= flags;
}

void task_clear_flags(struct task_struct *tsk, unsigned int flags)
{
	tsk->flags &= ~flags;
}

void task_set_reclaim_state(struct task_struct *tsk, struct reclaim_state *rs)
{
	tsk->reclaim_state = rs;
}

struct reclaim_state *task_reclaim_state(struct task_struct *tsk)
{
	return tsk->reclaim_state;
}



KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

struct thread_struct *task_thread(struct task_struct *tsk)
{
	return &tsk->thread;
}

void *task_stack_page(struct task_struct *tsk)
{
	return tsk->stack;
}

const char *task_comm(struct task_struct *tsk)
{
	return tsk->comm;
}

bool task_has_mm(struct task_struct *tsk)
{
	return tsk->mm != nullptr;
}

unsigned int task_personality(struct task_struct *tsk)
{
	return tsk->personality;
}

void set_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	set_ti_thread_flag(&tsk->thread_info, flag);
}

void clear_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	clear_ti_thread_flag(&tsk->thread_info, flag);
}

bool test_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	return test_ti_thread_flag(&tsk->thread_info, flag);
}

void pagefault_disable(void)
{
	current->pagefault_disabled++;
	__asm__ __volatile__("" ::: "memory");
}

void pagefault_enable(void)
{
	__asm__ __volatile__("" ::: "memory");
	current->pagefault_disabled--;
	WARN_ON(current->pagefault_disabled < 0);
}

bool pagefault_disabled(void)
{
	return current->pagefault_disabled != 0;
}


bool task_stack_end_corrupted(struct task_struct *tsk)
{
	return *end_of_stack(tsk) != STACK_END_MAGIC;
}



KOVRA_END_DECLS

#include <kovra/user_namespace.h>

KOVRA_BEGIN_DECLS



KOVRA_END_DECLS

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

#include <kovra/seq_file.h>
KOVRA_BEGIN_DECLS



KOVRA_END_DECLS

#include <kovra/cgroup-defs.h>
KOVRA_BEGIN_DECLS


KOVRA_END_DECLS
