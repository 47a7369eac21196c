/*
 * How a request to map physical memory into the direct map is cut into
 * pieces of one page size each, and the record of what is mapped.  Pure
 * arithmetic over the boot allocator's view of memory: the tables
 * themselves are written elsewhere.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/memblock.h>
#include <kovra/printk.h>
#include <kovra/range.h>
#include <kovra/string.h>
#include <asm/page.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include "mm_internal.h"

KOVRA_BEGIN_DECLS

unsigned int page_size_mask;
int after_bootmem;
int direct_gbpages = 1;
unsigned long min_pfn_mapped;
unsigned long max_low_pfn_mapped;
struct range pfn_mapped[E820_X_MAX];
int nr_pfn_mapped;

#define BIT_2M (1U << PG_LEVEL_2M)
#define BIT_1G (1U << PG_LEVEL_1G)
#define PFN_PER_PMD (PMD_SIZE >> PAGE_SHIFT)
#define PFN_PER_PUD (PUD_SIZE >> PAGE_SHIFT)

static int save_mr(struct map_range *mr, int nr_range, unsigned long start_pfn,
		   unsigned long end_pfn, unsigned int mask)
{
	if (start_pfn < end_pfn) {
		if (nr_range >= NR_RANGE_MR)
			panic("run out of range for init_memory_mapping\n");
		mr[nr_range].start = start_pfn << PAGE_SHIFT;
		mr[nr_range].end = end_pfn << PAGE_SHIFT;
		mr[nr_range].page_size_mask = mask;
		nr_range++;
	}
	return nr_range;
}

/*
 * Before the page allocator owns memory, a big page may reach past the
 * request, as long as what it covers beyond it is RAM: fewer, larger
 * pages are worth a little extra mapping of memory that exists anyway.
 */
static void adjust_range_page_size_mask(struct map_range *mr, int nr_range)
{
	for (int i = 0; i < nr_range; i++) {
		if ((page_size_mask & BIT_2M) && !(mr[i].page_size_mask & BIT_2M)) {
			unsigned long start = round_down(mr[i].start, PMD_SIZE);
			unsigned long end = round_up(mr[i].end, PMD_SIZE);

			if (memblock_is_region_memory(start, end - start))
				mr[i].page_size_mask |= BIT_2M;
		}
		if ((page_size_mask & BIT_1G) && !(mr[i].page_size_mask & BIT_1G)) {
			unsigned long start = round_down(mr[i].start, PUD_SIZE);
			unsigned long end = round_up(mr[i].end, PUD_SIZE);

			if (memblock_is_region_memory(start, end - start))
				mr[i].page_size_mask |= BIT_1G;
		}
	}
}

static const char *page_size_string(const struct map_range *mr)
{
	if (mr->page_size_mask & BIT_1G)
		return "1G";
	if (mr->page_size_mask & BIT_2M)
		return "2M";
	return "4k";
}

int split_mem_range(struct map_range *mr, int nr_range, unsigned long start, unsigned long end)
{
	unsigned long start_pfn, end_pfn, limit_pfn, pfn;

	limit_pfn = PFN_DOWN(end);

	/* A head up to the first 2 MiB boundary. */
	pfn = start_pfn = PFN_DOWN(start);
	end_pfn = min(round_up(pfn, PFN_PER_PMD), limit_pfn);
	if (start_pfn < end_pfn) {
		nr_range = save_mr(mr, nr_range, start_pfn, end_pfn, 0);
		pfn = end_pfn;
	}

	/* 2 MiB pages up to the first 1 GiB boundary. */
	start_pfn = round_up(pfn, PFN_PER_PMD);
	end_pfn = min(round_up(pfn, PFN_PER_PUD), round_down(limit_pfn, PFN_PER_PMD));
	if (start_pfn < end_pfn) {
		nr_range = save_mr(mr, nr_range, start_pfn, end_pfn, page_size_mask & BIT_2M);
		pfn = end_pfn;
	}

	/* 1 GiB pages. */
	start_pfn = round_up(pfn, PFN_PER_PUD);
	end_pfn = round_down(limit_pfn, PFN_PER_PUD);
	if (start_pfn < end_pfn) {
		nr_range = save_mr(mr, nr_range, start_pfn, end_pfn, page_size_mask & (BIT_2M | BIT_1G));
		pfn = end_pfn;
	}

	/* A 2 MiB tail after the last 1 GiB boundary. */
	start_pfn = round_up(pfn, PFN_PER_PMD);
	end_pfn = round_down(limit_pfn, PFN_PER_PMD);
	if (start_pfn < end_pfn) {
		nr_range = save_mr(mr, nr_range, start_pfn, end_pfn, page_size_mask & BIT_2M);
		pfn = end_pfn;
	}

	/* And a 4 KiB tail. */
	nr_range = save_mr(mr, nr_range, pfn, limit_pfn, 0);

	if (!after_bootmem)
		adjust_range_page_size_mask(mr, nr_range);

	/* Neighbours with the same page sizes become one. */
	for (int i = 0; nr_range > 1 && i < nr_range - 1; i++) {
		if (mr[i].end != mr[i + 1].start || mr[i].page_size_mask != mr[i + 1].page_size_mask)
			continue;
		unsigned long old_start = mr[i].start;
		memmove(&mr[i], &mr[i + 1], (nr_range - 1 - i) * sizeof(struct map_range));
		mr[i--].start = old_start;
		nr_range--;
	}

	for (int i = 0; i < nr_range; i++)
		pr_debug(" [mem %#010lx-%#010lx] page %s\n", mr[i].start, mr[i].end - 1,
			 page_size_string(&mr[i]));
	return nr_range;
}

void add_pfn_range_mapped(unsigned long start_pfn, unsigned long end_pfn)
{
	nr_pfn_mapped = add_range_with_merge(pfn_mapped, E820_X_MAX, nr_pfn_mapped, start_pfn, end_pfn);
	nr_pfn_mapped = clean_sort_range(pfn_mapped, E820_X_MAX);

	max_pfn_mapped = max(max_pfn_mapped, end_pfn);
	if (start_pfn < (1UL << (32 - PAGE_SHIFT)))
		max_low_pfn_mapped = max(max_low_pfn_mapped, min(end_pfn, 1UL << (32 - PAGE_SHIFT)));
}

bool pfn_range_is_mapped(unsigned long start_pfn, unsigned long end_pfn)
{
	for (int i = 0; i < nr_pfn_mapped; i++)
		if (start_pfn >= pfn_mapped[i].start && end_pfn <= pfn_mapped[i].end)
			return true;
	return false;
}

KOVRA_END_DECLS
