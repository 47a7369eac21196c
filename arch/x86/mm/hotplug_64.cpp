/*
 * The kernel's mappings of hot-plugged memory: the direct map of an added
 * range, the tear-down of the direct map and of the page-descriptor map of
 * a removed one, the record of which boot page-table pages belong to each
 * memory section, the block size of the memory device files, and the
 * check whether a kernel address is mapped.
 *
 * A page-descriptor page may be shared by two sections: the part of it
 * that is no longer in use is filled with PAGE_INUSE, and the page goes
 * only once all of it is.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/gfp.h>
#include <kovra/memory.h>
#include <kovra/memory_hotplug.h>
#include <kovra/memremap.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/printk.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <asm/cpufeature.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/set_memory.h>
#include <asm/setup.h>
#include "mm_internal.h"
#include <asm/tlbflush.h>
#include <kovra/watermark.h>

#define PAGE_INUSE 0xFD

/* Memory block sizes: 2 GiB blocks once RAM reaches 64 GiB. */
#define MAX_BLOCK_SIZE		(2UL << 30)
#define MEM_SIZE_FOR_LARGE_BLOCK (64UL << 30)

KOVRA_BEGIN_DECLS

unsigned long memory_block_size_probed;

static unsigned int order_of(unsigned long size)
{
	unsigned int order = 0;

	while ((PAGE_SIZE << order) < size)
		order++;
	return order;
}

static struct page *entry_page(unsigned long entry, unsigned long frame_mask)
{
	return pfn_to_page((entry & frame_mask) >> PAGE_SHIFT);
}

/* ------------------------------------------------------ adding and removing */

static void update_end_of_memory_vars(u64 start, u64 size)
{
	unsigned long end_pfn = PFN_UP(start + size);

	if (end_pfn > max_pfn) {
		max_pfn = end_pfn;
		max_low_pfn = end_pfn;
		high_memory = (char *)__va(max_pfn * PAGE_SIZE - 1) + 1;
	}
}

int arch_add_memory(int nid, u64 start, u64 size, bool for_device)
{
	struct pglist_data *pgdat = NODE_DATA(nid);
	struct zone *zone = pgdat->node_zones + zone_for_memory(nid, start, size, ZONE_NORMAL, for_device);
	int ret;

	init_memory_mapping(start, start + size);

	ret = __add_pages(nid, zone, start >> PAGE_SHIFT, size >> PAGE_SHIFT);
	WARN_ON_ONCE(ret);

	update_end_of_memory_vars(start, size);
	return ret;
}

/*
 * A page-table page, or the memory behind the page-descriptor map.  Boot
 * pages are reserved: those counted per section drop their count, the
 * others go back as reserved pages.
 */
static void free_pagetable(struct page *page, int order)
{
	unsigned long nr_pages = 1UL << order;
	struct vmem_altmap *altmap = to_vmem_altmap((unsigned long)page);

	if (altmap) {
		vmem_altmap_free(altmap, nr_pages);
		return;
	}

	if (PageReserved(page)) {
		unsigned long magic = (unsigned long)page->lru.next;

		ClearPageReserved(page);
		if (magic == SECTION_INFO || magic == MIX_SECTION_INFO) {
			while (nr_pages--)
				put_page_bootmem(page++);
		} else {
			void *addr = page_address(page);

			free_reserved_area(addr, (char *)addr + (nr_pages << PAGE_SHIFT), -1, nullptr);
		}
	} else {
		free_pages((unsigned long)page_address(page), order);
	}
}

static void free_pte_table(pte_t *pte_start, pmd_t *pmd)
{
	for (int i = 0; i < PTRS_PER_PTE; i++)
		if (!pte_none(pte_start[i]))
			return;

	free_pagetable(entry_page(pmd_val(*pmd), PTE_PFN_MASK), 0);
	spin_lock(&init_mm.page_table_lock);
	pmd_clear(pmd);
	spin_unlock(&init_mm.page_table_lock);
}

static void free_pmd_table(pmd_t *pmd_start, pud_t *pud)
{
	for (int i = 0; i < PTRS_PER_PMD; i++)
		if (!pmd_none(pmd_start[i]))
			return;

	free_pagetable(entry_page(pud_val(*pud), PTE_PFN_MASK), 0);
	spin_lock(&init_mm.page_table_lock);
	pud_clear(pud);
	spin_unlock(&init_mm.page_table_lock);
}

/* Fills [addr, next) of a partly freed descriptor block with PAGE_INUSE;
 * true when the whole block now is. */
static bool mark_inuse_and_check(unsigned long addr, unsigned long next, struct page *page,
				 unsigned long size)
{
	memset((void *)addr, PAGE_INUSE, next - addr);
	return !memchr_inv(page_address(page), PAGE_INUSE, size);
}

