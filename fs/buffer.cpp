/* Buffer heads: allocation under a soft global limit, the rings of buffers
 * on a page, the per-buffer I/O lock, single-buffer I/O and its
 * completions, dirtying and releasing, and reclaiming a page's buffers. */
#include <kovra/buffer_head.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/capability.h>
#include <kovra/cpu.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/highmem.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/memcontrol.h>
#include <kovra/meminfo.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/notifier.h>
#include <kovra/page-flags.h>
#include <kovra/pagemap.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/radix-tree.h>
#include <kovra/ratelimit.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/start.h>
#include <kovra/spinlock.h>
#include <kovra/swap.h>
#include <kovra/wait_bit.h>
#include <kovra/writeback.h>
#include "buffer_internal.h"

KOVRA_BEGIN_DECLS

static struct kmem_cache *bh_cachep;
unsigned long max_buffer_heads;
int buffer_heads_over_limit;

struct bh_accounting {
	int nr;		/* allocated minus freed on this CPU */
	int ratelimit;	/* operations since the last recount */
};
static DEFINE_PER_CPU(struct bh_accounting, bh_accounting);

static void recalc_bh_state(void)
{
	struct bh_accounting *acc = this_cpu_ptr(&bh_accounting);
	int tot = 0;
	int i;

	if (acc->ratelimit++ < 4096)
		return;
	acc->ratelimit = 0;
	for_each_online_cpu(i)
		tot += per_cpu(bh_accounting, i).nr;
	buffer_heads_over_limit = (unsigned long)tot > max_buffer_heads;
}

struct buffer_head *alloc_buffer_head(gfp_t gfp_flags)
{
	struct buffer_head *ret = (struct buffer_head *)kmem_cache_alloc(bh_cachep,
									 gfp_flags | __GFP_ZERO);

	if (ret) {
		INIT_LIST_HEAD(&ret->b_assoc_buffers);
		preempt_disable();
		this_cpu_ptr(&bh_accounting)->nr++;
		recalc_bh_state();
		preempt_enable();
	}
	return ret;
}
EXPORT_SYMBOL(alloc_buffer_head);

void buffer_take_dead_cpu_count(unsigned int cpu)
{
	preempt_disable();
	this_cpu_ptr(&bh_accounting)->nr += per_cpu(bh_accounting, cpu).nr;
	per_cpu(bh_accounting, cpu).nr = 0;
	preempt_enable();
}

void free_buffer_head(struct buffer_head *bh)
{
	BUG_ON(!list_empty(&bh->b_assoc_buffers));
	kmem_cache_free(bh_cachep, bh);
	preempt_disable();
	this_cpu_ptr(&bh_accounting)->nr--;
	recalc_bh_state();
	preempt_enable();
}
EXPORT_SYMBOL(free_buffer_head);

void set_bh_page(struct buffer_head *bh, struct page *page, unsigned long offset)
{
	bh->b_page = page;
	BUG_ON(offset >= PAGE_SIZE);
	bh->b_data = (char *)page_address(page) + offset;
}
EXPORT_SYMBOL(set_bh_page);

void init_buffer(struct buffer_head *bh, bh_end_io_t *handler, void *private_)
{
	bh->b_end_io = handler;
	bh->b_private = private_;
}
EXPORT_SYMBOL(init_buffer);

void free_more_memory(void)
{
	int nid;

	wakeup_flusher_threads(1024, WB_REASON_FREE_MORE_MEM);
	yield();
	for_each_online_node(nid) {
		struct zonelist *zl = node_zonelist(nid, GFP_NOFS);
		struct zoneref *z = first_zones_zonelist(zl, gfp_zone(GFP_NOFS), nullptr);

		if (zonelist_zone(z))
			try_to_free_pages(zl, 0, GFP_NOFS, nullptr);
	}
}

struct buffer_head *alloc_page_buffers(struct page *page, unsigned long size, int retry)
{
	struct buffer_head *bh, *head;
	long offset;

