/* Interrupt lines across system sleep: after the devices' suspend
 * callbacks every line is switched off except those that must keep
 * working (no-suspend actions, chained lines) and the wake-up sources,
 * which stay enabled but armed: their first interrupt disables them,
 * leaves them pending and tells the power-management core to wake up.
 * Resume switches the lines on again, replaying what was left pending. */
#include "internals.h"
#include <kovra/bug.h>
#include <kovra/device.h>
#include <kovra/init.h>
#include <kovra/pm_wakeup.h>

KOVRA_BEGIN_DECLS

/* The line was armed as a wake-up source: this interrupt wakes the system
 * instead of being handled now; resume replays it. */
bool irq_pm_check_wakeup(struct irq_desc *desc)
{
	if (irqd_is_wakeup_armed(&desc->irq_data)) {
		irqd_clear(&desc->irq_data, IRQD_WAKEUP_ARMED);
		desc->istate |= IRQS_SUSPENDED | IRQS_PENDING;
		desc->depth++;
		irq_disable(desc);
		pm_system_irq_wakeup(irq_desc_get_irq(desc));
		return true;
	}
	return false;
}

void irq_pm_install_action(struct irq_desc *desc, struct irqaction *action)
{
	desc->nr_actions++;
	if (action->flags & IRQR_FORCE_RESUME)
		desc->force_resume_depth++;
	/* Sharers must agree on forced resume. */
	WARN_ON_ONCE(desc->force_resume_depth && desc->force_resume_depth != desc->nr_actions);

	if (action->flags & IRQR_NO_SUSPEND)
		desc->no_suspend_depth++;
	else if (action->flags & IRQR_COND_SUSPEND)
		desc->cond_suspend_depth++;
	/* A no-suspend action shares the line with one that did not say it
	 * copes with interrupts while it is suspended. */
	WARN_ON_ONCE(desc->no_suspend_depth &&
		     (desc->no_suspend_depth + desc->cond_suspend_depth) != desc->nr_actions);
}

void irq_pm_remove_action(struct irq_desc *desc, struct irqaction *action)
{
	desc->nr_actions--;
	if (action->flags & IRQR_FORCE_RESUME)
		desc->force_resume_depth--;
	if (action->flags & IRQR_NO_SUSPEND)
		desc->no_suspend_depth--;
	else if (action->flags & IRQR_COND_SUSPEND)
		desc->cond_suspend_depth--;
}

/* True when the line was switched off or armed, so that the caller waits
 * for its running handlers. */
static bool suspend_device_irq(struct irq_desc *desc) __must_hold(desc->lock)
{
	if (!desc->action || desc->action == &chained_action || desc->no_suspend_depth)
		return false;
	if (irqd_is_wakeup_set(&desc->irq_data)) {
		irqd_set(&desc->irq_data, IRQD_WAKEUP_ARMED);
		return true;
	}
	desc->istate |= IRQS_SUSPENDED;
	__disable_irq(desc);
	/* The hardware masks a non-wake-up line at once instead of on its
	 * next interrupt. */
	if (irq_desc_get_chip(desc)->flags & IRQCHIP_MASK_ON_SUSPEND)
		mask_irq(desc);
	return true;
}

void suspend_device_irqs(void)
{
	for (unsigned int irq = irq_get_next_irq(0); irq < (unsigned int)nr_irqs;
	     irq = irq_get_next_irq(irq + 1)) {
		struct irq_desc *desc = irq_to_desc(irq);
		unsigned long flags;
		bool sync;

		if (!desc || irq_settings_is_nested_thread(desc))
			continue;
		raw_spin_lock_irqsave(&desc->lock, flags);
		sync = suspend_device_irq(desc);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		if (sync)
			synchronize_irq(irq);
	}
}

static void resume_irq(struct irq_desc *desc) __must_hold(desc->lock)
{
	irqd_clear(&desc->irq_data, IRQD_WAKEUP_ARMED);
	if (!(desc->istate & IRQS_SUSPENDED)) {
		if (!desc->force_resume_depth)
			return;
		/* Enabled although not suspended: as if disabled first, so
		 * that its depth comes out unchanged. */
		desc->depth++;
	}
	desc->istate &= ~IRQS_SUSPENDED;
	__enable_irq(desc);
}

static void resume_irqs(bool want_early)
{
	for (unsigned int irq = irq_get_next_irq(0); irq < (unsigned int)nr_irqs;
	     irq = irq_get_next_irq(irq + 1)) {
		struct irq_desc *desc = irq_to_desc(irq);
		unsigned long flags;

		if (!desc)
			continue;
		raw_spin_lock_irqsave(&desc->lock, flags);
		if ((want_early && !(desc->action && (desc->action->flags & IRQR_EARLY_RESUME))) ||
		    irq_settings_is_nested_thread(desc)) {
			raw_spin_unlock_irqrestore(&desc->lock, flags);
			continue;
		}
		resume_irq(desc);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
	}
}

void resume_device_irqs(void)
{
	resume_irqs(false);
}

/* Early, on one CPU with interrupts off: only the lines whose first
 * action asked for it. */
void irq_pm_syscore_resume(void)
{
	resume_irqs(true);
}

struct syscore_ops irq_pm_syscore_ops = {
	.node = {},
	.suspend = nullptr,
	.resume = irq_pm_syscore_resume,
	.shutdown = nullptr,
};

static int __init irq_pm_init_ops(void)
{
	register_syscore_ops(&irq_pm_syscore_ops);
	return 0;
}
device_initcall(irq_pm_init_ops);

KOVRA_END_DECLS
