/*
 * Watermarks, lowmem reserves and per-CPU list sizes of the zones: what
 * the page allocator and reclaim read, computed from the amount of memory
 * and the administrator's sysctls; the managed page count; the return of
 * boot-reserved memory to the allocator.
 */
#ifndef KOVRA_WATERMARK_H
#define KOVRA_WATERMARK_H

#include <kovra/types.h>
#include <kovra/mmzone.h>
#include <kovra/uaccess.h>

struct page;
struct ctl_table;

KOVRA_BEGIN_DECLS

extern int min_free_kbytes;
extern int user_min_free_kbytes;
extern int watermark_scale_factor;
extern int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES - 1];
extern int sysctl_min_unmapped_ratio;
extern int sysctl_min_slab_ratio;
/* The vm rows of the watermark tunables. */
extern struct ctl_table watermark_sysctl_table[];
extern int percpu_pagelist_fraction;
extern unsigned long totalreserve_pages;
extern unsigned long totalram_pages;

/* Every zone points here until it gets per-CPU sets of its own. */
DECLARE_PER_CPU(struct per_cpu_pageset, boot_pageset);

int init_per_zone_wmark_min(void);
void setup_per_zone_wmarks(void);
void setup_per_zone_lowmem_reserve(void);
void calculate_totalreserve_pages(void);
void setup_min_unmapped_ratio(void);
void setup_min_slab_ratio(void);

int zone_batchsize(struct zone *zone);
void pageset_init(struct per_cpu_pageset *p);
/* pageset_init, then the sizes of the given batch (high 6 x batch). */
void setup_pageset(struct per_cpu_pageset *p, unsigned long batch);
void pageset_set_high_and_batch(struct zone *zone, struct per_cpu_pageset *p);
void setup_zone_pageset(struct zone *zone);
void setup_per_cpu_pageset(void);
void zone_pcp_update(struct zone *zone);
void zone_pcp_reset(struct zone *zone);

void page_alloc_init(void);
void page_alloc_init_late(void);

void adjust_managed_page_count(struct page *page, long count);
unsigned long free_reserved_area(void *start, void *end, int poison, const char *s);

int min_free_kbytes_sysctl_handler(struct ctl_table *table, int write, void __user *buffer,
				   size_t *length, loff_t *ppos);
int watermark_scale_factor_sysctl_handler(struct ctl_table *table, int write, void __user *buffer,
					  size_t *length, loff_t *ppos);
int lowmem_reserve_ratio_sysctl_handler(struct ctl_table *table, int write, void __user *buffer,
					size_t *length, loff_t *ppos);
int percpu_pagelist_fraction_sysctl_handler(struct ctl_table *table, int write,
					    void __user *buffer, size_t *length, loff_t *ppos);
int sysctl_min_unmapped_ratio_sysctl_handler(struct ctl_table *table, int write,
					     void __user *buffer, size_t *length, loff_t *ppos);
int sysctl_min_slab_ratio_sysctl_handler(struct ctl_table *table, int write, void __user *buffer,
					 size_t *length, loff_t *ppos);

KOVRA_END_DECLS

#endif
