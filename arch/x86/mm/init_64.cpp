/*
 * The kernel's page tables on x86-64: writing the direct mapping level by
 * level, single kernel mappings at fixed addresses, identity-style
 * mappings in separate tables, trimming the image mapping, and copying new
 * top-level entries into every process's table.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/extable.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/kcore.h>
#include <kovra/list.h>
#include <kovra/memblock.h>
#include <kovra/mm.h>
#include <kovra/memremap.h>
#include <kovra/memory_hotplug.h>
#include <kovra/mmzone.h>
#include <kovra/printk.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <asm/cpufeature.h>
#include <asm/e820.h>
#include <asm/init.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/pgalloc.h>
#include <asm/ptdump.h>
#include <asm/sections.h>
#include <asm/set_memory.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/tlbflush.h>
#include "mm_internal.h"
#include <kovra/dma-mapping.h>
#include <kovra/bootmem.h>
#include <kovra/meminfo.h>
#include <asm/dma.h>
#include <asm/vsyscall.h>

KOVRA_BEGIN_DECLS

static int __init parse_direct_gbpages_off(char *arg)
{
	direct_gbpages = 0;
	return 0;
}
early_param("nogbpages", parse_direct_gbpages_off);

static int __init parse_direct_gbpages_on(char *arg)
{
	direct_gbpages = 1;
	return 0;
}
early_param("gbpages", parse_direct_gbpages_on);

/* ------------------------------------------- process top-level tables */

/*
 * A kernel top-level entry that appeared (or went) after process tables
 * were made: every process table gets (or loses) it, so that all of them
 * see the same kernel half.
 */
void sync_global_pgds(unsigned long start, unsigned long end, int removed)
{
	for (unsigned long address = start; address <= end;
	     address = ALIGN(address + 1, PGDIR_SIZE)) {
		const pgd_t *pgd_ref = pgd_offset_k(address);
		struct page *page;

		if (pgd_none(*pgd_ref) && !removed)
			continue;

		spin_lock(&pgd_lock);
		list_for_each_entry(page, &pgd_list, lru) {
			pgd_t *pgd = (pgd_t *)page_address(page) + pgd_index(address);
			spinlock_t *pgt_lock = &pgd_page_get_mm(page)->page_table_lock;

			spin_lock(pgt_lock);
			if (!pgd_none(*pgd_ref) && !pgd_none(*pgd))
				BUG_ON(pgd_page_vaddr(*pgd) != pgd_page_vaddr(*pgd_ref));
			if (removed) {
				if (pgd_none(*pgd_ref) && !pgd_none(*pgd))
					pgd_clear(pgd);
			} else if (pgd_none(*pgd)) {
				set_pgd(pgd, *pgd_ref);
			}
			spin_unlock(pgt_lock);
		}
		spin_unlock(&pgd_lock);

		if (address + 1 == 0 || ALIGN(address + 1, PGDIR_SIZE) == 0)
			break;
	}
}

/* ------------------------------------------- single kernel mappings */

/* A table page for the fixed-address mappings. */
static void *spp_getpage(void)
{
	void *ptr;

	if (after_bootmem)
		ptr = (void *)get_zeroed_page(GFP_ATOMIC | __GFP_NOTRACK);
	else
		ptr = memblock_virt_alloc(PAGE_SIZE, PAGE_SIZE);

	if (!ptr || ((unsigned long)ptr & ~PAGE_MASK))
		panic("set_pte_phys: cannot allocate page data %s\n", after_bootmem ? "after bootmem" : "");
	pr_debug("spp_getpage %p\n", ptr);
	return ptr;
}

static pud_t *fill_pud(pgd_t *pgd, unsigned long vaddr)
{
	if (pgd_none(*pgd)) {
		pud_t *pud = (pud_t *)spp_getpage();

		pgd_populate(pgd, pud);
		if (pud != pud_offset(pgd, 0))
			printk(KERN_ERR "PAGETABLE BUG #00! %p <-> %p\n", pud, pud_offset(pgd, 0));
	}
	return pud_offset(pgd, vaddr);
}

