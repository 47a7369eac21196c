/* The page cache: a file's pages by index in its mapping, found without
 * locks, inserted and removed under tree_lock, locked and waited for
 * through the shared bit wait table; the generic read, write and fault
 * paths over it, and truncation and invalidation.
 *
 * Every page in a cache holds one reference of the cache's own; every
 * lookup returns the page with one more, which the caller drops with
 * put_page.  Whoever locks a looked-up page checks that page->mapping is
 * still the mapping it looked in, because truncation may have removed it.
 */
#ifndef KOVRA_PAGEMAP_H
#define KOVRA_PAGEMAP_H

#include <kovra/types.h>
#include <kovra/gfp.h>
#include <kovra/fs.h>
#include <kovra/bitops.h>
#include <kovra/page-flags.h>
#include <kovra/radix-tree.h>

struct page;
struct file;
struct list_head;
struct address_space;
struct mm_struct;
struct vm_area_struct;
struct vm_fault;
struct fault_env;
struct iov_iter;
struct kiocb;
struct vm_operations_struct;

/* Bits of a mapping's flags.  The error bits are set atomically by
 * completions and cleared only by filemap_check_errors. */
enum mapping_flags {
	AS_EIO = 0,
	AS_ENOSPC = 1,
	AS_MM_ALL_LOCKS = 2,
	AS_UNEVICTABLE = 3,
	AS_EXITING = 4,
	AS_NO_WRITEBACK_TAGS = 5,
};

/* Tags of page-cache slots. */
#define PAGECACHE_TAG_DIRTY	0
#define PAGECACHE_TAG_WRITEBACK	1
#define PAGECACHE_TAG_TOWRITE	2

/* Positive results of the mapping's operations. */
enum positive_aop_returns {
	AOP_WRITEPAGE_ACTIVATE = 0x80000,
	AOP_TRUNCATED_PAGE = 0x80001,
};
static_assert(AOP_TRUNCATED_PAGE == 524289);

/* pagecache_get_page flags */
#define CACHE_GET_ACCESSED	0x01
#define CACHE_GET_LOCK		0x02
#define CACHE_GET_CREATE	0x04
#define CACHE_GET_WRITE		0x08
#define CACHE_GET_NOFS		0x10
#define CACHE_GET_NOWAIT	0x20

/* write_begin flags */
#define WRITE_BEGIN_UNINTERRUPTIBLE	0x1	/* the source is kernel memory */
#define WRITE_BEGIN_CONT_EXPAND		0x2
#define WRITE_BEGIN_NOFS		0x4

/* Allocation bits that only say how hard to try, kept when a caller's
 * mask is passed on to the insertion. */
#define GFP_RECLAIM_BEHAVIOUR_MASK 0x2493ee0u

struct wait_bit_queue;

KOVRA_BEGIN_DECLS

static inline void mapping_set_error(struct address_space *mapping, int error)
{
	if (unlikely(error)) {
		if (error == -ENOSPC)
			set_bit(AS_ENOSPC, &mapping->flags);
		else
			set_bit(AS_EIO, &mapping->flags);
	}
}

static inline void mapping_set_unevictable(struct address_space *mapping)
{
	set_bit(AS_UNEVICTABLE, &mapping->flags);
}

/* New shared writable areas of a mapping are refused (the count of
 * mapping_map_writable below zero) while any exists: -EBUSY then. */
static inline int mapping_deny_writable(struct address_space *mapping)
{
	int c = mapping->i_mmap_writable.read_relaxed();

	do {
		if (c > 0)
			return -EBUSY;
	} while (!mapping->i_mmap_writable.try_cmpxchg_acquire(&c, c - 1));
	return 0;
}

static inline void mapping_allow_writable(struct address_space *mapping)
{
	mapping->i_mmap_writable.inc_release();
}

static inline void mapping_clear_unevictable(struct address_space *mapping)
{
	clear_bit(AS_UNEVICTABLE, &mapping->flags);
}

static inline bool mapping_unevictable(const struct address_space *mapping)
{
	return mapping && test_bit(AS_UNEVICTABLE, &mapping->flags);
}

static inline void mapping_set_exiting(struct address_space *mapping)
{
	set_bit(AS_EXITING, &mapping->flags);
}

static inline bool mapping_exiting(const struct address_space *mapping)
{
	return test_bit(AS_EXITING, &mapping->flags);
}

static inline gfp_t mapping_gfp_mask(const struct address_space *mapping)
{
	return mapping->gfp_mask;
}

static inline gfp_t mapping_gfp_constraint(const struct address_space *mapping, gfp_t gfp)
{
	return mapping_gfp_mask(mapping) & gfp;
}

static inline void mapping_set_gfp_mask(struct address_space *mapping, gfp_t mask)
{
	mapping->gfp_mask = mask;
}

/* A mapping whose inode keeps direct-access entries instead of pages. */
static inline bool dax_mapping(const struct address_space *mapping)
{
	return mapping->host && (mapping->host->i_flags & S_DAX);
}

