/* CPU control through the v1 "cpu" and "cpuacct" controllers: the files
 * and their limits, the quota check against the tree, shares and quota as
 * the time a busy process gets, real-time tasks kept out of groups, the
 * cpuacct counters; the scheduler's global switches; and a session's
 * autogroup as /proc/self/autogroup shows it.
 *
 * CPU shares are measured with the guest's own clocks (a child's CPU-time
 * clock against CLOCK_MONOTONIC), with wide bounds. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include "read_text.h"
#include "tap.h"

static long long getll(const char *path)
{
	char b[64];

	if (get_text(path, b, sizeof(b)))
		return -999999;
	return atoll(b);
}

static long long now_ns(clockid_t clk)
{
	struct timespec t;

	clock_gettime(clk, &t);
	return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void sleep_ms(long ms)
{
	struct timespec t = { ms / 1000, (ms % 1000) * 1000000L };

	while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) == EINTR)
		;
}

static int pin(pid_t pid, int cpu)
{
	cpu_set_t set;

	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	return sched_setaffinity(pid, sizeof(set), &set);
}

/* A child spinning on cpu until killed. */
static pid_t start_busy(int cpu)
{
	pid_t pid = fork();

	if (pid == 0) {
		pin(0, cpu);
		for (;;)
			__asm__ volatile("" ::: "memory");
	}
	return pid;
}

static void stop(pid_t pid)
{
	kill(pid, SIGKILL);
	waitpid(pid, NULL, 0);
}

/* musl's sched_setscheduler only reports ENOSYS: the system call itself. */
static int set_policy(pid_t pid, int policy, int prio)
{
	struct sched_param sp = { .sched_priority = prio };

	return (int)syscall(SYS_sched_setscheduler, pid, policy, &sp);
}

static int join(const char *dir, pid_t pid)
{
	char path[128], b[32];

	snprintf(path, sizeof(path), "%s/tasks", dir);
	snprintf(b, sizeof(b), "%d", (int)pid);
	return put_text(path, b);
}

static long long cpu_ns(pid_t pid)
{
	clockid_t clk;

	if (clock_getcpuclockid(pid, &clk))
		return -1;
	return now_ns(clk);
}

/* ------------------------------------------------------- the files */

static void test_files(void)
{
	static const struct {
		const char *file, *value;
		int err;
		const char *reads;	/* null: not read back */
	} cases[] = {
		{ "cpu.cfs_quota_us", "999", -EINVAL, "-1\n" },
		{ "cpu.cfs_quota_us", "0", -EINVAL, "-1\n" },
		{ "cpu.cfs_quota_us", "1000", 0, "1000\n" },
		{ "cpu.cfs_quota_us", "-5", 0, "-1\n" },
		{ "cpu.cfs_period_us", "999", -EINVAL, "100000\n" },
		{ "cpu.cfs_period_us", "1000001", -EINVAL, "100000\n" },
		{ "cpu.cfs_period_us", "1000", 0, "1000\n" },
		{ "cpu.cfs_period_us", "1000000", 0, "1000000\n" },
		{ "cpu.shares", "1", 0, "2\n" },
		{ "cpu.shares", "300000", 0, "262144\n" },
		{ "cpu.shares", "1024", 0, "1024\n" },
	};
	char path[128], b[128];

	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		char name[96];
		int r;

		snprintf(path, sizeof(path), "/cgc/a/%s", cases[i].file);
		r = put_text(path, cases[i].value);
		get_text(path, b, sizeof(b));
		snprintf(name, sizeof(name), "%s = %s", cases[i].file, cases[i].value);
		check(r == cases[i].err && !strcmp(b, cases[i].reads), name,
		      "write %d (want %d), reads '%s' (want '%s')", r, cases[i].err, b, cases[i].reads);
	}

	static const char *const root_files[] = { "cpu.shares", "cpu.cfs_quota_us",
						   "cpu.cfs_period_us" };
	for (unsigned i = 0; i < 3; i++) {
		snprintf(path, sizeof(path), "/cgc/%s", root_files[i]);
		check(put_text(path, "50000") == -EINVAL, "root group refuses writes", "%s", root_files[i]);
	}

	mkdir("/cgc/z", 0755);
	get_text("/cgc/z/cpu.stat", b, sizeof(b));
	check(!strcmp(b, "nr_periods 0\nnr_throttled 0\nthrottled_time 0\n"),
	      "stat of a group that never had a quota", "'%s'", b);
	rmdir("/cgc/z");
}

