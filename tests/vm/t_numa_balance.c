/* Automatic NUMA balancing seen from a task: with kernel.numa_balancing on
 * and short scan settings, a task that keeps touching its memory gets its
 * address space scanned and takes hinting faults, and a node becomes
 * preferred, as /proc/self/sched reports.  In the main run there is one
 * node, which the task must come to prefer; the boot with two emulated
 * nodes passes t_numa=2 and the memory starts on node 1 there, away from
 * the node of every CPU. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"
#include <errno.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#define NR_set_mempolicy 238
#define MPOL_DEFAULT 0
#define MPOL_BIND 2
#define MAXNODE 65

#define AREA (8UL << 20)

static char buf[16384];

/* The value of a "name   :   value" line of /proc/self/sched, or -1. */
static long sched_value(const char *name)
{
	char *p;

	if (read_whole("/proc/self/sched", buf, sizeof(buf)) < 0)
		return -1;
	p = strstr(buf, name);
	if (!p || !(p = strchr(p, ':')))
		return -1;
	return strtol(p + 1, NULL, 10);
}

/* The task's private memory faults on a node, from its numa_faults line. */
static long private_faults_on(int node)
{
	char key[64], *p;

	if (read_whole("/proc/self/sched", buf, sizeof(buf)) < 0)
		return -1;
	snprintf(key, sizeof(key), "numa_faults node=%d task_private=", node);
	p = strstr(buf, key);
	return p ? strtol(p + strlen(key), NULL, 10) : -1;
}

static int write_sysctl(const char *name, const char *value)
{
	char path[128];

	snprintf(path, sizeof(path), "/proc/sys/kernel/%s", name);
	return write_text(path, value);
}

static char *area;

/* One pass over the area, so that every page scanned since the last
 * pass takes its hinting fault. */
static void touch(void)
{
	for (unsigned long i = 0; i < AREA; i += 4096)
		area[i]++;
}

/* The child's part: place the memory, touch it, and wait for the
 * balancer's verdict.  A task or area policy that does not ask for
 * migration on fault keeps the scanner away, so the memory is placed with
 * a bind policy that is then dropped: the default policy lets pages follow
 * their users. */
static int run_child(int node)
{
	unsigned long mask = 1UL << node;
	long r;

	r = syscall(NR_set_mempolicy, MPOL_BIND, &mask, MAXNODE);
	check(r == 0, "memory bound to the node", "set_mempolicy: %ld errno %d", r, errno);
	area = mmap(NULL, AREA, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (area == MAP_FAILED) {
		check(0, "area mapped", "errno %d", errno);
		return 1;
	}
	touch();
	r = syscall(NR_set_mempolicy, MPOL_DEFAULT, NULL, 0);
	check(r == 0, "back to the default policy", "set_mempolicy: %ld errno %d", r, errno);

	check(WAIT_FOR((touch(), sched_value("mm->numa_scan_seq") >= 2)), "the address space is scanned",
	      "numa_scan_seq %ld", sched_value("mm->numa_scan_seq"));
	check(WAIT_FOR((touch(), sched_value("total_numa_faults") > 0)), "hinting faults are counted",
	      "total_numa_faults %ld", sched_value("total_numa_faults"));
	if (node == 0) {
		check(WAIT_FOR((touch(), private_faults_on(0) > 0)),
		      "the faults are private and on the node", "node 0: %ld", private_faults_on(0));
		check(WAIT_FOR((touch(), sched_value("numa_preferred_nid") == 0)),
		      "the node holding the memory becomes preferred", "numa_preferred_nid %ld",
		      sched_value("numa_preferred_nid"));
	} else {
		/* Every CPU is on node 0: the pages on node 1 either follow
		 * the task (when node 0 may take them) or stay and count as
		 * private faults there. */
		check(WAIT_FOR((touch(), private_faults_on(node) > 0 ||
					 sched_value("numa_pages_migrated") > 0)),
		      "remote pages are moved or counted where they are", "node %d: %ld, migrated %ld",
		      node, private_faults_on(node), sched_value("numa_pages_migrated"));
		check(WAIT_FOR((touch(), sched_value("numa_preferred_nid") >= 0)),
		      "a node becomes preferred", "numa_preferred_nid %ld",
		      sched_value("numa_preferred_nid"));
	}
	return 0;
}

/* The child's checks continue the parent's numbering. */
struct tally {
	int n, failed;
};

int main(int argc, char **argv)
{
	const char *t = getenv("t_numa");
	int node = t && atoi(t) == 2 ? 1 : 0;
	char saved[4][32];
	static const char *const names[] = { "numa_balancing", "numa_balancing_scan_delay_ms",
					     "numa_balancing_scan_period_min_ms",
					     "numa_balancing_scan_period_max_ms" };
	static const char *const values[] = { "1", "0", "100", "400" };
	int status, ok = 1;
	struct tally *tally;
	pid_t pid;

	tap_start(argv[0]);
	for (int i = 0; i < 4; i++) {
		char path[128];

		snprintf(path, sizeof(path), "/proc/sys/kernel/%s", names[i]);
		if (read_text(path, saved[i], sizeof(saved[i])) < 0)
			ok = 0;
	}
	check(ok, "the balancing settings are readable", "missing a kernel.numa_balancing* file");
	if (!ok)
		return tap_end();

	/* A new task takes the scan delay as its first period: set it
	 * before the fork. */
	for (int i = 0; i < 4; i++)
		check(write_sysctl(names[i], values[i]) > 0, names[i], "writing %s", values[i]);

	tally = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (tally == MAP_FAILED) {
		check(0, "shared page mapped", "errno %d", errno);
		return tap_end();
	}
	fflush(stdout);
	pid = fork();
	if (pid == 0) {
		int r = run_child(node);

		tally->n = tap_n;
		tally->failed = tap_failed;
		_exit(r);
	}
	ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status);
	if (ok && tally->n > tap_n) {
		tap_failed = tally->failed;
		tap_n = tally->n;
	}
	check(ok && WEXITSTATUS(status) == 0, "the balanced task ran", "status %#x", status);

	for (int i = 0; i < 4; i++)
		write_sysctl(names[i], saved[i]);
	return tap_end();
}
