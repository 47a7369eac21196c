/* Transparent huge pages as a program sees them: the policy files under
 * /sys/kernel/mm/transparent_hugepage (and their default on this small
 * machine), a MADV_HUGEPAGE area mapped with 2 MiB pages, an area whose
 * tail falls back to base pages, data that survive an mprotect of one page
 * and an munmap of the first 4 KiB, the counters in /proc/vmstat,
 * /proc/meminfo and smaps, and debugfs split_huge_pages.  The policy is
 * put back as it was found. */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include "tap.h"

#define THP "/sys/kernel/mm/transparent_hugepage/"
#define DBG "/sys/kernel/debug"
#define SPLIT DBG "/split_huge_pages"
#define HUGE (2UL << 20)

static int read_file(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY);
	size_t total = 0;
	ssize_t n;

	if (fd < 0)
		return -errno;
	while (total < size - 1 && (n = read(fd, buf + total, size - 1 - total)) > 0)
		total += (size_t)n;
	close(fd);
	buf[total] = 0;
	return (int)total;
}

/* The write's result, or -errno. */
static long write_file(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);
	long n;

	if (fd < 0)
		return -errno;
	n = write(fd, text, strlen(text));
	if (n < 0)
		n = -errno;
	close(fd);
	return n;
}

/* A "name value" line of a /proc file (vmstat, meminfo), or -1. */
static long proc_value(const char *path, const char *name)
{
	static char buf[16384];
	size_t len = strlen(name);
	char *p;

	if (read_file(path, buf, sizeof(buf)) <= 0)
		return -1;
	for (p = buf; p && *p; p = strchr(p, '\n'), p = p ? p + 1 : NULL)
		if (!strncmp(p, name, len) && (p[len] == ' ' || p[len] == ':'))
			return strtol(p + len + 1 + strspn(p + len + 1, " :"), NULL, 10);
	return -1;
}

/* /proc/meminfo with every CPU's pending counter changes folded in. */
static long meminfo_value(const char *name)
{
	write_file("/proc/sys/vm/stat_refresh", "1\n");
	return proc_value("/proc/meminfo", name);
}

/* A field of the smaps entry of the area that starts at addr, in kB, or -1. */
static long smaps_field(void *addr, const char *field)
{
	static char buf[65536];
	char head[32];
	size_t flen = strlen(field);
	char *p;

	if (read_file("/proc/self/smaps", buf, sizeof(buf)) <= 0)
		return -1;
	snprintf(head, sizeof(head), "%lx-", (unsigned long)addr);
	p = strstr(buf, head);
	while (p && p != buf && p[-1] != '\n')
		p = strstr(p + 1, head);
	if (!p)
		return -1;
	for (p = strchr(p, '\n'); p; p = strchr(p + 1, '\n')) {
		char *line = p + 1;

		/* The next area's header ends the entry. */
		if (strchr(line, '-') && strchr(line, '-') < strchr(line, ' ') && strchr(line, ' '))
			return -1;
		if (!strncmp(line, field, flen) && line[flen] == ':')
			return strtol(line + flen + 1, NULL, 10);
	}
	return -1;
}

/* An area of len bytes starting at a 2 MiB boundary. */
static char *map_aligned(size_t len)
{
	char *raw = mmap(NULL, len + HUGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
			 -1, 0);
	char *start;

	if (raw == MAP_FAILED)
		return NULL;
	start = (char *)(((uintptr_t)raw + HUGE - 1) & ~(HUGE - 1));
	if (start > raw)
		munmap(raw, start - raw);
	munmap(start + len, raw + len + HUGE - (start + len));
	return start;
}

static void fill(char *p, size_t len)
{
	for (size_t i = 0; i < len; i += 4096)
		*(volatile uint64_t *)(p + i) = i * 7 + 1;
}

/* First offset whose pattern is wrong, or -1. */
static long check_fill(char *p, size_t from, size_t len)
{
	for (size_t i = from; i < len; i += 4096)
		if (*(volatile uint64_t *)(p + i) != i * 7 + 1)
			return (long)i;
	return -1;
}

static void test_files(void)
{
	char buf[128];
	long r;

	/* This machine has less than 512 MiB: huge pages start off. */
	read_file(THP "enabled", buf, sizeof(buf));
	check(!strcmp(buf, "always madvise [never]\n"), "enabled_default_never_on_small_machine",
	      "enabled reads \"%s\"", buf);
	/* The whole policy word was cleared, not just the enabled bits. */
	read_file(THP "defrag", buf, sizeof(buf));
	check(!strcmp(buf, "always defer madvise [never]\n"), "defrag_default_never",
	      "defrag reads \"%s\"", buf);
	read_file(THP "use_zero_page", buf, sizeof(buf));
	check(!strcmp(buf, "0\n"), "use_zero_page_default_off", "use_zero_page reads \"%s\"", buf);

	r = write_file(THP "enabled", "defer");
	check(r == -EINVAL, "enabled_refuses_defer", "write gave %ld", r);
	r = write_file(THP "use_zero_page", "2");
	check(r == -EINVAL, "use_zero_page_refuses_2", "write gave %ld", r);
	r = write_file(THP "defrag", "defer");
	read_file(THP "defrag", buf, sizeof(buf));
	check(r == 5 && !strcmp(buf, "always [defer] madvise never\n"), "defrag_defer",
	      "write gave %ld, defrag reads \"%s\"", r, buf);
	write_file(THP "defrag", "madvise");
	r = write_file(THP "enabled", "madvise");
	read_file(THP "enabled", buf, sizeof(buf));
	check(r == 7 && !strcmp(buf, "always [madvise] never\n"), "enabled_madvise",
	      "write gave %ld, enabled reads \"%s\"", r, buf);
}

