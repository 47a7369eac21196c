/* select, pselect6, poll and ppoll: each call registers on the wait queues
 * of the files it watches through a poll table kept on its stack (spilled
 * into pages past the first few entries), passes over the files until one
 * is ready, the time is up or a signal comes, and sleeps in between. */
#include <kovra/poll.h>
#include <kovra/busy_poll.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/signal_types.h>
#include <kovra/sched_clock.h>
#include <kovra/hrtimer.h>
#include <kovra/ktime.h>
#include <kovra/time64.h>
#include <kovra/resource.h>
#include <kovra/personality.h>
#include <kovra/rcupdate.h>
#include <kovra/slab.h>
#include <kovra/vmalloc.h>
#include <kovra/mm_util.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/string.h>
#include <kovra/export.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/uaccess.h>
#include <kovra/compat.h>
#include <asm/uaccess.h>
#include <asm/compat.h>
#include <uapi/kovra/resource.h>
#include <uapi/kovra/personality.h>

static_assert(POLL_FREE_HINT == 0x4000 && POLL_BUSY_LOOP_FLAG == 0x8000);
static_assert(POLLIN == 0x1 && POLLPRI == 0x2 && POLLOUT == 0x4 && POLLERR == 0x8 &&
	      POLLHUP == 0x10 && POLLNVAL == 0x20 && POLLRDNORM == 0x40 && POLLRDBAND == 0x80 &&
	      POLLWRNORM == 0x100 && POLLWRBAND == 0x200);

/* Overflow storage of a poll table: one page, newest first. */
struct poll_table_page {
	struct poll_table_page *next;
	struct poll_table_entry *entry;
	struct poll_table_entry entries[];
};

#define POLL_TABLE_FULL(table) \
	((unsigned long)((table)->entry + 1) > PAGE_SIZE + (unsigned long)(table))

/* The stack areas of select's bitmaps and poll's first chunk. */
#define FRONTEND_STACK_ALLOC	256
#define SELECT_STACK_ALLOC	FRONTEND_STACK_ALLOC
#define POLL_STACK_ALLOC	FRONTEND_STACK_ALLOC

/* A chunk of the poll call's descriptor array, in kernel memory. */
struct poll_list {
	struct poll_list *next;
	int len;
	struct pollfd entries[];
};

#define N_STACK_PPS ((sizeof(long[POLL_STACK_ALLOC / sizeof(long)]) - sizeof(struct poll_list)) / \
		     sizeof(struct pollfd))
#define POLLFD_PER_PAGE ((PAGE_SIZE - sizeof(struct poll_list)) / sizeof(struct pollfd))
static_assert(N_STACK_PPS == 30 && POLLFD_PER_PAGE == 510);
static_assert(N_INLINE_POLL_ENTRIES == 9);

/* Slack caps: 100 ms, and the remaining seconds beyond which the cap
 * holds for either divisor. */
#define MAX_SLACK	(100 * NSEC_PER_MSEC)

KOVRA_BEGIN_DECLS

static long __estimate_accuracy(struct timespec *tv)
{
	long slack;
	int divfactor = 1000;

	if (tv->tv_sec < 0)
		return 0;
	if (task_nice(current) > 0)
		divfactor = divfactor / 5;
	if (tv->tv_sec > MAX_SLACK / (NSEC_PER_SEC / divfactor))
		return MAX_SLACK;

	slack = tv->tv_nsec / divfactor;
	slack += tv->tv_sec * (NSEC_PER_SEC / divfactor);
	if (slack > MAX_SLACK)
		return MAX_SLACK;
	return slack;
}

u64 select_estimate_accuracy(struct timespec *end_time)
{
	struct timespec now;
	long ret;

	/* Real-time tasks are owed their deadline exactly. */
	if (current->prio < MAX_RT_PRIO)
		return 0;

	ktime_get_ts64(&now);
	now = timespec_sub(*end_time, now);
	ret = __estimate_accuracy(&now);
	if ((unsigned long)ret < current->timer_slack_ns)
		return current->timer_slack_ns;
	return (u64)ret;
}

static void __pollwait(struct file *filp, wait_queue_head_t *wait_address, poll_table *p);

