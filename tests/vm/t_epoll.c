/* epoll as a program sees it: creation, the control errors, loops and
 * nesting depth, level, edge and one-shot reporting on a pipe, exclusive
 * wake-ups between threads, the wake-up bit without the privilege, the
 * per-user watch limit, timeouts, signals and the temporary mask, a
 * closed file leaving the set, and the fdinfo lines. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

static long voluntary_switches(void)
{
	struct rusage ru;

	getrusage(RUSAGE_THREAD, &ru);
	return ru.ru_nvcsw;
}

static void is(long got, long want, const char *name)
{
	check(got == want, name, "got %ld, want %ld", got, want);
}

static int ctl(int ep, int op, int fd, uint32_t events, uint64_t data)
{
	struct epoll_event ev = { .events = events, .data.u64 = data };

	return epoll_ctl(ep, op, fd, &ev) ? -errno : 0;
}

/* One wait of at most 8 events: the count (or -errno), the first event. */
static int wait1(int ep, int timeout, struct epoll_event *first)
{
	struct epoll_event evs[8];
	int n = epoll_wait(ep, evs, 8, timeout);

	if (n < 0)
		return -errno;
	if (n > 0 && first)
		*first = evs[0];
	return n;
}

static char fdinfo[4096];

static const char *read_fdinfo(int fd)
{
	char path[64];

	snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", fd);
	if (read_text(path, fdinfo, sizeof(fdinfo)) < 0)
		fdinfo[0] = 0;
	return fdinfo;
}

static void test_create(void)
{
	int a, b;

	/* The library's epoll_create may not pass the size on. */
	errno = 0;
	check(syscall(SYS_epoll_create, 0) == -1 && errno == EINVAL, "epoll_create(0) is EINVAL", "errno %d",
	      errno);
	a = syscall(SYS_epoll_create, 1);
	b = syscall(SYS_epoll_create, 100000);
	check(a >= 0 && b >= 0, "epoll_create(1) and (100000) succeed", "%d %d errno %d", a, b, errno);
	close(a);
	close(b);
	errno = 0;
	check(syscall(SYS_epoll_create1, 1) == -1 && errno == EINVAL, "epoll_create1 with a flag but O_CLOEXEC",
	      "errno %d", errno);
	a = epoll_create1(EPOLL_CLOEXEC);
	check(a >= 0 && fcntl(a, F_GETFD) == FD_CLOEXEC, "epoll_create1(O_CLOEXEC) marks the descriptor",
	      "fd %d flags %d", a, fcntl(a, F_GETFD));
	char link[64] = "";
	char path[64];
	snprintf(path, sizeof(path), "/proc/self/fd/%d", a);
	readlink(path, link, sizeof(link) - 1);
	check(!strcmp(link, "anon_inode:[eventpoll]"), "the set's name", "'%s'", link);
	check(fcntl(a, F_GETFL) & O_RDWR, "the set is open read-write", "%#x", fcntl(a, F_GETFL));
	close(a);
}