static pmd_t *fill_pmd(pud_t *pud, unsigned long vaddr)
{
	if (pud_none(*pud)) {
		pmd_t *pmd = (pmd_t *)spp_getpage();

		pud_populate(pud, pmd);
		if (pmd != pmd_offset(pud, 0))
			printk(KERN_ERR "PAGETABLE BUG #01! %p <-> %p\n", pmd, pmd_offset(pud, 0));
	}
	return pmd_offset(pud, vaddr);
}

static pte_t *fill_pte(pmd_t *pmd, unsigned long vaddr)
{
	if (pmd_none(*pmd)) {
		pte_t *pte = (pte_t *)spp_getpage();

		pmd_populate_kernel(pmd, pte);
		if (pte != pte_offset_kernel(pmd, 0))
			printk(KERN_ERR "PAGETABLE BUG #02!\n");
	}
	return pte_offset_kernel(pmd, vaddr);
}

void set_pte_vaddr_pud(pud_t *pud_page, unsigned long vaddr, pte_t new_pte)
{
	pud_t *pud = pud_page + pud_index(vaddr);
	pmd_t *pmd = fill_pmd(pud, vaddr);
	pte_t *pte = fill_pte(pmd, vaddr);

	set_pte(pte, new_pte);
	/* Only this one address changed. */
	__flush_tlb_one(vaddr);
}

void set_pte_vaddr(unsigned long vaddr, pte_t pteval)
{
	pgd_t *pgd;

	pr_debug("set_pte_vaddr %lx to %lx\n", vaddr, pte_val(pteval));

	pgd = pgd_offset_k(vaddr);
	if (pgd_none(*pgd)) {
		printk(KERN_ERR "PGD FIXMAP MISSING, it should be setup in head!\n");
		return;
	}
	set_pte_vaddr_pud((pud_t *)pgd_page_vaddr(*pgd), vaddr, pteval);
}

pmd_t *populate_extra_pmd(unsigned long vaddr)
{
	pgd_t *pgd = pgd_offset_k(vaddr);
	pud_t *pud = fill_pud(pgd, vaddr);

	return fill_pmd(pud, vaddr);
}

pte_t *populate_extra_pte(unsigned long vaddr)
{
	return fill_pte(populate_extra_pmd(vaddr), vaddr);
}

/* ------------------------------------------- identity-style mappings */

static void ident_pmd_init(struct x86_mapping_info *info, pmd_t *pmd_page, unsigned long addr,
			   unsigned long end)
{
	for (addr &= PMD_MASK; addr < end; addr += PMD_SIZE) {
		pmd_t *pmd = pmd_page + pmd_index(addr);

		if (pmd_val(*pmd) & (_PAGE_PRESENT | _PAGE_PROTNONE | _PAGE_PSE))
			continue;
		set_pmd(pmd, __pmd((addr - info->offset) | info->pmd_flag));
	}
}

static int ident_pud_init(struct x86_mapping_info *info, pud_t *pud_page, unsigned long addr,
			  unsigned long end)
{
	unsigned long next;

	for (; addr < end; addr = next) {
		pud_t *pud = pud_page + pud_index(addr);
		pmd_t *pmd;

		next = (addr & PUD_MASK) + PUD_SIZE;
		if (next > end)
			next = end;

		if (pud_present(*pud)) {
			ident_pmd_init(info, pmd_offset(pud, 0), addr, next);
			continue;
		}
		pmd = (pmd_t *)info->alloc_pgt_page(info->context);
		if (!pmd)
			return -ENOMEM;
		ident_pmd_init(info, pmd, addr, next);
		set_pud(pud, __pud(__pa(pmd) | _KERNPG_TABLE));
	}
	return 0;
}

int kernel_ident_mapping_init(struct x86_mapping_info *info, pgd_t *pgd_page, unsigned long pstart,
			      unsigned long pend)
{
	unsigned long addr = pstart + info->offset;
	unsigned long end = pend + info->offset;
	unsigned long next;
	int result;

	for (; addr < end; addr = next) {
		pgd_t *pgd = pgd_page + pgd_index(addr);
		pud_t *pud;

		next = (addr & PGDIR_MASK) + PGDIR_SIZE;
		if (next > end)
			next = end;

		if (pgd_present(*pgd)) {
			result = ident_pud_init(info, pud_offset(pgd, 0), addr, next);
			if (result)
				return result;
			continue;
		}
		pud = (pud_t *)info->alloc_pgt_page(info->context);
		if (!pud)
			return -ENOMEM;
		result = ident_pud_init(info, pud, addr, next);
		if (result)
			return result;
		set_pgd(pgd, __pgd(__pa(pud) | _KERNPG_TABLE));
	}
	return 0;
}

