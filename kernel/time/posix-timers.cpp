/* POSIX clocks and per-process timers.  A timer's expiry is reported
 * through a signal record allocated at creation, and a periodic timer is
 * re-armed only when that record is taken, so a process that leaves its
 * signals pending costs no timer interrupts. */
#include <kovra/posix-timers.h>
#include <kovra/posix-clock.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/jiffies.h>
#include <kovra/pid.h>
#include <kovra/printk.h>
#include <kovra/rculist.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/stringhash.h>
#include <kovra/timekeeping.h>
#include <kovra/timex.h>
#include <kovra/uaccess.h>

KOVRA_BEGIN_DECLS

static struct kmem_cache *posix_timers_cache;
static struct hlist_head posix_timers_hashtable[512];
static DEFINE_SPINLOCK(hash_lock);
static struct k_clock posix_clocks[MAX_CLOCKS];

#define TIMER_ID_MAX 0x7fffffff

static unsigned int hash(struct signal_struct *sig, unsigned int nr)
{
	u64 p = (u64)(unsigned long)sig;

	return hash_32((u32)(p ^ (p >> 32)) ^ nr, 9);
}

/* --- the clocks backed by the timekeeping core --- */

static int posix_clock_realtime_get(clockid_t which_clock, struct timespec *tp)
{
	getnstimeofday64(tp);
	return 0;
}

static int posix_clock_realtime_set(const clockid_t which_clock, const struct timespec *tp)
{
	if (!timespec64_valid(tp))
		return -EINVAL;
	return do_sys_settimeofday64(tp, nullptr);
}

static int posix_clock_realtime_adj(const clockid_t which_clock, struct timex *t)
{
	return do_adjtimex(t);
}

static int posix_ktime_get_ts(clockid_t which_clock, struct timespec *tp)
{
	ktime_get_ts64(tp);
	return 0;
}

static int posix_get_monotonic_raw(clockid_t which_clock, struct timespec *tp)
{
	getrawmonotonic64(tp);
	return 0;
}

static int posix_get_realtime_coarse(clockid_t which_clock, struct timespec *tp)
{
	*tp = current_kernel_time64();
	return 0;
}

static int posix_get_monotonic_coarse(clockid_t which_clock, struct timespec *tp)
{
	*tp = get_monotonic_coarse64();
	return 0;
}

static int posix_get_coarse_res(const clockid_t which_clock, struct timespec *tp)
{
	*tp = ns_to_timespec(TICK_NSEC);
	return 0;
}

static int posix_get_boottime(const clockid_t which_clock, struct timespec *tp)
{
	*tp = ns_to_timespec(ktime_get_boottime());
	return 0;
}

static int posix_get_tai(clockid_t which_clock, struct timespec *tp)
{
	*tp = ns_to_timespec(ktime_get_clocktai());
	return 0;
}

static int posix_get_hrtimer_res(clockid_t which_clock, struct timespec *tp)
{
	tp->tv_sec = 0;
	tp->tv_nsec = hrtimer_resolution;
	return 0;
}

/* --- timers on high-resolution clocks --- */

/* The clock a timer's expiry is kept in: the base its hrtimer was put on.
 * That is not always the timer's own clock: a relative CLOCK_REALTIME
 * timer runs on the monotonic base, so that setting the wall clock does
 * not move it, and its expiry is monotonic time. */
static inline ktime_t timer_clock_now(const struct k_itimer *timr)
{
	return timr->it.real.timer.base->get_time();
}

int posix_timer_event(struct k_itimer *timr, int si_private)
{
	struct task_struct *task;
	int shared, ret = -1;

	timr->sigq->info.si_sys_private = si_private;

	rcu_read_lock();
	task = pid_task(timr->it_pid, PIDTYPE_PID);
	if (task) {
		shared = !(timr->it_sigev_notify & SIGEV_THREAD_ID);
		ret = send_sigqueue(timr->sigq, task, shared);
	}
	rcu_read_unlock();
	/* Only an ignored signal makes the caller re-arm by itself. */
	return ret > 0;
}

