/*
 * One-shot operation of a CPU's tick device, for the high-resolution and
 * the tickless tick: switching to it and programming single events.
 */
#include <kovra/tick.h>
#include <kovra/clockchips.h>
#include <kovra/errno.h>
#include <kovra/irqflags.h>
#include <kovra/kernel.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>

KOVRA_BEGIN_DECLS

int tick_program_event(ktime_t expires, int force)
{
	struct clock_event_device *dev = tick_get_device(smp_processor_id())->evtdev;

	if (expires == KTIME_MAX) {
		/* Nothing to program: the device may stop. */
		clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT_STOPPED);
		return 0;
	}

	if (clockevent_state_oneshot_stopped(dev))
		clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);

	return clockevents_program_event(dev, expires, force != 0);
}

void tick_resume_oneshot(void)
{
	struct clock_event_device *dev = tick_get_device(smp_processor_id())->evtdev;

	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	clockevents_program_event(dev, ktime_get(), true);
}

void tick_setup_oneshot(struct clock_event_device *newdev,
			void (*handler)(struct clock_event_device *), ktime_t next_event)
{
	newdev->event_handler = handler;
	clockevents_switch_state(newdev, CLOCK_EVT_STATE_ONESHOT);
	clockevents_program_event(newdev, next_event, true);
}

int tick_switch_to_oneshot(void (*handler)(struct clock_event_device *))
{
	struct tick_device *td = tick_get_device(smp_processor_id());
	struct clock_event_device *dev = td->evtdev;

	if (!dev || !(dev->features & CE_FEAT_ONESHOT) || (dev->features & CE_FEAT_DUMMY)) {
		pr_info("Clockevents: could not switch to one-shot mode:");
		if (!dev)
			pr_cont(" no tick device\n");
		else if (dev->features & CE_FEAT_DUMMY)
			pr_cont(" %s is not functional.\n", dev->name);
		else
			pr_cont(" %s does not support one-shot mode.\n", dev->name);
		return -EINVAL;
	}

	td->mode = TICKDEV_MODE_ONESHOT;
	dev->event_handler = handler;
	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	tick_broadcast_switch_to_oneshot();
	return 0;
}

int tick_oneshot_mode_active(void)
{
	unsigned long flags;
	int ret;

	local_irq_save(flags);
	ret = tick_get_device(smp_processor_id())->mode == TICKDEV_MODE_ONESHOT;
	local_irq_restore(flags);
	return ret;
}

int tick_init_highres(void)
{
	return tick_switch_to_oneshot(hrtimer_interrupt);
}

KOVRA_END_DECLS
