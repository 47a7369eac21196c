/* What statfs reports of a mounted file system. */
#ifndef KOVRA_STATFS_H
#define KOVRA_STATFS_H

#include <kovra/types.h>

typedef struct {
	int val[2];
} kovra_fsid_t;

struct kstatfs {
	long f_type;
	long f_bsize;
	u64 f_blocks;
	u64 f_bfree;
	u64 f_bavail;
	u64 f_files;
	u64 f_ffree;
	kovra_fsid_t f_fsid;
	long f_namelen;
	long f_frsize;
	long f_flags;
	long f_spare[4];
};

struct dentry;
struct path;
struct statfs;
struct ustat;

KOVRA_BEGIN_DECLS
/* The file system's statfs (-ENOSYS without one) into a zeroed record;
 * f_frsize defaults to f_bsize. */
int statfs_by_dentry(struct dentry *dentry, struct kstatfs *buf);
/* statfs_by_dentry with f_flags from the mount and the super block. */
int vfs_statfs(const struct path *path, struct kstatfs *buf);
int user_statfs(const char __user *pathname, struct kstatfs *st);
int fd_statfs(int fd, struct kstatfs *st);
int vfs_ustat(dev_t dev, struct kstatfs *sbuf);

long sys_statfs(const char __user *pathname, struct statfs __user *buf);
long sys_fstatfs(unsigned int fd, struct statfs __user *buf);
long sys_statfs64(const char __user *pathname, size_t sz, struct statfs __user *buf);
long sys_fstatfs64(unsigned int fd, size_t sz, struct statfs __user *buf);
long sys_ustat(unsigned int dev, struct ustat __user *ubuf);
KOVRA_END_DECLS

#endif
