/* devpts: every mount is its own instance with its own index space, a
 * "ptmx" node through which masters are opened, and one node per open
 * pair named by its index.  The pseudo-terminal driver creates and
 * removes the slave nodes; the file system only hands out indexes under
 * the global kernel.pty limits and keeps the nodes' owners and modes. */
#include <kovra/devpts_fs.h>
#include <kovra/audit.h>
#include <kovra/bug.h>
#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/fsnotify.h>
#include <kovra/init.h>
#include <kovra/kdev_t.h>
#include <kovra/libfs.h>
#include <kovra/mount.h>
#include <kovra/mutex.h>
#include <kovra/namei.h>
#include <kovra/nsproxy.h>
#include <kovra/parser.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/sysctl.h>
#include <kovra/user_namespace.h>
#include <uapi/kovra/stat.h>

namespace {

/* The global pair count and its limits (kernel.pty), over all instances. */
DEFINE_MUTEX(allocated_ptys_lock);
int pty_count;
int pty_limit = DEVPTS_DEFAULT_PTY_LIMIT;
int pty_reserve = DEVPTS_DEFAULT_PTY_RESERVE;
int pty_limit_min = 0;
int pty_limit_max = INT_MAX;

struct ctl_table pty_table[] = {
	{ .procname = "max", .data = &pty_limit, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax, .extra1 = &pty_limit_min,
	  .extra2 = &pty_limit_max },
	{ .procname = "reserve", .data = &pty_reserve, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax, .extra1 = &pty_limit_min,
	  .extra2 = &pty_limit_max },
	{ .procname = "nr", .data = &pty_count, .maxlen = sizeof(int), .mode = 0444,
	  .proc_handler = proc_dointvec },
	{},
};

struct ctl_table pty_kern_table[] = {
	{ .procname = "pty", .mode = 0555, .child = pty_table },
	{},
};

struct ctl_table pty_root_table[] = {
	{ .procname = "kernel", .mode = 0555, .child = pty_kern_table },
	{},
};

inline struct pts_fs_info *DEVPTS_SB(struct super_block *sb)
{
	return (struct pts_fs_info *)sb->s_fs_info;
}

/* ------------------------------------------------------ mount options */

enum { Opt_uid, Opt_gid, Opt_mode, Opt_ptmxmode, Opt_newinstance, Opt_max, Opt_err };

const match_table_t tokens = {
	{ Opt_uid, "uid=%u" },
	{ Opt_gid, "gid=%u" },
	{ Opt_mode, "mode=%o" },
	{ Opt_ptmxmode, "ptmxmode=%o" },
	{ Opt_newinstance, "newinstance" },
	{ Opt_max, "max=%d" },
	{ Opt_err, nullptr },
};

enum { PARSE_MOUNT, PARSE_REMOUNT };

/* Every option but the reserve mark returns to its default first.  The
 * reserve mark is set once, at mount: only instances of the initial
 * mount namespace may dip into the reserved part of the global limit. */
int parse_mount_options(char *data, int op, struct pts_mount_opts *opts)
{
	substring_t args[MAX_OPT_ARGS];
	int option, token;
	kuid_t uid;
	kgid_t gid;
	char *p;

	opts->setuid = 0;
	opts->setgid = 0;
	opts->uid = GLOBAL_ROOT_UID;
	opts->gid = GLOBAL_ROOT_GID;
	opts->mode = DEVPTS_DEFAULT_MODE;
	opts->ptmxmode = DEVPTS_DEFAULT_PTMX_MODE;
	opts->max = NR_UNIX98_PTY_MAX;
	if (op == PARSE_MOUNT)
		opts->reserve = current->nsproxy->mnt_ns == init_task.nsproxy->mnt_ns;

	while ((p = strsep(&data, ",")) != nullptr) {
		if (!*p)
			continue;
		token = match_token(p, tokens, args);
		switch (token) {
		case Opt_uid:
			if (match_int(&args[0], &option))
				return -EINVAL;
			uid = make_kuid(current_user_ns(), (u32)option);
			if (!uid_valid(uid))
				return -EINVAL;
			opts->uid = uid;
			opts->setuid = 1;
			break;
		case Opt_gid:
			if (match_int(&args[0], &option))
				return -EINVAL;
			gid = make_kgid(current_user_ns(), (u32)option);
			if (!gid_valid(gid))
				return -EINVAL;
			opts->gid = gid;
			opts->setgid = 1;
			break;
		case Opt_mode:
			if (match_octal(&args[0], &option))
				return -EINVAL;
			opts->mode = (umode_t)(option & 07777);
			break;
		case Opt_ptmxmode:
			if (match_octal(&args[0], &option))
				return -EINVAL;
			opts->ptmxmode = (umode_t)(option & 07777);
			break;
		case Opt_newinstance:
			/* Every mount is a new instance anyway. */
			break;
		case Opt_max:
			if (match_int(&args[0], &option) || option < 0 ||
			    option > NR_UNIX98_PTY_MAX)
				return -EINVAL;
			opts->max = option;
			break;
		default:
			pr_err("devpts: called with bogus options\n");
			return -EINVAL;
		}
	}
	return 0;
}

/* ------------------------------------------------------- super block */

int mknod_ptmx(struct super_block *sb)
{
	struct pts_fs_info *fsi = DEVPTS_SB(sb);
	struct dentry *root = sb->s_root;
	struct inode *inode;
	struct dentry *dentry;
	int rc = 0;

	inode_lock(d_inode(root));
	if (fsi->ptmx_dentry)
		goto out;

	dentry = d_alloc_name(root, "ptmx");
	if (!dentry) {
		pr_err("devpts: Unable to alloc dentry for ptmx node\n");
		rc = -ENOMEM;
		goto out;
	}
	inode = new_inode(sb);
	if (!inode) {
		pr_err("devpts: Unable to alloc inode for ptmx node\n");
		dput(dentry);
		rc = -ENOMEM;
		goto out;
	}
	inode->i_ino = DEVPTS_PTMX_INO;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	inode->i_uid = current_fsuid();
	inode->i_gid = current_fsgid();
	init_special_inode(inode, S_IFCHR | fsi->mount_opts.ptmxmode, MKDEV(PTMX_MAJOR, PTMX_MINOR));
	d_add(dentry, inode);
	fsi->ptmx_dentry = dentry;
out:
	inode_unlock(d_inode(root));
	return rc;
}

void update_ptmx_mode(struct pts_fs_info *fsi)
{
	struct inode *inode;

	if (fsi->ptmx_dentry) {
		inode = d_inode(fsi->ptmx_dentry);
		inode->i_mode = S_IFCHR | fsi->mount_opts.ptmxmode;
	}
}

/* A remount applies all of its options or none: one that fails on a
 * bad option leaves the instance's options and ptmx as they were. */
int devpts_remount(struct super_block *sb, int *flags, char *data)
{
	struct pts_fs_info *fsi = DEVPTS_SB(sb);
	struct pts_mount_opts opts = fsi->mount_opts;
	int err;

	sync_filesystem(sb);
	err = parse_mount_options(data, PARSE_REMOUNT, &opts);
	if (err)
		return err;
	fsi->mount_opts = opts;
	update_ptmx_mode(fsi);
	return 0;
}

int devpts_show_options(struct seq_file *seq, struct dentry *root)
{
	struct pts_fs_info *fsi = DEVPTS_SB(root->d_sb);
	struct pts_mount_opts *opts = &fsi->mount_opts;

	if (opts->setuid)
		seq_printf(seq, ",uid=%u", from_kuid_munged(&init_user_ns, opts->uid));
	if (opts->setgid)
		seq_printf(seq, ",gid=%u", from_kgid_munged(&init_user_ns, opts->gid));
	seq_printf(seq, ",mode=%03o", opts->mode);
	seq_printf(seq, ",ptmxmode=%03o", opts->ptmxmode);
	if (opts->max < NR_UNIX98_PTY_MAX)
		seq_printf(seq, ",max=%d", opts->max);
	return 0;
}

const struct super_operations devpts_sops = {
	.statfs = simple_statfs,
	.remount_fs = devpts_remount,
	.show_options = devpts_show_options,
};

struct pts_fs_info *new_pts_fs_info(struct super_block *sb)
{
	struct pts_fs_info *fsi;

