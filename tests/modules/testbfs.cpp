/* The block-mapped test file system: files on a block device (a testblk
 * disk) whose data blocks are found through an in-memory block table per
 * inode, allocated on first write from a bump allocator over the device.
 * Nothing but the data reaches the disk: the tree, the sizes and the
 * tables live as long as the mount.  It exists to drive the block-I/O
 * library the way a real file system would: page reads and writes through
 * buffers and multi-page bios, direct I/O, and metadata buffers.
 *
 * Mount options: "blocksize=1024" (default: the page size), and
 * "dio_skip_holes" (direct writes never fill holes inside the file; they
 * fall back to buffered I/O).  Device block 0 is never handed out, so a
 * table entry of 0 is a hole.  get_block_calls (a module parameter)
 * counts the calls of the block mapping.  The same table answers as
 * extents (iomap callbacks), which the extent report uses.  With "dax"
 * (page-sized blocks on a disk that offers direct access) regular files
 * bypass the page cache: reads and writes go through the extents
 * straight to the device's memory, mappings map its pages, and fsync
 * writes back the processor caches over what was stored through them.
 *
 * With "quota" the file system takes part in disk quotas for users and
 * groups: data blocks and inodes are charged to their owners, and the
 * quota records are kept in memory by a format of its own (ID 0x7e57),
 * so that turning quota on needs no quota file layout, only a regular
 * file to name. */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/module_record.h>
#include <kovra/moduleparam.h>
#include <kovra/blkdev.h>
#include <kovra/block_dev.h>
#include <kovra/buffer_head.h>
#include <kovra/dax.h>
#include <kovra/dcache.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/fs_iomap.h>
#include <kovra/genhd.h>
#include <kovra/kstrtox.h>
#include <kovra/libfs.h>
#include <kovra/mm.h>
#include <kovra/mpage.h>
#include <kovra/pagemap.h>
#include <kovra/slab.h>
#include <kovra/mutex.h>
#include <kovra/string.h>
#include <kovra/uio.h>
#include <kovra/writeback.h>
#include <uapi/kovra/stat.h>
#include <kovra/quotaops.h>

#define TESTBFS_MAGIC 0x74626673
/* Blocks a file can have: the table is one flat array. */
#define TESTBFS_MAX_BLOCKS 8192

KOVRA_BEGIN_DECLS

static unsigned long get_block_calls;
module_param(get_block_calls, ulong, 0644);

struct testbfs_sb_info {
	struct mutex lock;
	u32 next_block;		/* next device block to hand out */
	u32 nr_blocks;		/* device blocks in all */
	bool skip_holes;
	bool dax;
	bool quota;
	struct testbfs_dqrec *dqrecs;	/* the in-memory quota records */
};

/* One stored quota record of the in-memory format. */
struct testbfs_dqrec {
	bool used;
	struct kqid id;
	struct mem_dqblk dqb;
};
#define TESTBFS_QFMT		0x7e57
#define TESTBFS_DQRECS		64

struct testbfs_inode_info {
	struct mutex lock;
	u32 *map;		/* file block -> device block, 0: hole */
	struct dquot *dquots[MAXQUOTAS];
	bool inode_charged;	/* counted against its owners' inode limits */
};

static struct testbfs_sb_info *TESTBFS_SB(struct super_block *sb)
{
	return (struct testbfs_sb_info *)sb->s_fs_info;
}

static struct testbfs_inode_info *TESTBFS_I(struct inode *inode)
{
	return (struct testbfs_inode_info *)inode->i_private;
}

/* The device blocks of file blocks [iblock, iblock + *count): 0 for a
 * hole, else the first device block of a run that is contiguous on disk
 * for *count blocks (lowered to the run's length; a hole run counts the
 * holes).  Also what extent reports are built from. */
