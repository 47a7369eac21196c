/*
 * Building the direct mapping of all RAM at boot: the page sizes this
 * processor allows, where the first page-table pages come from, the
 * top-down order that keeps later table pages inside memory already
 * mapped, and the switch to the kernel's own top-level table.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/ioport.h>
#include <kovra/memblock.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <asm/cpufeature.h>
#include <asm/e820.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/sections.h>
#include <asm/set_memory.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/tlbflush.h>
#include "mm_internal.h"
#include <kovra/bootmem.h>
#include <kovra/watermark.h>


/* Page-table pages of the first mapping steps, taken from the brk area
 * before the boot allocator knows where the tables may live. */
#define INIT_PGT_BUF_SIZE (12 * PAGE_SIZE)
RESERVE_BRK(early_pgt_alloc, 49152);
static_assert(INIT_PGT_BUF_SIZE == 49152);

KOVRA_BEGIN_DECLS

static unsigned long pgt_buf_start __initdata;
static unsigned long pgt_buf_end __initdata;
static unsigned long pgt_buf_top __initdata;
static bool can_use_brk_pgt __initdata = true;

static unsigned int get_order(unsigned long size)
{
	unsigned int order = 0;

	size = (size - 1) >> PAGE_SHIFT;
	while (size) {
		order++;
		size >>= 1;
	}
	return order;
}

/*
 * Zeroed, contiguous table pages that are mapped already: before the page
 * allocator, from the brk buffer while it lasts and may be used, else from
 * the boot allocator inside the frames mapped so far.
 */
void *alloc_low_pages(unsigned int num)
{
	unsigned long pfn;

	if (after_bootmem) {
		unsigned int order = get_order((unsigned long)num << PAGE_SHIFT);

		return (void *)__get_free_pages(GFP_ATOMIC | __GFP_NOTRACK | __GFP_ZERO, order);
	}

	if (pgt_buf_end + num > pgt_buf_top || !can_use_brk_pgt) {
		phys_addr_t ret;

		if (min_pfn_mapped >= max_pfn_mapped)
			panic("alloc_low_pages: ran out of memory");
		ret = memblock_find_in_range(PFN_PHYS(min_pfn_mapped), PFN_PHYS(max_pfn_mapped),
					     PAGE_SIZE * num, PAGE_SIZE);
		if (!ret)
			panic("alloc_low_pages: can not alloc memory");
		memblock_reserve(ret, PAGE_SIZE * num);
		pfn = ret >> PAGE_SHIFT;
	} else {
		pfn = pgt_buf_end;
		pgt_buf_end += num;
		printk(KERN_DEBUG "BRK [%#010lx, %#010lx] PGTABLE\n", pfn << PAGE_SHIFT,
		       (pgt_buf_end << PAGE_SHIFT) - 1);
	}

	for (unsigned int i = 0; i < num; i++)
		clear_page(__va((pfn + i) << PAGE_SHIFT));
	return __va(pfn << PAGE_SHIFT);
}

void __init early_alloc_pgt_buf(void)
{
	unsigned long tables = INIT_PGT_BUF_SIZE;
	phys_addr_t base = __pa(extend_brk(tables, PAGE_SIZE));

	pgt_buf_start = base >> PAGE_SHIFT;
	pgt_buf_end = pgt_buf_start;
	pgt_buf_top = pgt_buf_start + (tables >> PAGE_SHIFT);
}

void cr4_set_bits_and_update_boot(unsigned long mask)
{
	mmu_cr4_features |= mask;
	if (trampoline_cr4_features)
		*trampoline_cr4_features = (u32)mmu_cr4_features;
	cr4_set_bits(mask);
}

static void __init probe_page_size_mask(void)
{
	if (boot_cpu_has(X86_FEATURE_PSE)) {
		page_size_mask |= 1U << PG_LEVEL_2M;
		cr4_set_bits_and_update_boot(X86_CR4_PSE);
	}

	if (boot_cpu_has(X86_FEATURE_PGE)) {
		cr4_set_bits_and_update_boot(X86_CR4_PGE);
		__supported_pte_mask |= _PAGE_GLOBAL;
	} else {
		__supported_pte_mask &= ~_PAGE_GLOBAL;
	}

	if (direct_gbpages && boot_cpu_has(X86_FEATURE_GBPAGES)) {
		printk(KERN_INFO "Using GB pages for direct mapping\n");
		page_size_mask |= 1U << PG_LEVEL_1G;
	} else {
		direct_gbpages = 0;
	}
}

/* Maps [start, end) of physical memory and records it; returns the end
 * frame of what was mapped. */
unsigned long init_memory_mapping(unsigned long start, unsigned long end)
{
	struct map_range mr[NR_RANGE_MR];
	unsigned long ret = 0;
	int nr_range;

	pr_debug("init_memory_mapping: [mem %#010lx-%#010lx]\n", start, end - 1);

	memset(mr, 0, sizeof(mr));
	nr_range = split_mem_range(mr, 0, start, end);
	for (int i = 0; i < nr_range; i++)
		ret = kernel_physical_mapping_init(mr[i].start, mr[i].end, mr[i].page_size_mask);

	add_pfn_range_mapped(start >> PAGE_SHIFT, ret >> PAGE_SHIFT);
	return ret >> PAGE_SHIFT;
}

