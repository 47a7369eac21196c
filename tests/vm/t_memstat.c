/*
 * The allocator's statistics files: /proc/vmstat, /proc/zoneinfo,
 * /proc/buddyinfo, /proc/pagetypeinfo, debugfs extfrag/, and /proc/slabinfo
 * with its retuning writes.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include "read_text.h"
#include "tap.h"

#define DBG "/sys/kernel/debug"

static char text[256 * 1024];

static int read_all(const char *path)
{
	return read_whole(path, text, sizeof(text));
}

static int count_lines(const char *s)
{
	int n = 0;

	for (; *s; s++)
		n += *s == '\n';
	return n;
}

/* The name on line i (from 0) of a "name value" file, into buf. */
static const char *line_name(const char *s, int i, char *buf, size_t size)
{
	while (i-- > 0 && (s = strchr(s, '\n')))
		s++;
	if (!s)
		return "";
	size_t n = strcspn(s, " \n");
	if (n >= size)
		n = size - 1;
	memcpy(buf, s, n);
	buf[n] = 0;
	return buf;
}

static void vmstat(void)
{
	char name[64];

	check(read_all("/proc/vmstat") > 0, "vmstat reads", "errno %d", errno);
	check(count_lines(text) == 125, "vmstat has 125 lines", "%d lines", count_lines(text));
	static const struct {
		int line;
		const char *name;
	} rows[] = {
		{ 0, "nr_free_pages" },
		{ 46, "nr_written" },
		{ 47, "nr_dirty_threshold" },
		{ 48, "nr_dirty_background_threshold" },
		{ 49, "pgpgin" },
		{ 124, "balloon_migrate" },
	};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		char what[96];

		snprintf(what, sizeof(what), "vmstat line %d is %s", rows[i].line, rows[i].name);
		check(!strcmp(line_name(text, rows[i].line, name, sizeof(name)), rows[i].name), what,
		      "found %s", name);
	}
	unsigned long free_pages = 0;
	check(sscanf(text, "nr_free_pages %lu", &free_pages) == 1 && free_pages > 0,
	      "vmstat counts free pages", "%lu", free_pages);
}

/* Distinct node numbers of "Node N, zone" lines. */
static int count_nodes(const char *s)
{
	int seen[64] = { 0 }, nodes = 0, nid;

	while ((s = strstr(s, "Node "))) {
		if (sscanf(s, "Node %d, zone", &nid) == 1 && nid >= 0 && nid < 64 && !seen[nid]) {
			seen[nid] = 1;
			nodes++;
		}
		s += 5;
	}
	return nodes;
}

static int count_str(const char *s, const char *what)
{
	int n = 0;

	while ((s = strstr(s, what))) {
		n++;
		s += strlen(what);
	}
	return n;
}

static void zoneinfo(void)
{
	check(read_all("/proc/zoneinfo") > 0, "zoneinfo reads", "errno %d", errno);
	int nodes = count_nodes(text);
	check(nodes > 0 && count_str(text, "per-node stats") == nodes,
	      "zoneinfo has one per-node stats block per node", "%d blocks, %d nodes",
	      count_str(text, "per-node stats"), nodes);
	check(strstr(text, "\n  pages free     ") && strstr(text, "\n        protection: (") &&
		      strstr(text, "\n  vm stats threshold: ") && strstr(text, "\n  start_pfn:           "),
	      "zoneinfo has the zone fields", "missing");
}

static void buddyinfo(void)
{
	check(read_all("/proc/buddyinfo") > 0, "buddyinfo reads", "errno %d", errno);
	unsigned long c[11];
	int nid;
	char zone[16];
	int n = sscanf(text, "Node %d, zone %15s %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu", &nid, zone,
		       &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8], &c[9], &c[10]);
	check(n == 13, "buddyinfo lists 11 orders per zone", "%d fields in %.80s", n, text);

	check(read_all("/proc/pagetypeinfo") > 0, "pagetypeinfo reads", "errno %d", errno);
	check(!strncmp(text, "Page block order: 9\nPages per block:  512\n\n", 43) &&
		      strstr(text, "type      Movable ") && strstr(text, "Number of blocks type "),
	      "pagetypeinfo has its header and per-type rows", "%.120s", text);
}

