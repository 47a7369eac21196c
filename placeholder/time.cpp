/* Tick counter and timer wheel: not built yet.  The counter stands still
 * and an armed timer never fires, which only delays the work it would do
 * (the periodic stirring of the pseudo-random generator). */
#include <kovra/jiffies.h>
#include <kovra/timer.h>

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
