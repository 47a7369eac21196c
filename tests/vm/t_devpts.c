/* devpts instances: the options a fresh mount shows, "max=" and the
 * reuse of freed indexes, refused options, the inode numbers and device
 * numbers of the nodes, the owner options, a remount that fails keeping
 * the old options, the instance ptmx finds beside itself (or ENODEV), and
 * the kernel.pty limit and count. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#define TOP "/t_devpts"

static char text[16384];

/* This mount point's options as /proc/self/mounts shows them. */
static const char *mount_options(const char *dir)
{
	static char opts[256];
	char needle[128], *p, *e;

	opts[0] = 0;
	if (read_text("/proc/self/mounts", text, sizeof(text)) < 0)
		return opts;
	snprintf(needle, sizeof(needle), " %s devpts ", dir);
	p = strstr(text, needle);
	if (!p)
		return opts;
	p += strlen(needle);
	e = strchr(p, ' ');
	snprintf(opts, sizeof(opts), "%.*s", e ? (int)(e - p) : (int)strlen(p), p);
	return opts;
}

static int mount_at(const char *dir, const char *opts)
{
	mkdir(dir, 0755);
	return mount("devpts", dir, "devpts", 0, opts) ? -errno : 0;
}

static int open_ptmx(const char *path, int *index)
{
	int fd = open(path, O_RDWR | O_NOCTTY);

	*index = -1;
	if (fd >= 0)
		ioctl(fd, TIOCGPTN, index);
	return fd < 0 ? -errno : fd;
}

static void test_fresh(void)
{
	const char *dir = TOP "/fresh";
	struct stat st;
	const char *o;

	check(mount_at(dir, NULL) == 0, "devpts mounts", "errno %d", errno);
	o = mount_options(dir);
	check(strstr(o, ",mode=600,ptmxmode=000") && !strstr(o, "uid=") && !strstr(o, "gid=") &&
		      !strstr(o, "max="),
	      "a fresh mount shows ,mode=600,ptmxmode=000 and nothing else", "'%s'", o);
	check(stat(TOP "/fresh", &st) == 0 && st.st_ino == 1 && (st.st_mode & 07777) == 0755,
	      "the root is inode 1, mode 0755", "ino %lu mode %o", (unsigned long)st.st_ino,
	      st.st_mode);
	check(stat(TOP "/fresh/ptmx", &st) == 0 && st.st_ino == 2 && S_ISCHR(st.st_mode) &&
		      (st.st_mode & 07777) == 0 && st.st_rdev == makedev(5, 2),
	      "ptmx is inode 2, 5:2 with mode 000", "ino %lu mode %o", (unsigned long)st.st_ino,
	      st.st_mode);
	umount(dir);
}

static void test_max(void)
{
	const char *dir = TOP "/max";
	int fd[3], idx[3], again, i;
	struct stat st;

	check(mount_at(dir, "max=2") == 0, "mount with max=2", "errno %d", errno);
	check(strstr(mount_options(dir), ",max=2") != NULL, "the mount shows max=2", "'%s'",
	      mount_options(dir));
	for (i = 0; i < 3; i++)
		fd[i] = open_ptmx(TOP "/max/ptmx", &idx[i]);
	check(fd[0] >= 0 && fd[1] >= 0 && idx[0] == 0 && idx[1] == 1, "two pairs: 0 and 1",
	      "fds %d %d idx %d %d", fd[0], fd[1], idx[0], idx[1]);
	check(fd[2] == -ENOSPC, "the third open: ENOSPC", "%d", fd[2]);
	check(stat(TOP "/max/0", &st) == 0 && stat(TOP "/max/1", &st) == 0,
	      "the slaves are named 0 and 1", "errno %d", errno);
	if (fd[0] >= 0)
		close(fd[0]);
	check(stat(TOP "/max/0", &st) < 0 && errno == ENOENT, "closing master 0 removes node 0",
	      "errno %d", errno);
	again = open_ptmx(TOP "/max/ptmx", &idx[0]);
	check(again >= 0 && idx[0] == 0, "index 0 is reused", "fd %d idx %d", again, idx[0]);
	if (again >= 0)
		close(again);
	if (fd[1] >= 0)
		close(fd[1]);
	check(umount(dir) == 0, "the instance unmounts once its pairs are gone", "errno %d", errno);
}

