/* POSIX timers on every clock that takes them: the remaining time a
 * fresh timer reads back (relative and absolute), the overrun count of a
 * periodic timer whose signal waited, and that its later signals keep
 * coming; then CLOCK_REALTIME timers across settings of that clock.
 * Every time is measured on the guest's own clocks and every wait for a
 * signal is bounded far above what it needs, so a timer that never fires
 * fails instead of hanging. */
#define _GNU_SOURCE
#include "tap.h"
#include <signal.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define NS 1000000000LL
#define MS 1000000LL

#ifndef CLOCK_REALTIME_ALARM
#define CLOCK_REALTIME_ALARM 8
#endif
#ifndef CLOCK_BOOTTIME_ALARM
#define CLOCK_BOOTTIME_ALARM 9
#endif
#ifndef CLOCK_TAI
#define CLOCK_TAI 11
#endif

static const struct clk {
	clockid_t id;
	const char *name;
	int cpu;	/* advances only while the program runs */
	int optional;	/* needs hardware the machine may lack */
} clocks[] = {
	{ CLOCK_REALTIME, "REALTIME", 0, 0 },
	{ CLOCK_MONOTONIC, "MONOTONIC", 0, 0 },
	{ CLOCK_BOOTTIME, "BOOTTIME", 0, 0 },
	{ CLOCK_TAI, "TAI", 0, 0 },
	{ CLOCK_PROCESS_CPUTIME_ID, "PROCESS_CPUTIME", 1, 0 },
	{ CLOCK_THREAD_CPUTIME_ID, "THREAD_CPUTIME", 1, 0 },
	{ CLOCK_REALTIME_ALARM, "REALTIME_ALARM", 0, 1 },
	{ CLOCK_BOOTTIME_ALARM, "BOOTTIME_ALARM", 0, 1 },
};

static int sig;

/* Check names carry the clock they are about. */
static const char *named(const struct clk *c, const char *what)
{
	static char buf[128];

	snprintf(buf, sizeof(buf), "%s: %s", c->name, what);
	return buf;
}

static int64_t ts_ns(const struct timespec *t)
{
	return (int64_t)t->tv_sec * NS + t->tv_nsec;
}

static struct timespec ns_ts(int64_t ns)
{
	return (struct timespec){ ns / NS, ns % NS };
}

static int64_t now_ns(clockid_t c)
{
	struct timespec t;

	syscall(SYS_clock_gettime, c, &t);
	return ts_ns(&t);
}

static long k_err(long r)
{
	return r < 0 ? -errno : r;
}

static int create(clockid_t c, int *id)
{
	struct sigevent sev;

	memset(&sev, 0, sizeof(sev));
	sev.sigev_notify = SIGEV_SIGNAL;
	sev.sigev_signo = sig;
	return (int)k_err(syscall(SYS_timer_create, c, &sev, id));
}

static int arm(int id, int flags, int64_t value, int64_t interval)
{
	struct itimerspec its = { ns_ts(interval), ns_ts(value) };

	return (int)k_err(syscall(SYS_timer_settime, id, flags, &its, NULL));
}

static int64_t left(int id, int64_t *interval)
{
	struct itimerspec cur;

	memset(&cur, 0xff, sizeof(cur));
	if (syscall(SYS_timer_gettime, id, &cur))
		return -1;
	if (interval)
		*interval = ts_ns(&cur.it_interval);
	return ts_ns(&cur.it_value);
}

/* Lets clock c advance by at least ns: sleeping, or for a CPU-time clock
 * working. */
static void pass(const struct clk *c, int64_t ns)
{
	int64_t end = now_ns(c->id) + ns;

	while (now_ns(c->id) < end)
		if (!c->cpu) {
			struct timespec t = ns_ts(end - now_ns(c->id) > 0 ? end - now_ns(c->id) : 0);

			nanosleep(&t, NULL);
		}
}

/* Takes the timer's signal: 1 with its overrun in *overrun, 0 when none
 * came within (far more than) the time it needs. */
static int take(const struct clk *c, int *overrun)
{
	sigset_t set;
	siginfo_t si;
	struct timespec wait = { c->cpu ? 0 : 30, 0 };
	int64_t end = now_ns(c->cpu ? c->id : CLOCK_MONOTONIC) + 30 * NS;

	sigemptyset(&set);
	sigaddset(&set, sig);
	do {
		if (sigtimedwait(&set, &si, &wait) == sig) {
			*overrun = si.si_overrun;
			return 1;
		}
	} while (c->cpu && now_ns(c->id) < end);
	return 0;
}