void poll_initwait(struct poll_wqueues *pwq)
{
	init_poll_funcptr(&pwq->pt, __pollwait);
	pwq->polling_task = current;
	pwq->triggered = 0;
	pwq->error = 0;
	pwq->table = nullptr;
	pwq->inline_index = 0;
}
EXPORT_SYMBOL(poll_initwait);

static void free_poll_entry(struct poll_table_entry *entry)
{
	remove_wait_queue(entry->wait_address, &entry->wait);
	fput(entry->filp);
}

void poll_freewait(struct poll_wqueues *pwq)
{
	struct poll_table_page *p = pwq->table;

	for (int i = 0; i < pwq->inline_index; i++)
		free_poll_entry(pwq->inline_entries + i);
	while (p) {
		struct poll_table_entry *entry = p->entry;
		struct poll_table_page *old;

		do {
			entry--;
			free_poll_entry(entry);
		} while (entry > p->entries);
		old = p;
		p = p->next;
		free_pages((unsigned long)old, 0);
	}
}
EXPORT_SYMBOL(poll_freewait);

static struct poll_table_entry *poll_get_entry(struct poll_wqueues *p)
{
	struct poll_table_page *table = p->table;

	if (p->inline_index < N_INLINE_POLL_ENTRIES)
		return p->inline_entries + p->inline_index++;

	if (!table || POLL_TABLE_FULL(table)) {
		struct poll_table_page *new_table;

		new_table = (struct poll_table_page *)__get_free_page(GFP_KERNEL);
		if (!new_table) {
			p->error = -ENOMEM;
			return nullptr;
		}
		new_table->entry = new_table->entries;
		new_table->next = table;
		p->table = new_table;
		table = new_table;
	}
	return table->entry++;
}

static int pollwake(wait_queue_t *wait, unsigned int mode, int sync, void *key)
{
	struct poll_table_entry *entry = container_of(wait, struct poll_table_entry, wait);
	struct poll_wqueues *pwq = (struct poll_wqueues *)wait->private_;
	wait_queue_t dummy_wait = { 0, pwq->polling_task, nullptr, { nullptr, nullptr } };

	if (key && !((unsigned long)key & entry->key))
		return 0;
	/* The flag must be seen set by the sleeper before it can see the
	 * wake-up; poll_schedule_timeout pairs with this. */
	__atomic_thread_fence(__ATOMIC_RELEASE);
	__atomic_store_n(&pwq->triggered, 1, __ATOMIC_RELAXED);
	return default_wake_function(&dummy_wait, mode, sync, key);
}

static void __pollwait(struct file *filp, wait_queue_head_t *wait_address, poll_table *p)
{
	struct poll_wqueues *pwq = container_of(p, struct poll_wqueues, pt);
	struct poll_table_entry *entry = poll_get_entry(pwq);

	if (!entry)
		return;
	entry->filp = get_file(filp);
	entry->wait_address = wait_address;
	entry->key = p->_key;
	init_waitqueue_func_entry(&entry->wait, pollwake);
	entry->wait.private_ = pwq;
	add_wait_queue(wait_address, &entry->wait);
}

int poll_schedule_timeout(struct poll_wqueues *pwq, int state, ktime_t *expires,
			  unsigned long slack)
{
	int rc = -EINTR;

	set_current_state(state);
	if (!__atomic_load_n(&pwq->triggered, __ATOMIC_RELAXED))
		rc = schedule_hrtimeout_range(expires, slack, HRTIMER_MODE_ABS);
	__set_current_state(TASK_RUNNING);

	/* The wake-up that set the flag is consumed here; a later one must
	 * be seen by the next pass. */
	__atomic_store_n(&pwq->triggered, 0, __ATOMIC_SEQ_CST);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return rc;
}
EXPORT_SYMBOL(poll_schedule_timeout);

int poll_select_set_timeout(struct timespec *to, s64 sec, s64 nsec)
{
	struct timespec ts = { sec, nsec };

	if (ts.tv_sec < 0 || ts.tv_nsec < 0 || ts.tv_nsec >= NSEC_PER_SEC)
		return -EINVAL;

	if (!sec && !nsec) {
		to->tv_sec = to->tv_nsec = 0;
	} else {
		ktime_get_ts64(to);
		*to = timespec64_add_safe(*to, ts);
	}
	return 0;
}