static void test_bad_options(void)
{
	static const char *const bad[] = { "max=1048577", "foo", "max=-1", "mode=9" };

	for (size_t i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		int r = mount_at(TOP "/bad", bad[i]);

		check(r == -EINVAL, bad[i], "%d", r);
		if (!r)
			umount(TOP "/bad");
	}
	check(mount_at(TOP "/bad", "max=1048576,newinstance") == 0,
	      "max=1048576 and newinstance are accepted", "errno %d", errno);
	umount(TOP "/bad");
}

static void test_nodes(void)
{
	const char *dir = TOP "/nodes";
	int fd[8], idx, i;
	struct stat st;

	check(mount_at(dir, "uid=5,gid=6,mode=620") == 0, "mount with uid, gid and mode",
	      "errno %d", errno);
	check(strstr(mount_options(dir), ",uid=5,gid=6,mode=620,ptmxmode=000") != NULL,
	      "the mount shows the owner options", "'%s'", mount_options(dir));
	for (i = 0; i < 8; i++)
		fd[i] = open_ptmx(TOP "/nodes/ptmx", &idx);
	check(stat(TOP "/nodes/7", &st) == 0 && st.st_ino == 10 && S_ISCHR(st.st_mode) &&
		      st.st_rdev == makedev(136, 7),
	      "slave 7 has inode 10 and device 136:7", "ino %lu rdev %u:%u",
	      (unsigned long)st.st_ino, major(st.st_rdev), minor(st.st_rdev));
	check(st.st_uid == 5 && st.st_gid == 6 && (st.st_mode & 07777) == 0620,
	      "its owner and mode come from the options", "%u:%u %o", st.st_uid, st.st_gid,
	      st.st_mode);
	for (i = 0; i < 8; i++)
		if (fd[i] >= 0)
			close(fd[i]);
	umount(dir);
}

static void test_remount(void)
{
	const char *dir = TOP "/re";
	struct stat st;
	int r;

	mount_at(dir, NULL);
	r = mount("devpts", dir, "devpts", MS_REMOUNT, "ptmxmode=666");
	check(r == 0 && stat(TOP "/re/ptmx", &st) == 0 && (st.st_mode & 07777) == 0666,
	      "remounting with ptmxmode=666 changes ptmx at once", "r %d mode %o", r, st.st_mode);
	r = mount("devpts", dir, "devpts", MS_REMOUNT, "mode=620,bogus");
	check(r < 0 && errno == EINVAL, "a remount with a bogus option fails", "r %d errno %d", r,
	      errno);
	check(stat(TOP "/re/ptmx", &st) == 0 && (st.st_mode & 07777) == 0666 &&
		      strstr(mount_options(dir), ",mode=600,ptmxmode=666") != NULL,
	      "and leaves every option as it was", "mode %o opts '%s'", st.st_mode,
	      mount_options(dir));
	umount(dir);
}

/* A ptmx node outside devpts uses the instance mounted on "pts" beside it. */
static void test_beside(void)
{
	const char *dir = TOP "/dev";
	int fd, idx;
	struct stat st;

	mkdir(dir, 0755);
	mkdir(TOP "/dev/pts", 0755);
	mknod(TOP "/dev/ptmx", S_IFCHR | 0666, makedev(5, 2));
	fd = open_ptmx(TOP "/dev/ptmx", &idx);
	check(fd == -ENODEV, "ptmx without a devpts root at pts: ENODEV", "%d", fd);
	if (fd >= 0)
		close(fd);
	mount_at(TOP "/dev/pts", NULL);
	fd = open_ptmx(TOP "/dev/ptmx", &idx);
	check(fd >= 0 && idx == 0, "with devpts on pts the pair is that instance's",
	      "%d idx %d", fd, idx);
	check(stat(TOP "/dev/pts/0", &st) == 0 && st.st_rdev == makedev(136, 0),
	      "its slave appears there", "errno %d", errno);
	if (fd >= 0)
		close(fd);
	umount(TOP "/dev/pts");
}

