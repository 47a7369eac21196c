/* The clock calls, POSIX timers, interval timers and alarm, through the
 * system calls themselves so that the kernel's own values are seen. */
#define _GNU_SOURCE
#include "tap.h"
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/auxv.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static volatile int got_sig, got_code, got_value, got_overrun;

/* A periodic timer is re-armed when its signal is taken, so it can fire
 * again before the program reads the overrun count or disarms it: with a
 * timer held here, only its first signal counts, and the handler reads
 * the count and disarms the timer before the next signal can be taken. */
static volatile int held_timer = -1;
static volatile long held_getoverrun;
static struct itimerspec held_was;

static void handler(int sig, siginfo_t *si, void *uc)
{
	(void)uc;
	if (held_timer >= 0) {
		static const struct itimerspec off;

		if (got_sig)
			return;
		held_getoverrun = syscall(SYS_timer_getoverrun, held_timer);
		syscall(SYS_timer_settime, held_timer, 0, &off, &held_was);
	}
	got_sig = sig;
	got_code = si->si_code;
	got_value = si->si_value.sival_int;
	got_overrun = si->si_overrun;
}

static int k_timer_create(clockid_t clk, struct sigevent *sev, int *id)
{
	return (int)syscall(SYS_timer_create, clk, sev, id);
}

static long k_err(long r)
{
	return r < 0 ? -errno : r;
}

static int64_t ts_ns(const struct timespec *ts)
{
	return (int64_t)ts->tv_sec * 1000000000 + ts->tv_nsec;
}

/* Checks that read a timer back depend on little time passing between two
 * calls; the host can stall the whole machine in between, so such a check
 * is tried again when the window it needs was overrun. */
#define TRIES 5
#define WINDOW_NS 50000000

static int64_t mono_ns(void)
{
	struct timespec ts;

	syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
	return ts_ns(&ts);
}

