/* The move-to-front array of the per-CPU buffer lookup cache. */
#include "buffer_lru.h"

KOVRA_BEGIN_DECLS

int bh_lru_hit(struct buffer_head *bhs[BH_LRU_SIZE], struct block_device *bdev, sector_t block,
	       size_t size)
{
	for (int i = 0; i < BH_LRU_SIZE; i++) {
		struct buffer_head *bh = bhs[i];

		if (!bh)
			break;
		if (bh->b_blocknr == block && bh->b_bdev == bdev && bh->b_size == size) {
			for (int j = i; j > 0; j--)
				bhs[j] = bhs[j - 1];
			bhs[0] = bh;
			return i;
		}
	}
	return -1;
}

struct buffer_head *bh_lru_push(struct buffer_head *bhs[BH_LRU_SIZE], struct buffer_head *bh,
				bool *dup)
{
	struct buffer_head *next[BH_LRU_SIZE];
	struct buffer_head *evictee = nullptr;
	int out = 0;

	*dup = false;
	if (bhs[0] == bh) {
		*dup = true;
		return nullptr;
	}
	next[out++] = bh;
	for (int in = 0; in < BH_LRU_SIZE; in++) {
		struct buffer_head *old = bhs[in];

		if (!old)
			continue;
		if (old == bh) {
			*dup = true;
			continue;
		}
		if (out < BH_LRU_SIZE)
			next[out++] = old;
		else
			evictee = old;
	}
	while (out < BH_LRU_SIZE)
		next[out++] = nullptr;
	for (int i = 0; i < BH_LRU_SIZE; i++)
		bhs[i] = next[i];
	return evictee;
}

KOVRA_END_DECLS
