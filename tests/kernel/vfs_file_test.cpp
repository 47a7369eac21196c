/* Self-tests of open file objects: the mode bits alloc_file derives, the
 * system-wide limit, and the deferred release of the last reference. */
#include <kovra/kselftest.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/dcache.h>
#include <kovra/mount.h>
#include <kovra/capability.h>
#include <kovra/bottom_half.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/sched.h>
#include <kovra/timer.h>
#include <kovra/timekeeping.h>
#include "sched_tasks.h"
#include "log_capture.h"
#include "kt_cred.h"
#include "vfs_fixture.h"

namespace {

ssize_t fl_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	return 0;
}

const struct file_operations fl_iter_fops = { .read_iter = fl_read_iter };
const struct file_operations fl_no_io_fops = {};

/* A file on entry d of the fixture, with its own path references. */
struct file *fl_open(struct vfx *fx, struct dentry *d, fmode_t mode,
		     const struct file_operations *fop = &vfx_fops)
{
	struct path p = { mntget(fx->mnt), dget(d) };
	struct file *f = alloc_file(&p, mode, fop);

	if (IS_ERR(f))
		path_put(&p);
	return f;
}

/* A release that, once the worker runs it, holds on until the task that
 * flushes the deferred releases sleeps in that flush (or the test gives
 * up on it). */
struct fl_slow {
	struct task_struct *flusher;
	volatile int started, flushing, give_up, ended;
} fl_slow;

int fl_slow_release(struct inode *inode, struct file *file)
{
	fl_slow.started = 1;
	while (!fl_slow.give_up &&
	       !(fl_slow.flushing && READ_ONCE(fl_slow.flusher->state) == TASK_UNINTERRUPTIBLE))
		schedule_timeout_uninterruptible(1);
	fl_slow.ended = 1;
	return 0;
}

const struct file_operations fl_slow_fops = { .release = fl_slow_release };

/* Sleeps a jiffy at a time until *flag is set, for at most 30 s. */
bool fl_sleep_until(volatile int *flag)
{
	ktime_t end = ktime_add_ns(ktime_get(), 30 * NSEC_PER_SEC);

	while (!*flag && ktime_get() < end)
		msleep(1);
	return *flag;
}

} // namespace

KST_IN_TASK(vfs_file_modes_and_counts)
{
	static const struct {
		fmode_t mode;
		const struct file_operations *fop;
		fmode_t want;
	} cases[] = {
		{ FILE_MODE_READ, &vfx_fops, FILE_MODE_READ | FILE_MODE_CAN_READ },
		{ FILE_MODE_READ | FILE_MODE_WRITE, &vfx_fops,
		  FILE_MODE_READ | FILE_MODE_WRITE | FILE_MODE_CAN_READ | FILE_MODE_CAN_WRITE },
		{ FILE_MODE_WRITE, &fl_iter_fops, FILE_MODE_WRITE },
		{ FILE_MODE_READ, &fl_iter_fops, FILE_MODE_READ | FILE_MODE_CAN_READ },
		{ FILE_MODE_READ | FILE_MODE_WRITE, &fl_no_io_fops, FILE_MODE_READ | FILE_MODE_WRITE },
	};
	struct vfx fx;

	if (!KT_EXPECT(vfx_mount(&fx)))
		return;
	struct dentry *d = vfx_add(fx.root.dentry, "f", S_IFREG | 0644);
	if (!KT_EXPECT(d))
		goto out;
	for (const auto &c : cases) {
		struct file *f = fl_open(&fx, d, c.mode, c.fop);

		if (!KT_EXPECT(!IS_ERR(f)))
			continue;
		KT_EXPECT_EQ(f->f_mode, c.want);
		KT_EXPECT(f->f_inode == d->d_inode && f->f_mapping == d->d_inode->i_mapping);
		KT_EXPECT(f->f_cred == current_cred());
		KT_EXPECT_EQ(file_count(f), 1);
		__fput_sync(f);
	}

	{
		/* A file never opened goes without its release or a path put. */
		struct file *f = get_empty_filp();
		int released = vfx_calls.release;
		if (KT_EXPECT(!IS_ERR(f))) {
			f->f_op = &vfx_fops;
			put_filp(f);
			KT_EXPECT_EQ(vfx_calls.release, released);
		}
	}
	dput(d);
out:
	vfx_umount(&fx);
}

