/* Time start-up: the platform's timer on IRQ 0, then the TSC, once memory
 * mappings work; and the tick interrupt, which only forwards to the
 * global clock event device. */
#include <asm/time.h>
#include <asm/hpet.h>
#include <asm/i8253.h>
#include <asm/i8259.h>
#include <asm/ptrace.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include <asm/x86_init_defaults.h>
#include <kovra/clockchips.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/interrupt.h>
#include <kovra/spinlock.h>
#include <kovra/start.h>

KOVRA_BEGIN_DECLS

struct clock_event_device *global_clock_event;

unsigned long profile_pc(struct pt_regs *regs)
{
	unsigned long pc = regs->ip;

	if (!user_mode(regs) && in_lock_functions(pc)) {
		/* The lock functions keep no frame: the return address is at
		 * the stack pointer, or one word above it after the saved
		 * flags, whose bits 22-31 are always clear. */
		unsigned long *sp = (unsigned long *)regs->sp;
		if (sp[0] >> 22)
			return sp[0];
		if (sp[1] >> 22)
			return sp[1];
	}
	return pc;
}
EXPORT_SYMBOL(profile_pc);

irqreturn_t timer_interrupt(int irq, void *dev_id)
{
	global_clock_event->event_handler(global_clock_event);
	return IRQ_HANDLED;
}

static struct irqaction irq0 = {
	.handler = timer_interrupt,
	.dev_id = nullptr,
	.percpu_dev_id = nullptr,
	.next = nullptr,
	.thread_fn = nullptr,
	.thread = nullptr,
	.secondary = nullptr,
	.irq = 0,
	.flags = IRQR_TIMER_FLAGS,
	.thread_flags = 0,
	.thread_mask = 0,
	.name = "timer",
	.dir = nullptr,
};

void __init setup_default_timer_irq(void)
{
	if (!nr_legacy_irqs())
		return;
	setup_irq(0, &irq0);
}

void __init hpet_time_init(void)
{
	if (!hpet_enable())
		setup_pit_timer();
	setup_default_timer_irq();
}

void __init x86_late_time_init(void)
{
	x86_init.timers.timer_init();
	tsc_init();
}

void __init time_init(void)
{
	late_time_init = x86_late_time_init;
}

KOVRA_END_DECLS
