/* The scheduler's report files as tools read them: /proc/schedstat with
 * its version and one line per online CPU, /proc/<pid>/sched and the
 * write that clears a task's counters, /proc/sched_debug with the queues
 * and paths of cpu groups, and the feature switches of the debugfs file
 * sched_features. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static char buf[65536];

/* The value of a "name   :   value" line of a /proc/<pid>/sched text. */
static long long sched_field(const char *text, const char *name)
{
	size_t len = strlen(name);
	const char *p = text;

	while ((p = strstr(p, name)) != NULL) {
		if ((p == text || p[-1] == '\n') && (p[len] == ' ' || p[len] == ':')) {
			const char *colon = strchr(p, ':');

			return colon ? strtoll(colon + 1, NULL, 10) : -1;
		}
		p += len;
	}
	return -1;
}

static void check_schedstat(void)
{
	char want[32];
	int n = read_whole("/proc/schedstat", buf, sizeof(buf));
	int lines = 0, online = 0, ok = 1;

	check(n > 0 && strncmp(buf, "version 15\ntimestamp ", 21) == 0, "version 15 and timestamp",
	      "%.40s", n > 0 ? buf : "");
	/* Each online CPU has one line, in order, with 9 numbers. */
	for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
		char path[64];
		char on[8] = "1";

		snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%d/online", cpu);
		if (cpu > 0 && read_text(path, on, sizeof(on)) < 0) {
			snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%d", cpu);
			if (access(path, F_OK) != 0)
				break;
		}
		if (on[0] != '1')
			continue;
		online++;
		snprintf(want, sizeof(want), "\ncpu%d ", cpu);
		const char *line = strstr(buf, want);
		unsigned long long v[9];

		if (!line || sscanf(line + strlen(want), "%llu %llu %llu %llu %llu %llu %llu %llu %llu",
				    &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]) != 9 ||
		    v[1] != 0)
			ok = 0;
	}
	for (const char *p = buf; (p = strstr(p, "\ncpu")) != NULL; p++)
		lines++;
	check(ok && lines == online && online > 0, "one cpuN line per online CPU",
	      "%d lines, %d online", lines, online);
	check(strstr(buf, "\ndomain0 ") != NULL || online == 1, "domain lines follow",
	      "no domain0 line");
}

static void check_sched_file(void)
{
	char path[64];
	int p[2];
	pid_t pid;
	long long wakeups, runtime_before;

	if (pipe(p) != 0) {
		check(0, "pipe", "errno %d", errno);
		return;
	}
	write_text("/proc/sys/kernel/sched_schedstats", "1");
	pid = fork();
	if (pid == 0) {
		char c;

		/* Wakes once per byte, then waits for the end. */
		close(p[1]);
		while (read(p[0], &c, 1) == 1)
			;
		_exit(0);
	}
	close(p[0]);
	for (int i = 0; i < 5; i++) {
		write(p[1], "x", 1);
		usleep(2000);
	}
	snprintf(path, sizeof(path), "/proc/%d/sched", (int)pid);
	read_whole(path, buf, sizeof(buf));
	wakeups = sched_field(buf, "se.statistics.nr_wakeups");
	runtime_before = sched_field(buf, "se.sum_exec_runtime");
	check(strstr(buf, "---------") != NULL && wakeups > 0, "counters counted",
	      "nr_wakeups %lld", wakeups);
	check(write_text(path, "0") == 1, "write to the sched file", "errno %d", errno);
	read_whole(path, buf, sizeof(buf));
	check(sched_field(buf, "se.statistics.nr_wakeups") == 0 &&
		      sched_field(buf, "se.statistics.wait_count") == 0,
	      "the write clears the counters", "nr_wakeups %lld",
	      sched_field(buf, "se.statistics.nr_wakeups"));
	check(sched_field(buf, "se.sum_exec_runtime") >= runtime_before,
	      "but not the run time", "%lld < %lld", sched_field(buf, "se.sum_exec_runtime"),
	      runtime_before);
	close(p[1]);
	waitpid(pid, NULL, 0);
	write_text("/proc/sys/kernel/sched_schedstats", "0");
}

#define FEAT "/sys/kernel/debug/sched_features"

static void check_features(void)
{
	mkdir("/sys/kernel/debug", 0700);
	mount("debugfs", "/sys/kernel/debug", "debugfs", 0, NULL);
	if (read_text(FEAT, buf, sizeof(buf)) < 0) {
		check(0, "sched_features", "errno %d", errno);
		return;
	}
	check(strncmp(buf, "GENTLE_FAIR_SLEEPERS START_DEBIT NO_NEXT_BUDDY LAST_BUDDY ", 58) == 0,
	      "initial switches", "%.70s", buf);
	check(strstr(buf, " NO_HRTICK ") != NULL, "HRTICK starts off", "%s", buf);
	check(write_text(FEAT, "  HRTICK \n") == 10 && read_text(FEAT, buf, sizeof(buf)) > 0 &&
		      strstr(buf, " HRTICK ") != NULL && strstr(buf, "NO_HRTICK") == NULL,
	      "HRTICK with blanks sets it", "%s", buf);
	check(write_text(FEAT, "NO_HRTICK") == 9 && read_text(FEAT, buf, sizeof(buf)) > 0 &&
		      strstr(buf, " NO_HRTICK ") != NULL,
	      "NO_HRTICK clears it", "%s", buf);
	check(write_text(FEAT, "NO_SUCH_FEATURE") == -EINVAL, "an unknown name is refused",
	      "not EINVAL");
}

