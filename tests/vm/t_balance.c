/* Load balancing as programs see it: busy processes spread over the CPUs
 * so that as many as there are CPUs each get most of one, and twice as
 * many each get about half of one; and a real-time hog without a runtime
 * limit starves a fair process pinned beside it while an unpinned one is
 * pulled away to another CPU and keeps running.
 *
 * The parent reads each busy child's CPU-time clock (clock_getcpuclockid)
 * at two instants of CLOCK_MONOTONIC and compares what it used between
 * them.  Both are the guest's clocks: a virtual CPU the host stops still
 * charges its running task, so the shares do not depend on how fast the
 * host is.  (A figure the child published itself would be as old as its
 * last turn on a CPU, and a share measured from it could pass 100%.) */
#define _GNU_SOURCE
#include "tap.h"
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_BUSY 64

struct slot {
	volatile int cpu;		/* where it last ran */
	volatile int started;
};

static struct slot *slots;
static volatile int *stop_all;
static int ncpu;

static long long now_ns(clockid_t clk)
{
	struct timespec t;

	clock_gettime(clk, &t);
	return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void sleep_ns(long long ns)
{
	struct timespec t = { (time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL) };

	while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) == EINTR)
		;
}

static int cpu_now(void)
{
	unsigned int cpu = ~0u;

	syscall(SYS_getcpu, &cpu, NULL, NULL);
	return (int)cpu;
}

static int pin(pid_t pid, int cpu)
{
	cpu_set_t set;

	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	return sched_setaffinity(pid, sizeof(set), &set);
}

static int unpin(pid_t pid)
{
	cpu_set_t set;

	CPU_ZERO(&set);
	for (int i = 0; i < ncpu; i++)
		CPU_SET(i, &set);
	return sched_setaffinity(pid, sizeof(set), &set);
}

static void spin(struct slot *s)
{
	s->started = 1;
	while (!*stop_all) {
		s->cpu = cpu_now();
	}
	_exit(0);
}

/* Starts a spinning child on slot i, pinned to cpu, or free to run on
 * any CPU when cpu is -1 (the parent itself is pinned). */
static pid_t start_busy(int i, int cpu)
{
	pid_t pid = fork();

	if (pid == 0) {
		if (cpu >= 0 ? pin(0, cpu) : unpin(0))
			_exit(1);
		spin(&slots[i]);
	}
	return pid;
}

static int wait_started(int n)
{
	long long end = now_ns(CLOCK_MONOTONIC) + 30000000000LL;

	for (int i = 0; i < n; i++)
		while (!slots[i].started) {
			if (now_ns(CLOCK_MONOTONIC) > end)
				return 0;
			sleep_ns(1000000);
		}
	return 1;
}

static void stop_and_reap(pid_t *pids, int n)
{
	*stop_all = 1;
	for (int i = 0; i < n; i++)
		if (pids[i] > 0)
			waitpid(pids[i], NULL, 0);
	*stop_all = 0;
}

/* n busy processes: after a second to settle, each one's share of a CPU
 * over the next three seconds lies in [lo, hi] percent. */
static void shares(int n, int lo, int hi, const char *name)
{
	pid_t pids[MAX_BUSY];
	clockid_t clk[MAX_BUSY];
	long long c0[MAX_BUSY], t0[MAX_BUSY];
	int worst_lo = 1000, worst_hi = 0, ok;

	memset((void *)slots, 0, sizeof(*slots) * MAX_BUSY);
	for (int i = 0; i < n; i++)
		pids[i] = start_busy(i, -1);
	ok = wait_started(n);
	for (int i = 0; i < n; i++)
		ok &= clock_getcpuclockid(pids[i], &clk[i]) == 0;
	sleep_ns(1000000000LL);
	/* Each child's window encloses both reads of its clock, whatever
	 * delays the reads of the others (a host holding this virtual CPU
	 * back between them): what it used in between cannot exceed it. */
	for (int i = 0; i < n; i++) {
		t0[i] = now_ns(CLOCK_MONOTONIC);
		c0[i] = ok ? now_ns(clk[i]) : 0;
	}
	sleep_ns(3000000000LL);
	for (int i = 0; i < n; i++) {
		long long used = ok ? now_ns(clk[i]) - c0[i] : 0;
		long long t1 = now_ns(CLOCK_MONOTONIC);
		int pct = (int)(used * 100 / (t1 - t0[i]));

		if (pct < worst_lo)
			worst_lo = pct;
		if (pct > worst_hi)
			worst_hi = pct;
	}
	stop_and_reap(pids, n);
	check(ok && worst_lo >= lo && worst_hi <= hi, name,
	      "%d busy processes: shares from %d%% to %d%% of a CPU, wanted %d..%d%%%s", n,
	      worst_lo, worst_hi, lo, hi, ok ? "" : " (some never started)");
}

