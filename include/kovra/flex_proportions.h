/* Each event source's share of recent events in one global stream, with
 * the past aged away by halving once per declared period.  Fractions are
 * numerator/denominator pairs with the numerator at most the
 * denominator; callers scale by FPROP_FRAC_BASE. */
#ifndef KOVRA_FLEX_PROPORTIONS_H
#define KOVRA_FLEX_PROPORTIONS_H

#include <kovra/types.h>
#include <kovra/gfp.h>
#include <kovra/percpu_counter.h>
#include <kovra/seqlock.h>
#include <kovra/irqflags.h>

#define FPROP_FRAC_SHIFT 10
#define FPROP_FRAC_BASE (1UL << FPROP_FRAC_SHIFT)

struct fprop_global {
	struct percpu_counter events;	/* of the current period, aged */
	unsigned int period;		/* periods declared so far */
	seqcount_t sequence;		/* readers retry across a period change */
};

struct fprop_local_single {
	unsigned long events;
	unsigned int period;		/* the last global period reflected */
	raw_spinlock_t lock;		/* catching up with the period */
};

struct fprop_local_percpu {
	struct percpu_counter events;
	unsigned int period;
	raw_spinlock_t lock;
};

KOVRA_BEGIN_DECLS
/* 0, or the per-CPU counter's -ENOMEM. */
[[nodiscard]] int fprop_global_init(struct fprop_global *p, gfp_t gfp);
void fprop_global_destroy(struct fprop_global *p);
/* Ages the events by periods halvings; false when there was nothing to
 * age.  Callers serialise period changes. */
bool fprop_new_period(struct fprop_global *p, int periods);

int fprop_local_init_single(struct fprop_local_single *pl);
void fprop_local_destroy_single(struct fprop_local_single *pl);
void __fprop_inc_single(struct fprop_global *p, struct fprop_local_single *pl);
void fprop_fraction_single(struct fprop_global *p, struct fprop_local_single *pl,
			   unsigned long *numerator, unsigned long *denominator);

[[nodiscard]] int fprop_local_init_percpu(struct fprop_local_percpu *pl, gfp_t gfp);
void fprop_local_destroy_percpu(struct fprop_local_percpu *pl);
void __fprop_inc_percpu(struct fprop_global *p, struct fprop_local_percpu *pl);
void fprop_fraction_percpu(struct fprop_global *p, struct fprop_local_percpu *pl,
			   unsigned long *numerator, unsigned long *denominator);
/* Counts the event only while the source's fraction is at most
 * max_frac / FPROP_FRAC_BASE. */
void __fprop_inc_percpu_max(struct fprop_global *p, struct fprop_local_percpu *pl, int max_frac);

static inline void fprop_inc_single(struct fprop_global *p, struct fprop_local_single *pl)
{
	unsigned long flags;

	local_irq_save(flags);
	__fprop_inc_single(p, pl);
	local_irq_restore(flags);
}

static inline void fprop_inc_percpu(struct fprop_global *p, struct fprop_local_percpu *pl)
{
	unsigned long flags;

	local_irq_save(flags);
	__fprop_inc_percpu(p, pl);
	local_irq_restore(flags);
}
KOVRA_END_DECLS

#endif