static void test_ctl_errors(void)
{
	int ep = epoll_create1(0), p[2];
	int r;

	pipe(p);
	is(ctl(ep, EPOLL_CTL_ADD, ep, EPOLLIN, 0), -EINVAL, "a set added to itself is EINVAL");
	is(ctl(p[0], EPOLL_CTL_ADD, p[1], EPOLLIN, 0), -EINVAL, "a non-epoll descriptor is EINVAL");
	is(ctl(ep, EPOLL_CTL_ADD, 999, EPOLLIN, 0), -EBADF, "a closed target is EBADF");
	is(ctl(999, EPOLL_CTL_ADD, p[0], EPOLLIN, 0), -EBADF, "a closed set is EBADF");
	errno = 0;
	r = epoll_ctl(ep, EPOLL_CTL_ADD, p[0], (struct epoll_event *)8);
	check(r == -1 && errno == EFAULT, "an unreadable event is EFAULT", "errno %d", errno);
	is(ctl(ep, EPOLL_CTL_ADD, p[0], EPOLLIN, 1), 0, "add");
	is(ctl(ep, EPOLL_CTL_ADD, p[0], EPOLLIN, 1), -EEXIST, "adding twice is EEXIST");
	is(ctl(ep, EPOLL_CTL_MOD, p[1], EPOLLOUT, 1), -ENOENT, "modifying an absent item is ENOENT");
	is(ctl(ep, EPOLL_CTL_DEL, p[1], 0, 0), -ENOENT, "deleting an absent item is ENOENT");
	is(ctl(ep, 7, p[0], EPOLLIN, 1), -EINVAL, "an unknown operation is EINVAL");
	int regular = open("/init", O_RDONLY);
	is(ctl(ep, EPOLL_CTL_ADD, regular, EPOLLIN, 0), -EPERM, "a file without a poll operation is EPERM");
	close(regular);
	/* Deletion reads no event record. */
	check(epoll_ctl(ep, EPOLL_CTL_DEL, p[0], NULL) == 0, "delete with a null event", "errno %d", errno);
	is(ctl(ep, EPOLL_CTL_ADD, p[1], EPOLLOUT | EPOLLEXCLUSIVE, 2), 0, "an exclusive add");
	is(ctl(ep, EPOLL_CTL_MOD, p[1], EPOLLOUT | EPOLLEXCLUSIVE, 2), -EINVAL,
	   "EPOLLEXCLUSIVE with MOD is EINVAL");
	is(ctl(ep, EPOLL_CTL_MOD, p[1], EPOLLOUT, 2), -EINVAL, "modifying an exclusive item is EINVAL");
	is(ctl(ep, EPOLL_CTL_ADD, p[0], EPOLLIN | EPOLLPRI | EPOLLEXCLUSIVE, 0), -EINVAL,
	   "EPOLLEXCLUSIVE with POLLPRI is EINVAL");
	int inner = epoll_create1(0);
	is(ctl(ep, EPOLL_CTL_ADD, inner, EPOLLIN | EPOLLEXCLUSIVE, 0), -EINVAL,
	   "EPOLLEXCLUSIVE on a set is EINVAL");
	struct epoll_event ev = { 0 };
	errno = 0;
	check(epoll_wait(ep, &ev, 0, 0) == -1 && errno == EINVAL, "maxevents 0 is EINVAL", "errno %d", errno);
	errno = 0;
	check(epoll_wait(ep, &ev, 178956971, 0) == -1 && errno == EINVAL, "maxevents 178956971 is EINVAL",
	      "errno %d", errno);
	errno = 0;
	check(epoll_wait(p[0], &ev, 1, 0) == -1 && errno == EINVAL, "waiting on a pipe is EINVAL", "errno %d",
	      errno);
	close(inner);
	close(ep);
	close(p[0]);
	close(p[1]);
}

static void test_loops(void)
{
	int a = epoll_create1(0), b = epoll_create1(0), x[7], i;

	is(ctl(b, EPOLL_CTL_ADD, a, EPOLLIN, 0), 0, "A in B");
	is(ctl(a, EPOLL_CTL_ADD, b, EPOLLIN, 0), -ELOOP, "then B in A is ELOOP");
	close(a);
	close(b);

	/* x[0] watches x[1], ..., x[5] watches x[6]. */
	for (i = 0; i < 7; i++)
		x[i] = epoll_create1(0);
	for (i = 5; i >= 1; i--)
		ctl(x[i], EPOLL_CTL_ADD, x[i + 1], EPOLLIN, 0);
	/* x[1] has five sets nested below it, x[2] four. */
	is(ctl(x[0], EPOLL_CTL_ADD, x[2], EPOLLIN, 0), 0, "four nested levels below are accepted");
	is(ctl(x[0], EPOLL_CTL_ADD, x[1], EPOLLIN, 0), -ELOOP, "five nested levels below are ELOOP");
	for (i = 0; i < 7; i++)
		close(x[i]);
}

/* One file may feed at most 500 wake-up paths of depth 1 (file, set,
 * unwatched set); paths that end in the first set are unlimited. */
static void test_paths(void)
{
	enum { N = 501 };
	int top = epoll_create1(0), free_set = epoll_create1(0), p[2], e[N], i, bad = 0;

	pipe(p);
	for (i = 0; i < N; i++) {
		e[i] = epoll_create1(0);
		bad += e[i] < 0 || ctl(top, EPOLL_CTL_ADD, e[i], EPOLLIN, i) != 0;
	}
	for (i = 0; i < N - 1; i++)
		bad += ctl(e[i], EPOLL_CTL_ADD, p[0], EPOLLIN, 0) != 0;
	is(bad, 0, "500 paths of depth 1 from one file");
	is(ctl(e[N - 1], EPOLL_CTL_ADD, p[0], EPOLLIN, 0), -EINVAL, "a 501st is EINVAL");
	is(ctl(free_set, EPOLL_CTL_ADD, p[0], EPOLLIN, 0), 0, "a path of depth 0 is never refused");
	/* The refused item left nothing behind. */
	is(ctl(e[N - 1], EPOLL_CTL_DEL, p[0], 0, 0), -ENOENT, "the refused item is not in its set");
	for (i = 0; i < N; i++)
		close(e[i]);
	close(top);
	close(free_set);
	close(p[0]);
	close(p[1]);
}

