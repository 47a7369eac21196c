/*
 * Interrupt autoprobing for legacy drivers: every unused line is started,
 * the driver makes its device interrupt, and the lines that fired (the
 * flows clear IRQS_WAITING on them) tell which one it raises.
 */
#include <kovra/kernel.h>
#include <kovra/async.h>
#include <kovra/interrupt.h>
#include <kovra/mutex.h>
#include <kovra/timer.h>
#include "internals.h"

KOVRA_BEGIN_DECLS

/* Held from probe_irq_on to the matching probe_irq_off or probe_irq_mask. */
static DEFINE_MUTEX(probing_active);

static bool irq_probe_candidate(struct irq_desc *desc)
	__must_hold(&desc->lock)
{
	return !desc->action && !irq_settings_has(desc, IRQ_NOPROBE);
}

/* Lines under autodetection, which probe_irq_on armed. */
static bool irq_autodetecting(struct irq_desc *desc)
	__must_hold(&desc->lock)
{
	return desc->istate & IRQS_AUTODETECT;
}

/* Starts every candidate line, from the highest number down; armed, a
 * line that fires from then on clears IRQS_WAITING. */
static void probe_start_candidates(bool arm)
{
	for (int i = nr_irqs - 1; i >= 0; i--) {
		struct irq_desc *desc = irq_to_desc((unsigned int)i);

		if (!desc)
			continue;
		raw_spin_lock_irq(&desc->lock);
		if (irq_probe_candidate(desc)) {
			struct irq_chip *chip = desc->irq_data.chip;

			if (arm)
				desc->istate |= IRQS_AUTODETECT | IRQS_WAITING;
			else if (chip->irq_set_type)
				chip->irq_set_type(&desc->irq_data, IRQ_TYPE_PROBE);
			if (irq_startup(desc, false) && arm)
				desc->istate |= IRQS_PENDING;
		}
		raw_spin_unlock_irq(&desc->lock);
	}
}

/* Returns with probing_active held for the driver's probe_irq_off or
 * probe_irq_mask: a lock held across calls, which the analysis cannot
 * follow. */
unsigned long probe_irq_on(void)
	__no_thread_safety_analysis
{
	struct irq_desc *desc;
	unsigned long mask = 0;
	int i;

	async_synchronize_full();
	mutex_lock(&probing_active);

	/* Start every unused line once, so that interrupts left pending from
	 * long ago fire now and are flushed; then arm them. */
	probe_start_candidates(false);
	msleep(20);
	probe_start_candidates(true);
	msleep(100);

	/* What fired before the device was asked to is spurious. */
	for (i = 0; i < nr_irqs; i++) {
		desc = irq_to_desc((unsigned int)i);
		if (!desc)
			continue;
		raw_spin_lock_irq(&desc->lock);
		if (irq_autodetecting(desc)) {
			if (!(desc->istate & IRQS_WAITING)) {
				desc->istate &= ~IRQS_AUTODETECT;
				irq_shutdown(desc);
			} else if (i < 32) {
				mask |= 1UL << i;
			}
		}
		raw_spin_unlock_irq(&desc->lock);
	}
	return mask;
}

/* Ends autodetection on every armed line, calling fired(i) for each line
 * that fired in ascending order, and releases probing_active, which
 * probe_irq_on returned with. */
static void probe_irq_finish(void (*fired)(int irq, void *arg), void *arg)
	__no_thread_safety_analysis
{
	for (int i = 0; i < nr_irqs; i++) {
		struct irq_desc *desc = irq_to_desc((unsigned int)i);

		if (!desc)
			continue;
		raw_spin_lock_irq(&desc->lock);
		if (irq_autodetecting(desc)) {
			if (!(desc->istate & IRQS_WAITING))
				fired(i, arg);
			desc->istate &= ~IRQS_AUTODETECT;
			irq_shutdown(desc);
		}
		raw_spin_unlock_irq(&desc->lock);
	}
	mutex_unlock(&probing_active);
}

static void probe_fired_low(int irq, void *arg)
{
	if (irq < 16)
		*(unsigned int *)arg |= 1u << irq;
}

unsigned int probe_irq_mask(unsigned long val)
{
	unsigned int mask = 0;

	probe_irq_finish(probe_fired_low, &mask);
	return mask & (unsigned int)val;
}

struct probe_found {
	int first;
	int count;
};

static void probe_fired_count(int irq, void *arg)
{
	struct probe_found *found = (struct probe_found *)arg;

	if (!found->count++)
		found->first = irq;
}

int probe_irq_off(unsigned long val)
{
	struct probe_found found = { 0, 0 };

	probe_irq_finish(probe_fired_count, &found);
	return found.count > 1 ? -found.first : found.first;
}

KOVRA_END_DECLS
