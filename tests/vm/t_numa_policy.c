/* Memory policies from user space: set_mempolicy, get_mempolicy, mbind and
 * migrate_pages, and tmpfs mounted with a policy.  On one node every call
 * still answers; with two (numa=fake=2) pages land where the policy says
 * and move between the nodes. */
#define _GNU_SOURCE
#include "tap.h"
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define NR_mbind 237
#define NR_set_mempolicy 238
#define NR_get_mempolicy 239
#define NR_migrate_pages 256

#define MPOL_DEFAULT 0
#define MPOL_PREFERRED 1
#define MPOL_BIND 2
#define MPOL_INTERLEAVE 3
#define MPOL_LOCAL 4
#define MPOL_F_STATIC_NODES 0x8000
#define MPOL_F_RELATIVE_NODES 0x4000
#define MPOL_F_NODE 0x1
#define MPOL_F_ADDR 0x2
#define MPOL_F_MEMS_ALLOWED 0x4
#define MPOL_MF_STRICT 0x1
#define MPOL_MF_MOVE 0x2
#define MPOL_MF_MOVE_ALL 0x4

#define PG 4096UL
#define MAXNODE 65	/* 64 bits: one word */

static long set_mempolicy_(int mode, const unsigned long *mask, unsigned long maxnode)
{
	long r = syscall(NR_set_mempolicy, mode, mask, maxnode);
	return r < 0 ? -errno : r;
}

static long get_mempolicy_(int *mode, unsigned long *mask, unsigned long maxnode, void *addr,
			   unsigned long flags)
{
	long r = syscall(NR_get_mempolicy, mode, mask, maxnode, addr, flags);
	return r < 0 ? -errno : r;
}

static long mbind_(void *start, unsigned long len, int mode, const unsigned long *mask,
		   unsigned long maxnode, unsigned int flags)
{
	long r = syscall(NR_mbind, start, len, mode, mask, maxnode, flags);
	return r < 0 ? -errno : r;
}

static long migrate_pages_(int pid, unsigned long maxnode, const unsigned long *from,
			   const unsigned long *to)
{
	long r = syscall(NR_migrate_pages, pid, maxnode, from, to);
	return r < 0 ? -errno : r;
}

/* The node of the page at addr, or -errno. */
static int node_of(void *addr)
{
	int node = -1;
	long r = get_mempolicy_(&node, NULL, 0, addr, MPOL_F_NODE | MPOL_F_ADDR);

	return r < 0 ? (int)r : node;
}

/* How many of the pages of [p, p + n pages) are on node. */
static int pages_on(char *p, int n, int node)
{
	int k = 0;

	for (int i = 0; i < n; i++)
		k += node_of(p + i * PG) == node;
	return k;
}

