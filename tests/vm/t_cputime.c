/* CPU-time accounting as programs see it: times() and getrusage() grow
 * with the time spent, CPU-time clocks and timers (a process timer fed by
 * another thread, an absolute time already passed, overruns, sleeping on a
 * process clock), ITIMER_PROF and ITIMER_VIRTUAL, and RLIMIT_CPU's SIGXCPU
 * then SIGKILL.  Bounds are loose: the machine is emulated and loaded. */
#define _GNU_SOURCE
#include "tap.h"
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/times.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAKE_PROCESS_CPUCLOCK(pid, clock) ((~(clockid_t)(pid) << 3) | (clockid_t)(clock))
#define MAKE_THREAD_CPUCLOCK(tid, clock) MAKE_PROCESS_CPUCLOCK((tid), (clock) | 4)
#define CPUCLOCK_PROF 0
#define CPUCLOCK_SCHED 2

static long k_err(long r)
{
	return r < 0 ? -errno : r;
}

static int64_t ts_ns(const struct timespec *ts)
{
	return (int64_t)ts->tv_sec * 1000000000 + ts->tv_nsec;
}

static int64_t tv_us(const struct timeval *tv)
{
	return (int64_t)tv->tv_sec * 1000000 + tv->tv_usec;
}

static int64_t clock_ns(clockid_t clk)
{
	struct timespec ts;

	if (syscall(SYS_clock_gettime, clk, &ts))
		return -1;
	return ts_ns(&ts);
}

/* Spends ns of this thread's CPU time, or stops at *stop; gives up after
 * 20 s of wall time. */
static void spin_for(int64_t ns, volatile int *stop)
{
	int64_t t0 = clock_ns(CLOCK_THREAD_CPUTIME_ID), w0 = clock_ns(CLOCK_MONOTONIC);

	while ((!stop || !*stop) && clock_ns(CLOCK_THREAD_CPUTIME_ID) - t0 < ns &&
	       clock_ns(CLOCK_MONOTONIC) - w0 < 20000000000LL)
		for (volatile int i = 0; i < 10000; i++)
			;
}

static void usage_grows(void)
{
	struct tms t0, t1;
	struct rusage r0, r1;
	int64_t c0 = clock_ns(CLOCK_PROCESS_CPUTIME_ID);

	times(&t0);
	getrusage(RUSAGE_SELF, &r0);
	spin_for(400000000, NULL);
	times(&t1);
	getrusage(RUSAGE_SELF, &r1);
	int64_t spent = clock_ns(CLOCK_PROCESS_CPUTIME_ID) - c0;
	long dt = (t1.tms_utime + t1.tms_stime) - (t0.tms_utime + t0.tms_stime);
	int64_t du = tv_us(&r1.ru_utime) + tv_us(&r1.ru_stime) - tv_us(&r0.ru_utime) - tv_us(&r0.ru_stime);

	/* 100 clock ticks a second; the split follows the run time. */
	check(spent >= 400000000 && dt >= 30 && dt <= spent / 10000000 + 2, "times() grows with spent time",
	      "spent %lld ns, ticks %ld", (long long)spent, dt);
	check(du >= 300000 && du <= spent / 1000 + 8000 && tv_us(&r1.ru_utime) >= tv_us(&r0.ru_utime) &&
		      tv_us(&r1.ru_stime) >= tv_us(&r0.ru_stime),
	      "getrusage() grows with spent time", "spent %lld ns, rusage %lld us", (long long)spent,
	      (long long)du);
	struct rusage rt;
	getrusage(RUSAGE_THREAD, &rt);
	check(tv_us(&rt.ru_utime) + tv_us(&rt.ru_stime) >= 300000, "RUSAGE_THREAD counts this thread",
	      "%lld us", (long long)(tv_us(&rt.ru_utime) + tv_us(&rt.ru_stime)));
}

static volatile int stop_spinner;

static void *spinner(void *arg)
{
	spin_for(30000000000LL, &stop_spinner);
	return NULL;
}

/* A process CPU-time timer fires although the time is spent in another
 * thread while this one waits. */
