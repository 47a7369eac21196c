/* Self-tests of buffer heads and the block-mapped page operations over a
 * testblk disk opened through the block-device file system: page reads
 * over holes and past the end of a file, invalidating part of a page, and
 * preparing a partial write into a freshly allocated block.  The tests
 * drive the device's own pages with block mappings of their own, which
 * count their calls. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/block_dev.h>
#include <kovra/buffer_head.h>
#include <kovra/err.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/highmem.h>
#include <kovra/mm.h>
#include <kovra/page-flags.h>
#include <kovra/pagemap.h>
#include <kovra/string.h>
#include "kt_in_task.h"
#include "../modules/testblk.h"

namespace {

struct kt_disk {
	struct testblk *tb;
	struct block_device *bdev;
};

/* A disk of capacity sectors, opened for reading and writing, its cache
 * using blocksize-byte blocks. */
static bool kt_disk_open(struct kt_disk *d, u64 capacity, int blocksize)
{
	struct testblk_config cfg = {
		.capacity = capacity,
		.logical_block_size = 512,
		.minors = 1,
		.ro = false,
		.rw_page = false,
		.fail_sector = -1,
	};

	d->bdev = nullptr;
	d->tb = testblk_create(&cfg);
	if (IS_ERR(d->tb))
		return false;
	d->bdev = bdget_disk(d->tb->disk, 0);
	if (d->bdev && blkdev_get(d->bdev, FMODE_READ | FMODE_WRITE, nullptr))
		d->bdev = nullptr;
	if (d->bdev && set_blocksize(d->bdev, blocksize)) {
		blkdev_put(d->bdev, FMODE_READ | FMODE_WRITE);
		d->bdev = nullptr;
	}
	if (!d->bdev) {
		testblk_destroy(d->tb);
		return false;
	}
	return true;
}

static void kt_disk_close(struct kt_disk *d)
{
	blkdev_put(d->bdev, FMODE_READ | FMODE_WRITE);
	testblk_destroy(d->tb);
}

/* Page index of the device's cache, locked, filled with fill. */
static struct page *kt_page(struct kt_disk *d, unsigned long index, int fill)
{
	struct address_space *mapping = d->bdev->bd_inode->i_mapping;
	struct page *page = pagecache_get_page(mapping, index,
					       CACHE_GET_LOCK | CACHE_GET_CREATE, GFP_KERNEL);

	if (page)
		memset(page_address(page), fill, PAGE_SIZE);
	return page;
}

/* Drops an unlocked page and the rest of the device's cache. */
static void kt_page_done(struct page *page)
{
	struct address_space *mapping = page->mapping;

	put_page(page);
	truncate_inode_pages(mapping, 0);
}

/* A test's disk of capacity sectors in 1024-byte blocks and its locked
 * page index filled with fill; null (skipped or failed, nothing left
 * open) when either cannot be had. */
static struct page *kt_begin(struct kselftest_ctx *__kst_ctx, struct kt_disk *d, u64 capacity,
			     unsigned long index, int fill)
{
	struct page *page;

	if (!kt_disk_open(d, capacity, 1024)) {
		KT_SKIP("no disk");
		return nullptr;
	}
	page = kt_page(d, index, fill);
	KT_EXPECT(page != nullptr);
	if (!page)
		kt_disk_close(d);
	return page;
}

static int kt_get_block_calls;
static sector_t kt_get_block_last;

/* Maps nothing: every block is a hole. */
static int kt_get_block_hole(struct inode *inode, sector_t block, struct buffer_head *bh,
			     int create)
{
	kt_get_block_calls++;
	kt_get_block_last = block;
	return 0;
}

/* File block n is device block n. */
static int kt_get_block_identity(struct inode *inode, sector_t block, struct buffer_head *bh,
				 int create)
{
	kt_get_block_calls++;
	kt_get_block_last = block;
	map_bh(bh, I_BDEV(inode), block);
	return 0;
}

/* Allocates every block it is asked to create. */
static int kt_get_block_alloc(struct inode *inode, sector_t block, struct buffer_head *bh,
			      int create)
{
	kt_get_block_calls++;
	map_bh(bh, I_BDEV(inode), block + 16);
	if (create)
		set_buffer_new(bh);
	return 0;
}

