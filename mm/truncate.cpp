/*
 * Pages and exceptional entries leaving the page cache.  Three ways:
 *
 * - truncation removes everything in a range whatever its state (dirty
 *   pages are discarded, writeback is waited for, mapped pages are
 *   unmapped) and zeroes the parts of the boundary pages inside it;
 * - invalidate_mapping_pages drops only what is clean, unlocked and
 *   unmapped, and never waits;
 * - invalidate_inode_pages2_range unmaps everything, launders dirty pages
 *   when the file system can, and says -EBUSY for what would not go.
 *
 * Pages are removed only while locked; tree_lock nests inside the page
 * lock.  Exceptional entries have no lock of their own, so their slot is
 * checked again under tree_lock before it is cleared.
 */
#include <kovra/pagemap.h>
#include <kovra/dax.h>
#include <kovra/buffer_head.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/gfp.h>
#include <kovra/highmem.h>
#include <kovra/hugetlb.h>
#include <kovra/kernel.h>
#include <kovra/list_lru.h>
#include <kovra/mm.h>
#include <kovra/pagevec.h>
#include <kovra/rmap.h>
#include <kovra/sched.h>
#include <kovra/shmem_fs.h>
#include <kovra/swap.h>
#include <kovra/writeback.h>


KOVRA_BEGIN_DECLS

static void clear_exceptional_entry(struct address_space *mapping, unsigned long index,
				    void *entry)
{
	struct radix_tree_node *node;
	void **slot;

	/* tmpfs keeps its swap entries itself. */
	if (shmem_mapping(mapping))
		return;

	if (dax_mapping(mapping)) {
		dax_delete_mapping_entry(mapping, index);
		return;
	}

	spin_lock_irq(&mapping->tree_lock);
	/* Reclaim may have replaced the entry since the batch saw it. */
	if (!__radix_tree_lookup(&mapping->page_tree, index, &node, &slot))
		goto unlock;
	if (*slot != entry)
		goto unlock;
	radix_tree_replace_slot(slot, nullptr);
	mapping->nrexceptional--;
	if (!node)
		goto unlock;
	node->count -= NODE_SHADOW_UNIT;
	if (node->count / NODE_SHADOW_UNIT == 0 && !list_empty(&node->private_list))
		list_lru_del(&workingset_shadow_nodes, &node->private_list);
	__radix_tree_delete_node(&mapping->page_tree, node);
unlock:
	spin_unlock_irq(&mapping->tree_lock);
}

void do_invalidatepage(struct page *page, unsigned int offset, unsigned int length)
{
	void (*invalidatepage)(struct page *, unsigned int, unsigned int);

	invalidatepage = page->mapping->a_ops->invalidatepage;
	if (!invalidatepage)
		invalidatepage = block_invalidatepage;
	invalidatepage(page, offset, length);
}


static int truncate_complete_page(struct address_space *mapping, struct page *page)
{
	if (page->mapping != mapping)
		return -EIO;

	if (page_has_private(page))
		do_invalidatepage(page, 0, PAGE_SIZE);

	/* After the invalidation: some file systems dirty the page again
	 * while dropping its buffers. */
	cancel_dirty_page(page);
	ClearPageMappedToDisk(page);
	delete_from_page_cache(page);
	return 0;
}

int truncate_inode_page(struct address_space *mapping, struct page *page)
{
	loff_t holelen;

	BUG_ON(PageTail(page));

	holelen = (PageHead(page) && !PageHuge(page)) ? HPAGE_PMD_SIZE : PAGE_SIZE;
	if (page_mapped(page))
		unmap_mapping_range(mapping, (loff_t)page->index << PAGE_SHIFT, holelen, 0);
	return truncate_complete_page(mapping, page);
}

int generic_error_remove_page(struct address_space *mapping, struct page *page)
{
	if (!mapping)
		return -EINVAL;
	/* Only regular files: the page of a directory or other metadata may
	 * be in use by the file system itself. */
	if (!S_ISREG(mapping->host->i_mode))
		return -EIO;
	return truncate_inode_page(mapping, page);
}
EXPORT_SYMBOL(generic_error_remove_page);

static int invalidate_complete_page(struct address_space *mapping, struct page *page)
{
	if (page->mapping != mapping)
		return 0;
	if (page_has_private(page) && !try_to_release_page(page, 0))
		return 0;
	return remove_mapping(mapping, page);
}

int invalidate_inode_page(struct page *page)
{
	struct address_space *mapping = page_mapping(page);

	if (!mapping)
		return 0;
	if (PageDirty(page) || PageWriteback(page))
		return 0;
	if (page_mapped(page))
		return 0;
	return invalidate_complete_page(mapping, page);
}