static void process_timer_other_thread(void)
{
	struct sigevent sev = { 0 };
	struct itimerspec its = { { 0, 0 }, { 0, 200000000 } };
	struct timespec wait = { 20, 0 };
	sigset_t set;
	siginfo_t si;
	pthread_t t;
	int id = -1;

	sigemptyset(&set);
	sigaddset(&set, SIGUSR1);
	pthread_sigmask(SIG_BLOCK, &set, NULL);
	sev.sigev_notify = SIGEV_SIGNAL;
	sev.sigev_signo = SIGUSR1;
	sev.sigev_value.sival_int = 77;
	long r = k_err(syscall(SYS_timer_create, CLOCK_PROCESS_CPUTIME_ID, &sev, &id));
	int64_t c0 = clock_ns(CLOCK_PROCESS_CPUTIME_ID), mine0 = clock_ns(CLOCK_THREAD_CPUTIME_ID);
	long s = k_err(syscall(SYS_timer_settime, id, 0, &its, NULL));

	stop_spinner = 0;
	pthread_create(&t, NULL, spinner, NULL);
	int sig = sigtimedwait(&set, &si, &wait);
	int64_t c1 = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
	int64_t mine = clock_ns(CLOCK_THREAD_CPUTIME_ID) - mine0;
	stop_spinner = 1;
	pthread_join(t, NULL);

	check(r == 0 && s == 0 && sig == SIGUSR1 && si.si_code == SI_TIMER && si.si_value.sival_int == 77 &&
		      c1 - c0 >= 200000000 - 4000000,
	      "a process CPU timer fires on another thread's time", "create %ld set %ld sig %d spent %lld",
	      r, s, sig, (long long)(c1 - c0));
	check(mine < (c1 - c0) / 2, "the waiting thread did not spend it", "mine %lld of %lld",
	      (long long)mine, (long long)(c1 - c0));
	syscall(SYS_timer_delete, id);

	/* Sleeping on the process clock ends when the other thread has
	 * spent the time; sleeping on the own thread clock is refused. */
	struct timespec req = { 0, 100000000 };
	stop_spinner = 0;
	pthread_create(&t, NULL, spinner, NULL);
	c0 = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
	r = k_err(syscall(SYS_clock_nanosleep, CLOCK_PROCESS_CPUTIME_ID, 0, &req, NULL));
	c1 = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
	stop_spinner = 1;
	pthread_join(t, NULL);
	check(r == 0 && c1 - c0 >= 100000000 - 4000000, "a sleep on the process CPU clock ends",
	      "r %ld spent %lld", r, (long long)(c1 - c0));
	check(k_err(syscall(SYS_clock_nanosleep, MAKE_THREAD_CPUCLOCK(0, CPUCLOCK_SCHED), 0, &req, NULL)) ==
			      -EINVAL &&
		      k_err(syscall(SYS_clock_nanosleep, CLOCK_THREAD_CPUTIME_ID, 0, &req, NULL)) == -EOPNOTSUPP,
	      "a sleep on the own thread clock is refused", "-");
	pthread_sigmask(SIG_UNBLOCK, &set, NULL);
}

