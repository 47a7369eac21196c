/* Reports of physical memory: the free-memory dump, the boot-time
 * "Memory:" line, the sysinfo totals and the free-page figures that size
 * caches and limits. */
#ifndef KOVRA_MEMINFO_H
#define KOVRA_MEMINFO_H

#include <kovra/types.h>
#include <uapi/kovra/sysinfo.h>

/* Show only the nodes the current task's cpuset allows. */
#define SHOW_MEM_FILTER_NODES 0x0001u

static_assert(sizeof(struct sysinfo) == 112);
static_assert(__builtin_offsetof(struct sysinfo, totalram) == 32);
static_assert(__builtin_offsetof(struct sysinfo, procs) == 80);
static_assert(__builtin_offsetof(struct sysinfo, totalhigh) == 88);
static_assert(__builtin_offsetof(struct sysinfo, mem_unit) == 104);

KOVRA_BEGIN_DECLS
/* Pages reserved for the contiguous allocator (none without its areas). */
extern unsigned long totalcma_pages;

void show_mem(unsigned int filter);
void show_free_areas(unsigned int filter);
bool skip_free_areas_node(unsigned int flags, int nid);
void si_meminfo(struct sysinfo *val);
void si_meminfo_node(struct sysinfo *val, int nid);
long si_mem_available(void);
unsigned long nr_free_zone_pages(int offset);
unsigned long nr_free_buffer_pages(void);
unsigned long nr_free_pagecache_pages(void);
void mem_init_print_info(const char *str);
KOVRA_END_DECLS

#endif
