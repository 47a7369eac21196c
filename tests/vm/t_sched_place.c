/* Fork placement as programs see it: busy children of one parent, forked
 * in a row, each start on the least loaded CPU, so that the parent and as
 * many children as there are CPUs keep (nearly) every CPU busy from the
 * start.  Each child reads its CPU (getcpu) as its first act and spins
 * until the parent lets it go; the parent reads its own CPU once all have
 * reported. */
#define _GNU_SOURCE
#include "tap.h"
#include <sched.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_CHILDREN 16

struct shared {
	volatile int first_cpu[MAX_CHILDREN];
	volatile int stop;
};

static struct shared *sh;

static long long now_ns(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int cpu_now(void)
{
	unsigned int cpu = ~0u;

	syscall(SYS_getcpu, &cpu, NULL, NULL);
	return (int)cpu;
}

/* Busy until told to stop; a parent that died leaves it 60 s of the
 * guest's clock. */
static void child(int i)
{
	long long end = now_ns() + 60000000000LL;

	sh->first_cpu[i] = cpu_now();
	while (!sh->stop && now_ns() < end)
		;
	_exit(0);
}

/* Forks n busy children and waits until each has read its CPU; -1 when a
 * fork failed or a child never reported within 30 s of the guest's clock. */
static int start_children(pid_t *pids, int n)
{
	long long end;

	for (int i = 0; i < n; i++)
		sh->first_cpu[i] = -1;
	sh->stop = 0;
	for (int i = 0; i < n; i++) {
		pids[i] = fork();
		if (pids[i] < 0)
			return -1;
		if (pids[i] == 0)
			child(i);
	}
	end = now_ns() + 30000000000LL;
	for (int i = 0; i < n; i++) {
		while (sh->first_cpu[i] < 0) {
			if (now_ns() > end)
				return -1;
			sched_yield();
		}
	}
	return 0;
}

static void stop_children(pid_t *pids, int n)
{
	sh->stop = 1;
	for (int i = 0; i < n; i++)
		if (pids[i] > 0)
			waitpid(pids[i], NULL, 0);
}

int main(int argc, char **argv)
{
	pid_t pids[MAX_CHILDREN] = { 0 };
	cpu_set_t allowed;
	int ncpu, n, distinct = 0, seen[1024] = { 0 };
	char list[256] = "";

	tap_start(argv[0]);
	sh = mmap(NULL, sizeof(*sh), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (sh == MAP_FAILED) {
		check(0, "shared page", "mmap: %s", strerror(errno));
		return tap_end();
	}
	if (sched_getaffinity(0, sizeof(allowed), &allowed)) {
		check(0, "allowed CPUs", "sched_getaffinity: %s", strerror(errno));
		return tap_end();
	}
	ncpu = CPU_COUNT(&allowed);
	if (ncpu < 2) {
		skip("children of one parent spread over the CPUs", "one CPU");
		return tap_end();
	}

	/* One busy child per CPU.  The parent keeps running while it forks,
	 * so an idle CPU is always lighter than its own; a child may still
	 * share a CPU with another (the loads of fresh tasks are estimates,
	 * and balancing may move one that has not run yet), so on four CPUs
	 * or more one CPU may be missed. */
	n = ncpu < MAX_CHILDREN ? ncpu : MAX_CHILDREN;
	if (start_children(pids, n)) {
		check(0, "children of one parent spread over the CPUs", "a child did not start");
		stop_children(pids, n);
		return tap_end();
	}
	for (int i = 0; i <= n; i++) {
		/* The children where they first ran, then the parent. */
		int c = i < n ? sh->first_cpu[i] : cpu_now();
		size_t len = strlen(list);

		snprintf(list + len, sizeof(list) - len, "%s%d", i ? " " : "", c);
		if (c >= 0 && c < 1024 && !seen[c]++)
			distinct++;
	}
	stop_children(pids, n);
	check(distinct >= (ncpu >= 4 ? ncpu - 1 : ncpu), "children of one parent spread over the CPUs",
	      "%d children and their parent on %d CPUs ran on %d distinct CPUs: %s", n, ncpu,
	      distinct, list);
	return tap_end();
}
