/* Backing devices as the allocator sees them: waiting for write
 * congestion to clear. */
#ifndef KOVRA_BACKING_DEV_H
#define KOVRA_BACKING_DEV_H

#include <kovra/types.h>

#define BLK_RW_ASYNC 0
#define BLK_RW_SYNC 1

KOVRA_BEGIN_DECLS
/* Waits up to timeout jiffies for congestion of that kind to clear;
 * returns the jiffies left. */
long congestion_wait(int sync, long timeout);
KOVRA_END_DECLS

#endif
