/*
 * The timer wheel: jiffy-resolution timers in nine levels of 64 buckets,
 * each level eight times coarser than the one below.  A timer stays in
 * the bucket it was put in (no cascading) and fires at most one granule
 * late, so arming, re-arming and deleting are constant time.  Also the
 * per-tick process-time hook, the sleeps built on the wheel and the
 * rounding helpers.
 */
#include <kovra/export.h>
#include <kovra/timer.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/hrtimer.h>
#include <kovra/init.h>
#include <kovra/interrupt.h>
#include <kovra/irq_work.h>
#include <kovra/irqflags.h>
#include <kovra/kernel.h>
#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/percpu.h>
#include <kovra/posix-timers.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/sysctl.h>
#include <kovra/tick.h>
#include <kovra/ktime.h>
#include <kovra/hardirq.h>

KOVRA_BEGIN_DECLS

int sysctl_timer_migration = 1;

DEFINE_PER_CPU(struct timer_base, timer_bases[NR_BASES]);

/* Upper bound (exclusive) of delta for levels 0..7. */
#define LVL_SHIFT(n)	((n) * LVL_CLK_SHIFT)
#define LVL_GRAN(n)	(1UL << LVL_SHIFT(n))
#define LVL_START(n)	((LVL_SIZE - 1) << (((n) - 1) * LVL_CLK_SHIFT))
#define LVL_MASK	(LVL_SIZE - 1)
#define LVL_OFFS(n)	((n) * LVL_SIZE)

static inline unsigned int timer_get_idx(const struct timer_list *timer)
{
	return (timer->flags & TIMER_ARRAYMASK) >> TIMER_ARRAYSHIFT;
}

static inline void timer_set_idx(struct timer_list *timer, unsigned int idx)
{
	timer->flags = (timer->flags & ~TIMER_ARRAYMASK) | (idx << TIMER_ARRAYSHIFT);
}

/*
 * The bucket of level lvl.  The added granule makes the timer run at the
 * first multiple of the level's granularity strictly after expires: it
 * never runs early.
 */
static inline unsigned int calc_index(unsigned long expires, unsigned int lvl)
{
	expires = (expires + LVL_GRAN(lvl)) >> LVL_SHIFT(lvl);
	return (unsigned int)(LVL_OFFS(lvl) + (expires & LVL_MASK));
}

unsigned int calc_wheel_index(unsigned long expires, unsigned long clk)
{
	unsigned long delta = expires - clk;

	for (unsigned int lvl = 0; lvl < LVL_DEPTH - 1; lvl++)
		if (delta < LVL_START(lvl + 1))
			return calc_index(expires, lvl);

	/* Already expired: the bucket processed next. */
	if ((long)delta < 0)
		return (unsigned int)(clk & LVL_MASK);

	/* Beyond the wheel's capacity: fire at its limit. */
	if (delta >= WHEEL_TIMEOUT_CUTOFF)
		expires = clk + WHEEL_TIMEOUT_MAX;
	return calc_index(expires, LVL_DEPTH - 1);
}

static inline struct timer_base *get_timer_cpu_base(u32 tflags, u32 cpu)
{
	struct timer_base *base = per_cpu_ptr(&timer_bases[BASE_STD], cpu);

	/* Deferrable timers live apart only while tickless idle is on. */
	if ((tflags & TIMER_FLAG_DEFERRABLE) && base->nohz_active)
		base = per_cpu_ptr(&timer_bases[BASE_DEF], cpu);
	return base;
}

static inline struct timer_base *get_timer_this_cpu_base(u32 tflags)
{
	return get_timer_cpu_base(tflags, smp_processor_id());
}

static inline struct timer_base *get_timer_base(u32 tflags)
{
	return get_timer_cpu_base(tflags, tflags & TIMER_CPUMASK);
}

static struct timer_base *get_target_base(struct timer_base *base, unsigned int tflags)
{
	if ((tflags & TIMER_FLAG_PINNED) || !base->migration_enabled)
		return get_timer_this_cpu_base(tflags);
	return get_timer_cpu_base(tflags, (u32)get_nohz_timer_target());
}

/* A wheel that slept without tick catches its clock up before arming. */
static void forward_timer_base(struct timer_base *base)
	__must_hold(base->lock)
{
	unsigned long jnow = READ_ONCE(jiffies);

	if (!base->is_idle || (long)(jnow - base->clk) < 2)
		return;
	if (time_after(base->next_expiry, jnow))
		base->clk = jnow;
	else
		base->clk = base->next_expiry;
}

