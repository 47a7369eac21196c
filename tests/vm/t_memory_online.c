/* Memory blocks taken offline and brought back online through their
 * "state" files: a block holding only free and user pages goes offline
 * (its user pages migrate, their data intact) and the memory totals drop
 * by one block; onlining restores them; a block holding kernel pages
 * refuses with EBUSY; onlining moves a block at a zone's edge into the
 * neighbouring zone.  Needs a boot of its own with a movable zone
 * (t_memory_online=1, "movablecore=256M" on 1 GiB). */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "memory_blocks.h"
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <kovra/kernel-page-flags.h>

#define MEM "/sys/devices/system/memory/"
#define MAX_BLOCKS 64
#define BUF_BYTES (160UL << 20)
#define PAGE 4096UL

static char buf[8192];
static int blocks[MAX_BLOCKS], nr_blocks;
static unsigned long block_pages;

/* The first word of the block's valid_zones ("none" spans zones). */
static const char *zone_of(int id)
{
	static char z[32];

	z[0] = 0;
	if (read_text(block_file(id, "valid_zones"), buf, sizeof(buf)) > 0)
		sscanf(buf, "%31s", z);
	return z;
}

static const char *state_of(int id)
{
	static char s[32];

	s[0] = 0;
	if (read_text(block_file(id, "state"), buf, sizeof(buf)) > 0)
		sscanf(buf, "%31s", s);
	return s;
}

/* A "Name: N kB" line of a meminfo file. */
static long meminfo_kb(const char *path, const char *key)
{
	char *p;

	if (read_whole(path, buf, sizeof(buf)) <= 0 || !(p = strstr(buf, key)))
		return -1;
	p += strlen(key);
	while (*p == ' ' || *p == ':')
		p++;
	return strtol(p, NULL, 10);
}

static long mem_total(void)
{
	return meminfo_kb("/proc/meminfo", "MemTotal");
}

static long node_total(void)
{
	return meminfo_kb("/sys/devices/system/node/node0/meminfo", "MemTotal");
}

/* Pages of the block with a flag that makes them unmovable (slab,
 * reserved), read from /proc/kpageflags. */
static long unmovable_pages(int id)
{
	int fd = open("/proc/kpageflags", O_RDONLY);
	static uint64_t flags[4096];
	long n = 0;

	if (fd < 0)
		return -1;
	for (unsigned long off = 0; off < block_pages; off += 4096) {
		unsigned long pfn = (unsigned long)id * block_pages + off;

		if (pread(fd, flags, sizeof(flags), (off_t)(pfn * 8)) != (ssize_t)sizeof(flags)) {
			n = -1;
			break;
		}
		for (int i = 0; i < 4096; i++)
			if (flags[i] & ((1ULL << KPF_SLAB) | (1ULL << KPF_RESERVED)))
				n++;
	}
	close(fd);
	return n;
}

/* The frame behind each page of the buffer, from /proc/self/pagemap. */
static long frames_in_block(const unsigned char *p, unsigned long len, int id)
{
	int fd = open("/proc/self/pagemap", O_RDONLY);
	unsigned long lo = (unsigned long)id * block_pages, hi = lo + block_pages;
	long n = 0;

	if (fd < 0)
		return -1;
	for (unsigned long off = 0; off < len; off += PAGE) {
		uint64_t e;

		if (pread(fd, &e, 8, (off_t)(((uintptr_t)p + off) / PAGE * 8)) != 8) {
			n = -1;
			break;
		}
		if (e & (1ULL << 63)) {
			unsigned long pfn = (unsigned long)(e & ((1ULL << 55) - 1));

			if (pfn >= lo && pfn < hi)
				n++;
		}
	}
	close(fd);
	return n;
}

static void fill(unsigned char *p, unsigned long len)
{
	for (unsigned long off = 0; off < len; off += 8)
		*(uint64_t *)(p + off) = off * 0x9e3779b97f4a7c15ULL;
}

static int intact(const unsigned char *p, unsigned long len)
{
	for (unsigned long off = 0; off < len; off += 8)
		if (*(const uint64_t *)(p + off) != off * 0x9e3779b97f4a7c15ULL)
			return 0;
	return 1;
}

/* A block of one zone holding slab or reserved pages refuses to go
 * offline and stays online. */
