/* The memory controller on a legacy hierarchy: "-1" for unlimited, the
 * setting files and their refusals, failcnt and max_usage resets, usage
 * thresholds, pressure and OOM notifications through
 * cgroup.event_control, a disabled OOM killer, charges that move
 * with a task, and a kernel-memory limit that pipe buffers run into. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "read_text.h"
#include "tap.h"

#define CG "/cgv1"
#define A CG "/a"
#define B CG "/b"
#define K CG "/k"

static long long getll(const char *path)
{
	char buf[64];

	if (get_text(path, buf, sizeof(buf)))
		return -1;
	return atoll(buf);
}

static void touch(size_t len)
{
	char *p = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

	if (p == MAP_FAILED)
		_exit(2);
	for (size_t i = 0; i < len; i += 4096)
		p[i] = 1;
}

static void join(const char *dir, pid_t pid)
{
	char path[128], b[16];

	snprintf(path, sizeof(path), "%s/cgroup.procs", dir);
	snprintf(b, sizeof(b), "%d", pid);
	put_text(path, b);
}

/* A child in group dir that touches len bytes, says so on *ready, and
 * then holds (until killed) or exits. */
static pid_t toucher(const char *dir, size_t len, int hold, int *ready)
{
	int pfd[2];
	pid_t p;

	if (pipe(pfd))
		return -1;
	p = fork();
	if (p == 0) {
		close(pfd[0]);
		join(dir, getpid());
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

/* Registers efd for control file ctl of group dir with args. */
static int reg(const char *dir, int efd, const char *ctl, const char *args)
{
	char path[128], line[128];
	int cfd, r;

	snprintf(path, sizeof(path), "%s/%s", dir, ctl);
	cfd = open(path, O_RDONLY);
	if (cfd < 0)
		return -errno;
	snprintf(path, sizeof(path), "%s/cgroup.event_control", dir);
	snprintf(line, sizeof(line), "%d %d %s", efd, cfd, args);
	r = put_text(path, line);
	close(cfd);
	return r;
}

/* The eventfd's count, waiting for it to become non-zero. */
static uint64_t wait_event(int efd)
{
	uint64_t v = 0;

	if (read(efd, &v, sizeof(v)) != sizeof(v))
		return 0;
	return v;
}

struct setting {
	const char *file, *written;
	int err;
	const char *reads;
};

static void settings(void)
{
	static const struct setting cases[] = {
		{ A "/memory.limit_in_bytes", "-1", 0, "9223372036854771712\n" },
		{ A "/memory.limit_in_bytes", "64M", 0, "67108864\n" },
		{ A "/memory.limit_in_bytes", "64Mx", -EINVAL, "67108864\n" },
		{ A "/memory.limit_in_bytes", "-1", 0, "9223372036854771712\n" },
		{ A "/memory.soft_limit_in_bytes", "32M", 0, "33554432\n" },
		{ CG "/memory.soft_limit_in_bytes", "-1", 0, "9223372036854771712\n" },
		{ CG "/memory.limit_in_bytes", "64M", -EINVAL, "9223372036854771712\n" },
		{ A "/memory.swappiness", "101", -EINVAL, "60\n" },
		{ A "/memory.swappiness", "30", 0, "30\n" },
		{ A "/memory.move_charge_at_immigrate", "4", -EINVAL, "0\n" },
		{ A "/memory.move_charge_at_immigrate", "3", 0, "3\n" },
		{ A "/memory.move_charge_at_immigrate", "0", 0, "0\n" },
		{ A "/memory.use_hierarchy", "2", -EINVAL, "0\n" },
		{ A "/memory.use_hierarchy", "0", 0, "0\n" },
		{ A "/memory.kmem.limit_in_bytes", "16M", 0, "16777216\n" },
		{ A "/memory.kmem.limit_in_bytes", "-1", 0, "9223372036854771712\n" },
		{ A "/memory.oom_control", "2", -EINVAL, "oom_kill_disable 0\nunder_oom 0\n" },
		{ CG "/memory.oom_control", "1", -EINVAL, "oom_kill_disable 0\nunder_oom 0\n" },
	};
	char buf[128], name[160];

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		const struct setting *c = &cases[i];
		int r = put_text(c->file, c->written);

		get_text(c->file, buf, sizeof(buf));
		snprintf(name, sizeof(name), "%s \"%s\"", strrchr(c->file, '/') + 1, c->written);
		check(r == c->err && !strcmp(buf, c->reads), name, "write %d, read \"%s\"", r, buf);
	}
	check(put_text(CG "/memory.force_empty", "0") == -EINVAL, "force_empty in the top group fails",
	      "accepted");
	check(put_text(A "/memory.force_empty", "0") == 0, "force_empty of an idle group works",
	      "refused");
	check(access(A "/memory.pressure_level", F_OK) == 0 && access(A "/memory.numa_stat", R_OK) == 0,
	      "pressure_level and numa_stat exist", "errno %d", errno);
}

static void limit_counts_failures_and_resets(void)
{
	int ready, status = 0;
	pid_t p;
	long long fail, max;

	put_text(A "/memory.limit_in_bytes", "8M");
	p = toucher(A, 32 << 20, 0, &ready);
	waitpid(p, &status, 0);
	close(ready);
	check(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
	      "a 32 MiB toucher under an 8M limit is killed", "status %#x", status);
	fail = getll(A "/memory.failcnt");
	max = getll(A "/memory.max_usage_in_bytes");
	check(fail > 0, "failcnt counts refused charges", "%lld", fail);
	check(max > (4 << 20) && max <= (8 << 20), "max_usage_in_bytes stops at the limit", "%lld",
	      max);
	check(put_text(A "/memory.failcnt", "anything") == 0 && getll(A "/memory.failcnt") == 0,
	      "a failcnt write resets it", "%lld", getll(A "/memory.failcnt"));
	check(put_text(A "/memory.max_usage_in_bytes", "0") == 0 &&
		      getll(A "/memory.max_usage_in_bytes") < max,
	      "a max_usage_in_bytes write resets it to the usage", "%lld",
	      getll(A "/memory.max_usage_in_bytes"));
	check(put_text(A "/memory.limit_in_bytes", "-1") == 0, "the limit is lifted again", "errno %d",
	      errno);
}

static void usage_threshold_fires(void)
{
	int efd = eventfd(0, 0), ready;
	char c;
	pid_t p;

	check(reg(A, efd, "memory.usage_in_bytes", "8M") == 0,
	      "a usage threshold registers", "errno %d", errno);
	check(reg(A, efd, "memory.limit_in_bytes", "8M") == -EINVAL,
	      "limit_in_bytes is no event file", "accepted");
	p = toucher(A, 12 << 20, 1, &ready);
	check(read(ready, &c, 1) == 1, "a task crosses 8M", "errno %d", errno);
	check(wait_event(efd) >= 1, "the 8M threshold fires", "no event");
	kill(p, SIGKILL);
	waitpid(p, NULL, 0);
	close(ready);
	/* Closing the eventfd removes the registration. */
	close(efd);
}

static void pressure_listener_fires(void)
{
	int efd = eventfd(0, 0), bad = eventfd(0, 0), ready, status = 0;
	pid_t p;

	check(reg(A, bad, "memory.pressure_level", "Critical") == -EINVAL,
	      "\"Critical\" is no pressure level", "accepted");
	close(bad);
	check(reg(A, efd, "memory.pressure_level", "critical") == 0,
	      "a critical pressure listener registers", "errno %d", errno);
	put_text(A "/memory.limit_in_bytes", "8M");
	/* Nothing of it can be reclaimed without swap: reclaim goes all the
	 * way down its priorities before the OOM killer ends the task. */
	p = toucher(A, 32 << 20, 0, &ready);
	waitpid(p, &status, 0);
	close(ready);
	check(wait_event(efd) >= 1, "the critical listener fires under a tight limit", "no event");
	close(efd);
	put_text(A "/memory.limit_in_bytes", "-1");
}

static void oom_killer_disabled_sleeps(void)
{
	int efd = eventfd(0, 0), ready, status = 0;
	char buf[128], c;
	pid_t p;

	check(put_text(A "/memory.oom_control", "1") == 0, "oom_kill_disable can be set", "errno %d",
	      errno);
	check(reg(A, efd, "memory.oom_control", "") == 0, "an OOM listener registers",
	      "errno %d", errno);
	put_text(A "/memory.limit_in_bytes", "8M");
	p = toucher(A, 16 << 20, 0, &ready);
	check(wait_event(efd) >= 1, "the OOM listener hears of the OOM", "no event");
	get_text(A "/memory.oom_control", buf, sizeof(buf));
	check(!strcmp(buf, "oom_kill_disable 1\nunder_oom 1\n"), "oom_control shows under_oom",
	      "\"%s\"", buf);
	check(waitpid(p, &status, WNOHANG) == 0, "the toucher sleeps instead of dying",
	      "status %#x", status);
	/* Room again: the sleeper wakes, retries its fault and finishes. */
	check(put_text(A "/memory.limit_in_bytes", "64M") == 0, "the limit can be raised", "errno %d",
	      errno);
	check(read(ready, &c, 1) == 1, "the toucher finishes", "errno %d", errno);
	waitpid(p, &status, 0);
	close(ready);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "and exits normally", "status %#x",
	      status);
	put_text(A "/memory.oom_control", "0");
	put_text(A "/memory.limit_in_bytes", "-1");
	close(efd);
}

