/* Timer descriptors from a freestanding i386 program: settime and gettime
 * take and give the 16-byte itimerspec of 32-bit programs (and write no
 * byte past it), the expiration count reads as 8 bytes, and the checks of
 * the native calls hold.  Each failed check prints a line; the exit status
 * is the number of failures. */
#define IA32_PROG "t_timerfd_ia32"
#include "ia32.h"

#define NR_exit			1
#define NR_read			3
#define NR_write		4
#define NR_close		6
#define NR_nanosleep		162
#define NR_poll			168
#define NR_clock_gettime	265
#define NR_timerfd_create	322
#define NR_timerfd_settime	325
#define NR_timerfd_gettime	326

#define EINVAL		22
#define EAGAIN		11
#define CLOCK_MONOTONIC	1
#define O_NONBLOCK	0x800
#define POLLIN		1
#define MS		1000000

struct ts32 {
	s32 sec;
	s32 nsec;
};

struct its32 {
	struct ts32 interval;
	struct ts32 value;
};

struct pollfd32 {
	s32 fd;
	short events;
	short revents;
};

static long long now_ns(void)
{
	struct ts32 t;

	sys(NR_clock_gettime, CLOCK_MONOTONIC, (long)&t, 0, 0);
	return (long long)t.sec * 1000000000LL + t.nsec;
}

/* Whole milliseconds from a to b (no 64-bit division here: nothing links
 * the compiler's helpers; spans past 2 s count as 2000 ms). */
static long ms_between(long long a, long long b)
{
	long long d = b - a;

	if (d > 2000000000LL)
		return 2000;
	return (long)d / MS;
}

static void sleep_ms(int ms)
{
	struct ts32 t = { 0, ms * MS };

	sys(NR_nanosleep, (long)&t, 0, 0, 0);
}

int main(void)
{
	struct its32 set = { { 0, 1 * MS }, { 0, 1 * MS } };
	struct its32 rec[2];
	u64 ticks[2];
	long fd, ret;

	check(sys(NR_timerfd_create, 2, 0, 0, 0) == -EINVAL, "create on clock 2",
	      sys(NR_timerfd_create, 2, 0, 0, 0));
	fd = sys(NR_timerfd_create, CLOCK_MONOTONIC, O_NONBLOCK, 0, 0);
	check(fd >= 0, "create", fd);
	if (fd < 0)
		return failures;

	/* The old setting of a new timer: zeros, 16 bytes and no more. */
	rec[0].value.sec = 0x5a5a5a5a;
	rec[1].interval.sec = 0x5a5a5a5a;
	long long t0 = now_ns();
	ret = sys(NR_timerfd_settime, fd, 0, (long)&set, (long)&rec[0]);
	long long t1 = now_ns();
	check(ret == 0, "settime", ret);
	check(rec[0].value.sec == 0 && rec[0].value.nsec == 0 && rec[0].interval.nsec == 0,
	      "old setting of a new timer", rec[0].value.sec);
	check(rec[1].interval.sec == 0x5a5a5a5a, "settime wrote past its old record",
	      rec[1].interval.sec);

	sleep_ms(10);
	long long t2 = now_ns();
	ticks[1] = 0x5a5a5a5a5a5a5a5aULL;
	ret = sys(NR_read, fd, (long)ticks, 16, 0);
	long long t3 = now_ns();
	check(ret == 8, "read returns 8 bytes", ret);
	check(ticks[1] == 0x5a5a5a5a5a5a5a5aULL, "read wrote past the count", (long)ticks[1]);
	check(ticks[0] >= (u64)ms_between(t1, t2), "count below the periods passed", (long)ticks[0]);
	check(ticks[0] <= (u64)ms_between(t0, t3), "count above the periods passed", (long)ticks[0]);
	check(sys(NR_read, fd, (long)ticks, 4, 0) == -EINVAL, "4-byte read", 0);

	rec[1].interval.sec = 0x5a5a5a5a;
	ret = sys(NR_timerfd_gettime, fd, (long)&rec[0], 0, 0);
	check(ret == 0, "gettime", ret);
	check(rec[0].interval.sec == 0 && rec[0].interval.nsec == 1 * MS, "gettime period",
	      rec[0].interval.nsec);
	check(rec[0].value.sec == 0 && rec[0].value.nsec >= 0 && rec[0].value.nsec <= 1 * MS,
	      "gettime remaining", rec[0].value.nsec);
	check(rec[1].interval.sec == 0x5a5a5a5a, "gettime wrote past its record",
	      rec[1].interval.sec);

	set.value.nsec = 1000000000;
	check(sys(NR_timerfd_settime, fd, 0, (long)&set, 0) == -EINVAL, "1,000,000,000 ns", 0);
	check(sys(NR_timerfd_settime, fd, 4, (long)&set, 0) == -EINVAL, "flags 4", 0);

	/* Disarm: the old period comes back. */
	set.value.nsec = 0;
	set.interval.nsec = 0;
	ret = sys(NR_timerfd_settime, fd, 0, (long)&set, (long)&rec[0]);
	check(ret == 0 && rec[0].interval.nsec == 1 * MS, "disarm returns the old period",
	      rec[0].interval.nsec);
	sys(NR_read, fd, (long)ticks, 8, 0);
	check(sys(NR_read, fd, (long)ticks, 8, 0) == -EAGAIN, "disarmed: EAGAIN", 0);

	/* A one-shot timer wakes poll. */
	set.value.nsec = 20 * MS;
	sys(NR_timerfd_settime, fd, 0, (long)&set, 0);
	struct pollfd32 p = { (s32)fd, POLLIN, 0 };
	ret = sys(NR_poll, (long)&p, 1, 5000, 0);
	check(ret == 1 && p.revents == POLLIN, "poll wakes at the expiry", p.revents);
	check(sys(NR_read, fd, (long)ticks, 8, 0) == 8 && ticks[0] == 1, "one-shot count",
	      (long)ticks[0]);
	sys(NR_close, fd, 0, 0, 0);
	return failures;
}
