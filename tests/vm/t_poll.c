/* select, pselect6, poll and ppoll as a program sees them: ignored and
 * closed descriptors, EBADF, the signal-set size, a wait that a stop
 * and continue resume, and the write end of a pipe as it fills and
 * empties by read and by splice. */
#define _GNU_SOURCE
#include "tap.h"
#include "wait_for.h"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

static long ms_since(const struct timespec *t0)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return (t.tv_sec - t0->tv_sec) * 1000 + (t.tv_nsec - t0->tv_nsec) / 1000000;
}

static void on_usr1(int sig)
{
}

/* Fills the pipe through its non-blocking write end: bytes written. */
static long fill(int wfd)
{
	static char page[4096];
	long total = 0;
	ssize_t n;

	while ((n = write(wfd, page, sizeof(page))) > 0)
		total += n;
	return total;
}

static short poll_now(int fd, short events)
{
	struct pollfd g = { fd, events, 0 };

	return poll(&g, 1, 0) == 1 ? g.revents : 0;
}

/* A child that waits for POLLOUT on wfd without a time limit: its exit
 * status is 0 when the wait ended with POLLOUT. */
static pid_t wait_writable(int wfd)
{
	pid_t child = fork();

	if (child == 0) {
		struct pollfd g = { wfd, POLLOUT, 0 };

		_exit(poll(&g, 1, -1) == 1 && (g.revents & POLLOUT) ? 0 : 1);
	}
	return child;
}

/* The write end reports POLLOUT exactly while a buffer is free, and a
 * waiter is woken when a read or a splice frees one. */
static void write_end(void)
{
	static char buf[65536];
	int q[2], s[2], status = -1;
	pid_t child;

	if (pipe2(q, O_NONBLOCK) || pipe2(s, O_NONBLOCK)) {
		check(0, "pipes for the write end", "errno %d", errno);
		return;
	}
	check(poll_now(q[1], POLLOUT) == POLLOUT, "an empty pipe is writable", "%#x",
	      poll_now(q[1], POLLOUT));
	check(fill(q[1]) == 65536, "fill the pipe", "errno %d", errno);
	check(poll_now(q[1], POLLOUT) == 0, "a full pipe is not writable", "%#x",
	      poll_now(q[1], POLLOUT));
	check(read(q[0], buf, 4096) == 4096 && poll_now(q[1], POLLOUT) == POLLOUT,
	      "writable again after a read frees a buffer", "%#x", poll_now(q[1], POLLOUT));

	/* A waiter sleeping on the full pipe, woken by a read. */
	fill(q[1]);
	child = wait_writable(q[1]);
	usleep(50000);
	read(q[0], buf, 4096);
	waitpid(child, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "a read wakes a POLLOUT waiter",
	      "status %#x", status);

	/* The same with a splice out of the pipe into another. */
	fill(q[1]);
	check(poll_now(q[1], POLLOUT) == 0, "full again", "%#x", poll_now(q[1], POLLOUT));
	child = wait_writable(q[1]);
	usleep(50000);
	check(splice(q[0], NULL, s[1], NULL, 4096, SPLICE_F_NONBLOCK) == 4096,
	      "splice a buffer out", "errno %d", errno);
	status = -1;
	waitpid(child, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "a splice wakes a POLLOUT waiter",
	      "status %#x", status);

	/* A tee fills its output like a write does. */
	read(q[0], buf, sizeof(buf));
	fill(s[1]);
	check(poll_now(s[1], POLLOUT) == 0, "a pipe filled partly by splice is not writable",
	      "%#x", poll_now(s[1], POLLOUT));
	read(s[0], buf, sizeof(buf));
	write(q[1], "x", 1);
	check(tee(q[0], s[1], INT_MAX, SPLICE_F_NONBLOCK) == 1 &&
	      poll_now(s[1], POLLOUT) == POLLOUT, "a tee leaves room: writable", "%#x",
	      poll_now(s[1], POLLOUT));

	/* No reader: POLLERR beside POLLOUT. */
	close(q[0]);
	check(poll_now(q[1], POLLOUT) == (POLLOUT | POLLERR), "no reader: POLLERR", "%#x",
	      poll_now(q[1], POLLOUT));
	close(q[1]);
	close(s[0]);
	close(s[1]);
}

