/*
 * High-resolution timers: per-CPU queues for four clocks, expiry from the
 * tick (low-resolution mode) or from the tick device programmed for the
 * earliest timer (high-resolution mode), and the sleeps built on them.
 *
 * Each CPU base has one raw lock taken with interrupts off.  A device is
 * only programmed by its own CPU, so a timer that would need an earlier
 * interrupt on another CPU stays on the current one.
 */
#include <kovra/hrtimer.h>
#include <kovra/tick.h>
#include <kovra/bug.h>
#include <kovra/clockchips.h>
#include <kovra/cpumask.h>
#include <kovra/init.h>
#include <kovra/irqflags.h>
#include <kovra/kernel.h>
#include <kovra/kstrtox.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/timekeeping.h>
#include <kovra/timerfd.h>
#include <kovra/workqueue.h>
#include <kovra/errno.h>
#include <asm/special_insns.h>

KOVRA_BEGIN_DECLS

#define HRTIMER_HANG_LIMIT_NS 100000000LL

#define HRTIMER_CLOCK_BASE(idx, clk, fn) { nullptr, (idx), (clk), { RB_ROOT, nullptr }, (fn), 0 }
#define HRTIMER_CPU_BASE_INIT(name)                                                \
	{                                                                          \
		__RAW_SPIN_LOCK_UNLOCKED(name.lock), SEQCNT_ZERO(name.seq), nullptr, 0, \
		0, 0, false, false, 0, 0, 0, KTIME_MAX, nullptr, 0, 0, 0, 0,       \
		{                                                                  \
			HRTIMER_CLOCK_BASE(HRTIMER_BASE_MONOTONIC, CLOCK_MONOTONIC, ktime_get), \
			HRTIMER_CLOCK_BASE(HRTIMER_BASE_REALTIME, CLOCK_REALTIME, ktime_get_real), \
			HRTIMER_CLOCK_BASE(HRTIMER_BASE_BOOTTIME, CLOCK_BOOTTIME, ktime_get_boottime), \
			HRTIMER_CLOCK_BASE(HRTIMER_BASE_TAI, CLOCK_TAI, ktime_get_clocktai), \
		}                                                                  \
	}

DEFINE_PER_CPU(struct hrtimer_cpu_base, hrtimer_bases) = HRTIMER_CPU_BASE_INIT(hrtimer_bases);

/* Holds no timers: a timer points here while it moves between CPUs. */
static struct hrtimer_cpu_base migration_cpu_base = {
	__RAW_SPIN_LOCK_UNLOCKED(migration_cpu_base.lock), SEQCNT_ZERO(seq), nullptr, 0, 0, 0,
	false, false, 0, 0, 0, KTIME_MAX, nullptr, 0, 0, 0, 0,
	{ { &migration_cpu_base, 0, 0, { RB_ROOT, nullptr }, nullptr, 0 } },
};
#define migration_base (migration_cpu_base.clock_base[0])

static const int hrtimer_clock_to_base_table[12] = {
	HRTIMER_BASE_REALTIME, HRTIMER_BASE_MONOTONIC, 0, 0, 0, 0, 0,
	HRTIMER_BASE_BOOTTIME, 0, 0, 0, HRTIMER_BASE_TAI,
};

/* One tick until a CPU runs in high-resolution mode. */
unsigned int hrtimer_resolution = TICK_NSEC;
bool hrtimer_hres_enabled = true;

static void clock_was_set_work(struct work_struct *work);
static struct work_struct hrtimer_work = { 0, LIST_HEAD_INIT(hrtimer_work.entry), clock_was_set_work };

static int setup_hrtimer_hres(char *str)
{
	return kstrtobool(str, &hrtimer_hres_enabled) == 0;
}
__setup("highres=", setup_hrtimer_hres);

