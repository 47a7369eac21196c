/* Balloon pages that compaction can move: a balloon driver keeps its
 * pages on a list and makes them movable pages of its inode's mapping;
 * when one is moved, the driver only tells the host about the exchange. */
#ifndef KOVRA_BALLOON_COMPACTION_H
#define KOVRA_BALLOON_COMPACTION_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/spinlock_types.h>

struct page;
struct inode;
struct address_space;
struct address_space_operations;

struct balloon_dev_info {
	unsigned long isolated_pages;	/* taken off the list for migration */
	spinlock_t pages_lock;		/* the list and the count, irqs saved */
	struct list_head pages;
	int (*migratepage)(struct balloon_dev_info *b_dev_info, struct page *newpage,
			   struct page *page, int mode);
	struct inode *inode;		/* its mapping carries balloon_aops */
};

KOVRA_BEGIN_DECLS
extern const struct address_space_operations balloon_aops;
void balloon_devinfo_init(struct balloon_dev_info *balloon);
/* Inflates by one page: the new balloon page, or null without memory. */
struct page *balloon_page_enqueue(struct balloon_dev_info *b_dev_info);
/* Deflates by one page: the page, or null while every listed page is
 * locked or being migrated (the driver retries).  A balloon with neither
 * listed nor isolated pages gives -ENOENT as an error pointer: the driver
 * lost count of its pages, and waiting would never end. */
struct page *balloon_page_dequeue(struct balloon_dev_info *b_dev_info);
/* Lists a page in the balloon and makes it movable (pages_lock held). */
void balloon_page_insert(struct balloon_dev_info *balloon, struct page *page);
/* Takes a page out of the balloon (pages_lock held). */
void balloon_page_delete(struct page *page);
bool balloon_page_isolate(struct page *page, int mode);
void balloon_page_putback(struct page *page);
int balloon_page_migrate(struct address_space *mapping, struct page *newpage, struct page *page,
			 int mode);
KOVRA_END_DECLS

#endif
