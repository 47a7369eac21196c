/* Time records as 32-bit programs lay them out, and their conversion. */
#ifndef KOVRA_COMPAT_TIME_H
#define KOVRA_COMPAT_TIME_H

#include <kovra/types.h>
#include <kovra/time64.h>

struct compat_timespec {
	s32 tv_sec;
	s32 tv_nsec;
};
static_assert(sizeof(struct compat_timespec) == 8);

struct compat_timeval {
	s32 tv_sec;
	s32 tv_usec;
};
static_assert(sizeof(struct compat_timeval) == 8);

KOVRA_BEGIN_DECLS
/* Reads an 8-byte 32-bit timespec, sign-extending each field: 0 or
 * -EFAULT. */
int __compat_get_timespec(struct timespec *ts, const struct compat_timespec __user *cts);
/* Writes one, each field truncated to 32 bits: 0 or -EFAULT. */
int __compat_put_timespec(const struct timespec *ts, struct compat_timespec __user *cts);
int __compat_get_timeval(struct timeval *tv, const struct compat_timeval __user *ctv);
int __compat_put_timeval(const struct timeval *tv, struct compat_timeval __user *ctv);
/* As above, but an x32 call passes the native 16-byte record. */
int compat_get_timespec(struct timespec *ts, const void __user *uts);
int compat_put_timespec(const struct timespec *ts, void __user *uts);
int compat_get_timeval(struct timeval *tv, const void __user *utv);
int compat_put_timeval(const struct timeval *tv, void __user *utv);
KOVRA_END_DECLS

#endif
