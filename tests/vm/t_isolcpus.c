/* A CPU kept out of scheduling with "isolcpus=" (the boot passes the CPU
 * as t_isolcpus=N too): the isolated list reports it, the tasks the boot
 * starts may not run there, busy tasks that inherit that never land on
 * it, and a task pinned to it runs there. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <sched.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MASK_BYTES 64
#define BUSY_CHILDREN 6

static int cpu_now(void)
{
	unsigned int cpu = ~0u;

	syscall(SYS_getcpu, &cpu, NULL, NULL);
	return (int)cpu;
}

static long getaff(unsigned long *m)
{
	long r = syscall(SYS_sched_getaffinity, 0, MASK_BYTES, m);

	return r < 0 ? -errno : r;
}

static long pin(int cpu)
{
	unsigned long one[MASK_BYTES / sizeof(unsigned long)] = { 0 };
	long r;

	one[cpu / 64] = 1UL << (cpu % 64);
	r = syscall(SYS_sched_setaffinity, 0, sizeof(one), one);
	return r < 0 ? -errno : r;
}

static double now_s(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Spins for a while, yielding now and then so that every chance to be
 * placed anew is taken; exits 1 if it was ever seen on cpu. */
static void busy_child(int cpu)
{
	double end = now_s() + 1.0;
	int seen = 0;

	for (unsigned long i = 0; now_s() < end; i++) {
		if (cpu_now() == cpu)
			seen = 1;
		if (i % 1000 == 0)
			sched_yield();
	}
	_exit(seen);
}

int main(int argc, char **argv)
{
	const char *iso = getenv("t_isolcpus");
	unsigned long mask[MASK_BYTES / sizeof(unsigned long)] = { 0 };
	char buf[64];
	pid_t kids[BUSY_CHILDREN];
	int cpu, status, landed = 0;
	long r;

	tap_start(argv[0]);
	if (!iso) {
		skip("isolated_cpu", "needs a boot with isolcpus= and t_isolcpus=");
		return tap_end();
	}
	cpu = atoi(iso);

	r = read_text("/sys/devices/system/cpu/isolated", buf, sizeof(buf));
	check(r > 0 && atoi(buf) == cpu && strchr(buf, '\n') == buf + strlen(buf) - 1,
	      "isolated_list", "read %ld: '%s'", r, r > 0 ? buf : "");

	/* init and everything it starts inherit the boot task's mask. */
	r = getaff(mask);
	check(r == MASK_BYTES && !(mask[cpu / 64] & (1UL << (cpu % 64))) && mask[0],
	      "inherited_mask_leaves_it_out", "getaffinity %ld: %#lx", r, mask[0]);

	for (int i = 0; i < BUSY_CHILDREN; i++) {
		kids[i] = fork();
		if (kids[i] == 0)
			busy_child(cpu);
	}
	for (int i = 0; i < BUSY_CHILDREN; i++) {
		status = -1;
		waitpid(kids[i], &status, 0);
		if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
			landed++;
	}
	check(landed == 0, "busy_tasks_never_run_there", "%d of %d were seen on cpu%d", landed,
	      BUSY_CHILDREN, cpu);

	/* Pinning is the way onto an isolated CPU. */
	pid_t child = fork();
	if (child == 0) {
		if (pin(cpu) != 0)
			_exit(2);
		for (int i = 0; i < 20; i++) {
			sched_yield();
			if (cpu_now() != cpu)
				_exit(1);
		}
		_exit(0);
	}
	status = -1;
	waitpid(child, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "pinned_task_runs_there",
	      "status %#x", status);
	return tap_end();
}
