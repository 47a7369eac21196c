/* Directory listings for user space: iterate_dir drives a directory's
 * iteration under its inode lock, and three emitters pack the entries into
 * the records of getdents, getdents64 and the old readdir. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/read_write.h>
#include <kovra/readdir.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/uaccess.h>
#include <uapi/kovra/dirent.h>
#include <asm/uaccess.h>

static_assert(offsetof(struct kovra_dirent, d_name) == 18);
static_assert(offsetof(struct kovra_dirent64, d_type) == 18);
static_assert(offsetof(struct kovra_dirent64, d_name) == 19);
static_assert(offsetof(struct old_kovra_dirent, d_name) == 18);

KOVRA_BEGIN_DECLS

/* Takes inode->i_rwsem in the mode its callee chooses, or hands it on: not checked. */
int iterate_dir(struct file *file, struct dir_context *ctx)
	__no_thread_safety_analysis
{
	struct inode *inode = file_inode(file);
	bool shared = false;
	int res;

	if (file->f_op->iterate_shared)
		shared = true;
	else if (!file->f_op->iterate)
		return -ENOTDIR;

	res = security_file_permission(file, PERM_READ);
	if (res)
		return res;

	if (shared) {
		inode_lock_shared(inode);
	} else {
		res = down_write_killable(&inode->i_rwsem);
		if (res)
			return res;
	}

	res = -ENOENT;
	if (!IS_DEADDIR(inode)) {
		ctx->pos = file->f_pos;
		if (shared)
			res = file->f_op->iterate_shared(file, ctx);
		else
			res = file->f_op->iterate(file, ctx);
		file->f_pos = ctx->pos;
		fsnotify_access(file);
		file_accessed(file);
	}
	if (shared)
		inode_unlock_shared(inode);
	else
		inode_unlock(inode);
	return res;
}
EXPORT_SYMBOL(iterate_dir);

/* Both record kinds round (name + 27) down to 8 bytes: the fixed part,
 * the NUL and the type byte, aligned for the next record's 8-byte ino. */
static inline int dirent_reclen(int namlen)
{
	return (namlen + 27) & ~7;
}

struct getdents_callback {
	struct dir_context ctx;
	char __user *current_dir;
	char __user *previous;	/* the last record written, or null */
	int count;		/* bytes left */
	int error;		/* reported only when nothing was written */
};

static inline bool put_off(char __user *rec, loff_t off)
{
	return !copy_to_user(rec + offsetof(struct kovra_dirent, d_off), &off, sizeof(off));
}

/* A pending signal between entries ends the call with what was written. */
static int filldir_prologue(struct getdents_callback *buf, int reclen, loff_t offset)
{
	buf->error = -EINVAL;
	if (reclen > buf->count)
		return -EINVAL;
	if (buf->previous) {
		if (signal_pending(current))
			return -EINTR;
		if (!put_off(buf->previous, offset))
			return -EFAULT;
	}
	return 0;
}

/* The record at d is complete: the next one follows it. */
static int filldir_accept(struct getdents_callback *buf, char __user *d, int reclen)
{
	buf->previous = d;
	buf->current_dir = d + reclen;
	buf->count -= reclen;
	return 0;
}

/* A fault is what the call reports when nothing was written. */
static int filldir_fail(struct getdents_callback *buf, int err)
{
	if (err == -EFAULT)
		buf->error = -EFAULT;
	return err;
}

static int filldir(struct dir_context *ctx, const char *name, int namlen, loff_t offset, u64 ino,
		   unsigned int d_type)
{
	struct getdents_callback *buf = container_of(ctx, struct getdents_callback, ctx);
	int reclen = dirent_reclen(namlen);
	char __user *d = buf->current_dir;
	u16 rl = (u16)reclen;
	u8 type = (u8)d_type, nul = 0;
	int err = filldir_prologue(buf, reclen, offset);

	if (err)
		goto out;
	err = -EFAULT;
	if (copy_to_user(d + offsetof(struct kovra_dirent, d_ino), &ino, sizeof(ino)) ||
	    copy_to_user(d + offsetof(struct kovra_dirent, d_reclen), &rl, sizeof(rl)) ||
	    copy_to_user(d + offsetof(struct kovra_dirent, d_name), name, (unsigned)namlen) ||
	    copy_to_user(d + offsetof(struct kovra_dirent, d_name) + namlen, &nul, 1) ||
	    copy_to_user(d + reclen - 1, &type, 1))
		goto out;
	return filldir_accept(buf, d, reclen);
out:
	return filldir_fail(buf, err);
}