static void clock_calls(void)
{
	static const struct {
		clockid_t id;
		long res_max;	/* at most this resolution in ns */
		long res_min;
	} clocks[] = {
		{ CLOCK_REALTIME, 4000000, 1 },	 { CLOCK_MONOTONIC, 4000000, 1 },
		{ CLOCK_MONOTONIC_RAW, 4000000, 1 }, { CLOCK_REALTIME_COARSE, 4000000, 4000000 },
		{ CLOCK_MONOTONIC_COARSE, 4000000, 4000000 }, { CLOCK_BOOTTIME, 4000000, 1 },
		{ CLOCK_TAI, 4000000, 1 },	 { CLOCK_PROCESS_CPUTIME_ID, 1, 1 },
		{ CLOCK_THREAD_CPUTIME_ID, 1, 1 },
	};
	struct timespec ts, res;

	for (unsigned i = 0; i < sizeof(clocks) / sizeof(clocks[0]); i++) {
		long g = k_err(syscall(SYS_clock_gettime, clocks[i].id, &ts));
		long r = k_err(syscall(SYS_clock_getres, clocks[i].id, &res));
		char name[64];

		snprintf(name, sizeof(name), "clock %d reads and has its resolution", clocks[i].id);
		check(g == 0 && r == 0 && res.tv_sec == 0 && res.tv_nsec >= clocks[i].res_min &&
			      res.tv_nsec <= clocks[i].res_max && ts.tv_nsec < 1000000000,
		      name, "get %ld getres %ld res %ld.%09ld", g, r, (long)res.tv_sec, res.tv_nsec);
	}

	check(k_err(syscall(SYS_clock_getres, CLOCK_MONOTONIC, NULL)) == 0, "getres takes a null pointer", "-");
	check(k_err(syscall(SYS_clock_gettime, 10, &ts)) == -EINVAL &&
		      k_err(syscall(SYS_clock_gettime, 16, &ts)) == -EINVAL,
	      "unregistered clock ids are EINVAL", "-");
	check(k_err(syscall(SYS_clock_gettime, CLOCK_MONOTONIC, (void *)1)) == -EFAULT,
	      "a bad buffer is EFAULT", "-");

	syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
	check(k_err(syscall(SYS_clock_settime, CLOCK_MONOTONIC, &ts)) == -EINVAL,
	      "clock_settime(CLOCK_MONOTONIC) is EINVAL", "-");
	check(k_err(syscall(SYS_clock_settime, CLOCK_PROCESS_CPUTIME_ID, &ts)) == -EINVAL &&
		      k_err(syscall(SYS_clock_settime, -6, &ts)) == -EPERM,
	      "CPU clocks cannot be set", "-");
	struct timex { int modes; char pad[204]; } tx = { 0 };
	check(k_err(syscall(SYS_clock_adjtime, CLOCK_MONOTONIC, &tx)) == -EOPNOTSUPP,
	      "clock_adjtime(CLOCK_MONOTONIC) is EOPNOTSUPP", "-");
	ts.tv_sec = 0;
	ts.tv_nsec = 1000;
	check(k_err(syscall(SYS_clock_nanosleep, CLOCK_MONOTONIC_RAW, 0, &ts, NULL)) == -EOPNOTSUPP,
	      "clock_nanosleep(CLOCK_MONOTONIC_RAW) is EOPNOTSUPP", "-");
	ts.tv_nsec = 1000000000;
	check(k_err(syscall(SYS_clock_nanosleep, CLOCK_MONOTONIC, 0, &ts, NULL)) == -EINVAL &&
		      k_err(syscall(SYS_nanosleep, &ts, NULL)) == -EINVAL,
	      "a sleep of 10^9 ns in the nanosecond field is EINVAL", "-");

	/* An absolute sleep in the past returns at once.  The host may stall
	 * the machine at any moment, so a slow return counts only if every
	 * try is slow. */
	struct timespec t0, t1;
	long r;
	for (int i = 0; i < TRIES; i++) {
		syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t0);
		ts.tv_sec = 0;
		ts.tv_nsec = 1;
		r = k_err(syscall(SYS_clock_nanosleep, CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL));
		syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t1);
		if (r != 0 || ts_ns(&t1) - ts_ns(&t0) < 50000000)
			break;
	}
	check(r == 0 && ts_ns(&t1) - ts_ns(&t0) < 50000000, "an absolute sleep in the past returns at once",
	      "r %ld after %lld ns", r, (long long)(ts_ns(&t1) - ts_ns(&t0)));

	/* A relative sleep lasts at least as long as asked. */
	ts.tv_sec = 0;
	ts.tv_nsec = 20000000;
	syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t0);
	r = k_err(syscall(SYS_nanosleep, &ts, NULL));
	syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t1);
	check(r == 0 && ts_ns(&t1) - ts_ns(&t0) >= 20000000, "nanosleep sleeps at least as asked",
	      "r %ld after %lld ns", r, (long long)(ts_ns(&t1) - ts_ns(&t0)));
}

static void interrupted_sleep(void)
{
	struct sigaction sa = { 0 };
	struct itimerval it = { { 0, 0 }, { 0, 100000 } };
	struct timespec req = { 5, 0 }, rem = { -1, -1 };

	sa.sa_sigaction = handler;
	sa.sa_flags = SA_SIGINFO;	/* no restart: the remainder comes back */
	sigaction(SIGALRM, &sa, NULL);
	got_sig = 0;
	setitimer(ITIMER_REAL, &it, NULL);
	long r = k_err(syscall(SYS_clock_nanosleep, CLOCK_MONOTONIC, 0, &req, &rem));
	check(r == -EINTR && got_sig == SIGALRM && rem.tv_sec >= 3 && rem.tv_sec <= 4 &&
		      rem.tv_nsec >= 0 && rem.tv_nsec < 1000000000,
	      "an interrupted relative sleep reports the remainder", "r %ld sig %d rem %ld.%09ld", r,
	      got_sig, (long)rem.tv_sec, rem.tv_nsec);
}

