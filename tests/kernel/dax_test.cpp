/* Self-tests of direct access to persistent memory over a testblk disk
 * that hands out its pages.  A ramfs file stands in for a file of a
 * direct-access file system: it is flagged for direct access, and its
 * mappings, writeback and block lookups are the tests' own, answering
 * from a small table of device pages either as extents or through a
 * block mapping. */
#include <kovra/kernel.h>
#include <kovra/block_dev.h>
#include <kovra/buffer_head.h>
#include <kovra/dax.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/fs_iomap.h>
#include <kovra/genhd.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/page-flags.h>
#include <kovra/pagemap.h>
#include <kovra/radix-tree.h>
#include <kovra/rcupdate.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <kovra/uio.h>
#include <kovra/writeback.h>
#include <uapi/kovra/mman.h>
#include <asm/pgtable.h>
#include "sched_tasks.h"
#include "kst_mm.h"
#include "pagecache_fixture.h"
#include "../modules/testblk.h"

namespace {

#define KDX_PAGES 4
#define KDX_BASE 0x30000000UL
/* 32 pages. */
#define KDX_SECTORS 256

struct kdx {
	struct testblk *tb;
	struct block_device *bdev;
	struct kpc t;
	const struct file_operations *saved_fop;
	const struct address_space_operations *saved_aops;
	/* File page -> device page; 0: a hole.  Writes get the next page
	 * when alloc is set. */
	u32 blocks[KDX_PAGES];
	u32 next;
	bool alloc;
	bool by_blocks;		/* block mapping instead of extents */
};

static struct kdx kdx;

static int kdx_begin(struct inode *inode, loff_t pos, loff_t length, unsigned flags,
		     struct iomap *iomap)
{
	unsigned long idx = (unsigned long)(pos >> PAGE_SHIFT);

	if (idx >= KDX_PAGES)
		return -EIO;
	iomap->flags = 0;
	if (!kdx.blocks[idx] && (flags & MAP_FOR_WRITE) && kdx.alloc) {
		kdx.blocks[idx] = kdx.next++;
		iomap->flags = EXTENT_NEW;
	}
	iomap->offset = (loff_t)idx << PAGE_SHIFT;
	iomap->length = PAGE_SIZE;
	iomap->bdev = kdx.bdev;
	if (kdx.blocks[idx]) {
		iomap->type = EXTENT_MAPPED;
		iomap->blkno = (sector_t)kdx.blocks[idx] << (PAGE_SHIFT - 9);
	} else {
		iomap->type = EXTENT_HOLE;
		iomap->blkno = IOMAP_NULL_BLOCK;
	}
	return 0;
}

static const struct iomap_ops kdx_ops = { .iomap_begin = kdx_begin };

/* The disk's pages start zeroed, so a fresh block needs no zeroing and
 * is not reported new. */
static int kdx_get_block(struct inode *inode, sector_t iblock, struct buffer_head *bh, int create)
{
	if (iblock >= KDX_PAGES)
		return -EIO;
	if (!kdx.blocks[iblock]) {
		if (!create || !kdx.alloc)
			return 0;
		kdx.blocks[iblock] = kdx.next++;
	}
	map_bh(bh, kdx.bdev, kdx.blocks[iblock]);
	bh->b_size = PAGE_SIZE;
	return 0;
}

static int kdx_fault(struct vm_area_struct *vma, struct vm_fault *vmf)
{
	if (kdx.by_blocks)
		return dax_fault(vma, vmf, kdx_get_block);
	return iomap_dax_fault(vma, vmf, &kdx_ops);
}

static const struct vm_operations_struct kdx_vm_ops = {
	.fault = kdx_fault,
	.page_mkwrite = kdx_fault,
	.pfn_mkwrite = dax_pfn_mkwrite,
};

static int kdx_mmap(struct file *file, struct vm_area_struct *vma)
{
	vma->vm_ops = &kdx_vm_ops;
	vma->vm_flags |= VM_MIXEDMAP;
	return 0;
}

static int kdx_writepages(struct address_space *mapping, struct writeback_control *wbc)
{
	return dax_writeback_mapping_range(mapping, kdx.bdev, wbc);
}

static const struct address_space_operations kdx_aops = { .writepages = kdx_writepages };

static const struct file_operations kdx_fops = {
	.mmap = kdx_mmap,
};

static struct testblk *kdx_disk(bool dax)
{
	struct testblk_config cfg = {
		.capacity = KDX_SECTORS,
		.logical_block_size = 512,
		.minors = 1,
		.fail_sector = -1,
		.dax = dax,
	};