int poll_select_copy_remaining(struct timespec *end_time, void __user *p,
			       enum poll_time_type pt_type, int ret)
{
	struct timespec rts;

	if (!p)
		return ret;
	if (current->personality & STICKY_TIMEOUTS)
		goto sticky;

	/* No update for a call that never waited. */
	if (!end_time->tv_sec && !end_time->tv_nsec)
		return ret;

	ktime_get_ts64(&rts);
	rts = timespec_sub(*end_time, rts);
	if (rts.tv_sec < 0)
		rts.tv_sec = rts.tv_nsec = 0;

	if (pt_type == PT_TIMEVAL) {
		struct timeval rtv = { rts.tv_sec, rts.tv_nsec / NSEC_PER_USEC };

		if (!copy_to_user(p, &rtv, sizeof(rtv)))
			return ret;
	} else if (pt_type == PT_TIMESPEC) {
		if (!copy_to_user(p, &rts, sizeof(rts)))
			return ret;
	} else if (pt_type == PT_OLD_TIMEVAL) {
		struct compat_timeval rtv;

		rtv.tv_sec = (s32)rts.tv_sec;
		rtv.tv_usec = (s32)(rts.tv_nsec / NSEC_PER_USEC);
		if (!copy_to_user(p, &rtv, sizeof(rtv)))
			return ret;
	} else {
		struct compat_timespec crts;

		crts.tv_sec = (s32)rts.tv_sec;
		crts.tv_nsec = (s32)rts.tv_nsec;
		if (!copy_to_user(p, &crts, sizeof(crts)))
			return ret;
	}

sticky:
	/* The call cannot restart with a timeout that was not updated. */
	if (ret == -ERESTARTNOHAND)
		ret = -EINTR;
	return ret;
}

/* select's bitmaps. */

#define FDS_BITPERLONG	(8 * sizeof(long))
#define FDS_LONGS(nr)	(((nr) + FDS_BITPERLONG - 1) / FDS_BITPERLONG)
#define FDS_BYTES(nr)	(FDS_LONGS(nr) * sizeof(long))

/* A 32-bit caller's bitmap is in 32-bit words and may end 4 bytes
 * before a native one of the same size would. */
static inline int get_fd_set(unsigned long nr, void __user *ufdset, unsigned long *fdset,
			     bool compat)
{
	if (ufdset && compat)
		return compat_get_bitmap(fdset, (const u32 __user *)ufdset, nr) ? -EFAULT : 0;
	nr = FDS_BYTES(nr);
	if (ufdset)
		return copy_from_user(fdset, ufdset, nr) ? -EFAULT : 0;
	memset(fdset, 0, nr);
	return 0;
}

static inline unsigned long set_fd_set(unsigned long nr, void __user *ufdset,
				       unsigned long *fdset, bool compat)
{
	if (ufdset && compat)
		return (unsigned long)compat_put_bitmap((u32 __user *)ufdset, fdset, nr);
	if (ufdset)
		return copy_to_user(ufdset, fdset, FDS_BYTES(nr));
	return 0;
}

static inline void zero_fd_set(unsigned long nr, unsigned long *fdset)
{
	memset(fdset, 0, FDS_BYTES(nr));
}

#define FDS_IN(fds, n)		((fds)->in + (n))
#define FDS_OUT(fds, n)		((fds)->out + (n))
#define FDS_EX(fds, n)		((fds)->ex + (n))
#define BITS(fds, n)	(*FDS_IN(fds, n) | *FDS_OUT(fds, n) | *FDS_EX(fds, n))

/* The highest requested descriptor + 1, or -EBADF when any requested
 * descriptor is not open. */