static u32 testbfs_lookup(struct inode *inode, sector_t iblock, u32 *count)
{
	struct testbfs_inode_info *ti = TESTBFS_I(inode);
	u32 first, n = 0;

	if (iblock >= TESTBFS_MAX_BLOCKS || !ti->map) {
		*count = iblock >= TESTBFS_MAX_BLOCKS ? 1 : *count;
		return 0;
	}
	mutex_lock(&ti->lock);
	first = ti->map[iblock];
	while (n < *count && iblock + n < TESTBFS_MAX_BLOCKS) {
		u32 b = ti->map[iblock + n];

		if (first ? b != first + n : b != 0)
			break;
		n++;
	}
	mutex_unlock(&ti->lock);
	*count = n ? n : 1;
	return first;
}

/* Allocates device blocks for the holes at [iblock, iblock + count) that
 * follow each other on disk, at most count; returns the first device
 * block and the number given in *count, or 0 when the device is full. */
static u32 testbfs_alloc(struct inode *inode, sector_t iblock, u32 *count)
{
	struct testbfs_sb_info *sbi = TESTBFS_SB(inode->i_sb);
	struct testbfs_inode_info *ti = TESTBFS_I(inode);
	u32 first, n = 0;

	mutex_lock(&ti->lock);
	while (n < *count && iblock + n < TESTBFS_MAX_BLOCKS && !ti->map[iblock + n])
		n++;
	mutex_lock(&sbi->lock);
	if (sbi->next_block + n > sbi->nr_blocks)
		n = sbi->nr_blocks - sbi->next_block;
	first = sbi->next_block;
	sbi->next_block += n;
	mutex_unlock(&sbi->lock);
	for (u32 i = 0; i < n; i++)
		ti->map[iblock + i] = first + i;
	mutex_unlock(&ti->lock);
	*count = n;
	return n ? first : 0;
}

/* The block mapping for the page, multi-page and direct-I/O paths: maps
 * as many blocks as bh->b_size asks for that follow each other on disk. */
static int testbfs_get_block(struct inode *inode, sector_t iblock, struct buffer_head *bh,
			     int create)
{
	struct testbfs_inode_info *ti = TESTBFS_I(inode);
	unsigned blkbits = inode->i_blkbits;
	u32 want = (u32)max(bh->b_size >> blkbits, (size_t)1);
	u32 count = want;
	u32 block;

	__atomic_fetch_add(&get_block_calls, 1UL, __ATOMIC_RELAXED);
	if (iblock >= TESTBFS_MAX_BLOCKS)
		return create ? -EFBIG : 0;
	block = testbfs_lookup(inode, iblock, &count);
	if (!block) {
		if (!create)
			return 0;
		if (!ti->map) {
			u32 *map = (u32 *)kzalloc(TESTBFS_MAX_BLOCKS * sizeof(u32), GFP_NOFS);

			if (!map)
				return -ENOMEM;
			mutex_lock(&ti->lock);
			if (!ti->map) {
				ti->map = map;
				map = nullptr;
			}
			mutex_unlock(&ti->lock);
			kfree(map);
		}
		count = want;
		if (TESTBFS_SB(inode->i_sb)->quota) {
			int err = dquot_alloc_space_nodirty(inode, (qsize_t)want << blkbits);

			if (err)
				return err;
		}
		block = testbfs_alloc(inode, iblock, &count);
		if (TESTBFS_SB(inode->i_sb)->quota && count < want)
			dquot_free_space_nodirty(inode, (qsize_t)(want - count) << blkbits);
		if (!block)
			return -ENOSPC;
		set_buffer_new(bh);
	}
	map_bh(bh, inode->i_sb->s_bdev, block);
	bh->b_size = (size_t)count << blkbits;
	return 0;
}

/* The extent at pos: a run of the block table, allocated first for a
 * write.  Table entries are single blocks, so a run counts as merged. */
