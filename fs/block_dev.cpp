/* Block devices as files: the internal "bdev" file system whose inodes
 * carry each device's page cache, finding and opening devices (shared or
 * claimed exclusively by a holder), and the device file's I/O, syncing
 * and cache invalidation. */
#include <kovra/block_dev.h>
#include <kovra/dax.h>
#include <kovra/backing-dev.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/buffer_head.h>
#include <kovra/mpage.h>
#include <kovra/bug.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/kernel.h>
#include <kovra/libfs.h>
#include <kovra/mm.h>
#include <kovra/module.h>
#include <kovra/mount.h>
#include <kovra/ratelimit.h>
#include <kovra/read_write.h>
#include <kovra/mutex.h>
#include <kovra/namei.h>
#include <kovra/page-flags.h>
#include <kovra/pagemap.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include <kovra/kobject.h>
#include <kovra/swap.h>
#include <kovra/uio.h>
#include <kovra/wait.h>
#include <kovra/wait_bit.h>
#include <kovra/init.h>
#include <kovra/writeback.h>
#include <kovra/attr_calls.h>
#include <asm/processor.h>
#include <asm/uaccess.h>
#include <uapi/kovra/openflags.h>

KOVRA_BEGIN_DECLS

struct bdev_inode {
	struct block_device bdev;
	struct inode vfs_inode;
};

static inline struct bdev_inode *BDEV_I(struct inode *inode)
{
	return container_of(inode, struct bdev_inode, vfs_inode);
}

struct block_device *I_BDEV(struct inode *inode)
{
	return &BDEV_I(inode)->bdev;
}
EXPORT_SYMBOL(I_BDEV);

/* Guards all_bdevs, the device pointer of device-node inodes, and the
 * claiming and holder fields. */
static DEFINE_SPINLOCK(bdev_lock);
static LIST_HEAD(all_bdevs);
static struct kmem_cache *bdev_cachep;
struct super_block *blockdev_superblock;
EXPORT_SYMBOL_GPL(blockdev_superblock);

static inline struct inode *bdev_file_inode(struct file *file)
{
	return file->f_mapping->host;
}

static unsigned int blksize_bits(unsigned int size)
{
	return (unsigned int)__builtin_ctz(size);
}

static unsigned int bdev_logical_block_size(struct block_device *bdev)
{
	struct request_queue *q = bdev_get_queue(bdev);
	unsigned int size = q ? queue_logical_block_size(q) : 0;

	return size ? size : 512;
}

/* The pseudo file system. */

static struct inode *bdev_alloc_inode(struct super_block *sb)
{
	struct bdev_inode *ei = (struct bdev_inode *)kmem_cache_alloc(bdev_cachep, GFP_KERNEL);

	if (!ei)
		return nullptr;
	/* Every inode of the instance, its root included, answers
	 * inode_to_bdi through this. */
	ei->bdev.bd_bdi = &noop_backing_dev_info;
	return &ei->vfs_inode;
}

static void bdev_i_callback(struct rcu_head *head)
{
	struct inode *inode = container_of(head, struct inode, i_rcu);

	kmem_cache_free(bdev_cachep, BDEV_I(inode));
}

static void bdev_destroy_inode(struct inode *inode)
{
	call_rcu(&inode->i_rcu, bdev_i_callback);
}

static void init_once(void *foo)
{
	struct bdev_inode *ei = (struct bdev_inode *)foo;
	struct block_device *bdev = &ei->bdev;

	memset(bdev, 0, sizeof(*bdev));
	mutex_init(&bdev->bd_mutex);
	INIT_LIST_HEAD(&bdev->bd_list);
	INIT_LIST_HEAD(&bdev->bd_holder_disks);
	mutex_init(&bdev->bd_fsfreeze_mutex);
	inode_init_once(&ei->vfs_inode);
}

static void bdev_evict_inode(struct inode *inode)
{
	struct block_device *bdev = &BDEV_I(inode)->bdev;

	truncate_inode_pages_final(&inode->i_data);
	invalidate_inode_buffers(inode);
	clear_inode(inode);
	spin_lock(&bdev_lock);
	list_del_init(&bdev->bd_list);
	spin_unlock(&bdev_lock);
}

static const struct super_operations bdev_sops = {
	.alloc_inode = bdev_alloc_inode,
	.destroy_inode = bdev_destroy_inode,
	.drop_inode = generic_delete_inode,
	.evict_inode = bdev_evict_inode,
	.statfs = simple_statfs,
};

#define BDEVFS_MAGIC 0x62646576

static struct dentry *bd_mount(struct file_system_type *fs_type, int flags,
			       const char *dev_name, void *data)
{
	/* Control-group writeback is allowed on devices once it exists; with
	 * one root context per device there is nothing to mark. */
	return mount_pseudo_xattr(fs_type, "bdev:", &bdev_sops, nullptr, nullptr, BDEVFS_MAGIC);
}

static struct file_system_type bd_type = {
	.name = "bdev",
	.mount = bd_mount,
	.kill_sb = kill_anon_super,
};

void __init bdev_cache_init(void)
{
	struct vfsmount *bd_mnt;

	bdev_cachep = kmem_cache_create("bdev_cache", sizeof(struct bdev_inode), 0,
					SLAB_CACHELINE_ALIGN | SLAB_RECLAIMABLE | SLAB_MEMCG_CHARGED |
						SLAB_SPREAD_NODES | SLAB_PANIC_ON_FAIL,
					init_once);
	if (register_filesystem(&bd_type))
		panic("Cannot register bdev pseudo-fs");
	bd_mnt = kern_mount(&bd_type);
	if (IS_ERR(bd_mnt))
		panic("Cannot create bdev pseudo-fs");
	blockdev_superblock = bd_mnt->mnt_sb;
}

/* Lookup by number. */

static inline unsigned long hash(dev_t dev)
{
	return MAJOR(dev) + MINOR(dev);
}

static int bdev_test(struct inode *inode, void *data)
{
	return BDEV_I(inode)->bdev.bd_dev == *(dev_t *)data;
}

