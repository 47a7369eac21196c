/* Self-tests of fcntl and ioctl on files of a fixture instance: signal
 * numbers, settable flags, owners, path-only files, subscriptions and
 * the generic and regular-file ioctls. */
#include <kovra/kselftest.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/sched.h>
#include <kovra/signal.h>
#include <kovra/kthread.h>
#include <kovra/completion.h>
#include <kovra/spinlock.h>
#include <kovra/err.h>
#include <kovra/pid.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <uapi/kovra/fcntl.h>
#include <uapi/kovra/fs.h>
#include <uapi/kovra/fs_ioctl.h>
#include <uapi/kovra/fiemap.h>
#include "sched_tasks.h"
#include "vfs_fixture.h"
#include "user_mode.h"
#include <asm/uaccess.h>

namespace {

/* A regular file "f" of size bytes in the fixture, opened with flags. */
long open_file(struct dentry *root, const char *name, int flags, loff_t size)
{
	struct dentry *d = vfx_find(root, name);

	if (!d)
		d = vfx_add(root, name, S_IFREG | 0644);
	else
		dput(d);
	if (!d)
		return -ENOMEM;
	d->d_inode->i_size = size;
	return SyS_open(kt_user(name), flags, 0);
}

struct file *fd_file(long fd)
{
	return __fcheck_files(current->files, (unsigned int)fd);
}

} // namespace

KST_IN_TASK(fcntl_signals_flags_and_path_files)
{
	struct vfx_env e;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	long fd = open_file(e.root, "f", O_RDWR | O_APPEND, 10);
	if (!KT_EXPECT(fd >= 0))
		goto out;
	{
		unsigned int ufd = (unsigned int)fd;
		struct file *f = fd_file(fd);

		/* F_SETSIG takes 0 to 64. */
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_SETSIG, 64), 0);
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_GETSIG, 0), 64);
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_SETSIG, 65), -EINVAL);
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_GETSIG, 0), 64);
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_SETSIG, 0), 0);

		/* Only the settable flags change; access mode stays. */
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_SETFL, O_APPEND | O_NONBLOCK | O_WRONLY | O_CREAT), 0);
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_GETFL, 0) & (O_ACCMODE | O_CREAT | O_NONBLOCK | O_APPEND),
			     O_RDWR | O_NONBLOCK | O_APPEND);

		/* An append-only file keeps O_APPEND. */
		f->f_inode->i_flags |= S_APPEND;
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_SETFL, 0), -EPERM);
		KT_EXPECT(SyS_fcntl(ufd, F_GETFL, 0) & O_APPEND);
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_SETFL, O_APPEND), 0);
		f->f_inode->i_flags &= ~S_APPEND;

		/* Close-on-exec through fcntl and ioctl. */
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_SETFD, FD_CLOEXEC), 0);
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_GETFD, 0), FD_CLOEXEC);
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_SETFD, 0), 0);
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_GETFD, 0), 0);
		KT_EXPECT_EQ(SyS_fcntl(ufd, 0x7777, 0), -EINVAL);
		SyS_close(ufd);
	}

	/* A path-only file answers F_GETFL and refuses F_SETFL. */
	fd = SyS_open(kt_user("f"), O_PATH, 0);
	if (KT_EXPECT(fd >= 0)) {
		KT_EXPECT(SyS_fcntl((unsigned int)fd, F_GETFL, 0) >= 0);
		KT_EXPECT_EQ(SyS_fcntl((unsigned int)fd, F_SETFL, O_NONBLOCK), -EBADF);
		KT_EXPECT_EQ(SyS_fcntl((unsigned int)fd, F_SETSIG, 1), -EBADF);
		SyS_close((unsigned int)fd);
	}
	KT_EXPECT_EQ(SyS_fcntl(9999, F_GETFL, 0), -EBADF);
out:
	vfx_env_leave(&e);
}