static char *map_pages(int n)
{
	char *p = mmap(NULL, n * PG, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

	return p == MAP_FAILED ? NULL : p;
}

static void touch(char *p, int n)
{
	for (int i = 0; i < n; i++)
		p[i * PG] = (char)i;
}

/* The lines of /proc/self/maps that overlap [lo, hi). */
static int areas_within(char *lo, char *hi)
{
	FILE *f = fopen("/proc/self/maps", "r");
	char line[512];
	int n = 0;

	if (!f)
		return -1;
	while (fgets(line, sizeof(line), f)) {
		unsigned long s, e;

		if (sscanf(line, "%lx-%lx", &s, &e) == 2 && s < (uintptr_t)hi && e > (uintptr_t)lo)
			n++;
	}
	fclose(f);
	return n;
}

/* The numa_maps line of the area at addr holds text. */
static int numa_maps_says(char *addr, const char *text)
{
	FILE *f = fopen("/proc/self/numa_maps", "r");
	char line[512], want[32];
	int found = 0;

	if (!f)
		return 0;
	snprintf(want, sizeof(want), "%08lx ", (unsigned long)(uintptr_t)addr);
	while (fgets(line, sizeof(line), f))
		if (!strncmp(line, want, strlen(want)) && strstr(line, text))
			found = 1;
	fclose(f);
	return found;
}

static int nr_nodes;

static void test_errors(void)
{
	unsigned long m0 = 1, none = 0, big[4] = { 0 };
	int mode;

	check(set_mempolicy_(5, &m0, MAXNODE) == -EINVAL, "mode 5 refused", "");
	check(set_mempolicy_(MPOL_BIND | MPOL_F_STATIC_NODES | MPOL_F_RELATIVE_NODES, &m0,
			     MAXNODE) == -EINVAL,
	      "both node flags refused", "");
	check(set_mempolicy_(MPOL_BIND, &none, MAXNODE) == -EINVAL, "bind to no node refused", "");
	check(set_mempolicy_(MPOL_LOCAL, &m0, MAXNODE) == -EINVAL, "local with a node refused", "");
	check(set_mempolicy_(MPOL_BIND, &m0, 32770) == -EINVAL, "maxnode 32770 refused", "");
	big[1] = 1UL << 6;
	check(set_mempolicy_(MPOL_BIND, big, 128) == -EINVAL, "node 70 refused", "");
	check(get_mempolicy_(&mode, &m0, 63, NULL, 0) == -EINVAL, "get with maxnode 63 refused", "");
	check(get_mempolicy_(&mode, NULL, 0, NULL, 8) == -EINVAL, "unknown get flag refused", "");
	check(get_mempolicy_(&mode, NULL, 0, NULL, MPOL_F_MEMS_ALLOWED | MPOL_F_NODE) == -EINVAL,
	      "allowed nodes with a node query refused", "");
	check(get_mempolicy_(&mode, NULL, 0, &mode, 0) == -EINVAL,
	      "an address without MPOL_F_ADDR refused", "");
	check(get_mempolicy_(&mode, NULL, 0, (void *)PG, MPOL_F_ADDR) == -EFAULT,
	      "an address in no area faults", "");
}

static void test_task_policy(void)
{
	unsigned long mask[4], m = 1UL << (nr_nodes - 1), all = (1UL << nr_nodes) - 1;
	int mode = -1;
	long r;

	r = set_mempolicy_(MPOL_BIND | MPOL_F_STATIC_NODES, &m, MAXNODE);
	memset(mask, 0xff, sizeof(mask));
	r = r ?: get_mempolicy_(&mode, mask, 200, NULL, 0);
	check(r == 0 && mode == (MPOL_BIND | MPOL_F_STATIC_NODES) && mask[0] == m && !mask[1] &&
		      !mask[2] && !mask[3],
	      "get_mempolicy reports a static bind and clears the rest of a long mask",
	      "r %ld mode %#x mask %lx %lx %lx %lx", r, mode, mask[0], mask[1], mask[2], mask[3]);

	r = set_mempolicy_(MPOL_INTERLEAVE, &all, MAXNODE);
	mode = -1;
	r = r ?: get_mempolicy_(&mode, NULL, 0, NULL, MPOL_F_NODE);
	check(r == 0 && mode == 0, "the next interleave node starts at the first node",
	      "r %ld node %d", r, mode);

	r = set_mempolicy_(MPOL_DEFAULT, NULL, 0);
	mode = -1;
	mask[0] = 5;
	r = r ?: get_mempolicy_(&mode, mask, MAXNODE, NULL, 0);
	check(r == 0 && mode == MPOL_DEFAULT && mask[0] == 0, "MPOL_DEFAULT removes the task policy",
	      "r %ld mode %d mask %lx", r, mode, mask[0]);
	check(get_mempolicy_(&mode, NULL, 0, NULL, MPOL_F_NODE) == -EINVAL,
	      "no round-robin node without an interleave policy", "");
}

static void test_bind_places(void)
{
	int node = nr_nodes - 1, n = 100;
	unsigned long m = 1UL << node;
	char *p = map_pages(n);
	int mode = -1;
	long r = set_mempolicy_(MPOL_BIND, &m, MAXNODE);

	if (!p || r) {
		check(0, "bind places touched pages", "map %p r %ld", (void *)p, r);
		return;
	}
	touch(p, n);
	int on = pages_on(p, n, node);
	check(on == n, "bind places touched pages", "%d of %d on node %d", on, n, node);
	r = get_mempolicy_(&mode, NULL, 0, p, MPOL_F_ADDR);
	check(r == 0 && mode == MPOL_DEFAULT, "an area without a policy reports default",
	      "r %ld mode %d", r, mode);
	set_mempolicy_(MPOL_DEFAULT, NULL, 0);
	munmap(p, n * PG);
}

static void test_interleave(void)
{
	int n = 64, alternate = 1;
	unsigned long all = (1UL << nr_nodes) - 1;
	char *p = map_pages(n);
	long r = p ? mbind_(p, n * PG, MPOL_INTERLEAVE, &all, MAXNODE, 0) : -ENOMEM;

	if (r) {
		check(0, "interleave spreads pages over the nodes", "r %ld", r);
		return;
	}
	touch(p, n);
	for (int i = 0; i + 1 < n; i++) {
		int a = node_of(p + i * PG), b = node_of(p + (i + 1) * PG);

		if (a < 0 || b < 0 || (nr_nodes > 1 ? a == b : a != 0))
			alternate = 0;
	}
	check(alternate, "interleave spreads pages over the nodes", "");
	check(numa_maps_says(p, nr_nodes > 1 ? "interleave:0-1" : "interleave:0"),
	      "numa_maps shows the interleave policy", "");
	munmap(p, n * PG);
}

static void test_mbind_areas(void)
{
	unsigned long m0 = 1;
	int n = 30, third = 10;
	char *p = map_pages(n + 2);
	int mode = -1;

	if (!p) {
		check(0, "mbind of the middle third splits the area", "no memory");
		return;
	}
	/* A hole on either side keeps the area apart from its neighbours. */
	munmap(p, PG);
	munmap(p + (n + 1) * PG, PG);
	p += PG;

	check(mbind_(p + 1, PG, MPOL_BIND, &m0, MAXNODE, 0) == -EINVAL, "unaligned start refused", "");
	check(mbind_(p, 0, MPOL_BIND, &m0, MAXNODE, 0) == 0, "zero length does nothing", "");
	check(mbind_(p, PG, MPOL_BIND, &m0, MAXNODE, 8) == -EINVAL, "unknown mbind flag refused", "");

	int areas = areas_within(p, p + n * PG);
	check(areas == 1, "one area to start with", "areas %d", areas);
	long r = mbind_(p + third * PG, third * PG, MPOL_BIND, &m0, MAXNODE, 0);
	areas = areas_within(p, p + n * PG);
	check(r == 0 && areas == 3, "mbind of the middle third splits the area in three",
	      "r %ld areas %d", r, areas);
	r = get_mempolicy_(&mode, NULL, 0, p + third * PG, MPOL_F_ADDR);
	check(r == 0 && mode == MPOL_BIND, "the middle third reports bind", "r %ld mode %d", r, mode);
	check(numa_maps_says(p + third * PG, "bind:0"), "numa_maps shows bind:0", "");
	r = mbind_(p + third * PG, third * PG, MPOL_BIND, &m0, MAXNODE, 0);
	areas = areas_within(p, p + n * PG);
	check(r == 0 && areas == 3, "the same policy again changes nothing", "r %ld areas %d", r,
	      areas);
	r = mbind_(p, n * PG, MPOL_DEFAULT, NULL, 0, 0);
	areas = areas_within(p, p + n * PG);
	check(r == 0 && areas == 1, "MPOL_DEFAULT over all of it merges the three back",
	      "r %ld areas %d", r, areas);

	/* A hole in the middle. */
	munmap(p + third * PG, PG);
	check(mbind_(p, n * PG, MPOL_BIND, &m0, MAXNODE, 0) == -EFAULT, "a hole with bind faults", "");
	check(mbind_(p, n * PG, MPOL_DEFAULT, NULL, 0, 0) == 0, "a hole with MPOL_DEFAULT is fine",
	      "");
	munmap(p, n * PG);
}

static void test_move_all_needs_nice(void)
{
	pid_t pid = fork();
	int status = -1;

	if (pid == 0) {
		unsigned long m0 = 1;
		char *p = map_pages(1);

		if (!p || setuid(65534))
			_exit(2);
		_exit(mbind_(p, PG, MPOL_BIND, &m0, MAXNODE, MPOL_MF_MOVE_ALL) == -EPERM ? 0 : 1);
	}
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "MPOL_MF_MOVE_ALL without CAP_SYS_NICE is refused", "status %#x", status);
}