static inline int hrtimer_clockid_to_base(clockid_t clock_id)
{
	if (clock_id < 0 || clock_id >= (clockid_t)ARRAY_SIZE(hrtimer_clock_to_base_table))
		return HRTIMER_BASE_MONOTONIC;
	return hrtimer_clock_to_base_table[clock_id];
}

ktime_t ktime_add_safe(const ktime_t lhs, const ktime_t rhs)
{
	ktime_t res = (ktime_t)((u64)lhs + (u64)rhs);

	/* Saturate on overflow: a timer far out never wraps into the past. */
	if (res < 0 || res < lhs || res < rhs)
		res = KTIME_MAX;
	return res;
}

static inline bool hrtimer_is_hres_active(struct hrtimer_cpu_base *cpu_base)
{
	return cpu_base->hres_active;
}

/* Refreshes the clock offsets from timekeeping; returns monotonic now. */
static ktime_t hrtimer_update_base(struct hrtimer_cpu_base *base)
{
	ktime_t *offs_real = &base->clock_base[HRTIMER_BASE_REALTIME].offset;
	ktime_t *offs_boot = &base->clock_base[HRTIMER_BASE_BOOTTIME].offset;
	ktime_t *offs_tai = &base->clock_base[HRTIMER_BASE_TAI].offset;

	return ktime_get_update_offsets_now(&base->clock_was_set_seq, offs_real, offs_boot,
					    offs_tai);
}

/* Locks the CPU base that holds the timer, following a concurrent move.  It
 * returns once timer->base is the base it locked, which the loop checks. */
static struct hrtimer_clock_base *lock_hrtimer_base(const struct hrtimer *timer,
						    unsigned long *flags)
	__acquires(timer->base->cpu_base->lock) __no_thread_safety_analysis
{
	for (;;) {
		struct hrtimer_clock_base *base = READ_ONCE(timer->base);

		if (base != &migration_base) {
			raw_spin_lock_irqsave(&base->cpu_base->lock, *flags);
			if (base == timer->base)
				return base;
			raw_spin_unlock_irqrestore(&base->cpu_base->lock, *flags);
		}
		cpu_relax();
	}
}

static inline void unlock_hrtimer_base(const struct hrtimer *timer, unsigned long *flags)
	__releases(timer->base->cpu_base->lock)
{
	raw_spin_unlock_irqrestore(&timer->base->cpu_base->lock, *flags);
}

static ktime_t __hrtimer_get_next_event(struct hrtimer_cpu_base *cpu_base)
	__must_hold(cpu_base->lock)
{
	ktime_t expires_next = KTIME_MAX;
	unsigned int active = cpu_base->active_bases;

	cpu_base->next_timer = nullptr;
	for (int i = 0; active; i++, active >>= 1) {
		struct hrtimer_clock_base *base = &cpu_base->clock_base[i];
		struct timerqueue_node *next;
		struct hrtimer *timer;
		ktime_t expires;

		if (!(active & 1))
			continue;
		next = timerqueue_getnext(&base->active);
		timer = container_of(next, struct hrtimer, node);
		expires = hrtimer_get_expires(timer) - base->offset;
		if (expires < expires_next) {
			expires_next = expires;
			cpu_base->next_timer = timer;
		}
	}
	return expires_next < 0 ? 0 : expires_next;
}

static void hrtimer_force_reprogram(struct hrtimer_cpu_base *cpu_base, int skip_equal)
	__must_hold(cpu_base->lock)
{
	ktime_t expires_next;

	if (!hrtimer_is_hres_active(cpu_base))
		return;

	expires_next = __hrtimer_get_next_event(cpu_base);
	if (skip_equal && expires_next == cpu_base->expires_next)
		return;
	cpu_base->expires_next = expires_next;

	/* After a hang the device keeps the delay it was given. */
	if (cpu_base->hang_detected)
		return;
	tick_program_event(expires_next, 1);
}

/* Programs this CPU's device for a timer that became its base's earliest.
 * The caller holds base->cpu_base->lock, which is this CPU's base once the
 * first check passes: the analysis cannot see the two are the same. */
