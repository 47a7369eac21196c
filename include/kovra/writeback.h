/* Writing a mapping's dirty pages: the request record and the page-state
 * changes that writeback and truncation make. */
#ifndef KOVRA_WRITEBACK_H
#define KOVRA_WRITEBACK_H

#include <kovra/types.h>

struct page;
struct address_space;
struct inode;

enum writeback_sync_modes {
	WB_SYNC_NONE = 0,	/* start writing, do not wait */
	WB_SYNC_ALL = 1,	/* write everything and wait for it */
};

/* One request to write pages of a mapping. */
struct writeback_control {
	long nr_to_write;
	long pages_skipped;
	loff_t range_start;
	loff_t range_end;
	enum writeback_sync_modes sync_mode;
	unsigned for_kupdate : 1;
	unsigned for_background : 1;
	unsigned tagged_writepages : 1;
	unsigned for_reclaim : 1;
	unsigned range_cyclic : 1;
	unsigned for_sync : 1;
};

KOVRA_BEGIN_DECLS
/* Writes the mapping's dirty pages as wbc asks: 0 or an error. */
int do_writepages(struct address_space *mapping, struct writeback_control *wbc);
/* Ties wbc to the writeback context of the inode, whose i_lock the
 * caller holds and which is released here; detaching ends the tie. */
void wbc_attach_and_unlock_inode(struct writeback_control *wbc, struct inode *inode);
void wbc_detach_inode(struct writeback_control *wbc);
/* Undoes the dirty state and accounting of a page leaving its mapping. */
void cancel_dirty_page(struct page *page);
/* Undoes the dirty accounting of a page cleaned outside writeback. */
void account_page_cleaned(struct page *page, struct address_space *mapping);
/* Ends the writeback state of a page: whether it was set. */
int test_clear_page_writeback(struct page *page);
/* Waits until a page under writeback may be modified. */
void wait_for_stable_page(struct page *page);
KOVRA_END_DECLS

#endif
