/* The calls that change or test an object's attributes rather than its
 * contents: truncation, space allocation, the access test, the working and
 * root directories, permission bits, ownership and time stamps. */
#ifndef KOVRA_ATTR_CALLS_H
#define KOVRA_ATTR_CALLS_H

#include <kovra/types.h>
#include <kovra/time64.h>

struct path;
struct file;
struct iattr;
struct utimbuf;

/* Modes of fallocate. */
#define FALLOC_FL_KEEP_SIZE		0x01
#define FALLOC_FL_PUNCH_HOLE		0x02
#define FALLOC_FL_COLLAPSE_RANGE	0x08
#define FALLOC_FL_ZERO_RANGE		0x10
#define FALLOC_FL_INSERT_RANGE		0x20
#define FALLOC_FL_UNSHARE_RANGE		0x40
#define FALLOC_FL_SUPPORTED		0x7b

/* Nanosecond values of utimensat that mean "now" and "leave alone". */
#define UTIME_NOW	((1L << 30) - 1L)
#define UTIME_OMIT	((1L << 30) - 2L)

KOVRA_BEGIN_DECLS
int vfs_truncate(const struct path *path, loff_t length);
int vfs_fallocate(struct file *file, int mode, loff_t offset, loff_t len);
/* Runs one attribute change under the inode lock (after check, when
 * given), breaking a delegation with the lock dropped and trying again. */
int change_with_deleg_retry(const struct path *path, struct iattr *attrs,
			    int (*check)(const struct path *, const struct iattr *));
int chmod_common(const struct path *path, umode_t mode);
int chown_common(const struct path *path, u32 user, u32 group);
/* times: null (now), or the access then the modification time. */
long do_utimes(int dfd, const char __user *filename, struct timespec *times, int flags);

long sys_truncate(const char __user *path, long length);
long compat_SyS_truncate(const char __user *path, int length);
long SyS_ftruncate(unsigned int fd, unsigned long length);
long compat_sys_ftruncate(unsigned int fd, u32 length);
/* Any length, whatever the file's open flags say about large files. */
long sys_ftruncate64(unsigned int fd, loff_t length);
long sys_fallocate(int fd, int mode, loff_t offset, loff_t len);
long sys_faccessat(int dfd, const char __user *filename, int mode);
long sys_access(const char __user *filename, int mode);
long sys_chdir(const char __user *filename);
long sys_fchdir(unsigned int fd);
long sys_chroot(const char __user *filename);
long sys_fchmod(unsigned int fd, umode_t mode);
long sys_fchmodat(int dfd, const char __user *filename, umode_t mode);
long sys_chmod(const char __user *filename, umode_t mode);
long sys_fchownat(int dfd, const char __user *filename, u32 user, u32 group, int flag);
long sys_chown(const char __user *filename, u32 user, u32 group);
long sys_lchown(const char __user *filename, u32 user, u32 group);
long sys_fchown(unsigned int fd, u32 user, u32 group);
long sys_utime(const char __user *filename, struct utimbuf __user *times);
long sys_utimes(const char __user *filename, struct timeval __user *utimes);
long sys_futimesat(int dfd, const char __user *filename, struct timeval __user *utimes);
long sys_utimensat(int dfd, const char __user *filename, struct timespec __user *utimes,
		   int flags);
KOVRA_END_DECLS

#endif
