/* Processes, signals, credentials, namespaces, control groups and program
 * execution: the parts that are not built yet.
 *
 * Capabilities: not built yet.  Until processes exist every task runs with
 * the initial credentials, so a check answers from the effective set of
 * the credentials it names.
 *
 * Control groups' memory placement: not built yet. Without cpusets every node
 * is allowed.
 *
 * User namespaces beyond the first: not built yet.  None can be made, so
 * none is ever freed.  Capability checks follow the namespace rules over
 * the only namespace there is.
 *
 * Namespace types other than UTS: not built yet.  Their members of the
 * first namespace set are empty, a set shares them, and asking for a new
 * one is refused as by a kernel without that type.
 *
 * Dumpability: program execution is not built yet; the two low bits of an
 * address space's flags hold it, and suid_dumpable is 0.
 *
 * Processes: not built yet.  kernel_thread forks a kernel task by hand
 * (sharing or copying the root and working directory and the descriptor
 * table as fork will, and leaving them at exit);
 * the scheduler's self-tests make other tasks by hand too.
 *
 * Process identifiers: not built yet.  No pid namespace exists besides the
 * first, so a task's id is the number in its record (0 for idle tasks).
 *
 * Task fields the memory allocator reads and sets, and the task's cpuset
 * memory pressure: until processes and cpusets exist.  The accessors read
 * the task record.
 *
 * Tasks, signals and fork on x86: not built yet.  Kernel tasks have no
 * address space and no user context of their own.
 *
 * Thread groups and the process list: not built yet.  Every task is a
 * thread group of its own, and the list holds no process besides
 * init_task.
 *
 * Resource limits: not built yet.  Every task has the first task's limits
 * (8 MiB of stack, 64 KiB of locked memory, the rest unlimited).
 *
 * Namespace sets: not built yet.  Every task uses the first set, which is
 * static and never freed; the mount code fills in its mount namespace at
 * boot.
 *
 * Per-user namespace counts: not built yet.  No limit is set, so every
 * charge succeeds and names one static record. */
#include <asm/fpu/internal.h>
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

KOVRA_BEGIN_DECLS

bool has_capability_noaudit(struct task_struct *t, int cap)
{
	return security_capable_noaudit(t->real_cred, &init_user_ns, cap) == 0;
}

bool ns_capable(struct user_namespace *ns, int cap)
{
	if (!cap_valid(cap)) {
		pr_crit("capability: capable() called with invalid cap=%u\n", cap);
		BUG();
	}
	return security_capable(current_cred(), ns, cap) == 0;
}

bool capable(int cap)
{
	return ns_capable(&init_user_ns, cap);
}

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

/* Process identifiers: not built yet.  No file has an owner process, so
 * there is never a pid to drop. */
void put_pid(struct pid *pid) {}

