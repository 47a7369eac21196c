/*
 * zbud: a page holds at most two compressed objects, the first packed
 * after the page's header and the last packed against the page's end.
 * Pages with one object wait on the unbuddied list of their free room
 * (best fit over at most 63 lists); every page is on the LRU list, and
 * eviction takes whole pages from its tail so that one success frees a
 * page outright.  An object's handle is its address: the page is the
 * handle rounded down, and only the first object starts one chunk in.
 *
 * Everything in a pool is guarded by its lock; page allocation and the
 * eviction callback run without it.
 */
#include <kovra/zbud.h>
#include <kovra/zpool.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/list.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>

KOVRA_BEGIN_DECLS

static unsigned int size_to_chunks(size_t size)
{
	return (unsigned int)((size + ZBUD_CHUNK - 1) >> ZBUD_CHUNK_SHIFT);
}

static unsigned long zbud_page_of(unsigned long handle)
{
	return handle & ~(ZBUD_PAGE_SIZE - 1);
}

static struct zbud_header *handle_to_zbud_header(unsigned long handle)
{
	return (struct zbud_header *)zbud_page_of(handle);
}

static struct zbud_header *init_zbud_page(unsigned long page)
{
	struct zbud_header *zhdr = (struct zbud_header *)page;

	zhdr->first_chunks = 0;
	zhdr->last_chunks = 0;
	INIT_LIST_HEAD(&zhdr->buddy);
	INIT_LIST_HEAD(&zhdr->lru);
	zhdr->under_reclaim = false;
	return zhdr;
}

enum buddy { FIRST, LAST };

static unsigned long encode_handle(struct zbud_header *zhdr, enum buddy bud)
{
	unsigned long page = (unsigned long)zhdr;

	if (bud == FIRST)
		return page + ZBUD_HEADER_SPACE;
	return page + ZBUD_PAGE_SIZE - (zhdr->last_chunks << ZBUD_CHUNK_SHIFT);
}

static unsigned int num_free_chunks(const struct zbud_header *zhdr)
{
	return (unsigned int)ZBUD_DATA_CHUNKS - zhdr->first_chunks - zhdr->last_chunks;
}

struct zbud_pool *zbud_create_pool(gfp_t gfp, const struct zbud_ops *ops)
{
	struct zbud_pool *pool = (struct zbud_pool *)kzalloc(sizeof(*pool), gfp);

	if (!pool)
		return nullptr;
	spin_lock_init(&pool->lock);
	for (unsigned int i = 0; i < ZBUD_DATA_CHUNKS; i++)
		INIT_LIST_HEAD(&pool->unbuddied[i]);
	INIT_LIST_HEAD(&pool->buddied);
	INIT_LIST_HEAD(&pool->lru);
	pool->pages_nr = 0;
	pool->ops = ops;
	return pool;
}

void zbud_destroy_pool(struct zbud_pool *pool)
{
	kfree(pool);
}

int zbud_alloc(struct zbud_pool *pool, size_t size, gfp_t gfp, unsigned long *handle)
{
	struct zbud_header *zhdr = nullptr;
	enum buddy bud;
	unsigned int chunks;
	unsigned long page;

	if (!size || (gfp & __GFP_HIGHMEM))
		return -EINVAL;
	if (size > ZBUD_MAX_SIZE)
		return -ENOSPC;
	chunks = size_to_chunks(size);

	spin_lock(&pool->lock);
	/* Best fit: the page with the least room that is still enough. */
	for (unsigned int i = chunks; i < ZBUD_DATA_CHUNKS; i++) {
		if (!list_empty(&pool->unbuddied[i])) {
			zhdr = list_first_entry(&pool->unbuddied[i], struct zbud_header, buddy);
			list_del(&zhdr->buddy);
			bud = zhdr->first_chunks == 0 ? FIRST : LAST;
			goto found;
		}
	}

	spin_unlock(&pool->lock);
	page = __get_free_page(gfp);
	if (!page)
		return -ENOMEM;
	spin_lock(&pool->lock);
	pool->pages_nr++;
	zhdr = init_zbud_page(page);
	bud = FIRST;

found:
	if (bud == FIRST)
		zhdr->first_chunks = chunks;
	else
		zhdr->last_chunks = chunks;

	if (zhdr->first_chunks == 0 || zhdr->last_chunks == 0)
		list_add(&zhdr->buddy, &pool->unbuddied[num_free_chunks(zhdr)]);
	else
		list_add(&zhdr->buddy, &pool->buddied);

	/* Most recently allocated into: the front. */
	if (!list_empty(&zhdr->lru))
		list_del(&zhdr->lru);
	list_add(&zhdr->lru, &pool->lru);

	*handle = encode_handle(zhdr, bud);
	spin_unlock(&pool->lock);
	return 0;
}

void zbud_free(struct zbud_pool *pool, unsigned long handle)
{
	struct zbud_header *zhdr;

	spin_lock(&pool->lock);
	zhdr = handle_to_zbud_header(handle);

	if (((handle - ZBUD_HEADER_SPACE) & (ZBUD_PAGE_SIZE - 1)) == 0)
		zhdr->first_chunks = 0;
	else
		zhdr->last_chunks = 0;

	if (zhdr->under_reclaim) {
		/* The eviction finishes the page. */
		spin_unlock(&pool->lock);
		return;
	}

	list_del(&zhdr->buddy);
	if (zhdr->first_chunks == 0 && zhdr->last_chunks == 0) {
		list_del(&zhdr->lru);
		free_page((unsigned long)zhdr);
		pool->pages_nr--;
	} else {
		list_add(&zhdr->buddy, &pool->unbuddied[num_free_chunks(zhdr)]);
	}
	spin_unlock(&pool->lock);
}

