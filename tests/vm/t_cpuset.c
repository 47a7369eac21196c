/* Cpusets through the "cpuset" file system: unprefixed file names, the
 * rules a write must keep (top cpuset, subsets of the parent, exclusive
 * siblings, tasks present), and a task confined to one CPU and node. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "read_text.h"
#include "tap.h"

static int exists(const char *path)
{
	struct stat st;

	return stat(path, &st) == 0;
}

/* The value of the line of /proc/self/status that starts with key. */
static void status_line(const char *key, char *out, size_t len)
{
	char buf[4096], *l;

	out[0] = 0;
	get_text("/proc/self/status", buf, sizeof(buf));
	for (l = strtok(buf, "\n"); l; l = strtok(NULL, "\n"))
		if (!strncmp(l, key, strlen(key))) {
			snprintf(out, len, "%s", l);
			return;
		}
}

static void test_files(void)
{
	char buf[64];

	check(exists("/cs/cpus") && exists("/cs/mems") && exists("/cs/effective_cpus") &&
		      exists("/cs/sched_relax_domain_level") && !exists("/cs/cpuset.cpus"),
	      "file names have no prefix", "%s", "");
	mkdir("/cs/f", 0755);
	check(exists("/cs/memory_pressure_enabled") && !exists("/cs/f/memory_pressure_enabled") &&
		      exists("/cs/f/memory_pressure"),
	      "memory_pressure_enabled only in the top directory", "%s", "");
	get_text("/cs/f/cpus", buf, sizeof(buf));
	check(!strcmp(buf, "\n"), "a new cpuset has no CPUs", "'%s'", buf);
	get_text("/cs/f/sched_load_balance", buf, sizeof(buf));
	check(!strcmp(buf, "1\n"), "a new cpuset balances its load", "'%s'", buf);
	get_text("/cs/f/memory_pressure", buf, sizeof(buf));
	check(!strcmp(buf, "0\n"), "memory_pressure reads 0 while the meter is off", "'%s'", buf);
	rmdir("/cs/f");
}

/* Each row: a write and the error it must get (0: accepted). */
static void test_rules(void)
{
	static const struct {
		const char *path, *value;
		int err;
		const char *name;
	} rows[] = {
		{ "/cs/a/cpus", "0", 0, "a child takes CPU 0" },
		{ "/cs/a/mems", "0", 0, "a child takes node 0" },
		{ "/cs/a/cpus", "500", -EINVAL, "a CPU outside the top cpuset" },
		{ "/cs/a/cpus", "0-", -EINVAL, "a list that does not parse" },
		{ "/cs/a/b/cpus", "0-1", -EACCES, "a grandchild asks CPUs its parent lacks" },
		{ "/cs/a/b/cpus", "0", 0, "a grandchild takes its parent's CPU" },
		{ "/cs/a/b/cpu_exclusive", "1", -EACCES, "cpu_exclusive under a non-exclusive parent" },
		{ "/cs/a/cpus", "", -EBUSY, "a parent may not drop its child's CPUs" },
		{ "/cs/x/cpus", "0", 0, "a sibling shares CPU 0" },
		{ "/cs/a/cpu_exclusive", "1", -EINVAL, "exclusive while a sibling overlaps" },
		{ "/cs/x/cpus", "", 0, "the sibling empties" },
		{ "/cs/a/cpu_exclusive", "1", 0, "exclusive once nothing overlaps" },
		{ "/cs/x/cpus", "0", -EINVAL, "a sibling may not overlap an exclusive one" },
		{ "/cs/a/b/cpu_exclusive", "1", 0, "exclusive under an exclusive parent" },
		{ "/cs/a/cpu_exclusive", "0", -EBUSY, "a parent keeps exclusive under an exclusive child" },
		{ "/cs/a/sched_relax_domain_level", "-1", 0, "relax level -1" },
		{ "/cs/a/sched_relax_domain_level", "-2", -EINVAL, "relax level -2" },
		{ "/cs/a/sched_relax_domain_level", "100", -EINVAL, "relax level past the deepest" },
	};
	char buf[64];
	unsigned int i;
	int r;

	mkdir("/cs/a", 0755);
	mkdir("/cs/a/b", 0755);
	mkdir("/cs/x", 0755);

	get_text("/cs/cpus", buf, sizeof(buf));
	r = put_text("/cs/cpus", buf);
	check(r == -EACCES, "the top cpuset's cpus cannot be written, even unchanged", "r %d", r);
	get_text("/cs/mems", buf, sizeof(buf));
	r = put_text("/cs/mems", buf);
	check(r == -EACCES, "nor its mems", "r %d", r);

	for (i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		r = put_text(rows[i].path, rows[i].value);
		check(r == rows[i].err, rows[i].name, "%s <- '%s': %d, want %d", rows[i].path,
		      rows[i].value, r, rows[i].err);
	}
	get_text("/cs/a/b/effective_cpus", buf, sizeof(buf));
	check(!strcmp(buf, "0\n"), "effective_cpus follows cpus", "'%s'", buf);

	rmdir("/cs/a/b");
	rmdir("/cs/x");
	rmdir("/cs/a");
}

/* A task moved into a cpuset of one CPU and node 0 runs only there and
 * shows the node in its status; its cpuset's CPUs cannot be emptied. */
