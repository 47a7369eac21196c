/* Writing a mapping's dirty pages: dirtying a page with its accounting and
 * tag, walking a mapping's dirty or to-write pages in index order into the
 * file system's writepage, and the page's writeback state with the
 * counters the throttle and the integrity sync rely on. */
#include <kovra/fs.h>
#include <kovra/writeback.h>
#include <kovra/backing-dev.h>
#include <kovra/blkdev.h>
#include <kovra/buffer_head.h>
#include <kovra/export.h>
#include <kovra/kernel.h>
#include <kovra/mm.h>
#include <kovra/page-flags.h>
#include <kovra/pagemap.h>
#include <kovra/pagevec.h>
#include <kovra/percpu.h>
#include <kovra/radix-tree.h>
#include <kovra/rmap.h>
#include <kovra/memcontrol.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/vmstat.h>
#include <kovra/bug.h>
#include <kovra/errno.h>

namespace {

/* Per-wb counters move in batches so that a quick read is off by at most
 * the batch times the CPUs. */
void wb_stat_mod(struct bdi_writeback *wb, enum wb_stat_item item, s64 amount)
{
	__percpu_counter_add(&wb->stat[item], amount, 8 * (1 + 63 - __builtin_clzl((unsigned long)nr_cpu_ids)));
}

bool mapping_cap_account_dirty(struct address_space *mapping)
{
	return bdi_cap_account_dirty(inode_to_bdi(mapping->host));
}

bool bdi_counts_writeback(struct backing_dev_info *bdi)
{
	return !(bdi->capabilities & (BDI_CAP_NO_WRITEBACK | BDI_CAP_NO_WB_ACCT));
}

bool mapping_use_writeback_tags(struct address_space *mapping)
{
	return !test_bit(AS_NO_WRITEBACK_TAGS, &mapping->flags);
}

void tag_set(struct address_space *mapping, unsigned long index, unsigned int tag)
	__must_hold(&mapping->tree_lock)
{
	radix_tree_tag_set(&mapping->page_tree, index, tag);
}

void tag_clear(struct address_space *mapping, unsigned long index, unsigned int tag)
	__must_hold(&mapping->tree_lock)
{
	radix_tree_tag_clear(&mapping->page_tree, index, tag);
}

int __writepage(struct page *page, struct writeback_control *wbc, void *data)
{
	struct address_space *mapping = (struct address_space *)data;
	int ret = mapping->a_ops->writepage(page, wbc);

	/* Kept for a later fsync to report. */
	if (ret)
		mapping_set_error(mapping, ret == -ENOSPC ? -ENOSPC : -EIO);
	return ret;
}

} // namespace

KOVRA_BEGIN_DECLS

void account_page_dirtied(struct page *page, struct address_space *mapping)
{
	struct inode *inode = mapping->host;

	if (mapping_cap_account_dirty(mapping)) {
		struct bdi_writeback *wb = inode_to_wb(inode);

		__inc_node_page_state(page, NR_FILE_DIRTY);
		__inc_zone_page_state(page, NR_ZONE_WRITE_PENDING);
		__inc_node_page_state(page, NR_DIRTIED);
		wb_stat_mod(wb, WB_RECLAIMABLE, 1);
		wb_stat_mod(wb, WB_DIRTIED, 1);
		current->nr_dirtied++;
		this_cpu_write(bdp_ratelimits, this_cpu_read(bdp_ratelimits) + 1);
	}
}
EXPORT_SYMBOL(account_page_dirtied);

void account_page_cleaned(struct page *page, struct address_space *mapping)
{
	if (mapping_cap_account_dirty(mapping)) {
		dec_node_page_state(page, NR_FILE_DIRTY);
		dec_zone_page_state(page, NR_ZONE_WRITE_PENDING);
		wb_stat_mod(inode_to_wb(mapping->host), WB_RECLAIMABLE, -1);
	}
}
EXPORT_SYMBOL(account_page_cleaned);

void account_page_redirty(struct page *page)
{
	struct address_space *mapping = page->mapping;

	if (mapping && mapping_cap_account_dirty(mapping)) {
		current->nr_dirtied--;
		dec_node_page_state(page, NR_DIRTIED);
		wb_stat_mod(inode_to_wb(mapping->host), WB_DIRTIED, -1);
	}
}
EXPORT_SYMBOL(account_page_redirty);

