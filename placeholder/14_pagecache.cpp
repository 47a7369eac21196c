/* Page cache, writeback and block-device I/O: the parts that are not built
 * yet.
 *
 * Block devices and their page cache: not built yet. No block device exists,
 * so none has pages cached, none can be opened (no path names one, and a
 * block device node opens as a device that is not there), and a super
 * block never has one to sync or invalidate.
 *
 * The page cache and writeback of inodes: not built yet.  No inode ever has
 * a cached page, a buffer or a dirty state, so truncation and invalidation
 * find nothing, writeback lists never hold an inode and writing an inode
 * has nothing to write; a dirtied inode is not queued anywhere.
 *
 * Reading and writing pages of a mapping: not built yet.  No page is ever
 * cached, so a page read fails as a failed read does, a lookup finds
 * nothing and a write cannot get a page, as when memory runs out.
 *
 * Shared memory: not built yet.  A shared anonymous mapping cannot get its
 * file and fails as when memory runs out; its placement is the address
 * space's own.  No page of a file is mapped, so none is dirtied by one.
 *
 * The page lock and dirty throttling: the page lock is a real lock (a
 * sleeping bit lock on the page's flags); no writer is ever throttled, as
 * nothing is written back; no direct-access entry exists to unlock.
 *
 * Writing back file pages, buffers and inodes: not built yet.  Nothing is
 * ever dirty, so there is nothing to write or wait for.
 *
 * Reads, writes and mappings of page-cache files: not built yet.  With no
 * file page ever written, a file is empty: a read is at its end, a write
 * finds no page (as when memory runs out), and a mapping is refused.
 *
 * Shared-memory instances: not built yet.  One is filled as a ramfs
 * instance, which keeps files in memory the same way.
 */
#include <kovra/pagemap.h>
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

long congestion_wait(int sync, long timeout)
{
	return 0;
}

KOVRA_END_DECLS

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

void buffer_init(void) {}

void page_writeback_init(void) {}

void shmem_init(void) {}

struct file;

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

bool node_dirty_ok(struct pglist_data *pgdat)
{
	return true;
}

void truncate_inode_pages_final(struct address_space *mapping) {}

unsigned long invalidate_mapping_pages(struct address_space *mapping, unsigned long start,
				       unsigned long end)
{
	return 0;
}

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

void invalidate_bdev(struct block_device *bdev) {}

int sb_set_blocksize(struct super_block *sb, int size)
{
	return 0;
}

void bdev_cache_init(void) {}

/* The backing device of instances without a device: never congested,
 * never written back. */
struct backing_dev_info {
	int unused;
};
struct backing_dev_info noop_backing_dev_info;

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int shmem_zero_setup(struct vm_area_struct *vma)
{
	return -ENOMEM;
}

unsigned long shmem_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
				      unsigned long pgoff, unsigned long flags)
{
	return current->mm->get_unmapped_area(file, addr, len, pgoff, flags);
}

int set_page_dirty(struct page *page)
{
	return 0;
}

int set_page_dirty_lock(struct page *page)
{
	return set_page_dirty(page);
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

struct page *read_mapping_page(struct address_space *mapping, unsigned long index, void *data)
{
	return (struct page *)ERR_PTR(-EIO);
}

struct page *pagecache_get_page(struct address_space *mapping, unsigned long index,
				int fgp_flags, gfp_t gfp)
{
	return nullptr;
}

int pagecache_write_begin(struct file *file, struct address_space *mapping, loff_t pos,
			  unsigned len, unsigned flags, struct page **pagep, void **fsdata)
{
	return -ENOMEM;
}

int pagecache_write_end(struct file *file, struct address_space *mapping, loff_t pos,
			unsigned len, unsigned copied, struct page *page, void *fsdata)
{
	return -EIO;
}

void __lock_page(struct page *page)
{
	page = compound_head(page);
	wait_on_bit_lock(&page->flags, PG_locked, TASK_UNINTERRUPTIBLE);
}

int __lock_page_or_retry(struct page *page, struct mm_struct *mm, unsigned int flags)
{
	if (flags & FF_ALLOW_RETRY) {
		/* The caller retries the fault once the page is free. */
		if (flags & FF_RETRY_NOWAIT)
			return 0;
		up_read(&mm->mmap_sem);
		wait_on_bit(&compound_head(page)->flags, PG_locked, TASK_UNINTERRUPTIBLE);
		return 0;
	}
	__lock_page(page);
	return 1;
}

void unlock_page(struct page *page)
{
	page = compound_head(page);
	BUG_ON(!PageLocked(page));
	__atomic_fetch_and(&page->flags, ~(1UL << PG_locked), __ATOMIC_RELEASE);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wake_up_bit(&page->flags, PG_locked);
}

void balance_dirty_pages_ratelimited(struct address_space *mapping) {}

void dax_unlock_mapping_entry(struct address_space *mapping, unsigned long index) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* Read-ahead: not built yet.  A new file starts with the default window
 * (128 KiB) and no previous read. */
void file_ra_state_init(struct file_ra_state *ra, struct address_space *mapping)
{
	ra->ra_pages = 32;
	ra->prev_pos = -1;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

struct page *grab_cache_page_write_begin(struct address_space *mapping, unsigned long index,
					 unsigned int flags)
{
	return nullptr;
}

int __set_page_dirty_no_writeback(struct page *page)
{
	return !TestSetPageDirty(page);
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int filemap_write_and_wait_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	return 0;
}

int sync_mapping_buffers(struct address_space *mapping)
{
	return 0;
}

int sync_inode_metadata(struct inode *inode, int wait)
{
	return 0;
}

ssize_t generic_file_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	return 0;
}

ssize_t generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	return -ENOMEM;
}

int generic_file_mmap(struct file *file, struct vm_area_struct *vma)
{
	return -ENODEV;
}

void truncate_setsize(struct inode *inode, loff_t newsize)
{
	inode->i_size = newsize;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int shmem_fill_super(struct super_block *sb, void *data, int silent)
{
	return ramfs_fill_super(sb, data, silent);
}

KOVRA_END_DECLS