static void test_attach(void)
{
	char buf[128], want[64];
	int ncpu = (int)sysconf(_SC_NPROCESSORS_ONLN);
	int cpu = ncpu > 1 ? 1 : 0;
	int pfd[2], r, st;
	pid_t p;

	mkdir("/cs/one", 0755);
	snprintf(want, sizeof(want), "%d", cpu);
	snprintf(buf, sizeof(buf), "%d", getpid());
	r = put_text("/cs/one/tasks", buf);
	check(r == -ENOSPC, "a cpuset without CPUs takes no tasks", "r %d", r);
	check(put_text("/cs/one/cpus", want) == 0 && put_text("/cs/one/mems", "0") == 0,
	      "a cpuset of one CPU and node 0", "%s", "");
	if (pipe(pfd))
		return;
	p = fork();
	if (p == 0) {
		char line[128], msg[512];
		cpu_set_t set;
		int bad = 0;

		close(pfd[0]);
		snprintf(line, sizeof(line), "%d", getpid());
		if (put_text("/cs/one/tasks", line))
			bad |= 1;
		CPU_ZERO(&set);
		if (sched_getaffinity(0, sizeof(set), &set) || CPU_COUNT(&set) != 1 ||
		    !CPU_ISSET(cpu, &set))
			bad |= 2;
		/* Whatever the scheduler does meanwhile, the task stays put. */
		for (int i = 0; i < 1000; i++)
			if (sched_getcpu() != cpu)
				bad |= 4;
		status_line("Mems_allowed_list:", line, sizeof(line));
		if (strcmp(line, "Mems_allowed_list:\t0"))
			bad |= 8;
		status_line("Mems_allowed:", line, sizeof(line));
		if (strcmp(line, "Mems_allowed:\t00000000,00000001"))
			bad |= 16;
		get_text("/proc/self/cpuset", line, sizeof(line));
		if (strcmp(line, "/one\n"))
			bad |= 32;
		snprintf(msg, sizeof(msg), "%d", bad);
		write(pfd[1], msg, strlen(msg));
		close(pfd[1]);
		pause();
		_exit(0);
	}
	close(pfd[1]);
	memset(buf, 0, sizeof(buf));
	r = (int)read(pfd[0], buf, sizeof(buf) - 1);
	close(pfd[0]);
	r = r > 0 ? atoi(buf) : -1;
	check(r >= 0 && !(r & 1), "the task moved into the cpuset", "bits %d", r);
	check(r >= 0 && !(r & 2), "sched_getaffinity shows the cpuset's one CPU", "bits %d", r);
	check(r >= 0 && !(r & 4), "the task runs only on that CPU", "bits %d", r);
	check(r >= 0 && !(r & 8), "Mems_allowed_list shows node 0", "bits %d", r);
	check(r >= 0 && !(r & 16), "Mems_allowed shows the mask of node 0", "bits %d", r);
	check(r >= 0 && !(r & 32), "/proc/PID/cpuset names the cpuset", "bits %d", r);

	r = put_text("/cs/one/cpus", "");
	check(r == -ENOSPC, "the CPUs of a cpuset with a task cannot be emptied", "r %d", r);
	r = put_text("/cs/one/cpus", want);
	check(r == 0, "writing the current list succeeds", "r %d", r);

	kill(p, SIGKILL);
	waitpid(p, &st, 0);
	rmdir("/cs/one");
}

/* An exited, unreaped task whose cpuset directory was removed still
 * names that cpuset in /proc/PID/cpuset, and reading it returns. */
static void test_zombie_of_removed_cpuset(void)
{
	char path[64], buf[128];
	int pfd[2], st, r;
	siginfo_t si;
	pid_t p;

	mkdir("/cs/z", 0755);
	if (put_text("/cs/z/cpus", "0") || put_text("/cs/z/mems", "0") || pipe(pfd))
		return;
	p = fork();
	if (p == 0) {
		char c;

		snprintf(buf, sizeof(buf), "%d", getpid());
		put_text("/cs/z/tasks", buf);
		close(pfd[1]);
		read(pfd[0], &c, 1);
		_exit(0);
	}
	close(pfd[0]);
	close(pfd[1]);
	/* The child is a zombie once waitid sees it exit, left unreaped. */
	waitid(P_PID, (id_t)p, &si, WEXITED | WNOWAIT);
	r = rmdir("/cs/z");
	if (r) {
		skip("a zombie's removed cpuset", "rmdir: errno %d", errno);
	} else {
		snprintf(path, sizeof(path), "/proc/%d/cpuset", p);
		r = get_text(path, buf, sizeof(buf));
		check(r == 0 && !strcmp(buf, "/z\n"), "a zombie's removed cpuset is still named",
		      "r %d '%s'", r, buf);
	}
	waitpid(p, &st, 0);
	rmdir("/cs/z");
}

int main(int argc, char **argv)
{
	char buf[256];
	int r;

	tap_start(argv[0]);
	mkdir("/cs", 0755);
	/* The options are ignored: the cpuset file system picks its own. */
	r = mount("none", "/cs", "cpuset", 0, "freezer");
	check(r == 0, "mount the cpuset file system", "errno %d", errno);
	if (r)
		return tap_end();
	get_text("/proc/self/cpuset", buf, sizeof(buf));
	check(!strcmp(buf, "/\n"), "/proc/self/cpuset of a task in the top cpuset", "'%s'", buf);
	test_files();
	test_rules();
	test_attach();
	test_zombie_of_removed_cpuset();
	umount("/cs");
	rmdir("/cs");
	return tap_end();
}
