/* Timer descriptors as a program sees them: the clocks and flags accepted,
 * the alarm clocks' capability, expiration counts of periodic, one-shot and
 * absolute timers (bounded by the times measured around them, since the
 * emulated machine runs unevenly), disarming, the set-ticks ioctl,
 * cancel-on-set after the real-time clock is set, poll, and the fdinfo
 * text. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <kovra/timerfd.h>

#define MS 1000000LL

static long long now_ns(clockid_t clk)
{
	struct timespec t;

	clock_gettime(clk, &t);
	return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static struct itimerspec its(long long value_ns, long long interval_ns)
{
	struct itimerspec t;

	t.it_value.tv_sec = value_ns / 1000000000LL;
	t.it_value.tv_nsec = value_ns % 1000000000LL;
	t.it_interval.tv_sec = interval_ns / 1000000000LL;
	t.it_interval.tv_nsec = interval_ns % 1000000000LL;
	return t;
}

static long long ts_ns(const struct timespec *t)
{
	return t->tv_sec * 1000000000LL + t->tv_nsec;
}

/* One read of the count: the count, or -errno. */
static long long read_ticks(int fd)
{
	uint64_t v = 0;
	ssize_t n = read(fd, &v, sizeof(v));

	if (n < 0)
		return -errno;
	return n == sizeof(v) ? (long long)v : -1000 - n;
}

/* One read whose result is want (a count, or -errno). */
static void check_read(int fd, long long want, const char *name)
{
	long long r = read_ticks(fd);

	check(r == want, name, "read gave %lld, want %lld", r, want);
}

static void sleep_ns(long long ns)
{
	struct timespec t = { ns / 1000000000LL, ns % 1000000000LL };

	while (nanosleep(&t, &t) && errno == EINTR)
		;
}

static void test_create(void)
{
	static const struct {
		int clock, flags, err;
		const char *name;
	} cases[] = {
		{ CLOCK_PROCESS_CPUTIME_ID, 0, EINVAL, "clock 2" },
		{ CLOCK_MONOTONIC_RAW, 0, EINVAL, "clock 4" },
		{ CLOCK_TAI, 0, EINVAL, "clock 11" },
		{ -1, 0, EINVAL, "clock -1" },
		{ CLOCK_MONOTONIC, O_RDWR, EINVAL, "flag O_RDWR" },
		{ CLOCK_MONOTONIC, 0x4, EINVAL, "flag 0x4" },
		{ CLOCK_REALTIME, 0, 0, "clock 0" },
		{ CLOCK_MONOTONIC, 0, 0, "clock 1" },
		{ CLOCK_BOOTTIME, 0, 0, "clock 7" },
		{ CLOCK_REALTIME_ALARM, 0, 0, "clock 8 with CAP_WAKE_ALARM" },
		{ CLOCK_BOOTTIME_ALARM, 0, 0, "clock 9 with CAP_WAKE_ALARM" },
	};
	char name[80];

	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int fd;

		errno = 0;
		fd = timerfd_create(cases[i].clock, cases[i].flags);
		snprintf(name, sizeof(name), "timerfd_create %s", cases[i].name);
		if (cases[i].err)
			check(fd == -1 && errno == cases[i].err, name, "fd %d errno %d", fd, errno);
		else
			check(fd >= 0, name, "errno %d", errno);
		if (fd >= 0)
			close(fd);
	}

	int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
	char link[64], path[64];
	ssize_t n;

	check(fd >= 0, "timerfd_create non-blocking, close-on-exec", "errno %d", errno);
	if (fd < 0)
		return;
	check(fcntl(fd, F_GETFL) == (O_RDWR | O_NONBLOCK), "file flags O_RDWR|O_NONBLOCK", "%#x",
	      fcntl(fd, F_GETFL));
	check(fcntl(fd, F_GETFD) == FD_CLOEXEC, "descriptor close-on-exec", "%d",
	      fcntl(fd, F_GETFD));
	snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
	n = readlink(path, link, sizeof(link) - 1);
	link[n > 0 ? n : 0] = 0;
	check(strcmp(link, "anon_inode:[timerfd]") == 0, "named anon_inode:[timerfd]", "%s", link);
	close(fd);
}

