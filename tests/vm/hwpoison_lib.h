/* What the programs that take pages away from memory (poisoning and
 * retiring them) look at: the HardwareCorrupted count, the frame behind
 * an address, a transparent huge page to split, and a caller without the
 * administration capability.  Includes read_text.h and tap.h first. */
#ifndef KOVRA_VM_HWPOISON_LIB_H
#define KOVRA_VM_HWPOISON_LIB_H

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <kovra/capability.h>
#include "read_text.h"
#include "tap.h"

#define HWP_PAGE 4096UL
#define HWP_HUGE (2UL << 20)
#define HWP_MADV_HUGEPAGE 14
#define HWP_CAP_SYS_ADMIN 21
#define HWP_THP_ENABLED "/sys/kernel/mm/transparent_hugepage/enabled"

/* HardwareCorrupted of /proc/meminfo in kB, or -1. */
static inline long hw_corrupted_kb(void)
{
	static char meminfo[8192];
	char *p;

	if (read_text("/proc/meminfo", meminfo, sizeof(meminfo)) < 0)
		return -1;
	p = strstr(meminfo, "HardwareCorrupted:");
	return p ? strtol(p + 18, NULL, 10) : -1;
}

/* The frame behind a mapped address from /proc/self/pagemap, or 0. */
static inline uint64_t pfn_of(const void *addr)
{
	uint64_t e = 0;
	int fd = open("/proc/self/pagemap", O_RDONLY);

	if (fd < 0)
		return 0;
	if (pread(fd, &e, 8, (off_t)((uintptr_t)addr / HWP_PAGE * 8)) != 8)
		e = 0;
	close(fd);
	return (e >> 63) ? (e & ((1ULL << 55) - 1)) : 0;
}

/* The frame of the page-cache page of fd at off, brought in through a
 * mapping, into *pfn (0 when it has none): 0, or -errno when fd does not
 * map (*pfn is left as it was). */
static inline int cached_pfn(int fd, off_t off, uint64_t *pfn)
{
	char *m = mmap(NULL, HWP_PAGE, PROT_READ, MAP_SHARED, fd, off);

	if (m == MAP_FAILED)
		return -errno;
	(void)*(volatile char *)m;
	*pfn = pfn_of(m);
	munmap(m, HWP_PAGE);
	return 0;
}

/* AnonHugePages of the area starting at addr in /proc/self/smaps, in kB,
 * or -1. */
static inline long anon_huge_kb(void *addr)
{
	static char smaps[65536];
	char head[32], *p;

	if (slurp("/proc/self/smaps", smaps, sizeof(smaps), 4096) <= 0)
		return -1;
	snprintf(head, sizeof(head), "\n%lx-", (unsigned long)addr);
	p = strstr(smaps, head);
	if (!p && !strncmp(smaps, head + 1, strlen(head + 1)))
		p = smaps;
	if (!p)
		return -1;
	p = strstr(p, "AnonHugePages:");
	return p ? strtol(p + 14, NULL, 10) : -1;
}

/* The huge-page-aligned HWP_HUGE bytes inside raw (2 * HWP_HUGE bytes),
 * asked for as a huge page and filled with byte i / 64 + 3 every 64
 * bytes; whether a huge page came is for anon_huge_kb to say. */
static inline char *fill_huge(char *raw)
{
	char *p = (char *)(((uintptr_t)raw + HWP_HUGE - 1) & ~(HWP_HUGE - 1));
	char saved[64];

	/* A small machine has huge pages off unless asked for. */
	if (read_text(HWP_THP_ENABLED, saved, sizeof(saved)) > 0 && strstr(saved, "[never]"))
		write_text(HWP_THP_ENABLED, "madvise");
	else
		saved[0] = 0;
	madvise(p, HWP_HUGE, HWP_MADV_HUGEPAGE);
	for (unsigned long i = 0; i < HWP_HUGE; i += 64)
		p[i] = (char)(i / 64 + 3);
	if (saved[0])
		write_text(HWP_THP_ENABLED, "never");
	return p;
}

static inline int drop_sys_admin(void)
{
	struct __user_cap_header_struct hdr = { _KERNEL_CAPABILITY_VERSION_3, 0 };
	struct __user_cap_data_struct data[2];

	if (syscall(SYS_capget, &hdr, data))
		return -1;
	data[0].effective &= ~(1U << HWP_CAP_SYS_ADMIN);
	return (int)syscall(SYS_capset, &hdr, data);
}

/* madvise(advice) by a child without the administration capability is
 * EPERM and leaves its page as it was; checked under name. */
static inline void madvise_needs_admin(int advice, const char *name)
{
	int status = -1;
	pid_t pid = fork();

	if (pid == 0) {
		char *p = mmap(NULL, HWP_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
			       -1, 0);

		p[0] = 1;
		if (drop_sys_admin())
			_exit(10);
		if (madvise(p, HWP_PAGE, advice) != -1 || errno != EPERM)
			_exit(1);
		/* Still there and unharmed. */
		_exit(p[0] == 1 ? 0 : 2);
	}
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, name, "status %#x", status);
}

#endif
