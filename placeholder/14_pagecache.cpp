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
 * Inode writeback: not built yet.  Dirtied inodes are not queued on their
 * writeback context, so the flusher finds nothing to write, a sync finds
 * no inode to write or wait for, and no inode is listed as having pages
 * under writeback; time-stamp-only dirt is never written.  Mappings are
 * still written page by page where a caller asks (fsync, fadvise).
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


void inode_io_list_del(struct inode *inode) {}

void inode_wait_for_writeback(struct inode *inode) {}

int write_inode_now(struct inode *inode, int sync)
{
	return 0;
}

void __mark_inode_dirty(struct inode *inode, int flags) {}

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

int sync_inode_metadata(struct inode *inode, int wait)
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



/* Every instance sits on the device without writeback: no inode is ever
 * queued to be written, so there is nothing to start or wait for. */
void wakeup_flusher_threads(long nr_pages, enum wb_reason reason) {}

void sync_inodes_sb(struct super_block *sb) {}

void writeback_inodes_sb(struct super_block *sb, enum wb_reason reason) {}

/* Time-stamp-only inodes are not queued yet; the setting is kept for when
 * they are. */
unsigned int dirtytime_expire_interval = 43200;

int dirtytime_interval_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		loff_t *ppos)
{
	return proc_dointvec_minmax(table, write, buffer, lenp, ppos);
}



void wbc_attach_and_unlock_inode(struct writeback_control *wbc, struct inode *inode)
{
	spin_unlock(&inode->i_lock);
}

void wbc_detach_inode(struct writeback_control *wbc) {}

/* Nothing queues work on a context yet and no inode is ever on its lists,
 * so a run of the flusher has nothing to write. */
void wb_workfn(struct work_struct *work) {}

/* Integrity syncs do not wait per super block yet, so nothing reads the
 * list of inodes under writeback. */
void sb_mark_inode_writeback(struct inode *inode) {}

void sb_clear_inode_writeback(struct inode *inode) {}

/* No inode is ever queued, so the flusher has nothing to write in the
 * background either: waking it is all there is to do. */
void wb_start_background_writeback(struct bdi_writeback *wb)
{
	wb_wakeup(wb);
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
