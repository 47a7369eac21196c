/* The move-to-front array behind the per-CPU buffer lookup cache, kept
 * apart from the per-CPU state so that it can be tested on its own. */
#ifndef KOVRA_FS_BUFFER_LRU_H
#define KOVRA_FS_BUFFER_LRU_H

#include <kovra/buffer_head.h>

#define BH_LRU_SIZE 16

KOVRA_BEGIN_DECLS
/* The slot of the buffer for (bdev, block, size), moved to slot 0 with the
 * slots before it shifted down by one; -1 on a miss (nothing moves). */
int bh_lru_hit(struct buffer_head *bhs[BH_LRU_SIZE], struct block_device *bdev, sector_t block,
	       size_t size);
/* Puts bh in slot 0 and the other entries after it in order.  Returns the
 * entry that no longer fits (its cache reference is the caller's to
 * drop), or null; *dup tells that bh was already cached elsewhere, so the
 * reference it held there carries over.  Nothing changes when bh already
 * is in slot 0 (*dup set too). */
struct buffer_head *bh_lru_push(struct buffer_head *bhs[BH_LRU_SIZE], struct buffer_head *bh,
				bool *dup);
KOVRA_END_DECLS

#endif
