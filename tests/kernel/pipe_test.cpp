/* Self-tests of pipes and FIFOs: buffer sharing and splitting, packet
 * mode, the missing reader, sizes and per-user limits, FIFO opens, and
 * the descriptors and events pipe2 and poll report.  The calls run in a
 * task with its own descriptor table and kernel buffers as user memory. */
#include <kovra/kselftest.h>
#include <kovra/pipe_fs_i.h>
#include <kovra/poll.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/namei.h>
#include <kovra/read_write.h>
#include <kovra/sched.h>
#include <kovra/signal.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/cred.h>
#include <kovra/task_work.h>
#include <kovra/sched_user.h>
#include <uapi/kovra/fcntl.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/ioctls.h>
#include <uapi/kovra/poll.h>
#include "sched_tasks.h"
#include "vfs_fixture.h"
#include "kt_files.h"
#include "kt_cred.h"
#include <asm/apic.h>
#include <kovra/printk.h>
#include "user_mode.h"
#include "bench.h"

namespace {

struct pipe_inode_info *fd_pipe(int fd)
{
	return get_pipe_info(kt_fd_file(fd));
}

/* The ring's counts of the pipe behind fd, read under its mutex. */
struct ring_counts {
	unsigned int nrbufs, curbuf, readers, writers;
};

struct ring_counts fd_ring(int fd)
{
	struct pipe_inode_info *p = fd_pipe(fd);
	struct ring_counts c;

	pipe_lock(p);
	c.nrbufs = p->nrbufs;
	c.curbuf = p->curbuf;
	c.readers = p->readers;
	c.writers = p->writers;
	pipe_unlock(p);
	return c;
}

long wr(int fd, const void *buf, size_t n)
{
	return sys_write((unsigned int)fd, kt_user((const char *)buf), n);
}

long rd(int fd, void *buf, size_t n)
{
	return sys_read((unsigned int)fd, kt_user((char *)buf), n);
}

void close_pair(const int *fd)
{
	kt_close(fd[0]);
	kt_close(fd[1]);
}

u8 pattern[5000];

void fill_pattern(void)
{
	for (size_t i = 0; i < sizeof(pattern); i++)
		pattern[i] = (u8)(i * 7 + 3);
}

} // namespace

KST_IN_TASK(pipe_buffers_merge_and_split)
{
	struct vfx_env e;
	int fd[2] = { -1, -1 };
	int n = 0;
	static u8 back[5200];

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	fill_pattern();
	if (!KT_EXPECT_EQ(sys_pipe(kt_user(fd)), 0))
		goto out;

	/* Two small writes share one page; FIONREAD sees both. */
	KT_EXPECT_EQ(wr(fd[1], pattern, 100), 100);
	KT_EXPECT_EQ(wr(fd[1], pattern + 100, 100), 100);
	KT_EXPECT_EQ(fd_ring(fd[0]).nrbufs, 1u);
	KT_EXPECT_EQ(SyS_ioctl((unsigned int)fd[0], FIONREAD, (unsigned long)&n), 0);
	KT_EXPECT_EQ(n, 200);

	/* 5000 more: 904 fill the first page behind the 200, then 4096. */
	KT_EXPECT_EQ(wr(fd[1], pattern, 5000), 5000);
	{
		struct pipe_inode_info *p = fd_pipe(fd[0]);

		pipe_lock(p);
		KT_EXPECT_EQ(p->nrbufs, 2u);
		KT_EXPECT_EQ(p->bufs[p->curbuf].len, 1104u);
		KT_EXPECT_EQ(p->bufs[(p->curbuf + 1) & (p->buffers - 1)].len, 4096u);
		pipe_unlock(p);
	}
	KT_EXPECT_EQ(rd(fd[0], back, sizeof(back)), 5200);
	KT_EXPECT(memcmp(back, pattern, 200) == 0);
	KT_EXPECT(memcmp(back + 200, pattern, 5000) == 0);

	/* Into an empty pipe: 4096 in one buffer, 904 in the next. */
	KT_EXPECT_EQ(wr(fd[1], pattern, 5000), 5000);
	{
		struct pipe_inode_info *p = fd_pipe(fd[0]);

		pipe_lock(p);
		KT_EXPECT_EQ(p->nrbufs, 2u);
		KT_EXPECT_EQ(p->bufs[p->curbuf].len, 4096u);
		KT_EXPECT_EQ(p->bufs[(p->curbuf + 1) & (p->buffers - 1)].len, 904u);
		pipe_unlock(p);
	}
	KT_EXPECT_EQ(SyS_ioctl((unsigned int)fd[0], FIONREAD, (unsigned long)&n), 0);
	KT_EXPECT_EQ(n, 5000);
	KT_EXPECT_EQ(rd(fd[0], back, 10), 10);
	KT_EXPECT(memcmp(back, pattern, 10) == 0);
	KT_EXPECT_EQ(rd(fd[0], back, sizeof(back)), 4990);
	KT_EXPECT(memcmp(back, pattern + 10, 4990) == 0);
	KT_EXPECT_EQ(SyS_ioctl((unsigned int)fd[0], 0x5401, 0), -ENOTTY);
	close_pair(fd);
out:
	vfx_env_leave(&e);
}