static void unmovable_block(void)
{
	char name[96];
	int id = -1;
	long r;

	for (int i = 0; i < nr_blocks && id < 0; i++)
		if (strcmp(zone_of(blocks[i]), "none") && unmovable_pages(blocks[i]) > 0)
			id = blocks[i];
	if (id < 0) {
		skip("a block with kernel pages refuses offlining", "no such block of one zone");
		return;
	}
	r = write_text(block_file(id, "state"), "offline");
	snprintf(name, sizeof(name), "memory%d with kernel pages: offline is EBUSY, stays online",
		 id);
	check(r == -EBUSY && !strcmp(state_of(id), "online"), name, "write %ld, state %s", r,
	      state_of(id));
}

/* Offline, check the totals, online again with the given word. */
static void cycle(int id, const char *online_word, unsigned char *p, long in_block)
{
	long total = mem_total(), node = node_total(), r;
	long kb = (long)(block_pages * PAGE / 1024);
	char name[128];

	r = write_text(block_file(id, "state"), "offline");
	snprintf(name, sizeof(name), "memory%d goes offline%s", id,
		 in_block ? " with user pages in it" : "");
	check(r > 0 && !strcmp(state_of(id), "offline"), name, "write %ld, state %s", r,
	      state_of(id));
	if (r <= 0)
		return;
	check(mem_total() == total - kb && node_total() == node - kb,
	      "MemTotal and node0 MemTotal drop by the block", "%ld -> %ld, node %ld -> %ld",
	      total, mem_total(), node, node_total());
	if (in_block) {
		check(frames_in_block(p, BUF_BYTES, id) == 0, "the user pages left the block",
		      "%ld still there", frames_in_block(p, BUF_BYTES, id));
		check(intact(p, BUF_BYTES), "their data survived the move", "pattern changed");
	}
	r = write_text(block_file(id, "state"), online_word);
	snprintf(name, sizeof(name), "memory%d comes back with \"%s\"", id, online_word);
	check(r > 0 && !strcmp(state_of(id), "online"), name, "write %ld, state %s", r,
	      state_of(id));
	check(mem_total() == total && node_total() == node, "onlining restores the totals",
	      "%ld -> %ld, node %ld -> %ld", total, mem_total(), node, node_total());
}

int main(int argc, char **argv)
{
	unsigned char *p;
	int target = -1, first_movable = -1;
	long best = -1;

	tap_start(argv[0]);
	if (!getenv("t_memory_online")) {
		skip("memory online and offline", "needs a boot of its own (t_memory_online=1)");
		return tap_end();
	}
	nr_blocks = find_memory_blocks(blocks, MAX_BLOCKS);
	if (read_text(MEM "block_size_bytes", buf, sizeof(buf)) > 0)
		block_pages = strtoul(buf, NULL, 16) / PAGE;
	check(nr_blocks > 1 && block_pages, "memory blocks listed", "%d blocks", nr_blocks);
	if (nr_blocks <= 1 || !block_pages)
		return tap_end();

	unmovable_block();

	/* User pages land in the movable zone first. */
	p = mmap(NULL, BUF_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	check(p != MAP_FAILED, "pattern buffer", "mmap failed");
	if (p == MAP_FAILED)
		return tap_end();
	fill(p, BUF_BYTES);
	for (int i = 0; i < nr_blocks; i++) {
		long in;

		if (strcmp(zone_of(blocks[i]), "Movable") || unmovable_pages(blocks[i]) != 0)
			continue;
		if (first_movable < 0)
			first_movable = blocks[i];
		in = frames_in_block(p, BUF_BYTES, blocks[i]);
		if (in > best) {
			best = in;
			target = blocks[i];
		}
	}
	check(target >= 0, "a movable block without kernel pages", "none of %d blocks", nr_blocks);
	if (target < 0)
		return tap_end();
	printf("# memory%d holds %ld pages of the pattern\n", target, best);
	cycle(target, "online_movable", p, best);
	/* Now mostly free pages: it goes again. */
	cycle(target, "online", p, 0);

	/* The lowest movable block sits at the movable zone's start: brought
	 * back as kernel memory it joins the zone below. */
	if (first_movable >= 0 && unmovable_pages(first_movable) == 0 &&
	    write_text(block_file(first_movable, "state"), "offline") > 0) {
		long r = write_text(block_file(first_movable, "state"), "online_kernel");
		char name[96];

		snprintf(name, sizeof(name), "memory%d online_kernel moves it to the Normal zone",
			 first_movable);
		check(r > 0 && !strcmp(zone_of(first_movable), "Normal"), name,
		      "write %ld, zone %s", r, zone_of(first_movable));
	} else {
		skip("online_kernel moves a block out of the movable zone",
		     "the lowest movable block did not go offline");
	}
	check(intact(p, BUF_BYTES), "pattern intact at the end", "pattern changed");
	munmap(p, BUF_BYTES);
	return tap_end();
}