static enum hrtimer_restart posix_timer_fn(struct hrtimer *timer)
{
	struct k_itimer *timr = container_of(timer, struct k_itimer, it.real.timer);
	enum hrtimer_restart ret = HRTIMER_NORESTART;
	unsigned long flags;
	int si_private = 0;

	spin_lock_irqsave(&timr->it_lock, flags);

	if (timr->it.real.interval != 0)
		si_private = ++timr->it_requeue_pending;

	if (posix_timer_event(timr, si_private) && timr->it.real.interval != 0) {
		/* Nobody will take the signal, so nothing re-arms the timer
		 * at dequeue: re-arm here, but never faster than a tick. */
		ktime_t now = timer_clock_now(timr);

		if (timr->it.real.interval < (ktime_t)TICK_NSEC)
			now = ktime_add(now, (ktime_t)TICK_NSEC);
		timr->it_overrun += (int)hrtimer_forward(timer, now, timr->it.real.interval);
		ret = HRTIMER_RESTART;
		++timr->it_requeue_pending;
	}

	spin_unlock_irqrestore(&timr->it_lock, flags);
	return ret;
}

static int common_timer_create(struct k_itimer *new_timer)
{
	hrtimer_init(&new_timer->it.real.timer, new_timer->it_clock, HRTIMER_MODE_ABS);
	return 0;
}

static void common_timer_get(struct k_itimer *timr, struct itimerspec *cur_setting)
{
	struct hrtimer *timer = &timr->it.real.timer;
	ktime_t now, remaining, iv;
	bool sig_none;

	memset(cur_setting, 0, sizeof(*cur_setting));
	sig_none = (timr->it_sigev_notify & ~SIGEV_THREAD_ID) == SIGEV_NONE;
	iv = timr->it.real.interval;

	if (iv)
		cur_setting->it_interval = ns_to_timespec(iv);
	else if (!hrtimer_active(timer) && !sig_none)
		return;

	now = timer_clock_now(timr);

	/* A periodic timer waiting for its signal to be taken, or one that
	 * nobody is told about, is moved past now here. */
	if (iv && ((timr->it_requeue_pending & REQUEUE_PENDING) || sig_none))
		timr->it_overrun += (int)hrtimer_forward(timer, now, iv);

	remaining = ktime_sub(hrtimer_get_expires(timer), now);
	if (remaining <= 0) {
		/* An expired timer whose signal is pending still counts as
		 * armed. */
		if (!sig_none)
			cur_setting->it_value.tv_nsec = 1;
	} else {
		cur_setting->it_value = ns_to_timespec(remaining);
	}
}

static int common_timer_set(struct k_itimer *timr, int flags, struct itimerspec *new_setting,
			    struct itimerspec *old_setting)
{
	struct hrtimer *timer = &timr->it.real.timer;
	enum hrtimer_mode mode;

	if (old_setting)
		common_timer_get(timr, old_setting);

	timr->it.real.interval = 0;
	if (hrtimer_try_to_cancel(timer) < 0)
		return TIMER_RETRY;

	/* A signal of the previous setting still queued must not re-arm. */
	timr->it_requeue_pending = (timr->it_requeue_pending + 2) & ~REQUEUE_PENDING;
	timr->it_overrun_last = 0;

	if (!new_setting->it_value.tv_sec && !new_setting->it_value.tv_nsec)
		return 0;

	mode = flags & TIMER_ABSTIME ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL;
	hrtimer_init(timer, timr->it_clock, mode);
	timer->function = posix_timer_fn;
	hrtimer_set_expires(timer, timespec_to_ktime_sat(&new_setting->it_value));
	timr->it.real.interval = timespec_to_ktime_sat(&new_setting->it_interval);

	if ((timr->it_sigev_notify & ~SIGEV_THREAD_ID) == SIGEV_NONE) {
		/* Never started: keep an absolute expiry for timer_gettime. */
		if (mode == HRTIMER_MODE_REL)
			hrtimer_set_expires(timer, ktime_add_safe(hrtimer_get_expires(timer),
								  timer_clock_now(timr)));
		return 0;
	}

