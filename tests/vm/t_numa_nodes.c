/* The node devices under /sys/devices/system/node.  In the main run there
 * is one node; a boot with "numa=fake=2:10,20,20,10," passes t_numa=2 and
 * has two emulated nodes on one physical node, so both hold every CPU. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#define NODE "/sys/devices/system/node/"

static char buf[16384];

static void expect_file(const char *path, const char *want)
{
	int n = read_text(path, buf, sizeof(buf));

	check(n >= 0 && !strcmp(buf, want), path, "read %d: \"%s\", want \"%s\"", n, n >= 0 ? buf : "",
	      want);
}

/* The value of "Node <nid> <label>" in a meminfo text, or -1. */
static long meminfo_value(const char *text, int nid, const char *label)
{
	char key[64];
	const char *p;

	snprintf(key, sizeof(key), "Node %d %s", nid, label);
	p = strstr(text, key);
	if (!p)
		return -1;
	return strtol(p + strlen(key), NULL, 10);
}

static int count_lines(const char *text)
{
	int n = 0;

	for (; *text; text++)
		n += *text == '\n';
	return n;
}

static void check_meminfo(int nid)
{
	char path[64], name[64];
	long total, freek, used;
	int n;

	snprintf(path, sizeof(path), NODE "node%d/meminfo", nid);
	n = read_whole(path, buf, sizeof(buf));
	total = meminfo_value(buf, nid, "MemTotal:");
	freek = meminfo_value(buf, nid, "MemFree:");
	used = meminfo_value(buf, nid, "MemUsed:");
	snprintf(name, sizeof(name), "node%d/meminfo: MemUsed is MemTotal - MemFree", nid);
	check(n > 0 && total > 0 && freek > 0 && used == total - freek, name,
	      "total %ld free %ld used %ld", total, freek, used);

	snprintf(name, sizeof(name), "node%d/meminfo: first line and KernelStack layout", nid);
	char first[64];
	snprintf(first, sizeof(first), "Node %d MemTotal:       %8ld kB\n", nid, total);
	check(!strncmp(buf, first, strlen(first)) && meminfo_value(buf, nid, "KernelStack:    ") > 0 &&
		      meminfo_value(buf, nid, "ShmemPmdMapped: ") >= 0,
	      name, "%.200s", buf);
}

static void check_vmstat(int nid)
{
	char path[64], name[64];
	int n;

	snprintf(path, sizeof(path), NODE "node%d/vmstat", nid);
	n = read_whole(path, buf, sizeof(buf));
	snprintf(name, sizeof(name), "node%d/vmstat: 47 counters, zone ones first", nid);
	check(n > 0 && count_lines(buf) == 47 && !strncmp(buf, "nr_free_pages ", 14) &&
		      strstr(buf, "\nnr_free_cma ") && strstr(buf, "\nnr_written ") &&
		      strstr(buf, "\nnr_free_cma ") < strstr(buf, "\nnr_inactive_anon "),
	      name, "%d lines", count_lines(buf));

	snprintf(path, sizeof(path), NODE "node%d/numastat", nid);
	n = read_whole(path, buf, sizeof(buf));
	snprintf(name, sizeof(name), "node%d/numastat: six counters", nid);
	check(n > 0 && count_lines(buf) == 6 && !strncmp(buf, "numa_hit ", 9) &&
		      strstr(buf, "\nother_node "),
	      name, "%s", buf);
}

/* A CPU of the node links to its device, and the device back. */
static void check_cpu_links(int nid, int cpu)
{
	char there[96], back[96], name[64];
	struct stat st1, st2;

	snprintf(there, sizeof(there), NODE "node%d/cpu%d", nid, cpu);
	snprintf(back, sizeof(back), "/sys/devices/system/cpu/cpu%d/node%d", cpu, nid);
	snprintf(name, sizeof(name), "node%d and cpu%d link to each other", nid, cpu);
	check(!lstat(there, &st1) && S_ISLNK(st1.st_mode) && !lstat(back, &st2) && S_ISLNK(st2.st_mode),
	      name, "%s: %d, %s: %d", there, lstat(there, &st1), back, lstat(back, &st2));
}

int main(int argc, char **argv)
{
	const char *nodes = getenv("t_numa");
	int nr = nodes ? atoi(nodes) : 1;

	tap_start(argv[0]);

	if (nr == 2) {
		expect_file(NODE "online", "0-1\n");
		expect_file(NODE "possible", "0-1\n");
		expect_file(NODE "has_normal_memory", "0-1\n");
		expect_file(NODE "node0/distance", "10 20\n");
		expect_file(NODE "node1/distance", "20 10\n");
		/* Both halves of the one physical node hold every CPU. */
		expect_file(NODE "node0/cpulist", "0-1\n");
		expect_file(NODE "node1/cpulist", "0-1\n");
		expect_file(NODE "node1/cpumap", "3\n");
	} else {
		expect_file(NODE "online", "0\n");
		expect_file(NODE "has_cpu", "0\n");
		expect_file(NODE "node0/distance", "10\n");
		check(read_text(NODE "node1/distance", buf, sizeof(buf)) == -ENOENT, "no node1",
		      "node1 is there");
	}
	for (int nid = 0; nid < nr; nid++) {
		check_meminfo(nid);
		check_vmstat(nid);
	}
	/* A CPU's own node (not every node whose mask holds it); which node
	 * the second CPU settles on depends on the processor's vendor. */
	check_cpu_links(0, 0);
	/* The trigger file is write-only; a write compacts the node. */
	check(write_text(NODE "node0/compact", "1") == 1, "node0/compact takes a write", "failed");
	return tap_end();
}
