/*
 * Start-up side of the initial RAM file system: the built-in archive and
 * the boot loader's image unpacked into rootfs, the image freed after, and
 * the file calls the unpacker makes, through the VFS.
 */
#include <kovra/initramfs.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/ioport.h>
#include <kovra/kernel.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/printk.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/uio.h>
#include <kovra/user_namespace.h>
#include <asm/sections.h>
#include <asm/set_memory.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/uaccess.h>
#include <uapi/kovra/fcntl.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/stat.h>

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------- the file calls */

/* Unpacking runs under KERNEL_DS: the calls take its kernel names as
 * their user ones. */

static long ir_open(const char *name, int flags, umode_t mode)
{
	return do_sys_open(AT_FDCWD, (__force const char __user *)name, flags | O_LARGEFILE, mode);
}

static long ir_close(int fd)
{
	return SyS_close((unsigned int)fd);
}

static long ir_write(int fd, const char *buf, size_t count)
{
	struct fd f = fdget((unsigned int)fd);
	struct kvec kv = { (void *)buf, count };
	struct iov_iter iter;
	struct kiocb kiocb;
	long ret = -EBADF;

	if (!f.file)
		return ret;
	if ((f.file->f_mode & FILE_MODE_WRITE) && f.file->f_op->write_iter) {
		init_sync_kiocb(&kiocb, f.file);
		kiocb.ki_pos = f.file->f_pos;
		iov_iter_kvec(&iter, WRITE | ITER_KVEC, &kv, 1, count);
		ret = f.file->f_op->write_iter(&kiocb, &iter);
		if (ret > 0)
			f.file->f_pos = kiocb.ki_pos;
	} else if (f.file->f_mode & FILE_MODE_WRITE) {
		ret = -EINVAL;
	}
	fdput(f);
	return ret;
}

/* An attribute change under the inode lock, with write access to the
 * mount; a mode change keeps the file type. */
static long ir_setattr(const struct path *path, struct iattr *attr)
{
	struct inode *inode = d_inode(path->dentry);
	int err = mnt_want_write(path->mnt);

	if (err)
		return err;
	inode_lock(inode);
	if (attr->ia_valid & IA_MODE)
		attr->ia_mode = (attr->ia_mode & 07777) | (inode->i_mode & S_IFMT);
	err = notify_change(path->dentry, attr, nullptr);
	inode_unlock(inode);
	mnt_drop_write(path->mnt);
	return err;
}

static long ir_name_setattr(const char *name, bool follow, struct iattr *attr)
{
	struct path path;
	long err = kern_path(name, follow ? LK_FOLLOW : 0, &path);

	if (err)
		return err;
	err = ir_setattr(&path, attr);
	path_put(&path);
	return err;
}

static long ir_fd_setattr(int fd, struct iattr *attr)
{
	struct fd f = fdget((unsigned int)fd);
	long err;

	if (!f.file)
		return -EBADF;
	err = ir_setattr(&f.file->f_path, attr);
	fdput(f);
	return err;
}

static struct iattr ir_owner(u32 uid, u32 gid)
{
	struct iattr a = {};

	a.ia_valid = IA_UID | IA_GID | IA_CTIME;
	a.ia_uid = make_kuid(current_user_ns(), uid);
	a.ia_gid = make_kgid(current_user_ns(), gid);
	return a;
}

static struct iattr ir_mode(umode_t mode)
{
	struct iattr a = {};

	a.ia_valid = IA_MODE | IA_CTIME;
	a.ia_mode = mode;
	return a;
}

static long ir_fchown(int fd, u32 uid, u32 gid)
{
	struct iattr a = ir_owner(uid, gid);

	return ir_fd_setattr(fd, &a);
}

static long ir_fchmod(int fd, umode_t mode)
{
	struct iattr a = ir_mode(mode);

	return ir_fd_setattr(fd, &a);
}

static long ir_chown(const char *name, u32 uid, u32 gid)
{
	struct iattr a = ir_owner(uid, gid);

	return ir_name_setattr(name, true, &a);
}

static long ir_lchown(const char *name, u32 uid, u32 gid)
{
	struct iattr a = ir_owner(uid, gid);

	return ir_name_setattr(name, false, &a);
}

static long ir_chmod(const char *name, umode_t mode)
{
	struct iattr a = ir_mode(mode);

	return ir_name_setattr(name, true, &a);
}

