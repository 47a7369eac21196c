/* Self-tests of select, pselect6, poll and ppoll over pipes, regular files
 * and a terminal: what each reports, the descriptors they refuse, their
 * timeouts, the waits another task ends, and the way out on a signal. */
#include <kovra/kselftest.h>
#include <kovra/poll.h>
#include <kovra/pipe_fs_i.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/read_write.h>
#include <kovra/resource.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/spinlock.h>
#include <kovra/jiffies.h>
#include <kovra/time64.h>
#include <kovra/ktime.h>
#include <kovra/task_work.h>
#include <kovra/rcupdate.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <uapi/kovra/fcntl.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/poll.h>
#include <uapi/kovra/resource.h>
#include "sched_tasks.h"
#include "vfs_fixture.h"
#include "kt_files.h"
#include "tty_loop.h"

namespace {

void set_bit_of(unsigned long *set, int fd)
{
	set[fd / 64] |= 1UL << (fd % 64);
}

bool bit_of(const unsigned long *set, int fd)
{
	return (set[fd / 64] >> (fd % 64)) & 1;
}

/* Another task that writes into a file or feeds a terminal once the test
 * task sleeps. */
struct waker {
	struct task_struct *sleeper;
	struct file *file;	/* written to, or null */
	int tty_line;		/* fed when file is null */
	volatile int done;
};

void waker_fn(void *arg)
{
	struct waker *w = (struct waker *)arg;
	unsigned long until = jiffies + 10 * HZ;

	/* Waits for the sleep, but never for ever. */
	while (READ_ONCE(w->sleeper->state) != TASK_INTERRUPTIBLE && time_before(jiffies, until))
		schedule_timeout_uninterruptible(1);
	if (w->file)
		__kernel_write(w->file, "w", 1, &w->file->f_pos);
	else
		tty_loop_input(w->tty_line, "line\n", 5);
	w->done = 1;
}

void wait_done(volatile int *done)
{
	while (!*done)
		schedule_timeout_uninterruptible(1);
}

} // namespace

KST_IN_TASK(poll_reports_and_refuses)
{
	struct vfx_env e;
	int p[2], q[2];

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	if (!KT_EXPECT_EQ(sys_pipe(kt_user(p)), 0))
		goto out;
	if (!KT_EXPECT_EQ(sys_pipe(kt_user(q)), 0)) {
		kt_close(p[0]);
		kt_close(p[1]);
		goto out;
	}
	KT_EXPECT_EQ(sys_write((unsigned int)p[1], kt_user("x"), 1), 1);
	kt_close(q[0]);	/* q's write end has no reader now */
	{
		int closed = q[0];
		struct pollfd f[] = {
			{ -1, POLLIN, 0x77 },		/* ignored, cleared */
			{ closed, POLLIN, 0 },		/* not open */
			{ p[0], POLLIN | POLLOUT, 0 },	/* readable only */
			{ p[1], POLLIN, 0 },		/* writable, not asked */
			{ q[1], POLLOUT, 0 },		/* error, unasked */
			{ q[1], 0, 0 },			/* error even so */
		};

		KT_EXPECT_EQ(SyS_poll(kt_user(f), 6, 0), 4);
		KT_EXPECT_EQ(f[0].revents, 0);
		KT_EXPECT_EQ(f[1].revents, POLLNVAL);
		KT_EXPECT_EQ(f[2].revents, POLLIN);
		KT_EXPECT_EQ(f[3].revents, 0);
		KT_EXPECT_EQ(f[4].revents, POLLOUT | POLLERR);
		KT_EXPECT_EQ(f[5].revents, POLLERR);
		/* Only revents is written back. */
		KT_EXPECT_EQ(f[0].fd, -1);
		KT_EXPECT_EQ(f[2].events, POLLIN | POLLOUT);
	}
	/* Hang-up once the writer is gone, asked or not. */
	kt_close(p[1]);
	{
		struct pollfd f = { p[0], POLLOUT, 0 };

		KT_EXPECT_EQ(SyS_poll(kt_user(&f), 1, 0), 1);
		KT_EXPECT_EQ(f.revents, POLLHUP);
	}
	/* 31 records take two chunks; all are ready. */
	{
		static struct pollfd many[31];

		for (auto &m : many)
			m = { p[0], POLLIN, 0 };
		KT_EXPECT_EQ(SyS_poll(kt_user(many), 31, 0), 31);
		KT_EXPECT_EQ(many[30].revents, POLLIN | POLLHUP);
		KT_EXPECT_EQ(many[29].revents, POLLIN | POLLHUP);
	}
	KT_EXPECT_EQ(SyS_poll(nullptr, (unsigned int)rlimit(RLIMIT_NOFILE) + 1, 0), -EINVAL);
	KT_EXPECT_EQ(SyS_poll((struct pollfd __user *)8, 1, 0), -EFAULT);
	kt_close(p[0]);
	kt_close(q[1]);
out:
	vfx_env_leave(&e);
}