/* ------------------------------------------- the direct mapping */

/*
 * Past the end of a request, before the page allocator is up, an entry
 * whose span holds neither RAM nor a kernel-reserved range is cleared: a
 * big page of an earlier step must not map what is not memory.
 */
static bool span_has_memory(unsigned long start, unsigned long end)
{
	return e820_any_mapped(start, end, E820_RAM) || e820_any_mapped(start, end, E820_RESERVED_KERN);
}

static unsigned long phys_pte_init(pte_t *pte_page, unsigned long paddr, unsigned long paddr_end,
				   pgprot_t prot)
{
	long pages = 0;
	unsigned long paddr_next, paddr_last = paddr_end;

	for (int i = pte_index(paddr); i < PTRS_PER_PTE; i++, paddr = paddr_next) {
		pte_t *pte = pte_page + i;

		paddr_next = (paddr & PAGE_MASK) + PAGE_SIZE;
		if (paddr >= paddr_end) {
			if (!after_bootmem && !span_has_memory(paddr & PAGE_MASK, paddr_next))
				set_pte(pte, __pte(0));
			continue;
		}

		/* Whoever set up an entry before us knew what they did.  It
		 * was counted when it was made. */
		if (!pte_none(*pte)) {
			paddr_last = paddr_next;
			continue;
		}

		pages++;
		set_pte(pte, pfn_pte(paddr >> PAGE_SHIFT, prot));
		paddr_last = paddr_next;
	}

	update_page_count(PG_LEVEL_4K, pages);
	return paddr_last;
}

static unsigned long phys_pmd_init(pmd_t *pmd_page, unsigned long paddr, unsigned long paddr_end,
				   unsigned long page_size_mask, pgprot_t prot)
{
	long pages = 0;
	unsigned long paddr_next, paddr_last = paddr_end;

	for (int i = pmd_index(paddr); i < PTRS_PER_PMD; i++, paddr = paddr_next) {
		pmd_t *pmd = pmd_page + i;
		pgprot_t new_prot = prot;
		pte_t *pte;

		paddr_next = (paddr & PMD_MASK) + PMD_SIZE;
		if (paddr >= paddr_end) {
			if (!after_bootmem && !span_has_memory(paddr & PMD_MASK, paddr_next))
				set_pmd(pmd, __pmd(0));
			continue;
		}

		if (!pmd_none(*pmd)) {
			if (!pmd_large(*pmd)) {
				spin_lock(&init_mm.page_table_lock);
				pte = (pte_t *)pmd_page_vaddr(*pmd);
				paddr_last = phys_pte_init(pte, paddr, paddr_end, prot);
				spin_unlock(&init_mm.page_table_lock);
				continue;
			}
			/* A 2 MiB leaf stays when 2 MiB pages are allowed. */
			if (page_size_mask & (1U << PG_LEVEL_2M)) {
				paddr_last = paddr_next;
				continue;
			}
			/* Otherwise it is split, and the new 4 KiB entries keep
			 * its attributes: old and new translations of an address
			 * must never disagree while both may be cached. */
			new_prot = __pgprot(protval_large_2_4k(pmd_flags(*pmd)));
			pages--;
		}

		if (page_size_mask & (1U << PG_LEVEL_2M)) {
			pages++;
			spin_lock(&init_mm.page_table_lock);
			set_pmd(pmd, pfn_pmd((paddr & PMD_MASK) >> PAGE_SHIFT,
					     __pgprot(pgprot_val(prot) | _PAGE_PSE)));
			spin_unlock(&init_mm.page_table_lock);
			paddr_last = paddr_next;
			continue;
		}

		pte = (pte_t *)alloc_low_page();
		paddr_last = phys_pte_init(pte, paddr, paddr_end, new_prot);

		spin_lock(&init_mm.page_table_lock);
		pmd_populate_kernel(pmd, pte);
		spin_unlock(&init_mm.page_table_lock);
	}

	update_page_count(PG_LEVEL_2M, pages);
	return paddr_last;
}

