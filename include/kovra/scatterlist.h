/* Scatter-gather lists: memory scattered over pages as (page, offset,
 * length) elements, built from page-sized chunks joined by chain
 * elements; a page iterator and a mapping iterator walk them. */
#ifndef KOVRA_SCATTERLIST_H
#define KOVRA_SCATTERLIST_H

#include <kovra/types.h>
#include <kovra/gfp.h>
#include <kovra/bug.h>
#include <kovra/mm_types.h>
#include <asm/page.h>


struct scatterlist {
	unsigned long page_link;
	unsigned int offset;
	unsigned int length;
	dma_addr_t dma_address;
	unsigned int dma_length;
};
static_assert(sizeof(struct scatterlist) == 32);

/* Low bits of page_link: a chain element, the last element. */
#define SG_CHAIN	0x01UL
#define SG_END		0x02UL
#define SG_PAGE_LINK_MASK	(SG_CHAIN | SG_END)

/* Elements in one page-sized chunk. */
#define SG_MAX_SINGLE_ALLOC	(PAGE_SIZE / sizeof(struct scatterlist))
/* Chunk size of pool-backed chained tables. */
#define SG_CHUNK_SIZE	128

struct sg_table {
	struct scatterlist *sgl;
	unsigned int nents;
	unsigned int orig_nents;
};

struct sg_page_iter {
	struct scatterlist *sg;
	unsigned int sg_pgoffset;
	unsigned int __nents;
	int __pg_advance;
};

/* Mapping iterator flags. */
#define SG_MITER_ATOMIC		(1 << 0)	/* map with page faults disabled */
#define SG_MITER_TO_SG		(1 << 1)	/* data is written into the list */
#define SG_MITER_FROM_SG	(1 << 2)	/* data is read from the list */

struct sg_mapping_iter {
	struct page *page;
	void *addr;
	size_t length;
	size_t consumed;
	struct sg_page_iter piter;
	unsigned int __offset;
	unsigned int __remaining;
	unsigned int __flags;
};

typedef struct scatterlist *(sg_alloc_fn)(unsigned int nents, gfp_t gfp);
typedef void(sg_free_fn)(struct scatterlist *sgl, unsigned int nents);

KOVRA_BEGIN_DECLS
static inline bool sg_is_chain(const struct scatterlist *sg)
{
	return sg->page_link & SG_CHAIN;
}
static inline bool sg_is_last(const struct scatterlist *sg)
{
	return sg->page_link & SG_END;
}
static inline struct scatterlist *sg_chain_ptr(const struct scatterlist *sg)
{
	return (struct scatterlist *)(sg->page_link & ~SG_PAGE_LINK_MASK);
}
static inline struct page *sg_page(const struct scatterlist *sg)
{
	return (struct page *)(sg->page_link & ~SG_PAGE_LINK_MASK);
}
/* Sets the page, keeping the element's end mark. */
static inline void sg_assign_page(struct scatterlist *sg, struct page *page)
{
	unsigned long end = sg->page_link & SG_END;

	BUG_ON((unsigned long)page & SG_PAGE_LINK_MASK);
	sg->page_link = end | (unsigned long)page;
}
static inline void sg_set_page(struct scatterlist *sg, struct page *page, unsigned int len,
			       unsigned int offset)
{
	sg_assign_page(sg, page);
	sg->offset = offset;
	sg->length = len;
}
static inline void sg_mark_end(struct scatterlist *sg)
{
	sg->page_link |= SG_END;
	sg->page_link &= ~SG_CHAIN;
}
static inline void sg_unmark_end(struct scatterlist *sg)
{
	sg->page_link &= ~SG_END;
}
/* Makes the last slot of `prv` (of prv_nents) point to the chunk `sgl`. */
static inline void sg_chain(struct scatterlist *prv, unsigned int prv_nents, struct scatterlist *sgl)
{
	prv[prv_nents - 1].offset = 0;
	prv[prv_nents - 1].length = 0;
	prv[prv_nents - 1].page_link = ((unsigned long)sgl | SG_CHAIN) & ~SG_END;
}
static inline struct page *sg_page_iter_page(const struct sg_page_iter *piter)
{
	return sg_page(piter->sg) + piter->sg_pgoffset;
}

void sg_init_table(struct scatterlist *sgl, unsigned int nents);
void sg_init_one(struct scatterlist *sg, const void *buf, unsigned int buflen);
struct scatterlist *sg_next(struct scatterlist *sg);
int sg_nents(struct scatterlist *sg);
int sg_nents_for_len(struct scatterlist *sg, u64 len);
struct scatterlist *sg_last(struct scatterlist *sgl, unsigned int nents);

void __sg_free_table(struct sg_table *table, unsigned int max_ents, bool skip_first_chunk,
		     sg_free_fn *free_fn);
void sg_free_table(struct sg_table *table);
__must_check int __sg_alloc_table(struct sg_table *table, unsigned int nents, unsigned int max_ents,
				  struct scatterlist *first_chunk, gfp_t gfp_mask,
				  sg_alloc_fn *alloc_fn);
__must_check int sg_alloc_table(struct sg_table *table, unsigned int nents, gfp_t gfp_mask);
__must_check int sg_alloc_table_from_pages(struct sg_table *sgt, struct page **pages,
					   unsigned int n_pages, unsigned int offset,
					   unsigned long size, gfp_t gfp_mask);

void __sg_page_iter_start(struct sg_page_iter *piter, struct scatterlist *sglist,
			  unsigned int nents, unsigned long pgoffset);
bool __sg_page_iter_next(struct sg_page_iter *piter);

void sg_miter_start(struct sg_mapping_iter *miter, struct scatterlist *sgl, unsigned int nents,
		    unsigned int flags);
bool sg_miter_skip(struct sg_mapping_iter *miter, off_t offset);
bool sg_miter_next(struct sg_mapping_iter *miter);
void sg_miter_stop(struct sg_mapping_iter *miter);

size_t sg_copy_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen,
		      off_t skip, bool to_buffer);
size_t sg_copy_from_buffer(struct scatterlist *sgl, unsigned int nents, const void *buf,
			   size_t buflen);
size_t sg_copy_to_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen);
size_t sg_pcopy_from_buffer(struct scatterlist *sgl, unsigned int nents, const void *buf,
			    size_t buflen, off_t skip);
size_t sg_pcopy_to_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen,
			  off_t skip);

/* Pool-backed chained tables: allocation never sleeps and falls back on
 * reserved chunks. */
__must_check int sg_alloc_table_chained(struct sg_table *table, int nents,
					struct scatterlist *first_chunk);
void sg_free_table_chained(struct sg_table *table, bool first_chunk);
/* Creates the chunk pools (at start-up); destroys them. */
int sg_pool_init(void);
void sg_pool_exit(void);
KOVRA_END_DECLS

#endif