static void remove_pte_table(pte_t *pte_start, unsigned long addr, unsigned long end, bool direct)
{
	pte_t *pte = pte_start + pte_index(addr);
	unsigned long next, pages = 0;

	for (; addr < end; addr = next, pte++) {
		next = (addr + PAGE_SIZE) & PAGE_MASK;
		if (next > end)
			next = end;
		if (!pte_present(*pte))
			continue;

		if (IS_ALIGNED(addr, PAGE_SIZE) && IS_ALIGNED(next, PAGE_SIZE)) {
			/* Direct-map frames went with the memory itself. */
			if (!direct)
				free_pagetable(entry_page(pte_val(*pte), PTE_PFN_MASK), 0);
			spin_lock(&init_mm.page_table_lock);
			pte_clear(pte);
			spin_unlock(&init_mm.page_table_lock);
			pages++;
		} else if (mark_inuse_and_check(addr, next, entry_page(pte_val(*pte), PTE_PFN_MASK),
						PAGE_SIZE)) {
			/* Only descriptor pages are freed in part. */
			free_pagetable(entry_page(pte_val(*pte), PTE_PFN_MASK), 0);
			spin_lock(&init_mm.page_table_lock);
			pte_clear(pte);
			spin_unlock(&init_mm.page_table_lock);
		}
	}

	flush_tlb_all();
	if (direct)
		update_page_count(PG_LEVEL_4K, -(long)pages);
}

static void remove_pmd_table(pmd_t *pmd_start, unsigned long addr, unsigned long end, bool direct)
{
	pmd_t *pmd = pmd_start + pmd_index(addr);
	unsigned long next, pages = 0;

	for (; addr < end; addr = next, pmd++) {
		next = pmd_addr_end(addr, end);
		if (!pmd_present(*pmd))
			continue;

		if (pmd_large(*pmd)) {
			struct page *page = direct ? nullptr : entry_page(pmd_val(*pmd), PHYSICAL_PMD_PAGE_MASK);

			if (IS_ALIGNED(addr, PMD_SIZE) && IS_ALIGNED(next, PMD_SIZE)) {
				if (!direct)
					free_pagetable(page, order_of(PMD_SIZE));
				spin_lock(&init_mm.page_table_lock);
				pmd_clear(pmd);
				spin_unlock(&init_mm.page_table_lock);
				pages++;
			} else if (page && mark_inuse_and_check(addr, next, page, PMD_SIZE)) {
				free_pagetable(page, order_of(PMD_SIZE));
				spin_lock(&init_mm.page_table_lock);
				pmd_clear(pmd);
				spin_unlock(&init_mm.page_table_lock);
			}
			continue;
		}

		pte_t *pte_base = (pte_t *)pmd_page_vaddr(*pmd);

		remove_pte_table(pte_base, addr, next, direct);
		free_pte_table(pte_base, pmd);
	}

	if (direct)
		update_page_count(PG_LEVEL_2M, -(long)pages);
}

static void remove_pud_table(pud_t *pud_start, unsigned long addr, unsigned long end, bool direct)
{
	pud_t *pud = pud_start + pud_index(addr);
	unsigned long next, pages = 0;

	for (; addr < end; addr = next, pud++) {
		next = pud_addr_end(addr, end);
		if (!pud_present(*pud))
			continue;

		if (pud_large(*pud)) {
			struct page *page = direct ? nullptr : entry_page(pud_val(*pud), PHYSICAL_PUD_PAGE_MASK);

			if (IS_ALIGNED(addr, PUD_SIZE) && IS_ALIGNED(next, PUD_SIZE)) {
				if (!direct)
					free_pagetable(page, order_of(PUD_SIZE));
				spin_lock(&init_mm.page_table_lock);
				pud_clear(pud);
				spin_unlock(&init_mm.page_table_lock);
				pages++;
			} else if (page && mark_inuse_and_check(addr, next, page, PUD_SIZE)) {
				/* Only descriptors are mapped with 1 GiB pages in part. */
				free_pagetable(page, order_of(PUD_SIZE));
				spin_lock(&init_mm.page_table_lock);
				pud_clear(pud);
				spin_unlock(&init_mm.page_table_lock);
			}
			continue;
		}

		pmd_t *pmd_base = (pmd_t *)pud_page_vaddr(*pud);

		remove_pmd_table(pmd_base, addr, next, direct);
		free_pmd_table(pmd_base, pud);
	}

	if (direct)
		update_page_count(PG_LEVEL_1G, -(long)pages);
}

/* Unmaps [start, end) of the direct map (direct) or of the page-descriptor
 * map; top-level entries stay, as every process table shares them. */
void remove_pagetable(unsigned long start, unsigned long end, bool direct)
{
	unsigned long next;

	for (unsigned long addr = start; addr < end; addr = next) {
		pgd_t *pgd = pgd_offset_k(addr);

		next = pgd_addr_end(addr, end);
		if (!pgd_present(*pgd))
			continue;
		remove_pud_table((pud_t *)pgd_page_vaddr(*pgd), addr, next, direct);
	}
	flush_tlb_all();
}

