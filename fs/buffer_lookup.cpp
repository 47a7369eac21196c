/* Finding a block device's buffers: the per-CPU cache of recently used
 * buffers, the search of the device's page cache, growing that cache by a
 * page of buffers, the synchronous read of one block, and cancelling the
 * pending write of a device buffer whose block now belongs to a file. */
#include <kovra/buffer_head.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/cpu.h>
#include <kovra/cpuhotplug.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/init.h>
#include <kovra/irqflags.h>
#include <kovra/kernel.h>
#include <kovra/mm.h>
#include <kovra/notifier.h>
#include <kovra/page-flags.h>
#include <kovra/pagemap.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/swap.h>
#include <kovra/trace_block.h>
#include "buffer_internal.h"
#include "buffer_lru.h"

KOVRA_BEGIN_DECLS

struct bh_lru {
	struct buffer_head *bhs[BH_LRU_SIZE];
};

static DEFINE_PER_CPU(struct bh_lru, bh_lrus);

static void check_irqs_on(void)
{
	BUG_ON(irqs_disabled());
}

/* The cache takes a reference of its own; a buffer pushed out drops its
 * reference only once interrupts are on again. */
static void bh_lru_install(struct buffer_head *bh)
{
	struct buffer_head *evictee;
	bool dup;

	check_irqs_on();
	get_bh(bh);
	local_irq_disable();
	evictee = bh_lru_push(this_cpu_ptr(&bh_lrus)->bhs, bh, &dup);
	local_irq_enable();
	if (dup)
		put_bh(bh);
	if (evictee)
		__brelse(evictee);
}

static struct buffer_head *lookup_bh_lru(struct block_device *bdev, sector_t block, size_t size)
{
	struct buffer_head *ret = nullptr;
	struct bh_lru *lru;
	int i;

	check_irqs_on();
	local_irq_disable();
	lru = this_cpu_ptr(&bh_lrus);
	i = bh_lru_hit(lru->bhs, bdev, block, size);
	if (i >= 0) {
		ret = lru->bhs[0];
		get_bh(ret);
	}
	local_irq_enable();
	return ret;
}

void touch_buffer(struct buffer_head *bh)
{
	trace_block_touch_buffer(bh);
	mark_page_accessed(bh->b_page);
}
EXPORT_SYMBOL(touch_buffer);

/* Searches the device's page cache in units of its current block size;
 * every buffer mapped yet none matching means the cache was built with
 * another size: worth three lines in the log. */
static struct buffer_head *__find_get_block_slow(struct block_device *bdev, sector_t block)
{
	struct inode *bd_inode = bdev->bd_inode;
	struct address_space *bd_mapping = bd_inode->i_mapping;
	struct buffer_head *ret = nullptr;
	struct buffer_head *head, *bh;
	unsigned long index = (unsigned long)(block >> (PAGE_SHIFT - bd_inode->i_blkbits));
	struct page *page;
	bool all_mapped = true;

	page = pagecache_get_page(bd_mapping, index, CACHE_GET_ACCESSED, 0);
	if (!page)
		return nullptr;
	spin_lock(&bd_mapping->private_lock);
	if (!page_has_buffers(page))
		goto out_unlock;
	head = page_buffers(page);
	bh = head;
	do {
		if (!buffer_mapped(bh)) {
			all_mapped = false;
		} else if (bh->b_blocknr == block) {
			ret = bh;
			get_bh(bh);
			goto out_unlock;
		}
		bh = bh->b_this_page;
	} while (bh != head);
	if (all_mapped) {
		printk("__find_get_block_slow() failed. block=%llu, b_blocknr=%llu\n",
		       (unsigned long long)block, (unsigned long long)head->b_blocknr);
		printk("b_state=0x%08lx, b_size=%zu\n", head->b_state, head->b_size);
		printk("device %pg blocksize: %d\n", bdev, 1 << bd_inode->i_blkbits);
	}
out_unlock:
	spin_unlock(&bd_mapping->private_lock);
	put_page(page);
	return ret;
}

