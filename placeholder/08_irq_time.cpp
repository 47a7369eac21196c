/* Interrupt core, softirqs, time and timers: the parts that are not built
 * yet.
 *
 * The interrupt core's neighbours that are not built yet: spurious detection
 * and resend (no line is ever judged stuck, polled or replayed; a pending
 * edge waits for the next real one), /proc/irq (nothing is shown).
 *
 * POSIX CPU-time timers: not built yet.
 *
 * Interrupt auto-probing: not built yet.  No line is armed, so a probe
 * finds no interrupt and the driver keeps the line it was given. */
#include <kovra/interrupt.h>
#include <asm/paravirt.h>
#include <kovra/bottom_half.h>
#include <kovra/kernel.h>
#include <kovra/tick.h>
#include <kovra/errno.h>
#include <kovra/hardirq.h>
#include "../kernel/irq/internals.h"
#include <kovra/bug.h>
#include <kovra/ktime.h>
#include <kovra/start.h>
#include <kovra/cpumask.h>
#include <kovra/notifier.h>
#include <kovra/irqflags.h>
#include <kovra/percpu.h>
#include <kovra/smp.h>
#include <kovra/sched.h>
#include <kovra/cpuset.h>
#include <kovra/mempolicy.h>
#include <kovra/mmzone.h>
#include <kovra/jiffies.h>
#include <kovra/interrupt.h>
#include <kovra/timer.h>
#include <kovra/hrtimer.h>
#include <kovra/clockchips.h>
#include <kovra/posix-timers.h>
#include <kovra/timekeeping.h>

KOVRA_BEGIN_DECLS

bool noirqdebug;

void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret) {}

/* No poller runs, so no flow ever waits for one. */
bool irq_wait_for_poll(struct irq_desc *desc)
{
	return false;
}

void check_irq_resend(struct irq_desc *desc) {}

void register_irq_proc(unsigned int irq, struct irq_desc *desc) {}

void unregister_irq_proc(unsigned int irq, struct irq_desc *desc) {}

void register_handler_proc(unsigned int irq, struct irqaction *action) {}

void unregister_handler_proc(unsigned int irq, struct irqaction *action) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void init_irq_proc(void) {}


KOVRA_END_DECLS


KOVRA_BEGIN_DECLS

unsigned long probe_irq_on(void)
{
	return 0;
}

int probe_irq_off(unsigned long val)
{
	return 0;
}


/* The interrupt listing: not built yet, so /proc/interrupts is empty. */
int show_interrupts(struct seq_file *p, void *v) { return 0; }

KOVRA_END_DECLS
