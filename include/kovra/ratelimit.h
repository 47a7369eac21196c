/* Rate limiting of noisy messages: at most `burst` messages per
 * `interval` ticks; the rest are counted and reported when the next
 * interval starts. */
#ifndef KOVRA_RATELIMIT_H
#define KOVRA_RATELIMIT_H

#include <kovra/types.h>
#include <kovra/jiffies.h>
#include <kovra/spinlock_types.h>

#define DEFAULT_RATELIMIT_INTERVAL (5 * HZ)
#define DEFAULT_RATELIMIT_BURST    10

/* The owner reports the suppressed count itself, on release. */
#define RATELIMIT_MSG_ON_RELEASE 1UL

struct ratelimit_state {
	raw_spinlock_t lock;
	int interval;        /* ticks; 0 disables limiting */
	int burst;           /* messages allowed per interval */
	int printed;
	int missed;
	unsigned long begin; /* start of the interval; 0: not started */
	unsigned long flags;
};

#define RATELIMIT_STATE_INIT(name, interval_init, burst_init)             \
	{ __RAW_SPIN_LOCK_UNLOCKED((name).lock), (interval_init), (burst_init), 0, 0, 0, 0 }

#define DEFINE_RATELIMIT_STATE(name, interval_init, burst_init)           \
	struct ratelimit_state name = RATELIMIT_STATE_INIT(name, interval_init, burst_init)

KOVRA_BEGIN_DECLS
static inline void ratelimit_state_init(struct ratelimit_state *rs, int interval, int burst)
{
	rs->lock.raw_lock.val = 0;
	rs->interval = interval;
	rs->burst = burst;
	rs->printed = 0;
	rs->missed = 0;
	rs->begin = 0;
	rs->flags = 0;
}

static inline void ratelimit_set_flags(struct ratelimit_state *rs, unsigned long flags)
{
	rs->flags = flags;
}

/* 1 when the caller may print, 0 when the message is suppressed. */
int ___ratelimit(struct ratelimit_state *rs, const char *func);
KOVRA_END_DECLS

#define __ratelimit(state) ___ratelimit(state, __func__)

#endif
