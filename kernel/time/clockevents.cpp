/*
 * Clock event devices: the registry, nanosecond-to-cycle conversion,
 * state changes, programming with clamping and the minimum-delta retry,
 * hand-over to the tick layer and unbinding.
 *
 * Programming and state changes run on the owning CPU with interrupts
 * off and take no lock: a device's state is only touched by its CPU (or
 * by the broadcast code under its own lock).
 */
#include <kovra/clockchips.h>
#include <kovra/clocksource.h>
#include <kovra/tick.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/device.h>
#include <kovra/init.h>
#include <kovra/errno.h>
#include <kovra/irqflags.h>
#include <kovra/kernel.h>
#include <kovra/list.h>
#include <kovra/module.h>
#include <kovra/mutex.h>
#include <kovra/printk.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

static LIST_HEAD(clockevent_devices);
static LIST_HEAD(clockevents_released);
static DEFINE_RAW_SPINLOCK(clockevents_lock);
static DEFINE_MUTEX(clockevents_mutex);

/* The largest step of the minimum delta: one tick period at 250 Hz. */
#define MIN_DELTA_LIMIT 4000000ULL
#define MIN_DELTA_FLOOR 5000ULL

struct ce_unbind {
	struct clock_event_device *ce;
	int res;
};

static u64 cev_delta2ns(unsigned long latch, struct clock_event_device *evt, bool ismax)
{
	u64 clc = (u64)latch << evt->shift;
	u64 rnd;

	if (WARN_ON(!evt->mult))
		evt->mult = 1;
	rnd = (u64)evt->mult - 1;

	/* The shift overflowed: the largest value, without rounding. */
	if ((clc >> evt->shift) != (u64)latch)
		clc = ~0ULL;

	/*
	 * Round the minimum up so that converting back never undershoots;
	 * for devices faster than 1 GHz (mult above 1 << shift) round the
	 * maximum down, so that it never exceeds what the device takes.
	 */
	if ((~0ULL - clc > rnd) && (!ismax || evt->mult <= (1ULL << evt->shift)))
		clc += rnd;

	clc /= evt->mult;
	return clc > 1000 ? clc : 1000;
}

u64 clockevent_delta2ns(unsigned long latch, struct clock_event_device *evt)
{
	return cev_delta2ns(latch, evt, false);
}

void clockevents_config(struct clock_event_device *dev, u32 freq)
{
	u64 sec;

	if (!(dev->features & CE_FEAT_ONESHOT))
		return;

	/*
	 * Devices with counters wider than 32 bits are limited to ten
	 * minutes so that the conversion factors keep their precision.
	 */
	sec = dev->max_delta_ticks;
	sec /= freq;
	if (!sec)
		sec = 1;
	else if (sec > 600 && dev->max_delta_ticks > 0xffffffffUL)
		sec = 600;

	clocks_calc_mult_shift(&dev->mult, &dev->shift, NSEC_PER_SEC, freq, (u32)sec);
	dev->min_delta_ns = cev_delta2ns(dev->min_delta_ticks, dev, false);
	dev->max_delta_ns = cev_delta2ns(dev->max_delta_ticks, dev, true);
}

static int __clockevents_switch_state(struct clock_event_device *dev,
				      enum clock_event_state state)
{
	if (dev->features & CE_FEAT_DUMMY)
		return 0;

	switch (state) {
	case CLOCK_EVT_STATE_DETACHED:
	case CLOCK_EVT_STATE_SHUTDOWN:
		if (dev->set_state_shutdown)
			return dev->set_state_shutdown(dev);
		return 0;
	case CLOCK_EVT_STATE_PERIODIC:
		if (!(dev->features & CE_FEAT_PERIODIC))
			return -ENOSYS;
		if (dev->set_state_periodic)
			return dev->set_state_periodic(dev);
		return 0;
	case CLOCK_EVT_STATE_ONESHOT:
		if (!(dev->features & CE_FEAT_ONESHOT))
			return -ENOSYS;
		if (dev->set_state_oneshot)
			return dev->set_state_oneshot(dev);
		return 0;
	case CLOCK_EVT_STATE_ONESHOT_STOPPED:
		if (WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n",
			      clockevent_get_state(dev)))
			return -EINVAL;
		if (dev->set_state_oneshot_stopped)
			return dev->set_state_oneshot_stopped(dev);
		return -ENOSYS;
	default:
		return -ENOSYS;
	}
}

void clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state)
{
	if (clockevent_get_state(dev) == state)
		return;
	if (__clockevents_switch_state(dev, state))
		return;
	dev->state_use_accessors = state;

	/* A zero multiplier would turn every delta into zero cycles. */
	if (clockevent_state_oneshot(dev) && WARN_ON(!dev->mult))
		dev->mult = 1;
}

void clockevents_shutdown(struct clock_event_device *dev)
{
	clockevents_switch_state(dev, CLOCK_EVT_STATE_SHUTDOWN);
	dev->next_event = KTIME_MAX;
}

int clockevents_tick_resume(struct clock_event_device *dev)
{
	return dev->tick_resume ? dev->tick_resume(dev) : 0;
}

/*
 * Raises min_delta_ns for a device that keeps refusing its minimum: below
 * 5 us it becomes 5 us, then it grows by half up to one tick period.
 * Returns -ETIME once the limit was already reached.
 */
static int clockevents_increase_min_delta(struct clock_event_device *dev)
{
	if (dev->min_delta_ns >= MIN_DELTA_LIMIT) {
		printk_deferred(KERN_WARNING "CE: Reprogramming failure. Giving up\n");
		dev->next_event = KTIME_MAX;
		return -ETIME;
	}

	if (dev->min_delta_ns < MIN_DELTA_FLOOR)
		dev->min_delta_ns = MIN_DELTA_FLOOR;
	else
		dev->min_delta_ns += dev->min_delta_ns >> 1;
	if (dev->min_delta_ns > MIN_DELTA_LIMIT)
		dev->min_delta_ns = MIN_DELTA_LIMIT;

	printk_deferred(KERN_WARNING "CE: %s increased min_delta_ns to %llu nsec\n",
			dev->name ? dev->name : "?", (unsigned long long)dev->min_delta_ns);
	return 0;
}

/* Arms the device for its minimum delta, raising it after three refusals. */
static int clockevents_program_min_delta(struct clock_event_device *dev)
{
	for (int i = 0;;) {
		u64 delta = dev->min_delta_ns;
		unsigned long clc;

		dev->next_event = ktime_get() + (ktime_t)delta;
		if (clockevent_state_shutdown(dev))
			return 0;

		dev->retries++;
		clc = (unsigned long)((delta * dev->mult) >> dev->shift);
		if (dev->set_next_event(clc, dev) == 0)
			return 0;

		if (++i > 2) {
			if (clockevents_increase_min_delta(dev))
				return -ETIME;
			i = 0;
		}
	}
}

int clockevents_program_event(struct clock_event_device *dev, ktime_t expires, bool force)
{
	unsigned long clc;
	s64 delta;
	int rc;

	if (WARN_ON_ONCE(expires < 0))
		return -ETIME;

	dev->next_event = expires;
	if (clockevent_state_shutdown(dev))
		return 0;

	/* We must be in one-shot state here; carry on regardless. */
	WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n",
		  clockevent_get_state(dev));

	if (dev->features & CE_FEAT_KTIME)
		return dev->set_next_ktime(expires, dev);

	delta = expires - ktime_get();
	if (delta <= 0)
		return force ? clockevents_program_min_delta(dev) : -ETIME;

	if ((u64)delta > dev->max_delta_ns)
		delta = (s64)dev->max_delta_ns;
	if ((u64)delta < dev->min_delta_ns)
		delta = (s64)dev->min_delta_ns;

	clc = (unsigned long)(((u64)delta * dev->mult) >> dev->shift);
	rc = dev->set_next_event(clc, dev);

	return (rc && force) ? clockevents_program_min_delta(dev) : rc;
}

/* Offers the devices the tick layer gave back during a registration. */
static void clockevents_notify_released(void)
{
	struct clock_event_device *dev;

	while (!list_empty(&clockevents_released)) {
		dev = list_entry(clockevents_released.next, struct clock_event_device, list);
		list_del(&dev->list);
		list_add(&dev->list, &clockevent_devices);
		tick_check_new_device(dev);
	}
}

void clockevents_register_device(struct clock_event_device *dev)
{
	unsigned long flags;

	dev->state_use_accessors = CLOCK_EVT_STATE_DETACHED;

	if (!dev->cpumask) {
		WARN_ON_ONCE(num_possible_cpus() > 1);
		dev->cpumask = cpumask_of(smp_processor_id());
	}

	raw_spin_lock_irqsave(&clockevents_lock, flags);
	list_add(&dev->list, &clockevent_devices);
	tick_check_new_device(dev);
	clockevents_notify_released();
	raw_spin_unlock_irqrestore(&clockevents_lock, flags);
}

