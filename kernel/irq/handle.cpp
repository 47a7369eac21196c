/* Running the handlers of a line: the primary handlers in hard-interrupt
 * context, waking handler threads, and the line without a flow handler. */
#include "internals.h"
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/irqflags.h>
#include <kovra/kallsyms.h>
#include <kovra/printk.h>
#include <kovra/random.h>
#include <kovra/sched.h>
#include <kovra/trace_irq.h>
#include <asm/irq.h>

KOVRA_BEGIN_DECLS

#define P(f)                                                               \
	if (irq_settings_has(desc, f))                                     \
	printk("%14s set\n", #f)
#define PS(f)                                                              \
	if (desc->istate & f)                                              \
	printk("%14s set\n", #f)

void print_irq_desc(unsigned int irq, struct irq_desc *desc)
{
	printk("irq %d, desc: %p, depth: %d, count: %d, unhandled: %d\n", irq, desc, desc->depth,
	       desc->irq_count, desc->irqs_unhandled);
	printk("->handle_irq():  %p, %pS\n", desc->handle_irq, desc->handle_irq);
	printk("->irq_data.chip(): %p, %pS\n", desc->irq_data.chip, desc->irq_data.chip);
	printk("->action(): %p\n", desc->action);
	if (desc->action)
		printk("->action->handler(): %p, %pS\n", desc->action->handler,
		       desc->action->handler);
	P(IRQ_LEVEL);
	P(IRQ_PER_CPU);
	P(IRQ_NOPROBE);
	P(IRQ_NOREQUEST);
	P(IRQ_NOTHREAD);
	P(IRQ_NOAUTOEN);
	PS(IRQS_AUTODETECT);
	PS(IRQS_REPLAY);
	PS(IRQS_WAITING);
	PS(IRQS_PENDING);
}

#undef P
#undef PS

void handle_bad_irq(struct irq_desc *desc)
{
	unsigned int irq = irq_desc_get_irq(desc);

	print_irq_desc(irq, desc);
	kstat_incr_irqs_this_cpu(desc);
	ack_bad_irq(irq);
}

irqreturn_t no_action(int cpl, void *dev_id)
{
	return IRQ_NONE;
}

void __irq_wake_thread(struct irq_desc *desc, struct irqaction *action)
{
	/* An exiting thread runs no more handlers: its exit hook cleans up. */
	if (task_flags(action->thread) & PF_EXITING)
		return;
	if (test_and_set_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		return;

	/* The in-progress flag keeps the finishing threads away from
	 * threads_oneshot while this runs. */
	desc->threads_oneshot |= action->thread_mask;
	desc->threads_active.inc();
	wake_up_process(action->thread);
}

static void warn_no_thread(unsigned int irq, struct irqaction *action)
{
	if (test_and_set_bit(IRQTF_WARNED, &action->thread_flags))
		return;
	printk(KERN_WARNING "IRQ %d device %s returned IRQ_WAKE_THREAD "
	       "but no thread function available.", irq, action->name);
}

irqreturn_t __handle_irq_event_percpu(struct irq_desc *desc, unsigned int *flags)
{
	unsigned int retval = IRQ_NONE;
	unsigned int irq = desc->irq_data.irq;

	for (struct irqaction *action = desc->action; action; action = action->next) {
		irqreturn_t res;

		trace_irq_handler_entry((int)irq, action);
		res = action->handler((int)irq, action->dev_id);
		trace_irq_handler_exit((int)irq, action, res);

		if (WARN_ONCE(!irqs_disabled(), "irq %u handler %pF enabled interrupts\n", irq,
			      action->handler))
			local_irq_disable();

		switch (res) {
		case IRQ_WAKE_THREAD:
			if (unlikely(!action->thread_fn)) {
				warn_no_thread(irq, action);
				break;
			}
			__irq_wake_thread(desc, action);
			*flags |= action->flags;
			break;
		case IRQ_HANDLED:
			*flags |= action->flags;
			break;
		default:
			break;
		}
		retval |= res;
	}
	return (irqreturn_t)retval;
}

irqreturn_t handle_irq_event_percpu(struct irq_desc *desc)
{
	unsigned int flags = 0;
	irqreturn_t retval = __handle_irq_event_percpu(desc, &flags);

	add_interrupt_randomness((int)desc->irq_data.irq, flags);
	if (!noirqdebug)
		note_interrupt(desc, retval);
	return retval;
}

/* Hands desc->lock over to or from its caller: not checked. */
irqreturn_t handle_irq_event(struct irq_desc *desc)
	__no_thread_safety_analysis
{
	irqreturn_t ret;

	desc->istate &= ~IRQS_PENDING;
	irqd_set(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	raw_spin_unlock(&desc->lock);

	ret = handle_irq_event_percpu(desc);

	raw_spin_lock(&desc->lock);
	irqd_clear(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	return ret;
}

KOVRA_END_DECLS
