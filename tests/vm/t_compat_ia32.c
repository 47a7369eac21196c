/* The time, sleep, wait and resource calls of 32-bit programs, from a
 * freestanding i386 program (musl here is 64-bit only): the 8-byte time
 * records, a nanosleep interrupted by a handled signal (remainder in the
 * 32-bit layout) and one stopped and continued (restarted towards its
 * first end, not for the whole request again), 0xffffffff as the
 * unlimited resource limit, and times() counting
 * at 100 per second.  Each failed check prints a line; the exit status is
 * the number of failures. */
#define IA32_PROG "t_compat_ia32"
#include "ia32.h"

#define NR_exit			1
#define NR_fork			2
#define NR_write		4
#define NR_waitpid		7
#define NR_kill			37
#define NR_times		43
#define NR_setrlimit		75
#define NR_munmap		91
#define NR_setitimer		104
#define NR_wait4		114
#define NR_sysinfo		116
#define NR_nanosleep		162
#define NR_rt_sigreturn		173
#define NR_rt_sigaction		174
#define NR_getrlimit		191
#define NR_mmap2		192
#define NR_clock_gettime	265
#define NR_prlimit64		340

#define SIGKILL		9
#define SIGALRM		14
#define SIGCONT		18
#define SIGSTOP		19
#define EINTR		4
#define RLIMIT_AS	9
#define CLOCK_MONOTONIC	1

struct ts32 {
	s32 sec;
	s32 nsec;
};

struct rlimit32 {
	u32 cur;
	u32 max;
};

struct rlimit64 {
	u64 cur;
	u64 max;
};

static long long now_ns(void)
{
	struct ts32 t[2];

	t[1].sec = 0x5a5a5a5a;
	sys(NR_clock_gettime, CLOCK_MONOTONIC, (long)&t[0], 0, 0);
	/* Eight bytes and no more. */
	check(t[1].sec == 0x5a5a5a5a, "clock_gettime wrote past its record", t[1].sec);
	return (long long)t[0].sec * 1000000000LL + t[0].nsec;
}

static volatile int alarms;

static void on_alarm(int sig)
{
	(void)sig;
	alarms++;
}

static void test_rlimit(void)
{
	struct rlimit32 r = { 0xffffffffu, 0xffffffffu };
	struct rlimit64 r64;

	check(sys(NR_setrlimit, RLIMIT_AS, (long)&r, 0, 0) == 0, "setrlimit unlimited", 0);
	r.cur = r.max = 0;
	check(sys(NR_getrlimit, RLIMIT_AS, (long)&r, 0, 0) == 0, "getrlimit", 0);
	check(r.cur == 0xffffffffu && r.max == 0xffffffffu, "unlimited reads", (long)r.cur);

	/* 0xffffffff given is unlimited, not 4 GiB - 1. */
	r.cur = 0x10000000;
	r.max = 0xffffffffu;
	check(sys(NR_setrlimit, RLIMIT_AS, (long)&r, 0, 0) == 0, "setrlimit", 0);
	check(sys(NR_prlimit64, 0, RLIMIT_AS, 0, (long)&r64) == 0, "prlimit64", 0);
	check(r64.cur == 0x10000000ULL, "soft limit", (long)r64.cur);
	check(r64.max == ~0ULL, "hard limit is unlimited", (long)r64.max);
	r.cur = 0xffffffffu;
	sys(NR_setrlimit, RLIMIT_AS, (long)&r, 0, 0);
}

/* Whole hundredths of a second in ns, without the 64-bit division that
 * a freestanding 32-bit program lacks. */
static long hundredths(long long ns)
{
	long n = 0;

	for (; ns >= 10000000; ns -= 10000000)
		n++;
	return n;
}

static void test_times(void)
{
	u32 buf[4];
	long long t0, t1, t2, t3;
	long c0, c1;
	struct ts32 req = { 0, 400000000 };

	t0 = now_ns();
	c0 = sys(NR_times, (long)buf, 0, 0, 0);
	t1 = now_ns();
	sys(NR_nanosleep, (long)&req, 0, 0, 0);
	t2 = now_ns();
	c1 = sys(NR_times, (long)buf, 0, 0, 0);
	t3 = now_ns();
	/* 100 per second: the monotonic clock's time in ticks, give or take
	 * two ticks of rounding at each end (at the native 250 it would be
	 * two and a half times as many).  The clock is read on both sides of
	 * each times() call, so that a host holding the guest between two
	 * readings widens the range instead of failing it. */
	long lo = hundredths(t2 - t1), hi = hundredths(t3 - t0);
	long got = (long)((u32)c1 - (u32)c0);
	check(got >= lo - 3 && got <= hi + 3, "times ticks", got);
	check(got >= 30, "times ticks over 0.4 s", got);
}

