/* Tick broadcast: one device that keeps running in deep idle delivers
 * the ticks of CPUs whose own device stops there (or that have only a
 * placeholder device), waking them with the per-CPU devices' broadcast
 * IPI.  Periodic broadcast serves every CPU in the mask on each tick;
 * one-shot broadcast fires for the earliest event of the CPUs in deep
 * idle.  An hrtimer-based pseudo device can stand in when no hardware
 * device qualifies. */
#include <kovra/tick.h>
#include <kovra/bug.h>
#include <kovra/clockchips.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/hrtimer.h>
#include <kovra/interrupt.h>
#include <kovra/irqflags.h>
#include <kovra/ktime.h>
#include <kovra/module.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>

KOVRA_BEGIN_DECLS

static struct tick_device tick_broadcast_device;
static struct cpumask tick_broadcast_mask;
static struct cpumask tick_broadcast_on;
static struct cpumask tmpmask;
static struct cpumask tick_broadcast_oneshot_mask;
static struct cpumask tick_broadcast_pending_mask;
static struct cpumask tick_broadcast_force_mask;
static int tick_broadcast_forced;

static DEFINE_RAW_SPINLOCK(tick_broadcast_lock);

static void tick_broadcast_clear_oneshot(int cpu);
static void tick_resume_broadcast_oneshot(struct clock_event_device *bc);
static void tick_broadcast_setup_oneshot(struct clock_event_device *bc);

struct tick_device *tick_get_broadcast_device(void)
{
	return &tick_broadcast_device;
}

struct cpumask *tick_get_broadcast_mask(void)
{
	return &tick_broadcast_mask;
}

struct cpumask *tick_get_broadcast_oneshot_mask(void)
{
	return &tick_broadcast_oneshot_mask;
}

static void tick_broadcast_start_periodic(struct clock_event_device *bc)
{
	if (bc)
		tick_setup_periodic(bc, 1);
}

static bool tick_check_broadcast_device(struct clock_event_device *curdev,
					struct clock_event_device *newdev)
{
	if ((newdev->features & CE_FEAT_DUMMY) || (newdev->features & CE_FEAT_PERCPU) ||
	    (newdev->features & CE_FEAT_STOPS_IN_IDLE))
		return false;

	if (tick_broadcast_device.mode == TICKDEV_MODE_ONESHOT &&
	    !(newdev->features & CE_FEAT_ONESHOT))
		return false;

	return !curdev || newdev->rating > curdev->rating;
}

void tick_install_broadcast_device(struct clock_event_device *dev)
{
	struct clock_event_device *cur = tick_broadcast_device.evtdev;

	if (!tick_check_broadcast_device(cur, dev))
		return;

	if (!try_module_get(dev->owner))
		return;

	clockevents_exchange_device(cur, dev);
	if (cur)
		cur->event_handler = clockevents_handle_noop;
	tick_broadcast_device.evtdev = dev;
	if (!cpumask_empty(&tick_broadcast_mask))
		tick_broadcast_start_periodic(dev);
	/* CPUs that stayed periodic for want of a one-shot broadcast device
	 * may now switch to one-shot mode. */
	if (dev->features & CE_FEAT_ONESHOT)
		tick_clock_notify();
}

int tick_is_broadcast_device(struct clock_event_device *dev)
{
	return (dev && tick_broadcast_device.evtdev == dev);
}

int tick_broadcast_update_freq(struct clock_event_device *dev, u32 freq)
{
	int ret = -ENODEV;

	if (tick_is_broadcast_device(dev)) {
		raw_spin_lock(&tick_broadcast_lock);
		ret = __clockevents_update_freq(dev, freq);
		raw_spin_unlock(&tick_broadcast_lock);
	}
	return ret;
}

static void err_broadcast(const struct cpumask *mask)
{
	printk_once(KERN_CRIT "Failed to broadcast timer tick. Some CPUs may be unresponsive.\n");
}

static void tick_device_setup_broadcast_func(struct clock_event_device *dev)
{
	if (!dev->broadcast) {
		pr_warn_once("%s depends on broadcast, but no broadcast function available\n",
			     dev->name);
		dev->broadcast = err_broadcast;
	}
}