	hrtimer_start_range_ns(timer, hrtimer_get_expires(timer), 0, mode);
	return 0;
}

static int common_timer_del(struct k_itimer *timer)
{
	timer->it.real.interval = 0;
	if (hrtimer_try_to_cancel(&timer->it.real.timer) < 0)
		return TIMER_RETRY;
	return 0;
}

static int common_nsleep(const clockid_t which_clock, int flags, struct timespec *tsave,
			 struct timespec __user *rmtp)
{
	return (int)hrtimer_nanosleep(tsave, rmtp,
				      flags & TIMER_ABSTIME ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL,
				      which_clock);
}

/* --- the registry --- */

void posix_timers_register_clock(const clockid_t clock_id, struct k_clock *new_clock)
{
	if ((unsigned)clock_id >= MAX_CLOCKS) {
		printk(KERN_WARNING "POSIX clock register failed for clock_id %d\n", clock_id);
		return;
	}
	if (!new_clock->clock_get) {
		printk(KERN_WARNING "POSIX clock id %d lacks clock_get()\n", clock_id);
		return;
	}
	if (!new_clock->clock_getres) {
		printk(KERN_WARNING "POSIX clock id %d lacks clock_getres()\n", clock_id);
		return;
	}
	posix_clocks[clock_id] = *new_clock;
}

static struct k_clock *clockid_to_kclock(const clockid_t id)
{
	if (id < 0)
		return (id & CLOCKFD_MASK) == CLOCKFD ? &clock_posix_dynamic : &clock_posix_cpu;

	if (id >= MAX_CLOCKS || !posix_clocks[id].clock_getres)
		return nullptr;
	return &posix_clocks[id];
}

static int __init init_posix_timers(void)
{
	struct k_clock clock_realtime = {};
	struct k_clock clock_monotonic = {};
	struct k_clock clock_monotonic_raw = {};
	struct k_clock clock_realtime_coarse = {};
	struct k_clock clock_monotonic_coarse = {};
	struct k_clock clock_tai = {};
	struct k_clock clock_boottime = {};

	clock_realtime.clock_getres = posix_get_hrtimer_res;
	clock_realtime.clock_get = posix_clock_realtime_get;
	clock_realtime.clock_set = posix_clock_realtime_set;
	clock_realtime.clock_adj = posix_clock_realtime_adj;
	clock_realtime.nsleep = common_nsleep;
	clock_realtime.nsleep_restart = hrtimer_nanosleep_restart;
	clock_realtime.timer_create = common_timer_create;
	clock_realtime.timer_set = common_timer_set;
	clock_realtime.timer_get = common_timer_get;
	clock_realtime.timer_del = common_timer_del;

	clock_monotonic = clock_realtime;
	clock_monotonic.clock_get = posix_ktime_get_ts;
	clock_monotonic.clock_set = nullptr;
	clock_monotonic.clock_adj = nullptr;

	clock_boottime = clock_monotonic;
	clock_boottime.clock_get = posix_get_boottime;
	clock_tai = clock_monotonic;
	clock_tai.clock_get = posix_get_tai;

	clock_monotonic_raw.clock_getres = posix_get_hrtimer_res;
	clock_monotonic_raw.clock_get = posix_get_monotonic_raw;
	clock_realtime_coarse.clock_getres = posix_get_coarse_res;
	clock_realtime_coarse.clock_get = posix_get_realtime_coarse;
	clock_monotonic_coarse.clock_getres = posix_get_coarse_res;
	clock_monotonic_coarse.clock_get = posix_get_monotonic_coarse;

	posix_timers_register_clock(CLOCK_REALTIME, &clock_realtime);
	posix_timers_register_clock(CLOCK_MONOTONIC, &clock_monotonic);
	posix_timers_register_clock(CLOCK_MONOTONIC_RAW, &clock_monotonic_raw);
	posix_timers_register_clock(CLOCK_REALTIME_COARSE, &clock_realtime_coarse);
	posix_timers_register_clock(CLOCK_MONOTONIC_COARSE, &clock_monotonic_coarse);
	posix_timers_register_clock(CLOCK_BOOTTIME, &clock_boottime);
	posix_timers_register_clock(CLOCK_TAI, &clock_tai);

	posix_timers_cache = kmem_cache_create("posix_timers_cache", sizeof(struct k_itimer), 0,
					       SLAB_PANIC_ON_FAIL, nullptr);
	return 0;
}
__initcall(init_posix_timers);

