/* Clock event devices: programmable timers that interrupt at a chosen
 * moment (one-shot) or at a fixed rate (periodic), registered by their
 * drivers and handed to the tick layer. */
#ifndef KOVRA_CLOCKCHIPS_H
#define KOVRA_CLOCKCHIPS_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/ktime.h>

struct cpumask;
struct module;

enum clock_event_state {
	CLOCK_EVT_STATE_DETACHED = 0,
	CLOCK_EVT_STATE_SHUTDOWN = 1,
	CLOCK_EVT_STATE_PERIODIC = 2,
	CLOCK_EVT_STATE_ONESHOT = 3,
	CLOCK_EVT_STATE_ONESHOT_STOPPED = 4,
};

#define CE_FEAT_PERIODIC	0x01
#define CE_FEAT_ONESHOT		0x02
#define CE_FEAT_KTIME		0x04
#define CE_FEAT_STOPS_IN_IDLE	0x08
#define CE_FEAT_DUMMY		0x10
#define CE_FEAT_DYNIRQ		0x20
#define CE_FEAT_PERCPU		0x40
#define CE_FEAT_HRTIMER		0x80

struct clock_event_device {
	void (*event_handler)(struct clock_event_device *dev);
	int (*set_next_event)(unsigned long cycles, struct clock_event_device *dev);
	int (*set_next_ktime)(ktime_t expires, struct clock_event_device *dev);
	ktime_t next_event;
	u64 max_delta_ns;
	u64 min_delta_ns;
	u32 mult;
	u32 shift;
	enum clock_event_state state_use_accessors;
	unsigned int features;
	unsigned long retries;
	int (*set_state_periodic)(struct clock_event_device *dev);
	int (*set_state_oneshot)(struct clock_event_device *dev);
	int (*set_state_oneshot_stopped)(struct clock_event_device *dev);
	int (*set_state_shutdown)(struct clock_event_device *dev);
	int (*tick_resume)(struct clock_event_device *dev);
	void (*broadcast)(const struct cpumask *mask);
	void (*suspend)(struct clock_event_device *dev);
	void (*resume)(struct clock_event_device *dev);
	unsigned long min_delta_ticks;
	unsigned long max_delta_ticks;
	const char *name;
	int rating;
	int irq;
	int bound_on;
	const struct cpumask *cpumask;
	struct list_head list;
	struct module *owner;
};

static inline enum clock_event_state clockevent_get_state(const struct clock_event_device *dev)
{
	return dev->state_use_accessors;
}

static inline bool clockevent_state_detached(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_DETACHED;
}

static inline bool clockevent_state_shutdown(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_SHUTDOWN;
}

static inline bool clockevent_state_periodic(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_PERIODIC;
}

static inline bool clockevent_state_oneshot(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_ONESHOT;
}

static inline bool clockevent_state_oneshot_stopped(const struct clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_ONESHOT_STOPPED;
}

KOVRA_BEGIN_DECLS
void clockevents_register_device(struct clock_event_device *dev);
void clockevents_config_and_register(struct clock_event_device *dev, u32 freq,
				     unsigned long min_delta, unsigned long max_delta);
void clockevents_config(struct clock_event_device *dev, u32 freq);
/* Cycles to nanoseconds, rounded as a lower bound (never below 1000). */
u64 clockevent_delta2ns(unsigned long latch, struct clock_event_device *evt);
int clockevents_update_freq(struct clock_event_device *dev, u32 freq);
/* Reconfigures for freq and re-arms in the current state (the broadcast
 * layer calls this under its own lock). */
int __clockevents_update_freq(struct clock_event_device *dev, u32 freq);
/* Arms the next event at an absolute monotonic time: 0, -ETIME when it
 * passed and force is false, or the device's error. */
int clockevents_program_event(struct clock_event_device *dev, ktime_t expires, bool force);
void clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state);
void clockevents_shutdown(struct clock_event_device *dev);
int clockevents_tick_resume(struct clock_event_device *dev);
/* Tick layer, under clockevents_lock: gives old back, takes new. */
void clockevents_exchange_device(struct clock_event_device *old,
				 struct clock_event_device *new_);
void clockevents_handle_noop(struct clock_event_device *dev);
int clockevents_unbind_device(struct clock_event_device *ced, int cpu);
void clockevents_suspend(void);
void clockevents_resume(void);
/* CPU-hotplug clean-up after cpu died. */
void tick_cleanup_dead_cpu(int cpu);
/* The sysfs read of a CPU's tick device ("current_device"): bytes written. */
ssize_t clockevents_show_current_device(int cpu, char *buf);
/* The sysfs write "unbind_device" of a CPU: count or a negative error. */
ssize_t clockevents_store_unbind_device(int cpu, const char *buf, size_t count);
KOVRA_END_DECLS

#endif