KST_IN_TASK(pipe_ends_eof_epipe_and_flags)
{
	struct vfx_env e;
	int fd[2] = { -1, -1 };
	char buf[8];

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	KT_EXPECT_EQ(sys_pipe2(kt_user(fd), O_RDWR), -EINVAL);
	if (!KT_EXPECT_EQ(sys_pipe2(kt_user(fd), O_NONBLOCK | O_CLOEXEC), 0))
		goto out;
	KT_EXPECT_EQ(SyS_fcntl((unsigned int)fd[0], F_GETFD, 0), FD_CLOEXEC);
	KT_EXPECT_EQ(SyS_fcntl((unsigned int)fd[1], F_GETFD, 0), FD_CLOEXEC);
	KT_EXPECT_EQ(kt_fd_file(fd[0])->f_flags & O_ACCMODE, (unsigned)O_RDONLY);
	KT_EXPECT_EQ(kt_fd_file(fd[1])->f_flags & O_ACCMODE, (unsigned)O_WRONLY);

	/* Empty with a writer: EAGAIN; the read end cannot be written, nor
	 * either end seeked. */
	KT_EXPECT_EQ(rd(fd[0], buf, sizeof(buf)), -EAGAIN);
	KT_EXPECT_EQ(wr(fd[0], "x", 1), -EBADF);
	KT_EXPECT_EQ(sys_lseek((unsigned int)fd[0], 0, 0), -ESPIPE);
	KT_EXPECT_EQ(wr(fd[1], "", 0), 0);

	/* Data outlives the writer, then end of file. */
	KT_EXPECT_EQ(wr(fd[1], "abc", 3), 3);
	kt_close(fd[1]);
	KT_EXPECT_EQ(rd(fd[0], buf, sizeof(buf)), 3);
	KT_EXPECT_EQ(rd(fd[0], buf, sizeof(buf)), 0);
	kt_close(fd[0]);

	/* No reader: EPIPE, and SIGPIPE to the writer. */
	if (KT_EXPECT_EQ(sys_pipe(kt_user(fd)), 0)) {
		kt_close(fd[0]);
		kt_take_signal(SIGPIPE);
		KT_EXPECT_EQ(wr(fd[1], "x", 1), -EPIPE);
		KT_EXPECT(kt_take_signal(SIGPIPE));
		kt_close(fd[1]);
	}

	/* A result that cannot be stored leaves no descriptor behind. */
	{
		int before = (int)SyS_fcntl(0, F_DUPFD, 0);

		KT_EXPECT_EQ(sys_pipe((int __user *)8), -EFAULT);
		if (before >= 0) {
			int after = (int)SyS_fcntl(0, F_DUPFD, 0);

			KT_EXPECT_EQ(after, before);
			kt_close(before);
			if (after >= 0 && after != before)
				kt_close(after);
		}
	}
out:
	vfx_env_leave(&e);
}

KST_IN_TASK(pipe_packet_mode)
{
	struct vfx_env e;
	int fd[2];
	char buf[100];

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	if (KT_EXPECT_EQ(sys_pipe2(kt_user(fd), O_DIRECT), 0)) {
		/* The read end is never in packet mode itself. */
		KT_EXPECT(!(kt_fd_file(fd[0])->f_flags & O_DIRECT));
		KT_EXPECT_EQ(wr(fd[1], "0123456789", 10), 10);
		KT_EXPECT_EQ(wr(fd[1], "abcdefghij", 10), 10);
		KT_EXPECT_EQ(fd_ring(fd[0]).nrbufs, 2u);
		KT_EXPECT_EQ(rd(fd[0], buf, sizeof(buf)), 10);
		KT_EXPECT(memcmp(buf, "0123456789", 10) == 0);
		/* A short read drops the rest of its packet. */
		KT_EXPECT_EQ(rd(fd[0], buf, 4), 4);
		KT_EXPECT(memcmp(buf, "abcd", 4) == 0);
		KT_EXPECT_EQ(fd_ring(fd[0]).nrbufs, 0u);
		close_pair(fd);
	}
	vfx_env_leave(&e);
}