static int filldir64(struct dir_context *ctx, const char *name, int namlen, loff_t offset,
		     u64 ino, unsigned int d_type)
{
	struct getdents_callback *buf = container_of(ctx, struct getdents_callback, ctx);
	int reclen = dirent_reclen(namlen);
	char __user *d = buf->current_dir;
	u16 rl = (u16)reclen;
	u8 type = (u8)d_type, nul = 0;
	loff_t zero = 0;
	int err = filldir_prologue(buf, reclen, offset);

	if (err)
		goto out;
	err = -EFAULT;
	if (copy_to_user(d + offsetof(struct kovra_dirent64, d_ino), &ino, sizeof(ino)) ||
	    copy_to_user(d + offsetof(struct kovra_dirent64, d_off), &zero, sizeof(zero)) ||
	    copy_to_user(d + offsetof(struct kovra_dirent64, d_reclen), &rl, sizeof(rl)) ||
	    copy_to_user(d + offsetof(struct kovra_dirent64, d_type), &type, 1) ||
	    copy_to_user(d + offsetof(struct kovra_dirent64, d_name), name, (unsigned)namlen) ||
	    copy_to_user(d + offsetof(struct kovra_dirent64, d_name) + namlen, &nul, 1))
		goto out;
	return filldir_accept(buf, d, reclen);
out:
	return filldir_fail(buf, err);
}

static long do_getdents(unsigned int fd, char __user *dirent, unsigned int count,
			filldir_t actor)
{
	struct getdents_callback buf = {};
	struct fd f;
	int error;

	if (!access_ok(dirent, count))
		return -EFAULT;
	f = fdget_pos(fd);
	if (!f.file)
		return -EBADF;

	buf.ctx.actor = actor;
	buf.current_dir = dirent;
	buf.count = (int)count;
	error = iterate_dir(f.file, &buf.ctx);
	if (error >= 0)
		error = buf.error;
	if (buf.previous) {
		if (!put_off(buf.previous, buf.ctx.pos))
			error = -EFAULT;
		else
			error = (int)count - buf.count;
	}
	fdput_pos(f);
	return error;
}

long sys_getdents(unsigned int fd, struct kovra_dirent __user *dirent, unsigned int count)
{
	return do_getdents(fd, (char __user *)dirent, count, filldir);
}

long sys_getdents64(unsigned int fd, struct kovra_dirent64 __user *dirent, unsigned int count)
{
	return do_getdents(fd, (char __user *)dirent, count, filldir64);
}

struct readdir_callback {
	struct dir_context ctx;
	struct old_kovra_dirent __user *dirent;
	int result;		/* 0 before the entry, 1 after, or an error */
};

static int fillonedir(struct dir_context *ctx, const char *name, int namlen, loff_t offset,
		      u64 ino, unsigned int d_type)
{
	struct readdir_callback *buf = container_of(ctx, struct readdir_callback, ctx);
	char __user *d = (char __user *)buf->dirent;
	u16 nl = (u16)namlen;
	u8 nul = 0;

	if (buf->result)
		return -EINVAL;
	buf->result = 1;
	if (!access_ok(d, (unsigned long)namlen + 19) ||
	    copy_to_user(d + offsetof(struct old_kovra_dirent, d_ino), &ino, sizeof(ino)) ||
	    copy_to_user(d + offsetof(struct old_kovra_dirent, d_offset), &offset,
			 sizeof(offset)) ||
	    copy_to_user(d + offsetof(struct old_kovra_dirent, d_namlen), &nl, sizeof(nl)) ||
	    copy_to_user(d + offsetof(struct old_kovra_dirent, d_name), name, (unsigned)namlen) ||
	    copy_to_user(d + offsetof(struct old_kovra_dirent, d_name) + namlen, &nul, 1)) {
		buf->result = -EFAULT;
		return -EFAULT;
	}
	return 0;
}

long SyS_old_readdir(unsigned int fd, struct old_kovra_dirent __user *dirent, unsigned int count)
{
	struct readdir_callback buf = {};
	struct fd f = fdget_pos(fd);
	int error;

	if (!f.file)
		return -EBADF;
	buf.ctx.actor = fillonedir;
	buf.dirent = dirent;
	error = iterate_dir(f.file, &buf.ctx);
	if (buf.result)
		error = buf.result;
	fdput_pos(f);
	return error;
}

KOVRA_END_DECLS