static void test_triggers(void)
{
	int p[2], ep = epoll_create1(0), i, n;
	struct epoll_event ev = { 0 };
	char buf[16];

	pipe(p);
	ctl(ep, EPOLL_CTL_ADD, p[0], EPOLLIN, 0x1122334455667788ull);
	is(wait1(ep, 0, NULL), 0, "an empty pipe reports nothing");
	write(p[1], "ab", 2);
	for (i = 0, n = 0; i < 3; i++)
		n += wait1(ep, 0, &ev) == 1 && ev.events == EPOLLIN && ev.data.u64 == 0x1122334455667788ull;
	check(n == 3, "level-triggered reports every wait", "%d of 3", n);
	read(p[0], buf, 1);
	is(wait1(ep, 0, NULL), 1, "still reported while data is left");
	read(p[0], buf, 1);
	is(wait1(ep, 0, NULL), 0, "not reported once drained");

	ctl(ep, EPOLL_CTL_MOD, p[0], EPOLLIN | EPOLLET, 5);
	write(p[1], "a", 1);
	check(wait1(ep, 0, &ev) == 1 && ev.data.u64 == 5, "edge-triggered reports a write", "data %llx",
	      (unsigned long long)ev.data.u64);
	is(wait1(ep, 0, NULL), 0, "and only once");
	write(p[1], "b", 1);
	is(wait1(ep, 0, NULL), 1, "a new write reports again");
	is(wait1(ep, 0, NULL), 0, "once");
	read(p[0], buf, sizeof(buf));

	ctl(ep, EPOLL_CTL_MOD, p[0], EPOLLIN | EPOLLONESHOT, 6);
	write(p[1], "a", 1);
	is(wait1(ep, 0, NULL), 1, "one-shot reports once");
	write(p[1], "b", 1);
	is(wait1(ep, 0, NULL), 0, "then never, even after a write");
	check(strstr(read_fdinfo(ep), "events: 40000000 data:") != NULL,
	      "a fired one-shot item keeps only its control bits", "%s", fdinfo);
	ctl(ep, EPOLL_CTL_MOD, p[0], EPOLLIN | EPOLLONESHOT, 7);
	check(wait1(ep, 0, &ev) == 1 && ev.data.u64 == 7, "until modified", "data %llx",
	      (unsigned long long)ev.data.u64);
	read(p[0], buf, sizeof(buf));

	/* POLLERR and POLLHUP are always asked for. */
	ctl(ep, EPOLL_CTL_MOD, p[0], EPOLLIN, 8);
	close(p[1]);
	check(wait1(ep, 0, &ev) == 1 && ev.events == EPOLLHUP, "a hang-up is reported with only POLLIN asked",
	      "%#x", ev.events);
	close(p[0]);
	close(ep);
}

static void test_nested_and_fault(void)
{
	int p[2], inner = epoll_create1(0), outer = epoll_create1(0);
	struct epoll_event ev = { 0 };
	struct pollfd pf;

	pipe(p);
	ctl(inner, EPOLL_CTL_ADD, p[0], EPOLLIN, 1);
	ctl(outer, EPOLL_CTL_ADD, inner, EPOLLIN, 2);
	pf = (struct pollfd){ inner, POLLIN, 0 };
	is(wait1(outer, 0, NULL), 0, "an idle inner set is not ready to its outer set");
	is(poll(&pf, 1, 0), 0, "nor to poll");
	write(p[1], "a", 1);
	check(wait1(outer, 1000, &ev) == 1 && ev.data.u64 == 2 && ev.events == EPOLLIN,
	      "a ready inner set is reported by the outer one", "%#x", ev.events);
	check(poll(&pf, 1, 0) == 1 && pf.revents == POLLIN, "and is readable to poll", "%#x", pf.revents);

	errno = 0;
	check(epoll_wait(inner, (struct epoll_event *)8, 1, 0) == -1 && errno == EFAULT,
	      "an unwritable event array is EFAULT", "errno %d", errno);
	check(wait1(inner, 0, &ev) == 1 && ev.data.u64 == 1, "the item stays ready after the fault", "data %llx",
	      (unsigned long long)ev.data.u64);
	close(outer);
	close(inner);
	close(p[0]);
	close(p[1]);
}

