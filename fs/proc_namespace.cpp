/* /proc/N/mounts, mountinfo and mountstats: the mounts of the task's
 * namespace as seen from its root, one line each.  A continuing read
 * resumes at the cached list position while the namespace's event count
 * is unchanged; poll reports a change of the table as an exceptional
 * condition.  Also the saved option text a file system shows there. */
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/fs_struct.h>
#include <kovra/kdev_t.h>
#include <kovra/kernel.h>
#include <kovra/mount.h>
#include <kovra/nsproxy.h>
#include <kovra/pnode.h>
#include <kovra/poll.h>
#include <kovra/rcupdate.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/task_lock.h>

#include "proc/internal.h"

/* The characters a field of these files may not hold as they are. */
#define MOUNT_ESCAPE " \t\n\\"

struct proc_mounts {
	struct mnt_namespace *ns;
	struct path root;
	int (*show)(struct seq_file *m, struct vfsmount *mnt);
	struct list_head *cached_mount;
	u64 cached_event;
	loff_t cached_index;
};

KOVRA_BEGIN_DECLS

int generic_show_options(struct seq_file *m, struct dentry *root)
{
	const char *options;

	rcu_read_lock();
	options = rcu_dereference(root->d_sb->s_options);
	if (options && options[0]) {
		seq_putc(m, ',');
		seq_escape(m, options, MOUNT_ESCAPE);
	}
	rcu_read_unlock();
	return 0;
}

void save_mount_options(struct super_block *sb, char *options)
{
	BUG_ON(sb->s_options);
	rcu_assign_pointer(sb->s_options, kstrdup(options, GFP_KERNEL));
}

void replace_mount_options(struct super_block *sb, char *options)
{
	char *old = sb->s_options;

	rcu_assign_pointer(sb->s_options, options);
	if (old) {
		/* A reader may still be printing the old text. */
		synchronize_rcu();
		kfree(old);
	}
}

static struct list_head *mount_list_at(struct mnt_namespace *ns, loff_t pos)
{
	struct list_head *p;

	list_for_each(p, &ns->list) {
		if (!pos--)
			return p;
	}
	return nullptr;
}

static struct list_head *mount_list_next(struct mnt_namespace *ns, struct list_head *p)
{
	return p->next == &ns->list ? nullptr : p->next;
}

static void *m_start(struct seq_file *m, loff_t *pos)
	__acquires_shared(namespace_sem)
{
	struct proc_mounts *p = (struct proc_mounts *)m->private_;

	down_read(&namespace_sem);
	if (p->cached_event == p->ns->event) {
		if (p->cached_mount && *pos == p->cached_index)
			return p->cached_mount;
		if (p->cached_mount && *pos == p->cached_index + 1) {
			p->cached_mount = mount_list_next(p->ns, p->cached_mount);
			p->cached_index++;
			return p->cached_mount;
		}
	}
	p->cached_event = p->ns->event;
	p->cached_mount = mount_list_at(p->ns, *pos);
	p->cached_index = *pos;
	return p->cached_mount;
}

static void *m_next(struct seq_file *m, void *v, loff_t *pos)
{
	struct proc_mounts *p = (struct proc_mounts *)m->private_;

	p->cached_mount = mount_list_next(p->ns, (struct list_head *)v);
	p->cached_index = ++*pos;
	return p->cached_mount;
}

static void m_stop(struct seq_file *m, void *v)
	__releases_shared(namespace_sem)
{
	up_read(&namespace_sem);
}

static int m_show(struct seq_file *m, void *v)
{
	struct proc_mounts *p = (struct proc_mounts *)m->private_;
	struct mount *r = list_entry((struct list_head *)v, struct mount, mnt_list);

	return p->show(m, &r->mnt);
}

static const struct seq_operations mounts_op = {
	.start = m_start,
	.stop = m_stop,
	.next = m_next,
	.show = m_show,
};

struct proc_fs_opts {
	unsigned long flag;
	const char *str;
};

static void show_flag_words(struct seq_file *m, unsigned long flags,
			    const struct proc_fs_opts *words, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (flags & words[i].flag)
			seq_puts(m, words[i].str);
}

static int show_sb_opts(struct seq_file *m, struct super_block *sb)
{
	static const struct proc_fs_opts fs_info[] = {
		{ 0x10, ",sync" },
		{ 0x80, ",dirsync" },
		{ 0x40, ",mand" },
		{ 0x2000000, ",lazytime" },
	};

	show_flag_words(m, sb->s_flags, fs_info, ARRAY_SIZE(fs_info));
	return security_sb_show_options(m, sb);
}