KST_IN_TASK(poll_timeouts_and_wakeups)
{
	struct vfx_env e;
	int p[2];

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	if (!KT_EXPECT_EQ(sys_pipe(kt_user(p)), 0))
		goto out;
	{
		/* Nothing comes: the wait lasts at least its time, on the
		 * monotonic clock that sets its end. */
		struct pollfd f = { p[0], POLLIN, 0 };
		ktime_t start = ktime_get();

		KT_EXPECT_EQ(SyS_poll(kt_user(&f), 1, 40), 0);
		KT_EXPECT(ktime_get() - start >= 40 * NSEC_PER_MSEC);
		KT_EXPECT_EQ(f.revents, 0);
	}
	{
		/* Another task's write ends an unbounded wait; the same pipe
		 * polled 200 times spills the table into pages. */
		static struct pollfd many[200];
		struct waker w = { current, kt_fd_file(p[1]), 0, 0 };

		for (auto &m : many)
			m = { p[0], POLLIN, 0 };
		if (KT_EXPECT(kst_start_task(waker_fn, &w, "poll-waker"))) {
			KT_EXPECT_EQ(SyS_poll(kt_user(many), 200, -1), 200);
			wait_done(&w.done);
			KT_EXPECT_EQ(many[199].revents, POLLIN);
		}
	}
	kt_close(p[0]);
	kt_close(p[1]);
out:
	vfx_env_leave(&e);
}

KST_IN_TASK(poll_terminal_wakes_on_input)
{
	struct vfx_env e;
	long fd = -1;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	if (!KT_EXPECT(tty_loop_setup()))
		goto out;
	if (KT_EXPECT(tty_loop_node("kl0", 0)))
		fd = SyS_open(kt_user("kl0"), O_RDWR | O_NOCTTY | O_NONBLOCK, 0);
	if (KT_EXPECT(fd >= 0)) {
		struct pollfd f = { (int)fd, POLLIN, 0 };
		struct waker w = { current, nullptr, 0, 0 };

		KT_EXPECT_EQ(SyS_poll(kt_user(&f), 1, 0), 0);
		if (KT_EXPECT(kst_start_task(waker_fn, &w, "tty-waker"))) {
			KT_EXPECT_EQ(SyS_poll(kt_user(&f), 1, 10000), 1);
			KT_EXPECT_EQ(f.revents, POLLIN);
			wait_done(&w.done);
		}
		kt_close(fd);
	}
	tty_loop_teardown();
out:
	vfx_env_leave(&e);
}