static void test_closed_file(void)
{
	int p[2], ep = epoll_create1(0), d;
	char want[64], other[64];

	pipe(p);
	d = dup(p[0]);
	ctl(ep, EPOLL_CTL_ADD, p[0], EPOLLIN, 0xab);
	ctl(ep, EPOLL_CTL_ADD, p[1], EPOLLOUT | EPOLLET, 0xcd);
	snprintf(want, sizeof(want), "tfd: %8d events: %8x data: %16llx\n", p[0], EPOLLIN | EPOLLERR | EPOLLHUP,
		 0xabull);
	snprintf(other, sizeof(other), "tfd: %8d events: %8x data: %16llx\n", p[1],
		 EPOLLOUT | EPOLLERR | EPOLLHUP | EPOLLET, 0xcdull);
	check(strstr(read_fdinfo(ep), want) != NULL && strstr(fdinfo, other) != NULL, "fdinfo lists the items",
	      "%s", fdinfo);
	/* Another descriptor still holds the open file: the item stays. */
	close(p[0]);
	write(p[1], "a", 1);
	check(strstr(read_fdinfo(ep), want) != NULL, "closing one of two descriptors keeps the item", "%s",
	      fdinfo);
	/* The last one goes: so does the item. */
	close(d);
	check(strstr(read_fdinfo(ep), want) == NULL && strstr(fdinfo, other),
	      "a set forgets a file that was released", "%s", fdinfo);
	struct epoll_event ev = { 0 };
	int n = wait1(ep, 0, &ev);
	check(n == 1 && ev.data.u64 == 0xcd, "and reports only what is left", "%d %llx", n,
	      (unsigned long long)ev.data.u64);
	close(p[1]);
	check(strstr(read_fdinfo(ep), "tfd:") == NULL, "no item after both ends went", "%s", fdinfo);
	close(ep);
}

static void on_sig(int sig)
{
}

static void test_waits(void)
{
	int ep = epoll_create1(0), p[2];
	struct timespec t0;
	struct epoll_event ev = { 0 };
	long ms;

	pipe(p);
	ctl(ep, EPOLL_CTL_ADD, p[0], EPOLLIN, 0);
	/* At once: the thread never gave the processor up to wait. */
	long sw = voluntary_switches();
	check(wait1(ep, 0, NULL) == 0 && voluntary_switches() == sw, "timeout 0 returns at once",
	      "%ld switches", voluntary_switches() - sw);
	clock_gettime(CLOCK_MONOTONIC, &t0);
	ms = (wait1(ep, 100, NULL) == 0) ? ms_since(&t0) : -1;
	check(ms >= 90, "a 100 ms timeout waits", "%ld ms", ms);

	struct sigaction sa = { .sa_handler = on_sig };
	sigaction(SIGALRM, &sa, NULL);
	sigaction(SIGUSR1, &sa, NULL);
	alarm(1);
	errno = 0;
	check(epoll_wait(ep, &ev, 1, -1) == -1 && errno == EINTR, "a signal interrupts an endless wait",
	      "errno %d", errno);

	/* SIGUSR1 blocked and pending: the temporary mask lets it in. */
	sigset_t usr1, old, now;
	sigemptyset(&usr1);
	sigaddset(&usr1, SIGUSR1);
	sigprocmask(SIG_BLOCK, &usr1, &old);
	kill(getpid(), SIGUSR1);
	sigset_t open_mask;
	sigemptyset(&open_mask);
	errno = 0;
	check(epoll_pwait(ep, &ev, 1, 5000, &open_mask) == -1 && errno == EINTR,
	      "epoll_pwait's mask lets a blocked signal in", "errno %d", errno);
	sigprocmask(SIG_BLOCK, NULL, &now);
	is(sigismember(&now, SIGUSR1), 1, "the old mask is back afterwards");
	/* A mask that keeps it blocked: the wait runs its time. */
	kill(getpid(), SIGUSR1);
	check(epoll_pwait(ep, &ev, 1, 50, &usr1) == 0, "a mask that blocks it lets the wait time out",
	      "errno %d", errno);
	uint64_t m = 0;
	errno = 0;
	check(syscall(SYS_epoll_pwait, ep, &ev, 1, 0, &m, 4) == -1 && errno == EINVAL,
	      "a signal-set size other than 8 is EINVAL", "errno %d", errno);
	sigprocmask(SIG_SETMASK, &old, NULL);
	close(ep);
	close(p[0]);
	close(p[1]);
}

