/* The CPU affinity calls as a program sees them: the mask of the online
 * CPUs and the byte count of sched_getaffinity, the lengths it refuses,
 * masks without a usable CPU, another user's task, and pinning: a task
 * pinned to a CPU is on it when the call returns and stays there through
 * sleeps, yields and fork, and a sleeping task pinned by another wakes on
 * its new CPU.  The 32-bit calls are checked by /bin/affinity_ia32. */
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

static unsigned long mask[2 * MASK_BYTES / sizeof(unsigned long)];

static long getaff(pid_t pid, unsigned long len, void *m)
{
	long r = syscall(SYS_sched_getaffinity, pid, len, m);

	return r < 0 ? -errno : r;
}

static long setaff(pid_t pid, unsigned long len, const void *m)
{
	long r = syscall(SYS_sched_setaffinity, pid, len, m);

	return r < 0 ? -errno : r;
}

static long pin(pid_t pid, int cpu)
{
	unsigned long one[MASK_BYTES / sizeof(unsigned long)] = { 0 };

	one[cpu / 64] = 1UL << (cpu % 64);
	return setaff(pid, sizeof(one), one);
}

static int cpu_now(void)
{
	unsigned int cpu = ~0u;

	syscall(SYS_getcpu, &cpu, NULL, NULL);
	return (int)cpu;
}

/* Runs on cpu through sleeps and yields; the CPU it was found on
 * otherwise, or cpu. */
static int stays_on(int cpu)
{
	struct timespec ms = { 0, 1000000 };

	for (int i = 0; i < 40; i++) {
		if (i % 2)
			nanosleep(&ms, NULL);
		else
			sched_yield();
		if (cpu_now() != cpu)
			return cpu_now();
	}
	return cpu;
}

static void check_pinning(int ncpus)
{
	for (int cpu = ncpus - 1; cpu >= 0; cpu--) {
		long r = pin(0, cpu);
		int now = cpu_now();

		check(r == 0 && now == cpu, "pinned_at_return", "cpu%d: set %ld, on cpu%d", cpu, r,
		      now);
		now = stays_on(cpu);
		check(now == cpu, "pinned_stays", "cpu%d: found on cpu%d", cpu, now);
	}

	/* A child of a pinned task runs where its parent may run. */
	pid_t child = fork();
	if (child == 0) {
		memset(mask, 0, sizeof(mask));
		_exit(cpu_now() == 0 && getaff(0, MASK_BYTES, mask) == MASK_BYTES &&
		      mask[0] == 1 && stays_on(0) == 0 ? 0 : 1);
	}
	int status = -1;
	waitpid(child, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "child_inherits_pin", "status %#x",
	      status);
}

/* A task asleep in a read is moved by another: it wakes on its new CPU. */
static void check_pin_sleeper(int ncpus)
{
	int to_child[2], from_child[2];
	char c = 0;

	if (pipe(to_child) || pipe(from_child)) {
		check(0, "pin_sleeper", "pipe: %d", errno);
		return;
	}
	pid_t child = fork();
	if (child == 0) {
		read(to_child[0], &c, 1);
		c = (char)cpu_now();
		write(from_child[1], &c, 1);
		_exit(0);
	}
	/* Wait until it sleeps in its read, pinned to the last CPU. */
	for (int i = 0; i < 200; i++) {
		char path[64], stat[512];
		char *state;

		snprintf(path, sizeof(path), "/proc/%d/stat", child);
		if (read_text(path, stat, sizeof(stat)) > 0 && (state = strrchr(stat, ')')) &&
		    state[2] == 'S')
			break;
		usleep(5000);
	}
	long r = pin(child, ncpus - 1);
	write(to_child[1], &c, 1);
	c = -1;
	read(from_child[0], &c, 1);
	waitpid(child, NULL, 0);
	check(r == 0 && c == ncpus - 1, "pin_sleeper", "set %ld, woke on cpu%d", r, c);
	close(to_child[0]);
	close(to_child[1]);
	close(from_child[0]);
	close(from_child[1]);
}

/* Another user's task needs CAP_SYS_NICE; one's own does not. */
static void check_other_user(void)
{
	pid_t parent = getpid();
	pid_t child = fork();

	if (child == 0) {
		long other, own, peek;

		if (setresuid(1000, 1000, 1000))
			_exit(10);
		other = pin(parent, 0);
		own = pin(0, 0);
		peek = getaff(parent, MASK_BYTES, mask);
		_exit(other == -EPERM && own == 0 && peek == MASK_BYTES ? 0 : 1);
	}
	int status = -1;
	waitpid(child, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "other_user_eperm", "status %#x",
	      status);
}