/* A signal of a timer just disarmed may still be queued: gone before the
 * next timer's signals are counted. */
static void drain(void)
{
	static const struct timespec zero;
	sigset_t set;

	sigemptyset(&set);
	sigaddset(&set, sig);
	while (sigtimedwait(&set, NULL, &zero) == sig)
		;
}

/* A 5 s timer read back at once, relative and absolute.  The host may
 * stall the guest between the two calls: a reading whose window the
 * monotonic clock shows overrun is taken again. */
static void remaining(const struct clk *c, int id)
{
	for (int abs = 0; abs < 2; abs++) {
		int64_t rem = -1, iv = -1, t0;
		int rc = -1;

		for (int tries = 0; tries < 5; tries++) {
			t0 = now_ns(CLOCK_MONOTONIC);
			rc = arm(id, abs ? TIMER_ABSTIME : 0, (abs ? now_ns(c->id) : 0) + 5 * NS, 0);
			rem = left(id, &iv);
			if (now_ns(CLOCK_MONOTONIC) - t0 < 500 * MS)
				break;
		}
		check(rc == 0 && iv == 0 && rem > 4 * NS && rem <= 5 * NS,
		      named(c, abs ? "an absolute 5 s timer reads back about 5 s"
				   : "a fresh 5 s timer reads back about 5 s"),
		      "settime %d, left %lld ns, interval %lld", rc, (long long)rem, (long long)iv);
	}
	arm(id, 0, 0, 0);
}

/* A periodic 20 ms timer whose first signal waits at least 100 ms: the
 * overrun counts the intervals that passed meanwhile, timer_getoverrun
 * agrees, and two more signals follow. */
static void periodic(const struct clk *c, int id)
{
	const int64_t p = 20 * MS;
	int64_t t0, t1, t2, t3, rem, iv;
	int ov = -1, ov2 = -1, ov3 = -1, got, more;
	long gov;

	t0 = now_ns(c->id);
	arm(id, 0, p, p);
	t1 = now_ns(c->id);
	pass(c, 100 * MS);
	t2 = now_ns(c->id);
	got = take(c, &ov);
	t3 = now_ns(c->id);
	gov = k_err(syscall(SYS_timer_getoverrun, id));
	/* Armed between t0 and t1, first due p later, taken between t2 and
	 * t3: whole intervals between. */
	int64_t lo = (t2 - t1 - p) / p - 1, hi = (t3 - t0 - p) / p + 1;

	if (c->cpu) {
		/* CPU-time timers are looked at from the tick. */
		lo -= 2;
		hi += 2;
	}
	check(got && ov >= lo && ov <= hi && gov == ov, named(c, "a waiting periodic timer counts its overruns"),
	      "signal %d, overrun %d, timer_getoverrun %ld, expected %lld..%lld", got, ov, gov,
	      (long long)lo, (long long)hi);
	more = take(c, &ov2) + take(c, &ov3);
	check(more == 2 && ov2 >= 0 && ov3 >= 0, named(c, "a periodic timer keeps signalling"),
	      "%d more signals, overruns %d %d", more, ov2, ov3);
	rem = left(id, &iv);
	check(rem > 0 && rem <= p && iv == p, named(c, "a running periodic timer reads back within its interval"),
	      "left %lld ns, interval %lld", (long long)rem, (long long)iv);
	arm(id, 0, 0, 0);
}

static void per_clock(void)
{
	for (unsigned i = 0; i < sizeof(clocks) / sizeof(clocks[0]); i++) {
		const struct clk *c = &clocks[i];
		int id = -1, rc = create(c->id, &id);

		if (rc && c->optional) {
			printf("    # %s: no timers here (%d)\n", c->name, rc);
			continue;
		}
		check(rc == 0, named(c, "timer_create"), "%d", rc);
		if (rc)
			continue;
		remaining(c, id);
		periodic(c, id);
		syscall(SYS_timer_delete, id);
		drain();
	}
}

/* --- CLOCK_REALTIME set under running timers --- */

static int64_t real0, mono0;

