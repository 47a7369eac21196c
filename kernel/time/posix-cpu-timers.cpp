/* CPU-time clocks and timers of processes and threads.  The clocks do not
 * tick by themselves: every tick checks the interrupted task against the
 * cached earliest expiry of its own and its group's timers and only then
 * takes locks.  The profiling and virtual clocks count ticks, the precise
 * one nanoseconds. */
#include <kovra/posix-timers.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/pid.h>
#include <kovra/printk.h>
#include <kovra/rculist.h>
#include <kovra/rcupdate.h>
#include <kovra/jiffies.h>
#include <kovra/resource.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <kovra/irqflags.h>

KOVRA_BEGIN_DECLS

#define PROCESS_CLOCK		MAKE_PROCESS_CPUCLOCK(0, CPUCLOCK_SCHED)
#define THREAD_CLOCK		MAKE_THREAD_CPUCLOCK(0, CPUCLOCK_SCHED)
static_assert(PROCESS_CLOCK == -6 && THREAD_CLOCK == -2);

/* A tick in nanoseconds: the sub-tick error of interval timers is kept
 * against it. */
static u32 onecputick;

/* At most this many timers of one list fire in one tick. */
#define MAX_FIRE_PER_TICK	20

static inline u64 ns_ticks(u64 ns)
{
	return ns / TICK_NSEC;
}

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

static u64 timespec_to_sample(const clockid_t which_clock, const struct timespec *tp)
{
	if (CPUCLOCK_WHICH(which_clock) == CPUCLOCK_SCHED)
		return (u64)timespec_to_ns(tp);
	return timespec_to_jiffies(tp);
}

static void sample_to_timespec(const clockid_t which_clock, u64 expires, struct timespec *tp)
{
	if (CPUCLOCK_WHICH(which_clock) == CPUCLOCK_SCHED)
		*tp = ns_to_timespec((s64)expires);
	else
		jiffies_to_timespec((unsigned long)expires, tp);
}

/* A sample of one thread. */
static u64 cpu_clock_sample(const clockid_t which_clock, struct task_struct *p)
{
	u64 utime, stime;

	if (CPUCLOCK_WHICH(which_clock) == CPUCLOCK_SCHED)
		return task_sched_runtime(p);
	task_cputime(p, &utime, &stime);
	return CPUCLOCK_WHICH(which_clock) == CPUCLOCK_VIRT ? ns_ticks(utime)
							    : ns_ticks(utime + stime);
}

static u64 group_sample(const clockid_t which_clock, const struct task_cputime *times)
{
	switch (CPUCLOCK_WHICH(which_clock)) {
	case CPUCLOCK_SCHED:
		return times->sum_exec_runtime;
	case CPUCLOCK_VIRT:
		return ns_ticks(times->utime);
	default:
		return ns_ticks(times->utime + times->stime);
	}
}

/* A sample of the whole group, walking its threads. */
static u64 cpu_clock_sample_group(const clockid_t which_clock, struct task_struct *p)
{
	struct task_cputime times;

	thread_group_cputime(p, &times);
	return group_sample(which_clock, &times);
}

/* A sample of the group's running totals, which the timers compare with. */
static u64 cpu_timer_sample_group(const clockid_t which_clock, struct task_struct *p)
{
	struct task_cputime times;

	thread_group_cputimer(p, &times);
	return group_sample(which_clock, &times);
}

/* Raises *cur to at least sum without lowering what the accounting added
 * meanwhile. */