/* Without CAP_BLOCK_SUSPEND (as an ordinary user) the wake-up bit goes;
 * the per-user watch limit counts over all of that user's sets. */
static int unprivileged_child(void)
{
	int ep = epoll_create1(0), ep2 = epoll_create1(0), p[2], q[2], bad = 0;
	char want[64];

	pipe(p);
	pipe(q);
	if (ctl(ep, EPOLL_CTL_ADD, p[0], EPOLLIN | EPOLLWAKEUP, 3))
		bad |= 1;
	snprintf(want, sizeof(want), "tfd: %8d events: %8x data:", p[0], EPOLLIN | EPOLLERR | EPOLLHUP);
	if (!strstr(read_fdinfo(ep), want))
		bad |= 2;
	if (ctl(ep, EPOLL_CTL_ADD, p[1], EPOLLOUT, 0) || ctl(ep2, EPOLL_CTL_ADD, q[0], EPOLLIN, 0))
		bad |= 4;
	if (ctl(ep2, EPOLL_CTL_ADD, q[1], EPOLLOUT, 0) != -ENOSPC)
		bad |= 8;
	/* A deleted item gives its place back. */
	if (ctl(ep, EPOLL_CTL_DEL, p[1], 0, 0) || ctl(ep2, EPOLL_CTL_ADD, q[1], EPOLLOUT, 0))
		bad |= 16;
	return bad;
}

static void test_unprivileged(void)
{
	static const char *knob = "/proc/sys/fs/epoll/max_user_watches";
	char old[32] = "";
	int st = -1;
	pid_t pid;

	read_text(knob, old, sizeof(old));
	check(atol(old) > 1000, "a default watch limit", "'%s'", old);
	write_text(knob, "3");
	pid = fork();
	if (pid == 0) {
		/* Dumpable again, so that /proc/self stays readable. */
		if (setgid(4242) || setuid(4242) || prctl(PR_SET_DUMPABLE, 1))
			_exit(64);
		_exit(unprivileged_child());
	}
	waitpid(pid, &st, 0);
	write_text(knob, old);
	check(WIFEXITED(st) && !(WEXITSTATUS(st) & 3), "EPOLLWAKEUP without CAP_BLOCK_SUSPEND is dropped",
	      "status %#x", st);
	check(WIFEXITED(st) && !(WEXITSTATUS(st) & 12), "past max_user_watches is ENOSPC", "status %#x", st);
	check(WIFEXITED(st) && !(WEXITSTATUS(st) & 16), "a deleted item frees its watch", "status %#x", st);
}

static char sources[16384];

/* The active count of the wake-up source name, or -1 when there is none. */
static long source_active_count(const char *name)
{
	char key[64];
	const char *line;
	long count;

	snprintf(key, sizeof(key), "\n%s ", name);
	if (read_text("/sys/kernel/debug/wakeup_sources", sources, sizeof(sources)) <= 0)
		return -2;
	line = strstr(sources, key);
	if (!line || sscanf(line + strlen(key), " %ld", &count) != 1)
		return -1;
	return count;
}

/* With the privilege, EPOLLWAKEUP gives the item a source named after the
 * watched file, active once the item is ready, and the set one named
 * "eventpoll"; both go with the set. */
static void test_wakeup_sources(void)
{
	int ep = epoll_create1(0), f;
	char want[64];
	long n;

	mount("debugfs", "/sys/kernel/debug", "debugfs", 0, NULL);
	unlink("/ep_fifo");
	if (mkfifo("/ep_fifo", 0600) || (f = open("/ep_fifo", O_RDWR | O_NONBLOCK)) < 0) {
		check(0, "a FIFO to watch", "errno %d", errno);
		return;
	}
	is(ctl(ep, EPOLL_CTL_ADD, f, EPOLLIN | EPOLLWAKEUP, 0), 0, "a wake-up item is added");
	snprintf(want, sizeof(want), "events: %8x", EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLWAKEUP);
	check(strstr(read_fdinfo(ep), want) != NULL, "EPOLLWAKEUP stays with the privilege", "%s", fdinfo);
	is(source_active_count("ep_fifo"), 0, "the item's source is named after the file, not yet active");
	check(source_active_count("eventpoll") >= 0, "the set has a source", "%ld",
	      source_active_count("eventpoll"));
	write(f, "a", 1);
	n = source_active_count("ep_fifo");
	check(n >= 1, "a ready item keeps the system awake", "active count %ld", n);
	is(wait1(ep, 0, NULL), 1, "a wake-up item reports");
	close(ep);
	is(source_active_count("ep_fifo"), -1, "the item's source goes with the set");
	is(source_active_count("eventpoll"), -1, "and so does the set's");
	close(f);
	unlink("/ep_fifo");
}

