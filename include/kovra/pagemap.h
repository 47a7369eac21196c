/* The page cache as the file-system core uses it: reading a page of a
 * mapping and writing bytes into one; the page lock and the writeback
 * throttle as the fault path meets them. */
#ifndef KOVRA_PAGEMAP_H
#define KOVRA_PAGEMAP_H

#include <kovra/types.h>
#include <kovra/gfp.h>
#include <kovra/fs.h>
#include <kovra/page-flags.h>

struct page;
struct file;
struct address_space;
struct mm_struct;

/* pagecache_write_begin flags */
#define AOP_FLAG_UNINTERRUPTIBLE	0x1
#define AOP_FLAG_NOFS			0x4
/* pagecache_get_page flags */
#define FGP_ACCESSED			0x1

struct file_ra_state;

KOVRA_BEGIN_DECLS
/* A new file's read-ahead state from its mapping's device. */
void file_ra_state_init(struct file_ra_state *ra, struct address_space *mapping);
/* Page index of the mapping, read with the mapping's readpage unless
 * cached and up to date: referenced, or an error pointer. */
struct page *read_mapping_page(struct address_space *mapping, unsigned long index, void *data);
/* The cached page at index with a reference, or null. */
struct page *pagecache_get_page(struct address_space *mapping, unsigned long index,
				int fgp_flags, gfp_t gfp);
/* The mapping's own write preparation and completion; write_end returns
 * the bytes written or an error. */
int pagecache_write_begin(struct file *file, struct address_space *mapping, loff_t pos,
			  unsigned len, unsigned flags, struct page **pagep, void **fsdata);
int pagecache_write_end(struct file *file, struct address_space *mapping, loff_t pos,
			unsigned len, unsigned copied, struct page *page, void *fsdata);

/* Sleeps until the page lock is ours. */
void __lock_page(struct page *page);
/* Takes the page lock, or, when the fault flags allow a retry, may drop
 * mmap_sem (unless FF_RETRY_NOWAIT), wait for the page and answer 0;
 * 1 when the page is locked. */
int __lock_page_or_retry(struct page *page, struct mm_struct *mm, unsigned int flags);
/* Releases the page lock and wakes its waiters. */
void unlock_page(struct page *page);
/* Marks a page dirty for a mapping that is never written back: 1 when it
 * was clean. */
int __set_page_dirty_no_writeback(struct page *page);
/* The page at index of mapping, locked and referenced, allocated if need
 * be, for a write into it; null without memory. */
struct page *grab_cache_page_write_begin(struct address_space *mapping, unsigned long index,
					 unsigned int flags);
/* Throttles a task that dirtied pages of the mapping. */
void balance_dirty_pages_ratelimited(struct address_space *mapping);
/* Releases a locked direct-access entry of the mapping. */
void dax_unlock_mapping_entry(struct address_space *mapping, unsigned long index);

static inline int trylock_page(struct page *page)
{
	page = compound_head(page);
	return !TestSetPageLocked(page);
}

static inline void lock_page(struct page *page)
{
	if (!trylock_page(page))
		__lock_page(page);
}

static inline int lock_page_or_retry(struct page *page, struct mm_struct *mm, unsigned int flags)
{
	return trylock_page(page) || __lock_page_or_retry(page, mm, flags);
}

static inline gfp_t mapping_gfp_mask(const struct address_space *mapping)
{
	return (gfp_t)(mapping->flags & __GFP_BITS_MASK);
}
KOVRA_END_DECLS

#endif
