/*
 * Self-tests of read-ahead on a ramfs file whose mapping reads through a
 * recording readpage, with the window maximum set to a block device's 32
 * pages: a stream's windows grow 4, 8, 16 with the mark where the next one
 * starts; a random read reads just its page; the end of the file bounds
 * every window; readahead(2) checks its descriptor and reads to the end
 * of the file for any count; and pages read through a per-page filler
 * count as the task's read I/O.
 */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/backing-dev.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/page-flags.h>
#include <kovra/pagemap.h>
#include <kovra/string.h>
#include <kovra/syscalls.h>
#include <kovra/mount.h>
#include <kovra/sched.h>
#include <kovra/backing-dev.h>
#include <kovra/fadvise.h>
#include "pagecache_fixture.h"
#include "sched_tasks.h"
#include "vfs_fixture.h"

KOVRA_BEGIN_DECLS

#define KT_RA_PAGES 64

static const struct address_space_operations *kt_ra_orig;
static struct address_space_operations kt_ra_aops;
static unsigned long kt_ra_read[KT_RA_PAGES];	/* readpage calls per index */

static int kt_ra_readpage(struct file *file, struct page *page)
{
	if (page->index < KT_RA_PAGES)
		kt_ra_read[page->index]++;
	return kt_ra_orig->readpage(file, page);
}

/* The file sized to pages, reading through the recorder, with the window
 * state of a fresh open on a device of 32 pages. */
static bool kt_ra_open(struct kpc *t, unsigned long pages)
{
	if (!kpc_open(t))
		return false;
	kt_ra_orig = t->mapping->a_ops;
	kt_ra_aops = *kt_ra_orig;
	kt_ra_aops.readpage = kt_ra_readpage;
	t->mapping->a_ops = &kt_ra_aops;
	i_size_write(t->inode, (loff_t)(pages * PAGE_SIZE));
	t->file->f_ra = {};
	t->file->f_ra.ra_pages = 32;
	t->file->f_ra.prev_pos = -1;
	memset(kt_ra_read, 0, sizeof(kt_ra_read));
	return true;
}

static void kt_ra_close(struct kpc *t)
{
	t->mapping->a_ops = kt_ra_orig;
	kpc_close(t);
}

/* Pages first..last were read once each and nothing else in [0, n). */
static bool kt_ra_read_exactly(unsigned long first, unsigned long last, unsigned long n)
{
	for (unsigned long i = 0; i < n; i++)
		if (kt_ra_read[i] != (i >= first && i <= last))
			return false;
	return true;
}

/* Whether the page at index is cached and carries the mark. */
static int kt_ra_marked(struct kpc *t, unsigned long index)
{
	struct page *page = find_get_page(t->mapping, index);
	int marked;

	if (!page)
		return -1;
	marked = PageReadahead(page);
	put_page(page);
	return marked;
}

KSELFTEST(readahead_stream_windows_grow_4_8_16)
{
	struct file_ra_state *ra;
	struct page *page;
	struct kpc t;

	KT_EXPECT(kt_ra_open(&t, KT_RA_PAGES));
	if (!t.file)
		return;
	ra = &t.file->f_ra;

	page_cache_sync_readahead(t.mapping, ra, t.file, 0, 1);
	KT_EXPECT(kt_ra_read_exactly(0, 3, KT_RA_PAGES));
	KT_EXPECT_EQ(ra->start, 0ul);
	KT_EXPECT_EQ(ra->size, 4u);
	KT_EXPECT_EQ(ra->async_size, 3u);
	KT_EXPECT_EQ(kt_ra_marked(&t, 1), 1);
	KT_EXPECT_EQ(kt_ra_marked(&t, 0), 0);

	page = find_get_page(t.mapping, 1);
	KT_EXPECT(page);
	if (page) {
		page_cache_async_readahead(t.mapping, ra, t.file, page, 1, 1);
		KT_EXPECT(!PageReadahead(page));
		put_page(page);
	}
	KT_EXPECT(kt_ra_read_exactly(0, 11, KT_RA_PAGES));
	KT_EXPECT_EQ(ra->start, 4ul);
	KT_EXPECT_EQ(ra->size, 8u);
	KT_EXPECT_EQ(kt_ra_marked(&t, 4), 1);

	page = find_get_page(t.mapping, 4);
	KT_EXPECT(page);
	if (page) {
		page_cache_async_readahead(t.mapping, ra, t.file, page, 4, 1);
		put_page(page);
	}
	KT_EXPECT(kt_ra_read_exactly(0, 27, KT_RA_PAGES));
	KT_EXPECT_EQ(ra->start, 12ul);
	KT_EXPECT_EQ(ra->size, 16u);
	KT_EXPECT_EQ(kt_ra_marked(&t, 12), 1);
	kt_ra_close(&t);
}

