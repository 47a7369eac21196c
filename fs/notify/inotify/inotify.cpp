/* inotify: watches on files and directories by path.  An instance is a
 * notification group behind an anonymous-inode file; a watch is an inode
 * mark with a watch descriptor; reading returns whole inotify_event
 * records, each followed by its NUL-padded name.
 */
#include <kovra/fsnotify_backend.h>
#include <kovra/anon_inodes.h>
#include <kovra/bug.h>
#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/idr.h>
#include <kovra/init.h>
#include <kovra/inotify.h>
#include <kovra/kernel.h>
#include <kovra/namei.h>
#include <kovra/poll.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/sched_user.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/syscalls.h>
#include <kovra/uaccess.h>
#include <asm/uaccess.h>
#include <uapi/kovra/inotify.h>
#include <uapi/kovra/ioctls.h>

static_assert(sizeof(struct inotify_event) == 16);
static_assert(IN_ACCESS == FS_ACCESS && IN_MODIFY == FS_MODIFY && IN_ATTRIB == FS_ATTRIB &&
	      IN_CLOSE_WRITE == FS_CLOSE_WRITE && IN_CLOSE_NOWRITE == FS_CLOSE_NOWRITE &&
	      IN_OPEN == FS_OPEN && IN_MOVED_FROM == FS_MOVED_FROM &&
	      IN_MOVED_TO == FS_MOVED_TO && IN_CREATE == FS_CREATE && IN_DELETE == FS_DELETE &&
	      IN_DELETE_SELF == FS_DELETE_SELF && IN_MOVE_SELF == FS_MOVE_SELF &&
	      IN_UNMOUNT == FS_UNMOUNT && IN_Q_OVERFLOW == FS_Q_OVERFLOW &&
	      IN_IGNORED == FS_IN_IGNORED && IN_EXCL_UNLINK == FS_EXCL_UNLINK &&
	      IN_ISDIR == FS_ISDIR && IN_ONESHOT == FS_IN_ONESHOT);
static_assert(IN_NONBLOCK == O_NONBLOCK && IN_CLOEXEC == O_CLOEXEC);

/* What add_watch accepts, and what a record may report. */
#define ALL_INOTIFY_BITS	0xe700efffu
#define INOTIFY_USER_MASK	0x4000efffu

/* A queued event. */
struct inotify_event_info {
	struct fsnotify_event fse;
	int wd;
	u32 sync_cookie;
	int name_len;
	char name[];
};

/* A watch. */
struct inotify_inode_mark {
	struct fsnotify_mark fsn_mark;
	int wd;
};

KOVRA_BEGIN_DECLS

int inotify_max_user_instances = 128;
int inotify_max_user_watches = 8192;
int inotify_max_queued_events = 16384;

static struct kmem_cache *inotify_inode_mark_cachep __read_mostly;

static struct inotify_event_info *INOTIFY_E(struct fsnotify_event *fse)
{
	return container_of(fse, struct inotify_event_info, fse);
}

/* Events: handling, merging, freeing. */

static bool event_compare(struct fsnotify_event *old_fsn, struct fsnotify_event *new_fsn)
{
	struct inotify_event_info *old_, *new_;

	if (old_fsn->mask & FS_IN_IGNORED)
		return false;
	old_ = INOTIFY_E(old_fsn);
	new_ = INOTIFY_E(new_fsn);
	if (old_fsn->mask == new_fsn->mask && old_fsn->inode == new_fsn->inode &&
	    old_->name_len == new_->name_len &&
	    (!old_->name_len || !strcmp(old_->name, new_->name)))
		return true;
	return false;
}

/* Only the tail is compared. */
static int inotify_merge(struct list_head *list, struct fsnotify_event *event)
{
	struct fsnotify_event *last_event = list_last_entry(list, struct fsnotify_event, list);

	return event_compare(last_event, event);
}

