/* fanotify: whole-system listeners.  Each event hands the listener an
 * open descriptor of the object; permission events hold the opening or
 * reading task until the listener writes FAN_ALLOW or FAN_DENY (or goes
 * away).  Marks sit on inodes or on mounts.
 */
#include <kovra/fsnotify_backend.h>
#include <kovra/anon_inodes.h>
#include <kovra/bug.h>
#include <kovra/capability.h>
#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/pid.h>
#include <kovra/poll.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/sched_user.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/stat.h>
#include <kovra/string.h>
#include <kovra/syscalls.h>
#include <kovra/taint.h>
#include <kovra/uaccess.h>
#include <asm/uaccess.h>
#include <uapi/kovra/fanotify.h>
#include <uapi/kovra/fcntl.h>
#include <uapi/kovra/ioctls.h>

static_assert(sizeof(struct fanotify_event_metadata) == 24);
static_assert(offsetof(struct fanotify_event_metadata, mask) == 8);
static_assert(offsetof(struct fanotify_event_metadata, fd) == 16);
static_assert(offsetof(struct fanotify_event_metadata, pid) == 20);
static_assert(sizeof(struct fanotify_response) == 8);
static_assert(FAN_ACCESS == FS_ACCESS && FAN_MODIFY == FS_MODIFY &&
	      FAN_CLOSE_WRITE == FS_CLOSE_WRITE && FAN_CLOSE_NOWRITE == FS_CLOSE_NOWRITE &&
	      FAN_OPEN == FS_OPEN && FAN_Q_OVERFLOW == FS_Q_OVERFLOW &&
	      FAN_OPEN_PERM == FS_OPEN_PERM && FAN_ACCESS_PERM == FS_ACCESS_PERM &&
	      FAN_EVENT_ON_CHILD == FS_EVENT_ON_CHILD && FAN_ONDIR == FS_ISDIR);

#define FAN_ALL_EVENTS		0x0000003bu
#define FAN_ALL_PERM_EVENTS	0x00030000u
#define FAN_ALL_OUTGOING_EVENTS	0x0003403bu
#define FAN_ALL_MARK_EVENTS	0x0803003bu
#define FAN_ALL_INIT_FLAGS	0x0000003fu
#define FAN_ALL_CLASS_BITS	0x0000000cu
#define FAN_ALL_MARK_FLAGS	0x000000ffu
#define FAN_MARK_ONDIR		0x00000100u
#define FAN_EVENT_F_FLAGS	0x001c9c03u
#define FAN_EVENT_METADATA_LEN	sizeof(struct fanotify_event_metadata)

#define FANOTIFY_DEFAULT_MAX_EVENTS	16384
#define FANOTIFY_DEFAULT_MAX_MARKS	8192
#define FANOTIFY_DEFAULT_MAX_LISTENERS	128

struct fanotify_event_info {
	struct fsnotify_event fse;
	struct path path;
	struct pid *tgid;
};

struct fanotify_perm_event_info {
	struct fanotify_event_info fae;
	int response;
	int fd;
};

KOVRA_BEGIN_DECLS

static struct kmem_cache *fanotify_mark_cache __read_mostly;
static struct kmem_cache *fanotify_event_cachep __read_mostly;
static struct kmem_cache *fanotify_perm_event_cachep __read_mostly;

static struct fanotify_group_private_data *FAN_DATA(struct fsnotify_group *group)
{
	return &group->fanotify_data;
}

static struct fanotify_event_info *FANOTIFY_E(struct fsnotify_event *fse)
{
	return container_of(fse, struct fanotify_event_info, fse);
}

static struct fanotify_perm_event_info *FANOTIFY_PE(struct fsnotify_event *fse)
{
	return container_of(fse, struct fanotify_perm_event_info, fae.fse);
}

static bool fanotify_is_perm_event(u32 mask)
{
	return mask & FAN_ALL_PERM_EVENTS;
}

/* Events. */

