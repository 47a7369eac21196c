/* The tick counter and the clocksource built on it: the timekeeper's
 * clocksource from boot until a hardware counter is selected. */
#include <kovra/export.h>
#include <kovra/jiffies.h>
#include <kovra/clocksource.h>
#include <kovra/init.h>

KOVRA_BEGIN_DECLS

u64 jiffies_64 __aligned(64) = INITIAL_JIFFIES;

/* jiffies is jiffies_64 under its other name: on a 64-bit machine the
 * whole counter is read in one load. */
#ifdef KOVRA_HOST
asm(".globl _ZN5kovra7jiffiesE\n\t.set _ZN5kovra7jiffiesE, _ZN5kovra10jiffies_64E");
#else
asm(".globl jiffies\n\t.type jiffies, @object\n\t.set jiffies, jiffies_64\n\t"
    ".size jiffies, 8");
#endif
EXPORT_SYMBOL(jiffies_64);
EXPORT_SYMBOL(jiffies);

static cycle_t jiffies_read(struct clocksource *cs)
{
	return (cycle_t)jiffies;
}

/* One jiffy is TICK_NSEC ns; the shift is small because the counter is
 * only read once per tick anyway, and keeps 2^24 ticks convertible. */
#define JIFFIES_SHIFT 8

struct clocksource clocksource_jiffies = {
	.read = jiffies_read,
	.mask = CLOCKSOURCE_MASK(32),
	.mult = TICK_NSEC << JIFFIES_SHIFT,
	.shift = JIFFIES_SHIFT,
	.max_idle_ns = 0,
	.maxadj = 0,
	.archdata = {},
	.max_cycles = 10,
	.name = "jiffies",
	.list = {},
	.rating = 1,
};

static struct clocksource refined_jiffies;

static int __init init_jiffies_clocksource(void)
{
	return __clocksource_register(&clocksource_jiffies);
}
core_initcall(init_jiffies_clocksource);

struct clocksource *clocksource_default_clock(void)
{
	return &clocksource_jiffies;
}

int register_refined_jiffies(long cycles_per_second)
{
	u64 nsec_per_tick, shift_hz;
	long cycles_per_tick;

	refined_jiffies = clocksource_jiffies;
	refined_jiffies.name = "refined-jiffies";
	refined_jiffies.rating++;

	/* The real tick length from the tick device's input clock, in
	 * fixed point with 8 fraction bits. */
	cycles_per_tick = (cycles_per_second + HZ / 2) / HZ;
	shift_hz = (u64)cycles_per_second << 8;
	shift_hz += (u64)(cycles_per_tick / 2);
	shift_hz /= (u32)cycles_per_tick;
	nsec_per_tick = (u64)NSEC_PER_SEC << 8;
	nsec_per_tick += (u32)shift_hz / 2;
	nsec_per_tick /= (u32)shift_hz;

	refined_jiffies.mult = (u32)(nsec_per_tick << JIFFIES_SHIFT);
	__clocksource_register(&refined_jiffies);
	return 0;
}

KOVRA_END_DECLS