static int inotify_handle_event(struct fsnotify_group *group, struct inode *inode,
				struct fsnotify_mark *inode_mark,
				struct fsnotify_mark *vfsmount_mark, u32 mask, const void *data,
				int data_type, const unsigned char *file_name, u32 cookie)
{
	struct inotify_inode_mark *i_mark;
	struct inotify_event_info *event;
	struct fsnotify_event *fsn_event;
	int len = 0;
	int alloc_len = sizeof(struct inotify_event_info);
	int ret;

	BUG_ON(vfsmount_mark);

	if ((inode_mark->mask & FS_EXCL_UNLINK) && data_type == FSNOTIFY_EVENT_PATH) {
		const struct path *path = (const struct path *)data;

		if (d_unlinked(path->dentry))
			return 0;
	}
	if (file_name) {
		len = (int)strlen((const char *)file_name);
		alloc_len += len + 1;
	}

	i_mark = container_of(inode_mark, struct inotify_inode_mark, fsn_mark);

	event = (struct inotify_event_info *)kmalloc(alloc_len, GFP_KERNEL);
	if (unlikely(!event))
		return -ENOMEM;

	fsn_event = &event->fse;
	fsnotify_init_event(fsn_event, inode, mask);
	event->wd = i_mark->wd;
	event->sync_cookie = cookie;
	event->name_len = len;
	if (len)
		strcpy(event->name, (const char *)file_name);

	ret = fsnotify_add_event(group, fsn_event, inotify_merge);
	if (ret)
		fsnotify_destroy_event(group, fsn_event);

	if (inode_mark->mask & FS_IN_ONESHOT)
		fsnotify_destroy_mark(inode_mark, group);
	return 0;
}

static void inotify_free_event(struct fsnotify_event *fsn_event)
{
	kfree(INOTIFY_E(fsn_event));
}

/* The descriptor map. */

static struct inotify_inode_mark *inotify_idr_find_locked(struct fsnotify_group *group, int wd)
	__must_hold(group->inotify_data.idr_lock)
{
	struct inotify_inode_mark *i_mark;

	i_mark = (struct inotify_inode_mark *)idr_find(&group->inotify_data.idr, wd);
	if (i_mark) {
		struct fsnotify_mark *fsn_mark = &i_mark->fsn_mark;

		fsnotify_get_mark(fsn_mark);
		/* One for the map, one for the caller. */
		BUG_ON(fsn_mark->refcnt.read() < 2);
	}
	return i_mark;
}

static struct inotify_inode_mark *inotify_idr_find(struct fsnotify_group *group, int wd)
{
	struct inotify_inode_mark *i_mark;

	spin_lock(&group->inotify_data.idr_lock);
	i_mark = inotify_idr_find_locked(group, wd);
	spin_unlock(&group->inotify_data.idr_lock);
	return i_mark;
}

static void inotify_remove_from_idr(struct fsnotify_group *group,
				    struct inotify_inode_mark *i_mark)
{
	struct idr *idr = &group->inotify_data.idr;
	struct inotify_inode_mark *found_i_mark = nullptr;
	int wd;

	spin_lock(&group->inotify_data.idr_lock);
	wd = i_mark->wd;

	if (wd == -1) {
		WARN_ONCE(1, "%s: i_mark=%p i_mark->wd=%d i_mark->group=%p i_mark->inode=%p\n",
			  __func__, i_mark, i_mark->wd, i_mark->fsn_mark.group,
			  i_mark->fsn_mark.inode);
		goto out;
	}

	found_i_mark = inotify_idr_find_locked(group, wd);
	if (unlikely(!found_i_mark)) {
		WARN_ONCE(1, "%s: i_mark=%p i_mark->wd=%d i_mark->group=%p i_mark->inode=%p\n",
			  __func__, i_mark, i_mark->wd, i_mark->fsn_mark.group,
			  i_mark->fsn_mark.inode);
		goto out;
	}

	if (unlikely(found_i_mark != i_mark)) {
		WARN_ONCE(1, "%s: i_mark=%p i_mark->wd=%d i_mark->group=%p mark->inode=%p "
			  "found_i_mark=%p found_i_mark->wd=%d found_i_mark->group=%p "
			  "found_i_mark->inode=%p\n",
			  __func__, i_mark, i_mark->wd, i_mark->fsn_mark.group,
			  i_mark->fsn_mark.inode, found_i_mark, found_i_mark->wd,
			  found_i_mark->fsn_mark.group, found_i_mark->fsn_mark.inode);
		goto out;
	}