static void test_migrate(void)
{
	unsigned long from = 1, to = 1UL << (nr_nodes - 1), bad = 1UL << 20;
	int n = 50;
	char *p = map_pages(n);

	check(migrate_pages_(999999, MAXNODE, &from, &to) == -ESRCH, "migrate_pages of no process",
	      "");
	check(migrate_pages_(0, MAXNODE, &from, &bad) == -EINVAL,
	      "migrate_pages to a node without memory", "");
	if (!p)
		return;
	touch(p, n);
	long r = migrate_pages_(0, MAXNODE, &from, &to);
	int on = pages_on(p, n, nr_nodes - 1);
	/* The count is of pages anywhere in the process that stayed. */
	check(r >= 0 && on == n, "migrate_pages moves the pages", "r %ld %d of %d on node %d", r,
	      on, n, nr_nodes - 1);
	if (nr_nodes > 1) {
		/* Back again through mbind with MPOL_MF_MOVE. */
		r = mbind_(p, n * PG, MPOL_BIND, &from, MAXNODE, MPOL_MF_MOVE | MPOL_MF_STRICT);
		on = pages_on(p, n, 0);
		check(r == 0 && on == n, "mbind with MPOL_MF_MOVE moves them back",
		      "r %ld %d of %d on node 0", r, on, n);
	}
	munmap(p, n * PG);
}

