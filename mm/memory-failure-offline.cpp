/*
 * Retiring frames before they fail, and taking poison off again.
 *
 * A frame that reports too many corrected errors is emptied while its data
 * is still good: a clean page-cache copy is dropped, anything else is
 * migrated to a fresh frame, and the old frame is then marked poisoned so
 * that nothing uses it again.  Unpoisoning clears the mark of a frame that
 * nobody holds, for tests that inject errors.
 */
#define pr_fmt(fmt) "Memory failure: " fmt

#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include <kovra/huge_mm.h>
#include <kovra/hugetlb.h>
#include <kovra/jiffies.h>
#include <kovra/memory_hotplug.h>
#include <kovra/mempolicy.h>
#include <kovra/migrate.h>
#include <kovra/mm.h>
#include <kovra/mm_inline.h>
#include <kovra/mmzone.h>
#include <kovra/pagemap.h>
#include <kovra/printk.h>
#include <kovra/ratelimit.h>
#include <kovra/swap.h>
#include <kovra/vmstat.h>
#include "internal.h"

KOVRA_BEGIN_DECLS

/* A replacement frame on the old frame's node. */
static struct page *new_page(struct page *p, unsigned long private_, int **result)
{
	int nid = page_to_nid(p);

	if (PageHuge(p))
		return alloc_huge_page_node(page_hstate(compound_head(p)), nid);
	return alloc_pages_node(nid, GFP_HIGHUSER_MOVABLE, 0);
}

static int __get_any_page(struct page *p, unsigned long pfn, int flags)
{
	if (flags & MF_COUNT_INCREASED)
		return 1;
	if (get_hwpoison_page(p))
		return 1;
	if (PageHuge(p)) {
		pr_info("%s: %#lx free huge page\n", __func__, pfn);
		return 0;
	}
	if (is_free_buddy_page(p)) {
		pr_info("%s: %#lx free buddy page\n", __func__, pfn);
		return 0;
	}
	pr_info("%s: %#lx: unknown zero refcount page type %lx\n", __func__, pfn, p->flags);
	return -EIO;
}

/* 1 with a reference held on an in-use page, 0 for a free page, or an
 * error for a page that cannot be moved. */
static int get_any_page(struct page *page, unsigned long pfn, int flags)
{
	int ret = __get_any_page(page, pfn, flags);

	if (ret == 1 && !PageHuge(page) && !PageLRU(page)) {
		/* Perhaps it is on its way to the LRU lists or the allocator. */
		put_page(page);
		shake_page(page, 1);
		ret = __get_any_page(page, pfn, 0);
		if (ret == 1 && !PageLRU(page)) {
			put_page(page);
			pr_info("soft_offline: %#lx: unknown non LRU page type %lx\n", pfn, page->flags);
			return -EIO;
		}
	}
	return ret;
}

static int soft_offline_huge_page(struct page *page, int flags)
{
	unsigned long pfn = page_to_pfn(page);
	struct page *hpage = compound_head(page);
	LIST_HEAD(pagelist);
	int ret;

	lock_page(hpage);
	if (PageHWPoison(hpage)) {
		unlock_page(hpage);
		put_page(hpage);
		pr_info("soft offline: %#lx hugepage already poisoned\n", pfn);
		return -EBUSY;
	}
	unlock_page(hpage);

	ret = isolate_huge_page(hpage, &pagelist);
	/* The isolation holds the page now. */
	put_page(hpage);
	if (!ret) {
		pr_info("soft offline: %#lx hugepage failed to isolate\n", pfn);
		return -EBUSY;
	}

	ret = migrate_pages(&pagelist, new_page, nullptr, MBIND_MOVE_ALL, MIGRATE_SYNC,
			    MR_MEMORY_FAILURE);
	if (ret) {
		pr_info("soft offline: %#lx: migration failed %d, type %lx\n", pfn, ret, page->flags);
		if (!list_empty(&pagelist))
			putback_movable_pages(&pagelist);
		if (ret > 0)
			ret = -EIO;
	} else if (PageHuge(page)) {
		/* The old huge page went back to its pool: keep it off it. */
		set_page_hwpoison_huge_page(hpage);
		if (!dequeue_hwpoisoned_huge_page(hpage))
			num_poisoned_pages_add(1L << compound_order(hpage));
	} else {
		SetPageHWPoison(page);
		num_poisoned_pages_add(1);
	}
	return ret;
}

static int __soft_offline_page(struct page *page, int flags)
{
	unsigned long pfn = page_to_pfn(page);
	int ret;

	lock_page(page);
	wait_on_page_writeback(page);
	if (PageHWPoison(page)) {
		unlock_page(page);
		put_page(page);
		pr_info("soft offline: %#lx page already poisoned\n", pfn);
		return -EBUSY;
	}
	/* A clean, unmapped page-cache copy is simply dropped. */
	ret = invalidate_inode_page(page);
	unlock_page(page);
	if (ret == 1) {
		put_page(page);
		pr_info("soft_offline: %#lx: invalidated\n", pfn);
		if (!TestSetPageHWPoison(page))
			num_poisoned_pages_add(1);
		return 0;
	}

	ret = isolate_lru_page(page);
	/* The isolation holds the page now. */
	put_page(page);
	if (ret) {
		pr_info("soft offline: %#lx: isolation failed: %d, page count %d, type %lx\n", pfn,
			ret, page_count(page), page->flags);
		return ret;
	}

	LIST_HEAD(pagelist);
	enum node_stat_item item = (enum node_stat_item)(NR_ISOLATED_ANON + page_is_file_cache(page));

	inc_node_page_state(page, item);
	list_add(&page->lru, &pagelist);
	/* On success migration poisons the old frame and counts it. */
	ret = migrate_pages(&pagelist, new_page, nullptr, MBIND_MOVE_ALL, MIGRATE_SYNC,
			    MR_MEMORY_FAILURE);
	if (ret) {
		if (!list_empty(&pagelist)) {
			list_del(&page->lru);
			dec_node_page_state(page, item);
			putback_lru_page(page);
		}
		pr_info("soft offline: %#lx: migration failed %d, type %lx\n", pfn, ret, page->flags);
		if (ret > 0)
			ret = -EIO;
	}
	return ret;
}

