/* The proc file system type: one super block per pid namespace with its
 * "hidepid=" and "gid=" options, the /proc root that joins registered
 * entries with the process directories, and the start-up of /proc. */
#include "internal.h"

#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/kernel.h>
#include <kovra/libfs.h>
#include <kovra/mount.h>
#include <kovra/parser.h>
#include <kovra/pid_namespace.h>
#include <kovra/printk.h>
#include <kovra/readdir.h>
#include <kovra/sched.h>
#include <kovra/sched_task.h>
#include <kovra/seq_file.h>
#include <kovra/start.h>
#include <kovra/stat.h>
#include <kovra/string.h>
#include <kovra/user_namespace.h>

#define PROC_SUPER_MAGIC 0x9fa0

KOVRA_BEGIN_DECLS

enum {
	Opt_gid,
	Opt_hidepid,
	Opt_err,
};

static const match_table_t tokens = {
	{ Opt_hidepid, "hidepid=%u" },
	{ Opt_gid, "gid=%u" },
	{ Opt_err, nullptr },
};

/* Options are parsed into a copy and applied only when every one of them
 * was taken, so that a refused mount or remount changes nothing. */
int proc_parse_options(char *options, struct pid_namespace *pid)
{
	char *p;
	substring_t args[MAX_OPT_ARGS];
	int option;
	kgid_t pid_gid = pid->pid_gid;
	int hide_pid = pid->hide_pid;

	if (!options)
		return 1;

	while ((p = strsep(&options, ",")) != nullptr) {
		int token;

		if (!*p)
			continue;

		args[0].to = args[0].from = nullptr;
		token = match_token(p, tokens, args);
		switch (token) {
		case Opt_gid:
			if (match_int(&args[0], &option))
				return 0;
			pid_gid = make_kgid(current_user_ns(), (u32)option);
			break;
		case Opt_hidepid:
			if (match_int(&args[0], &option))
				return 0;
			if (option < 0 || option > 2) {
				pr_err("proc: hidepid value must be between 0 and 2.\n");
				return 0;
			}
			hide_pid = option;
			break;
		default:
			pr_err("proc: unrecognized mount option \"%s\" or missing value\n", p);
			return 0;
		}
	}
	pid->pid_gid = pid_gid;
	pid->hide_pid = hide_pid;
	return 1;
}

int proc_remount(struct super_block *sb, int *flags, char *data)
{
	struct pid_namespace *pid = (struct pid_namespace *)sb->s_fs_info;

	sync_filesystem(sb);
	return !proc_parse_options(data, pid) ? -EINVAL : 0;
}

int proc_show_options(struct seq_file *seq, struct dentry *root)
{
	struct super_block *sb = root->d_sb;
	struct pid_namespace *pid = (struct pid_namespace *)sb->s_fs_info;

	if (!gid_eq(pid->pid_gid, GLOBAL_ROOT_GID))
		seq_printf(seq, ",gid=%u", from_kgid_munged(&init_user_ns, pid->pid_gid));
	if (pid->hide_pid != 0)
		seq_printf(seq, ",hidepid=%u", pid->hide_pid);
	return 0;
}

int proc_fill_super(struct super_block *s, void *data, int silent)
{
	struct pid_namespace *ns = get_pid_ns((struct pid_namespace *)s->s_fs_info);
	struct inode *root_inode;
	int ret;

	if (!proc_parse_options((char *)data, ns))
		return -EINVAL;

	/* Programs and device nodes on /proc mean nothing. */
	s->s_iflags |= SB_I_USERNS_VISIBLE | SB_I_NOEXEC | SB_I_NODEV;
	s->s_flags |= MSF_NODIRATIME | MSF_NOSUID | MSF_NOEXEC;
	s->s_blocksize = 1024;
	s->s_blocksize_bits = 10;
	s->s_magic = PROC_SUPER_MAGIC;
	s->s_op = &proc_sops;
	s->s_time_gran = 1;
	/* File systems stacked over /proc may go no deeper. */
	s->s_stack_depth = 2;

	pde_get(&proc_root);
	root_inode = proc_get_inode(s, &proc_root);
	if (!root_inode) {
		pr_err("proc_fill_super: get root inode failed\n");
		return -ENOMEM;
	}

	s->s_root = d_make_root(root_inode);
	if (!s->s_root) {
		pr_err("proc_fill_super: allocate dentry failed\n");
		return -ENOMEM;
	}

	ret = proc_setup_self(s);
	if (ret)
		return ret;
	return proc_setup_thread_self(s);
}

