/* Page fragments of block I/O. */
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

#endif
