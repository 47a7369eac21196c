/* The first task: it runs start-up on the boot CPU and then becomes that
 * CPU's idle task.  Its stack is part of the image. */
#include <kovra/kernel.h>
#include <kovra/sched.h>
#include <kovra/start.h>
#include <kovra/fs_struct.h>
#include <kovra/cred.h>
#include <kovra/nsproxy.h>
#include <kovra/signal.h>
#include <kovra/resource.h>
#include <kovra/fdtable.h>
#include <kovra/mm_types.h>
#include <kovra/export.h>
#include <kovra/nsproxy.h>
#include <kovra/pid.h>
#include <kovra/sched_signal.h>
#include <kovra/rcupdate.h>
#include <asm/page.h>
#include <asm/processor.h>

KOVRA_BEGIN_DECLS

#define ALL_CPUS { { ~0UL, ~0UL, ~0UL, ~0UL, ~0UL, ~0UL, ~0UL, ~0UL } }
static_assert(sizeof(cpumask_t) == 8 * sizeof(unsigned long));

/* The boot task's thread group, handler table and limits; kernel threads
 * start from copies of them. */
struct signal_struct init_signals = {
	.sigcnt = { 1 },
	.live = { 1 },
	.nr_threads = 1,
	.thread_head = LIST_HEAD_INIT(init_task.thread_node),
	.wait_chldexit = __WAIT_QUEUE_HEAD_INITIALIZER(init_signals.wait_chldexit),
	.curr_target = &init_task,
	.shared_pending = { .list = LIST_HEAD_INIT(init_signals.shared_pending.list), .signal = { { 0 } } },
	.posix_timers = LIST_HEAD_INIT(init_signals.posix_timers),
	.cpu_timers = {
		LIST_HEAD_INIT(init_signals.cpu_timers[0]),
		LIST_HEAD_INIT(init_signals.cpu_timers[1]),
		LIST_HEAD_INIT(init_signals.cpu_timers[2]),
	},
	.stats_lock = __SEQLOCK_UNLOCKED(init_signals.stats_lock),
	.prev_cputime = { 0, 0, __RAW_SPIN_LOCK_UNLOCKED(init_signals.prev_cputime.lock) },
	.rlim = {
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
	},
	.leader = 0,
	.cred_guard_mutex = __MUTEX_INITIALIZER(init_signals.cred_guard_mutex),
};

struct sighand_struct init_sighand = {
	.count = { 1 },
	.action = {},
	.siglock = __SPIN_LOCK_UNLOCKED(init_sighand.siglock),
	.signalfd_wqh = __WAIT_QUEUE_HEAD_INITIALIZER(init_sighand.signalfd_wqh),
};

struct task_struct init_task = {
	.thread_info = { 0 },
	.state = TASK_RUNNING,
	.stack = init_thread_union,
	.usage = { 2 },
	.stack_refcount = { 1 },
	.flags = PF_KTHREAD,
	.prio = MAX_PRIO - 20,
	.static_prio = MAX_PRIO - 20,
	.normal_prio = MAX_PRIO - 20,
	.se = { .group_node = LIST_HEAD_INIT(init_task.se.group_node) },
	.rt = { .run_list = LIST_HEAD_INIT(init_task.rt.run_list), .time_slice = 25 },
	.policy = SCHED_NORMAL,
	.nr_cpus_allowed = NR_CPUS,
	.cpus_allowed = ALL_CPUS,
	.numa_preferred_nid = -1,
	.pushable_tasks = PLIST_NODE_INIT(init_task.pushable_tasks, MAX_PRIO),
	.active_mm = &init_mm,
	.real_parent = &init_task,
	.parent = &init_task,
	.children = LIST_HEAD_INIT(init_task.children),
	.sibling = LIST_HEAD_INIT(init_task.sibling),
	.tasks = LIST_HEAD_INIT(init_task.tasks),
	.group_leader = &init_task,
	.ptraced = LIST_HEAD_INIT(init_task.ptraced),
	.ptrace_entry = LIST_HEAD_INIT(init_task.ptrace_entry),
	.pids = {
		[PIDTYPE_PID] = { { nullptr, nullptr }, &init_struct_pid },
		[PIDTYPE_PGID] = { { nullptr, nullptr }, &init_struct_pid },
		[PIDTYPE_SID] = { { nullptr, nullptr }, &init_struct_pid },
	},
	.thread_group = LIST_HEAD_INIT(init_task.thread_group),
	.thread_node = LIST_HEAD_INIT(init_signals.thread_head),
	.prev_cputime = { 0, 0, __RAW_SPIN_LOCK_UNLOCKED(init_task.prev_cputime.lock) },
	.timer_slack_ns = 50000,
	.cpu_timers = {
		LIST_HEAD_INIT(init_task.cpu_timers[0]),
		LIST_HEAD_INIT(init_task.cpu_timers[1]),
		LIST_HEAD_INIT(init_task.cpu_timers[2]),
	},
	.comm = INIT_TASK_COMM,
	.signal = &init_signals,
	.sighand = &init_sighand,
	.pending = { .list = LIST_HEAD_INIT(init_task.pending.list), .signal = { { 0 } } },
	.restart_block = { do_no_restart_syscall },
	.alloc_lock = __SPIN_LOCK_UNLOCKED(init_task.alloc_lock),
	.real_cred = &init_cred,
	.cred = &init_cred,
	.fs = &init_fs,
	.files = &init_files,
	.nsproxy = &init_nsproxy,
	.sysvshm = { .shm_clist = LIST_HEAD_INIT(init_task.sysvshm.shm_clist) },
	.pi_lock = __RAW_SPIN_LOCK_UNLOCKED(init_task.pi_lock),
	.pi_state_list = LIST_HEAD_INIT(init_task.pi_state_list),
	.mems_allowed = NODE_MASK_ALL,
	.cpuset_mem_spread_rotor = -1,
	.cpuset_slab_spread_rotor = -1,
	.thread = {
		.sp0 = (unsigned long)init_thread_union + THREAD_SIZE,
		.addr_limit = { TASK_SIZE_MAX },
	},
};
EXPORT_SYMBOL(init_task);

KOVRA_END_DECLS
