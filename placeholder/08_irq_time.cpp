/* Interrupt core, softirqs, time and timers: the parts that are not built
 * yet.
 *
 * The interrupt core's neighbours that are not built yet: spurious detection
 * and resend (no line is ever judged stuck, polled or replayed; a pending
 * edge waits for the next real one), suspend (no line is ever armed for wake-
 * up), /proc/irq (nothing is shown).
 *
 * Timekeeping suspend and resume, POSIX CPU-time timers and tick
 * broadcast: not built yet. */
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


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void init_irq_proc(void) {}

/* Timekeeping is never suspended: there is no system sleep yet. */
void timekeeping_suspend(void) {}
void timekeeping_resume(void) {}

/* No POSIX CPU-time timer can be armed. */
void run_posix_cpu_timers(struct task_struct *tsk) {}

/* Tick broadcast: no broadcast device exists.  Devices offered to it stay
 * registered and unused, no CPU is served by it, and a CPU whose device
 * stops in deep idle is refused those states. */
void tick_broadcast_init(void) {}
void hotplug_cpu__broadcast_tick_pull(unsigned int cpu) {}
void tick_install_broadcast_device(struct clock_event_device *dev) {}
int tick_is_broadcast_device(struct clock_event_device *dev) { return 0; }
struct tick_device *tick_get_broadcast_device(void) { return nullptr; }
struct cpumask *tick_get_broadcast_mask(void) { return nullptr; }
struct cpumask *tick_get_broadcast_oneshot_mask(void) { return nullptr; }
int tick_broadcast_update_freq(struct clock_event_device *dev, u32 freq) { return -ENODEV; }
void tick_set_periodic_handler(struct clock_event_device *dev, int broadcast)
{
	dev->event_handler = tick_handle_periodic;
}
int tick_device_uses_broadcast(struct clock_event_device *dev, int cpu) { return 0; }
void tick_broadcast_control(enum tick_broadcast_mode mode) {}
int __tick_broadcast_oneshot_control(enum tick_broadcast_state state) { return -EBUSY; }
bool tick_check_broadcast_expired(void) { return false; }
void tick_check_oneshot_broadcast_this_cpu(void) {}
void tick_broadcast_switch_to_oneshot(void) {}
int tick_broadcast_oneshot_active(void) { return 0; }
bool tick_broadcast_oneshot_available(void) { return false; }
void tick_shutdown_broadcast_oneshot(unsigned int cpu) {}
void tick_shutdown_broadcast(unsigned int cpu) {}
void tick_suspend_broadcast(void) {}
void tick_resume_broadcast(void) {}
bool tick_resume_check_broadcast(void) { return false; }

KOVRA_END_DECLS