static void show_mnt_opts(struct seq_file *m, struct vfsmount *mnt)
{
	static const struct proc_fs_opts mnt_info[] = {
		{ MNTF_NOSUID, ",nosuid" },
		{ MNTF_NODEV, ",nodev" },
		{ MNTF_NOEXEC, ",noexec" },
		{ MNTF_NOATIME, ",noatime" },
		{ MNTF_NODIRATIME, ",nodiratime" },
		{ MNTF_RELATIME, ",relatime" },
	};

	show_flag_words(m, (unsigned long)mnt->mnt_flags, mnt_info, ARRAY_SIZE(mnt_info));
}

static void show_type(struct seq_file *m, struct super_block *sb)
{
	seq_escape(m, sb->s_type->name, MOUNT_ESCAPE);
	if (sb->s_subtype && sb->s_subtype[0]) {
		seq_putc(m, '.');
		seq_escape(m, sb->s_subtype, MOUNT_ESCAPE);
	}
}

/* The device field; none is "none" (or the given text). */
static int show_device(struct seq_file *m, struct vfsmount *mnt, const char *none)
{
	struct super_block *sb = mnt->mnt_sb;
	struct mount *r = real_mount(mnt);

	if (sb->s_op->show_devname)
		return sb->s_op->show_devname(m, mnt->mnt_root);
	seq_escape(m, r->mnt_devname ? r->mnt_devname : none, MOUNT_ESCAPE);
	return 0;
}

/* The mount point as the reader sees it; SEQ_SKIP outside its root. */
static int show_mountpoint(struct seq_file *m, struct vfsmount *mnt)
{
	struct proc_mounts *p = (struct proc_mounts *)m->private_;
	struct path mnt_path = { .mnt = mnt, .dentry = mnt->mnt_root };

	return seq_path_root(m, &mnt_path, &p->root, MOUNT_ESCAPE);
}

static int show_fs_options(struct seq_file *m, struct vfsmount *mnt)
{
	struct super_block *sb = mnt->mnt_sb;

	return sb->s_op->show_options ? sb->s_op->show_options(m, mnt->mnt_root) : 0;
}

static int show_vfsmnt(struct seq_file *m, struct vfsmount *mnt)
{
	struct super_block *sb = mnt->mnt_sb;
	int err;

	err = show_device(m, mnt, "none");
	if (err)
		return err;
	seq_putc(m, ' ');
	err = show_mountpoint(m, mnt);
	if (err)
		return err;
	seq_putc(m, ' ');
	show_type(m, sb);
	seq_puts(m, __mnt_is_readonly(mnt) ? " ro" : " rw");
	err = show_sb_opts(m, sb);
	if (err)
		return err;
	show_mnt_opts(m, mnt);
	err = show_fs_options(m, mnt);
	seq_puts(m, " 0 0\n");
	return err;
}

static int show_mountinfo(struct seq_file *m, struct vfsmount *mnt)
{
	struct proc_mounts *p = (struct proc_mounts *)m->private_;
	struct mount *r = real_mount(mnt);
	struct super_block *sb = mnt->mnt_sb;
	int err;

	seq_printf(m, "%i %i %u:%u ", r->mnt_id, r->mnt_parent->mnt_id, MAJOR(sb->s_dev),
		   MINOR(sb->s_dev));
	if (sb->s_op->show_path) {
		err = sb->s_op->show_path(m, mnt->mnt_root);
		if (err)
			return err;
	} else {
		seq_dentry(m, mnt->mnt_root, MOUNT_ESCAPE);
	}
	seq_putc(m, ' ');
	err = show_mountpoint(m, mnt);
	if (err)
		return err;
	seq_puts(m, mnt->mnt_flags & MNTF_READONLY ? " ro" : " rw");
	show_mnt_opts(m, mnt);

	if (IS_MNT_SHARED(r))
		seq_printf(m, " shared:%i", r->mnt_group_id);
	if (IS_MNT_SLAVE(r)) {
		int master = r->mnt_master->mnt_group_id;
		int dom = get_dominating_id(r, &p->root);

		seq_printf(m, " master:%i", master);
		if (dom && dom != master)
			seq_printf(m, " propagate_from:%i", dom);
	}
	if (IS_MNT_UNBINDABLE(r))
		seq_puts(m, " unbindable");

	seq_puts(m, " - ");
	show_type(m, sb);
	seq_putc(m, ' ');
	err = show_device(m, mnt, "none");
	if (err)
		return err;
	seq_puts(m, sb_rdonly(sb) ? " ro" : " rw");
	err = show_sb_opts(m, sb);
	if (err)
		return err;
	err = show_fs_options(m, mnt);
	seq_putc(m, '\n');
	return err;
}