static void itimers(void)
{
	struct itimerval it = { { 0, 0 }, { 0, 400000 } }, old;
	struct sigaction sa = { 0 };

	sa.sa_handler = SIG_IGN;
	sigaction(SIGALRM, &sa, NULL);

	static const struct {
		long usec;
		unsigned left;
	} rounding[] = { { 400000, 1 }, { 2600000, 3 } };
	for (unsigned k = 0; k < sizeof(rounding) / sizeof(rounding[0]); k++) {
		unsigned left = 0;
		char name[64];

		for (int i = 0; i < TRIES; i++) {
			int64_t t0 = mono_ns();

			it.it_value.tv_sec = rounding[k].usec / 1000000;
			it.it_value.tv_usec = rounding[k].usec % 1000000;
			setitimer(ITIMER_REAL, &it, NULL);
			left = (unsigned)syscall(SYS_alarm, 0);
			if (mono_ns() - t0 < WINDOW_NS)
				break;
		}
		snprintf(name, sizeof(name), "alarm over %ld.%ld s left reports %u s", rounding[k].usec / 1000000,
			 rounding[k].usec / 100000 % 10, rounding[k].left);
		check(left == rounding[k].left, name, "got %u", left);
	}
	it.it_value.tv_sec = 2;
	it.it_value.tv_usec = 300000;
	setitimer(ITIMER_REAL, &it, NULL);
	unsigned a = (unsigned)syscall(SYS_alarm, 5);
	getitimer(ITIMER_REAL, &old);
	check(a == 2 && old.it_value.tv_sec >= 4 && old.it_value.tv_sec <= 5,
	      "alarm over 2.3 s left reports 2 s and arms the new one", "alarm %u left %ld", a,
	      (long)old.it_value.tv_sec);

	struct itimerval bad = { { 0, 0 }, { 1, 1000000 } };
	check(setitimer(ITIMER_REAL, &bad, NULL) == -1 && errno == EINVAL &&
		      getitimer(ITIMER_REAL, &old) == 0 && old.it_value.tv_sec >= 4,
	      "a bad usec is EINVAL and leaves the timer", "-");
	struct itimerval zero_value = { { 1, 0 }, { 0, 0 } };
	setitimer(ITIMER_REAL, &zero_value, NULL);
	getitimer(ITIMER_REAL, &old);
	check(old.it_value.tv_sec == 0 && old.it_value.tv_usec == 0 && old.it_interval.tv_sec == 0,
	      "a zero value with an interval disarms", "left %ld.%06ld", (long)old.it_value.tv_sec,
	      (long)old.it_value.tv_usec);
	check(getitimer(3, &old) == -1 && errno == EINVAL, "which 3 is EINVAL", "-");

	/* A periodic real timer keeps firing. */
	sa.sa_sigaction = handler;
	sa.sa_flags = SA_SIGINFO | SA_RESTART;
	sigaction(SIGALRM, &sa, NULL);
	struct itimerval per = { { 0, 10000 }, { 0, 10000 } };
	int n = 0;
	setitimer(ITIMER_REAL, &per, NULL);
	for (int i = 0; i < 200 && n < 3; i++) {
		got_sig = 0;
		pause();
		n += got_sig == SIGALRM;
	}
	setitimer(ITIMER_REAL, &zero_value, NULL);
	check(n == 3, "a periodic ITIMER_REAL keeps firing", "fired %d", n);
}