static int max_select_fd(unsigned long n, fd_set_bits *fds)
{
	unsigned long *open_fds;
	unsigned long set;
	int max;
	struct fdtable *fdt;

	/* handle last in-complete long-word first */
	set = ~(~0UL << (n & (FDS_BITPERLONG - 1)));
	n /= FDS_BITPERLONG;
	fdt = rcu_dereference_raw(current->files->fdt);
	open_fds = fdt->open_fds + n;
	max = 0;
	if (set) {
		set &= BITS(fds, n);
		if (set) {
			if (set & ~*open_fds)
				return -EBADF;
			max = (int)(n * FDS_BITPERLONG);
			max += FDS_BITPERLONG - __builtin_clzl(set);
		}
	}
	/* Every full word is checked for descriptors that are not open,
	 * not only the highest one that has a request. */
	while (n) {
		open_fds--;
		n--;
		set = BITS(fds, n);
		if (!set)
			continue;
		if (set & ~*open_fds)
			return -EBADF;
		if (max)
			continue;
		max = (int)(n * FDS_BITPERLONG);
		max += FDS_BITPERLONG - __builtin_clzl(set);
	}
	return max;
}

static inline void wait_key_set(poll_table *wait, unsigned long in, unsigned long out,
				unsigned long bit, unsigned int ll_flag)
{
	wait->_key = POLLEX_SET | ll_flag;
	if (in & bit)
		wait->_key |= POLLIN_SET;
	if (out & bit)
		wait->_key |= POLLOUT_SET;
}

/* The busy-poll budget: a clock in units of 1024 ns. */
static inline unsigned long busy_loop_us_clock(void)
{
	return (unsigned long)(local_clock() >> 10);
}

static inline unsigned long busy_loop_end_time(void)
{
	return busy_loop_us_clock() + READ_ONCE(sysctl_net_busy_poll);
}

static inline bool busy_loop_timeout(unsigned long end_time)
{
	unsigned long now = busy_loop_us_clock();

	return (long)(now - end_time) > 0;
}

static inline unsigned int net_busy_loop_on(void)
{
	return READ_ONCE(sysctl_net_busy_poll) ? POLL_BUSY_LOOP_FLAG : 0;
}

/* The end time as an absolute expiry, or null for none.  From
 * KTIME_SEC_MAX seconds on the nanoseconds would overflow the expiry:
 * such an end never comes. */
static ktime_t *end_to_expire(struct timespec *end_time, ktime_t *expire)
{
	if (!end_time)
		return nullptr;
	if (end_time->tv_sec >= KTIME_SEC_MAX)
		*expire = KTIME_MAX;
	else
		*expire = timespec64_to_ktime(*end_time);
	return expire;
}

int do_select(int n, fd_set_bits *fds, struct timespec *end_time)
{
	ktime_t expire, *to = nullptr;
	struct poll_wqueues table;
	poll_table *wait;
	int retval, i, timed_out = 0;
	u64 slack = 0;
	unsigned int busy_flag = net_busy_loop_on();
	unsigned long busy_end = 0;

	rcu_read_lock();
	retval = max_select_fd((unsigned long)n, fds);
	rcu_read_unlock();

	if (retval < 0)
		return retval;
	n = retval;

	poll_initwait(&table);
	wait = &table.pt;
	if (end_time && !end_time->tv_sec && !end_time->tv_nsec) {
		wait->_qproc = nullptr;
		timed_out = 1;
	}

	if (end_time && !timed_out)
		slack = select_estimate_accuracy(end_time);

	retval = 0;
	for (;;) {
		unsigned long *rinp, *routp, *rexp, *inp, *outp, *exp;
		bool can_busy_loop = false;

		inp = fds->in;
		outp = fds->out;
		exp = fds->ex;
		rinp = fds->res_in;
		routp = fds->res_out;
		rexp = fds->res_ex;

		for (i = 0; i < n; ++rinp, ++routp, ++rexp) {
			unsigned long in, out, ex, all_bits, bit = 1, mask, j;
			unsigned long res_in = 0, res_out = 0, res_ex = 0;

			in = *inp++;
			out = *outp++;
			ex = *exp++;
			all_bits = in | out | ex;
			if (all_bits == 0) {
				i += (int)FDS_BITPERLONG;
				continue;
			}

			for (j = 0; j < FDS_BITPERLONG; ++j, ++i, bit <<= 1) {
				struct fd f;

				if (i >= n)
					break;
				if (!(bit & all_bits))
					continue;
				f = fdget((unsigned int)i);
				if (!f.file)
					continue;
				if (f.file->f_op->poll) {
					wait_key_set(wait, in, out, bit, busy_flag);
					mask = f.file->f_op->poll(f.file, wait);
				} else {
					mask = DEFAULT_POLLMASK;
				}
				fdput(f);
				if ((mask & POLLIN_SET) && (in & bit)) {
					res_in |= bit;
					retval++;
					wait->_qproc = nullptr;
				}
				if ((mask & POLLOUT_SET) && (out & bit)) {
					res_out |= bit;
					retval++;
					wait->_qproc = nullptr;
				}
				if ((mask & POLLEX_SET) && (ex & bit)) {
					res_ex |= bit;
					retval++;
					wait->_qproc = nullptr;
				}
				/* Once something is ready, busy polling is
				 * pointless. */
				if (retval) {
					can_busy_loop = false;
					busy_flag = 0;
				} else if (busy_flag & mask) {
					can_busy_loop = true;
				}
			}
			if (res_in)
				*rinp = res_in;
			if (res_out)
				*routp = res_out;
			if (res_ex)
				*rexp = res_ex;
			cond_resched();
		}
		wait->_qproc = nullptr;
		if (retval || timed_out || signal_pending(current))
			break;
		if (table.error) {
			retval = table.error;
			break;
		}

		if (can_busy_loop && !need_resched()) {
			if (!busy_end) {
				busy_end = busy_loop_end_time();
				continue;
			}
			if (!busy_loop_timeout(busy_end))
				continue;
		}
		busy_flag = 0;

		if (end_time && !to)
			to = end_to_expire(end_time, &expire);

		if (!poll_schedule_timeout(&table, TASK_INTERRUPTIBLE, to, slack))
			timed_out = 1;
	}

	poll_freewait(&table);
	return retval;
}