static int testbfs_iomap_begin(struct inode *inode, loff_t pos, loff_t length, unsigned flags,
			       struct iomap *iomap)
{
	unsigned blkbits = inode->i_blkbits;
	sector_t iblock = (sector_t)(pos >> blkbits);
	loff_t last = (pos + length - 1) >> blkbits;
	u32 count = (u32)min(last - (loff_t)iblock + 1, (loff_t)TESTBFS_MAX_BLOCKS);
	u32 block;

	block = testbfs_lookup(inode, iblock, &count);
	iomap->flags = 0;
	if (!block && (flags & MAP_FOR_WRITE)) {
		struct buffer_head bh = {};
		int err;

		bh.b_size = (size_t)count << blkbits;
		err = testbfs_get_block(inode, iblock, &bh, 1);
		if (err)
			return err;
		block = (u32)bh.b_blocknr;
		count = (u32)(bh.b_size >> blkbits);
		iomap->flags |= EXTENT_NEW;
	}
	iomap->offset = (loff_t)iblock << blkbits;
	iomap->length = (u64)count << blkbits;
	iomap->bdev = inode->i_sb->s_bdev;
	if (block) {
		iomap->type = EXTENT_MAPPED;
		iomap->blkno = (sector_t)block << (blkbits - 9);
		iomap->flags |= EXTENT_MERGED;
	} else {
		iomap->type = EXTENT_HOLE;
		iomap->blkno = IOMAP_NULL_BLOCK;
	}
	return 0;
}

static const struct iomap_ops testbfs_iomap_ops = {
	.iomap_begin = testbfs_iomap_begin,
};

static int testbfs_fiemap(struct inode *inode, struct fiemap_extent_info *fieinfo, u64 start,
			  u64 len)
{
	return iomap_fiemap(inode, fieinfo, (loff_t)start, (loff_t)len, &testbfs_iomap_ops);
}

/* Forgets the blocks from file block start on (they are not reused);
 * their owners get the space back. */
static void testbfs_drop_blocks(struct inode *inode, sector_t start)
{
	struct testbfs_inode_info *ti = TESTBFS_I(inode);
	u64 dropped = 0;

	mutex_lock(&ti->lock);
	if (ti->map && start < TESTBFS_MAX_BLOCKS) {
		for (sector_t b = start; b < TESTBFS_MAX_BLOCKS; b++)
			dropped += ti->map[b] != 0;
		memset(ti->map + start, 0, (TESTBFS_MAX_BLOCKS - start) * sizeof(u32));
	}
	mutex_unlock(&ti->lock);
	if (dropped && TESTBFS_SB(inode->i_sb)->quota)
		dquot_free_space_nodirty(inode, (qsize_t)(dropped << inode->i_blkbits));
}

static int testbfs_readpage(struct file *file, struct page *page)
{
	return mpage_readpage(page, testbfs_get_block);
}

static int testbfs_readpages(struct file *file, struct address_space *mapping,
			     struct list_head *pages, unsigned nr_pages)
{
	return mpage_readpages(mapping, pages, nr_pages, testbfs_get_block);
}

static int testbfs_writepages(struct address_space *mapping, struct writeback_control *wbc)
{
	return mpage_writepages(mapping, wbc, testbfs_get_block);
}

static int testbfs_writepage(struct page *page, struct writeback_control *wbc)
{
	return block_write_full_page(page, testbfs_get_block, wbc);
}

static int testbfs_write_begin(struct file *file, struct address_space *mapping, loff_t pos,
			       unsigned len, unsigned flags, struct page **pagep, void **fsdata)
{
	return block_write_begin(mapping, pos, len, flags, pagep, testbfs_get_block);
}

static unsigned long testbfs_bmap(struct address_space *mapping, unsigned long block)
{
	return (unsigned long)generic_block_bmap(mapping, block, testbfs_get_block);
}

/* Reads lock out writers while blocks are looked up; with dio_skip_holes
 * writes inside the file go to the page cache at the first hole. */
