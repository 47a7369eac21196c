/* Directory notification (fcntl F_NOTIFY): a signal to the file's owner
 * when entries of an open directory change.  One group holds every
 * watch; each watched directory has one mark carrying the requests, one
 * per descriptor table and open file.
 */
#include <kovra/fsnotify_backend.h>
#include <kovra/bug.h>
#include <kovra/dnotify.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/stat.h>
#include <uapi/kovra/fcntl.h>

/* One request. */
struct dnotify_struct {
	struct dnotify_struct *dn_next;
	u32 dn_mask;
	int dn_fd;
	struct file *dn_filp;
	void *dn_owner;
};

struct dnotify_mark {
	struct fsnotify_mark fsn_mark;
	struct dnotify_struct *dn;
};

KOVRA_BEGIN_DECLS

int dir_notify_enable __read_mostly = 1;

static struct kmem_cache *dnotify_struct_cache __read_mostly;
static struct kmem_cache *dnotify_mark_cache __read_mostly;
static struct fsnotify_group *dnotify_group __read_mostly;

/* The mark's mask follows its requests. */
static void dnotify_recalc_inode_mask(struct fsnotify_mark *fsn_mark) __must_hold(fsn_mark->lock)
{
	struct dnotify_mark *dn_mark = container_of(fsn_mark, struct dnotify_mark, fsn_mark);
	struct dnotify_struct *dn;
	u32 new_mask = 0;

	for (dn = dn_mark->dn; dn; dn = dn->dn_next)
		new_mask |= dn->dn_mask & ~FS_DN_MULTISHOT;
	if (fsn_mark->mask == new_mask)
		return;
	fsnotify_set_mark_mask_locked(fsn_mark, new_mask);
	if (!fsn_mark->inode)
		return;
	fsnotify_recalc_inode_mask(fsn_mark->inode);
}

static int dnotify_handle_event(struct fsnotify_group *group, struct inode *inode,
				struct fsnotify_mark *inode_mark,
				struct fsnotify_mark *vfsmount_mark, u32 mask, const void *data,
				int data_type, const unsigned char *file_name, u32 cookie)
{
	struct dnotify_mark *dn_mark;
	struct dnotify_struct *dn, **prev;
	u32 test_mask = mask & ~FS_EVENT_ON_CHILD;

	if (!S_ISDIR(inode->i_mode))
		return 0;
	BUG_ON(vfsmount_mark);

	dn_mark = container_of(inode_mark, struct dnotify_mark, fsn_mark);

	spin_lock(&inode_mark->lock);
	prev = &dn_mark->dn;
	while ((dn = *prev) != nullptr) {
		if ((dn->dn_mask & test_mask) == 0) {
			prev = &dn->dn_next;
			continue;
		}
		send_sigio(&dn->dn_filp->f_owner, dn->dn_fd, POLL_MSG);
		if (dn->dn_mask & FS_DN_MULTISHOT) {
			prev = &dn->dn_next;
		} else {
			*prev = dn->dn_next;
			kmem_cache_free(dnotify_struct_cache, dn);
			dnotify_recalc_inode_mask(inode_mark);
		}
	}
	spin_unlock(&inode_mark->lock);
	return 0;
}

static void dnotify_free_mark(struct fsnotify_mark *fsn_mark)
{
	struct dnotify_mark *dn_mark = container_of(fsn_mark, struct dnotify_mark, fsn_mark);

	BUG_ON(dn_mark->dn);
	kmem_cache_free(dnotify_mark_cache, dn_mark);
}

static const struct fsnotify_ops dnotify_fsnotify_ops = {
	.handle_event = dnotify_handle_event,
};

void dnotify_flush(struct file *filp, void *id)
{
	struct fsnotify_mark *fsn_mark;
	struct dnotify_mark *dn_mark;
	struct dnotify_struct *dn, **prev;
	struct inode *inode = file_inode(filp);
	bool free = false;

	if (!S_ISDIR(inode->i_mode))
		return;

	fsn_mark = fsnotify_find_inode_mark(dnotify_group, inode);
	if (!fsn_mark)
		return;
	dn_mark = container_of(fsn_mark, struct dnotify_mark, fsn_mark);

	mutex_lock(&dnotify_group->mark_mutex);

	spin_lock(&fsn_mark->lock);
	prev = &dn_mark->dn;
	while ((dn = *prev) != nullptr) {
		if (dn->dn_owner == id && dn->dn_filp == filp) {
			*prev = dn->dn_next;
			kmem_cache_free(dnotify_struct_cache, dn);
			dnotify_recalc_inode_mask(fsn_mark);
			break;
		}
		prev = &dn->dn_next;
	}
	spin_unlock(&fsn_mark->lock);

	/* Nothing left: the mark goes. */
	if (!dn_mark->dn) {
		fsnotify_detach_mark(fsn_mark);
		free = true;
	}

	mutex_unlock(&dnotify_group->mark_mutex);

	if (free)
		fsnotify_free_mark(fsn_mark);
	fsnotify_put_mark(fsn_mark);
}