	/* The map, the caller and the lookup above. */
	if (unlikely(i_mark->fsn_mark.refcnt.read() < 3)) {
		printk(KERN_ERR "%s: i_mark=%p i_mark->wd=%d i_mark->group=%p i_mark->inode=%p\n",
		       __func__, i_mark, i_mark->wd, i_mark->fsn_mark.group,
		       i_mark->fsn_mark.inode);
		BUG();
	}

	idr_remove(idr, wd);
	fsnotify_put_mark(&i_mark->fsn_mark);

out:
	i_mark->wd = -1;
	spin_unlock(&group->inotify_data.idr_lock);
	if (found_i_mark)
		fsnotify_put_mark(&found_i_mark->fsn_mark);
}

/* Every end of a watch: one IN_IGNORED, out of the map and the count. */
static void inotify_freeing_mark(struct fsnotify_mark *fsn_mark, struct fsnotify_group *group)
{
	struct inotify_inode_mark *i_mark;

	inotify_handle_event(group, nullptr, fsn_mark, nullptr, FS_IN_IGNORED, nullptr,
			     FSNOTIFY_EVENT_NONE, nullptr, 0);

	i_mark = container_of(fsn_mark, struct inotify_inode_mark, fsn_mark);
	inotify_remove_from_idr(group, i_mark);
	group->inotify_data.user->inotify_watches.dec();
}

static int idr_callback(int id, void *p, void *data)
{
	struct fsnotify_mark *fsn_mark = (struct fsnotify_mark *)p;
	struct fsnotify_group *group = (struct fsnotify_group *)data;

	WARN_ONCE(1, "inotify closing but id=%d for fsn_mark=%p in group=%p still in idr.  "
		  "Probably leaking memory\n", id, p, data);
	if (fsn_mark)
		printk(KERN_WARNING "fsn_mark->group=%p inode=%p wd=%d\n", fsn_mark->group,
		       fsn_mark->inode,
		       container_of(fsn_mark, struct inotify_inode_mark, fsn_mark)->wd);
	(void)group;
	return 0;
}

static void inotify_free_group_priv(struct fsnotify_group *group)
{
	idr_for_each(&group->inotify_data.idr, idr_callback, group);
	idr_destroy(&group->inotify_data.idr);
	if (group->inotify_data.user) {
		group->inotify_data.user->inotify_devs.dec();
		free_uid(group->inotify_data.user);
	}
}

static const struct fsnotify_ops inotify_fsnotify_ops = {
	.handle_event = inotify_handle_event,
	.free_group_priv = inotify_free_group_priv,
	.freeing_mark = inotify_freeing_mark,
	.free_event = inotify_free_event,
};

/* The instance file. */

static int round_event_name_len(struct fsnotify_event *fsn_event)
{
	struct inotify_event_info *event = INOTIFY_E(fsn_event);

	if (!event->name_len)
		return 0;
	return (int)round_up((unsigned int)event->name_len + 1, (unsigned int)sizeof(struct inotify_event));
}

static struct fsnotify_event *get_one_event(struct fsnotify_group *group, size_t count)
	__must_hold(group->notification_lock)
{
	size_t event_size = sizeof(struct inotify_event);
	struct fsnotify_event *event;

	if (fsnotify_notify_queue_is_empty(group))
		return nullptr;

	event = fsnotify_peek_first_event(group);
	event_size += round_event_name_len(event);
	if (event_size > count)
		return (struct fsnotify_event *)ERR_PTR(-EINVAL);

	fsnotify_remove_first_event(group);
	return event;
}

