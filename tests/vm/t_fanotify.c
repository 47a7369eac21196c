/* fanotify as root on a tmpfs mount: the refusals of fanotify_init and
 * fanotify_mark, merged open and close records with a descriptor of the
 * object, mount marks, directories only with FAN_ONDIR, short reads, and
 * open permission events allowed, denied and released by closing the
 * listener; and the refusal for an unprivileged caller. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"
#include <fcntl.h>
#include <stdlib.h>
#include <sys/fanotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define DIR_ "/t_fanotify.d"
#define FILE_ DIR_ "/f"

static int err_of(int r)
{
	return r < 0 ? errno : 0;
}

static void check_refusals(void)
{
	int fd = fanotify_init(FAN_CLASS_NOTIF | FAN_NONBLOCK, O_RDONLY), e;
	int cfd = fanotify_init(FAN_CLASS_CONTENT, O_RDONLY);
	char path[64], buf[512];
	static const struct {
		const char *name;
		unsigned int flags;
		unsigned long long mask;
		int content;
		int want;
	} marks[] = {
		{ "FAN_MARK_ADD with mask 0", FAN_MARK_ADD, 0, 0, EINVAL },
		{ "FAN_MARK_FLUSH with FAN_MARK_ONLYDIR", FAN_MARK_FLUSH | FAN_MARK_ONLYDIR, 0, 0,
		  EINVAL },
		{ "add and remove together", FAN_MARK_ADD | FAN_MARK_REMOVE, FAN_OPEN, 0, EINVAL },
		{ "an unknown mark flag", FAN_MARK_ADD | 0x100, FAN_OPEN, 0, EINVAL },
		{ "a mask bit above 32", FAN_MARK_ADD, 1ULL << 32 | FAN_OPEN, 0, EINVAL },
		{ "an unknown event bit", FAN_MARK_ADD, 0x4 | FAN_OPEN, 0, EINVAL },
		{ "a permission event for a notification group", FAN_MARK_ADD, FAN_OPEN_PERM, 0,
		  EINVAL },
		{ "removing a mark that is not there", FAN_MARK_REMOVE, FAN_OPEN, 1, ENOENT },
	};
	size_t i;

	e = err_of(fanotify_init(0xc, O_RDONLY));
	check(e == EINVAL, "class 0xc", "errno %d", e);
	e = err_of(fanotify_init(0x40, O_RDONLY));
	check(e == EINVAL, "an unknown init flag", "errno %d", e);
	e = err_of(fanotify_init(0, O_RDONLY | O_TRUNC));
	check(e == EINVAL, "an event open flag outside the set", "errno %d", e);

	snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", cfd);
	read_text(path, buf, sizeof(buf));
	check(strstr(buf, "fanotify flags:4 event-flags:") != NULL,
	      "fdinfo shows the content class", "\n%s", buf);

	for (i = 0; i < sizeof(marks) / sizeof(marks[0]); i++) {
		e = err_of(fanotify_mark(marks[i].content ? cfd : fd, marks[i].flags, marks[i].mask,
					 AT_FDCWD, FILE_));
		check(e == marks[i].want, marks[i].name, "errno %d, want %d", e, marks[i].want);
	}
	e = err_of(fanotify_mark(0, FAN_MARK_ADD, FAN_OPEN, AT_FDCWD, FILE_));
	check(e == EINVAL, "fanotify_mark on a descriptor that is not a listener", "errno %d", e);
	close(fd);
	close(cfd);

	if (fork() == 0) {
		setgid(65534);
		setuid(65534);
		_exit(err_of(fanotify_init(FAN_CLASS_NOTIF, O_RDONLY)));
	}
	{
		int st = 0;

		wait(&st);
		check(WIFEXITED(st) && WEXITSTATUS(st) == EPERM, "unprivileged fanotify_init",
		      "status %x", st);
	}
}

static void check_events(void)
{
	struct fanotify_event_metadata ev[4];
	int fd = fanotify_init(FAN_CLASS_NOTIF | FAN_NONBLOCK, O_RDONLY), f, r;
	ssize_t n;
	struct stat a, b;

	r = fanotify_mark(fd, FAN_MARK_ADD, FAN_OPEN | FAN_CLOSE, AT_FDCWD, FILE_);
	f = open(FILE_, O_RDONLY);
	close(f);
	f = open(FILE_, O_RDONLY);
	close(f);
	n = read(fd, ev, 23);
	check(r == 0 && n < 0 && errno == EINVAL, "a 23-byte read", "mark %d, read %zd", r, n);
	n = read(fd, ev, sizeof(ev));
	check(n == 24 && ev[0].mask == (FAN_OPEN | FAN_CLOSE_NOWRITE) && ev[0].pid == getpid() &&
	      ev[0].vers == FANOTIFY_METADATA_VERSION && ev[0].event_len == 24,
	      "opens and closes of one file merge into one record", "read %zd, mask %llx pid %d",
	      n, n > 0 ? (unsigned long long)ev[0].mask : 0ULL, n > 0 ? ev[0].pid : 0);
	check(n == 24 && ev[0].fd >= 0 && !fstat(ev[0].fd, &a) && !stat(FILE_, &b) &&
	      a.st_ino == b.st_ino, "the record's descriptor is the file", "fd %d",
	      n > 0 ? ev[0].fd : -1);
	if (n == 24 && ev[0].fd >= 0)
		close(ev[0].fd);
	n = read(fd, ev, sizeof(ev));
	check(n < 0 && errno == EAGAIN, "the listener's own descriptor raises no events",
	      "read %zd", n);

	/* Directories only with FAN_ONDIR. */
	fanotify_mark(fd, FAN_MARK_ADD, FAN_OPEN, AT_FDCWD, DIR_);
	close(open(DIR_, O_RDONLY | O_DIRECTORY));
	n = read(fd, ev, sizeof(ev));
	check(n < 0 && errno == EAGAIN, "no directory event without FAN_ONDIR", "read %zd", n);
	fanotify_mark(fd, FAN_MARK_ADD, FAN_OPEN | FAN_ONDIR, AT_FDCWD, DIR_);
	close(open(DIR_, O_RDONLY | O_DIRECTORY));
	n = read(fd, ev, sizeof(ev));
	check(n == 24 && (ev[0].mask & FAN_OPEN), "a directory event with FAN_ONDIR",
	      "read %zd", n);
	if (n == 24)
		close(ev[0].fd);
	fanotify_mark(fd, FAN_MARK_FLUSH, 0, AT_FDCWD, NULL);

	/* A mount mark hears every file of the mount. */
	r = fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_CLOSE_WRITE, AT_FDCWD, DIR_);
	close(open(DIR_ "/g", O_CREAT | O_WRONLY, 0644));
	n = read(fd, ev, sizeof(ev));
	check(r == 0 && n == 24 && ev[0].mask == FAN_CLOSE_WRITE, "a mount mark",
	      "mark %d, read %zd", r, n);
	if (n == 24)
		close(ev[0].fd);
	close(fd);
}