/* A reference taken on a page found without locks: fails on a page whose
 * count already dropped to zero (being freed). */
static inline bool page_cache_get_speculative(struct page *page)
{
	return get_page_unless_zero(page);
}

/* ------------------------------------------------------- lookup */

void *find_get_entry(struct address_space *mapping, unsigned long index);
void *find_lock_entry(struct address_space *mapping, unsigned long index);
struct page *pagecache_get_page(struct address_space *mapping, unsigned long index,
				int cache_get_flags, gfp_t gfp);
struct page *grab_cache_page_write_begin(struct address_space *mapping, unsigned long index,
					 unsigned int flags);
unsigned int find_get_entries(struct address_space *mapping, unsigned long start,
			      unsigned int nr_entries, void **entries, unsigned long *indices);
unsigned int find_get_pages(struct address_space *mapping, unsigned long start,
			    unsigned int nr_pages, struct page **pages);
unsigned int find_get_pages_contig(struct address_space *mapping, unsigned long index,
				   unsigned int nr_pages, struct page **pages);
unsigned int find_get_pages_tag(struct address_space *mapping, unsigned long *index, int tag,
				unsigned int nr_pages, struct page **pages);
unsigned int find_get_entries_tag(struct address_space *mapping, unsigned long start, int tag,
				  unsigned int nr_entries, void **entries, unsigned long *indices);
unsigned long page_cache_next_hole(struct address_space *mapping, unsigned long index,
				   unsigned long max_scan);
unsigned long page_cache_prev_hole(struct address_space *mapping, unsigned long index,
				   unsigned long max_scan);

static inline struct page *find_get_page(struct address_space *mapping, unsigned long index)
{
	return pagecache_get_page(mapping, index, 0, 0);
}

static inline struct page *find_lock_page(struct address_space *mapping, unsigned long index)
{
	return pagecache_get_page(mapping, index, CACHE_GET_LOCK, 0);
}

static inline struct page *find_or_create_page(struct address_space *mapping,
					       unsigned long index, gfp_t gfp)
{
	return pagecache_get_page(mapping, index,
				  CACHE_GET_LOCK | CACHE_GET_ACCESSED | CACHE_GET_CREATE, gfp);
}

/* ------------------------------------------------------- insertion and removal */

struct page *__page_cache_alloc(gfp_t gfp);

static inline struct page *page_cache_alloc_cold(struct address_space *mapping)
{
	return __page_cache_alloc(mapping_gfp_mask(mapping) | __GFP_COLD);
}

int add_to_page_cache_locked(struct page *page, struct address_space *mapping,
			     unsigned long index, gfp_t gfp);
int add_to_page_cache_lru(struct page *page, struct address_space *mapping, unsigned long index,
			  gfp_t gfp);
/* The caller holds the tree_lock of the page's mapping. */
void __delete_from_page_cache(struct page *page, void *shadow);
void delete_from_page_cache(struct page *page);
int replace_page_cache_page(struct page *old, struct page *new_, gfp_t gfp);
int try_to_release_page(struct page *page, gfp_t gfp);

/* The mapping's own write preparation and completion; write_end returns
 * the bytes accepted or an error. */
int pagecache_write_begin(struct file *file, struct address_space *mapping, loff_t pos,
			  unsigned len, unsigned flags, struct page **pagep, void **fsdata);
int pagecache_write_end(struct file *file, struct address_space *mapping, loff_t pos,
			unsigned len, unsigned copied, struct page *page, void *fsdata);

/* ------------------------------------------------------- page locks and waits */

struct __wait_queue_head *page_waitqueue(struct page *page);
void wait_on_page_bit(struct page *page, int bit_nr);
int wait_on_page_bit_killable(struct page *page, int bit_nr);
int wait_on_page_bit_killable_timeout(struct page *page, int bit_nr, unsigned long timeout);
void add_page_wait_queue(struct page *page, struct __wait_queue *waiter);
void __lock_page(struct page *page);
int __lock_page_killable(struct page *page);
/* 1 with the page locked and mmap_sem held; 0 when not locked, with
 * mmap_sem released unless FF_RETRY_NOWAIT asked to keep it. */
int __lock_page_or_retry(struct page *page, struct mm_struct *mm, unsigned int flags);
void unlock_page(struct page *page);
void end_page_writeback(struct page *page);
void page_endio(struct page *page, bool is_write, int err);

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

/* 0 with the page locked, else non-zero after a fatal signal. */
static inline int lock_page_killable(struct page *page)
{
	if (!trylock_page(page))
		return __lock_page_killable(page);
	return 0;
}

static inline int lock_page_or_retry(struct page *page, struct mm_struct *mm, unsigned int flags)
{
	return trylock_page(page) || __lock_page_or_retry(page, mm, flags);
}

static inline void wait_on_page_locked(struct page *page)
{
	if (PageLocked(page))
		wait_on_page_bit(compound_head(page), PG_locked);
}

static inline int wait_on_page_locked_killable(struct page *page)
{
	if (!PageLocked(page))
		return 0;
	return wait_on_page_bit_killable(compound_head(page), PG_locked);
}

