/*
 * Page-table entries of I/O mappings in the kernel's reference tables.
 *
 * The caller owns the virtual range (a vmalloc-space area) and has agreed
 * the cache mode; this fills the tables, with 1 GiB and 2 MiB entries
 * where the processor allows them and both addresses are aligned.  Entries
 * already written stay when a table cannot be allocated: the caller
 * releases the whole area.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/mm_types.h>
#include <asm/io.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>

KOVRA_BEGIN_DECLS

static int ioremap_pud_capable;
static int ioremap_pmd_capable;
static int ioremap_huge_disabled;

static int __init set_nohugeiomap(char *str)
{
	ioremap_huge_disabled = 1;
	return 0;
}
early_param("nohugeiomap", set_nohugeiomap);

void __init ioremap_huge_init(void)
{
	if (!ioremap_huge_disabled) {
		if (arch_ioremap_pud_supported())
			ioremap_pud_capable = 1;
		if (arch_ioremap_pmd_supported())
			ioremap_pmd_capable = 1;
	}
}

static int ioremap_pud_enabled(void)
{
	return ioremap_pud_capable;
}

static int ioremap_pmd_enabled(void)
{
	return ioremap_pmd_capable;
}

static int ioremap_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end,
			     phys_addr_t phys_addr, pgprot_t prot)
{
	pte_t *pte;
	u64 pfn = phys_addr >> PAGE_SHIFT;

	pte = pte_alloc_kernel(pmd, addr);
	if (!pte)
		return -ENOMEM;
	do {
		/* Mapping something over an existing entry is a double
		 * mapping of this range: nothing sane can follow. */
		BUG_ON(!pte_none(*pte));
		set_pte(pte, pfn_pte(pfn, prot));
		pfn++;
	} while (pte++, addr += PAGE_SIZE, addr != end);
	return 0;
}

static int ioremap_pmd_range(pud_t *pud, unsigned long addr, unsigned long end,
			     phys_addr_t phys_addr, pgprot_t prot)
{
	pmd_t *pmd;
	unsigned long next;

	phys_addr -= addr;
	pmd = pmd_alloc(&init_mm, pud, addr);
	if (!pmd)
		return -ENOMEM;
	do {
		next = pmd_addr_end(addr, end);

		if (ioremap_pmd_enabled() && (next - addr) == PMD_SIZE &&
		    IS_ALIGNED(phys_addr + addr, PMD_SIZE)) {
			if (pmd_set_huge(pmd, phys_addr + addr, prot))
				continue;
		}

		if (ioremap_pte_range(pmd, addr, next, phys_addr + addr, prot))
			return -ENOMEM;
	} while (pmd++, addr = next, addr != end);
	return 0;
}

static int ioremap_pud_range(pgd_t *pgd, unsigned long addr, unsigned long end,
			     phys_addr_t phys_addr, pgprot_t prot)
{
	pud_t *pud;
	unsigned long next;

	phys_addr -= addr;
	pud = pud_alloc(&init_mm, pgd, addr);
	if (!pud)
		return -ENOMEM;
	do {
		next = pud_addr_end(addr, end);

		if (ioremap_pud_enabled() && (next - addr) == PUD_SIZE &&
		    IS_ALIGNED(phys_addr + addr, PUD_SIZE)) {
			if (pud_set_huge(pud, phys_addr + addr, prot))
				continue;
		}

		if (ioremap_pmd_range(pud, addr, next, phys_addr + addr, prot))
			return -ENOMEM;
	} while (pud++, addr = next, addr != end);
	return 0;
}

int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr,
		       pgprot_t prot)
{
	pgd_t *pgd;
	unsigned long next;
	int err = 0;

	BUG_ON(addr >= end);

	phys_addr -= addr;
	pgd = pgd_offset_k(addr);
	do {
		next = pgd_addr_end(addr, end);
		err = ioremap_pud_range(pgd, addr, next, phys_addr + addr, prot);
		if (err)
			break;
	} while (pgd++, addr = next, addr != end);

	return err;
}
EXPORT_SYMBOL(ioremap_page_range);

KOVRA_END_DECLS
