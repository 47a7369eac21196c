/*
 * Interrupt work items: queued with nothing but atomic operations, so from
 * any context up to NMI, and run in hard-interrupt context from the
 * self-IPI, the call-function IPI or the tick.
 *
 * flags: pending (queued, not started) and busy (queued or running).  A
 * running item may be claimed and queued again; a pending one never twice.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/cpumask.h>
#include <kovra/irq_work.h>
#include <kovra/irqflags.h>
#include <kovra/llist.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/tick.h>
#include <asm/hw_irq.h>
#include <asm/smp.h>
#include <asm/special_insns.h>

KOVRA_BEGIN_DECLS

static DEFINE_PER_CPU(struct llist_head, raised_list);
static DEFINE_PER_CPU(struct llist_head, lazy_list);

static bool irq_work_claim(struct irq_work *work)
{
	unsigned long flags, oflags, nflags;

	flags = __atomic_load_n(&work->flags, __ATOMIC_RELAXED) & ~IRQ_WORK_PENDING;
	for (;;) {
		nflags = flags | IRQ_WORK_FLAGS;
		oflags = flags;
		if (__atomic_compare_exchange_n(&work->flags, &oflags, nflags, false,
						__ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			break;
		if (oflags & IRQ_WORK_PENDING)
			return false;
		flags = oflags;
		cpu_relax();
	}
	return true;
}

bool irq_work_queue(struct irq_work *work)
{
	if (!irq_work_claim(work))
		return false;

	preempt_disable();

	if (work->flags & IRQ_WORK_LAZY) {
		/* A running tick will find it; a stopped one must be
		 * poked. */
		if (llist_add(&work->llnode, this_cpu_ptr(&lazy_list)) && tick_nohz_tick_stopped())
			arch_irq_work_raise();
	} else {
		if (llist_add(&work->llnode, this_cpu_ptr(&raised_list)))
			arch_irq_work_raise();
	}

	preempt_enable();
	return true;
}
EXPORT_SYMBOL_GPL(irq_work_queue);

bool irq_work_queue_on(struct irq_work *work, int cpu)
{
	WARN_ON_ONCE(!cpu_online(cpu));
	/* The remote IPI path is not NMI-safe. */
	WARN_ON_ONCE(in_nmi());

	if (!irq_work_claim(work))
		return false;

	if (llist_add(&work->llnode, &per_cpu(raised_list, cpu)))
		smp_ops.send_call_func_single_ipi(cpu);

	return true;
}

bool irq_work_needs_cpu(void)
{
	struct llist_head *raised = this_cpu_ptr(&raised_list);
	struct llist_head *lazy = this_cpu_ptr(&lazy_list);

	if (llist_empty(lazy) && (llist_empty(raised) || arch_irq_work_has_interrupt()))
		return false;

	WARN_ON_ONCE(!cpu_online(smp_processor_id()));
	return true;
}

static void irq_work_run_list(struct llist_head *list)
{
	struct irq_work *work, *tmp;
	struct llist_node *llnode;
	unsigned long flags;

	BUG_ON(!irqs_disabled());

	if (llist_empty(list))
		return;

	llnode = llist_del_all(list);
	llist_for_each_entry_safe(work, tmp, llnode, llnode) {
		/* From here on the item may be claimed and queued again,
		 * even by its own function. */
		flags = __atomic_fetch_and(&work->flags, ~IRQ_WORK_PENDING, __ATOMIC_SEQ_CST) &
			~IRQ_WORK_PENDING;
		work->func(work);
		/* Busy goes only if nobody claimed it meanwhile. */
		__atomic_compare_exchange_n(&work->flags, &flags, flags & ~IRQ_WORK_BUSY, false,
					    __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
	}
}

void irq_work_run(void)
{
	irq_work_run_list(this_cpu_ptr(&raised_list));
	irq_work_run_list(this_cpu_ptr(&lazy_list));
}

void irq_work_tick(void)
{
	struct llist_head *raised = this_cpu_ptr(&raised_list);

	/* Without a self-IPI the tick is the only way raised items run. */
	if (!llist_empty(raised) && !arch_irq_work_has_interrupt())
		irq_work_run_list(raised);
	irq_work_run_list(this_cpu_ptr(&lazy_list));
}

void irq_work_sync(struct irq_work *work)
{
	WARN_ON_ONCE(irqs_disabled());

	while (__atomic_load_n(&work->flags, __ATOMIC_ACQUIRE) & IRQ_WORK_BUSY)
		cpu_relax();
}
EXPORT_SYMBOL_GPL(irq_work_sync);

KOVRA_END_DECLS