	return testblk_create(&cfg);
}

static struct block_device *kdx_bdev_open(struct testblk *tb)
{
	struct block_device *bdev = bdget_disk(tb->disk, 0);

	if (bdev && blkdev_get(bdev, FMODE_READ | FMODE_WRITE, nullptr))
		return nullptr;
	return bdev;
}

/* A file of KDX_PAGES pages of holes on a fresh direct-access disk. */
static bool kdx_open(bool by_blocks)
{
	kdx = {};
	kdx.by_blocks = by_blocks;
	kdx.next = 1;
	kdx.alloc = true;
	kdx.tb = kdx_disk(true);
	if (IS_ERR(kdx.tb))
		return false;
	kdx.bdev = kdx_bdev_open(kdx.tb);
	if (!kdx.bdev) {
		testblk_destroy(kdx.tb);
		return false;
	}
	if (!kpc_open(&kdx.t)) {
		blkdev_put(kdx.bdev, FMODE_READ | FMODE_WRITE);
		testblk_destroy(kdx.tb);
		return false;
	}
	kdx.t.inode->i_flags |= S_DAX;
	kdx.t.inode->i_blkbits = PAGE_SHIFT;
	i_size_write(kdx.t.inode, KDX_PAGES * PAGE_SIZE);
	kdx.saved_fop = kdx.t.file->f_op;
	kdx.t.file->f_op = &kdx_fops;
	kdx.saved_aops = kdx.t.mapping->a_ops;
	kdx.t.mapping->a_ops = &kdx_aops;
	return true;
}

/* Truncation takes the entries out (waiting for their locks). */
static void kdx_close(void)
{
	truncate_inode_pages(kdx.t.mapping, 0);
	kdx.t.inode->i_flags &= ~S_DAX;
	kdx.t.mapping->a_ops = kdx.saved_aops;
	kdx.t.file->f_op = kdx.saved_fop;
	kpc_close(&kdx.t);
	blkdev_put(kdx.bdev, FMODE_READ | FMODE_WRITE);
	testblk_destroy(kdx.tb);
}

/* The device memory of disk page n. */
static u8 *kdx_mem(struct block_device *bdev, u32 n, pfn_t *pfn)
{
	struct blk_dax_ctl dax = { .sector = (u64)n << (PAGE_SHIFT - 9), .size = PAGE_SIZE };

	if (bdev_direct_access(bdev, &dax) != PAGE_SIZE)
		return nullptr;
	if (pfn)
		*pfn = dax.pfn;
	return (u8 *)dax.addr;
}

static void *kdx_entry(unsigned long index)
{
	void *entry;

	rcu_read_lock();
	entry = radix_tree_lookup(&kdx.t.mapping->page_tree, index);
	rcu_read_unlock();
	return entry;
}

static bool kdx_tagged(unsigned long index, int tag)
{
	return radix_tree_tag_get(&kdx.t.mapping->page_tree, index, (unsigned)tag);
}

static bool kdx_map(unsigned long pages)
{
	return vm_mmap(kdx.t.file, KDX_BASE, pages * PAGE_SIZE, PROT_READ | PROT_WRITE,
		       MAP_SHARED | MAP_FIXED, 0) == KDX_BASE;
}

} // namespace

/* A read fault over a hole maps a zero page from the cache, read-only; a
 * write fault at the same index gives it a block, takes the zero page out
 * of the cache and out of the mapping, and maps the device page itself,
 * whose entry records the sector and is dirty.  Both fault flavours. */