/* Without CAP_WAKE_ALARM the alarm clocks are refused, at creation and
 * when a descriptor made with the capability is armed. */
static void test_alarm_capability(void)
{
	int fd = timerfd_create(CLOCK_BOOTTIME_ALARM, 0);
	pid_t pid = fork();

	if (pid == 0) {
		struct itimerspec t = its(1000 * MS, 0);
		int bad = 0;

		if (setuid(65534))
			_exit(99);
		errno = 0;
		if (timerfd_create(CLOCK_REALTIME_ALARM, 0) != -1 || errno != EPERM)
			bad |= 1;
		errno = 0;
		if (timerfd_create(CLOCK_BOOTTIME_ALARM, 0) != -1 || errno != EPERM)
			bad |= 2;
		errno = 0;
		if (timerfd_settime(fd, 0, &t, NULL) != -1 || errno != EPERM)
			bad |= 4;
		if (timerfd_create(CLOCK_MONOTONIC, 0) < 0)
			bad |= 8;
		_exit(bad);
	}
	int status = -1;

	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "alarm clocks without CAP_WAKE_ALARM: EPERM", "status %#x (bits: 1 create 8, "
	      "2 create 9, 4 settime, 8 monotonic refused)", status);
	close(fd);
}

static void test_settime_errors(void)
{
	int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
	int p[2];
	struct itimerspec t = its(0, 0), bad;

	errno = 0;
	check(timerfd_settime(fd, 0x4, &t, NULL) == -1 && errno == EINVAL, "settime flags 0x4",
	      "errno %d", errno);
	bad = t;
	bad.it_value.tv_nsec = 1000000000;
	errno = 0;
	check(timerfd_settime(fd, 0, &bad, NULL) == -1 && errno == EINVAL,
	      "settime value 1,000,000,000 ns", "errno %d", errno);
	bad = t;
	bad.it_interval.tv_nsec = -1;
	errno = 0;
	check(timerfd_settime(fd, 0, &bad, NULL) == -1 && errno == EINVAL,
	      "settime interval -1 ns", "errno %d", errno);
	bad = t;
	bad.it_value.tv_sec = -1;
	errno = 0;
	check(timerfd_settime(fd, 0, &bad, NULL) == -1 && errno == EINVAL,
	      "settime value -1 s", "errno %d", errno);

	pipe(p);
	errno = 0;
	check(timerfd_settime(p[0], 0, &t, NULL) == -1 && errno == EINVAL,
	      "settime on a pipe", "errno %d", errno);
	errno = 0;
	check(timerfd_gettime(p[0], &t) == -1 && errno == EINVAL, "gettime on a pipe", "errno %d",
	      errno);
	close(p[0]);
	close(p[1]);
	errno = 0;
	check(timerfd_gettime(p[0], &t) == -1 && errno == EBADF, "gettime on a closed descriptor",
	      "errno %d", errno);

	/* A record that faults is refused, and so is a bad old pointer (the
	 * new setting then stays in force). */
	errno = 0;
	check(timerfd_settime(fd, 0, (struct itimerspec *)8, NULL) == -1 && errno == EFAULT,
	      "settime with a faulting record", "errno %d", errno);
	t = its(3600 * 1000 * MS, 0);
	errno = 0;
	check(timerfd_settime(fd, 0, &t, (struct itimerspec *)8) == -1 && errno == EFAULT,
	      "settime with a faulting old record", "errno %d", errno);
	check(timerfd_gettime(fd, &t) == 0 && t.it_value.tv_sec > 3500,
	      "that setting stays in force", "%lld s", (long long)t.it_value.tv_sec);
	close(fd);
}

