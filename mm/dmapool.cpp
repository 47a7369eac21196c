/*
 * DMA pools.
 *
 * Each pool takes whole coherent allocations ("pages" of max(size, 4096)
 * bytes) from the DMA mapping layer and chains their free blocks through
 * the blocks themselves.  Pages are kept once allocated and given back
 * only when the pool is destroyed.
 *
 * pools_reg_lock serialises creating and destroying pools with creating
 * and removing a device's "pools" file; pools_lock guards every device's
 * list of pools and nests inside it.
 */
#include <kovra/dmapool.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/device.h>
#include <kovra/dma-mapping.h>
#include <kovra/export.h>
#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/nodemask.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

static DEFINE_MUTEX(pools_lock);
static DEFINE_MUTEX(pools_reg_lock);

/* The "pools" file: one line per pool of the device, newest first. */
static ssize_t show_pools(struct device *dev, struct device_attribute *attr, char *buf)
{
	size_t size = 4096, temp;
	char *next = buf;
	struct dma_pool *pool;
	struct dma_page *page;

	temp = scnprintf(next, size, "poolinfo - 0.1\n");
	size -= temp;
	next += temp;

	mutex_lock(&pools_lock);
	list_for_each_entry(pool, &dev->dma_pools, pools) {
		unsigned int pages = 0, blocks = 0;
		unsigned long flags;

		/* Saved, not enabled afterwards: the reader may run with
		 * interrupts off. */
		spin_lock_irqsave(&pool->lock, flags);
		list_for_each_entry(page, &pool->page_list, page_list) {
			pages++;
			blocks += page->in_use;
		}
		spin_unlock_irqrestore(&pool->lock, flags);

		temp = scnprintf(next, size, "%-16s %4u %4Zu %4Zu %2u\n", pool->name, blocks,
				 (size_t)pages * (pool->allocation / pool->size), pool->size, pages);
		size -= temp;
		next += temp;
	}
	mutex_unlock(&pools_lock);

	return (ssize_t)(4096 - size);
}

DEVICE_ATTR(pools, S_IRUGO, show_pools, nullptr);

struct dma_pool *dma_pool_create(const char *name, struct device *dev, size_t size, size_t align,
				 size_t boundary)
{
	struct dma_pool *retval;
	size_t allocation;
	bool empty = false;

	if (align == 0)
		align = 1;
	else if (align & (align - 1))
		return nullptr;

	if (size == 0)
		return nullptr;
	if (size < 4)
		size = 4;	/* room for the free-chain link */
	if (size % align)
		size = ALIGN(size, align);

	allocation = size > 4096 ? size : 4096;

	if (!boundary)
		boundary = allocation;
	else if (boundary < size || (boundary & (boundary - 1)))
		return nullptr;

	retval = (struct dma_pool *)kmalloc_node(sizeof(*retval), GFP_KERNEL,
						 dev ? dev_to_node(dev) : NUMA_NO_NODE);
	if (!retval)
		return nullptr;

	strlcpy(retval->name, name, sizeof(retval->name));
	retval->dev = dev;
	INIT_LIST_HEAD(&retval->page_list);
	spin_lock_init(&retval->lock);
	retval->size = size;
	retval->boundary = boundary;
	retval->allocation = allocation;
	INIT_LIST_HEAD(&retval->pools);

	/* A pool without a device has no list to join and no file. */
	if (!dev)
		return retval;

	mutex_lock(&pools_reg_lock);
	mutex_lock(&pools_lock);
	if (list_empty(&dev->dma_pools))
		empty = true;
	list_add(&retval->pools, &dev->dma_pools);
	mutex_unlock(&pools_lock);
	if (empty) {
		int err = device_create_file(dev, &dev_attr_pools);

		if (err) {
			mutex_lock(&pools_lock);
			list_del(&retval->pools);
			mutex_unlock(&pools_lock);
			mutex_unlock(&pools_reg_lock);
			kfree(retval);
			return nullptr;
		}
	}
	mutex_unlock(&pools_reg_lock);
	return retval;
}
EXPORT_SYMBOL(dma_pool_create);

/*
 * Chains the blocks of a fresh page.  A block whose end would reach the
 * next boundary is skipped and the chain jumps to the boundary, so no
 * block crosses one.  A boundary beyond the page does not bound the last
 * block, so the page's end does: the chain ends before a block that would
 * run past it.
 */
static void pool_initialise_page(struct dma_pool *pool, struct dma_page *page)
{
	unsigned int offset = 0;
	size_t next_boundary = pool->boundary;

	do {
		size_t next = offset + pool->size;

		if (unlikely(next + pool->size >= next_boundary)) {
			next = next_boundary;
			next_boundary += pool->boundary;
		}
		if (next + pool->size > pool->allocation)
			next = pool->allocation;
		*(int *)((char *)page->vaddr + offset) = (int)next;
		offset = (unsigned int)next;
	} while (offset < pool->allocation);
}

static struct dma_page *pool_alloc_page(struct dma_pool *pool, gfp_t mem_flags)
{
	struct dma_page *page;

	page = (struct dma_page *)kmalloc(sizeof(*page), mem_flags);
	if (!page)
		return nullptr;
	page->vaddr = dma_alloc_coherent(pool->dev, pool->allocation, &page->dma, mem_flags);
	if (!page->vaddr) {
		kfree(page);
		return nullptr;
	}
	pool_initialise_page(pool, page);
	page->in_use = 0;
	page->offset = 0;
	return page;
}