KST_IN_TASK(vfs_file_release_is_deferred)
{
	struct vfx fx;

	if (!KT_EXPECT(vfx_mount(&fx)))
		return;
	struct dentry *d = vfx_add(fx.root.dentry, "f", S_IFREG | 0644);
	struct file *f, *g;
	if (!KT_EXPECT(d))
		goto out;

	/* From a kernel thread the last put leaves the release to a worker;
	 * earlier puts release nothing. */
	f = fl_open(&fx, d, FILE_MODE_READ);
	if (!KT_EXPECT(!IS_ERR(f)))
		goto put;
	get_file(f);
	fput(f);
	KT_EXPECT_EQ(file_count(f), 1);
	fput(f);
	KT_EXPECT_EQ(vfx_calls.release, 0);
	flush_delayed_fput();
	KT_EXPECT_EQ(vfx_calls.release, 1);

	/* From interrupt context (here: bottom halves off) likewise. */
	g = fl_open(&fx, d, FILE_MODE_READ);
	if (!KT_EXPECT(!IS_ERR(g)))
		goto put;
	local_bh_disable();
	fput(g);
	local_bh_enable();
	KT_EXPECT_EQ(vfx_calls.release, 1);
	flush_delayed_fput();
	KT_EXPECT_EQ(vfx_calls.release, 2);

	{
		/* A writer gives its inode and mount write access back. */
		struct file *w = fl_open(&fx, d, FILE_MODE_WRITE);
		if (KT_EXPECT(!IS_ERR(w))) {
			KT_EXPECT_EQ(__mnt_want_write(fx.mnt), 0);
			d->d_inode->i_writecount.inc_relaxed();
			w->f_mode |= FILE_MODE_WRITER;
			__fput_sync(w);
			KT_EXPECT_EQ(d->d_inode->i_writecount.read(), 0);
			KT_EXPECT_EQ(vfx_calls.release, 3);
		}
	}
put:
	dput(d);
out:
	vfx_umount(&fx);
}

/* A flush returns only once the releases are done, those the worker took
 * before it included: a caller goes on to unmount. */
KST_IN_TASK(vfs_file_flush_waits_for_the_worker)
{
	struct vfx fx;

	if (!KT_EXPECT(vfx_mount(&fx)))
		return;
	struct dentry *d = vfx_add(fx.root.dentry, "f", S_IFREG | 0644);
	if (!KT_EXPECT(d))
		goto out;
	{
		struct file *f = fl_open(&fx, d, FILE_MODE_READ, &fl_slow_fops);

		if (!KT_EXPECT(!IS_ERR(f)))
			goto put;
		memset((void *)&fl_slow, 0, sizeof(fl_slow));
		fl_slow.flusher = current;
		fput(f);
		/* The worker took the list and runs the release. */
		if (KT_EXPECT(fl_sleep_until(&fl_slow.started))) {
			fl_slow.flushing = 1;
			flush_delayed_fput();
			KT_EXPECT(fl_slow.ended);
		}
		fl_slow.give_up = 1;
		KT_EXPECT(fl_sleep_until(&fl_slow.ended));
		flush_delayed_fput();
	}
put:
	dput(d);
out:
	vfx_umount(&fx);
}

KST_IN_TASK(vfs_file_max_files)
{
	unsigned long saved = files_stat.max_files;
	struct file *f, *g, *many[80];
	unsigned n = 0;

	/* Enough files that the approximate count, kept in per-CPU batches,
	 * is above 0: a refusal is logged when that count has grown. */
	for (; n < ARRAY_SIZE(many); n++) {
		many[n] = get_empty_filp();
		if (!KT_EXPECT(!IS_ERR(many[n])))
			break;
	}

	/* The limit counts every file in the system: at 0 any unprivileged
	 * allocation is one too many. */
	files_stat.max_files = 0;
	kt_capture(true);
	{
		kt_nocap nocap;

		f = get_empty_filp();
		KT_EXPECT(f == ERR_PTR(-ENFILE));
		KT_EXPECT(strstr(kt_log_text, "VFS: file-max limit"));
		/* Said once until the count grows. */
		kt_log_clear();
		f = get_empty_filp();
		KT_EXPECT(f == ERR_PTR(-ENFILE));
		KT_EXPECT(!strstr(kt_log_text, "VFS: file-max limit"));
	}
	kt_capture(false);
	/* The administrator may go beyond it. */
	KT_EXPECT(capable(CAP_SYS_ADMIN));
	f = get_empty_filp();
	g = get_empty_filp();
	KT_EXPECT(!IS_ERR(f) && !IS_ERR(g));
	files_stat.max_files = saved;
	if (!IS_ERR(f))
		put_filp(f);
	if (!IS_ERR(g))
		put_filp(g);
	while (n)
		put_filp(many[--n]);
	KT_EXPECT(get_max_files() >= NR_FILE);
}
