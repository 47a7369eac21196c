/*
 * Stuck and misrouted interrupt lines.  Every delivered interrupt's result
 * is counted per line; a line that fires 100000 times with almost none of
 * them claimed is disabled and from then on polled every tenth of a second,
 * so that shared devices behind it keep working.  With "irqfixup" or
 * "irqpoll" an unclaimed interrupt also tries the handlers of every other
 * shared line, for hardware that raises the wrong one.
 */
#include <kovra/kernel.h>
#include <kovra/atomic.h>
#include <kovra/bug.h>
#include <kovra/init.h>
#include <kovra/interrupt.h>
#include <kovra/irqflags.h>
#include <kovra/jiffies.h>
#include <kovra/kallsyms.h>
#include <kovra/moduleparam.h>
#include <kovra/printk.h>
#include <kovra/smp.h>
#include <kovra/timer.h>
#include "internals.h"

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "spurious."

KOVRA_BEGIN_DECLS

bool noirqdebug;
/* 0: no fixup; 1: try other lines on an unclaimed interrupt; 2: also on
 * every interrupt of line 0 and of lines asking for it (IRQR_IRQPOLL). */
static int irqfixup;

#define POLL_SPURIOUS_IRQ_INTERVAL (HZ / 10)
#define SPURIOUS_WINDOW 100000
#define SPURIOUS_LIMIT 99900

static void poll_spurious_irqs(unsigned long dummy);

static struct timer_list poll_spurious_irq_timer = { .function = poll_spurious_irqs };
/* Pollers that tried to start; only the one that raised it from 0 runs. */
static atomic_t irq_poll_active;
static int irq_poll_cpu;

/* Waits for the poller to finish with the line; the caller's flow then
 * handles the interrupt itself when the line is still usable.  The lock is
 * dropped and retaken while the poller runs. */
bool irq_wait_for_poll(struct irq_desc *desc)
	__no_thread_safety_analysis
{
	if (WARN_ONCE(irq_poll_cpu == smp_processor_id(),
		      "irq poll in progress on cpu %d for irq %d\n", smp_processor_id(),
		      desc->irq_data.irq))
		return false;
	do {
		raw_spin_unlock(&desc->lock);
		while (irqd_irq_inprogress(&desc->irq_data))
			cpu_relax();
		raw_spin_lock(&desc->lock);
	} while (irqd_irq_inprogress(&desc->irq_data));
	return !irqd_irq_disabled(&desc->irq_data) && desc->action;
}

/* Runs the handlers of one shared line for an interrupt that may have been
 * raised on another; true when one of them claimed it. */
static bool try_one_irq(struct irq_desc *desc, bool force)
{
	irqreturn_t ret = IRQ_NONE;
	struct irqaction *action;

	raw_spin_lock(&desc->lock);

	if (irq_settings_has(desc, IRQ_PER_CPU) || irq_settings_is_nested_thread(desc) ||
	    irq_settings_has(desc, IRQ_IS_POLLED))
		goto out;
	if (irqd_irq_disabled(&desc->irq_data) && !force)
		goto out;

	/* Only a shared line can hide a foreign interrupt; a timer never does. */
	action = desc->action;
	if (!action || !(action->flags & IRQR_SHARED) || (action->flags & IRQR_TIMER))
		goto out;

	/* The CPU that runs it will loop and see the interrupt too. */
	if (irqd_irq_inprogress(&desc->irq_data)) {
		desc->istate |= IRQS_PENDING;
		goto out;
	}

	desc->istate |= IRQS_POLL_INPROGRESS;
	do {
		if (handle_irq_event(desc) == IRQ_HANDLED)
			ret = IRQ_HANDLED;
		action = desc->action;
	} while ((desc->istate & IRQS_PENDING) && action);
	desc->istate &= ~IRQS_POLL_INPROGRESS;
out:
	raw_spin_unlock(&desc->lock);
	return ret == IRQ_HANDLED;
}

static int misrouted_irq(unsigned int irq)
{
	struct irq_desc *desc;
	int i, ok = 0;

	if (irq_poll_active.inc_return() != 1)
		goto out;
	irq_poll_cpu = smp_processor_id();

	for (i = 1; i < nr_irqs; i++) {
		desc = irq_to_desc((unsigned int)i);
		if (!desc || (unsigned int)i == irq)
			continue;
		if (try_one_irq(desc, false))
			ok = 1;
	}
out:
	irq_poll_active.dec();
	return ok;
}

/* The stuck-line flag is read without the lock: a line caught a moment
 * late is polled on the next round. */
static bool irq_spurious_disabled(const struct irq_desc *desc)
	__no_thread_safety_analysis
{
	return READ_ONCE(desc->istate) & IRQS_SPURIOUS_DISABLED;
}

static void poll_spurious_irqs(unsigned long dummy)
{
	struct irq_desc *desc;
	int i;

	if (irq_poll_active.inc_return() != 1)
		goto out;
	irq_poll_cpu = smp_processor_id();

	for (i = 1; i < nr_irqs; i++) {
		desc = irq_to_desc((unsigned int)i);
		if (!desc || !irq_spurious_disabled(desc))
			continue;
		local_irq_disable();
		try_one_irq(desc, true);
		local_irq_enable();
	}
out:
	irq_poll_active.dec();
	mod_timer(&poll_spurious_irq_timer, jiffies + POLL_SPURIOUS_IRQ_INTERVAL);
}