struct buffer_head *__find_get_block(struct block_device *bdev, sector_t block, unsigned size)
{
	struct buffer_head *bh = lookup_bh_lru(bdev, block, size);

	if (bh) {
		touch_buffer(bh);
		return bh;
	}
	/* The search marks the page accessed itself. */
	bh = __find_get_block_slow(bdev, block);
	if (bh)
		bh_lru_install(bh);
	return bh;
}
EXPORT_SYMBOL(__find_get_block);

/* The device's size in blocks of 1 << sizebits bytes; all ones for a
 * device of unknown (0) size. */
static sector_t blkdev_max_block(struct block_device *bdev, unsigned sizebits)
{
	loff_t sz = i_size_read(bdev->bd_inode);

	if (sz)
		return (sector_t)sz >> sizebits;
	return ~(sector_t)0;
}

/* Maps the page's buffers that are not mapped yet; the size of the
 * device decides which blocks exist.  Returns the end-of-device block. */
static sector_t init_page_buffers(struct page *page, struct block_device *bdev, sector_t block,
				  int size)
{
	struct buffer_head *head = page_buffers(page);
	struct buffer_head *bh = head;
	int uptodate = PageUptodate(page);
	sector_t end_block = blkdev_max_block(bdev, (unsigned)__builtin_ctz((unsigned)size));

	do {
		if (!buffer_mapped(bh)) {
			init_buffer(bh, nullptr, nullptr);
			bh->b_bdev = bdev;
			bh->b_blocknr = block;
			if (uptodate)
				set_buffer_uptodate(bh);
			if (block < end_block)
				set_buffer_mapped(bh);
		}
		block++;
		bh = bh->b_this_page;
	} while (bh != head);
	return end_block;
}

/* 1: the page holds buffers for block; 0: no progress (memory);
 * -ENXIO: the block lies beyond the device. */
static int grow_dev_page(struct block_device *bdev, sector_t block, unsigned long index, int size,
			 int sizebits, gfp_t gfp)
{
	struct inode *inode = bdev->bd_inode;
	struct address_space *mapping = inode->i_mapping;
	struct buffer_head *bh;
	struct page *page;
	gfp_t gfp_mask;
	int ret = 0;
	sector_t end_block;

	gfp_mask = (mapping_gfp_mask(mapping) & ~__GFP_FS) | gfp | __GFP_NOFAIL;
	page = find_or_create_page(mapping, index, gfp_mask);
	if (!page)
		return 0;
	BUG_ON(!PageLocked(page));

	if (page_has_buffers(page)) {
		bh = page_buffers(page);
		if (bh->b_size == (size_t)size) {
			end_block = init_page_buffers(page, bdev,
						      (sector_t)index << sizebits, size);
			goto done;
		}
		if (!try_to_free_buffers(page))
			goto failed;
	}

	bh = alloc_page_buffers(page, (unsigned long)size, 0);
	if (!bh)
		goto failed;
	/* Lookups walk the device's rings under private_lock alone. */
	spin_lock(&mapping->private_lock);
	{
		struct buffer_head *tail = bh;

		while (tail->b_this_page)
			tail = tail->b_this_page;
		tail->b_this_page = bh;
	}
	attach_page_buffers(page, bh);
	end_block = init_page_buffers(page, bdev, (sector_t)index << sizebits, size);
	spin_unlock(&mapping->private_lock);
done:
	ret = block < end_block ? 1 : -ENXIO;
failed:
	unlock_page(page);
	put_page(page);
	return ret;
}

static int grow_buffers(struct block_device *bdev, sector_t block, int size, gfp_t gfp)
{
	int sizebits = 0;

	while ((size << sizebits) < (int)PAGE_SIZE)
		sizebits++;
	return grow_dev_page(bdev, block, (unsigned long)(block >> sizebits), size, sizebits, gfp);
}