static void test_faults(void)
{
	long alloc_before = proc_value("/proc/vmstat", "thp_fault_alloc");
	long anon_before = meminfo_value("AnonHugePages");
	char *p = map_aligned(HUGE), *q, *plain;
	long bad, huge_kb, rss_kb;

	/* Without the advice, "madvise" gives no huge page. */
	plain = map_aligned(HUGE);
	if (plain) {
		fill(plain, HUGE);
		huge_kb = smaps_field(plain, "AnonHugePages");
		check(huge_kb == 0, "no_advice_no_huge_page", "AnonHugePages %ld kB", huge_kb);
		munmap(plain, HUGE);
	}

	if (!p || madvise(p, HUGE, MADV_HUGEPAGE)) {
		check(0, "madv_hugepage", "map or madvise failed: %s", strerror(errno));
		return;
	}
	fill(p, HUGE);
	huge_kb = smaps_field(p, "AnonHugePages");
	if (huge_kb == 0 && proc_value("/proc/vmstat", "thp_fault_fallback") > 0) {
		skip("advised_area_mapped_huge", "no free 2 MiB block");
		munmap(p, HUGE);
		return;
	}
	check(huge_kb == 2048, "advised_area_mapped_huge", "AnonHugePages %ld kB", huge_kb);
	check(proc_value("/proc/vmstat", "thp_fault_alloc") > alloc_before, "thp_fault_alloc_grows",
	      "thp_fault_alloc %ld, was %ld", proc_value("/proc/vmstat", "thp_fault_alloc"),
	      alloc_before);
	long anon_now = meminfo_value("AnonHugePages");

	check(anon_now >= anon_before + 2048, "meminfo_anon_huge_pages",
	      "AnonHugePages %ld kB, was %ld", anon_now, anon_before);

	/* One page made read-only splits the entry; the data stay. */
	check(mprotect(p + 5 * 4096, 4096, PROT_READ) == 0, "mprotect_one_page", "%s",
	      strerror(errno));
	bad = check_fill(p, 0, HUGE);
	check(bad < 0, "data_survive_mprotect", "pattern wrong at %ld", bad);
	mprotect(p + 5 * 4096, 4096, PROT_READ | PROT_WRITE);

	/* munmap of the first 4 KiB: the rest is still there. */
	check(munmap(p, 4096) == 0, "munmap_first_page", "%s", strerror(errno));
	bad = check_fill(p, 4096, HUGE);
	check(bad < 0, "data_survive_munmap", "pattern wrong at %ld", bad);
	munmap(p + 4096, HUGE - 4096);

	/* 3 MiB from a 2 MiB boundary: one huge page, base pages after it. */
	q = map_aligned(HUGE + HUGE / 2);
	if (!q || madvise(q, HUGE + HUGE / 2, MADV_HUGEPAGE)) {
		check(0, "three_mib_area", "map or madvise failed: %s", strerror(errno));
		return;
	}
	fill(q, HUGE + HUGE / 2);
	huge_kb = smaps_field(q, "AnonHugePages");
	rss_kb = smaps_field(q, "Rss");
	check(huge_kb == 2048 && rss_kb == 3072, "three_mib_area_one_huge_page",
	      "AnonHugePages %ld kB, Rss %ld kB", huge_kb, rss_kb);
	bad = check_fill(q, 0, HUGE + HUGE / 2);
	check(bad < 0, "three_mib_area_data", "pattern wrong at %ld", bad);

	/* debugfs: 0 is refused, 1 splits every huge page in the system. */
	mkdir(DBG, 0755);
	mount("debugfs", DBG, "debugfs", 0, NULL);
	long r = write_file(SPLIT, "0");
	check(r == -EINVAL, "split_huge_pages_refuses_0", "write gave %ld", r);
	long split_before = proc_value("/proc/vmstat", "thp_split_page");
	fflush(stdout);
	tcdrain(STDOUT_FILENO);
	r = write_file(SPLIT, "1");
	check(r == 1, "split_huge_pages_1", "write gave %ld", r);
	huge_kb = smaps_field(q, "AnonHugePages");
	check(huge_kb == 0 && proc_value("/proc/vmstat", "thp_split_page") > split_before,
	      "split_huge_pages_splits", "AnonHugePages %ld kB, thp_split_page %ld, was %ld",
	      huge_kb, proc_value("/proc/vmstat", "thp_split_page"), split_before);
	bad = check_fill(q, 0, HUGE + HUGE / 2);
	check(bad < 0, "data_survive_split", "pattern wrong at %ld", bad);
	munmap(q, HUGE + HUGE / 2);
}

int main(int argc, char **argv)
{
	char enabled[64] = "", defrag[64] = "";

	tap_start(argv[0]);
	read_file(THP "enabled", enabled, sizeof(enabled));
	read_file(THP "defrag", defrag, sizeof(defrag));
	test_files();
	test_faults();
	/* Put the policy back: the bracketed word of each file. */
	if (strchr(enabled, '[')) {
		char *w = strchr(enabled, '[') + 1;

		*strchr(w, ']') = 0;
		write_file(THP "enabled", w);
	}
	if (strchr(defrag, '[')) {
		char *w = strchr(defrag, '[') + 1;

		*strchr(w, ']') = 0;
		write_file(THP "defrag", w);
	}
	return tap_end();
}