static int bdev_set(struct inode *inode, void *data)
{
	BDEV_I(inode)->bdev.bd_dev = *(dev_t *)data;
	return 0;
}

struct block_device *bdget(dev_t dev)
{
	struct block_device *bdev;
	struct inode *inode;

	inode = iget5_locked(blockdev_superblock, hash(dev), bdev_test, bdev_set, &dev);
	if (!inode)
		return nullptr;

	bdev = &BDEV_I(inode)->bdev;
	if (inode_is_new(inode)) {
		bdev->bd_contains = nullptr;
		bdev->bd_super = nullptr;
		bdev->bd_inode = inode;
		bdev->bd_block_size = 1U << inode->i_blkbits;
		bdev->bd_part_count = 0;
		bdev->bd_invalidated = 0;
		bdev->bd_bdi = &noop_backing_dev_info;
		inode->i_mode = S_IFBLK;
		inode->i_rdev = dev;
		inode->i_bdev = bdev;
		inode->i_data.a_ops = &def_blk_aops;
		mapping_set_gfp_mask(&inode->i_data, GFP_USER);
		spin_lock(&bdev_lock);
		list_add(&bdev->bd_list, &all_bdevs);
		spin_unlock(&bdev_lock);
		unlock_new_inode(inode);
	}
	return bdev;
}
EXPORT_SYMBOL(bdget);

struct block_device *bdgrab(struct block_device *bdev)
{
	ihold(bdev->bd_inode);
	return bdev;
}
EXPORT_SYMBOL(bdgrab);

void bdput(struct block_device *bdev)
{
	iput(bdev->bd_inode);
}
EXPORT_SYMBOL(bdput);

unsigned long nr_blockdev_pages(void)
{
	struct block_device *bdev;
	unsigned long ret = 0;

	spin_lock(&bdev_lock);
	list_for_each_entry(bdev, &all_bdevs, bd_list)
		ret += mapping_nrpages(bdev->bd_inode->i_mapping);
	spin_unlock(&bdev_lock);
	return ret;
}

/* Device-node inodes share the cache of their device. */
static struct block_device *bd_acquire(struct inode *inode)
{
	struct block_device *bdev;

	spin_lock(&bdev_lock);
	bdev = inode->i_bdev;
	if (bdev) {
		bdgrab(bdev);
		spin_unlock(&bdev_lock);
		return bdev;
	}
	spin_unlock(&bdev_lock);

	bdev = bdget(inode->i_rdev);
	if (bdev) {
		spin_lock(&bdev_lock);
		if (!inode->i_bdev) {
			/* One reference for the link, one for the caller. */
			bdgrab(bdev);
			inode->i_bdev = bdev;
			inode->i_mapping = bdev->bd_inode->i_mapping;
		}
		spin_unlock(&bdev_lock);
	}
	return bdev;
}

void bd_forget(struct inode *inode)
{
	struct block_device *bdev = nullptr;

	spin_lock(&bdev_lock);
	if (!sb_is_blkdev_sb(inode->i_sb))
		bdev = inode->i_bdev;
	inode->i_bdev = nullptr;
	inode->i_mapping = &inode->i_data;
	spin_unlock(&bdev_lock);

	if (bdev)
		bdput(bdev);
}

struct block_device *lookup_bdev(const char *pathname)
{
	struct block_device *bdev;
	struct inode *inode;
	struct path path;
	int error;

	if (!pathname || !*pathname)
		return (struct block_device *)ERR_PTR(-EINVAL);

	error = kern_path(pathname, LK_FOLLOW, &path);
	if (error)
		return (struct block_device *)ERR_PTR(error);

	inode = path.dentry->d_inode;
	error = -ENOTBLK;
	if (!S_ISBLK(inode->i_mode))
		goto fail;
	error = -EACCES;
	if (!may_open_dev(&path))
		goto fail;
	error = -ENOMEM;
	bdev = bd_acquire(inode);
	if (!bdev)
		goto fail;
out:
	path_put(&path);
	return bdev;
fail:
	bdev = (struct block_device *)ERR_PTR(error);
	goto out;
}
EXPORT_SYMBOL(lookup_bdev);

/* Size and block size. */

void bd_set_size(struct block_device *bdev, loff_t size)
{
	unsigned bsize = bdev_logical_block_size(bdev);

	inode_lock(bdev->bd_inode);
	i_size_write(bdev->bd_inode, size);
	inode_unlock(bdev->bd_inode);
	while (bsize < PAGE_SIZE) {
		if (size & bsize)
			break;
		bsize <<= 1;
	}
	bdev->bd_block_size = bsize;
	bdev->bd_inode->i_blkbits = (unsigned)blksize_bits(bsize);
}
EXPORT_SYMBOL(bd_set_size);

/* Exclusive claiming. */

/* The marker a whole disk's holder takes while one of its partitions is
 * claimed: the address of this function. */
static bool bd_may_claim(struct block_device *bdev, struct block_device *whole, void *holder)
{
	if (bdev->bd_holder == holder)
		return true;
	if (bdev->bd_holder != nullptr)
		return false;
	if (bdev == whole)
		return true;
	if (whole->bd_holder == (void *)bd_may_claim)
		return true;
	if (whole->bd_holder != nullptr)
		return false;
	return true;
}

static int bd_prepare_to_claim(struct block_device *bdev, struct block_device *whole,
			       void *holder) __must_hold(&bdev_lock)
{
retry:
	if (!bd_may_claim(bdev, whole, holder))
		return -EBUSY;

	/* Another claim on the disk is in progress: wait for it to finish. */
	if (whole->bd_claiming) {
		wait_queue_head_t *wq = bit_waitqueue(&whole->bd_claiming, 0);
		DEFINE_WAIT(wait);

		prepare_to_wait(wq, &wait, TASK_UNINTERRUPTIBLE);
		spin_unlock(&bdev_lock);
		schedule();
		finish_wait(wq, &wait);
		spin_lock(&bdev_lock);
		goto retry;
	}
	return 0;
}

