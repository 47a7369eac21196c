/*
 * Tick devices and the periodic tick: which clock event device drives
 * each CPU's tick, the periodic handler (real or emulated on a one-shot
 * device), the jiffies duty, CPU removal and system sleep.
 *
 * Device choice and installation run under clockevents_lock with
 * interrupts off, always on the CPU concerned.
 */
#include <kovra/tick.h>
#include <kovra/clockchips.h>
#include <kovra/cpumask.h>
#include <kovra/interrupt.h>
#include <kovra/irqflags.h>
#include <kovra/jiffies.h>
#include <kovra/kernel.h>
#include <kovra/module.h>
#include <kovra/percpu.h>
#include <kovra/spinlock.h>
#include <kovra/start.h>
#include <kovra/timekeeping.h>
#include <kovra/timer.h>
#include <asm/hw_irq.h>
#include <asm/ptrace.h>

KOVRA_BEGIN_DECLS

DEFINE_PER_CPU(struct tick_device, tick_cpu_device);
ktime_t tick_next_period;
ktime_t tick_period;
int tick_do_timer_cpu = TICK_DO_TIMER_BOOT;

static DEFINE_RAW_SPINLOCK(tick_freeze_lock);
static unsigned int tick_freeze_depth;

struct tick_device *tick_get_device(int cpu)
{
	return &per_cpu(tick_cpu_device, cpu);
}

int tick_is_oneshot_available(void)
{
	struct clock_event_device *dev = this_cpu_ptr(&tick_cpu_device)->evtdev;

	if (!dev || !(dev->features & CE_FEAT_ONESHOT))
		return 0;
	if (!(dev->features & CE_FEAT_STOPS_IN_IDLE))
		return 1;
	return tick_broadcast_oneshot_available();
}

/* Whether the interrupted context ran in user mode. */
static int tick_user_tick(void)
{
	struct pt_regs *regs = get_irq_regs();

	return regs && user_mode(regs);
}

static void tick_periodic(int cpu)
{
	if (tick_do_timer_cpu == cpu) {
		write_seqlock(&jiffies_lock);
		tick_next_period += tick_period;
		do_timer(1);
		write_sequnlock(&jiffies_lock);
		update_wall_time();
	}

	update_process_times(tick_user_tick());
	profile_tick(1);
}

void tick_handle_periodic(struct clock_event_device *dev)
{
	int cpu = smp_processor_id();
	ktime_t next = dev->next_event;

	tick_periodic(cpu);

	/* The CPU switched to a one-shot tick during this one; or the
	 * device runs really periodic. */
	if (dev->event_handler != tick_handle_periodic || !clockevent_state_oneshot(dev))
		return;

	for (;;) {
		next += tick_period;
		if (!clockevents_program_event(dev, next, false))
			return;
		/*
		 * The period already passed.  With a real counter as clock
		 * source account the missed tick; on the jiffies clock every
		 * extra tick would itself move the clock, so do not.
		 */
		if (timekeeping_valid_for_hres())
			tick_periodic(cpu);
	}
}

void tick_setup_periodic(struct clock_event_device *dev, int broadcast)
{
	tick_set_periodic_handler(dev, broadcast);

	if (dev->features & CE_FEAT_DUMMY)
		return;

	if ((dev->features & CE_FEAT_PERIODIC) && !tick_broadcast_oneshot_active()) {
		clockevents_switch_state(dev, CLOCK_EVT_STATE_PERIODIC);
		return;
	}

	/* Emulate the period on a one-shot device. */
	unsigned int seq;
	ktime_t next;

	do {
		seq = read_seqbegin(&jiffies_lock);
		next = tick_next_period;
	} while (read_seqretry(&jiffies_lock, seq));

	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	for (;;) {
		if (!clockevents_program_event(dev, next, false))
			return;
		next += tick_period;
	}
}

static void tick_setup_device(struct tick_device *td, struct clock_event_device *newdev,
			      int cpu, const struct cpumask *cpumask)
{
	void (*handler)(struct clock_event_device *) = nullptr;
	ktime_t next_event = 0;

	if (!td->evtdev) {
		/* The first CPU to set up a tick device keeps jiffies. */
		if (tick_do_timer_cpu == TICK_DO_TIMER_BOOT) {
			tick_do_timer_cpu = cpu;
			tick_next_period = ktime_get();
			tick_period = (ktime_t)TICK_NSEC;
		}
		td->mode = TICKDEV_MODE_PERIODIC;
	} else {
		handler = td->evtdev->event_handler;
		next_event = td->evtdev->next_event;
		td->evtdev->event_handler = clockevents_handle_noop;
	}

	td->evtdev = newdev;

	if (!cpumask_equal(newdev->cpumask, cpumask))
		__irq_set_affinity(newdev->irq, cpumask, false);

	/* The broadcast layer keeps serving this CPU. */
	if (tick_device_uses_broadcast(newdev, cpu))
		return;

	if (td->mode == TICKDEV_MODE_PERIODIC)
		tick_setup_periodic(newdev, 0);
	else
		tick_setup_oneshot(newdev, handler, next_event);
}

static bool tick_cpumask_is_only(const struct cpumask *mask, int cpu)
{
	return cpumask_weight(mask) == 1 && cpumask_test_cpu(cpu, mask);
}