static void hrtimer_reprogram(struct hrtimer *timer, struct hrtimer_clock_base *base)
	__no_thread_safety_analysis
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	ktime_t expires = hrtimer_get_expires(timer) - base->offset;

	WARN_ON_ONCE(hrtimer_get_expires(timer) < 0);

	/* Another CPU's device is programmed by that CPU; the expiry
	 * interrupt reprograms when it is done. */
	if (base->cpu_base != cpu_base || cpu_base->in_hrtirq)
		return;

	if (expires < 0)
		expires = 0;
	if (expires >= cpu_base->expires_next)
		return;

	cpu_base->next_timer = timer;
	if (cpu_base->hang_detected)
		return;
	cpu_base->expires_next = expires;
	tick_program_event(expires, 1);
}

/* The caller holds base->cpu_base->lock, reached through the base that
 * lock_hrtimer_base or a migration chose at run time: not checked. */
static int enqueue_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base)
	__no_thread_safety_analysis
{
	base->cpu_base->active_bases |= 1U << base->index;
	timer->state = HRTIMER_STATE_ENQUEUED;
	return timerqueue_add(&base->active, &timer->node);
}

/* The caller holds base->cpu_base->lock (see enqueue_hrtimer): not checked. */
static void __remove_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base,
			     u8 newstate, int reprogram)
	__no_thread_safety_analysis
{
	struct hrtimer_cpu_base *cpu_base = base->cpu_base;
	u8 state = timer->state;

	timer->state = newstate;
	if (!(state & HRTIMER_STATE_ENQUEUED))
		return;

	if (!timerqueue_del(&base->active, &timer->node))
		cpu_base->active_bases &= ~(1U << base->index);

	if (reprogram && timer == cpu_base->next_timer)
		hrtimer_force_reprogram(cpu_base, 1);
}

/* The caller holds base->cpu_base->lock (see enqueue_hrtimer): not checked. */
static int remove_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base, bool restart)
	__no_thread_safety_analysis
{
	if (!hrtimer_is_queued(timer))
		return 0;

	int reprogram = base->cpu_base == this_cpu_ptr(&hrtimer_bases);
	u8 state = restart ? timer->state : HRTIMER_STATE_INACTIVE;

	__remove_hrtimer(timer, base, state, reprogram);
	return 1;
}

/* Whether the target CPU base would expire later than this timer: it
 * could not program its device for us. */
static bool hrtimer_check_target(struct hrtimer *timer, struct hrtimer_clock_base *new_base)
	__must_hold(new_base->cpu_base->lock)
{
	ktime_t expires;

	if (!new_base->cpu_base->hres_active)
		return false;
	expires = hrtimer_get_expires(timer) - new_base->offset;
	return expires <= new_base->cpu_base->expires_next;
}

/* Drops and retakes base->cpu_base->lock, new_base->cpu_base->lock inside its
 * loop: not checked. */
static struct hrtimer_clock_base *switch_hrtimer_base(struct hrtimer *timer,
						      struct hrtimer_clock_base *base,
						      int pinned)
	__no_thread_safety_analysis
{
	struct hrtimer_cpu_base *this_base = this_cpu_ptr(&hrtimer_bases);
	struct hrtimer_cpu_base *new_cpu_base = this_base;
	int basenum = base->index;

	if (!pinned && this_base->migration_enabled)
		new_cpu_base = &per_cpu(hrtimer_bases, get_nohz_timer_target());

again:
	struct hrtimer_clock_base *new_base = &new_cpu_base->clock_base[basenum];

	if (base != new_base) {
		/* A running callback keeps the timer on its base, so that
		 * cancelling keeps working. */
		if (base->cpu_base->running == timer)
			return base;

		timer->base = &migration_base;
		raw_spin_unlock(&base->cpu_base->lock);
		raw_spin_lock(&new_base->cpu_base->lock);

		if (new_cpu_base != this_base && hrtimer_check_target(timer, new_base)) {
			raw_spin_unlock(&new_base->cpu_base->lock);
			raw_spin_lock(&base->cpu_base->lock);
			new_cpu_base = this_base;
			timer->base = base;
			goto again;
		}
		timer->base = new_base;
	} else if (new_cpu_base != this_base && hrtimer_check_target(timer, new_base)) {
		new_cpu_base = this_base;
		goto again;
	}
	return new_base;
}