bool capable_wrt_inode_uidgid(const struct inode *inode, int cap)
{
	struct user_namespace *ns = current_user_ns();

	return ns_capable(ns, cap) && kuid_has_mapping(ns, inode->i_uid) &&
	       kgid_has_mapping(ns, inode->i_gid);
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* The overflow marker the scheduler checks at every switch. */
void set_task_stack_end_magic(struct task_struct *tsk)
{
	*end_of_stack(tsk) = STACK_END_MAGIC;
}

void cgroup_init_early(void) {}

void pidhash_init(void) {}

void pidmap_init(void) {}

/* The first namespace's per-user limits are half the threads the system
 * can hold; until the thread limit is computed, half the default pid
 * range stands for it. */
void fork_init(void)
{
	for (int i = 0; i < UCOUNT_COUNTS; i++)
		init_user_ns.ucount_max[i] = 16384;
}

int nr_threads = 1;

void signals_init(void) {}

void cpuset_init(void) {}

void cgroup_init(void) {}

void taskstats_init_early(void) {}

void delayacct_init(void) {}

void cpuset_init_smp(void) {}

/* Kernel threads are forked by hand until fork exists: a task record and
 * a stack, the thread state of a kernel function, the scheduler's fork
 * step and the first wake-up.  Ids count up from 1 (process 1 is the
 * first thread made) and are never reused; the tasks alive are kept on
 * one list so that an id can be looked up.  A program cannot be run. */
static DEFINE_SPINLOCK(kthread_standin_lock);
static LIST_HEAD(kthread_standin_tasks);
static int kthread_standin_next_pid = 1;

int kernel_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	struct task_struct *me = current;
	struct task_struct *p;
	unsigned long stack;
	int err;
	int node = tsk_fork_get_node(me);

	p = (struct task_struct *)kzalloc_node(sizeof(*p), GFP_KERNEL, node);
	if (!p)
		return -ENOMEM;
	stack = __get_free_pages(GFP_KERNEL, THREAD_SIZE_ORDER);
	if (!stack) {
		kfree(p);
		return -ENOMEM;
	}
	p->stack = (void *)stack;
	set_task_stack_end_magic(p);
	p->usage.counter = 1;
	p->stack_refcount.counter = 1;
	p->flags = PF_KTHREAD | (me->flags & PF_NOFREEZE);
	p->stack_canary = me->stack_canary;
	p->policy = me->policy;
	p->static_prio = me->static_prio;
	p->normal_prio = me->normal_prio;
	p->rt_priority = me->rt_priority;
	p->se.load = me->se.load;
	cpumask_copy(&p->cpus_allowed, &me->cpus_allowed);
	p->nr_cpus_allowed = me->nr_cpus_allowed;
	raw_spin_lock_init(&p->pi_lock);
	spin_lock_init(&p->alloc_lock);
	INIT_LIST_HEAD(&p->children);
	INIT_LIST_HEAD(&p->pending.list);
	p->real_parent = p->parent = me;
	p->exit_signal = (int)(flags & 0xff);
	p->pref_node_fork = NUMA_NO_NODE;
	memcpy(p->comm, me->comm, sizeof(p->comm));
	p->thread.addr_limit = me->thread.addr_limit;
	p->real_cred = p->cred = me->cred;
	p->nsproxy = me->nsproxy;
	if (copy_creds(p, flags)) {
		free_pages(stack, THREAD_SIZE_ORDER);
		kfree(p);
		return -ENOMEM;
	}
	if (copy_namespaces(flags, p)) {
		exit_creds(p);
		free_pages(stack, THREAD_SIZE_ORDER);
		kfree(p);
		return -ENOMEM;
	}

	/* Root and working directory: shared with CLONE_FS, else a copy. */
	if (flags & CLONE_FS) {
		spin_lock(&me->fs->lock);
		me->fs->users++;
		spin_unlock(&me->fs->lock);
		p->fs = me->fs;
	} else {
		p->fs = copy_fs_struct(me->fs);
	}
	/* The FPU image as the task-copy hook leaves it: the parent's
	 * registers, or none. */
	fpu__copy(&p->thread.fpu, &me->thread.fpu);
	/* Descriptors: shared with CLONE_FILES, else a copy. */
	err = -ENOMEM;
	if (flags & CLONE_FILES) {
		p->files = me->files;
		if (p->files)
			__atomic_fetch_add(&p->files->count.counter, 1, __ATOMIC_RELAXED);
	} else if (me->files) {
		p->files = dup_fd(me->files, &err);
	}
	if (!p->fs || (me->files && !p->files) ||
	    copy_thread_tls(flags, (unsigned long)fn, (unsigned long)arg, p, 0) ||
	    sched_fork(flags, p)) {
		exit_files(p);
		exit_fs(p);
		exit_task_namespaces(p);
		exit_creds(p);
		free_pages(stack, THREAD_SIZE_ORDER);
		kfree(p);
		return -ENOMEM;
	}
	spin_lock(&kthread_standin_lock);
	p->pid = p->tgid = kthread_standin_next_pid++;
	list_add_tail(&p->sibling, &kthread_standin_tasks);
	nr_threads++;
	spin_unlock(&kthread_standin_lock);
	wake_up_new_task(p);
	return p->pid;
}