static void timer_cases(void)
{
	struct sigevent sev = { 0 };
	struct itimerspec its = { { 0, 0 }, { 0, 1 } }, cur;
	struct timespec zero = { 0, 0 };
	sigset_t set;
	siginfo_t si;
	int id = -1;

	sigemptyset(&set);
	sigaddset(&set, SIGUSR2);
	sigprocmask(SIG_BLOCK, &set, NULL);

	/* An absolute time already passed fires at once. */
	sev.sigev_notify = SIGEV_SIGNAL;
	sev.sigev_signo = SIGUSR2;
	syscall(SYS_timer_create, CLOCK_PROCESS_CPUTIME_ID, &sev, &id);
	long r = k_err(syscall(SYS_timer_settime, id, TIMER_ABSTIME, &its, NULL));
	check(r == 0 && sigtimedwait(&set, &si, &zero) == SIGUSR2, "a passed absolute CPU time fires at once",
	      "r %ld", r);
	syscall(SYS_timer_delete, id);

	/* SIGEV_NONE arms and reads back, and counts down with spent time. */
	sev.sigev_notify = SIGEV_NONE;
	syscall(SYS_timer_create, CLOCK_PROCESS_CPUTIME_ID, &sev, &id);
	its.it_value.tv_sec = 5;
	its.it_value.tv_nsec = 0;
	syscall(SYS_timer_settime, id, 0, &its, NULL);
	spin_for(50000000, NULL);
	r = k_err(syscall(SYS_timer_gettime, id, &cur));
	check(r == 0 && cur.it_value.tv_sec <= 4 && ts_ns(&cur.it_value) > 4000000000LL,
	      "a CPU timer counts down with spent time", "r %ld left %lld", r, (long long)ts_ns(&cur.it_value));
	syscall(SYS_timer_delete, id);

	/* A periodic thread timer whose signal stays blocked counts the
	 * periods missed. */
	sev.sigev_notify = SIGEV_SIGNAL;
	syscall(SYS_timer_create, CLOCK_THREAD_CPUTIME_ID, &sev, &id);
	its.it_value.tv_sec = 0;
	its.it_value.tv_nsec = 10000000;
	its.it_interval = its.it_value;
	syscall(SYS_timer_settime, id, 0, &its, NULL);
	spin_for(300000000, NULL);
	int sig = sigtimedwait(&set, &si, &zero);
	check(sig == SIGUSR2 && si.si_overrun >= 5, "a blocked periodic CPU timer counts overruns",
	      "sig %d overrun %d", sig, si.si_overrun);
	syscall(SYS_timer_delete, id);
	/* The timer re-arms when its signal is taken and may fire once
	 * more before it is deleted: unblocking that default-action
	 * signal would kill the program. */
	while (sigtimedwait(&set, &si, &zero) == SIGUSR2)
		;
	sigprocmask(SIG_UNBLOCK, &set, NULL);

	check(k_err(syscall(SYS_timer_create, MAKE_PROCESS_CPUCLOCK(0, 3), &sev, &id)) == -EINVAL,
	      "clock which 3 is no CPU clock", "-");
}

static void other_process_clocks(void)
{
	struct timespec ts, res;
	pid_t pid = fork();

	if (pid == 0) {
		pause();
		_exit(0);
	}
	long g = k_err(syscall(SYS_clock_gettime, MAKE_PROCESS_CPUCLOCK(pid, CPUCLOCK_SCHED), &ts));
	long t = k_err(syscall(SYS_clock_gettime, MAKE_THREAD_CPUCLOCK(pid, CPUCLOCK_SCHED), &ts));
	check(g == 0 && t == -EINVAL, "another process's clock reads, its thread's does not",
	      "process %ld thread %ld", g, t);
	long r1 = k_err(syscall(SYS_clock_getres, MAKE_THREAD_CPUCLOCK(0, CPUCLOCK_SCHED), &res));
	long ns1 = res.tv_nsec;
	long r2 = k_err(syscall(SYS_clock_getres, MAKE_PROCESS_CPUCLOCK(0, CPUCLOCK_PROF), &res));
	check(r1 == 0 && ns1 == 1 && r2 == 0 && res.tv_nsec == 4000000, "CPU clock resolutions",
	      "%ld %ld", ns1, res.tv_nsec);
	kill(pid, SIGKILL);
	waitpid(pid, NULL, 0);
}

static volatile int prof_hits, virt_hits;

static void on_prof(int sig)
{
	if (sig == SIGPROF)
		prof_hits++;
	else
		virt_hits++;
}