int __set_page_dirty_nobuffers(struct page *page)
{
	lock_page_memcg(page);
	if (!TestSetPageDirty(page)) {
		struct address_space *mapping = page_mapping(page);
		unsigned long flags;

		if (!mapping) {
			unlock_page_memcg(page);
			return 1;
		}
		spin_lock_irqsave(&mapping->tree_lock, flags);
		WARN_ON_ONCE(!PagePrivate(page) && !PageUptodate(page));
		account_page_dirtied(page, mapping);
		tag_set(mapping, page->index, PAGECACHE_TAG_DIRTY);
		spin_unlock_irqrestore(&mapping->tree_lock, flags);
		unlock_page_memcg(page);

		if (mapping->host)
			__mark_inode_dirty(mapping->host, INODE_DIRTY_PAGES);
		return 1;
	}
	unlock_page_memcg(page);
	return 0;
}
EXPORT_SYMBOL(__set_page_dirty_nobuffers);

int __set_page_dirty_no_writeback(struct page *page)
{
	if (!PageDirty(page))
		return !TestSetPageDirty(page);
	return 0;
}

int redirty_page_for_writepage(struct writeback_control *wbc, struct page *page)
{
	int ret;

	wbc->pages_skipped++;
	ret = __set_page_dirty_nobuffers(page);
	account_page_redirty(page);
	return ret;
}
EXPORT_SYMBOL(redirty_page_for_writepage);

/* Mappings that name no operation of their own dirty the page's buffers
 * with it. */
int set_page_dirty(struct page *page)
{
	struct address_space *mapping = page_mapping(page);

	page = compound_head(page);
	if (likely(mapping)) {
		int (*spd)(struct page *) = mapping->a_ops->set_page_dirty;

		/* A page reclaim picked that is dirtied again must not be
		 * rotated when its writeback ends. */
		if (PageReclaim(page))
			ClearPageReclaim(page);
		if (!spd)
			spd = __set_page_dirty_buffers;
		return spd(page);
	}
	/* An anonymous page only carries the flag. */
	return __set_page_dirty_no_writeback(page);
}
EXPORT_SYMBOL(set_page_dirty);

int set_page_dirty_lock(struct page *page)
{
	int ret;

	lock_page(page);
	ret = set_page_dirty(page);
	unlock_page(page);
	return ret;
}
EXPORT_SYMBOL(set_page_dirty_lock);

void cancel_dirty_page(struct page *page)
{
	struct address_space *mapping = page_mapping(page);

	if (mapping && mapping_cap_account_dirty(mapping)) {
		lock_page_memcg(page);
		if (TestClearPageDirty(page))
			account_page_cleaned(page, mapping);
		unlock_page_memcg(page);
	} else {
		ClearPageDirty(page);
	}
}
EXPORT_SYMBOL(cancel_dirty_page);

int clear_page_dirty_for_io(struct page *page)
{
	struct address_space *mapping = page_mapping(page);

	BUG_ON(!PageLocked(page));
	if (mapping && mapping_cap_account_dirty(mapping)) {
		/* Dirt in the page tables moves into the flag first, so that
		 * a write through a mapping after this point dirties it
		 * again. */
		if (page_mkclean(page))
			set_page_dirty(page);
		if (TestClearPageDirty(page)) {
			account_page_cleaned(page, mapping);
			return 1;
		}
		return 0;
	}
	return TestClearPageDirty(page);
}
EXPORT_SYMBOL(clear_page_dirty_for_io);

int test_clear_page_writeback(struct page *page)
{
	struct address_space *mapping = page_mapping(page);
	int ret;

	lock_page_memcg(page);
	if (mapping && mapping_use_writeback_tags(mapping)) {
		struct inode *inode = mapping->host;
		struct backing_dev_info *bdi = inode_to_bdi(inode);
		unsigned long flags;

		spin_lock_irqsave(&mapping->tree_lock, flags);
		ret = TestClearPageWriteback(page);
		if (ret) {
			tag_clear(mapping, page->index, PAGECACHE_TAG_WRITEBACK);
			if (bdi_counts_writeback(bdi)) {
				struct bdi_writeback *wb = inode_to_wb(inode);

				wb_stat_mod(wb, WB_WRITEBACK, -1);
				__wb_writeout_inc(wb);
			}
		}
		if (inode && !radix_tree_tagged(&mapping->page_tree, PAGECACHE_TAG_WRITEBACK))
			sb_clear_inode_writeback(inode);
		spin_unlock_irqrestore(&mapping->tree_lock, flags);
	} else {
		ret = TestClearPageWriteback(page);
	}
	if (ret) {
		dec_node_page_state(page, NR_WRITEBACK);
		dec_zone_page_state(page, NR_ZONE_WRITE_PENDING);
		inc_node_page_state(page, NR_WRITTEN);
	}
	unlock_page_memcg(page);
	return ret;
}