struct task_struct *find_task_by_vpid(int nr)
{
	struct task_struct *p, *found = nullptr;

	spin_lock(&kthread_standin_lock);
	list_for_each_entry(p, &kthread_standin_tasks, sibling) {
		if (p->pid == nr) {
			found = p;
			break;
		}
	}
	spin_unlock(&kthread_standin_lock);
	return found;
}

/* No task has signal handlers yet: signals are ignored, none can be
 * delivered, and no group is ever frozen. */
void ignore_signals(struct task_struct *t) {}

struct sighand_struct *lock_task_sighand(struct task_struct *tsk, unsigned long *flags)
{
	return nullptr;
}

void unlock_task_sighand(struct task_struct *tsk, unsigned long *flags) {}

void signal_wake_up_state(struct task_struct *t, unsigned int state) {}

bool cgroup_freezing(struct task_struct *task)
{
	return false;
}
/* Process creation: not built yet.  An idle task is made by hand, as fork
 * would copy the boot task: a zeroed record and its own stack, the boot
 * task's scheduling and address-space fields, and process id 0; the
 * scheduler then makes it the CPU's idle task.  It never exits. */
struct task_struct *fork_idle(int cpu)
{
	struct task_struct *me = &init_task;
	struct task_struct *p;
	unsigned long stack;

	p = (struct task_struct *)kzalloc_node(sizeof(*p), GFP_KERNEL, cpu_to_node(cpu));
	if (!p)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	stack = __get_free_pages(GFP_KERNEL, THREAD_SIZE_ORDER);
	if (!stack) {
		kfree(p);
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	}
	memset((void *)stack, 0, THREAD_SIZE);
	p->stack = (void *)stack;
	set_task_stack_end_magic(p);
	p->usage.counter = 2;
	p->stack_refcount.counter = 1;
	p->flags = PF_KTHREAD;
	p->policy = me->policy;
	p->static_prio = me->static_prio;
	p->normal_prio = me->normal_prio;
	p->prio = me->prio;
	p->se.load = me->se.load;
	INIT_LIST_HEAD(&p->se.group_node);
	INIT_LIST_HEAD(&p->rt.run_list);
	raw_spin_lock_init(&p->pi_lock);
	spin_lock_init(&p->alloc_lock);
	INIT_LIST_HEAD(&p->children);
	INIT_LIST_HEAD(&p->sibling);
	INIT_LIST_HEAD(&p->pending.list);
	p->real_parent = p->parent = me;
	p->active_mm = &init_mm;
	p->thread.sp0 = stack + THREAD_SIZE;
	p->thread.addr_limit = me->thread.addr_limit;
	p->real_cred = get_cred(&init_cred);
	p->cred = get_cred(&init_cred);
	p->nsproxy = &init_nsproxy;
	get_nsproxy(&init_nsproxy);
	p->files = &init_files;
	__atomic_fetch_add(&init_files.count.counter, 1, __ATOMIC_RELAXED);
	memcpy(p->comm, me->comm, sizeof(p->comm));
	init_idle(p, cpu);
	return p;
}

/* Control groups: not built yet.  The cpuset of every task is the whole
 * machine, so a task that lost its CPUs may use every possible one. */
void cpuset_cpus_allowed_fallback(struct task_struct *p)
{
	do_set_cpus_allowed(p, cpu_possible_mask);
}


int do_execve(struct filename *filename, const char *const *argv, const char *const *envp)
{
	return -ENOEXEC;
}

KOVRA_END_DECLS

struct task_struct;
KOVRA_BEGIN_DECLS

int task_pid_nr(struct task_struct *tsk)
{
	return tsk->pid;
}

int task_pid_vnr(struct task_struct *tsk)
{
	return tsk->pid;
}

int task_group_live(struct task_struct *tsk)
{
	return 1;
}

struct task_struct *task_group_leader(struct task_struct *tsk)
{
	return tsk;
}

DEFINE_RWLOCK(tasklist_lock);

struct task_struct *next_task(struct task_struct *p)
{
	return &init_task;
}

