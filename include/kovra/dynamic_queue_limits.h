/* Dynamic queue limits: how many bytes a transmit queue may have
 * outstanding, adapted from completion feedback. */
#ifndef KOVRA_DYNAMIC_QUEUE_LIMITS_H
#define KOVRA_DYNAMIC_QUEUE_LIMITS_H

#include <kovra/types.h>
#include <kovra/bug.h>
#include <limits.h>

struct dql {
	/* enqueue side */
	unsigned int num_queued;	/* bytes ever queued */
	unsigned int adj_limit;		/* limit + num_completed */
	unsigned int last_obj_cnt;	/* bytes of the last enqueue */

	/* completion side, on a cache line of its own */
	alignas(64) unsigned int limit;
	unsigned int num_completed;	/* bytes ever completed */
	unsigned int prev_ovlimit;	/* over the limit at the previous completion */
	unsigned int prev_num_queued;
	unsigned int prev_last_obj_cnt;
	unsigned int lowest_slack;
	unsigned long slack_start_time;

	/* configuration */
	unsigned int max_limit;
	unsigned int min_limit;
	unsigned int slack_hold_time;
};

/* The largest object one enqueue may carry, and the largest limit. */
#define DQL_MAX_OBJECT (UINT_MAX / 16)
#define DQL_MAX_LIMIT ((UINT_MAX / 2) - DQL_MAX_OBJECT)
static_assert(DQL_MAX_LIMIT == 0x70000000u);

KOVRA_BEGIN_DECLS
static inline void dql_queued(struct dql *dql, unsigned int count)
{
	BUG_ON(count > DQL_MAX_OBJECT);
	dql->last_obj_cnt = count;
	/* the completion side reads these without a lock */
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	dql->num_queued += count;
}

static inline int dql_avail(const struct dql *dql)
{
	return (int)(__atomic_load_n(&dql->adj_limit, __ATOMIC_RELAXED) -
		     __atomic_load_n(&dql->num_queued, __ATOMIC_RELAXED));
}

void dql_completed(struct dql *dql, unsigned int count);
void dql_reset(struct dql *dql);
int dql_init(struct dql *dql, unsigned hold_time);
KOVRA_END_DECLS

#endif