KST_IN_TASK(select_sets_and_errors)
{
	struct vfx_env e;
	int p[2];
	long reg = -1;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	if (!KT_EXPECT_EQ(sys_pipe(kt_user(p)), 0))
		goto out;
	if (KT_EXPECT(vfx_add(e.root, "reg", S_IFREG | 0644)))
		reg = SyS_open(kt_user("reg"), O_RDWR, 0);
	KT_EXPECT(reg >= 0);
	KT_EXPECT_EQ(sys_write((unsigned int)p[1], kt_user("x"), 1), 1);
	{
		/* Readable pipe, writable write end, a file without a poll
		 * operation in every set; a zero timeout is never written
		 * back. */
		unsigned long in[2] = {}, out_[2] = {}, ex[2] = {};
		struct timeval tv = { 0, 0 };
		int n = (int)(reg > p[1] ? reg : p[1]) + 1;

		set_bit_of(in, p[0]);
		set_bit_of(in, (int)reg);
		set_bit_of(out_, p[1]);
		set_bit_of(out_, (int)reg);
		set_bit_of(ex, p[0]);
		KT_EXPECT_EQ(SyS_select(n, kt_user(in), kt_user(out_), kt_user(ex), kt_user(&tv)), 4);
		KT_EXPECT(bit_of(in, p[0]) && bit_of(in, (int)reg));
		KT_EXPECT(bit_of(out_, p[1]) && bit_of(out_, (int)reg));
		KT_EXPECT_EQ(ex[0], 0ul);
		KT_EXPECT(tv.tv_sec == 0 && tv.tv_usec == 0);
	}
	{
		/* A closed descriptor among the requests: EBADF, even with
		 * another one ready, in the last word or in a lower one. */
		unsigned long in[2] = {};
		long hi = SyS_fcntl((unsigned int)p[0], F_DUPFD, 100);

		if (KT_EXPECT(hi >= 100 && hi < 128)) {
			int closed = 40;

			KT_EXPECT(!kt_fd_file(closed));
			set_bit_of(in, (int)hi);
			KT_EXPECT_EQ(SyS_select((int)hi + 1, kt_user(in), nullptr, nullptr, nullptr), 1);
			set_bit_of(in, closed);
			KT_EXPECT_EQ(SyS_select((int)hi + 1, kt_user(in), nullptr, nullptr, nullptr), -EBADF);
			in[0] = 0;
			set_bit_of(in, p[0]);
			set_bit_of(in, (int)hi + 1);
			KT_EXPECT_EQ(SyS_select((int)hi + 2, kt_user(in), nullptr, nullptr, nullptr), -EBADF);
			kt_close(hi);
		}
	}
	{
		/* n beyond the table is cut to it: a bit past the table's end
		 * is neither read nor answered. */
		unsigned int max = rcu_dereference_raw(current->files->fdt)->max_fds;
		static unsigned long in[64];

		memset(in, 0, sizeof(in));
		set_bit_of(in, p[0]);
		if (max + 1 < sizeof(in) * 8)
			set_bit_of(in, (int)max + 1);
		KT_EXPECT_EQ(SyS_select(1 << 20, kt_user(in), nullptr, nullptr, nullptr), 1);
		if (max + 1 < sizeof(in) * 8)
			KT_EXPECT(bit_of(in, (int)max + 1));
	}
	{
		/* Timeouts: the remaining time comes back, never negative;
		 * bad values are refused; microseconds fold into seconds. */
		unsigned long in[1] = {};
		struct timeval tv = { 0, 20000 };
		struct timeval bad = { 0, -1 };
		struct timeval folded = { 0, 1000000 };
		int rfd = p[0];
		char c;

		KT_EXPECT_EQ(sys_read((unsigned int)rfd, kt_user(&c), 1), 1);
		set_bit_of(in, rfd);
		KT_EXPECT_EQ(SyS_select(rfd + 1, kt_user(in), nullptr, nullptr, kt_user(&tv)), 0);
		KT_EXPECT(tv.tv_sec == 0 && tv.tv_usec == 0);
		KT_EXPECT_EQ(in[0], 0ul);
		KT_EXPECT_EQ(SyS_select(rfd + 1, kt_user(in), nullptr, nullptr, kt_user(&bad)), -EINVAL);
		KT_EXPECT_EQ(sys_write((unsigned int)p[1], kt_user("x"), 1), 1);
		set_bit_of(in, rfd);
		KT_EXPECT_EQ(SyS_select(rfd + 1, kt_user(in), nullptr, nullptr, kt_user(&folded)), 1);
		KT_EXPECT(folded.tv_sec == 0 || (folded.tv_sec == 1 && folded.tv_usec == 0));
		KT_EXPECT(folded.tv_usec < 1000000);
		KT_EXPECT_EQ(SyS_select(-1, nullptr, nullptr, nullptr, nullptr), -EINVAL);
		KT_EXPECT_EQ(SyS_select(rfd + 1, kt_user((unsigned long *)8), nullptr, nullptr, nullptr), -EFAULT);
	}
	{
		/* pselect6: a signal-set size other than 8, and no sixth
		 * argument at all. */
		unsigned long in[1] = {};
		sigset_t mask;
		u64 sig[2] = { (u64)(unsigned long)&mask, 16 };
		struct timespec ts = { 0, 0 };

		sigemptyset(&mask);
		set_bit_of(in, p[0]);
		KT_EXPECT_EQ(SyS_pselect6(p[0] + 1, kt_user(in), nullptr, nullptr, kt_user(&ts), kt_user(sig)), -EINVAL);
		KT_EXPECT_EQ(SyS_pselect6(p[0] + 1, kt_user(in), nullptr, nullptr, kt_user(&ts), nullptr), 1);
		sig[1] = 8;
		KT_EXPECT_EQ(SyS_pselect6(p[0] + 1, kt_user(in), nullptr, nullptr, kt_user(&ts), kt_user(sig)), 1);
		struct pollfd f = { p[0], POLLIN, 0 };
		KT_EXPECT_EQ(SyS_ppoll(kt_user(&f), 1, kt_user(&ts), kt_user(&mask), 16), -EINVAL);
		KT_EXPECT_EQ(SyS_ppoll(kt_user(&f), 1, kt_user(&ts), kt_user(&mask), 8), 1);
		ts.tv_nsec = 1000000000;
		KT_EXPECT_EQ(SyS_ppoll(kt_user(&f), 1, kt_user(&ts), nullptr, 8), -EINVAL);
	}
	kt_close(p[0]);
	kt_close(p[1]);
	if (reg >= 0)
		kt_close(reg);
out:
	vfx_env_leave(&e);
}

