/* Self-tests of the extent-mapped I/O library over a testblk disk opened
 * through the block-device file system, whose inode stands in for a file
 * of an extent-based file system: iomap_ops of the tests' own describe
 * the extents and count their calls. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/block_dev.h>
#include <kovra/buffer_head.h>
#include <kovra/err.h>
#include <kovra/fs.h>
#include <kovra/fs_iomap.h>
#include <kovra/genhd.h>
#include <kovra/highmem.h>
#include <kovra/mm.h>
#include <kovra/page-flags.h>
#include <kovra/pagemap.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/uio.h>
#include <kovra/uaccess.h>
#include <asm/uaccess.h>
#include <uapi/kovra/fiemap.h>
#include "kt_in_task.h"
#include "../modules/testblk.h"

namespace {

struct kt_disk {
	struct testblk *tb;
	struct block_device *bdev;
};

/* A 1 MiB disk in 1024-byte blocks, opened for reading and writing. */
static bool kt_disk_open(struct kt_disk *d)
{
	struct testblk_config cfg = {
		.capacity = 2048,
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
	if (d->bdev && set_blocksize(d->bdev, 1024)) {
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
	truncate_inode_pages(d->bdev->bd_inode->i_mapping, 0);
	blkdev_put(d->bdev, FMODE_READ | FMODE_WRITE);
	testblk_destroy(d->tb);
}

/* What the test file system answers, and what it was asked. */
struct kt_fs {
	int begin_calls, end_calls, actor_calls;
	loff_t last_pos, last_length;
	ssize_t end_written;
	int begin_ret, end_ret;
	/* Extents are chunk bytes long from 0, of the types in types[] (by
	 * extent number, the last one repeated); shift moves their start
	 * after the position asked for. */
	loff_t chunk;
	u16 types[4];
	int nr_types;
	loff_t shift;
	loff_t enoent_from;
	struct block_device *bdev;
};

static struct kt_fs kt_fs;

static int kt_begin(struct inode *inode, loff_t pos, loff_t length, unsigned flags,
		    struct iomap *iomap)
{
	loff_t n = pos / kt_fs.chunk;

	kt_fs.begin_calls++;
	if (kt_fs.begin_ret)
		return kt_fs.begin_ret;
	if (kt_fs.enoent_from && pos >= kt_fs.enoent_from)
		return -ENOENT;
	iomap->offset = n * kt_fs.chunk + kt_fs.shift;
	iomap->length = (u64)kt_fs.chunk;
	iomap->type = kt_fs.types[min_t(loff_t, n, kt_fs.nr_types - 1)];
	iomap->blkno = iomap->type == EXTENT_MAPPED ? (sector_t)(iomap->offset >> 9) + 64
						     : IOMAP_NULL_BLOCK;
	iomap->bdev = kt_fs.bdev;
	return 0;
}

static int kt_end(struct inode *inode, loff_t pos, loff_t length, ssize_t written,
		  unsigned flags, struct iomap *iomap)
{
	kt_fs.end_calls++;
	kt_fs.end_written = written;
	return kt_fs.end_ret;
}

static const struct iomap_ops kt_ops = { .iomap_begin = kt_begin, .iomap_end = kt_end };

static loff_t kt_half_actor(struct inode *inode, loff_t pos, loff_t length, void *data,
			    struct iomap *iomap)
{
	kt_fs.actor_calls++;
	kt_fs.last_pos = pos;
	kt_fs.last_length = length;
	return *(loff_t *)data;
}

static void kt_fs_reset(loff_t chunk, u16 type, struct block_device *bdev)
{
	kt_fs = {};
	kt_fs.chunk = chunk;
	kt_fs.types[0] = type;
	kt_fs.nr_types = 1;
	kt_fs.bdev = bdev;
}

/* A bare inode for the calls that only pass it to the file system. */
static struct inode *kt_inode(void)
{
	return (struct inode *)kzalloc(sizeof(struct inode), GFP_KERNEL);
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

/* The apply step cuts the request to the extent and hands the actor's
 * count to iomap_end; the error of iomap_end shows only when the actor
 * did nothing. */
KSELFTEST(iomap_apply_cuts_to_the_extent)
{
	struct inode *inode = kt_inode();
	loff_t did = 100;

	kt_fs_reset(4096, EXTENT_HOLE, nullptr);
	KT_EXPECT_EQ(iomap_apply(inode, 5000, 10000, MAP_FOR_WRITE, &kt_ops, &did, kt_half_actor),
		     100);
	KT_EXPECT_EQ(kt_fs.last_pos, 5000);
	KT_EXPECT_EQ(kt_fs.last_length, 8192 - 5000);
	KT_EXPECT_EQ(kt_fs.end_written, 100);

	kt_fs.end_ret = -ENOSPC;
	did = 0;
	KT_EXPECT_EQ(iomap_apply(inode, 0, 10, 0, &kt_ops, &did, kt_half_actor), -ENOSPC);
	KT_EXPECT_EQ(kt_fs.end_written, 0);
	did = -EIO;
	KT_EXPECT_EQ(iomap_apply(inode, 0, 10, 0, &kt_ops, &did, kt_half_actor), -EIO);
	KT_EXPECT_EQ(kt_fs.end_written, 0);

	kt_fs.begin_ret = -ENOMEM;
	kt_fs.end_calls = kt_fs.actor_calls = 0;
	KT_EXPECT_EQ(iomap_apply(inode, 0, 10, 0, &kt_ops, &did, kt_half_actor), -ENOMEM);
	KT_EXPECT_EQ(kt_fs.actor_calls + kt_fs.end_calls, 0);
	kfree(inode);
}

/* An extent that starts after the position is the file system's fault:
 * -EIO with a warning, and neither the actor nor iomap_end runs. */
KSELFTEST(iomap_apply_extent_after_pos_is_eio)
{
	struct inode *inode = kt_inode();
	loff_t did = 10;

	kt_fs_reset(4096, EXTENT_MAPPED, nullptr);
	kt_fs.shift = 512;
	KT_EXPECT_WARNING("fs/iomap");
	KT_EXPECT_EQ(iomap_apply(inode, 100, 10, 0, &kt_ops, &did, kt_half_actor), -EIO);
	KT_EXPECT_EQ(kt_fs.actor_calls + kt_fs.end_calls, 0);
	kfree(inode);
}

/* Zeroing over holes and unwritten extents touches no page, still counts
 * the bytes, loops once per short extent and leaves did_zero alone; at a
 * block boundary truncation zeroes nothing. */
KSELFTEST(iomap_zero_over_holes_loops_per_extent)
{
	struct inode *inode = kt_inode();
	bool did_zero = false;

	inode->i_blkbits = 10;
	kt_fs_reset(4096, EXTENT_HOLE, nullptr);
	kt_fs.types[1] = EXTENT_UNWRITTEN;
	kt_fs.nr_types = 2;
	KT_EXPECT_EQ(iomap_zero_range(inode, 100, 10000, &did_zero, &kt_ops), 0);
	KT_EXPECT_EQ(kt_fs.begin_calls, 3);
	KT_EXPECT_EQ(kt_fs.end_calls, 3);
	KT_EXPECT(!did_zero);

	kt_fs.begin_calls = 0;
	KT_EXPECT_EQ(iomap_truncate_page(inode, 3072, &did_zero, &kt_ops), 0);
	KT_EXPECT_EQ(kt_fs.begin_calls, 0);
	KT_EXPECT_EQ(iomap_truncate_page(inode, 3000, &did_zero, &kt_ops), 0);
	KT_EXPECT_EQ(kt_fs.begin_calls, 1);
	kfree(inode);
}

/* Zeroing inside a mapped extent goes through the page cache: the bytes
 * are cleared, the rest of the page stays, and writeback sends only the
 * block the zeroing dirtied, at the extent's sector. */
KT_TASK_TEST(iomap_zero_range_dirties_one_block)
{
	struct kt_disk d;
	bool did_zero = false;

	if (!kt_disk_open(&d)) {
		KT_SKIP("no disk");
		return;
	}
	struct inode *inode = d.bdev->bd_inode;
	struct page *page = pagecache_get_page(inode->i_mapping, 1,
					       CACHE_GET_LOCK | CACHE_GET_CREATE, GFP_KERNEL);

	KT_EXPECT(page != nullptr);
	if (!page) {
		kt_disk_close(&d);
		return;
	}
	memset(page_address(page), 0x5a, PAGE_SIZE);
	SetPageUptodate(page);
	unlock_page(page);

	kt_fs_reset(1 << 20, EXTENT_MAPPED, d.bdev);
	KT_EXPECT_EQ(iomap_zero_range(inode, PAGE_SIZE + 900, 100, &did_zero, &kt_ops), 0);
	KT_EXPECT(did_zero);
	KT_EXPECT_EQ(kt_fs.begin_calls, 1);
	KT_EXPECT(kt_bytes_are(page, 0, 900, 0x5a));
	KT_EXPECT(kt_bytes_are(page, 900, 1000, 0));
	KT_EXPECT(kt_bytes_are(page, 1000, PAGE_SIZE, 0x5a));
	KT_EXPECT(PageDirty(page));
	struct buffer_head *head = (struct buffer_head *)page_private(page);
	/* The extent starts at sector 64: file block 4 is device block 36. */
	KT_EXPECT(head && buffer_mapped(head) && head->b_blocknr == 36);
	/* Only the block the zeroing covered is dirty. */
	for (int i = 0; head && i < 4; i++, head = head->b_this_page)
		KT_EXPECT_EQ(buffer_dirty(head) * 10 + i, (i == 0) * 10 + i);
	put_page(page);

	unsigned long bios = d.tb->nr_bios;

	KT_EXPECT_EQ(sync_blockdev(d.bdev), 0);
	KT_EXPECT_EQ(d.tb->nr_bios, bios + 1);
	kt_disk_close(&d);
}

/* The extent report: mapped extents in order, the last one flagged, holes
 * skipped; a full array stops the walk; -ENOENT from the file system ends
 * it with what was found. */
KT_TASK_TEST(iomap_fiemap_reports_one_behind)
{
	struct inode *inode = kt_inode();
	struct fiemap_extent ext[4];
	struct fiemap_extent_info fi = {};
	struct fiemap_extent __user *uext = (struct fiemap_extent __user *)KT_UDATA;

	/* mapped, hole, merged-unwritten, mapped; the fifth on is -ENOENT. */
	kt_fs_reset(4096, EXTENT_MAPPED, nullptr);
	kt_fs.types[1] = EXTENT_HOLE;
	kt_fs.types[2] = EXTENT_UNWRITTEN;
	kt_fs.types[3] = EXTENT_MAPPED;
	kt_fs.nr_types = 4;
	kt_fs.enoent_from = 4 * 4096;

	fi.fi_extents_max = 4;
	fi.fi_extents_start = uext;
	KT_EXPECT_EQ(iomap_fiemap(inode, &fi, 0, 1 << 20, &kt_ops), 0);
	KT_EXPECT_EQ(fi.fi_extents_mapped, 3);
	KT_EXPECT_EQ(copy_from_user(ext, uext, sizeof(ext)), 0);
	KT_EXPECT_EQ(ext[0].fe_logical, 0);
	KT_EXPECT_EQ(ext[0].fe_physical, 64 * 512);
	KT_EXPECT_EQ(ext[0].fe_length, 4096);
	KT_EXPECT_EQ(ext[0].fe_flags, 0);
	KT_EXPECT_EQ(ext[1].fe_logical, 8192);
	KT_EXPECT_EQ(ext[1].fe_physical, 0);
	KT_EXPECT_EQ(ext[1].fe_flags, FIEMAP_EXTENT_UNWRITTEN);
	KT_EXPECT_EQ(ext[2].fe_logical, 12288);
	KT_EXPECT_EQ(ext[2].fe_flags, FIEMAP_EXTENT_LAST);

	fi = {};
	fi.fi_extents_max = 2;
	fi.fi_extents_start = uext;
	kt_fs.begin_calls = 0;
	KT_EXPECT_EQ(iomap_fiemap(inode, &fi, 0, 1 << 20, &kt_ops), 0);
	KT_EXPECT_EQ(fi.fi_extents_mapped, 2);
	KT_EXPECT_EQ(kt_fs.begin_calls, 4);

	fi = {};
	fi.fi_flags = FIEMAP_FLAG_XATTR;
	KT_EXPECT_EQ(iomap_fiemap(inode, &fi, 0, 1 << 20, &kt_ops), -EBADR);
	kfree(inode);
}

/* A buffered write across short extents asks once per extent, lands in
 * the page cache at the extents' blocks and leaves ki_pos alone; a
 * refusal after the first extent returns what was written before it. */
KT_TASK_TEST(iomap_buffered_write_loops_per_extent)
{
	static char src[6000];
	struct kt_disk d;
	struct kiocb iocb = {};
	struct kvec kv = { src, sizeof(src) };
	struct iov_iter iter;
	struct file *file;

	if (!kt_disk_open(&d)) {
		KT_SKIP("no disk");
		return;
	}
	file = (struct file *)kzalloc(sizeof(*file), GFP_KERNEL);
	KT_EXPECT(file != nullptr);
	if (!file) {
		kt_disk_close(&d);
		return;
	}
	struct inode *inode = d.bdev->bd_inode;

	file->f_mapping = inode->i_mapping;
	iocb.ki_filp = file;
	iocb.ki_pos = 1000;
	memset(src, 0x6b, sizeof(src));

	kt_fs_reset(4096, EXTENT_MAPPED, d.bdev);
	iov_iter_kvec(&iter, ITER_KVEC | WRITE, &kv, 1, sizeof(src));
	KT_EXPECT_EQ(iomap_file_buffered_write(&iocb, &iter, &kt_ops), 6000);
	KT_EXPECT_EQ(kt_fs.begin_calls, 2);
	KT_EXPECT_EQ(kt_fs.end_calls, 2);
	KT_EXPECT_EQ(kt_fs.end_written, 7000 - 4096);
	KT_EXPECT_EQ(iocb.ki_pos, 1000);

	struct page *page = find_get_page(inode->i_mapping, 1);

	KT_EXPECT(page != nullptr);
	if (page) {
		KT_EXPECT(kt_bytes_are(page, 0, 7000 - 4096, 0x6b));
		KT_EXPECT(PageDirty(page));
		struct buffer_head *head = (struct buffer_head *)page_private(page);
		/* The second extent starts at sector 8 + 64. */
		KT_EXPECT(head && buffer_mapped(head) && head->b_blocknr == 36);
		put_page(page);
	}

	/* The file system refuses the second extent. */
	kt_fs_reset(4096, EXTENT_MAPPED, d.bdev);
	kt_fs.types[1] = EXTENT_MAPPED;
	kt_fs.nr_types = 2;
	iov_iter_kvec(&iter, ITER_KVEC | WRITE, &kv, 1, sizeof(src));
	iocb.ki_pos = 0;
	kt_fs.begin_ret = 0;
	{
		/* Only the first call succeeds. */
		struct iomap_ops ops = kt_ops;

		ops.iomap_end = [](struct inode *, loff_t, loff_t, ssize_t, unsigned,
				   struct iomap *) -> int {
			kt_fs.end_calls++;
			kt_fs.begin_ret = -ENOSPC;
			return 0;
		};
		KT_EXPECT_EQ(iomap_file_buffered_write(&iocb, &iter, &ops), 4096);
		KT_EXPECT_EQ(kt_fs.begin_calls, 2);
	}
	kfree(file);
	kt_disk_close(&d);
}
