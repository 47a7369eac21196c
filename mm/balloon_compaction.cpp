/*
 * Balloon page compaction.
 *
 * A balloon's pages hold no data but are spread over all of memory, where
 * they would block compaction.  Kept on the balloon's list as movable
 * pages of its inode's mapping, they can be isolated and moved like LRU
 * pages.  The page lock separates deflation from migration: a dequeue only
 * try-locks pages and skips isolated ones, and migration holds the lock.
 */
#include <kovra/kernel.h>
#include <kovra/balloon_compaction.h>
#include <kovra/bug.h>
#include <kovra/compaction.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/pagemap.h>
#include <kovra/spinlock.h>
#include <kovra/vmstat.h>

KOVRA_BEGIN_DECLS

static inline struct balloon_dev_info *balloon_page_device(struct page *page)
{
	return (struct balloon_dev_info *)page_private(page);
}

void balloon_devinfo_init(struct balloon_dev_info *balloon)
{
	balloon->isolated_pages = 0;
	spin_lock_init(&balloon->pages_lock);
	INIT_LIST_HEAD(&balloon->pages);
	balloon->migratepage = nullptr;
	balloon->inode = nullptr;
}
EXPORT_SYMBOL_GPL(balloon_devinfo_init);

void balloon_page_insert(struct balloon_dev_info *balloon, struct page *page)
{
	__SetPageBalloon(page);
	__SetPageMovable(page, balloon->inode->i_mapping);
	set_page_private(page, (unsigned long)balloon);
	list_add(&page->lru, &balloon->pages);
}
EXPORT_SYMBOL_GPL(balloon_page_insert);

void balloon_page_delete(struct page *page)
{
	__ClearPageBalloon(page);
	__ClearPageMovable(page);
	set_page_private(page, 0);
	/* An isolated page is on the migration list, not the balloon's. */
	if (!PageIsolated(page))
		list_del(&page->lru);
}
EXPORT_SYMBOL_GPL(balloon_page_delete);

struct page *balloon_page_enqueue(struct balloon_dev_info *b_dev_info)
	__no_thread_safety_analysis
{
	unsigned long flags;
	struct page *page = alloc_page(GFP_HIGHUSER_MOVABLE | __GFP_NOMEMALLOC | __GFP_NORETRY);

	if (!page)
		return nullptr;
	/* New, so nobody else holds its lock. */
	BUG_ON(!trylock_page(page));
	spin_lock_irqsave(&b_dev_info->pages_lock, flags);
	balloon_page_insert(b_dev_info, page);
	count_vm_event(BALLOON_INFLATE);
	spin_unlock_irqrestore(&b_dev_info->pages_lock, flags);
	unlock_page(page);
	return page;
}
EXPORT_SYMBOL_GPL(balloon_page_enqueue);

struct page *balloon_page_dequeue(struct balloon_dev_info *b_dev_info)
	__no_thread_safety_analysis
{
	struct page *page, *tmp;
	unsigned long flags;
	bool dequeued_page = false;

	spin_lock_irqsave(&b_dev_info->pages_lock, flags);
	list_for_each_entry_safe(page, tmp, &b_dev_info->pages, lru) {
		if (!trylock_page(page))
			continue;
		if (PageIsolated(page)) {
			/* Being migrated: the new page takes its place. */
			unlock_page(page);
			continue;
		}
		balloon_page_delete(page);
		count_vm_event(BALLOON_DEFLATE);
		unlock_page(page);
		dequeued_page = true;
		break;
	}
	spin_unlock_irqrestore(&b_dev_info->pages_lock, flags);

	if (!dequeued_page) {
		/* Neither listed nor being migrated: the driver asked for more
		 * than it put in, and would wait for ever. */
		spin_lock_irqsave(&b_dev_info->pages_lock, flags);
		bool lost = list_empty(&b_dev_info->pages) && !b_dev_info->isolated_pages;
		spin_unlock_irqrestore(&b_dev_info->pages_lock, flags);
		if (lost) {
			WARN(1, "balloon: dequeue from an empty balloon\n");
			return (struct page *)ERR_PTR(-ENOENT);
		}
		return nullptr;
	}
	return page;
}
EXPORT_SYMBOL_GPL(balloon_page_dequeue);

bool balloon_page_isolate(struct page *page, int mode) __no_thread_safety_analysis
{
	struct balloon_dev_info *b_dev_info = balloon_page_device(page);
	unsigned long flags;

	spin_lock_irqsave(&b_dev_info->pages_lock, flags);
	list_del(&page->lru);
	b_dev_info->isolated_pages++;
	spin_unlock_irqrestore(&b_dev_info->pages_lock, flags);
	return true;
}

void balloon_page_putback(struct page *page) __no_thread_safety_analysis
{
	struct balloon_dev_info *b_dev_info = balloon_page_device(page);
	unsigned long flags;

	spin_lock_irqsave(&b_dev_info->pages_lock, flags);
	list_add(&page->lru, &b_dev_info->pages);
	b_dev_info->isolated_pages--;
	spin_unlock_irqrestore(&b_dev_info->pages_lock, flags);
}

int balloon_page_migrate(struct address_space *mapping, struct page *newpage, struct page *page,
			 int mode)
{
	struct balloon_dev_info *balloon = balloon_page_device(page);

	BUG_ON(!PageLocked(page));
	BUG_ON(!PageLocked(newpage));
	return balloon->migratepage(balloon, newpage, page, mode);
}

const struct address_space_operations balloon_aops = {
	.migratepage = balloon_page_migrate,
	.isolate_page = balloon_page_isolate,
	.putback_page = balloon_page_putback,
};
EXPORT_SYMBOL_GPL(balloon_aops);

KOVRA_END_DECLS