	fsi = (struct pts_fs_info *)kzalloc(sizeof(*fsi), GFP_KERNEL);
	if (!fsi)
		return nullptr;
	ida_init(&fsi->allocated_ptys);
	fsi->mount_opts.mode = DEVPTS_DEFAULT_MODE;
	fsi->mount_opts.ptmxmode = DEVPTS_DEFAULT_PTMX_MODE;
	fsi->sb = sb;
	return fsi;
}

int devpts_fill_super(struct super_block *s, void *data, int silent)
{
	struct inode *inode;
	int error;

	s->s_iflags &= ~SB_I_NODEV;
	s->s_blocksize = 1024;
	s->s_blocksize_bits = 10;
	s->s_magic = DEVPTS_SUPER_MAGIC;
	s->s_op = &devpts_sops;
	s->s_time_gran = 1;

	error = -ENOMEM;
	s->s_fs_info = new_pts_fs_info(s);
	if (!s->s_fs_info)
		goto fail;

	error = parse_mount_options((char *)data, PARSE_MOUNT, &DEVPTS_SB(s)->mount_opts);
	if (error)
		goto fail;

	error = -ENOMEM;
	inode = new_inode(s);
	if (!inode)
		goto fail;
	inode->i_ino = DEVPTS_ROOT_INO;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	inode->i_mode = S_IFDIR | 0755;
	inode->i_op = &simple_dir_inode_operations;
	inode->i_fop = &simple_dir_operations;
	set_nlink(inode, 2);

	s->s_root = d_make_root(inode);
	if (!s->s_root) {
		pr_err("devpts: get root dentry failed\n");
		goto fail;
	}

	error = mknod_ptmx(s);
	if (error)
		goto fail_dput;
	return 0;

fail_dput:
	dput(s->s_root);
	s->s_root = nullptr;
fail:
	return error;
}

struct dentry *devpts_mount(struct file_system_type *fs_type, int flags, const char *dev_name,
			    void *data)
{
	return mount_nodev(fs_type, flags, data, devpts_fill_super);
}

void devpts_kill_sb(struct super_block *sb)
	__releases(sb->s_umount)
{
	struct pts_fs_info *fsi = DEVPTS_SB(sb);

	if (fsi)
		ida_destroy(&fsi->allocated_ptys);
	kfree(fsi);
	kill_litter_super(sb);
}

struct file_system_type devpts_fs_type = {
	.name = "devpts",
	.fs_flags = FSTYPE_USERNS_MOUNT,
	.mount = devpts_mount,
	.kill_sb = devpts_kill_sb,
};

/* The instance mounted on path itself, with an active reference. */
struct super_block *devpts_sb_of(const struct path *path)
{
	struct super_block *sb = path->mnt->mnt_sb;

