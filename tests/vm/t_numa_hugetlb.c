/* The huge-page pools per node: each node device with memory has
 * hugepages/hugepages-2048kB/{nr_hugepages,free_hugepages,surplus_hugepages}.
 * With two nodes (numa=fake=2, t_numa=2) a node's file resizes that node's
 * pool only, the global count is the sum, and the memory policy of the
 * faulting task or area decides which node's pool a page comes from. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#define NR_mbind 237
#define NR_set_mempolicy 238

#define MPOL_DEFAULT 0
#define MPOL_BIND 2
#define MPOL_INTERLEAVE 3
#define MAXNODE 65

#define HPAGE (2UL << 20)
#define GLOBAL "/sys/kernel/mm/hugepages/hugepages-2048kB/"
#define NODEDIR "/sys/devices/system/node/node%d/hugepages/hugepages-2048kB/"

static long set_mempolicy_(int mode, unsigned long mask)
{
	long r = syscall(NR_set_mempolicy, mode, mode == MPOL_DEFAULT ? NULL : &mask,
			 (unsigned long)MAXNODE);
	return r < 0 ? -errno : r;
}

static long mbind_(void *start, unsigned long len, int mode, unsigned long mask)
{
	long r = syscall(NR_mbind, start, len, mode, &mask, (unsigned long)MAXNODE, 0);
	return r < 0 ? -errno : r;
}

static long read_num(const char *path)
{
	char buf[64];

	if (read_text(path, buf, sizeof(buf)) <= 0)
		return -1;
	return strtol(buf, NULL, 10);
}

static const char *node_file(int nid, const char *name)
{
	static char path[4][160];
	static int slot;
	char *p = path[slot++ & 3];

	snprintf(p, sizeof(path[0]), NODEDIR "%s", nid, name);
	return p;
}

static long node_nr(int nid) { return read_num(node_file(nid, "nr_hugepages")); }
static long node_free(int nid) { return read_num(node_file(nid, "free_hugepages")); }
static long node_surp(int nid) { return read_num(node_file(nid, "surplus_hugepages")); }

static long set_node_nr(int nid, long n)
{
	char num[32];

	snprintf(num, sizeof(num), "%ld", n);
	return write_text(node_file(nid, "nr_hugepages"), num);
}

static long set_global(const char *name, long n)
{
	char path[128], num[32];

	snprintf(path, sizeof(path), GLOBAL "%s", name);
	snprintf(num, sizeof(num), "%ld", n);
	return write_text(path, num);
}

/* The node directory's files: the three per-node ones with their modes,
 * and none of the global-only ones. */
static void check_files(int nid)
{
	static const struct {
		const char *name;
		int mode;	/* -1: absent */
	} files[] = {
		{ "nr_hugepages", 0644 },
		{ "free_hugepages", 0444 },
		{ "surplus_hugepages", 0444 },
		{ "nr_overcommit_hugepages", -1 },
		{ "resv_hugepages", -1 },
		{ "nr_hugepages_mempolicy", -1 },
	};
	char name[96];

	for (unsigned int i = 0; i < sizeof(files) / sizeof(files[0]); i++) {
		struct stat st;
		int r = stat(node_file(nid, files[i].name), &st);

		snprintf(name, sizeof(name), "node%d: %s %s", nid, files[i].name,
			 files[i].mode < 0 ? "absent" : "present");
		if (files[i].mode < 0)
			check(r < 0 && errno == ENOENT, name, "stat %d", r);
		else
			check(!r && (st.st_mode & 07777) == (unsigned int)files[i].mode, name,
			      "stat %d mode %o", r, r ? 0 : st.st_mode & 07777);
	}
}

/* Total, free and surplus of the global files against the sum of the
 * nodes'. */
