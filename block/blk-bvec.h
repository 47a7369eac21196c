/* How two page vectors of block I/O relate in memory, for counting
 * segments and for the queue's boundary rules. */
#ifndef KOVRA_BLOCK_BLK_BVEC_H
#define KOVRA_BLOCK_BLK_BVEC_H

#include <kovra/blkdev.h>
#include <kovra/mm.h>

KOVRA_BEGIN_DECLS

static inline phys_addr_t bvec_to_phys(const struct bio_vec *bv)
{
	return ((phys_addr_t)page_to_pfn(bv->bv_page) << PAGE_SHIFT) + bv->bv_offset;
}

/* The second vector continues the first in physical memory.  (No Xen
 * guest support exists, whose machine frames could disagree.) */
static inline bool biovec_phys_mergeable(const struct bio_vec *a, const struct bio_vec *b)
{
	return bvec_to_phys(a) + a->bv_len == bvec_to_phys(b);
}

/* Both vectors lie in one window of the queue's segment boundary. */
static inline bool biovec_seg_boundary(const struct request_queue *q, const struct bio_vec *a,
				       const struct bio_vec *b)
{
	unsigned long mask = q->limits.seg_boundary_mask;

	return (bvec_to_phys(a) | mask) == ((bvec_to_phys(b) + b->bv_len - 1) | mask);
}

/* A vector at offset after prev would leave a hole the device's virtual
 * boundary cannot take. */
static inline bool bvec_gap_to_prev(const struct request_queue *q, const struct bio_vec *prev,
				    unsigned int offset)
{
	unsigned long mask = q->limits.virt_boundary_mask;

	if (!mask)
		return false;
	return (offset & mask) || ((prev->bv_offset + prev->bv_len) & mask);
}

KOVRA_END_DECLS

#endif
