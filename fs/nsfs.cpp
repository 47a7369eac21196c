/* The namespace file system: every namespace held open as a file.  A
 * namespace has at most one nsfs entry at a time, cached in its
 * ns_common and shared by everyone who opens it, so the inode number
 * names the namespace; the inode holds one reference of the namespace and
 * the entry goes away with its last user. */
#include <kovra/proc_ns.h>
#include <kovra/user_namespace.h>
#include <kovra/start.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/dcache.h>
#include <kovra/lockref.h>
#include <kovra/mount.h>
#include <kovra/libfs.h>
#include <kovra/read_write.h>
#include <kovra/seq_file.h>
#include <kovra/sprintf.h>
#include <kovra/rcupdate.h>
#include <kovra/cred.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <asm/special_insns.h>
#include <uapi/kovra/nsfs.h>
#include <uapi/kovra/openflags.h>

#define NSFS_MAGIC 0x6e736673

KOVRA_BEGIN_DECLS

static struct vfsmount *nsfs_mnt;

static char *ns_dname(struct dentry *dentry, char *buffer, int buflen)
{
	const struct proc_ns_operations *ns_ops =
		(const struct proc_ns_operations *)dentry->d_fsdata;

	return dynamic_dname(dentry, buffer, buflen, "%s:[%lu]", ns_ops->name,
			     d_inode(dentry)->i_ino);
}

/* The entry is going: the next opener makes a new one. */
static void ns_prune_dentry(struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);

	if (inode) {
		struct ns_common *ns = (struct ns_common *)inode->i_private;

		ns->stashed.set_release(0);
	}
}

const struct dentry_operations ns_dentry_operations = {
	.d_delete = always_delete_dentry,
	.d_prune = ns_prune_dentry,
	.d_dname = ns_dname,
};

static void nsfs_evict(struct inode *inode)
{
	struct ns_common *ns = (struct ns_common *)inode->i_private;

	clear_inode(inode);
	ns->ops->put(ns);
}

static int nsfs_show_path(struct seq_file *seq, struct dentry *dentry)
{
	const struct proc_ns_operations *ns_ops =
		(const struct proc_ns_operations *)dentry->d_fsdata;

	seq_printf(seq, "%s:[%lu]", ns_ops->name, d_inode(dentry)->i_ino);
	return 0;
}

static const struct super_operations nsfs_ops = {
	.evict_inode = nsfs_evict,
	.statfs = simple_statfs,
	.show_path = nsfs_show_path,
};

static struct dentry *nsfs_mount(struct file_system_type *fs_type, int flags,
				 const char *dev_name, void *data)
{
	return mount_pseudo_xattr(fs_type, "nsfs:", &nsfs_ops, nullptr, &ns_dentry_operations,
				  NSFS_MAGIC);
}

static struct file_system_type nsfs = {
	.name = "nsfs",
	.mount = nsfs_mount,
	.kill_sb = kill_anon_super,
};

struct ns_common *get_proc_ns(const struct inode *inode)
{
	return (struct ns_common *)inode->i_private;
}

/* The cached entry with a new reference, or null when there is none or
 * it is being killed. */
static struct dentry *ns_stashed_get(struct ns_common *ns)
{
	struct dentry *dentry;

	rcu_read_lock();
	dentry = (struct dentry *)ns->stashed.read_acquire();
	if (dentry && !lockref_get_not_dead(&dentry->d_lockref))
		dentry = nullptr;
	rcu_read_unlock();
	return dentry;
}