static inline bool bad_action_ret(irqreturn_t action_ret)
{
	return (unsigned int)action_ret > (IRQ_HANDLED | IRQ_WAKE_THREAD);
}

static void __report_bad_irq(struct irq_desc *desc, irqreturn_t action_ret)
{
	unsigned int irq = irq_desc_get_irq(desc);
	unsigned long flags;

	if (bad_action_ret(action_ret))
		printk(KERN_ERR "irq event %d: bogus return value %x\n", irq, (unsigned int)action_ret);
	else
		printk(KERN_ERR "irq %d: nobody cared (try booting with the \"irqpoll\" option)\n", irq);
	dump_stack();
	printk(KERN_ERR "handlers:\n");

	raw_spin_lock_irqsave(&desc->lock, flags);
	for (struct irqaction *action = desc->action; action; action = action->next) {
		printk(KERN_ERR "[<%p>] %pf", (void *)action->handler, (void *)action->handler);
		if (action->thread_fn)
			printk(KERN_CONT " threaded [<%p>] %pf", (void *)action->thread_fn,
			       (void *)action->thread_fn);
		printk(KERN_CONT "\n");
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

/* Bogus results are reported at most 100 times in all. */
static void report_bad_irq(struct irq_desc *desc, irqreturn_t action_ret)
{
	static atomic_t budget = ATOMIC_INIT(100);

	if (budget.dec_if_positive() >= 0)
		__report_bad_irq(desc, action_ret);
}

static bool try_misrouted_irq(unsigned int irq, struct irq_desc *desc, irqreturn_t action_ret)
{
	struct irqaction *action;

	if (!irqfixup)
		return false;
	if (action_ret == IRQ_NONE)
		return true;
	if (irqfixup < 2)
		return false;
	if (!irq)
		return true;
	/* Read without the lock, as the flows' own callers do: a stale
	 * pointer only means one poll more or less. */
	action = READ_ONCE(desc->action);
	return action && (action->flags & IRQR_IRQPOLL);
}

#define SPURIOUS_DEFERRED 0x80000000

/* The line's counters change only here, on the CPU running the line while
 * it is in progress, so they need no lock. */
void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret)
	__no_thread_safety_analysis
{
	unsigned int irq;

	if (desc->istate & IRQS_POLL_INPROGRESS || irq_settings_has(desc, IRQ_IS_POLLED))
		return;

	if (bad_action_ret(action_ret)) {
		report_bad_irq(desc, action_ret);
		return;
	}

	/* Only threads were woken: whether one of them handled an interrupt
	 * shows at the next interrupt, in the threads' handled count. */
	if (action_ret & IRQ_WAKE_THREAD) {
		if (action_ret == IRQ_WAKE_THREAD) {
			int handled;

			if (!(desc->threads_handled_last & SPURIOUS_DEFERRED)) {
				desc->threads_handled_last |= SPURIOUS_DEFERRED;
				return;
			}
			handled = desc->threads_handled.read() | SPURIOUS_DEFERRED;
			if (handled != desc->threads_handled_last) {
				action_ret = IRQ_HANDLED;
				desc->threads_handled_last = handled;
			} else {
				action_ret = IRQ_NONE;
			}
		} else {
			desc->threads_handled_last &= ~SPURIOUS_DEFERRED;
		}
	}

	/* Isolated unclaimed interrupts, further apart than the poll
	 * interval, never add up. */
	if (unlikely(action_ret == IRQ_NONE)) {
		if (time_after(jiffies, desc->last_unhandled + POLL_SPURIOUS_IRQ_INTERVAL))
			desc->irqs_unhandled = 1;
		else
			desc->irqs_unhandled++;
		desc->last_unhandled = jiffies;
	}

	irq = irq_desc_get_irq(desc);
	if (unlikely(try_misrouted_irq(irq, desc, action_ret))) {
		int ok = misrouted_irq(irq);

		if (action_ret == IRQ_NONE)
			desc->irqs_unhandled -= ok;
	}

	desc->irq_count++;
	if (likely(desc->irq_count < SPURIOUS_WINDOW))
		return;

	desc->irq_count = 0;
	if (unlikely(desc->irqs_unhandled > SPURIOUS_LIMIT)) {
		__report_bad_irq(desc, action_ret);
		printk(KERN_EMERG "Disabling IRQ #%d\n", irq);
		desc->istate |= IRQS_SPURIOUS_DISABLED;
		desc->depth++;
		irq_disable(desc);
		mod_timer(&poll_spurious_irq_timer, jiffies + POLL_SPURIOUS_IRQ_INTERVAL);
	}
	desc->irqs_unhandled = 0;
}

static int __init noirqdebug_setup(char *str)
{
	noirqdebug = true;
	printk(KERN_INFO "IRQ lockup detection disabled\n");
	return 1;
}
__setup("noirqdebug", noirqdebug_setup);
module_param(noirqdebug, bool, 0644);

static int __init irqfixup_setup(char *str)
{
	irqfixup = 1;
	printk(KERN_WARNING "Misrouted IRQ fixup support enabled.\n");
	printk(KERN_WARNING "This may impact system performance.\n");
	return 1;
}
__setup("irqfixup", irqfixup_setup);
module_param(irqfixup, int, 0644);

static int __init irqpoll_setup(char *str)
{
	irqfixup = 2;
	printk(KERN_WARNING "Misrouted IRQ fixup and polling support enabled\n");
	printk(KERN_WARNING "This may significantly impact system performance\n");
	return 1;
}
__setup("irqpoll", irqpoll_setup);

KOVRA_END_DECLS