static unsigned long phys_pud_init(pud_t *pud_page, unsigned long paddr, unsigned long paddr_end,
				   unsigned long page_size_mask)
{
	long pages = 0;
	unsigned long paddr_next, paddr_last = paddr_end;

	for (int i = pud_index((unsigned long)__va(paddr)); i < PTRS_PER_PUD; i++, paddr = paddr_next) {
		pud_t *pud = pud_page + i;
		pgprot_t prot = PAGE_KERNEL;
		pmd_t *pmd;

		paddr_next = (paddr & PUD_MASK) + PUD_SIZE;
		if (paddr >= paddr_end) {
			if (!after_bootmem && !span_has_memory(paddr & PUD_MASK, paddr_next))
				set_pud(pud, __pud(0));
			continue;
		}

		if (!pud_none(*pud)) {
			if (!pud_large(*pud)) {
				pmd = pmd_offset(pud, 0);
				paddr_last = phys_pmd_init(pmd, paddr, paddr_end, page_size_mask, prot);
				__flush_tlb_all();
				continue;
			}
			/* Hot-added memory inside a large page that still maps
			 * it keeps that page: a table for the new range alone
			 * would unmap the rest of the gigabyte. */
			if ((page_size_mask & (1U << PG_LEVEL_1G)) || after_bootmem) {
				paddr_last = paddr_next;
				continue;
			}
			prot = __pgprot(protval_large_2_4k(pud_flags(*pud)));
			pages--;
		}

		if (page_size_mask & (1U << PG_LEVEL_1G)) {
			pages++;
			spin_lock(&init_mm.page_table_lock);
			set_pud(pud, pfn_pud((paddr & PUD_MASK) >> PAGE_SHIFT, PAGE_KERNEL_LARGE));
			spin_unlock(&init_mm.page_table_lock);
			paddr_last = paddr_next;
			continue;
		}

		pmd = (pmd_t *)alloc_low_page();
		paddr_last = phys_pmd_init(pmd, paddr, paddr_end, page_size_mask, prot);

		spin_lock(&init_mm.page_table_lock);
		pud_populate(pud, pmd);
		spin_unlock(&init_mm.page_table_lock);
	}
	__flush_tlb_all();

	update_page_count(PG_LEVEL_1G, pages);
	return paddr_last;
}

/* Maps [paddr_start, paddr_end) at the direct map with the page sizes of
 * page_size_mask; returns the end of what is mapped. */
unsigned long kernel_physical_mapping_init(unsigned long paddr_start, unsigned long paddr_end,
					   unsigned long page_size_mask)
{
	bool pgd_changed = false;
	unsigned long vaddr, vaddr_start, vaddr_end, vaddr_next, paddr_last;

	paddr_last = paddr_end;
	vaddr = (unsigned long)__va(paddr_start);
	vaddr_end = (unsigned long)__va(paddr_end);
	vaddr_start = vaddr;

	for (; vaddr < vaddr_end; vaddr = vaddr_next) {
		pgd_t *pgd = pgd_offset_k(vaddr);
		pud_t *pud;

		vaddr_next = (vaddr & PGDIR_MASK) + PGDIR_SIZE;

		if (pgd_val(*pgd)) {
			pud = (pud_t *)pgd_page_vaddr(*pgd);
			paddr_last = phys_pud_init(pud, __pa(vaddr), __pa(vaddr_end), page_size_mask);
			continue;
		}

		pud = (pud_t *)alloc_low_page();
		paddr_last = phys_pud_init(pud, __pa(vaddr), __pa(vaddr_end), page_size_mask);

		spin_lock(&init_mm.page_table_lock);
		pgd_populate(pgd, pud);
		spin_unlock(&init_mm.page_table_lock);
		pgd_changed = true;
	}

	if (pgd_changed)
		sync_global_pgds(vaddr_start, vaddr_end - 1, 0);
	__flush_tlb_all();
	return paddr_last;
}

/* ------------------------------------------- the page-descriptor map */


/* The run of 2 MiB blocks reported last, merged while they continue. */
static unsigned long addr_start, addr_end;
static char *p_start, *p_end;
static int node_start;

