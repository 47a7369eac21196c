/* The mount tables of /proc/N: escaping of a mount point with a blank,
 * the per-mount and per-super-block read-only states of a read-only bind,
 * poll's report of a changed table, and the view from inside a chroot. */
#define _GNU_SOURCE
#include "tap.h"
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define BLANK "/t proc mnt"
#define RO "/t_proc_mnt_ro"
#define JAIL "/t_proc_mnt_jail"
#define INNER JAIL "/in"

static char text[16384];

static int slurp_at(int dirfd, const char *path)
{
	int fd = openat(dirfd, path, O_RDONLY);
	size_t n = 0;
	ssize_t r;

	text[0] = 0;
	if (fd < 0)
		return -errno;
	/* Small reads: the table is walked across many calls. */
	while (n < sizeof(text) - 64 && (r = read(fd, text + n, 61)) > 0)
		n += (size_t)r;
	text[n] = 0;
	close(fd);
	return (int)n;
}

/* The line of text that contains needle, copied to line. */
static int find_line(const char *needle, char *line, size_t size)
{
	char *p = strstr(text, needle), *s, *e;

	line[0] = 0;
	if (!p)
		return 0;
	for (s = p; s > text && s[-1] != '\n'; s--)
		;
	e = strchr(p, '\n');
	snprintf(line, size, "%.*s", (int)((e ? e : p + strlen(p)) - s), s);
	return 1;
}

static short poll_once(int fd)
{
	struct pollfd pfd = { .fd = fd, .events = POLLIN | POLLPRI | POLLRDNORM };

	if (poll(&pfd, 1, 0) < 0)
		return -1;
	return pfd.revents;
}

static void check_poll(int fd)
{
	short a = poll_once(fd), b, c;

	mkdir(INNER, 0755);
	mount("none", INNER, "ramfs", 0, NULL);
	b = poll_once(fd);
	c = poll_once(fd);
	check(a == 0x41 && b == 0x4b && c == 0x41, "poll reports a table change once",
	      "%x %x %x", a, b, c);
}

static void check_chroot(void)
{
	int status = -1;
	pid_t pid = fork();

	if (pid == 0) {
		int procfd = open("/proc", O_DIRECTORY | O_RDONLY);

		if (procfd < 0 || chroot(JAIL) || chdir("/"))
			_exit(2);
		if (slurp_at(procfd, "self/mountinfo") <= 0)
			_exit(3);
		if (!strstr(text, " /in rw"))
			_exit(4);
		if (strstr(text, "t_proc_mnt_ro") || strstr(text, "\\040"))
			_exit(5);
		if (slurp_at(procfd, "self/mounts") <= 0 || !strstr(text, " /in ramfs rw"))
			_exit(6);
		_exit(0);
	}
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "a mount outside the chroot is absent", "status %x", status);
}

int main(int argc, char **argv)
{
	char line[512];
	int fd;

	tap_start(argv[0]);
	mkdir(BLANK, 0755);
	mkdir(RO, 0755);
	mkdir(JAIL, 0755);
	if (mount("none", BLANK, "ramfs", 0, NULL) || mount(BLANK, RO, NULL, MS_BIND, NULL) ||
	    mount(NULL, RO, NULL, MS_BIND | MS_REMOUNT | MS_RDONLY, NULL)) {
		check(0, "set-up", "%s", strerror(errno));
		return tap_end();
	}

	slurp_at(AT_FDCWD, "/proc/self/mounts");
	check(find_line(" /t\\040proc\\040mnt ", line, sizeof(line)) &&
		      !strncmp(line, "none /t\\040proc\\040mnt ramfs rw", 30),
	      "a blank in a mount point is \\040", "%s", text);
	check(find_line(" " RO " ", line, sizeof(line)) && strstr(line, " ramfs ro") &&
		      strstr(line, " 0 0"),
	      "a read-only bind is ro in mounts", "%s", line);

	slurp_at(AT_FDCWD, "/proc/self/mountinfo");
	check(find_line(" " RO " ro", line, sizeof(line)) && strstr(line, " - ramfs none rw"),
	      "read-only bind: ro per mount, rw per file system", "%s", line);
	check(find_line(" / / ", line, sizeof(line)), "mountinfo lists the root", "%s", text);

	slurp_at(AT_FDCWD, "/proc/self/mountstats");
	check(strstr(text, "device none mounted on " RO " with fstype ramfs\n") != NULL,
	      "mountstats line", "%s", text);
	check(slurp_at(AT_FDCWD, "/proc/mounts") > 0 && strstr(text, " " RO " ramfs ro"),
	      "/proc/mounts", "%s", text);

	fd = open("/proc/self/mountinfo", O_RDONLY);
	check_poll(fd);
	close(fd);
	check_chroot();

	umount(INNER);
	umount(RO);
	umount(BLANK);
	rmdir(INNER);
	rmdir(JAIL);
	rmdir(RO);
	rmdir(BLANK);
	return tap_end();
}