static void test_read_errors(void)
{
	int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
	struct itimerspec t = its(3600 * 1000 * MS, 0);
	char small[7];
	uint64_t big[2] = { 0, 0x5a5a5a5a5a5a5a5aULL };

	errno = 0;
	check_read(fd, -EAGAIN, "non-blocking read of a disarmed timer");
	timerfd_settime(fd, 0, &t, NULL);
	check_read(fd, -EAGAIN, "non-blocking read of an unexpired timer");
	errno = 0;
	check(read(fd, small, sizeof(small)) == -1 && errno == EINVAL, "7-byte read", "errno %d",
	      errno);

	uint64_t five = 5;
	check(ioctl(fd, TIMERFD_IOC_SET_TICKS, &five) == 0, "TIMERFD_IOC_SET_TICKS 5", "errno %d",
	      errno);
	check(read(fd, big, sizeof(big)) == 8 && big[0] == 5 && big[1] == 0x5a5a5a5a5a5a5a5aULL,
	      "16-byte read returns 8 bytes: 5", "%llu", (unsigned long long)big[0]);
	check_read(fd, -EAGAIN, "the count is consumed");

	uint64_t zero = 0;
	errno = 0;
	check(ioctl(fd, TIMERFD_IOC_SET_TICKS, &zero) == -1 && errno == EINVAL,
	      "TIMERFD_IOC_SET_TICKS 0", "errno %d", errno);
	errno = 0;
	check(ioctl(fd, TIMERFD_IOC_SET_TICKS, (void *)8) == -1 && errno == EFAULT,
	      "TIMERFD_IOC_SET_TICKS from a faulting address", "errno %d", errno);
	errno = 0;
	check(ioctl(fd, 0x40085401, &five) == -1 && errno == ENOTTY, "another ioctl: ENOTTY",
	      "errno %d", errno);

	/* A count set on an idle descriptor wakes a blocked reader. */
	int fd2 = timerfd_create(CLOCK_MONOTONIC, 0);
	pid_t pid = fork();

	if (pid == 0)
		_exit(read_ticks(fd2) == 3 ? 0 : 1);
	sleep_ns(50 * MS);
	uint64_t three = 3;
	ioctl(fd2, TIMERFD_IOC_SET_TICKS, &three);
	int status = -1;
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "set-ticks wakes a blocked reader",
	      "status %#x", status);
	close(fd2);
	close(fd);
}

/* A periodic 1 ms timer read after about 10 ms: the count is the periods
 * that passed between arming and reading, bounded by the times taken
 * around both, and one read takes them all. */
static void test_periodic(void)
{
	int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
	struct itimerspec t = its(1 * MS, 1 * MS);
	struct pollfd pfd = { fd, POLLIN, 0 };
	long long t0, t1, t2, t3, ticks;

	t0 = now_ns(CLOCK_MONOTONIC);
	timerfd_settime(fd, 0, &t, NULL);
	t1 = now_ns(CLOCK_MONOTONIC);
	sleep_ns(10 * MS);
	check(poll(&pfd, 1, 0) == 1 && pfd.revents == POLLIN, "poll: POLLIN after expiry", "%#x",
	      pfd.revents);
	t2 = now_ns(CLOCK_MONOTONIC);
	ticks = read_ticks(fd);
	t3 = now_ns(CLOCK_MONOTONIC);
	long long lo = (t2 - t1) / MS, hi = (t3 - t0) / MS;
	check(ticks >= lo && ticks <= hi, "periodic 1 ms timer: the periods passed",
	      "%lld ticks, between %lld and %lld ms", ticks, lo, hi);
	/* About 10 when the machine keeps time; generous for emulation. */
	check(ticks >= 5 && (ticks <= 40 || hi > 40), "about 10 after 10 ms", "%lld ticks, %lld ms",
	      ticks, hi);

	/* Re-armed at the read: the next period comes without another
	 * settime, and gettime shows the period. */
	pfd.revents = 0;
	check(poll(&pfd, 1, 5000) == 1, "the next period follows the read", "revents %#x",
	      pfd.revents);
	check(timerfd_gettime(fd, &t) == 0 && ts_ns(&t.it_interval) == 1 * MS &&
	      ts_ns(&t.it_value) <= 1 * MS, "gettime of the running periodic timer",
	      "value %lld interval %lld", ts_ns(&t.it_value), ts_ns(&t.it_interval));

	/* Disarming returns the old period; gettime then reports zeros. */
	struct itimerspec off = its(0, 0), old;
	memset(&old, 0x55, sizeof(old));
	check(timerfd_settime(fd, 0, &off, &old) == 0 && ts_ns(&old.it_interval) == 1 * MS &&
	      ts_ns(&old.it_value) >= 0 && ts_ns(&old.it_value) <= 1 * MS,
	      "it_value 0 disarms and returns the old period", "value %lld interval %lld",
	      ts_ns(&old.it_value), ts_ns(&old.it_interval));
	check(timerfd_gettime(fd, &t) == 0 && ts_ns(&t.it_value) == 0 && ts_ns(&t.it_interval) == 0,
	      "gettime of the disarmed timer: zeros", "value %lld interval %lld", ts_ns(&t.it_value),
	      ts_ns(&t.it_interval));
	check_read(fd, -EAGAIN, "disarming drops the count");
	sleep_ns(5 * MS);
	check_read(fd, -EAGAIN, "a disarmed timer stays quiet");
	close(fd);
}