static ssize_t testbfs_direct_IO(struct kiocb *iocb, struct iov_iter *iter)
{
	struct inode *inode = iocb->ki_filp->f_mapping->host;
	int flags = DIO_LOCKING;

	if (TESTBFS_SB(inode->i_sb)->skip_holes)
		flags |= DIO_SKIP_HOLES;
	return __blockdev_direct_IO(iocb, inode, inode->i_sb->s_bdev, iter, testbfs_get_block,
				    nullptr, nullptr, flags);
}

static const struct address_space_operations testbfs_aops = {
	.writepage = testbfs_writepage,
	.readpage = testbfs_readpage,
	.writepages = testbfs_writepages,
	.set_page_dirty = __set_page_dirty_buffers,
	.readpages = testbfs_readpages,
	.write_begin = testbfs_write_begin,
	.write_end = generic_write_end,
	.bmap = testbfs_bmap,
	.invalidatepage = block_invalidatepage,
	.direct_IO = testbfs_direct_IO,
	.is_partially_uptodate = block_is_partially_uptodate,
};

static int testbfs_setattr(struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);
	int error = setattr_prepare(dentry, attr);

	if (error)
		return error;
	if (TESTBFS_SB(inode->i_sb)->quota &&
	    (((attr->ia_valid & IA_UID) && !uid_eq(attr->ia_uid, inode->i_uid)) ||
	     ((attr->ia_valid & IA_GID) && !gid_eq(attr->ia_gid, inode->i_gid)))) {
		error = dquot_initialize(inode);
		if (!error)
			error = dquot_transfer(inode, attr);
		if (error)
			return error;
	}
	if ((attr->ia_valid & IA_SIZE) && attr->ia_size != i_size_read(inode)) {
		loff_t size = attr->ia_size;

		inode_dio_wait(inode);
		if (size < i_size_read(inode)) {
			if (IS_DAX(inode))
				error = dax_truncate_page(inode, size, testbfs_get_block);
			else
				error = block_truncate_page(inode->i_mapping, size,
							    testbfs_get_block);
			if (error)
				return error;
		}
		truncate_setsize(inode, size);
		testbfs_drop_blocks(inode, (sector_t)((size + (1 << inode->i_blkbits) - 1) >>
						      inode->i_blkbits));
	}
	setattr_copy(inode, attr);
	__mark_inode_dirty(inode, INODE_DIRTY);
	return 0;
}

/* An open for writing attaches the owners' quota records. */
static int testbfs_file_open(struct inode *inode, struct file *file)
{
	if (TESTBFS_SB(inode->i_sb)->quota)
		return dquot_file_open(inode, file);
	return 0;
}

static const struct file_operations testbfs_file_operations = {
	.llseek = generic_file_llseek,
	.read_iter = generic_file_read_iter,
	.write_iter = generic_file_write_iter,
	.mmap = generic_file_mmap,
	.open = testbfs_file_open,
	.fsync = generic_file_fsync,
	.splice_read = generic_file_splice_read,
};

/* Direct access. */

static int testbfs_dax_writepages(struct address_space *mapping, struct writeback_control *wbc)
{
	return dax_writeback_mapping_range(mapping, mapping->host->i_sb->s_bdev, wbc);
}

static const struct address_space_operations testbfs_dax_aops = {
	.writepages = testbfs_dax_writepages,
};

static ssize_t testbfs_dax_read_iter(struct kiocb *iocb, struct iov_iter *to)
{
	struct inode *inode = file_inode(iocb->ki_filp);
	ssize_t ret;

	if (!iov_iter_count(to))
		return 0;
	inode_lock_shared(inode);
	ret = iomap_dax_rw(iocb, to, &testbfs_iomap_ops);
	inode_unlock_shared(inode);
	return ret;
}

/* The inode lock keeps truncation out while blocks are written.  Times
 * and privileges are not kept by this file system. */