int select_fd_sets(int n, void __user *inp, void __user *outp, void __user *exp,
		   struct timespec *end_time, bool compat)
{
	fd_set_bits fds;
	void *bits;
	int ret, max_fds;
	size_t size, alloc_size;
	struct fdtable *fdt;
	/* Allocate small arguments on the stack to save memory and be faster */
	long stack_fds[SELECT_STACK_ALLOC / sizeof(long)];

	ret = -EINVAL;
	if (n < 0)
		goto out_nofds;

	rcu_read_lock();
	fdt = rcu_dereference_raw(current->files->fdt);
	max_fds = (int)fdt->max_fds;
	rcu_read_unlock();
	if (n > max_fds)
		n = max_fds;

	/* Six bitmaps of size bytes: on the stack up to 320 descriptors. */
	size = FDS_BYTES((unsigned long)n);
	bits = stack_fds;
	if (size > sizeof(stack_fds) / 6) {
		ret = -ENOMEM;
		alloc_size = 6 * size;
		bits = kmalloc(alloc_size, GFP_KERNEL | __GFP_NOWARN);
		if (!bits && alloc_size > PAGE_SIZE)
			bits = vmalloc(alloc_size);
		if (!bits)
			goto out_nofds;
	}
	fds.in = (unsigned long *)bits;
	fds.out = (unsigned long *)((char *)bits + size);
	fds.ex = (unsigned long *)((char *)bits + 2 * size);
	fds.res_in = (unsigned long *)((char *)bits + 3 * size);
	fds.res_out = (unsigned long *)((char *)bits + 4 * size);
	fds.res_ex = (unsigned long *)((char *)bits + 5 * size);

	if ((ret = get_fd_set((unsigned long)n, inp, fds.in, compat)) ||
	    (ret = get_fd_set((unsigned long)n, outp, fds.out, compat)) ||
	    (ret = get_fd_set((unsigned long)n, exp, fds.ex, compat)))
		goto out;
	zero_fd_set((unsigned long)n, fds.res_in);
	zero_fd_set((unsigned long)n, fds.res_out);
	zero_fd_set((unsigned long)n, fds.res_ex);

	ret = do_select(n, &fds, end_time);
	if (ret < 0)
		goto out;
	if (!ret) {
		ret = -ERESTARTNOHAND;
		if (signal_pending(current))
			goto out;
		ret = 0;
	}

	if (set_fd_set((unsigned long)n, inp, fds.res_in, compat) ||
	    set_fd_set((unsigned long)n, outp, fds.res_out, compat) ||
	    set_fd_set((unsigned long)n, exp, fds.res_ex, compat))
		ret = -EFAULT;

out:
	if (bits != stack_fds)
		kvfree(bits);
out_nofds:
	return ret;
}