static bool should_merge(struct fsnotify_event *old_fsn, struct fsnotify_event *new_fsn)
{
	struct fanotify_event_info *old_, *new_;

	old_ = FANOTIFY_E(old_fsn);
	new_ = FANOTIFY_E(new_fsn);
	return old_fsn->inode == new_fsn->inode && old_->tgid == new_->tgid &&
	       old_->path.mnt == new_->path.mnt && old_->path.dentry == new_->path.dentry;
}

/* Newest first; permission events are never folded. */
static int fanotify_merge(struct list_head *list, struct fsnotify_event *event)
{
	struct fsnotify_event *test_event;

	if (fanotify_is_perm_event(event->mask))
		return 0;

	list_for_each_entry_reverse(test_event, list, list) {
		if (should_merge(test_event, event)) {
			test_event->mask |= event->mask;
			return 1;
		}
	}
	return 0;
}

static int fanotify_get_response(struct fsnotify_group *group,
				 struct fanotify_perm_event_info *event)
{
	int ret;

	wait_event(FAN_DATA(group)->access_waitq, READ_ONCE(event->response));

	switch (event->response) {
	case FAN_ALLOW:
		ret = 0;
		break;
	case FAN_DENY:
	default:
		ret = -EPERM;
	}
	event->response = 0;
	return ret;
}

static bool fanotify_should_send_event(struct fsnotify_mark *inode_mark,
				       struct fsnotify_mark *vfsmnt_mark, u32 event_mask,
				       const void *data, int data_type)
{
	u32 marks_mask, marks_ignored_mask;
	const struct path *path = (const struct path *)data;

	if (data_type != FSNOTIFY_EVENT_PATH)
		return false;
	/* Regular files and directories only. */
	if (!path->dentry->d_inode)
		return false;
	if (!d_is_dir(path->dentry) && !d_is_reg(path->dentry))
		return false;

	if (inode_mark && vfsmnt_mark) {
		marks_mask = vfsmnt_mark->mask | inode_mark->mask;
		marks_ignored_mask = vfsmnt_mark->ignored_mask | inode_mark->ignored_mask;
	} else if (inode_mark) {
		/* A child's event reaches a directory mark only when it
		 * asked for its children. */
		if ((event_mask & FS_EVENT_ON_CHILD) && !(inode_mark->mask & FS_EVENT_ON_CHILD))
			return false;
		marks_mask = inode_mark->mask;
		marks_ignored_mask = inode_mark->ignored_mask;
	} else if (vfsmnt_mark) {
		marks_mask = vfsmnt_mark->mask;
		marks_ignored_mask = vfsmnt_mark->ignored_mask;
	} else {
		BUG();
		return false;
	}

	if (d_is_dir(path->dentry) && !(marks_mask & FS_ISDIR & ~marks_ignored_mask))
		return false;

	return event_mask & FAN_ALL_OUTGOING_EVENTS & marks_mask & ~marks_ignored_mask;
}

static struct fanotify_event_info *fanotify_alloc_event(struct inode *inode, u32 mask,
							const struct path *path)
{
	struct fanotify_event_info *event;

	if (fanotify_is_perm_event(mask)) {
		struct fanotify_perm_event_info *pevent;

		pevent = (struct fanotify_perm_event_info *)kmem_cache_alloc(
			fanotify_perm_event_cachep, GFP_KERNEL);
		if (!pevent)
			return nullptr;
		event = &pevent->fae;
		pevent->response = 0;
		pevent->fd = -1;
	} else {
		event = (struct fanotify_event_info *)kmem_cache_alloc(fanotify_event_cachep,
								       GFP_KERNEL);
		if (!event)
			return nullptr;
	}

	fsnotify_init_event(&event->fse, inode, mask);
	event->tgid = get_pid(current->group_leader->pids[PIDTYPE_PID].pid);
	if (path) {
		event->path = *path;
		path_get(&event->path);
	} else {
		event->path.mnt = nullptr;
		event->path.dentry = nullptr;
	}
	return event;
}