static long ir_utime(const char *name, time64_t mtime)
{
	struct iattr a = {};

	a.ia_valid = IA_ATIME | IA_MTIME | IA_ATIME_SET | IA_MTIME_SET | IA_CTIME;
	a.ia_atime.tv_sec = mtime;
	a.ia_mtime.tv_sec = mtime;
	return ir_name_setattr(name, false, &a);
}

static long ir_ftruncate(int fd, loff_t length)
{
	struct fd f = fdget((unsigned int)fd);
	long err;

	if (!f.file)
		return -EBADF;
	err = mnt_want_write(f.file->f_path.mnt);
	if (!err) {
		err = do_truncate(f.file->f_path.dentry, length, IA_MTIME | IA_CTIME, f.file);
		mnt_drop_write(f.file->f_path.mnt);
	}
	fdput(f);
	return err;
}

static long ir_lstat_mode(const char *name, umode_t *mode)
{
	struct path path;
	long err = kern_path(name, 0, &path);

	if (err)
		return err;
	*mode = d_inode(path.dentry)->i_mode;
	path_put(&path);
	return 0;
}

static long ir_mkdir(const char *name, umode_t mode)
{
	return sys_mkdir((__force const char __user *)name, mode);
}

static long ir_mknod(const char *name, umode_t mode, unsigned int dev)
{
	return sys_mknod((__force const char __user *)name, mode, dev);
}

static long ir_symlink(const char *target, const char *name)
{
	return sys_symlink((__force const char __user *)target, (__force const char __user *)name);
}

static long ir_link(const char *oldname, const char *newname)
{
	return sys_link((__force const char __user *)oldname, (__force const char __user *)newname);
}

static long ir_unlink(const char *name)
{
	return sys_unlink((__force const char __user *)name);
}

static long ir_rmdir(const char *name)
{
	return sys_rmdir((__force const char __user *)name);
}

const struct initramfs_fs_ops initramfs_vfs_ops = {
	.open = ir_open,
	.close = ir_close,
	.write = ir_write,
	.ftruncate = ir_ftruncate,
	.fchown = ir_fchown,
	.fchmod = ir_fchmod,
	.mkdir = ir_mkdir,
	.mknod = ir_mknod,
	.symlink = ir_symlink,
	.link = ir_link,
	.unlink = ir_unlink,
	.rmdir = ir_rmdir,
	.chown = ir_chown,
	.lchown = ir_lchown,
	.chmod = ir_chmod,
	.lstat_mode = ir_lstat_mode,
	.utime = ir_utime,
};

/* ------------------------------------------------------- start-up */

static int __initdata do_retain_initrd;

static int __init retain_initrd_param(char *str)
{
	if (*str)
		return 0;
	do_retain_initrd = 1;
	return 1;
}
__setup("retain_initrd", retain_initrd_param);

static void __init free_initrd(void)
{
	unsigned long crashk_start = (unsigned long)__va(crashk_res.start);
	unsigned long crashk_end = (unsigned long)__va(crashk_res.end);

	if (do_retain_initrd)
		goto skip;

	/* Memory reserved for a crash kernel must not go to the allocator:
	 * free only what lies outside it. */
	if (crashk_res.end > crashk_res.start && initrd_start < crashk_end &&
	    initrd_end > crashk_start) {
		memset((void *)initrd_start, 0, initrd_end - initrd_start);
		if (initrd_start < crashk_start)
			free_initrd_mem(initrd_start, crashk_start);
		if (initrd_end > crashk_end)
			free_initrd_mem(crashk_end, initrd_end);
	} else {
		free_initrd_mem(initrd_start, initrd_end);
	}
skip:
	initrd_start = 0;
	initrd_end = 0;
}

int __init populate_rootfs(void)
{
	mm_segment_t old_fs = get_fs();
	const char *err;

	/* The file calls take the unpacker's kernel buffers as their names. */
	set_fs(KERNEL_DS);
	err = unpack_to_rootfs(__initramfs_start, __initramfs_size);
	if (err)
		panic("%s", err);
	if (initrd_start) {
		printk(KERN_INFO "Unpacking initramfs...\n");
		err = unpack_to_rootfs((char *)initrd_start, initrd_end - initrd_start);
		if (err)
			printk(KERN_EMERG "Initramfs unpacking failed: %s\n", err);
		free_initrd();
		load_default_modules();
	}
	set_fs(old_fs);
	return 0;
}
rootfs_initcall(populate_rootfs);

KOVRA_END_DECLS