KST_IN_TASK(fcntl_owners)
{
	struct vfx_env e;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	long fd = open_file(e.root, "f", O_RDWR, 0);
	if (KT_EXPECT(fd >= 0)) {
		unsigned int ufd = (unsigned int)fd;
		/* Process 1 exists (self-test tasks have no number). */
		int self = 1;
		struct f_owner_ex ex = { 3, 0 };

		KT_EXPECT_EQ(SyS_fcntl(ufd, F_GETOWN, 0), 0);
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_SETOWN, (unsigned long)self), 0);
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_GETOWN, 0), self);

		/* A number that names nothing fails and keeps the owner. */
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_SETOWN, 999999), -ESRCH);
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_GETOWN, 0), self);

		/* A group comes back negated, and as a group from _EX. */
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_SETOWN, (unsigned long)(long)-self), 0);
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_GETOWN, 0), -self);
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_GETOWN_EX, (unsigned long)&ex), 0);
		KT_EXPECT_EQ(ex.type, F_OWNER_PGRP);
		KT_EXPECT_EQ(ex.pid, self);

		ex.type = 3;
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_SETOWN_EX, (unsigned long)&ex), -EINVAL);
		ex.type = F_OWNER_TID;
		ex.pid = 0;
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_SETOWN_EX, (unsigned long)&ex), 0);
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_GETOWN, 0), 0);

		u32 uids[2] = { 7, 7 };
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_GETOWNER_UIDS, (unsigned long)uids), 0);
		KT_EXPECT_EQ(uids[0], 0u);
		SyS_close(ufd);
	}
	vfx_env_leave(&e);
}

KST_IN_TASK(fcntl_fasync_subscriptions)
{
	struct vfx_env e;
	struct fasync_struct *list = nullptr;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	long fd = open_file(e.root, "f", O_RDWR, 0);
	if (KT_EXPECT(fd >= 0)) {
		struct file *f = fd_file(fd);

		KT_EXPECT_EQ(fasync_helper(3, f, 1, &list), 1);
		KT_EXPECT(f->f_flags & FASYNC);
		/* A second subscription of the file only updates the number. */
		KT_EXPECT_EQ(fasync_helper(5, f, 1, &list), 0);
		KT_EXPECT(list && !list->fa_next && list->fa_fd == 5);
		/* Without an owner nothing is sent. */
		kill_fasync(&list, 29, 0x20001);
		KT_EXPECT_EQ(fasync_helper(5, f, 0, &list), 1);
		KT_EXPECT(!list);
		KT_EXPECT(!(f->f_flags & FASYNC));
		KT_EXPECT_EQ(fasync_helper(5, f, 0, &list), 0);
		SyS_close((unsigned int)fd);
	}
	vfx_env_leave(&e);
}

namespace {

/* Signal-driven I/O seen by the owner: a kernel thread subscribes the
 * file, owns it as a single thread, blocks the signals and takes what
 * kill_fasync queued. */
struct sigio_run {
	struct file *f;
	int rt_signo, rt_code, rt_fd;
	long rt_band;
	int plain_signo;
	int plain_code;
	int urg_taken;
	struct completion done;
};

int take_signal(int sig, siginfo_t *info)
{
	sigset_t keep;
	int got;

	sigfillset(&keep);
	sigdelset(&keep, sig);
	spin_lock_irq(&current->sighand->siglock);
	got = dequeue_signal(current, &keep, info);
	spin_unlock_irq(&current->sighand->siglock);
	return got;
}

int sigio_thread(void *arg)
{
	struct sigio_run *r = (struct sigio_run *)arg;
	struct fasync_struct *list = nullptr;
	sigset_t blocked;
	siginfo_t info;

	flush_signal_handlers(current, 1);
	sigemptyset(&blocked);
	sigaddset(&blocked, SIGIO);
	sigaddset(&blocked, SIGURG);
	sigaddset(&blocked, SIGRTMIN + 1);
	set_current_blocked(&blocked);

	if (fasync_helper(7, r->f, 1, &list) == 1) {
		__f_setown(r->f, current->pids[PIDTYPE_PID].pid, PIDTYPE_MAX, 1);

		/* A chosen signal carries the reason, band and descriptor. */
		r->f->f_owner.signum = SIGRTMIN + 1;
		kill_fasync(&list, SIGIO, 0x20001);
		memset(&info, 0, sizeof(info));
		r->rt_signo = take_signal(SIGRTMIN + 1, &info);
		r->rt_code = info.si_code;
		r->rt_band = info.si_band;
		r->rt_fd = info.si_fd;

		/* Signal 0: plain SIGIO, sent by the kernel. */
		r->f->f_owner.signum = 0;
		kill_fasync(&list, SIGIO, 0x20002);
		memset(&info, 0, sizeof(info));
		r->plain_signo = take_signal(SIGIO, &info);
		r->plain_code = info.si_code;

		/* SIGURG goes only to owners that chose a signal. */
		kill_fasync(&list, SIGURG, 0x20005);
		r->urg_taken = take_signal(SIGURG, &info);

		fasync_helper(7, r->f, 0, &list);
		f_delown(r->f);
	}
	complete(&r->done);
	return 0;
}

} // namespace

