/* CPU-time clocks of processes and threads.  A negative clock id encodes
 * the clock: bits 0-1 which time, bit 2 a single thread, the rest the
 * complement of the pid (0: the caller). */
#include <kovra/posix-timers.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/pid.h>
#include <kovra/rculist.h>
#include <kovra/rcupdate.h>
#include <kovra/jiffies.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>

KOVRA_BEGIN_DECLS

#define CPUCLOCK_PROF		0
#define CPUCLOCK_VIRT		1
#define CPUCLOCK_SCHED		2
#define CPUCLOCK_MAX		3
#define CPUCLOCK_CLOCK_MASK	3
#define CPUCLOCK_PERTHREAD_MASK	4
#define CPUCLOCK_PID(clock)	((int)~((clock) >> 3))
#define CPUCLOCK_PERTHREAD(clock) (((clock) & (clockid_t)CPUCLOCK_PERTHREAD_MASK) != 0)
#define CPUCLOCK_WHICH(clock)	((clock) & (clockid_t)CPUCLOCK_CLOCK_MASK)
#define MAKE_PROCESS_CPUCLOCK(pid, clock) ((~(clockid_t)(pid) << 3) | (clockid_t)(clock))
#define MAKE_THREAD_CPUCLOCK(tid, clock) \
	MAKE_PROCESS_CPUCLOCK((tid), (clock) | CPUCLOCK_PERTHREAD_MASK)
#define PROCESS_CLOCK		MAKE_PROCESS_CPUCLOCK(0, CPUCLOCK_SCHED)
#define THREAD_CLOCK		MAKE_THREAD_CPUCLOCK(0, CPUCLOCK_SCHED)
static_assert(PROCESS_CLOCK == -6 && THREAD_CLOCK == -2);

static int check_clock(const clockid_t which_clock)
{
	const int pid = CPUCLOCK_PID(which_clock);
	struct task_struct *p;
	int error = 0;

	if (CPUCLOCK_WHICH(which_clock) >= CPUCLOCK_MAX)
		return -EINVAL;
	if (pid == 0)
		return 0;

	rcu_read_lock();
	p = find_task_by_vpid(pid);
	if (!p || !(CPUCLOCK_PERTHREAD(which_clock) ? same_thread_group(p, current)
						     : has_group_leader_pid(p)))
		error = -EINVAL;
	rcu_read_unlock();
	return error;
}

/* A sample of one thread: ns for the precise clock, tick-based time
 * otherwise. */
static u64 cpu_clock_sample(const clockid_t which_clock, struct task_struct *p)
{
	u64 utime, stime;

	if (CPUCLOCK_WHICH(which_clock) == CPUCLOCK_SCHED)
		return task_sched_runtime(p);
	task_cputime(p, &utime, &stime);
	return CPUCLOCK_WHICH(which_clock) == CPUCLOCK_VIRT ? utime : utime + stime;
}

/* The whole group: its live threads and what the dead ones left. */
static u64 cpu_clock_sample_group(const clockid_t which_clock, struct task_struct *p)
{
	struct signal_struct *sig = p->signal;
	struct task_struct *t;
	u64 sum;

	switch (CPUCLOCK_WHICH(which_clock)) {
	case CPUCLOCK_SCHED:
		sum = sig->sum_sched_runtime;
		break;
	case CPUCLOCK_VIRT:
		sum = sig->utime;
		break;
	default:
		sum = sig->utime + sig->stime;
		break;
	}
	rcu_read_lock();
	for_each_thread(p, t)
		sum += cpu_clock_sample(which_clock, t);
	rcu_read_unlock();
	return sum;
}

static int posix_cpu_clock_get_task(struct task_struct *tsk, const clockid_t which_clock,
				    struct timespec *tp)
{
	u64 rtn;

	if (CPUCLOCK_PERTHREAD(which_clock)) {
		if (!same_thread_group(tsk, current))
			return -EINVAL;
		rtn = cpu_clock_sample(which_clock, tsk);
	} else {
		if (tsk != current && !thread_group_leader(tsk))
			return -EINVAL;
		rtn = cpu_clock_sample_group(which_clock, tsk);
	}
	*tp = ns_to_timespec((s64)rtn);
	return 0;
}

static int posix_cpu_clock_get(const clockid_t which_clock, struct timespec *tp)
{
	const int pid = CPUCLOCK_PID(which_clock);
	struct task_struct *p;
	int err = -EINVAL;

	if (CPUCLOCK_WHICH(which_clock) >= CPUCLOCK_MAX)
		return -EINVAL;
	if (pid == 0)
		return posix_cpu_clock_get_task(current, which_clock, tp);

	rcu_read_lock();
	p = find_task_by_vpid(pid);
	if (p)
		err = posix_cpu_clock_get_task(p, which_clock, tp);
	rcu_read_unlock();
	return err;
}

static int posix_cpu_clock_getres(const clockid_t which_clock, struct timespec *tp)
{
	int error = check_clock(which_clock);

	if (!error) {
		tp->tv_sec = 0;
		tp->tv_nsec = CPUCLOCK_WHICH(which_clock) == CPUCLOCK_SCHED ? 1 : TICK_NSEC;
	}
	return error;
}

static int posix_cpu_clock_set(const clockid_t which_clock, const struct timespec *tp)
{
	int error = check_clock(which_clock);

	/* CPU time cannot be set. */
	return error ? error : -EPERM;
}

struct k_clock clock_posix_cpu = {
	.clock_getres = posix_cpu_clock_getres,
	.clock_set = posix_cpu_clock_set,
	.clock_get = posix_cpu_clock_get,
};

static int process_cpu_clock_getres(const clockid_t which_clock, struct timespec *tp)
{
	return posix_cpu_clock_getres(PROCESS_CLOCK, tp);
}

static int process_cpu_clock_get(const clockid_t which_clock, struct timespec *tp)
{
	return posix_cpu_clock_get(PROCESS_CLOCK, tp);
}

static int thread_cpu_clock_getres(const clockid_t which_clock, struct timespec *tp)
{
	return posix_cpu_clock_getres(THREAD_CLOCK, tp);
}

static int thread_cpu_clock_get(const clockid_t which_clock, struct timespec *tp)
{
	return posix_cpu_clock_get(THREAD_CLOCK, tp);
}

static int __init init_posix_cpu_timers(void)
{
	struct k_clock process = {};
	struct k_clock thread = {};

	process.clock_getres = process_cpu_clock_getres;
	process.clock_get = process_cpu_clock_get;
	thread.clock_getres = thread_cpu_clock_getres;
	thread.clock_get = thread_cpu_clock_get;

	posix_timers_register_clock(CLOCK_PROCESS_CPUTIME_ID, &process);
	posix_timers_register_clock(CLOCK_THREAD_CPUTIME_ID, &thread);
	return 0;
}
__initcall(init_posix_cpu_timers);

KOVRA_END_DECLS
