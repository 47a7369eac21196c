/* inotify on a tmpfs directory: the records of create, modify, close,
 * rename, delete and watch removal, the coalescing of identical events,
 * record sizes, short reads, FIONREAD, queue overflow, one-shot watches,
 * watch and instance limits, the fdinfo line and unmount. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define DIR_ "/t_inotify.d"

struct rec {
	int wd;
	unsigned int mask, cookie, len;
	char name[32];
};

/* Every queued record (the instance is non-blocking); the count. */
static int drain(int ifd, struct rec *out, int max)
{
	char buf[4096] __attribute__((aligned(8)));
	int n = 0;
	ssize_t len;

	while ((len = read(ifd, buf, sizeof(buf))) > 0) {
		char *p = buf;

		while (p < buf + len && n < max) {
			struct inotify_event *e = (struct inotify_event *)p;

			out[n].wd = e->wd;
			out[n].mask = e->mask;
			out[n].cookie = e->cookie;
			out[n].len = e->len;
			snprintf(out[n].name, sizeof(out[n].name), "%s", e->len ? e->name : "");
			n++;
			p += sizeof(*e) + e->len;
		}
	}
	return n;
}

static int touch(const char *path)
{
	int fd = open(path, O_CREAT | O_WRONLY, 0644);

	if (fd < 0)
		return -errno;
	close(fd);
	return 0;
}

static void check_sequence(void)
{
	static const struct {
		unsigned int mask;
		const char *name;
	} want[] = {
		{ IN_CREATE, "abcde" }, { IN_MODIFY, "abcde" }, { IN_CLOSE_WRITE, "abcde" },
		{ IN_MOVED_FROM, "abcde" }, { IN_MOVED_TO, "fghij" }, { IN_DELETE, "fghij" },
		{ IN_IGNORED, "" },
	};
	struct rec r[16];
	int ifd = inotify_init1(IN_NONBLOCK), wd, fd, n, i, ok;

	wd = inotify_add_watch(ifd, DIR_, IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
				  IN_MOVED_TO | IN_DELETE);
	fd = open(DIR_ "/abcde", O_CREAT | O_WRONLY, 0644);
	write(fd, "x", 1);
	write(fd, "y", 1);
	close(fd);
	rename(DIR_ "/abcde", DIR_ "/fghij");
	unlink(DIR_ "/fghij");
	inotify_rm_watch(ifd, wd);
	n = drain(ifd, r, 16);

	ok = n == (int)(sizeof(want) / sizeof(want[0]));
	for (i = 0; ok && i < n; i++)
		ok = r[i].wd == wd && r[i].mask == want[i].mask && !strcmp(r[i].name, want[i].name);
	check(ok, "create, one modify, close, rename, delete, ignored", "%d records, first %x %s",
	      n, n ? r[0].mask : 0, n ? r[0].name : "");
	check(n >= 5 && r[0].len == 16, "a five-character name takes 16 bytes", "len %u",
	      n ? r[0].len : 0);
	check(n >= 5 && r[3].cookie && r[3].cookie == r[4].cookie && !r[0].cookie,
	      "the two halves of a rename share a cookie", "%u %u", n >= 5 ? r[3].cookie : 0,
	      n >= 5 ? r[4].cookie : 0);
	close(ifd);
}

static void check_read_sizes(void)
{
	int ifd = inotify_init1(IN_NONBLOCK), wd, avail = -1;
	char buf[64];
	ssize_t n;

	wd = inotify_add_watch(ifd, DIR_, IN_CREATE | IN_ATTRIB);
	chmod(DIR_, 0755);		/* 16 bytes: the directory itself */
	touch(DIR_ "/a");		/* 32 bytes: with a name */
	ioctl(ifd, FIONREAD, &avail);
	check(avail == 48, "FIONREAD counts 16- and 32-byte records", "got %d", avail);

	n = read(ifd, buf, 15);
	check(n < 0 && errno == EINVAL, "a 15-byte read", "got %zd errno %d", n, errno);
	n = read(ifd, buf, 40);
	check(n == 16 && ((struct inotify_event *)buf)->mask == (IN_ATTRIB | IN_ISDIR),
	      "a read returns whole records only", "got %zd", n);
	n = read(ifd, buf, sizeof(buf));
	check(n == 32 && !strcmp(((struct inotify_event *)buf)->name, "a"),
	      "the next read gets the named record", "got %zd", n);
	unlink(DIR_ "/a");
	inotify_rm_watch(ifd, wd);
	close(ifd);
}

static void check_overflow(void)
{
	struct rec r[8];
	int ifd, n;

	write_text("/proc/sys/fs/inotify/max_queued_events", "2");
	ifd = inotify_init1(IN_NONBLOCK);
	write_text("/proc/sys/fs/inotify/max_queued_events", "16384");
	inotify_add_watch(ifd, DIR_, IN_CREATE);
	touch(DIR_ "/o1");
	touch(DIR_ "/o2");
	touch(DIR_ "/o3");
	touch(DIR_ "/o4");
	n = drain(ifd, r, 8);
	check(n == 3 && r[2].wd == -1 && r[2].mask == IN_Q_OVERFLOW && r[2].len == 0,
	      "a full queue ends with one IN_Q_OVERFLOW", "%d records, last wd %d mask %x", n,
	      n ? r[n - 1].wd : 0, n ? r[n - 1].mask : 0);
	close(ifd);
	unlink(DIR_ "/o1");
	unlink(DIR_ "/o2");
	unlink(DIR_ "/o3");
	unlink(DIR_ "/o4");
}

