/* The pool of DMA-zone pages that bouncing for devices which reach only
 * the first 16 MiB draws on, made once, when the first such device sets
 * its limit. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/gfp.h>
#include <kovra/mempool.h>
#include <kovra/mutex.h>
#include <kovra/printk.h>

#define ISA_POOL_SIZE 16

KOVRA_BEGIN_DECLS

static mempool_t *isa_page_pool;
static DEFINE_MUTEX(isa_pool_lock);

void *mempool_alloc_pages_isa(gfp_t gfp_mask, void *data)
{
	return mempool_alloc_pages(gfp_mask | GFP_DMA, data);
}

int init_emergency_isa_pool(void)
{
	mutex_lock(&isa_pool_lock);
	if (!isa_page_pool) {
		/* Without the pages the next device to ask tries again. */
		isa_page_pool = mempool_create(ISA_POOL_SIZE, mempool_alloc_pages_isa,
					       mempool_free_pages, (void *)0);
		if (isa_page_pool)
			printk(KERN_INFO "bounce: isa pool size: %d pages\n", ISA_POOL_SIZE);
	}
	mutex_unlock(&isa_pool_lock);
	return 0;
}

KOVRA_END_DECLS
