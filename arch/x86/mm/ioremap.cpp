/*
 * The boot-time mapping window's page table and entry setter, and the
 * direct-map side of mappings with another cache mode.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/init.h>
#include <kovra/mm_types.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <asm/early_ioremap.h>
#include <asm/fixmap.h>
#include <asm/io.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/set_memory.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>

KOVRA_BEGIN_DECLS
/* ------------------------------------------------ direct-map aliases */

int ioremap_change_attr(unsigned long vaddr, unsigned long size, enum page_cache_mode pcm)
{
	int nrpages = (int)(size >> PAGE_SHIFT);

	switch (pcm) {
	case _PAGE_CACHE_MODE_WB:
		return _set_memory_wb(vaddr, nrpages);
	case _PAGE_CACHE_MODE_WC:
		return _set_memory_wc(vaddr, nrpages);
	case _PAGE_CACHE_MODE_WT:
		return _set_memory_wt(vaddr, nrpages);
	case _PAGE_CACHE_MODE_UC:
	case _PAGE_CACHE_MODE_UC_MINUS:
	default:
		return _set_memory_uc(vaddr, nrpages);
	}
}

/* ------------------------------------------------ the boot-time window */

/* The page table behind every slot of the window. */
static pte_t bm_pte[PAGE_SIZE / sizeof(pte_t)] __page_aligned_bss;

/* The middle-level entry of address in the tables CR3 points to now. */
pmd_t *early_ioremap_pmd(unsigned long addr)
{
	pgd_t *base = (pgd_t *)__va(read_cr3() & PHYSICAL_PAGE_MASK);
	pgd_t *pgd = &base[pgd_index(addr)];
	pud_t *pud = pud_offset(pgd, addr);

	return pmd_offset(pud, addr);
}

static pte_t *early_ioremap_pte(unsigned long addr)
{
	return &bm_pte[pte_index(addr)];
}

bool is_early_ioremap_ptep(pte_t *ptep)
{
	return ptep >= &bm_pte[0] && ptep < &bm_pte[PAGE_SIZE / sizeof(pte_t)];
}

/* The boot tables and the final ones share the image's upper tables, so
 * the window installed here stays in place when the final tables load. */
void __init early_ioremap_init(void)
{
	pmd_t *pmd;

	early_ioremap_setup();

	pmd = early_ioremap_pmd(fix_to_virt(FIX_BTMAP_BEGIN));
	memset(bm_pte, 0, sizeof(bm_pte));
	paravirt_alloc_pte(&init_mm, __pa(bm_pte) >> PAGE_SHIFT);
	pmd_populate_kernel(pmd, bm_pte);

	if (pmd != early_ioremap_pmd(fix_to_virt(FIX_BTMAP_END))) {
		WARN_ON(1);
		printk(KERN_WARNING "pmd %p != %p\n", pmd,
		       early_ioremap_pmd(fix_to_virt(FIX_BTMAP_END)));
		printk(KERN_WARNING "fix_to_virt(FIX_BTMAP_BEGIN): %08lx\n",
		       fix_to_virt(FIX_BTMAP_BEGIN));
		printk(KERN_WARNING "fix_to_virt(FIX_BTMAP_END):   %08lx\n",
		       fix_to_virt(FIX_BTMAP_END));
		printk(KERN_WARNING "FIX_BTMAP_END:       %d\n", FIX_BTMAP_END);
		printk(KERN_WARNING "FIX_BTMAP_BEGIN:     %d\n", FIX_BTMAP_BEGIN);
	}
}

void __early_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags)
{
	unsigned long addr = __fix_to_virt(idx);
	pte_t *pte;

	BUG_ON(idx >= FIX_BTMAP_BEGIN + 1 || idx < FIX_BTMAP_END);
	pte = early_ioremap_pte(addr);

	if (pgprot_val(flags))
		set_pte(pte, pfn_pte(phys >> PAGE_SHIFT, flags));
	else
		pte_clear(pte);
	__flush_tlb_one(addr);
}

void __late_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t prot)
{
	__set_fixmap((enum fixed_addresses)idx, phys, prot);
}

void __late_clear_fixmap(unsigned int idx)
{
	__set_fixmap((enum fixed_addresses)idx, 0, __pgprot(0));
}

KOVRA_END_DECLS
