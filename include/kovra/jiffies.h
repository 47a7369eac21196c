/* The tick counter. */
#ifndef KOVRA_JIFFIES_H
#define KOVRA_JIFFIES_H

#include <kovra/types.h>

#define HZ 250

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