KST_IN_TASK(dax_hole_read_maps_zero_page_and_write_fault_replaces_it)
{
	for (int by_blocks = 0; by_blocks < 2; by_blocks++) {
		struct mm_struct *mm = kst_borrow_mm(false);
		unsigned long v = 1;
		struct page *hole;
		void *entry;
		pfn_t pfn = 0;
		u8 *mem;

		if (!KT_EXPECT(mm))
			return;
		if (!KT_EXPECT(kdx_open(by_blocks))) {
			kst_return_mm(mm);
			return;
		}
		if (!KT_EXPECT(kdx_map(2)))
			goto out;

		KT_EXPECT_EQ(copy_from_user(&v, (const void __user *)(KDX_BASE + 8), sizeof(v)), 0);
		KT_EXPECT_EQ(v, 0UL);
		hole = find_get_page(kdx.t.mapping, 0);
		if (!KT_EXPECT(hole))
			goto unmap;
		KT_EXPECT_EQ(pte_pfn(kst_pte(mm, KDX_BASE)), page_to_pfn(hole));
		KT_EXPECT(!pte_write(kst_pte(mm, KDX_BASE)));
		KT_EXPECT_EQ(kdx.blocks[0], 0U);
		KT_EXPECT_EQ(mapping_nrexceptional(kdx.t.mapping), 0UL);

		KT_EXPECT_EQ(copy_to_user((void __user *)(KDX_BASE + 8), "dax", 3), 0);
		KT_EXPECT(hole->mapping == nullptr);
		KT_EXPECT(!page_mapped(hole));
		put_page(hole);
		KT_EXPECT_EQ(mapping_nrpages(kdx.t.mapping), 0UL);
		KT_EXPECT_EQ(mapping_nrexceptional(kdx.t.mapping), 1UL);
		if (!KT_EXPECT(kdx.blocks[0] != 0))
			goto unmap;
		entry = kdx_entry(0);
		KT_EXPECT(radix_tree_exceptional_entry(entry));
		KT_EXPECT_EQ(RADIX_DAX_TYPE(entry), RADIX_DAX_PTE);
		KT_EXPECT(!((unsigned long)entry & RADIX_DAX_ENTRY_LOCK));
		KT_EXPECT_EQ(RADIX_DAX_SECTOR(entry), (sector_t)kdx.blocks[0] << 3);
		KT_EXPECT(kdx_tagged(0, PAGECACHE_TAG_DIRTY));

		mem = kdx_mem(kdx.bdev, kdx.blocks[0], &pfn);
		if (KT_EXPECT(mem)) {
			KT_EXPECT(memcmp(mem + 8, "dax", 3) == 0);
			KT_EXPECT_EQ(pte_pfn(kst_pte(mm, KDX_BASE)), (unsigned long)pfn);
			KT_EXPECT(pte_write(kst_pte(mm, KDX_BASE)));
		}
		/* Beyond the end of file is a bus error, not a zero page. */
		i_size_write(kdx.t.inode, PAGE_SIZE);
		down_read(&mm->mmap_sem);
		KT_EXPECT_EQ(handle_mm_fault(find_vma(mm, KDX_BASE), KDX_BASE + PAGE_SIZE, 0) &
				     VMF_ERROR,
			     VMF_SIGBUS);
		up_read(&mm->mmap_sem);
unmap:
		vm_munmap(KDX_BASE, 2 * PAGE_SIZE);
out:
		kst_return_mm(mm);
		kdx_close();
	}
}

/* An integrity writeback (fsync) writes the caches back over the entries
 * stored to through the mapping and no others: one device mapping per
 * dirty entry, their to-write tags gone; a non-integrity writeback does
 * nothing. */
KST_IN_TASK(dax_fsync_flushes_only_the_dirty_entries)
{
	struct writeback_control wbc = {};
	struct mm_struct *mm = kst_borrow_mm(false);
	unsigned long v, before;

	if (!KT_EXPECT(mm))
		return;
	if (!KT_EXPECT(kdx_open(false))) {
		kst_return_mm(mm);
		return;
	}
	for (int i = 0; i < 3; i++)
		kdx.blocks[i] = kdx.next++;
	if (!KT_EXPECT(kdx_map(3)))
		goto out;
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(copy_from_user(&v, (const void __user *)(KDX_BASE + i * PAGE_SIZE),
					    sizeof(v)),
			     0);
	KT_EXPECT_EQ(mapping_nrexceptional(kdx.t.mapping), 3UL);
	KT_EXPECT(!kdx_tagged(0, PAGECACHE_TAG_DIRTY));
	KT_EXPECT_EQ(copy_to_user((void __user *)KDX_BASE, "a", 1), 0);
	KT_EXPECT_EQ(copy_to_user((void __user *)(KDX_BASE + 2 * PAGE_SIZE), "c", 1), 0);
	KT_EXPECT(kdx_tagged(0, PAGECACHE_TAG_DIRTY));
	KT_EXPECT(!kdx_tagged(1, PAGECACHE_TAG_DIRTY));
	KT_EXPECT(kdx_tagged(2, PAGECACHE_TAG_DIRTY));

	before = kdx.tb->nr_direct_access;
	wbc.sync_mode = WB_SYNC_NONE;
	wbc.range_end = LLONG_MAX;
	KT_EXPECT_EQ(dax_writeback_mapping_range(kdx.t.mapping, kdx.bdev, &wbc), 0);
	KT_EXPECT_EQ(kdx.tb->nr_direct_access - before, 0UL);

	/* What fsync asks of the file system's writepages (the fixture's
	 * file lives on an instance that does no writeback itself). */
	wbc.sync_mode = WB_SYNC_ALL;
	KT_EXPECT_EQ(dax_writeback_mapping_range(kdx.t.mapping, kdx.bdev, &wbc), 0);
	KT_EXPECT_EQ(kdx.tb->nr_direct_access - before, 2UL);
	for (int i = 0; i < 3; i++)
		KT_EXPECT(!kdx_tagged((unsigned long)i, PAGECACHE_TAG_TOWRITE));
	vm_munmap(KDX_BASE, 3 * PAGE_SIZE);
out:
	kst_return_mm(mm);
	kdx_close();
}