static void check_sched_debug(void)
{
	int n = read_whole("/proc/sched_debug", buf, sizeof(buf));
	char line[80];

	check(n > 0 && strncmp(buf, "Sched Debug Version: v0.11, ", 28) == 0, "sched_debug header",
	      "%.60s", n > 0 ? buf : "");
	snprintf(line, sizeof(line), "\n  .%-40s: %d\n", "sysctl_sched_features", 0xaf3b);
	check(strstr(buf, line) != NULL, "the feature mask in decimal", "no line %s", line);
	check(strstr(buf, "\ncpu#0, ") != NULL && strstr(buf, "\ncfs_rq[0]:") != NULL &&
		      strstr(buf, "\nrt_rq[0]:\n") != NULL && strstr(buf, "\ndl_rq[0]:\n") != NULL,
	      "CPU 0 and its queues", "missing");
	snprintf(line, sizeof(line), "R%15s %5d ", "t_schedstat", (int)getpid());
	check(strstr(buf, "\nrunnable tasks:\n") != NULL && strstr(buf, line) != NULL,
	      "the reader runs", "no line \"%s\"", line);
}

/* A task in a cpu group is listed with the group's path, and the group's
 * queue on its CPU has a section of its own. */
static void check_sched_debug_groups(void)
{
	int ready[2], go[2];
	char c = 0, line[80], *p;
	pid_t child;

	mkdir("/cgs", 0755);
	if (mount("none", "/cgs", "cgroup", 0, "cpu") != 0) {
		check(0, "mount cpu", "errno %d", errno);
		return;
	}
	mkdir("/cgs/sdgrp", 0755);
	if (pipe(ready) || pipe(go)) {
		check(0, "pipes", "errno %d", errno);
		return;
	}
	child = fork();
	if (child == 0) {
		char pid[16];

		snprintf(pid, sizeof(pid), "%d", (int)getpid());
		c = write_text("/cgs/sdgrp/tasks", pid) > 0;
		write(ready[1], &c, 1);
		read(go[0], &c, 1);
		_exit(0);
	}
	check(read(ready[0], &c, 1) == 1 && c == 1, "the child joins the group", "no");
	int n = read_whole("/proc/sched_debug", buf, sizeof(buf));
	write(go[1], &c, 1);
	waitpid(child, NULL, 0);

	check(n > 0 && strstr(buf, ":/sdgrp\n  .exec_clock") != NULL, "the group's queue",
	      "no cfs_rq[N]:/sdgrp section");
	snprintf(line, sizeof(line), "%15s %5d ", "t_schedstat", (int)child);
	p = n > 0 ? strstr(buf, line) : NULL;
	char *end = p ? strchr(p, '\n') : NULL;
	check(end && end - p > 7 && strncmp(end - 7, " /sdgrp", 7) == 0, "the child's group path",
	      "%.*s", p && end ? (int)(end - p) : 0, p ? p : "");
	/* The reader itself stays in the root group. */
	snprintf(line, sizeof(line), "R%15s %5d ", "t_schedstat", (int)getpid());
	p = n > 0 ? strstr(buf, line) : NULL;
	end = p ? strchr(p, '\n') : NULL;
	check(end && end - p > 2 && strncmp(end - 2, " /", 2) == 0, "the reader's root path",
	      "%.*s", p && end ? (int)(end - p) : 0, p ? p : "");
	check(n > 0 && strstr(buf, ":/\n  .exec_clock") != NULL, "the root queue", "missing");
	rmdir("/cgs/sdgrp");
	umount("/cgs");
}

#define SD "/proc/sys/kernel/sched_domain/cpu0/domain0/"

static void check_domain_sysctls(int have_domain)
{
	char val[64], old[64];

	if (!have_domain) {
		check(access("/proc/sys/kernel/sched_domain/cpu0", F_OK) == 0,
		      "cpu0 directory without domains", "errno %d", errno);
		return;
	}
	check(read_text(SD "name", val, sizeof(val)) > 1, "domain name", "errno %d", errno);
	check(read_text(SD "busy_idx", old, sizeof(old)) > 0, "busy_idx", "errno %d", errno);
	check(write_text(SD "busy_idx", "4") == 1 && read_text(SD "busy_idx", val, sizeof(val)) > 0 &&
		      atoi(val) == 4,
	      "busy_idx takes 4", "%s", val);
	check(write_text(SD "busy_idx", "5") == -EINVAL, "busy_idx refuses 5", "errno %d", errno);
	write_text(SD "busy_idx", old);
	check(read_text(SD "min_interval", val, sizeof(val)) > 0 && atol(val) > 0, "min_interval",
	      "%s", val);
	check(write_text(SD "name", "x") < 0, "name is read-only", "written");
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	check_schedstat();
	check_sched_debug();
	check_sched_debug_groups();
	read_whole("/proc/schedstat", buf, sizeof(buf));
	check_domain_sysctls(strstr(buf, "\ndomain0 ") != NULL);
	check_sched_file();
	check_features();
	return tap_failed > 100 ? 100 : tap_failed;
}
