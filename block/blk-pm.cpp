/* Runtime power management of request-based queues: the queue counts the
 * requests that are not power-management commands, lets its device
 * suspend only when none is pending, holds ordinary requests back while
 * the device is not active, and runs again once it is.  The driver calls
 * the pre and post hooks from its runtime suspend and resume callbacks. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/pm_runtime.h>
#include <kovra/spinlock.h>

KOVRA_BEGIN_DECLS

void blk_pm_runtime_init(struct request_queue *q, struct device *dev)
{
	q->dev = dev;
	q->rpm_status = RPM_ACTIVE;
	/* No autosuspend until the driver sets a delay of its own. */
	pm_runtime_set_autosuspend_delay(q->dev, -1);
	pm_runtime_use_autosuspend(q->dev);
}
EXPORT_SYMBOL(blk_pm_runtime_init);

int blk_pre_runtime_suspend(struct request_queue *q)
{
	int ret = 0;

	if (!q->dev)
		return ret;
	spin_lock_irq(q->queue_lock);
	if (q->nr_pending) {
		ret = -EBUSY;
		pm_runtime_mark_last_busy(q->dev);
	} else {
		q->rpm_status = RPM_SUSPENDING;
	}
	spin_unlock_irq(q->queue_lock);
	return ret;
}
EXPORT_SYMBOL(blk_pre_runtime_suspend);

void blk_post_runtime_suspend(struct request_queue *q, int err)
{
	if (!q->dev)
		return;
	spin_lock_irq(q->queue_lock);
	if (!err) {
		q->rpm_status = RPM_SUSPENDED;
	} else {
		q->rpm_status = RPM_ACTIVE;
		pm_runtime_mark_last_busy(q->dev);
	}
	spin_unlock_irq(q->queue_lock);
}
EXPORT_SYMBOL(blk_post_runtime_suspend);

void blk_pre_runtime_resume(struct request_queue *q)
{
	if (!q->dev)
		return;
	spin_lock_irq(q->queue_lock);
	q->rpm_status = RPM_RESUMING;
	spin_unlock_irq(q->queue_lock);
}
EXPORT_SYMBOL(blk_pre_runtime_resume);

void blk_post_runtime_resume(struct request_queue *q, int err)
{
	if (!q->dev)
		return;
	spin_lock_irq(q->queue_lock);
	if (!err) {
		q->rpm_status = RPM_ACTIVE;
		/* What was held back goes now. */
		__blk_run_queue(q);
		pm_runtime_mark_last_busy(q->dev);
		pm_request_autosuspend(q->dev);
	} else {
		q->rpm_status = RPM_SUSPENDED;
	}
	spin_unlock_irq(q->queue_lock);
}
EXPORT_SYMBOL(blk_post_runtime_resume);

void blk_set_runtime_active(struct request_queue *q)
{
	if (!q->dev)
		return;
	spin_lock_irq(q->queue_lock);
	q->rpm_status = RPM_ACTIVE;
	pm_runtime_mark_last_busy(q->dev);
	pm_request_autosuspend(q->dev);
	spin_unlock_irq(q->queue_lock);
}
EXPORT_SYMBOL(blk_set_runtime_active);

/* The request path's side, under the queue lock. */

void blk_pm_put_request(struct request *rq)
{
	struct request_queue *q = rq->q;

	if (q->dev && !(rq->cmd_flags & REQ_PM) && !--q->nr_pending)
		pm_runtime_mark_last_busy(q->dev);
}

void blk_pm_requeue_request(struct request *rq)
{
	struct request_queue *q = rq->q;

	if (q->dev && !(rq->cmd_flags & REQ_PM))
		q->nr_pending--;
}

void blk_pm_add_request(struct request_queue *q, struct request *rq)
{
	if (q->dev && !(rq->cmd_flags & REQ_PM) && q->nr_pending++ == 0 &&
	    (q->rpm_status == RPM_SUSPENDED || q->rpm_status == RPM_SUSPENDING))
		pm_request_resume(q->dev);
}

/* Whether the driver may see rq now. */
bool blk_pm_may_dispatch(struct request_queue *q, struct request *rq)
{
	if (!q->dev)
		return true;
	if (q->rpm_status == RPM_SUSPENDED)
		return false;
	return q->rpm_status == RPM_ACTIVE || (rq->cmd_flags & REQ_PM);
}

KOVRA_END_DECLS