static int fanotify_handle_event(struct fsnotify_group *group, struct inode *inode,
				 struct fsnotify_mark *inode_mark,
				 struct fsnotify_mark *fanotify_mark, u32 mask, const void *data,
				 int data_type, const unsigned char *file_name, u32 cookie)
{
	struct fanotify_event_info *event;
	struct fsnotify_event *fsn_event;
	int ret;

	if (!fanotify_should_send_event(inode_mark, fanotify_mark, mask, data, data_type))
		return 0;

	event = fanotify_alloc_event(inode, mask, (const struct path *)data);
	if (unlikely(!event))
		return -ENOMEM;

	fsn_event = &event->fse;
	ret = fsnotify_add_event(group, fsn_event, fanotify_merge);
	if (ret) {
		/* Permission events are never merged. */
		BUG_ON(ret == 1 && fanotify_is_perm_event(mask));
		fsnotify_destroy_event(group, fsn_event);
		return 0;
	}

	if (fanotify_is_perm_event(mask)) {
		ret = fanotify_get_response(group, FANOTIFY_PE(fsn_event));
		fsnotify_destroy_event(group, fsn_event);
	}
	return ret;
}

static void fanotify_free_group_priv(struct fsnotify_group *group)
{
	struct fanotify_group_private_data *data = FAN_DATA(group);

	if (data->user) {
		data->user->fanotify_listeners.dec();
		free_uid(data->user);
	}
}

static void fanotify_free_event(struct fsnotify_event *fsn_event)
{
	struct fanotify_event_info *event = FANOTIFY_E(fsn_event);

	if (event->path.dentry)
		path_put(&event->path);
	put_pid(event->tgid);
	if (fanotify_is_perm_event(fsn_event->mask))
		kmem_cache_free(fanotify_perm_event_cachep, FANOTIFY_PE(fsn_event));
	else
		kmem_cache_free(fanotify_event_cachep, event);
}

static const struct fsnotify_ops fanotify_fsnotify_ops = {
	.handle_event = fanotify_handle_event,
	.free_group_priv = fanotify_free_group_priv,
	.free_event = fanotify_free_event,
};

/* The listener file. */

static struct fsnotify_event *get_one_event(struct fsnotify_group *group, size_t count)
	__must_hold(group->notification_lock)
{
	if (fsnotify_notify_queue_is_empty(group))
		return nullptr;
	if (FAN_EVENT_METADATA_LEN > count)
		return (struct fsnotify_event *)ERR_PTR(-EINVAL);
	return fsnotify_remove_first_event(group);
}

static int create_fd(struct fsnotify_group *group, struct fanotify_event_info *event,
		     struct file **file)
{
	struct file *new_file;
	int client_fd;

	client_fd = get_unused_fd_flags((unsigned)FAN_DATA(group)->f_flags);
	if (client_fd < 0)
		return client_fd;

	if (event->path.dentry && event->path.mnt) {
		new_file = dentry_open(&event->path, FAN_DATA(group)->f_flags | FILE_MODE_NO_NOTIFY,
				       current_cred());
	} else {
		new_file = (struct file *)ERR_PTR(-EOVERFLOW);
	}
	if (IS_ERR(new_file)) {
		put_unused_fd((unsigned)client_fd);
		client_fd = (int)PTR_ERR(new_file);
	} else {
		*file = new_file;
	}
	return client_fd;
}

static ssize_t copy_event_to_user(struct fsnotify_group *group, struct fsnotify_event *fsn_event,
				  char __user *buf)
{
	struct fanotify_event_metadata metadata;
	struct fanotify_event_info *event = FANOTIFY_E(fsn_event);
	struct file *f = nullptr;
	int fd;

	memset(&metadata, 0, sizeof(metadata));
	metadata.event_len = FAN_EVENT_METADATA_LEN;
	metadata.metadata_len = FAN_EVENT_METADATA_LEN;
	metadata.vers = FANOTIFY_METADATA_VERSION;
	metadata.mask = fsn_event->mask & FAN_ALL_OUTGOING_EVENTS;
	metadata.pid = pid_vnr(event->tgid);
	if (unlikely(fsn_event->mask & FAN_Q_OVERFLOW)) {
		fd = FAN_NOFD;
	} else {
		fd = create_fd(group, event, &f);
		if (fd < 0)
			return fd;
	}
	metadata.fd = fd;

	if (copy_to_user(buf, &metadata, FAN_EVENT_METADATA_LEN))
		goto out_close_fd;

	if (fanotify_is_perm_event(fsn_event->mask))
		FANOTIFY_PE(fsn_event)->fd = fd;
	if (fd != FAN_NOFD)
		fd_install((unsigned)fd, f);
	return FAN_EVENT_METADATA_LEN;

out_close_fd:
	if (fd != FAN_NOFD) {
		put_unused_fd((unsigned)fd);
		fput(f);
	}
	return -EFAULT;
}