int tick_device_uses_broadcast(struct clock_event_device *dev, int cpu)
{
	struct clock_event_device *bc = tick_broadcast_device.evtdev;
	unsigned long flags;
	int ret = 0;

	raw_spin_lock_irqsave(&tick_broadcast_lock, flags);

	/* A placeholder device never runs: broadcast serves this CPU. */
	if (dev->features & CE_FEAT_DUMMY) {
		dev->event_handler = tick_handle_periodic;
		tick_device_setup_broadcast_func(dev);
		cpumask_set_cpu(cpu, &tick_broadcast_mask);
		if (tick_broadcast_device.mode == TICKDEV_MODE_PERIODIC)
			tick_broadcast_start_periodic(bc);
		else
			tick_broadcast_setup_oneshot(bc);
		ret = 1;
	} else {
		if (!(dev->features & CE_FEAT_STOPS_IN_IDLE))
			cpumask_clear_cpu(cpu, &tick_broadcast_mask);
		else
			tick_device_setup_broadcast_func(dev);

		if (!cpumask_test_cpu(cpu, &tick_broadcast_on))
			cpumask_clear_cpu(cpu, &tick_broadcast_mask);

		switch (tick_broadcast_device.mode) {
		case TICKDEV_MODE_ONESHOT:
			/* The CPU is running: it needs no broadcast now. */
			tick_broadcast_clear_oneshot(cpu);
			ret = 0;
			break;

		case TICKDEV_MODE_PERIODIC:
			if (cpumask_empty(&tick_broadcast_mask) && bc)
				clockevents_shutdown(bc);
			ret = cpumask_test_cpu(cpu, &tick_broadcast_mask);
			if (!bc || (bc->features & CE_FEAT_HRTIMER))
				ret = 0;
			break;
		}
	}
	raw_spin_unlock_irqrestore(&tick_broadcast_lock, flags);
	return ret;
}

int tick_receive_broadcast(void)
{
	struct tick_device *td = tick_get_device(smp_processor_id());
	struct clock_event_device *evt = td->evtdev;

	if (!evt)
		return -ENODEV;
	if (!evt->event_handler)
		return -EINVAL;
	evt->event_handler(evt);
	return 0;
}

/* Sends the broadcast IPI to mask; the caller runs this CPU's handler
 * after dropping the lock when the answer is true. */
static bool tick_do_broadcast(struct cpumask *mask)
{
	int cpu = smp_processor_id();
	struct clock_event_device *evt;
	bool local = false;

	if (cpumask_test_cpu(cpu, mask)) {
		struct clock_event_device *bc = tick_broadcast_device.evtdev;

		cpumask_clear_cpu(cpu, mask);
		/* The hrtimer pseudo device runs inside an hrtimer callback:
		 * the local handler would recurse into the hrtimer code. */
		local = !(bc->features & CE_FEAT_HRTIMER);
	}

	if (!cpumask_empty(mask)) {
		/* Every per-CPU device has the same broadcast method. */
		evt = tick_get_device((int)cpumask_first(mask))->evtdev;
		evt->broadcast(mask);
	}
	return local;
}

static bool tick_do_periodic_broadcast(void)
{
	cpumask_and(&tmpmask, cpu_online_mask, &tick_broadcast_mask);
	return tick_do_broadcast(&tmpmask);
}

static void tick_handle_periodic_broadcast(struct clock_event_device *dev)
{
	struct tick_device *td = tick_get_device(smp_processor_id());
	bool bc_local;

	raw_spin_lock(&tick_broadcast_lock);

	/* A spurious interrupt of a device that was shut down. */
	if (clockevent_state_shutdown(tick_broadcast_device.evtdev)) {
		raw_spin_unlock(&tick_broadcast_lock);
		return;
	}

	bc_local = tick_do_periodic_broadcast();

	if (clockevent_state_oneshot(dev)) {
		ktime_t next = ktime_add(dev->next_event, tick_period);
		clockevents_program_event(dev, next, true);
	}
	raw_spin_unlock(&tick_broadcast_lock);

	if (bc_local)
		td->evtdev->event_handler(td->evtdev);
}

void tick_set_periodic_handler(struct clock_event_device *dev, int broadcast)
{
	if (!broadcast)
		dev->event_handler = tick_handle_periodic;
	else
		dev->event_handler = tick_handle_periodic_broadcast;
}

