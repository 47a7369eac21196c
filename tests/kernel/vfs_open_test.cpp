/* Self-tests of opening by name, through the open system calls, on a
 * pinned fixture instance that is the task's root and working directory:
 * creation, exclusive creation on read-only mounts, trailing slashes,
 * symlinks, path-only opens, the file's flags and modes, and write access
 * to the inode. */
#include <kovra/kselftest.h>
#include <kovra/namei.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/fs.h>
#include <kovra/mount.h>
#include <kovra/sched.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/uaccess.h>
#include <asm/processor.h>
#include "sched_tasks.h"
#include "kt_cred.h"
#include "vfs_fixture.h"

namespace {

struct file *fd_file(long fd)
{
	return fd < 0 ? nullptr : __fcheck_files(current->files, (unsigned)fd);
}

/* Opens, checks the result, closes what opened. */
long try_open(const char *name, int flags, umode_t mode = 0644)
{
	long fd = SyS_open(kt_user(name), flags, mode);

	if (fd >= 0)
		SyS_close((unsigned)fd);
	return fd < 0 ? fd : 0;
}

const char link_body[] = "f";

} // namespace

KST_IN_TASK(vfs_open_errors_in_order)
{
	struct vfx_env e;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	struct dentry *f = vfx_add(e.root, "f", S_IFREG | 0644);
	struct dentry *d = vfx_add(e.root, "d", S_IFDIR | 0755);
	struct dentry *ln = vfx_add(e.root, "ln", S_IFLNK | 0777, link_body);
	if (!KT_EXPECT(f && d && ln))
		goto out;

	{
		static const struct {
			const char *name;
			int flags;
			long want;
		} cases[] = {
			{ "f", O_RDONLY, 0 },
			{ "missing", O_RDONLY, -ENOENT },
			{ "f", O_CREAT | O_EXCL | O_WRONLY, -EEXIST },
			{ "ln", O_CREAT | O_EXCL | O_WRONLY, -EEXIST },	/* not followed */
			/* A trailing slash never creates, existing or not. */
			{ "f/", O_CREAT | O_RDWR, -EISDIR },
			{ "new/", O_CREAT | O_RDWR, -EISDIR },
			{ "f/", O_RDONLY, -ENOTDIR },
			{ "f", O_DIRECTORY, -ENOTDIR },
			{ "d", O_DIRECTORY, 0 },
			{ "d", O_WRONLY, -EISDIR },
			{ "d", O_CREAT | O_RDONLY, -EISDIR },
			{ "ln", O_RDONLY, 0 },				/* followed to f */
			{ "ln", O_NOFOLLOW | O_RDONLY, -ELOOP },
			{ "ln", O_NOFOLLOW | O_PATH, 0 },
			{ "missing", O_PATH, -ENOENT },
			{ "d", O_TMPFILE | O_RDONLY, -EINVAL },
			{ "d", O_TMPFILE | O_RDWR, -EOPNOTSUPP },	/* no tmpfile method */
		};
		for (const auto &c : cases)
			KT_EXPECT_EQ(try_open(c.name, c.flags), c.want);
	}

	{
		/* A read-only mount: an exclusive create of an existing name
		 * still says -EEXIST, of a missing one -EROFS; a plain create
		 * of an existing file opens it for reading; writing fails. */
		e.m->mnt_flags |= MNTF_READONLY;
		KT_EXPECT_EQ(try_open("f", O_CREAT | O_EXCL | O_RDONLY), -EEXIST);
		KT_EXPECT_EQ(try_open("nothing", O_CREAT | O_EXCL | O_RDONLY), -EROFS);
		KT_EXPECT_EQ(try_open("nothing", O_CREAT | O_RDONLY), -EROFS);
		KT_EXPECT_EQ(try_open("f", O_CREAT | O_RDONLY), 0);
		KT_EXPECT_EQ(try_open("f", O_WRONLY), -EROFS);
		e.m->mnt_flags &= ~MNTF_READONLY;
	}

	{
		/* Access by the mode bits, without capabilities; a file this
		 * open creates is not checked against its own mode. */
		kt_nocap nocap;
		f->d_inode->i_mode = S_IFREG | 0444;
		KT_EXPECT_EQ(try_open("f", O_WRONLY), -EACCES);
		KT_EXPECT_EQ(try_open("f", O_RDONLY | O_TRUNC), -EACCES);
		KT_EXPECT_EQ(try_open("f", O_PATH | O_RDWR | O_TRUNC), 0);
		KT_EXPECT_EQ(try_open("made", O_CREAT | O_EXCL | O_RDWR, 0), 0);
		KT_EXPECT_EQ(try_open("made", O_RDWR), -EACCES);
		f->d_inode->i_mode = S_IFREG | 0644;
	}
out:
	vfx_env_leave(&e);
}

