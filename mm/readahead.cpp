/*
 * Read-ahead: bringing file pages into the cache before they are asked
 * for.  Each open file keeps a window (start, size, async_size); the page
 * async_size pages before the window's end carries the read-ahead mark,
 * and reaching it starts the next, larger window, so reading and consuming
 * overlap.  Streams that the window state does not describe (interleaved
 * readers, a stream starting mid-file) are recognised from what the cache
 * already holds, which costs no per-stream memory.
 */
#include <kovra/pagemap.h>
#include <kovra/backing-dev.h>
#include <kovra/bitops.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/kernel.h>
#include <kovra/list.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/page-flags.h>
#include <kovra/radix-tree.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/syscalls.h>

KOVRA_BEGIN_DECLS

/* Forced read-ahead never allocates more than 2 MiB at a time. */
#define RA_FORCE_CHUNK ((2UL << 20) / PAGE_SIZE)

void file_ra_state_init(struct file_ra_state *ra, struct address_space *mapping)
{
	ra->ra_pages = (unsigned int)inode_to_bdi(mapping->host)->ra_pages;
	ra->prev_pos = -1;
}
EXPORT_SYMBOL_GPL(file_ra_state_init);

/* Read-ahead gives up quietly rather than work hard for memory. */
static gfp_t readahead_gfp_mask(struct address_space *mapping)
{
	return mapping_gfp_mask(mapping) | __GFP_COLD | __GFP_NORETRY | __GFP_NOWARN;
}

static struct page *lru_to_page(struct list_head *head)
{
	return list_last_entry(head, struct page, lru);
}


/* Drops a page that could not be inserted, with whatever a file system
 * attached to it. */
static void read_cache_pages_invalidate_page(struct address_space *mapping, struct page *page)
{
	if (page_has_private(page)) {
		if (!trylock_page(page))
			BUG();
		page->mapping = mapping;
		do_invalidatepage(page, 0, PAGE_SIZE);
		page->mapping = nullptr;
		unlock_page(page);
	}
	put_page(page);
}

static void read_cache_pages_invalidate_pages(struct address_space *mapping,
					      struct list_head *pages)
{
	while (!list_empty(pages)) {
		struct page *victim = lru_to_page(pages);

		list_del(&victim->lru);
		read_cache_pages_invalidate_page(mapping, victim);
	}
}

int read_cache_pages(struct address_space *mapping, struct list_head *pages,
		     int (*filler)(void *, struct page *), void *data)
{
	int ret = 0;

	while (!list_empty(pages)) {
		struct page *page = lru_to_page(pages);

		list_del(&page->lru);
		if (add_to_page_cache_lru(page, mapping, page->index,
					  readahead_gfp_mask(mapping))) {
			read_cache_pages_invalidate_page(mapping, page);
			continue;
		}
		/* The cache holds the page now. */
		put_page(page);
		ret = filler(data, page);
		if (unlikely(ret)) {
			read_cache_pages_invalidate_pages(mapping, pages);
			break;
		}
		current->ioac.read_bytes += PAGE_SIZE;
	}
	return ret;
}
EXPORT_SYMBOL(read_cache_pages);

static void put_pages_list(struct list_head *pages)
{
	while (!list_empty(pages)) {
		struct page *victim = lru_to_page(pages);

		list_del(&victim->lru);
		put_page(victim);
	}
}

/* Reads one window's pages inside a plug, so the device sees them as few
 * large requests.  Pages another task inserted first are simply freed. */
static void read_pages(struct address_space *mapping, struct file *filp,
		       struct list_head *pages, unsigned int nr_pages, gfp_t gfp)
{
	const struct address_space_operations *a_ops = mapping->a_ops;
	struct blk_plug plug;

	blk_start_plug(&plug);
	if (a_ops->readpages) {
		a_ops->readpages(filp, mapping, pages, nr_pages);
		/* What the file system did not take. */
		put_pages_list(pages);
	} else {
		while (!list_empty(pages)) {
			struct page *page = lru_to_page(pages);

			list_del(&page->lru);
			if (a_ops->readpage && !add_to_page_cache_lru(page, mapping, page->index, gfp))
				a_ops->readpage(filp, page);
			put_page(page);
		}
	}
	blk_finish_plug(&plug);
}