void tick_broadcast_control(enum tick_broadcast_mode mode)
{
	struct clock_event_device *bc, *dev;
	struct tick_device *td;
	int cpu, bc_stopped;

	td = tick_get_device(smp_processor_id());
	dev = td->evtdev;

	/* Only a CPU whose device stops in idle and is real needs this. */
	if (!dev || !(dev->features & CE_FEAT_STOPS_IN_IDLE))
		return;
	if (dev->features & CE_FEAT_DUMMY)
		return;

	raw_spin_lock(&tick_broadcast_lock);
	cpu = smp_processor_id();
	bc = tick_broadcast_device.evtdev;
	bc_stopped = cpumask_empty(&tick_broadcast_mask);

	switch (mode) {
	case TICK_BROADCAST_FORCE:
		tick_broadcast_forced = 1;
		/* fall through */
		[[fallthrough]];
	case TICK_BROADCAST_ON:
		cpumask_set_cpu(cpu, &tick_broadcast_on);
		if (!cpumask_test_cpu(cpu, &tick_broadcast_mask)) {
			cpumask_set_cpu(cpu, &tick_broadcast_mask);
			/* In one-shot mode the local device runs until the
			 * CPU really enters deep idle. */
			if (bc && !(bc->features & CE_FEAT_HRTIMER) &&
			    tick_broadcast_device.mode == TICKDEV_MODE_PERIODIC)
				clockevents_shutdown(dev);
		}
		break;

	case TICK_BROADCAST_OFF:
		if (tick_broadcast_forced)
			break;
		cpumask_clear_cpu(cpu, &tick_broadcast_on);
		if (cpumask_test_cpu(cpu, &tick_broadcast_mask)) {
			cpumask_clear_cpu(cpu, &tick_broadcast_mask);
			if (tick_broadcast_device.mode == TICKDEV_MODE_PERIODIC)
				tick_setup_periodic(dev, 0);
		}
		break;
	}

	if (bc) {
		if (cpumask_empty(&tick_broadcast_mask)) {
			if (!bc_stopped)
				clockevents_shutdown(bc);
		} else if (bc_stopped) {
			if (tick_broadcast_device.mode == TICKDEV_MODE_PERIODIC)
				tick_broadcast_start_periodic(bc);
			else
				tick_broadcast_setup_oneshot(bc);
		}
	}
	raw_spin_unlock(&tick_broadcast_lock);
}

void tick_shutdown_broadcast(unsigned int cpu)
{
	struct clock_event_device *bc;
	unsigned long flags;

	raw_spin_lock_irqsave(&tick_broadcast_lock, flags);

	bc = tick_broadcast_device.evtdev;
	cpumask_clear_cpu((int)cpu, &tick_broadcast_mask);
	cpumask_clear_cpu((int)cpu, &tick_broadcast_on);

	if (tick_broadcast_device.mode == TICKDEV_MODE_PERIODIC) {
		if (bc && cpumask_empty(&tick_broadcast_mask))
			clockevents_shutdown(bc);
	}

	raw_spin_unlock_irqrestore(&tick_broadcast_lock, flags);
}

void tick_suspend_broadcast(void)
{
	struct clock_event_device *bc;
	unsigned long flags;

	raw_spin_lock_irqsave(&tick_broadcast_lock, flags);

	bc = tick_broadcast_device.evtdev;
	if (bc)
		clockevents_shutdown(bc);

	raw_spin_unlock_irqrestore(&tick_broadcast_lock, flags);
}

bool tick_resume_check_broadcast(void)
{
	if (tick_broadcast_device.mode == TICKDEV_MODE_ONESHOT)
		return false;
	return cpumask_test_cpu(smp_processor_id(), &tick_broadcast_mask);
}

void tick_resume_broadcast(void)
{
	struct clock_event_device *bc;
	unsigned long flags;

	raw_spin_lock_irqsave(&tick_broadcast_lock, flags);

	bc = tick_broadcast_device.evtdev;

	if (bc) {
		clockevents_tick_resume(bc);

		switch (tick_broadcast_device.mode) {
		case TICKDEV_MODE_PERIODIC:
			if (!cpumask_empty(&tick_broadcast_mask))
				tick_broadcast_start_periodic(bc);
			break;
		case TICKDEV_MODE_ONESHOT:
			if (!cpumask_empty(&tick_broadcast_mask))
				tick_resume_broadcast_oneshot(bc);
			break;
		}
	}
	raw_spin_unlock_irqrestore(&tick_broadcast_lock, flags);
}

/* One-shot broadcast. */

static void tick_broadcast_set_affinity(struct clock_event_device *bc,
					const struct cpumask *cpumask)
{
	if (!(bc->features & CE_FEAT_DYNIRQ))
		return;
	if (cpumask_equal(bc->cpumask, cpumask))
		return;

	bc->cpumask = cpumask;
	__irq_set_affinity((unsigned int)bc->irq, bc->cpumask, true);
}