KST_IN_TASK(fcntl_sigio_reaches_the_owner)
{
	struct vfx_env e;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	long fd = open_file(e.root, "f", O_RDWR, 0);
	if (KT_EXPECT(fd >= 0)) {
		struct sigio_run r = {};

		r.f = fd_file(fd);
		init_completion(&r.done);
		if (KT_EXPECT(!IS_ERR(kthread_run(sigio_thread, &r, "kst_sigio")))) {
			wait_for_completion(&r.done);
			KT_EXPECT_EQ(r.rt_signo, SIGRTMIN + 1);
			KT_EXPECT_EQ(r.rt_code, 0x20001);	/* POLL_IN */
			KT_EXPECT_EQ(r.rt_band, 0x41);	/* POLLIN | POLLRDNORM */
			KT_EXPECT_EQ(r.rt_fd, 7);
			KT_EXPECT_EQ(r.plain_signo, SIGIO);
			KT_EXPECT_EQ(r.plain_code, SI_KERNEL);
			KT_EXPECT_EQ(r.urg_taken, 0);
		}
		SyS_close((unsigned int)fd);
	}
	vfx_env_leave(&e);
}

namespace {

/* 64-bit, fd at 0x401000: fcntl(fd, F_SETSIG, 64) -> r12, fcntl(fd,
 * F_SETSIG, 65) -> r13, fcntl(9999, F_GETFL) -> r14, fcntl(fd, F_GETSIG)
 * -> r15, ud2. */
const u8 kst_prog_fcntl[] = {
	0x8b, 0x3c, 0x25, 0x00, 0x10, 0x40, 0x00, 0xb8, 0x48, 0x00, 0x00, 0x00,
	0xbe, 0x0a, 0x00, 0x00, 0x00, 0xba, 0x40, 0x00, 0x00, 0x00, 0x0f, 0x05,
	0x49, 0x89, 0xc4, 0x8b, 0x3c, 0x25, 0x00, 0x10, 0x40, 0x00, 0xb8, 0x48,
	0x00, 0x00, 0x00, 0xbe, 0x0a, 0x00, 0x00, 0x00, 0xba, 0x41, 0x00, 0x00,
	0x00, 0x0f, 0x05, 0x49, 0x89, 0xc5, 0xb8, 0x48, 0x00, 0x00, 0x00, 0xbf,
	0x0f, 0x27, 0x00, 0x00, 0xbe, 0x03, 0x00, 0x00, 0x00, 0x0f, 0x05, 0x49,
	0x89, 0xc6, 0x8b, 0x3c, 0x25, 0x00, 0x10, 0x40, 0x00, 0xb8, 0x48, 0x00,
	0x00, 0x00, 0xbe, 0x0b, 0x00, 0x00, 0x00, 0x0f, 0x05, 0x49, 0x89, 0xc7,
	0x0f, 0x0b,
};

/* In the user task: a descriptor of the root directory, its number in
 * the data page. */
void fcntl_prog_prepare(struct kst_user *u)
{
	struct file *f = filp_open("/", O_RDONLY | O_DIRECTORY, 0);
	int fd = -1;

	if (!IS_ERR(f)) {
		fd = get_unused_fd_flags(0);
		if (fd >= 0)
			fd_install((unsigned int)fd, f);
		else
			fput(f);
	}
	put_user_4((u32)fd, (void __user *)KST_USER_DATA);
}

} // namespace