/* --- timer ids and records --- */

static struct k_itimer *__posix_timers_find(struct hlist_head *head, struct signal_struct *sig,
					    timer_t id)
{
	struct k_itimer *timer;

	hlist_for_each_entry_rcu(timer, head, t_hash) {
		if (timer->it_signal == sig && timer->it_id == id)
			return timer;
	}
	return nullptr;
}

/* The group's next free id, counting on from the last one given out. */
static int posix_timer_add(struct k_itimer *timer)
{
	struct signal_struct *sig = current->signal;
	int first_free_id = sig->posix_timer_id;
	struct hlist_head *head;
	int ret = -ENOENT;

	do {
		spin_lock(&hash_lock);
		head = &posix_timers_hashtable[hash(sig, (unsigned)sig->posix_timer_id)];
		if (!__posix_timers_find(head, sig, sig->posix_timer_id)) {
			hlist_add_head_rcu(&timer->t_hash, head);
			ret = sig->posix_timer_id;
		}
		if (++sig->posix_timer_id < 0)
			sig->posix_timer_id = 0;
		if (sig->posix_timer_id == first_free_id && ret == -ENOENT)
			ret = -EAGAIN;
		spin_unlock(&hash_lock);
	} while (ret == -ENOENT);
	return ret;
}

static void k_itimer_rcu_free(struct rcu_head *head)
{
	struct k_itimer *tmr = container_of(head, struct k_itimer, it.rcu);

	kmem_cache_free(posix_timers_cache, tmr);
}

#define IT_ID_SET	1
#define IT_ID_NOT_SET	0
static void release_posix_timer(struct k_itimer *tmr, int it_id_set)
{
	if (it_id_set) {
		unsigned long flags;

		spin_lock_irqsave(&hash_lock, flags);
		hlist_del_rcu(&tmr->t_hash);
		spin_unlock_irqrestore(&hash_lock, flags);
	}
	put_pid(tmr->it_pid);
	sigqueue_free(tmr->sigq);
	call_rcu(&tmr->it.rcu, k_itimer_rcu_free);
}

static struct pid *good_sigevent(sigevent *event)
{
	struct task_struct *rtn = current->group_leader;

	if (event->sigev_notify & SIGEV_THREAD_ID) {
		rtn = find_task_by_vpid(event->_sigev_un._tid);
		if (!rtn || !same_thread_group(rtn, current) ||
		    (event->sigev_notify & ~SIGEV_THREAD_ID) != SIGEV_SIGNAL)
			return nullptr;
	}

	if ((event->sigev_notify & ~SIGEV_THREAD_ID) != SIGEV_NONE &&
	    (event->sigev_signo <= 0 || event->sigev_signo > _NSIG))
		return nullptr;

	return rtn->pids[PIDTYPE_PID].pid;
}