/* The batch walks look up at most this many entries at once. */
static unsigned int batch_size(unsigned long index, unsigned long end)
{
	return (unsigned int)min(end - index, (unsigned long)PAGEVEC_SIZE - 1) + 1;
}

void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	unsigned long start, end, index;
	unsigned int partial_start, partial_end;
	unsigned long indices[PAGEVEC_SIZE];
	struct pagevec pvec;

	if (mapping_nrpages(mapping) == 0 && mapping_nrexceptional(mapping) == 0)
		return;

	/* Bytes of the first page to keep, and of the last page to zero. */
	partial_start = (unsigned int)(lstart & (PAGE_SIZE - 1));
	partial_end = (unsigned int)((lend + 1) & (PAGE_SIZE - 1));

	/* The whole pages of the range, end exclusive. */
	start = (unsigned long)((lstart + PAGE_SIZE - 1) >> PAGE_SHIFT);
	if (lend == -1)
		end = ULONG_MAX;
	else
		end = (unsigned long)((lend + 1) >> PAGE_SHIFT);

	/* First pass: what can go at once, without waiting. */
	pagevec_init(&pvec, false);
	index = start;
	while (index < end &&
	       pagevec_lookup_entries(&pvec, mapping, index,
				      (unsigned int)min(end - index, (unsigned long)PAGEVEC_SIZE),
				      indices)) {
		for (unsigned int i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];

			index = indices[i];
			if (index >= end)
				break;

			if (radix_tree_exceptional_entry(page)) {
				clear_exceptional_entry(mapping, index, page);
				continue;
			}

			if (!trylock_page(page))
				continue;
			WARN_ON(page->index != index);
			if (PageWriteback(page)) {
				unlock_page(page);
				continue;
			}
			truncate_inode_page(mapping, page);
			unlock_page(page);
		}
		pagevec_remove_exceptionals(&pvec);
		pagevec_release(&pvec);
		cond_resched();
		index++;
	}

	if (partial_start) {
		struct page *page = find_lock_page(mapping, start - 1);

		if (page) {
			unsigned int top = PAGE_SIZE;

			if (start > end) {
				/* The whole range lies inside this page. */
				top = partial_end;
				partial_end = 0;
			}
			wait_on_page_writeback(page);
			zero_user_segment(page, partial_start, top);
			if (page_has_private(page))
				do_invalidatepage(page, partial_start, top - partial_start);
			unlock_page(page);
			put_page(page);
		}
	}
	if (partial_end) {
		struct page *page = find_lock_page(mapping, end);

		if (page) {
			wait_on_page_writeback(page);
			zero_user_segment(page, 0, partial_end);
			if (page_has_private(page))
				do_invalidatepage(page, 0, partial_end);
			unlock_page(page);
			put_page(page);
		}
	}

	/* No whole page in the range: done. */
	if (start >= end)
		return;

	/* Second pass: wait for what was busy, and repeat until the range
	 * is empty, for pages that raced in through read-ahead or faults. */
	index = start;
	for (;;) {
		cond_resched();
		if (!pagevec_lookup_entries(&pvec, mapping, index,
					    (unsigned int)min(end - index,
							      (unsigned long)PAGEVEC_SIZE),
					    indices)) {
			if (index == start)
				break;
			index = start;
			continue;
		}
		if (index == start && indices[0] >= end) {
			pagevec_remove_exceptionals(&pvec);
			pagevec_release(&pvec);
			break;
		}
		for (unsigned int i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];

			index = indices[i];
			if (index >= end) {
				/* Start again: the increment below makes it start. */
				index = start - 1;
				break;
			}

			if (radix_tree_exceptional_entry(page)) {
				clear_exceptional_entry(mapping, index, page);
				continue;
			}

			lock_page(page);
			WARN_ON(page->index != index);
			wait_on_page_writeback(page);
			truncate_inode_page(mapping, page);
			unlock_page(page);
		}
		pagevec_remove_exceptionals(&pvec);
		pagevec_release(&pvec);
		index++;
	}
}
EXPORT_SYMBOL(truncate_inode_pages_range);

void truncate_inode_pages(struct address_space *mapping, loff_t lstart)
{
	truncate_inode_pages_range(mapping, lstart, (loff_t)-1);
}
EXPORT_SYMBOL(truncate_inode_pages);