static ssize_t testbfs_dax_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file_inode(file);
	ssize_t ret;

	inode_lock(inode);
	ret = generic_write_checks(iocb, from);
	if (ret <= 0)
		goto out;
	ret = iomap_dax_rw(iocb, from, &testbfs_iomap_ops);
	if (ret > 0 && iocb->ki_pos > i_size_read(inode)) {
		i_size_write(inode, iocb->ki_pos);
		__mark_inode_dirty(inode, INODE_DIRTY);
	}
out:
	inode_unlock(inode);
	if (ret > 0 && (iocb->ki_flags & IOCB_DSYNC)) {
		int err = vfs_fsync_range(file, iocb->ki_pos - ret, iocb->ki_pos - 1,
					  (iocb->ki_flags & IOCB_SYNC) ? 0 : 1);

		if (err < 0)
			ret = err;
	}
	return ret;
}

static int testbfs_dax_fault(struct vm_area_struct *vma, struct vm_fault *vmf)
{
	return iomap_dax_fault(vma, vmf, &testbfs_iomap_ops);
}

static int testbfs_dax_pmd_fault(struct vm_area_struct *vma, unsigned long address, pmd_t *pmd,
				 unsigned int flags)
{
	return dax_pmd_fault(vma, address, pmd, flags, testbfs_get_block);
}

/* A store to a hole's zero page comes back through the fault, which
 * gives the page a block. */
static const struct vm_operations_struct testbfs_dax_vm_ops = {
	.fault = testbfs_dax_fault,
	.pmd_fault = testbfs_dax_pmd_fault,
	.page_mkwrite = testbfs_dax_fault,
	.pfn_mkwrite = dax_pfn_mkwrite,
};

static int testbfs_dax_mmap(struct file *file, struct vm_area_struct *vma)
{
	vma->vm_ops = &testbfs_dax_vm_ops;
	vma->vm_flags |= VM_MIXEDMAP;
	return 0;
}

static const struct file_operations testbfs_dax_file_operations = {
	.llseek = generic_file_llseek,
	.read_iter = testbfs_dax_read_iter,
	.write_iter = testbfs_dax_write_iter,
	.mmap = testbfs_dax_mmap,
	.fsync = generic_file_fsync,
};

static const struct inode_operations testbfs_file_inode_operations = {
	.setattr = testbfs_setattr,
	.getattr = simple_getattr,
	.fiemap = testbfs_fiemap,
};

static int testbfs_create(struct inode *dir, struct dentry *dentry, umode_t mode, bool excl);
static int testbfs_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode);

static const struct inode_operations testbfs_dir_inode_operations = {
	.lookup = simple_lookup,
	.create = testbfs_create,
	.link = simple_link,
	.unlink = simple_unlink,
	.mkdir = testbfs_mkdir,
	.rmdir = simple_rmdir,
	.rename = simple_rename,
};

static void testbfs_evict_inode(struct inode *inode)
{
	struct testbfs_inode_info *ti = TESTBFS_I(inode);

	truncate_inode_pages_final(&inode->i_data);
	if (ti && TESTBFS_SB(inode->i_sb)->quota) {
		if (!inode->i_nlink) {
			testbfs_drop_blocks(inode, 0);
			if (ti->inode_charged)
				dquot_free_inode(inode);
		}
		dquot_drop(inode);
	}
	invalidate_inode_buffers(inode);
	clear_inode(inode);
	if (ti) {
		kfree(ti->map);
		kfree(ti);
		inode->i_private = nullptr;
	}
}

static void testbfs_put_super(struct super_block *sb)
{
	if (sb->s_fs_info)
		kfree(TESTBFS_SB(sb)->dqrecs);
	kfree(sb->s_fs_info);
	sb->s_fs_info = nullptr;
}

/* The quota format keeps no file: these are never reached by it, but
 * turning quota on asks that the file system can read and write one. */
static ssize_t testbfs_quota_read(struct super_block *sb, int type, char *data, size_t len,
				  loff_t off)
{
	return 0;
}

