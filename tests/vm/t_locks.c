/* File locks: the byte ranges that fcntl record locks merge and split to
 * (read back from the fdinfo "lock:" lines), conflicts between processes
 * and between open files, waiting, deadlock detection, the owners of
 * POSIX and open-file-description locks at close, flock locks and their
 * conversion, leases with their break signal and deadline, and the
 * /proc/locks lines of locks and waiters. */
#define _GNU_SOURCE
#include "tap.h"
#include "wait_for.h"
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define DATA "/t_locks.dat"

static int open_data(int flags)
{
	return open(DATA, flags | O_CREAT, 0644);
}

static int setlk(int fd, int cmd, short type, short whence, long long start, long long len)
{
	struct flock l = { .l_type = type, .l_whence = whence, .l_start = start, .l_len = len };

	return fcntl(fd, cmd, &l) ? -errno : 0;
}

/* The lock lines of fd in this process's fdinfo, as "R0-49 W50-EOF ..."
 * (FLOCK and LEASE lines by kind and mode). */
static void fd_locks(int fd, char *out, size_t size)
{
	char path[64], buf[2048], *line, *save;
	size_t n = 0;

	out[0] = 0;
	snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", fd);
	if (read_text(path, buf, sizeof(buf)) <= 0)
		return;
	for (line = strtok_r(buf, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
		char kind[16], adv[16], mode[16], dev[32], s[32], e[32];
		int id, pid;

		if (strncmp(line, "lock:\t", 6))
			continue;
		if (sscanf(line + 6, "%d: %15s %15s %15s %d %31s %31s %31s", &id, kind, adv, mode, &pid,
			   dev, s, e) != 8)
			continue;
		if (!strcmp(kind, "POSIX") || !strcmp(kind, "OFDLCK"))
			n += (size_t)snprintf(out + n, size - n, "%s%s%c%s-%s", n ? " " : "",
					      kind[0] == 'O' ? "o" : "", mode[0], s,
					      strcmp(e, "EOF") ? e : "EOF");
		else
			n += (size_t)snprintf(out + n, size - n, "%s%s:%s", n ? " " : "", kind,
					      !strcmp(kind, "LEASE") ? adv : mode);
		if (n >= size)
			break;
	}
}

/* Sequences of requests from one owner and the ranges they leave. */
static void check_ranges(void)
{
	static const struct {
		const char *name;
		struct { short type; long long start, len; } op[4];
		const char *want;
	} cases[] = {
		{ "write over a read lock splits it", { { F_RDLCK, 0, 100 }, { F_WRLCK, 50, 100 } },
		  "R0-49 W50-149" },
		{ "read over the write tail", { { F_RDLCK, 0, 100 }, { F_WRLCK, 50, 100 },
		  { F_RDLCK, 100, 100 } }, "R0-49 W50-99 R100-199" },
		{ "touching ranges merge", { { F_WRLCK, 0, 10 }, { F_WRLCK, 10, 10 } }, "W0-19" },
		{ "a gap keeps two locks", { { F_WRLCK, 0, 10 }, { F_WRLCK, 11, 9 } }, "W0-9 W11-19" },
		{ "unlocking the middle splits", { { F_WRLCK, 0, 100 }, { F_UNLCK, 40, 20 } },
		  "W0-39 W60-99" },
		{ "a negative length locks before start", { { F_WRLCK, 100, -10 } }, "W90-99" },
		{ "length 0 runs to end of file", { { F_RDLCK, 5, 0 } }, "R5-EOF" },
		{ "a write lock over two reads", { { F_RDLCK, 0, 10 }, { F_RDLCK, 20, 10 },
		  { F_WRLCK, 5, 20 } }, "R0-4 W5-24 R25-29" },
		{ "one lock bridges and merges two", { { F_WRLCK, 0, 10 }, { F_WRLCK, 20, 10 },
		  { F_WRLCK, 5, 20 } }, "W0-29" },
		{ "unlocking everything", { { F_WRLCK, 0, 10 }, { F_RDLCK, 20, 0 }, { F_UNLCK, 0, 0 } },
		  "" },
	};
	char got[256];
	size_t i, j;

	for (i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int fd = open_data(O_RDWR), err = 0;

		for (j = 0; j < 4 && cases[i].op[j].len | cases[i].op[j].start | cases[i].op[j].type;
		     j++)
			err = err ? err : setlk(fd, F_SETLK, cases[i].op[j].type, SEEK_SET,
						cases[i].op[j].start, cases[i].op[j].len);
		fd_locks(fd, got, sizeof(got));
		check(!err && !strcmp(got, cases[i].want), cases[i].name, "err %d, locks \"%s\", want \"%s\"",
		      err, got, cases[i].want);
		close(fd);
	}
}

static void check_errors(void)
{
	static const struct {
		const char *name;
		int cmd, flags;
		short type, whence;
		long long start, len;
		int pid, want;
	} cases[] = {
		{ "l_len -101 at 100", F_SETLK, O_RDWR, F_WRLCK, SEEK_SET, 100, -101, 0, -EINVAL },
		{ "bad whence", F_SETLK, O_RDWR, F_WRLCK, 7, 0, 1, 0, -EINVAL },
		{ "bad type", F_SETLK, O_RDWR, 5, SEEK_SET, 0, 1, 0, -EINVAL },
		{ "negative start", F_SETLK, O_RDWR, F_WRLCK, SEEK_SET, -1, 1, 0, -EINVAL },
		{ "range past the largest offset", F_SETLK, O_RDWR, F_WRLCK, SEEK_SET,
		  0x7fffffffffffffffLL, 2, 0, -EOVERFLOW },
		{ "write lock on a read-only file", F_SETLK, O_RDONLY, F_WRLCK, SEEK_SET, 0, 1, 0,
		  -EBADF },
		{ "read lock on a write-only file", F_SETLK, O_WRONLY, F_RDLCK, SEEK_SET, 0, 1, 0,
		  -EBADF },
		{ "F_GETLK with F_UNLCK", F_GETLK, O_RDWR, F_UNLCK, SEEK_SET, 0, 1, 0, -EINVAL },
		{ "F_OFD_SETLK with l_pid 7", F_OFD_SETLK, O_RDWR, F_WRLCK, SEEK_SET, 0, 1, 7, -EINVAL },
		{ "F_OFD_GETLK with l_pid 7", F_OFD_GETLK, O_RDWR, F_WRLCK, SEEK_SET, 0, 1, 7, -EINVAL },
	};
	size_t i;

	for (i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int fd = open_data(cases[i].flags), err;
		struct flock l = { .l_type = cases[i].type, .l_whence = cases[i].whence,
				   .l_start = cases[i].start, .l_len = cases[i].len,
				   .l_pid = cases[i].pid };

		err = fcntl(fd, cases[i].cmd, &l) ? -errno : 0;
		check(err == cases[i].want, cases[i].name, "got %d, want %d", err, cases[i].want);
		close(fd);
	}
}

/* A child's answer through a pipe: one int. */
static int child_result(int rfd)
{
	int v = -1000;

	if (read(rfd, &v, sizeof(v)) != sizeof(v))
		return -1001;
	return v;
}

static void child_say(int wfd, int v)
{
	write(wfd, &v, sizeof(v));
}

static int reap(pid_t pid)
{
	int st;

	if (waitpid(pid, &st, 0) != pid)
		return -1;
	return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

/* Another process meets the lock: F_SETLK fails, F_GETLK reports it, and
 * F_SETLKW waits until it is gone, listed meanwhile as a waiter. */
static void check_conflict_and_wait(void)
{
	int fd = open_data(O_RDWR), p[2], r;
	struct flock l;
	char buf[4096];
	pid_t pid;

	if (pipe(p))
		return;
	setlk(fd, F_SETLK, F_WRLCK, SEEK_SET, 0, 100);
	pid = fork();
	if (pid == 0) {
		int cfd = open_data(O_RDWR);

		close(p[0]);
		child_say(p[1], setlk(cfd, F_SETLK, F_RDLCK, SEEK_SET, 50, 1));
		l = (struct flock){ .l_type = F_RDLCK, .l_whence = SEEK_SET, .l_start = 60, .l_len = 5 };
		fcntl(cfd, F_GETLK, &l);
		child_say(p[1], l.l_type);
		child_say(p[1], l.l_pid);
		child_say(p[1], (int)l.l_start);
		child_say(p[1], (int)l.l_len);
		child_say(p[1], setlk(cfd, F_SETLKW, F_RDLCK, SEEK_SET, 50, 1));
		_exit(0);
	}
	close(p[1]);
	r = child_result(p[0]);
	check(r == -EAGAIN, "F_SETLK against another process's lock", "got %d", r);
	r = child_result(p[0]);
	check(r == F_WRLCK, "F_GETLK reports the conflicting type", "got %d", r);
	r = child_result(p[0]);
	check(r == getpid(), "F_GETLK reports the holder's pid", "got %d, want %d", r, getpid());
	r = child_result(p[0]);
	check(r == 0, "F_GETLK reports the start", "got %d", r);
	r = child_result(p[0]);
	check(r == 100, "F_GETLK reports the length", "got %d", r);

	check(wait_asleep(pid, 0), "F_SETLKW waits", "the child did not sleep");
	read_text("/proc/locks", buf, sizeof(buf));
	{
		char want[64];

		snprintf(want, sizeof(want), ": -> POSIX  ADVISORY  READ  %d ", pid);
		check(strstr(buf, want) != NULL, "/proc/locks lists the waiter", "no \"%s\" in:\n%s",
		      want, buf);
		snprintf(want, sizeof(want), ": POSIX  ADVISORY  WRITE %d ", getpid());
		check(strstr(buf, want) && strstr(strstr(buf, want), " 0 99\n"),
		      "/proc/locks lists the lock", "no \"%s ... 0 99\" in:\n%s", want, buf);
	}
	setlk(fd, F_SETLK, F_UNLCK, SEEK_SET, 0, 0);
	r = child_result(p[0]);
	check(r == 0, "the waiter gets the lock once it is released", "got %d", r);
	reap(pid);
	close(p[0]);
	close(fd);
}

/* Two processes, each waiting for the other's lock. */
static void check_deadlock(void)
{
	int fd = open_data(O_RDWR), p[2], go[2], r;
	pid_t pid;
	char c;

	if (pipe(p) || pipe(go))
		return;
	setlk(fd, F_SETLK, F_WRLCK, SEEK_SET, 0, 1);
	pid = fork();
	if (pid == 0) {
		int cfd = open_data(O_RDWR);

		close(p[0]);
		child_say(p[1], setlk(cfd, F_SETLK, F_WRLCK, SEEK_SET, 1, 1));
		child_say(p[1], setlk(cfd, F_SETLKW, F_WRLCK, SEEK_SET, 0, 1));
		read(go[0], &c, 1);
		_exit(0);
	}
	close(p[1]);
	r = child_result(p[0]);
	if (r == 0 && wait_asleep(pid, 0)) {
		r = setlk(fd, F_SETLKW, F_WRLCK, SEEK_SET, 1, 1);
		check(r == -EDEADLK, "a cycle of two waiters is EDEADLK", "got %d", r);
	} else {
		check(0, "a cycle of two waiters is EDEADLK", "the child did not get to wait (%d)", r);
	}
	/* Open-file-description waits never report a deadlock: only tried
	 * non-blocking here, as they would really wait. */
	setlk(fd, F_SETLK, F_UNLCK, SEEK_SET, 0, 0);
	r = child_result(p[0]);
	check(r == 0, "the waiter proceeds after the release", "got %d", r);
	write(go[1], "g", 1);
	reap(pid);
	close(p[0]);
	close(go[0]);
	close(go[1]);
	close(fd);
}

/* Whether [start, start+len) is locked by anyone but a fresh open file. */
static int probe(long long start, long long len)
{
	int fd = open_data(O_RDWR);
	struct flock l = { .l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = start, .l_len = len };

	fcntl(fd, F_OFD_GETLK, &l);
	close(fd);
	return l.l_type != F_UNLCK;
}

static void check_owners(void)
{
	int a = open_data(O_RDWR), b = open_data(O_RDWR), d, r;
	struct flock l = { .l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 10 };

	r = setlk(a, F_OFD_SETLK, F_WRLCK, SEEK_SET, 0, 10);
	check(r == 0, "F_OFD_SETLK", "got %d", r);
	r = setlk(b, F_SETLK, F_WRLCK, SEEK_SET, 5, 1);
	check(r == -EAGAIN, "an OFD lock conflicts with the same process on another open file",
	      "got %d", r);
	fcntl(b, F_GETLK, &l);
	check(l.l_type == F_WRLCK && l.l_pid == -1, "F_GETLK reports an OFD lock with l_pid -1",
	      "type %d pid %d", l.l_type, l.l_pid);

	r = setlk(b, F_SETLK, F_WRLCK, SEEK_SET, 20, 10);
	d = dup(a);
	close(d);
	check(probe(0, 10), "closing a dup keeps the OFD lock", "gone");
	check(r == 0 && !probe(20, 10), "closing any descriptor drops the process's POSIX locks",
	      "set %d, still held", r);
	{
		char got[128];

		fd_locks(a, got, sizeof(got));
		check(!strcmp(got, "oW0-9"), "fdinfo shows the OFD lock", "\"%s\"", got);
	}
	close(a);
	check(!probe(0, 10), "closing the last descriptor drops the OFD lock", "held");
	close(b);
}

static int flock_err(int fd, int cmd)
{
	return flock(fd, cmd) ? -errno : 0;
}

static void check_flock(void)
{
	int a = open_data(O_RDWR), b = open_data(O_RDWR), d = dup(a), c, r;
	char got[128];
	pid_t pid;

	r = flock_err(a, LOCK_EX);
	check(r == 0, "LOCK_EX", "got %d", r);
	r = flock_err(b, LOCK_SH | LOCK_NB);
	check(r == -EWOULDBLOCK, "LOCK_SH|LOCK_NB on another open file", "got %d", r);
	r = flock_err(d, LOCK_SH | LOCK_NB);
	check(r == 0, "LOCK_SH|LOCK_NB through a dup converts", "got %d", r);
	fd_locks(a, got, sizeof(got));
	check(!strcmp(got, "FLOCK:READ"), "fdinfo shows the flock lock", "\"%s\"", got);

	/* Conversion drops the old lock first. */
	r = flock_err(b, LOCK_SH | LOCK_NB);
	c = flock_err(a, LOCK_EX | LOCK_NB);
	fd_locks(a, got, sizeof(got));
	check(r == 0 && c == -EWOULDBLOCK && !got[0],
	      "a failed non-blocking conversion leaves no lock", "sh %d, ex %d, left \"%s\"", r, c,
	      got);

	r = flock_err(a, LOCK_SH | LOCK_EX);
	check(r == -EINVAL, "a bad command", "got %d", r);

	/* A waiter in another process gets the lock when it goes. */
	pid = fork();
	if (pid == 0) {
		int cfd = open_data(O_RDWR);

		/* Only the parent's close may release b. */
		close(b);
		_exit(flock_err(cfd, LOCK_EX) == 0 ? 0 : 1);
	}
	check(wait_asleep(pid, 0), "LOCK_EX waits for a shared lock", "the child did not sleep");
	close(b);
	r = reap(pid);
	check(r == 0, "the closing of the holder lets the waiter in", "exit %d", r);

	c = open(DATA, O_PATH);
	r = flock_err(c, LOCK_SH);
	check(r == -EBADF, "flock on a path descriptor", "got %d", r);
	close(c);
	close(a);
	close(d);
}

static volatile sig_atomic_t lease_sig_fd = -1;

static void on_lease(int sig, siginfo_t *si, void *uc)
{
	lease_sig_fd = si->si_fd;
}

static long long now_ms(void)
{
	return wait_for_now_ns() / 1000000;
}

/* A child that opens DATA with flags and reports the result and the time
 * the open took in milliseconds. */
static pid_t opener(int flags, int *rfd)
{
	int p[2];
	pid_t pid;

	if (pipe(p))
		return -1;
	pid = fork();
	if (pid == 0) {
		long long t0 = now_ms();
		int fd = open(DATA, flags), err = fd < 0 ? -errno : 0;

		close(p[0]);
		child_say(p[1], err);
		child_say(p[1], (int)(now_ms() - t0));
		_exit(0);
	}
	close(p[1]);
	*rfd = p[0];
	return pid;
}

static void check_leases(void)
{
	struct sigaction sa = { .sa_sigaction = on_lease, .sa_flags = SA_SIGINFO | SA_RESTART };
	int fd, w, r, rfd, ms;
	char buf[4096];
	pid_t pid;

	sigaction(SIGRTMIN, &sa, NULL);
	fd = open_data(O_RDONLY);

	w = open_data(O_WRONLY);
	r = fcntl(fd, F_SETLEASE, F_RDLCK) ? -errno : 0;
	check(r == -EAGAIN, "no read lease while the file is open for writing", "got %d", r);
	close(w);

	r = fcntl(fd, F_SETSIG, SIGRTMIN) | fcntl(fd, F_SETLEASE, F_RDLCK);
	check(r == 0 && fcntl(fd, F_GETLEASE) == F_RDLCK, "F_SETLEASE F_RDLCK",
	      "set %d, get %d", r, fcntl(fd, F_GETLEASE));
	{
		char got[128];

		fd_locks(fd, got, sizeof(got));
		check(strstr(got, "LEASE:ACTIVE") != NULL, "fdinfo shows the lease", "\"%s\"", got);
	}

	/* Readers do not break a read lease. */
	pid = opener(O_RDONLY, &rfd);
	r = child_result(rfd);
	check(r >= 0 && fcntl(fd, F_GETLEASE) == F_RDLCK, "a reader opens at once", "open %d", r);
	reap(pid);
	close(rfd);

	pid = opener(O_WRONLY | O_NONBLOCK, &rfd);
	r = child_result(rfd);
	check(r == -EWOULDBLOCK, "a non-blocking breaking open", "got %d", r);
	reap(pid);
	close(rfd);
	WAIT_FOR(lease_sig_fd == fd);
	check(lease_sig_fd == fd && fcntl(fd, F_GETLEASE) == F_UNLCK,
	      "the holder gets the F_SETSIG signal with si_fd", "si_fd %d, lease %d",
	      (int)lease_sig_fd, fcntl(fd, F_GETLEASE));
	fcntl(fd, F_SETLEASE, F_UNLCK);

	/* A writer waits until the holder gives the lease up. */
	lease_sig_fd = -1;
	/* Giving a lease up resets the file's signal. */
	fcntl(fd, F_SETSIG, SIGRTMIN);
	fcntl(fd, F_SETLEASE, F_RDLCK);
	pid = opener(O_WRONLY, &rfd);
	WAIT_FOR(lease_sig_fd == fd);
	check(wait_asleep(pid, 0) && lease_sig_fd == fd, "a writer waits for the lease",
	      "si_fd %d", (int)lease_sig_fd);
	read_text("/proc/locks", buf, sizeof(buf));
	check(strstr(buf, "LEASE  BREAKING  READ  ") && strstr(buf, " -> LEASE  BREAKER   WRITE ") &&
	      strstr(buf, " <none>:0 0 EOF\n"),
	      "/proc/locks lists the breaking lease and its breaker", "\n%s", buf);
	fcntl(fd, F_SETLEASE, F_UNLCK);
	r = child_result(rfd);
	check(r >= 0, "the writer opens once the lease is released", "got %d", r);
	reap(pid);
	close(rfd);

	/* A holder that never answers loses the lease at the deadline. */
	write_text("/proc/sys/fs/lease-break-time", "1");
	fcntl(fd, F_SETSIG, SIGRTMIN);
	fcntl(fd, F_SETLEASE, F_RDLCK);
	pid = opener(O_WRONLY, &rfd);
	r = child_result(rfd);
	ms = child_result(rfd);
	check(r >= 0 && ms >= 500 && fcntl(fd, F_GETLEASE) == F_UNLCK,
	      "with lease-break-time 1 the opener proceeds after a second", "open %d after %d ms",
	      r, ms);
	reap(pid);
	close(rfd);
	write_text("/proc/sys/fs/lease-break-time", "45");

	fcntl(fd, F_SETSIG, SIGRTMIN);
	fcntl(fd, F_SETLEASE, F_RDLCK);
	write_text("/proc/sys/fs/leases-enable", "0");
	r = fcntl(fd, F_SETLEASE, F_UNLCK) ? -errno : 0;
	check(r == 0, "an existing lease can be released with leases-enable 0", "got %d", r);
	r = fcntl(fd, F_SETLEASE, F_RDLCK) ? -errno : 0;
	check(r == -EINVAL, "leases-enable 0 refuses a new lease", "got %d", r);
	write_text("/proc/sys/fs/leases-enable", "1");
	r = fcntl(fd, F_SETLEASE, F_UNLCK) ? -errno : 0;
	check(r == -EAGAIN, "releasing no lease", "got %d", r);
	close(fd);

	fd = open("/", O_RDONLY | O_DIRECTORY);
	r = fcntl(fd, F_SETLEASE, F_RDLCK) ? -errno : 0;
	check(r == -EINVAL, "no lease on a directory", "got %d", r);
	close(fd);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	close(open_data(O_RDWR));
	check_ranges();
	check_errors();
	check_conflict_and_wait();
	check_deadlock();
	check_owners();
	check_flock();
	check_leases();
	unlink(DATA);
	return tap_end();
}
