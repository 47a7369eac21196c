/* Interrupt core, softirqs, time and timers: the parts that are not built
 * yet.
 *
 * Interrupt work: not built yet.
 *
 * The interrupt core's neighbours that are not built yet: spurious detection
 * and resend (no line is ever judged stuck, polled or replayed; a pending
 * edge waits for the next real one), suspend (no line is ever armed for wake-
 * up), /proc/irq (nothing is shown), handler threads (they need kernel
 * threads: creating one fails as a failed thread creation does, with
 * -ENOMEM), and softirqs (with interrupts off no interrupt context is ever
 * entered).
 *
 * Cross-CPU function calls: not built yet. Only the boot CPU runs, so a call
 * on every CPU is a call here, and another CPU cannot be reached.
 *
 * Tick counter and timer wheel: not built yet. The counter stands still and
 * an armed timer never fires, which only delays the work it would do (the
 * periodic stirring of the pseudo-random generator). */
#include <kovra/kernel.h>
#include <kovra/irq_work.h>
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

KOVRA_BEGIN_DECLS

/* Interrupt work cannot run before the timer interrupt exists.  The item
 * stays unqueued; its owner's next regular call does the work (a deferred
 * log record is printed by the next printk). */
bool irq_work_queue(struct irq_work *work)
{
	return true;
}

KOVRA_END_DECLS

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

void irq_enter(void) {}

void irq_exit(void) {}

void irq_work_run(void) {}

void __do_softirq(void) {}

KOVRA_END_DECLS

/* The boot task.  Only its identity is needed until processes exist. */
struct task_struct {
	unsigned long stack_canary;
};
KOVRA_BEGIN_DECLS

void tick_init(void) {}

void init_timers(void) {}

void hrtimers_init(void) {}

void softirq_init(void) {}

void timekeeping_init(void) {}

void call_function_init(void) {}

void init_irq_proc(void) {}

int register_refined_jiffies(long clock_tick_rate) { return 0; }

ktime_t ktime_get(void) { return 0; }

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void on_each_cpu(smp_call_func_t func, void *info, int wait)
{
	unsigned long flags;

	local_irq_save(flags);
	func(info);
	local_irq_restore(flags);
}

int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait)
{
	unsigned long flags;

	if (cpu != smp_processor_id())
		return -ENXIO;
	local_irq_save(flags);
	func(info);
	local_irq_restore(flags);
	return 0;
}

/* Runs func on the online CPUs of the mask other than this one: there
 * are none while only the boot CPU runs, and one that is online cannot be
 * reached yet. */
void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	for (unsigned int cpu = cpumask_first(mask); cpu < (unsigned int)nr_cpu_ids;
	     cpu = cpumask_next(cpu, mask))
		BUG_ON(cpu != (unsigned int)smp_processor_id() && cpu_online(cpu));
}

/* No other CPU runs, so none can be inside an interrupt-disabled section;
 * the fence orders the caller's stores before what follows. */
void kick_all_cpus_sync(void)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

/* Runs func on the CPUs of the mask: here, when this CPU is in it; no
 * other CPU runs yet. */
void on_each_cpu_mask(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	unsigned long flags;
	unsigned int this_cpu = smp_processor_id();

	smp_call_function_many(mask, func, info, wait);
	if (cpumask_test_cpu(this_cpu, mask)) {
		local_irq_save(flags);
		func(info);
		local_irq_restore(flags);
	}
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

long schedule_timeout_uninterruptible(long timeout)
{
	return 0;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

u64 jiffies_64;

volatile unsigned long jiffies;

unsigned long __msecs_to_jiffies(const unsigned int m)
{
	return ((unsigned long)m + (1000 / HZ) - 1) / (1000 / HZ);
}

void add_timer(struct timer_list *timer)
{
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

KOVRA_END_DECLS