static int show_vfsstat(struct seq_file *m, struct vfsmount *mnt)
{
	struct super_block *sb = mnt->mnt_sb;
	int err;

	seq_puts(m, "device ");
	if (sb->s_op->show_devname) {
		err = sb->s_op->show_devname(m, mnt->mnt_root);
		if (err)
			return err;
	} else if (real_mount(mnt)->mnt_devname) {
		seq_escape(m, real_mount(mnt)->mnt_devname, MOUNT_ESCAPE);
	} else {
		seq_puts(m, "no device");
	}
	seq_puts(m, " mounted on ");
	err = show_mountpoint(m, mnt);
	if (err)
		return err;
	seq_puts(m, " with fstype ");
	show_type(m, sb);
	err = 0;
	if (sb->s_op->show_stats) {
		seq_putc(m, ' ');
		err = sb->s_op->show_stats(m, mnt->mnt_root);
	}
	seq_putc(m, '\n');
	return err;
}

static int mounts_open_common(struct inode *inode, struct file *file,
			      int (*show)(struct seq_file *, struct vfsmount *))
{
	struct task_struct *task = get_proc_task(inode);
	struct mnt_namespace *ns = nullptr;
	struct proc_mounts *p;
	struct path root;
	struct seq_file *m;
	int ret = -EINVAL;

	if (!task)
		return -EINVAL;
	task_lock(task);
	if (task->nsproxy && task->nsproxy->mnt_ns) {
		ns = task->nsproxy->mnt_ns;
		get_mnt_ns(ns);
	}
	if (ns && !task->fs) {
		ret = -ENOENT;
		put_mnt_ns(ns);
		ns = nullptr;
	} else if (ns) {
		get_fs_root(task->fs, &root);
	}
	task_unlock(task);
	put_task_struct(task);
	if (!ns)
		return ret;

	ret = seq_open_private(file, &mounts_op, sizeof(struct proc_mounts));
	if (ret) {
		path_put(&root);
		put_mnt_ns(ns);
		return ret;
	}
	m = (struct seq_file *)file->private_data;
	m->poll_event = (int)ns->event;
	p = (struct proc_mounts *)m->private_;
	p->ns = ns;
	p->root = root;
	p->show = show;
	p->cached_event = ~0ULL;
	return 0;
}

static int mounts_release(struct inode *inode, struct file *file)
{
	struct seq_file *m = (struct seq_file *)file->private_data;
	struct proc_mounts *p = (struct proc_mounts *)m->private_;

	path_put(&p->root);
	put_mnt_ns(p->ns);
	return seq_release_private(inode, file);
}

/* Always readable; a change of the table since the last report adds an
 * error and priority condition, once. */
static unsigned int mounts_poll(struct file *file, poll_table *wait)
{
	struct seq_file *m = (struct seq_file *)file->private_data;
	struct proc_mounts *p = (struct proc_mounts *)m->private_;
	struct mnt_namespace *ns = p->ns;
	unsigned int res = POLLIN | POLLRDNORM;
	int event;

	poll_wait(file, &ns->poll, wait);
	event = (int)__atomic_load_n(&ns->event, __ATOMIC_RELAXED);
	if (m->poll_event != event) {
		m->poll_event = event;
		res |= POLLERR | POLLPRI;
	}
	return res;
}

static int mounts_open(struct inode *inode, struct file *file)
{
	return mounts_open_common(inode, file, show_vfsmnt);
}

static int mountinfo_open(struct inode *inode, struct file *file)
{
	return mounts_open_common(inode, file, show_mountinfo);
}

static int mountstats_open(struct inode *inode, struct file *file)
{
	return mounts_open_common(inode, file, show_vfsstat);
}

const struct file_operations proc_mounts_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.poll = mounts_poll,
	.open = mounts_open,
	.release = mounts_release,
};

const struct file_operations proc_mountinfo_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.poll = mounts_poll,
	.open = mountinfo_open,
	.release = mounts_release,
};

const struct file_operations proc_mountstats_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = mountstats_open,
	.release = mounts_release,
};

KOVRA_END_DECLS