void hrtimer_init(struct hrtimer *timer, clockid_t clock_id, enum hrtimer_mode mode)
{
	struct hrtimer_cpu_base *cpu_base;
	int base;

	memset(timer, 0, sizeof(*timer));
	cpu_base = raw_cpu_ptr(&hrtimer_bases);

	/* A relative realtime timer must not move when the clock is set. */
	if (clock_id == CLOCK_REALTIME && mode != HRTIMER_MODE_ABS)
		clock_id = CLOCK_MONOTONIC;

	base = hrtimer_clockid_to_base(clock_id);
	timer->base = &cpu_base->clock_base[base];
	timerqueue_init(&timer->node);
}

void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 delta_ns,
			    enum hrtimer_mode mode)
{
	struct hrtimer_clock_base *base, *new_base;
	unsigned long flags;
	int leftmost;

	base = lock_hrtimer_base(timer, &flags);
	remove_hrtimer(timer, base, true);

	if (mode & HRTIMER_MODE_REL)
		tim = ktime_add_safe(tim, base->get_time());

	timer->_softexpires = tim;
	timer->node.expires = ktime_add_safe(tim, (ktime_t)delta_ns);

	new_base = switch_hrtimer_base(timer, base, mode & HRTIMER_MODE_PINNED);
	leftmost = enqueue_hrtimer(timer, new_base);
	if (!leftmost)
		goto unlock;

	if (!hrtimer_is_hres_active(new_base->cpu_base)) {
		/* The tickless code of that CPU re-evaluates its next event. */
		if (new_base->cpu_base->nohz_active)
			wake_up_nohz_cpu((int)new_base->cpu_base->cpu);
	} else {
		hrtimer_reprogram(timer, new_base);
	}
unlock:
	unlock_hrtimer_base(timer, &flags);
}

static inline bool hrtimer_callback_running_on(const struct hrtimer *timer)
{
	return timer->base->cpu_base->running == timer;
}

int hrtimer_try_to_cancel(struct hrtimer *timer)
{
	struct hrtimer_clock_base *base;
	unsigned long flags;
	int ret = -1;

	/* Neither queued nor running: nothing to lock for. */
	if (!hrtimer_active(timer))
		return 0;

	base = lock_hrtimer_base(timer, &flags);
	if (!hrtimer_callback_running_on(timer))
		ret = remove_hrtimer(timer, base, false);
	unlock_hrtimer_base(timer, &flags);
	return ret;
}

int hrtimer_cancel(struct hrtimer *timer)
{
	for (;;) {
		int ret = hrtimer_try_to_cancel(timer);

		if (ret >= 0)
			return ret;
		cpu_relax();
	}
}

bool hrtimer_active(const struct hrtimer *timer)
{
	struct hrtimer_cpu_base *cpu_base;
	unsigned int seq;

	do {
		cpu_base = READ_ONCE(timer->base)->cpu_base;
		seq = read_seqcount_begin(&cpu_base->seq);

		if (timer->state != HRTIMER_STATE_INACTIVE || cpu_base->running == timer)
			return true;
	} while (read_seqcount_retry(&cpu_base->seq, seq) ||
		 cpu_base != READ_ONCE(timer->base)->cpu_base);
	return false;
}