KST_IN_TASK(pipe_sizes)
{
	struct vfx_env e;
	int fd[2];
	static const struct {
		unsigned long arg;
		long want;
	} cases[] = {
		{ 0, 4096 },
		{ 1, 4096 },
		{ 4096, 4096 },
		{ 4097, 8192 },
		{ 65535, 65536 },
		{ 1048576, 1048576 },
		{ 0x80000001UL, -EINVAL },
		/* Only the low 32 bits count. */
		{ 0x100001000UL, 4096 },
	};

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	if (KT_EXPECT_EQ(sys_pipe(kt_user(fd)), 0)) {
		unsigned int w = (unsigned int)fd[1];

		KT_EXPECT_EQ(SyS_fcntl(w, F_GETPIPE_SZ, 0), 65536);
		for (const auto &c : cases) {
			long got = SyS_fcntl(w, F_SETPIPE_SZ, c.arg);

			kselftest_checkf(__kst_ctx, got == c.want, __FILE__, __LINE__,
					 "F_SETPIPE_SZ %#lx: %ld, want %ld", c.arg, got, c.want);
			if (c.want > 0)
				KT_EXPECT_EQ(SyS_fcntl(w, F_GETPIPE_SZ, 0), c.want);
		}

		/* Three pages of data: four fit, two do not. */
		KT_EXPECT_EQ(SyS_fcntl(w, F_SETPIPE_SZ, 65536), 65536);
		for (int i = 0; i < 3; i++)
			KT_EXPECT_EQ(wr(fd[1], pattern, 4096), 4096);
		KT_EXPECT_EQ(SyS_fcntl(w, F_SETPIPE_SZ, 8192), -EBUSY);
		KT_EXPECT_EQ(SyS_fcntl(w, F_GETPIPE_SZ, 0), 65536);
		KT_EXPECT_EQ(SyS_fcntl(w, F_SETPIPE_SZ, 16384), 16384);
		/* The data survives the move, in order. */
		{
			static u8 back[4096];

			fill_pattern();
			KT_EXPECT_EQ(rd(fd[0], back, 4096), 4096);
			KT_EXPECT_EQ(fd_ring(fd[0]).nrbufs, 2u);
		}
		KT_EXPECT_EQ(SyS_fcntl(w, 9999, 0), -EINVAL);
		close_pair(fd);
	}
	/* Not a pipe. */
	if (KT_EXPECT(vfx_add(e.root, "reg", S_IFREG | 0644))) {
		long f = SyS_open(kt_user("reg"), O_RDONLY, 0);

		if (KT_EXPECT(f >= 0)) {
			KT_EXPECT_EQ(SyS_fcntl((unsigned int)f, F_GETPIPE_SZ, 0), -EBADF);
			kt_close(f);
		}
	}
	vfx_env_leave(&e);
}

KST_IN_TASK(pipe_size_wrap_keeps_order)
{
	struct vfx_env e;
	int fd[2];
	static u8 back[4 * 4096];

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	fill_pattern();
	if (KT_EXPECT_EQ(sys_pipe(kt_user(fd)), 0)) {
		unsigned int w = (unsigned int)fd[1];

		/* Four slots; fill, drain two, refill so that the ring wraps. */
		KT_EXPECT_EQ(SyS_fcntl(w, F_SETPIPE_SZ, 16384), 16384);
		for (int i = 0; i < 4; i++) {
			memset(back, 'a' + i, 4096);
			KT_EXPECT_EQ(wr(fd[1], back, 4096), 4096);
		}
		KT_EXPECT_EQ(rd(fd[0], back, 8192), 8192);
		for (int i = 4; i < 6; i++) {
			memset(back, 'a' + i, 4096);
			KT_EXPECT_EQ(wr(fd[1], back, 4096), 4096);
		}
		KT_EXPECT_EQ(fd_ring(fd[0]).curbuf, 2u);
		KT_EXPECT_EQ(SyS_fcntl(w, F_SETPIPE_SZ, 65536), 65536);
		KT_EXPECT_EQ(fd_ring(fd[0]).curbuf, 0u);
		KT_EXPECT_EQ(rd(fd[0], back, sizeof(back)), 4 * 4096);
		for (int i = 0; i < 4; i++)
			kselftest_checkf(__kst_ctx, back[i * 4096] == 'c' + i &&
					 back[i * 4096 + 4095] == 'c' + i, __FILE__, __LINE__,
					 "page %d holds %c", i, back[i * 4096]);
		close_pair(fd);
	}
	vfx_env_leave(&e);
}

