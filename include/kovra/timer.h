/* Wheel timers: a function called once, in softirq context, at or after
 * the tick count in expires. */
#ifndef KOVRA_TIMER_H
#define KOVRA_TIMER_H

#include <kovra/types.h>
#include <kovra/jiffies.h>

struct timer_list {
	struct hlist_node entry;
	unsigned long expires;
	void (*function)(unsigned long);
	unsigned long data;
	u32 flags;
};

/* Armed, and neither fired nor removed yet. */
static inline int timer_pending(const struct timer_list *timer)
{
	return timer->entry.pprev != nullptr;
}

KOVRA_BEGIN_DECLS
/* Arms a timer that is not pending at its expires value. */
void add_timer(struct timer_list *timer);
/* Arms a timer that is not pending on the wheel of the given CPU. */
void add_timer_on(struct timer_list *timer, int cpu);
/* Disarms a timer; 1 when it was pending, 0 when not. */
int del_timer(struct timer_list *timer);
/* A relative delay rounded so that its expiry falls on a whole second. */
unsigned long round_jiffies_relative(unsigned long j);
/* The same with a per-CPU skew, so that CPUs do not all wake together. */
unsigned long __round_jiffies_relative(unsigned long j, int cpu);
KOVRA_END_DECLS

#endif
