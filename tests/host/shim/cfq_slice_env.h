/* The clock and counters of CFQ's slice stand-ins. */
#ifndef KOVRA_HOST_CFQ_SLICE_ENV_H
#define KOVRA_HOST_CFQ_SLICE_ENV_H

#include <kovra/types.h>

/* What ktime_get answers, in ns. */
extern u64 cfq_host_now;
/* Queues that notified their group of joining a tree. */
extern int cfq_host_group_adds;
/* Idle-timer starts and the last one's length. */
extern int cfq_host_timer_starts;
extern u64 cfq_host_timer_ns;
/* Requests handed to the dispatch list. */
extern int cfq_host_dispatched;

#endif