/* Reads and writes between an iterator and the device memory, both
 * flavours: a write lands in the block, a read sees it and zeros over a
 * hole and stops at the end of file. */
KST_IN_TASK(dax_read_write_reach_device_memory)
{
	static char buf[2 * PAGE_SIZE];

	for (int by_blocks = 0; by_blocks < 2; by_blocks++) {
		struct kvec kv;
		struct iov_iter iter;
		struct kiocb iocb;
		ssize_t n;
		u8 *mem;

		if (!KT_EXPECT(kdx_open(by_blocks)))
			return;
		i_size_write(kdx.t.inode, 2 * PAGE_SIZE);
		kdx.blocks[0] = kdx.next++;

		init_sync_kiocb(&iocb, kdx.t.file);
		iocb.ki_pos = 100;
		kv = { (void *)"hello", 5 };
		iov_iter_kvec(&iter, ITER_KVEC | WRITE, &kv, 1, 5);
		n = by_blocks ? dax_do_io(&iocb, kdx.t.inode, &iter, kdx_get_block, nullptr, 0)
			      : iomap_dax_rw(&iocb, &iter, &kdx_ops);
		KT_EXPECT_EQ(n, 5);
		KT_EXPECT_EQ(iocb.ki_pos, by_blocks ? 100 : 105);
		mem = kdx_mem(kdx.bdev, kdx.blocks[0], nullptr);
		KT_EXPECT(mem && memcmp(mem + 100, "hello", 5) == 0);

		memset(buf, 0xff, sizeof(buf));
		init_sync_kiocb(&iocb, kdx.t.file);
		kv = { buf, sizeof(buf) };
		iov_iter_kvec(&iter, ITER_KVEC | READ, &kv, 1, sizeof(buf));
		n = by_blocks ? dax_do_io(&iocb, kdx.t.inode, &iter, kdx_get_block, nullptr,
					  DIO_LOCKING)
			      : iomap_dax_rw(&iocb, &iter, &kdx_ops);
		KT_EXPECT_EQ(n, (ssize_t)sizeof(buf));
		KT_EXPECT(memcmp(buf + 100, "hello", 5) == 0 && buf[99] == 0 && buf[105] == 0);
		KT_EXPECT(buf[PAGE_SIZE] == 0 && buf[2 * PAGE_SIZE - 1] == 0);

		init_sync_kiocb(&iocb, kdx.t.file);
		iocb.ki_pos = 2 * PAGE_SIZE;
		iov_iter_kvec(&iter, ITER_KVEC | READ, &kv, 1, sizeof(buf));
		n = by_blocks ? dax_do_io(&iocb, kdx.t.inode, &iter, kdx_get_block, nullptr, 0)
			      : iomap_dax_rw(&iocb, &iter, &kdx_ops);
		KT_EXPECT_EQ(n, 0);
		kdx_close();
	}
}

/* A write into a hole that the file system leaves a hole is its fault:
 * -EIO with a warning, nothing written. */
KST_IN_TASK(dax_write_over_a_hole_is_eio)
{
	struct kvec kv = { (void *)"x", 1 };
	struct iov_iter iter;
	struct kiocb iocb;

	if (!KT_EXPECT(kdx_open(false)))
		return;
	kdx.alloc = false;
	init_sync_kiocb(&iocb, kdx.t.file);
	iov_iter_kvec(&iter, ITER_KVEC | WRITE, &kv, 1, 1);
	KT_EXPECT_WARNING("fs/dax");
	KT_EXPECT_EQ(iomap_dax_rw(&iocb, &iter, &kdx_ops), -EIO);
	KT_EXPECT_EQ(iocb.ki_pos, 0);
	kdx_close();
}

/* The sector reader copies the whole page holding the sector; the
 * device side checks the request against the partition and the driver. */