struct waiter {
	int ep;
	volatile int got;
	volatile pid_t tid;
	volatile int done;
};

static void *wait_thread(void *arg)
{
	struct waiter *w = arg;

	w->tid = (pid_t)syscall(SYS_gettid);
	w->got = wait1(w->ep, -1, NULL);
	w->done = 1;
	return NULL;
}

/* Whether the waiter sleeps in its wait with nothing ready in its set. */
static int passed_over(struct waiter *w)
{
	struct pollfd p = { w->ep, POLLIN, 0 };

	return (asleep_in(getpid(), w->tid, SYS_epoll_pwait, w->ep) ||
		asleep_in(getpid(), w->tid, SYS_epoll_wait, w->ep)) &&
	       poll(&p, 1, 0) == 0 && !w->done;
}

/* Two threads, each waiting on its own set over one pipe: one write
 * wakes both sets, unless they registered exclusively: then one.  The
 * write comes once both sleep in their waits; a thread still waiting
 * after the count is ended by a signal. */
static int woken_sets(uint32_t flag)
{
	struct sigaction sa = { .sa_handler = on_sig };
	int p[2], i, n = 0;
	struct waiter w[2];
	pthread_t t[2];
	char buf[4];

	sigaction(SIGUSR1, &sa, NULL);
	pipe(p);
	for (i = 0; i < 2; i++) {
		w[i].ep = epoll_create1(0);
		w[i].got = -100;
		w[i].tid = 0;
		w[i].done = 0;
		ctl(w[i].ep, EPOLL_CTL_ADD, p[0], EPOLLIN | EPOLLET | flag, i);
		pthread_create(&t[i], NULL, wait_thread, &w[i]);
	}
	for (i = 0; i < 2; i++)
		if (WAIT_FOR(w[i].tid))
			WAIT_FOR(asleep_in(getpid(), w[i].tid, SYS_epoll_pwait, w[i].ep) ||
				 asleep_in(getpid(), w[i].tid, SYS_epoll_wait, w[i].ep));
	write(p[1], "x", 1);
	WAIT_FOR(w[0].done || w[1].done);
	if (flag & EPOLLEXCLUSIVE) {
		/* The write's wake-ups all ran before it returned: a set that
		 * was passed over has nothing ready and its thread sleeps on,
		 * while one that got the event too wakes its thread, which
		 * takes it.  Either is waited for, whatever the host's pace. */
		WAIT_FOR((w[0].done && w[1].done) || (w[0].done && passed_over(&w[1])) ||
			 (w[1].done && passed_over(&w[0])));
	} else {
		WAIT_FOR(w[0].done && w[1].done);
	}
	for (i = 0; i < 2; i++)
		n += w[i].done && w[i].got == 1;
	for (i = 0; i < 2; i++) {
		if (!w[i].done)
			pthread_kill(t[i], SIGUSR1);
		pthread_join(t[i], NULL);
	}
	read(p[0], buf, sizeof(buf));
	for (i = 0; i < 2; i++)
		close(w[i].ep);
	close(p[0]);
	close(p[1]);
	return n;
}

static void test_exclusive(void)
{
	int n = woken_sets(0);

	check(n == 2, "a write wakes both sets", "%d woken", n);
	n = woken_sets(EPOLLEXCLUSIVE);
	check(n == 1, "with EPOLLEXCLUSIVE it wakes one", "%d woken", n);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	test_create();
	test_ctl_errors();
	test_loops();
	test_paths();
	test_triggers();
	test_nested_and_fault();
	test_closed_file();
	test_waits();
	test_unprivileged();
	test_wakeup_sources();
	test_exclusive();
	return tap_end();
}