/* A one-shot relative timer, and absolute ones on the monotonic clock:
 * a blocking read or poll waits for the expiry, and then the timer stays
 * disarmed. */
static void test_oneshot(void)
{
	static const struct {
		clockid_t clock;
		int abs;
		const char *name;
	} cases[] = {
		{ CLOCK_MONOTONIC, 0, "monotonic relative" },
		{ CLOCK_MONOTONIC, 1, "monotonic absolute" },
		{ CLOCK_BOOTTIME, 0, "boot time relative" },
		{ CLOCK_REALTIME, 1, "real time absolute" },
		{ CLOCK_BOOTTIME_ALARM, 0, "boot-time alarm relative" },
		{ CLOCK_REALTIME_ALARM, 1, "real-time alarm absolute" },
	};
	char name[96];

	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		clockid_t base = cases[i].clock == CLOCK_BOOTTIME_ALARM ? CLOCK_BOOTTIME :
				 cases[i].clock == CLOCK_REALTIME_ALARM ? CLOCK_REALTIME :
				 cases[i].clock;
		int fd = timerfd_create(cases[i].clock, 0);
		long long target = now_ns(base) + 30 * MS;
		struct itimerspec t = its(cases[i].abs ? target : 30 * MS, 0);
		long long ticks;

		snprintf(name, sizeof(name), "%s: one expiry after its time", cases[i].name);
		if (fd < 0) {
			check(0, name, "timerfd_create errno %d", errno);
			continue;
		}
		timerfd_settime(fd, cases[i].abs ? TFD_TIMER_ABSTIME : 0, &t, NULL);
		ticks = read_ticks(fd);
		long long after = now_ns(base);
		check(ticks == 1 && after >= target, name,
		      "ticks %lld, %lld ns early", ticks, target - after);
		snprintf(name, sizeof(name), "%s: disarmed after it", cases[i].name);
		check(timerfd_gettime(fd, &t) == 0 && ts_ns(&t.it_value) == 0, name, "value %lld",
		      ts_ns(&t.it_value));
		close(fd);
	}

	/* An absolute time already past fires at once.  (1 ns: the machine
	 * may have been up for less than a second, and a negative time is
	 * refused.) */
	int fd = timerfd_create(CLOCK_MONOTONIC, 0);
	struct itimerspec t = its(1, 0);
	struct pollfd pfd = { fd, POLLIN, 0 };

	check(timerfd_settime(fd, TFD_TIMER_ABSTIME, &t, NULL) == 0, "absolute time in the past: set",
	      "errno %d", errno);
	check(poll(&pfd, 1, 5000) == 1 && read_ticks(fd) == 1, "absolute time in the past: at once",
	      "revents %#x", pfd.revents);

	/* poll sleeps until the expiry (far enough for a slow machine to
	 * look before it). */
	long long t0 = now_ns(CLOCK_MONOTONIC);
	t = its(200 * MS, 0);
	timerfd_settime(fd, 0, &t, NULL);
	pfd.revents = 0;
	check(poll(&pfd, 1, 0) == 0, "poll before the expiry: nothing", "revents %#x", pfd.revents);
	int r = poll(&pfd, 1, 5000);
	long long took = now_ns(CLOCK_MONOTONIC) - t0;
	check(r == 1 && pfd.revents == POLLIN && took >= 200 * MS, "poll wakes at the expiry",
	      "r %d revents %#x after %lld ns", r, pfd.revents, took);

	/* A time too far to represent never comes, on either kind of timer. */
	for (int alarm = 0; alarm < 2; alarm++) {
		int fd2 = timerfd_create(alarm ? CLOCK_BOOTTIME_ALARM : CLOCK_MONOTONIC, TFD_NONBLOCK);
		struct itimerspec far = its(0, 0);

		far.it_value.tv_sec = 0x7fffffffffffffffLL;
		timerfd_settime(fd2, 0, &far, NULL);
		sleep_ns(5 * MS);
		snprintf(name, sizeof(name), "%s timer at the largest time stays armed",
			 alarm ? "alarm" : "monotonic");
		long long r = read_ticks(fd2);

		memset(&far, 0, sizeof(far));
		check(r == -EAGAIN && timerfd_gettime(fd2, &far) == 0 &&
		      far.it_value.tv_sec > 9000000000LL, name, "read %lld, value %lld s", r,
		      (long long)far.it_value.tv_sec);
		close(fd2);
	}
	close(fd);
}