static unsigned int fanotify_poll(struct file *file, poll_table *wait)
{
	return fsnotify_queue_poll(file, wait);
}

/* A delivered permission event waits on access_list for its answer; one
 * that could not be delivered is denied. */
static ssize_t deliver_event(struct fsnotify_group *group, struct fsnotify_event *kevent,
			     char __user *buf)
{
	ssize_t ret = copy_event_to_user(group, kevent, buf);

	if (!fanotify_is_perm_event(kevent->mask)) {
		fsnotify_destroy_event(group, kevent);
	} else if (ret <= 0) {
		FANOTIFY_PE(kevent)->response = FAN_DENY;
		wake_up(&FAN_DATA(group)->access_waitq);
	} else {
		spin_lock(&group->notification_lock);
		list_add_tail(&kevent->list, &FAN_DATA(group)->access_list);
		spin_unlock(&group->notification_lock);
	}
	return ret;
}

static ssize_t fanotify_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	return fsnotify_read_queue(file, buf, count, get_one_event, deliver_event);
}

static int process_access_response(struct fsnotify_group *group,
				   struct fanotify_response *response_struct)
{
	struct fanotify_perm_event_info *event;
	int fd = response_struct->fd;
	int response = (int)response_struct->response;

	switch (response) {
	case FAN_ALLOW:
	case FAN_DENY:
		break;
	default:
		return -EINVAL;
	}
	if (fd < 0)
		return -EINVAL;

	spin_lock(&group->notification_lock);
	list_for_each_entry(event, &FAN_DATA(group)->access_list, fae.fse.list) {
		if (event->fd != fd)
			continue;
		list_del_init(&event->fae.fse.list);
		spin_unlock(&group->notification_lock);
		event->response = response;
		wake_up(&FAN_DATA(group)->access_waitq);
		return 0;
	}
	spin_unlock(&group->notification_lock);
	return -ENOENT;
}

static ssize_t fanotify_write(struct file *file, const char __user *buf, size_t count,
			      loff_t *pos)
{
	struct fanotify_response response = { .fd = -1, .response = (unsigned int)-1 };
	struct fsnotify_group *group = (struct fsnotify_group *)file->private_data;
	int ret;

	if (count > sizeof(response))
		count = sizeof(response);
	if (copy_from_user(&response, buf, count))
		return -EFAULT;

	ret = process_access_response(group, &response);
	if (ret < 0)
		return ret;
	return (ssize_t)count;
}

static int fanotify_release(struct inode *ignored, struct file *file)
{
	struct fsnotify_group *group = (struct fsnotify_group *)file->private_data;
	struct fanotify_perm_event_info *event, *next;
	struct fsnotify_event *fsn_event;

	fsnotify_group_stop_queueing(group);

	spin_lock(&group->notification_lock);
	list_for_each_entry_safe(event, next, &FAN_DATA(group)->access_list, fae.fse.list) {
		list_del_init(&event->fae.fse.list);
		event->response = FAN_ALLOW;
	}
	/* Queued permission events are allowed; their tasks free them. */
	while (!fsnotify_notify_queue_is_empty(group)) {
		fsn_event = fsnotify_remove_first_event(group);
		if (!(fsn_event->mask & FAN_ALL_PERM_EVENTS)) {
			spin_unlock(&group->notification_lock);
			fsnotify_destroy_event(group, fsn_event);
			spin_lock(&group->notification_lock);
		} else {
			FANOTIFY_PE(fsn_event)->response = FAN_ALLOW;
		}
	}
	spin_unlock(&group->notification_lock);

	wake_up(&FAN_DATA(group)->access_waitq);
	fsnotify_destroy_group(group);
	return 0;
}

static int event_user_size(struct fsnotify_event *fsn_event)
{
	return (int)FAN_EVENT_METADATA_LEN;
}