static int write_text(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);
	int r;

	if (fd < 0)
		return -1;
	r = write(fd, text, strlen(text)) == (ssize_t)strlen(text) ? 0 : -1;
	close(fd);
	return r;
}

static int read_text_int(const char *path, int *v)
{
	char buf[32] = "";
	int fd = open(path, O_RDONLY);
	ssize_t n;

	if (fd < 0)
		return -1;
	n = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	if (n <= 0)
		return -1;
	*v = atoi(buf);
	return 0;
}

/* A FIFO hog on CPU 1 with no runtime limit: the fair process pinned
 * there gets nothing, the unpinned one that started there moves to
 * another CPU and keeps running. */
static void rt_hog(void)
{
	const char *rt = "/proc/sys/kernel/sched_rt_runtime_us";
	pid_t pids[3] = { 0, 0, 0 };
	clockid_t a_clk = 0, b_clk = 0;
	long long a0, b0, t0, t1;
	int saved, a_pct, b_pct, b_cpu, ok = 1;
	char buf[32];

	if (read_text_int(rt, &saved) || write_text(rt, "-1")) {
		check(0, "rt hog: runtime limit off", "%s: %s", rt, strerror(errno));
		return;
	}
	memset((void *)slots, 0, sizeof(*slots) * MAX_BUSY);

	pids[0] = start_busy(0, 1);			/* stays on CPU 1 */
	pids[1] = start_busy(1, 1);			/* let go below */
	ok = wait_started(2);
	pids[2] = fork();
	if (pids[2] == 0) {
		struct sched_param sp = { .sched_priority = 10 };

		/* musl's sched_setscheduler only reports ENOSYS. */
		if (pin(0, 1) || syscall(SYS_sched_setscheduler, 0, SCHED_FIFO, &sp))
			_exit(1);
		slots[2].started = 1;
		while (!*stop_all)
			;
		_exit(0);
	}
	ok = ok && wait_started(3);
	/* The hog owns CPU 1 now: the second process may go anywhere. */
	ok = ok && unpin(pids[1]) == 0;
	ok = ok && clock_getcpuclockid(pids[0], &a_clk) == 0 &&
	     clock_getcpuclockid(pids[1], &b_clk) == 0;
	sleep_ns(1000000000LL);
	t0 = now_ns(CLOCK_MONOTONIC);
	a0 = ok ? now_ns(a_clk) : 0;
	b0 = ok ? now_ns(b_clk) : 0;
	sleep_ns(2000000000LL);
	t1 = now_ns(CLOCK_MONOTONIC);
	a_pct = ok ? (int)((now_ns(a_clk) - a0) * 100 / (t1 - t0)) : 0;
	b_pct = ok ? (int)((now_ns(b_clk) - b0) * 100 / (t1 - t0)) : 0;
	b_cpu = slots[1].cpu;
	stop_and_reap(pids, 3);

	snprintf(buf, sizeof(buf), "%d", saved);
	write_text(rt, buf);

	check(ok, "rt hog: processes started", "a child never started or could not be placed");
	check(a_pct <= 2, "rt hog: fair process pinned beside it starves", "it got %d%% of a CPU",
	      a_pct);
	check(b_pct >= 70 && b_cpu != 1, "rt hog: unpinned fair process moves away and runs",
	      "it got %d%% of a CPU, last on CPU %d", b_pct, b_cpu);
}

int main(int argc, char **argv)
{
	ncpu = (int)sysconf(_SC_NPROCESSORS_ONLN);
	tap_start(argv[0]);
	slots = mmap(NULL, sizeof(*slots) * MAX_BUSY + 64, PROT_READ | PROT_WRITE,
		     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (slots == MAP_FAILED) {
		check(0, "shared memory", "%s", strerror(errno));
		return tap_end();
	}
	stop_all = (volatile int *)(slots + MAX_BUSY);

	if (ncpu < 2 || 2 * ncpu > MAX_BUSY) {
		skip("busy processes spread", "%d CPUs online", ncpu);
		return tap_end();
	}
	/* The test itself runs beside the busy processes; keep it out of
	 * their way on the CPU the hog leaves alone. */
	pin(0, 0);
	shares(ncpu, 70, 100, "as many busy processes as CPUs each get most of one");
	shares(2 * ncpu, 40, 60, "twice as many each get about half of one");
	rt_hog();
	return tap_end();
}
