/*
 * Page fragments: small buffers carved from the end of one 32 KiB
 * compound page (4 KiB when that cannot be had) downwards.  Every
 * fragment holds one reference on the page; the cache holds the rest in
 * pagecnt_bias, so handing out a fragment touches no atomic count.
 */
#ifndef KOVRA_PAGE_FRAG_H
#define KOVRA_PAGE_FRAG_H

#include <kovra/types.h>
#include <kovra/gfp.h>

#define PAGE_FRAG_CACHE_MAX_SIZE 32768
#define PAGE_FRAG_CACHE_MAX_ORDER 3

/* A piece of a page that buffers are built from (a socket's or a
 * task's): one reference held on the page. */
struct page_frag {
	struct page *page;
	u32 offset;
	u32 size;
};

/* Owned by one user, who provides the exclusion. */
struct page_frag_cache {
	void *va;			/* the current page, null when none */
	u16 offset;			/* bytes still free below the last fragment */
	u16 size;			/* 32768 or 4096 */
	unsigned int pagecnt_bias;	/* references the cache still holds */
	bool pfmemalloc;		/* the page came from the emergency reserve */
};
static_assert(PAGE_FRAG_CACHE_MAX_SIZE <= 65535 + 1 && (4096 << PAGE_FRAG_CACHE_MAX_ORDER) == 32768);

KOVRA_BEGIN_DECLS
void *__alloc_page_frag(struct page_frag_cache *nc, unsigned int fragsz, gfp_t gfp_mask);
void __free_page_frag(void *addr);
KOVRA_END_DECLS

#endif
