/* The initial RAM file system unpacker and the file calls it makes. */
#ifndef KOVRA_INITRAMFS_H
#define KOVRA_INITRAMFS_H

#include <kovra/types.h>
#include <kovra/time64.h>

/* The file calls of the unpacker, with the system calls' arguments and
 * results (names are kernel strings).  The image's table goes through the
 * VFS; a test may install its own. */
struct initramfs_fs_ops {
	long (*open)(const char *name, int flags, umode_t mode);
	long (*close)(int fd);
	long (*write)(int fd, const char *buf, size_t count);
	long (*ftruncate)(int fd, loff_t length);
	long (*fchown)(int fd, u32 uid, u32 gid);
	long (*fchmod)(int fd, umode_t mode);
	long (*mkdir)(const char *name, umode_t mode);
	long (*mknod)(const char *name, umode_t mode, unsigned int dev);
	long (*symlink)(const char *target, const char *name);
	long (*link)(const char *oldname, const char *newname);
	long (*unlink)(const char *name);
	long (*rmdir)(const char *name);
	/* Owner and mode of a name; lchown does not follow a final link. */
	long (*chown)(const char *name, u32 uid, u32 gid);
	long (*lchown)(const char *name, u32 uid, u32 gid);
	long (*chmod)(const char *name, umode_t mode);
	/* The mode of a name, without following a final link: 0 or -errno. */
	long (*lstat_mode)(const char *name, umode_t *mode);
	/* Access and modification time, without following a final link. */
	long (*utime)(const char *name, time64_t mtime);
};

KOVRA_BEGIN_DECLS
extern const struct initramfs_fs_ops *initramfs_ops;
extern const struct initramfs_fs_ops initramfs_vfs_ops;
/* Unpacks one buffer (archives, plain or compressed, with zero padding
 * between them): null, or the first error's text. */
const char *unpack_to_rootfs(char *buf, unsigned long len);
/* Start-up: the built-in archive, then the boot loader's. */
int populate_rootfs(void);
KOVRA_END_DECLS

#endif
