/* The memory controller on the default hierarchy: limit files read back
 * in whole pages, pages charged and given back, the high limit making
 * its group reclaim, and a task over its group's max killed inside the
 * group while the machine stays up. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "read_text.h"
#include "tap.h"

#define CG "/cgm"
#define A CG "/a"

static long long getll(const char *path)
{
	char buf[64];

	if (get_text(path, buf, sizeof(buf)))
		return -1;
	return atoll(buf);
}

/* The count after "key " in a "key value" list, or -1. */
static long long keyed(const char *path, const char *key)
{
	char buf[2048], *l;
	size_t klen = strlen(key);

	if (get_text(path, buf, sizeof(buf)))
		return -1;
	for (l = strtok(buf, "\n"); l; l = strtok(NULL, "\n"))
		if (!strncmp(l, key, klen) && l[klen] == ' ')
			return atoll(l + klen + 1);
	return -1;
}

/* Touches len bytes of fresh anonymous memory, a byte per page. */
static void touch(size_t len)
{
	char *p = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

	if (p == MAP_FAILED)
		_exit(2);
	for (size_t i = 0; i < len; i += 4096)
		p[i] = 1;
}

/* A child that joins group dir, touches len bytes, reports on the pipe
 * and then waits to be killed (hold) or exits. */
static pid_t toucher(const char *dir, size_t len, int hold, int *ready)
{
	int pfd[2];
	char procs[128];
	pid_t p;

	if (pipe(pfd))
		return -1;
	p = fork();
	if (p == 0) {
		char b[16];

		close(pfd[0]);
		snprintf(procs, sizeof(procs), "%s/cgroup.procs", dir);
		snprintf(b, sizeof(b), "%d", getpid());
		if (put_text(procs, b))
			_exit(5);
		touch(len);
		if (write(pfd[1], "x", 1) != 1)
			_exit(6);
		if (hold)
			for (;;)
				pause();
		_exit(0);
	}
	close(pfd[1]);
	*ready = pfd[0];
	return p;
}

struct readback {
	const char *file, *written, *reads;
	int err;
};

static void limit_files_read_back(void)
{
	static const struct readback cases[] = {
		{ "memory.max", "max", "max\n", 0 },
		{ "memory.max", "100M", "104857600\n", 0 },
		{ "memory.max", "4097", "4096\n", 0 },
		{ "memory.max", " 8K\n", "8192\n", 0 },
		{ "memory.max", "12abc", "8192\n", -EINVAL },
		{ "memory.max", "-1", "8192\n", -EINVAL },
		{ "memory.max", "max", "max\n", 0 },
		{ "memory.high", "1G", "1073741824\n", 0 },
		{ "memory.high", "max", "max\n", 0 },
		{ "memory.low", "0", "0\n", 0 },
		{ "memory.low", "max", "max\n", 0 },
		{ "memory.low", "0", "0\n", 0 },
	};
	char path[128], buf[64];

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		const struct readback *c = &cases[i];
		int r;

		snprintf(path, sizeof(path), A "/%s", c->file);
		r = put_text(path, c->written);
		get_text(path, buf, sizeof(buf));
		char name[96];

		snprintf(name, sizeof(name), "%s \"%s\" reads back", c->file, c->written);
		check(r == c->err && !strcmp(buf, c->reads), name, "write %d, read \"%s\"", r, buf);
	}

	check(access(CG "/memory.max", F_OK) < 0 && errno == ENOENT,
	      "the top group has no memory.max", "errno %d", errno);
	check(access(A "/memory.events", R_OK) == 0 && access(A "/memory.stat", R_OK) == 0 &&
		      access(A "/memory.current", R_OK) == 0,
	      "a child group has memory.current, events and stat", "errno %d", errno);
}

static void pages_are_charged_and_given_back(void)
{
	int ready;
	char c;
	pid_t p = toucher(A, 8 << 20, 1, &ready);
	long long cur, anon, after;

	check(read(ready, &c, 1) == 1, "the toucher ran", "errno %d", errno);
	cur = getll(A "/memory.current");
	anon = keyed(A "/memory.stat", "anon");
	kill(p, SIGKILL);
	waitpid(p, NULL, 0);
	close(ready);
	after = getll(A "/memory.current");

	check(cur >= 8 << 20, "8 MiB touched are charged to the group", "current %lld", cur);
	check(anon >= 8 << 20 && anon <= cur, "memory.stat counts them as anon",
	      "anon %lld, current %lld", anon, cur);
	/* What stays is at most the per-CPU stocks and a few page tables. */
	check(after >= 0 && after < (2 << 20), "the charge goes when the task does",
	      "current %lld after the exit", after);
}