/* The 32-bit program reads the number of CPU ids from its input. */
static void check_ia32(int possible)
{
	char ids[16];
	int fds[2];

	if (pipe(fds)) {
		check(0, "ia32_calls", "pipe: %d", errno);
		return;
	}
	pid_t child = fork();
	if (child == 0) {
		dup2(fds[0], 0);
		execl("/bin/affinity_ia32", "affinity_ia32", (char *)NULL);
		_exit(127);
	}
	snprintf(ids, sizeof(ids), "%d\n", possible);
	write(fds[1], ids, strlen(ids));
	close(fds[0]);
	close(fds[1]);
	int status = -1;
	waitpid(child, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "ia32_calls", "status %#x", status);
}

int main(int argc, char **argv)
{
	char buf[256];
	int ncpus, possible;
	long r;

	tap_start(argv[0]);
	if (read_text("/sys/devices/system/cpu/online", buf, sizeof(buf)) <= 0 ||
	    read_text("/sys/devices/system/cpu/possible", buf + 128, 128) <= 0) {
		check(0, "cpu_lists", "no /sys/devices/system/cpu");
		return tap_end();
	}
	ncpus = last_of_list(buf) + 1;
	possible = last_of_list(buf + 128) + 1;

	/* The mask of the active CPUs, in as many bytes as the kernel has. */
	memset(mask, 0xa5, sizeof(mask));
	r = getaff(0, 2 * MASK_BYTES, mask);
	check(r == MASK_BYTES, "get_len_128", "returned %ld", r);
	check(mask[0] == (ncpus == 64 ? ~0UL : (1UL << ncpus) - 1) && mask[1] == 0 &&
	      mask[MASK_BYTES / sizeof(long)] == 0xa5a5a5a5a5a5a5a5UL, "get_mask",
	      "mask %#lx %#lx, after it %#lx", mask[0], mask[1], mask[MASK_BYTES / sizeof(long)]);

	static const struct {
		const char *name;
		unsigned long len;
		long want;
	} lens[] = {
		{ "get_len_4", 4, -EINVAL },	/* not whole words */
		{ "get_len_12", 12, -EINVAL },
		{ "get_len_8", 8, 8 },
		{ "get_len_0", 0, -EINVAL },
	};
	for (unsigned int i = 0; i < sizeof(lens) / sizeof(lens[0]); i++) {
		long want = lens[i].want;

		/* Fewer bytes than CPU ids is refused too. */
		if (want > 0 && lens[i].len * 8 < (unsigned long)possible)
			want = -EINVAL;
		r = getaff(0, lens[i].len, mask);
		check(r == want, lens[i].name, "returned %ld, want %ld", r, want);
	}
	check(getaff(0, MASK_BYTES, (void *)8) == -EFAULT, "get_efault", "bad buffer taken");
	check(getaff(0x3ffffff, MASK_BYTES, mask) == -ESRCH, "get_esrch", "no such task");

	/* Masks without a usable CPU are refused and change nothing. */
	memset(mask, 0, sizeof(mask));
	check(setaff(0, MASK_BYTES, mask) == -EINVAL, "set_empty", "empty mask taken");
	mask[400 / 64] = 1UL << (400 % 64);
	check(setaff(0, MASK_BYTES, mask) == -EINVAL, "set_offline_only", "CPU 400 taken");
	check(pin(0x3ffffff, 0) == -ESRCH, "set_esrch", "no such task");
	check(setaff(0, MASK_BYTES, (void *)8) == -EFAULT, "set_efault", "bad buffer taken");

	/* A short mask counts as zeros beyond it; a long one is cut. */
	buf[0] = 1;
	r = setaff(0, 1, buf);
	check(r == 0 && getaff(0, MASK_BYTES, mask) == MASK_BYTES && mask[0] == 1, "set_len_1",
	      "set %ld, mask %#lx", r, mask[0]);
	memset(mask, 0xff, sizeof(mask));
	r = setaff(0, sizeof(mask), mask);
	check(r == 0 && getaff(0, MASK_BYTES, mask) == MASK_BYTES &&
	      mask[0] == (ncpus == 64 ? ~0UL : (1UL << ncpus) - 1), "set_len_128",
	      "set %ld, mask %#lx", r, mask[0]);

	check_pinning(ncpus);
	check_pin_sleeper(ncpus);
	check_other_user();
	check_ia32(possible);
	return tap_end();
}