static long fanotify_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return fsnotify_queue_ioctl(file, cmd, arg, event_user_size);
}

static void fanotify_show_fdinfo(struct seq_file *m, struct file *f)
{
	struct fsnotify_group *group = (struct fsnotify_group *)f->private_data;
	struct fsnotify_mark *mark;
	unsigned int flags = 0;

	switch (group->priority) {
	case 1:
		flags |= FAN_CLASS_CONTENT;
		break;
	case 2:
		flags |= FAN_CLASS_PRE_CONTENT;
		break;
	}
	if (group->max_events == 0xffffffffu)
		flags |= FAN_UNLIMITED_QUEUE;
	if (FAN_DATA(group)->max_marks == 0xffffffffu)
		flags |= FAN_UNLIMITED_MARKS;
	seq_printf(m, "fanotify flags:%x event-flags:%x\n", flags, FAN_DATA(group)->f_flags);

	mutex_lock(&group->mark_mutex);
	list_for_each_entry(mark, &group->marks_list, g_list) {
		unsigned int mflags = 0;

		if (seq_has_overflowed(m))
			break;
		if (!(mark->flags & FSNOTIFY_MARK_FLAG_ALIVE))
			continue;
		if (mark->flags & FSNOTIFY_MARK_FLAG_IGNORED_SURV_MODIFY)
			mflags |= FAN_MARK_IGNORED_SURV_MODIFY;

		if (mark->flags & FSNOTIFY_MARK_FLAG_INODE) {
			struct inode *inode = igrab(mark->inode);

			if (!inode)
				continue;
			seq_printf(m, "fanotify ino:%lx sdev:%x mflags:%x mask:%x ignored_mask:%x ",
				   inode->i_ino, inode->i_sb->s_dev, mflags, mark->mask,
				   mark->ignored_mask);
			show_mark_fhandle(m, inode);
			seq_putc(m, '\n');
			iput(inode);
		} else if (mark->flags & FSNOTIFY_MARK_FLAG_VFSMOUNT) {
			struct mount *mnt = real_mount(mark->mnt);

			seq_printf(m, "fanotify mnt_id:%x mflags:%x mask:%x ignored_mask:%x\n",
				   mnt->mnt_id, mflags, mark->mask, mark->ignored_mask);
		}
	}
	mutex_unlock(&group->mark_mutex);
}

static const struct file_operations fanotify_fops = {
	.llseek = noop_llseek,
	.read = fanotify_read,
	.write = fanotify_write,
	.poll = fanotify_poll,
	.unlocked_ioctl = fanotify_ioctl,
	.compat_ioctl = fanotify_ioctl,
	.release = fanotify_release,
	.show_fdinfo = fanotify_show_fdinfo,
};

/* Marks. */

static void fanotify_free_mark(struct fsnotify_mark *fsn_mark)
{
	kmem_cache_free(fanotify_mark_cache, fsn_mark);
}

static int fanotify_find_path(int dfd, const char __user *filename, struct path *path,
			      unsigned int flags)
{
	int ret;

	if (!filename) {
		struct fd f = fdget((unsigned int)dfd);

		ret = -EBADF;
		if (!f.file)
			return ret;
		ret = -ENOTDIR;
		if ((flags & FAN_MARK_ONLYDIR) && !S_ISDIR(file_inode(f.file)->i_mode)) {
			fdput(f);
			return ret;
		}
		*path = f.file->f_path;
		path_get(path);
		fdput(f);
	} else {
		unsigned int lookup_flags = 0;

		if (!(flags & FAN_MARK_DONT_FOLLOW))
			lookup_flags |= LK_FOLLOW;
		if (flags & FAN_MARK_ONLYDIR)
			lookup_flags |= LK_DIRECTORY;
		ret = user_path_at(dfd, filename, lookup_flags, path);
		if (ret)
			return ret;
	}

	ret = inode_permission(path->dentry->d_inode, PERM_READ);
	if (ret)
		path_put(path);
	return ret;
}