void clockevents_config_and_register(struct clock_event_device *dev, u32 freq,
				     unsigned long min_delta, unsigned long max_delta)
{
	dev->min_delta_ticks = min_delta;
	dev->max_delta_ticks = max_delta;
	clockevents_config(dev, freq);
	clockevents_register_device(dev);
}

int __clockevents_update_freq(struct clock_event_device *dev, u32 freq)
{
	clockevents_config(dev, freq);

	if (clockevent_state_oneshot(dev))
		return clockevents_program_event(dev, dev->next_event, false);

	if (clockevent_state_periodic(dev)) {
		if (dev->features & CE_FEAT_DUMMY)
			return 0;
		if (!(dev->features & CE_FEAT_PERIODIC))
			return -ENOSYS;
		return dev->set_state_periodic ? dev->set_state_periodic(dev) : 0;
	}
	return 0;
}

int clockevents_update_freq(struct clock_event_device *dev, u32 freq)
{
	unsigned long flags;
	int ret;

	local_irq_save(flags);
	ret = tick_broadcast_update_freq(dev, freq);
	if (ret == -ENODEV)
		ret = __clockevents_update_freq(dev, freq);
	local_irq_restore(flags);
	return ret;
}

void clockevents_handle_noop(struct clock_event_device *dev) {}

void clockevents_exchange_device(struct clock_event_device *old,
				 struct clock_event_device *new_)
{
	if (old) {
		module_put(old->owner);
		clockevents_switch_state(old, CLOCK_EVT_STATE_DETACHED);
		list_del(&old->list);
		list_add(&old->list, &clockevents_released);
	}

	if (new_) {
		BUG_ON(!clockevent_state_detached(new_));
		clockevents_shutdown(new_);
	}
}

void clockevents_suspend(void)
{
	struct clock_event_device *dev;

	list_for_each_entry_reverse(dev, &clockevent_devices, list)
		if (dev->suspend && !clockevent_state_detached(dev))
			dev->suspend(dev);
}

void clockevents_resume(void)
{
	struct clock_event_device *dev;

	list_for_each_entry(dev, &clockevent_devices, list)
		if (dev->resume && !clockevent_state_detached(dev))
			dev->resume(dev);
}

static bool cpumask_is_only(const struct cpumask *mask, int cpu)
{
	return cpumask_weight(mask) == 1 && cpumask_test_cpu(cpu, mask);
}

void tick_cleanup_dead_cpu(int cpu)
{
	struct clock_event_device *dev, *tmp;
	unsigned long flags;

	raw_spin_lock_irqsave(&clockevents_lock, flags);

	tick_shutdown_broadcast_oneshot(cpu);
	tick_shutdown_broadcast(cpu);
	tick_shutdown(cpu);

	list_for_each_entry_safe(dev, tmp, &clockevents_released, list)
		list_del(&dev->list);

	/* The dead CPU's own devices must have been given back. */
	list_for_each_entry_safe(dev, tmp, &clockevent_devices, list) {
		if (cpumask_is_only(dev->cpumask, cpu) && !tick_is_broadcast_device(dev)) {
			BUG_ON(!clockevent_state_detached(dev));
			list_del(&dev->list);
		}
	}
	raw_spin_unlock_irqrestore(&clockevents_lock, flags);
}

/* Finds a DETACHED device able to replace ced on this CPU; -EBUSY if none. */
static int clockevents_replace(struct clock_event_device *ced)
{
	struct clock_event_device *dev, *newdev = nullptr;

	list_for_each_entry(dev, &clockevent_devices, list) {
		if (dev == ced || !clockevent_state_detached(dev))
			continue;
		if (!tick_check_replacement(newdev, dev))
			continue;
		if (!try_module_get(dev->owner))
			continue;
		if (newdev)
			module_put(newdev->owner);
		newdev = dev;
	}
	if (newdev) {
		tick_install_replacement(newdev);
		list_del_init(&ced->list);
	}
	return newdev ? 0 : -EBUSY;
}

/* Runs on the CPU whose tick device is unbound: the tick layer only ever
 * changes the current CPU's device. */
static int __clockevents_try_unbind(struct clock_event_device *ced, int cpu)
{
	if (clockevent_state_detached(ced)) {
		list_del_init(&ced->list);
		return 0;
	}
	return ced == tick_get_device(cpu)->evtdev ? -EAGAIN : -EBUSY;
}