	if (size > PAGE_SIZE)
		return nullptr;
try_again:
	head = nullptr;
	offset = (long)(PAGE_SIZE - size);
	while (offset >= 0) {
		bh = alloc_buffer_head(GFP_NOFS);
		if (!bh)
			goto no_grow;
		bh->b_this_page = head;
		bh->b_blocknr = (sector_t)-1;
		head = bh;
		bh->b_size = size;
		set_bh_page(bh, page, (unsigned long)offset);
		offset -= (long)size;
	}
	return head;

no_grow:
	while (head) {
		bh = head;
		head = head->b_this_page;
		free_buffer_head(bh);
	}
	if (!retry)
		return nullptr;
	free_more_memory();
	goto try_again;
}
EXPORT_SYMBOL(alloc_page_buffers);

/* Takes a page reference for the ring, sets PG_private and stores the
 * first buffer. */
void attach_page_buffers(struct page *page, struct buffer_head *head)
{
	get_page(page);
	SetPagePrivate(page);
	set_page_private(page, (unsigned long)head);
}

static void detach_page_buffers(struct page *page)
{
	ClearPagePrivate(page);
	set_page_private(page, 0);
	put_page(page);
}

/* Takes private_lock only when the page still has a mapping: not
 * checked. */
void create_empty_buffers(struct page *page, unsigned long blocksize, unsigned long b_state)
	__no_thread_safety_analysis
{
	struct buffer_head *bh, *head, *tail;
	struct address_space *mapping = page->mapping;

	head = alloc_page_buffers(page, blocksize, 1);
	bh = head;
	do {
		bh->b_state |= b_state;
		tail = bh;
		bh = bh->b_this_page;
	} while (bh);
	tail->b_this_page = head;

	/* Lookups of the device's buffers walk rings under private_lock alone. */
	if (mapping)
		spin_lock(&mapping->private_lock);
	if (PageUptodate(page) || PageDirty(page)) {
		bh = head;
		do {
			if (PageDirty(page))
				set_buffer_dirty(bh);
			if (PageUptodate(page))
				set_buffer_uptodate(bh);
			bh = bh->b_this_page;
		} while (bh != head);
	}
	attach_page_buffers(page, head);
	if (mapping)
		spin_unlock(&mapping->private_lock);
}
EXPORT_SYMBOL(create_empty_buffers);

/* Locking and waiting. */