int __test_set_page_writeback(struct page *page, bool keep_write)
{
	struct address_space *mapping = page_mapping(page);
	int ret;

	lock_page_memcg(page);
	if (mapping && mapping_use_writeback_tags(mapping)) {
		struct inode *inode = mapping->host;
		struct backing_dev_info *bdi = inode_to_bdi(inode);
		unsigned long flags;

		spin_lock_irqsave(&mapping->tree_lock, flags);
		ret = TestSetPageWriteback(page);
		if (!ret) {
			bool on_wblist = radix_tree_tagged(&mapping->page_tree,
							   PAGECACHE_TAG_WRITEBACK);

			tag_set(mapping, page->index, PAGECACHE_TAG_WRITEBACK);
			if (bdi_counts_writeback(bdi))
				wb_stat_mod(inode_to_wb(inode), WB_WRITEBACK, 1);
			/* The first page under writeback puts the inode where
			 * an integrity sync looks for it. */
			if (!on_wblist && inode)
				sb_mark_inode_writeback(inode);
		}
		if (!PageDirty(page))
			tag_clear(mapping, page->index, PAGECACHE_TAG_DIRTY);
		if (!keep_write)
			tag_clear(mapping, page->index, PAGECACHE_TAG_TOWRITE);
		spin_unlock_irqrestore(&mapping->tree_lock, flags);
	} else {
		ret = TestSetPageWriteback(page);
	}
	if (!ret) {
		inc_node_page_state(page, NR_WRITEBACK);
		inc_zone_page_state(page, NR_ZONE_WRITE_PENDING);
	}
	unlock_page_memcg(page);
	return ret;
}
EXPORT_SYMBOL(__test_set_page_writeback);

void set_page_writeback(struct page *page)
{
	(void)__test_set_page_writeback(page, false);
}
EXPORT_SYMBOL(set_page_writeback);

void set_page_writeback_keepwrite(struct page *page)
{
	(void)__test_set_page_writeback(page, true);
}
EXPORT_SYMBOL(set_page_writeback_keepwrite);

int mapping_tagged(struct address_space *mapping, int tag)
{
	return radix_tree_tagged(&mapping->page_tree, (unsigned int)tag);
}
EXPORT_SYMBOL(mapping_tagged);

void wait_for_stable_page(struct page *page)
{
	if (bdi_capabilities(inode_to_bdi(page->mapping->host)) & BDI_CAP_STABLE_PAGES)
		wait_on_page_writeback(page);
}
EXPORT_SYMBOL_GPL(wait_for_stable_page);

/* Batches of 4096 with the lock dropped in between, so that tagging a
 * huge file does not hold interrupts off for long. */
void tag_pages_for_writeback(struct address_space *mapping, unsigned long start, unsigned long end)
{
	const unsigned long batch = 4096;
	unsigned long tagged;

	do {
		spin_lock_irq(&mapping->tree_lock);
		tagged = radix_tree_range_tag_if_tagged(&mapping->page_tree, &start, end, batch,
							PAGECACHE_TAG_DIRTY, PAGECACHE_TAG_TOWRITE);
		spin_unlock_irq(&mapping->tree_lock);
		WARN_ON_ONCE(tagged > batch);
		cond_resched();
	} while (tagged >= batch && start);
}
EXPORT_SYMBOL(tag_pages_for_writeback);