static void enqueue_timer(struct timer_base *base, struct timer_list *timer, unsigned int idx)
	__must_hold(base->lock)
{
	hlist_add_head(&timer->entry, base->vectors + idx);
	__set_bit(idx, base->pending_map);
	timer_set_idx(timer, idx);
}

static void __internal_add_timer(struct timer_base *base, struct timer_list *timer)
	__must_hold(base->lock)
{
	enqueue_timer(base, timer, calc_wheel_index(timer->expires, base->clk));
}

/* A tickless CPU sleeping past this timer must recompute its sleep. */
static void trigger_dyntick_cpu(struct timer_base *base, struct timer_list *timer)
	__must_hold(base->lock)
{
	if (!base->nohz_active || (timer->flags & TIMER_FLAG_DEFERRABLE) || !base->is_idle)
		return;
	if (time_after_eq(timer->expires, base->next_expiry))
		return;
	base->next_expiry = timer->expires;
	wake_up_nohz_cpu((int)base->cpu);
}

static void internal_add_timer(struct timer_base *base, struct timer_list *timer)
	__must_hold(base->lock)
{
	__internal_add_timer(base, timer);
	trigger_dyntick_cpu(base, timer);
}

static inline void detach_timer(struct timer_list *timer, bool clear_pending)
{
	struct hlist_node *entry = &timer->entry;

	__hlist_del(entry);
	if (clear_pending)
		entry->pprev = nullptr;
	entry->next = TIMER_ENTRY_POISON;
}

static int detach_if_pending(struct timer_list *timer, struct timer_base *base,
			     bool clear_pending)
{
	unsigned int idx = timer_get_idx(timer);

	if (!timer_pending(timer))
		return 0;

	/* The last timer of its bucket: the bucket is empty now. */
	if (timer->entry.pprev == &base->vectors[idx].first && !timer->entry.next)
		__clear_bit(idx, base->pending_map);

	detach_timer(timer, clear_pending);
	return 1;
}

/* Locks the wheel that holds the timer, waiting out a migration; not checked. */
static struct timer_base *lock_timer_base(struct timer_list *timer, unsigned long *flags)
	__no_thread_safety_analysis
{
	for (;;) {
		u32 tf = READ_ONCE(timer->flags);

		if (!(tf & TIMER_FLAG_MIGRATING)) {
			struct timer_base *base = get_timer_base(tf);

			spin_lock_irqsave(&base->lock, *flags);
			if (timer->flags == tf)
				return base;
			spin_unlock_irqrestore(&base->lock, *flags);
		}
		cpu_relax();
	}
}

/* Takes or releases base->lock on some paths only: not checked. */
static int __mod_timer(struct timer_list *timer, unsigned long expires, bool pending_only)
	__no_thread_safety_analysis
{
	struct timer_base *base, *new_base;
	unsigned int idx = UINT_MAX;
	unsigned long clk = 0, flags;
	int ret = 0;

	BUG_ON(!timer->function);

	if (timer_pending(timer)) {
		/* Re-arming at the same time is common and costs nothing. */
		if (timer->expires == expires)
			return 1;

		base = lock_timer_base(timer, &flags);
		clk = base->clk;
		idx = calc_wheel_index(expires, clk);

		/* Same bucket: only the expiry changes. */
		if (idx == timer_get_idx(timer)) {
			timer->expires = expires;
			ret = 1;
			goto out_unlock;
		}
	} else {
		base = lock_timer_base(timer, &flags);
	}

	ret = detach_if_pending(timer, base, false);
	if (!ret && pending_only)
		goto out_unlock;

	new_base = get_target_base(base, timer->flags);
	if (base != new_base) {
		/* A running callback keeps the timer on its wheel, so that
		 * del_timer_sync keeps working and the timer stays
		 * serialised with itself. */
		if (likely(base->running_timer != timer)) {
			timer->flags |= TIMER_FLAG_MIGRATING;
			spin_unlock(&base->lock);
			base = new_base;
			spin_lock(&base->lock);
			WRITE_ONCE(timer->flags,
				   (timer->flags & ~(TIMER_CPUMASK | TIMER_FLAG_MIGRATING)) | base->cpu);
		}
	}

	forward_timer_base(base);

	timer->expires = expires;
	if (idx != UINT_MAX && clk == base->clk) {
		enqueue_timer(base, timer, idx);
		trigger_dyntick_cpu(base, timer);
	} else {
		internal_add_timer(base, timer);
	}

out_unlock:
	spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

void init_timer_key(struct timer_list *timer, unsigned int flags, const char *name, void *key)
{
	timer->entry.pprev = nullptr;
	timer->flags = flags | smp_processor_id();
}

int mod_timer_pending(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, true);
}