int __do_page_cache_readahead(struct address_space *mapping, struct file *filp,
			      unsigned long offset, unsigned long nr_to_read,
			      unsigned long lookahead_size)
{
	struct inode *inode = mapping->host;
	loff_t isize = i_size_read(inode);
	gfp_t gfp = readahead_gfp_mask(mapping);
	unsigned long end_index, i;
	LIST_HEAD(page_pool);
	int ret = 0;

	if (isize <= 0)
		return 0;
	end_index = (unsigned long)((isize - 1) >> PAGE_SHIFT);

	for (i = 0; i < nr_to_read; i++) {
		unsigned long index = offset + i;
		struct page *page;

		if (index > end_index)
			break;
		rcu_read_lock();
		page = (struct page *)radix_tree_lookup(&mapping->page_tree, index);
		rcu_read_unlock();
		if (page && !radix_tree_exceptional_entry(page))
			continue;

		page = __page_cache_alloc(gfp);
		if (!page)
			break;
		page->index = index;
		list_add(&page->lru, &page_pool);
		if (i == nr_to_read - lookahead_size)
			SetPageReadahead(page);
		ret++;
	}

	/* I/O errors are not ours to report: the reader's own readpage retry
	 * meets them. */
	if (ret)
		read_pages(mapping, filp, &page_pool, (unsigned int)ret, gfp);
	BUG_ON(!list_empty(&page_pool));
	return ret;
}

int force_page_cache_readahead(struct address_space *mapping, struct file *filp,
			       unsigned long offset, unsigned long nr_to_read)
{
	if (unlikely(!mapping->a_ops->readpage && !mapping->a_ops->readpages))
		return -EINVAL;

	nr_to_read = min(nr_to_read, inode_to_bdi(mapping->host)->ra_pages);
	while (nr_to_read) {
		unsigned long chunk = min(nr_to_read, RA_FORCE_CHUNK);
		int err = __do_page_cache_readahead(mapping, filp, offset, chunk, 0);

		if (err < 0)
			return err;
		offset += chunk;
		nr_to_read -= chunk;
	}
	return 0;
}

static unsigned long ra_roundup_pow_of_two(unsigned long n)
{
	return n <= 1 ? 1 : 1UL << fls_long(n - 1);
}

/* The first window of a stream: large for small requests, so that the
 * stream soon reaches its full size. */
static unsigned long get_init_ra_size(unsigned long size, unsigned long max)
{
	unsigned long newsize = ra_roundup_pow_of_two(size);

	if (newsize <= max / 32)
		return newsize * 4;
	if (newsize <= max / 4)
		return newsize * 2;
	return max;
}

static unsigned long get_next_ra_size(struct file_ra_state *ra, unsigned long max)
{
	unsigned long cur = ra->size;
	unsigned long newsize = cur < max / 16 ? 4 * cur : 2 * cur;

	return min(newsize, max);
}

static int ra_submit(struct file_ra_state *ra, struct address_space *mapping, struct file *filp)
{
	return __do_page_cache_readahead(mapping, filp, ra->start, ra->size, ra->async_size);
}

/* How many pages right before index are cached, at most max. */
static unsigned long count_history_pages(struct address_space *mapping, unsigned long index,
					 unsigned long max)
{
	unsigned long head;

	rcu_read_lock();
	head = page_cache_prev_hole(mapping, index - 1, max);
	rcu_read_unlock();
	return index - 1 - head;
}

/* A stream nobody told the window about: judged by the cached pages
 * before index.  False for a random read. */
static bool try_context_readahead(struct address_space *mapping, struct file_ra_state *ra,
				  unsigned long index, unsigned long req_size, unsigned long max)
{
	unsigned long size = count_history_pages(mapping, index, max);

	if (size <= req_size)
		return false;
	/* Everything from the start of the file is cached: a long-running
	 * stream or a whole-file read. */
	if (size >= index)
		size *= 2;
	ra->start = index;
	ra->size = (unsigned int)min(size + req_size, max);
	ra->async_size = 1;
	return true;
}

