/* Backing devices as the allocator sees them: waiting for write
 * congestion to clear. */
#ifndef KOVRA_BACKING_DEV_H
#define KOVRA_BACKING_DEV_H

#include <kovra/types.h>

#define BLK_RW_ASYNC 0
#define BLK_RW_SYNC 1

struct pglist_data;

KOVRA_BEGIN_DECLS
/* Waits up to timeout jiffies for congestion of that kind to clear;
 * returns the jiffies left. */
long congestion_wait(int sync, long timeout);
/* Dirty limits of writeback. */
bool node_dirty_ok(struct pglist_data *pgdat);
KOVRA_END_DECLS

#endif