u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval)
{
	u64 orun = 1;
	ktime_t delta;

	delta = now - hrtimer_get_expires(timer);
	if (delta < 0)
		return 0;

	if (WARN_ON(timer->state & HRTIMER_STATE_ENQUEUED))
		return 0;

	if (interval < (ktime_t)hrtimer_resolution)
		interval = (ktime_t)hrtimer_resolution;

	if (delta >= interval) {
		s64 incr = interval;

		orun = (u64)(delta / incr);
		timer->node.expires = ktime_add_safe(timer->node.expires, (ktime_t)(incr * (s64)orun));
		timer->_softexpires = ktime_add_safe(timer->_softexpires, (ktime_t)(incr * (s64)orun));
		if (hrtimer_get_expires(timer) > now)
			return orun;
		/* The multiplication may have been rounded down: one more. */
		orun++;
	}
	timer->node.expires = ktime_add_safe(timer->node.expires, interval);
	timer->_softexpires = ktime_add_safe(timer->_softexpires, interval);
	return orun;
}

ktime_t __hrtimer_get_remaining(const struct hrtimer *timer, bool adjust)
{
	unsigned long flags;
	ktime_t rem;

	lock_hrtimer_base(timer, &flags);
	rem = hrtimer_get_expires(timer) - timer->base->get_time();
	unlock_hrtimer_base(timer, &flags);
	return rem;
}

u64 hrtimer_get_next_event(void)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	u64 expires = KTIME_MAX;
	unsigned long flags;

	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	if (!hrtimer_is_hres_active(cpu_base))
		expires = (u64)__hrtimer_get_next_event(cpu_base);
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
	return expires;
}

/* Hands cpu_base->lock over to or from its caller: not checked. */
static void __run_hrtimer(struct hrtimer_cpu_base *cpu_base, struct hrtimer_clock_base *base,
			  struct hrtimer *timer, ktime_t *now)
	__no_thread_safety_analysis
{
	enum hrtimer_restart (*fn)(struct hrtimer *);
	int restart;

	cpu_base->running = timer;

	/* hrtimer_active sees either the queued or the running timer. */
	raw_write_seqcount_begin(&cpu_base->seq);
	raw_write_seqcount_end(&cpu_base->seq);

	__remove_hrtimer(timer, base, HRTIMER_STATE_INACTIVE, 0);
	fn = timer->function;

	raw_spin_unlock(&cpu_base->lock);
	restart = fn(timer);
	raw_spin_lock(&cpu_base->lock);

	/* Another CPU may have restarted it while the lock was free. */
	if (restart != HRTIMER_NORESTART && !(timer->state & HRTIMER_STATE_ENQUEUED))
		enqueue_hrtimer(timer, base);

	raw_write_seqcount_begin(&cpu_base->seq);
	raw_write_seqcount_end(&cpu_base->seq);

	WARN_ON_ONCE(cpu_base->running != timer);
	cpu_base->running = nullptr;
}

static void __hrtimer_run_queues(struct hrtimer_cpu_base *cpu_base, ktime_t now)
	__must_hold(cpu_base->lock)
{
	unsigned int active = cpu_base->active_bases;

	for (int i = 0; active; i++, active >>= 1) {
		struct hrtimer_clock_base *base = &cpu_base->clock_base[i];
		struct timerqueue_node *node;
		ktime_t basenow;

		if (!(active & 1))
			continue;
		basenow = now + base->offset;

		while ((node = timerqueue_getnext(&base->active))) {
			struct hrtimer *timer = container_of(node, struct hrtimer, node);

			/* Stop at the first timer whose range has not begun. */
			if (basenow < hrtimer_get_softexpires(timer))
				break;
			__run_hrtimer(cpu_base, base, timer, &basenow);
		}
	}
}

void hrtimer_interrupt(struct clock_event_device *dev)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	ktime_t expires_next, now, entry_time, delta;
	int retries = 0;

	BUG_ON(!cpu_base->hres_active);
	cpu_base->nr_events++;
	dev->next_event = KTIME_MAX;

	raw_spin_lock(&cpu_base->lock);
	entry_time = now = hrtimer_update_base(cpu_base);