static void check_sums(int nr, const char *what)
{
	long nr_sum = 0, free_sum = 0, surp_sum = 0;
	long g_nr = read_num(GLOBAL "nr_hugepages"), g_free = read_num(GLOBAL "free_hugepages");
	long g_surp = read_num(GLOBAL "surplus_hugepages");
	char name[128];

	for (int nid = 0; nid < nr; nid++) {
		nr_sum += node_nr(nid);
		free_sum += node_free(nid);
		surp_sum += node_surp(nid);
	}
	snprintf(name, sizeof(name), "%s: global counts are the nodes' sums", what);
	check(g_nr == nr_sum && g_free == free_sum && g_surp == surp_sum, name,
	      "nr %ld/%ld free %ld/%ld surplus %ld/%ld", g_nr, nr_sum, g_free, free_sum, g_surp,
	      surp_sum);
}

static char *map_huge(unsigned long len, int extra)
{
	char *p = mmap(NULL, len, PROT_READ | PROT_WRITE,
		       MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB | extra, -1, 0);

	return p == MAP_FAILED ? NULL : p;
}

/* One node: its files work on the whole pool. */
static void one_node(void)
{
	long before = read_num(GLOBAL "nr_hugepages"), free_before = node_free(0);

	check_files(0);
	check(set_node_nr(0, before + 2) > 0 && node_nr(0) == before + 2 &&
		      node_free(0) == free_before + 2 && read_num(GLOBAL "nr_hugepages") == before + 2,
	      "node0: nr_hugepages grows the pool", "node %ld global %ld", node_nr(0),
	      read_num(GLOBAL "nr_hugepages"));
	check_sums(1, "one node");
	set_node_nr(0, before);
	check(node_nr(0) == before, "node0: nr_hugepages shrinks it back", "%ld", node_nr(0));
}

/* A node's write resizes that node's pool alone. */
static void resize_per_node(void)
{
	long n0 = node_nr(0);

	check(set_node_nr(1, 3) > 0 && node_nr(1) == 3 && node_free(1) == 3 && node_nr(0) == n0,
	      "node1 := 3 fills node1 only", "node1 %ld free %ld node0 %ld (was %ld)", node_nr(1),
	      node_free(1), node_nr(0), n0);
	check(set_node_nr(0, 2) > 0 && node_nr(0) == 2 && node_nr(1) == 3 &&
		      read_num(GLOBAL "nr_hugepages") == 5,
	      "node0 := 2 keeps node1's pages", "node0 %ld node1 %ld global %ld", node_nr(0),
	      node_nr(1), read_num(GLOBAL "nr_hugepages"));
	check_sums(2, "two pools");
	check(set_node_nr(1, 1) > 0 && node_nr(1) == 1 && node_nr(0) == 2,
	      "node1 := 1 frees on node1 only", "node0 %ld node1 %ld", node_nr(0), node_nr(1));

	static const char *const bad[] = { "x", "-1", "3x" };
	for (unsigned int i = 0; i < 3; i++) {
		char name[64];
		long r = write_text(node_file(1, "nr_hugepages"), bad[i]);

		snprintf(name, sizeof(name), "node1 nr_hugepages \"%s\" is EINVAL", bad[i]);
		check(r == -EINVAL && node_nr(1) == 1, name, "write %ld, node1 %ld", r, node_nr(1));
	}
}

/* The writer's policy limits the nodes "nr_hugepages_mempolicy" grows. */
static void resize_by_policy(void)
{
	long n0 = node_nr(0), n1 = node_nr(1), total = read_num(GLOBAL "nr_hugepages");

	set_mempolicy_(MPOL_BIND, 2);
	long r = set_global("nr_hugepages_mempolicy", total + 2);
	set_mempolicy_(MPOL_DEFAULT, 0);
	check(r > 0 && node_nr(1) == n1 + 2 && node_nr(0) == n0,
	      "nr_hugepages_mempolicy under bind to node1 grows node1", "write %ld node0 %ld/%ld node1 %ld/%ld",
	      r, node_nr(0), n0, node_nr(1), n1);
	set_node_nr(1, n1);
}