int core_sys_select(int n, unsigned long __user *inp, unsigned long __user *outp,
		    unsigned long __user *exp, struct timespec *end_time)
{
	return select_fd_sets(n, inp, outp, exp, end_time, false);
}

long SyS_select(int n, unsigned long __user *inp, unsigned long __user *outp,
		unsigned long __user *exp, struct timeval __user *tvp)
{
	struct timespec end_time, *to = nullptr;
	struct timeval tv;
	int ret;

	if (tvp) {
		if (copy_from_user(&tv, tvp, sizeof(tv)))
			return -EFAULT;
		to = &end_time;
		if (poll_select_set_timeout(to, tv.tv_sec + (tv.tv_usec / USEC_PER_SEC),
					    (tv.tv_usec % USEC_PER_SEC) * NSEC_PER_USEC))
			return -EINVAL;
	}

	ret = core_sys_select(n, inp, outp, exp, to);
	return poll_select_copy_remaining(&end_time, tvp, PT_TIMEVAL, ret);
}

/* Installs ksigmask as the temporary mask, the old one saved. */
static void install_sigmask(sigset_t *ksigmask, sigset_t *oldset, bool *installed)
{
	sigdelsetmask(ksigmask, sigmask(SIGKILL) | sigmask(SIGSTOP));
	*oldset = current_blocked();
	set_current_blocked(ksigmask);
	*installed = true;
}

int set_user_sigmask(const sigset_t __user *umask, size_t sigsetsize, sigset_t *oldset,
		     bool *installed)
{
	sigset_t ksigmask;

	*installed = false;
	if (!umask)
		return 0;
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	if (copy_from_user(&ksigmask, umask, sizeof(ksigmask)))
		return -EFAULT;
	install_sigmask(&ksigmask, oldset, installed);
	return 0;
}

int set_compat_user_sigmask(const struct compat_sigset __user *umask, size_t sigsetsize,
			    sigset_t *oldset, bool *installed)
{
	compat_sigset_t cset;
	sigset_t ksigmask;

	*installed = false;
	if (!umask)
		return 0;
	if (sigsetsize != sizeof(compat_sigset_t))
		return -EINVAL;
	if (copy_from_user(&cset, umask, sizeof(cset)))
		return -EFAULT;
	sigset_from_compat(&ksigmask, &cset);
	install_sigmask(&ksigmask, oldset, installed);
	return 0;
}

/* After an interrupted wait the temporary mask stays until the signal is
 * delivered under it; otherwise the old one comes back at once. */
void restore_user_sigmask(sigset_t *oldset, bool installed, bool interrupted)
{
	if (!installed)
		return;
	if (interrupted) {
		current->saved_sigmask = *oldset;
		current->restore_sigmask = 1;
		WARN_ON(!signal_pending(current));
		return;
	}
	set_current_blocked(oldset);
}

/* A user timespec timeout as an end time in *end, *to pointing at it; no
 * timeout leaves *to null. */
static int get_timespec_end(struct timespec __user *tsp, struct timespec *end,
			    struct timespec **to)
{
	struct timespec ts;

	if (!tsp)
		return 0;
	if (copy_from_user(&ts, tsp, sizeof(ts)))
		return -EFAULT;
	*to = end;
	return poll_select_set_timeout(end, ts.tv_sec, ts.tv_nsec);
}

static long do_pselect(int n, unsigned long __user *inp, unsigned long __user *outp,
		       unsigned long __user *exp, struct timespec __user *tsp,
		       const sigset_t __user *sigmask, size_t sigsetsize)
{
	sigset_t sigsaved;
	struct timespec end_time, *to = nullptr;
	bool installed;
	int ret;

	ret = get_timespec_end(tsp, &end_time, &to);
	if (!ret)
		ret = set_user_sigmask(sigmask, sigsetsize, &sigsaved, &installed);
	if (ret)
		return ret;

	ret = core_sys_select(n, inp, outp, exp, to);
	ret = poll_select_copy_remaining(&end_time, tsp, PT_TIMESPEC, ret);
	restore_user_sigmask(&sigsaved, installed, ret == -ERESTARTNOHAND);
	return ret;
}

