/* File handles as a program sees them on tmpfs: the size a handle needs,
 * the limits of both calls, opening a file and a directory by handle, the
 * capability the open needs, a handle of a removed file, and a file
 * system without handle support (ramfs). */
#define _GNU_SOURCE
#include "tap.h"
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#define TOP "/t_fhandle.d"
#define X_SYMLINK_FOLLOW 0x400
#define X_EMPTY_PATH 0x1000

struct handle {
	unsigned int handle_bytes;
	int handle_type;
	unsigned char f_handle[128];
};

static long res(long r)
{
	return r < 0 ? -errno : r;
}

static long name_to_handle(int dfd, const char *name, struct handle *h, int *mnt_id, int flags)
{
	return res(syscall(SYS_name_to_handle_at, dfd, name, h, mnt_id, flags));
}

static long open_by_handle(int mfd, struct handle *h, int flags)
{
	return res(syscall(SYS_open_by_handle_at, mfd, h, flags));
}

/* Fills h with the handle of name: 0 or -errno. */
static long get_handle(const char *name, struct handle *h)
{
	int mnt_id;

	h->handle_bytes = sizeof(h->f_handle);
	return name_to_handle(AT_FDCWD, name, h, &mnt_id, 0);
}

static struct handle user_handle;

static int open_unprivileged(void)
{
	if (setresgid(1000, 1000, 1000) || setresuid(1000, 1000, 1000))
		return 99;
	return open_by_handle(AT_FDCWD, &user_handle, O_RDONLY) == -EPERM ? 0 : 1;
}

int main(int argc, char **argv)
{
	struct handle h, dh;
	char buf[16] = "";
	int mnt_id = -1, fd, mfd, status;
	long r;
	pid_t pid;

	tap_start(argv[0]);
	mkdir(TOP, 0755);
	if (mount("none", TOP, "tmpfs", 0, NULL)) {
		check(0, "mount tmpfs", "errno %d", errno);
		return tap_end();
	}
	fd = open(TOP "/f", O_CREAT | O_RDWR, 0600);
	r = write(fd, "content", 7);
	close(fd);
	mkdir(TOP "/d", 0755);
	mfd = open(TOP, O_RDONLY | O_DIRECTORY);

	h.handle_bytes = 0;
	r = name_to_handle(AT_FDCWD, TOP "/f", &h, &mnt_id, 0);
	check(r == -EOVERFLOW && h.handle_bytes > 0 && h.handle_bytes <= 128,
	      "a zero-sized buffer is EOVERFLOW with the size needed", "got %ld, size %u", r,
	      h.handle_bytes);
	r = name_to_handle(AT_FDCWD, TOP "/f", &h, &mnt_id, 0);
	check(r == 0, "the size given back is enough", "got %ld", r);
	check(mnt_id > 0, "the mount id is reported", "mnt_id %d", mnt_id);

	h.handle_bytes = 129;
	r = name_to_handle(AT_FDCWD, TOP "/f", &h, &mnt_id, 0);
	check(r == -EINVAL, "name_to_handle_at with 129 bytes is EINVAL", "got %ld", r);
	r = name_to_handle(AT_FDCWD, TOP "/f", &h, &mnt_id, 0x1);
	check(r == -EINVAL, "an unknown flag is EINVAL", "got %ld", r);
	h.handle_bytes = 128;
	r = name_to_handle(mfd, "", &h, &mnt_id, X_EMPTY_PATH);
	check(r == 0, "an empty name with the empty-path flag names the descriptor", "got %ld", r);

	r = get_handle(TOP "/f", &h);
	fd = (int)open_by_handle(mfd, &h, O_RDONLY);
	check(fd >= 0, "open_by_handle_at opens the file", "got %d", fd);
	if (fd >= 0) {
		r = read(fd, buf, sizeof(buf));
		check(r == 7 && !memcmp(buf, "content", 7), "and reads its data", "read %ld", r);
		close(fd);
	}

	r = get_handle(TOP "/d", &dh);
	fd = (int)open_by_handle(mfd, &dh, O_RDONLY | O_DIRECTORY);
	check(r == 0 && fd >= 0, "a directory opens by handle", "got %ld, fd %d", r, fd);
	if (fd >= 0)
		close(fd);
	/* The working directory is on the root file system, not this one. */
	r = open_by_handle(AT_FDCWD, &dh, O_RDONLY | O_DIRECTORY);
	check(r == -ESTALE, "a handle decoded on another file system's mount is ESTALE",
	      "got %ld", r);
	if (chdir(TOP "/d") == 0) {
		fd = (int)open_by_handle(AT_FDCWD, &h, O_RDONLY);
		check(fd >= 0, "AT_FDCWD decodes on the working directory's mount", "got %d", fd);
		if (fd >= 0)
			close(fd);
		chdir("/");
	}

	user_handle = h;
	pid = fork();
	if (pid == 0)
		_exit(open_unprivileged());
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "open_by_handle_at without the capability is EPERM", "status %d", status);

	dh = h;
	dh.handle_bytes = 129;
	r = open_by_handle(mfd, &dh, O_RDONLY);
	check(r == -EINVAL, "open_by_handle_at with 129 bytes is EINVAL", "got %ld", r);
	dh.handle_bytes = 0;
	r = open_by_handle(mfd, &dh, O_RDONLY);
	check(r == -EINVAL, "open_by_handle_at with 0 bytes is EINVAL", "got %ld", r);
	r = open_by_handle(12345, &h, O_RDONLY);
	check(r == -EBADF, "a bad mount descriptor is EBADF", "got %ld", r);

	unlink(TOP "/f");
	r = open_by_handle(mfd, &h, O_RDONLY);
	check(r == -ESTALE, "a handle of a removed file is ESTALE", "got %ld", r);

	mkdir(TOP "/ramfs", 0755);
	if (mount("none", TOP "/ramfs", "ramfs", 0, NULL) == 0) {
		fd = open(TOP "/ramfs/f", O_CREAT | O_RDWR, 0644);
		close(fd);
		r = get_handle(TOP "/ramfs/f", &h);
		check(r == -EOPNOTSUPP, "ramfs gives no handles", "got %ld", r);
		umount(TOP "/ramfs");
	}

	close(mfd);
	umount(TOP);
	return tap_end();
}
