/* The writeback domain record alone, for the records that embed one
 * (the global domain, each memory group's). */
#ifndef KOVRA_WB_DOMAIN_H
#define KOVRA_WB_DOMAIN_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>
#include <kovra/timer.h>
#include <kovra/flex_proportions.h>

/* A writeback domain: the completions its wbs share the threshold by, and
 * the hard limit that follows the threshold. */
struct wb_domain {
	spinlock_t lock;
	struct fprop_global completions;
	struct timer_list period_timer;
	unsigned long period_time;		/* 0: aging stopped */
	unsigned long dirty_limit_tstamp;
	unsigned long dirty_limit;
};

#endif