KSELFTEST(readahead_random_read_and_end_of_file)
{
	struct file_ra_state *ra, before;
	struct page *page;
	struct kpc t;

	/* A page in the middle of an uncached file, with nothing read
	 * before: that page alone, the window untouched. */
	KT_EXPECT(kt_ra_open(&t, KT_RA_PAGES));
	if (!t.file)
		return;
	ra = &t.file->f_ra;
	before = *ra;
	page_cache_sync_readahead(t.mapping, ra, t.file, 40, 1);
	KT_EXPECT(kt_ra_read_exactly(40, 40, KT_RA_PAGES));
	KT_EXPECT(!memcmp(&before, ra, sizeof(before)));

	/* A page under writeback keeps its bit and starts nothing. */
	page = find_get_page(t.mapping, 40);
	KT_EXPECT(page);
	if (page) {
		SetPageReclaim(page);
		SetPageWriteback(page);
		page_cache_async_readahead(t.mapping, ra, t.file, page, 40, 1);
		KT_EXPECT(PageReclaim(page));
		ClearPageWriteback(page);
		ClearPageReclaim(page);
		put_page(page);
	}
	KT_EXPECT(kt_ra_read_exactly(40, 40, KT_RA_PAGES));

	/* A window never reaches past the page of the last byte. */
	i_size_write(t.inode, 2 * PAGE_SIZE + 1);
	page_cache_sync_readahead(t.mapping, ra, t.file, 0, 1);
	KT_EXPECT_EQ(kt_ra_read[2], 1ul);
	KT_EXPECT_EQ(kt_ra_read[3], 0ul);
	/* Nothing at all for an empty file, nor without a window. */
	i_size_write(t.inode, 0);
	KT_EXPECT_EQ(__do_page_cache_readahead(t.mapping, t.file, 5, 8, 0), 0);
	i_size_write(t.inode, KT_RA_PAGES * PAGE_SIZE);
	ra->ra_pages = 0;
	page_cache_sync_readahead(t.mapping, ra, t.file, 20, 4);
	KT_EXPECT_EQ(kt_ra_read[20], 0ul);
	kt_ra_close(&t);
}

/* The recording file of `pages` pages under a descriptor of this task:
 * the descriptor, or -1 (the file may still need kt_ra_fd_close). */
static int kt_ra_fd_open(struct kpc *t, unsigned long pages)
{
	int fd;

	if (!kt_ra_open(t, pages) || !t->file)
		return -1;
	struct path root = { t->mnt, t->mnt->mnt_root };

	vfx_task_begin(&root);
	fd = get_unused_fd_flags(0);
	if (fd >= 0) {
		get_file(t->file);
		fd_install((unsigned int)fd, t->file);
	}
	return fd;
}

static void kt_ra_fd_close(struct kpc *t, int fd)
{
	if (!t->file)
		return;
	if (fd >= 0)
		__close_fd(current->files, (unsigned int)fd);
	vfx_task_end();
	kt_ra_close(t);
}

KST_IN_TASK(readahead_syscall_checks_its_descriptor)
{
	struct kpc t;
	int fd = kt_ra_fd_open(&t, 4);

	KT_EXPECT(fd >= 0);
	KT_EXPECT_EQ(sys_readahead(-1, 0, 4096), -EBADF);
	KT_EXPECT_EQ(sys_readahead(60, 0, 4096), -EBADF);
	if (fd >= 0) {
		/* Memory file systems have no window: nothing is read. */
		KT_EXPECT_EQ(sys_readahead(fd, 0, 4 * PAGE_SIZE), 0);
		KT_EXPECT_EQ(kt_ra_read[0], 0ul);
		t.file->f_mode &= ~FILE_MODE_READ;
		KT_EXPECT_EQ(sys_readahead(fd, 0, 4096), -EBADF);
		t.file->f_mode |= FILE_MODE_READ;
	}
	kt_ra_fd_close(&t, fd);
}