static struct block_device *bd_start_claiming(struct block_device *bdev, void *holder)
{
	struct gendisk *disk;
	struct block_device *whole;
	int partno, err;

	disk = get_gendisk(bdev->bd_dev, &partno);
	if (!disk)
		return (struct block_device *)ERR_PTR(-ENXIO);

	if (partno)
		whole = bdget_disk(disk, 0);
	else
		whole = bdgrab(bdev);

	module_put(disk->fops->owner);
	put_disk(disk);
	if (!whole)
		return (struct block_device *)ERR_PTR(-ENOMEM);

	spin_lock(&bdev_lock);
	err = bd_prepare_to_claim(bdev, whole, holder);
	if (err == 0) {
		whole->bd_claiming = holder;
		spin_unlock(&bdev_lock);
		return whole;
	}
	spin_unlock(&bdev_lock);
	bdput(whole);
	return (struct block_device *)ERR_PTR(err);
}

/* Opening. */

static int __blkdev_put(struct block_device *bdev, fmode_t mode, int for_part);

static int __blkdev_get(struct block_device *bdev, fmode_t mode, int for_part)
{
	struct gendisk *disk;
	struct module *owner;
	int ret;
	int partno;
	int perm = 0;

	if (mode & FMODE_READ)
		perm |= PERM_READ;
	if (mode & FMODE_WRITE)
		perm |= PERM_WRITE;
	if (!for_part) {
		ret = __devcgroup_inode_permission(bdev->bd_inode, perm);
		if (ret != 0) {
			bdput(bdev);
			return ret;
		}
	}

restart:
	ret = -ENXIO;
	disk = get_gendisk(bdev->bd_dev, &partno);
	if (!disk)
		goto out;
	owner = disk->fops->owner;

	disk_block_events(disk);
	mutex_lock(&bdev->bd_mutex);
	if (!bdev->bd_openers) {
		bdev->bd_disk = disk;
		bdev->bd_queue = disk->queue;
		bdev->bd_contains = bdev;

		if (!partno) {
			ret = -ENXIO;
			bdev->bd_part = disk_get_part(disk, partno);
			if (!bdev->bd_part)
				goto out_clear;

			ret = 0;
			if (disk->fops->open) {
				ret = disk->fops->open(bdev, mode);
				if (ret == -ERESTARTSYS) {
					/* The disk was being deleted: let it go
					 * and look again. */
					disk_put_part(bdev->bd_part);
					bdev->bd_part = nullptr;
					bdev->bd_disk = nullptr;
					bdev->bd_queue = nullptr;
					mutex_unlock(&bdev->bd_mutex);
					disk_unblock_events(disk);
					put_disk(disk);
					module_put(owner);
					goto restart;
				}
			}

			if (!ret) {
				bd_set_size(bdev, (loff_t)get_capacity(disk) << 9);
				bdev->bd_bdi = blk_get_backing_dev_info(bdev);
			}

			/* The partition table is read again when asked. */
			if (bdev->bd_invalidated) {
				if (!ret)
					rescan_partitions(disk, bdev);
				else if (ret == -ENOMEDIUM)
					invalidate_partitions(disk, bdev);
			}
			if (ret)
				goto out_clear;
		} else {
			struct block_device *whole;

			whole = bdget_disk(disk, 0);
			ret = -ENOMEM;
			if (!whole)
				goto out_clear;
			BUG_ON(for_part);
			ret = __blkdev_get(whole, mode, 1);
			if (ret)
				goto out_clear;
			bdev->bd_contains = whole;
			bdev->bd_part = disk_get_part(disk, partno);
			if (!(disk->flags & DISK_FL_UP) || !bdev->bd_part || !bdev->bd_part->nr_sects) {
				ret = -ENXIO;
				goto out_clear;
			}
			bd_set_size(bdev, (loff_t)bdev->bd_part->nr_sects << 9);
			bdev->bd_bdi = blk_get_backing_dev_info(bdev);
		}
	} else {
		if (bdev->bd_contains == bdev) {
			ret = 0;
			if (bdev->bd_disk->fops->open)
				ret = bdev->bd_disk->fops->open(bdev, mode);
			if (bdev->bd_invalidated) {
				if (!ret)
					rescan_partitions(bdev->bd_disk, bdev);
				else if (ret == -ENOMEDIUM)
					invalidate_partitions(bdev->bd_disk, bdev);
			}
			if (ret)
				goto out_unlock_bdev;
		}
		/* Only the first opener keeps the disk and module references. */
		put_disk(disk);
		module_put(owner);
	}
	bdev->bd_openers++;
	if (for_part)
		bdev->bd_part_count++;
	mutex_unlock(&bdev->bd_mutex);
	disk_unblock_events(disk);
	return 0;

out_clear:
	disk_put_part(bdev->bd_part);
	bdev->bd_disk = nullptr;
	bdev->bd_part = nullptr;
	bdev->bd_queue = nullptr;
	bdev->bd_bdi = &noop_backing_dev_info;
	if (bdev != bdev->bd_contains)
		__blkdev_put(bdev->bd_contains, mode, 1);
	bdev->bd_contains = nullptr;
out_unlock_bdev:
	mutex_unlock(&bdev->bd_mutex);
	disk_unblock_events(disk);
	put_disk(disk);
	module_put(owner);
out:
	bdput(bdev);
	return ret;
}

