/* select, pselect6, poll and ppoll as a program sees them: ignored and
 * closed descriptors, EBADF, the signal-set size, and a wait that a stop
 * and continue resume. */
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
		wait_asleep(getppid(), 0);
		kill(getppid(), SIGUSR1);
		_exit(0);
	}
	f[2].revents = 0;
	errno = 0;
	check(poll(&f[2], 1, 30000) == -1 && errno == EINTR, "a handler interrupts poll",
	      "errno %d", errno);
	waitpid(child, NULL, 0);

	/* A stop and continue resume the wait through its restart block: it
	 * ends by its time, not with EINTR.  The stop comes once the child
	 * sleeps in poll, the continue once it has stopped. */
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
		_exit(ms < 60000 ? 0 : 2);
	}
	wait_asleep(child, 0);
	kill(child, SIGSTOP);
	wait_stopped(child);
	kill(child, SIGCONT);
	int status = -1;
	waitpid(child, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "poll resumed after stop and continue",
	      "status %#x", status);
	return tap_end();
}
