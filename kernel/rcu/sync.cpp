/* rcu_sync: the reader fast-path switch for updaters. */
#include <kovra/rcu_sync.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

static const struct {
	void (*sync)(void);
	void (*call)(struct rcu_head *head, rcu_callback_t func);
	void (*wait)(void);
} gp_ops[] = {
	[RCU_SYNC] = { synchronize_rcu, call_rcu_sched, rcu_barrier },
	[RCU_SCHED_SYNC] = { synchronize_sched, call_rcu_sched, rcu_barrier_sched },
	[RCU_BH_SYNC] = { synchronize_rcu_bh, call_rcu_bh, rcu_barrier_bh },
};

void rcu_sync_init(struct rcu_sync *rsp, enum rcu_sync_type type)
{
	memset(rsp, 0, sizeof(*rsp));
	init_waitqueue_head(&rsp->gp_wait);
	rsp->gp_type = type;
}
EXPORT_SYMBOL_GPL(rcu_sync_init);

void rcu_sync_enter_start(struct rcu_sync *rsp)
{
	rsp->gp_count++;
	rsp->gp_state = GP_PASSED;
}
EXPORT_SYMBOL_GPL(rcu_sync_enter_start);

static bool rcu_sync_passed(struct rcu_sync *rsp)
{
	return READ_ONCE(rsp->gp_state) == GP_PASSED;
}

void rcu_sync_enter(struct rcu_sync *rsp)
{
	bool need_wait, need_sync;

	spin_lock_irq(&rsp->gp_wait.lock);
	need_wait = rsp->gp_count++;
	need_sync = rsp->gp_state == GP_IDLE;
	if (need_sync)
		rsp->gp_state = GP_PENDING;
	spin_unlock_irq(&rsp->gp_wait.lock);

	BUG_ON(need_wait && need_sync);
	if (need_sync) {
		gp_ops[rsp->gp_type].sync();
		rsp->gp_state = GP_PASSED;
		wake_up_all(&rsp->gp_wait);
	} else if (need_wait) {
		DEFINE_WAIT(wait);

		for (;;) {
			prepare_to_wait(&rsp->gp_wait, &wait, TASK_UNINTERRUPTIBLE);
			if (rcu_sync_passed(rsp))
				break;
			schedule();
		}
		finish_wait(&rsp->gp_wait, &wait);
	} else {
		/* A callback of an earlier exit is pending; it will leave the
		 * state alone now that an updater is back. */
		BUG_ON(rsp->gp_state != GP_PASSED);
	}
}
EXPORT_SYMBOL_GPL(rcu_sync_enter);

void rcu_sync_func(struct rcu_head *rhp)
{
	struct rcu_sync *rsp = container_of(rhp, struct rcu_sync, cb_head);
	unsigned long flags;

	BUG_ON(rsp->gp_state != GP_PASSED);
	BUG_ON(rsp->cb_state == CB_IDLE);

	spin_lock_irqsave(&rsp->gp_wait.lock, flags);
	if (rsp->gp_count) {
		/* A new updater entered: readers stay on the slow path. */
		rsp->cb_state = CB_IDLE;
	} else if (rsp->cb_state == CB_REPLAY) {
		/* Another exit came meanwhile: one more grace period. */
		rsp->cb_state = CB_PENDING;
		gp_ops[rsp->gp_type].call(&rsp->cb_head, rcu_sync_func);
	} else {
		rsp->cb_state = CB_IDLE;
		rsp->gp_state = GP_IDLE;
	}
	spin_unlock_irqrestore(&rsp->gp_wait.lock, flags);
}
EXPORT_SYMBOL_GPL(rcu_sync_func);

void rcu_sync_exit(struct rcu_sync *rsp)
{
	spin_lock_irq(&rsp->gp_wait.lock);
	if (!--rsp->gp_count) {
		if (rsp->cb_state == CB_IDLE) {
			rsp->cb_state = CB_PENDING;
			gp_ops[rsp->gp_type].call(&rsp->cb_head, rcu_sync_func);
		} else if (rsp->cb_state == CB_PENDING) {
			rsp->cb_state = CB_REPLAY;
		}
	}
	spin_unlock_irq(&rsp->gp_wait.lock);
}
EXPORT_SYMBOL_GPL(rcu_sync_exit);

void rcu_sync_dtor(struct rcu_sync *rsp)
{
	int cb_state;

	BUG_ON(rsp->gp_count);

	spin_lock_irq(&rsp->gp_wait.lock);
	if (rsp->cb_state == CB_REPLAY)
		rsp->cb_state = CB_PENDING;
	cb_state = rsp->cb_state;
	spin_unlock_irq(&rsp->gp_wait.lock);

	if (cb_state != CB_IDLE) {
		gp_ops[rsp->gp_type].wait();
		BUG_ON(rsp->cb_state != CB_IDLE);
	}
}
EXPORT_SYMBOL_GPL(rcu_sync_dtor);

KOVRA_END_DECLS