int blkdev_get(struct block_device *bdev, fmode_t mode, void *holder)
{
	struct block_device *whole = nullptr;
	int res;

	WARN_ON_ONCE((mode & FMODE_EXCL) && !holder);
	if ((mode & FMODE_EXCL) && holder) {
		whole = bd_start_claiming(bdev, holder);
		if (IS_ERR(whole)) {
			bdput(bdev);
			return (int)PTR_ERR(whole);
		}
	}

	res = __blkdev_get(bdev, mode, 0);

	if (whole) {
		struct gendisk *disk = whole->bd_disk;

		mutex_lock(&bdev->bd_mutex);
		spin_lock(&bdev_lock);
		if (!res) {
			BUG_ON(!bd_may_claim(bdev, whole, holder));
			whole->bd_holders++;
			whole->bd_holder = (void *)bd_may_claim;
			bdev->bd_holders++;
			bdev->bd_holder = holder;
		}
		BUG_ON(whole->bd_claiming != holder);
		whole->bd_claiming = nullptr;
		wake_up_bit(&whole->bd_claiming, 0);
		spin_unlock(&bdev_lock);

		/* An exclusive writer may ask the disk to stop polling for
		 * events until it closes. */
		if (!res && (mode & FMODE_WRITE) && !bdev->bd_write_holder && disk &&
		    (disk->flags & DISK_FL_BLOCK_EVENTS_ON_EXCL_WRITE)) {
			bdev->bd_write_holder = true;
			disk_block_events(disk);
		}
		mutex_unlock(&bdev->bd_mutex);
		bdput(whole);
	}
	return res;
}
EXPORT_SYMBOL(blkdev_get);

struct block_device *blkdev_get_by_path(const char *path, fmode_t mode, void *holder)
{
	struct block_device *bdev;
	int err;

	bdev = lookup_bdev(path);
	if (IS_ERR(bdev))
		return bdev;

	err = blkdev_get(bdev, mode, holder);
	if (err)
		return (struct block_device *)ERR_PTR(err);

	if ((mode & FMODE_WRITE) && bdev_read_only(bdev)) {
		blkdev_put(bdev, mode);
		return (struct block_device *)ERR_PTR(-EACCES);
	}
	return bdev;
}
EXPORT_SYMBOL(blkdev_get_by_path);

struct block_device *blkdev_get_by_dev(dev_t dev, fmode_t mode, void *holder)
{
	struct block_device *bdev;
	int err;

	bdev = bdget(dev);
	if (!bdev)
		return (struct block_device *)ERR_PTR(-ENOMEM);
	err = blkdev_get(bdev, mode, holder);
	if (err)
		return (struct block_device *)ERR_PTR(err);
	return bdev;
}
EXPORT_SYMBOL(blkdev_get_by_dev);

static int blkdev_open(struct inode *inode, struct file *filp)
{
	struct block_device *bdev;

	filp->f_flags |= O_LARGEFILE;
	if (filp->f_flags & O_NONBLOCK)
		filp->f_mode |= FMODE_NDELAY;
	if (filp->f_flags & O_EXCL)
		filp->f_mode |= FMODE_EXCL;
	if ((filp->f_flags & O_ACCMODE) == 3)
		filp->f_mode |= FMODE_WRITE_IOCTL;

	bdev = bd_acquire(inode);
	if (bdev == nullptr)
		return -ENOMEM;
	filp->f_mapping = bdev->bd_inode->i_mapping;
	return blkdev_get(bdev, filp->f_mode, filp);
}

/* Closing. */

static DEFINE_RATELIMIT_STATE(bdev_write_inode_rs, 5 * HZ, 10);

static void bdev_write_inode(struct block_device *bdev)
{
	struct inode *inode = bdev->bd_inode;
	int ret;

	spin_lock(&inode->i_lock);
	while (inode->i_state & INODE_DIRTY) {
		spin_unlock(&inode->i_lock);
		ret = write_inode_now(inode, true);
		if (ret) {
			char name[BDEVNAME_SIZE];

			if (__ratelimit(&bdev_write_inode_rs))
				printk(KERN_WARNING
				       "VFS: Dirty inode writeback failed for block device %s (err=%d).\n",
				       bdevname(bdev, name), ret);
		}
		spin_lock(&inode->i_lock);
	}
	spin_unlock(&inode->i_lock);
}

static int __blkdev_put(struct block_device *bdev, fmode_t mode, int for_part)
{
	struct gendisk *disk = bdev->bd_disk;
	struct block_device *victim = nullptr;

	mutex_lock(&bdev->bd_mutex);
	if (for_part)
		bdev->bd_part_count--;

	if (!--bdev->bd_openers) {
		WARN_ON_ONCE(bdev->bd_holders);
		sync_blockdev(bdev);
		kill_bdev(bdev);
		bdev_write_inode(bdev);
		/* The disk's writeback context goes with the disk: the device
		 * inode must be off its lists first. */
		inode_io_list_del(bdev->bd_inode);
		bdev->bd_bdi = &noop_backing_dev_info;
	}
	if (bdev->bd_contains == bdev) {
		if (disk->fops->release)
			disk->fops->release(disk, mode);
	}
	if (!bdev->bd_openers) {
		struct module *owner = disk->fops->owner;

		disk_put_part(bdev->bd_part);
		bdev->bd_part = nullptr;
		bdev->bd_disk = nullptr;
		if (bdev != bdev->bd_contains)
			victim = bdev->bd_contains;
		bdev->bd_contains = nullptr;

		put_disk(disk);
		module_put(owner);
	}
	mutex_unlock(&bdev->bd_mutex);
	bdput(bdev);
	if (victim)
		__blkdev_put(victim, mode, 1);
	return 0;
}

void blkdev_put(struct block_device *bdev, fmode_t mode)
{
	mutex_lock(&bdev->bd_mutex);

	if (mode & FMODE_EXCL) {
		bool bdev_free;

		spin_lock(&bdev_lock);
		WARN_ON_ONCE(--bdev->bd_holders < 0);
		WARN_ON_ONCE(--bdev->bd_contains->bd_holders < 0);
		bdev_free = !bdev->bd_holders;
		if (bdev_free)
			bdev->bd_holder = nullptr;
		if (!bdev->bd_contains->bd_holders)
			bdev->bd_contains->bd_holder = nullptr;
		spin_unlock(&bdev_lock);

		if (bdev_free && bdev->bd_write_holder) {
			disk_unblock_events(bdev->bd_disk);
			bdev->bd_write_holder = false;
		}
	}

	disk_flush_events(bdev->bd_disk, DISK_EVENT_MEDIA_CHANGE);
	mutex_unlock(&bdev->bd_mutex);
	__blkdev_put(bdev, mode, 0);
}
EXPORT_SYMBOL(blkdev_put);