static void check_watches(void)
{
	struct rec r[8];
	int ifd = inotify_init1(IN_NONBLOCK), wd, wd2, wd3, n, e;
	char buf[1024], want[64];

	touch(DIR_ "/f");
	wd = inotify_add_watch(ifd, DIR_ "/f", IN_MODIFY);
	wd2 = inotify_add_watch(ifd, DIR_ "/f", IN_ATTRIB | IN_MASK_ADD);
	check(wd > 0 && wd2 == wd, "a second watch on one file is the same watch", "%d %d", wd,
	      wd2);

	snprintf(want, sizeof(want), "inotify wd:%x ", wd);
	{
		char path[64];

		snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", ifd);
		read_text(path, buf, sizeof(buf));
	}
	check(strstr(buf, want) && strstr(buf, "mask:6 ") && strstr(buf, "fhandle-bytes:"),
	      "fdinfo shows the watch with its combined mask", "\n%s", buf);

	inotify_rm_watch(ifd, wd);
	drain(ifd, r, 8);
	wd3 = inotify_add_watch(ifd, DIR_ "/f", IN_MODIFY | IN_ONESHOT);
	check(wd3 > wd, "a new watch gets a new descriptor", "%d after %d", wd3, wd);
	truncate(DIR_ "/f", 1);
	truncate(DIR_ "/f", 2);
	n = drain(ifd, r, 8);
	check(n == 2 && r[0].mask == IN_MODIFY && r[1].mask == IN_IGNORED && r[1].wd == wd3,
	      "IN_ONESHOT: one event, then IN_IGNORED", "%d records", n);
	e = inotify_rm_watch(ifd, wd3) ? errno : 0;
	check(e == EINVAL, "a one-shot watch is gone afterwards", "errno %d", e);

	wd = inotify_add_watch(ifd, DIR_ "/f", IN_DELETE_SELF);
	unlink(DIR_ "/f");
	n = drain(ifd, r, 8);
	check(n == 2 && r[0].mask == IN_DELETE_SELF && r[1].mask == IN_IGNORED,
	      "deleting the watched file: IN_DELETE_SELF, IN_IGNORED", "%d records, %x", n,
	      n ? r[0].mask : 0);

	/* Watch limit of the user. */
	write_text("/proc/sys/fs/inotify/max_user_watches", "1");
	wd = inotify_add_watch(ifd, DIR_, IN_CREATE);
	wd2 = inotify_add_watch(ifd, "/", IN_CREATE);
	e = errno;
	write_text("/proc/sys/fs/inotify/max_user_watches", "8192");
	check(wd > 0 && wd2 < 0 && e == ENOSPC, "max_user_watches", "%d %d errno %d", wd, wd2, e);
	close(ifd);
}

static void check_errors(void)
{
	static const struct {
		const char *name;
		int which;	/* 0 add_watch, 1 rm_watch, 2 init1 */
		int fd;		/* -2: a new instance, -3: a pipe */
		const char *path;
		unsigned int mask;
		int want;
	} cases[] = {
		{ "mask with no event", 0, -2, DIR_, 0, EINVAL },
		{ "mask with an unknown bit", 0, -2, DIR_, IN_CREATE | 0x1000, EINVAL },
		{ "closed descriptor", 0, 999, DIR_, IN_CREATE, EBADF },
		{ "not an instance", 0, -3, DIR_, IN_CREATE, EINVAL },
		{ "IN_ONLYDIR on a file", 0, -2, "/init", IN_CREATE | IN_ONLYDIR, ENOTDIR },
		{ "missing path", 0, -2, DIR_ "/none", IN_CREATE, ENOENT },
		{ "unknown watch", 1, -2, NULL, 77, EINVAL },
		{ "unknown init1 flag", 2, 0, NULL, 1, EINVAL },
	};
	size_t i;

	for (i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int p[2] = { -1, -1 }, fd = cases[i].fd, r, e;

		if (fd == -2)
			fd = inotify_init1(0);
		if (fd == -3 && !pipe(p))
			fd = p[0];
		if (cases[i].which == 0)
			r = inotify_add_watch(fd, cases[i].path, cases[i].mask);
		else if (cases[i].which == 1)
			r = inotify_rm_watch(fd, (int)cases[i].mask);
		else
			r = inotify_init1((int)cases[i].mask);
		e = errno;
		check(r < 0 && e == cases[i].want, cases[i].name, "got %d errno %d", r, e);
		if (cases[i].fd == -2)
			close(fd);
		if (p[0] >= 0) {
			close(p[0]);
			close(p[1]);
		}
	}
}

static void check_instances(void)
{
	pid_t pid = fork();
	int st;

	if (pid == 0) {
		int n = 0;

		while (n < 200 && inotify_init() >= 0)
			n++;
		_exit(n == 128 && errno == EMFILE ? 0 : 1);
	}
	waitpid(pid, &st, 0);
	check(WIFEXITED(st) && WEXITSTATUS(st) == 0, "the 129th instance is EMFILE", "status %x",
	      st);
}

static void check_unmount(void)
{
	struct rec r[8];
	int ifd = inotify_init1(IN_NONBLOCK), n;

	touch(DIR_ "/u");
	inotify_add_watch(ifd, DIR_ "/u", IN_MODIFY);
	umount(DIR_);
	n = drain(ifd, r, 8);
	check(n == 2 && r[0].mask == IN_UNMOUNT && r[1].mask == IN_IGNORED,
	      "unmount: IN_UNMOUNT, IN_IGNORED", "%d records, %x", n, n ? r[0].mask : 0);
	close(ifd);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	mkdir(DIR_, 0755);
	if (mount("tmpfs", DIR_, "tmpfs", 0, NULL)) {
		check(0, "mount tmpfs", "errno %d", errno);
		return tap_end();
	}
	check_sequence();
	check_read_sizes();
	check_overflow();
	check_watches();
	check_errors();
	check_instances();
	check_unmount();
	rmdir(DIR_);
	return tap_end();
}