long SyS_pselect6(int n, unsigned long __user *inp, unsigned long __user *outp,
		  unsigned long __user *exp, struct timespec __user *tsp, void __user *sig)
{
	size_t sigsetsize = 0;
	sigset_t __user *up = nullptr;

	if (sig) {
		u64 words[2];

		if (copy_from_user(words, sig, sizeof(words)))
			return -EFAULT;
		up = (sigset_t __user *)(unsigned long)words[0];
		sigsetsize = (size_t)words[1];
	}
	return do_pselect(n, inp, outp, exp, tsp, up, sigsetsize);
}

/* poll. */

static inline unsigned int do_pollfd(struct pollfd *pollfd, poll_table *pwait, bool *can_busy_poll,
				     unsigned int busy_flag)
{
	unsigned int mask = 0;
	int fd = pollfd->fd;

	if (fd >= 0) {
		struct fd f = fdget((unsigned int)fd);

		mask = POLLNVAL;
		if (f.file) {
			mask = DEFAULT_POLLMASK;
			if (f.file->f_op->poll) {
				pwait->_key = (unsigned long)(unsigned short)pollfd->events | POLLERR |
					      POLLHUP | busy_flag;
				mask = f.file->f_op->poll(f.file, pwait);
				if (mask & busy_flag)
					*can_busy_poll = true;
			}
			/* Mask out unneeded events. */
			mask &= (unsigned int)(unsigned short)pollfd->events | POLLERR | POLLHUP;
			fdput(f);
		}
	}
	pollfd->revents = (short)mask;
	return mask;
}

static int do_poll(struct poll_list *list, struct poll_wqueues *wait, struct timespec *end_time)
{
	poll_table *pt = &wait->pt;
	ktime_t expire, *to = nullptr;
	int timed_out = 0, count = 0;
	u64 slack = 0;
	unsigned int busy_flag = net_busy_loop_on();
	unsigned long busy_end = 0;

	/* Optimise the no-wait case */
	if (end_time && !end_time->tv_sec && !end_time->tv_nsec) {
		pt->_qproc = nullptr;
		timed_out = 1;
	}

	if (end_time && !timed_out)
		slack = select_estimate_accuracy(end_time);

	for (;;) {
		bool can_busy_loop = false;

		for (struct poll_list *walk = list; walk; walk = walk->next) {
			struct pollfd *pfd = walk->entries, *pfd_end = pfd + walk->len;

			for (; pfd != pfd_end; pfd++) {
				if (do_pollfd(pfd, pt, &can_busy_loop, busy_flag)) {
					count++;
					pt->_qproc = nullptr;
					busy_flag = 0;
					can_busy_loop = false;
				}
			}
		}
		/* Registration happens in the first pass only. */
		pt->_qproc = nullptr;
		if (!count) {
			count = wait->error;
			if (signal_pending(current))
				count = -EINTR;
		}
		if (count || timed_out)
			break;

		if (can_busy_loop && !need_resched()) {
			if (!busy_end) {
				busy_end = busy_loop_end_time();
				continue;
			}
			if (!busy_loop_timeout(busy_end))
				continue;
		}
		busy_flag = 0;

		if (end_time && !to)
			to = end_to_expire(end_time, &expire);

		if (!poll_schedule_timeout(wait, TASK_INTERRUPTIBLE, to, slack))
			timed_out = 1;
	}
	return count;
}