long sys_timer_create(const clockid_t which_clock, struct sigevent __user *timer_event_spec,
		      timer_t __user *created_timer_id)
{
	struct k_clock *kc = clockid_to_kclock(which_clock);
	struct k_itimer *new_timer;
	int error, new_timer_id;
	struct sigevent event;
	int it_id_set = IT_ID_NOT_SET;

	if (!kc)
		return -EINVAL;
	if (!kc->timer_create)
		return -EOPNOTSUPP;

	new_timer = (struct k_itimer *)kmem_cache_zalloc(posix_timers_cache, GFP_KERNEL);
	if (!new_timer)
		return -EAGAIN;
	spin_lock_init(&new_timer->it_lock);
	INIT_LIST_HEAD(&new_timer->list);
	new_timer->sigq = sigqueue_alloc();
	if (!new_timer->sigq) {
		kmem_cache_free(posix_timers_cache, new_timer);
		return -EAGAIN;
	}
	memset(&new_timer->sigq->info, 0, sizeof(new_timer->sigq->info));

	new_timer_id = posix_timer_add(new_timer);
	if (new_timer_id < 0) {
		error = new_timer_id;
		goto out;
	}
	it_id_set = IT_ID_SET;
	new_timer->it_id = (timer_t)new_timer_id;
	new_timer->it_clock = which_clock;
	new_timer->it_overrun = -1;

	if (timer_event_spec) {
		if (copy_from_user(&event, timer_event_spec, sizeof(event))) {
			error = -EFAULT;
			goto out;
		}
		rcu_read_lock();
		new_timer->it_pid = get_pid(good_sigevent(&event));
		rcu_read_unlock();
		if (!new_timer->it_pid) {
			error = -EINVAL;
			goto out;
		}
	} else {
		memset(&event, 0, sizeof(event));
		event.sigev_notify = SIGEV_SIGNAL;
		event.sigev_signo = SIGALRM;
		event.sigev_value = (u64)(unsigned)new_timer->it_id;
		new_timer->it_pid = get_pid(current->group_leader->pids[PIDTYPE_PID].pid);
	}

	new_timer->it_sigev_notify = event.sigev_notify;
	new_timer->sigq->info.si_signo = event.sigev_signo;
	memcpy(&new_timer->sigq->info.si_value, &event.sigev_value, sizeof(event.sigev_value));
	new_timer->sigq->info.si_tid = new_timer->it_id;
	new_timer->sigq->info.si_code = SI_TIMER_KERNEL;

	if (copy_to_user(created_timer_id, &new_timer_id, sizeof(new_timer_id))) {
		error = -EFAULT;
		goto out;
	}

	error = kc->timer_create(new_timer);
	if (error)
		goto out;

	spin_lock_irq(&current->sighand->siglock);
	new_timer->it_signal = current->signal;
	list_add(&new_timer->list, &current->signal->posix_timers);
	spin_unlock_irq(&current->sighand->siglock);
	return 0;

out:
	release_posix_timer(new_timer, it_id_set);
	return error;
}

/* Returns the timer locked, or null: a lock chosen at run time and returned,
 * which the analysis cannot name; unlock_timer is its pair. */
static struct k_itimer *__lock_timer(timer_t timer_id, unsigned long *flags)
	__no_thread_safety_analysis
{
	struct signal_struct *sig = current->signal;
	struct k_itimer *timr;

	if ((unsigned long long)(long long)timer_id > TIMER_ID_MAX)
		return nullptr;

	rcu_read_lock();
	timr = __posix_timers_find(&posix_timers_hashtable[hash(sig, (unsigned)timer_id)], sig,
				   timer_id);
	if (timr) {
		spin_lock_irqsave(&timr->it_lock, *flags);
		if (timr->it_signal == sig) {
			rcu_read_unlock();
			return timr;
		}
		spin_unlock_irqrestore(&timr->it_lock, *flags);
	}
	rcu_read_unlock();
	return nullptr;
}

/* Releases the timer __lock_timer returned. */
static inline void unlock_timer(struct k_itimer *timr, unsigned long flags)
	__no_thread_safety_analysis
{
	spin_unlock_irqrestore(&timr->it_lock, flags);
}

long sys_timer_gettime(timer_t timer_id, struct itimerspec __user *setting)
{
	struct itimerspec cur_setting;
	struct k_itimer *timr;
	struct k_clock *kc;
	unsigned long flags;
	int ret = 0;

	timr = __lock_timer(timer_id, &flags);
	if (!timr)
		return -EINVAL;

	kc = clockid_to_kclock(timr->it_clock);
	if (WARN_ON_ONCE(!kc || !kc->timer_get))
		ret = -EINVAL;
	else
		kc->timer_get(timr, &cur_setting);
	unlock_timer(timr, flags);

	if (!ret && copy_to_user(setting, &cur_setting, sizeof(cur_setting)))
		return -EFAULT;
	return ret;
}

