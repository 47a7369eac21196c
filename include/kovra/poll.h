/* Poll tables: how a file's poll operation registers the wait queues on
 * which its readiness changes, for the caller to sleep on. */
#ifndef KOVRA_POLL_H
#define KOVRA_POLL_H

#include <kovra/types.h>
#include <kovra/wait.h>
#include <uapi/kovra/poll.h>
#include <kovra/signal_types.h>

struct file;
struct poll_table_struct;
struct task_struct;
struct timespec;
struct timeval;
struct restart_block;
struct poll_table_page;
struct compat_sigset;

typedef void (*poll_queue_proc)(struct file *file, wait_queue_head_t *whead,
				struct poll_table_struct *pt);

/* _qproc null: nothing is registered, the operation only reports.
 * _key: the events the caller asks about (all ones: every event). */
typedef struct poll_table_struct {
	poll_queue_proc _qproc;
	unsigned long _key;
} poll_table;

static inline void poll_wait(struct file *filp, wait_queue_head_t *wait_address, poll_table *p)
{
	if (p && p->_qproc && wait_address)
		p->_qproc(filp, wait_address, p);
}

static inline bool poll_does_not_wait(const poll_table *p)
{
	return !p || !p->_qproc;
}

static inline unsigned long poll_requested_events(const poll_table *p)
{
	return p ? p->_key : ~0UL;
}

static inline void init_poll_funcptr(poll_table *pt, poll_queue_proc qproc)
{
	pt->_qproc = qproc;
	pt->_key = ~0UL;
}

/* Kernel-only event bits: the queue itself is going away; in a key, the
 * caller may busy-poll, and in a result, the file can be busy-polled. */
#define POLL_FREE_HINT		0x4000
#define POLL_BUSY_LOOP_FLAG	0x8000

/* What a file without a poll operation reports: always ready. */
#define DEFAULT_POLLMASK	(POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM)

/* The events select asks about for each of its three sets. */
#define POLLIN_SET	(POLLRDNORM | POLLRDBAND | POLLIN | POLLHUP | POLLERR)
#define POLLOUT_SET	(POLLWRBAND | POLLWRNORM | POLLOUT | POLLERR)
#define POLLEX_SET	(POLLPRI)
static_assert(POLLIN_SET == 0x00d9 && POLLOUT_SET == 0x030c && POLLEX_SET == 0x0002 &&
	      DEFAULT_POLLMASK == 0x0145);

/* The user's record of one descriptor to poll. */
struct pollfd {
	int fd;
	short events;
	short revents;
};
static_assert(sizeof(struct pollfd) == 8 && __builtin_offsetof(struct pollfd, revents) == 6);

/* One registration of a select or poll call on one wait queue; the file
 * is held until the call ends. */
struct poll_table_entry {
	struct file *filp;
	unsigned long key;
	wait_queue_t wait;
	wait_queue_head_t *wait_address;
};

#define N_INLINE_POLL_ENTRIES	9

/* The waiting state of one select or poll call, on the caller's stack;
 * pt comes first so that the queue procedure finds the whole record. */
struct poll_wqueues {
	poll_table pt;
	struct poll_table_page *table;
	struct task_struct *polling_task;
	int triggered;
	int error;
	int inline_index;
	struct poll_table_entry inline_entries[N_INLINE_POLL_ENTRIES];
};

/* The six bitmaps of one select call, in 64-bit words. */
typedef struct {
	unsigned long *in, *out, *ex;
	unsigned long *res_in, *res_out, *res_ex;
} fd_set_bits;

KOVRA_BEGIN_DECLS
void poll_initwait(struct poll_wqueues *pwq);
void poll_freewait(struct poll_wqueues *pwq);
/* 0 when the time ran out, -EINTR when woken (or already triggered). */
int poll_schedule_timeout(struct poll_wqueues *pwq, int state, ktime_t *expires,
			  unsigned long slack);
/* Slack in nanoseconds for a sleep until end_time. */
u64 select_estimate_accuracy(struct timespec *end_time);
/* A relative timeout as an absolute monotonic end ({0, 0}: do not wait);
 * -EINVAL for a negative or unnormalised one. */
[[nodiscard]] int poll_select_set_timeout(struct timespec *to, s64 sec, s64 nsec);
/* The layout a remaining timeout is written back in; the OLD ones are
 * the 32-bit calls' records. */
enum poll_time_type {
	PT_TIMEVAL = 0,
	PT_TIMESPEC = 1,
	PT_OLD_TIMEVAL = 2,
	PT_OLD_TIMESPEC = 3,
};
/* Writes back the time left until end_time, if the caller gave a place
 * for it; returns ret, with an unrestartable -ERESTARTNOHAND made -EINTR
 * when the time could not be updated. */
int poll_select_copy_remaining(struct timespec *end_time, void __user *p,
			       enum poll_time_type pt_type, int ret);
/* select over bitmaps in the caller's word layout: compat for 32-bit ones. */
int select_fd_sets(int n, void __user *inp, void __user *outp, void __user *exp,
		   struct timespec *end_time, bool compat);
int core_sys_select(int n, unsigned long __user *inp, unsigned long __user *outp,
		    unsigned long __user *exp, struct timespec *end_time);
int do_select(int n, fd_set_bits *fds, struct timespec *end_time);
int do_sys_poll(struct pollfd __user *ufds, unsigned int nfds, struct timespec *end_time);
long do_restart_poll(struct restart_block *restart_block);

/* Temporary signal masks of the waits: a null umask installs nothing;
 * -EINVAL for a set size other than the kernel's (the 32-bit form: two
 * 32-bit words), -EFAULT.  After the wait an interrupted call keeps the
 * temporary mask until the signal is delivered; otherwise the old one
 * comes back at once. */
int set_user_sigmask(const sigset_t __user *umask, size_t sigsetsize, sigset_t *oldset,
		     bool *installed);
int set_compat_user_sigmask(const struct compat_sigset __user *umask, size_t sigsetsize,
			    sigset_t *oldset, bool *installed);
void restore_user_sigmask(sigset_t *oldset, bool installed, bool interrupted);

long SyS_select(int n, unsigned long __user *inp, unsigned long __user *outp,
		unsigned long __user *exp, struct timeval __user *tvp);
long SyS_pselect6(int n, unsigned long __user *inp, unsigned long __user *outp,
		  unsigned long __user *exp, struct timespec __user *tsp, void __user *sig);
long SyS_poll(struct pollfd __user *ufds, unsigned int nfds, int timeout_msecs);
long SyS_ppoll(struct pollfd __user *ufds, unsigned int nfds, struct timespec __user *tsp,
	       const sigset_t __user *sigmask, size_t sigsetsize);
KOVRA_END_DECLS

#endif