static u32 fanotify_mark_remove_from_mask(struct fsnotify_mark *fsn_mark, u32 mask,
					  unsigned int flags, int *destroy)
{
	u32 oldmask = 0;

	spin_lock(&fsn_mark->lock);
	if (!(flags & FAN_MARK_IGNORED_MASK)) {
		u32 tmask = fsn_mark->mask & ~mask;

		if (flags & FAN_MARK_ONDIR)
			tmask &= ~FAN_ONDIR;
		oldmask = fsn_mark->mask;
		fsnotify_set_mark_mask_locked(fsn_mark, tmask);
	} else {
		u32 tmask = fsn_mark->ignored_mask & ~mask;

		if (flags & FAN_MARK_ONDIR)
			tmask &= ~FAN_ONDIR;
		fsnotify_set_mark_ignored_mask_locked(fsn_mark, tmask);
	}
	*destroy = !(fsn_mark->mask | fsn_mark->ignored_mask);
	spin_unlock(&fsn_mark->lock);
	return mask & oldmask;
}

static u32 fanotify_mark_add_to_mask(struct fsnotify_mark *fsn_mark, u32 mask, unsigned int flags)
{
	u32 oldmask = (u32)-1;

	spin_lock(&fsn_mark->lock);
	if (!(flags & FAN_MARK_IGNORED_MASK)) {
		u32 tmask = fsn_mark->mask | mask;

		if (flags & FAN_MARK_ONDIR)
			tmask |= FAN_ONDIR;
		oldmask = fsn_mark->mask;
		fsnotify_set_mark_mask_locked(fsn_mark, tmask);
	} else {
		u32 tmask = fsn_mark->ignored_mask | mask;

		if (flags & FAN_MARK_ONDIR)
			tmask |= FAN_ONDIR;
		fsnotify_set_mark_ignored_mask_locked(fsn_mark, tmask);
		if (flags & FAN_MARK_IGNORED_SURV_MODIFY)
			fsn_mark->flags |= FSNOTIFY_MARK_FLAG_IGNORED_SURV_MODIFY;
	}
	spin_unlock(&fsn_mark->lock);
	return mask & ~oldmask;
}

static struct fsnotify_mark *fanotify_add_new_mark(struct fsnotify_group *group,
						   struct inode *inode, struct vfsmount *mnt)
{
	struct fsnotify_mark *mark;
	int ret;

	if ((unsigned int)group->num_marks.read() > FAN_DATA(group)->max_marks)
		return (struct fsnotify_mark *)ERR_PTR(-ENOSPC);

	mark = (struct fsnotify_mark *)kmem_cache_alloc(fanotify_mark_cache, GFP_KERNEL);
	if (!mark)
		return (struct fsnotify_mark *)ERR_PTR(-ENOMEM);

	fsnotify_init_mark(mark, fanotify_free_mark);
	ret = fsnotify_add_mark_locked(mark, group, inode, mnt, 0);
	if (ret) {
		fsnotify_put_mark(mark);
		return (struct fsnotify_mark *)ERR_PTR(ret);
	}
	return mark;
}

static int fanotify_add_mark(struct fsnotify_group *group, struct inode *inode,
			     struct vfsmount *mnt, u32 mask, unsigned int flags)
{
	struct fsnotify_mark *fsn_mark;
	u32 added;

	/* The next write would clear the ignored mask anyway. */
	if (inode && (flags & FAN_MARK_IGNORED_MASK) && !(flags & FAN_MARK_IGNORED_SURV_MODIFY) &&
	    inode->i_writecount.read() > 0)
		return 0;

	mutex_lock(&group->mark_mutex);
	fsn_mark = inode ? fsnotify_find_inode_mark(group, inode)
			 : fsnotify_find_vfsmount_mark(group, mnt);
	if (!fsn_mark) {
		fsn_mark = fanotify_add_new_mark(group, inode, mnt);
		if (IS_ERR(fsn_mark)) {
			mutex_unlock(&group->mark_mutex);
			return (int)PTR_ERR(fsn_mark);
		}
	}
	added = fanotify_mark_add_to_mask(fsn_mark, mask, flags);
	mutex_unlock(&group->mark_mutex);

