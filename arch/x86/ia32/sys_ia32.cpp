/* The 32-bit system calls whose arguments do not fit the generic
 * compatibility layer: a 64-bit offset or length arrives as two 32-bit
 * registers (low, high), stat64 has its own packed layout, and the old
 * mmap takes its arguments in a block in user memory. */
#include <kovra/kernel.h>
#include <kovra/attr_calls.h>
#include <kovra/errno.h>
#include <kovra/mm.h>
#include <kovra/read_write.h>
#include <kovra/sched_task.h>
#include <kovra/stat.h>
#include <kovra/syscalls.h>
#include <kovra/user_namespace.h>
#include <asm/ia32.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

static inline loff_t arg64(u32 lo, u32 hi)
{
	return (loff_t)(((u64)hi << 32) | lo);
}

#define P(x) ((void __user *)(unsigned long)(x))

int cp_stat64(struct stat64 __user *ubuf, struct kstat *stat)
{
	struct user_namespace *ns = current_user_ns();
	u32 uid = from_kuid_munged(ns, stat->uid);
	u32 gid = from_kgid_munged(ns, stat->gid);
	char __user *b = (char __user *)ubuf;

	if (!access_ok(ubuf, sizeof(struct stat64)))
		return -EFAULT;
	/* The layout is packed: each field is reached through its offset,
	 * typed as the field so that the store is as wide as it. */
#define F(f) ((__typeof__(((struct stat64 *)nullptr)->f) __user *)(b + offsetof(struct stat64, f)))
	/* Field by field, in this order; the first fault ends the copy. */
	if (put_user(huge_encode_dev(stat->dev), F(st_dev)) ||
	    put_user((u32)stat->ino, F(__st_ino)) ||
	    put_user(stat->ino, F(st_ino)) ||
	    put_user((u32)stat->mode, F(st_mode)) ||
	    put_user(stat->nlink, F(st_nlink)) ||
	    put_user(uid, F(st_uid)) ||
	    put_user(gid, F(st_gid)) ||
	    put_user(huge_encode_dev(stat->rdev), F(st_rdev)) ||
	    put_user(stat->size, F(st_size)) ||
	    put_user((u32)stat->atime.tv_sec, F(st_atime)) ||
	    put_user((u32)stat->atime.tv_nsec, F(st_atime_nsec)) ||
	    put_user((u32)stat->mtime.tv_sec, F(st_mtime)) ||
	    put_user((u32)stat->mtime.tv_nsec, F(st_mtime_nsec)) ||
	    put_user((u32)stat->ctime.tv_sec, F(st_ctime)) ||
	    put_user((u32)stat->ctime.tv_nsec, F(st_ctime_nsec)) ||
	    put_user((u32)stat->blksize, F(st_blksize)) ||
	    put_user(stat->blocks, F(st_blocks)))
#undef F
		return -EFAULT;
	return 0;
}

long sys32_stat64(u32 filename, u32 statbuf)
{
	struct kstat stat;
	int ret = vfs_stat((const char __user *)P(filename), &stat);

	if (!ret)
		ret = cp_stat64((struct stat64 __user *)P(statbuf), &stat);
	return ret;
}

long sys32_lstat64(u32 filename, u32 statbuf)
{
	struct kstat stat;
	int ret = vfs_lstat((const char __user *)P(filename), &stat);

	if (!ret)
		ret = cp_stat64((struct stat64 __user *)P(statbuf), &stat);
	return ret;
}

long sys32_fstat64(u32 fd, u32 statbuf)
{
	struct kstat stat;
	int ret = vfs_fstat(fd, &stat);

	if (!ret)
		ret = cp_stat64((struct stat64 __user *)P(statbuf), &stat);
	return ret;
}

long sys32_fstatat(u32 dfd, u32 filename, u32 statbuf, u32 flag)
{
	struct kstat stat;
	int ret = vfs_fstatat((int)dfd, (const char __user *)P(filename), &stat, (int)flag);

	if (!ret)
		ret = cp_stat64((struct stat64 __user *)P(statbuf), &stat);
	return ret;
}

long sys32_mmap(u32 arg)
{
	struct mmap_arg_struct32 a;

	if (copy_from_user(&a, P(arg), sizeof(a)))
		return -EFAULT;
	if (a.offset & ~PAGE_MASK)
		return -EINVAL;
	return sys_mmap_pgoff(a.addr, a.len, a.prot, a.flags, a.fd, a.offset >> PAGE_SHIFT);
}

/* The resource usage is not asked for, so the 32-bit layout of it does
 * not matter. */
long sys32_waitpid(u32 pid, u32 stat_addr, u32 options)
{
	return sys_wait4((int)pid, (int __user *)P(stat_addr), (int)options, nullptr);
}

long sys32_pread(u32 fd, u32 buf, u32 count, u32 poslo, u32 poshi)
{
	return sys_pread64(fd, (char __user *)P(buf), count, arg64(poslo, poshi));
}

long sys32_pwrite(u32 fd, u32 buf, u32 count, u32 poslo, u32 poshi)
{
	return sys_pwrite64(fd, (const char __user *)P(buf), count, arg64(poslo, poshi));
}

long sys32_truncate64(u32 filename, u32 offset_low, u32 offset_high)
{
	return sys_truncate((const char __user *)P(filename), arg64(offset_low, offset_high));
}

long sys32_ftruncate64(u32 fd, u32 offset_low, u32 offset_high)
{
	return sys_ftruncate64(fd, arg64(offset_low, offset_high));
}

long sys32_readahead(u32 fd, u32 offset_lo, u32 offset_hi, u32 count)
{
	return sys_readahead((int)fd, arg64(offset_lo, offset_hi), count);
}

long sys32_fadvise64(u32 fd, u32 offset_lo, u32 offset_hi, u32 len, u32 advice)
{
	return sys_fadvise64_64((int)fd, arg64(offset_lo, offset_hi), len, (int)advice);
}

long sys32_fadvise64_64(u32 fd, u32 offset_lo, u32 offset_hi, u32 len_lo, u32 len_hi,
			u32 advice)
{
	return sys_fadvise64_64((int)fd, arg64(offset_lo, offset_hi), arg64(len_lo, len_hi),
				(int)advice);
}

long sys32_sync_file_range(u32 fd, u32 off_lo, u32 off_hi, u32 n_lo, u32 n_hi, u32 flags)
{
	return sys_sync_file_range((int)fd, arg64(off_lo, off_hi), arg64(n_lo, n_hi), flags);
}

long sys32_fallocate(u32 fd, u32 mode, u32 offset_lo, u32 offset_hi, u32 len_lo, u32 len_hi)
{
	return sys_fallocate((int)fd, (int)mode, arg64(offset_lo, offset_hi),
			     arg64(len_lo, len_hi));
}

KOVRA_END_DECLS