	if (sb->s_magic != DEVPTS_SUPER_MAGIC)
		return nullptr;
	sb->s_active.inc_relaxed();
	return sb;
}

} // namespace

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------- driver side */

struct pts_fs_info *devpts_acquire(struct file *filp)
{
	struct super_block *sb;
	struct path path;
	int err;

	/* A ptmx opened inside a devpts mount belongs to that instance. */
	sb = devpts_sb_of(&filp->f_path);
	if (sb)
		return DEVPTS_SB(sb);

	/* Otherwise the instance mounted on "pts" beside the node. */
	path = filp->f_path;
	path_get(&path);
	err = path_pts(&path);
	if (err) {
		path_put(&path);
		return (struct pts_fs_info *)ERR_PTR(err);
	}
	sb = nullptr;
	if (path.mnt->mnt_root == path.dentry)
		sb = devpts_sb_of(&path);
	path_put(&path);
	if (!sb)
		return (struct pts_fs_info *)ERR_PTR(-ENODEV);
	return DEVPTS_SB(sb);
}

void devpts_release(struct pts_fs_info *fsi)
{
	deactivate_super(fsi->sb);
}

int devpts_new_index(struct pts_fs_info *fsi)
{
	int index, ret;

retry:
	if (!ida_pre_get(&fsi->allocated_ptys, GFP_KERNEL))
		return -ENOMEM;

	mutex_lock(&allocated_ptys_lock);
	if (pty_count >= pty_limit - (fsi->mount_opts.reserve ? 0 : pty_reserve)) {
		mutex_unlock(&allocated_ptys_lock);
		return -ENOSPC;
	}

	ret = ida_get_new(&fsi->allocated_ptys, &index);
	if (ret < 0) {
		mutex_unlock(&allocated_ptys_lock);
		if (ret == -EAGAIN)
			goto retry;
		return -EIO;
	}

	if (index >= fsi->mount_opts.max) {
		ida_remove(&fsi->allocated_ptys, index);
		mutex_unlock(&allocated_ptys_lock);
		return -ENOSPC;
	}
	pty_count++;
	mutex_unlock(&allocated_ptys_lock);
	return index;
}