static int vmemmap_populate_hugepages(unsigned long start, unsigned long end, int node,
				      struct vmem_altmap *altmap)
{
	static bool fell_back;
	unsigned long next;

	for (unsigned long addr = start; addr < end; addr = next) {
		pgd_t *pgd;
		pud_t *pud;
		pmd_t *pmd;

		next = pmd_addr_end(addr, end);

		pgd = vmemmap_pgd_populate(addr, node);
		if (!pgd)
			return -ENOMEM;
		pud = vmemmap_pud_populate(pgd, addr, node);
		if (!pud)
			return -ENOMEM;

		pmd = pmd_offset(pud, addr);
		if (pmd_none(*pmd)) {
			char *p = (char *)__vmemmap_alloc_block_buf(PMD_SIZE, node, altmap);

			if (p) {
				set_pmd(pmd, pfn_pmd(__pa(p) >> PAGE_SHIFT, PAGE_KERNEL_LARGE));

				if (p_end != p || node_start != node) {
					if (p_start)
						pr_debug(" [%lx-%lx] PMD -> [%p-%p] on node %d\n", addr_start,
							 addr_end - 1, p_start, p_end - 1, node_start);
					addr_start = addr;
					node_start = node;
					p_start = p;
				}
				addr_end = addr + PMD_SIZE;
				p_end = p + PMD_SIZE;
				continue;
			} else if (altmap) {
				return -ENOMEM;
			}
		} else if (pmd_large(*pmd)) {
			vmemmap_verify((pte_t *)pmd, node, addr, next);
			continue;
		}
		if (!fell_back) {
			fell_back = true;
			pr_warn("vmemmap: falling back to regular page backing\n");
		}
		if (vmemmap_populate_basepages(addr, next, node))
			return -ENOMEM;
	}
	return 0;
}

/* Maps [start, end) of the page-descriptor map, with 2 MiB pages where
 * the processor has them. */
int vmemmap_populate(unsigned long start, unsigned long end, int node)
{
	struct vmem_altmap *altmap = to_vmem_altmap(start);
	int err;

	if (boot_cpu_has(X86_FEATURE_PSE)) {
		err = vmemmap_populate_hugepages(start, end, node, altmap);
	} else if (altmap) {
		static bool warned;

		if (!warned) {
			warned = true;
			pr_err("%s: no cpu support for altmap allocations\n", "vmemmap_populate");
		}
		err = -ENOMEM;
	} else {
		err = vmemmap_populate_basepages(start, end, node);
	}
	if (!err)
		sync_global_pgds(start, end - 1, 0);
	return err;
}

void vmemmap_populate_print_last(void)
{
	if (p_start) {
		pr_debug(" [%lx-%lx] PMD -> [%p-%p] on node %d\n", addr_start, addr_end - 1, p_start,
			 p_end - 1, node_start);
		p_start = nullptr;
		p_end = nullptr;
		node_start = 0;
	}
}

/* ------------------------------------------- paging set-up */


#define MAX_DMA32_PFN ((4UL << 30) >> PAGE_SHIFT)

/* The zone limits: DMA below 16 MiB, DMA32 below 4 GiB, Normal above. */
void __init zone_sizes_init(void)
{
	unsigned long max_zone_pfns[MAX_NR_ZONES] = {};

	max_zone_pfns[ZONE_DMA] = min(MAX_DMA_PFN, max_low_pfn);
	max_zone_pfns[ZONE_DMA32] = min(MAX_DMA32_PFN, max_low_pfn);
	max_zone_pfns[ZONE_NORMAL] = max_low_pfn;
	free_area_init_nodes(max_zone_pfns);
}

void __init paging_init(void)
{
	sparse_memory_present_with_active_regions(MAX_NUMNODES);
	sparse_init();

	/* Node 0 was marked as having memory by default; the zone set-up
	 * marks every node that really has some. */
	node_clear_state(0, N_MEMORY);
	zone_sizes_init();
}

/* ------------------------------------------- the image mapping */

/*
 * The image is mapped with 2 MiB pages over the first 1 GiB of the image
 * map; everything before the text and after the brk area is someone
 * else's memory and goes.
 */