void truncate_inode_pages_final(struct address_space *mapping)
{
	unsigned long nrpages, nrexceptional;

	/* From now on reclaim plants no shadow entries. */
	mapping_set_exiting(mapping);

	/* nrpages first: a page replaced by a shadow raises nrexceptional
	 * before it lowers nrpages, so both are never seen at 0 while a
	 * shadow exists. */
	nrpages = READ_ONCE(mapping->nrpages);
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	nrexceptional = READ_ONCE(mapping->nrexceptional);

	if (nrpages || nrexceptional) {
		/* A tree change that began before AS_EXITING was set ends
		 * before we look. */
		spin_lock_irq(&mapping->tree_lock);
		spin_unlock_irq(&mapping->tree_lock);

		truncate_inode_pages(mapping, 0);
	}
}
EXPORT_SYMBOL(truncate_inode_pages_final);

unsigned long invalidate_mapping_pages(struct address_space *mapping, unsigned long start,
				       unsigned long end)
{
	unsigned long indices[PAGEVEC_SIZE];
	unsigned long index = start;
	unsigned long count = 0;
	struct pagevec pvec;

	pagevec_init(&pvec, false);
	while (index <= end &&
	       pagevec_lookup_entries(&pvec, mapping, index, batch_size(index, end), indices)) {
		for (unsigned int i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			int ret;

			index = indices[i];
			if (index > end)
				break;

			if (radix_tree_exceptional_entry(page)) {
				clear_exceptional_entry(mapping, index, page);
				continue;
			}

			if (!trylock_page(page))
				continue;
			WARN_ON(page->index != index);

			if (PageTransTail(page)) {
				unlock_page(page);
				continue;
			} else if (PageTransHuge(page)) {
				/* The huge page goes as a whole: skip its tails. */
				index += HPAGE_PMD_NR - 1;
				i += HPAGE_PMD_NR - 1;
				if (index > end) {
					unlock_page(page);
					continue;
				}
			}

			ret = invalidate_inode_page(page);
			unlock_page(page);
			/* Reclaim should find what we could not drop soon. */
			if (!ret)
				deactivate_file_page(page);
			count += (unsigned long)ret;
		}
		pagevec_remove_exceptionals(&pvec);
		pagevec_release(&pvec);
		cond_resched();
		index++;
		if (!index)
			break;
	}
	return count;
}
EXPORT_SYMBOL(invalidate_mapping_pages);

/* Like invalidate_complete_page, but a page dirtied again under the lock
 * stays, and the page need not be otherwise unused. */
static int invalidate_complete_page2(struct address_space *mapping, struct page *page)
{
	unsigned long flags;

	if (page->mapping != mapping)
		return 0;
	if (page_has_private(page) && !try_to_release_page(page, GFP_KERNEL))
		return 0;

	spin_lock_irqsave(&mapping->tree_lock, flags);
	if (PageDirty(page))
		goto failed;

	BUG_ON(page_has_private(page));
	__delete_from_page_cache(page, nullptr);
	spin_unlock_irqrestore(&mapping->tree_lock, flags);

	if (mapping->a_ops->freepage)
		mapping->a_ops->freepage(page);

	put_page(page);	/* the cache's reference */
	return 1;
failed:
	spin_unlock_irqrestore(&mapping->tree_lock, flags);
	return 0;
}

static int do_launder_page(struct address_space *mapping, struct page *page)
{
	if (!PageDirty(page))
		return 0;
	if (page->mapping != mapping || mapping->a_ops->launder_page == nullptr)
		return 0;
	return mapping->a_ops->launder_page(page);
}

int invalidate_inode_pages2_range(struct address_space *mapping, unsigned long start,
				  unsigned long end)
{
	unsigned long indices[PAGEVEC_SIZE];
	unsigned long index = start;
	struct pagevec pvec;
	int did_range_unmap = 0;
	int ret = 0;

	pagevec_init(&pvec, false);
	while (index <= end &&
	       pagevec_lookup_entries(&pvec, mapping, index, batch_size(index, end), indices)) {
		for (unsigned int i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			int ret2 = 0;

			index = indices[i];
			if (index > end)
				break;

			if (radix_tree_exceptional_entry(page)) {
				clear_exceptional_entry(mapping, index, page);
				continue;
			}

			lock_page(page);
			WARN_ON(page->index != index);
			if (page->mapping != mapping) {
				unlock_page(page);
				continue;
			}
			wait_on_page_writeback(page);
			if (page_mapped(page)) {
				if (!did_range_unmap) {
					/* The rest of the range at once. */
					unmap_mapping_range(mapping, (loff_t)index << PAGE_SHIFT,
							    (loff_t)(1 + end - index) << PAGE_SHIFT,
							    0);
					did_range_unmap = 1;
				} else {
					unmap_mapping_range(mapping, (loff_t)index << PAGE_SHIFT,
							    PAGE_SIZE, 0);
				}
			}
			BUG_ON(page_mapped(page));
			ret2 = do_launder_page(mapping, page);
			if (ret2 == 0) {
				if (!invalidate_complete_page2(mapping, page))
					ret2 = -EBUSY;
			}
			if (ret2 < 0)
				ret = ret2;
			unlock_page(page);
		}
		pagevec_remove_exceptionals(&pvec);
		pagevec_release(&pvec);
		cond_resched();
		index++;
		if (!index)
			break;
	}
	return ret;
}
EXPORT_SYMBOL_GPL(invalidate_inode_pages2_range);