static void charges_move_with_the_task(void)
{
	int ready;
	char c;
	pid_t p;
	long long a0, b0, a1, b1;

	check(put_text(B "/memory.move_charge_at_immigrate", "1") == 0,
	      "move_charge_at_immigrate takes 1", "errno %d", errno);
	p = toucher(A, 8 << 20, 1, &ready);
	check(read(ready, &c, 1) == 1, "a task holds 8 MiB in a", "errno %d", errno);
	a0 = getll(A "/memory.usage_in_bytes");
	b0 = getll(B "/memory.usage_in_bytes");
	join(B, p);
	a1 = getll(A "/memory.usage_in_bytes");
	b1 = getll(B "/memory.usage_in_bytes");
	check(a0 >= 8 << 20 && a1 <= a0 - (8 << 20) + (1 << 20),
	      "its anonymous usage leaves a", "%lld -> %lld", a0, a1);
	check(b1 >= b0 + (8 << 20) - (1 << 20), "and arrives in b", "%lld -> %lld", b0, b1);
	kill(p, SIGKILL);
	waitpid(p, NULL, 0);
	close(ready);
}

/* What the pipe filler of kmem_limit_refuses_pipe_pages saw. */
struct fill_report {
	int failed_call;	/* 1 pipe2, 2 write, 0 nothing failed */
	int err;
	long pages;		/* pipe pages the child holds at the failure */
};

