/* Retiring healthy pages: MADV_SOFT_OFFLINE moves an anonymous page's data
 * to another frame (the data stays readable and writable at the same
 * address) and poisons the old frame (HardwareCorrupted grows by 4 kB);
 * retiring the old frame again through soft_offline_page is EBUSY; a clean
 * page-cache page of the testblk disk is dropped and read again; a page of
 * a transparent huge page is retired alone after a split; bad
 * addresses and callers without the administration capability are
 * refused. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "testblk_mod.h"
#include "hwpoison_lib.h"
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <kovra/capability.h>

#define MADV_SOFT_OFFLINE_ 101
#define PAGE 4096UL
#define MEM "/sys/devices/system/memory/"
#define DEV "/dev/testblk0"

static void migrates(void)
{
	char *p = mmap(NULL, 3 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	uint64_t old, now;
	long before, after, r;
	char addr[32];
	int same = 1;

	if (p == MAP_FAILED) {
		check(0, "anonymous pages mapped", "errno %d", errno);
		return;
	}
	for (unsigned i = 0; i < 3 * PAGE; i++)
		p[i] = (char)(i * 13 + 1);
	old = pfn_of(p + PAGE);
	before = hw_corrupted_kb();
	r = madvise(p + PAGE, PAGE, MADV_SOFT_OFFLINE_);
	after = hw_corrupted_kb();
	check(r == 0, "MADV_SOFT_OFFLINE on an anonymous page", "errno %d", errno);
	check(before >= 0 && after == before + 4, "the old frame counts in HardwareCorrupted",
	      "%ld -> %ld", before, after);
	for (unsigned i = 0; i < 3 * PAGE; i++)
		same &= p[i] == (char)(i * 13 + 1);
	check(same, "every byte reads as written", "data changed");
	now = pfn_of(p + PAGE);
	check(old && now && now != old, "the page lives in another frame", "%#llx -> %#llx",
	      (unsigned long long)old, (unsigned long long)now);
	p[PAGE] = 77;
	check(p[PAGE] == 77, "and takes writes", "%d", p[PAGE]);

	/* The old frame is poisoned: retiring it again is refused. */
	snprintf(addr, sizeof(addr), "0x%llx", (unsigned long long)old * PAGE);
	r = write_text(MEM "soft_offline_page", addr);
	check(r == -EBUSY, "soft_offline_page of the retired frame is EBUSY", "%ld", r);
	check(hw_corrupted_kb() == after, "and counts nothing more", "%ld", hw_corrupted_kb());
	munmap(p, 3 * PAGE);
}

#define HUGE HWP_HUGE

/* A page of a transparent huge page is retired alone: the huge page is
 * split first and only that page moves. */
static void huge_page_split(void)
{
	char *raw = mmap(NULL, 2 * HUGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	char *p;
	uint64_t old5, old6;
	long before, after, kb;
	int same = 1;

	if (raw == MAP_FAILED) {
		check(0, "an area for a huge page", "errno %d", errno);
		return;
	}
	p = fill_huge(raw);
	kb = anon_huge_kb(p);
	if (kb != 2048) {
		skip("a page of a huge page is retired alone", "no huge page here (%ld kB)", kb);
		munmap(raw, 2 * HUGE);
		return;
	}
	old5 = pfn_of(p + 5 * PAGE);
	old6 = pfn_of(p + 6 * PAGE);
	before = hw_corrupted_kb();
	check(madvise(p + 5 * PAGE, PAGE, MADV_SOFT_OFFLINE_) == 0,
	      "MADV_SOFT_OFFLINE on a page of a huge page", "errno %d", errno);
	after = hw_corrupted_kb();
	check(after == before + 4, "one frame is retired", "%ld -> %ld", before, after);
	for (unsigned long i = 0; i < HUGE; i += 64)
		same &= p[i] == (char)(i / 64 + 3);
	check(same, "every byte of the huge page reads as written", "data changed");
	check(pfn_of(p + 5 * PAGE) != old5 && pfn_of(p + 6 * PAGE) == old6,
	      "only that page moved", "%#llx -> %#llx, next %#llx -> %#llx",
	      (unsigned long long)old5, (unsigned long long)pfn_of(p + 5 * PAGE),
	      (unsigned long long)old6, (unsigned long long)pfn_of(p + 6 * PAGE));
	munmap(raw, 2 * HUGE);
}

/* A clean page-cache page nobody maps is dropped, not migrated: the next
 * read brings the disk's data into another frame. */
static void page_cache_page(void)
{
	static char pattern[PAGE], back[PAGE];
	uint64_t pfn, pfn2 = 0;
	long before, after, r;
	char addr[32];
	int fd;

	r = load("");
	if (r && r != -EEXIST) {
		skip("a clean page-cache page is dropped", "testblk does not load: %ld", r);
		return;
	}
	fd = open(DEV, O_RDWR);
	if (fd < 0) {
		check(0, "testblk0 opens", "errno %d", errno);
		unload();
		return;
	}
	for (unsigned i = 0; i < PAGE; i++)
		pattern[i] = (char)(i * 5 + 9);
	check(pwrite(fd, pattern, PAGE, PAGE) == PAGE && fsync(fd) == 0, "a page written and synced",
	      "errno %d", errno);
	if (cached_pfn(fd, PAGE, &pfn)) {
		check(0, "the disk maps", "errno %d", errno);
		goto out;
	}
	check(pfn != 0, "the cached page's frame is known", "pfn 0");
	if (!pfn)
		goto out;

	before = hw_corrupted_kb();
	snprintf(addr, sizeof(addr), "%llu", (unsigned long long)pfn * PAGE);
	r = write_text(MEM "soft_offline_page", addr);
	after = hw_corrupted_kb();
	check(r == (long)strlen(addr), "soft_offline_page takes the page's decimal address", "%ld", r);
	check(after == before + 4, "HardwareCorrupted grows by 4 kB", "%ld -> %ld", before, after);
	check(pread(fd, back, PAGE, PAGE) == PAGE && !memcmp(back, pattern, PAGE),
	      "reading the page again gives the disk's data", "errno %d", errno);
	cached_pfn(fd, PAGE, &pfn2);
	check(pfn2 && pfn2 != pfn, "the data lives in another frame now", "%#llx -> %#llx",
	      (unsigned long long)pfn, (unsigned long long)pfn2);
out:
	close(fd);
	check(unload() == 0, "testblk unloads", "unload failed");
}

static void bad_addresses(void)
{
	void *p = mmap(NULL, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	long r;

	munmap(p, PAGE);
	r = madvise(p, PAGE, MADV_SOFT_OFFLINE_);
	check(r == -1 && errno == EFAULT, "MADV_SOFT_OFFLINE of an unmapped address is EFAULT",
	      "r %ld errno %d", r, errno);
	r = write_text(MEM "soft_offline_page", "0x7ffffffff000");
	check(r == -ENXIO, "soft_offline_page beyond memory is ENXIO", "%ld", r);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	migrates();
	page_cache_page();
	huge_page_split();
	bad_addresses();
	madvise_needs_admin(MADV_SOFT_OFFLINE_, "MADV_SOFT_OFFLINE without the capability is EPERM");
	return tap_end();
}
