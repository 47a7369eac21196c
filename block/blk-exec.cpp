/* Executing a prepared pass-through request: with a callback, or waiting
 * for it. */
#include <kovra/kernel.h>
#include <kovra/blk-mq.h>
#include <kovra/bug.h>
#include <kovra/completion.h>
#include <kovra/elevator.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/irqflags.h>
#include <kovra/jiffies.h>
#include <kovra/nmi.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include "blk.h"

KOVRA_BEGIN_DECLS

/* The waiter's stack may go as soon as it is woken: signalled last. */
static void blk_end_sync_rq(struct request *rq, int error)
{
	struct completion *waiting = (struct completion *)rq->end_io_data;

	rq->end_io_data = nullptr;
	complete(waiting);
}

void blk_execute_rq_nowait(struct request_queue *q, struct gendisk *bd_disk, struct request *rq,
			   int at_head, rq_end_io_fn *done)
{
	int where = at_head ? ELEVATOR_INSERT_FRONT : ELEVATOR_INSERT_BACK;

	WARN_ON(irqs_disabled());
	WARN_ON(rq->cmd_type == REQ_TYPE_FS);

	rq->rq_disk = bd_disk;
	rq->end_io = done;

	if (q->mq_ops) {
		blk_mq_insert_request(rq, at_head, true, false);
		return;
	}

	spin_lock_irq(q->queue_lock);
	if (unlikely(blk_queue_dying(q))) {
		rq->cmd_flags |= REQ_QUIET;
		rq->errors = -ENXIO;
		__blk_end_request_all(rq, rq->errors);
		spin_unlock_irq(q->queue_lock);
		return;
	}
	__elv_add_request(q, rq, where);
	__blk_run_queue(q);
	spin_unlock_irq(q->queue_lock);
}
EXPORT_SYMBOL_GPL(blk_execute_rq_nowait);

int blk_execute_rq(struct request_queue *q, struct gendisk *bd_disk, struct request *rq, int at_head)
{
	struct completion wait;
	unsigned char sense[96];
	unsigned long hang_check;
	int err = 0;

	if (!rq->sense) {
		memset(sense, 0, sizeof(sense));
		rq->sense = sense;
		rq->sense_len = 0;
	}

	init_completion(&wait);
	rq->end_io_data = &wait;
	blk_execute_rq_nowait(q, bd_disk, rq, at_head, blk_end_sync_rq);

	/* Long commands must not look like a hung task. */
	hang_check = sysctl_hung_task_timeout_secs;
	if (hang_check)
		while (!wait_for_completion_io_timeout(&wait, hang_check * (HZ / 2)))
			;
	else
		wait_for_completion_io(&wait);

	if (rq->errors)
		err = -EIO;
	if (rq->sense == sense) {
		rq->sense = nullptr;
		rq->sense_len = 0;
	}
	return err;
}
EXPORT_SYMBOL(blk_execute_rq);

KOVRA_END_DECLS