long sys_timer_getoverrun(timer_t timer_id)
{
	struct k_itimer *timr;
	unsigned long flags;
	int overrun;

	timr = __lock_timer(timer_id, &flags);
	if (!timr)
		return -EINVAL;
	overrun = timr->it_overrun_last;
	unlock_timer(timr, flags);
	return overrun;
}

long sys_timer_settime(timer_t timer_id, int flags, const struct itimerspec __user *new_setting,
		       struct itimerspec __user *old_setting)
{
	struct itimerspec new_spec, old_spec;
	struct itimerspec *rtn = old_setting ? &old_spec : nullptr;
	struct k_itimer *timr;
	struct k_clock *kc;
	unsigned long flag;
	int error = 0;

	if (!new_setting)
		return -EINVAL;
	if (copy_from_user(&new_spec, new_setting, sizeof(new_spec)))
		return -EFAULT;
	if (!timespec64_valid(&new_spec.it_interval) || !timespec64_valid(&new_spec.it_value))
		return -EINVAL;
retry:
	timr = __lock_timer(timer_id, &flag);
	if (!timr)
		return -EINVAL;

	kc = clockid_to_kclock(timr->it_clock);
	if (WARN_ON_ONCE(!kc || !kc->timer_set))
		error = -EINVAL;
	else
		error = kc->timer_set(timr, flags, &new_spec, rtn);

	unlock_timer(timr, flag);
	if (error == TIMER_RETRY) {
		/* The old setting was taken on the first pass. */
		rtn = nullptr;
		goto retry;
	}

	if (old_setting && !error && copy_to_user(old_setting, &old_spec, sizeof(old_spec)))
		error = -EFAULT;
	return error;
}

static int timer_delete_hook(struct k_itimer *timer)
{
	struct k_clock *kc = clockid_to_kclock(timer->it_clock);

	if (WARN_ON_ONCE(!kc || !kc->timer_del))
		return 0;
	return kc->timer_del(timer);
}

long sys_timer_delete(timer_t timer_id)
{
	struct k_itimer *timer;
	unsigned long flags;

retry_delete:
	timer = __lock_timer(timer_id, &flags);
	if (!timer)
		return -EINVAL;

	if (timer_delete_hook(timer) == TIMER_RETRY) {
		unlock_timer(timer, flags);
		goto retry_delete;
	}

	spin_lock(&current->sighand->siglock);
	list_del(&timer->list);
	spin_unlock(&current->sighand->siglock);
	/* Lookups racing with this one fail from here on. */
	timer->it_signal = nullptr;

	unlock_timer(timer, flags);
	release_posix_timer(timer, IT_ID_SET);
	return 0;
}

/* Drops and retakes timer->it_lock inside its loop: not checked. */
static void itimer_delete(struct k_itimer *timer)
	__no_thread_safety_analysis
{
	unsigned long flags;

retry_delete:
	spin_lock_irqsave(&timer->it_lock, flags);

	if (timer_delete_hook(timer) == TIMER_RETRY) {
		unlock_timer(timer, flags);
		goto retry_delete;
	}
	list_del(&timer->list);
	timer->it_signal = nullptr;

	unlock_timer(timer, flags);
	release_posix_timer(timer, IT_ID_SET);
}

void exit_itimers(struct signal_struct *sig)
{
	struct k_itimer *tmr;

	while (!list_empty(&sig->posix_timers)) {
		tmr = list_entry(sig->posix_timers.next, struct k_itimer, list);
		itimer_delete(tmr);
	}
}