/* readahead(2) on a device with a window, for counts up to 2^64 - 1: the
 * pages from the offset to the end of the file are read, bounded by the
 * window.  The placeholder backing device of every inode is given a
 * window for the duration. */
KST_IN_TASK(readahead_syscall_reads_to_the_end_for_any_count)
{
	static const struct {
		loff_t offset;
		size_t count;
		unsigned long first, last;	/* pages read; first > last: none */
	} cases[] = {
		{ 0, ~(size_t)0, 0, 3 },
		{ 0, ~(size_t)0 - PAGE_SIZE, 0, 3 },
		{ 2 * PAGE_SIZE, (size_t)1 << 63, 2, 3 },
		{ 100, 0, 0, 0 },
		{ PAGE_SIZE, 0, 1, 0 },
	};
	unsigned long old_ra = noop_backing_dev_info.ra_pages;
	struct kpc t;
	int fd = kt_ra_fd_open(&t, 4);

	KT_EXPECT(fd >= 0);
	if (fd >= 0) {
		noop_backing_dev_info.ra_pages = 32;
		for (size_t i = 0; i < ARRAY_SIZE(cases); i++) {
			truncate_inode_pages(t.mapping, 0);
			memset(kt_ra_read, 0, sizeof(kt_ra_read));
			KT_EXPECT_EQ(sys_readahead(fd, cases[i].offset, cases[i].count), 0);
			if (cases[i].first <= cases[i].last)
				KT_EXPECT(kt_ra_read_exactly(cases[i].first, cases[i].last, 8));
			else
				KT_EXPECT(kt_ra_read_exactly(1, 0, 8));
		}
		noop_backing_dev_info.ra_pages = old_ra;
	}
	kt_ra_fd_close(&t, fd);
}

static int kt_ra_fill(void *data, struct page *page)
{
	int *fail_at = (int *)data;

	if (*fail_at == 0) {
		unlock_page(page);
		return -EIO;
	}
	(*fail_at)--;
	return kt_ra_readpage(nullptr, page);
}

/* Each page a file system's filler reads counts 4096 bytes of read I/O
 * for the task (its /proc/PID/io read_bytes); a failed fill counts
 * nothing, and releases the pages not yet read. */