/* A child that opens FILE_ and exits with 0 or the errno; it does not
 * keep the listener open. */
static pid_t opener(int listener)
{
	pid_t pid = fork();

	if (pid == 0) {
		int f;

		close(listener);
		f = open(FILE_, O_RDONLY);

		_exit(f < 0 ? errno : 0);
	}
	return pid;
}

static int reap(pid_t pid)
{
	int st;

	if (waitpid(pid, &st, 0) != pid)
		return -1;
	return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

static int respond(int fd, int efd, unsigned int response, size_t len)
{
	struct fanotify_response resp = { .fd = efd, .response = response };
	ssize_t n = write(fd, &resp, len);

	return n < 0 ? -errno : (int)n;
}

static void check_permission(void)
{
	struct fanotify_event_metadata ev;
	int fd = fanotify_init(FAN_CLASS_CONTENT, O_RDONLY), r;
	pid_t pid;
	ssize_t n;

	fanotify_mark(fd, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, FILE_);

	pid = opener(fd);
	n = read(fd, &ev, sizeof(ev));
	check(n == 24 && ev.mask == FAN_OPEN_PERM && ev.pid == pid, "an open asks the listener",
	      "read %zd mask %llx pid %d", n, (unsigned long long)ev.mask, ev.pid);
	{
		static const struct {
			const char *name;
			int fd_delta;		/* added to the event's fd; -1000: fd -1 */
			unsigned int response;
			size_t len;
			int want;
		} bad[] = {
			{ "a response of 3", 0, 3, 8, -EINVAL },
			{ "a response for fd -1", -1000, FAN_ALLOW, 8, -EINVAL },
			{ "a 4-byte response", 0, FAN_ALLOW, 4, -EINVAL },
			{ "a response for an unknown descriptor", 100, FAN_ALLOW, 8, -ENOENT },
		};
		size_t i;

		for (i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
			int efd = bad[i].fd_delta == -1000 ? -1 : ev.fd + bad[i].fd_delta;

			r = respond(fd, efd, bad[i].response, bad[i].len);
			check(r == bad[i].want, bad[i].name, "got %d, want %d", r, bad[i].want);
		}
	}
	r = respond(fd, ev.fd, FAN_DENY, 8);
	close(ev.fd);
	r = r == 8 ? reap(pid) : -2;
	check(r == EPERM, "FAN_DENY fails the open with EPERM", "got %d", r);

	pid = opener(fd);
	n = read(fd, &ev, sizeof(ev));
	r = n == 24 ? respond(fd, ev.fd, FAN_ALLOW, 8) : -3;
	if (n == 24)
		close(ev.fd);
	r = r == 8 ? reap(pid) : r;
	check(r == 0, "FAN_ALLOW lets the open through", "got %d", r);

	/* Closing the listener lets waiting opens through. */
	pid = opener(fd);
	check(WAIT_FOR(!ioctl(fd, FIONREAD, &r) && r == 24), "FIONREAD counts the waiting event",
	      "%d", r);
	close(fd);
	r = reap(pid);
	check(r == 0, "closing the listener lets the waiting open succeed", "got %d", r);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	mkdir(DIR_, 0755);
	if (mount("tmpfs", DIR_, "tmpfs", 0, NULL)) {
		check(0, "mount tmpfs", "errno %d", errno);
		return tap_end();
	}
	close(open(FILE_, O_CREAT | O_WRONLY, 0644));
	check_refusals();
	check_events();
	check_permission();
	umount(DIR_);
	rmdir(DIR_);
	return tap_end();
}