static void tick_broadcast_set_event(struct clock_event_device *bc, int cpu, ktime_t expires)
{
	if (!clockevent_state_oneshot(bc))
		clockevents_switch_state(bc, CLOCK_EVT_STATE_ONESHOT);

	clockevents_program_event(bc, expires, 1);
	tick_broadcast_set_affinity(bc, cpumask_of(cpu));
}

static void tick_resume_broadcast_oneshot(struct clock_event_device *bc)
{
	clockevents_switch_state(bc, CLOCK_EVT_STATE_ONESHOT);
}

void tick_check_oneshot_broadcast_this_cpu(void)
{
	if (cpumask_test_cpu(smp_processor_id(), &tick_broadcast_oneshot_mask)) {
		struct tick_device *td = tick_get_device(smp_processor_id());

		/* The interrupt's timer code may program the device, which
		 * the idle entry had shut down: switch it back on. */
		if (td->mode == TICKDEV_MODE_ONESHOT)
			clockevents_switch_state(td->evtdev, CLOCK_EVT_STATE_ONESHOT);
	}
}

static void tick_handle_oneshot_broadcast(struct clock_event_device *dev)
{
	struct tick_device *td;
	ktime_t now, next_event;
	int cpu, next_cpu = 0;
	bool bc_local;

	raw_spin_lock(&tick_broadcast_lock);
	dev->next_event = KTIME_MAX;
	next_event = KTIME_MAX;
	cpumask_clear(&tmpmask);
	now = ktime_get();

	for_each_cpu(cpu, &tick_broadcast_oneshot_mask) {
		td = tick_get_device(cpu);
		if (td->evtdev->next_event <= now) {
			cpumask_set_cpu(cpu, &tmpmask);
			cpumask_set_cpu(cpu, &tick_broadcast_pending_mask);
		} else if (td->evtdev->next_event < next_event) {
			next_event = td->evtdev->next_event;
			next_cpu = cpu;
		}
	}

	/* This CPU handles its own event right here. */
	cpumask_clear_cpu(smp_processor_id(), &tick_broadcast_pending_mask);

	cpumask_or(&tmpmask, &tmpmask, &tick_broadcast_force_mask);
	cpumask_clear(&tick_broadcast_force_mask);

	if (WARN_ON_ONCE(!cpumask_subset(&tmpmask, cpu_online_mask)))
		cpumask_and(&tmpmask, &tmpmask, cpu_online_mask);

	bc_local = tick_do_broadcast(&tmpmask);

	if (next_event != KTIME_MAX)
		tick_broadcast_set_event(dev, next_cpu, next_event);

	raw_spin_unlock(&tick_broadcast_lock);

	if (bc_local) {
		td = tick_get_device(smp_processor_id());
		td->evtdev->event_handler(td->evtdev);
	}
}

static int broadcast_needs_cpu(struct clock_event_device *bc, int cpu)
{
	if (!(bc->features & CE_FEAT_HRTIMER))
		return 0;
	if (bc->next_event == KTIME_MAX)
		return 0;
	return bc->bound_on == cpu ? -EBUSY : 0;
}

static void broadcast_shutdown_local(struct clock_event_device *bc, struct clock_event_device *dev)
{
	/* The CPU that runs the broadcast hrtimer keeps its device, and so
	 * does one whose own event comes before the broadcast's. */
	if (bc->features & CE_FEAT_HRTIMER) {
		if (broadcast_needs_cpu(bc, smp_processor_id()))
			return;
		if (dev->next_event < bc->next_event)
			return;
	}
	clockevents_switch_state(dev, CLOCK_EVT_STATE_SHUTDOWN);
}