int __ns_get_path(struct path *path, struct ns_common *ns)
{
	static const struct qstr qname = QSTR_INIT("", 0);
	struct vfsmount *mnt = nsfs_mnt;
	struct dentry *dentry;
	struct inode *inode;
	long expected = 0;

	dentry = ns_stashed_get(ns);
	if (dentry) {
		/* The entry's inode already holds a reference. */
		ns->ops->put(ns);
		goto got_it;
	}

	inode = new_inode_pseudo(mnt->mnt_sb);
	if (!inode) {
		ns->ops->put(ns);
		return -ENOMEM;
	}
	inode->i_ino = ns->inum;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	inode->i_flags |= S_IMMUTABLE;
	inode->i_mode = S_IFREG | 0444;
	inode->i_fop = &ns_file_operations;
	inode->i_private = ns;

	dentry = d_alloc_pseudo(mnt->mnt_sb, &qname);
	if (!dentry) {
		iput(inode);	/* eviction drops the namespace reference */
		return -ENOMEM;
	}
	d_instantiate(dentry, inode);
	dentry->d_fsdata = const_cast<struct proc_ns_operations *>(ns->ops);
	if (!ns->stashed.try_cmpxchg_acq_rel(&expected, (long)dentry)) {
		/* Another entry won.  Detach the inode first, so that
		 * pruning ours leaves the winner's cached. */
		d_delete(dentry);
		dput(dentry);
		cpu_relax();
		return -EAGAIN;
	}
got_it:
	path->mnt = mntget(mnt);
	path->dentry = dentry;
	return 0;
}

int ns_get_path(struct path *path, struct task_struct *task,
		const struct proc_ns_operations *ns_ops)
{
	int ret;

	do {
		struct ns_common *ns = ns_ops->get(task);

		if (!ns)
			return -ENOENT;
		ret = __ns_get_path(path, ns);
	} while (ret == -EAGAIN);
	return ret;
}

int open_related_ns(struct ns_common *ns, struct ns_common *(*get_ns)(struct ns_common *ns))
{
	struct path path = {};
	struct file *f;
	int err;
	int fd;

	fd = get_unused_fd_flags(O_CLOEXEC);
	if (fd < 0)
		return fd;

	do {
		struct ns_common *relative = get_ns(ns);

		if (IS_ERR(relative)) {
			put_unused_fd((unsigned int)fd);
			return (int)PTR_ERR(relative);
		}
		err = __ns_get_path(&path, relative);
	} while (err == -EAGAIN);
	if (err) {
		put_unused_fd((unsigned int)fd);
		return err;
	}

	f = dentry_open(&path, O_RDONLY, current_cred());
	path_put(&path);
	if (IS_ERR(f)) {
		put_unused_fd((unsigned int)fd);
		return (int)PTR_ERR(f);
	}
	fd_install((unsigned int)fd, f);
	return fd;
}

static long ns_ioctl(struct file *filp, unsigned int ioctl, unsigned long arg)
{
	struct ns_common *ns = get_proc_ns(file_inode(filp));

	switch (ioctl) {
	case NSFS_IOC_GET_OWNER:
		return open_related_ns(ns, ns_get_owner);
	case NSFS_IOC_GET_PARENT:
		if (!ns->ops->get_parent)
			return -EINVAL;
		return open_related_ns(ns, ns->ops->get_parent);
	default:
		return -ENOTTY;
	}
}

const struct file_operations ns_file_operations = {
	.llseek = no_llseek,
	.unlocked_ioctl = ns_ioctl,
};

int ns_get_name(char *buf, size_t size, struct task_struct *task,
		const struct proc_ns_operations *ns_ops)
{
	struct ns_common *ns = ns_ops->get(task);
	int res = -ENOENT;

	if (ns) {
		res = snprintf(buf, size, "%s:[%u]", ns_ops->name, ns->inum);
		ns_ops->put(ns);
	}
	return res;
}

struct file *proc_ns_fget(int fd)
{
	struct file *file = fget((unsigned int)fd);

	if (!file)
		return (struct file *)ERR_PTR(-EBADF);
	if (file->f_op != &ns_file_operations) {
		fput(file);
		return (struct file *)ERR_PTR(-EINVAL);
	}
	return file;
}

void __init nsfs_init(void)
{
	nsfs_mnt = kern_mount_data(&nsfs, nullptr);
	if (IS_ERR(nsfs_mnt))
		panic("can't set nsfs up\n");
	/* Namespace files may be bind-mounted. */
	nsfs_mnt->mnt_sb->s_flags &= ~MSF_NOUSER;
}

KOVRA_END_DECLS
