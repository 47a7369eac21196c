/*
 * Compaction through /proc/sys/vm/compact_memory: scattered anonymous
 * pages move to gather free memory into large blocks while their contents
 * stay; mlocked pages stay where they are when compact_unevictable_allowed
 * is 0; extfrag_threshold keeps its bounds.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <dirent.h>
#include "read_text.h"
#include "tap.h"

#define PG 4096UL

static char text[16384];

static unsigned long vmstat_value(const char *name)
{
	char want[64];
	const char *s;

	if (read_text("/proc/vmstat", text, sizeof(text)) <= 0)
		return 0;
	snprintf(want, sizeof(want), "\n%s ", name);
	s = strstr(text, want);
	return s ? strtoul(s + strlen(want), NULL, 10) : 0;
}

/* Free blocks of order 9 and 10 in every zone. */
static unsigned long high_order_blocks(void)
{
	unsigned long total = 0;
	char *line;

	if (read_text("/proc/buddyinfo", text, sizeof(text)) <= 0)
		return 0;
	for (line = strtok(text, "\n"); line; line = strtok(NULL, "\n")) {
		unsigned long c[11];
		int nid;
		char zone[16];

		if (sscanf(line, "Node %d, zone %15s %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu", &nid, zone,
			   &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8], &c[9], &c[10]) == 13)
			total += c[9] + c[10];
	}
	return total;
}

static unsigned long mem_free_kb(void)
{
	unsigned long kb = 0;
	const char *s;

	if (read_text("/proc/meminfo", text, sizeof(text)) > 0 && (s = strstr(text, "MemFree:")))
		kb = strtoul(s + 8, NULL, 10);
	return kb;
}

/* The frame of a resident page, from /proc/self/pagemap. */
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

static int compact(void)
{
	return write_text("/proc/sys/vm/compact_memory", "1") == 1;
}

static void pattern_survives(void)
{
	/* 128 MiB, or half of what is free in a smaller guest. */
	unsigned long bytes = 128UL << 20, half = mem_free_kb() * 1024 / 2;

	if (bytes > half)
		bytes = half & ~(PG - 1);
	printf("# pattern of %lu KiB\n", bytes >> 10);
	unsigned long pages = bytes / PG;
	unsigned char *p = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED) {
		check(0, "pattern mapped", "errno %d", errno);
		return;
	}
	for (unsigned long i = 0; i < pages; i++)
		for (unsigned long w = 0; w < PG; w += 512)
			*(unsigned long *)(p + i * PG + w) = i * 131 + w;
	/* Every other page goes: the rest stay scattered over the blocks. */
	for (unsigned long i = 1; i < pages; i += 2)
		munmap(p + i * PG, PG);

	unsigned long migrate = vmstat_value("compact_migrate_scanned");
	unsigned long freesc = vmstat_value("compact_free_scanned");
	unsigned long moved = vmstat_value("pgmigrate_success");
	unsigned long blocks = high_order_blocks();

	check(compact(), "a write to compact_memory succeeds", "errno %d", errno);

	unsigned long bad = 0;
	for (unsigned long i = 0; i < pages; i += 2)
		for (unsigned long w = 0; w < PG; w += 512)
			bad += *(unsigned long *)(p + i * PG + w) != i * 131 + w;
	check(bad == 0, "the pattern survives compaction", "%lu words differ", bad);
	check(vmstat_value("compact_migrate_scanned") > migrate, "the migration scanner ran", "no growth");
	check(vmstat_value("compact_free_scanned") > freesc, "the free scanner ran", "no growth");
	check(vmstat_value("pgmigrate_success") > moved, "pages moved", "none");
	unsigned long after = high_order_blocks();
	check(after > blocks, "order-9 and order-10 blocks appear", "%lu before, %lu after", blocks, after);
	for (unsigned long i = 0; i < pages; i += 2)
		munmap(p + i * PG, PG);
}

static void mlocked_pages_stay(void)
{
	enum { N = 64 };
	uint64_t before[N];
	unsigned char *p = mmap(NULL, N * PG, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

	if (p == MAP_FAILED || mlock(p, N * PG)) {
		check(0, "locked area mapped", "errno %d", errno);
		return;
	}
	for (int i = 0; i < N; i++) {
		p[i * PG] = (unsigned char)i;
		before[i] = pfn_of(p + i * PG);
	}
	if (!before[0]) {
		skip("mlocked pages stay", "no frame numbers in pagemap");
		return;
	}
	check(write_text("/proc/sys/vm/compact_unevictable_allowed", "0") == 1,
	      "compact_unevictable_allowed takes 0", "errno %d", errno);
	compact();
	int moved = 0;
	for (int i = 0; i < N; i++)
		moved += pfn_of(p + i * PG) != before[i] || p[i * PG] != (unsigned char)i;
	check(moved == 0, "mlocked pages stay with compact_unevictable_allowed 0", "%d moved", moved);
	write_text("/proc/sys/vm/compact_unevictable_allowed", "1");
	munmap(p, N * PG);
}

static void extfrag_threshold(void)
{
	char before[32], after[32];

	read_text("/proc/sys/vm/extfrag_threshold", before, sizeof(before));
	check(write_text("/proc/sys/vm/extfrag_threshold", "1001") == -EINVAL,
	      "extfrag_threshold 1001 is refused", "accepted");
	read_text("/proc/sys/vm/extfrag_threshold", after, sizeof(after));
	check(!strcmp(before, after) && atoi(after) == 500, "extfrag_threshold is unchanged", "%s", after);
	check(write_text("/proc/sys/vm/extfrag_threshold", "1000") == 4, "1000 is accepted", "refused");
	write_text("/proc/sys/vm/extfrag_threshold", "500");
}

/* One compaction thread per node with memory, named after the node. */
static void kcompactd_thread(void)
{
	DIR *d = opendir("/proc");
	struct dirent *e;
	int found = 0;

	while (d && (e = readdir(d))) {
		char path[300], comm[32];

		if (e->d_name[0] < '0' || e->d_name[0] > '9')
			continue;
		snprintf(path, sizeof(path), "/proc/%s/comm", e->d_name);
		if (read_text(path, comm, sizeof(comm)) > 0 && !strcmp(comm, "kcompactd0\n"))
			found++;
	}
	if (d)
		closedir(d);
	check(found == 1, "kcompactd0 runs", "%d found", found);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	pattern_survives();
	mlocked_pages_stay();
	extfrag_threshold();
	kcompactd_thread();
	return tap_end();
}