int __tick_broadcast_oneshot_control(enum tick_broadcast_state state)
{
	struct clock_event_device *bc, *dev;
	int cpu, ret = 0;
	ktime_t now;

	/* Without a broadcast device the CPU must not lose its own. */
	if (!tick_broadcast_device.evtdev)
		return -EBUSY;

	dev = tick_get_device(smp_processor_id())->evtdev;

	raw_spin_lock(&tick_broadcast_lock);
	bc = tick_broadcast_device.evtdev;
	cpu = smp_processor_id();

	if (state == TICK_BROADCAST_ENTER) {
		ret = broadcast_needs_cpu(bc, cpu);
		if (ret)
			goto out;

		if (tick_broadcast_device.mode == TICKDEV_MODE_PERIODIC) {
			if (bc->features & CE_FEAT_HRTIMER)
				ret = -EBUSY;
			goto out;
		}

		if (!cpumask_test_and_set_cpu(cpu, &tick_broadcast_oneshot_mask)) {
			WARN_ON_ONCE(cpumask_test_cpu(cpu, &tick_broadcast_pending_mask));

			broadcast_shutdown_local(bc, dev);

			/* The broadcast IPI will wake this CPU at once: do not
			 * enter the deep state. */
			if (cpumask_test_cpu(cpu, &tick_broadcast_force_mask)) {
				ret = -EBUSY;
			} else if (dev->next_event < bc->next_event) {
				tick_broadcast_set_event(bc, cpu, dev->next_event);
				/* The hrtimer pseudo device may have been bound
				 * here: then this CPU must keep running. */
				ret = broadcast_needs_cpu(bc, cpu);
				if (ret)
					cpumask_clear_cpu(cpu, &tick_broadcast_oneshot_mask);
			}
		}
	} else {
		if (cpumask_test_and_clear_cpu(cpu, &tick_broadcast_oneshot_mask)) {
			clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
			/* The broadcast handler already woke us for it. */
			if (cpumask_test_and_clear_cpu(cpu, &tick_broadcast_pending_mask))
				goto out;

			if (dev->next_event == KTIME_MAX)
				goto out;
			now = ktime_get();
			/* Expired while leaving idle: the pending broadcast
			 * interrupt runs the handler; reprogramming here could
			 * ping-pong between the two devices. */
			if (dev->next_event <= now) {
				cpumask_set_cpu(cpu, &tick_broadcast_force_mask);
				goto out;
			}
			tick_program_event(dev->next_event, 1);
		}
	}
out:
	raw_spin_unlock(&tick_broadcast_lock);
	return ret;
}

static void tick_broadcast_clear_oneshot(int cpu)
{
	cpumask_clear_cpu(cpu, &tick_broadcast_oneshot_mask);
	cpumask_clear_cpu(cpu, &tick_broadcast_pending_mask);
}

static void tick_broadcast_init_next_event(struct cpumask *mask, ktime_t expires)
{
	struct tick_device *td;
	int cpu;

	for_each_cpu(cpu, mask) {
		td = tick_get_device(cpu);
		if (td->evtdev)
			td->evtdev->next_event = expires;
	}
}

static void tick_broadcast_setup_oneshot(struct clock_event_device *bc)
{
	int cpu = smp_processor_id();

	if (!bc)
		return;

	if (bc->event_handler != tick_handle_oneshot_broadcast) {
		int was_periodic = clockevent_state_periodic(bc);

		bc->event_handler = tick_handle_oneshot_broadcast;

		/* CPUs still waiting for periodic broadcast keep being
		 * served, now by one-shot events. */
		cpumask_copy(&tmpmask, &tick_broadcast_mask);
		cpumask_clear_cpu(cpu, &tmpmask);
		cpumask_or(&tick_broadcast_oneshot_mask, &tick_broadcast_oneshot_mask, &tmpmask);

		if (was_periodic && !cpumask_empty(&tmpmask)) {
			clockevents_switch_state(bc, CLOCK_EVT_STATE_ONESHOT);
			tick_broadcast_init_next_event(&tmpmask, tick_next_period);
			tick_broadcast_set_event(bc, cpu, tick_next_period);
		} else {
			bc->next_event = KTIME_MAX;
		}
	} else {
		/* The first CPU to switch set the bits of every CPU of the
		 * periodic mask, this one's included. */
		tick_broadcast_clear_oneshot(cpu);
	}
}

void tick_broadcast_switch_to_oneshot(void)
{
	struct clock_event_device *bc;
	unsigned long flags;

	raw_spin_lock_irqsave(&tick_broadcast_lock, flags);

	tick_broadcast_device.mode = TICKDEV_MODE_ONESHOT;
	bc = tick_broadcast_device.evtdev;
	if (bc)
		tick_broadcast_setup_oneshot(bc);

	raw_spin_unlock_irqrestore(&tick_broadcast_lock, flags);
}

void hotplug_cpu__broadcast_tick_pull(unsigned int deadcpu)
{
	struct clock_event_device *bc;
	unsigned long flags;

	raw_spin_lock_irqsave(&tick_broadcast_lock, flags);
	bc = tick_broadcast_device.evtdev;

	if (bc && broadcast_needs_cpu(bc, deadcpu)) {
		/* Re-programming moves the hrtimer to this CPU. */
		clockevents_program_event(bc, bc->next_event, 1);
	}
	raw_spin_unlock_irqrestore(&tick_broadcast_lock, flags);
}