int write_cache_pages(struct address_space *mapping, struct writeback_control *wbc,
		      writepage_t writepage, void *data)
{
	int ret = 0;
	int done = 0;
	struct pagevec pvec;
	unsigned long nr_pages;
	unsigned long writeback_index = 0;
	unsigned long index, end, done_index;
	int cycled;
	int range_whole = 0;
	int tag;

	pagevec_init(&pvec, 0);
	if (wbc->range_cyclic) {
		writeback_index = mapping->writeback_index;
		index = writeback_index;
		cycled = index == 0;
		end = -1UL;
	} else {
		index = (unsigned long)(wbc->range_start >> PAGE_SHIFT);
		end = (unsigned long)(wbc->range_end >> PAGE_SHIFT);
		if (wbc->range_start == 0 && wbc->range_end == LLONG_MAX)
			range_whole = 1;
		cycled = 1;
	}
	/* An integrity pass writes what was dirty when it began, and only
	 * that, so that new dirt cannot keep it going forever. */
	if (wbc->sync_mode == WB_SYNC_ALL || wbc->tagged_writepages)
		tag = PAGECACHE_TAG_TOWRITE;
	else
		tag = PAGECACHE_TAG_DIRTY;
retry:
	if (wbc->sync_mode == WB_SYNC_ALL || wbc->tagged_writepages)
		tag_pages_for_writeback(mapping, index, end);
	done_index = index;
	while (!done && index <= end) {
		nr_pages = pagevec_lookup_tag(&pvec, mapping, &index, tag,
					      (unsigned int)(min(end - index, (unsigned long)PAGEVEC_SIZE - 1) + 1));
		if (nr_pages == 0)
			break;

		for (unsigned long i = 0; i < nr_pages; i++) {
			struct page *page = pvec.pages[i];

			if (page->index > end) {
				done = 1;
				break;
			}
			done_index = page->index;
			lock_page(page);

			if (unlikely(page->mapping != mapping)) {
continue_unlock:
				unlock_page(page);
				continue;
			}
			if (!PageDirty(page))
				goto continue_unlock;
			if (PageWriteback(page)) {
				if (wbc->sync_mode != WB_SYNC_NONE)
					wait_on_page_writeback(page);
				else
					goto continue_unlock;
			}
			BUG_ON(PageWriteback(page));
			if (!clear_page_dirty_for_io(page))
				goto continue_unlock;

			ret = (*writepage)(page, wbc, data);
			if (unlikely(ret)) {
				if (ret == AOP_WRITEPAGE_ACTIVATE) {
					unlock_page(page);
					ret = 0;
				} else {
					/* The next cyclic pass starts after the
					 * page that failed. */
					done_index = page->index + 1;
					done = 1;
					break;
				}
			}
			if (--wbc->nr_to_write <= 0 && wbc->sync_mode == WB_SYNC_NONE) {
				done = 1;
				break;
			}
		}
		pagevec_release(&pvec);
		cond_resched();
	}
	if (!cycled && !done) {
		/* The wrap-around half of a cyclic pass. */
		cycled = 1;
		index = 0;
		end = writeback_index - 1;
		goto retry;
	}
	if (wbc->range_cyclic || (range_whole && wbc->nr_to_write > 0))
		mapping->writeback_index = done_index;
	return ret;
}
EXPORT_SYMBOL(write_cache_pages);

int generic_writepages(struct address_space *mapping, struct writeback_control *wbc)
{
	struct blk_plug plug;
	int ret;

	if (!mapping->a_ops->writepage)
		return 0;
	blk_start_plug(&plug);
	ret = write_cache_pages(mapping, wbc, __writepage, mapping);
	blk_finish_plug(&plug);
	return ret;
}
EXPORT_SYMBOL(generic_writepages);

int do_writepages(struct address_space *mapping, struct writeback_control *wbc)
{
	if (wbc->nr_to_write <= 0)
		return 0;
	if (mapping->a_ops->writepages)
		return mapping->a_ops->writepages(mapping, wbc);
	return generic_writepages(mapping, wbc);
}

int write_one_page(struct page *page, int wait)
{
	struct address_space *mapping = page->mapping;
	int ret = 0;
	struct writeback_control wbc = {};

	wbc.sync_mode = WB_SYNC_ALL;
	wbc.nr_to_write = 1;
	BUG_ON(!PageLocked(page));
	if (wait)
		wait_on_page_writeback(page);
	if (clear_page_dirty_for_io(page)) {
		get_page(page);
		ret = mapping->a_ops->writepage(page, &wbc);
		if (ret == 0 && wait) {
			wait_on_page_writeback(page);
			if (PageError(page))
				ret = -EIO;
		}
		put_page(page);
	} else {
		unlock_page(page);
	}
	return ret;
}
EXPORT_SYMBOL(write_one_page);

KOVRA_END_DECLS
