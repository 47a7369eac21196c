/* khugepaged as a program sees it: its files under
 * /sys/kernel/mm/transparent_hugepage/khugepaged and what they refuse, the
 * thread that comes and goes with "enabled", 512 base pages filled while
 * huge pages were off and collapsed into one huge page once they are on
 * (the frames in /proc/self/pagemap become one aligned run), a range with
 * a hole that max_ptes_none 0 keeps as it is, and a tmpfs file with
 * huge=always whose 2 MiB range has holes, collapsed so that the holes
 * read zeros.  The collapses are waited for by the thread's counters,
 * within a generous bound of guest time.  The settings are put back as
 * they were found. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include "tap.h"

#define THP "/sys/kernel/mm/transparent_hugepage/"
#define KHP THP "khugepaged/"
#define HUGE (2UL << 20)
#define PG 4096UL
#define NR 512
#define MNT "/khugepaged.mnt"
#define LIMIT_NS (60LL * 1000000000LL)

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

static long khp_value(const char *name)
{
	char path[128], buf[64];

	snprintf(path, sizeof(path), KHP "%s", name);
	if (read_file(path, buf, sizeof(buf)) <= 0)
		return -1;
	return strtol(buf, NULL, 10);
}

static long long now_ns(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* Waits (guest time) until the counter passes old; whether it did. */
static int wait_counter_above(const char *name, long old)
{
	long long end = now_ns() + LIMIT_NS;

	while (khp_value(name) <= old) {
		if (now_ns() > end)
			return 0;
		usleep(5000);
	}
	return 1;
}

/* The frame of a resident page, from /proc/self/pagemap; 0 when none. */
static uint64_t pfn_of(const void *addr)
{
	int fd = open("/proc/self/pagemap", O_RDONLY);
	uint64_t e = 0;

	if (fd < 0)
		return 0;
	if (pread(fd, &e, sizeof(e), (off_t)((uintptr_t)addr / PG * 8)) != sizeof(e))
		e = 0;
	close(fd);
	return (e >> 63) ? (e & ((1ULL << 55) - 1)) : 0;
}

/* Whether the 512 pages at addr lie on one aligned run of frames. */
static int one_huge_run(const char *addr)
{
	uint64_t first = pfn_of(addr);
	int i;

	if (!first || first % NR)
		return 0;
	for (i = 1; i < NR; i++)
		if (pfn_of(addr + i * PG) != first + (uint64_t)i)
			return 0;
	return 1;
}

