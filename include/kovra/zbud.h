/* zbud: at most two compressed objects per page, one packed after the
 * page's header and one at its end; whole pages are evicted in LRU
 * order by calling back the pool's user. */
#ifndef KOVRA_ZBUD_H
#define KOVRA_ZBUD_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/spinlock_types.h>

struct zpool;
struct zpool_ops;
struct zbud_pool;

#define ZBUD_PAGE_SIZE		4096UL
#define ZBUD_CHUNK_SHIFT	6
#define ZBUD_CHUNK		(1UL << ZBUD_CHUNK_SHIFT)
#define ZBUD_NCHUNKS		(ZBUD_PAGE_SIZE >> ZBUD_CHUNK_SHIFT)
#define ZBUD_HEADER_SPACE	ZBUD_CHUNK
/* Chunks that hold data: all but the header's. */
#define ZBUD_DATA_CHUNKS	((ZBUD_PAGE_SIZE - ZBUD_HEADER_SPACE) >> ZBUD_CHUNK_SHIFT)
/* The largest object: a page less the header and one chunk. */
#define ZBUD_MAX_SIZE		(ZBUD_PAGE_SIZE - ZBUD_HEADER_SPACE - ZBUD_CHUNK)

struct zbud_ops {
	int (*evict)(struct zbud_pool *pool, unsigned long handle);
};

/* At the start of every zbud page, within its first chunk. */
struct zbud_header {
	struct list_head buddy;
	struct list_head lru;
	unsigned int first_chunks;
	unsigned int last_chunks;
	bool under_reclaim;
};
static_assert(sizeof(struct zbud_header) <= ZBUD_HEADER_SPACE);

struct zbud_pool {
	spinlock_t lock;
	/* unbuddied[i]: pages with one object and i free chunks. */
	struct list_head unbuddied[ZBUD_DATA_CHUNKS];
	struct list_head buddied;
	/* Every page, most recently allocated into first. */
	struct list_head lru;
	u64 pages_nr;
	const struct zbud_ops *ops;
	struct zpool *zpool;
	const struct zpool_ops *zpool_ops;
};

KOVRA_BEGIN_DECLS
struct zbud_pool *zbud_create_pool(gfp_t gfp, const struct zbud_ops *ops);
void zbud_destroy_pool(struct zbud_pool *pool);
int zbud_alloc(struct zbud_pool *pool, size_t size, gfp_t gfp, unsigned long *handle);
void zbud_free(struct zbud_pool *pool, unsigned long handle);
int zbud_reclaim_page(struct zbud_pool *pool, unsigned int retries);
void *zbud_map(struct zbud_pool *pool, unsigned long handle);
void zbud_unmap(struct zbud_pool *pool, unsigned long handle);
/* In pages. */
u64 zbud_get_pool_size(struct zbud_pool *pool);
KOVRA_END_DECLS

#endif
