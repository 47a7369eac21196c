/* rcu_sync: lets an updater switch the readers of a structure from a fast
 * path to a slow path for the duration of an update.  Entering costs one
 * grace period; the return to the fast path waits a grace period after
 * the last exit, and closely spaced updates merge. */
#ifndef KOVRA_RCU_SYNC_H
#define KOVRA_RCU_SYNC_H

#include <kovra/types.h>
#include <kovra/wait.h>
#include <kovra/rcupdate.h>

enum rcu_sync_type { RCU_SYNC = 0, RCU_SCHED_SYNC = 1, RCU_BH_SYNC = 2 };

/* gp_state */
enum { GP_IDLE = 0, GP_PENDING = 1, GP_PASSED = 2 };
/* cb_state */
enum { CB_IDLE = 0, CB_PENDING = 1, CB_REPLAY = 2 };

struct rcu_sync {
	int gp_state;
	int gp_count;		/* active updaters */
	wait_queue_head_t gp_wait;	/* its lock also guards this structure */
	int cb_state;
	struct rcu_head cb_head;
	enum rcu_sync_type gp_type;
};

KOVRA_BEGIN_DECLS
void rcu_sync_init(struct rcu_sync *rsp, enum rcu_sync_type type);
/* Before first use: readers start on the slow path. */
void rcu_sync_enter_start(struct rcu_sync *rsp);
void rcu_sync_enter(struct rcu_sync *rsp);
void rcu_sync_exit(struct rcu_sync *rsp);
void rcu_sync_dtor(struct rcu_sync *rsp);
void rcu_sync_func(struct rcu_head *rhp);
KOVRA_END_DECLS

/* Readers may take the fast path. */
static inline bool rcu_sync_is_idle(struct rcu_sync *rsp)
{
	return !READ_ONCE(rsp->gp_state);
}

#endif