retry:
	cpu_base->in_hrtirq = 1;
	/* A timer queued here by a migration must not program the device. */
	cpu_base->expires_next = KTIME_MAX;
	__hrtimer_run_queues(cpu_base, now);
	expires_next = __hrtimer_get_next_event(cpu_base);
	cpu_base->expires_next = expires_next;
	cpu_base->in_hrtirq = 0;
	raw_spin_unlock(&cpu_base->lock);

	if (!tick_program_event(expires_next, 0)) {
		cpu_base->hang_detected = 0;
		return;
	}

	/* The next expiry passed while we ran the queues: run them again. */
	raw_spin_lock(&cpu_base->lock);
	now = hrtimer_update_base(cpu_base);
	cpu_base->nr_retries++;
	if (++retries < 3)
		goto retry;

	/*
	 * Three passes did not catch up: give the system the time this
	 * interrupt took (at most 100 ms) before the next one.
	 */
	cpu_base->nr_hangs++;
	cpu_base->hang_detected = 1;
	raw_spin_unlock(&cpu_base->lock);

	delta = now - entry_time;
	if ((unsigned int)delta > cpu_base->max_hang_time)
		cpu_base->max_hang_time = (unsigned int)delta;
	if (delta > HRTIMER_HANG_LIMIT_NS)
		expires_next = now + HRTIMER_HANG_LIMIT_NS;
	else
		expires_next = now + delta;
	tick_program_event(expires_next, 1);
	printk_once(KERN_WARNING "hrtimer: interrupt took %llu ns\n", (unsigned long long)delta);
}

/* Reprograms this CPU's device for its earliest timer (high-resolution
 * mode only). */
static void retrigger_next_event(void *arg)
{
	struct hrtimer_cpu_base *base = this_cpu_ptr(&hrtimer_bases);

	if (!hrtimer_is_hres_active(base))
		return;

	raw_spin_lock(&base->lock);
	hrtimer_update_base(base);
	hrtimer_force_reprogram(base, 0);
	raw_spin_unlock(&base->lock);
}

static void hrtimer_switch_to_hres(void)
{
	struct hrtimer_cpu_base *base = this_cpu_ptr(&hrtimer_bases);

	if (tick_init_highres()) {
		pr_warn("Could not switch to high resolution mode on CPU %u\n", base->cpu);
		return;
	}
	base->hres_active = 1;
	hrtimer_resolution = 1;

	tick_setup_sched_timer();
	retrigger_next_event(nullptr);
}

void hrtimer_run_queues(void)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	ktime_t now;

	if (hrtimer_is_hres_active(cpu_base))
		return;

	/* A usable one-shot device and clock source appeared: switch now
	 * rather than expire at tick granularity. */
	if (tick_check_oneshot_change(!hrtimer_hres_enabled)) {
		hrtimer_switch_to_hres();
		return;
	}

	raw_spin_lock(&cpu_base->lock);
	now = hrtimer_update_base(cpu_base);
	__hrtimer_run_queues(cpu_base, now);
	raw_spin_unlock(&cpu_base->lock);
}

void clock_was_set(void)
{
	on_each_cpu(retrigger_next_event, nullptr, 1);
	timerfd_clock_was_set();
}

static void clock_was_set_work(struct work_struct *work)
{
	clock_was_set();
}

void clock_was_set_delayed(void)
{
	schedule_work(&hrtimer_work);
}

void hrtimers_resume(void)
{
	WARN_ONCE(!irqs_disabled(), KERN_INFO "hrtimers_resume() called with IRQs enabled!");

	retrigger_next_event(nullptr);
	clock_was_set_delayed();
}

