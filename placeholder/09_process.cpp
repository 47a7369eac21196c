/* Processes, signals, credentials, namespaces, control groups and program
 * execution: the parts that are not built yet.
 *
 * Control groups' memory placement: not built yet. Without cpusets every node
 * is allowed.
 *
 * Control-group namespaces: not built yet.  Only the first exists (it
 * has a namespace file), and asking for a new one is refused as by a
 * kernel without them.
 *
 * Control groups' thread-group migration: not built yet; nothing moves a
 * whole group, so a change of its threads needs no bracket.
 *
 * Process accounting: not built yet.  Nothing is recorded.
 *
 * Cpusets' scheduling partitions: not built yet; the active CPUs that are
 * not isolated form one partition.
 *
 * The cpuset and cgroup files of /proc/N: not built yet.  They read as
 * empty files. */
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
#include <kovra/delayacct.h>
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

nodemask_t cpuset_current_mems_allowed = NODE_MASK_ALL;

DEFINE_STATIC_KEY_FALSE(cpusets_enabled_key);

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

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* The overflow marker the scheduler checks at every switch. */
void set_task_stack_end_magic(struct task_struct *tsk)
{
	*end_of_stack(tsk) = STACK_END_MAGIC;
}

void cgroup_init_early(void) {}

void cpuset_init(void) {}

void cgroup_init(void) {}

void taskstats_init_early(void) {}

void delayacct_init(void) {}

void cpuset_init_smp(void) {}

bool cgroup_freezing(struct task_struct *task)
{
	return false;
}

/* Control groups: not built yet.  The cpuset of every task is the whole
 * machine, so a task that lost its CPUs may use every possible one. */
void cpuset_cpus_allowed_fallback(struct task_struct *p)
{
	do_set_cpus_allowed(p, cpu_possible_mask);
}

void cpuset_cpus_allowed(struct task_struct *p, struct cpumask *mask)
{
	cpumask_copy(mask, cpu_possible_mask);
}

/* With the top cpuset alone, its one partition follows the active CPUs. */
void cpuset_update_active_cpus(bool cpu_online)
{
	partition_sched_domains(1, nullptr, nullptr);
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

/* No task spreads its page-cache pages. */
bool cpuset_do_page_mem_spread(void)
{
	return false;
}

int cpuset_mem_spread_node(void)
{
	return numa_node_id();
}

/* Without cpusets no memory pressure is recorded. */
int cpuset_memory_pressure_enabled;

void __cpuset_memory_pressure_bump(void) {}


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

/* No task has a delay-accounting record. */
void __delayacct_blkio_start(void) {}
void __delayacct_blkio_end(void) {}


KOVRA_END_DECLS

#include <kovra/user_namespace.h>

KOVRA_BEGIN_DECLS

/* The only control-group namespace: never freed, so references are not
 * counted. */
struct cgroup_namespace init_cgroup_ns = {
	.count = { 1 },
	.ns = { .stashed = { 0 }, .ops = &cgroupns_operations, .inum = PROC_CGROUP_INIT_INO },
	.user_ns = &init_user_ns,
};

static struct ns_common *cgroupns_get(struct task_struct *task)
{
	struct ns_common *ns = nullptr;

	task_lock(task);
	if (task->nsproxy)
		ns = &task->nsproxy->cgroup_ns->ns;
	task_unlock(task);
	return ns;
}

static void cgroupns_put(struct ns_common *ns) {}

static int cgroupns_install(struct nsproxy *nsproxy, struct ns_common *ns)
{
	struct cgroup_namespace *cgroup_ns = container_of(ns, struct cgroup_namespace, ns);

	if (!ns_capable(current_user_ns(), CAP_SYS_ADMIN) ||
	    !ns_capable(cgroup_ns->user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	nsproxy->cgroup_ns = cgroup_ns;
	return 0;
}

static struct user_namespace *cgroupns_owner(struct ns_common *ns)
{
	return container_of(ns, struct cgroup_namespace, ns)->user_ns;
}

const struct proc_ns_operations cgroupns_operations = {
	.name = "cgroup",
	.type = CLONE_NEWCGROUP,
	.get = cgroupns_get,
	.put = cgroupns_put,
	.install = cgroupns_install,
	.owner = cgroupns_owner,
	.get_parent = nullptr,
};

/* Only the first cgroup namespace exists; a new one is refused. */
struct cgroup_namespace *copy_cgroup_ns(unsigned long flags, struct user_namespace *user_ns,
					struct cgroup_namespace *old_ns)
{
	if (flags & CLONE_NEWCGROUP)
		return (struct cgroup_namespace *)ERR_PTR(-EINVAL);
	return old_ns;
}

void put_cgroup_ns(struct cgroup_namespace *ns) {}


KOVRA_END_DECLS

/* Delay accounting of swap-in waits: not recorded yet. */
KOVRA_BEGIN_DECLS

void delayacct_set_flag(int flag) {}

void delayacct_clear_flag(int flag) {}

/* No task has a delay-accounting record, so nobody asks. */
u64 __delayacct_blkio_ticks(struct task_struct *tsk)
{
	return 0;
}

/* Without cpusets a task has no memory nodes of its own to show. */
void cpuset_task_status_allowed(struct seq_file *m, struct task_struct *task) {}

KOVRA_END_DECLS

#include <kovra/nsproxy.h>
#include <kovra/pid_namespace.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/acct.h>
#include <kovra/wait.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

void acct_exit_ns(struct pid_namespace *ns) {}

void acct_collect(long exitcode, int group_dead) {}

void acct_process(void) {}

void acct_account_cputime(struct task_struct *tsk) {}

void cgroup_threadgroup_change_begin(struct task_struct *tsk) {}

void cgroup_threadgroup_change_end(struct task_struct *tsk) {}

KOVRA_END_DECLS

#include <kovra/seq_file.h>
KOVRA_BEGIN_DECLS

int proc_cpuset_show(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		     struct task_struct *tsk)
{
	return 0;
}

int proc_cgroup_show(struct seq_file *m, struct pid_namespace *ns, struct pid *pid,
		     struct task_struct *tsk)
{
	return 0;
}

KOVRA_END_DECLS

#include <kovra/acct.h>
#include <kovra/binfmts.h>
KOVRA_BEGIN_DECLS

/* Process accounting: its settings only. */
int acct_parm[3] = { 4, 2, 30 };

KOVRA_END_DECLS
