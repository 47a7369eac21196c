/* Time records as 32-bit programs lay them out, and their conversion. */
#ifndef KOVRA_COMPAT_TIME_H
#define KOVRA_COMPAT_TIME_H

#include <kovra/types.h>

struct timespec;

struct compat_timespec {
	s32 tv_sec;
	s32 tv_nsec;
};
static_assert(sizeof(struct compat_timespec) == 8);

KOVRA_BEGIN_DECLS
/* Reads an 8-byte 32-bit timespec, sign-extending each field: 0 or
 * -EFAULT. */
int __compat_get_timespec(struct timespec *ts, const struct compat_timespec __user *cts);
/* As above, but an x32 call passes the native 16-byte record. */
int compat_get_timespec(struct timespec *ts, const void __user *uts);
KOVRA_END_DECLS

#endif
