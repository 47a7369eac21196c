/* Timer file descriptors: a timer whose expirations are read as a count
 * from a file. */
#ifndef KOVRA_TIMERFD_H
#define KOVRA_TIMERFD_H

#include <kovra/types.h>

struct itimerspec;
struct compat_itimerspec;

KOVRA_BEGIN_DECLS
/* Called whenever the real-time clock is set: every timer armed with
 * cancel-on-set becomes readable and reports ECANCELED once. */
void timerfd_clock_was_set(void);

/* The cores of the native and 32-bit calls, on kernel copies of the
 * records: 0 or a negative error. */
int do_timerfd_settime(int ufd, int flags, const struct itimerspec *new_, struct itimerspec *old);
int do_timerfd_gettime(int ufd, struct itimerspec *t);

long SyS_timerfd_create(int clockid, int flags);
long SyS_timerfd_settime(int ufd, int flags, const struct itimerspec __user *utmr,
			 struct itimerspec __user *otmr);
long SyS_timerfd_gettime(int ufd, struct itimerspec __user *otmr);
long compat_SyS_timerfd_settime(int ufd, int flags, const struct compat_itimerspec __user *utmr,
				struct compat_itimerspec __user *otmr);
long compat_SyS_timerfd_gettime(int ufd, struct compat_itimerspec __user *otmr);
KOVRA_END_DECLS

#endif