static int blkdev_close(struct inode *inode, struct file *filp)
{
	struct block_device *bdev = I_BDEV(bdev_file_inode(filp));

	blkdev_put(bdev, filp->f_mode);
	return 0;
}

/* Holder links between stacked disks: the holding disk's "slaves"
 * directory names the device, the device's "holders" directory names the
 * holding disk. */

struct bd_holder_disk {
	struct list_head list;
	struct gendisk *disk;
	int refcnt;
};

static struct bd_holder_disk *bd_find_holder_disk(struct block_device *bdev,
						  struct gendisk *disk)
{
	struct bd_holder_disk *holder;

	list_for_each_entry(holder, &bdev->bd_holder_disks, list)
		if (holder->disk == disk)
			return holder;
	return nullptr;
}

int bd_link_disk_holder(struct block_device *bdev, struct gendisk *disk)
{
	struct bd_holder_disk *holder;
	struct kobject *part_kobj = &part_to_dev(bdev->bd_part)->kobj;
	struct kobject *disk_kobj = &disk_to_dev(disk)->kobj;
	int ret = 0;

	mutex_lock(&bdev->bd_mutex);
	WARN_ON_ONCE(!bdev->bd_holder);

	/* Without the directories there is nothing to link. */
	if (WARN_ON(!disk->slave_dir || !bdev->bd_part->holder_dir))
		goto out_unlock;

	holder = bd_find_holder_disk(bdev, disk);
	if (holder) {
		holder->refcnt++;
		goto out_unlock;
	}

	holder = (struct bd_holder_disk *)kzalloc(sizeof(*holder), GFP_KERNEL);
	if (!holder) {
		ret = -ENOMEM;
		goto out_unlock;
	}
	INIT_LIST_HEAD(&holder->list);
	holder->disk = disk;
	holder->refcnt = 1;

	ret = sysfs_create_link(disk->slave_dir, part_kobj, kobject_name(part_kobj));
	if (ret)
		goto out_free;
	ret = sysfs_create_link(bdev->bd_part->holder_dir, disk_kobj, kobject_name(disk_kobj));
	if (ret)
		goto out_del;
	/* The holder directory must outlive the link in it. */
	kobject_get(bdev->bd_part->holder_dir);
	list_add(&holder->list, &bdev->bd_holder_disks);
	goto out_unlock;

out_del:
	sysfs_remove_link(disk->slave_dir, kobject_name(part_kobj));
out_free:
	kfree(holder);
out_unlock:
	mutex_unlock(&bdev->bd_mutex);
	return ret;
}
EXPORT_SYMBOL_GPL(bd_link_disk_holder);

void bd_unlink_disk_holder(struct block_device *bdev, struct gendisk *disk)
{
	struct bd_holder_disk *holder;

	mutex_lock(&bdev->bd_mutex);
	holder = bd_find_holder_disk(bdev, disk);
	if (!WARN_ON_ONCE(holder == nullptr) && !--holder->refcnt) {
		struct kobject *part_kobj = &part_to_dev(bdev->bd_part)->kobj;

		sysfs_remove_link(disk->slave_dir, kobject_name(part_kobj));
		sysfs_remove_link(bdev->bd_part->holder_dir, kobject_name(&disk_to_dev(disk)->kobj));
		kobject_put(bdev->bd_part->holder_dir);
		list_del_init(&holder->list);
		kfree(holder);
	}
	mutex_unlock(&bdev->bd_mutex);
}
EXPORT_SYMBOL_GPL(bd_unlink_disk_holder);

/* Walks the open devices that have cached pages. */
void iterate_bdevs(void (*func)(struct block_device *, void *), void *arg)
{
	struct inode *inode, *old_inode = nullptr;

	spin_lock(&blockdev_superblock->s_inode_list_lock);
	list_for_each_entry(inode, &blockdev_superblock->s_inodes, i_sb_list) {
		struct address_space *mapping = inode->i_mapping;
		struct block_device *bdev;

		spin_lock(&inode->i_lock);
		if (inode->i_state & (INODE_FREEING | INODE_WILL_FREE | INODE_NEW) ||
		    mapping_nrpages(mapping) == 0) {
			spin_unlock(&inode->i_lock);
			continue;
		}
		__iget(inode);
		spin_unlock(&inode->i_lock);
		spin_unlock(&blockdev_superblock->s_inode_list_lock);
		/* References are dropped outside the list lock: the last one
		 * may evict the inode, which takes that lock. */
		iput(old_inode);
		old_inode = inode;
		bdev = I_BDEV(inode);

		mutex_lock(&bdev->bd_mutex);
		if (bdev->bd_openers)
			func(bdev, arg);
		mutex_unlock(&bdev->bd_mutex);

		spin_lock(&blockdev_superblock->s_inode_list_lock);
	}
	spin_unlock(&blockdev_superblock->s_inode_list_lock);
	iput(old_inode);
}

/* The device cache: file block n is device block n. */

static int blkdev_get_block(struct inode *inode, sector_t iblock, struct buffer_head *bh,
			    int create)
{
	bh->b_bdev = I_BDEV(inode);
	bh->b_blocknr = iblock;
	set_buffer_mapped(bh);
	return 0;
}

static int blkdev_writepage(struct page *page, struct writeback_control *wbc)
{
	return block_write_full_page(page, blkdev_get_block, wbc);
}

static int blkdev_readpage(struct file *file, struct page *page)
{
	return block_read_full_page(page, blkdev_get_block);
}

static int blkdev_readpages(struct file *file, struct address_space *mapping,
			    struct list_head *pages, unsigned nr_pages)
{
	return mpage_readpages(mapping, pages, nr_pages, blkdev_get_block);
}