static ssize_t copy_event_to_user(struct fsnotify_group *group, struct fsnotify_event *fsn_event,
				  char __user *buf)
{
	struct inotify_event inotify_event;
	struct inotify_event_info *event = INOTIFY_E(fsn_event);
	size_t event_size = sizeof(struct inotify_event);
	size_t name_len, pad_name_len;

	name_len = (size_t)event->name_len;
	pad_name_len = (size_t)round_event_name_len(fsn_event);
	inotify_event.len = (u32)pad_name_len;
	inotify_event.mask = fsn_event->mask & INOTIFY_USER_MASK;
	inotify_event.wd = event->wd;
	inotify_event.cookie = event->sync_cookie;

	if (copy_to_user(buf, &inotify_event, event_size))
		return -EFAULT;
	buf += event_size;

	if (pad_name_len) {
		if (copy_to_user(buf, event->name, name_len))
			return -EFAULT;
		buf += name_len;
		if (clear_user(buf, (unsigned long)(pad_name_len - name_len)))
			return -EFAULT;
		event_size += pad_name_len;
	}
	return (ssize_t)event_size;
}

static ssize_t deliver_event(struct fsnotify_group *group, struct fsnotify_event *kevent,
			     char __user *buf)
{
	ssize_t ret = copy_event_to_user(group, kevent, buf);

	fsnotify_destroy_event(group, kevent);
	return ret;
}

static ssize_t inotify_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	return fsnotify_read_queue(file, buf, count, get_one_event, deliver_event);
}

static unsigned int inotify_poll(struct file *file, poll_table *wait)
{
	return fsnotify_queue_poll(file, wait);
}

static int event_user_size(struct fsnotify_event *fsn_event)
{
	return (int)sizeof(struct inotify_event) + round_event_name_len(fsn_event);
}

static long inotify_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return fsnotify_queue_ioctl(file, cmd, arg, event_user_size);
}

static int inotify_release(struct inode *ignored, struct file *file)
{
	struct fsnotify_group *group = (struct fsnotify_group *)file->private_data;

	fsnotify_destroy_group(group);
	return 0;
}

static void inotify_show_fdinfo(struct seq_file *m, struct file *f);

static const struct file_operations inotify_fops = {
	.llseek = noop_llseek,
	.read = inotify_read,
	.poll = inotify_poll,
	.unlocked_ioctl = inotify_ioctl,
	.compat_ioctl = inotify_ioctl,
	.release = inotify_release,
	.fasync = fsnotify_fasync,
	.show_fdinfo = inotify_show_fdinfo,
};

/* fdinfo: one line per live watch. */
static void inotify_show_fdinfo(struct seq_file *m, struct file *f)
{
	struct fsnotify_group *group = (struct fsnotify_group *)f->private_data;
	struct fsnotify_mark *mark;

	mutex_lock(&group->mark_mutex);
	list_for_each_entry(mark, &group->marks_list, g_list) {
		struct inotify_inode_mark *inode_mark;
		struct inode *inode;

		if (seq_has_overflowed(m))
			break;
		if (!(mark->flags & FSNOTIFY_MARK_FLAG_ALIVE) ||
		    !(mark->flags & FSNOTIFY_MARK_FLAG_INODE))
			continue;
		inode_mark = container_of(mark, struct inotify_inode_mark, fsn_mark);
		inode = igrab(mark->inode);
		if (!inode)
			continue;
		seq_printf(m, "inotify wd:%x ino:%lx sdev:%x mask:%x ignored_mask:%x ",
			   inode_mark->wd, inode->i_ino, inode->i_sb->s_dev,
			   mark->mask & IN_ALL_EVENTS, mark->ignored_mask);
		show_mark_fhandle(m, inode);
		seq_putc(m, '\n');
		iput(inode);
	}
	mutex_unlock(&group->mark_mutex);
}

/* Watches. */

static void inotify_free_mark(struct fsnotify_mark *fsn_mark)
{
	kmem_cache_free(inotify_inode_mark_cachep,
			container_of(fsn_mark, struct inotify_inode_mark, fsn_mark));
}

static u32 inotify_arg_to_mask(u32 arg)
{
	/* Every watch hears its own removal and unmount; a directory watch
	 * hears its children. */
	return (arg & (IN_ALL_EVENTS | IN_ONESHOT | IN_EXCL_UNLINK)) | FS_IN_IGNORED |
	       FS_EVENT_ON_CHILD | FS_UNMOUNT;
}