static void test_tmpfs(void)
{
	const char *dir = "/t_numa_policy.d";
	char opts[64], line[512];
	int node = nr_nodes - 1, found = 0;

	mkdir(dir, 0755);
	check(mount("tmpfs", dir, "tmpfs", 0, "mpol=bind:9") < 0 && errno == EINVAL,
	      "tmpfs refuses a node without memory", "errno %d", errno);
	snprintf(opts, sizeof(opts), "mpol=bind:%d", node);
	if (mount("tmpfs", dir, "tmpfs", 0, opts)) {
		check(0, "tmpfs mounts with mpol=bind", "errno %d", errno);
		return;
	}
	FILE *f = fopen("/proc/mounts", "r");
	while (f && fgets(line, sizeof(line), f))
		if (strstr(line, dir) && strstr(line, opts))
			found = 1;
	if (f)
		fclose(f);
	check(found, "tmpfs mounts with mpol=bind", "%s not in /proc/mounts", opts);

	int fd = open("/t_numa_policy.d/f", O_CREAT | O_RDWR, 0600);
	char *p = NULL;
	if (fd >= 0 && !ftruncate(fd, 16 * PG))
		p = mmap(NULL, 16 * PG, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (p && p != MAP_FAILED) {
		touch(p, 16);
		int on = pages_on(p, 16, node);
		check(on == 16, "the file's pages follow the mount policy", "%d of 16 on node %d", on,
		      node);
		munmap(p, 16 * PG);
	} else {
		check(0, "the file's pages follow the mount policy", "no mapping");
	}
	if (fd >= 0)
		close(fd);
	umount(dir);
	rmdir(dir);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	/* A node has memory when a task may bind to it. */
	for (nr_nodes = 0; nr_nodes < 64; nr_nodes++) {
		unsigned long m = 1UL << nr_nodes;

		if (set_mempolicy_(MPOL_BIND, &m, MAXNODE))
			break;
	}
	set_mempolicy_(MPOL_DEFAULT, NULL, 0);
	printf("# %s: %d node(s)\n", tap_prog, nr_nodes);
	check(nr_nodes >= 1, "node 0 has memory", "%d nodes", nr_nodes);
	if (nr_nodes < 1)
		return tap_end();

	test_errors();
	test_task_policy();
	test_bind_places();
	test_interleave();
	test_mbind_areas();
	test_move_all_needs_nice();
	test_migrate();
	test_tmpfs();
	return tap_end();
}