void devpts_kill_index(struct pts_fs_info *fsi, int idx)
{
	mutex_lock(&allocated_ptys_lock);
	ida_remove(&fsi->allocated_ptys, idx);
	pty_count--;
	mutex_unlock(&allocated_ptys_lock);
}

struct dentry *devpts_pty_new(struct pts_fs_info *fsi, int index, void *priv)
{
	struct dentry *dentry;
	struct super_block *sb = fsi->sb;
	struct inode *inode;
	struct dentry *root;
	struct pts_mount_opts *opts;
	char s[12];

	root = sb->s_root;
	opts = &fsi->mount_opts;

	inode = new_inode(sb);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOMEM);

	inode->i_ino = (unsigned long)index + DEVPTS_FIRST_SLAVE_INO;
	inode->i_uid = opts->setuid ? opts->uid : current_fsuid();
	inode->i_gid = opts->setgid ? opts->gid : current_fsgid();
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	init_special_inode(inode, S_IFCHR | opts->mode,
			   MKDEV(UNIX98_PTY_SLAVE_MAJOR, index));

	sprintf(s, "%d", index);

	dentry = d_alloc_name(root, s);
	if (dentry) {
		dentry->d_fsdata = priv;
		d_add(dentry, inode);
		audit_inode_child(d_inode(root), dentry, AUDIT_TYPE_CHILD_CREATE);
		fsnotify(d_inode(root), FS_CREATE, inode, FSNOTIFY_EVENT_INODE,
			 dentry->d_name.name, 0);
	} else {
		iput(inode);
		dentry = (struct dentry *)ERR_PTR(-ENOMEM);
	}
	return dentry;
}

void *devpts_get_priv(struct dentry *dentry)
{
	if (dentry->d_sb->s_magic != DEVPTS_SUPER_MAGIC)
		return nullptr;
	return dentry->d_fsdata;
}

void devpts_pty_kill(struct dentry *dentry)
{
	WARN_ON_ONCE(dentry->d_sb->s_magic != DEVPTS_SUPER_MAGIC);

	dentry->d_fsdata = nullptr;
	drop_nlink(dentry->d_inode);
	d_delete(dentry);
	dput(dentry);	/* the reference taken at creation */
}

KOVRA_END_DECLS

namespace {

/* The type first: the limits mean nothing without it. */
int __init init_devpts_fs(void)
{
	int err = register_filesystem(&devpts_fs_type);

	if (!err)
		register_sysctl_table(pty_root_table);
	return err;
}
module_init(init_devpts_fs);

} // namespace