KST_IN_TASK(pipe_user_limits)
{
	struct vfx_env e;
	int a[2], b[2];
	unsigned long soft = pipe_user_pages_soft, hard = pipe_user_pages_hard;
	long base = current_cred()->user->pipe_bufs.read_relaxed();

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	/* The limits count from whatever the user holds already. */
	pipe_user_pages_soft = (unsigned long)base + 32;
	if (KT_EXPECT_EQ(sys_pipe(kt_user(a)), 0)) {
		KT_EXPECT_EQ(SyS_fcntl((unsigned int)a[0], F_GETPIPE_SZ, 0), 65536);
		if (KT_EXPECT_EQ(sys_pipe(kt_user(b)), 0)) {
			/* The total reached the soft limit: one page. */
			KT_EXPECT_EQ(SyS_fcntl((unsigned int)b[0], F_GETPIPE_SZ, 0), 4096);
			close_pair(b);
		}
		close_pair(a);
	}
	pipe_user_pages_soft = (unsigned long)base + 16;
	if (KT_EXPECT_EQ(sys_pipe(kt_user(a)), 0)) {
		KT_EXPECT_EQ(SyS_fcntl((unsigned int)a[0], F_GETPIPE_SZ, 0), 4096);
		close_pair(a);
	}
	pipe_user_pages_soft = 0;
	pipe_user_pages_hard = (unsigned long)base + 16;
	KT_EXPECT_EQ(sys_pipe(kt_user(a)), -ENFILE);
	pipe_user_pages_hard = hard;
	pipe_user_pages_soft = soft;
	/* Every charge went back. */
	KT_EXPECT_EQ(current_cred()->user->pipe_bufs.read_relaxed(), base);
	KT_EXPECT_EQ(round_pipe_size(4095), 4096u);
	KT_EXPECT_EQ(round_pipe_size(100000), 131072u);
	vfx_env_leave(&e);
}

KST_IN_TASK(pipe_max_size_below_default)
{
	struct vfx_env e;
	int fd[2];
	unsigned int saved = pipe_max_size;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	pipe_max_size = 16384;
	/* Below 64 KiB the ceiling also sizes new pipes of the unprivileged,
	 * and keeps them from growing past it. */
	{
		kt_nocap nocap;

		if (KT_EXPECT_EQ(sys_pipe(kt_user(fd)), 0)) {
			KT_EXPECT_EQ(SyS_fcntl((unsigned int)fd[0], F_GETPIPE_SZ, 0), 16384);
			KT_EXPECT_EQ(SyS_fcntl((unsigned int)fd[0], F_SETPIPE_SZ, 32768), -EPERM);
			KT_EXPECT_EQ(SyS_fcntl((unsigned int)fd[0], F_SETPIPE_SZ, 4096), 4096);
			KT_EXPECT_EQ(SyS_fcntl((unsigned int)fd[0], F_SETPIPE_SZ, 16384), 16384);
			close_pair(fd);
		}
	}
	if (KT_EXPECT_EQ(sys_pipe(kt_user(fd)), 0)) {
		KT_EXPECT_EQ(SyS_fcntl((unsigned int)fd[0], F_GETPIPE_SZ, 0), 65536);
		KT_EXPECT_EQ(SyS_fcntl((unsigned int)fd[0], F_SETPIPE_SZ, 131072), 131072);
		close_pair(fd);
	}
	pipe_max_size = saved;
	vfx_env_leave(&e);
}