static void test_interrupted_sleep(void)
{
	/* An rt frame (SA_SIGINFO), which the restorer's rt_sigreturn unwinds. */
	struct sigaction32 sa = { (u32)on_alarm, SA_SIGINFO | SA_RESTORER, (u32)restorer, { 0, 0 } };
	struct ts32 itv[4] = { { 0, 0 }, { 0, 100000 }, { 0, 0 }, { 0, 0 } };
	struct ts32 req = { 10, 0 };
	struct ts32 rem[2];
	long ret = 0;

	check(sys(NR_rt_sigaction, SIGALRM, (long)&sa, 0, 8) == 0, "rt_sigaction", 0);
	/* A loaded host may hold the program back until the alarm came before
	 * the sleep began: that try does not count. */
	for (int i = 0; i < 4; i++) {
		alarms = 0;
		/* ITIMER_REAL in 100 ms (the 32-bit itimerval: two 8-byte
		 * timevals). */
		check(sys(NR_setitimer, 0, (long)itv, 0, 0) == 0, "setitimer", 0);
		rem[1].sec = 0x5a5a5a5a;
		if (alarms)
			continue;
		ret = sys(NR_nanosleep, (long)&req, (long)&rem[0], 0, 0);
		break;
	}
	check(ret == -EINTR, "interrupted nanosleep", ret);
	check(alarms == 1, "handler ran", alarms);
	/* About 9.9 s left, in the 8-byte layout. */
	check(rem[0].sec >= 0 && rem[0].sec <= 9 && (rem[0].sec > 0 || rem[0].nsec > 0),
	      "remainder seconds", rem[0].sec);
	check(rem[0].nsec >= 0 && rem[0].nsec < 1000000000, "remainder nanoseconds", rem[0].nsec);
	check(rem[1].sec == 0x5a5a5a5a, "remainder written past its record", rem[1].sec);
}

/* What the sleeping child leaves the parent. */
struct sleep_report {
	long long t0;
	volatile s32 started;
	s32 ret, alarms;
	struct ts32 rem;
};

/* A 10 s sleep stopped for a second and continued, then interrupted by a
 * handled signal: the remainder counts to the sleep's first end.  A
 * restart that slept the whole request again would put the end a second
 * later.  The child reads the clock (t0) just before its call, so the
 * sleep's end is t0 + 10 s, later only by the few instructions until the
 * call fixes it (and the timer's 50 us of slack); the remainder is taken
 * no earlier than the parent's reading t_sig just before the signal, so
 * t_sig + remainder stays below that end however slowly the guest runs.
 * 800 ms are allowed for the call's entry (a loaded host may hold the
 * guest that long; a whole sleep again would be 1.5 s late), and the stop
 * comes half a second after the child is about to call, so that it finds
 * the child asleep (a stop before the call would move the sleep as a
 * whole). */
static void test_restarted_sleep(void)
{
	struct sigaction32 sa = { (u32)on_alarm, SA_SIGINFO | SA_RESTORER, (u32)restorer, { 0, 0 } };
	struct ts32 req = { 10, 0 }, stopped = { 1, 0 }, pause = { 0, 100000000 };
	struct ts32 settle = { 0, 500000000 };
	struct sleep_report *rep;
	long long t_sig, late;
	u32 status = 0;
	u32 ru[19];
	long pid, ret;

	/* MAP_SHARED | MAP_ANONYMOUS */
	rep = (struct sleep_report *)sys6(NR_mmap2, 0, 4096, 3, 0x21, -1, 0);
	check((unsigned long)rep < -4096UL, "mmap2 of a shared page", (long)rep);
	if ((unsigned long)rep >= -4096UL)
		return;
	alarms = 0;
	pid = sys(NR_fork, 0, 0, 0, 0);
	if (pid == 0) {
		sys(NR_rt_sigaction, SIGALRM, (long)&sa, 0, 8);
		rep->t0 = now_ns();
		rep->started = 1;
		rep->ret = (s32)sys(NR_nanosleep, (long)&req, (long)&rep->rem, 0, 0);
		rep->alarms = alarms;
		sys(NR_exit, 0, 0, 0, 0);
	}
	check(pid > 0, "fork", pid);
	if (pid <= 0)
		return;
	while (!rep->started)
		sys(NR_nanosleep, (long)&pause, 0, 0, 0);
	sys(NR_nanosleep, (long)&settle, 0, 0, 0);
	sys(NR_kill, pid, SIGSTOP, 0, 0);
	sys(NR_nanosleep, (long)&stopped, 0, 0, 0);
	sys(NR_kill, pid, SIGCONT, 0, 0);
	sys(NR_nanosleep, (long)&pause, 0, 0, 0);
	t_sig = now_ns();
	sys(NR_kill, pid, SIGALRM, 0, 0);
	ru[18] = 0x5a5a5a5a;
	ret = sys(NR_wait4, pid, (long)status, 0, (long)ru);
	check(ret == pid, "wait4", ret);
	check(status == 0, "sleeping child's status", (long)status);
	/* Neither the stop nor the continue ended the sleep: the signal did. */
	check(rep->ret == -EINTR && rep->alarms == 1, "continued sleep ended by the signal",
	      rep->ret);
	late = t_sig + (long long)rep->rem.sec * 1000000000LL + rep->rem.nsec - rep->t0 -
	       10000000000LL;
	check(late <= 800000000LL, "restarted sleep keeps its first end (ns late, up to 2 s shown)",
	      (long)(late > 2000000000LL ? 2000000000LL : late));
	check(ru[18] == 0x5a5a5a5a, "rusage written past its 72 bytes", (long)ru[18]);
	sys(NR_munmap, (long)rep, 4096, 0, 0);
}

int main(void)
{
	test_rlimit();
	test_times();
	test_interrupted_sleep();
	test_restarted_sleep();
	return failures;
}
