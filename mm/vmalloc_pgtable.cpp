/*
 * The kernel page tables under the vmalloc window: mapping page arrays,
 * clearing ranges, translating addresses back to pages.  The caller owns
 * the range, so no lock is needed beyond the one that installs new table
 * pages; none of these flush the TLB unless their name says so.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/mm.h>
#include <kovra/vmalloc.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include "vmalloc_internal.h"

KOVRA_BEGIN_DECLS

/* ---------------------------------------------------------- unmapping */

static void vunmap_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end)
{
	pte_t *pte = pte_offset_kernel(pmd, addr);

	do {
		pte_t ptent = *pte;

		pte_clear(pte);
		WARN_ON(!pte_none(ptent) && !pte_present(ptent));
	} while (pte++, addr += PAGE_SIZE, addr != end);
}

static void vunmap_pmd_range(pud_t *pud, unsigned long addr, unsigned long end)
{
	pmd_t *pmd = pmd_offset(pud, addr);
	unsigned long next;

	do {
		next = pmd_addr_end(addr, end);
		if (pmd_clear_huge(pmd))
			continue;
		if (pmd_none_or_clear_bad(pmd))
			continue;
		vunmap_pte_range(pmd, addr, next);
	} while (pmd++, addr = next, addr != end);
}

static void vunmap_pud_range(pgd_t *pgd, unsigned long addr, unsigned long end)
{
	pud_t *pud = pud_offset(pgd, addr);
	unsigned long next;

	do {
		next = pud_addr_end(addr, end);
		if (pud_clear_huge(pud))
			continue;
		if (pud_none_or_clear_bad(pud))
			continue;
		vunmap_pmd_range(pud, addr, next);
	} while (pud++, addr = next, addr != end);
}

void vunmap_page_range(unsigned long addr, unsigned long end)
{
	pgd_t *pgd;
	unsigned long next;

	BUG_ON(addr >= end);
	pgd = pgd_offset_k(addr);
	do {
		next = pgd_addr_end(addr, end);
		if (pgd_none_or_clear_bad(pgd))
			continue;
		vunmap_pud_range(pgd, addr, next);
	} while (pgd++, addr = next, addr != end);
}

/* ---------------------------------------------------------- mapping */

static int vmap_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, pgprot_t prot,
			  struct page **pages, int *nr)
{
	pte_t *pte = pte_alloc_kernel(pmd, addr);

	if (!pte)
		return -ENOMEM;
	do {
		struct page *page = pages[*nr];

		/* Mapping over a live entry would leak it and leave two
		 * owners of one address. */
		if (WARN_ON(!pte_none(*pte)))
			return -ENOMEM;
		if (WARN_ON(!page))
			return -ENOMEM;
		set_pte(pte, pfn_pte(page_to_pfn(page), prot));
		(*nr)++;
	} while (pte++, addr += PAGE_SIZE, addr != end);
	return 0;
}

static int vmap_pmd_range(pud_t *pud, unsigned long addr, unsigned long end, pgprot_t prot,
			  struct page **pages, int *nr)
{
	pmd_t *pmd = pmd_alloc(&init_mm, pud, addr);
	unsigned long next;

	if (!pmd)
		return -ENOMEM;
	do {
		next = pmd_addr_end(addr, end);
		if (vmap_pte_range(pmd, addr, next, prot, pages, nr))
			return -ENOMEM;
	} while (pmd++, addr = next, addr != end);
	return 0;
}

static int vmap_pud_range(pgd_t *pgd, unsigned long addr, unsigned long end, pgprot_t prot,
			  struct page **pages, int *nr)
{
	pud_t *pud = pud_alloc(&init_mm, pgd, addr);
	unsigned long next;

	if (!pud)
		return -ENOMEM;
	do {
		next = pud_addr_end(addr, end);
		if (vmap_pmd_range(pud, addr, next, prot, pages, nr))
			return -ENOMEM;
	} while (pud++, addr = next, addr != end);
	return 0;
}

int vmap_page_range_noflush(unsigned long start, unsigned long end, pgprot_t prot,
			    struct page **pages)
{
	unsigned long addr = start, next;
	pgd_t *pgd;
	int nr = 0;

	BUG_ON(addr >= end);
	pgd = pgd_offset_k(addr);
	do {
		next = pgd_addr_end(addr, end);
		int err = vmap_pud_range(pgd, addr, next, prot, pages, &nr);
		if (err)
			return err;
	} while (pgd++, addr = next, addr != end);
	return nr;
}

/* The processor's caches are physically tagged: nothing to flush. */
int vmap_page_range(unsigned long start, unsigned long end, pgprot_t prot, struct page **pages)
{
	return vmap_page_range_noflush(start, end, prot, pages);
}

int map_kernel_range_noflush(unsigned long addr, unsigned long size, pgprot_t prot,
			     struct page **pages)
{
	return vmap_page_range_noflush(addr, addr + size, prot, pages);
}

void unmap_kernel_range_noflush(unsigned long addr, unsigned long size)
{
	vunmap_page_range(addr, addr + size);
}

void unmap_kernel_range(unsigned long addr, unsigned long size)
{
	unsigned long end = addr + size;

	vunmap_page_range(addr, end);
	flush_tlb_kernel_range(addr, end);
}

/* ---------------------------------------------------------- translation */

/*
 * A huge leaf maps device memory (vmalloc and vmap never make one), which
 * has no page descriptors: it translates to none, as an unmapped address
 * does, rather than being read as a table.
 */
struct page *vmalloc_to_page(const void *vmalloc_addr)
{
	unsigned long addr = (unsigned long)vmalloc_addr;
	pgd_t *pgd = pgd_offset_k(addr);
	pud_t *pud;
	pmd_t *pmd;
	pte_t pte;

	if (pgd_none(*pgd))
		return nullptr;
	pud = pud_offset(pgd, addr);
	if (pud_none(*pud) || pud_large(*pud))
		return nullptr;
	pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd) || pmd_large(*pmd))
		return nullptr;
	pte = *pte_offset_kernel(pmd, addr);
	if (!pte_present(pte))
		return nullptr;
	return pfn_to_page(pte_pfn(pte));
}

unsigned long vmalloc_to_pfn(const void *vmalloc_addr)
{
	return page_to_pfn(vmalloc_to_page(vmalloc_addr));
}

/* ---------------------------------------------------------- foreign maps */


static int f(pte_t *pte, pgtable_t table, unsigned long addr, void *data)
{
	pte_t ***p = (pte_t ***)data;

	if (p) {
		*(*p) = pte;
		(*p)++;
	}
	return 0;
}

/* Page tables for the range, with nothing mapped: the caller (the Xen
 * support) fills the entries itself, with foreign frames. */
struct vm_struct *alloc_vm_area(size_t size, pte_t **ptes)
{
	struct vm_struct *area = get_vm_area_caller(size, VM_AREA_IOREMAP,
						    __builtin_return_address(0));

	if (!area)
		return nullptr;
	if (apply_to_page_range(&init_mm, (unsigned long)area->addr, size, f,
				ptes ? &ptes : nullptr)) {
		free_vm_area(area);
		return nullptr;
	}
	return area;
}

KOVRA_END_DECLS