static bool tick_check_percpu(struct clock_event_device *curdev,
			      struct clock_event_device *newdev, int cpu)
{
	if (!cpumask_test_cpu(cpu, newdev->cpumask))
		return false;
	if (tick_cpumask_is_only(newdev->cpumask, cpu))
		return true;
	/* A device serving several CPUs must be steerable here. */
	if (newdev->irq >= 0 && !irq_can_set_affinity((unsigned int)newdev->irq))
		return false;
	/* An existing CPU-local device is kept. */
	if (curdev && tick_cpumask_is_only(curdev->cpumask, cpu))
		return false;
	return true;
}

static bool tick_check_preferred(struct clock_event_device *curdev,
				 struct clock_event_device *newdev)
{
	if (!(newdev->features & CE_FEAT_ONESHOT)) {
		if (curdev && (curdev->features & CE_FEAT_ONESHOT))
			return false;
		if (tick_oneshot_mode_active())
			return false;
	}

	/* A local device replaces a non-local one even at a lower rating. */
	return !curdev || newdev->rating > curdev->rating ||
	       !cpumask_equal(curdev->cpumask, newdev->cpumask);
}

bool tick_check_replacement(struct clock_event_device *curdev, struct clock_event_device *newdev)
{
	int cpu = smp_processor_id();

	if (!tick_check_percpu(curdev, newdev, cpu))
		return false;
	return tick_check_preferred(curdev, newdev);
}

static void tick_take_device(struct tick_device *td, struct clock_event_device *curdev,
			     struct clock_event_device *newdev, int cpu)
{
	clockevents_exchange_device(curdev, newdev);
	tick_setup_device(td, newdev, cpu, cpumask_of(cpu));
	if (newdev->features & CE_FEAT_ONESHOT)
		tick_oneshot_notify();
}

void tick_check_new_device(struct clock_event_device *newdev)
{
	int cpu = smp_processor_id();
	struct tick_device *td = &per_cpu(tick_cpu_device, cpu);
	struct clock_event_device *curdev = td->evtdev;

	if (!tick_check_percpu(curdev, newdev, cpu) || !tick_check_preferred(curdev, newdev)) {
		tick_install_broadcast_device(newdev);
		return;
	}

	if (!try_module_get(newdev->owner))
		return;

	/* The broadcast layer keeps a broadcast device it gave up here. */
	if (tick_is_broadcast_device(curdev)) {
		clockevents_shutdown(curdev);
		curdev = nullptr;
	}
	tick_take_device(td, curdev, newdev, cpu);
}

void tick_install_replacement(struct clock_event_device *newdev)
{
	int cpu = smp_processor_id();
	struct tick_device *td = &per_cpu(tick_cpu_device, cpu);

	tick_take_device(td, td->evtdev, newdev, cpu);
}

int tick_broadcast_oneshot_control(int state)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);

	if (!td->evtdev || !(td->evtdev->features & CE_FEAT_STOPS_IN_IDLE))
		return 0;
	return __tick_broadcast_oneshot_control((enum tick_broadcast_state)state);
}

void tick_handover_do_timer(void)
{
	if (tick_do_timer_cpu == (int)smp_processor_id()) {
		unsigned int cpu = cpumask_first(cpu_online_mask);

		tick_do_timer_cpu = cpu < (unsigned int)nr_cpu_ids ? (int)cpu : TICK_DO_TIMER_NONE;
	}
}

void tick_shutdown(unsigned int cpu)
{
	struct tick_device *td = &per_cpu(tick_cpu_device, cpu);
	struct clock_event_device *dev = td->evtdev;

	td->mode = TICKDEV_MODE_PERIODIC;
	if (dev) {
		/* The CPU is gone: no shutdown hook can run on it. */
		dev->state_use_accessors = CLOCK_EVT_STATE_DETACHED;
		clockevents_exchange_device(dev, nullptr);
		dev->event_handler = clockevents_handle_noop;
		td->evtdev = nullptr;
	}
}

void tick_suspend_local(void)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);

	if (td->evtdev)
		clockevents_shutdown(td->evtdev);
}

void tick_resume_local(void)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);
	bool broadcast = tick_resume_check_broadcast();

	if (!td->evtdev)
		return;
	clockevents_tick_resume(td->evtdev);
	if (broadcast)
		return;
	if (td->mode == TICKDEV_MODE_PERIODIC)
		tick_setup_periodic(td->evtdev, 0);
	else
		tick_resume_oneshot();
}

void tick_suspend(void)
{
	tick_suspend_local();
	tick_suspend_broadcast();
}

void tick_resume(void)
{
	tick_resume_broadcast();
	tick_resume_local();
}

void tick_freeze(void)
{
	raw_spin_lock(&tick_freeze_lock);
	tick_freeze_depth++;
	if (tick_freeze_depth == num_online_cpus())
		timekeeping_suspend();
	else
		tick_suspend_local();
	raw_spin_unlock(&tick_freeze_lock);
}

void tick_unfreeze(void)
{
	raw_spin_lock(&tick_freeze_lock);
	if (tick_freeze_depth == num_online_cpus())
		timekeeping_resume();
	else
		tick_resume_local();
	tick_freeze_depth--;
	raw_spin_unlock(&tick_freeze_lock);
}

void tick_init(void)
{
	tick_broadcast_init();
}

KOVRA_END_DECLS
