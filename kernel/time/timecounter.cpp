/* Time counters: nanoseconds accumulated from a device's cycle counter,
 * with the fractional nanoseconds carried so that frequent reads lose no
 * time. */
#include <kovra/timecounter.h>

KOVRA_BEGIN_DECLS

void timecounter_init(struct timecounter *tc, const struct cyclecounter *cc, u64 start_tstamp)
{
	tc->cc = cc;
	tc->cycle_last = cc->read(cc);
	tc->nsec = start_tstamp;
	tc->mask = (1ULL << cc->shift) - 1;
	tc->frac = 0;
}

static u64 cyclecounter_cyc2ns(const struct cyclecounter *cc, cycle_t cycles, u64 mask, u64 *frac)
{
	u64 ns = cycles * cc->mult + *frac;

	*frac = ns & mask;
	return ns >> cc->shift;
}

u64 timecounter_read(struct timecounter *tc)
{
	cycle_t cycle_now = tc->cc->read(tc->cc);
	cycle_t cycle_delta = (cycle_now - tc->cycle_last) & tc->cc->mask;

	tc->nsec += cyclecounter_cyc2ns(tc->cc, cycle_delta, tc->mask, &tc->frac);
	tc->cycle_last = cycle_now;
	return tc->nsec;
}

/* A time stamp taken shortly before cycle_last lies in the past, not
 * nearly a whole counter period ahead. */
static u64 cc_cyc2ns_backwards(const struct cyclecounter *cc, cycle_t cycles, u64 frac)
{
	return (cycles * cc->mult - frac) >> cc->shift;
}

u64 timecounter_cyc2time(struct timecounter *tc, cycle_t cycle_tstamp)
{
	u64 delta = (cycle_tstamp - tc->cycle_last) & tc->cc->mask;
	u64 nsec = tc->nsec, frac = tc->frac;

	if (delta > tc->cc->mask / 2) {
		delta = (tc->cycle_last - cycle_tstamp) & tc->cc->mask;
		nsec -= cc_cyc2ns_backwards(tc->cc, delta, frac);
	} else {
		nsec += cyclecounter_cyc2ns(tc->cc, delta, tc->mask, &frac);
	}
	return nsec;
}

KOVRA_END_DECLS
