/* Self-tests of descriptor tables, in a task with a table of its own:
 * lowest-first allocation, growth, installation, closing, duplication,
 * copies for fork and lookups. */
#include <kovra/kselftest.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/dcache.h>
#include <kovra/mount.h>
#include <kovra/sched.h>
#include <kovra/resource.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include "sched_tasks.h"
#include "vfs_fixture.h"

namespace {

struct vfx fdt_fx;
struct dentry *fdt_d;

bool fdt_setup(void)
{
	if (!vfx_mount(&fdt_fx))
		return false;
	fdt_d = vfx_add(fdt_fx.root.dentry, "f", S_IFREG | 0644);
	if (!fdt_d) {
		vfx_umount(&fdt_fx);
		return false;
	}
	vfx_task_begin(&fdt_fx.root);
	return current->files != nullptr;
}

void fdt_teardown(void)
{
	vfx_task_end();
	dput(fdt_d);
	vfx_umount(&fdt_fx);
}

struct file *fdt_file(fmode_t mode = FILE_MODE_READ)
{
	struct path p = { mntget(fdt_fx.mnt), dget(fdt_d) };
	struct file *f = alloc_file(&p, mode, &vfx_fops);

	if (IS_ERR(f)) {
		path_put(&p);
		return nullptr;
	}
	return f;
}

/* A new descriptor with a new file, or a negative error. */
int fdt_open(unsigned flags = 0)
{
	struct file *f = fdt_file();
	int fd;

	if (!f)
		return -ENOMEM;
	fd = get_unused_fd_flags(flags);
	if (fd < 0) {
		fput(f);
		return fd;
	}
	fd_install((unsigned)fd, f);
	return fd;
}

/* The tables these tests read are this task's own, or copies nobody else
 * holds: nothing replaces them meanwhile. */
static struct fdtable *own_fdtable(struct files_struct *files)
{
	return rcu_dereference_raw(files->fdt);
}

unsigned fdt_max(void)
{
	return own_fdtable(current->files)->max_fds;
}

int fdt_count_files(const void *p, struct file *file, unsigned fd)
{
	(*(int *)p)++;
	return fd >= 70 ? (int)fd : 0;
}

} // namespace

KST_IN_TASK(vfs_fd_allocation_and_growth)
{
	if (!KT_EXPECT(fdt_setup()))
		return;
	/* Lowest first; the 65th descriptor grows the table to 128. */
	for (int i = 0; i < 64; i++)
		KT_EXPECT_EQ(fdt_open(), i);
	KT_EXPECT_EQ(fdt_max(), 64u);
	KT_EXPECT_EQ(fdt_open(), 64);
	KT_EXPECT_EQ(fdt_max(), 128u);
	for (unsigned fd = 0; fd < 65; fd++)
		KT_EXPECT(__fcheck_files(current->files, fd) != nullptr);

	/* A closed number is the next one handed out. */
	KT_EXPECT_EQ(SyS_close(3), 0);
	KT_EXPECT_EQ(SyS_close(3), -EBADF);
	KT_EXPECT_EQ(SyS_close(100000), -EBADF);
	KT_EXPECT_EQ(fdt_open(), 3);
	KT_EXPECT_EQ(fdt_open(), 65);

	/* A number taken but given back unused is free again. */
	int fd = get_unused_fd_flags(0);
	KT_EXPECT_EQ(fd, 66);
	put_unused_fd((unsigned)fd);
	KT_EXPECT_EQ(fdt_open(), 66);

	/* Every file is closed with the table; each close flushes. */
	flush_delayed_fput();
	int flushes = vfx_calls.flush, releases = vfx_calls.release;
	vfx_task_end();
	flush_delayed_fput();
	KT_EXPECT_EQ(vfx_calls.flush - flushes, 67);
	KT_EXPECT_EQ(vfx_calls.release - releases, 67);
	vfx_task_begin(&fdt_fx.root);
	fdt_teardown();
}

KST_IN_TASK(vfs_fd_nr_open_caps_the_table)
{
	int saved = sysctl_nr_open;

	if (!KT_EXPECT(fdt_setup()))
		return;
	sysctl_nr_open = 100;
	/* The first growth gives the multiple of 64 just above 99. */
	KT_EXPECT_EQ(__alloc_fd(current->files, 99, 1024, 0), 99);
	KT_EXPECT_EQ(fdt_max(), 128u);
	KT_EXPECT_EQ(__alloc_fd(current->files, 127, 1024, 0), 127);
	KT_EXPECT_EQ(__alloc_fd(current->files, 128, 1024, 0), -EMFILE);
	/* The end bound is a limit of its own. */
	KT_EXPECT_EQ(__alloc_fd(current->files, 10, 10, 0), -EMFILE);
	sysctl_nr_open = saved;
	put_unused_fd(99);
	put_unused_fd(127);
	fdt_teardown();
}