/* A group's quota ratio may not exceed its nearest limited ancestor's. */
static void test_quota_tree(void)
{
	static const struct {
		const char *file, *value;
		int err;
	} steps[] = {
		{ "/cgc/p/cpu.cfs_period_us", "100000", 0 },
		{ "/cgc/p/cpu.cfs_quota_us", "50000", 0 },
		{ "/cgc/p/c/cpu.cfs_quota_us", "60000", -EINVAL },
		{ "/cgc/p/c/cpu.cfs_quota_us", "50000", 0 },
		{ "/cgc/p/n/g/cpu.cfs_quota_us", "60000", -EINVAL },
		{ "/cgc/p/n/g/cpu.cfs_quota_us", "50000", 0 },
		{ "/cgc/p/cpu.cfs_quota_us", "40000", -EINVAL },
		{ "/cgc/p/c/cpu.cfs_period_us", "50000", -EINVAL },
		{ "/cgc/p/c/cpu.cfs_quota_us", "-1", 0 },
		{ "/cgc/p/n/g/cpu.cfs_quota_us", "-1", 0 },
		{ "/cgc/p/cpu.cfs_quota_us", "40000", 0 },
		{ "/cgc/p/cpu.cfs_quota_us", "-1", 0 },
	};

	mkdir("/cgc/p", 0755);
	mkdir("/cgc/p/c", 0755);
	mkdir("/cgc/p/n", 0755);
	mkdir("/cgc/p/n/g", 0755);
	for (unsigned i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
		char name[128];
		int r = put_text(steps[i].file, steps[i].value);

		snprintf(name, sizeof(name), "quota tree: %s = %s", steps[i].file + 5, steps[i].value);
		check(r == steps[i].err, name, "got %d, want %d", r, steps[i].err);
	}
	rmdir("/cgc/p/n/g");
	rmdir("/cgc/p/n");
	rmdir("/cgc/p/c");
	check(rmdir("/cgc/p") == 0, "groups removed", "errno %d", errno);
}

/* --------------------------------------------- shares and quota at work */

static void test_shares_split(int cpu)
{
	pid_t a, b;
	long long a0, b0, a1, b1;
	double ratio;

	mkdir("/cgc/s1", 0755);
	mkdir("/cgc/s2", 0755);
	put_text("/cgc/s1/cpu.shares", "1024");
	put_text("/cgc/s2/cpu.shares", "2048");
	a = start_busy(cpu);
	b = start_busy(cpu);
	check(join("/cgc/s1", a) == 0 && join("/cgc/s2", b) == 0, "busy tasks join groups",
	      "errno %d", errno);
	sleep_ms(300);
	a0 = cpu_ns(a);
	b0 = cpu_ns(b);
	sleep_ms(2000);
	a1 = cpu_ns(a);
	b1 = cpu_ns(b);
	stop(a);
	stop(b);
	ratio = (a1 - a0) > 0 ? (double)(b1 - b0) / (double)(a1 - a0) : 0;
	check(ratio > 1.4 && ratio < 3.0, "shares 2048 against 1024 on one CPU: about 2:1",
	      "ratio %.2f (%lld ns against %lld ns)", ratio, b1 - b0, a1 - a0);
	rmdir("/cgc/s1");
	rmdir("/cgc/s2");
}