static int inotify_update_existing_watch(struct fsnotify_group *group, struct inode *inode,
					 u32 arg)
{
	struct fsnotify_mark *fsn_mark;
	struct inotify_inode_mark *i_mark;
	u32 old_mask, new_mask;
	u32 mask = inotify_arg_to_mask(arg);
	bool add = arg & IN_MASK_ADD;
	int ret;

	fsn_mark = fsnotify_find_inode_mark(group, inode);
	if (!fsn_mark)
		return -ENOENT;

	i_mark = container_of(fsn_mark, struct inotify_inode_mark, fsn_mark);

	spin_lock(&fsn_mark->lock);
	old_mask = fsn_mark->mask;
	if (add)
		mask |= old_mask;
	fsnotify_set_mark_mask_locked(fsn_mark, mask);
	new_mask = fsn_mark->mask;
	spin_unlock(&fsn_mark->lock);

	if (old_mask != new_mask) {
		bool dropped = (old_mask & ~new_mask);
		bool do_inode = (new_mask & ~inode->i_fsnotify_mask);

		if (dropped || do_inode)
			fsnotify_recalc_inode_mask(inode);
	}

	ret = i_mark->wd;
	fsnotify_put_mark(fsn_mark);
	return ret;
}

static int inotify_add_to_idr(struct idr *idr, spinlock_t *idr_lock,
			      struct inotify_inode_mark *i_mark)
{
	int ret;

	idr_preload(GFP_KERNEL);
	spin_lock(idr_lock);
	ret = idr_alloc_cyclic(idr, i_mark, 1, 0, GFP_NOWAIT);
	if (ret >= 0) {
		i_mark->wd = ret;
		fsnotify_get_mark(&i_mark->fsn_mark);	/* the map's */
	}
	spin_unlock(idr_lock);
	idr_preload_end();
	return ret < 0 ? ret : 0;
}

static int inotify_new_watch(struct fsnotify_group *group, struct inode *inode, u32 arg)
{
	struct inotify_inode_mark *tmp_i_mark;
	u32 mask = inotify_arg_to_mask(arg);
	struct idr *idr = &group->inotify_data.idr;
	spinlock_t *idr_lock = &group->inotify_data.idr_lock;
	int ret;

	tmp_i_mark = (struct inotify_inode_mark *)kmem_cache_alloc(inotify_inode_mark_cachep,
								   GFP_KERNEL);
	if (unlikely(!tmp_i_mark))
		return -ENOMEM;

	fsnotify_init_mark(&tmp_i_mark->fsn_mark, inotify_free_mark);
	tmp_i_mark->fsn_mark.mask = mask;
	tmp_i_mark->wd = -1;

	ret = -ENOSPC;
	if (group->inotify_data.user->inotify_watches.read() >= inotify_max_user_watches)
		goto out_err;

	ret = inotify_add_to_idr(idr, idr_lock, tmp_i_mark);
	if (ret)
		goto out_err;

	ret = fsnotify_add_mark_locked(&tmp_i_mark->fsn_mark, group, inode, nullptr, 0);
	if (ret) {
		inotify_remove_from_idr(group, tmp_i_mark);
		goto out_err;
	}

	group->inotify_data.user->inotify_watches.inc();
	ret = tmp_i_mark->wd;

out_err:
	fsnotify_put_mark(&tmp_i_mark->fsn_mark);
	return ret;
}

static int inotify_update_watch(struct fsnotify_group *group, struct inode *inode, u32 arg)
{
	int ret;

	mutex_lock(&group->mark_mutex);
	ret = inotify_update_existing_watch(group, inode, arg);
	if (ret == -ENOENT)
		ret = inotify_new_watch(group, inode, arg);
	mutex_unlock(&group->mark_mutex);
	return ret;
}

static struct fsnotify_group *inotify_new_group(unsigned int max_events)
{
	struct fsnotify_group *group;
	struct inotify_event_info *oevent;
	struct user_struct *user;

	group = fsnotify_alloc_group(&inotify_fsnotify_ops);
	if (IS_ERR(group))
		return group;

