/* Conversions of the time records of 32-bit programs. */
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

int compat_get_timespec(struct timespec *ts, const void __user *uts)
{
	if (in_x32_syscall())
		return copy_from_user(ts, uts, sizeof(*ts)) ? -EFAULT : 0;
	return __compat_get_timespec(ts, (const struct compat_timespec __user *)uts);
}

KOVRA_END_DECLS