int mod_timer(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, false);
}

void add_timer(struct timer_list *timer)
{
	BUG_ON(timer_pending(timer));
	mod_timer(timer, timer->expires);
}

/* Takes or releases base->lock on some paths only: not checked. */
void add_timer_on(struct timer_list *timer, int cpu)
	__no_thread_safety_analysis
{
	struct timer_base *new_base, *base;
	unsigned long flags;

	BUG_ON(timer_pending(timer) || !timer->function);

	new_base = get_timer_cpu_base(timer->flags, (u32)cpu);
	base = lock_timer_base(timer, &flags);
	if (base != new_base) {
		timer->flags |= TIMER_FLAG_MIGRATING;
		spin_unlock(&base->lock);
		base = new_base;
		spin_lock(&base->lock);
		WRITE_ONCE(timer->flags,
			   (timer->flags & ~(TIMER_CPUMASK | TIMER_FLAG_MIGRATING)) | (u32)cpu);
	}
	internal_add_timer(base, timer);
	spin_unlock_irqrestore(&base->lock, flags);
}

/* Hands base->lock over to or from its caller: not checked. */
int del_timer(struct timer_list *timer)
	__no_thread_safety_analysis
{
	struct timer_base *base;
	unsigned long flags;
	int ret = 0;

	if (timer_pending(timer)) {
		base = lock_timer_base(timer, &flags);
		ret = detach_if_pending(timer, base, true);
		spin_unlock_irqrestore(&base->lock, flags);
	}
	return ret;
}

