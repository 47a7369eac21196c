/*
 * Floating proportions.  The global counter holds the events of the
 * current period plus the aged remainder of earlier ones; a new period
 * halves it (once per period declared).  Each source ages lazily: before
 * it is counted or read it catches up with the global period, halving
 * its own events once per period it missed, so its share stays its part
 * of the same aged stream.
 */
#include <kovra/flex_proportions.h>
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/cpumask.h>
#include <kovra/spinlock.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

int fprop_global_init(struct fprop_global *p, gfp_t gfp)
{
	int err;

	p->period = 0;
	/* a period never has zero events, so a fraction never divides by 0 */
	err = percpu_counter_init(&p->events, 1, gfp);
	if (err)
		return err;
	p->sequence.sequence = 0;
	return 0;
}
EXPORT_SYMBOL_GPL(fprop_global_init);

void fprop_global_destroy(struct fprop_global *p)
{
	percpu_counter_destroy(&p->events);
}
EXPORT_SYMBOL_GPL(fprop_global_destroy);

bool fprop_new_period(struct fprop_global *p, int periods)
{
	unsigned long flags;
	s64 events;

	local_irq_save(flags);
	events = percpu_counter_sum(&p->events);
	if (events <= 1) {
		local_irq_restore(flags);
		return false;
	}
	write_seqcount_begin(&p->sequence);
	if (periods < 64)
		events -= events >> periods;
	/* subtracted, not set: events counted since the sum are kept */
	percpu_counter_add(&p->events, -events);
	p->period += periods;
	write_seqcount_end(&p->sequence);
	local_irq_restore(flags);
	return true;
}
EXPORT_SYMBOL_GPL(fprop_new_period);

/* ---------------------------------------------------- single sources */

int fprop_local_init_single(struct fprop_local_single *pl)
{
	pl->events = 0;
	pl->period = 0;
	raw_spin_lock_init(&pl->lock);
	return 0;
}
EXPORT_SYMBOL_GPL(fprop_local_init_single);

void fprop_local_destroy_single(struct fprop_local_single *pl)
{
	(void)pl;
}
EXPORT_SYMBOL_GPL(fprop_local_destroy_single);

/* True, with lock held and the interrupt state in *flags, when a source
 * last at *pl_period must catch up with period. */
/* True with lock held (interrupts saved in flags) when pl_period lags period. */
static bool fprop_catch_up_begin(raw_spinlock_t *lock, const unsigned int *pl_period,
				 unsigned int period, unsigned long *flags)
	__cond_acquires(true, lock) __no_thread_safety_analysis
{
	if (*pl_period == period)
		return false;
	raw_spin_lock_irqsave(lock, *flags);
	/* another CPU caught up while we waited for the lock */
	if (*pl_period >= period) {
		raw_spin_unlock_irqrestore(lock, *flags);
		return false;
	}
	return true;
}

static void fprop_reflect_period_single(struct fprop_global *p, struct fprop_local_single *pl)
{
	unsigned int period = p->period;
	unsigned long flags;

	if (!fprop_catch_up_begin(&pl->lock, &pl->period, period, &flags))
		return;
	if (period - pl->period < BITS_PER_LONG)
		pl->events >>= period - pl->period;
	else
		pl->events = 0;
	pl->period = period;
	raw_spin_unlock_irqrestore(&pl->lock, flags);
}

void __fprop_inc_single(struct fprop_global *p, struct fprop_local_single *pl)
{
	fprop_reflect_period_single(p, pl);
	pl->events++;
	percpu_counter_add(&p->events, 1);
}
EXPORT_SYMBOL_GPL(__fprop_inc_single);

/* Keeps the fraction at most 1 and the denominator above 0, whatever the
 * rough per-CPU reads said. */
static void fprop_fix_fraction(s64 num, s64 den, unsigned long *numerator,
			       unsigned long *denominator)
{
	if (den <= num)
		den = num ? num : 1;
	*denominator = (unsigned long)den;
	*numerator = (unsigned long)num;
}