int do_sys_poll(struct pollfd __user *ufds, unsigned int nfds, struct timespec *end_time)
{
	struct poll_wqueues table;
	int err = -EFAULT, fdcount, len;
	unsigned long size;
	/* Allocate small arguments on the stack to save memory and be
	 * faster - use long to make sure the buffer is aligned properly on
	 * 64 bit archs to avoid unaligned access */
	long stack_pps[POLL_STACK_ALLOC / sizeof(long)];
	struct poll_list *const head = (struct poll_list *)stack_pps;
	struct poll_list *walk = head;
	unsigned long todo = nfds;

	if (nfds > rlimit(RLIMIT_NOFILE))
		return -EINVAL;

	len = (int)(nfds < N_STACK_PPS ? nfds : N_STACK_PPS);
	for (;;) {
		walk->next = nullptr;
		walk->len = len;
		if (!len)
			break;

		if (copy_from_user(walk->entries, ufds + nfds - todo,
				   sizeof(struct pollfd) * (unsigned long)walk->len))
			goto out_fds;

		todo -= (unsigned long)walk->len;
		if (!todo)
			break;

		len = (int)(todo < POLLFD_PER_PAGE ? todo : POLLFD_PER_PAGE);
		size = sizeof(struct poll_list) + sizeof(struct pollfd) * (unsigned long)len;
		walk = walk->next = (struct poll_list *)kmalloc(size, GFP_KERNEL);
		if (!walk) {
			err = -ENOMEM;
			goto out_fds;
		}
	}

	poll_initwait(&table);
	fdcount = do_poll(head, &table, end_time);
	poll_freewait(&table);

	for (walk = head; walk; walk = walk->next) {
		struct pollfd *fds = walk->entries;

		for (int j = 0; j < walk->len; j++, ufds++)
			if (put_user((u16)fds[j].revents, &ufds->revents))
				goto out_fds;
	}

	err = fdcount;
out_fds:
	walk = head->next;
	while (walk) {
		struct poll_list *pos = walk;

		walk = walk->next;
		kfree(pos);
	}
	return err;
}

long do_restart_poll(struct restart_block *restart_block)
{
	struct pollfd __user *ufds = restart_block->poll.ufds;
	int nfds = restart_block->poll.nfds;
	struct timespec *to = nullptr, end_time;
	int ret;

	if (restart_block->poll.has_timeout) {
		end_time.tv_sec = (s64)restart_block->poll.tv_sec;
		end_time.tv_nsec = (long)restart_block->poll.tv_nsec;
		to = &end_time;
	}

	ret = do_sys_poll(ufds, (unsigned int)nfds, to);
	if (ret == -EINTR) {
		restart_block->fn = do_restart_poll;
		ret = -ERESTART_RESTARTBLOCK;
	}
	return ret;
}

long SyS_poll(struct pollfd __user *ufds, unsigned int nfds, int timeout_msecs)
{
	struct timespec end_time, *to = nullptr;
	int ret;

	if (timeout_msecs >= 0) {
		to = &end_time;
		/* Always valid: a non-negative count of milliseconds. */
		(void)poll_select_set_timeout(to, timeout_msecs / MSEC_PER_SEC,
					      NSEC_PER_MSEC * (timeout_msecs % MSEC_PER_SEC));
	}

	ret = do_sys_poll(ufds, nfds, to);
	if (ret == -EINTR) {
		struct restart_block *restart_block = &current->restart_block;

		restart_block->fn = do_restart_poll;
		restart_block->poll.ufds = ufds;
		restart_block->poll.nfds = (int)nfds;
		if (timeout_msecs >= 0) {
			restart_block->poll.tv_sec = (unsigned long)end_time.tv_sec;
			restart_block->poll.tv_nsec = (unsigned long)end_time.tv_nsec;
			restart_block->poll.has_timeout = 1;
		} else {
			restart_block->poll.has_timeout = 0;
		}
		ret = -ERESTART_RESTARTBLOCK;
	}
	return ret;
}

long SyS_ppoll(struct pollfd __user *ufds, unsigned int nfds, struct timespec __user *tsp,
	       const sigset_t __user *sigmask, size_t sigsetsize)
{
	sigset_t sigsaved;
	struct timespec end_time, *to = nullptr;
	bool installed;
	int ret;

	ret = get_timespec_end(tsp, &end_time, &to);
	if (!ret)
		ret = set_user_sigmask(sigmask, sigsetsize, &sigsaved, &installed);
	if (ret)
		return ret;

	ret = do_sys_poll(ufds, nfds, to);

	/* The signal is delivered under the temporary mask: no restart. */
	if (ret == -EINTR)
		ret = -ERESTARTNOHAND;
	restore_user_sigmask(&sigsaved, installed, ret == -ERESTARTNOHAND);
	return poll_select_copy_remaining(&end_time, tsp, PT_TIMESPEC, ret);
}

KOVRA_END_DECLS