static void cpu_itimers(void)
{
	struct sigaction sa = { 0 };
	struct itimerval it = { { 0, 50000 }, { 0, 50000 } }, old, z = { { 0, 0 }, { 0, 0 } };
	int64_t w0 = clock_ns(CLOCK_MONOTONIC);

	sa.sa_handler = on_prof;
	sigaction(SIGPROF, &sa, NULL);
	sigaction(SIGVTALRM, &sa, NULL);

	prof_hits = 0;
	int r = setitimer(ITIMER_PROF, &it, NULL);
	while (prof_hits < 3 && clock_ns(CLOCK_MONOTONIC) - w0 < 20000000000LL)
		for (volatile int i = 0; i < 10000; i++)
			;
	int g = getitimer(ITIMER_PROF, &old);
	setitimer(ITIMER_PROF, &z, NULL);
	check(r == 0 && prof_hits >= 3, "ITIMER_PROF fires in a busy loop", "r %d hits %d", r, prof_hits);
	check(g == 0 && old.it_interval.tv_usec == 52000 && tv_us(&old.it_value) > 0 &&
		      tv_us(&old.it_value) <= 56000,
	      "ITIMER_PROF reads back in ticks", "interval %ld value %lld", (long)old.it_interval.tv_usec,
	      (long long)tv_us(&old.it_value));

	/* 10 ms is 2.5 ticks: 3, plus one for the tick under way. */
	struct itimerval v = { { 0, 0 }, { 0, 10000 } };
	setitimer(ITIMER_VIRTUAL, &v, NULL);
	getitimer(ITIMER_VIRTUAL, &old);
	check(tv_us(&old.it_value) > 0 && tv_us(&old.it_value) <= 16000, "ITIMER_VIRTUAL of 10 ms is 4 ticks",
	      "%lld us", (long long)tv_us(&old.it_value));
	virt_hits = 0;
	w0 = clock_ns(CLOCK_MONOTONIC);
	while (!virt_hits && clock_ns(CLOCK_MONOTONIC) - w0 < 20000000000LL)
		for (volatile int i = 0; i < 10000; i++)
			;
	getitimer(ITIMER_VIRTUAL, &old);
	check(virt_hits == 1 && old.it_value.tv_sec == 0 && old.it_value.tv_usec == 0,
	      "a one-shot ITIMER_VIRTUAL fires once and disarms", "hits %d", virt_hits);
	struct itimerval set_old;
	setitimer(ITIMER_VIRTUAL, &v, NULL);
	setitimer(ITIMER_VIRTUAL, &z, &set_old);
	getitimer(ITIMER_VIRTUAL, &old);
	check(tv_us(&set_old.it_value) > 0 && old.it_value.tv_usec == 0, "ITIMER_VIRTUAL disarms, old value back",
	      "old %lld", (long long)tv_us(&set_old.it_value));
	sa.sa_handler = SIG_DFL;
	sigaction(SIGPROF, &sa, NULL);
	sigaction(SIGVTALRM, &sa, NULL);
}

static int xcpu_pipe[2];

static void on_xcpu(int sig)
{
	char c = 'x';

	write(xcpu_pipe[1], &c, 1);
}

/* Soft 1 s, hard 3 s: SIGXCPU at 1 s and 2 s of CPU time, SIGKILL at 3 s. */
static void rlimit_cpu(void)
{
	struct rusage ru;
	char buf[16];
	int status = 0;

	pipe(xcpu_pipe);
	pid_t pid = fork();
	if (pid == 0) {
		struct rlimit rl = { 1, 3 };
		struct sigaction sa = { 0 };

		close(xcpu_pipe[0]);
		sa.sa_handler = on_xcpu;
		sigaction(SIGXCPU, &sa, NULL);
		setrlimit(RLIMIT_CPU, &rl);
		spin_for(30000000000LL, NULL);
		_exit(0);
	}
	close(xcpu_pipe[1]);
	waitpid(pid, &status, 0);
	int n = (int)read(xcpu_pipe[0], buf, sizeof(buf));
	close(xcpu_pipe[0]);
	getrusage(RUSAGE_CHILDREN, &ru);
	int64_t used = tv_us(&ru.ru_utime) + tv_us(&ru.ru_stime);

	check(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && n == 2,
	      "RLIMIT_CPU 1/3 s: SIGXCPU twice, then SIGKILL", "status %#x xcpu %d", status, n);
	check(used >= 2500000 && used <= 15000000, "the killed child's CPU time is counted to the parent",
	      "%lld us", (long long)used);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	usage_grows();
	process_timer_other_thread();
	timer_cases();
	other_process_clocks();
	cpu_itimers();
	rlimit_cpu();
	return tap_end();
}
