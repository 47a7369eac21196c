/* Real-time tasks spread over the CPUs: two SCHED_FIFO hogs that wake on
 * one CPU while a more important FIFO task runs there end up running at
 * the same time on two CPUs, instead of one waiting behind the other. */
#define _GNU_SOURCE
#include "tap.h"
#include "wait_for.h"
#include <sched.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

/* Guest time a hog spins at most, when it never meets the other. */
#define HOG_LIMIT_NS (10LL * 1000000000LL)
#define START_CPU 1

struct shared {
	volatile int cpu[2];	/* 1 + the CPU each hog last ran on */
	volatile int met[2];	/* each saw the other on another CPU */
};

static struct shared *sh;

static int this_cpu(void)
{
	unsigned int cpu = 0;

	syscall(SYS_getcpu, &cpu, NULL, NULL);
	return (int)cpu;
}

static int set_fifo(pid_t pid, int prio)
{
	struct sched_param sp = { .sched_priority = prio };

	/* musl leaves the call to the kernel's per-thread one unwrapped. */
	return (int)syscall(SYS_sched_setscheduler, pid, prio ? SCHED_FIFO : SCHED_OTHER, &sp);
}

/* Waits for its start byte, then spins until both hogs saw each other
 * on two CPUs at once, or the limit passed. */
static void hog(int me, int fd)
{
	long long end;
	char c;

	if (read(fd, &c, 1) != 1)
		_exit(2);
	end = wait_for_now_ns() + HOG_LIMIT_NS;
	while (wait_for_now_ns() < end) {
		int here = this_cpu() + 1, there = sh->cpu[1 - me];

		sh->cpu[me] = here;
		if (there && there != here)
			sh->met[me] = 1;
		if (sh->met[0] && sh->met[1])
			break;
	}
	_exit(sh->met[0] && sh->met[1] ? 0 : 1);
}

int main(int argc, char **argv)
{
	int go[2][2], status[2] = { -1, -1 };
	pid_t pid[2];
	cpu_set_t one, all;
	long ncpus = sysconf(_SC_NPROCESSORS_ONLN);

	tap_start(argv[0]);
	if (ncpus < 2) {
		skip("fifo hogs spread over two cpus", "one CPU online");
		return 0;
	}
	sh = mmap(NULL, sizeof(*sh), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (sh == MAP_FAILED) {
		check(0, "shared page", "mmap: %s", strerror(errno));
		return tap_failed;
	}
	memset((void *)sh, 0, sizeof(*sh));

	/* Everything starts on one CPU: the hogs inherit the pin. */
	CPU_ZERO(&one);
	CPU_SET(START_CPU, &one);
	CPU_ZERO(&all);
	for (long i = 0; i < ncpus; i++)
		CPU_SET(i, &all);
	check(sched_setaffinity(0, sizeof(one), &one) == 0 && this_cpu() == START_CPU,
	      "parent on the start cpu", "cpu %d: %s", this_cpu(), strerror(errno));

	for (int i = 0; i < 2; i++) {
		if (pipe(go[i]) != 0) {
			check(0, "pipe", "%s", strerror(errno));
			return tap_failed;
		}
		pid[i] = fork();
		if (pid[i] == 0)
			hog(i, go[i][0]);
		close(go[i][0]);
	}
	for (int i = 0; i < 2; i++) {
		check(pid[i] > 0 && wait_asleep(pid[i], 0), "hog waits for its start",
		      "pid %d", (int)pid[i]);
		check(set_fifo(pid[i], 10) == 0, "hog made fifo", "%s", strerror(errno));
		check(sched_setaffinity(pid[i], sizeof(all), &all) == 0, "hog may run anywhere",
		      "%s", strerror(errno));
	}

	/* Above them, this task wakes both before either can run here. */
	check(set_fifo(0, 20) == 0, "parent made fifo above the hogs", "%s", strerror(errno));
	for (int i = 0; i < 2; i++)
		check(write(go[i][1], "g", 1) == 1, "hog started", "%s", strerror(errno));
	check(set_fifo(0, 0) == 0, "parent back to normal", "%s", strerror(errno));

	for (int i = 0; i < 2; i++)
		if (pid[i] > 0)
			waitpid(pid[i], &status[i], 0);
	check(WIFEXITED(status[0]) && WEXITSTATUS(status[0]) == 0 && WIFEXITED(status[1]) &&
		      WEXITSTATUS(status[1]) == 0,
	      "fifo hogs spread over two cpus", "status %#x %#x, last cpus %d %d", status[0],
	      status[1], sh->cpu[0] - 1, sh->cpu[1] - 1);
	return tap_failed;
}
