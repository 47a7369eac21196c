/*
 * The swap cache: one page cache per swap type, keyed by slot offset, so
 * that a slot is never read twice at once, a page on its way out can
 * still be found by a fault, and a slot shared by several page tables is
 * one page in memory.  Whoever owns a slot's cache bit (get_swap_page or
 * swapcache_prepare) is the only one who may insert its page.
 */
#include <kovra/swap.h>
#include <kovra/swapfile.h>
#include <kovra/swapops.h>
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/fs.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/memcontrol.h>
#include <kovra/mempolicy.h>
#include <kovra/migrate.h>
#include <kovra/mm.h>
#include <kovra/pagemap.h>
#include <kovra/pagevec.h>
#include <kovra/printk.h>
#include <kovra/radix-tree.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/vmstat.h>
#include "swap_math.h"

KOVRA_BEGIN_DECLS

static const struct address_space_operations swap_aops = {
	.writepage = swap_writepage,
	.set_page_dirty = swap_set_page_dirty,
	.migratepage = migrate_page,
};

struct address_space swapper_spaces[MAX_SWAPFILES];

/* Not atomic: only a rough picture for the memory report. */
static struct {
	unsigned long add_total;
	unsigned long del_total;
	unsigned long find_success;
	unsigned long find_total;
} swap_cache_info;

static atomic_t swapin_readahead_hits;
static atomic_t last_readahead_pages;
static unsigned long prev_offset;

void __init swap_cache_init(void)
{
	for (int i = 0; i < MAX_SWAPFILES; i++) {
		struct address_space *space = &swapper_spaces[i];

		address_space_init_once(space);
		INIT_RADIX_TREE(&space->page_tree, GFP_ATOMIC | __GFP_NOWARN);
		space->a_ops = &swap_aops;
		set_bit(AS_NO_WRITEBACK_TAGS, &space->flags);
	}
}

struct address_space *swap_address_space(swp_entry_t entry)
{
	return &swapper_spaces[swp_type(entry)];
}

unsigned long total_swapcache_pages(void)
{
	unsigned long ret = 0;

	for (int i = 0; i < MAX_SWAPFILES; i++)
		ret += READ_ONCE(swapper_spaces[i].nrpages);
	return ret;
}

void show_swap_cache_info(void)
{
	printk("%lu pages in swap cache\n", total_swapcache_pages());
	printk("Swap cache stats: add %lu, delete %lu, find %lu/%lu\n", swap_cache_info.add_total,
	       swap_cache_info.del_total, swap_cache_info.find_success, swap_cache_info.find_total);
	printk("Free swap  = %ldkB\n", get_nr_swap_pages() << (PAGE_SHIFT - 10));
	printk("Total swap = %lukB\n", (unsigned long)total_swap_pages << (PAGE_SHIFT - 10));
}

int __add_to_swap_cache(struct page *page, swp_entry_t entry)
{
	struct address_space *address_space = swap_address_space(entry);
	int error;

	BUG_ON(!PageLocked(page));
	BUG_ON(PageSwapCache(page));
	BUG_ON(!PageSwapBacked(page));

	get_page(page);
	SetPageSwapCache(page);
	set_page_private(page, entry.val);

	spin_lock_irq(&address_space->tree_lock);
	error = radix_tree_insert(&address_space->page_tree, swp_offset(entry), page);
	if (likely(!error)) {
		address_space->nrpages++;
		__inc_node_page_state(page, NR_FILE_PAGES);
		swap_cache_info.add_total++;
	}
	spin_unlock_irq(&address_space->tree_lock);

	if (unlikely(error)) {
		/* The cache bit's owner inserts: nothing else can be there. */
		WARN_ON(error == -EEXIST);
		set_page_private(page, 0UL);
		ClearPageSwapCache(page);
		put_page(page);
	}
	return error;
}

int add_to_swap_cache(struct page *page, swp_entry_t entry, gfp_t gfp_mask)
{
	int error = radix_tree_maybe_preload(gfp_mask);

	if (!error) {
		error = __add_to_swap_cache(page, entry);
		radix_tree_preload_end();
	}
	return error;
}

void __delete_from_swap_cache(struct page *page) __no_thread_safety_analysis
{
	swp_entry_t entry = { .val = page_private(page) };
	struct address_space *address_space = swap_address_space(entry);

	BUG_ON(!PageLocked(page));
	BUG_ON(!PageSwapCache(page));
	BUG_ON(PageWriteback(page));

	radix_tree_delete(&address_space->page_tree, swp_offset(entry));
	set_page_private(page, 0);
	ClearPageSwapCache(page);
	address_space->nrpages--;
	__dec_node_page_state(page, NR_FILE_PAGES);
	swap_cache_info.del_total++;
}

void delete_from_swap_cache(struct page *page)
{
	swp_entry_t entry = { .val = page_private(page) };
	struct address_space *address_space = swap_address_space(entry);

	spin_lock_irq(&address_space->tree_lock);
	__delete_from_swap_cache(page);
	spin_unlock_irq(&address_space->tree_lock);

	swapcache_free(entry);
	put_page(page);
}