static int blkdev_write_begin(struct file *file, struct address_space *mapping, loff_t pos,
			      unsigned len, unsigned flags, struct page **pagep, void **fsdata)
{
	return block_write_begin(mapping, pos, len, flags, pagep, blkdev_get_block);
}

/* The device's size never changes by writing. */
static int blkdev_write_end(struct file *file, struct address_space *mapping, loff_t pos,
			    unsigned len, unsigned copied, struct page *page, void *fsdata)
{
	int ret;

	ret = block_write_end(file, mapping, pos, len, copied, page, fsdata);
	unlock_page(page);
	put_page(page);
	return ret;
}

static int blkdev_writepages(struct address_space *mapping, struct writeback_control *wbc)
{
	if (dax_mapping(mapping))
		return dax_writeback_mapping_range(mapping, I_BDEV(mapping->host), wbc);
	return generic_writepages(mapping, wbc);
}

/* The device's own inode, the identity mapping, and no count of direct
 * I/O in flight: nothing truncates a device. */
static ssize_t blkdev_direct_IO(struct kiocb *iocb, struct iov_iter *iter)
{
	struct inode *inode = bdev_file_inode(iocb->ki_filp);

	return __blockdev_direct_IO(iocb, inode, I_BDEV(inode), iter, blkdev_get_block, nullptr,
				    nullptr, DIO_SKIP_DIO_COUNT);
}

static int blkdev_releasepage(struct page *page, gfp_t wait)
{
	struct super_block *super = BDEV_I(page->mapping->host)->bdev.bd_super;

	if (super && super->s_op->bdev_try_to_free_page)
		return super->s_op->bdev_try_to_free_page(super, page, wait);
	return try_to_free_buffers(page);
}

const struct address_space_operations def_blk_aops = {
	.writepage = blkdev_writepage,
	.readpage = blkdev_readpage,
	.writepages = blkdev_writepages,
	.set_page_dirty = __set_page_dirty_buffers,
	.readpages = blkdev_readpages,
	.write_begin = blkdev_write_begin,
	.write_end = blkdev_write_end,
	.invalidatepage = block_invalidatepage,
	.releasepage = blkdev_releasepage,
	.direct_IO = blkdev_direct_IO,
	.is_partially_uptodate = block_is_partially_uptodate,
	.is_dirty_writeback = buffer_check_dirty_writeback,
};

/* File I/O. */

static loff_t block_llseek(struct file *file, loff_t offset, int whence)
{
	struct inode *bd_inode = bdev_file_inode(file);
	loff_t retval;

	inode_lock(bd_inode);
	retval = fixed_size_llseek(file, offset, whence, i_size_read(bd_inode));
	inode_unlock(bd_inode);
	return retval;
}

ssize_t blkdev_read_iter(struct kiocb *iocb, struct iov_iter *to)
{
	struct file *file = iocb->ki_filp;
	struct inode *bd_inode = bdev_file_inode(file);
	loff_t size = i_size_read(bd_inode);
	loff_t pos = iocb->ki_pos;

	if (pos >= size)
		return 0;
	size -= pos;
	iov_iter_truncate(to, (u64)size);
	return generic_file_read_iter(iocb, to);
}
EXPORT_SYMBOL_GPL(blkdev_read_iter);

ssize_t blkdev_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct inode *bd_inode = bdev_file_inode(file);
	loff_t size = i_size_read(bd_inode);
	struct blk_plug plug;
	ssize_t ret;

	if (bdev_read_only(I_BDEV(bd_inode)))
		return -EPERM;
	if (!iov_iter_count(from))
		return 0;
	if (iocb->ki_pos >= size)
		return -ENOSPC;
	iov_iter_truncate(from, (u64)(size - iocb->ki_pos));

	blk_start_plug(&plug);
	ret = __generic_file_write_iter(iocb, from);
	if (ret > 0 && (iocb->ki_flags & IOCB_DSYNC)) {
		int err = vfs_fsync_range(file, iocb->ki_pos - ret, iocb->ki_pos - 1,
					  (iocb->ki_flags & IOCB_SYNC) ? 0 : 1);

		if (err < 0)
			ret = err;
	}
	blk_finish_plug(&plug);
	return ret;
}
EXPORT_SYMBOL_GPL(blkdev_write_iter);

int blkdev_fsync(struct file *filp, loff_t start, loff_t end, int datasync)
{
	struct inode *bd_inode = bdev_file_inode(filp);
	struct block_device *bdev = I_BDEV(bd_inode);
	int error;

	error = filemap_write_and_wait_range(filp->f_mapping, start, end);
	if (error)
		return error;

	/* Not serialised with the inode lock: a flush only needs to follow
	 * the writes it covers. */
	error = blkdev_issue_flush(bdev, GFP_KERNEL, nullptr);
	if (error == -EOPNOTSUPP)
		error = 0;
	return error;
}
EXPORT_SYMBOL(blkdev_fsync);

static long block_ioctl(struct file *file, unsigned cmd, unsigned long arg)
{
	struct block_device *bdev = I_BDEV(bdev_file_inode(file));
	fmode_t mode = file->f_mode;

	/* The non-blocking state may have changed since the open. */
	if (file->f_flags & O_NONBLOCK)
		mode |= FMODE_NDELAY;
	else
		mode &= ~FMODE_NDELAY;
	return blkdev_ioctl(bdev, mode, cmd, arg);
}

static long compat_block_ioctl(struct file *file, unsigned cmd, unsigned long arg)
{
	return compat_blkdev_ioctl(file, cmd, arg);
}

/* A discard that may leave stale data behind is acceptable to the caller. */
#define FALLOC_FL_NO_HIDE_STALE 0x04
#define BLKDEV_FALLOC_FL_SUPPORTED \
	(FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE | FALLOC_FL_NO_HIDE_STALE)