static int set_realtime(long long delta_ns, int with_settimeofday)
{
	struct timespec t;

	clock_gettime(CLOCK_REALTIME, &t);
	long long v = ts_ns(&t) + delta_ns;

	if (with_settimeofday) {
		struct timeval tv = { v / 1000000000LL, (v % 1000000000LL) / 1000 };

		return settimeofday(&tv, NULL);
	}
	t.tv_sec = v / 1000000000LL;
	t.tv_nsec = v % 1000000000LL;
	return clock_settime(CLOCK_REALTIME, &t);
}

/* Cancel-on-set: setting the real-time clock makes an absolute real-time
 * timer armed with it report ECANCELED once, through read, set-ticks and
 * settime, wakes a blocked reader, and leaves the timer armed. */
static void test_cancel_on_set(void)
{
	struct itimerspec t = its(now_ns(CLOCK_REALTIME) + 3600 * 1000 * MS, 0);
	const int cflags = TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET;
	int rd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK);
	int io = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK);
	int st = timerfd_create(CLOCK_REALTIME_ALARM, TFD_NONBLOCK);
	int plain = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK);
	int relative = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK);
	int blocked = timerfd_create(CLOCK_REALTIME, 0);

	timerfd_settime(rd, cflags, &t, NULL);
	timerfd_settime(io, cflags, &t, NULL);
	timerfd_settime(st, cflags, &t, NULL);
	timerfd_settime(plain, TFD_TIMER_ABSTIME, &t, NULL);
	timerfd_settime(blocked, cflags, &t, NULL);
	struct itimerspec rel = its(3600 * 1000 * MS, 0);
	/* Without TFD_TIMER_ABSTIME the cancel flag has no effect. */
	timerfd_settime(relative, TFD_TIMER_CANCEL_ON_SET, &rel, NULL);

	pid_t pid = fork();
	if (pid == 0)
		_exit(read_ticks(blocked) == -ECANCELED ? 0 : 1);
	sleep_ns(50 * MS);

	check(set_realtime(1000 * MS, 0) == 0, "clock_settime", "errno %d", errno);
	check_read(rd, -ECANCELED, "read after clock_settime: ECANCELED");
	check_read(rd, -EAGAIN, "reported once");
	check(timerfd_gettime(rd, &t) == 0 && t.it_value.tv_sec > 3500,
	      "the timer keeps its setting", "%lld s", (long long)t.it_value.tv_sec);
	uint64_t two = 2;
	errno = 0;
	check(ioctl(io, TIMERFD_IOC_SET_TICKS, &two) == -1 && errno == ECANCELED,
	      "set-ticks after the clock was set: ECANCELED", "errno %d", errno);
	check_read(io, -EAGAIN, "set-ticks took the news and set nothing");
	struct itimerspec again = its(now_ns(CLOCK_REALTIME) + 3600 * 1000 * MS, 0);
	errno = 0;
	check(timerfd_settime(st, cflags, &again, NULL) == -1 && errno == ECANCELED,
	      "settime on a real-time alarm after the clock was set: ECANCELED", "errno %d", errno);
	check(timerfd_gettime(st, &t) == 0 && t.it_value.tv_sec > 3500,
	      "that settime still armed the timer", "%lld s", (long long)t.it_value.tv_sec);
	check_read(plain, -EAGAIN, "without cancel-on-set: not told");
	check_read(relative, -EAGAIN, "relative with the cancel flag: not told");
	int status = -1;
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "a blocked reader wakes with ECANCELED", "status %#x", status);

	/* settimeofday tells them too; a fresh arming starts over. */
	timerfd_settime(rd, cflags, &again, NULL);
	check(set_realtime(-1000 * MS, 1) == 0, "settimeofday", "errno %d", errno);
	check_read(rd, -ECANCELED, "read after settimeofday: ECANCELED");
	/* Re-armed without the flag, it leaves the list. */
	timerfd_settime(rd, TFD_TIMER_ABSTIME, &again, NULL);
	set_realtime(0, 0);
	check_read(rd, -EAGAIN, "re-armed without cancel-on-set: not told");

	close(rd);
	close(io);
	close(st);
	close(plain);
	close(relative);
	close(blocked);
}