static bool kt_bytes_are(struct page *page, unsigned from, unsigned to, int c)
{
	const unsigned char *p = (const unsigned char *)page_address(page);

	for (unsigned i = from; i < to; i++)
		if (p[i] != (unsigned char)c)
			return false;
	return true;
}

} // namespace


KT_TASK_TEST(buffer_hole_page_reads_without_io)
{
	struct kt_disk d;
	struct page *page;
	unsigned long bios;

	page = kt_begin(__kst_ctx, &d, 2048, 1, 0x5a);
	if (!page)
		return;
	bios = d.tb->nr_bios;
	kt_get_block_calls = 0;
	KT_EXPECT_EQ(block_read_full_page(page, kt_get_block_hole), 0);
	/* No I/O: the page is complete and unlocked on return. */
	KT_EXPECT(!PageLocked(page));
	KT_EXPECT(PageUptodate(page));
	KT_EXPECT(!PageMappedToDisk(page));
	KT_EXPECT_EQ(kt_get_block_calls, 4);
	KT_EXPECT_EQ(d.tb->nr_bios, bios);
	KT_EXPECT(kt_bytes_are(page, 0, PAGE_SIZE, 0));
	struct buffer_head *head = (struct buffer_head *)page_private(page), *bh = head;
	int n = 0;

	do {
		KT_EXPECT(buffer_uptodate(bh) && !buffer_mapped(bh));
		KT_EXPECT_EQ(bh->b_size, 1024);
		n++;
		bh = bh->b_this_page;
	} while (bh != head && n < 8);
	KT_EXPECT_EQ(n, 4);
	kt_page_done(page);
	kt_disk_close(&d);
}

/* A device of 2048 bytes in 1024-byte blocks: a file that ends in block 1.
 * Blocks 2 and 3 of its page lie beyond it and are zeroed without asking
 * the mapping; invalidating [1024, 4096) then drops buffers 1 to 3 only. */
KT_TASK_TEST(buffer_page_read_stops_at_end_of_file)
{
	struct kt_disk d;
	struct page *page;
	unsigned long bios;

	page = kt_begin(__kst_ctx, &d, 4, 0, 0x5a);
	if (!page)
		return;
	KT_EXPECT_EQ(i_size_read(d.bdev->bd_inode), 2048);
	bios = d.tb->nr_bios;
	kt_get_block_calls = 0;
	KT_EXPECT_EQ(block_read_full_page(page, kt_get_block_identity), 0);
	wait_on_page_locked(page);
	KT_EXPECT_EQ(kt_get_block_calls, 2);
	KT_EXPECT_EQ(kt_get_block_last, 1);
	KT_EXPECT_EQ(d.tb->nr_bios, bios + 2);
	KT_EXPECT(PageUptodate(page));
	/* Unwritten sectors of the disk read as zeros; so do the
	 * blocks beyond the end. */
	KT_EXPECT(kt_bytes_are(page, 0, PAGE_SIZE, 0));
	KT_EXPECT(!PageMappedToDisk(page));

	lock_page(page);
	struct buffer_head *head = (struct buffer_head *)page_private(page);

	block_invalidatepage(page, 1024, 3072);
	KT_EXPECT(PagePrivate(page));
	KT_EXPECT((struct buffer_head *)page_private(page) == head);
	KT_EXPECT(buffer_mapped(head));
	for (struct buffer_head *bh = head->b_this_page; bh != head; bh = bh->b_this_page)
		KT_EXPECT(!buffer_mapped(bh) && !bh->b_bdev);
	unlock_page(page);
	kt_page_done(page);
	kt_disk_close(&d);
}

/* 100 bytes at 900 into a block just allocated: the rest of that block is
 * zeroed before the copy, the other blocks are left alone, and after the
 * commit the page is still not up to date. */