static void update_gt_cputime(u64 *cur, u64 sum)
{
	u64 old = __atomic_load_n(cur, __ATOMIC_RELAXED);

	while (old < sum &&
	       !__atomic_compare_exchange_n(cur, &old, sum, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
		;
}

void thread_group_cputimer(struct task_struct *tsk, struct task_cputime *times)
{
	struct thread_group_cputimer *cputimer = &tsk->signal->cputimer;
	struct task_cputime_atomic *at = &cputimer->cputime_atomic;

	if (!READ_ONCE(cputimer->running)) {
		struct task_cputime sum;

		thread_group_cputime(tsk, &sum);
		update_gt_cputime(&at->utime, sum.utime);
		update_gt_cputime(&at->stime, sum.stime);
		update_gt_cputime(&at->sum_exec_runtime, sum.sum_exec_runtime);
		/* From here on the accounting adds to the totals. */
		__atomic_store_n(&cputimer->running, true, __ATOMIC_RELEASE);
	}
	times->utime = __atomic_load_n(&at->utime, __ATOMIC_RELAXED);
	times->stime = __atomic_load_n(&at->stime, __ATOMIC_RELAXED);
	times->sum_exec_runtime = __atomic_load_n(&at->sum_exec_runtime, __ATOMIC_RELAXED);
}

/* --- the clocks --- */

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
	sample_to_timespec(which_clock, rtn, tp);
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

/* --- the timers --- */

static int posix_cpu_timer_create(struct k_itimer *new_timer)
{
	const int pid = CPUCLOCK_PID(new_timer->it_clock);
	struct task_struct *p;
	int ret = 0;

	if (CPUCLOCK_WHICH(new_timer->it_clock) >= CPUCLOCK_MAX)
		return -EINVAL;

	INIT_LIST_HEAD(&new_timer->it.cpu.entry);

	rcu_read_lock();
	if (CPUCLOCK_PERTHREAD(new_timer->it_clock)) {
		if (pid == 0) {
			p = current;
		} else {
			p = find_task_by_vpid(pid);
			if (p && !same_thread_group(p, current))
				p = nullptr;
		}
	} else {
		if (pid == 0) {
			p = current->group_leader;
		} else {
			p = find_task_by_vpid(pid);
			if (p && !has_group_leader_pid(p))
				p = nullptr;
		}
	}
	new_timer->it.cpu.task = p;
	if (p)
		get_task_struct(p);
	else
		ret = -EINVAL;
	rcu_read_unlock();
	return ret;
}

static inline bool expires_gt(u64 expires, u64 new_exp)
{
	return expires == 0 || expires > new_exp;
}

/* Inserts the timer in expiry order and lowers the cached earliest
 * expiry.  The target's siglock is held. */
static void arm_timer(struct k_itimer *timer)
{
	struct task_struct *p = timer->it.cpu.task;
	struct cpu_timer_list *const nt = &timer->it.cpu;
	struct task_cputime *cputime_expires;
	struct list_head *head, *listpos;
	struct cpu_timer_list *next;

	if (CPUCLOCK_PERTHREAD(timer->it_clock)) {
		head = p->cpu_timers;
		cputime_expires = &p->cputime_expires;
	} else {
		head = p->signal->cpu_timers;
		cputime_expires = &p->signal->cputime_expires;
	}
	head += CPUCLOCK_WHICH(timer->it_clock);

	listpos = head;
	list_for_each_entry(next, head, entry) {
		if (nt->expires < next->expires)
			break;
		listpos = &next->entry;
	}
	list_add(&nt->entry, listpos);

	if (listpos == head) {
		u64 exp = nt->expires;

		switch (CPUCLOCK_WHICH(timer->it_clock)) {
		case CPUCLOCK_PROF:
			if (expires_gt(cputime_expires->stime, exp))
				cputime_expires->stime = exp;
			break;
		case CPUCLOCK_VIRT:
			if (expires_gt(cputime_expires->utime, exp))
				cputime_expires->utime = exp;
			break;
		case CPUCLOCK_SCHED:
			if (expires_gt(cputime_expires->sum_exec_runtime, exp))
				cputime_expires->sum_exec_runtime = exp;
			break;
		}
	}
}

static void cpu_timer_fire(struct k_itimer *timer)
{
	if ((timer->it_sigev_notify & ~SIGEV_THREAD_ID) == SIGEV_NONE) {
		timer->it.cpu.expires = 0;
	} else if (unlikely(!timer->sigq)) {
		/* A sleeper's timer. */
		wake_up_process(timer->it_process);
		timer->it.cpu.expires = 0;
	} else if (timer->it.cpu.incr == 0) {
		posix_timer_event(timer, 0);
		timer->it.cpu.expires = 0;
	} else if (posix_timer_event(timer, ++timer->it_requeue_pending)) {
		/* Nobody takes the signal, so no dequeue re-arms it. */
		posix_cpu_timer_schedule(timer);
	}
}

/* Moves a due periodic timer's expiry to the first multiple of its
 * interval beyond now, counting the periods skipped, in O(log) steps. */
static void bump_cpu_timer(struct k_itimer *timer, u64 now)
{
	u64 delta, incr;
	int i;

	if (timer->it.cpu.incr == 0)
		return;
	if (now < timer->it.cpu.expires)
		return;

	incr = timer->it.cpu.incr;
	delta = now + incr - timer->it.cpu.expires;
	for (i = 0; incr < delta - incr; i++)
		incr <<= 1;
	for (; i >= 0; incr >>= 1, i--) {
		if (delta < incr)
			continue;
		timer->it.cpu.expires += incr;
		timer->it_overrun += 1 << i;
		delta -= incr;
	}
}

static int posix_cpu_timer_del(struct k_itimer *timer)
{
	struct task_struct *p = timer->it.cpu.task;
	struct sighand_struct *sighand;
	unsigned long flags;
	int ret = 0;

	if (WARN_ON_ONCE(!p))
		return 0;

	sighand = lock_task_sighand(p, &flags);
	if (unlikely(!sighand)) {
		/* Released with its task: already off every list. */
		WARN_ON_ONCE(!list_empty(&timer->it.cpu.entry));
	} else {
		if (timer->it.cpu.firing)
			ret = TIMER_RETRY;
		else
			list_del_init(&timer->it.cpu.entry);
		unlock_task_sighand(p, &flags);
	}

	if (!ret) {
		put_task_struct(p);
		timer->it.cpu.task = nullptr;
	}
	return ret;
}

/* The timer's it_lock is held with interrupts off. */
static int posix_cpu_timer_set(struct k_itimer *timer, int timer_flags,
			       struct itimerspec *new_setting, struct itimerspec *old)
{
	struct task_struct *p = timer->it.cpu.task;
	u64 old_expires, new_expires, old_incr, val;
	struct sighand_struct *sighand;
	unsigned long flags;
	int ret;

	if (WARN_ON_ONCE(!p))
		return -ESRCH;

	new_expires = timespec_to_sample(timer->it_clock, &new_setting->it_value);

	sighand = lock_task_sighand(p, &flags);
	if (unlikely(!sighand))
		return -ESRCH;

	old_incr = timer->it.cpu.incr;
	old_expires = timer->it.cpu.expires;
	if (unlikely(timer->it.cpu.firing)) {
		/* The tick that took it fires it; this setting counts that
		 * expiry as an overrun instead. */
		timer->it.cpu.firing = -1;
		ret = TIMER_RETRY;
	} else {
		list_del_init(&timer->it.cpu.entry);
		ret = 0;
	}

	if (CPUCLOCK_PERTHREAD(timer->it_clock))
		val = cpu_clock_sample(timer->it_clock, p);
	else
		val = cpu_timer_sample_group(timer->it_clock, p);

	if (old) {
		if (old_expires == 0) {
			old->it_value.tv_sec = 0;
			old->it_value.tv_nsec = 0;
		} else {
			bump_cpu_timer(timer, val);
			if (val < timer->it.cpu.expires) {
				sample_to_timespec(timer->it_clock, timer->it.cpu.expires - val,
						   &old->it_value);
			} else {
				old->it_value.tv_sec = 0;
				old->it_value.tv_nsec = 1;
			}
		}
	}

	if (unlikely(ret)) {
		unlock_task_sighand(p, &flags);
		goto out;
	}

	if (new_expires != 0 && !(timer_flags & TIMER_ABSTIME))
		new_expires += val;
	timer->it.cpu.expires = new_expires;
	if (new_expires != 0 && val < new_expires)
		arm_timer(timer);
	unlock_task_sighand(p, &flags);

	timer->it.cpu.incr = timespec_to_sample(timer->it_clock, &new_setting->it_interval);
	timer->it_requeue_pending = (timer->it_requeue_pending + 2) & ~REQUEUE_PENDING;
	timer->it_overrun_last = 0;
	timer->it_overrun = -1;

	/* Already due: fire now, even if the target never runs again. */
	if (new_expires != 0 && !(val < new_expires))
		cpu_timer_fire(timer);
	ret = 0;
out:
	if (old)
		sample_to_timespec(timer->it_clock, old_incr, &old->it_interval);
	return ret;
}

static void posix_cpu_timer_get(struct k_itimer *timer, struct itimerspec *itp)
{
	struct task_struct *p = timer->it.cpu.task;
	u64 now;

	sample_to_timespec(timer->it_clock, timer->it.cpu.incr, &itp->it_interval);

	if (timer->it.cpu.expires == 0 || WARN_ON_ONCE(!p)) {
		itp->it_value.tv_sec = 0;
		itp->it_value.tv_nsec = 0;
		return;
	}

	if (CPUCLOCK_PERTHREAD(timer->it_clock)) {
		now = cpu_clock_sample(timer->it_clock, p);
	} else {
		struct sighand_struct *sighand;
		unsigned long flags;

		sighand = lock_task_sighand(p, &flags);
		if (unlikely(!sighand)) {
			/* The process was reaped: the timer can never fire. */
			timer->it.cpu.expires = 0;
			itp->it_value.tv_sec = 0;
			itp->it_value.tv_nsec = 0;
			return;
		}
		now = cpu_timer_sample_group(timer->it_clock, p);
		unlock_task_sighand(p, &flags);
	}

	if (now < timer->it.cpu.expires) {
		sample_to_timespec(timer->it_clock, timer->it.cpu.expires - now, &itp->it_value);
	} else {
		itp->it_value.tv_sec = 0;
		itp->it_value.tv_nsec = 1;
	}
}

void posix_cpu_timer_schedule(struct k_itimer *timer)
{
	struct task_struct *p = timer->it.cpu.task;
	struct sighand_struct *sighand;
	unsigned long flags;
	u64 now;

	if (WARN_ON_ONCE(!p))
		goto out;

	if (CPUCLOCK_PERTHREAD(timer->it_clock)) {
		now = cpu_clock_sample(timer->it_clock, p);
		bump_cpu_timer(timer, now);
		if (unlikely(p->exit_state))
			goto out;
		sighand = lock_task_sighand(p, &flags);
		if (!sighand)
			goto out;
	} else {
		sighand = lock_task_sighand(p, &flags);
		if (unlikely(!sighand)) {
			timer->it.cpu.expires = 0;
			goto out;
		} else if (unlikely(p->exit_state) && thread_group_empty(p)) {
			/* Nothing is left to spend the time. */
			unlock_task_sighand(p, &flags);
			goto out;
		}
		now = cpu_timer_sample_group(timer->it_clock, p);
		bump_cpu_timer(timer, now);
	}
	arm_timer(timer);
	unlock_task_sighand(p, &flags);
out:
	timer->it_overrun_last = timer->it_overrun;
	timer->it_overrun = -1;
	++timer->it_requeue_pending;
}

/* --- the tick --- */

static inline bool task_cputime_zero(const struct task_cputime *c)
{
	return !c->utime && !c->stime && !c->sum_exec_runtime;
}

/* sample: utime and stime in ticks, run time in ns. */
static inline bool task_cputime_expired(const struct task_cputime *sample,
					const struct task_cputime *expires)
{
	if (expires->utime && sample->utime >= expires->utime)
		return true;
	if (expires->stime && sample->utime + sample->stime >= expires->stime)
		return true;
	if (expires->sum_exec_runtime && sample->sum_exec_runtime >= expires->sum_exec_runtime)
		return true;
	return false;
}

/* Moves the due timers of one list to firing; the next expiry left, or 0. */
static u64 check_timers_list(struct list_head *timers, struct list_head *firing, u64 curr)
{
	int maxfire = MAX_FIRE_PER_TICK;

	while (!list_empty(timers)) {
		struct cpu_timer_list *t = list_first_entry(timers, struct cpu_timer_list, entry);

		if (!--maxfire || curr < t->expires)
			return t->expires;
		t->firing = 1;
		list_move_tail(&t->entry, firing);
	}
	return 0;
}

static void check_thread_timers(struct task_struct *tsk, struct list_head *firing)
	__must_hold(tsk->sighand->siglock)
{
	struct list_head *timers = tsk->cpu_timers;
	struct task_cputime *tsk_expires = &tsk->cputime_expires;
	struct signal_struct *sig = tsk->signal;
	unsigned long soft;

	if (!task_cputime_zero(tsk_expires)) {
		tsk_expires->stime = check_timers_list(timers, firing,
						       ns_ticks(tsk->utime + tsk->stime));
		tsk_expires->utime = check_timers_list(timers + 1, firing, ns_ticks(tsk->utime));
		tsk_expires->sum_exec_runtime =
			check_timers_list(timers + 2, firing, tsk->se.sum_exec_runtime);
	}

	/* The real-time watchdog: rt.timeout counts ticks of real-time
	 * running without a sleep. */
	soft = READ_ONCE(sig->rlim[RLIMIT_RTTIME].rlim_cur);
	if (soft != RLIM_INFINITY) {
		unsigned long hard = READ_ONCE(sig->rlim[RLIMIT_RTTIME].rlim_max);

		if (hard != RLIM_INFINITY &&
		    tsk->rt.timeout > DIV_ROUND_UP(hard, USEC_PER_SEC / HZ)) {
			__group_send_sig_info(SIGKILL, SEND_SIG_PRIV, tsk);
			return;
		}
		if (tsk->rt.timeout > DIV_ROUND_UP(soft, USEC_PER_SEC / HZ)) {
			if (soft < hard) {
				soft += USEC_PER_SEC;
				sig->rlim[RLIMIT_RTTIME].rlim_cur = soft;
			}
			printk(KERN_INFO "RT Watchdog Timeout: %s[%d]\n", tsk->comm,
			       tsk->pid);
			__group_send_sig_info(SIGXCPU, SEND_SIG_PRIV, tsk);
		}
	}
}

static void check_cpu_itimer(struct task_struct *tsk, struct cpu_itimer *it, u64 *expires,
			     u64 cur_time, int signo)
	__must_hold(tsk->sighand->siglock)
{
	if (!it->expires)
		return;

	if (cur_time >= it->expires) {
		if (it->incr) {
			it->expires += it->incr;
			/* The rounding of the interval to whole ticks adds
			 * up to a tick now and then: take it back. */
			it->error += it->incr_error;
			if (it->error >= onecputick) {
				it->expires -= 1;
				it->error -= onecputick;
			}
		} else {
			it->expires = 0;
		}
		__group_send_sig_info(signo, SEND_SIG_PRIV, tsk);
	}

	if (it->expires && (!*expires || it->expires < *expires))
		*expires = it->expires;
}

static void check_process_timers(struct task_struct *tsk, struct list_head *firing)
	__must_hold(tsk->sighand->siglock)
{
	struct signal_struct *const sig = tsk->signal;
	struct list_head *timers = sig->cpu_timers;
	u64 utime, ptime, sum_sched_runtime;
	u64 prof_expires, virt_expires, sched_expires;
	struct task_cputime cputime;
	unsigned long soft;

	if (!READ_ONCE(sig->cputimer.running))
		return;

	/* The group's other threads skip the check meanwhile. */
	__atomic_store_n(&sig->cputimer.checking_timer, true, __ATOMIC_RELAXED);

	thread_group_cputimer(tsk, &cputime);
	utime = ns_ticks(cputime.utime);
	ptime = utime + ns_ticks(cputime.stime);
	sum_sched_runtime = cputime.sum_exec_runtime;

	prof_expires = check_timers_list(timers, firing, ptime);
	virt_expires = check_timers_list(timers + 1, firing, utime);
	sched_expires = check_timers_list(timers + 2, firing, sum_sched_runtime);

	check_cpu_itimer(tsk, &sig->it[CPUCLOCK_PROF], &prof_expires, ptime, SIGPROF);
	check_cpu_itimer(tsk, &sig->it[CPUCLOCK_VIRT], &virt_expires, utime, SIGVTALRM);

	soft = READ_ONCE(sig->rlim[RLIMIT_CPU].rlim_cur);
	if (soft != RLIM_INFINITY) {
		unsigned long psecs = (unsigned long)(ptime / HZ);
		unsigned long hard = READ_ONCE(sig->rlim[RLIMIT_CPU].rlim_max);
		u64 x;

		if (psecs >= hard) {
			__group_send_sig_info(SIGKILL, SEND_SIG_PRIV, tsk);
			/* A group that survives it must not lose its checks. */
			__atomic_store_n(&sig->cputimer.checking_timer, false, __ATOMIC_RELAXED);
			return;
		}
		if (psecs >= soft) {
			__group_send_sig_info(SIGXCPU, SEND_SIG_PRIV, tsk);
			if (soft < hard) {
				soft++;
				sig->rlim[RLIMIT_CPU].rlim_cur = soft;
			}
		}
		x = (u64)soft * HZ;
		if (!prof_expires || x < prof_expires)
			prof_expires = x;
	}

	sig->cputime_expires.stime = prof_expires;
	sig->cputime_expires.utime = virt_expires;
	sig->cputime_expires.sum_exec_runtime = sched_expires;
	if (task_cputime_zero(&sig->cputime_expires))
		__atomic_store_n(&sig->cputimer.running, false, __ATOMIC_RELAXED);
	__atomic_store_n(&sig->cputimer.checking_timer, false, __ATOMIC_RELAXED);
}

static bool fastpath_timer_check(struct task_struct *tsk)
{
	struct signal_struct *sig = tsk->signal;

	if (!task_cputime_zero(&tsk->cputime_expires)) {
		struct task_cputime sample = { ns_ticks(tsk->utime), ns_ticks(tsk->stime),
					       tsk->se.sum_exec_runtime };

		if (task_cputime_expired(&sample, &tsk->cputime_expires))
			return true;
	}

	if (__atomic_load_n(&sig->cputimer.running, __ATOMIC_ACQUIRE) &&
	    !__atomic_load_n(&sig->cputimer.checking_timer, __ATOMIC_RELAXED)) {
		struct task_cputime_atomic *at = &sig->cputimer.cputime_atomic;
		struct task_cputime sample = {
			ns_ticks(__atomic_load_n(&at->utime, __ATOMIC_RELAXED)),
			ns_ticks(__atomic_load_n(&at->stime, __ATOMIC_RELAXED)),
			__atomic_load_n(&at->sum_exec_runtime, __ATOMIC_RELAXED),
		};

		if (task_cputime_expired(&sample, &sig->cputime_expires))
			return true;
	}
	return false;
}

void run_posix_cpu_timers(struct task_struct *tsk)
{
	LIST_HEAD(firing);
	struct k_itimer *timer, *next;
	unsigned long flags;

	WARN_ON_ONCE(!irqs_disabled());

	if (!fastpath_timer_check(tsk))
		return;
	if (!lock_task_sighand(tsk, &flags))
		return;
	check_thread_timers(tsk, &firing);
	check_process_timers(tsk, &firing);
	unlock_task_sighand(tsk, &flags);

	/* The siglock is dropped before each timer's own lock is taken: a
	 * setting or deletion holding it backs off while firing is set. */
	list_for_each_entry_safe(timer, next, &firing, it.cpu.entry) {
		int cpu_firing;

		spin_lock(&timer->it_lock);
		list_del_init(&timer->it.cpu.entry);
		cpu_firing = timer->it.cpu.firing;
		timer->it.cpu.firing = 0;
		if (likely(cpu_firing >= 0))
			cpu_timer_fire(timer);
		spin_unlock(&timer->it_lock);
	}
}

void set_process_cpu_timer(struct task_struct *tsk, unsigned int clock_idx, u64 *newval,
			   u64 *oldval)
{
	struct task_cputime *expires = &tsk->signal->cputime_expires;
	u64 now;

	if (WARN_ON_ONCE(clock_idx >= CPUCLOCK_SCHED))
		return;
	now = cpu_timer_sample_group((clockid_t)clock_idx, tsk);

	if (oldval) {
		if (*oldval) {
			if (*oldval <= now)
				*oldval = 1;	/* about to fire: a tick */
			else
				*oldval -= now;
		}
		if (!*newval)
			return;
		*newval += now;
	}

	if (clock_idx == CPUCLOCK_PROF) {
		if (expires_gt(expires->stime, *newval))
			expires->stime = *newval;
	} else {
		if (expires_gt(expires->utime, *newval))
			expires->utime = *newval;
	}
}

void update_rlimit_cpu(struct task_struct *task, unsigned long rlim_new)
{
	u64 cputime = (u64)rlim_new * HZ;

	spin_lock_irq(&task->sighand->siglock);
	set_process_cpu_timer(task, CPUCLOCK_PROF, &cputime, nullptr);
	spin_unlock_irq(&task->sighand->siglock);
}

/* The timers stay allocated: their owners delete them. */
static void cleanup_timers(struct list_head *head)
{
	struct cpu_timer_list *timer, *next;

	for (int i = 0; i < 3; i++)
		list_for_each_entry_safe(timer, next, &head[i], entry)
			list_del_init(&timer->entry);
}

void posix_cpu_timers_exit(struct task_struct *tsk)
{
	cleanup_timers(tsk->cpu_timers);
}

void posix_cpu_timers_exit_group(struct task_struct *tsk)
{
	cleanup_timers(tsk->signal->cpu_timers);
}

/* --- sleeping on a CPU-time clock --- */

static int do_cpu_nanosleep(const clockid_t which_clock, int flags, struct timespec *rqtp,
			    struct itimerspec *it)
{
	static struct itimerspec zero_it;
	struct k_itimer timer;
	u64 expires;
	int error;

	memset(&timer, 0, sizeof(timer));
	spin_lock_init(&timer.it_lock);
	timer.it_clock = which_clock;
	timer.it_overrun = -1;
	error = posix_cpu_timer_create(&timer);
	if (error)
		return error;
	timer.it_process = current;

	memset(it, 0, sizeof(*it));
	it->it_value = *rqtp;

	spin_lock_irq(&timer.it_lock);
	error = posix_cpu_timer_set(&timer, flags, it, nullptr);
	if (error) {
		spin_unlock_irq(&timer.it_lock);
		put_task_struct(timer.it.cpu.task);
		return error;
	}

	while (!signal_pending(current)) {
		if (timer.it.cpu.expires == 0) {
			/* Fired: done. */
			posix_cpu_timer_del(&timer);
			spin_unlock_irq(&timer.it_lock);
			return 0;
		}
		/* The firing tick wakes us under it_lock: no wake-up is lost. */
		__set_current_state(TASK_INTERRUPTIBLE);
		spin_unlock_irq(&timer.it_lock);
		schedule();
		spin_lock_irq(&timer.it_lock);
	}

	/* A signal: disarm, fetching what is left. */
	expires = timer.it.cpu.expires;
	error = posix_cpu_timer_set(&timer, 0, &zero_it, it);
	if (!error)
		posix_cpu_timer_del(&timer);
	spin_unlock_irq(&timer.it_lock);

	while (error == TIMER_RETRY) {
		spin_lock_irq(&timer.it_lock);
		error = posix_cpu_timer_del(&timer);
		spin_unlock_irq(&timer.it_lock);
	}

	if (it->it_value.tv_sec == 0 && it->it_value.tv_nsec == 0)
		return 0;	/* it ran out just as the signal came */

	sample_to_timespec(which_clock, expires, rqtp);
	return -ERESTART_RESTARTBLOCK;
}

static long posix_cpu_nsleep_restart(struct restart_block *restart_block);

static int posix_cpu_nsleep(const clockid_t which_clock, int flags, struct timespec *rqtp,
			    struct timespec __user *rmtp)
{
	struct restart_block *restart_block = &current->restart_block;
	struct itimerspec it;
	int error;

	/* The caller's own thread clock stands still while it sleeps. */
	if (CPUCLOCK_PERTHREAD(which_clock) &&
	    (CPUCLOCK_PID(which_clock) == 0 || CPUCLOCK_PID(which_clock) == task_pid_vnr(current)))
		return -EINVAL;

	error = do_cpu_nanosleep(which_clock, flags, rqtp, &it);
	if (error == -ERESTART_RESTARTBLOCK) {
		if (flags & TIMER_ABSTIME)
			return -ERESTARTNOHAND;
		if (rmtp && copy_to_user(rmtp, &it.it_value, sizeof(*rmtp)))
			return -EFAULT;
		restart_block->fn = posix_cpu_nsleep_restart;
		restart_block->nanosleep.clockid = which_clock;
		restart_block->nanosleep.rmtp = rmtp;
		restart_block->nanosleep.expires = (u64)timespec_to_ns(rqtp);
	}
	return error;
}

static long posix_cpu_nsleep_restart(struct restart_block *restart_block)
{
	clockid_t which_clock = restart_block->nanosleep.clockid;
	struct itimerspec it;
	struct timespec t;
	int error;

	t = ns_to_timespec((s64)restart_block->nanosleep.expires);
	error = do_cpu_nanosleep(which_clock, TIMER_ABSTIME, &t, &it);
	if (error == -ERESTART_RESTARTBLOCK) {
		struct timespec __user *rmtp = (struct timespec __user *)restart_block->nanosleep.rmtp;

		if (rmtp && copy_to_user(rmtp, &it.it_value, sizeof(*rmtp)))
			return -EFAULT;
		restart_block->nanosleep.expires = (u64)timespec_to_ns(&t);
	}
	return error;
}

struct k_clock clock_posix_cpu = {
	.clock_getres = posix_cpu_clock_getres,
	.clock_set = posix_cpu_clock_set,
	.clock_get = posix_cpu_clock_get,
	.timer_create = posix_cpu_timer_create,
	.nsleep = posix_cpu_nsleep,
	.nsleep_restart = posix_cpu_nsleep_restart,
	.timer_set = posix_cpu_timer_set,
	.timer_del = posix_cpu_timer_del,
	.timer_get = posix_cpu_timer_get,
};

/* --- CLOCK_PROCESS_CPUTIME_ID and CLOCK_THREAD_CPUTIME_ID --- */

static int process_cpu_clock_getres(const clockid_t which_clock, struct timespec *tp)
{
	return posix_cpu_clock_getres(PROCESS_CLOCK, tp);
}

static int process_cpu_clock_get(const clockid_t which_clock, struct timespec *tp)
{
	return posix_cpu_clock_get(PROCESS_CLOCK, tp);
}

static int process_cpu_timer_create(struct k_itimer *timer)
{
	timer->it_clock = PROCESS_CLOCK;
	return posix_cpu_timer_create(timer);
}

static int process_cpu_nsleep(const clockid_t which_clock, int flags, struct timespec *rqtp,
			      struct timespec __user *rmtp)
{
	return posix_cpu_nsleep(PROCESS_CLOCK, flags, rqtp, rmtp);
}

/* A restart always goes through the encoded clock. */
static long process_cpu_nsleep_restart(struct restart_block *restart_block)
{
	return -EINVAL;
}

static int thread_cpu_clock_getres(const clockid_t which_clock, struct timespec *tp)
{
	return posix_cpu_clock_getres(THREAD_CLOCK, tp);
}

static int thread_cpu_clock_get(const clockid_t which_clock, struct timespec *tp)
{
	return posix_cpu_clock_get(THREAD_CLOCK, tp);
}

static int thread_cpu_timer_create(struct k_itimer *timer)
{
	timer->it_clock = THREAD_CLOCK;
	return posix_cpu_timer_create(timer);
}

static int __init init_posix_cpu_timers(void)
{
	struct k_clock process = {};
	struct k_clock thread = {};
	struct timespec ts;

	process.clock_getres = process_cpu_clock_getres;
	process.clock_get = process_cpu_clock_get;
	process.timer_create = process_cpu_timer_create;
	process.nsleep = process_cpu_nsleep;
	process.nsleep_restart = process_cpu_nsleep_restart;
	thread.clock_getres = thread_cpu_clock_getres;
	thread.clock_get = thread_cpu_clock_get;
	thread.timer_create = thread_cpu_timer_create;

	posix_timers_register_clock(CLOCK_PROCESS_CPUTIME_ID, &process);
	posix_timers_register_clock(CLOCK_THREAD_CPUTIME_ID, &thread);

	jiffies_to_timespec(1, &ts);
	onecputick = (u32)ts.tv_nsec;
	WARN_ON(ts.tv_sec != 0);
	return 0;
}
__initcall(init_posix_cpu_timers);

KOVRA_END_DECLS