KST_IN_TASK(select_and_poll_on_a_signal)
{
	struct vfx_env e;
	int p[2];

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	if (!KT_EXPECT_EQ(sys_pipe(kt_user(p)), 0))
		goto out;
	{
		unsigned long in[1] = {};
		struct pollfd f = { p[0], POLLIN, 0 };
		struct restart_block *rb = &current->restart_block;

		/* Nothing ready and a signal pending: select asks for a
		 * restart unless a handler runs, with the sets untouched. */
		send_sig(SIGUSR1, current, 0);
		set_bit_of(in, p[0]);
		KT_EXPECT_EQ(SyS_select(p[0] + 1, kt_user(in), nullptr, nullptr, nullptr), -ERESTARTNOHAND);
		KT_EXPECT(bit_of(in, p[0]));

		/* poll leaves its restart block, bound to its first end. */
		KT_EXPECT_EQ(SyS_poll(kt_user(&f), 1, 5000), -ERESTART_RESTARTBLOCK);
		KT_EXPECT(rb->fn == do_restart_poll);
		KT_EXPECT(rb->poll.ufds == kt_user(&f));
		KT_EXPECT_EQ(rb->poll.nfds, 1);
		KT_EXPECT_EQ(rb->poll.has_timeout, 1);
		KT_EXPECT(kt_take_signal(SIGUSR1));
		KT_EXPECT_EQ(sys_write((unsigned int)p[1], kt_user("x"), 1), 1);
		KT_EXPECT_EQ(rb->fn(rb), 1);
		KT_EXPECT_EQ(f.revents, POLLIN);
		{
			char c;

			KT_EXPECT_EQ(sys_read((unsigned int)p[0], kt_user(&c), 1), 1);
		}
		/* A restart past the end time does not wait again. */
		rb->poll.tv_sec = 0;
		rb->poll.tv_nsec = 1;
		KT_EXPECT_EQ(rb->fn(rb), 0);

		/* pselect6 with a mask: the mask stays for the signal's
		 * delivery and the old one is kept to come back. */
		sigset_t old = current_blocked(), mask;
		u64 sig[2] = { (u64)(unsigned long)&mask, 8 };

		sigemptyset(&mask);
		sigaddset(&mask, SIGUSR2);
		sigaddset(&mask, SIGKILL);
		send_sig(SIGUSR1, current, 0);
		KT_EXPECT_EQ(SyS_pselect6(p[0] + 1, kt_user(in), nullptr, nullptr, nullptr, kt_user(sig)), -ERESTARTNOHAND);
		KT_EXPECT(current->restore_sigmask);
		KT_EXPECT(sigismember(&current->blocked, SIGUSR2));
		KT_EXPECT(!sigismember(&current->blocked, SIGKILL));
		KT_EXPECT(current->saved_sigmask.sig[0] == old.sig[0]);
		current->restore_sigmask = 0;
		set_current_blocked(&old);

		/* ppoll does the same, and a pending signal ends it with a
		 * plain restart. */
		KT_EXPECT_EQ(SyS_ppoll(kt_user(&f), 1, nullptr, kt_user(&mask), 8), -ERESTARTNOHAND);
		KT_EXPECT(current->restore_sigmask);
		current->restore_sigmask = 0;
		set_current_blocked(&old);
		KT_EXPECT(kt_take_signal(SIGUSR1));
	}
	kt_close(p[0]);
	kt_close(p[1]);
out:
	vfx_env_leave(&e);
}