static void test_quota_throttles(int cpu)
{
	long long c0, c1, t0, t1;
	char b[128];
	int pct;
	pid_t p;

	mkdir("/cgc/q", 0755);
	check(put_text("/cgc/q/cpu.cfs_period_us", "100000") == 0 &&
	      put_text("/cgc/q/cpu.cfs_quota_us", "20000") == 0, "quota 20000 per 100000", "errno %d",
	      errno);
	p = start_busy(cpu);
	join("/cgc/q", p);
	sleep_ms(300);
	c0 = cpu_ns(p);
	t0 = now_ns(CLOCK_MONOTONIC);
	sleep_ms(2000);
	c1 = cpu_ns(p);
	t1 = now_ns(CLOCK_MONOTONIC);
	stop(p);
	pct = (int)((c1 - c0) * 100 / (t1 - t0));
	check(pct >= 10 && pct <= 35, "a busy loop under 20% quota gets about 20%", "%d%%", pct);
	get_text("/cgc/q/cpu.stat", b, sizeof(b));
	{
		int periods = -1, throttled = -1;

		sscanf(b, "nr_periods %d\nnr_throttled %d", &periods, &throttled);
		check(periods > 0 && throttled > 0, "stat counts throttled periods", "'%s'", b);
	}
	/* Removing the quota lets nothing stay throttled. */
	check(put_text("/cgc/q/cpu.cfs_quota_us", "-1") == 0, "quota removed", "errno %d", errno);
	check(rmdir("/cgc/q") == 0, "quota group removed", "errno %d", errno);
}

/* Real-time tasks stay out of cpu groups; the refused move moves nobody. */
static void test_rt_refused(void)
{
	char b[256], want[32];
	pid_t p = fork();

	if (p == 0) {
		pause();
		_exit(0);
	}
	check(set_policy(p, SCHED_FIFO, 5) == 0, "a task made SCHED_FIFO", "errno %d", errno);
	check(join("/cgc/a", p) == -EINVAL, "SCHED_FIFO task cannot join a cpu group",
	      "errno %d", errno);
	get_text("/cgc/a/tasks", b, sizeof(b));
	snprintf(want, sizeof(want), "%d\n", (int)p);
	check(strstr(b, want) == NULL, "refused task stays where it was", "'%s'", b);
	set_policy(p, SCHED_OTHER, 0);
	check(join("/cgc/a", p) == 0, "the same task joins once it is fair", "errno %d", errno);
	stop(p);
}

/* -------------------------------------------------------------- cpuacct */

static void test_cpuacct(int cpu)
{
	long long u0, u1, user, sys;
	char b[512];
	pid_t p;
	int lines = 0;

	check(mount("none", "/cga", "cgroup", 0, "cpuacct") == 0, "mount cpuacct", "errno %d",
	      errno);
	mkdir("/cga/g", 0755);
	p = start_busy(cpu);
	join("/cga/g", p);
	sleep_ms(100);
	u0 = getll("/cga/g/cpuacct.usage");
	sleep_ms(500);
	u1 = getll("/cga/g/cpuacct.usage");
	stop(p);
	check(u1 > u0 && u0 >= 0, "cpuacct.usage grows", "%lld then %lld", u0, u1);
	user = getll("/cga/g/cpuacct.usage_user");
	sys = getll("/cga/g/cpuacct.usage_sys");
	check(user > 0 && user + sys == getll("/cga/g/cpuacct.usage"),
	      "usage is user plus system, a busy loop mostly user", "user %lld sys %lld", user,
	      sys);
	get_text("/cga/g/cpuacct.usage_all", b, sizeof(b));
	for (char *s = b; (s = strchr(s, '\n')); s++)
		lines++;
	check(!strncmp(b, "cpu user system\n", 16) && lines == 1 + (int)sysconf(_SC_NPROCESSORS_CONF),
	      "usage_all: a header and a line per CPU", "'%s'", b);
	check(put_text("/cga/g/cpuacct.usage", "5") == -EINVAL, "usage = 5 refused", "errno %d", errno);
	check(put_text("/cga/g/cpuacct.usage", "0") == 0 && getll("/cga/g/cpuacct.usage") == 0 &&
	      getll("/cga/g/cpuacct.usage_user") == 0, "usage = 0 zeroes it", "%lld",
	      getll("/cga/g/cpuacct.usage"));
	get_text("/cga/cpuacct.stat", b, sizeof(b));
	check(!strncmp(b, "user ", 5) && strstr(b, "\nsystem "), "root stat: user and system",
	      "'%s'", b);
	rmdir("/cga/g");
	umount("/cga");
}

/* ------------------------------------------------------ global switches */