static void posix_timers(void)
{
	struct sigaction sa = { 0 };
	int id[3] = { -1, -1, -1 };

	sa.sa_sigaction = handler;
	sa.sa_flags = SA_SIGINFO | SA_RESTART;
	sigaction(SIGALRM, &sa, NULL);
	sigaction(SIGRTMIN, &sa, NULL);

	for (int i = 0; i < 3; i++)
		k_timer_create(CLOCK_MONOTONIC, NULL, &id[i]);
	check(id[0] == 0 && id[1] == 1 && id[2] == 2, "timer ids 0, 1, 2 in a fresh process", "%d %d %d",
	      id[0], id[1], id[2]);
	syscall(SYS_timer_delete, 0);
	int id3 = -1;
	k_timer_create(CLOCK_MONOTONIC, NULL, &id3);
	check(id3 == 3, "the id counter moves on past a deleted id", "got %d", id3);
	check(k_err(syscall(SYS_timer_delete, 0)) == -EINVAL && k_err(syscall(SYS_timer_gettime, 77, NULL)) == -EINVAL,
	      "unknown timer ids are EINVAL", "-");

	/* A null sigevent: SIGALRM with the id as the value. */
	struct itimerspec its = { { 0, 0 }, { 0, 5000000 } };
	got_sig = 0;
	syscall(SYS_timer_settime, id[2], 0, &its, NULL);
	for (int i = 0; i < 100 && !got_sig; i++)
		usleep(2000);
	check(got_sig == SIGALRM && got_code == SI_TIMER && got_value == 2,
	      "a null sigevent delivers SIGALRM with the id", "sig %d code %d value %d", got_sig, got_code,
	      got_value);

	/* Bad sigevents. */
	struct sigevent sev = { 0 };
	int tid = -1;
	sev.sigev_notify = SIGEV_SIGNAL;
	sev.sigev_signo = 65;
	check(k_err(k_timer_create(CLOCK_MONOTONIC, &sev, &tid)) == -EINVAL, "signal 65 is EINVAL", "-");
	sev.sigev_signo = SIGRTMIN;
	sev.sigev_notify = SIGEV_THREAD_ID;
	*(int *)((char *)&sev + 16) = 1;	/* the target thread: process 1's */
	check(k_err(k_timer_create(CLOCK_MONOTONIC, &sev, &tid)) == -EINVAL,
	      "a thread of another process is EINVAL", "-");
	check(k_err(k_timer_create(CLOCK_MONOTONIC_RAW, NULL, &tid)) == -EOPNOTSUPP &&
		      k_err(k_timer_create(10, NULL, &tid)) == -EINVAL,
	      "clocks without timers refuse them", "-");

	/* SIGEV_NONE arms, reads back and expires silently. */
	sev.sigev_notify = SIGEV_NONE;
	int nid = -1;
	k_timer_create(CLOCK_MONOTONIC, &sev, &nid);
	struct itimerspec cur;
	for (int i = 0; i < TRIES; i++) {
		int64_t t0 = mono_ns();

		its.it_value.tv_sec = 0;
		its.it_value.tv_nsec = 300000000;
		syscall(SYS_timer_settime, nid, 0, &its, NULL);
		syscall(SYS_timer_gettime, nid, &cur);
		if (mono_ns() - t0 < WINDOW_NS)
			break;
	}
	check(cur.it_value.tv_sec == 0 && cur.it_value.tv_nsec > 100000000 && cur.it_value.tv_nsec <= 300000000,
	      "SIGEV_NONE arms and reads back", "left %ld.%09ld", (long)cur.it_value.tv_sec,
	      cur.it_value.tv_nsec);
	its.it_value.tv_nsec = 1000000;
	got_sig = 0;
	syscall(SYS_timer_settime, nid, 0, &its, NULL);
	usleep(20000);
	syscall(SYS_timer_gettime, nid, &cur);
	check(cur.it_value.tv_sec == 0 && cur.it_value.tv_nsec == 0 && got_sig == 0,
	      "an expired SIGEV_NONE timer reads 0 and sent nothing", "left %ld sig %d", cur.it_value.tv_nsec,
	      got_sig);

	/* A 1 ms periodic timer blocked for 100 ms: one signal, a large
	 * overrun, and timer_getoverrun agrees. */
	sigset_t set, old;
	sigemptyset(&set);
	sigaddset(&set, SIGRTMIN);
	sigprocmask(SIG_BLOCK, &set, &old);
	sev.sigev_notify = SIGEV_SIGNAL;
	sev.sigev_signo = SIGRTMIN;
	sev.sigev_value.sival_int = 1234;
	int pid_ = -1;
	k_timer_create(CLOCK_MONOTONIC, &sev, &pid_);
	struct itimerspec per = { { 0, 1000000 }, { 0, 1000000 } };
	syscall(SYS_timer_settime, pid_, 0, &per, NULL);
	usleep(100000);
	syscall(SYS_timer_gettime, pid_, &cur);
	check(cur.it_value.tv_sec == 0 && cur.it_value.tv_nsec >= 1,
	      "an expired periodic timer with its signal pending reads at least 1 ns", "left %ld",
	      cur.it_value.tv_nsec);
	got_sig = 0;
	got_overrun = -1;
	held_timer = pid_;
	sigprocmask(SIG_SETMASK, &old, NULL);
	held_timer = -1;
	struct itimerspec was = held_was;
	check(got_sig == SIGRTMIN && got_value == 1234 && got_overrun >= 20 && held_getoverrun == got_overrun,
	      "a blocked 1 ms periodic timer reports a large overrun", "sig %d value %d overrun %d getoverrun %ld",
	      got_sig, got_value, got_overrun, held_getoverrun);
	check(was.it_interval.tv_nsec == 1000000, "disarming returns the previous setting", "interval %ld",
	      was.it_interval.tv_nsec);
	check(k_err(syscall(SYS_timer_settime, pid_, 0, NULL, NULL)) == -EINVAL &&
		      k_err(syscall(SYS_timer_settime, pid_, 0, &(struct itimerspec){ { 0, -1 }, { 1, 0 } }, NULL)) == -EINVAL,
	      "a null or invalid setting is EINVAL", "-");

	/* An absolute timer in the past fires at once. */
	struct timespec now;
	syscall(SYS_clock_gettime, CLOCK_REALTIME, &now);
	int rid = -1;
	k_timer_create(CLOCK_REALTIME, NULL, &rid);
	its.it_interval = (struct timespec){ 0, 0 };
	its.it_value = now;
	its.it_value.tv_sec -= 10;
	got_sig = 0;
	syscall(SYS_timer_settime, rid, TIMER_ABSTIME, &its, NULL);
	for (int i = 0; i < 1000 && !got_sig; i++)
		usleep(1000);
	check(got_sig == SIGALRM && got_value == rid, "an absolute time already passed fires at once",
	      "sig %d value %d", got_sig, got_value);
}