static inline void wait_on_page_writeback(struct page *page)
{
	if (PageWriteback(page))
		wait_on_page_bit(page, PG_writeback);
}

/* ------------------------------------------------------- errors, write and wait */

int filemap_check_errors(struct address_space *mapping);
int __filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end,
			       int sync_mode);
int filemap_fdatawrite(struct address_space *mapping);
int filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end);
int filemap_flush(struct address_space *mapping);
int filemap_fdatawait_range(struct address_space *mapping, loff_t start_byte, loff_t end_byte);
int filemap_fdatawait(struct address_space *mapping);
void filemap_fdatawait_keep_errors(struct address_space *mapping);
int filemap_write_and_wait(struct address_space *mapping);
int filemap_write_and_wait_range(struct address_space *mapping, loff_t lstart, loff_t lend);

/* ------------------------------------------------------- reads, writes and faults */

extern const struct vm_operations_struct generic_file_vm_ops;

ssize_t generic_write_checks(struct kiocb *iocb, struct iov_iter *from);
ssize_t generic_perform_write(struct file *file, struct iov_iter *i, loff_t pos);
ssize_t generic_file_direct_write(struct kiocb *iocb, struct iov_iter *from);
ssize_t __generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from);
int generic_file_readonly_mmap(struct file *file, struct vm_area_struct *vma);
int filemap_fault(struct vm_area_struct *vma, struct vm_fault *vmf);
void filemap_map_pages(struct fault_env *fe, unsigned long start_pgoff, unsigned long end_pgoff);
int filemap_page_mkwrite(struct vm_area_struct *vma, struct vm_fault *vmf);

/* A filler starts reading the locked page and unlocks it when done. */
typedef int filler_t(void *data, struct page *page);
struct page *read_cache_page(struct address_space *mapping, unsigned long index,
			     filler_t *filler, void *data);
struct page *read_cache_page_gfp(struct address_space *mapping, unsigned long index, gfp_t gfp);
/* Page index of the mapping, read with the mapping's readpage unless
 * cached and up to date: referenced, or an error pointer. */
struct page *read_mapping_page(struct address_space *mapping, unsigned long index, void *data);

/* ------------------------------------------------------- truncation and invalidation */

void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend);
void truncate_inode_pages(struct address_space *mapping, loff_t lstart);
int truncate_inode_page(struct address_space *mapping, struct page *page);
int generic_error_remove_page(struct address_space *mapping, struct page *page);
int invalidate_inode_page(struct page *page);
int invalidate_inode_pages2_range(struct address_space *mapping, unsigned long start,
				  unsigned long end);
int invalidate_inode_pages2(struct address_space *mapping);
void do_invalidatepage(struct page *page, unsigned int offset, unsigned int length);
void truncate_pagecache(struct inode *inode, loff_t newsize);
void truncate_pagecache_range(struct inode *inode, loff_t lstart, loff_t lend);
void pagecache_isize_extended(struct inode *inode, loff_t from, loff_t to);
/* Before the size grows from `from` to `to`: zeroes the bytes past the old
 * end in the cached page that holds it (a shared mapping may have stored
 * there; they were never file data).  Inode lock held, no page locked. */
void pagecache_zero_past_eof(struct inode *inode, loff_t from, loff_t to);

/* Marks a page dirty for a mapping that is never written back: 1 when it
 * was clean. */
int __set_page_dirty_no_writeback(struct page *page);
/* Throttles a task that dirtied pages of the mapping. */
void balance_dirty_pages_ratelimited(struct address_space *mapping);

/* Read-ahead on a miss, on reaching a page marked for it, and of one
 * window. */
void page_cache_sync_readahead(struct address_space *mapping, struct file_ra_state *ra,
			       struct file *filp, unsigned long offset, unsigned long req_size);
void page_cache_async_readahead(struct address_space *mapping, struct file_ra_state *ra,
				struct file *filp, struct page *page, unsigned long offset,
				unsigned long req_size);
int __do_page_cache_readahead(struct address_space *mapping, struct file *filp,
			      unsigned long offset, unsigned long nr_to_read,
			      unsigned long lookahead_size);
/* A new file's read-ahead state from its mapping's device. */
void file_ra_state_init(struct file_ra_state *ra, struct address_space *mapping);
/* Reads nr pages from index whatever the window state: 0, or -EINVAL for
 * a mapping that cannot read. */
int force_page_cache_readahead(struct address_space *mapping, struct file *filp,
			       unsigned long index, unsigned long nr);
/* Inserts each page of the list into the cache and fills it: 0, or the
 * filler's first error (the pages not yet read are released). */
int read_cache_pages(struct address_space *mapping, struct list_head *pages,
		     int (*filler)(void *, struct page *), void *data);

KOVRA_END_DECLS

/* A page-cache tree node counts its shadow entries above its pages, in
 * units of one shadow. */
#define NODE_SHADOW_UNIT 0x80u

#endif
