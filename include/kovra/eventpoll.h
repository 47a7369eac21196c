/* epoll: sets of watched files that report which of them are ready, and
 * what the file-system core and the system-call tables need of them. */
#ifndef KOVRA_EVENTPOLL_H
#define KOVRA_EVENTPOLL_H

#include <kovra/types.h>
#include <kovra/signal_types.h>

struct file;
struct epoll_event;
struct compat_sigset;

KOVRA_BEGIN_DECLS
/* A file going away leaves every event-poll set that watches it. */
void eventpoll_release(struct file *file);
/* The same for a file known to be watched by some set. */
void eventpoll_release_file(struct file *file);
/* The most items one user may hold over all its epoll sets. */
extern long max_user_watches;

long SyS_epoll_create1(int flags);
long SyS_epoll_create(int size);
long SyS_epoll_ctl(int epfd, int op, int fd, struct epoll_event __user *event);
long SyS_epoll_wait(int epfd, struct epoll_event __user *events, int maxevents, int timeout);
long SyS_epoll_pwait(int epfd, struct epoll_event __user *events, int maxevents, int timeout,
		     const sigset_t __user *sigmask, size_t sigsetsize);
/* The same with a 32-bit signal set. */
long compat_SyS_epoll_pwait(int epfd, struct epoll_event __user *events, int maxevents,
			    int timeout, const struct compat_sigset __user *sigmask,
			    size_t sigsetsize);
KOVRA_END_DECLS

#endif
