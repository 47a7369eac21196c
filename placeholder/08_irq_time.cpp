/* Interrupt core, softirqs, time and timers: the parts that are not built
 * yet.
 *
 * The interrupt core's neighbours that are not built yet: spurious detection
 * and resend (no line is ever judged stuck, polled or replayed; a pending
 * edge waits for the next real one), suspend (no line is ever armed for wake-
 * up), /proc/irq (nothing is shown), handler threads (they need kernel
 * threads: creating one fails as a failed thread creation does, with
 * -ENOMEM).
 *
 * Tick and timer wheel: not built yet. Nothing advances the tick counter
 * and an armed timer never fires, which only delays the work it would do
 * (the periodic stirring of the pseudo-random generator, the clocksource
 * watchdog's pass).  No tick device exists either: the tick is never
 * stopped and stays periodic, nothing needs catching up on interrupt entry
 * or re-evaluating on exit, and no high-resolution timer waits on the wall
 * clock. */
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
#include <kovra/timer.h>
#include <kovra/hrtimer.h>

KOVRA_BEGIN_DECLS

bool noirqdebug;

void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret) {}

/* No poller runs, so no flow ever waits for one. */
bool irq_wait_for_poll(struct irq_desc *desc)
{
	return false;
}

void check_irq_resend(struct irq_desc *desc) {}

void irq_pm_install_action(struct irq_desc *desc, struct irqaction *action) {}

void irq_pm_remove_action(struct irq_desc *desc, struct irqaction *action) {}

bool irq_pm_check_wakeup(struct irq_desc *desc)
{
	return false;
}

void register_irq_proc(unsigned int irq, struct irq_desc *desc) {}

void unregister_irq_proc(unsigned int irq, struct irq_desc *desc) {}

void register_handler_proc(unsigned int irq, struct irqaction *action) {}

void unregister_handler_proc(unsigned int irq, struct irqaction *action) {}

int setup_irq_thread(struct irqaction *new_, unsigned int irq, bool secondary)
{
	return -ENOMEM;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void tick_init(void) {}

void init_timers(void) {}

void hrtimers_init(void) {}

void init_irq_proc(void) {}


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

long schedule_timeout_uninterruptible(long timeout)
{
	return 0;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void tick_irq_enter(void) {}

void tick_nohz_irq_exit(void) {}

bool tick_nohz_tick_stopped(void)
{
	return false;
}

void add_timer(struct timer_list *timer)
{
}

void add_timer_on(struct timer_list *timer, int cpu)
{
}

int del_timer(struct timer_list *timer)
{
	return 0;
}

/* No timer fires, so the delay needs no rounding. */
unsigned long round_jiffies_relative(unsigned long j)
{
	return j;
}

unsigned long __round_jiffies_relative(unsigned long j, int cpu)
{
	return j;
}

/* Timers: none can be armed, so a timed sleep ends at once (the caller
 * rechecks its condition); an untimed one sleeps until woken. */
long schedule_timeout(long timeout)
{
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

/* No tick to stop or broadcast. */
void tick_nohz_idle_enter(void) {}
void tick_nohz_idle_exit(void) {}
bool tick_check_broadcast_expired(void)
{
	return false;
}
void tick_broadcast_control(enum tick_broadcast_mode mode) {}
int tick_broadcast_oneshot_control(int state)
{
	return 0;
}

/* The tick stays periodic: no mode to re-evaluate. */
void tick_clock_notify(void) {}
int tick_oneshot_mode_active(void)
{
	return 0;
}

/* No high-resolution timer is armed on the wall clock. */
void clock_was_set(void) {}
void clock_was_set_delayed(void) {}

KOVRA_END_DECLS