/* Hands base->lock over to or from its caller: not checked. */
int try_to_del_timer_sync(struct timer_list *timer)
	__no_thread_safety_analysis
{
	struct timer_base *base;
	unsigned long flags;
	int ret = -1;

	base = lock_timer_base(timer, &flags);
	if (base->running_timer != timer)
		ret = detach_if_pending(timer, base, true);
	spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

int del_timer_sync(struct timer_list *timer)
{
	/* Waiting in hard-interrupt context for a callback that runs with
	 * interrupts on could wait for ever. */
	WARN_ON(in_irq() && !(timer->flags & TIMER_FLAG_IRQSAFE));
	for (;;) {
		int ret = try_to_del_timer_sync(timer);

		if (ret >= 0)
			return ret;
		cpu_relax();
	}
}

static void call_timer_fn(struct timer_list *timer, void (*fn)(unsigned long),
			  unsigned long data)
{
	int count = preempt_count();

	fn(data);

	if (count != preempt_count()) {
		WARN_ONCE(1, "timer: %pF preempt leak: %08x -> %08x\n", (void *)fn, count,
			  preempt_count());
		/* Restore, so that the leak does not take the CPU down. */
		preempt_count_set(count);
	}
}

/* Drops and retakes base->lock inside its loop: not checked. */
static void expire_timers(struct timer_base *base, struct hlist_head *head)
	__no_thread_safety_analysis
{
	while (!hlist_empty(head)) {
		struct timer_list *timer;
		void (*fn)(unsigned long);
		unsigned long data;

		timer = hlist_entry(head->first, struct timer_list, entry);

		base->running_timer = timer;
		detach_timer(timer, true);

		fn = timer->function;
		data = timer->data;

		if (timer->flags & TIMER_FLAG_IRQSAFE) {
			spin_unlock(&base->lock);
			call_timer_fn(timer, fn, data);
			spin_lock(&base->lock);
		} else {
			spin_unlock_irq(&base->lock);
			call_timer_fn(timer, fn, data);
			spin_lock_irq(&base->lock);
		}
	}
}

static int __collect_expired_timers(struct timer_base *base, struct hlist_head *heads)
	__must_hold(base->lock)
{
	unsigned long clk = base->clk;
	struct hlist_head *vec;
	int levels = 0;
	unsigned int idx;

	for (unsigned int i = 0; i < LVL_DEPTH; i++) {
		idx = (unsigned int)((clk & LVL_MASK) + i * LVL_SIZE);

		if (__test_and_clear_bit(idx, base->pending_map)) {
			vec = base->vectors + idx;
			hlist_move_list(vec, heads++);
			levels++;
		}
		/* A higher level is due only when all lower clocks wrap. */
		if (clk & (LVL_CLK_DIV - 1))
			break;
		clk >>= LVL_CLK_SHIFT;
	}
	return levels;
}

/* First pending bucket of a level at or after offs, wrapping; -1 if none. */
static int next_pending_bucket(struct timer_base *base, unsigned int offset, unsigned int clk)
	__must_hold(base->lock)
{
	unsigned int pos, start = offset + clk;
	unsigned int end = offset + LVL_SIZE;

	pos = (unsigned int)find_next_bit(base->pending_map, end, start);
	if (pos < end)
		return (int)(pos - start);

	pos = (unsigned int)find_next_bit(base->pending_map, start, offset);
	return pos < start ? (int)(pos + LVL_SIZE - start) : -1;
}

/*
 * The earliest expiry of a wheel, never earlier than a timer's real
 * expiry, possibly later by less than the level's granularity.
 */
static unsigned long __next_timer_interrupt(struct timer_base *base)
	__must_hold(base->lock)
{
	unsigned long clk, next, adj;
	unsigned int lvl, offset = 0;

	next = base->clk + NEXT_TIMER_MAX_DELTA;
	clk = base->clk;
	for (lvl = 0; lvl < LVL_DEPTH; lvl++, offset += LVL_SIZE) {
		int pos = next_pending_bucket(base, offset, (unsigned int)(clk & LVL_MASK));

		if (pos >= 0) {
			unsigned long tmp = clk + (unsigned long)pos;

			tmp <<= LVL_SHIFT(lvl);
			if (time_before(tmp, next))
				next = tmp;
		}
		adj = clk & (LVL_CLK_DIV - 1) ? 1 : 0;
		clk >>= LVL_CLK_SHIFT;
		clk += adj;
	}
	return next;
}

/* After a long sleep, jump straight to the next due bucket. */
static int collect_expired_timers(struct timer_base *base, struct hlist_head *heads)
	__must_hold(base->lock)
{
	if ((long)(jiffies - base->clk) > 2) {
		unsigned long next = __next_timer_interrupt(base);

		if (time_after(next, jiffies)) {
			base->clk = jiffies - 1;
			return 0;
		}
		base->clk = next;
	}
	return __collect_expired_timers(base, heads);
}

/* Without the lock: a hint that the wheel's clock has come due.  A stale
 * clock only makes a softirq run for nothing or wait for the next tick;
 * __run_timers checks again under the lock. */
static bool wheel_due(struct timer_base *base) __no_thread_safety_analysis
{
	return time_after_eq(jiffies, base->clk);
}

static void __run_timers(struct timer_base *base)
{
	struct hlist_head heads[LVL_DEPTH];
	int levels;

	if (!wheel_due(base))
		return;

	spin_lock_irq(&base->lock);
	while (time_after_eq(jiffies, base->clk)) {
		levels = collect_expired_timers(base, heads);
		base->clk++;

		while (levels--)
			expire_timers(base, heads + levels);
	}
	base->running_timer = nullptr;
	spin_unlock_irq(&base->lock);
}

static void run_timer_softirq(struct softirq_action *h)
{
	struct timer_base *base = this_cpu_ptr(&timer_bases[BASE_STD]);

	__run_timers(base);
	if (base->nohz_active)
		__run_timers(this_cpu_ptr(&timer_bases[BASE_DEF]));
}

void run_local_timers(void)
{
	struct timer_base *base = this_cpu_ptr(&timer_bases[BASE_STD]);

	hrtimer_run_queues();
	/* Raise the softirq only when a wheel has reached its clock. */
	if (!wheel_due(base)) {
		if (!base->nohz_active)
			return;
		base++;
		if (!wheel_due(base))
			return;
	}
	raise_softirq(TIMER_SOFTIRQ);
}

void update_process_times(int user_tick)
{
	struct task_struct *p = current;

	account_process_tick(p, user_tick);
	run_local_timers();
	rcu_check_callbacks(user_tick);
	if (in_irq())
		irq_work_tick();
	scheduler_tick();
	run_posix_cpu_timers(p);
}

/* The tick period in nanoseconds, the wheel's unit of time. */
#define TICK_NSEC_U64 ((u64)TICK_NSEC)

u64 get_next_timer_interrupt(unsigned long basej, u64 basem)
{
	struct timer_base *base = this_cpu_ptr(&timer_bases[BASE_STD]);
	u64 expires = KTIME_MAX, hrexp;
	unsigned long nextevt;
	bool is_max_delta;

	/* An offline CPU's timers are about to move away. */
	if (cpu_is_offline(smp_processor_id()))
		return expires;

	spin_lock(&base->lock);
	nextevt = __next_timer_interrupt(base);
	is_max_delta = (nextevt == base->clk + NEXT_TIMER_MAX_DELTA);
	base->next_expiry = nextevt;

	/* Move the clock forward, never backwards. */
	if (time_after(basej, base->clk)) {
		if (time_after(nextevt, basej))
			base->clk = basej;
		else if (time_after(nextevt, base->clk))
			base->clk = nextevt;
	}

	if (time_before_eq(nextevt, basej)) {
		expires = basem;
		base->is_idle = false;
	} else {
		if (!is_max_delta)
			expires = basem + (u64)(nextevt - basej) * TICK_NSEC_U64;
		if ((s64)(expires - basem) > (s64)TICK_NSEC_U64)
			base->is_idle = true;
	}
	spin_unlock(&base->lock);

	/* Combine with the earliest hrtimer (low-resolution mode only). */
	hrexp = hrtimer_get_next_event();
	if (expires <= hrexp)
		return expires;
	if (hrexp <= basem)
		return basem;
	/* The tick that runs it must come after it: round up. */
	return (hrexp + TICK_NSEC_U64 - 1) / TICK_NSEC_U64 * TICK_NSEC_U64;
}

/* Without the lock: the worst a racing remote enqueue can do is send a
 * pointless wake-up, cheaper than taking the lock on every idle exit. */
void timer_clear_idle(void) __no_thread_safety_analysis
{
	this_cpu_ptr(&timer_bases[BASE_STD])->is_idle = false;
}

void timers_update_migration(bool update_nohz)
{
	bool on = sysctl_timer_migration && tick_nohz_active;
	unsigned int cpu;

	if (this_cpu_ptr(&timer_bases[BASE_STD])->migration_enabled == on)
		return;

	for_each_possible_cpu(cpu) {
		per_cpu(timer_bases[BASE_STD], cpu).migration_enabled = on;
		per_cpu(timer_bases[BASE_DEF], cpu).migration_enabled = on;
		per_cpu(hrtimer_bases, cpu).migration_enabled = on;
		if (!update_nohz)
			continue;
		per_cpu(timer_bases[BASE_STD], cpu).nohz_active = true;
		per_cpu(timer_bases[BASE_DEF], cpu).nohz_active = true;
		per_cpu(hrtimer_bases, cpu).nohz_active = true;
	}
}

static DEFINE_MUTEX(timer_keys_mutex);

int timer_migration_handler(struct ctl_table *table, int write, void __user *buffer,
			    size_t *lenp, loff_t *ppos)
{
	int ret;

	mutex_lock(&timer_keys_mutex);
	ret = proc_dointvec(table, write, buffer, lenp, ppos);
	if (!ret && write)
		timers_update_migration(false);
	mutex_unlock(&timer_keys_mutex);
	return ret;
}

static void migrate_timer_list(struct timer_base *new_base, struct hlist_head *head)
	__must_hold(new_base->lock)
{
	while (!hlist_empty(head)) {
		struct timer_list *timer = hlist_entry(head->first, struct timer_list, entry);

		detach_timer(timer, false);
		timer->flags = (timer->flags & ~(TIMER_CPUMASK | TIMER_FLAG_MIGRATING)) |
			       new_base->cpu;
		internal_add_timer(new_base, timer);
	}
}

int timers_dead_cpu(unsigned int cpu)
{
	BUG_ON(cpu_online(cpu));

	for (int b = 0; b < NR_BASES; b++) {
		struct timer_base *old_base = per_cpu_ptr(&timer_bases[b], cpu);
		struct timer_base *new_base = this_cpu_ptr(&timer_bases[b]);

		spin_lock_irq(&new_base->lock);
		spin_lock(&old_base->lock);
		BUG_ON(old_base->running_timer);

		for (unsigned int i = 0; i < WHEEL_SIZE; i++)
			migrate_timer_list(new_base, old_base->vectors + i);
		bitmap_zero(old_base->pending_map, WHEEL_SIZE);

		spin_unlock(&old_base->lock);
		spin_unlock_irq(&new_base->lock);
	}
	return 0;
}

/* At boot, before any timer is armed or another CPU runs: nothing to
 * lock against. */
void init_timers(void) __no_thread_safety_analysis
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		for (int b = 0; b < NR_BASES; b++) {
			struct timer_base *base = per_cpu_ptr(&timer_bases[b], cpu);

			base->cpu = cpu;
			spin_lock_init(&base->lock);
			base->clk = jiffies;
		}
	}
	open_softirq(TIMER_SOFTIRQ, run_timer_softirq);
}