static struct dentry *proc_mount(struct file_system_type *fs_type, int flags,
				 const char *dev_name, void *data)
{
	struct pid_namespace *ns;

	if (flags & MSF_KERNMOUNT) {
		ns = (struct pid_namespace *)data;
		data = nullptr;
	} else {
		ns = task_active_pid_ns(current);
	}
	return mount_ns(fs_type, flags, data, ns, ns->user_ns, proc_fill_super);
}

static void proc_kill_sb(struct super_block *sb)
	__releases(sb->s_umount)
{
	struct pid_namespace *ns = (struct pid_namespace *)sb->s_fs_info;

	if (ns->proc_self) {
		dput(ns->proc_self);
		ns->proc_self = nullptr;
	}
	if (ns->proc_thread_self) {
		dput(ns->proc_thread_self);
		ns->proc_thread_self = nullptr;
	}
	kill_anon_super(sb);
	put_pid_ns(ns);
}

struct file_system_type proc_fs_type = {
	.name = "proc",
	.fs_flags = FSTYPE_USERNS_MOUNT,
	.mount = proc_mount,
	.kill_sb = proc_kill_sb,
	.owner = nullptr,
	.next = nullptr,
	.fs_supers = {},
};

static int proc_root_getattr(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat)
{
	generic_fillattr(d_inode(dentry), stat);
	stat->nlink = proc_root.nlink + (unsigned int)nr_processes();
	return 0;
}

/* A name that is a visible process number always means the process. */
static struct dentry *proc_root_lookup(struct inode *dir, struct dentry *dentry,
				       unsigned int flags)
{
	if (!proc_pid_lookup(dir, dentry, flags))
		return nullptr;
	return proc_lookup(dir, dentry, flags);
}

static int proc_root_readdir(struct file *file, struct dir_context *ctx)
{
	if (ctx->pos < FIRST_PROCESS_ENTRY) {
		int error = proc_readdir(file, ctx);

		if (unlikely(error <= 0))
			return error;
		ctx->pos = FIRST_PROCESS_ENTRY;
	}
	return proc_pid_readdir(file, ctx);
}

static const struct file_operations proc_root_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_root_readdir,
};

static const struct inode_operations proc_root_inode_operations = {
	.lookup = proc_root_lookup,
	.getattr = proc_root_getattr,
};

struct proc_dir_entry proc_root = {
	.low_ino = PROC_ROOT_INO,
	.mode = S_IFDIR | 0555,
	.nlink = 2,
	.uid = {},
	.gid = {},
	.size = 0,
	.proc_iops = &proc_root_inode_operations,
	.proc_fops = &proc_root_operations,
	.parent = &proc_root,
	.subdir = RB_ROOT,
	.subdir_node = {},
	.data = nullptr,
	.count = { 1 },
	.in_use = { 0 },
	.pde_unload_completion = nullptr,
	.pde_openers = LIST_HEAD_INIT(proc_root.pde_openers),
	.pde_unload_lock = __SPIN_LOCK_UNLOCKED(proc_root.pde_unload_lock),
	.namelen = 5,
#ifndef KOVRA_CLANG_ANALYSIS
	/* clang refuses a static initialiser of a flexible array member; the
	 * analysis build never links, so it does without the name. */
	.name = "/proc",
#endif
};

int pid_ns_prepare_proc(struct pid_namespace *ns)
{
	struct vfsmount *mnt;

	mnt = kern_mount_data(&proc_fs_type, ns);
	if (IS_ERR(mnt))
		return (int)PTR_ERR(mnt);
	ns->proc_mnt = mnt;
	return 0;
}

void pid_ns_release_proc(struct pid_namespace *ns)
{
	kern_unmount(ns->proc_mnt);
}

void proc_root_init(void)
{
	int err;

	proc_init_inodecache();
	err = register_filesystem(&proc_fs_type);
	if (err)
		return;

	proc_self_init();
	proc_thread_self_init();
	proc_symlink("mounts", nullptr, "self/mounts");

	proc_net_init();
	proc_mkdir("sysvipc", nullptr);
	proc_mkdir("fs", nullptr);
	proc_mkdir("driver", nullptr);
	/* Somewhere to mount the NFS server's control files on. */
	proc_create_mount_point("fs/nfsd");
	proc_tty_init();
	proc_mkdir("bus", nullptr);
	proc_sys_init();
}

KOVRA_END_DECLS