static void __clockevents_unbind(void *arg)
{
	struct ce_unbind *cu = (struct ce_unbind *)arg;
	int res;

	raw_spin_lock(&clockevents_lock);
	res = __clockevents_try_unbind(cu->ce, smp_processor_id());
	if (res == -EAGAIN)
		res = clockevents_replace(cu->ce);
	cu->res = res;
	raw_spin_unlock(&clockevents_lock);
}

static int clockevents_unbind(struct clock_event_device *ced, int cpu)
{
	struct ce_unbind cu = { ced, -ENODEV };

	smp_call_function_single(cpu, __clockevents_unbind, &cu, 1);
	return cu.res;
}

int clockevents_unbind_device(struct clock_event_device *ced, int cpu)
{
	int ret;

	mutex_lock(&clockevents_mutex);
	ret = clockevents_unbind(ced, cpu);
	mutex_unlock(&clockevents_mutex);
	return ret;
}

ssize_t clockevents_store_unbind_device(int cpu, const char *buf, size_t count)
{
	char name[32];
	struct clock_event_device *ce = nullptr, *iter;
	ssize_t ret = sysfs_get_uname(buf, name, count);

	if (ret < 0)
		return ret;

	ret = -ENODEV;
	mutex_lock(&clockevents_mutex);
	raw_spin_lock_irq(&clockevents_lock);
	list_for_each_entry(iter, &clockevent_devices, list) {
		if (iter->name && !strcmp(iter->name, name)) {
			ret = __clockevents_try_unbind(iter, cpu);
			ce = iter;
			break;
		}
	}
	raw_spin_unlock_irq(&clockevents_lock);
	/* The device is CPU cpu's tick device: replace it there. */
	if (ret == -EAGAIN)
		ret = clockevents_unbind(ce, cpu);
	mutex_unlock(&clockevents_mutex);
	return ret ? ret : (ssize_t)count;
}

ssize_t clockevents_show_current_device(int cpu, char *buf)
{
	struct tick_device *td;
	ssize_t count = 0;

	raw_spin_lock_irq(&clockevents_lock);
	td = tick_get_device(cpu);
	if (td && td->evtdev)
		count = snprintf(buf, 4096, "%s\n", td->evtdev->name);
	raw_spin_unlock_irq(&clockevents_lock);
	return count;
}

/* --- /sys/devices/system/clockevents --- */

static struct bus_type clockevents_subsys = { "clockevents", "clockevent" };
static DEFINE_PER_CPU(struct device, tick_percpu_dev);
/* "broadcast": the device that serves CPUs whose own stops in idle. */
static struct device tick_bc_dev;

static ssize_t sysfs_show_current_tick_dev(struct device *dev, struct device_attribute *attr,
					   char *buf)
{
	struct tick_device *td;
	ssize_t count = 0;

	if (dev != &tick_bc_dev)
		return clockevents_show_current_device((int)dev->id, buf);

	raw_spin_lock_irq(&clockevents_lock);
	td = tick_get_broadcast_device();
	if (td && td->evtdev)
		count = snprintf(buf, 4096, "%s\n", td->evtdev->name);
	raw_spin_unlock_irq(&clockevents_lock);
	return count;
}

static ssize_t sysfs_unbind_tick_dev(struct device *dev, struct device_attribute *attr,
				     const char *buf, size_t count)
{
	return clockevents_store_unbind_device((int)dev->id, buf, count);
}

static DEVICE_ATTR(current_device, 0444, sysfs_show_current_tick_dev, nullptr);
static DEVICE_ATTR(unbind_device, 0200, nullptr, sysfs_unbind_tick_dev);

static int clockevents_init_sysfs(void)
{
	unsigned int cpu;
	int err = subsys_system_register(&clockevents_subsys, nullptr);

	if (err)
		return err;

	for_each_possible_cpu(cpu) {
		struct device *dev = &per_cpu(tick_percpu_dev, cpu);

		dev->id = cpu;
		dev->bus = &clockevents_subsys;
		err = device_register(dev);
		if (!err)
			err = device_create_file(dev, &dev_attr_current_device);
		if (!err)
			err = device_create_file(dev, &dev_attr_unbind_device);
		if (err)
			return err;
	}

	tick_bc_dev.init_name = "broadcast";
	tick_bc_dev.id = 0;
	tick_bc_dev.bus = &clockevents_subsys;
	err = device_register(&tick_bc_dev);
	if (!err)
		err = device_create_file(&tick_bc_dev, &dev_attr_current_device);
	return err;
}
device_initcall(clockevents_init_sysfs);

KOVRA_END_DECLS