	oevent = (struct inotify_event_info *)kmalloc(sizeof(struct inotify_event_info),
						      GFP_KERNEL);
	if (unlikely(!oevent)) {
		fsnotify_destroy_group(group);
		return (struct fsnotify_group *)ERR_PTR(-ENOMEM);
	}
	group->overflow_event = &oevent->fse;
	fsnotify_init_event(group->overflow_event, nullptr, FS_Q_OVERFLOW);
	oevent->wd = -1;
	oevent->sync_cookie = 0;
	oevent->name_len = 0;

	group->max_events = max_events;

	spin_lock_init(&group->inotify_data.idr_lock);
	idr_init(&group->inotify_data.idr);
	user = get_uid(current_cred()->user);
	group->inotify_data.user = user;

	if (user->inotify_devs.inc_return() > inotify_max_user_instances) {
		fsnotify_destroy_group(group);
		return (struct fsnotify_group *)ERR_PTR(-EMFILE);
	}
	return group;
}

long sys_inotify_init1(int flags)
{
	struct fsnotify_group *group;
	int ret;

	if (flags & ~(IN_CLOEXEC | IN_NONBLOCK))
		return -EINVAL;

	group = inotify_new_group((unsigned int)inotify_max_queued_events);
	if (IS_ERR(group))
		return PTR_ERR(group);

	ret = anon_inode_getfd("inotify", &inotify_fops, group, O_RDONLY | flags);
	if (ret < 0)
		fsnotify_destroy_group(group);
	return ret;
}

long sys_inotify_init(void)
{
	return sys_inotify_init1(0);
}

long sys_inotify_add_watch(int fd, const char __user *pathname, u32 mask)
{
	struct fsnotify_group *group;
	struct inode *inode;
	struct path path;
	struct fd f;
	unsigned int flags = 0;
	long ret;

	if (unlikely(!(mask & ALL_INOTIFY_BITS)) || (mask & ~ALL_INOTIFY_BITS))
		return -EINVAL;

	f = fdget((unsigned int)fd);
	if (unlikely(!f.file))
		return -EBADF;

	if (unlikely(f.file->f_op != &inotify_fops)) {
		ret = -EINVAL;
		goto fput_and_out;
	}

	if (!(mask & IN_DONT_FOLLOW))
		flags |= LK_FOLLOW;
	if (mask & IN_ONLYDIR)
		flags |= LK_DIRECTORY;

	ret = user_path_at(AT_FDCWD, pathname, flags, &path);
	if (ret)
		goto fput_and_out;
	ret = inode_permission(path.dentry->d_inode, PERM_READ);
	if (ret)
		goto path_out;

	inode = path.dentry->d_inode;
	group = (struct fsnotify_group *)f.file->private_data;
	ret = inotify_update_watch(group, inode, mask);
path_out:
	path_put(&path);
fput_and_out:
	fdput(f);
	return ret;
}

long sys_inotify_rm_watch(int fd, int wd)
{
	struct fsnotify_group *group;
	struct inotify_inode_mark *i_mark;
	struct fd f;
	long ret = 0;

	f = fdget((unsigned int)fd);
	if (unlikely(!f.file))
		return -EBADF;

	ret = -EINVAL;
	if (unlikely(f.file->f_op != &inotify_fops))
		goto out;

	group = (struct fsnotify_group *)f.file->private_data;
	i_mark = inotify_idr_find(group, wd);
	if (unlikely(!i_mark))
		goto out;

	ret = 0;
	fsnotify_destroy_mark(&i_mark->fsn_mark, group);
	fsnotify_put_mark(&i_mark->fsn_mark);
out:
	fdput(f);
	return ret;
}

static int __init inotify_user_setup(void)
{
	inotify_inode_mark_cachep = kmem_cache_create("inotify_inode_mark",
						      sizeof(struct inotify_inode_mark), 8,
						      SLAB_PANIC_ON_FAIL, nullptr);
	inotify_max_queued_events = 16384;
	inotify_max_user_instances = 128;
	inotify_max_user_watches = 8192;
	return 0;
}
fs_initcall(inotify_user_setup);

KOVRA_END_DECLS
