/* The PIT's channel 0 as a clock event device: the boot tick on IRQ 0
 * until a better device takes over, and then a broadcast candidate. */
#include <asm/i8253.h>
#include <asm/io.h>
#include <asm/paravirt.h>
#include <asm/time.h>
#include <kovra/clockchips.h>
#include <kovra/cpumask.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>

KOVRA_BEGIN_DECLS

DEFINE_RAW_SPINLOCK(i8253_lock);

/* Every port write is followed by the platform's I/O delay: the PIT is a
 * slow device on the legacy bus. */
static inline void pit_out(u8 v, u16 port)
{
	outb(v, port);
	slow_down_io();
}

static int pit_shutdown(struct clock_event_device *evt)
{
	if (!clockevent_state_oneshot(evt) && !clockevent_state_periodic(evt))
		return 0;

	raw_spin_lock(&i8253_lock);
	pit_out(0x30, PIT_MODE);
	pit_out(0, PIT_CH0);
	pit_out(0, PIT_CH0);
	raw_spin_unlock(&i8253_lock);
	return 0;
}

static int pit_set_oneshot(struct clock_event_device *evt)
{
	raw_spin_lock(&i8253_lock);
	pit_out(0x38, PIT_MODE);
	raw_spin_unlock(&i8253_lock);
	return 0;
}

static int pit_set_periodic(struct clock_event_device *evt)
{
	raw_spin_lock(&i8253_lock);
	/* Rate generator, binary, low then high byte. */
	pit_out(0x34, PIT_MODE);
	pit_out(PIT_LATCH & 0xff, PIT_CH0);
	pit_out(PIT_LATCH >> 8, PIT_CH0);
	raw_spin_unlock(&i8253_lock);
	return 0;
}

static int pit_next_event(unsigned long delta, struct clock_event_device *evt)
{
	raw_spin_lock(&i8253_lock);
	pit_out(delta & 0xff, PIT_CH0);
	pit_out((delta >> 8) & 0xff, PIT_CH0);
	raw_spin_unlock(&i8253_lock);
	return 0;
}

struct clock_event_device i8253_clockevent = {
	.event_handler = nullptr,
	.set_next_event = pit_next_event,
	.set_next_ktime = nullptr,
	.next_event = 0,
	.max_delta_ns = 0,
	.min_delta_ns = 0,
	.mult = 0,
	.shift = 0,
	.state_use_accessors = CLOCK_EVT_STATE_DETACHED,
	.features = CE_FEAT_PERIODIC,
	.retries = 0,
	.set_state_periodic = pit_set_periodic,
	.set_state_oneshot = nullptr,
	.set_state_oneshot_stopped = nullptr,
	.set_state_shutdown = pit_shutdown,
	.tick_resume = nullptr,
	.broadcast = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.min_delta_ticks = 0,
	.max_delta_ticks = 0,
	.name = "pit",
	.rating = 0,
	.irq = 0,
	.bound_on = 0,
	.cpumask = nullptr,
	.list = {},
	.owner = nullptr,
};

void __init clockevent_i8253_init(bool oneshot)
{
	if (oneshot) {
		i8253_clockevent.features |= CE_FEAT_ONESHOT;
		i8253_clockevent.set_state_oneshot = pit_set_oneshot;
	}
	i8253_clockevent.cpumask = cpumask_of(smp_processor_id());
	clockevents_config_and_register(&i8253_clockevent, PIT_TICK_RATE, 0xF, 0x7FFF);
}

void __init setup_pit_timer(void)
{
	clockevent_i8253_init(true);
	global_clock_event = &i8253_clockevent;
}

KOVRA_END_DECLS