KSELFTEST(fcntl_from_user_mode)
{
	struct kst_user u = {};

	u.code = kst_prog_fcntl;
	u.code_len = sizeof(kst_prog_fcntl);
	u.prepare = fcntl_prog_prepare;
	if (!KT_EXPECT(kst_run_user(&u)))
		return;
	KT_EXPECT_EQ(u.regs.r12, 0);
	KT_EXPECT_EQ(u.regs.r13, -EINVAL);
	KT_EXPECT_EQ(u.regs.r14, -EBADF);
	KT_EXPECT_EQ(u.regs.r15, 64);
}

KST_IN_TASK(ioctl_generic_and_regular_file_commands)
{
	struct vfx_env e;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	long fd = open_file(e.root, "f", O_RDWR, 10);
	if (KT_EXPECT(fd >= 0)) {
		unsigned int ufd = (unsigned int)fd;
		struct file *f = fd_file(fd);
		int n = -1;

		/* Close-on-exec. */
		KT_EXPECT_EQ(SyS_ioctl(ufd, FIOCLEX, 0), 0);
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_GETFD, 0), FD_CLOEXEC);
		KT_EXPECT_EQ(SyS_ioctl(ufd, FIONCLEX, 0), 0);
		KT_EXPECT_EQ(SyS_fcntl(ufd, F_GETFD, 0), 0);

		/* Nobody takes an unknown command of a regular file. */
		KT_EXPECT_EQ(SyS_ioctl(ufd, 0x12345678, 0), -ENOTTY);

		/* FIONREAD: bytes left, never a negative count. */
		f->f_pos = 3;
		KT_EXPECT_EQ(SyS_ioctl(ufd, FIONREAD, (unsigned long)&n), 0);
		KT_EXPECT_EQ(n, 7);
		f->f_pos = 20;
		KT_EXPECT_EQ(SyS_ioctl(ufd, FIONREAD, (unsigned long)&n), 0);
		KT_EXPECT_EQ(n, 0);

		/* FIONBIO sets and clears O_NONBLOCK. */
		n = 1;
		KT_EXPECT_EQ(SyS_ioctl(ufd, FIONBIO, (unsigned long)&n), 0);
		KT_EXPECT(f->f_flags & O_NONBLOCK);
		n = 0;
		KT_EXPECT_EQ(SyS_ioctl(ufd, FIONBIO, (unsigned long)&n), 0);
		KT_EXPECT(!(f->f_flags & O_NONBLOCK));

		/* FIOASYNC on a file without a fasync operation. */
		n = 1;
		KT_EXPECT_EQ(SyS_ioctl(ufd, FIOASYNC, (unsigned long)&n), -ENOTTY);

		/* No extent map without the inode operation; a dedupe
		 * request over a page is refused before it is read. */
		struct fiemap fm = {};
		fm.fm_length = 1;
		KT_EXPECT_EQ(SyS_ioctl(ufd, FS_IOC_FIEMAP, (unsigned long)&fm), -EOPNOTSUPP);
		struct file_dedupe_range dr = {};
		dr.dest_count = 128;
		KT_EXPECT_EQ(SyS_ioctl(ufd, FIDEDUPERANGE, (unsigned long)&dr), -ENOMEM);

		/* Space reservation with a bad origin. */
		struct space_resv sr = {};
		sr.l_whence = 3;
		KT_EXPECT_EQ(SyS_ioctl(ufd, FS_IOC_RESVSP, (unsigned long)&sr), -EINVAL);
		SyS_close(ufd);
	}
	KT_EXPECT_EQ(SyS_ioctl(9999, FIONREAD, 0), -EBADF);
	vfx_env_leave(&e);
}