static int ondemand_readahead(struct address_space *mapping, struct file_ra_state *ra,
			      struct file *filp, bool hit_readahead_marker, unsigned long index,
			      unsigned long req_size)
{
	unsigned long max = ra->ra_pages;
	unsigned long prev_index;

	if (!index)
		goto initial_readahead;

	/* Where this stream expects its next call: move the window on. */
	if (index == ra->start + ra->size - ra->async_size || index == ra->start + ra->size) {
		ra->start += ra->size;
		ra->size = (unsigned int)get_next_ra_size(ra, max);
		ra->async_size = ra->size;
		goto readit;
	}

	/* A mark of another stream on this file: take up after what is
	 * cached beyond it. */
	if (hit_readahead_marker) {
		unsigned long start;

		rcu_read_lock();
		start = page_cache_next_hole(mapping, index + 1, max);
		rcu_read_unlock();
		if (!start || start - index > max)
			return 0;
		ra->start = start;
		ra->size = (unsigned int)(start - index + req_size);
		ra->size = (unsigned int)get_next_ra_size(ra, max);
		ra->async_size = ra->size;
		goto readit;
	}

	if (req_size > max)
		goto initial_readahead;

	/* The same page again (unaligned reads) or the next one. */
	prev_index = (unsigned long long)ra->prev_pos >> PAGE_SHIFT;
	if (index - prev_index <= 1UL)
		goto initial_readahead;

	if (try_context_readahead(mapping, ra, index, req_size, max))
		goto readit;

	/* A random read: just the pages asked for, the window untouched. */
	return __do_page_cache_readahead(mapping, filp, index, req_size, 0);

initial_readahead:
	ra->start = index;
	ra->size = (unsigned int)get_init_ra_size(req_size, max);
	ra->async_size = ra->size > req_size ? (unsigned int)(ra->size - req_size) : ra->size;

readit:
	/* The reader would hit this window's mark at once: merge the next
	 * window into it now. */
	if (index == ra->start && ra->size == ra->async_size) {
		ra->async_size = (unsigned int)get_next_ra_size(ra, max);
		ra->size += ra->async_size;
	}
	return ra_submit(ra, mapping, filp);
}

void page_cache_sync_readahead(struct address_space *mapping, struct file_ra_state *ra,
			       struct file *filp, unsigned long offset, unsigned long req_size)
{
	if (!ra->ra_pages)
		return;
	if (filp && (filp->f_mode & FILE_MODE_RANDOM)) {
		force_page_cache_readahead(mapping, filp, offset, req_size);
		return;
	}
	ondemand_readahead(mapping, ra, filp, false, offset, req_size);
}
EXPORT_SYMBOL_GPL(page_cache_sync_readahead);

void page_cache_async_readahead(struct address_space *mapping, struct file_ra_state *ra,
				struct file *filp, struct page *page, unsigned long offset,
				unsigned long req_size)
{
	if (!ra->ra_pages)
		return;
	/* The bit then means reclaim waits for the page, not a mark. */
	if (PageWriteback(page))
		return;
	ClearPageReadahead(page);
	/* Back off under congestion; the next miss tries again. */
	if (inode_read_congested(mapping->host))
		return;
	ondemand_readahead(mapping, ra, filp, true, offset, req_size);
}
EXPORT_SYMBOL_GPL(page_cache_async_readahead);

static long do_readahead(struct address_space *mapping, struct file *filp, unsigned long index,
			 unsigned long nr)
{
	if (!mapping || !mapping->a_ops)
		return -EINVAL;
	if (IS_DAX(mapping->host))
		return 0;
	return force_page_cache_readahead(mapping, filp, index, nr);
}

long sys_readahead(int fd, loff_t offset, size_t count)
{
	struct fd f = fdget((unsigned int)fd);
	long ret = -EBADF;

	if (!f.file)
		return ret;
	if (f.file->f_mode & FILE_MODE_READ) {
		/* Unsigned: a count near 2^64 must not turn the last index
		 * negative and the page count into nothing. */
		unsigned long start = (unsigned long)offset >> PAGE_SHIFT;
		unsigned long end = ((unsigned long)offset + count - 1) >> PAGE_SHIFT;

		ret = do_readahead(f.file->f_mapping, f.file, start, end - start + 1);
	}
	fdput(f);
	return ret;
}

KOVRA_END_DECLS
