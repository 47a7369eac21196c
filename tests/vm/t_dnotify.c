/* Directory notification (F_NOTIFY): one-shot and multi-shot requests,
 * the three requests a rename within a directory fires, merging of a
 * second request, removal by argument 0 and by close, and the refusals. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define DIR_ "/t_dnotify.d"
#define SIG (SIGRTMIN + 1)

/* The F_NOTIFY signals already queued (they are sent by the call that
 * made the change); *fds gets the descriptors they carried, OR-ed. */
static int pending_fds(unsigned int *fds)
{
	struct timespec zero = { 0, 0 };
	sigset_t set;
	siginfo_t si;
	int n = 0;

	sigemptyset(&set);
	sigaddset(&set, SIG);
	*fds = 0;
	while (sigtimedwait(&set, &si, &zero) == SIG) {
		*fds |= 1u << (si.si_fd & 31);
		n++;
	}
	return n;
}

/* The count, or -1 when a signal carried another descriptor than fd. */
static int pending(int fd)
{
	unsigned int fds;
	int n = pending_fds(&fds);

	return fds & ~(1u << fd) ? -1 : n;
}

static void touch(const char *path)
{
	close(open(path, O_CREAT | O_WRONLY, 0644));
}

static int dir_fd(void)
{
	int fd = open(DIR_, O_RDONLY | O_DIRECTORY);

	fcntl(fd, F_SETSIG, SIG);
	return fd;
}

int main(int argc, char **argv)
{
	sigset_t set;
	int fd, fd2, n, r, e;

	tap_start(argv[0]);
	sigemptyset(&set);
	sigaddset(&set, SIG);
	sigprocmask(SIG_BLOCK, &set, NULL);
	mkdir(DIR_, 0755);

	fd = dir_fd();
	r = fcntl(fd, F_NOTIFY, DN_CREATE);
	touch(DIR_ "/a");
	touch(DIR_ "/b");
	n = pending(fd);
	check(r == 0 && n == 1, "a one-shot DN_CREATE signals once with si_fd", "set %d, %d signals",
	      r, n);

	r = fcntl(fd, F_NOTIFY, DN_CREATE | DN_MULTISHOT);
	touch(DIR_ "/c");
	touch(DIR_ "/d");
	touch(DIR_ "/e");
	n = pending(fd);
	check(r == 0 && n == 3, "DN_MULTISHOT signals every create", "%d signals", n);

	fcntl(fd, F_NOTIFY, 0);
	touch(DIR_ "/f");
	n = pending(fd);
	check(n == 0, "F_NOTIFY 0 removes the request", "%d signals", n);

	/* One request per open file: three files, one bit each. */
	{
		static const unsigned long reqs[] = { DN_DELETE, DN_RENAME, DN_CREATE };
		int fds[3], i;
		unsigned int got, want = 0;

		for (i = 0; i < 3; i++) {
			fds[i] = dir_fd();
			fcntl(fds[i], F_NOTIFY, reqs[i]);
			want |= 1u << fds[i];
		}
		rename(DIR_ "/a", DIR_ "/a2");
		for (i = 0; i < 3; i++)
			close(fds[i]);
		n = pending_fds(&got);
		check(n == 3 && got == want,
		      "a rename within the directory fires all three requests",
		      "%d signals, fds %x want %x", n, got, want);
	}

	fcntl(fd, F_NOTIFY, DN_CREATE | DN_MULTISHOT);
	fcntl(fd, F_NOTIFY, DN_DELETE | DN_MULTISHOT);
	touch(DIR_ "/g");
	unlink(DIR_ "/g");
	n = pending(fd);
	check(n == 2, "a second F_NOTIFY adds to the first request", "%d signals", n);

	fd2 = dup(fd);
	close(fd2);
	touch(DIR_ "/h");
	n = pending(fd);
	check(n == 0, "closing a descriptor removes the request", "%d signals", n);

	fd2 = open(DIR_ "/h", O_RDONLY);
	r = fcntl(fd2, F_NOTIFY, DN_CREATE);
	e = errno;
	check(r < 0 && e == ENOTDIR, "F_NOTIFY on a regular file", "got %d errno %d", r, e);
	close(fd2);

	write_text("/proc/sys/fs/dir-notify-enable", "0");
	r = fcntl(fd, F_NOTIFY, DN_CREATE);
	e = errno;
	write_text("/proc/sys/fs/dir-notify-enable", "1");
	check(r < 0 && e == EINVAL, "dir-notify-enable 0", "got %d errno %d", r, e);
	close(fd);
	return tap_end();
}