KST_IN_TASK(vfs_open_files_and_descriptors)
{
	struct vfx_env e;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	struct dentry *f = vfx_add(e.root, "f", S_IFREG | 0644);
	struct dentry *ln = vfx_add(e.root, "ln", S_IFLNK | 0777, link_body);
	long fd, fd2;
	struct file *file;
	if (!KT_EXPECT(f && ln))
		goto out;

	/* Creation: mode with the umask applied, the open bits gone from the
	 * file's flags, and the can-read/can-write bits from the ops. */
	fd = SyS_open(kt_user("c"), O_CREAT | O_EXCL | O_RDWR | O_TRUNC | O_NOCTTY | O_CLOEXEC | 0x100000,
		      0666);
	file = fd_file(fd);
	if (KT_EXPECT(file)) {
		KT_EXPECT_EQ(file_inode(file)->i_mode, S_IFREG | 0644);
		KT_EXPECT_EQ(file->f_flags & (O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC | O_CLOEXEC), 0);
		KT_EXPECT_EQ(file->f_flags & O_SYNC, O_SYNC);
		KT_EXPECT(file->f_flags & O_LARGEFILE);
		KT_EXPECT_EQ(file->f_mode, FILE_MODE_READ | FILE_MODE_WRITE | FILE_MODE_LSEEK |
						   FILE_MODE_PREAD | FILE_MODE_PWRITE |
						   FILE_MODE_ATOMIC_POS | FILE_MODE_WRITER |
						   FILE_MODE_CAN_READ | FILE_MODE_CAN_WRITE);
		KT_EXPECT(get_close_on_exec((unsigned)fd));
		KT_EXPECT_EQ(file_inode(file)->i_writecount.read(), 1);
		KT_EXPECT_EQ(vfx_calls.open, 1);
		SyS_close((unsigned)fd);
		flush_delayed_fput();
		KT_EXPECT_EQ(vfx_calls.release, 1);
		KT_EXPECT_EQ(f->d_inode->i_writecount.read(), 0);
	}

	/* The lowest free number, reserved before the walk and given back
	 * when the open fails. */
	fd = SyS_open(kt_user("f"), O_RDONLY, 0);
	KT_EXPECT_EQ(fd, 0);
	KT_EXPECT_EQ(SyS_open(kt_user("missing"), O_RDONLY, 0), -ENOENT);
	fd2 = SyS_creat(kt_user("f2"), 0600);
	KT_EXPECT_EQ(fd2, 1);
	if (KT_EXPECT(fd_file(fd2)))
		KT_EXPECT_EQ(fd_file(fd2)->f_mode & (FILE_MODE_READ | FILE_MODE_WRITE),
			     FILE_MODE_WRITE);
	SyS_close((unsigned)fd2);

	/* Path-only: the only mode bit, the descriptor's close-on-exec all
	 * the same, no open method, and fget refuses it. */
	fd2 = SyS_openat(AT_FDCWD, kt_user("ln"), O_PATH | O_NOFOLLOW | O_CLOEXEC | O_RDWR, 0);
	file = fd_file(fd2);
	if (KT_EXPECT(file)) {
		KT_EXPECT_EQ(file->f_mode, FILE_MODE_PATH);
		KT_EXPECT(file->f_path.dentry == ln);
		KT_EXPECT(get_close_on_exec((unsigned)fd2));
		KT_EXPECT(!fget((unsigned)fd2));
		KT_EXPECT_EQ(vfx_calls.open, 3);
		SyS_close((unsigned)fd2);
	}

	/* Writers are refused while the inode denies them (a running
	 * program); readers are not. */
	f->d_inode->i_writecount.set(-1);
	KT_EXPECT_EQ(try_open("f", O_WRONLY), -ETXTBSY);
	KT_EXPECT_EQ(try_open("f", O_RDONLY), 0);
	f->d_inode->i_writecount.set(0);

	/* The file system's open refusing: nothing stays behind. */
	vfx_calls.open_result = -ENXIO;
	KT_EXPECT_EQ(SyS_open(kt_user("f"), O_RDWR, 0), -ENXIO);
	KT_EXPECT_EQ(f->d_inode->i_writecount.read(), 0);
	KT_EXPECT(!fd_file(1));
	vfx_calls.open_result = 0;

	{
		/* In-kernel opens. */
		struct file *k = filp_open("ln", O_RDONLY, 0);
		if (KT_EXPECT(!IS_ERR(k))) {
			KT_EXPECT(k->f_path.dentry == f);
			fput(k);
		}
		KT_EXPECT(filp_open("ln/", O_RDONLY, 0) == ERR_PTR(-ENOTDIR));
		k = file_open_root(e.root, e.m, "f", O_RDONLY, 0);
		if (KT_EXPECT(!IS_ERR(k)))
			fput(k);
		KT_EXPECT(file_open_root(ln, e.m, "", O_RDONLY, 0) == ERR_PTR(-ELOOP));
	}
	SyS_close((unsigned)fd);
out:
	vfx_env_leave(&e);
}