KST_IN_TASK(read_cache_pages_counts_read_io)
{
	static const struct {
		unsigned long nr;
		int fail_at;		/* fills before one fails; -1: none */
		unsigned long counted;
	} cases[] = {
		{ 3, -1, 3 },
		{ 3, 1, 1 },
	};
	struct kpc t;

	KT_EXPECT(kt_ra_open(&t, 8));
	if (!t.file)
		return;
	for (size_t c = 0; c < ARRAY_SIZE(cases); c++) {
		LIST_HEAD(pages);
		u64 before = current->ioac.read_bytes;
		int fail_at = cases[c].fail_at;

		truncate_inode_pages(t.mapping, 0);
		for (unsigned long i = 0; i < cases[c].nr; i++) {
			struct page *page = __page_cache_alloc(GFP_KERNEL);

			KT_EXPECT(page);
			if (!page)
				break;
			page->index = i;
			list_add(&page->lru, &pages);
		}
		int ret = read_cache_pages(t.mapping, &pages, kt_ra_fill, &fail_at);

		KT_EXPECT_EQ(ret, cases[c].fail_at < 0 ? 0 : -EIO);
		KT_EXPECT(list_empty(&pages));
		KT_EXPECT_EQ(current->ioac.read_bytes - before, cases[c].counted * PAGE_SIZE);
	}
	kt_ra_close(&t);
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* Which of the first n pages are cached, one bit each. */
static unsigned long kt_fadv_cached(struct kpc *t, unsigned long n)
{
	unsigned long bits = 0;

	for (unsigned long i = 0; i < n; i++) {
		struct page *page = find_get_page(t->mapping, i);

		if (page) {
			bits |= 1UL << i;
			put_page(page);
		}
	}
	return bits;
}

KST_IN_TASK(fadvise_windows_reads_and_drops)
{
	static const struct {
		loff_t offset, len;
		unsigned long left;	/* pages 0-3 still cached afterwards */
	} drops[] = {
		{ 0, 4096, 0xe },	/* [0, 4095]: page 0 */
		{ 0, 4095, 0xf },	/* [0, 4094]: no whole page */
		{ 100, 8092, 0xd },	/* [100, 8191]: page 1 only */
		{ 4096, 0, 0x1 },	/* length 0: to the end of the file */
		{ 0, 0, 0x0 },
	};
	unsigned long old_ra = noop_backing_dev_info.ra_pages;
	struct kpc t;
	int fd = kt_ra_fd_open(&t, 16);

	KT_EXPECT(fd >= 0);
	if (fd < 0) {
		kt_ra_fd_close(&t, fd);
		return;
	}
	noop_backing_dev_info.ra_pages = 4;

	KT_EXPECT_EQ(sys_fadvise64_64(fd, 0, 0, POSIX_FADV_NORMAL), 0);
	KT_EXPECT_EQ(t.file->f_ra.ra_pages, 4u);
	KT_EXPECT_EQ(sys_fadvise64_64(fd, 0, 0, POSIX_FADV_SEQUENTIAL), 0);
	KT_EXPECT_EQ(t.file->f_ra.ra_pages, 8u);
	KT_EXPECT_EQ(sys_fadvise64_64(fd, 0, 0, POSIX_FADV_RANDOM), 0);
	KT_EXPECT(t.file->f_mode & FILE_MODE_RANDOM);
	KT_EXPECT_EQ(t.file->f_ra.ra_pages, 8u);
	KT_EXPECT_EQ(sys_fadvise64_64(fd, 0, 0, POSIX_FADV_SEQUENTIAL), 0);
	KT_EXPECT(!(t.file->f_mode & FILE_MODE_RANDOM));
	KT_EXPECT_EQ(sys_fadvise64_64(fd, 0, 0, POSIX_FADV_NORMAL), 0);
	KT_EXPECT_EQ(t.file->f_ra.ra_pages, 4u);
	KT_EXPECT_EQ(sys_fadvise64_64(fd, 0, 0, POSIX_FADV_NOREUSE), 0);
	KT_EXPECT_EQ(sys_fadvise64_64(fd, 0, 0, 6), -EINVAL);
	KT_EXPECT_EQ(sys_fadvise64_64(fd, 0, 0, -1), -EINVAL);
	KT_EXPECT_EQ(sys_fadvise64_64(fd, 0, -1, POSIX_FADV_NORMAL), -EINVAL);
	KT_EXPECT_EQ(sys_fadvise64_64(-1, 0, 0, POSIX_FADV_NORMAL), -EBADF);

	/* More than the device's maximum: only that much from offset. */
	truncate_inode_pages(t.mapping, 0);
	memset(kt_ra_read, 0, sizeof(kt_ra_read));
	KT_EXPECT_EQ(sys_fadvise64_64(fd, 2 * PAGE_SIZE + 1, 10 * PAGE_SIZE, POSIX_FADV_WILLNEED), 0);
	KT_EXPECT(kt_ra_read_exactly(2, 5, 16));

	for (size_t i = 0; i < ARRAY_SIZE(drops); i++) {
		truncate_inode_pages(t.mapping, 0);
		KT_EXPECT_EQ(sys_fadvise64_64(fd, 0, 4 * PAGE_SIZE, POSIX_FADV_WILLNEED), 0);
		KT_EXPECT_EQ(kt_fadv_cached(&t, 4), 0xful);
		KT_EXPECT_EQ(sys_fadvise64_64(fd, drops[i].offset, drops[i].len, POSIX_FADV_DONTNEED), 0);
		KT_EXPECT_EQ(kt_fadv_cached(&t, 4), drops[i].left);
	}
	noop_backing_dev_info.ra_pages = old_ra;
	kt_ra_fd_close(&t, fd);
}

KOVRA_END_DECLS