KST_IN_TASK(dax_read_sector_and_direct_access_checks)
{
	static const struct {
		u64 sector;
		long size;
		long want;
	} cases[] = {
		{ 0, PAGE_SIZE, PAGE_SIZE },
		{ 8, 2 * PAGE_SIZE, PAGE_SIZE },	/* one page at a time */
		{ 13, 512, -EINVAL },			/* not page-aligned */
		{ KDX_SECTORS - 8, PAGE_SIZE, PAGE_SIZE },
		{ KDX_SECTORS - 8, 2 * PAGE_SIZE, -ERANGE },
		{ KDX_SECTORS, 512, -ERANGE },
		{ 0, -ENXIO, -ENXIO },			/* passed through */
	};
	struct testblk *tb = kdx_disk(true), *plain = kdx_disk(false);
	struct block_device *bdev = nullptr, *pbdev = nullptr;
	struct page *page;

	if (!KT_EXPECT(!IS_ERR(tb) && !IS_ERR(plain)))
		goto out;
	bdev = kdx_bdev_open(tb);
	pbdev = kdx_bdev_open(plain);
	if (!KT_EXPECT(bdev && pbdev))
		goto out;

	for (u32 n = 0; n < 4; n++) {
		u8 *mem = kdx_mem(bdev, n, nullptr);

		if (KT_EXPECT(mem))
			memset(mem, 0x10 + (int)n, PAGE_SIZE);
	}
	page = read_dax_sector(bdev, 13);
	if (KT_EXPECT(!IS_ERR(page))) {
		const u8 *p = (const u8 *)page_address(page);

		KT_EXPECT(p[0] == 0x11 && p[PAGE_SIZE - 1] == 0x11);
		__free_pages(page, 0);
	}

	for (const auto &c : cases) {
		struct blk_dax_ctl dax = { .sector = c.sector, .size = c.size };

		KT_EXPECT_EQ(bdev_direct_access(bdev, &dax), c.want);
	}
	{
		struct blk_dax_ctl dax = { .sector = 0, .size = PAGE_SIZE };

		KT_EXPECT_EQ(bdev_direct_access(pbdev, &dax), (long)-EOPNOTSUPP);
	}
	page = read_dax_sector(pbdev, 0);
	KT_EXPECT_EQ(PTR_ERR(page), (long)-EOPNOTSUPP);
	KT_EXPECT(bdev_dax_capable(bdev));
	KT_EXPECT(!bdev_dax_capable(pbdev));
out:
	if (bdev)
		blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
	if (pbdev)
		blkdev_put(pbdev, FMODE_READ | FMODE_WRITE);
	if (!IS_ERR(tb))
		testblk_destroy(tb);
	if (!IS_ERR(plain))
		testblk_destroy(plain);
}

/* Zeroing whole device blocks is the device's job (a zero-out request);
 * a piece of a block is cleared through the memory, no bio sent.  A
 * truncation zeroes the rest of its page on the device. */
KST_IN_TASK(dax_zeroing_by_device_or_through_memory)
{
	unsigned long bios;
	u8 *mem;

	if (!KT_EXPECT(kdx_open(true)))
		return;
	kdx.blocks[1] = kdx.next++;
	mem = kdx_mem(kdx.bdev, kdx.blocks[1], nullptr);
	if (!KT_EXPECT(mem))
		goto out;
	memset(mem, 0x5a, PAGE_SIZE);

	bios = kdx.tb->nr_bios;
	KT_EXPECT_EQ(__dax_zero_page_range(kdx.bdev, (sector_t)kdx.blocks[1] << 3, 512, 512), 0);
	KT_EXPECT(kdx.tb->nr_bios > bios);
	KT_EXPECT(mem[511] == 0x5a && mem[512] == 0 && mem[1023] == 0 && mem[1024] == 0x5a);

	bios = kdx.tb->nr_bios;
	KT_EXPECT_EQ(__dax_zero_page_range(kdx.bdev, (sector_t)kdx.blocks[1] << 3, 2000, 100), 0);
	KT_EXPECT_EQ(kdx.tb->nr_bios, bios);
	KT_EXPECT(mem[1999] == 0x5a && mem[2000] == 0 && mem[2099] == 0 && mem[2100] == 0x5a);

	KT_EXPECT_EQ(dax_zero_page_range(kdx.t.inode, PAGE_SIZE + 5, 0, kdx_get_block), 0);
	KT_EXPECT_EQ(mem[5], 0x5a);
	KT_EXPECT_EQ(dax_truncate_page(kdx.t.inode, PAGE_SIZE + 3000, kdx_get_block), 0);
	KT_EXPECT(mem[2999] == 0x5a && mem[3000] == 0 && mem[PAGE_SIZE - 1] == 0);
	/* A hole reads as zeros already: nothing to do, no block made. */
	KT_EXPECT_EQ(dax_truncate_page(kdx.t.inode, 2 * PAGE_SIZE + 10, kdx_get_block), 0);
	KT_EXPECT_EQ(kdx.blocks[2], 0U);
out:
	kdx_close();
}
