/* Time stamps: utime, utimes, futimesat and utimensat set an object's
 * access and modification times, to now or to given values. */
#include <kovra/kernel.h>
#include <kovra/attr_calls.h>
#include <kovra/dcache.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/uaccess.h>
#include <uapi/kovra/fcntl.h>

struct utimbuf {
	s64 actime;
	s64 modtime;
};
static_assert(sizeof(struct utimbuf) == 16);
static_assert(sizeof(struct timespec) == 16 && offsetof(struct timespec, tv_nsec) == 8);

KOVRA_BEGIN_DECLS

static bool nsec_valid(long nsec)
{
	if (nsec == UTIME_OMIT || nsec == UTIME_NOW)
		return true;
	return (unsigned long)nsec <= 999999999UL;
}

static int utimes_common(const struct path *path, struct timespec *times)
{
	struct iattr newattrs = {};
	int error;

	/* Both times left alone: the object had to be found (a bad
	 * descriptor or a missing name is still reported), but nothing
	 * changes, not even ctime, and no write access is needed. */
	if (times && times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT)
		return 0;

	error = mnt_want_write(path->mnt);
	if (error)
		return error;

	if (times && times[0].tv_nsec == UTIME_NOW && times[1].tv_nsec == UTIME_NOW)
		times = nullptr;

	newattrs.ia_valid = IA_CTIME | IA_MTIME | IA_ATIME;
	if (times) {
		if (times[0].tv_nsec == UTIME_OMIT) {
			newattrs.ia_valid &= ~IA_ATIME;
		} else if (times[0].tv_nsec != UTIME_NOW) {
			newattrs.ia_atime = times[0];
			newattrs.ia_valid |= IA_ATIME_SET;
		}
		if (times[1].tv_nsec == UTIME_OMIT) {
			newattrs.ia_valid &= ~IA_MTIME;
		} else if (times[1].tv_nsec != UTIME_NOW) {
			newattrs.ia_mtime = times[1];
			newattrs.ia_valid |= IA_MTIME_SET;
		}
		newattrs.ia_valid |= IA_TIMES_SET;
	} else {
		newattrs.ia_valid |= IA_TOUCH;
	}
	error = change_with_deleg_retry(path, &newattrs, nullptr);
	mnt_drop_write(path->mnt);
	return error;
}

static int utimes_op(const struct path *path, void *times)
{
	return utimes_common(path, (struct timespec *)times);
}

long do_utimes(int dfd, const char __user *filename, struct timespec *times, int flags)
{
	int error = -EINVAL;

	if (times && (!nsec_valid(times[0].tv_nsec) || !nsec_valid(times[1].tv_nsec)))
		goto out;
	if (flags & ~AT_SYMLINK_NOFOLLOW)
		goto out;

	if (filename == nullptr && dfd != AT_FDCWD) {
		struct fd f;

		if (flags & AT_SYMLINK_NOFOLLOW)
			goto out;
		f = fdget((unsigned int)dfd);
		error = -EBADF;
		if (!f.file)
			goto out;
		error = utimes_common(&f.file->f_path, times);
		fdput(f);
	} else {
		unsigned int lookup_flags = (flags & AT_SYMLINK_NOFOLLOW) ? 0 : LK_FOLLOW;

		error = user_path_retry(dfd, filename, lookup_flags, utimes_op, times);
	}
out:
	return error;
}

long sys_utime(const char __user *filename, struct utimbuf __user *times)
{
	struct timespec tv[2];

	if (times) {
		struct utimbuf ub;

		if (copy_from_user(&ub, times, sizeof(ub)))
			return -EFAULT;
		tv[0].tv_sec = ub.actime;
		tv[0].tv_nsec = 0;
		tv[1].tv_sec = ub.modtime;
		tv[1].tv_nsec = 0;
	}
	return do_utimes(AT_FDCWD, filename, times ? tv : nullptr, 0);
}

long sys_futimesat(int dfd, const char __user *filename, struct timeval __user *utimes)
{
	struct timeval times[2];
	struct timespec tstimes[2];

	if (utimes) {
		if (copy_from_user(&times, utimes, sizeof(times)))
			return -EFAULT;
		/* Negative microseconds are as wrong as a million. */
		if ((unsigned long)times[0].tv_usec >= 1000000 ||
		    (unsigned long)times[1].tv_usec >= 1000000)
			return -EINVAL;
		tstimes[0].tv_sec = times[0].tv_sec;
		tstimes[0].tv_nsec = 1000 * times[0].tv_usec;
		tstimes[1].tv_sec = times[1].tv_sec;
		tstimes[1].tv_nsec = 1000 * times[1].tv_usec;
	}
	return do_utimes(dfd, filename, utimes ? tstimes : nullptr, 0);
}

long sys_utimes(const char __user *filename, struct timeval __user *utimes)
{
	return sys_futimesat(AT_FDCWD, filename, utimes);
}

long sys_utimensat(int dfd, const char __user *filename, struct timespec __user *utimes,
		   int flags)
{
	struct timespec tstimes[2];

	if (utimes) {
		if (copy_from_user(&tstimes, utimes, sizeof(tstimes)))
			return -EFAULT;
	}
	return do_utimes(dfd, filename, utimes ? tstimes : nullptr, flags);
}

KOVRA_END_DECLS
