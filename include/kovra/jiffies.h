/* The tick counter. */
#ifndef KOVRA_JIFFIES_H
#define KOVRA_JIFFIES_H

#include <kovra/types.h>

#define HZ 250
#define TICK_NSEC (1000000000UL / HZ)

/* Tick values wrap: they are compared by the sign of their difference. */
#define time_after(a, b)	((long)((b) - (a)) < 0)
#define time_before(a, b)	time_after(b, a)
#define time_after_eq(a, b)	((long)((a) - (b)) >= 0)
#define time_before_eq(a, b)	time_after_eq(b, a)

/* Tick comparisons that stay right across the counter's wrap. */
#define time_after(a, b)	((long)((b) - (a)) < 0)
#define time_before(a, b)	time_after(b, a)
#define time_after_eq(a, b)	((long)((a) - (b)) >= 0)
#define time_before_eq(a, b)	time_after_eq(b, a)

KOVRA_BEGIN_DECLS
extern u64 jiffies_64;
extern volatile unsigned long jiffies;
/* Milliseconds to ticks, rounding up. */
unsigned long __msecs_to_jiffies(const unsigned int m);
static inline unsigned long msecs_to_jiffies(const unsigned int m)
{
	return __msecs_to_jiffies(m);
}
KOVRA_END_DECLS

#endif