/* --- sleeping on the wheel --- */

static void process_timeout(unsigned long data)
{
	wake_up_process((struct task_struct *)data);
}

long schedule_timeout(long timeout)
{
	struct timer_list timer;
	unsigned long expire;

	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	if (timeout < 0) {
		pr_err("schedule_timeout: wrong timeout value %lx\n", (unsigned long)timeout);
		dump_stack();
		__set_current_state(TASK_RUNNING);
		return 0;
	}

	expire = (unsigned long)timeout + jiffies;
	setup_timer(&timer, process_timeout, (unsigned long)current);
	__mod_timer(&timer, expire, false);
	schedule();
	del_timer_sync(&timer);

	timeout = (long)(expire - jiffies);
	return timeout < 0 ? 0 : timeout;
}

long schedule_timeout_interruptible(long timeout)
{
	__set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long schedule_timeout_killable(long timeout)
{
	__set_current_state(TASK_KILLABLE);
	return schedule_timeout(timeout);
}

long schedule_timeout_uninterruptible(long timeout)
{
	__set_current_state(TASK_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}
EXPORT_SYMBOL(schedule_timeout_uninterruptible);

long schedule_timeout_idle(long timeout)
{
	__set_current_state(TASK_UNINTERRUPTIBLE | TASK_NOLOAD);
	return schedule_timeout(timeout);
}

void msleep(unsigned int msecs)
{
	unsigned long timeout = msecs_to_jiffies(msecs) + 1;

	while (timeout)
		timeout = (unsigned long)schedule_timeout_uninterruptible((long)timeout);
}
EXPORT_SYMBOL(msleep);

unsigned long msleep_interruptible(unsigned int msecs)
{
	unsigned long timeout = msecs_to_jiffies(msecs) + 1;

	while (timeout && !signal_pending(current))
		timeout = (unsigned long)schedule_timeout_interruptible((long)timeout);
	return jiffies_to_msecs(timeout);
}
EXPORT_SYMBOL(msleep_interruptible);

void usleep_range(unsigned long min, unsigned long max)
{
	ktime_t exp = (ktime_t)(min * NSEC_PER_USEC);
	u64 delta = (u64)(max - min) * NSEC_PER_USEC;

	__set_current_state(TASK_UNINTERRUPTIBLE);
	schedule_hrtimeout_range(&exp, delta, HRTIMER_MODE_REL);
}

/* --- rounding to whole seconds --- */

static unsigned long round_jiffies_common(unsigned long j, int cpu, bool force_up)
{
	unsigned long original = j;
	unsigned long rem;

	/* Skew each CPU by 3 jiffies so that they do not all fire at once. */
	j += (unsigned long)cpu * 3;
	rem = j % HZ;

	if (rem < HZ / 4 && !force_up)
		j = j - rem;
	else
		j = j - rem + HZ;

	j -= (unsigned long)cpu * 3;
	return time_after(j, jiffies) ? j : original;
}

/* The relative forms read jiffies once. */
static unsigned long round_jiffies_relative_common(unsigned long j, int cpu, bool force_up)
{
	unsigned long j0 = jiffies;

	return round_jiffies_common(j + j0, cpu, force_up) - j0;
}

unsigned long __round_jiffies(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, false);
}

unsigned long __round_jiffies_relative(unsigned long j, int cpu)
{
	return round_jiffies_relative_common(j, cpu, false);
}

unsigned long round_jiffies(unsigned long j)
{
	return round_jiffies_common(j, raw_smp_processor_id(), false);
}

unsigned long round_jiffies_relative(unsigned long j)
{
	return round_jiffies_relative_common(j, raw_smp_processor_id(), false);
}

unsigned long __round_jiffies_up(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, true);
}

unsigned long __round_jiffies_up_relative(unsigned long j, int cpu)
{
	return round_jiffies_relative_common(j, cpu, true);
}

unsigned long round_jiffies_up(unsigned long j)
{
	return round_jiffies_common(j, raw_smp_processor_id(), true);
}

unsigned long round_jiffies_up_relative(unsigned long j)
{
	return round_jiffies_relative_common(j, raw_smp_processor_id(), true);
}

KOVRA_END_DECLS