/* The C library reads these clocks through the vDSO, in user mode once
 * the clock source is the time-stamp counter: each reading lies between
 * two of the system call's. */
static void vdso_clock(void)
{
	static const clockid_t ids[] = { CLOCK_REALTIME, CLOCK_MONOTONIC };
	char cs[32] = "?";
	int64_t end = mono_ns() + 10 * 1000000000LL;

	/* The counter becomes the clock source a second or two after
	 * start-up, once its frequency is refined and the watchdog trusts
	 * it; until then the vDSO makes the system call. */
	for (;;) {
		FILE *f = fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource", "r");

		if (f) {
			if (fgets(cs, sizeof(cs), f))
				cs[strcspn(cs, "\n")] = 0;
			fclose(f);
		}
		if (!strcmp(cs, "tsc") || mono_ns() > end)
			break;
		usleep(20000);
	}
	if (strcmp(cs, "tsc"))
		skip("the vDSO reads the time-stamp counter", "clock source %s", cs);
	for (unsigned i = 0; i < sizeof(ids) / sizeof(ids[0]); i++) {
		struct timespec a, b, c;
		int bad = -1;
		char name[80];

		for (int n = 0; n < 1000 && bad < 0; n++) {
			syscall(SYS_clock_gettime, ids[i], &a);
			if (clock_gettime(ids[i], &b))
				bad = n;
			syscall(SYS_clock_gettime, ids[i], &c);
			if (b.tv_nsec < 0 || b.tv_nsec >= 1000000000 || ts_ns(&b) < ts_ns(&a) ||
			    ts_ns(&c) < ts_ns(&b))
				bad = n;
		}
		snprintf(name, sizeof(name), "the vDSO's clock %d lies between the system call's readings",
			 ids[i]);
		check(getauxval(AT_SYSINFO_EHDR) && bad < 0, name,
		      "clock source %s, reading %d: %lld.%09ld %lld.%09ld %lld.%09ld", cs, bad,
		      (long long)a.tv_sec, a.tv_nsec, (long long)b.tv_sec, b.tv_nsec,
		      (long long)c.tv_sec, c.tv_nsec);
	}
}

int main(int argc, char **argv)
{
	(void)argc;
	tap_start(argv[0]);
	clock_calls();
	vdso_clock();
	interrupted_sleep();
	itimers();
	posix_timers();
	return tap_end();
}