/*
 * Maps the RAM inside [r_start, r_end).  The brk buffer may not serve a
 * range that contains its own free pages: they would have to be mapped
 * before they could hold the tables that map them.
 */
static unsigned long __init init_range_memory_mapping(unsigned long r_start, unsigned long r_end)
{
	unsigned long start_pfn, end_pfn, mapped_ram_size = 0;
	int i;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, nullptr) {
		u64 start = clamp(PFN_PHYS(start_pfn), (u64)r_start, (u64)r_end);
		u64 end = clamp(PFN_PHYS(end_pfn), (u64)r_start, (u64)r_end);

		if (start >= end)
			continue;
		can_use_brk_pgt = max(start, (u64)pgt_buf_end << PAGE_SHIFT) >=
				  min(end, (u64)pgt_buf_top << PAGE_SHIFT);
		init_memory_mapping(start, end);
		mapped_ram_size += end - start;
		can_use_brk_pgt = true;
	}
	return mapped_ram_size;
}

/* 2 MiB, 512 MiB, 128 GiB, ...: each step's tables fit in what the steps
 * before it mapped. */
static unsigned long __init get_new_step_size(unsigned long step_size)
{
	return step_size << (PMD_SHIFT - PAGE_SHIFT - 1);
}

/* Downwards from the top, so that the tables of each step come from
 * memory the steps before it mapped. */
static void __init memory_map_top_down(unsigned long map_start, unsigned long map_end)
{
	unsigned long real_end, start, last_start, step_size, mapped_ram_size = 0;
	phys_addr_t addr;

	addr = memblock_find_in_range(map_start, map_end, PMD_SIZE, PMD_SIZE);
	real_end = addr + PMD_SIZE;

	step_size = PMD_SIZE;
	max_pfn_mapped = 0;
	min_pfn_mapped = real_end >> PAGE_SHIFT;
	last_start = start = real_end;

	while (last_start > map_start) {
		if (last_start > step_size) {
			start = round_down(last_start - 1, step_size);
			if (start < map_start)
				start = map_start;
		} else {
			start = map_start;
		}
		mapped_ram_size += init_range_memory_mapping(start, last_start);
		last_start = start;
		min_pfn_mapped = last_start >> PAGE_SHIFT;
		if (mapped_ram_size >= step_size)
			step_size = get_new_step_size(step_size);
	}

	if (real_end < map_end)
		init_range_memory_mapping(real_end, map_end);
}

void __init init_mem_mapping(void)
{
	unsigned long end;

	probe_page_size_mask();
	end = max_pfn << PAGE_SHIFT;

	/* The ISA range is mapped whatever the memory map says. */
	init_memory_mapping(0, ISA_END_ADDRESS);
	init_trampoline();
	memory_map_top_down(ISA_END_ADDRESS, end);

	if (max_pfn > max_low_pfn)
		max_low_pfn = max_pfn;

	/* From here on the early tables serve nothing. */
	write_cr3(__pa_symbol(init_level4_pgt));
	__flush_tlb_all();

	early_memtest(0, (phys_addr_t)max_pfn_mapped << PAGE_SHIFT);
}

/* ------------------------------------------- the end of start-up */

/* Freed start-up memory is filled with int3, so that a stray jump into it
 * traps. */
#define POISON_FREE_INITMEM 0xcc

/*
 * The memory device may open the first megabyte (BIOS data and ROMs) and
 * device memory that no driver claimed for itself, never RAM.
 */
int devmem_is_allowed(unsigned long pagenr)
{
	if (pagenr < 256)
		return 1;
	if (iomem_is_exclusive(pagenr << PAGE_SHIFT))
		return 0;
	if (!page_is_ram(pagenr))
		return 1;
	return 0;
}

/* Gives the whole pages of [begin, end) to the page allocator, writable,
 * never executable and filled with int3. */
void free_init_pages(const char *what, unsigned long begin, unsigned long end)
{
	unsigned long begin_aligned = PAGE_ALIGN(begin);
	unsigned long end_aligned = end & PAGE_MASK;

	if (WARN_ON(begin_aligned != begin || end_aligned != end)) {
		begin = begin_aligned;
		end = end_aligned;
	}
	if (begin >= end)
		return;

	/*
	 * Nobody may execute it any more, and the allocator's users write
	 * to it.  Memory that cannot be given both stays reserved: handed out
	 * read-only it would fault, handed out executable it would be
	 * writable code.
	 */
	if (set_memory_nx(begin, (end - begin) >> PAGE_SHIFT) ||
	    set_memory_rw(begin, (end - begin) >> PAGE_SHIFT)) {
		pr_warn("Freeing %s memory: attributes cannot be changed, kept\n", what);
		return;
	}
	free_reserved_area((void *)begin, (void *)end, POISON_FREE_INITMEM, what);
}

void free_initmem(void)
{
	/* The firmware map lives in start-up memory until it moves. */
	e820_reallocate_tables();
	free_init_pages("unused kernel", (unsigned long)__init_begin, (unsigned long)__init_end);
}

void free_initrd_mem(unsigned long start, unsigned long end)
{
	free_init_pages("initrd", start, PAGE_ALIGN(end));
}

KOVRA_END_DECLS
