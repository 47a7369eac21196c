/* The block layer as tasks that go to sleep call it. */
#ifndef KOVRA_BLKDEV_H
#define KOVRA_BLKDEV_H

#include <kovra/types.h>

#include <kovra/list.h>

struct task_struct;

/* Requests a task collects between blk_start_plug and blk_finish_plug, to
 * be dispatched together; lives on that task's stack. */
struct blk_plug {
	struct list_head list;
	struct list_head mq_list;
	struct list_head cb_list;
};

KOVRA_BEGIN_DECLS
void blk_start_plug(struct blk_plug *plug);
void blk_finish_plug(struct blk_plug *plug);
/* Submits the requests a task collected in its plug before it sleeps. */
void blk_schedule_flush_plug(struct task_struct *tsk);
KOVRA_END_DECLS

#endif
