/*
 * The scheduler clock: a per-CPU nanosecond clock built on the raw
 * sched_clock().  When the platform declares the raw clock synchronised
 * across CPUs it is used as it is; otherwise each CPU's reading is kept
 * monotonic and within one tick of the global time of the last tick, and
 * a remote read pulls the lagging one of two CPUs up to the other.
 */
#include "sched.h"
#include <kovra/ktime.h>
#include <kovra/workqueue.h>
#include <kovra/bug.h>
#include <kovra/irqflags.h>
#include <kovra/nmi.h>
#include <kovra/tick.h>

KOVRA_BEGIN_DECLS

struct sched_clock_data {
	u64 tick_raw;
	u64 tick_gtod;
	u64 clock;
};

static DEFINE_PER_CPU_SHARED_ALIGNED(struct sched_clock_data, sched_clock_data);

int sched_clock_running;
static int __sched_clock_stable;	/* read on every call: a flag, not a key */
static int __sched_clock_stable_early;

static void __sched_clock_work(struct work_struct *work);
static DECLARE_WORK(sched_clock_work, __sched_clock_work);

static inline struct sched_clock_data *cpu_sdc(int cpu)
{
	return &per_cpu(sched_clock_data, cpu);
}

int sched_clock_stable(void)
{
	return __atomic_load_n(&__sched_clock_stable, __ATOMIC_RELAXED);
}

static void __set_sched_clock_stable(void)
{
	__atomic_store_n(&__sched_clock_stable, 1, __ATOMIC_RELEASE);
}

void set_sched_clock_stable(void)
{
	__sched_clock_stable_early = 1;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (sched_clock_running)
		__set_sched_clock_stable();
}

static void __sched_clock_work(struct work_struct *work)
{
	__atomic_store_n(&__sched_clock_stable, 0, __ATOMIC_RELEASE);
}

void clear_sched_clock_stable(void)
{
	__sched_clock_stable_early = 0;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (sched_clock_running)
		queue_work_on(WORK_CPU_UNBOUND, system_wq, &sched_clock_work);
}

void sched_clock_init(void)
{
	u64 ktime_now = (u64)ktime_get();
	int cpu;

	for_each_possible_cpu(cpu) {
		struct sched_clock_data *scd = cpu_sdc(cpu);

		scd->tick_raw = 0;
		scd->tick_gtod = ktime_now;
		scd->clock = ktime_now;
	}
	sched_clock_running = 1;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (__sched_clock_stable_early)
		__set_sched_clock_stable();
	else
		__atomic_store_n(&__sched_clock_stable, 0, __ATOMIC_RELEASE);
}

/* The later of two times, decided by the sign of their difference. */
static inline u64 wrap_max(u64 x, u64 y)
{
	return (s64)(x - y) > 0 ? x : y;
}

static inline u64 wrap_min(u64 x, u64 y)
{
	return (s64)(x - y) < 0 ? x : y;
}

static __always_inline u64 sched_clock_local(struct sched_clock_data *scd)
{
	u64 now, clock, old_clock, min_clock, max_clock;
	s64 delta;

	for (;;) {
		now = sched_clock();
		delta = (s64)(now - scd->tick_raw);
		if (unlikely(delta < 0))
			delta = 0;
		old_clock = __atomic_load_n(&scd->clock, __ATOMIC_RELAXED);

		clock = scd->tick_gtod + (u64)delta;
		min_clock = wrap_max(scd->tick_gtod, old_clock);
		max_clock = wrap_max(old_clock, scd->tick_gtod + TICK_NSEC);
		clock = wrap_max(clock, min_clock);
		clock = wrap_min(clock, max_clock);

		if (__atomic_compare_exchange_n(&scd->clock, &old_clock, clock, false,
						__ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return clock;
	}
}

static u64 sched_clock_remote(struct sched_clock_data *scd)
{
	struct sched_clock_data *my_scd = this_cpu_ptr(&sched_clock_data);
	u64 this_clock, remote_clock, val;
	u64 *ptr, old_val;

	this_clock = sched_clock_local(my_scd);
	for (;;) {
		this_clock = __atomic_load_n(&my_scd->clock, __ATOMIC_RELAXED);
		remote_clock = __atomic_load_n(&scd->clock, __ATOMIC_RELAXED);
		if ((s64)(remote_clock - this_clock) < 0) {
			ptr = &scd->clock;
			old_val = remote_clock;
			val = this_clock;
		} else {
			ptr = &my_scd->clock;
			old_val = this_clock;
			val = remote_clock;
		}
		if (__atomic_compare_exchange_n(ptr, &old_val, val, false, __ATOMIC_SEQ_CST,
						__ATOMIC_RELAXED))
			return val;
	}
}

u64 sched_clock_cpu(int cpu)
{
	struct sched_clock_data *scd;
	unsigned long flags;
	u64 clock;

	if (sched_clock_stable())
		return sched_clock();
	if (unlikely(!sched_clock_running))
		return 0;

	local_irq_save(flags);
	scd = cpu_sdc(cpu);
	if (cpu != smp_processor_id())
		clock = sched_clock_remote(scd);
	else
		clock = sched_clock_local(scd);
	local_irq_restore(flags);
	return clock;
}

/* This CPU's clock for a caller that already runs with interrupts off, as
 * every switch does: what sched_clock_cpu gives for this CPU, without
 * saving the interrupt state again or looking the CPU up. */
u64 local_clock_irqsoff(void)
{
	if (sched_clock_stable())
		return sched_clock();
	if (unlikely(!sched_clock_running))
		return 0;
	return sched_clock_local(this_cpu_ptr(&sched_clock_data));
}

u64 local_clock(void)
{
	return sched_clock_cpu(smp_processor_id());
}

u64 running_clock(void)
{
	return local_clock();
}

void sched_clock_tick(void)
{
	struct sched_clock_data *scd;

	if (sched_clock_stable() || unlikely(!sched_clock_running))
		return;
	WARN_ON_ONCE(!irqs_disabled());
	scd = this_cpu_ptr(&sched_clock_data);
	scd->tick_gtod = (u64)ktime_get();
	scd->tick_raw = sched_clock();
	sched_clock_local(scd);
}

void sched_clock_idle_sleep_event(void)
{
	sched_clock_cpu(smp_processor_id());
}

void sched_clock_idle_wakeup_event(u64 delta_ns)
{
	if (timekeeping_suspended)
		return;
	sched_clock_tick();
	touch_softlockup_watchdog_sched();
}

KOVRA_END_DECLS