int zbud_reclaim_page(struct zbud_pool *pool, unsigned int retries)
{
	struct zbud_header *zhdr;
	unsigned long first_handle, last_handle;
	int ret;

	spin_lock(&pool->lock);
	if (!pool->ops || !pool->ops->evict || list_empty(&pool->lru) || retries == 0) {
		spin_unlock(&pool->lock);
		return -EINVAL;
	}
	for (unsigned int i = 0; i < retries; i++) {
		if (list_empty(&pool->lru))
			break;
		zhdr = list_last_entry(&pool->lru, struct zbud_header, lru);
		list_del(&zhdr->lru);
		list_del(&zhdr->buddy);
		zhdr->under_reclaim = true;
		/* The handles now: a concurrent free may clear the counts. */
		first_handle = 0;
		last_handle = 0;
		if (zhdr->first_chunks)
			first_handle = encode_handle(zhdr, FIRST);
		if (zhdr->last_chunks)
			last_handle = encode_handle(zhdr, LAST);
		spin_unlock(&pool->lock);

		ret = 0;
		if (first_handle)
			ret = pool->ops->evict(pool, first_handle);
		if (!ret && last_handle)
			ret = pool->ops->evict(pool, last_handle);

		spin_lock(&pool->lock);
		zhdr->under_reclaim = false;
		if (zhdr->first_chunks == 0 && zhdr->last_chunks == 0) {
			free_page((unsigned long)zhdr);
			pool->pages_nr--;
			spin_unlock(&pool->lock);
			return 0;
		}
		/* Back where it belongs, and at the LRU's front, so that the
		 * next try starts with older pages. */
		if (zhdr->first_chunks == 0 || zhdr->last_chunks == 0)
			list_add(&zhdr->buddy, &pool->unbuddied[num_free_chunks(zhdr)]);
		else
			list_add(&zhdr->buddy, &pool->buddied);
		list_add(&zhdr->lru, &pool->lru);
	}
	spin_unlock(&pool->lock);
	return -EAGAIN;
}

void *zbud_map(struct zbud_pool *pool, unsigned long handle)
{
	return (void *)handle;
}

void zbud_unmap(struct zbud_pool *pool, unsigned long handle) {}

u64 zbud_get_pool_size(struct zbud_pool *pool)
{
	return pool->pages_nr;
}

/* ------------------------------------------------ zpool glue */

static int zbud_zpool_evict(struct zbud_pool *pool, unsigned long handle)
{
	if (pool->zpool && pool->zpool_ops && pool->zpool_ops->evict)
		return pool->zpool_ops->evict(pool->zpool, handle);
	return -ENOENT;
}

static const struct zbud_ops zbud_zpool_ops = {
	.evict = zbud_zpool_evict,
};

static void *zbud_zpool_create(const char *name, gfp_t gfp, const struct zpool_ops *zpool_ops,
			       struct zpool *zpool)
{
	struct zbud_pool *pool = zbud_create_pool(gfp, zpool_ops ? &zbud_zpool_ops : nullptr);

	if (pool) {
		pool->zpool = zpool;
		pool->zpool_ops = zpool_ops;
	}
	return pool;
}

static void zbud_zpool_destroy(void *pool)
{
	zbud_destroy_pool((struct zbud_pool *)pool);
}

static int zbud_zpool_malloc(void *pool, size_t size, gfp_t gfp, unsigned long *handle)
{
	return zbud_alloc((struct zbud_pool *)pool, size, gfp, handle);
}

static void zbud_zpool_free(void *pool, unsigned long handle)
{
	zbud_free((struct zbud_pool *)pool, handle);
}

static int zbud_zpool_shrink(void *pool, unsigned int pages, unsigned int *reclaimed)
{
	unsigned int total = 0;
	int ret = -EINVAL;

	while (total < pages) {
		ret = zbud_reclaim_page((struct zbud_pool *)pool, 8);
		if (ret < 0)
			break;
		total++;
	}
	if (reclaimed)
		*reclaimed = total;
	return ret;
}

static void *zbud_zpool_map(void *pool, unsigned long handle, enum zpool_mapmode mm)
{
	return zbud_map((struct zbud_pool *)pool, handle);
}

static void zbud_zpool_unmap(void *pool, unsigned long handle)
{
	zbud_unmap((struct zbud_pool *)pool, handle);
}

static u64 zbud_zpool_total_size(void *pool)
{
	return zbud_get_pool_size((struct zbud_pool *)pool) * ZBUD_PAGE_SIZE;
}

static char zbud_type[] = "zbud";

static struct zpool_driver zbud_zpool_driver = {
	.type = zbud_type,
	.owner = nullptr,
	.refcount = ATOMIC_INIT(0),
	.list = LIST_HEAD_INIT(zbud_zpool_driver.list),
	.create = zbud_zpool_create,
	.destroy = zbud_zpool_destroy,
	.malloc = zbud_zpool_malloc,
	.free = zbud_zpool_free,
	.shrink = zbud_zpool_shrink,
	.map = zbud_zpool_map,
	.unmap = zbud_zpool_unmap,
	.total_size = zbud_zpool_total_size,
};

static int __init init_zbud(void)
{
	pr_info("zbud: loaded\n");
	zpool_register_driver(&zbud_zpool_driver);
	return 0;
}
device_initcall(init_zbud);

KOVRA_END_DECLS
