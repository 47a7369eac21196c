/* devpts: the file system that holds the slave nodes of pseudo-terminals,
 * one independent index space per mount, and the calls the
 * pseudo-terminal driver makes into it. */
#ifndef KOVRA_DEVPTS_FS_H
#define KOVRA_DEVPTS_FS_H

#include <kovra/types.h>
#include <kovra/idr.h>
#include <kovra/cred.h>

struct file;
struct dentry;
struct super_block;

#define DEVPTS_SUPER_MAGIC	0x1cd1

/* The multiplexer, in every instance and in /dev. */
#define PTMX_MAJOR		5
#define PTMX_MINOR		2

/* Slave nodes are character devices of this major, minor = index. */
#define UNIX98_PTY_SLAVE_MAJOR	136
#define UNIX98_PTY_MASTER_MAJOR	128
/* The largest index space of one instance (20 minor bits). */
#define NR_UNIX98_PTY_MAX	(1 << 20)

/* Global limits on pairs, over all instances (kernel.pty). */
#define DEVPTS_DEFAULT_PTY_LIMIT	4096
#define DEVPTS_DEFAULT_PTY_RESERVE	1024

/* Inode numbers: the root, ptmx, then slave i at i + 3. */
#define DEVPTS_ROOT_INO		1
#define DEVPTS_PTMX_INO		2
#define DEVPTS_FIRST_SLAVE_INO	3

/* The defaults of the permission options. */
#define DEVPTS_DEFAULT_MODE		0600
#define DEVPTS_DEFAULT_PTMX_MODE	0000

struct pts_mount_opts {
	int setuid;
	int setgid;
	kuid_t uid;
	kgid_t gid;
	umode_t mode;
	umode_t ptmxmode;
	int reserve;
	int max;
};

/* One instance (the super block's private data). */
struct pts_fs_info {
	struct ida allocated_ptys;
	struct pts_mount_opts mount_opts;
	struct super_block *sb;
	struct dentry *ptmx_dentry;
};

KOVRA_BEGIN_DECLS
/* The instance behind an opened multiplexer, with a reference on its
 * super block; ERR_PTR(-ENODEV) when it leads to none. */
struct pts_fs_info *devpts_acquire(struct file *filp);
void devpts_release(struct pts_fs_info *fsi);

/* Lowest free index, counted against kernel.pty.max: -ENOSPC, -ENOMEM,
 * -EIO on failure. */
int devpts_new_index(struct pts_fs_info *fsi);
void devpts_kill_index(struct pts_fs_info *fsi, int idx);

/* The node of slave index, carrying priv; ERR_PTR on failure. */
struct dentry *devpts_pty_new(struct pts_fs_info *fsi, int index, void *priv);
/* priv of a slave node; null for a dentry of another file system. */
void *devpts_get_priv(struct dentry *dentry);
void devpts_pty_kill(struct dentry *dentry);
KOVRA_END_DECLS

#endif
