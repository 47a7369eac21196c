/* Event counters: a file holding a 64-bit counter that writes add to and
 * reads take, and the same counter as a cheap notification channel that
 * kernel code (asynchronous I/O completions, memory-cgroup events) signals
 * on behalf of a user program. */
#ifndef KOVRA_EVENTFD_H
#define KOVRA_EVENTFD_H

#include <kovra/types.h>
#include <uapi/kovra/openflags.h>

struct file;
struct eventfd_ctx;
struct __wait_queue;

/* Creation flags: a semaphore counter gives 1 per read instead of all. */
#define EFD_SEMAPHORE	0x1
#define EFD_CLOEXEC	O_CLOEXEC
#define EFD_NONBLOCK	O_NONBLOCK
#define EFD_SHARED_FCNTL_FLAGS	(O_CLOEXEC | O_NONBLOCK)
#define EFD_FLAGS_SET	(EFD_SHARED_FCNTL_FLAGS | EFD_SEMAPHORE)
static_assert(EFD_FLAGS_SET == 0x80801);

/* The highest value the counter can hold; user writes stop one below. */
#define EVENTFD_MAX	(~0ULL)

KOVRA_BEGIN_DECLS
/* A new eventfd file starting at count: EINVAL for flags outside
 * EFD_FLAGS_SET, ENOMEM, or the anonymous-inode error. */
struct file *eventfd_file_create(unsigned int count, int flags);
/* Adds n, saturating at EVENTFD_MAX, and wakes readers; the amount added.
 * Safe in interrupt context. */
u64 eventfd_signal(struct eventfd_ctx *ctx, u64 n);
/* Takes the counter (1 in semaphore mode) as a read would, waiting for a
 * non-zero counter unless no_wait: 0, -EAGAIN or -ERESTARTSYS. */
ssize_t eventfd_ctx_read(struct eventfd_ctx *ctx, int no_wait, u64 *cnt);
/* For users that queued their own entry on the counter's wait queue:
 * takes what a read would without waiting and removes the entry; 0 when
 * something was taken, -EAGAIN otherwise. */
int eventfd_ctx_remove_wait_queue(struct eventfd_ctx *ctx, struct __wait_queue *wait, u64 *cnt);
struct eventfd_ctx *eventfd_ctx_get(struct eventfd_ctx *ctx);
void eventfd_ctx_put(struct eventfd_ctx *ctx);
/* The referenced context of an eventfd file; -EINVAL for other files. */
struct eventfd_ctx *eventfd_ctx_fileget(struct file *file);
/* The referenced context behind a descriptor: -EBADF, -EINVAL. */
struct eventfd_ctx *eventfd_ctx_fdget(int fd);
/* The eventfd file behind a descriptor, with a reference: -EBADF, -EINVAL. */
struct file *eventfd_fget(int fd);

long SyS_eventfd2(unsigned int count, int flags);
long SyS_eventfd(unsigned int count);
KOVRA_END_DECLS

#endif
