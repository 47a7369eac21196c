/* Swap accounting of memory cgroups on cgroup2.  Without "swapaccount=1" a
 * group has no swap files.  With it (the boot passes swapaccount=1
 * t_memcg_swap=1) and a testblk swap area, a toucher of 64 MiB in a group
 * limited to 16 MiB survives by swapping and the group's swap.current
 * grows, while in a group whose swap.max is 0 nothing goes to swap and the
 * same toucher is killed. */
#define _GNU_SOURCE
#include "tap.h"
#include "testblk_mod.h"
#include "wait_for.h"
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#define CG "/cgms"
#define TOUCH_MB 64

static int put(const char *path, const char *val)
{
	int fd = open(path, O_WRONLY);
	ssize_t n;

	if (fd < 0)
		return -errno;
	n = write(fd, val, strlen(val));
	n = n < 0 ? -errno : 0;
	close(fd);
	return (int)n;
}

static long long get(const char *path)
{
	char buf[64];
	int fd = open(path, O_RDONLY);
	ssize_t n;

	if (fd < 0)
		return -1;
	n = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	if (n <= 0)
		return -1;
	buf[n] = 0;
	return strtoll(buf, NULL, 10);
}

/* A swap header over the whole disk: version 1, last page as given. */
static int make_swap(const char *dev, uint32_t last_page)
{
	static char page[4096];
	uint32_t version = 1;
	int fd = open(dev, O_WRONLY);
	int ok;

	if (fd < 0)
		return -errno;
	memset(page, 0, sizeof(page));
	memcpy(page + 1024, &version, 4);
	memcpy(page + 1028, &last_page, 4);
	memcpy(page + 4086, "SWAPSPACE2", 10);
	ok = pwrite(fd, page, sizeof(page), 0) == (ssize_t)sizeof(page) && fsync(fd) == 0;
	close(fd);
	return ok ? 0 : -EIO;
}

/* A child in group dir touching TOUCH_MB; it writes one byte to the pipe
 * when done and then waits to be killed. */
static pid_t toucher(const char *dir, int wfd)
{
	char path[128];
	pid_t pid = fork();

	if (pid)
		return pid;
	snprintf(path, sizeof(path), "%s/cgroup.procs", dir);
	if (put(path, "0"))
		_exit(2);
	size_t len = (size_t)TOUCH_MB << 20;
	volatile char *p = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED)
		_exit(3);
	for (size_t i = 0; i < len; i += 4096)
		p[i] = (char)(i >> 12 | 1);
	if (write(wfd, "x", 1) != 1)
		_exit(4);
	for (;;)
		pause();
}

static void without_option(void)
{
	check(access(CG "/msw/memory.current", F_OK) == 0, "a group has memory.current",
	      "errno %d", errno);
	check(access(CG "/msw/memory.swap.current", F_OK) < 0 && errno == ENOENT &&
		      access(CG "/msw/memory.swap.max", F_OK) < 0 && errno == ENOENT,
	      "without swapaccount=1 a group has no swap files", "errno %d", errno);
}

static void with_option(void)
{
	int pfd[2];
	char c;
	int st = 0;
	long r;

	r = load("count=1 capacity=131072 prealloc=1");
	int up = r == 0 && WAIT_FOR(access("/dev/testblk0", F_OK) == 0);
	check(up, "testblk loads", "%ld", r);
	if (!up)
		return;
	r = make_swap("/dev/testblk0", 16383);
	if (r == 0)
		r = syscall(SYS_swapon, "/dev/testblk0", 0) ? -errno : 0;
	check(r == 0, "a 64 MiB swap area on testblk0 is switched on", "%ld", r);
	if (r) {
		unload();
		return;
	}

	/* Swap within the group's memory limit. */
	mkdir(CG "/msw/a", 0755);
	check(put(CG "/msw/a/memory.max", "16M") == 0 && get(CG "/msw/a/memory.swap.current") == 0,
	      "a fresh group's swap.current is 0", "%lld", get(CG "/msw/a/memory.swap.current"));
	if (pipe(pfd) == 0) {
		pid_t pid = toucher(CG "/msw/a", pfd[1]);
		ssize_t n = read(pfd[0], &c, 1);
		long long sw = get(CG "/msw/a/memory.swap.current");

		check(n == 1, "a 64 MiB toucher under memory.max 16M survives by swapping", "n %zd",
		      n);
		check(sw > 0, "and its group's swap.current grows", "%lld", sw);
		kill(pid, SIGKILL);
		waitpid(pid, &st, 0);
		close(pfd[0]);
		close(pfd[1]);
	}
	/* The slots' charges go when the pages are freed with the process. */
	check(WAIT_FOR(get(CG "/msw/a/memory.swap.current") == 0),
	      "its swap charge goes with the process", "%lld", get(CG "/msw/a/memory.swap.current"));

	/* No swap for the group: the pages stay, and the toucher is killed. */
	mkdir(CG "/msw/b", 0755);
	r = put(CG "/msw/b/memory.max", "16M");
	if (r == 0)
		r = put(CG "/msw/b/memory.swap.max", "0");
	check(r == 0 && get(CG "/msw/b/memory.swap.max") == 0, "swap.max 0 reads back", "%ld", r);
	if (pipe(pfd) == 0) {
		pid_t pid = toucher(CG "/msw/b", pfd[1]);

		close(pfd[1]);
		ssize_t n = read(pfd[0], &c, 1);
		waitpid(pid, &st, 0);
		check(n == 0 && WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL,
		      "with swap.max 0 the toucher cannot swap and is killed", "n %zd status %#x", n,
		      st);
		check(get(CG "/msw/b/memory.swap.current") == 0, "and the group's swap.current stays 0",
		      "%lld", get(CG "/msw/b/memory.swap.current"));
		close(pfd[0]);
	}
	rmdir(CG "/msw/a");
	rmdir(CG "/msw/b");
	r = syscall(SYS_swapoff, "/dev/testblk0") ? -errno : 0;
	check(r == 0, "the area switches off", "%ld", r);
	unload();
}

int main(int argc, char **argv)
{
	char buf[256] = "";
	int fd;

	tap_start(argv[0]);
	mkdir(CG, 0755);
	if (mount("none", CG, "cgroup2", 0, NULL)) {
		skip("memcg_swap", "cgroup2 does not mount: errno %d", errno);
		return tap_end();
	}
	fd = open(CG "/cgroup.controllers", O_RDONLY);
	if (fd >= 0) {
		ssize_t n = read(fd, buf, sizeof(buf) - 1);

		buf[n > 0 ? n : 0] = 0;
		close(fd);
	}
	if (!strstr(buf, "memory") || put(CG "/cgroup.subtree_control", "+memory")) {
		skip("memcg_swap", "no memory controller on cgroup2");
		umount(CG);
		return tap_end();
	}
	mkdir(CG "/msw", 0755);
	put(CG "/msw/cgroup.subtree_control", "+memory");
	if (getenv("t_memcg_swap"))
		with_option();
	else
		without_option();
	rmdir(CG "/msw");
	put(CG "/cgroup.subtree_control", "-memory");
	umount(CG);
	return tap_end();
}