void do_schedule_next_timer(struct siginfo *info)
{
	struct k_itimer *timr;
	unsigned long flags;

	timr = __lock_timer(info->si_tid, &flags);
	if (!timr)
		return;

	if (timr->it_requeue_pending == info->si_sys_private) {
		if (timr->it_clock < 0) {
			posix_cpu_timer_schedule(timr);
		} else if (timr->it.real.interval != 0) {
			struct hrtimer *timer = &timr->it.real.timer;
			ktime_t now = timer_clock_now(timr);

			timr->it_overrun += (int)hrtimer_forward(timer, now, timr->it.real.interval);
			timr->it_overrun_last = timr->it_overrun;
			timr->it_overrun = -1;
			++timr->it_requeue_pending;
			hrtimer_start_range_ns(timer, hrtimer_get_expires(timer), 0, HRTIMER_MODE_ABS);
		}
		info->si_overrun += timr->it_overrun_last;
	}
	unlock_timer(timr, flags);
}

/* --- the clock calls --- */

long sys_clock_settime(const clockid_t which_clock, const struct timespec __user *tp)
{
	struct k_clock *kc = clockid_to_kclock(which_clock);
	struct timespec new_tp;

	if (!kc || !kc->clock_set)
		return -EINVAL;
	if (copy_from_user(&new_tp, tp, sizeof(*tp)))
		return -EFAULT;
	return kc->clock_set(which_clock, &new_tp);
}

long sys_clock_gettime(const clockid_t which_clock, struct timespec __user *tp)
{
	struct timespec kernel_tp;
	int error;

	/* The clock most programs read, without the table's indirect call. */
	if (likely(which_clock == CLOCK_MONOTONIC)) {
		ktime_get_ts64(&kernel_tp);
		error = 0;
	} else {
		struct k_clock *kc = clockid_to_kclock(which_clock);

		if (!kc)
			return -EINVAL;
		error = kc->clock_get(which_clock, &kernel_tp);
	}
	if (!error && copy_to_user(tp, &kernel_tp, sizeof(kernel_tp)))
		error = -EFAULT;
	return error;
}

long sys_clock_adjtime(const clockid_t which_clock, struct timex __user *utx)
{
	struct k_clock *kc = clockid_to_kclock(which_clock);
	struct timex ktx;
	int err;

	if (!kc)
		return -EINVAL;
	if (!kc->clock_adj)
		return -EOPNOTSUPP;
	if (copy_from_user(&ktx, utx, sizeof(ktx)))
		return -EFAULT;

	err = kc->clock_adj(which_clock, &ktx);
	if (err >= 0 && copy_to_user(utx, &ktx, sizeof(ktx)))
		return -EFAULT;
	return err;
}

long sys_clock_getres(const clockid_t which_clock, struct timespec __user *tp)
{
	struct k_clock *kc = clockid_to_kclock(which_clock);
	struct timespec rtn_tp;
	int error;

	if (!kc)
		return -EINVAL;
	error = kc->clock_getres(which_clock, &rtn_tp);
	if (!error && tp && copy_to_user(tp, &rtn_tp, sizeof(rtn_tp)))
		error = -EFAULT;
	return error;
}

long sys_clock_nanosleep(const clockid_t which_clock, int flags, const struct timespec __user *rqtp,
			 struct timespec __user *rmtp)
{
	struct k_clock *kc = clockid_to_kclock(which_clock);
	struct timespec t;

	if (!kc)
		return -EINVAL;
	if (!kc->nsleep)
		return -EOPNOTSUPP;
	if (copy_from_user(&t, rqtp, sizeof(t)))
		return -EFAULT;
	if (!timespec64_valid(&t))
		return -EINVAL;
	return kc->nsleep(which_clock, flags, &t, rmtp);
}

long clock_nanosleep_restart(struct restart_block *restart_block)
{
	clockid_t which_clock = restart_block->nanosleep.clockid;
	struct k_clock *kc = clockid_to_kclock(which_clock);

	if (WARN_ON_ONCE(!kc || !kc->nsleep_restart))
		return -EINVAL;
	return kc->nsleep_restart(restart_block);
}

KOVRA_END_DECLS
