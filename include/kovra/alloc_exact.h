/* Allocations of an exact number of pages: the next power-of-two block,
 * with the unused tail pages given back at once. */
#ifndef KOVRA_ALLOC_EXACT_H
#define KOVRA_ALLOC_EXACT_H

#include <kovra/types.h>
#include <kovra/gfp.h>

KOVRA_BEGIN_DECLS
/* Direct-map address of size bytes of whole pages, or null. */
void *alloc_pages_exact(size_t size, gfp_t gfp_mask);
/* The same from nid's zone list (-1: this CPU's node). */
void *alloc_pages_exact_nid(int nid, size_t size, gfp_t gfp_mask);
void free_pages_exact(void *virt, size_t size);
/* Splits the block at addr into single pages and frees those past size. */
void *make_alloc_exact(unsigned long addr, unsigned int order, size_t size);
KOVRA_END_DECLS

#endif
