/* Processes, signals, credentials, namespaces, control groups and program
 * execution: the parts that are not built yet.
 *
 * Capabilities: not built yet. Granting nothing is the safe answer: the
 * callers so far only decide whether to reveal kernel addresses.
 *
 * Control groups' memory placement: not built yet. Without cpusets every node
 * is allowed.
 *
 * Credentials: not built yet. Every task so far runs with the initial
 * credentials, all ids 0.
 *
 * Processes, kernel threads, the scheduler and RCU, interrupts and time: not
 * built yet. Start-up runs on the boot task alone.
 *
 * Process identifiers: not built yet. The boot task, the only task so far,
 * has pid 0 in every namespace.
 *
 * Task fields the memory allocator reads and sets, and the task's cpuset
 * memory pressure: until processes and cpusets exist. The boot task is the
 * only task; it runs at normal priority, its flags and reclaim record are
 * kept here, and a sleep returns at once (nothing else could run meanwhile).
 *
 * Tasks, signals, the FPU, thread set-up and idle on x86: not built yet.
 * Start-up runs on the boot task alone, in kernel mode, on one stack: it has
 * no address space, no user context and no FPU state of its own. Its
 * architecture record lives here until tasks carry one. */
#include <kovra/capability.h>
#include <kovra/kernel.h>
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
#include <kovra/sched.h>
#include <kovra/mempolicy.h>
#include <kovra/mmzone.h>
#include <kovra/printk.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <asm/traps.h>

KOVRA_BEGIN_DECLS

bool has_capability_noaudit(struct task_struct *t, int cap)
{
	return false;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

nodemask_t cpuset_current_mems_allowed = NODE_MASK_ALL;

bool cpusets_enabled(void)
{
	return false;
}

bool __cpuset_node_allowed(int node, gfp_t gfp_mask)
{
	return true;
}

void cpuset_init_current_mems_allowed(void)
{
	nodes_setall(cpuset_current_mems_allowed);
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

static const struct cred init_cred_ids = {};

const struct cred *current_cred(void)
{
	return &init_cred_ids;
}

KOVRA_END_DECLS

/* The boot task.  Only its identity is needed until processes exist. */
struct task_struct {
	unsigned long stack_canary;
};
KOVRA_BEGIN_DECLS

struct task_struct init_task;

void set_task_stack_end_magic(struct task_struct *tsk) {}

void cgroup_init_early(void) {}

void pidhash_init(void) {}

void pidmap_init(void) {}

void cred_init(void) {}

void fork_init(void) {}

void proc_caches_init(void) {}

void signals_init(void) {}

void cpuset_init(void) {}

void cgroup_init(void) {}

void taskstats_init_early(void) {}

void delayacct_init(void) {}

void cpuset_init_smp(void) {}

/* No scheduler: a thread cannot be started, a program cannot be run. */
int kernel_thread(int (*fn)(void *), void *arg, unsigned long flags) { return -ENOSYS; }

struct task_struct *find_task_by_vpid(int nr) { return nullptr; }

int do_execve(struct filename *filename, const char *const *argv, const char *const *envp)
{
	return -ENOEXEC;
}

KOVRA_END_DECLS

struct task_struct;
KOVRA_BEGIN_DECLS

int task_pid_nr(struct task_struct *tsk)
{
	return 0;
}

int task_pid_vnr(struct task_struct *tsk)
{
	return 0;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

static unsigned int boot_task_flags;

static struct reclaim_state *boot_task_reclaim_state;

unsigned int task_flags(struct task_struct *tsk)
{
	return boot_task_flags;
}

void task_set_flags(struct task_struct *tsk, unsigned int flags)
{
	boot_task_flags |= flags;
}

void task_clear_flags(struct task_struct *tsk, unsigned int flags)
{
	boot_task_flags &= ~flags;
}

void task_set_reclaim_state(struct task_struct *tsk, struct reclaim_state *rs)
{
	boot_task_reclaim_state = rs;
}

struct reclaim_state *task_reclaim_state(struct task_struct *tsk)
{
	return boot_task_reclaim_state;
}

bool task_spread_slab(struct task_struct *tsk)
{
	return false;
}

int cpuset_slab_spread_node(void)
{
	return numa_node_id();
}

/* Without cpusets the allowed memory nodes never change. */
unsigned int read_mems_allowed_begin(void)
{
	return 0;
}

bool read_mems_allowed_retry(unsigned int seq)
{
	return false;
}

/* Without cpusets no memory pressure is recorded. */
int cpuset_memory_pressure_enabled;

void __cpuset_memory_pressure_bump(void) {}

/* Only the boot task exists, and it is never freed. */
void put_task_struct(struct task_struct *t) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

extern char init_thread_union[];

static struct thread_struct init_thread = {
	.sp0 = (unsigned long)init_thread_union + THREAD_SIZE,
	.sp = 0,
	.cr2 = 0,
	.trap_nr = 0,
	.error_code = 0,
	.debugreg6 = 0,
	.addr_limit = { TASK_SIZE_MAX },
	.sig_on_uaccess_err = 0,
	.uaccess_err = 0,
};

static unsigned long init_thread_flags;

static int init_pagefault_disabled;

struct thread_struct *task_thread(struct task_struct *tsk)
{
	return &init_thread;
}

void *task_stack_page(struct task_struct *tsk)
{
	return init_thread_union;
}

const char *task_comm(struct task_struct *tsk)
{
	return "swapper/0";
}

bool task_has_mm(struct task_struct *tsk)
{
	return false;
}

unsigned int task_personality(struct task_struct *tsk)
{
	return 0;
}

void set_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	init_thread_flags |= 1UL << flag;
}

void clear_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	init_thread_flags &= ~(1UL << flag);
}

bool test_tsk_thread_flag(struct task_struct *tsk, int flag)
{
	return init_thread_flags & (1UL << flag);
}

void pagefault_disable(void)
{
	init_pagefault_disabled++;
	__asm__ __volatile__("" ::: "memory");
}

void pagefault_enable(void)
{
	__asm__ __volatile__("" ::: "memory");
	init_pagefault_disabled--;
	WARN_ON(init_pagefault_disabled < 0);
}

bool pagefault_disabled(void)
{
	return init_pagefault_disabled != 0;
}

/* The boot task's stack is part of the image: it is never freed. */
void *try_get_task_stack(struct task_struct *tsk)
{
	return init_thread_union;
}

void put_task_stack(struct task_struct *tsk) {}

/* The end-of-stack magic is not written yet, so there is nothing to
 * compare with. */
bool task_stack_end_corrupted(struct task_struct *tsk)
{
	return false;
}

/* No user task exists, so no signal can be delivered; the callers only
 * reach these for user-mode frames. */
int force_sig_info(int sig, struct siginfo *info, struct task_struct *t)
{
	return 0;
}

int unhandled_signal(struct task_struct *tsk, int sig)
{
	return 1;
}

/* Killing the only task leaves nothing to run. */
__noreturn void do_exit(long code)
{
	panic("Attempted to kill init! exitcode=0x%08lx\n", code);
}

KOVRA_END_DECLS