/* The CPU is not up yet and has no timers: nothing to lock against. */
int hrtimers_prepare_cpu(unsigned int cpu) __no_thread_safety_analysis
{
	struct hrtimer_cpu_base *cpu_base = &per_cpu(hrtimer_bases, cpu);

	for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		cpu_base->clock_base[i].cpu_base = cpu_base;
		timerqueue_init_head(&cpu_base->clock_base[i].active);
	}
	cpu_base->cpu = cpu;
	cpu_base->active_bases = 0;
	cpu_base->expires_next = KTIME_MAX;
	cpu_base->hres_active = 0;
	cpu_base->hang_detected = 0;
	cpu_base->next_timer = nullptr;
	return 0;
}

static void migrate_hrtimer_list(struct hrtimer_clock_base *old_base,
				 struct hrtimer_clock_base *new_base)
{
	struct timerqueue_node *node;

	while ((node = timerqueue_getnext(&old_base->active))) {
		struct hrtimer *timer = container_of(node, struct hrtimer, node);

		BUG_ON(hrtimer_callback_running_on(timer));
		/* Stays enqueued, so a concurrent canceller never sees it
		 * inactive. */
		__remove_hrtimer(timer, old_base, HRTIMER_STATE_ENQUEUED, 0);
		timer->base = new_base;
		enqueue_hrtimer(timer, new_base);
	}
}

int hrtimers_dead_cpu(unsigned int scpu)
{
	struct hrtimer_cpu_base *old_base, *new_base;

	BUG_ON(cpu_online(scpu));
	tick_cancel_sched_timer((int)scpu);

	local_irq_disable();
	old_base = &per_cpu(hrtimer_bases, scpu);
	new_base = this_cpu_ptr(&hrtimer_bases);
	raw_spin_lock(&new_base->lock);
	raw_spin_lock(&old_base->lock);

	for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++)
		migrate_hrtimer_list(&old_base->clock_base[i], &new_base->clock_base[i]);

	raw_spin_unlock(&old_base->lock);
	raw_spin_unlock(&new_base->lock);

	/* Expire what is due and program the device. */
	if (new_base->hres_active && tick_get_device(smp_processor_id())->evtdev)
		hrtimer_interrupt(tick_get_device(smp_processor_id())->evtdev);
	local_irq_enable();
	return 0;
}

void hrtimers_init(void)
{
	hrtimers_prepare_cpu(smp_processor_id());
}

/* --- sleeping on an hrtimer --- */

static enum hrtimer_restart hrtimer_wakeup(struct hrtimer *timer)
{
	struct hrtimer_sleeper *t = container_of(timer, struct hrtimer_sleeper, timer);
	struct task_struct *task = t->task;

	t->task = nullptr;
	if (task)
		wake_up_process(task);
	return HRTIMER_NORESTART;
}

void hrtimer_init_sleeper(struct hrtimer_sleeper *sl, struct task_struct *task)
{
	sl->timer.function = hrtimer_wakeup;
	sl->task = task;
}

int schedule_hrtimeout_range_clock(ktime_t *expires, u64 delta, const enum hrtimer_mode mode,
				   int clock)
{
	struct hrtimer_sleeper t;

	/* A zero expiry only polls. */
	if (expires && *expires == 0) {
		__set_current_state(TASK_RUNNING);
		return 0;
	}

	if (!expires) {
		schedule();
		return -EINTR;
	}

	hrtimer_init(&t.timer, clock, mode);
	hrtimer_set_expires_range_ns(&t.timer, *expires, delta);
	hrtimer_init_sleeper(&t, current);
	hrtimer_start_range_ns(&t.timer, t.timer._softexpires, delta, mode);

	if (likely(t.task))
		schedule();

	hrtimer_cancel(&t.timer);
	__set_current_state(TASK_RUNNING);
	return !t.task ? 0 : -EINTR;
}

int schedule_hrtimeout_range(ktime_t *expires, u64 delta, const enum hrtimer_mode mode)
{
	return schedule_hrtimeout_range_clock(expires, delta, mode, CLOCK_MONOTONIC);
}

int schedule_hrtimeout(ktime_t *expires, const enum hrtimer_mode mode)
{
	return schedule_hrtimeout_range(expires, 0, mode);
}

KOVRA_END_DECLS
