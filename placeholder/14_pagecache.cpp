/* Page cache, writeback and block-device I/O: the parts that are not built
 * yet.
 *
 * Block devices and their page cache: not built yet. No block device exists,
 * so none has pages cached, none is found by its number, none can be
 * opened (no path names one, and a block device node opens as a device
 * that is not there), and a super block or a disk being removed never
 * has one to sync or invalidate.
 *
 * Laptop mode: a device's timer only starts its flusher early.
 *
 * Buffers: not built yet.  No page ever carries buffers, so there are
 * none to drop or free.
 *
 * Control-group writeback: not built yet.  Every inode is served by its
 * device's root writeback context: none is attached to another or
 * switched, writing an inode elects no foreign owner, and a super-block
 * request goes to the root context alone.
 *
 * Direct access to persistent memory: not built yet.  No mapping holds a
 * direct-access entry.
 */
#include <kovra/pagemap.h>
#include <kovra/buffer_head.h>
#include <kovra/writeback.h>
#include <kovra/sysctl.h>
#include <kovra/uaccess.h>
#include <kovra/printk.h>
#include <kovra/wait_bit.h>
#include <kovra/rwsem.h>
#include <kovra/mm_types.h>
#include <kovra/ramfs.h>
#include <kovra/page-flags.h>
#include <kovra/kernel.h>
#include <kovra/fs.h>
#include <kovra/backing-dev.h>
#include <kovra/compaction.h>
#include <kovra/mutex.h>
#include <kovra/oom.h>
#include <kovra/swap.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/shmem_fs.h>
#include <kovra/sched.h>
#include <kovra/pagemap.h>

KOVRA_BEGIN_DECLS

unsigned long nr_blockdev_pages(void)
{
	return 0;
}

static int no_bdev_open(struct inode *inode, struct file *file)
{
	return -ENXIO;
}

const struct file_operations def_blk_fops = { .open = no_bdev_open };

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

void buffer_init(void) {}


struct file;

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS


bool inode_has_buffers(struct inode *inode)
{
	return false;
}

int remove_inode_buffers(struct inode *inode)
{
	return 1;
}

void bd_forget(struct inode *inode) {}

void cgroup_writeback_umount(void) {}

struct block_device *blkdev_get_by_path(const char *path, fmode_t mode, void *holder)
{
	return (struct block_device *)ERR_PTR(-ENODEV);
}

void blkdev_put(struct block_device *bdev, fmode_t mode) {}

int sync_blockdev(struct block_device *bdev)
{
	return 0;
}

int __sync_blockdev(struct block_device *bdev, int wait)
{
	return 0;
}

void iterate_bdevs(void (*f)(struct block_device *, void *), void *arg) {}

void invalidate_bdev(struct block_device *bdev) {}

int sb_set_blocksize(struct super_block *sb, int size)
{
	return 0;
}

void bdev_cache_init(void) {}


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS


void dax_unlock_mapping_entry(struct address_space *mapping, unsigned long index) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int sync_mapping_buffers(struct address_space *mapping)
{
	return 0;
}


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void block_invalidatepage(struct page *page, unsigned int offset, unsigned int length) {}

int try_to_free_buffers(struct page *page)
{
	return 1;
}





void wbc_attach_and_unlock_inode(struct writeback_control *wbc, struct inode *inode)
{
	spin_unlock(&inode->i_lock);
}

void wbc_detach_inode(struct writeback_control *wbc) {}

void __inode_attach_wb(struct inode *inode, struct page *page) {}

/* Takes the root context's list_lock for the caller: not checked. */
struct bdi_writeback *locked_inode_to_wb_and_lock_list(struct inode *inode)
	__no_thread_safety_analysis
{
	struct bdi_writeback *wb = inode_to_wb(inode);

	spin_unlock(&inode->i_lock);
	spin_lock(&wb->list_lock);
	return wb;
}

/* Takes the root context's list_lock for the caller: not checked. */
struct bdi_writeback *inode_to_wb_and_lock_list(struct inode *inode)
	__no_thread_safety_analysis
{
	struct bdi_writeback *wb = inode_to_wb(inode);

	spin_lock(&wb->list_lock);
	return wb;
}

/* The root context is the only one: it gets the request itself, which
 * its caller waits for, unless it has nothing to do (an integrity sync
 * still writes time-stamp-only inodes) or is busy and may be skipped. */
void bdi_split_work_to_wbs(struct backing_dev_info *bdi, struct wb_writeback_work *base_work,
			   bool skip_if_busy)
{
	struct bdi_writeback *wb = &bdi->wb;

	if (!test_bit(WB_has_dirty_io, &wb->state) &&
	    (base_work->sync_mode == WB_SYNC_NONE || list_empty(&wb->b_dirty_time)))
		return;
	if (skip_if_busy && writeback_in_progress(wb))
		return;
	base_work->auto_free = 0;
	wb_queue_work(wb, base_work);
}



int dax_delete_mapping_entry(struct address_space *mapping, unsigned long index)
{
	return 0;
}

void dax_wake_mapping_entry_waiter(struct address_space *mapping, unsigned long index,
				   void *entry, bool wake_all)
{
}

KOVRA_END_DECLS

#include <kovra/genhd.h>
#include <kovra/writeback.h>

KOVRA_BEGIN_DECLS

struct block_device *bdget(dev_t dev)
{
	return nullptr;
}

void bdput(struct block_device *bdev) {}

int blkdev_get(struct block_device *bdev, fmode_t mode, void *holder)
{
	return -ENODEV;
}

int fsync_bdev(struct block_device *bdev)
{
	return 0;
}

int __invalidate_device(struct block_device *bdev, bool kill_dirty)
{
	return 0;
}

void laptop_mode_timer_fn(unsigned long data)
{
	wb_wakeup(&((struct backing_dev_info *)data)->wb);
}

KOVRA_END_DECLS