struct task_struct *next_thread(struct task_struct *p)
{
	return p;
}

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

/* A stack lives until its last reference goes; the boot task's is part of
 * the image and keeps its first reference for good.  Other stacks are
 * whole pages from the page allocator, given back at the last reference. */
void *try_get_task_stack(struct task_struct *tsk)
{
	int c = __atomic_load_n(&tsk->stack_refcount.counter, __ATOMIC_RELAXED);

	while (c) {
		if (__atomic_compare_exchange_n(&tsk->stack_refcount.counter, &c, c + 1, false,
						__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			return tsk->stack;
	}
	return nullptr;
}

void put_task_stack(struct task_struct *tsk)
{
	if (__atomic_sub_fetch(&tsk->stack_refcount.counter, 1, __ATOMIC_ACQ_REL) == 0) {
		free_pages((unsigned long)tsk->stack, THREAD_SIZE_ORDER);
		tsk->stack = nullptr;
	}
}

/* The last reference to a task record: it came from kmalloc. */
void __put_task_struct(struct task_struct *t)
{
	WARN_ON(t == &init_task);
	if (t->real_cred)
		exit_creds(t);
	kfree(t);
}

bool task_stack_end_corrupted(struct task_struct *tsk)
{
	return *end_of_stack(tsk) != STACK_END_MAGIC;
}

/* No task has a delay-accounting record. */
void __delayacct_blkio_start(void) {}
void __delayacct_blkio_end(void) {}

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

/* A kernel thread's end: the exit code is kept, whoever waits for the
 * thread through vfork_done is released, and the task dies; its record
 * and stack go with their last references.  Ending process 1 or the boot
 * task leaves the system without its base. */
__noreturn void do_exit(long code)
{
	struct task_struct *tsk = current;
	struct completion *vfork;

	if (unlikely(tsk->pid <= 1))
		panic("Attempted to kill init! exitcode=0x%08lx\n", code);
	tsk->flags |= PF_EXITING;
	tsk->exit_code = (int)code;

	spin_lock(&kthread_standin_lock);
	list_del(&tsk->sibling);
	nr_threads--;
	spin_unlock(&kthread_standin_lock);

	exit_files(tsk);
	exit_fs(tsk);
	exit_task_namespaces(tsk);
	task_work_run();

	spin_lock(&tsk->alloc_lock);
	vfork = tsk->vfork_done;
	tsk->vfork_done = nullptr;
	spin_unlock(&tsk->alloc_lock);
	if (vfork)
		complete(vfork);

	do_task_dead();
}

KOVRA_END_DECLS

#include <kovra/user_namespace.h>

KOVRA_BEGIN_DECLS

/* No namespace but the first exists: none can be made, and that one is
 * never freed. */
int create_user_ns(struct cred *new_)
{
	return -EPERM;
}

void __put_user_ns(struct user_namespace *ns)
{
	WARN_ON(1);
}

/* Without pid and cgroup namespaces the sets share the empty members. */
struct pid_namespace *copy_pid_ns(unsigned long flags, struct user_namespace *user_ns,
				  struct pid_namespace *old_ns)
{
	if (flags & CLONE_NEWPID)
		return (struct pid_namespace *)ERR_PTR(-EINVAL);
	return old_ns;
}

void put_pid_ns(struct pid_namespace *ns) {}

struct cgroup_namespace *copy_cgroup_ns(unsigned long flags, struct user_namespace *user_ns,
					struct cgroup_namespace *old_ns)
{
	if (flags & CLONE_NEWCGROUP)
		return (struct cgroup_namespace *)ERR_PTR(-EINVAL);
	return old_ns;
}

void put_cgroup_ns(struct cgroup_namespace *ns) {}

int suid_dumpable;

void set_dumpable(struct mm_struct *mm, int value)
{
	unsigned long old, new_;

	if (WARN_ON((unsigned int)value > SUID_DUMP_ROOT))
		return;
	old = __atomic_load_n(&mm->flags, __ATOMIC_RELAXED);
	do {
		new_ = (old & ~MMF_DUMPABLE_MASK) | (unsigned long)value;
	} while (!__atomic_compare_exchange_n(&mm->flags, &old, new_, false, __ATOMIC_RELAXED,
					      __ATOMIC_RELAXED));
}

int get_dumpable(struct mm_struct *mm)
{
	return (int)(__atomic_load_n(&mm->flags, __ATOMIC_RELAXED) & MMF_DUMPABLE_MASK);
}

KOVRA_END_DECLS


KOVRA_BEGIN_DECLS

static const struct rlimit init_rlimits[RLIM_NLIMITS] = {
	[RLIMIT_CPU] = { RLIM_INFINITY, RLIM_INFINITY },
	[RLIMIT_FSIZE] = { RLIM_INFINITY, RLIM_INFINITY },
	[RLIMIT_DATA] = { RLIM_INFINITY, RLIM_INFINITY },
	[RLIMIT_STACK] = { 8UL << 20, RLIM_INFINITY },
	[RLIMIT_CORE] = { 0, RLIM_INFINITY },
	[RLIMIT_RSS] = { RLIM_INFINITY, RLIM_INFINITY },
	[RLIMIT_NPROC] = { 0, 0 },
	[RLIMIT_NOFILE] = { 1024, 4096 },
	[RLIMIT_MEMLOCK] = { 64UL << 10, 64UL << 10 },
	[RLIMIT_AS] = { RLIM_INFINITY, RLIM_INFINITY },
	[RLIMIT_LOCKS] = { RLIM_INFINITY, RLIM_INFINITY },
	[RLIMIT_SIGPENDING] = { 0, 0 },
	[RLIMIT_MSGQUEUE] = { 819200, 819200 },
	[RLIMIT_NICE] = { 0, 0 },
	[RLIMIT_RTPRIO] = { 0, 0 },
	[RLIMIT_RTTIME] = { RLIM_INFINITY, RLIM_INFINITY },
};

unsigned long task_rlimit(const struct task_struct *tsk, unsigned int limit)
{
	return init_rlimits[limit].rlim_cur;
}

unsigned long task_rlimit_max(const struct task_struct *tsk, unsigned int limit)
{
	return init_rlimits[limit].rlim_max;
}

unsigned long rlimit(unsigned int limit)
{
	return task_rlimit(current, limit);
}

unsigned long rlimit_max(unsigned int limit)
{
	return task_rlimit_max(current, limit);
}

KOVRA_END_DECLS

/* Delay accounting of swap-in waits: not recorded yet. */
KOVRA_BEGIN_DECLS

void delayacct_set_flag(int flag) {}

void delayacct_clear_flag(int flag) {}

KOVRA_END_DECLS

#include <kovra/ptrace.h>
#include <kovra/signal.h>
#include <asm/signal.h>
#include <kovra/sched_mm.h>

KOVRA_BEGIN_DECLS

/* Tracing and signal delivery: not built yet.  No task is traced, so no
 * stop is ever made; a signal sent finds no handler and is dropped; the
 * pending mark is cleared on the way to user mode, so that the return
 * does not wait for a delivery that cannot happen. */
void ptrace_notify(int exit_code) {}

void user_single_step_siginfo(struct task_struct *tsk, struct pt_regs *regs, struct siginfo *info)
{
	memset(info, 0, sizeof(*info));
	info->si_signo = SIGTRAP;
}

int send_sig(int sig, struct task_struct *p, int priv)
{
	return 0;
}

void do_signal(struct pt_regs *regs)
{
	clear_tsk_thread_flag(current, TIF_SIGPENDING);
}

/* Tracing rights: not built yet.  Only the caller's own address space is
 * granted; any other is refused as to a caller without the right. */
struct mm_struct *mm_access(struct task_struct *task, unsigned int mode)
{
	struct mm_struct *mm = get_task_mm(task);

	if (mm && (const void *)mm != (const void *)current->mm) {
		mmput(mm);
		return (struct mm_struct *)ERR_PTR(-EACCES);
	}
	return mm;
}

KOVRA_END_DECLS