int main(int argc, char **argv)
{
	int p[2], closed;
	struct pollfd f[3];

	tap_start(argv[0]);
	if (pipe(p)) {
		check(0, "pipe", "errno %d", errno);
		return tap_end();
	}
	closed = dup(p[0]);
	close(closed);
	write(p[1], "x", 1);

	f[0] = (struct pollfd){ -1, POLLIN, 0x55 };
	f[1] = (struct pollfd){ closed, POLLIN, 0 };
	f[2] = (struct pollfd){ p[0], POLLIN, 0 };
	check(poll(f, 3, 0) == 2, "poll counts the closed descriptor", "errno %d", errno);
	check(f[0].revents == 0, "fd -1 gives revents 0", "%#x", f[0].revents);
	check(f[1].revents == POLLNVAL, "closed descriptor gives POLLNVAL", "%#x", f[1].revents);
	check(f[2].revents == POLLIN, "readable pipe", "%#x", f[2].revents);

	fd_set in;
	struct timeval tv = { 0, 0 };
	FD_ZERO(&in);
	FD_SET(p[0], &in);
	FD_SET(closed, &in);
	errno = 0;
	check(select((closed > p[0] ? closed : p[0]) + 1, &in, NULL, NULL, &tv) == -1 &&
	      errno == EBADF, "select with a closed descriptor", "errno %d", errno);

	struct { const void *set; size_t size; } sig;
	uint64_t mask = 0;
	struct timespec ts = { 0, 0 };
	FD_ZERO(&in);
	FD_SET(p[0], &in);
	sig.set = &mask;
	sig.size = 16;
	errno = 0;
	check(syscall(SYS_pselect6, p[0] + 1, &in, NULL, NULL, &ts, &sig) == -1 && errno == EINVAL,
	      "pselect6 with a 16-byte set", "errno %d", errno);
	sig.size = 8;
	check(syscall(SYS_pselect6, p[0] + 1, &in, NULL, NULL, &ts, &sig) == 1,
	      "pselect6 with an 8-byte set", "errno %d", errno);

	/* A handler ends the wait with EINTR. */
	signal(SIGUSR1, on_usr1);
	char c;
	read(p[0], &c, 1);
	pid_t child = fork();
	if (child == 0) {
		wait_asleep_in(getppid(), 0, SYS_poll, -1);
		kill(getppid(), SIGUSR1);
		_exit(0);
	}
	f[2].revents = 0;
	errno = 0;
	check(poll(&f[2], 1, 30000) == -1 && errno == EINTR, "a handler interrupts poll",
	      "errno %d", errno);
	waitpid(child, NULL, 0);

	/* A stop and continue resume the wait through its restart block: it
	 * ends by its time (not sooner, and not with EINTR).  The stop comes
	 * once the child sleeps in poll, the continue once it has stopped. */
	child = fork();
	if (child == 0) {
		struct timespec t0;
		struct pollfd g = { p[0], POLLIN, 0 };
		int r;

		clock_gettime(CLOCK_MONOTONIC, &t0);
		r = poll(&g, 1, 600);
		long ms = ms_since(&t0);
		if (r != 0)
			_exit(r < 0 ? 100 + errno : 99);
		_exit(ms < 600 ? 3 : ms < 60000 ? 0 : 2);
	}
	wait_asleep_in(child, 0, SYS_poll, -1);
	kill(child, SIGSTOP);
	wait_stopped(child);
	kill(child, SIGCONT);
	int status = -1;
	waitpid(child, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "poll resumed after stop and continue",
	      "status %#x", status);
	write_end();
	return tap_end();
}