/* Which node's pool a fault takes from: set_mempolicy, mbind, interleave. */
static void fault_by_policy(void)
{
	char *p;
	long f0, f1;

	set_node_nr(0, 2);
	set_node_nr(1, 2);
	f0 = node_free(0);
	f1 = node_free(1);
	check(f0 == 2 && f1 == 2, "two free pages on each node", "%ld %ld", f0, f1);

	/* The task's own policy. */
	set_mempolicy_(MPOL_BIND, 2);
	p = map_huge(HPAGE, 0);
	if (p)
		p[0] = 1;
	set_mempolicy_(MPOL_DEFAULT, 0);
	check(p && node_free(1) == 1 && node_free(0) == 2, "task bound to node1 faults from node1",
	      "map %p free %ld %ld", (void *)p, node_free(0), node_free(1));
	if (p)
		munmap(p, HPAGE);
	check(node_free(1) == 2, "the page goes back to node1's list", "%ld", node_free(1));

	/* The area's policy, against the task's local default. */
	p = map_huge(HPAGE, 0);
	check(p && !mbind_(p, HPAGE, MPOL_BIND, 2), "mbind of a huge-page area", "map %p",
	      (void *)p);
	if (p) {
		p[0] = 1;
		check(node_free(1) == 1 && node_free(0) == 2, "area bound to node1 faults from node1",
		      "free %ld %ld", node_free(0), node_free(1));
		munmap(p, HPAGE);
	}

	/* Interleaving spreads consecutive huge pages over both nodes. */
	p = map_huge(2 * HPAGE, 0);
	check(p && !mbind_(p, 2 * HPAGE, MPOL_INTERLEAVE, 3), "mbind interleave over 0-1",
	      "map %p", (void *)p);
	if (p) {
		p[0] = 1;
		p[HPAGE] = 1;
		check(node_free(0) == 1 && node_free(1) == 1, "interleaved area takes one page per node",
		      "free %ld %ld", node_free(0), node_free(1));
		check_sums(2, "interleaved faults");
		munmap(p, 2 * HPAGE);
	}
	set_node_nr(0, 0);
	set_node_nr(1, 0);
}

/* Without free pages, an unreserved fault takes a surplus page from the
 * page allocator on the policy's node, counted there. */
static void surplus_by_policy(void)
{
	long over = read_num(GLOBAL "nr_overcommit_hugepages");
	char *p;

	check(node_nr(0) == 0 && node_nr(1) == 0, "both pools empty", "%ld %ld", node_nr(0),
	      node_nr(1));
	set_global("nr_overcommit_hugepages", 1);
	set_mempolicy_(MPOL_BIND, 2);
	p = map_huge(HPAGE, MAP_NORESERVE);
	if (p)
		p[0] = 1;
	set_mempolicy_(MPOL_DEFAULT, 0);
	check(p && node_surp(1) == 1 && node_nr(1) == 1 && node_surp(0) == 0 && node_nr(0) == 0,
	      "surplus page of a node1-bound fault is node1's",
	      "map %p node0 %ld/%ld node1 %ld/%ld", (void *)p, node_nr(0), node_surp(0), node_nr(1),
	      node_surp(1));
	check_sums(2, "surplus page");
	if (p)
		munmap(p, HPAGE);
	check(node_surp(1) == 0 && node_nr(1) == 0, "the surplus page is released on unmap",
	      "node1 %ld/%ld", node_nr(1), node_surp(1));
	set_global("nr_overcommit_hugepages", over);
}

int main(int argc, char **argv)
{
	const char *nodes = getenv("t_numa");
	int nr = nodes ? atoi(nodes) : 1;
	long saved0, saved1;

	tap_start(argv[0]);
	if (access(GLOBAL "nr_hugepages", F_OK)) {
		skip("per-node pools", "no 2 MiB pool");
		return tap_end();
	}
	if (nr != 2) {
		one_node();
		return tap_end();
	}
	check_files(0);
	check_files(1);
	saved0 = node_nr(0);
	saved1 = node_nr(1);
	resize_per_node();
	resize_by_policy();
	fault_by_policy();
	surplus_by_policy();
	set_node_nr(0, saved0);
	set_node_nr(1, saved1);
	return tap_end();
}