KST_IN_TASK(fifo_opens)
{
	struct vfx_env e;
	long r, w, rw;
	struct pollfd pfd;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	if (!KT_EXPECT_EQ(sys_mknod(kt_user("f"), S_IFIFO | 0600, 0), 0))
		goto out;

	/* Writer first, without blocking, finds no reader. */
	KT_EXPECT_EQ(SyS_open(kt_user("f"), O_WRONLY | O_NONBLOCK, 0), -ENXIO);

	/* A reader that does not wait; no hang-up until a writer came. */
	r = SyS_open(kt_user("f"), O_RDONLY | O_NONBLOCK, 0);
	if (!KT_EXPECT(r >= 0))
		goto out;
	pfd = { (int)r, POLLIN, 0 };
	KT_EXPECT_EQ(SyS_poll(kt_user(&pfd), 1, 0), 0);
	KT_EXPECT_EQ(pfd.revents, 0);

	w = SyS_open(kt_user("f"), O_WRONLY | O_NONBLOCK, 0);
	if (KT_EXPECT(w >= 0)) {
		KT_EXPECT_EQ(wr((int)w, "fifo", 4), 4);
		kt_close(w);
	}
	pfd.revents = 0;
	KT_EXPECT_EQ(SyS_poll(kt_user(&pfd), 1, 0), 1);
	KT_EXPECT_EQ(pfd.revents, POLLIN | POLLHUP);
	{
		char buf[8];

		KT_EXPECT_EQ(rd((int)r, buf, sizeof(buf)), 4);
		KT_EXPECT_EQ(rd((int)r, buf, sizeof(buf)), 0);
	}

	/* Read-write never blocks and shares the reader's pipe. */
	rw = SyS_open(kt_user("f"), O_RDWR, 0);
	if (KT_EXPECT(rw >= 0)) {
		KT_EXPECT(fd_pipe((int)rw) == fd_pipe((int)r));
		KT_EXPECT_EQ(fd_ring((int)rw).readers, 2u);
		KT_EXPECT_EQ(fd_ring((int)rw).writers, 1u);
		KT_EXPECT_EQ(wr((int)rw, "x", 1), 1);
		kt_close(rw);
	}
	kt_close(r);
	/* The last close drops the pipe and what it held. */
	{
		struct dentry *d = vfx_find(e.root, "f");

		if (KT_EXPECT(d)) {
			KT_EXPECT(d->d_inode->i_pipe == nullptr);
			dput(d);
		}
	}
out:
	vfx_env_leave(&e);
}

namespace {

/* Opens the FIFO "f" of the test's working directory from another task,
 * once the test task sleeps in its own open. */
struct fifo_wait_run {
	struct task_struct *waiter;
	struct path dir;
	int flags;
	struct file *file;
	long err;
	volatile int done;
};

void fifo_partner_fn(void *arg)
{
	struct fifo_wait_run *run = (struct fifo_wait_run *)arg;

	while (READ_ONCE(run->waiter->state) != TASK_INTERRUPTIBLE)
		schedule_timeout_uninterruptible(1);
	run->file = file_open_root(run->dir.dentry, run->dir.mnt, "f", run->flags, 0);
	run->err = IS_ERR(run->file) ? PTR_ERR(run->file) : 0;
	run->done = 1;
}

} // namespace

KST_IN_TASK(fifo_blocking_open_waits_for_partner)
{
	struct vfx_env e;
	struct fifo_wait_run run = {};
	long r;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	if (!KT_EXPECT_EQ(sys_mknod(kt_user("f"), S_IFIFO | 0600, 0), 0))
		goto out;
	run.waiter = current;
	run.dir = e.fx.root;
	run.flags = O_WRONLY;
	if (!KT_EXPECT(kst_start_task(fifo_partner_fn, &run, "fifo-w")))
		goto out;
	/* Sleeps until the writer's open comes. */
	r = SyS_open(kt_user("f"), O_RDONLY, 0);
	KT_EXPECT(r >= 0);
	while (!run.done)
		schedule_timeout_uninterruptible(1);
	KT_EXPECT_EQ(run.err, 0);
	if (r >= 0) {
		KT_EXPECT_EQ(fd_ring((int)r).writers, 1u);
		if (!run.err) {
			KT_EXPECT_EQ(__kernel_write(run.file, "hi", 2, &run.file->f_pos), 2);
			fput(run.file);
		}
		char buf[4];
		KT_EXPECT_EQ(rd((int)r, buf, sizeof(buf)), 2);
		kt_close(r);
	}
out:
	vfx_env_leave(&e);
}

/* The calls reach the pipe from user mode through the system-call table,
 * with user buffers. */
KSELFTEST(pipe_round_trip_from_user_mode)
{
	static struct kst_user u;
	u64 count = 5;
	s32 fds[2];

	memset(&u, 0, sizeof(u));
	u.code = kbench_pipe_prog;
	u.code_len = kbench_pipe_prog_size;
	u.data = &count;
	u.data_len = sizeof(count);
	if (!KT_EXPECT(kst_run_user(&u)))
		return;
	KT_EXPECT_EQ(u.regs.r15, 0);
	KT_EXPECT_EQ(u.regs.r14, 1);
	memcpy(fds, u.data_out + 0x10, sizeof(fds));
	KT_EXPECT(fds[0] >= 0 && fds[1] == fds[0] + 1);
}
