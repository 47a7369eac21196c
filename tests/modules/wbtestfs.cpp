/* The writeback test double: a file system kept in memory like ramfs, but
 * on a backing device of its own (registered as "wbtestfs-<n>" when the
 * module loads) whose pages go through writeback.  writepage hands the
 * page to a worker that ends its writeback delay_us microseconds after
 * the page before it (a device writing one page at a time) and counts it
 * in pages_written; writing an inode counts in inodes_written.  The
 * parameters live under /sys/module/wbtestfs/parameters.  Inodes are
 * hashed, so that the flusher sees them, and their pages are never
 * reclaimed: the device keeps no data. */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/module_record.h>
#include <kovra/moduleparam.h>
#include <kovra/backing-dev.h>
#include <kovra/writeback.h>
#include <kovra/fs.h>
#include <kovra/libfs.h>
#include <kovra/dcache.h>
#include <kovra/mm.h>
#include <kovra/pagemap.h>
#include <kovra/page-flags.h>
#include <kovra/slab.h>
#include <kovra/sched.h>
#include <kovra/ktime.h>
#include <kovra/jiffies.h>
#include <kovra/workqueue.h>
#include <kovra/printk.h>
#include <kovra/errno.h>
#include <uapi/kovra/stat.h>

#define WBTESTFS_MAGIC 0x77627466

KOVRA_BEGIN_DECLS

static unsigned int delay_us;
module_param(delay_us, uint, 0644);
static unsigned long pages_written;
module_param(pages_written, ulong, 0444);
static unsigned long inodes_written;
module_param(inodes_written, ulong, 0444);

static struct backing_dev_info wbtestfs_bdi;

/* One page on its way through the device.  Writers push onto a lock-free
 * stack; the worker alone takes the stack over, in submission order, into
 * its own queue. */
struct wbtestfs_io {
	struct wbtestfs_io *next;
	struct page *page;
	u64 due;		/* ktime_get_ns at which it completes */
};

static struct wbtestfs_io *wbtestfs_incoming;
static struct wbtestfs_io *wbtestfs_head, *wbtestfs_tail;	/* the worker's */
static u64 wbtestfs_clock;	/* when the last queued page completes */

static void wbtestfs_complete(struct page *page)
{
	end_page_writeback(page);
	__atomic_fetch_add(&pages_written, 1UL, __ATOMIC_RELAXED);
}

static void wbtestfs_take_incoming(void)
{
	struct wbtestfs_io *io = __atomic_exchange_n(&wbtestfs_incoming, nullptr, __ATOMIC_ACQUIRE);
	struct wbtestfs_io *rev = nullptr;

	while (io) {
		struct wbtestfs_io *next = io->next;

		io->next = rev;
		rev = io;
		io = next;
	}
	while (rev) {
		struct wbtestfs_io *next = rev->next;

		rev->next = nullptr;
		if (wbtestfs_tail)
			wbtestfs_tail->next = rev;
		else
			wbtestfs_head = rev;
		wbtestfs_tail = rev;
		rev = next;
	}
}

/* Completes the queued pages in order, each at its time. */
static void wbtestfs_work_fn(struct work_struct *work)
{
	for (;;) {
		struct wbtestfs_io *io;
		u64 now = ktime_get_ns();

		wbtestfs_take_incoming();
		io = wbtestfs_head;
		if (!io)
			return;
		if (io->due > now) {
			u64 wait_us = (io->due - now) / 1000;

			schedule_timeout_uninterruptible((long)max(1UL, usecs_to_jiffies((unsigned int)wait_us)));
			continue;
		}
		wbtestfs_head = io->next;
		if (!wbtestfs_head)
			wbtestfs_tail = nullptr;
		wbtestfs_complete(io->page);
		kfree(io);
	}
}

static DECLARE_WORK(wbtestfs_work, wbtestfs_work_fn);

/* The page's writeback ends after the device's delay; the worker takes
 * no reference: truncation waits for the writeback to end. */
static int wbtestfs_writepage(struct page *page, struct writeback_control *wbc)
{
	struct wbtestfs_io *io = (struct wbtestfs_io *)kmalloc(sizeof(*io), GFP_NOFS);
	u64 now = ktime_get_ns();
	u64 clock, due;

	set_page_writeback(page);
	unlock_page(page);
	if (!io) {
		wbtestfs_complete(page);
		return 0;
	}
	clock = __atomic_load_n(&wbtestfs_clock, __ATOMIC_RELAXED);
	do {
		due = (clock > now ? clock : now) + (u64)__atomic_load_n(&delay_us, __ATOMIC_RELAXED) * 1000;
	} while (!__atomic_compare_exchange_n(&wbtestfs_clock, &clock, due, false, __ATOMIC_RELAXED,
					      __ATOMIC_RELAXED));
	io->page = page;
	io->due = due;
	io->next = __atomic_load_n(&wbtestfs_incoming, __ATOMIC_RELAXED);
	while (!__atomic_compare_exchange_n(&wbtestfs_incoming, &io->next, io, false, __ATOMIC_RELEASE,
					    __ATOMIC_RELAXED))
		;
	queue_work(system_unbound_wq, &wbtestfs_work);
	return 0;
}