static void high_limit_makes_the_group_reclaim(void)
{
	long long before = keyed(A "/memory.events", "high");
	int ready, status = 0;
	char c;
	pid_t p;

	check(put_text(A "/memory.high", "4M") == 0, "memory.high accepts 4M", "errno %d", errno);
	/* Anonymous memory without swap cannot go: the task runs on above
	 * high, reclaiming on every return to user mode. */
	p = toucher(A, 16 << 20, 0, &ready);
	check(read(ready, &c, 1) == 1, "a task above memory.high goes on", "errno %d", errno);
	waitpid(p, &status, 0);
	close(ready);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "and exits normally",
	      "status %#x", status);
	check(keyed(A "/memory.events", "high") > before, "memory.events counts high",
	      "%lld -> %lld", before, keyed(A "/memory.events", "high"));
	put_text(A "/memory.high", "max");
}

static void max_kills_inside_the_group(void)
{
	long long oom_before = keyed(A "/memory.events", "oom");
	long long max_before = keyed(A "/memory.events", "max");
	int ready, status = 0;
	char c;
	pid_t bystander, p;
	int side[2];

	/* A task outside the group that must survive. */
	if (pipe(side))
		return;
	bystander = fork();
	if (bystander == 0) {
		touch(4 << 20);
		if (write(side[1], "x", 1) != 1)
			_exit(6);
		for (;;)
			pause();
	}
	check(read(side[0], &c, 1) == 1, "a task outside the group runs", "errno %d", errno);

	check(put_text(A "/memory.max", "16M") == 0, "memory.max accepts 16M", "errno %d", errno);
	p = toucher(A, 64 << 20, 0, &ready);
	waitpid(p, &status, 0);
	close(ready);
	check(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
	      "a 64 MiB toucher under a 16M max dies of SIGKILL", "status %#x", status);
	check(keyed(A "/memory.events", "oom") > oom_before, "memory.events counts oom",
	      "%lld -> %lld", oom_before, keyed(A "/memory.events", "oom"));
	check(keyed(A "/memory.events", "max") > max_before, "memory.events counts max",
	      "%lld -> %lld", max_before, keyed(A "/memory.events", "max"));
	check(getll(A "/memory.current") <= 16 << 20, "usage stays within max",
	      "%lld", getll(A "/memory.current"));
	check(waitpid(bystander, NULL, WNOHANG) == 0, "the task outside the group survives",
	      "it is gone");
	kill(bystander, SIGKILL);
	waitpid(bystander, NULL, 0);
	close(side[0]);
	close(side[1]);
	put_text(A "/memory.max", "max");
}

static void max_below_usage_kills_at_once(void)
{
	int ready, status = 0;
	char c;
	pid_t p = toucher(A, 8 << 20, 1, &ready);
	int r;

	check(read(ready, &c, 1) == 1, "a holder of 8 MiB runs", "errno %d", errno);
	/* Its memory cannot be reclaimed: the write kills to get under. */
	r = put_text(A "/memory.max", "2M");
	waitpid(p, &status, 0);
	close(ready);
	check(r == 0, "memory.max below usage succeeds", "errno %d", -r);
	check(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
	      "and kills the holder", "status %#x", status);
	put_text(A "/memory.max", "max");
}

int main(int argc, char **argv)
{
	int r;

	tap_start(argv[0]);
	mkdir(CG, 0755);
	r = mount("none", CG, "cgroup2", 0, NULL);
	check(r == 0, "cgroup2 mounts", "errno %d", errno);
	if (r)
		return tap_end();
	r = put_text(CG "/cgroup.subtree_control", "+memory");
	check(r == 0, "the memory controller is enabled below the top", "errno %d", -r);
	mkdir(A, 0755);
	if (!r) {
		limit_files_read_back();
		pages_are_charged_and_given_back();
		high_limit_makes_the_group_reclaim();
		max_kills_inside_the_group();
		max_below_usage_kills_at_once();
	}
	check(rmdir(A) == 0, "the group goes away", "errno %d", errno);
	put_text(CG "/cgroup.subtree_control", "-memory");
	umount(CG);
	return tap_end();
}
