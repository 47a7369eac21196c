/* Media-change polling of removable disks: the per-disk record. */
#ifndef KOVRA_DISK_EVENTS_H
#define KOVRA_DISK_EVENTS_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/spinlock.h>
#include <kovra/workqueue.h>

struct gendisk;

/* One per disk whose driver can be asked for events. */
struct disk_events {
	struct list_head node;		/* on disk_events, under disk_events_mutex */
	struct gendisk *disk;
	spinlock_t lock;		/* block, pending, clearing, scheduling */
	struct mutex block_mutex;	/* the first blocker finishes cancelling */
	int block;			/* checks run only at 0 */
	unsigned int pending;		/* seen and not yet cleared */
	unsigned int clearing;		/* for the next check to clear */
	long poll_msecs;		/* -1: the default */
	struct delayed_work dwork;
};

KOVRA_BEGIN_DECLS
/* The poll interval of disks that leave it to the default, in ms; 0: not
 * polled. */
extern unsigned long disk_events_dfl_poll_msecs;
void disk_events_workfn(struct work_struct *work);
KOVRA_END_DECLS

#endif