static int wbtestfs_write_inode(struct inode *inode, struct writeback_control *wbc)
{
	__atomic_fetch_add(&inodes_written, 1UL, __ATOMIC_RELAXED);
	return 0;
}

static const struct address_space_operations wbtestfs_aops = {
	.writepage = wbtestfs_writepage,
	.readpage = simple_readpage,
	.set_page_dirty = __set_page_dirty_nobuffers,
	.write_begin = simple_write_begin,
	.write_end = simple_write_end,
};

static const struct file_operations wbtestfs_file_operations = {
	.llseek = generic_file_llseek,
	.read_iter = generic_file_read_iter,
	.write_iter = generic_file_write_iter,
	.mmap = generic_file_mmap,
	.fsync = generic_file_fsync,
	.splice_read = generic_file_splice_read,
};

static const struct inode_operations wbtestfs_file_inode_operations = {
	.setattr = simple_setattr,
	.getattr = simple_getattr,
};

static int wbtestfs_create(struct inode *dir, struct dentry *dentry, umode_t mode, bool excl);
static int wbtestfs_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode);

static const struct inode_operations wbtestfs_dir_inode_operations = {
	.lookup = simple_lookup,
	.create = wbtestfs_create,
	.link = simple_link,
	.unlink = simple_unlink,
	.mkdir = wbtestfs_mkdir,
	.rmdir = simple_rmdir,
	.rename = simple_rename,
};

static const struct super_operations wbtestfs_ops = {
	.write_inode = wbtestfs_write_inode,
	.drop_inode = generic_delete_inode,
	.statfs = simple_statfs,
};

static struct inode *wbtestfs_get_inode(struct super_block *sb, const struct inode *dir, umode_t mode)
{
	struct inode *inode = new_inode(sb);

	if (!inode)
		return nullptr;
	inode->i_ino = get_next_ino();
	inode_init_owner(inode, dir, mode);
	inode->i_mapping->a_ops = &wbtestfs_aops;
	mapping_set_unevictable(inode->i_mapping);
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	if (S_ISDIR(mode)) {
		inode->i_op = &wbtestfs_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		inc_nlink(inode);
	} else {
		inode->i_op = &wbtestfs_file_inode_operations;
		inode->i_fop = &wbtestfs_file_operations;
	}
	insert_inode_hash(inode);
	return inode;
}

static int wbtestfs_mknod(struct inode *dir, struct dentry *dentry, umode_t mode)
{
	struct inode *inode = wbtestfs_get_inode(dir->i_sb, dir, mode);

	if (!inode)
		return -ENOSPC;
	d_instantiate(dentry, inode);
	dget(dentry);
	dir->i_mtime = dir->i_ctime = current_time(dir);
	return 0;
}

static int wbtestfs_create(struct inode *dir, struct dentry *dentry, umode_t mode, bool excl)
{
	return wbtestfs_mknod(dir, dentry, (umode_t)(mode | S_IFREG));
}

static int wbtestfs_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode)
{
	int err = wbtestfs_mknod(dir, dentry, (umode_t)(mode | S_IFDIR));

	if (!err)
		inc_nlink(dir);
	return err;
}

static int wbtestfs_fill_super(struct super_block *sb, void *data, int silent)
{
	sb->s_maxbytes = MAX_LFS_FILESIZE;
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = WBTESTFS_MAGIC;
	sb->s_op = &wbtestfs_ops;
	sb->s_time_gran = 1;
	sb->s_bdi = &wbtestfs_bdi;
	sb->s_root = d_make_root(wbtestfs_get_inode(sb, nullptr, S_IFDIR | 0755));
	return sb->s_root ? 0 : -ENOMEM;
}

static struct dentry *wbtestfs_mount(struct file_system_type *fs_type, int flags,
				     const char *dev_name, void *data)
{
	return mount_nodev(fs_type, flags, data, wbtestfs_fill_super);
}

static struct file_system_type wbtestfs_fs_type = {
	.name = "wbtestfs",
	.mount = wbtestfs_mount,
	.kill_sb = kill_litter_super,
	.owner = THIS_MODULE,
};

static int __init wbtestfs_init(void)
{
	int err = bdi_setup_and_register(&wbtestfs_bdi, "wbtestfs");

	if (err)
		return err;
	err = register_filesystem(&wbtestfs_fs_type);
	if (err) {
		bdi_destroy(&wbtestfs_bdi);
		return err;
	}
	pr_info("wbtestfs: registered %s\n", wbtestfs_bdi.name);
	return 0;
}

static void __exit wbtestfs_exit(void)
{
	unregister_filesystem(&wbtestfs_fs_type);
	flush_work(&wbtestfs_work);
	bdi_destroy(&wbtestfs_bdi);
}

module_init(wbtestfs_init);
module_exit(wbtestfs_exit);

KOVRA_END_DECLS