static long blkdev_fallocate(struct file *file, int mode, loff_t start, loff_t len)
{
	struct block_device *bdev = I_BDEV(bdev_file_inode(file));
	struct request_queue *q = bdev_get_queue(bdev);
	struct address_space *mapping;
	loff_t end = start + len - 1;
	loff_t isize;
	int error;

	if (mode & ~BLKDEV_FALLOC_FL_SUPPORTED)
		return -EOPNOTSUPP;

	isize = i_size_read(bdev->bd_inode);
	if (start >= isize)
		return -EINVAL;
	if (end >= isize) {
		if (mode & FALLOC_FL_KEEP_SIZE) {
			len = isize - start;
			end = start + len - 1;
		} else {
			return -EINVAL;
		}
	}

	if ((start | len) & (bdev_logical_block_size(bdev) - 1))
		return -EINVAL;

	/* The cache of the range goes first, dirty pages included. */
	mapping = bdev->bd_inode->i_mapping;
	truncate_inode_pages_range(mapping, start, end);

	switch (mode) {
	case FALLOC_FL_ZERO_RANGE:
	case FALLOC_FL_ZERO_RANGE | FALLOC_FL_KEEP_SIZE:
		error = blkdev_issue_zeroout(bdev, (u64)start >> 9, (u64)len >> 9, GFP_KERNEL, false);
		break;
	case FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE:
		if (!q || !blk_queue_discard(q) || !q->limits.discard_zeroes_data)
			return -EOPNOTSUPP;
		error = blkdev_issue_discard(bdev, (u64)start >> 9, (u64)len >> 9, GFP_KERNEL, 0);
		break;
	case FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE | FALLOC_FL_NO_HIDE_STALE:
		if (!q || !blk_queue_discard(q))
			return -EOPNOTSUPP;
		error = blkdev_issue_discard(bdev, (u64)start >> 9, (u64)len >> 9, GFP_KERNEL, 0);
		break;
	default:
		return -EOPNOTSUPP;
	}
	if (error)
		return error;

	/* A page dirtied in between would hide the zeroes. */
	return invalidate_inode_pages2_range(mapping, (unsigned long)(start >> PAGE_SHIFT),
					     (unsigned long)(end >> PAGE_SHIFT));
}

const struct file_operations def_blk_fops = {
	.llseek = block_llseek,
	.read_iter = blkdev_read_iter,
	.write_iter = blkdev_write_iter,
	.unlocked_ioctl = block_ioctl,
	.compat_ioctl = compat_block_ioctl,
	.mmap = generic_file_mmap,
	.open = blkdev_open,
	.release = blkdev_close,
	.fsync = blkdev_fsync,
	.splice_write = iter_file_splice_write,
	.splice_read = generic_file_splice_read,
	.fallocate = blkdev_fallocate,
};

int ioctl_by_bdev(struct block_device *bdev, unsigned cmd, unsigned long arg)
{
	int res;
	mm_segment_t old_fs = get_fs();

	set_fs(KERNEL_DS);
	res = (int)blkdev_ioctl(bdev, 0, cmd, arg);
	set_fs(old_fs);
	return res;
}
EXPORT_SYMBOL(ioctl_by_bdev);

/* Block size. */

int set_blocksize(struct block_device *bdev, int size)
{
	if (size > (int)PAGE_SIZE || size < 512 || (size & (size - 1)))
		return -EINVAL;
	if ((unsigned)size < bdev_logical_block_size(bdev))
		return -EINVAL;

	if (bdev->bd_block_size != (unsigned)size) {
		sync_blockdev(bdev);
		bdev->bd_block_size = (unsigned)size;
		bdev->bd_inode->i_blkbits = (unsigned)blksize_bits((unsigned)size);
		kill_bdev(bdev);
	}
	return 0;
}
EXPORT_SYMBOL(set_blocksize);

int sb_set_blocksize(struct super_block *sb, int size)
{
	if (set_blocksize(sb->s_bdev, size))
		return 0;
	sb->s_blocksize = (unsigned long)size;
	sb->s_blocksize_bits = (unsigned char)blksize_bits((unsigned)size);
	return (int)sb->s_blocksize;
}
EXPORT_SYMBOL(sb_set_blocksize);

int sb_min_blocksize(struct super_block *sb, int size)
{
	int minsize = (int)bdev_logical_block_size(sb->s_bdev);

	if (size < minsize)
		size = minsize;
	return sb_set_blocksize(sb, size);
}
EXPORT_SYMBOL(sb_min_blocksize);

/* Syncing. */

int __sync_blockdev(struct block_device *bdev, int wait)
{
	if (!bdev)
		return 0;
	if (!wait)
		return filemap_flush(bdev->bd_inode->i_mapping);
	return filemap_write_and_wait(bdev->bd_inode->i_mapping);
}

int sync_blockdev(struct block_device *bdev)
{
	return __sync_blockdev(bdev, 1);
}
EXPORT_SYMBOL(sync_blockdev);

int fsync_bdev(struct block_device *bdev)
{
	struct super_block *sb = get_super(bdev);

	if (sb) {
		int res = sync_filesystem(sb);

		drop_super(sb);
		return res;
	}
	return sync_blockdev(bdev);
}
EXPORT_SYMBOL(fsync_bdev);

struct super_block *freeze_bdev(struct block_device *bdev)
{
	struct super_block *sb;
	int error = 0;

	mutex_lock(&bdev->bd_fsfreeze_mutex);
	if (++bdev->bd_fsfreeze_count > 1) {
		/* The first freeze holds the reference. */
		sb = get_super(bdev);
		if (sb)
			drop_super(sb);
		mutex_unlock(&bdev->bd_fsfreeze_mutex);
		return sb;
	}

	sb = get_active_super(bdev);
	if (!sb)
		goto out;
	if (sb->s_op->freeze_super)
		error = sb->s_op->freeze_super(sb);
	else
		error = freeze_super(sb);
	if (error) {
		deactivate_super(sb);
		bdev->bd_fsfreeze_count--;
		mutex_unlock(&bdev->bd_fsfreeze_mutex);
		return (struct super_block *)ERR_PTR(error);
	}
	deactivate_super(sb);
out:
	sync_blockdev(bdev);
	mutex_unlock(&bdev->bd_fsfreeze_mutex);
	return sb;
}
EXPORT_SYMBOL(freeze_bdev);

