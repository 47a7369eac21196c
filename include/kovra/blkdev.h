/* The block layer as tasks that go to sleep call it. */
#ifndef KOVRA_BLKDEV_H
#define KOVRA_BLKDEV_H

#include <kovra/types.h>

struct task_struct;

KOVRA_BEGIN_DECLS
/* Submits the requests a task collected in its plug before it sleeps. */
void blk_schedule_flush_plug(struct task_struct *tsk);
KOVRA_END_DECLS

#endif