static struct buffer_head *__getblk_slow(struct block_device *bdev, sector_t block, unsigned size,
					 gfp_t gfp)
{
	unsigned lbs = queue_logical_block_size(bdev_get_queue(bdev));

	if (unlikely(size & (lbs - 1) || size < 512 || size > PAGE_SIZE)) {
		printk(KERN_ERR "getblk(): invalid block size %d requested\n", size);
		printk(KERN_ERR "logical block size: %d\n", lbs);
		dump_stack();
		return nullptr;
	}
	for (;;) {
		struct buffer_head *bh = __find_get_block(bdev, block, size);
		int ret;

		if (bh)
			return bh;
		ret = grow_buffers(bdev, block, (int)size, gfp);
		if (ret < 0)
			return nullptr;
		if (ret == 0)
			free_more_memory();
	}
}

struct buffer_head *__getblk_gfp(struct block_device *bdev, sector_t block, unsigned size,
				 gfp_t gfp)
{
	struct buffer_head *bh = __find_get_block(bdev, block, size);

	if (!bh)
		bh = __getblk_slow(bdev, block, size, gfp);
	return bh;
}
EXPORT_SYMBOL(__getblk_gfp);

struct buffer_head *__bread_gfp(struct block_device *bdev, sector_t block, unsigned size,
				gfp_t gfp)
{
	struct buffer_head *bh = __getblk_gfp(bdev, block, size, gfp);

	if (!bh || buffer_uptodate(bh))
		return bh;
	lock_buffer(bh);
	if (buffer_uptodate(bh)) {
		unlock_buffer(bh);
		return bh;
	}
	get_bh(bh);
	bh->b_end_io = end_buffer_read_sync;
	submit_bh(REQ_OP_READ, 0, bh);
	wait_on_buffer(bh);
	if (buffer_uptodate(bh))
		return bh;
	brelse(bh);
	return nullptr;
}
EXPORT_SYMBOL(__bread_gfp);

/* A block a file system just allocated may still be cached, dirty, as a
 * device block (freed metadata, say): that copy must not be written over
 * the file's new data. */
void unmap_underlying_metadata(struct block_device *bdev, sector_t block)
{
	struct buffer_head *old_bh;

	old_bh = __find_get_block_slow(bdev, block);
	if (old_bh) {
		clear_buffer_dirty(old_bh);
		wait_on_buffer(old_bh);
		clear_buffer_req(old_bh);
		__brelse(old_bh);
	}
}
EXPORT_SYMBOL(unmap_underlying_metadata);

/* Emptying the caches. */

static void invalidate_bh_lru(void *arg)
{
	struct bh_lru *b = this_cpu_ptr(&bh_lrus);

	for (int i = 0; i < BH_LRU_SIZE; i++) {
		brelse(b->bhs[i]);
		b->bhs[i] = nullptr;
	}
}

/* Read from another CPU without a lock: a stale answer only sends or
 * skips one cross-CPU call. */
static bool has_bh_in_lru(int cpu, void *dummy)
{
	struct bh_lru *b = per_cpu_ptr(&bh_lrus, cpu);

	for (int i = 0; i < BH_LRU_SIZE; i++)
		if (__atomic_load_n(&b->bhs[i], __ATOMIC_RELAXED))
			return true;
	return false;
}

void invalidate_bh_lrus(void)
{
	on_each_cpu_cond(has_bh_in_lru, invalidate_bh_lru, nullptr, true, GFP_KERNEL);
}
EXPORT_SYMBOL_GPL(invalidate_bh_lrus);

/* A dead CPU's cached buffers are released and its buffer count moves to
 * this CPU. */
int buffer_cpu_notify(struct notifier_block *self, unsigned long action, void *hcpu)
{
	if (action == CPU_DEAD || action == (CPU_DEAD | CPU_TASKS_FROZEN)) {
		unsigned int cpu = (unsigned int)(unsigned long)hcpu;
		struct bh_lru *b = per_cpu_ptr(&bh_lrus, cpu);

		for (int i = 0; i < BH_LRU_SIZE; i++) {
			brelse(b->bhs[i]);
			b->bhs[i] = nullptr;
		}
		buffer_take_dead_cpu_count(cpu);
	}
	return NOTIFY_OK;
}

KOVRA_END_DECLS