static void test_sysctls(void)
{
	const char *rt = "/proc/sys/kernel/sched_rt_runtime_us";
	const char *rr = "/proc/sys/kernel/sched_rr_timeslice_ms";
	long long before = getll(rt);
	struct timespec ts;

	check(put_text(rt, "1000001") == -EINVAL && getll(rt) == before,
	      "sched_rt_runtime_us above the period refused", "now %lld", getll(rt));
	check(put_text("/proc/sys/kernel/sched_rt_period_us", "0") == -EINVAL,
	      "sched_rt_period_us = 0 refused", "errno %d", errno);
	check(getll(rr) == 100, "sched_rr_timeslice_ms starts at 100", "%lld", getll(rr));
	check(put_text(rr, "10") == 0 && getll(rr) == 10 && sched_rr_get_interval(0, &ts) == 0,
	      "sched_rr_timeslice_ms reads back milliseconds", "%lld", getll(rr));
	{
		pid_t p = fork();

		if (p == 0) {
			pause();
			_exit(0);
		}
		set_policy(p, SCHED_RR, 1);
		sched_rr_get_interval(p, &ts);
		/* 10 ms is three ticks at 250 Hz. */
		check(ts.tv_sec == 0 && ts.tv_nsec == 12000000, "the slice follows in ticks",
		      "%ld ns", ts.tv_nsec);
		stop(p);
	}
	check(put_text(rr, "-5") == 0 && getll(rr) == 100, "a negative slice restores the default",
	      "%lld", getll(rr));
}

/* ------------------------------------------------------------ autogroup */

static void test_autogroup(void)
{
	int fds[2];
	pid_t p;
	char b[256] = "";

	if (pipe(fds))
		return;
	p = fork();
	if (p == 0) {
		char out[256], line[64];
		int r20, ra, rb;
		long long t0, t1;

		close(fds[0]);
		setsid();
		get_text("/proc/self/autogroup", line, sizeof(line));
		r20 = put_text("/proc/self/autogroup", "20");
		if (setuid(65534) == 0)
			prctl(PR_SET_DUMPABLE, 1);
		t0 = now_ns(CLOCK_MONOTONIC);
		ra = put_text("/proc/self/autogroup", "0");
		rb = put_text("/proc/self/autogroup", "0");
		t1 = now_ns(CLOCK_MONOTONIC);
		snprintf(out, sizeof(out), "%s|%d %d %d %lld", line, r20, ra, rb, (t1 - t0) / 1000000);
		write(fds[1], out, strlen(out));
		_exit(0);
	}
	close(fds[1]);
	read(fds[0], b, sizeof(b) - 1);
	close(fds[0]);
	waitpid(p, NULL, 0);
	{
		long id = -1, ms = 0;
		int nice = -1, r20 = 1, ra = 1, rb = 1;
		int n = sscanf(b, "/autogroup-%ld nice %d\n|%d %d %d %ld", &id, &nice, &r20, &ra, &rb, &ms);

		check(n == 6 && id > 0 && nice == 0, "after setsid: /autogroup-N nice 0", "'%s'", b);
		check(r20 == -EINVAL, "nice 20 refused", "%d", r20);
		check(ra == 0, "an unprivileged nice change", "%d", ra);
		if (ms < 100)
			check(rb == -EAGAIN, "a second one within 100 ms: EAGAIN", "%d", rb);
		else
			skip("a second one within 100 ms: EAGAIN", "the writes were %ld ms apart", ms);
	}
	get_text("/proc/1/autogroup", b, sizeof(b));
	check(b[0] == 0, "the default group shows nothing", "'%s'", b);
}

int main(int argc __attribute__((unused)), char **argv)
{
	int cpu = (int)sysconf(_SC_NPROCESSORS_ONLN) - 1;

	tap_start(argv[0]);
	mkdir("/cgc", 0755);
	mkdir("/cga", 0755);
	check(mount("none", "/cgc", "cgroup", 0, "cpu") == 0, "mount cpu", "errno %d", errno);
	check(mkdir("/cgc/a", 0755) == 0, "make a cpu group", "errno %d", errno);
	test_files();
	test_quota_tree();
	test_rt_refused();
	test_shares_split(cpu);
	test_quota_throttles(cpu);
	test_cpuacct(cpu);
	test_sysctls();
	test_autogroup();
	rmdir("/cgc/a");
	umount("/cgc");
	return tap_end();
}