	if (inode) {
		if (added & ~inode->i_fsnotify_mask)
			fsnotify_recalc_inode_mask(inode);
	} else {
		if (added & ~real_mount(mnt)->mnt_fsnotify_mask)
			fsnotify_recalc_vfsmount_mask(mnt);
	}
	fsnotify_put_mark(fsn_mark);
	return 0;
}

static int fanotify_remove_object_mark(struct fsnotify_group *group, struct inode *inode,
				       struct vfsmount *mnt, u32 mask, unsigned int flags)
{
	struct fsnotify_mark *fsn_mark;
	int destroy_mark;
	u32 removed;

	mutex_lock(&group->mark_mutex);
	fsn_mark = inode ? fsnotify_find_inode_mark(group, inode)
			 : fsnotify_find_vfsmount_mark(group, mnt);
	if (!fsn_mark) {
		mutex_unlock(&group->mark_mutex);
		return -ENOENT;
	}
	removed = fanotify_mark_remove_from_mask(fsn_mark, mask, flags, &destroy_mark);
	if (destroy_mark)
		fsnotify_detach_mark(fsn_mark);
	mutex_unlock(&group->mark_mutex);
	if (destroy_mark)
		fsnotify_free_mark(fsn_mark);
	fsnotify_put_mark(fsn_mark);

	if (inode) {
		if (removed & inode->i_fsnotify_mask)
			fsnotify_recalc_inode_mask(inode);
	} else {
		if (removed & real_mount(mnt)->mnt_fsnotify_mask)
			fsnotify_recalc_vfsmount_mask(mnt);
	}
	return 0;
}

long sys_fanotify_init(unsigned int flags, unsigned int event_f_flags)
{
	struct fsnotify_group *group;
	struct fanotify_group_private_data *data;
	struct fanotify_event_info *oevent;
	struct user_struct *user;
	int f_flags, fd;

	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (flags & ~FAN_ALL_INIT_FLAGS)
		return -EINVAL;
	if (event_f_flags & ~FAN_EVENT_F_FLAGS)
		return -EINVAL;
	switch (event_f_flags & O_ACCMODE) {
	case O_RDONLY:
	case O_RDWR:
	case O_WRONLY:
		break;
	default:
		return -EINVAL;
	}

	user = get_uid(current_cred()->user);
	if (user->fanotify_listeners.read() > FANOTIFY_DEFAULT_MAX_LISTENERS) {
		free_uid(user);
		return -EMFILE;
	}

	f_flags = O_RDWR | FILE_MODE_NO_NOTIFY;
	if (flags & FAN_CLOEXEC)
		f_flags |= O_CLOEXEC;
	if (flags & FAN_NONBLOCK)
		f_flags |= O_NONBLOCK;

	group = fsnotify_alloc_group(&fanotify_fsnotify_ops);
	if (IS_ERR(group)) {
		free_uid(user);
		return PTR_ERR(group);
	}
	data = FAN_DATA(group);
	data->user = user;
	INIT_LIST_HEAD(&data->access_list);
	init_waitqueue_head(&data->access_waitq);
	user->fanotify_listeners.inc();

	oevent = fanotify_alloc_event(nullptr, FS_Q_OVERFLOW, nullptr);
	if (unlikely(!oevent)) {
		fd = -ENOMEM;
		goto out_destroy_group;
	}
	group->overflow_event = &oevent->fse;

	data->f_flags = (int)(event_f_flags | O_LARGEFILE);

	switch (flags & FAN_ALL_CLASS_BITS) {
	case FAN_CLASS_NOTIF:
		group->priority = 0;
		break;
	case FAN_CLASS_CONTENT:
		group->priority = 1;
		break;
	case FAN_CLASS_PRE_CONTENT:
		group->priority = 2;
		break;
	default:
		fd = -EINVAL;
		goto out_destroy_group;
	}

	if (flags & FAN_UNLIMITED_QUEUE) {
		fd = -EPERM;
		if (!capable(CAP_SYS_ADMIN))
			goto out_destroy_group;
		group->max_events = 0xffffffffu;
	} else {
		group->max_events = FANOTIFY_DEFAULT_MAX_EVENTS;
	}

	if (flags & FAN_UNLIMITED_MARKS) {
		fd = -EPERM;
		if (!capable(CAP_SYS_ADMIN))
			goto out_destroy_group;
		data->max_marks = 0xffffffffu;
	} else {
		data->max_marks = FANOTIFY_DEFAULT_MAX_MARKS;
	}

	fd = anon_inode_getfd("[fanotify]", &fanotify_fops, group, f_flags);
	if (fd < 0)
		goto out_destroy_group;
	return fd;

out_destroy_group:
	fsnotify_destroy_group(group);
	return fd;
}

