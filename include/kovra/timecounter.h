/* A nanosecond clock kept from a device's free-running cycle counter. */
#ifndef KOVRA_TIMECOUNTER_H
#define KOVRA_TIMECOUNTER_H

#include <kovra/types.h>
#include <kovra/clocksource.h>

KOVRA_BEGIN_DECLS

/* The device's counter and its conversion to nanoseconds. */
struct cyclecounter {
	cycle_t (*read)(const struct cyclecounter *cc);
	cycle_t mask;
	u32 mult;
	u32 shift;
};

struct timecounter {
	const struct cyclecounter *cc;
	cycle_t cycle_last;
	u64 nsec;
	/* Selects the fractional nanoseconds; frac carries them. */
	u64 mask;
	u64 frac;
};

void timecounter_init(struct timecounter *tc, const struct cyclecounter *cc, u64 start_tstamp);
u64 timecounter_read(struct timecounter *tc);
u64 timecounter_cyc2time(struct timecounter *tc, cycle_t cycle_tstamp);

KOVRA_END_DECLS

#endif