void vmemmap_free(unsigned long start, unsigned long end)
{
	remove_pagetable(start, end, false);
}

static void kernel_physical_mapping_remove(unsigned long start, unsigned long end)
{
	remove_pagetable((unsigned long)__va(start), (unsigned long)__va(end), true);
}

int arch_remove_memory(u64 start, u64 size)
{
	struct page *page = pfn_to_page(start >> PAGE_SHIFT);
	struct vmem_altmap *altmap;
	struct zone *zone;
	int ret;

	/* With an alternative map the range begins with the map itself. */
	altmap = to_vmem_altmap((unsigned long)page);
	if (altmap)
		page += vmem_altmap_offset(altmap);

	zone = &NODE_DATA(page_to_nid(page))->node_zones[page_zonenum(page)];
	ret = __remove_pages(zone, start >> PAGE_SHIFT, size >> PAGE_SHIFT);
	WARN_ON_ONCE(ret);
	kernel_physical_mapping_remove(start, start + size);
	return ret;
}

/* ------------------------------------------------------ boot table pages */

void register_page_bootmem_memmap(unsigned long section_nr, struct page *start_page, unsigned long size)
{
	unsigned long addr = (unsigned long)start_page;
	unsigned long end = (unsigned long)(start_page + size);
	unsigned long next;

	for (; addr < end; addr = next) {
		pgd_t *pgd = pgd_offset_k(addr);
		pud_t *pud;
		pmd_t *pmd;

		if (pgd_none(*pgd)) {
			next = (addr + PAGE_SIZE) & PAGE_MASK;
			continue;
		}
		get_page_bootmem(section_nr, entry_page(pgd_val(*pgd), PTE_PFN_MASK), MIX_SECTION_INFO);

		pud = pud_offset(pgd, addr);
		if (pud_none(*pud)) {
			next = (addr + PAGE_SIZE) & PAGE_MASK;
			continue;
		}
		get_page_bootmem(section_nr, entry_page(pud_val(*pud), PTE_PFN_MASK), MIX_SECTION_INFO);

		if (!boot_cpu_has(X86_FEATURE_PSE)) {
			pte_t *pte;

			next = (addr + PAGE_SIZE) & PAGE_MASK;
			pmd = pmd_offset(pud, addr);
			if (pmd_none(*pmd))
				continue;
			get_page_bootmem(section_nr, entry_page(pmd_val(*pmd), PTE_PFN_MASK), MIX_SECTION_INFO);

			pte = pte_offset_kernel(pmd, addr);
			if (pte_none(*pte))
				continue;
			get_page_bootmem(section_nr, entry_page(pte_val(*pte), PTE_PFN_MASK), SECTION_INFO);
		} else {
			struct page *page;

			next = pmd_addr_end(addr, end);
			pmd = pmd_offset(pud, addr);
			if (pmd_none(*pmd))
				continue;
			page = entry_page(pmd_val(*pmd), PHYSICAL_PMD_PAGE_MASK);
			for (unsigned long i = 0; i < PTRS_PER_PMD; i++)
				get_page_bootmem(section_nr, page++, SECTION_INFO);
		}
	}
}

/* ------------------------------------------------------ block size */

static unsigned long probe_memory_block_size(void)
{
	unsigned long bz = MIN_MEMORY_BLOCK_SIZE;

	if ((max_pfn << PAGE_SHIFT) >= MEM_SIZE_FOR_LARGE_BLOCK)
		bz = MAX_BLOCK_SIZE;
	pr_info("x86/mm: Memory block size: %ldMB\n", bz >> 20);
	return bz;
}

unsigned long memory_block_size_bytes(void)
{
	if (!memory_block_size_probed)
		memory_block_size_probed = probe_memory_block_size();
	return memory_block_size_probed;
}

/* ------------------------------------------------------ address check */

int kern_addr_valid(unsigned long addr)
{
	long above = (long)addr >> 47;
	pgd_t *pgd;
	pud_t *pud;
	pmd_t *pmd;
	pte_t *pte;

	if (above != 0 && above != -1)
		return 0;

	pgd = pgd_offset_k(addr);
	if (pgd_none(*pgd))
		return 0;

	pud = pud_offset(pgd, addr);
	if (pud_none(*pud))
		return 0;
	if (pud_large(*pud))
		return pfn_valid((pud_val(*pud) & PHYSICAL_PUD_PAGE_MASK) >> PAGE_SHIFT);

	pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd))
		return 0;
	if (pmd_large(*pmd))
		return pfn_valid((pmd_val(*pmd) & PHYSICAL_PMD_PAGE_MASK) >> PAGE_SHIFT);

	pte = pte_offset_kernel(pmd, addr);
	if (pte_none(*pte))
		return 0;
	return pfn_valid(pte_pfn(*pte));
}

KOVRA_END_DECLS