static ssize_t testbfs_quota_write(struct super_block *sb, int type, const char *data, size_t len,
				   loff_t off)
{
	return (ssize_t)len;
}

static void **testbfs_get_dquots(struct inode *inode)
{
	return (void **)TESTBFS_I(inode)->dquots;
}

/* Quota is suspended while the file system is read-only. */
static int testbfs_remount(struct super_block *sb, int *flags, char *data)
{
	if (!TESTBFS_SB(sb)->quota || (*flags & MSF_RDONLY) == (sb->s_flags & MSF_RDONLY))
		return 0;
	if (*flags & MSF_RDONLY)
		return dquot_suspend(sb, -1);
	/* Resumed once writable: loading refuses a read-only file system. */
	sb->s_flags &= ~MSF_RDONLY;
	return dquot_resume(sb, -1);
}

static const struct super_operations testbfs_ops = {
	.drop_inode = generic_delete_inode,
	.evict_inode = testbfs_evict_inode,
	.put_super = testbfs_put_super,
	.statfs = simple_statfs,
	.remount_fs = testbfs_remount,
	.quota_read = testbfs_quota_read,
	.quota_write = testbfs_quota_write,
	.get_dquots = testbfs_get_dquots,
};

/* The in-memory quota format.  Its records live in the super block's
 * table under dqio_mutex, which the quota core holds around each call. */

static struct testbfs_dqrec *testbfs_dqrec_find(struct super_block *sb, struct kqid id)
{
	struct testbfs_dqrec *recs = TESTBFS_SB(sb)->dqrecs;

	for (int i = 0; i < TESTBFS_DQRECS; i++)
		if (recs[i].used && qid_eq(recs[i].id, id))
			return &recs[i];
	return nullptr;
}

static int testbfs_check_quota_file(struct super_block *sb, int type)
{
	return TESTBFS_SB(sb)->dqrecs != nullptr;
}

static int testbfs_read_file_info(struct super_block *sb, int type)
{
	struct mem_dqinfo *info = &sb_dqopt(sb)->info[type];

	info->dqi_bgrace = 7 * 24 * 3600;
	info->dqi_igrace = 7 * 24 * 3600;
	info->dqi_max_spc_limit = 0x7fffffffffffffffLL;
	info->dqi_max_ino_limit = 0xffffffffLL;
	return 0;
}

static int testbfs_write_file_info(struct super_block *sb, int type)
{
	clear_bit(DQF_INFO_DIRTY_B, &sb_dqopt(sb)->info[type].dqi_flags);
	return 0;
}

static int testbfs_read_dqblk(struct dquot *dquot)
{
	struct testbfs_dqrec *rec = testbfs_dqrec_find(dquot->dq_sb, dquot->dq_id);

	if (rec) {
		dquot->dq_dqb = rec->dqb;
		dquot->dq_off = rec - TESTBFS_SB(dquot->dq_sb)->dqrecs + 1;
	} else {
		memset(&dquot->dq_dqb, 0, sizeof(dquot->dq_dqb));
	}
	if (!dquot->dq_dqb.dqb_bhardlimit && !dquot->dq_dqb.dqb_bsoftlimit &&
	    !dquot->dq_dqb.dqb_ihardlimit && !dquot->dq_dqb.dqb_isoftlimit)
		set_bit(DQB_FAKE, &dquot->dq_flags);
	return 0;
}

static int testbfs_commit_dqblk(struct dquot *dquot)
{
	struct testbfs_dqrec *recs = TESTBFS_SB(dquot->dq_sb)->dqrecs;
	struct testbfs_dqrec *rec = testbfs_dqrec_find(dquot->dq_sb, dquot->dq_id);

	for (int i = 0; !rec && i < TESTBFS_DQRECS; i++)
		if (!recs[i].used)
			rec = &recs[i];
	if (!rec)
		return -ENOSPC;
	rec->used = true;
	rec->id = dquot->dq_id;
	rec->dqb = dquot->dq_dqb;
	dquot->dq_off = rec - recs + 1;
	return 0;
}