int invalidate_inode_pages2(struct address_space *mapping)
{
	return invalidate_inode_pages2_range(mapping, 0, ULONG_MAX);
}
EXPORT_SYMBOL_GPL(invalidate_inode_pages2);

void truncate_pagecache(struct inode *inode, loff_t newsize)
{
	struct address_space *mapping = inode->i_mapping;
	loff_t holebegin = round_up(newsize, (loff_t)PAGE_SIZE);

	/* Twice: between the first unmap and the truncation a private copy
	 * may have been made from a cached page, and it must not survive. */
	unmap_mapping_range(mapping, holebegin, 0, 1);
	truncate_inode_pages(mapping, newsize);
	unmap_mapping_range(mapping, holebegin, 0, 1);
}
EXPORT_SYMBOL(truncate_pagecache);

void pagecache_zero_past_eof(struct inode *inode, loff_t from, loff_t to)
{
	unsigned int start = (unsigned int)(from & ~PAGE_MASK);
	unsigned int end = (unsigned int)PAGE_SIZE;
	struct page *page;

	if (from >= to || !start)
		return;
	if (to - from < (loff_t)(PAGE_SIZE - start))
		end = start + (unsigned int)(to - from);
	page = find_lock_page(inode->i_mapping, (unsigned long)(from >> PAGE_SHIFT));
	if (!page)
		return;
	/* Zeroed before the new size shows: a reader that sees the new size
	 * sees zeros, and a store through a mapping after this is one made
	 * after the growth. */
	zero_user_segment(page, start, end);
	unlock_page(page);
	put_page(page);
}
EXPORT_SYMBOL(pagecache_zero_past_eof);

void truncate_setsize(struct inode *inode, loff_t newsize)
{
	loff_t oldsize = inode->i_size;

	pagecache_zero_past_eof(inode, oldsize, newsize);
	i_size_write(inode, newsize);
	if (newsize > oldsize)
		pagecache_isize_extended(inode, oldsize, newsize);
	truncate_pagecache(inode, newsize);
}
EXPORT_SYMBOL(truncate_setsize);

void pagecache_isize_extended(struct inode *inode, loff_t from, loff_t to)
{
	unsigned int bsize = 1U << inode->i_blkbits;
	loff_t rounded_from;
	struct page *page;
	unsigned long index;

	WARN_ON(to > inode->i_size);

	if (from >= to || bsize == PAGE_SIZE)
		return;
	/* No block of the page that held the old end became exposed. */
	rounded_from = round_up(from, (loff_t)bsize);
	if (to <= rounded_from || !(rounded_from & (PAGE_SIZE - 1)))
		return;

	index = (unsigned long)(from >> PAGE_SHIFT);
	page = find_lock_page(inode->i_mapping, index);
	if (!page)
		return;
	/* The next write through a mapping must fault, so that the file
	 * system can allocate the blocks now inside the file. */
	if (page_mkclean(page))
		set_page_dirty(page);
	unlock_page(page);
	put_page(page);
}
EXPORT_SYMBOL(pagecache_isize_extended);

void truncate_pagecache_range(struct inode *inode, loff_t lstart, loff_t lend)
{
	struct address_space *mapping = inode->i_mapping;
	loff_t unmap_start = round_up(lstart, (loff_t)PAGE_SIZE);
	loff_t unmap_end = round_down(1 + lend, (loff_t)PAGE_SIZE) - 1;

	/* Only the whole pages of the hole are unmapped; private copies of
	 * them stay. */
	if ((u64)unmap_end > (u64)unmap_start)
		unmap_mapping_range(mapping, unmap_start, 1 + unmap_end - unmap_start, 0);
	truncate_inode_pages_range(mapping, lstart, lend);
}
EXPORT_SYMBOL(truncate_pagecache_range);

KOVRA_END_DECLS