static void soft_offline_free_page(struct page *page)
{
	struct page *head = compound_head(page);

	if (PageHuge(head)) {
		set_page_hwpoison_huge_page(head);
		if (!dequeue_hwpoisoned_huge_page(head))
			num_poisoned_pages_add(1L << compound_order(head));
	} else if (!TestSetPageHWPoison(page)) {
		num_poisoned_pages_add(1);
	}
}

int soft_offline_page(struct page *page, int flags)
{
	unsigned long pfn = page_to_pfn(page);
	struct page *hpage = compound_head(page);
	int ret;

	if (PageHWPoison(page)) {
		pr_info("soft offline: %#lx page already poisoned\n", pfn);
		if (flags & MF_COUNT_INCREASED)
			put_page(page);
		return -EBUSY;
	}

	/* Only single frames are retired: a transparent huge page is split.
	 * The split needs a reference, taken here when the caller had none. */
	if (!PageHuge(page) && PageTransHuge(hpage)) {
		bool held = (flags & MF_COUNT_INCREASED) || get_page_unless_zero(hpage);

		if (held) {
			lock_page(page);
			if (!PageAnon(page) || unlikely(split_huge_page(page))) {
				unlock_page(page);
				if (!PageAnon(page))
					pr_info("soft offline: %#lx: non anonymous thp\n", pfn);
				else
					pr_info("soft offline: %#lx: thp split failed\n", pfn);
				put_page(page);
				return -EBUSY;
			}
			unlock_page(page);
			if (!(flags & MF_COUNT_INCREASED))
				put_page(page);
		}
	}

	get_online_mems();
	ret = get_any_page(page, pfn, flags);
	put_online_mems();
	if (ret > 0) {
		if (PageHuge(page))
			ret = soft_offline_huge_page(page, flags);
		else
			ret = __soft_offline_page(page, flags);
	} else if (ret == 0) {
		soft_offline_free_page(page);
	}
	return ret;
}

/* ------------------------------------------------------------ unpoison */

static DEFINE_RATELIMIT_STATE(unpoison_rs, 5 * HZ, 10);

#define unpoison_pr_info(fmt, pfn)                \
	do {                                      \
		if (__ratelimit(&unpoison_rs))    \
			pr_info(fmt, pfn);        \
	} while (0)

int unpoison_memory(unsigned long pfn)
{
	struct page *page, *p;
	bool freeit = false;
	unsigned int nr_pages;

	if (!pfn_valid(pfn))
		return -ENXIO;
	p = pfn_to_page(pfn);
	page = compound_head(p);

	if (!PageHWPoison(p)) {
		unpoison_pr_info("Unpoison: Page was already unpoisoned %#lx\n", pfn);
		return 0;
	}
	/* A page somebody holds stays poisoned: its data may be relied on. */
	if (page_count(page) > 1) {
		unpoison_pr_info("Unpoison: Someone grabs the hwpoison page %#lx\n", pfn);
		return 0;
	}
	if (page_mapped(page)) {
		unpoison_pr_info("Unpoison: Someone maps the hwpoison page %#lx\n", pfn);
		return 0;
	}
	if (page_mapping(page)) {
		unpoison_pr_info("Unpoison: the hwpoison page has non-NULL mapping %#lx\n", pfn);
		return 0;
	}
	if (!PageHuge(page) && PageTransHuge(page)) {
		unpoison_pr_info("Unpoison: Memory failure is now running on %#lx\n", pfn);
		return 0;
	}

	nr_pages = 1U << compound_order(page);
	if (!get_hwpoison_page(p)) {
		if (PageHuge(page)) {
			unpoison_pr_info("Unpoison: Memory failure is now running on free hugepage %#lx\n",
					 pfn);
			return 0;
		}
		if (TestClearPageHWPoison(p))
			num_poisoned_pages_sub(1);
		unpoison_pr_info("Unpoison: Software-unpoisoned free page %#lx\n", pfn);
		return 0;
	}

	lock_page(page);
	if (TestClearPageHWPoison(page)) {
		unpoison_pr_info("Unpoison: Software-unpoisoned page %#lx\n", pfn);
		num_poisoned_pages_sub(nr_pages);
		freeit = true;
		if (PageHuge(page))
			for (unsigned int i = 0; i < nr_pages; i++)
				ClearPageHWPoison(page + i);
	}
	unlock_page(page);
	put_page(page);
	/* The reference memory_failure kept on the page goes with the poison. */
	if (freeit && !(is_zero_pfn(pfn) && page_count(p) == 1))
		put_page(page);
	return 0;
}
EXPORT_SYMBOL(unpoison_memory);

KOVRA_END_DECLS