void __lock_buffer(struct buffer_head *bh)
{
	out_of_line_wait_on_bit_lock(&bh->b_state, BH_Lock, bit_wait_io, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(__lock_buffer);

void unlock_buffer(struct buffer_head *bh)
{
	clear_bit_unlock(BH_Lock, &bh->b_state);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wake_up_bit(&bh->b_state, BH_Lock);
}
EXPORT_SYMBOL(unlock_buffer);

void __wait_on_buffer(struct buffer_head *bh)
{
	wait_on_bit_io(&bh->b_state, BH_Lock, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(__wait_on_buffer);

/* The page-level completions serialise on the first buffer of the page
 * with interrupts off. */
unsigned long bh_uptodate_lock(struct buffer_head *first)
{
	unsigned long flags;

	local_irq_save(flags);
	while (test_and_set_bit_lock(BH_Uptodate_Lock, &first->b_state))
		cpu_relax();
	return flags;
}

void bh_uptodate_unlock(struct buffer_head *first, unsigned long flags)
{
	clear_bit_unlock(BH_Uptodate_Lock, &first->b_state);
	local_irq_restore(flags);
}

/* Messages. */

static DEFINE_RATELIMIT_STATE(buffer_io_error_rs, 1250, 10);

void buffer_io_error(struct buffer_head *bh, const char *msg)
{
	if (!test_bit(BH_Quiet, &bh->b_state) && __ratelimit(&buffer_io_error_rs))
		printk(KERN_ERR "Buffer I/O error on dev %pg, logical block %llu%s\n", bh->b_bdev,
		       (unsigned long long)bh->b_blocknr, msg);
}

/* Submission. */

/* Shortens a bio that runs past the end of the device; the part of a read
 * beyond the end reads as zeros. */
void guard_bio_eod(int op, struct bio *bio)
{
	u64 maxsector;
	struct bio_vec *bvec = &bio->bi_io_vec[bio->bi_vcnt - 1];
	unsigned truncated_bytes;

	maxsector = (u64)i_size_read(bio->bi_bdev->bd_inode) >> 9;
	if (!maxsector)
		return;
	if (bio->bi_iter.bi_sector >= maxsector)
		return;
	maxsector -= bio->bi_iter.bi_sector;
	if (likely((bio->bi_iter.bi_size >> 9) <= maxsector))
		return;
	truncated_bytes = bio->bi_iter.bi_size - (unsigned)(maxsector << 9);
	bio->bi_iter.bi_size -= truncated_bytes;
	bvec->bv_len -= truncated_bytes;
	if (op == REQ_OP_READ)
		zero_user(bvec->bv_page, bvec->bv_offset + bvec->bv_len, truncated_bytes);
}

static void end_bio_bh_io_sync(struct bio *bio)
{
	struct buffer_head *bh = (struct buffer_head *)bio->bi_private;

	if (unlikely(bio_flagged(bio, BF_QUIET)))
		set_bit(BH_Quiet, &bh->b_state);
	bh->b_end_io(bh, !bio->bi_error);
	bio_put(bio);
}

int submit_bh_wbc(int op, int op_flags, struct buffer_head *bh, unsigned long bio_flags,
		  struct writeback_control *wbc)
{
	struct bio *bio;

	BUG_ON(!buffer_locked(bh));
	BUG_ON(!buffer_mapped(bh));
	BUG_ON(!bh->b_end_io);
	BUG_ON(buffer_delay(bh));
	BUG_ON(buffer_unwritten(bh));

	if (test_set_buffer_req(bh) && op == REQ_OP_WRITE)
		clear_buffer_write_io_error(bh);

	bio = bio_alloc(GFP_NOIO, 1);
	/* Without control-group writeback there is no context to charge
	 * the bio to: every inode is served by its device's root context. */
	bio->bi_iter.bi_sector = bh->b_blocknr * (bh->b_size >> 9);
	bio->bi_bdev = bh->b_bdev;
	bio->bi_io_vec[0].bv_page = bh->b_page;
	bio->bi_io_vec[0].bv_len = (unsigned int)bh->b_size;
	bio->bi_io_vec[0].bv_offset = (unsigned int)bh_offset(bh);
	bio->bi_vcnt = 1;
	bio->bi_iter.bi_size = (unsigned int)bh->b_size;
	BUG_ON(bio->bi_iter.bi_size != bh->b_size);

	bio->bi_end_io = end_bio_bh_io_sync;
	bio->bi_private = bh;
	bio->bi_flags = (unsigned short)(bio->bi_flags | bio_flags);

	guard_bio_eod(op, bio);

	if (buffer_meta(bh))
		op_flags |= REQ_META;
	if (buffer_prio(bh))
		op_flags |= REQ_PRIO;
	WARN_ON_ONCE(op >= 8 || (unsigned)op_flags >= (1U << BIO_OP_SHIFT));
	bio_set_op_attrs(bio, (unsigned)op, (unsigned)op_flags);
	submit_bio(bio);
	return 0;
}

int _submit_bh(int op, int op_flags, struct buffer_head *bh, unsigned long bio_flags)
{
	return submit_bh_wbc(op, op_flags, bh, bio_flags, nullptr);
}
EXPORT_SYMBOL_GPL(_submit_bh);

int submit_bh(int op, int op_flags, struct buffer_head *bh)
{
	return submit_bh_wbc(op, op_flags, bh, 0, nullptr);
}
EXPORT_SYMBOL(submit_bh);

void end_buffer_read_sync(struct buffer_head *bh, int uptodate)
{
	if (uptodate)
		set_buffer_uptodate(bh);
	else
		clear_buffer_uptodate(bh);
	unlock_buffer(bh);
	put_bh(bh);
}
EXPORT_SYMBOL(end_buffer_read_sync);

void end_buffer_write_sync(struct buffer_head *bh, int uptodate)
{
	if (uptodate) {
		set_buffer_uptodate(bh);
	} else {
		buffer_io_error(bh, ", lost sync page write");
		set_buffer_write_io_error(bh);
		clear_buffer_uptodate(bh);
	}
	unlock_buffer(bh);
	put_bh(bh);
}
EXPORT_SYMBOL(end_buffer_write_sync);

void ll_rw_block(int op, int op_flags, int nr, struct buffer_head *bhs[])
{
	int i;

	for (i = 0; i < nr; i++) {
		struct buffer_head *bh = bhs[i];

		if (!trylock_buffer(bh))
			continue;
		if (op == REQ_OP_WRITE) {
			if (test_clear_buffer_dirty(bh)) {
				bh->b_end_io = end_buffer_write_sync;
				get_bh(bh);
				submit_bh(op, op_flags, bh);
				continue;
			}
		} else {
			if (!buffer_uptodate(bh)) {
				bh->b_end_io = end_buffer_read_sync;
				get_bh(bh);
				submit_bh(op, op_flags, bh);
				continue;
			}
		}
		unlock_buffer(bh);
	}
}
EXPORT_SYMBOL(ll_rw_block);

/* Dirtying. */

void __set_page_dirty(struct page *page, struct address_space *mapping, int warn)
{
	unsigned long flags;

	spin_lock_irqsave(&mapping->tree_lock, flags);
	if (page->mapping) {
		WARN_ON_ONCE(warn && !PageUptodate(page));
		account_page_dirtied(page, mapping);
		radix_tree_tag_set(&mapping->page_tree, page->index, PAGECACHE_TAG_DIRTY);
	}
	spin_unlock_irqrestore(&mapping->tree_lock, flags);
}

void mark_buffer_dirty(struct buffer_head *bh)
{
	WARN_ON_ONCE(!buffer_uptodate(bh));

	/* Already dirty: two plain reads and out. */
	if (buffer_dirty(bh)) {
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		if (buffer_dirty(bh))
			return;
	}
	if (!test_set_buffer_dirty(bh)) {
		struct page *page = bh->b_page;
		struct address_space *mapping = nullptr;

		lock_page_memcg(page);
		if (!TestSetPageDirty(page)) {
			mapping = page_mapping(page);
			if (mapping)
				__set_page_dirty(page, mapping, 0);
		}
		unlock_page_memcg(page);
		if (mapping)
			__mark_inode_dirty(mapping->host, INODE_DIRTY_PAGES);
	}
}
EXPORT_SYMBOL(mark_buffer_dirty);

int __set_page_dirty_buffers(struct page *page)
{
	int newly_dirty;
	struct address_space *mapping = page_mapping(page);

	if (unlikely(!mapping))
		return !TestSetPageDirty(page);

	spin_lock(&mapping->private_lock);
	if (page_has_buffers(page)) {
		struct buffer_head *head = page_buffers(page);
		struct buffer_head *bh = head;

		do {
			set_buffer_dirty(bh);
			bh = bh->b_this_page;
		} while (bh != head);
	}
	lock_page_memcg(page);
	newly_dirty = !TestSetPageDirty(page);
	spin_unlock(&mapping->private_lock);

	if (newly_dirty)
		__set_page_dirty(page, mapping, 1);
	unlock_page_memcg(page);
	if (newly_dirty)
		__mark_inode_dirty(mapping->host, INODE_DIRTY_PAGES);
	return newly_dirty;
}
EXPORT_SYMBOL(__set_page_dirty_buffers);

/* Release. */

void __brelse(struct buffer_head *buf)
{
	if (buf->b_count.read()) {
		put_bh(buf);
		return;
	}
	WARN(1, KERN_ERR "VFS: brelse: Trying to free free buffer\n");
}
EXPORT_SYMBOL(__brelse);

void __remove_assoc_queue(struct buffer_head *bh)
{
	list_del_init(&bh->b_assoc_buffers);
	WARN_ON(!bh->b_assoc_map);
	if (buffer_write_io_error(bh))
		set_bit(AS_EIO, &bh->b_assoc_map->flags);
	bh->b_assoc_map = nullptr;
}

void __bforget(struct buffer_head *bh)
{
	clear_buffer_dirty(bh);
	if (bh->b_assoc_map) {
		struct address_space *buffer_mapping = bh->b_page->mapping;

		spin_lock(&buffer_mapping->private_lock);
		list_del_init(&bh->b_assoc_buffers);
		bh->b_assoc_map = nullptr;
		spin_unlock(&buffer_mapping->private_lock);
	}
	__brelse(bh);
}
EXPORT_SYMBOL(__bforget);

/* Reclaiming a page's buffers. */

static bool buffer_busy(struct buffer_head *bh)
{
	return bh->b_count.read() || (bh->b_state & ((1UL << BH_Dirty) | (1UL << BH_Lock)));
}

static bool drop_buffers(struct page *page, struct buffer_head **buffers_to_free)
{
	struct buffer_head *head = page_buffers(page);
	struct buffer_head *bh;

	bh = head;
	do {
		if (buffer_write_io_error(bh) && page->mapping)
			set_bit(AS_EIO, &page->mapping->flags);
		if (buffer_busy(bh))
			return false;
		bh = bh->b_this_page;
	} while (bh != head);

	do {
		struct buffer_head *next = bh->b_this_page;

		if (bh->b_assoc_map)
			__remove_assoc_queue(bh);
		bh = next;
	} while (bh != head);
	*buffers_to_free = head;
	detach_page_buffers(page);
	return true;
}

/* Takes private_lock only when the page has a mapping: not checked. */
int try_to_free_buffers(struct page *page)
	__no_thread_safety_analysis
{
	struct address_space *const mapping = page->mapping;
	struct buffer_head *buffers_to_free = nullptr;
	bool ret;

	BUG_ON(!PageLocked(page));
	if (PageWriteback(page))
		return 0;
	if (!page_has_buffers(page))
		return 1;
	if (!mapping) {
		ret = drop_buffers(page, &buffers_to_free);
		goto out;
	}
	spin_lock(&mapping->private_lock);
	ret = drop_buffers(page, &buffers_to_free);
	/* The buffers were all clean, so the page is clean too; its dirty
	 * bit may have come from a dirtied mapping without buffers. */
	if (ret)
		cancel_dirty_page(page);
	spin_unlock(&mapping->private_lock);
out:
	if (buffers_to_free) {
		struct buffer_head *bh = buffers_to_free;

		do {
			struct buffer_head *next = bh->b_this_page;

			free_buffer_head(bh);
			bh = next;
		} while (bh != buffers_to_free);
	}
	return ret;
}
EXPORT_SYMBOL(try_to_free_buffers);

void buffer_check_dirty_writeback(struct page *page, bool *dirty, bool *writeback)
{
	struct buffer_head *head, *bh;

	*dirty = false;
	*writeback = false;
	BUG_ON(!PageLocked(page));
	if (!page_has_buffers(page))
		return;
	if (PageWriteback(page))
		*writeback = true;
	head = page_buffers(page);
	bh = head;
	do {
		if (buffer_locked(bh))
			*writeback = true;
		if (buffer_dirty(bh))
			*dirty = true;
		bh = bh->b_this_page;
	} while (bh != head);
}
EXPORT_SYMBOL(buffer_check_dirty_writeback);

/* Start-up. */

static struct notifier_block buffer_cpu_nb = {
	.notifier_call = buffer_cpu_notify,
};

void __init buffer_init(void)
{
	bh_cachep = kmem_cache_create("buffer_head", sizeof(struct buffer_head), 0,
				      SLAB_RECLAIMABLE | SLAB_SPREAD_NODES | SLAB_PANIC_ON_FAIL,
				      nullptr);
	max_buffer_heads = buffer_heads_limit(nr_free_buffer_pages());
	register_cpu_notifier(&buffer_cpu_nb);
}

/* The obsolete bdflush call: the first few privileged callers are told
 * to fix their start-up scripts; func 1 ends the caller. */
long SyS_bdflush(int func, long data)
{
	static int msg_count;

	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (msg_count < 5) {
		msg_count++;
		printk(KERN_INFO "warning: process `%s' used the obsolete bdflush system call\n",
		       current->comm);
		printk(KERN_INFO "Fix your initscripts?\n");
	}
	if (func == 1)
		do_exit(0);
	return 0;
}

KOVRA_END_DECLS
