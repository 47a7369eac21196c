/* The default 2 MiB pool as the huge-page mapping tests use it: its
 * /proc/meminfo counters, and a resize to the size a test needs that is
 * undone at the end. */
#ifndef KOVRA_VM_HUGETLB_POOL_H
#define KOVRA_VM_HUGETLB_POOL_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "read_text.h"

#define HPAGE (2UL << 20)

static inline long hp_meminfo(const char *key)
{
	static char buf[8192];
	char *p;

	if (read_text("/proc/meminfo", buf, sizeof(buf)) <= 0)
		return -1;
	p = strstr(buf, key);
	return p ? strtol(p + strlen(key), NULL, 10) : -1;
}

static inline long hp_free(void) { return hp_meminfo("HugePages_Free:"); }
static inline long hp_rsvd(void) { return hp_meminfo("HugePages_Rsvd:"); }
static inline long hp_surp(void) { return hp_meminfo("HugePages_Surp:"); }

static long hp_saved = -1;

/* Sizes the pool to n free pages: 0, or -1 when there is no pool or the
 * memory for it. */
static inline int hp_pool(long n)
{
	char num[32];
	int fd;

	if (hp_saved < 0)
		hp_saved = hp_meminfo("HugePages_Total:");
	if (hp_saved < 0)
		return -1;
	snprintf(num, sizeof(num), "%ld", n);
	fd = open("/proc/sys/vm/nr_hugepages", O_WRONLY);
	if (fd < 0)
		return -1;
	if (write(fd, num, strlen(num)) < 0) {
		close(fd);
		return -1;
	}
	close(fd);
	return hp_meminfo("HugePages_Total:") == n && hp_free() == n ? 0 : -1;
}

static inline void hp_restore(void)
{
	if (hp_saved >= 0)
		hp_pool(hp_saved);
}

#endif
