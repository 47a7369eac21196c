/* The attributes stat reports of an inode. */
#ifndef KOVRA_STAT_H
#define KOVRA_STAT_H

#include <kovra/fs.h>
#include <kovra/cred.h>
#include <uapi/kovra/fcntl.h>

struct kstat {
	u64 ino;
	u32 dev;		/* dev_t */
	umode_t mode;
	unsigned int nlink;
	kuid_t uid;
	kgid_t gid;
	u32 rdev;		/* dev_t */
	loff_t size;
	ktimespec_t atime;
	ktimespec_t mtime;
	ktimespec_t ctime;
	unsigned long blksize;
	unsigned long long blocks;
};

struct stat;
struct __old_kernel_stat;

KOVRA_BEGIN_DECLS
/* Copies an inode's attributes into stat. */
void generic_fillattr(struct inode *inode, struct kstat *stat);
/* The file system's getattr or generic_fillattr; vfs_getattr asks the
 * security modules first. */
int vfs_getattr_nosec(const struct path *path, struct kstat *stat);
int vfs_getattr(const struct path *path, struct kstat *stat);
/* By descriptor (path-only ones too) or by name (flag: AT_SYMLINK_NOFOLLOW,
 * AT_NO_AUTOMOUNT, AT_EMPTY_PATH). */
int vfs_fstat(unsigned int fd, struct kstat *stat);
int vfs_fstatat(int dfd, const char __user *filename, struct kstat *stat, int flag);
int vfs_stat(const char __user *name, struct kstat *stat);
int vfs_lstat(const char __user *name, struct kstat *stat);
/* The user records: 0, -EOVERFLOW (old record only) or -EFAULT. */
int cp_old_stat(struct kstat *stat, struct __old_kernel_stat __user *statbuf);
int cp_new_stat(struct kstat *stat, struct stat __user *statbuf);

long sys_stat(const char __user *filename, struct __old_kernel_stat __user *statbuf);
long sys_lstat(const char __user *filename, struct __old_kernel_stat __user *statbuf);
long sys_fstat(unsigned int fd, struct __old_kernel_stat __user *statbuf);
long sys_newstat(const char __user *filename, struct stat __user *statbuf);
long sys_newlstat(const char __user *filename, struct stat __user *statbuf);
long sys_newfstat(unsigned int fd, struct stat __user *statbuf);
long sys_newfstatat(int dfd, const char __user *filename, struct stat __user *statbuf, int flag);
long sys_readlinkat(int dfd, const char __user *pathname, char __user *buf, int bufsiz);
long sys_readlink(const char __user *path, char __user *buf, int bufsiz);

/* The byte count of an inode: i_blocks 512-byte units and i_bytes below
 * 512, under i_lock (the __ forms for callers holding it). */
void __inode_add_bytes(struct inode *inode, loff_t bytes);
void inode_add_bytes(struct inode *inode, loff_t bytes);
void __inode_sub_bytes(struct inode *inode, loff_t bytes);
void inode_sub_bytes(struct inode *inode, loff_t bytes);
loff_t inode_get_bytes(struct inode *inode);
void inode_set_bytes(struct inode *inode, loff_t bytes);
KOVRA_END_DECLS

#endif