void __init cleanup_highmap(void)
{
	unsigned long vaddr = __START_KERNEL_map;
	unsigned long vaddr_end = __START_KERNEL_map + PUD_SIZE;
	unsigned long end = round_up((unsigned long)_brk_end, PMD_SIZE) - 1;
	pmd_t *pmd = level2_kernel_pgt;

	if (max_pfn_mapped)
		vaddr_end = __START_KERNEL_map + (max_pfn_mapped << PAGE_SHIFT);

	for (; vaddr + PMD_SIZE - 1 < vaddr_end; pmd++, vaddr += PMD_SIZE) {
		if (pmd_none(*pmd))
			continue;
		if (vaddr < (unsigned long)_text || vaddr > end)
			set_pmd(pmd, __pmd(0));
	}
}

/* ------------------------------------------- the end of start-up */

#define PFN_ALIGN(x) (((unsigned long)(x) + (PAGE_SIZE - 1)) & PAGE_MASK)


static struct kcore_list kcore_vsyscall;

/* Boot memory goes to the page allocator; from here on page tables come
 * from it too. */
void __init mem_init(void)
{
	int nid;

	pci_iommu_alloc();

	/* Hot-remove must know which boot pages hold each node's tables. */
	for_each_online_node(nid)
		register_page_bootmem_info_node(NODE_DATA(nid));

	free_all_bootmem();
	after_bootmem = 1;

	kclist_add(&kcore_vsyscall, (void *)VSYSCALL_ADDR, PAGE_SIZE, KCORE_OTHER);

	mem_init_print_info(nullptr);
}

/*
 * Text and read-only data become read-only, everything after the text
 * non-executable, and the gaps that align text, read-only data and data
 * to 2 MiB pages go back to the page allocator.
 */
void mark_rodata_ro(void)
{
	unsigned long start = PFN_ALIGN(_text);
	unsigned long rodata_start = PFN_ALIGN(__start_rodata);
	unsigned long end = (unsigned long)__end_rodata_hpage_align;
	unsigned long text_end = PFN_ALIGN(__stop___ex_table);
	unsigned long rodata_end = PFN_ALIGN(__end_rodata);
	unsigned long all_end;

	printk(KERN_INFO "Write protecting the kernel read-only data: %luk\n", (end - start) >> 10);
	if (set_memory_ro(start, (end - start) >> PAGE_SHIFT))
		pr_warn("x86/mm: kernel text and read-only data stay writable\n");

	kernel_set_to_readonly = 1;

	/*
	 * Up to the end of the 2 MiB page that holds the end of the brk
	 * area: the rest of that page is mapped too, and must not stay
	 * executable.
	 */
	all_end = round_up(_brk_end, PMD_SIZE);
	if (set_memory_nx(text_end, (all_end - text_end) >> PAGE_SHIFT))
		pr_warn("x86/mm: kernel data stays executable\n");

	free_init_pages("unused kernel", (unsigned long)__va(__pa_symbol(text_end)),
			(unsigned long)__va(__pa_symbol(rodata_start)));
	free_init_pages("unused kernel", (unsigned long)__va(__pa_symbol(rodata_end)),
			(unsigned long)__va(__pa_symbol(_sdata)));

	ptdump_walk_pgd_level_checkwx();
}

/*
 * For code patchers: the direct-map alias of the text becomes writable
 * while they patch.  The image mapping stays read-only (its large pages
 * are protected), so only writes through the alias succeed.
 */
void set_kernel_text_rw(void)
{
	unsigned long start = PFN_ALIGN(_text);
	unsigned long end = PFN_ALIGN(__stop___ex_table);

	if (!kernel_set_to_readonly)
		return;

	pr_debug("Set kernel text: %lx - %lx for read write\n", start, end);
	if (set_memory_rw(start, (end - start) >> PAGE_SHIFT))
		pr_warn("x86/mm: kernel text alias stays read-only\n");
}

void set_kernel_text_ro(void)
{
	unsigned long start = PFN_ALIGN(_text);
	unsigned long end = PFN_ALIGN(__stop___ex_table);

	if (!kernel_set_to_readonly)
		return;

	pr_debug("Set kernel text: %lx - %lx for read only\n", start, end);
	if (set_memory_ro(start, (end - start) >> PAGE_SHIFT))
		pr_warn("x86/mm: kernel text alias stays writable\n");
}

KOVRA_END_DECLS