static void set_real(int64_t ns)
{
	struct timespec t = ns_ts(ns);

	syscall(SYS_clock_settime, CLOCK_REALTIME, &t);
}

/* Puts the wall clock back where it would have been. */
static void restore_real(void)
{
	set_real(real0 + now_ns(CLOCK_MONOTONIC) - mono0);
}

static void realtime_settime(void)
{
	const struct clk *c = &clocks[0];
	int id = -1, ov = -1, got;
	int64_t rem, t0;

	real0 = now_ns(CLOCK_REALTIME);
	mono0 = now_ns(CLOCK_MONOTONIC);
	if (create(CLOCK_REALTIME, &id)) {
		check(0, named(c, "timer_create"), "-");
		return;
	}

	/* A relative timer does not move with the clock. */
	t0 = now_ns(CLOCK_MONOTONIC);
	arm(id, 0, 5 * NS, 0);
	set_real(now_ns(CLOCK_REALTIME) + 1000 * NS);
	rem = left(id, NULL);
	restore_real();
	check(rem > 4 * NS - (now_ns(CLOCK_MONOTONIC) - t0) && rem <= 5 * NS,
	      "a relative timer keeps its time when the clock is set forward", "left %lld ns",
	      (long long)rem);
	set_real(now_ns(CLOCK_REALTIME) - 1000 * NS);
	rem = left(id, NULL);
	restore_real();
	check(rem > 4 * NS - (now_ns(CLOCK_MONOTONIC) - t0) && rem <= 5 * NS,
	      "a relative timer keeps its time when the clock is set back", "left %lld ns", (long long)rem);

	/* An absolute one: its remaining time follows the clock. */
	int64_t at = now_ns(CLOCK_REALTIME) + 5 * NS;

	arm(id, TIMER_ABSTIME, at, 0);
	set_real(now_ns(CLOCK_REALTIME) - 100 * NS);
	rem = left(id, NULL);
	check(rem > 100 * NS && rem <= 105 * NS, "an absolute timer's time grows when the clock is set back",
	      "left %lld ns", (long long)rem);
	restore_real();

	/* Set past an absolute timer 1000 s out: it fires (long before those
	 * 1000 s). */
	arm(id, TIMER_ABSTIME, now_ns(CLOCK_REALTIME) + 1000 * NS, 0);
	set_real(now_ns(CLOCK_REALTIME) + 2000 * NS);
	got = take(c, &ov);
	restore_real();
	rem = left(id, NULL);
	check(got && ov == 0 && rem == 0, "setting the clock past an absolute timer fires it",
	      "signal %d, overrun %d, left %lld", got, ov, (long long)rem);

	/* A periodic absolute timer whose clock jumps 100 intervals ahead:
	 * one signal carrying them as overruns, then the next signals. */
	const int64_t p = 200 * MS;

	t0 = now_ns(CLOCK_MONOTONIC);
	arm(id, TIMER_ABSTIME, now_ns(CLOCK_REALTIME) + p, p);
	set_real(now_ns(CLOCK_REALTIME) + 100 * p);
	got = take(c, &ov);
	int64_t el = now_ns(CLOCK_MONOTONIC) - t0, lo = 98, hi = 100 + el / p + 2;
	long gov = k_err(syscall(SYS_timer_getoverrun, id));

	check(got && ov >= lo && ov <= hi && gov == ov,
	      "a periodic timer counts the intervals the clock jumped over",
	      "signal %d, overrun %d, timer_getoverrun %ld, expected %lld..%lld", got, ov, gov,
	      (long long)lo, (long long)hi);
	int ov2 = -1;

	got = take(c, &ov2);
	rem = left(id, NULL);
	check(got && rem > 0 && rem <= p, "and goes on signalling every interval",
	      "signal %d, overrun %d, left %lld", got, ov2, (long long)rem);
	arm(id, 0, 0, 0);
	restore_real();
	syscall(SYS_timer_delete, id);
	drain();
}

int main(int argc, char **argv)
{
	sigset_t set;

	(void)argc;
	tap_start(argv[0]);
	sig = SIGRTMIN + 1;
	sigemptyset(&set);
	sigaddset(&set, sig);
	sigprocmask(SIG_BLOCK, &set, NULL);
	per_clock();
	realtime_settime();
	return tap_end();
}