KT_TASK_TEST(buffer_write_into_new_block_zeroes_around)
{
	struct kt_disk d;
	struct page *page;
	unsigned long bios;

	page = kt_begin(__kst_ctx, &d, 2048, 2, 0xaa);
	if (!page)
		return;
	bios = d.tb->nr_bios;
	kt_get_block_calls = 0;
	KT_EXPECT_EQ(__block_write_begin(page, 2 * PAGE_SIZE + 900, 100, kt_get_block_alloc),
		     0);
	KT_EXPECT_EQ(kt_get_block_calls, 1);
	KT_EXPECT_EQ(d.tb->nr_bios, bios);
	KT_EXPECT(kt_bytes_are(page, 0, 900, 0));
	KT_EXPECT(kt_bytes_are(page, 900, 1000, 0xaa));
	KT_EXPECT(kt_bytes_are(page, 1000, 1024, 0));
	KT_EXPECT(kt_bytes_are(page, 1024, PAGE_SIZE, 0xaa));

	struct buffer_head *head = (struct buffer_head *)page_private(page);

	KT_EXPECT(buffer_new(head) && buffer_mapped(head));
	KT_EXPECT_EQ(head->b_blocknr, 2 * 4 + 16);
	memset((char *)page_address(page) + 900, 0x11, 100);
	KT_EXPECT_EQ(block_commit_write(page, 900, 1000), 0);
	KT_EXPECT(!PageUptodate(page));
	KT_EXPECT(buffer_uptodate(head) && buffer_dirty(head) && !buffer_new(head));
	KT_EXPECT(!buffer_uptodate(head->b_this_page));
	KT_EXPECT(PageDirty(page));
	unlock_page(page);
	put_page(page);
	/* Writing the page back sends exactly the dirty block. */
	bios = d.tb->nr_bios;
	KT_EXPECT_EQ(sync_blockdev(d.bdev), 0);
	KT_EXPECT_EQ(d.tb->nr_bios, bios + 1);
	kt_disk_close(&d);
}

/* A whole-page write through the no-buffer operations over mapped blocks
 * reads nothing and leaves no buffers on the page; the page then counts as
 * mapped, so the next write asks the mapping nothing. */
KT_TASK_TEST(buffer_nobh_write_keeps_no_buffers)
{
	struct kt_disk d;
	struct address_space *mapping;
	struct page *page;
	void *fsdata;
	unsigned long bios;
	const loff_t pos = 3 * PAGE_SIZE;

	if (!kt_disk_open(&d, 2048, 1024)) {
		KT_SKIP("no disk");
		return;
	}
	mapping = d.bdev->bd_inode->i_mapping;
	bios = d.tb->nr_bios;
	kt_get_block_calls = 0;
	KT_EXPECT_EQ(nobh_write_begin(mapping, pos, PAGE_SIZE, 0, &page, &fsdata,
				      kt_get_block_identity), 0);
	if (page) {
		KT_EXPECT_EQ(kt_get_block_calls, 4);
		KT_EXPECT(fsdata != nullptr);
		KT_EXPECT(!PagePrivate(page) && PageMappedToDisk(page));
		memset(page_address(page), 0x77, PAGE_SIZE);
		KT_EXPECT_EQ(nobh_write_end(nullptr, mapping, pos, PAGE_SIZE, PAGE_SIZE, page, fsdata),
			     (int)PAGE_SIZE);
	}
	KT_EXPECT_EQ(d.tb->nr_bios, bios);

	kt_get_block_calls = 0;
	KT_EXPECT_EQ(nobh_write_begin(mapping, pos + 100, 10, 0, &page, &fsdata,
				      kt_get_block_identity), 0);
	if (page) {
		KT_EXPECT_EQ(kt_get_block_calls, 0);
		KT_EXPECT(fsdata == nullptr);
		KT_EXPECT(PageUptodate(page) && PageDirty(page) && !PagePrivate(page));
		KT_EXPECT_EQ(nobh_write_end(nullptr, mapping, pos + 100, 10, 10, page, fsdata), 10);
	}
	/* At a block boundary truncation has nothing to zero. */
	KT_EXPECT_EQ(block_truncate_page(mapping, pos, kt_get_block_identity), 0);
	KT_EXPECT_EQ(kt_get_block_calls, 0);

	/* Writeback puts buffers on the page and writes its four blocks. */
	KT_EXPECT_EQ(sync_blockdev(d.bdev), 0);
	KT_EXPECT_EQ(d.tb->nr_bios, bios + 4);
	kt_disk_close(&d);
}
