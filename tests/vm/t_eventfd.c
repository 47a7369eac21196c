/* eventfd as a program sees it: the counter's reads and writes in both
 * modes, its limits, poll, blocking on either side, a counter shared
 * with a child, creation flags, and the descriptor's /proc entries. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_WRITE (UINT64_MAX - 1)

static int revents(int fd, short events, int timeout)
{
	struct pollfd p = { fd, events, 0 };

	if (poll(&p, 1, timeout) < 0)
		return -errno;
	return p.revents;
}

static long put(int fd, uint64_t v)
{
	return write(fd, &v, sizeof(v)) < 0 ? -errno : 8;
}

/* 8 with the value read in *v, or -errno. */
static long take(int fd, uint64_t *v)
{
	*v = 0xdeadbeef;
	return read(fd, v, sizeof(*v)) < 0 ? -errno : 8;
}

static volatile int usr1_seen;


static void basics(void)
{
	int fd = eventfd(0, EFD_NONBLOCK);
	uint64_t v;

	check(fd >= 0, "eventfd(0, EFD_NONBLOCK)", "errno %d", errno);
	check(revents(fd, POLLIN | POLLOUT, 0) == POLLOUT, "a new counter polls POLLOUT only",
	      "%#x", revents(fd, POLLIN | POLLOUT, 0));
	check(take(fd, &v) == -EAGAIN, "non-blocking read of 0 gives EAGAIN", "errno %d", errno);
	check(put(fd, 3) == 8, "write 3", "errno %d", errno);
	check(revents(fd, POLLIN | POLLOUT, 0) == (POLLIN | POLLOUT), "3 polls POLLIN|POLLOUT",
	      "%#x", revents(fd, POLLIN | POLLOUT, 0));
	check(take(fd, &v) == 8 && v == 3, "read 3", "%llu", (unsigned long long)v);
	check(take(fd, &v) == -EAGAIN, "the read left 0", "%llu", (unsigned long long)v);
	check(put(fd, 3) == 8 && put(fd, 4) == 8 && take(fd, &v) == 8 && v == 7,
	      "writes add up, a read takes all", "%llu", (unsigned long long)v);
	check(put(fd, 0) == 8 && take(fd, &v) == -EAGAIN, "writing 0 changes nothing", "errno %d",
	      errno);

	/* The limits: 2^64 - 2 fits, nothing more does, 2^64 - 1 never. */
	check(put(fd, MAX_WRITE) == 8, "2^64-2 is accepted", "errno %d", errno);
	check(revents(fd, POLLIN | POLLOUT, 0) == POLLIN, "a full counter polls POLLIN only", "%#x",
	      revents(fd, POLLIN | POLLOUT, 0));
	check(put(fd, 1) == -EAGAIN, "no room for 1 more: EAGAIN", "errno %d", errno);
	check(put(fd, UINT64_MAX) == -EINVAL, "2^64-1 is refused", "errno %d", errno);
	check(take(fd, &v) == 8 && v == MAX_WRITE, "reading it back", "%llx",
	      (unsigned long long)v);
	check(put(fd, UINT64_MAX) == -EINVAL, "2^64-1 is refused on an empty counter too",
	      "errno %d", errno);

	/* Buffer sizes: at least 8 bytes, and only 8 are used. */
	char buf[16];
	memset(buf, 0x5a, sizeof(buf));
	check(read(fd, buf, 7) < 0 && errno == EINVAL, "a 7-byte read gives EINVAL", "errno %d",
	      errno);
	check(write(fd, buf, 7) < 0 && errno == EINVAL, "a 7-byte write gives EINVAL", "errno %d",
	      errno);
	v = 9;
	memcpy(buf, &v, 8);
	check(write(fd, buf, 16) == 8, "a 16-byte write moves 8", "errno %d", errno);
	memset(buf, 0x5a, sizeof(buf));
	check(read(fd, buf, 16) == 8 && memcmp(buf, &v, 8) == 0 && buf[8] == 0x5a,
	      "a 16-byte read returns 8", "errno %d", errno);
	close(fd);
}