KST_IN_TASK(vfs_fd_dup_family)
{
	if (!KT_EXPECT(fdt_setup()))
		return;
	int a = fdt_open(), b = fdt_open();
	KT_EXPECT(a == 0 && b == 1);
	struct file *fa = fget(0);

	static const struct {
		unsigned oldfd, newfd;
		int flags;
		long want;
	} dup3_cases[] = {
		{ 0, 0, 0, -EINVAL },			/* the same descriptor */
		{ 0, 5, 0x1, -EINVAL },			/* a flag other than O_CLOEXEC */
		{ 7, 5, 0, -EBADF },			/* old not open */
		{ 0, 1024, 0, -EBADF },			/* new beyond the process limit */
		{ 0, 5, O_CLOEXEC, 5 },
		{ 0, 1, 0, 1 },				/* replaces what was there */
	};
	for (const auto &c : dup3_cases)
		KT_EXPECT_EQ(SyS_dup3(c.oldfd, c.newfd, c.flags), c.want);
	KT_EXPECT(get_close_on_exec(5) && !get_close_on_exec(1));
	KT_EXPECT(__fcheck_files(current->files, 1) == fa);
	KT_EXPECT(__fcheck_files(current->files, 5) == fa);
	KT_EXPECT_EQ(file_count(fa), 4);	/* 0, 1, 5 and ours */

	KT_EXPECT_EQ(sys_dup2(0, 0), 0);
	KT_EXPECT_EQ(sys_dup2(9, 9), -EBADF);
	KT_EXPECT_EQ(sys_dup2(0, 200), 200);	/* grows the table */
	KT_EXPECT_EQ(fdt_max(), 256u);
	KT_EXPECT_EQ(sys_dup(0), 2);
	KT_EXPECT_EQ(sys_dup(42), -EBADF);
	KT_EXPECT_EQ(f_dupfd(10, fa, 0), 10);
	KT_EXPECT_EQ(f_dupfd(1024, fa, 0), -EINVAL);

	/* A number being opened (taken, nothing installed) cannot be
	 * replaced. */
	int fd = get_unused_fd_flags(0);
	KT_EXPECT_EQ(fd, 3);
	KT_EXPECT_EQ(SyS_dup3(0, 3, 0), -EBUSY);
	KT_EXPECT_EQ(sys_dup2(0, 3), -EBUSY);
	KT_EXPECT_EQ(replace_fd(3, fa, 0), -EBUSY);
	put_unused_fd(3);
	KT_EXPECT_EQ(replace_fd(3, fa, O_CLOEXEC), 3);
	KT_EXPECT(get_close_on_exec(3));
	KT_EXPECT_EQ(replace_fd(3, nullptr, 0), 0);	/* closes it */
	KT_EXPECT(!__fcheck_files(current->files, 3));

	int seen = 0;
	KT_EXPECT_EQ(iterate_fd(current->files, 0, fdt_count_files, &seen), 200);
	KT_EXPECT_EQ(seen, 6);	/* 0, 1, 2, 5, 10, 200 */

	/* Close-on-exec: 5 goes, the rest stay. */
	set_close_on_exec(10, 1);
	do_close_on_exec(current->files);
	KT_EXPECT(!__fcheck_files(current->files, 5) && !__fcheck_files(current->files, 10));
	KT_EXPECT(__fcheck_files(current->files, 0) && __fcheck_files(current->files, 200));
	KT_EXPECT_EQ(fdt_open(), 3);
	fput(fa);
	fdt_teardown();
}

KST_IN_TASK(vfs_fd_lookups_and_close)
{
	if (!KT_EXPECT(fdt_setup()))
		return;
	struct files_struct *files = current->files;
	int fd = fdt_open();
	struct file *p = fdt_file(FILE_MODE_PATH);
	int pfd = get_unused_fd_flags(0);
	if (!KT_EXPECT(fd == 0 && p && pfd == 1))
		goto out;
	fd_install(1, p);

	{
		/* Path-only files: only the raw lookups see them. */
		struct file *f = fget(1);
		KT_EXPECT(!f);
		f = fget_raw(1);
		KT_EXPECT(f == p);
		fput(f);
		KT_EXPECT(!fget(7));

		/* Unshared: no reference; shared: one to put. */
		struct fd l = fdget(0);
		KT_EXPECT(l.file && l.flags == 0);
		KT_EXPECT(!fdget(1).file);
		KT_EXPECT(fdget_raw(1).file == p);
		files->count.inc_relaxed();
		l = fdget(0);
		KT_EXPECT(l.file && l.flags == FDPUT_FPUT);
		KT_EXPECT_EQ(file_count(l.file), 2);
		fdput(l);
		files->count.dec_relaxed();
	}

	{
		/* A copy for fork shares the files; a number being opened is
		 * free in the copy. */
		int busy = get_unused_fd_flags(0);
		int err = 0;
		struct files_struct *copy = dup_fd(files, &err);

		KT_EXPECT_EQ(busy, 2);
		if (KT_EXPECT(copy)) {
			KT_EXPECT(own_fdtable(copy)->fd[0] == own_fdtable(files)->fd[0]);
			KT_EXPECT_EQ(file_count(own_fdtable(files)->fd[0]), 2);
			KT_EXPECT(!test_bit(2, own_fdtable(copy)->open_fds));
			KT_EXPECT(test_bit(1, own_fdtable(copy)->open_fds));
			put_files_struct(copy);
			KT_EXPECT_EQ(file_count(own_fdtable(files)->fd[0]), 1);
		}
		put_unused_fd((unsigned)busy);
	}

	{
		/* close reports an interrupted flush as -EINTR and still
		 * closes; a flush error is the result. */
		vfx_calls.flush_result = -ERR_RESTART_SYSCALL;
		KT_EXPECT_EQ(SyS_close(0), -EINTR);
		KT_EXPECT(!__fcheck_files(files, 0));
		fd = fdt_open();
		vfx_calls.flush_result = -EIO;
		KT_EXPECT_EQ(SyS_close((unsigned)fd), -EIO);
		vfx_calls.flush_result = 0;
	}

	{
		/* Closing a file nobody holds any more: a warning, and the file
		 * is left alone. */
		struct file *f = fdt_file();
		int flushes = vfx_calls.flush;

		if (KT_EXPECT(f)) {
			KT_EXPECT_WARNING("fs/open");
			f->f_count.set(0);
			KT_EXPECT_EQ(filp_close(f, files), 0);
			KT_EXPECT_EQ(vfx_calls.flush, flushes);
			KT_EXPECT_EQ(file_count(f), 0);
			f->f_count.set(1);
			fput(f);
		}
	}
out:
	fdt_teardown();
}