static void extfrag(void)
{
	int mounted = !mkdir(DBG, 0755) || errno == EEXIST;

	mounted = mounted && (!mount("debugfs", DBG, "debugfs", 0, NULL) || errno == EBUSY);
	if (!mounted) {
		skip("extfrag files", "debugfs cannot be mounted (%d)", errno);
		return;
	}
	check(read_all(DBG "/extfrag/unusable_index") > 0 && strstr(text, "Node 0, zone"),
	      "unusable_index lists the zones", "%.80s", text);
	/* Order 0 can always be served while a zone has free pages. */
	check(read_all(DBG "/extfrag/extfrag_index") > 0 && strstr(text, " -1.000 "),
	      "extfrag_index shows -1.000 where a block is free", "%.200s", text);
}

/* The slabinfo line of a cache: its tunables and object size. */
static int slab_line(const char *name, unsigned *objsize, unsigned *perslab, unsigned *limit,
		     unsigned *batch, unsigned *shared)
{
	char want[64];
	const char *s;

	if (read_all("/proc/slabinfo") <= 0)
		return 0;
	snprintf(want, sizeof(want), "\n%s ", name);
	s = strstr(text, want);
	if (!s)
		return 0;
	unsigned long a, n;
	unsigned pages;
	return sscanf(s + strlen(want), " %lu %lu %u %u %u : tunables %u %u %u", &a, &n, objsize,
		      perslab, &pages, limit, batch, shared) == 8;
}

static void slabinfo(void)
{
	unsigned size, perslab, limit, batch, shared, l2, b2, s2;

	check(read_all("/proc/slabinfo") > 0 && !strncmp(text, "slabinfo - version: 2.1\n", 24),
	      "slabinfo starts with its version", "%.40s", text);
	check(slab_line("kmalloc-96", &size, &perslab, &limit, &batch, &shared) && size == 128 &&
		      perslab == 32,
	      "kmalloc-96 shows its 128-byte stride", "size %u, %u per slab", size, perslab);

	static char big[130];
	memset(big, 'a', 129);
	const struct {
		const char *text;
		long want;
		const char *name;
	} bad[] = {
		{ big, -EINVAL, "a write of 129 bytes is refused" },
		{ "dentry", -EINVAL, "a name alone is refused" },
		{ "dentry 1 2", -EINVAL, "two numbers are refused" },
		{ "no_such_cache 16 8 0", -EINVAL, "an unknown cache is refused" },
	};
	for (unsigned i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		long r = write_text("/proc/slabinfo", bad[i].text);
		check(r == bad[i].want, bad[i].name, "got %ld", r);
	}

	if (!slab_line("dentry", &size, &perslab, &limit, &batch, &shared)) {
		check(0, "dentry is listed", "no line");
		return;
	}
	long r = write_text("/proc/slabinfo", "dentry 10 20 0");
	check(r == 14 && slab_line("dentry", &size, &perslab, &l2, &b2, &s2) && l2 == limit &&
		      b2 == batch && s2 == shared,
	      "a batch above the limit is accepted and changes nothing", "r %ld, %u %u %u", r, l2, b2, s2);
	r = write_text("/proc/slabinfo", "dentry 256 128 4");
	check(r == 16 && slab_line("dentry", &size, &perslab, &l2, &b2, &s2) && l2 == 256 && b2 == 128 &&
		      s2 == 4,
	      "dentry takes new tunables", "r %ld, %u %u %u", r, l2, b2, s2);
	char restore[64];
	snprintf(restore, sizeof(restore), "dentry %u %u %u", limit, batch, shared);
	write_text("/proc/slabinfo", restore);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	vmstat();
	zoneinfo();
	buddyinfo();
	extfrag();
	slabinfo();
	return tap_end();
}