static int read_int(const char *path)
{
	char buf[32];

	return read_text(path, buf, sizeof(buf)) > 0 ? atoi(buf) : -1;
}

/* An instance mounted from another mount namespace stops short of the
 * reserve; one of the initial namespace may use it. */
static void test_reserve(int count)
{
	char val[32];
	int up[2], down[2], st = -1, fd, idx;
	pid_t pid;

	if (pipe(up) || pipe(down))
		return;
	snprintf(val, sizeof(val), "%d\n", count + 1024 + 1);
	write_text("/proc/sys/kernel/pty/max", val);
	pid = fork();
	if (pid == 0) {
		int a, b, r = 0;

		if (unshare(CLONE_NEWNS) || mount_at(TOP "/ns", NULL))
			_exit(10);
		a = open_ptmx(TOP "/ns/ptmx", &idx);
		b = open_ptmx(TOP "/ns/ptmx", &idx);
		if (a < 0)
			r = 1;
		else if (b != -ENOSPC)
			r = 2;
		if (write(up[1], "x", 1) != 1)
			r = 3;
		/* Hold the pair until the parent has tried the reserve. */
		if (read(down[0], val, 1) != 1)
			r = 4;
		_exit(r);
	}
	if (read(up[0], val, 1) == 1) {
		fd = open_ptmx(TOP "/lim/ptmx", &idx);
		check(fd >= 0, "an instance of the initial namespace may use the reserve", "%d",
		      fd);
		if (fd >= 0)
			close(fd);
	}
	if (write(down[1], "x", 1) != 1)
		kill(pid, SIGKILL);
	waitpid(pid, &st, 0);
	check(WIFEXITED(st) && WEXITSTATUS(st) == 0,
	      "another mount namespace's instance stops at max - reserve", "status %#x", st);
	write_text("/proc/sys/kernel/pty/max", "4096\n");
	close(up[0]);
	close(up[1]);
	close(down[0]);
	close(down[1]);
}

static void test_limits(void)
{
	const char *dir = TOP "/lim";
	int before = read_int("/proc/sys/kernel/pty/nr"), fd, fd2, idx;
	char val[32];
	struct stat st;

	check(read_int("/proc/sys/kernel/pty/max") == 4096 &&
		      read_int("/proc/sys/kernel/pty/reserve") == 1024,
	      "kernel.pty.max 4096, reserve 1024", "%d %d", read_int("/proc/sys/kernel/pty/max"),
	      read_int("/proc/sys/kernel/pty/reserve"));
	check(stat("/proc/sys/kernel/pty/nr", &st) == 0 && (st.st_mode & 0777) == 0444,
	      "kernel.pty.nr is read-only", "mode %o", st.st_mode);
	mount_at(dir, NULL);
	fd = open_ptmx(TOP "/lim/ptmx", &idx);
	check(read_int("/proc/sys/kernel/pty/nr") == before + 1, "kernel.pty.nr counts the pair",
	      "%d then %d", before, read_int("/proc/sys/kernel/pty/nr"));
	/* This instance is the initial namespace's: the reserve is its too. */
	snprintf(val, sizeof(val), "%d\n", before + 1);
	write_text("/proc/sys/kernel/pty/max", val);
	fd2 = open_ptmx(TOP "/lim/ptmx", &idx);
	check(fd2 == -ENOSPC, "at kernel.pty.max the open fails with ENOSPC", "%d", fd2);
	if (fd2 >= 0)
		close(fd2);
	write_text("/proc/sys/kernel/pty/max", "4096\n");
	if (fd >= 0)
		close(fd);
	test_reserve(before);
	check(read_int("/proc/sys/kernel/pty/nr") == before, "the count goes back down", "%d",
	      read_int("/proc/sys/kernel/pty/nr"));
	umount(dir);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	mkdir(TOP, 0755);
	test_fresh();
	test_max();
	test_bad_options();
	test_nodes();
	test_remount();
	test_beside();
	test_limits();
	return tap_end();
}