void tick_shutdown_broadcast_oneshot(unsigned int cpu)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&tick_broadcast_lock, flags);

	cpumask_clear_cpu((int)cpu, &tick_broadcast_oneshot_mask);
	cpumask_clear_cpu((int)cpu, &tick_broadcast_pending_mask);
	cpumask_clear_cpu((int)cpu, &tick_broadcast_force_mask);

	raw_spin_unlock_irqrestore(&tick_broadcast_lock, flags);
}

int tick_broadcast_oneshot_active(void)
{
	return tick_broadcast_device.mode == TICKDEV_MODE_ONESHOT;
}

bool tick_broadcast_oneshot_available(void)
{
	struct clock_event_device *bc = tick_broadcast_device.evtdev;

	return bc ? (bc->features & CE_FEAT_ONESHOT) : false;
}

bool tick_check_broadcast_expired(void)
{
	return cpumask_test_cpu(smp_processor_id(), &tick_broadcast_force_mask);
}

void tick_broadcast_init(void)
{
	cpumask_clear(&tick_broadcast_mask);
	cpumask_clear(&tick_broadcast_on);
	cpumask_clear(&tmpmask);
	cpumask_clear(&tick_broadcast_oneshot_mask);
	cpumask_clear(&tick_broadcast_pending_mask);
	cpumask_clear(&tick_broadcast_force_mask);
}

/* The hrtimer pseudo device. */

static struct hrtimer bctimer;

static int bc_shutdown(struct clock_event_device *evt)
{
	hrtimer_try_to_cancel(&bctimer);
	return 0;
}

static int bc_set_next(ktime_t expires, struct clock_event_device *bc)
{
	unsigned long flags;
	int bc_moved;

	/* Called from the idle path, where RCU is not watching: the timer
	 * code is entered as an interrupt would be. */
	local_irq_save(flags);
	rcu_irq_enter();
	bc_moved = hrtimer_try_to_cancel(&bctimer) >= 0;
	if (bc_moved)
		hrtimer_start(&bctimer, expires, HRTIMER_MODE_ABS_PINNED);
	rcu_irq_exit();
	local_irq_restore(flags);

	if (bc_moved) {
		bc->bound_on = smp_processor_id();
	} else if (bc->bound_on == smp_processor_id()) {
		/* The callback runs right now on this CPU and re-arms the
		 * timer with this expiry. */
		hrtimer_set_expires(&bctimer, expires);
	}
	return 0;
}

static struct clock_event_device ce_broadcast_hrtimer = {
	.event_handler = nullptr,
	.set_next_event = nullptr,
	.set_next_ktime = bc_set_next,
	.next_event = 0,
	.max_delta_ns = KTIME_MAX,
	.min_delta_ns = 1,
	.mult = 1,
	.shift = 0,
	.state_use_accessors = CLOCK_EVT_STATE_DETACHED,
	.features = CE_FEAT_ONESHOT | CE_FEAT_KTIME | CE_FEAT_HRTIMER,
	.retries = 0,
	.set_state_periodic = nullptr,
	.set_state_oneshot = nullptr,
	.set_state_oneshot_stopped = nullptr,
	.set_state_shutdown = bc_shutdown,
	.tick_resume = nullptr,
	.broadcast = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.min_delta_ticks = 1,
	.max_delta_ticks = ULONG_MAX,
	.name = "bc_hrtimer",
	.rating = 0,
	.irq = -1,
	.bound_on = -1,
	.cpumask = nullptr,
	.list = {},
	.owner = nullptr,
};

static enum hrtimer_restart bc_handler(struct hrtimer *t)
{
	ce_broadcast_hrtimer.event_handler(&ce_broadcast_hrtimer);

	if (clockevent_state_oneshot(&ce_broadcast_hrtimer))
		if (ce_broadcast_hrtimer.next_event != KTIME_MAX)
			return HRTIMER_RESTART;
	return HRTIMER_NORESTART;
}

void tick_setup_hrtimer_broadcast(void)
{
	hrtimer_init(&bctimer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	bctimer.function = bc_handler;
	ce_broadcast_hrtimer.cpumask = cpu_possible_mask;
	clockevents_register_device(&ce_broadcast_hrtimer);
}

KOVRA_END_DECLS