/* An area of len bytes starting at a 2 MiB boundary. */
static char *map_aligned(size_t len, int prot, int flags, int fd)
{
	char *raw = mmap(NULL, len + HUGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	char *start;

	if (raw == MAP_FAILED)
		return NULL;
	start = (char *)(((uintptr_t)raw + HUGE - 1) & ~(HUGE - 1));
	if (mmap(start, len, prot, flags | MAP_FIXED, fd, 0) != start) {
		munmap(raw, len + HUGE);
		return NULL;
	}
	if (start > raw)
		munmap(raw, start - raw);
	munmap(start + len, raw + len + HUGE - (start + len));
	return start;
}

/* Pages still waiting in per-CPU batches are not on the LRU lists yet,
 * where the collapse wants them: mlock drains every CPU's batches. */
static void drain_lru_batches(void)
{
	static char page[PG] __attribute__((aligned(4096)));

	page[0] = 1;
	mlock(page, PG);
	munlock(page, PG);
}

static int thread_running(void)
{
	DIR *d = opendir("/proc");
	struct dirent *e;
	int found = 0;

	if (!d)
		return -1;
	while (!found && (e = readdir(d))) {
		char path[300], comm[32];

		if (e->d_name[0] < '0' || e->d_name[0] > '9')
			continue;
		snprintf(path, sizeof(path), "/proc/%s/comm", e->d_name);
		if (read_file(path, comm, sizeof(comm)) > 0 && !strcmp(comm, "khugepaged\n"))
			found = 1;
	}
	closedir(d);
	return found;
}

static int wait_thread(int want)
{
	long long end = now_ns() + LIMIT_NS;

	while (thread_running() != want) {
		if (now_ns() > end)
			return 0;
		usleep(5000);
	}
	return 1;
}

static void files_and_limits(void)
{
	static const char *const names[] = {
		"defrag", "max_ptes_none", "pages_to_scan", "pages_collapsed",
		"full_scans", "scan_sleep_millisecs", "alloc_sleep_millisecs", "max_ptes_swap",
	};
	static const struct {
		const char *file, *text;
		long want;
	} stores[] = {
		{"pages_to_scan", "0", -EINVAL},
		{"pages_to_scan", "4294967296", -EINVAL},
		{"pages_to_scan", "x", -EINVAL},
		{"max_ptes_none", "512", -EINVAL},
		{"max_ptes_swap", "512", -EINVAL},
		{"max_ptes_none", "511", 3},
		{"max_ptes_swap", "64", 2},
		{"pages_to_scan", "4096", 4},
	};
	char path[128];
	unsigned i;
	int all = 1;

	for (i = 0; i < sizeof(names) / sizeof(names[0]); i++) {
		snprintf(path, sizeof(path), KHP "%s", names[i]);
		if (access(path, R_OK)) {
			all = 0;
			check(0, "khugepaged files", "%s: %s", path, strerror(errno));
		}
	}
	if (all)
		check(1, "khugepaged files", " ");
	check(khp_value("pages_to_scan") == 4096 && khp_value("max_ptes_none") == 511 &&
		      khp_value("max_ptes_swap") == 64 && khp_value("alloc_sleep_millisecs") == 60000,
	      "khugepaged defaults", "pages_to_scan %ld max_ptes_none %ld max_ptes_swap %ld",
	      khp_value("pages_to_scan"), khp_value("max_ptes_none"), khp_value("max_ptes_swap"));
	for (i = 0; i < sizeof(stores) / sizeof(stores[0]); i++) {
		long r;

		snprintf(path, sizeof(path), KHP "%s", stores[i].file);
		r = write_file(path, stores[i].text);
		check(r == stores[i].want, "khugepaged tunable store", "%s <- \"%s\": %ld, want %ld",
		      stores[i].file, stores[i].text, r, stores[i].want);
	}
}

/* 512 pages written while huge pages were off. */
static void anon_collapse(void)
{
	char *area = map_aligned(HUGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1);
	long before = khp_value("pages_collapsed");
	int i, intact = 1;

	if (!area) {
		check(0, "anonymous range collapsed", "mmap: %s", strerror(errno));
		return;
	}
	write_file(THP "enabled", "never");
	for (i = 0; i < NR; i++)
		memset(area + i * PG, 'a' + i % 26, PG);
	drain_lru_batches();

	check(write_file(THP "enabled", "always") > 0 && wait_thread(1), "thread runs with always",
	      " ");
	/* The advice registers this address space with the thread. */
	madvise(area, HUGE, MADV_HUGEPAGE);
	check(wait_counter_above("pages_collapsed", before), "anonymous range collapsed",
	      "pages_collapsed still %ld", khp_value("pages_collapsed"));
	check(one_huge_run(area), "pagemap shows one aligned run of frames",
	      "first frame %#llx", (unsigned long long)pfn_of(area));
	for (i = 0; i < NR; i++)
		if (area[i * PG] != 'a' + i % 26 || area[i * PG + PG - 1] != 'a' + i % 26)
			intact = 0;
	check(intact, "collapsed range keeps its data", " ");
	munmap(area, HUGE);
}

/* A hole among 511 written pages. */
static void hole_blocks_with_max_ptes_none_0(void)
{
	char *area = map_aligned(HUGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1);
	long collapsed, scans;
	int i;

	if (!area) {
		check(0, "max_ptes_none 0 keeps a hole", "mmap: %s", strerror(errno));
		return;
	}
	check(write_file(KHP "max_ptes_none", "0") == 1, "max_ptes_none 0 accepted", " ");
	/* Filled with base pages: huge pages are on by now. */
	madvise(area, HUGE, MADV_NOHUGEPAGE);
	for (i = 0; i < NR; i++)
		if (i != 100)
			memset(area + i * PG, 'h', PG);
	drain_lru_batches();
	collapsed = khp_value("pages_collapsed");
	madvise(area, HUGE, MADV_HUGEPAGE);
	/* Two completed passes over the list: the range was looked at. */
	scans = khp_value("full_scans");
	check(wait_counter_above("full_scans", scans + 1), "scanner passes twice", " ");
	check(khp_value("pages_collapsed") == collapsed && !pfn_of(area + 100 * PG),
	      "max_ptes_none 0 keeps a hole", "collapsed %ld -> %ld, hole frame %#llx", collapsed,
	      khp_value("pages_collapsed"), (unsigned long long)pfn_of(area + 100 * PG));

	/* With the default the same range goes, and the hole reads zeros. */
	write_file(KHP "max_ptes_none", "511");
	check(wait_counter_above("pages_collapsed", collapsed) && one_huge_run(area) &&
		      area[100 * PG] == 0 && area[100 * PG + PG - 1] == 0 && area[101 * PG] == 'h',
	      "the hole collapses at the default", "frame %#llx",
	      (unsigned long long)pfn_of(area));
	munmap(area, HUGE);
}

static void tmpfs_collapse(char *saved_shmem)
{
	char path[] = MNT "/f";
	char *map;
	char buf[PG];
	long scans;
	int fd, i, ok = 1;

	mkdir(MNT, 0755);
	if (mount("tmpfs", MNT, "tmpfs", 0, "huge=always")) {
		check(0, "tmpfs range collapsed", "mount huge=always: %s", strerror(errno));
		return;
	}
	fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
	if (fd < 0 || ftruncate(fd, HUGE)) {
		check(0, "tmpfs range collapsed", "file: %s", strerror(errno));
		goto out;
	}
	/* Written as base pages: the global override forbids huge ones. */
	write_file(THP "shmem_enabled", "deny");
	for (i = 0; i < NR; i++) {
		if (i % 4 == 1)
			continue;	/* a hole */
		memset(buf, 'A' + i % 26, sizeof(buf));
		if (pwrite(fd, buf, PG, (off_t)i * PG) != (ssize_t)PG)
			ok = 0;
	}
	write_file(THP "shmem_enabled", saved_shmem);
	check(ok, "tmpfs file written with holes", " ");
	drain_lru_batches();

	scans = khp_value("full_scans");
	map = map_aligned(HUGE, PROT_READ, MAP_SHARED, fd);
	if (!map) {
		check(0, "tmpfs range collapsed", "mmap: %s", strerror(errno));
		goto out_fd;
	}
	/* A collapse leaves the file with no hole: its blocks show it. */
	{
		struct stat st;
		long long end = now_ns() + LIMIT_NS;
		int full = 0;

		while (!full && now_ns() < end) {
			if (!fstat(fd, &st) && st.st_blocks == (blkcnt_t)(HUGE / 512))
				full = 1;
			else
				usleep(5000);
		}
		check(full, "tmpfs range collapsed", "st_blocks %lld after %ld full scans",
		      (long long)st.st_blocks, khp_value("full_scans") - scans);
	}
	for (i = 0; i < NR; i++) {
		char want = i % 4 == 1 ? 0 : 'A' + i % 26;

		if (map[i * PG] != want || map[i * PG + PG - 1] != want) {
			check(0, "holes read zeros, data stay", "page %d: %#x", i, map[i * PG]);
			ok = 0;
			break;
		}
	}
	if (ok)
		check(1, "holes read zeros, data stay", " ");
	check(pread(fd, buf, PG, 5 * PG) == (ssize_t)PG && buf[0] == 0 && buf[PG - 1] == 0,
	      "read of a former hole gives zeros", " ");
	check(one_huge_run(map), "tmpfs range mapped from one huge page", "first frame %#llx",
	      (unsigned long long)pfn_of(map));
	munmap(map, HUGE);
out_fd:
	close(fd);
	unlink(path);
out:
	umount(MNT);
}

int main(int argc, char **argv)
{
	char enabled[64], sleep_ms[32], shmem[64], min_free[32];
	const char *mode = "never";

	tap_start(argv[0]);
	if (read_file(THP "enabled", enabled, sizeof(enabled)) <= 0 ||
	    access(KHP "pages_to_scan", F_OK)) {
		check(0, "khugepaged directory", "%s", strerror(errno));
		return tap_end();
	}
	if (strstr(enabled, "[always]"))
		mode = "always";
	else if (strstr(enabled, "[madvise]"))
		mode = "madvise";
	read_file(KHP "scan_sleep_millisecs", sleep_ms, sizeof(sleep_ms));
	/* Starting the thread raises it for 2 MiB allocations: the programs
	 * that run after this one get the old reserve back. */
	read_file("/proc/sys/vm/min_free_kbytes", min_free, sizeof(min_free));
	read_file(THP "shmem_enabled", shmem, sizeof(shmem));
	{
		/* The selected word of "always within_size advise [never] deny force". */
		char *l = strchr(shmem, '['), *r = l ? strchr(l, ']') : NULL;

		if (l && r) {
			memmove(shmem, l + 1, (size_t)(r - l - 1));
			shmem[r - l - 1] = 0;
		} else {
			strcpy(shmem, "never");
		}
	}

	files_and_limits();
	check(write_file(KHP "scan_sleep_millisecs", "10") == 2, "scan_sleep_millisecs 10", " ");
	anon_collapse();
	hole_blocks_with_max_ptes_none_0();
	tmpfs_collapse(shmem);

	check(write_file(THP "enabled", "never") > 0 && wait_thread(0), "thread stops with never",
	      " ");
	write_file(KHP "max_ptes_none", "511");
	write_file(KHP "scan_sleep_millisecs", sleep_ms);
	write_file(THP "enabled", mode);
	write_file("/proc/sys/vm/min_free_kbytes", min_free);
	return tap_end();
}
