/* Softirq-driven polling for block and storage drivers: an interrupt
 * handler schedules its instance, and the softirq calls the driver's poll
 * with the instance's weight under a shared budget. */
#ifndef KOVRA_IRQ_POLL_H
#define KOVRA_IRQ_POLL_H

#include <kovra/types.h>
#include <kovra/list.h>

struct irq_poll;
struct softirq_action;
/* The work done, at most budget; a poll that did less has completed the
 * instance itself (irq_poll_complete). */
typedef int(irq_poll_fn)(struct irq_poll *iop, int budget);

struct irq_poll {
	struct list_head list;		/* on this CPU's poll list while scheduled */
	unsigned long state;
	int weight;
	irq_poll_fn *poll;
};

enum {
	IRQ_POLL_F_SCHED = 0,
	IRQ_POLL_F_DISABLE = 1,
};

KOVRA_BEGIN_DECLS
/* Most work one softirq run does over all instances. */
extern unsigned int irq_poll_budget;

void irq_poll_init(struct irq_poll *iop, int weight, irq_poll_fn *poll_fn);
void irq_poll_sched(struct irq_poll *iop);
void irq_poll_complete(struct irq_poll *iop);
/* The same with interrupts already off. */
void __irq_poll_complete(struct irq_poll *iop);
/* Waits (sleeping) until no poll runs; the instance stays off every list
 * until irq_poll_enable.  Process context only. */
void irq_poll_disable(struct irq_poll *iop);
void irq_poll_enable(struct irq_poll *iop);
/* The IRQ_POLL_SOFTIRQ handler and the CPU-hotplug teardown that hands a
 * dead CPU's instances to this CPU. */
void irq_poll_softirq(struct softirq_action *h);
int irq_poll_cpu_dead(unsigned int cpu);
/* Start-up (a subsystem initcall): every CPU's list, the softirq and the
 * hot-plug state. */
int irq_poll_setup(void);
KOVRA_END_DECLS

#endif