static int fdinfo(int fd, char *buf, size_t size)
{
	char path[64];

	snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", fd);
	return read_text(path, buf, size);
}

static void test_fdinfo(void)
{
	int fd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK);
	struct itimerspec t = its(now_ns(CLOCK_REALTIME) + 3600 * 1000 * MS, 1500 * MS);
	char buf[512], want[128];
	unsigned long long s, ns;

	timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &t, NULL);
	uint64_t seven = 7;
	ioctl(fd, TIMERFD_IOC_SET_TICKS, &seven);
	fdinfo(fd, buf, sizeof(buf));
	check(strstr(buf, "\nclockid: 0\nticks: 7\nsettime flags: 03\nit_value: (") != NULL,
	      "fdinfo: clock, count and flags 3 as 03", "%s", buf);
	char *v = strstr(buf, "it_value: (");
	check(v && sscanf(v, "it_value: (%llu, %llu)", &s, &ns) == 2 && s >= 3500 && s <= 3600 &&
	      ns < 1000000000ULL, "fdinfo: remaining time", "%s", buf);
	check(strstr(buf, "\nit_interval: (1, 500000000)\n") != NULL, "fdinfo: period", "%s", buf);
	close(fd);

	fd = timerfd_create(CLOCK_BOOTTIME_ALARM, 0);
	fdinfo(fd, buf, sizeof(buf));
	snprintf(want, sizeof(want), "\nclockid: 9\nticks: 0\nsettime flags: 00\nit_value: (0, 0)\n"
		 "it_interval: (0, 0)\n");
	check(strstr(buf, want) != NULL, "fdinfo of a new alarm descriptor", "%s", buf);
	close(fd);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	test_create();
	test_alarm_capability();
	test_settime_errors();
	test_read_errors();
	test_periodic();
	test_oneshot();
	test_cancel_on_set();
	test_fdinfo();
	return tap_end();
}
