/* What the kernel page-table builders share among themselves. */
#ifndef ARCH_X86_MM_MM_INTERNAL_H
#define ARCH_X86_MM_MM_INTERNAL_H

#include <kovra/types.h>
#include <kovra/range.h>
#include <asm/bootparam.h>
#include <asm/pgtable_64_types.h>

/* One piece of a direct-mapping request and the page sizes it may use
 * (bits 1 << PG_LEVEL_2M and 1 << PG_LEVEL_1G). */
struct map_range {
	unsigned long start;
	unsigned long end;
	unsigned int page_size_mask;
};

/* A request splits into at most a 4 KiB head, a 2 MiB run up to the first
 * 1 GiB boundary, a 1 GiB run, a 2 MiB tail and a 4 KiB tail. */
#define NR_RANGE_MR 5

KOVRA_BEGIN_DECLS
/* The page sizes this processor allows for the direct map. */
extern unsigned int page_size_mask;
/* Non-zero once the page allocator owns memory. */
extern int after_bootmem;
/* 1 GiB pages for the direct map, unless turned off ("nogbpages"). */
extern int direct_gbpages;
extern unsigned long min_pfn_mapped;
extern unsigned long max_low_pfn_mapped;
/* The frame ranges mapped so far, sorted and merged. */
extern struct range pfn_mapped[E820_X_MAX];
extern int nr_pfn_mapped;

int split_mem_range(struct map_range *mr, int nr_range, unsigned long start, unsigned long end);
void add_pfn_range_mapped(unsigned long start_pfn, unsigned long end_pfn);

void *alloc_low_pages(unsigned int num);
static inline void *alloc_low_page(void) { return alloc_low_pages(1); }
unsigned long kernel_physical_mapping_init(unsigned long paddr_start, unsigned long paddr_end,
					   unsigned long page_size_mask);
unsigned long init_memory_mapping(unsigned long start, unsigned long end);
void zone_sizes_init(void);
void init_trampoline(void);
/* Direct-map entries of each size (indexed by pg_level). */
extern unsigned long direct_pages_count[PG_LEVEL_NUM];
void update_page_count(int level, long pages);
KOVRA_END_DECLS

#endif