static void semaphore(void)
{
	int fd = eventfd(3, EFD_SEMAPHORE | EFD_NONBLOCK);
	uint64_t a, b, c, d;

	check(fd >= 0, "eventfd(3, EFD_SEMAPHORE)", "errno %d", errno);
	check(take(fd, &a) == 8 && take(fd, &b) == 8 && take(fd, &c) == 8 && a == 1 && b == 1 &&
	      c == 1, "semaphore mode reads 1, 1, 1", "%llu %llu %llu", (unsigned long long)a,
	      (unsigned long long)b, (unsigned long long)c);
	check(take(fd, &d) == -EAGAIN, "then EAGAIN", "errno %d", errno);
	close(fd);
}

static void flags(void)
{
	int before = dup(0), after;

	close(before);
	errno = 0;
	check(syscall(SYS_eventfd2, 5, 0x2) == -1 && errno == EINVAL, "eventfd2(5, 0x2) is EINVAL",
	      "errno %d", errno);
	after = dup(0);
	close(after);
	check(after == before, "a refused eventfd2 leaves no descriptor", "%d then %d", before,
	      after);

	int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	int fl = fcntl(fd, F_GETFL), fdfl = fcntl(fd, F_GETFD);
	check((fl & O_ACCMODE) == O_RDWR && (fl & O_NONBLOCK), "read-write and non-blocking",
	      "%#x", fl);
	check(fdfl == FD_CLOEXEC, "EFD_CLOEXEC marks the descriptor", "%#x", fdfl);

	int plain = (int)syscall(SYS_eventfd, 2);
	check(plain >= 0 && !(fcntl(plain, F_GETFL) & O_NONBLOCK) && fcntl(plain, F_GETFD) == 0,
	      "eventfd(2) takes no flags", "errno %d", errno);

	struct stat a, b;
	check(fstat(fd, &a) == 0 && fstat(plain, &b) == 0 && a.st_ino == b.st_ino &&
	      a.st_dev == b.st_dev, "two eventfds share one inode", "%lu %lu",
	      (unsigned long)a.st_ino, (unsigned long)b.st_ino);

	char path[64], text[256];
	snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", plain);
	int n = read_text(path, text, sizeof(text));
	/* The count in 16 columns of hexadecimal, right-aligned. */
	check(n > 0 && strstr(text, "\neventfd-count:                2\n") != NULL,
	      "fdinfo shows the counter", "%s", n > 0 ? text : strerror(-n));
	put(plain, 0xabcdef);
	n = read_text(path, text, sizeof(text));
	check(n > 0 && strstr(text, "\neventfd-count:           abcdf1\n") != NULL,
	      "fdinfo shows it in hexadecimal", "%s", n > 0 ? text : strerror(-n));
	snprintf(path, sizeof(path), "/proc/self/fd/%d", plain);
	n = (int)readlink(path, text, sizeof(text) - 1);
	if (n >= 0)
		text[n] = 0;
	check(n > 0 && strcmp(text, "anon_inode:[eventfd]") == 0, "the descriptor's link",
	      "%s", n >= 0 ? text : strerror(errno));
	close(fd);
	close(plain);
}

/* Two processes sharing one counter: a blocked read wakes on the child's
 * write, a write that would overflow waits for the child's read, a
 * blocked poll wakes on a write, and a signal ends a blocked read.  The
 * child acts once it sees the parent asleep in the call under test,
 * which is also what shows that the call waited: the parent also sleeps
 * writing its TAP lines and reading the child's report, and an event
 * sent during one of those would come before the call it is meant for. */
#define NEVER_SLEPT_IN_READ 1
#define NEVER_SLEPT_IN_WRITE 2
#define NEVER_SLEPT_IN_POLL 4

static int handled[2];

static void on_usr1_tell(int sig)
{
	usr1_seen++;
	write(handled[1], "h", 1);
}

