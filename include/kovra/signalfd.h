/* Signal descriptors: a file through which a task takes its pending
 * signals of a chosen set by read instead of by handlers. */
#ifndef KOVRA_SIGNALFD_H
#define KOVRA_SIGNALFD_H

#include <kovra/types.h>
#include <kovra/signal_types.h>
#include <uapi/kovra/signalfd.h>

struct sighand_struct;
struct compat_sigset;

static_assert(sizeof(struct signalfd_siginfo) == 128 &&
	      __builtin_offsetof(struct signalfd_siginfo, ssi_fd) == 20 &&
	      __builtin_offsetof(struct signalfd_siginfo, ssi_status) == 40 &&
	      __builtin_offsetof(struct signalfd_siginfo, ssi_ptr) == 48 &&
	      __builtin_offsetof(struct signalfd_siginfo, ssi_addr) == 72 &&
	      __builtin_offsetof(struct signalfd_siginfo, ssi_addr_lsb) == 80 &&
	      __builtin_offsetof(struct signalfd_siginfo, __pad) == 82);

KOVRA_BEGIN_DECLS
/* The signal code is releasing sighand: every waiter still on its
 * signalfd queue (a poll set) is told to remove itself. */
void signalfd_cleanup(struct sighand_struct *sighand);

long SyS_signalfd4(int ufd, sigset_t __user *user_mask, size_t sizemask, int flags);
long SyS_signalfd(int ufd, sigset_t __user *user_mask, size_t sizemask);
long compat_SyS_signalfd4(int ufd, const struct compat_sigset __user *sigmask,
			  u32 sigsetsize, int flags);
long compat_SyS_signalfd(int ufd, const struct compat_sigset __user *sigmask, u32 sigsetsize);
KOVRA_END_DECLS

#endif