/* In group K: makes pipes and fills each without blocking until a call
 * fails.  It reports in memory shared with its parent (a pipe would need
 * a page the group cannot have) and stops, so that the group's usage can
 * be read while it still holds the pages; continued, it exits. */
static void pipe_filler(struct fill_report *r)
{
	static char page[4096];

	memset(page, 'p', sizeof(page));
	join(K, getpid());
	for (int i = 0; i < 400 && !r->failed_call; i++) {
		int p[2];

		if (pipe2(p, O_NONBLOCK)) {
			r->failed_call = 1;
			r->err = errno;
			break;
		}
		for (;;) {
			ssize_t n = write(p[1], page, sizeof(page));

			if (n == (ssize_t)sizeof(page)) {
				r->pages++;
				continue;
			}
			if (n < 0 && errno != EAGAIN) {
				r->failed_call = 2;
				r->err = errno;
			}
			break;
		}
	}
	raise(SIGSTOP);
	_exit(0);
}

static void kmem_limit_refuses_pipe_pages(void)
{
	const long long limit = 512 << 10;
	struct fill_report *r;
	int status = 0;
	long long kmem_full, mem_full, mem_after, kmem_after, fail;
	pid_t p;

	r = mmap(NULL, sizeof(*r), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (r == MAP_FAILED)
		return;
	memset(r, 0, sizeof(*r));
	mkdir(K, 0755);
	check(put_text(K "/memory.kmem.limit_in_bytes", "512K") == 0, "kmem.limit_in_bytes takes 512K",
	      "errno %d", errno);
	p = fork();
	if (p == 0)
		pipe_filler(r);
	if (waitpid(p, &status, WUNTRACED) != p || !WIFSTOPPED(status)) {
		check(0, "a pipe filler reports back", "status %#x", status);
		return;
	}
	kmem_full = getll(K "/memory.kmem.usage_in_bytes");
	mem_full = getll(K "/memory.usage_in_bytes");
	check(r->failed_call == 2 && r->err == ENOMEM,
	      "a pipe write past the kmem limit fails with ENOMEM",
	      "call %d errno %d after %ld pages", r->failed_call, r->err, r->pages);
	check(r->pages > 16 && r->pages * 4096 <= limit, "the pipes took pages up to the limit",
	      "%ld pages", r->pages);
	fail = getll(K "/memory.kmem.failcnt");
	check(fail > 0, "kmem.failcnt counts the refusal", "%lld", fail);
	check(kmem_full >= r->pages * 4096 && kmem_full <= limit,
	      "kmem.usage_in_bytes holds the pipe pages within the limit", "%lld", kmem_full);
	check(mem_full >= r->pages * 4096, "the pipe pages count in memory.usage_in_bytes too",
	      "%lld for %ld pages", mem_full, r->pages);
	kill(p, SIGCONT);
	waitpid(p, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the filler exits normally",
	      "status %#x", status);
	/* Slab pages of the group's cache copies may stay behind; the
	 * pipe pages all went back with the child's pipes. */
	kmem_after = getll(K "/memory.kmem.usage_in_bytes");
	mem_after = getll(K "/memory.usage_in_bytes");
	check(kmem_after >= 0 && kmem_after <= kmem_full - r->pages * 4096,
	      "the child's pipe pages leave kmem.usage_in_bytes", "%lld of %lld, %ld pages",
	      kmem_after, kmem_full, r->pages);
	check(mem_after >= 0 && mem_after <= mem_full - r->pages * 4096,
	      "and memory.usage_in_bytes", "%lld of %lld", mem_after, mem_full);
	check(rmdir(K) == 0, "the group can be removed", "errno %d", errno);
	munmap(r, sizeof(*r));
}

int main(int argc, char **argv)
{
	int r;

	tap_start(argv[0]);
	/* Once a memory group has existed on the unified hierarchy, the
	 * controller stays bound there while its charged pages keep the
	 * removed group alive, and a legacy mount is refused (EBUSY). */
	if (!getenv("t_memcg_v1")) {
		skip("legacy_memory_hierarchy", "needs a boot of its own (t_memcg_v1=1)");
		return tap_end();
	}
	mkdir(CG, 0755);
	r = mount("none", CG, "cgroup", 0, "memory");
	check(r == 0, "a legacy memory hierarchy mounts", "errno %d", errno);
	if (r)
		return tap_end();
	mkdir(A, 0755);
	mkdir(B, 0755);
	settings();
	limit_counts_failures_and_resets();
	usage_threshold_fires();
	pressure_listener_fires();
	oom_killer_disabled_sleeps();
	charges_move_with_the_task();
	kmem_limit_refuses_pipe_pages();
	check(rmdir(A) == 0 && rmdir(B) == 0, "the groups go away", "errno %d", errno);
	umount(CG);
	return tap_end();
}
