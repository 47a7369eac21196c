/* The data-integrity calls: sync, syncfs, fsync, fdatasync and
 * sync_file_range turned into writeback requests, the emergency sync that
 * contexts which cannot wait queue, and the per-super-block sync that
 * remount, freeze and shutdown use. */
#include <kovra/syscalls.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/read_write.h>
#include <kovra/kernel.h>
#include <kovra/pagemap.h>
#include <kovra/printk.h>
#include <kovra/rwsem.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/stat.h>
#include <kovra/workqueue.h>
#include <kovra/writeback.h>
#include <kovra/export.h>

#define SYNC_FILE_RANGE_WAIT_BEFORE	0x1
#define SYNC_FILE_RANGE_WRITE		0x2
#define SYNC_FILE_RANGE_WAIT_AFTER	0x4
#define VALID_FLAGS (SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)

static_assert(WB_REASON_SYNC == 2 && INODE_DIRTY_TIME == 0x800);

KOVRA_BEGIN_DECLS

static int __sync_filesystem(struct super_block *sb, int wait)
{
	if (wait)
		sync_inodes_sb(sb);
	else
		writeback_inodes_sb(sb, WB_REASON_SYNC);
	if (sb->s_op->sync_fs)
		sb->s_op->sync_fs(sb, wait);
	return __sync_blockdev(sb->s_bdev, wait);
}

int sync_filesystem(struct super_block *sb)
{
	int ret;

	/* Unmounting must be kept out while the instance is written. */
	WARN_ON(!rwsem_is_locked(&sb->s_umount));
	if (sb_rdonly(sb))
		return 0;
	ret = __sync_filesystem(sb, 0);
	if (ret < 0)
		return ret;
	return __sync_filesystem(sb, 1);
}
EXPORT_SYMBOL(sync_filesystem);

static void sync_inodes_one_sb(struct super_block *sb, void *arg)
{
	if (!sb_rdonly(sb))
		sync_inodes_sb(sb);
}

static void sync_fs_one_sb(struct super_block *sb, void *arg)
{
	if (!sb_rdonly(sb) && sb->s_op->sync_fs)
		sb->s_op->sync_fs(sb, *(int *)arg);
}

static void fdatawrite_one_bdev(struct block_device *bdev, void *arg)
{
	filemap_fdatawrite(bdev->bd_inode->i_mapping);
}

static void fdatawait_one_bdev(struct block_device *bdev, void *arg)
{
	/* An error stays in the mapping for whoever syncs the device next. */
	filemap_fdatawait_keep_errors(bdev->bd_inode->i_mapping);
}

long sys_sync(void)
{
	int nowait = 0, wait = 1;

	wakeup_flusher_threads(0, WB_REASON_SYNC);
	iterate_supers(sync_inodes_one_sb, nullptr);
	iterate_supers(sync_fs_one_sb, &nowait);
	iterate_supers(sync_fs_one_sb, &wait);
	iterate_bdevs(fdatawrite_one_bdev, nullptr);
	iterate_bdevs(fdatawait_one_bdev, nullptr);
	if (unlikely(laptop_mode))
		laptop_sync_completion();
	return 0;
}

static void do_sync_work(struct work_struct *work)
{
	int nowait = 0;

	/* The second round catches what was locked during the first. */
	for (int round = 0; round < 2; round++) {
		iterate_supers(sync_inodes_one_sb, &nowait);
		iterate_supers(sync_fs_one_sb, &nowait);
		iterate_bdevs(fdatawrite_one_bdev, nullptr);
	}
	printk("Emergency Sync complete\n");
	kfree(work);
}

void emergency_sync(void)
{
	struct work_struct *work = (struct work_struct *)kmalloc(sizeof(*work), GFP_ATOMIC);

	if (work) {
		INIT_WORK(work, do_sync_work);
		schedule_work(work);
	}
}

long sys_syncfs(int fd)
{
	struct fd f = fdget((unsigned int)fd);
	struct super_block *sb;
	int ret;

	if (!f.file)
		return -EBADF;
	sb = f.file->f_path.dentry->d_sb;
	down_read(&sb->s_umount);
	ret = sync_filesystem(sb);
	up_read(&sb->s_umount);
	fdput(f);
	return ret;
}

int vfs_fsync_range(struct file *file, loff_t start, loff_t end, int datasync)
{
	struct inode *inode = file->f_mapping->host;

	if (!file->f_op->fsync)
		return -EINVAL;
	/* A full sync writes lazily kept time stamps too. */
	if (!datasync && (inode_dirty_bits(inode) & INODE_DIRTY_TIME)) {
		spin_lock(&inode->i_lock);
		inode->i_state &= ~INODE_DIRTY_TIME;
		spin_unlock(&inode->i_lock);
		__mark_inode_dirty(inode, INODE_DIRTY_SYNC);
	}
	return file->f_op->fsync(file, start, end, datasync);
}
EXPORT_SYMBOL(vfs_fsync_range);

int vfs_fsync(struct file *file, int datasync)
{
	return vfs_fsync_range(file, 0, OFFSET_MAX, datasync);
}
EXPORT_SYMBOL(vfs_fsync);

static int do_fsync(unsigned int fd, int datasync)
{
	struct fd f = fdget(fd);
	int ret;

	if (!f.file)
		return -EBADF;
	ret = vfs_fsync(f.file, datasync);
	fdput(f);
	return ret;
}

long sys_fsync(unsigned int fd)
{
	return do_fsync(fd, 0);
}

long sys_fdatasync(unsigned int fd)
{
	return do_fsync(fd, 1);
}

long sys_sync_file_range(int fd, loff_t offset, loff_t nbytes, unsigned int flags)
{
	struct address_space *mapping;
	loff_t endbyte;
	struct fd f;
	umode_t mode;
	int ret;

	if (flags & ~VALID_FLAGS)
		return -EINVAL;
	endbyte = offset + nbytes;
	if (offset < 0 || endbyte < 0 || endbyte < offset)
		return -EINVAL;
	if (nbytes == 0)
		endbyte = OFFSET_MAX;
	else
		endbyte--;		/* inclusive */

	f = fdget((unsigned int)fd);
	if (!f.file)
		return -EBADF;
	ret = -ESPIPE;
	mode = file_inode(f.file)->i_mode;
	if (!S_ISREG(mode) && !S_ISBLK(mode) && !S_ISDIR(mode) && !S_ISLNK(mode))
		goto out;
	ret = -EINVAL;
	mapping = f.file->f_mapping;
	if (!mapping)
		goto out;
	ret = 0;
	if (flags & SYNC_FILE_RANGE_WAIT_BEFORE) {
		ret = filemap_fdatawait_range(mapping, offset, endbyte);
		if (ret < 0)
			goto out;
	}
	if (flags & SYNC_FILE_RANGE_WRITE) {
		ret = __filemap_fdatawrite_range(mapping, offset, endbyte, WB_SYNC_NONE);
		if (ret < 0)
			goto out;
	}
	if (flags & SYNC_FILE_RANGE_WAIT_AFTER)
		ret = filemap_fdatawait_range(mapping, offset, endbyte);
out:
	fdput(f);
	return ret;
}

KOVRA_END_DECLS