int thaw_bdev(struct block_device *bdev, struct super_block *sb)
{
	int error = -EINVAL;

	mutex_lock(&bdev->bd_fsfreeze_mutex);
	if (!bdev->bd_fsfreeze_count)
		goto out;

	error = 0;
	if (--bdev->bd_fsfreeze_count > 0)
		goto out;
	if (!sb)
		goto out;

	if (sb->s_op->thaw_super)
		error = sb->s_op->thaw_super(sb);
	else
		error = thaw_super(sb);
	if (error)
		bdev->bd_fsfreeze_count++;
out:
	mutex_unlock(&bdev->bd_fsfreeze_mutex);
	return error;
}
EXPORT_SYMBOL(thaw_bdev);

/* Dropping and invalidating the cache.  The per-CPU buffer lookup caches
 * hold references that would keep the buffers on the pages. */

void kill_bdev(struct block_device *bdev)
{
	struct address_space *mapping = bdev->bd_inode->i_mapping;

	if (mapping_nrpages(mapping) == 0 && mapping_nrexceptional(mapping) == 0)
		return;
	invalidate_bh_lrus();
	truncate_inode_pages(mapping, 0);
}
EXPORT_SYMBOL(kill_bdev);

void invalidate_bdev(struct block_device *bdev)
{
	struct address_space *mapping = bdev->bd_inode->i_mapping;

	if (mapping_nrpages(mapping) == 0)
		return;
	invalidate_bh_lrus();
	lru_add_drain_all();
	invalidate_mapping_pages(mapping, 0, (unsigned long)-1);
}
EXPORT_SYMBOL(invalidate_bdev);

int __invalidate_device(struct block_device *bdev, bool kill_dirty)
{
	struct super_block *sb = get_super(bdev);
	int res = 0;

	if (sb) {
		shrink_dcache_sb(sb);
		res = invalidate_inodes(sb, kill_dirty);
		drop_super(sb);
	}
	invalidate_bdev(bdev);
	return res;
}
EXPORT_SYMBOL(__invalidate_device);

static void flush_disk(struct block_device *bdev, bool kill_dirty)
{
	if (__invalidate_device(bdev, kill_dirty)) {
		printk(KERN_WARNING "VFS: busy inodes on changed media or resized disk %s\n",
		       bdev->bd_disk ? bdev->bd_disk->disk_name : "");
	}
	if (!bdev->bd_disk)
		return;
	if (disk_part_scan_enabled(bdev->bd_disk))
		bdev->bd_invalidated = 1;
}

void check_disk_size_change(struct gendisk *disk, struct block_device *bdev)
{
	loff_t disk_size, bdev_size;

	disk_size = (loff_t)get_capacity(disk) << 9;
	bdev_size = i_size_read(bdev->bd_inode);
	if (disk_size != bdev_size) {
		printk(KERN_INFO "%s: detected capacity change from %lld to %lld\n",
		       disk->disk_name, (long long)bdev_size, (long long)disk_size);
		i_size_write(bdev->bd_inode, disk_size);
		flush_disk(bdev, false);
	}
}
EXPORT_SYMBOL(check_disk_size_change);

int revalidate_disk(struct gendisk *disk)
{
	struct block_device *bdev;
	int ret = 0;

	if (disk->fops->revalidate_disk)
		ret = disk->fops->revalidate_disk(disk);
	blk_integrity_revalidate(disk);
	bdev = bdget_disk(disk, 0);
	if (!bdev)
		return ret;

	mutex_lock(&bdev->bd_mutex);
	check_disk_size_change(disk, bdev);
	bdev->bd_invalidated = 0;
	mutex_unlock(&bdev->bd_mutex);
	bdput(bdev);
	return ret;
}
EXPORT_SYMBOL(revalidate_disk);

int check_disk_change(struct block_device *bdev)
{
	struct gendisk *disk = bdev->bd_disk;
	const struct block_device_operations *bdops = disk->fops;
	unsigned int events;

	events = disk_clear_events(disk, DISK_EVENT_MEDIA_CHANGE | DISK_EVENT_EJECT_REQUEST);
	if (!(events & DISK_EVENT_MEDIA_CHANGE))
		return 0;

	flush_disk(bdev, true);
	if (bdops->revalidate_disk)
		bdops->revalidate_disk(disk);
	return 1;
}
EXPORT_SYMBOL(check_disk_change);

/* Single-page I/O through the driver's own page operation. */

int bdev_read_page(struct block_device *bdev, sector_t sector, struct page *page)
{
	const struct block_device_operations *ops = bdev->bd_disk->fops;
	int result = -EOPNOTSUPP;

	/* The single-page path has no room for protection tuples. */
	if (!ops->rw_page || bdev_get_integrity(bdev))
		return result;

	result = blk_queue_enter(bdev->bd_queue, false);
	if (result)
		return result;
	result = ops->rw_page(bdev, sector + bdev->bd_part->start_sect, page, false);
	blk_queue_exit(bdev->bd_queue);
	return result;
}
EXPORT_SYMBOL_GPL(bdev_read_page);

int bdev_write_page(struct block_device *bdev, sector_t sector, struct page *page,
		    struct writeback_control *wbc)
{
	int result;
	const struct block_device_operations *ops = bdev->bd_disk->fops;

	if (!ops->rw_page || bdev_get_integrity(bdev))
		return -EOPNOTSUPP;
	result = blk_queue_enter(bdev->bd_queue, false);
	if (result)
		return result;

	set_page_writeback(page);
	result = ops->rw_page(bdev, sector + bdev->bd_part->start_sect, page, true);
	if (result)
		end_page_writeback(page);
	else
		unlock_page(page);
	blk_queue_exit(bdev->bd_queue);
	return result;
}
EXPORT_SYMBOL_GPL(bdev_write_page);

KOVRA_END_DECLS