static u32 convert_arg(unsigned long arg)
{
	u32 new_mask = FS_EVENT_ON_CHILD;

	if (arg & DN_MULTISHOT)
		new_mask |= FS_DN_MULTISHOT;
	if (arg & DN_DELETE)
		new_mask |= (FS_DELETE | FS_MOVED_FROM);
	if (arg & DN_MODIFY)
		new_mask |= FS_MODIFY;
	if (arg & DN_ACCESS)
		new_mask |= FS_ACCESS;
	if (arg & DN_ATTRIB)
		new_mask |= FS_ATTRIB;
	if (arg & DN_RENAME)
		new_mask |= FS_DN_RENAME;
	if (arg & DN_CREATE)
		new_mask |= (FS_CREATE | FS_MOVED_TO);
	return new_mask;
}

/* An existing request of this table for this file takes the new bits. */
static bool attach_dn(struct dnotify_struct *dn, struct dnotify_mark *dn_mark, void *id, int fd,
		      struct file *filp, u32 mask)
{
	struct dnotify_struct *odn;

	for (odn = dn_mark->dn; odn; odn = odn->dn_next) {
		if (odn->dn_owner == id && odn->dn_filp == filp) {
			odn->dn_fd = fd;
			odn->dn_mask |= mask;
			return false;
		}
	}

	dn->dn_mask = mask;
	dn->dn_fd = fd;
	dn->dn_filp = filp;
	dn->dn_owner = id;
	dn->dn_next = dn_mark->dn;
	dn_mark->dn = dn;
	return true;
}

int fcntl_dirnotify(int fd, struct file *filp, unsigned long arg)
{
	struct dnotify_mark *new_dn_mark, *dn_mark;
	struct fsnotify_mark *new_fsn_mark, *fsn_mark;
	struct dnotify_struct *dn;
	struct inode *inode;
	struct files_struct *id = current->files;
	struct file *f;
	bool destroy = false;
	int error = 0;
	u32 mask;

	if (!dir_notify_enable)
		return -EINVAL;

	if ((arg & ~DN_MULTISHOT) == 0) {
		dnotify_flush(filp, id);
		return 0;
	}

	inode = file_inode(filp);
	if (!S_ISDIR(inode->i_mode))
		return -ENOTDIR;

	dn = (struct dnotify_struct *)kmem_cache_alloc(dnotify_struct_cache, GFP_KERNEL);
	if (!dn)
		return -ENOMEM;
	new_dn_mark = (struct dnotify_mark *)kmem_cache_alloc(dnotify_mark_cache, GFP_KERNEL);
	if (!new_dn_mark) {
		kmem_cache_free(dnotify_struct_cache, dn);
		return -ENOMEM;
	}

	mask = convert_arg(arg);

	new_fsn_mark = &new_dn_mark->fsn_mark;
	fsnotify_init_mark(new_fsn_mark, dnotify_free_mark);
	new_fsn_mark->mask = mask;
	new_dn_mark->dn = nullptr;

	mutex_lock(&dnotify_group->mark_mutex);
	fsn_mark = fsnotify_find_inode_mark(dnotify_group, inode);
	if (!fsn_mark) {
		error = fsnotify_add_mark_locked(new_fsn_mark, dnotify_group, inode, nullptr, 0);
		if (error) {
			mutex_unlock(&dnotify_group->mark_mutex);
			goto out_err;
		}
		/* The creator's reference stands for the lookup's. */
		fsn_mark = new_fsn_mark;
		new_fsn_mark = nullptr;
	}
	dn_mark = container_of(fsn_mark, struct dnotify_mark, fsn_mark);
	spin_lock(&fsn_mark->lock);

	/* A close of fd meanwhile ran its flush already: install nothing. */
	spin_lock(&id->file_lock);
	f = __fcheck_files(id, (unsigned int)fd);
	spin_unlock(&id->file_lock);
	if (f != filp) {
		destroy = !dn_mark->dn;
		goto out;
	}

	__f_setown(filp, current->pids[PIDTYPE_PID].pid, PIDTYPE_PID, 0);

	if (attach_dn(dn, dn_mark, id, fd, filp, mask))
		dn = nullptr;
	dnotify_recalc_inode_mask(fsn_mark);
out:
	spin_unlock(&fsn_mark->lock);
	if (destroy)
		fsnotify_detach_mark(fsn_mark);
	mutex_unlock(&dnotify_group->mark_mutex);
	if (destroy)
		fsnotify_free_mark(fsn_mark);
	fsnotify_put_mark(fsn_mark);
out_err:
	if (new_fsn_mark)
		fsnotify_put_mark(new_fsn_mark);
	if (dn)
		kmem_cache_free(dnotify_struct_cache, dn);
	return error;
}

static int __init dnotify_init(void)
{
	dnotify_struct_cache = kmem_cache_create("dnotify_struct", sizeof(struct dnotify_struct),
						 0, SLAB_PANIC_ON_FAIL, nullptr);
	dnotify_mark_cache = kmem_cache_create("dnotify_mark", sizeof(struct dnotify_mark), 0,
					       SLAB_PANIC_ON_FAIL, nullptr);
	dnotify_group = fsnotify_alloc_group(&dnotify_fsnotify_ops);
	if (IS_ERR(dnotify_group))
		panic("unable to allocate fsnotify group for dnotify\n");
	return 0;
}
device_initcall(dnotify_init);

KOVRA_END_DECLS