void fprop_fraction_single(struct fprop_global *p, struct fprop_local_single *pl,
			   unsigned long *numerator, unsigned long *denominator)
{
	unsigned int seq;
	s64 num, den;

	do {
		seq = read_seqcount_begin(&p->sequence);
		fprop_reflect_period_single(p, pl);
		num = (s64)pl->events;
		den = percpu_counter_read_positive(&p->events);
	} while (read_seqcount_retry(&p->sequence, seq));

	fprop_fix_fraction(num, den, numerator, denominator);
}
EXPORT_SYMBOL_GPL(fprop_fraction_single);

/* --------------------------------------------------- per-CPU sources */

static s32 prop_batch(void)
{
	return 8 * (1 + (s32)(fls_long((unsigned long)nr_cpu_ids) - 1));
}

int fprop_local_init_percpu(struct fprop_local_percpu *pl, gfp_t gfp)
{
	int err = percpu_counter_init(&pl->events, 0, gfp);

	if (err)
		return err;
	pl->period = 0;
	raw_spin_lock_init(&pl->lock);
	return 0;
}
EXPORT_SYMBOL_GPL(fprop_local_init_percpu);

void fprop_local_destroy_percpu(struct fprop_local_percpu *pl)
{
	percpu_counter_destroy(&pl->events);
}
EXPORT_SYMBOL_GPL(fprop_local_destroy_percpu);

static void fprop_reflect_period_percpu(struct fprop_global *p, struct fprop_local_percpu *pl)
{
	unsigned int period = p->period;
	unsigned long flags;

	if (!fprop_catch_up_begin(&pl->lock, &pl->period, period, &flags))
		return;
	if (period - pl->period < BITS_PER_LONG) {
		s32 batch = prop_batch();
		s64 val = percpu_counter_read(&pl->events);

		/* a small rough value may be mostly deltas: take the truth */
		if (val < (s64)nr_cpu_ids * batch)
			val = percpu_counter_sum(&pl->events);
		__percpu_counter_add(&pl->events, -val + (val >> (period - pl->period)), batch);
	} else {
		percpu_counter_set(&pl->events, 0);
	}
	pl->period = period;
	raw_spin_unlock_irqrestore(&pl->lock, flags);
}

void __fprop_inc_percpu(struct fprop_global *p, struct fprop_local_percpu *pl)
{
	fprop_reflect_period_percpu(p, pl);
	__percpu_counter_add(&pl->events, 1, prop_batch());
	percpu_counter_add(&p->events, 1);
}
EXPORT_SYMBOL_GPL(__fprop_inc_percpu);

void fprop_fraction_percpu(struct fprop_global *p, struct fprop_local_percpu *pl,
			   unsigned long *numerator, unsigned long *denominator)
{
	unsigned int seq;
	s64 num, den;

	do {
		seq = read_seqcount_begin(&p->sequence);
		fprop_reflect_period_percpu(p, pl);
		num = percpu_counter_read_positive(&pl->events);
		den = percpu_counter_read_positive(&p->events);
	} while (read_seqcount_retry(&p->sequence, seq));

	fprop_fix_fraction(num, den, numerator, denominator);
}
EXPORT_SYMBOL_GPL(fprop_fraction_percpu);

void __fprop_inc_percpu_max(struct fprop_global *p, struct fprop_local_percpu *pl, int max_frac)
{
	if (unlikely(max_frac < (int)FPROP_FRAC_BASE)) {
		unsigned long numerator, denominator;

		fprop_fraction_percpu(p, pl, &numerator, &denominator);
		if (numerator > (((u64)denominator) * (u64)max_frac) >> FPROP_FRAC_SHIFT)
			return;
	} else {
		fprop_reflect_period_percpu(p, pl);
	}
	__percpu_counter_add(&pl->events, 1, prop_batch());
	percpu_counter_add(&p->events, 1);
}
EXPORT_SYMBOL_GPL(__fprop_inc_percpu_max);

KOVRA_END_DECLS