static void between_processes(void)
{
	int fd = eventfd(0, 0), report[2], go[2];
	uint64_t v;
	pid_t child;
	int status;
	char c = 0;

	if (pipe(report) || pipe(go) || pipe(handled)) {
		check(0, "pipe", "errno %d", errno);
		return;
	}
	child = fork();
	if (child == 0) {
		int never = 0;

		if (!wait_asleep_in(getppid(), 0, SYS_read, fd))
			never |= NEVER_SLEPT_IN_READ;
		put(fd, 7);
		/* Once the parent has filled the counter and waits to add
		 * more, empty it and report what was there. */
		read(go[0], &c, 1);
		if (!wait_asleep_in(getppid(), 0, SYS_write, fd))
			never |= NEVER_SLEPT_IN_WRITE;
		take(fd, &v);
		write(report[1], &v, sizeof(v));
		if (!wait_asleep_in(getppid(), 0, SYS_poll, -1))
			never |= NEVER_SLEPT_IN_POLL;
		put(fd, 1);
		_exit(never);
	}
	check(take(fd, &v) == 8 && v == 7, "a blocked read takes the child's 7", "%llu",
	      (unsigned long long)v);

	check(put(fd, MAX_WRITE) == 8, "fill the counter", "errno %d", errno);
	write(go[1], &c, 1);
	check(put(fd, 5) == 8, "a write that would overflow waits, then succeeds", "errno %d",
	      errno);
	uint64_t seen = 0;
	read(report[0], &seen, sizeof(seen));
	check(seen == MAX_WRITE, "the child read the full counter", "%llx",
	      (unsigned long long)seen);
	check(take(fd, &v) == 8 && v == 5, "only the waiting write is left", "%llu",
	      (unsigned long long)v);

	check(revents(fd, POLLIN, 30000) == POLLIN, "poll wakes on the child's write", "%#x",
	      revents(fd, POLLIN, 0));
	take(fd, &v);
	waitpid(child, &status, 0);
	check(WIFEXITED(status) && !(WEXITSTATUS(status) & NEVER_SLEPT_IN_READ),
	      "the read waited for the child", "status %#x", status);
	check(WIFEXITED(status) && !(WEXITSTATUS(status) & NEVER_SLEPT_IN_WRITE),
	      "the write waited for the child's read", "status %#x", status);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the child ended", "%#x", status);
	close(go[0]);
	close(go[1]);

	struct sigaction sa = { 0 };
	sa.sa_handler = on_usr1_tell;
	sigaction(SIGUSR1, &sa, NULL);
	child = fork();
	if (child == 0) {
		wait_asleep_in(getppid(), 0, SYS_read, fd);
		kill(getppid(), SIGUSR1);
		_exit(0);
	}
	check(take(fd, &v) == -EINTR, "a handled signal ends a blocked read with EINTR",
	      "errno %d", errno);
	waitpid(child, &status, 0);
	read(handled[0], &c, 1);

	/* With SA_RESTART the handler runs and the read goes on waiting: the
	 * child writes once the handler has run and the parent sleeps again. */
	sa.sa_flags = SA_RESTART;
	sigaction(SIGUSR1, &sa, NULL);
	usr1_seen = 0;
	child = fork();
	if (child == 0) {
		wait_asleep_in(getppid(), 0, SYS_read, fd);
		kill(getppid(), SIGUSR1);
		read(handled[0], &c, 1);
		wait_asleep_in(getppid(), 0, SYS_read, fd);
		put(fd, 6);
		_exit(0);
	}
	check(take(fd, &v) == 8 && v == 6 && usr1_seen == 1,
	      "a restartable handler leaves the read waiting", "value %llu handler %d",
	      (unsigned long long)v, usr1_seen);
	waitpid(child, &status, 0);
	signal(SIGUSR1, SIG_DFL);
	close(report[0]);
	close(report[1]);
	close(handled[0]);
	close(handled[1]);
	close(fd);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	basics();
	semaphore();
	flags();
	between_processes();
	return tap_end();
}