static void pool_free_page(struct dma_pool *pool, struct dma_page *page)
{
	dma_free_coherent(pool->dev, pool->allocation, page->vaddr, page->dma);
	list_del(&page->page_list);
	kfree(page);
}

void dma_pool_destroy(struct dma_pool *pool)
{
	bool empty = false;

	if (unlikely(!pool))
		return;

	if (pool->dev) {
		mutex_lock(&pools_reg_lock);
		mutex_lock(&pools_lock);
		list_del(&pool->pools);
		if (list_empty(&pool->dev->dma_pools))
			empty = true;
		mutex_unlock(&pools_lock);
		if (empty)
			device_remove_file(pool->dev, &dev_attr_pools);
		mutex_unlock(&pools_reg_lock);
	}

	while (!list_empty(&pool->page_list)) {
		struct dma_page *page = list_first_entry(&pool->page_list, struct dma_page, page_list);

		if (page->in_use) {
			if (pool->dev)
				dev_err(pool->dev, "dma_pool_destroy %s, %p busy\n", pool->name,
					page->vaddr);
			else
				pr_err("dma_pool_destroy %s, %p busy\n", pool->name, page->vaddr);
			/* Its blocks are still in use: the memory stays allocated. */
			list_del(&page->page_list);
			kfree(page);
		} else {
			pool_free_page(pool, page);
		}
	}

	kfree(pool);
}
EXPORT_SYMBOL(dma_pool_destroy);

void *dma_pool_alloc(struct dma_pool *pool, gfp_t mem_flags, dma_addr_t *handle)
{
	unsigned long flags;
	struct dma_page *page;
	unsigned int offset;
	void *retval;

	if (gfpflags_allow_blocking(mem_flags))
		cond_resched();

	spin_lock_irqsave(&pool->lock, flags);
	list_for_each_entry(page, &pool->page_list, page_list) {
		if (page->offset < pool->allocation)
			goto ready;
	}

	/* The coherent allocation may sleep: not under the lock. */
	spin_unlock_irqrestore(&pool->lock, flags);
	page = pool_alloc_page(pool, mem_flags & ~__GFP_ZERO);
	if (!page)
		return nullptr;
	spin_lock_irqsave(&pool->lock, flags);
	list_add(&page->page_list, &pool->page_list);

ready:
	page->in_use++;
	offset = page->offset;
	page->offset = (unsigned int)*(int *)((char *)page->vaddr + offset);
	retval = (char *)page->vaddr + offset;
	*handle = page->dma + offset;
	spin_unlock_irqrestore(&pool->lock, flags);

	if (mem_flags & __GFP_ZERO)
		memset(retval, 0, pool->size);
	return retval;
}
EXPORT_SYMBOL(dma_pool_alloc);

static struct dma_page *pool_find_page(struct dma_pool *pool, dma_addr_t dma)
{
	struct dma_page *page;

	list_for_each_entry(page, &pool->page_list, page_list) {
		if (dma < page->dma)
			continue;
		if (dma - page->dma < pool->allocation)
			return page;
	}
	return nullptr;
}

void dma_pool_free(struct dma_pool *pool, void *vaddr, dma_addr_t dma)
{
	struct dma_page *page;
	unsigned long flags;
	unsigned int offset;

	spin_lock_irqsave(&pool->lock, flags);
	page = pool_find_page(pool, dma);
	if (!page) {
		spin_unlock_irqrestore(&pool->lock, flags);
		if (pool->dev)
			dev_err(pool->dev, "dma_pool_free %s, %p/%lx (bad dma)\n", pool->name, vaddr,
				(unsigned long)dma);
		else
			pr_err("dma_pool_free %s, %p/%lx (bad dma)\n", pool->name, vaddr,
			       (unsigned long)dma);
		return;
	}

	offset = (unsigned int)((char *)vaddr - (char *)page->vaddr);
	page->in_use--;
	*(int *)vaddr = (int)page->offset;
	page->offset = offset;
	spin_unlock_irqrestore(&pool->lock, flags);
}
EXPORT_SYMBOL(dma_pool_free);

/* Device-managed pools: the resource holds the pool pointer. */
static void dmam_pool_release(struct device *dev, void *res)
{
	dma_pool_destroy(*(struct dma_pool **)res);
}

static int dmam_pool_match(struct device *dev, void *res, void *match_data)
{
	return *(struct dma_pool **)res == match_data;
}

struct dma_pool *dmam_pool_create(const char *name, struct device *dev, size_t size, size_t align,
				  size_t allocation)
{
	struct dma_pool **ptr, *pool;

	ptr = (struct dma_pool **)devres_alloc_node(dmam_pool_release, sizeof(*ptr), GFP_KERNEL,
						    NUMA_NO_NODE);
	if (!ptr)
		return nullptr;

	pool = *ptr = dma_pool_create(name, dev, size, align, allocation);
	if (pool)
		devres_add(dev, ptr);
	else
		devres_free(ptr);
	return pool;
}
EXPORT_SYMBOL(dmam_pool_create);

void dmam_pool_destroy(struct dma_pool *pool)
{
	struct device *dev = pool->dev;

	WARN_ON(devres_release(dev, dmam_pool_release, dmam_pool_match, pool));
}
EXPORT_SYMBOL(dmam_pool_destroy);

KOVRA_END_DECLS
