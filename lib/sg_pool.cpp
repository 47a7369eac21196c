/*
 * Pool-backed chunks for chained scatter-gather tables, so that storage
 * drivers can build a table in atomic context: each chunk size has a slab
 * cache and a mempool of two reserved chunks behind it.
 */
#include <kovra/scatterlist.h>
#include <kovra/kernel.h>
#include <kovra/mempool.h>
#include <kovra/slab.h>
#include <kovra/bitops.h>
#include <kovra/printk.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/export.h>

#define SG_MEMPOOL_NR		5
#define SG_MEMPOOL_SIZE		2

struct sg_pool {
	size_t size;
	const char *name;
	struct kmem_cache *slab;
	mempool_t *pool;
};

KOVRA_BEGIN_DECLS

static struct sg_pool sg_pools[SG_MEMPOOL_NR] = {
	{ 8, "sgpool-8", NULL, NULL },
	{ 16, "sgpool-16", NULL, NULL },
	{ 32, "sgpool-32", NULL, NULL },
	{ 64, "sgpool-64", NULL, NULL },
	{ 128, "sgpool-128", NULL, NULL },
};
static_assert(SG_CHUNK_SIZE == 128);

/* 0 for up to 8 elements, then one pool per power of two. */
static unsigned int sg_pool_index(unsigned short nents)
{
	BUG_ON(nents > SG_CHUNK_SIZE || nents == 0);
	if (nents <= 8)
		return 0;
	return fls(nents - 1) - 3;
}

static void sg_pool_free(struct scatterlist *sgl, unsigned int nents)
{
	mempool_free(sgl, sg_pools[sg_pool_index(nents)].pool);
}

static struct scatterlist *sg_pool_alloc(unsigned int nents, gfp_t gfp_mask)
{
	return (struct scatterlist *)mempool_alloc(sg_pools[sg_pool_index(nents)].pool, gfp_mask);
}

void sg_free_table_chained(struct sg_table *table, bool first_chunk)
{
	if (first_chunk && table->orig_nents <= SG_CHUNK_SIZE)
		return;
	__sg_free_table(table, SG_CHUNK_SIZE, first_chunk, sg_pool_free);
}
EXPORT_SYMBOL_GPL(sg_free_table_chained);

int sg_alloc_table_chained(struct sg_table *table, int nents, struct scatterlist *first_chunk)
{
	int ret;

	BUG_ON(!nents);
	if (first_chunk && nents <= SG_CHUNK_SIZE) {
		table->nents = table->orig_nents = nents;
		sg_init_table(table->sgl, nents);
		return 0;
	}
	ret = __sg_alloc_table(table, nents, SG_CHUNK_SIZE, first_chunk, GFP_ATOMIC, sg_pool_alloc);
	if (unlikely(ret))
		sg_free_table_chained(table, (bool)first_chunk);
	return ret;
}
EXPORT_SYMBOL_GPL(sg_alloc_table_chained);

void sg_pool_exit(void)
{
	for (int i = 0; i < SG_MEMPOOL_NR; i++) {
		struct sg_pool *sgp = &sg_pools[i];

		if (sgp->pool)
			mempool_destroy(sgp->pool);
		if (sgp->slab)
			kmem_cache_destroy(sgp->slab);
		sgp->pool = NULL;
		sgp->slab = NULL;
	}
}

int __init sg_pool_init(void)
{
	for (int i = 0; i < SG_MEMPOOL_NR; i++) {
		struct sg_pool *sgp = &sg_pools[i];
		size_t size = sgp->size * sizeof(struct scatterlist);

		sgp->slab = kmem_cache_create(sgp->name, size, 0, SLAB_CACHELINE_ALIGN, NULL);
		if (!sgp->slab) {
			printk(KERN_ERR "SG_POOL: can't init sg slab %s\n", sgp->name);
			goto cleanup;
		}
		sgp->pool = mempool_create(SG_MEMPOOL_SIZE, mempool_alloc_slab, mempool_free_slab,
					   sgp->slab);
		if (!sgp->pool) {
			printk(KERN_ERR "SG_POOL: can't init sg mempool %s\n", sgp->name);
			goto cleanup;
		}
	}
	return 0;
cleanup:
	sg_pool_exit();
	return -ENOMEM;
}
device_initcall(sg_pool_init);

KOVRA_END_DECLS
