/* Page fragments of block I/O and the cursor that walks them. */
#ifndef KOVRA_BVEC_H
#define KOVRA_BVEC_H

#include <kovra/types.h>

struct page;

struct bio_vec {
	struct page *bv_page;
	unsigned int bv_len;
	unsigned int bv_offset;
};
static_assert(sizeof(struct bio_vec) == 16);

/* A position inside a vector.  Copies are cheap, so clones share a vector
 * and keep a cursor of their own. */
struct bvec_iter {
	u64 bi_sector;			/* 512-byte units */
	unsigned int bi_size;		/* bytes still to go */
	unsigned int bi_idx;		/* the current bio_vec */
	unsigned int bi_bvec_done;	/* bytes of it already consumed */
};

/* The segment under the cursor, cut to what is left of it and of the
 * whole transfer. */
static inline struct bio_vec bvec_iter_bvec(const struct bio_vec *bvec, struct bvec_iter iter)
{
	const struct bio_vec *bv = &bvec[iter.bi_idx];
	unsigned int len = bv->bv_len - iter.bi_bvec_done;

	if (len > iter.bi_size)
		len = iter.bi_size;
	return { bv->bv_page, len, bv->bv_offset + iter.bi_bvec_done };
}

/* Moves the cursor bytes forward (callers never pass more than bi_size). */
static inline void bvec_iter_advance(const struct bio_vec *bv, struct bvec_iter *iter,
				     unsigned int bytes)
{
	while (bytes) {
		unsigned int len = bv[iter->bi_idx].bv_len - iter->bi_bvec_done;

		if (len > bytes)
			len = bytes;
		if (len > iter->bi_size)
			len = iter->bi_size;
		bytes -= len;
		iter->bi_size -= len;
		iter->bi_bvec_done += len;
		if (iter->bi_bvec_done == bv[iter->bi_idx].bv_len) {
			iter->bi_bvec_done = 0;
			iter->bi_idx++;
		}
		if (!iter->bi_size)
			break;
	}
}

#endif
