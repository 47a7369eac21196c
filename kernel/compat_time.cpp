/* Conversions of the time records of 32-bit programs.  An x32 program
 * shares the native 64-bit time layout, so only i386 calls convert. */
#include <kovra/kernel.h>
#include <kovra/compat_time.h>
#include <kovra/errno.h>
#include <kovra/time64.h>
#include <kovra/uaccess.h>
#include <asm/compat.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

int __compat_get_timespec(struct timespec *ts, const struct compat_timespec __user *cts)
{
	struct compat_timespec c;

	if (!access_ok(cts, sizeof(*cts)) || copy_from_user(&c, cts, sizeof(c)))
		return -EFAULT;
	ts->tv_sec = c.tv_sec;
	ts->tv_nsec = c.tv_nsec;
	return 0;
}

int __compat_put_timespec(const struct timespec *ts, struct compat_timespec __user *cts)
{
	struct compat_timespec c = { (s32)ts->tv_sec, (s32)ts->tv_nsec };

	if (!access_ok(cts, sizeof(*cts)) || copy_to_user(cts, &c, sizeof(c)))
		return -EFAULT;
	return 0;
}

int __compat_get_timeval(struct timeval *tv, const struct compat_timeval __user *ctv)
{
	struct compat_timeval c;

	if (!access_ok(ctv, sizeof(*ctv)) || copy_from_user(&c, ctv, sizeof(c)))
		return -EFAULT;
	tv->tv_sec = c.tv_sec;
	tv->tv_usec = c.tv_usec;
	return 0;
}

int __compat_put_timeval(const struct timeval *tv, struct compat_timeval __user *ctv)
{
	struct compat_timeval c = { (s32)tv->tv_sec, (s32)tv->tv_usec };

	if (!access_ok(ctv, sizeof(*ctv)) || copy_to_user(ctv, &c, sizeof(c)))
		return -EFAULT;
	return 0;
}

int compat_get_timespec(struct timespec *ts, const void __user *uts)
{
	if (in_x32_syscall())
		return copy_from_user(ts, uts, sizeof(*ts)) ? -EFAULT : 0;
	return __compat_get_timespec(ts, (const struct compat_timespec __user *)uts);
}

int compat_put_timespec(const struct timespec *ts, void __user *uts)
{
	if (in_x32_syscall())
		return copy_to_user(uts, ts, sizeof(*ts)) ? -EFAULT : 0;
	return __compat_put_timespec(ts, (struct compat_timespec __user *)uts);
}

int compat_get_timeval(struct timeval *tv, const void __user *utv)
{
	if (in_x32_syscall())
		return copy_from_user(tv, utv, sizeof(*tv)) ? -EFAULT : 0;
	return __compat_get_timeval(tv, (const struct compat_timeval __user *)utv);
}

int compat_put_timeval(const struct timeval *tv, void __user *utv)
{
	if (in_x32_syscall())
		return copy_to_user(utv, tv, sizeof(*tv)) ? -EFAULT : 0;
	return __compat_put_timeval(tv, (struct compat_timeval __user *)utv);
}

KOVRA_END_DECLS
