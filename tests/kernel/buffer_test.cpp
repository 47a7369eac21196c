/* Self-tests of buffer heads and the block-mapped page operations over a
 * testblk disk opened through the block-device file system: page reads
 * over holes and past the end of a file, invalidating part of a page,
 * preparing a partial write into a freshly allocated block, the device
 * buffer cache, metadata buffers of a file, multi-page reads and direct
 * I/O.  The tests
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
#include <kovra/slab.h>
#include <kovra/bio.h>
#include <kovra/completion.h>
#include <kovra/mpage.h>
#include <kovra/sched.h>
#include <kovra/uio.h>
#include <kovra/workqueue.h>
#include <kovra/writeback.h>
#include "kt_in_task.h"
#include "../modules/testblk.h"

namespace {

struct kt_disk {
	struct testblk *tb;
	struct block_device *bdev;
};

/* A disk made from cfg, opened for reading and writing, its cache using
 * blocksize-byte blocks. */
static bool kt_disk_open_cfg(struct kt_disk *d, const struct testblk_config *cfg, int blocksize)
{
	d->bdev = nullptr;
	d->tb = testblk_create(cfg);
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

static struct testblk_config kt_disk_cfg(u64 capacity)
{
	struct testblk_config cfg;

	memset(&cfg, 0, sizeof(cfg));
	cfg.capacity = capacity;
	cfg.logical_block_size = 512;
	cfg.minors = 1;
	cfg.fail_sector = -1;
	return cfg;
}

/* A disk of capacity sectors, opened for reading and writing, its cache
 * using blocksize-byte blocks. */
static bool kt_disk_open(struct kt_disk *d, u64 capacity, int blocksize)
{
	struct testblk_config cfg = kt_disk_cfg(capacity);

	return kt_disk_open_cfg(d, &cfg, blocksize);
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

/* The device buffer cache. */

/* Sizes that are no multiple of the logical block size, below 512 or above
 * a page are refused; on a device of 10 blocks block 9 exists and block
 * 10 does not; the lookup cache holds a reference of its own until it is
 * emptied. */
KT_TASK_TEST(buffer_getblk_sizes_and_end_of_device)
{
	static const struct {
		unsigned short lbs;
		unsigned size;
	} refused[] = {
		{ 2048, 1024 }, { 512, 256 }, { 512, 8192 },
	};
	struct kt_disk d;

	for (const auto &c : refused) {
		struct testblk_config cfg = kt_disk_cfg(80);

		cfg.logical_block_size = c.lbs;
		if (!kt_disk_open_cfg(&d, &cfg, 4096)) {
			KT_SKIP("no disk");
			return;
		}
		KT_EXPECT(__getblk_gfp(d.bdev, 0, c.size, 0) == nullptr);
		kt_disk_close(&d);
	}

	/* 80 sectors: 10 blocks of 4096. */
	if (!kt_disk_open(&d, 80, 4096)) {
		KT_SKIP("no disk");
		return;
	}
	struct buffer_head *bh = __getblk(d.bdev, 9, 4096);

	KT_EXPECT(bh != nullptr);
	KT_EXPECT(__getblk(d.bdev, 10, 4096) == nullptr);
	if (bh) {
		KT_EXPECT(buffer_mapped(bh) && bh->b_blocknr == 9 && bh->b_bdev == d.bdev);
		/* The caller's reference and the lookup cache's. */
		KT_EXPECT_EQ(bh->b_count.read(), 2);
		struct buffer_head *again = __find_get_block(d.bdev, 9, 4096);

		KT_EXPECT(again == bh);
		brelse(again);
		KT_EXPECT(__find_get_block(d.bdev, 8, 2048) == nullptr);
		invalidate_bh_lrus();
		KT_EXPECT_EQ(bh->b_count.read(), 1);
		/* Found again through the page cache. */
		again = __find_get_block(d.bdev, 9, 4096);
		KT_EXPECT(again == bh);
		brelse(again);
		brelse(bh);
	}
	kt_disk_close(&d);

	/* 4097 KiB in 1024-byte blocks: the page of block 4096 gets four
	 * buffers, only the first of them inside the device. */
	if (!kt_disk_open(&d, 8194, 1024)) {
		KT_SKIP("no disk");
		return;
	}
	bh = __getblk(d.bdev, 4096, 1024);
	KT_EXPECT(bh != nullptr);
	if (bh) {
		struct buffer_head *p = bh->b_this_page;

		KT_EXPECT(buffer_mapped(bh));
		for (int i = 1; i < 4; i++, p = p->b_this_page)
			KT_EXPECT(!buffer_mapped(p) && p->b_blocknr == 4096 + (sector_t)i);
		KT_EXPECT(p == bh);
		brelse(bh);
	}
	KT_EXPECT(__getblk(d.bdev, 4097, 1024) == nullptr);
	kt_disk_close(&d);
}

/* A device buffer written through __bread_gfp's counterpart comes back
 * through a read once the cache is gone. */
KT_TASK_TEST(buffer_bread_reads_what_sync_dirty_buffer_wrote)
{
	struct kt_disk d;
	struct buffer_head *bh;

	if (!kt_disk_open(&d, 2048, 1024)) {
		KT_SKIP("no disk");
		return;
	}
	bh = __getblk(d.bdev, 5, 1024);
	KT_EXPECT(bh != nullptr);
	if (bh) {
		KT_EXPECT_EQ(bh_uptodate_or_lock(bh), 0);
		memset(bh->b_data, 0x3c, 1024);
		set_buffer_uptodate(bh);
		unlock_buffer(bh);
		KT_EXPECT_EQ(bh_uptodate_or_lock(bh), 1);
		KT_EXPECT(!buffer_locked(bh));
		mark_buffer_dirty(bh);
		KT_EXPECT_EQ(sync_dirty_buffer(bh), 0);
		KT_EXPECT(!buffer_dirty(bh));
		brelse(bh);
	}
	invalidate_bh_lrus();
	kill_bdev(d.bdev);
	bh = __bread_gfp(d.bdev, 5, 1024, 0);
	KT_EXPECT(bh != nullptr);
	if (bh) {
		KT_EXPECT(buffer_uptodate(bh));
		KT_EXPECT(kt_bytes_are(bh->b_page, (unsigned)bh_offset(bh),
				       (unsigned)bh_offset(bh) + 1024, 0x3c));
		brelse(bh);
	}
	kt_disk_close(&d);
}

/* Metadata buffers of an inode. */

/* A stand-in file whose mapping collects a device's buffers. */
struct kt_meta_file {
	struct inode &inode;
};

static struct inode *kt_meta_inode(void)
{
	struct inode *inode = (struct inode *)kzalloc(sizeof(struct inode), GFP_KERNEL);

	if (inode) {
		inode->i_mapping = &inode->i_data;
		INIT_LIST_HEAD(&inode->i_data.private_list);
	}
	return inode;
}

/* An up-to-date, dirty buffer of block n on the device, on f's list. */
static struct buffer_head *kt_meta_buffer(struct kt_disk *d, struct kt_meta_file *f, sector_t n)
{
	struct buffer_head *bh = __getblk(d->bdev, n, 1024);

	if (bh) {
		memset(bh->b_data, (int)n, 1024);
		set_buffer_uptodate(bh);
		mark_buffer_dirty_inode(bh, &f->inode);
	}
	return bh;
}

struct kt_sync_work {
	struct work_struct work;
	struct address_space *mapping;
	int ret;
	struct completion done;
};

static void kt_sync_fn(struct work_struct *work)
{
	struct kt_sync_work *w = container_of(work, struct kt_sync_work, work);

	w->ret = sync_mapping_buffers(w->mapping);
	complete(&w->done);
}

/* Two buffers on a file's list, their writes held in the driver: a buffer
 * dirtied again after its write started is found dirty by the wait pass
 * and goes back on the list; the other leaves it. */
KT_TASK_TEST(buffer_sync_mapping_keeps_redirtied_buffer)
{
	struct testblk_config cfg = kt_disk_cfg(2048);
	struct inode *inode = kt_meta_inode();
	struct kt_disk d;
	struct buffer_head *a, *b;
	struct kt_sync_work w;

	cfg.rq_mode = true;
	if (!inode || !kt_disk_open_cfg(&d, &cfg, 1024)) {
		kfree(inode);
		KT_SKIP("no disk");
		return;
	}
	struct kt_meta_file f = { *inode };

	KT_EXPECT_EQ(sync_mapping_buffers(&f.inode.i_data), 0);
	a = kt_meta_buffer(&d, &f, 3);
	b = kt_meta_buffer(&d, &f, 7);
	if (!a || !b) {
		KT_EXPECT(a && b);
		brelse(a);
		brelse(b);
		kt_disk_close(&d);
		kfree(inode);
		return;
	}
	KT_EXPECT(inode_has_buffers(&f.inode));
	KT_EXPECT(f.inode.i_data.private_data == d.bdev->bd_inode->i_mapping);
	KT_EXPECT(a->b_assoc_map == &f.inode.i_data && b->b_assoc_map == &f.inode.i_data);
	/* A dirty buffer at the head stops the removal. */
	KT_EXPECT_EQ(remove_inode_buffers(&f.inode), 0);
	KT_EXPECT(inode_has_buffers(&f.inode));

	__atomic_store_n(&d.tb->hold, true, __ATOMIC_RELEASE);
	w.mapping = &f.inode.i_data;
	w.ret = 1;
	init_completion(&w.done);
	INIT_WORK(&w.work, kt_sync_fn);
	queue_work(system_unbound_wq, &w.work);
	/* Both writes have started once b is locked and clean. */
	while (!(buffer_locked(b) && !buffer_dirty(b)))
		schedule_timeout_uninterruptible(1);
	memset(b->b_data, 0x77, 1024);
	mark_buffer_dirty(b);
	testblk_release(d.tb);
	wait_for_completion(&w.done);
	KT_EXPECT_EQ(w.ret, 0);
	KT_EXPECT(a->b_assoc_map == nullptr && !buffer_dirty(a) && buffer_uptodate(a));
	KT_EXPECT(b->b_assoc_map == &f.inode.i_data && buffer_dirty(b));
	KT_EXPECT(inode_has_buffers(&f.inode));

	/* Written again, the list empties; nothing is left to remove. */
	KT_EXPECT_EQ(sync_mapping_buffers(&f.inode.i_data), 0);
	KT_EXPECT(!inode_has_buffers(&f.inode) && !buffer_dirty(b));
	KT_EXPECT_EQ(remove_inode_buffers(&f.inode), 1);

	/* Invalidation forgets the list and leaves the buffer dirty. */
	mark_buffer_dirty_inode(a, &f.inode);
	invalidate_inode_buffers(&f.inode);
	KT_EXPECT(!inode_has_buffers(&f.inode) && buffer_dirty(a) && !a->b_assoc_map);
	KT_EXPECT_EQ(sync_dirty_buffer(a), 0);
	brelse(a);
	brelse(b);
	kt_disk_close(&d);
	kfree(inode);
}

/* Reclaim keeps the buffers of a page that is referenced or under
 * writeback, and frees them once they are idle. */
KT_TASK_TEST(buffer_try_to_free_refuses_busy_pages)
{
	struct kt_disk d;
	struct buffer_head *bh;
	struct page *page;

	if (!kt_disk_open(&d, 2048, 1024)) {
		KT_SKIP("no disk");
		return;
	}
	bh = __getblk(d.bdev, 1, 1024);
	if (!bh) {
		KT_EXPECT(bh != nullptr);
		kt_disk_close(&d);
		return;
	}
	invalidate_bh_lrus();
	page = bh->b_page;
	get_page(page);
	lock_page(page);
	KT_EXPECT_EQ(try_to_free_buffers(page), 0);
	KT_EXPECT(PagePrivate(page));
	brelse(bh);

	set_page_writeback(page);
	KT_EXPECT_EQ(try_to_free_buffers(page), 0);
	KT_EXPECT(PagePrivate(page));
	end_page_writeback(page);

	KT_EXPECT_EQ(try_to_free_buffers(page), 1);
	KT_EXPECT(!PagePrivate(page));
	unlock_page(page);
	put_page(page);
	kt_disk_close(&d);
}

/* Multi-page reads. */

static int kt_extent_calls;
static sector_t kt_extent_split;	/* file block where the second extent starts */

/* File block b lies at device block 100 + b below kt_extent_split and at
 * 300 + b from it on; one call maps as much of one extent as asked. */
static int kt_get_block_extents(struct inode *inode, sector_t block, struct buffer_head *bh,
				int create)
{
	sector_t base = block < kt_extent_split ? 100 : 300;
	sector_t end = block < kt_extent_split ? kt_extent_split : ~(sector_t)0;
	size_t want = bh->b_size >> inode->i_blkbits;

	kt_extent_calls++;
	if (want > end - block)
		want = (size_t)(end - block);
	map_bh(bh, I_BDEV(inode), base + block);
	bh->b_size = want << inode->i_blkbits;
	return 0;
}

/* Blocks 0 and 1 are mapped (at 200 and 201), the rest holes; with
 * kt_hole_first, block 0 is a hole and 1 to 3 are mapped. */
static bool kt_hole_first;

static int kt_get_block_partial(struct inode *inode, sector_t block, struct buffer_head *bh,
				int create)
{
	bool mapped = kt_hole_first ? block >= 1 && block <= 3 : block <= 1;

	kt_get_block_calls++;
	if (mapped) {
		map_bh(bh, I_BDEV(inode), 200 + block);
		bh->b_size = 1UL << inode->i_blkbits;
	}
	return 0;
}

/* Four pages of 1024-byte blocks read through mpage_readpages; returns the
 * bios the disk saw. */
static unsigned long kt_mpage_read4(struct kselftest_ctx *__kst_ctx, struct kt_disk *d)
{
	struct address_space *mapping = d->bdev->bd_inode->i_mapping;
	unsigned long bios = d->tb->nr_bios;
	LIST_HEAD(pages);

	for (unsigned long i = 0; i < 4; i++) {
		struct page *page = alloc_page(GFP_KERNEL);

		if (!page)
			break;
		page->index = i;
		list_add(&page->lru, &pages);
	}
	KT_EXPECT_EQ(mpage_readpages(mapping, &pages, 4, kt_get_block_extents), 0);
	KT_EXPECT(list_empty(&pages));
	for (unsigned long i = 0; i < 4; i++) {
		struct page *page = find_get_page(mapping, i);

		KT_EXPECT(page != nullptr);
		if (!page)
			continue;
		wait_on_page_locked(page);
		KT_EXPECT(PageUptodate(page) && !PagePrivate(page) && PageMappedToDisk(page));
		put_page(page);
	}
	truncate_inode_pages(mapping, 0);
	return d->tb->nr_bios - bios;
}

KT_TASK_TEST(mpage_contiguous_pages_share_one_bio)
{
	struct kt_disk d;

	if (!kt_disk_open(&d, 2048, 1024)) {
		KT_SKIP("no disk");
		return;
	}
	/* One extent of 16 blocks: one mapping call, one bio of 4 pages. */
	kt_extent_calls = 0;
	kt_extent_split = ~(sector_t)0;
	KT_EXPECT_EQ(kt_mpage_read4(__kst_ctx, &d), 1);
	KT_EXPECT_EQ(kt_extent_calls, 1);

	/* Page 2 starts another extent elsewhere: two bios. */
	kt_extent_calls = 0;
	kt_extent_split = 8;
	KT_EXPECT_EQ(kt_mpage_read4(__kst_ctx, &d), 2);
	KT_EXPECT_EQ(kt_extent_calls, 2);
	kt_disk_close(&d);
}

/* [mapped, mapped, hole, hole] is read as one 2048-byte segment with the
 * rest zeroed and no buffers; [hole, mapped, ...] goes through buffers. */
KT_TASK_TEST(mpage_holes_zero_or_take_the_buffer_path)
{
	struct kt_disk d;
	struct page *page;
	unsigned long bios;

	page = kt_begin(__kst_ctx, &d, 2048, 0, 0xaa);
	if (!page)
		return;
	kt_hole_first = false;
	kt_get_block_calls = 0;
	bios = d.tb->nr_bios;
	KT_EXPECT_EQ(mpage_readpage(page, kt_get_block_partial), 0);
	wait_on_page_locked(page);
	KT_EXPECT_EQ(d.tb->nr_bios, bios + 1);
	KT_EXPECT(PageUptodate(page) && !PagePrivate(page) && !PageMappedToDisk(page));
	/* The disk holds zeros where nothing was written; the hole is
	 * zeroed without I/O. */
	KT_EXPECT(kt_bytes_are(page, 0, PAGE_SIZE, 0));
	put_page(page);
	truncate_inode_pages(d.bdev->bd_inode->i_mapping, 0);

	page = kt_page(&d, 0, 0xaa);
	KT_EXPECT(page != nullptr);
	if (page) {
		kt_hole_first = true;
		KT_EXPECT_EQ(mpage_readpage(page, kt_get_block_partial), 0);
		wait_on_page_locked(page);
		KT_EXPECT(PageUptodate(page) && PagePrivate(page));
		KT_EXPECT(kt_bytes_are(page, 0, PAGE_SIZE, 0));
		kt_page_done(page);
	}
	kt_disk_close(&d);
}

/* Direct I/O. */

/* An asynchronous request: its control block outlives the submission. */
struct kt_dio_wait {
	struct kiocb iocb;
	struct completion done;
	long res;
};

static void kt_dio_complete(struct kiocb *iocb, long ret, long ret2)
{
	struct kt_dio_wait *w = (struct kt_dio_wait *)iocb->private_;

	w->res = ret;
	complete(&w->done);
}

/* Direct I/O of len bytes at pos on the device's inode through page. */
static ssize_t kt_dio(struct kt_disk *d, int rw, struct page *page, unsigned off, size_t len,
		      loff_t pos, get_block_t *get_block, int flags, struct kt_dio_wait *w)
{
	struct bio_vec bv = { page, (unsigned)len, off };
	struct iov_iter iter;
	struct kiocb sync_iocb;
	struct kiocb *iocb = w ? &w->iocb : &sync_iocb;

	memset(iocb, 0, sizeof(*iocb));
	iocb->ki_pos = pos;
	if (w) {
		init_completion(&w->done);
		iocb->ki_complete = kt_dio_complete;
		iocb->private_ = w;
	}
	iov_iter_bvec(&iter, ITER_BVEC | rw, &bv, 1, len);
	return __blockdev_direct_IO(iocb, d->bdev->bd_inode, d->bdev, &iter, get_block, nullptr,
				    nullptr, flags);
}

static int kt_get_block_first_only(struct inode *inode, sector_t block, struct buffer_head *bh,
				   int create)
{
	kt_get_block_calls++;
	if (block == 0) {
		map_bh(bh, I_BDEV(inode), 0);
		bh->b_size = 1UL << inode->i_blkbits;
	}
	return 0;
}

/* 4096-byte blocks on a device of 512-byte sectors: requests aligned to
 * the sector pass, finer ones do not; holes read as zeros; a write that
 * may not fill holes stops at the first. */
KT_TASK_TEST(dio_alignment_holes_and_skip_holes)
{
	static const struct {
		unsigned off;
		size_t len;
		loff_t pos;
		bool with_bdev;
		ssize_t want;
	} cases[] = {
		{ 0, 512, 512, true, 512 },
		{ 0, 512, 256, true, -EINVAL },
		{ 256, 512, 512, true, -EINVAL },
		{ 0, 512, 512, false, -EINVAL },
		{ 0, 4096, 8192, true, 4096 },
	};
	struct kt_disk d;
	struct page *page;

	if (!kt_disk_open(&d, 2048, 4096)) {
		KT_SKIP("no disk");
		return;
	}
	page = alloc_page(GFP_KERNEL);
	if (!page) {
		KT_EXPECT(page != nullptr);
		kt_disk_close(&d);
		return;
	}
	for (const auto &c : cases) {
		struct block_device *bdev = d.bdev;
		ssize_t ret;

		if (!c.with_bdev)
			d.bdev = nullptr;
		{
			struct bio_vec bv = { page, (unsigned)c.len, c.off };
			struct iov_iter iter;
			struct kiocb iocb;

			memset(&iocb, 0, sizeof(iocb));
			iocb.ki_pos = c.pos;
			iov_iter_bvec(&iter, ITER_BVEC | READ, &bv, 1, c.len);
			ret = __blockdev_direct_IO(&iocb, bdev->bd_inode, d.bdev, &iter,
						   kt_get_block_identity, nullptr, nullptr, 0);
		}
		d.bdev = bdev;
		KT_EXPECT_EQ(ret, c.want);
	}

	/* Holes read as zeros, counted in the result. */
	memset(page_address(page), 0xaa, PAGE_SIZE);
	KT_EXPECT_EQ(kt_dio(&d, READ, page, 0, PAGE_SIZE, 4 * PAGE_SIZE, kt_get_block_hole, 0,
			    nullptr), (ssize_t)PAGE_SIZE);
	KT_EXPECT(kt_bytes_are(page, 0, PAGE_SIZE, 0));

	/* Block 0 mapped, block 1 a hole: the write stops after block 0.
	 * Two pages of their own: the engine takes and drops a reference on
	 * each, which the second page of a plain order-1 block does not
	 * have (its release would free it alone into the buddy lists). */
	struct page *two = alloc_page(GFP_KERNEL), *second = alloc_page(GFP_KERNEL);

	KT_EXPECT(two != nullptr && second != nullptr);
	if (two && second) {
		struct bio_vec bv[2] = { { two, PAGE_SIZE, 0 }, { second, PAGE_SIZE, 0 } };
		struct iov_iter iter;
		struct kiocb iocb;

		memset(&iocb, 0, sizeof(iocb));
		iov_iter_bvec(&iter, ITER_BVEC | WRITE, bv, 2, 2 * PAGE_SIZE);
		kt_get_block_calls = 0;
		KT_EXPECT_EQ(__blockdev_direct_IO(&iocb, d.bdev->bd_inode, d.bdev, &iter,
						  kt_get_block_first_only, nullptr, nullptr,
						  DIO_SKIP_HOLES),
			     (ssize_t)PAGE_SIZE);
		KT_EXPECT_EQ(kt_get_block_calls, 2);
	}
	if (two)
		__free_page(two);
	if (second)
		__free_page(second);
	__free_page(page);
	kt_disk_close(&d);
}

/* 512 bytes at 1024 into a new 4096-byte block: the rest of the block is
 * written as zeros around the data. */
KT_TASK_TEST(dio_new_block_is_zeroed_around_the_data)
{
	struct kt_disk d;
	struct page *page;
	struct buffer_head *bh;

	if (!kt_disk_open(&d, 2048, 4096)) {
		KT_SKIP("no disk");
		return;
	}
	page = alloc_page(GFP_KERNEL);
	if (!page) {
		KT_EXPECT(page != nullptr);
		kt_disk_close(&d);
		return;
	}
	/* Old contents of device block 16, where file block 0 goes. */
	bh = __getblk(d.bdev, 16, 4096);
	if (bh) {
		memset(bh->b_data, 0xff, 4096);
		set_buffer_uptodate(bh);
		mark_buffer_dirty(bh);
		KT_EXPECT_EQ(sync_dirty_buffer(bh), 0);
		brelse(bh);
	}
	memset(page_address(page), 0x5a, PAGE_SIZE);
	kt_get_block_calls = 0;
	KT_EXPECT_EQ(kt_dio(&d, WRITE, page, 0, 512, 1024, kt_get_block_alloc, 0, nullptr), 512);
	KT_EXPECT_EQ(kt_get_block_calls, 1);

	memset(page_address(page), 0xee, PAGE_SIZE);
	KT_EXPECT_EQ(kt_dio(&d, READ, page, 0, PAGE_SIZE, 16 * PAGE_SIZE, kt_get_block_identity, 0,
			    nullptr), (ssize_t)PAGE_SIZE);
	KT_EXPECT(kt_bytes_are(page, 0, 1024, 0));
	KT_EXPECT(kt_bytes_are(page, 1024, 1536, 0x5a));
	KT_EXPECT(kt_bytes_are(page, 1536, PAGE_SIZE, 0));
	__free_page(page);
	kt_disk_close(&d);
}

/* An asynchronous read whose bio is still in the driver returns
 * -EIOCBQUEUED and completes through ki_complete with the count. */
KT_TASK_TEST(dio_async_read_completes_through_kiocb)
{
	struct testblk_config cfg = kt_disk_cfg(2048);
	struct kt_dio_wait w;
	struct kt_disk d;
	struct page *page;

	cfg.rq_mode = true;
	if (!kt_disk_open_cfg(&d, &cfg, 4096)) {
		KT_SKIP("no disk");
		return;
	}
	page = alloc_page(GFP_KERNEL);
	if (!page) {
		KT_EXPECT(page != nullptr);
		kt_disk_close(&d);
		return;
	}
	__atomic_store_n(&d.tb->hold, true, __ATOMIC_RELEASE);
	w.res = 1;
	KT_EXPECT_EQ(kt_dio(&d, READ, page, 0, PAGE_SIZE, 0, kt_get_block_identity, 0, &w),
		     -EIOCBQUEUED);
	testblk_release(d.tb);
	wait_for_completion(&w.done);
	KT_EXPECT_EQ(w.res, (long)PAGE_SIZE);
	__free_page(page);
	kt_disk_close(&d);
}