static int testbfs_get_next_id(struct super_block *sb, struct kqid *qid)
{
	struct testbfs_dqrec *recs = TESTBFS_SB(sb)->dqrecs;
	struct testbfs_dqrec *best = nullptr;

	for (int i = 0; i < TESTBFS_DQRECS; i++) {
		if (!recs[i].used || recs[i].id.type != qid->type || recs[i].id.id < qid->id)
			continue;
		if (!best || recs[i].id.id < best->id.id)
			best = &recs[i];
	}
	if (!best)
		return -ENOENT;
	*qid = best->id;
	return 0;
}

static const struct quota_format_ops testbfs_qfmt_ops = {
	.check_quota_file = testbfs_check_quota_file,
	.read_file_info = testbfs_read_file_info,
	.write_file_info = testbfs_write_file_info,
	.free_file_info = nullptr,
	.read_dqblk = testbfs_read_dqblk,
	.commit_dqblk = testbfs_commit_dqblk,
	.release_dqblk = nullptr,
	.get_next_id = testbfs_get_next_id,
};

static struct quota_format_type testbfs_qfmt = {
	.qf_fmt_id = TESTBFS_QFMT,
	.qf_ops = &testbfs_qfmt_ops,
	.qf_owner = THIS_MODULE,
	.qf_next = nullptr,
};

static struct inode *testbfs_get_inode(struct super_block *sb, const struct inode *dir, umode_t mode)
{
	struct testbfs_inode_info *ti = (struct testbfs_inode_info *)kzalloc(sizeof(*ti), GFP_KERNEL);
	struct inode *inode;

	if (!ti)
		return nullptr;
	inode = new_inode(sb);
	if (!inode) {
		kfree(ti);
		return nullptr;
	}
	mutex_init(&ti->lock);
	inode->i_private = ti;
	inode->i_ino = get_next_ino();
	inode_init_owner(inode, dir, mode);
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	if (S_ISDIR(mode)) {
		inode->i_op = &testbfs_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		inc_nlink(inode);
	} else if (TESTBFS_SB(sb)->dax) {
		inode->i_flags |= S_DAX;
		inode->i_mapping->a_ops = &testbfs_dax_aops;
		inode->i_op = &testbfs_file_inode_operations;
		inode->i_fop = &testbfs_dax_file_operations;
	} else {
		inode->i_mapping->a_ops = &testbfs_aops;
		inode->i_op = &testbfs_file_inode_operations;
		inode->i_fop = &testbfs_file_operations;
	}
	insert_inode_hash(inode);
	return inode;
}

static int testbfs_mknod(struct inode *dir, struct dentry *dentry, umode_t mode)
{
	struct inode *inode = testbfs_get_inode(dir->i_sb, dir, mode);

	if (!inode)
		return -ENOSPC;
	if (TESTBFS_SB(dir->i_sb)->quota) {
		int err = dquot_initialize(inode);

		if (!err)
			err = dquot_alloc_inode(inode);
		if (err) {
			clear_nlink(inode);
			iput(inode);
			return err;
		}
		TESTBFS_I(inode)->inode_charged = true;
	}
	d_instantiate(dentry, inode);
	dget(dentry);
	dir->i_mtime = dir->i_ctime = current_time(dir);
	return 0;
}

static int testbfs_create(struct inode *dir, struct dentry *dentry, umode_t mode, bool excl)
{
	return testbfs_mknod(dir, dentry, (umode_t)(mode | S_IFREG));
}

static int testbfs_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode)
{
	int err = testbfs_mknod(dir, dentry, (umode_t)(mode | S_IFDIR));

	if (!err)
		inc_nlink(dir);
	return err;
}