bool add_to_swap(struct page *page, struct list_head *list)
{
	swp_entry_t entry;
	int err;

	BUG_ON(!PageLocked(page));
	BUG_ON(!PageUptodate(page));

	entry = get_swap_page();
	if (!entry.val)
		return false;
	if (mem_cgroup_try_charge_swap(page, entry)) {
		swapcache_free(entry);
		return false;
	}
	/* Huge pages are split before they reach reclaim here. */

	/* May use the high reserves, never the emergency ones. */
	err = add_to_swap_cache(page, entry, __GFP_HIGH | __GFP_NOMEMALLOC | __GFP_NOWARN);
	if (err) {
		swapcache_free(entry);
		return false;
	}
	return true;
}

struct page *lookup_swap_cache(swp_entry_t entry)
{
	struct page *page = find_get_page(swap_address_space(entry), swp_offset(entry));

	if (page) {
		swap_cache_info.find_success++;
		if (TestClearPageReclaim(page))
			swapin_readahead_hits.inc();
	}
	swap_cache_info.find_total++;
	return page;
}

struct page *__read_swap_cache_async(swp_entry_t entry, gfp_t gfp_mask, struct vm_area_struct *vma,
				     unsigned long addr, bool *new_page_allocated)
{
	struct address_space *swapper_space = swap_address_space(entry);
	struct page *found_page, *new_page = nullptr;
	int err;

	*new_page_allocated = false;
	do {
		found_page = find_get_page(swapper_space, swp_offset(entry));
		if (found_page)
			break;
		if (!new_page) {
			new_page = alloc_page_vma(gfp_mask, vma, addr);
			if (!new_page)
				break;
		}
		err = radix_tree_maybe_preload(gfp_mask & GFP_KERNEL);
		if (err)
			break;
		err = swapcache_prepare(entry);
		if (err == -EEXIST) {
			/* Its owner has not inserted the page yet. */
			radix_tree_preload_end();
			cond_resched();
			continue;
		}
		if (err) {
			radix_tree_preload_end();
			break;
		}
		/* Still private: plain flag writes. */
		__SetPageLocked(new_page);
		__SetPageSwapBacked(new_page);
		err = __add_to_swap_cache(new_page, entry);
		if (likely(!err)) {
			radix_tree_preload_end();
			lru_cache_add_anon(new_page);
			*new_page_allocated = true;
			return new_page;
		}
		radix_tree_preload_end();
		__ClearPageLocked(new_page);
		swapcache_free(entry);
	} while (err != -ENOMEM);

	if (new_page)
		put_page(new_page);
	return found_page;
}

struct page *read_swap_cache_async(swp_entry_t entry, gfp_t gfp_mask, struct vm_area_struct *vma,
				   unsigned long addr)
{
	bool page_was_allocated;
	struct page *retpage = __read_swap_cache_async(entry, gfp_mask, vma, addr,
						       &page_was_allocated);

	if (page_was_allocated)
		swap_readpage(retpage);
	return retpage;
}

/* The read-ahead window for a swap-in at offset. */
static unsigned long swapin_nr_pages(unsigned long offset)
{
	struct swap_ra_state st;
	unsigned int max_pages = 1U << READ_ONCE(page_cluster);
	unsigned int pages;

	if (max_pages <= 1)
		return 1;
	/* The history is shared by every fault, updated without a lock as a
	 * hint: a lost update only sizes one window differently. */
	st.prev_offset = READ_ONCE(prev_offset);
	st.last_pages = (unsigned int)last_readahead_pages.read();
	pages = swap_ra_window(&st, offset, max_pages, (unsigned int)swapin_readahead_hits.xchg(0));
	WRITE_ONCE(prev_offset, st.prev_offset);
	last_readahead_pages.set((int)pages);
	return pages;
}

struct page *swapin_readahead(swp_entry_t entry, gfp_t gfp_mask, struct vm_area_struct *vma,
			      unsigned long addr)
{
	unsigned long entry_offset = swp_offset(entry);
	unsigned long window = swapin_nr_pages(entry_offset);
	unsigned long start, end;
	struct blk_plug plug;

	if (window > 1) {
		swap_ra_block(entry_offset, (unsigned int)window, &start, &end);
		blk_start_plug(&plug);
		for (unsigned long offset = start; offset <= end; offset++) {
			struct page *page = read_swap_cache_async(swp_entry(swp_type(entry), offset),
								  gfp_mask, vma, addr);

			if (!page)
				continue;
			if (offset != entry_offset)
				SetPageReadahead(page);
			put_page(page);
		}
		blk_finish_plug(&plug);
		lru_add_drain();
	}
	return read_swap_cache_async(entry, gfp_mask, vma, addr);
}

/* Frees the slot of a swap-cache page that nothing maps any more. */
static void free_swap_cache(struct page *page)
{
	if (PageSwapCache(page) && !page_mapped(page) && trylock_page(page)) {
		try_to_free_swap(page);
		unlock_page(page);
	}
}

void free_page_and_swap_cache(struct page *page)
{
	free_swap_cache(page);
	put_page(page);
}

void free_pages_and_swap_cache(struct page **pages, int nr)
{
	lru_add_drain();
	for (int i = 0; i < nr; i++)
		free_swap_cache(pages[i]);
	release_pages(pages, nr, false);
}

KOVRA_END_DECLS