long sys_fanotify_mark(int fanotify_fd, unsigned int flags, u64 mask, int dfd,
		       const char __user *pathname)
{
	struct inode *inode = nullptr;
	struct vfsmount *mnt = nullptr;
	struct fsnotify_group *group;
	struct fd f;
	struct path path;
	u32 mask32;
	long ret;

	if (mask & ((u64)0xffffffff << 32))
		return -EINVAL;
	if (flags & ~FAN_ALL_MARK_FLAGS)
		return -EINVAL;
	switch (flags & (FAN_MARK_ADD | FAN_MARK_REMOVE | FAN_MARK_FLUSH)) {
	case FAN_MARK_ADD:
	case FAN_MARK_REMOVE:
		if (!mask)
			return -EINVAL;
		break;
	case FAN_MARK_FLUSH:
		if (flags & ~(FAN_MARK_MOUNT | FAN_MARK_FLUSH))
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}

	mask32 = (u32)mask;
	if (mask32 & FAN_ONDIR) {
		flags |= FAN_MARK_ONDIR;
		mask32 &= ~FAN_ONDIR;
	}
	if (mask32 & ~FAN_ALL_MARK_EVENTS)
		return -EINVAL;

	if (mask32 & FAN_ALL_PERM_EVENTS) {
		pr_warn_once("%s (%d): Using fanotify permission checks may lead to deadlock; "
			     "tainting kernel\n", current->comm, current->pid);
		add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	}

	f = fdget((unsigned int)fanotify_fd);
	if (unlikely(!f.file))
		return -EBADF;

	ret = -EINVAL;
	if (unlikely(f.file->f_op != &fanotify_fops))
		goto fput_and_out;
	group = (struct fsnotify_group *)f.file->private_data;

	if ((mask32 & FAN_ALL_PERM_EVENTS) && group->priority == 0)
		goto fput_and_out;

	if (flags & FAN_MARK_FLUSH) {
		if (flags & FAN_MARK_MOUNT)
			fsnotify_clear_vfsmount_marks_by_group(group);
		else
			fsnotify_clear_inode_marks_by_group(group);
		ret = 0;
		goto fput_and_out;
	}

	ret = fanotify_find_path(dfd, pathname, &path, flags);
	if (ret)
		goto fput_and_out;

	if (!(flags & FAN_MARK_MOUNT))
		inode = path.dentry->d_inode;
	else
		mnt = path.mnt;

	switch (flags & (FAN_MARK_ADD | FAN_MARK_REMOVE)) {
	case FAN_MARK_ADD:
		ret = fanotify_add_mark(group, inode, mnt, mask32, flags);
		break;
	case FAN_MARK_REMOVE:
		ret = fanotify_remove_object_mark(group, inode, mnt, mask32, flags);
		break;
	default:
		ret = -EINVAL;
	}

	path_put(&path);
fput_and_out:
	fdput(f);
	return ret;
}

static int __init fanotify_user_setup(void)
{
	fanotify_mark_cache = kmem_cache_create("fsnotify_mark", sizeof(struct fsnotify_mark), 0,
						SLAB_PANIC_ON_FAIL, nullptr);
	fanotify_event_cachep = kmem_cache_create("fanotify_event_info",
						  sizeof(struct fanotify_event_info), 0,
						  SLAB_PANIC_ON_FAIL, nullptr);
	fanotify_perm_event_cachep = kmem_cache_create("fanotify_perm_event_info",
						       sizeof(struct fanotify_perm_event_info), 0,
						       SLAB_PANIC_ON_FAIL, nullptr);
	return 0;
}
device_initcall(fanotify_user_setup);

KOVRA_END_DECLS