static int testbfs_parse(char *data, int *blocksize, struct testbfs_sb_info *sbi)
{
	char *p;

	while (data && (p = strsep(&data, ",")) != nullptr) {
		if (!*p)
			continue;
		if (!strncmp(p, "blocksize=", 10)) {
			if (kstrtoint(p + 10, 10, blocksize))
				return -EINVAL;
			if (*blocksize != 1024 && *blocksize != (int)PAGE_SIZE)
				return -EINVAL;
		} else if (!strcmp(p, "dio_skip_holes")) {
			sbi->skip_holes = true;
		} else if (!strcmp(p, "dax")) {
			sbi->dax = true;
		} else if (!strcmp(p, "quota")) {
			sbi->quota = true;
		} else {
			return -EINVAL;
		}
	}
	return 0;
}

static int testbfs_fill_super(struct super_block *sb, void *data, int silent)
{
	struct testbfs_sb_info *sbi = (struct testbfs_sb_info *)kzalloc(sizeof(*sbi), GFP_KERNEL);
	int blocksize = PAGE_SIZE;
	u64 nr_blocks;
	int err;

	if (!sbi)
		return -ENOMEM;
	sb->s_fs_info = sbi;
	mutex_init(&sbi->lock);
	err = testbfs_parse((char *)data, &blocksize, sbi);
	if (err)
		return err;
	if (sbi->dax) {
		err = bdev_dax_supported(sb, blocksize);
		if (err)
			return err;
	}
	if (!sb_set_blocksize(sb, blocksize))
		return -EINVAL;
	nr_blocks = (u64)i_size_read(sb->s_bdev->bd_inode) >> sb->s_blocksize_bits;
	sbi->nr_blocks = (u32)min(nr_blocks, (u64)U32_MAX);
	sbi->next_block = 1;
	sb->s_maxbytes = (loff_t)TESTBFS_MAX_BLOCKS << sb->s_blocksize_bits;
	sb->s_magic = TESTBFS_MAGIC;
	sb->s_op = &testbfs_ops;
	sb->s_time_gran = 1;
	if (sbi->quota) {
		sbi->dqrecs = (struct testbfs_dqrec *)kcalloc(TESTBFS_DQRECS, sizeof(*sbi->dqrecs),
							       GFP_KERNEL);
		if (!sbi->dqrecs)
			return -ENOMEM;
		sb->dq_op = &dquot_operations;
		sb->s_qcop = &dquot_quotactl_ops;
		sb->s_quota_types = QTYPE_MASK_USR | QTYPE_MASK_GRP;
	}
	sb->s_root = d_make_root(testbfs_get_inode(sb, nullptr, S_IFDIR | 0755));
	return sb->s_root ? 0 : -ENOMEM;
}

static struct dentry *testbfs_mount(struct file_system_type *fs_type, int flags,
				    const char *dev_name, void *data)
{
	return mount_bdev(fs_type, flags, dev_name, data, testbfs_fill_super);
}

/* The tree is pinned by its dentries, as in ramfs. */
static void testbfs_kill_sb(struct super_block *sb)
{
	/* Quota goes off while the inodes still hold their records. */
	dquot_disable(sb, -1, DQUOT_USAGE_ENABLED | DQUOT_LIMITS_ENABLED);
	if (sb->s_root)
		d_genocide(sb->s_root);
	kill_block_super(sb);
}

static struct file_system_type testbfs_fs_type = {
	.name = "testbfs",
	.fs_flags = FSTYPE_REQUIRES_DEV,
	.mount = testbfs_mount,
	.kill_sb = testbfs_kill_sb,
	.owner = THIS_MODULE,
};

static int __init testbfs_init(void)
{
	int err = register_filesystem(&testbfs_fs_type);

	if (!err)
		register_quota_format(&testbfs_qfmt);
	return err;
}

static void __exit testbfs_exit(void)
{
	unregister_quota_format(&testbfs_qfmt);
	unregister_filesystem(&testbfs_fs_type);
}

module_init(testbfs_init);
module_exit(testbfs_exit);

KOVRA_END_DECLS
