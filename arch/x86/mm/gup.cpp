/*
 * Pinning user pages without locks.  The walk runs with interrupts
 * disabled: table pages and pages are released only after a TLB flush
 * that must interrupt every processor using the address space, so nothing
 * walked here can disappear until interrupts are enabled again.  Each
 * entry is read once; anything unusual is left to the slow walker.
 */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/gup.h>
#include <kovra/hugetlb.h>
#include <kovra/irqflags.h>
#include <kovra/mm.h>
#include <kovra/page-flags.h>
#include <kovra/sched.h>
#include <asm/pgtable.h>
#include <asm/pkeys.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

/* User addresses end below 2^47. */
#define GUP_VIRTUAL_MASK_SHIFT 47

/* Present and User (and RW for writes), and the key lets this task at it. */
static bool pte_allows_gup(unsigned long pteval, int write)
{
	unsigned long need = _PAGE_PRESENT | _PAGE_USER;

	if (write)
		need |= _PAGE_RW;
	if ((pteval & need) != need)
		return false;
	return pkru_allows_pkey((int)((pteval >> _PAGE_BIT_PKEY_BIT0) & 0xf), write);
}

/* Gives back the pages this level took before it had to stop. */
static void undo_pages(int *nr, int nr_start, struct page **pages)
{
	while (*nr > nr_start) {
		struct page *page = pages[--*nr];

		ClearPageReferenced(page);
		put_page(page);
	}
}

static int gup_pte_range(pmd_t pmd, unsigned long addr, unsigned long end, int write,
			 struct page **pages, int *nr)
{
	pte_t *ptep = pte_offset_map(&pmd, addr);
	int nr_start = *nr;

	do {
		pte_t pte = __pte(READ_ONCE(ptep->pte));
		struct page *page;

		/* NUMA hinting entries must take their fault. */
		if (pte_protnone(pte) || !pte_allows_gup(pte_val(pte), write))
			return 0;
		if (pte_devmap(pte)) {
			/* No device page map is registered to reference. */
			undo_pages(nr, nr_start, pages);
			return 0;
		}
		if (pte_special(pte))
			return 0;
		page = pfn_to_page(pte_pfn(pte));
		get_page(page);
		SetPageReferenced(page);
		pages[(*nr)++] = page;
	} while (ptep++, addr += PAGE_SIZE, addr != end);
	return 1;
}

/* The subpages of a huge leaf, with one reference each on its head page. */
static int gup_huge_leaf(unsigned long pfn, unsigned long mask,
			 unsigned long addr, unsigned long end, struct page **pages, int *nr)
{
	struct page *head = pfn_to_page(pfn);
	struct page *page = head + ((addr & ~mask) >> PAGE_SHIFT);
	int refs = 0;

	do {
		pages[(*nr)++] = page++;
		refs++;
	} while (addr += PAGE_SIZE, addr != end);
	head = compound_head(head);
	page_ref_add(head, refs);
	SetPageReferenced(head);
	return 1;
}

static int gup_pmd_range(pud_t pud, unsigned long addr, unsigned long end, int write,
			 struct page **pages, int *nr)
{
	pmd_t *pmdp = pmd_offset(&pud, addr);
	unsigned long next;

	do {
		pmd_t pmd = __pmd(READ_ONCE(pmdp->pmd));

		next = pmd_addr_end(addr, end);
		if (pmd_none(pmd))
			return 0;
		if (unlikely(pmd_large(pmd) || !pmd_present(pmd))) {
			if (pmd_protnone(pmd) || !pte_allows_gup(pmd_val(pmd), write))
				return 0;
			/* Device leaves are taken page by page, each with a
			 * device page map reference: none is registered. */
			if (pmd_devmap(pmd))
				return 0;
			gup_huge_leaf(pmd_pfn(pmd), PMD_MASK, addr, next, pages, nr);
		} else if (!gup_pte_range(pmd, addr, next, write, pages, nr)) {
			return 0;
		}
	} while (pmdp++, addr = next, addr != end);
	return 1;
}

static int gup_pud_range(pgd_t pgd, unsigned long addr, unsigned long end, int write,
			 struct page **pages, int *nr)
{
	pud_t *pudp = pud_offset(&pgd, addr);
	unsigned long next;

	do {
		pud_t pud = __pud(READ_ONCE(pudp->pud));

		next = pud_addr_end(addr, end);
		if (pud_none(pud))
			return 0;
		if (unlikely(pud_large(pud))) {
			if (!pte_allows_gup(pud_val(pud), write) || (pud_flags(pud) & _PAGE_DEVMAP))
				return 0;
			gup_huge_leaf(pud_pfn(pud), PUD_MASK, addr, next, pages, nr);
		} else if (!gup_pmd_range(pud, addr, next, write, pages, nr)) {
			return 0;
		}
	} while (pudp++, addr = next, addr != end);
	return 1;
}

/* The walk itself, interrupts disabled by the caller: the pages got. */
static int gup_walk(struct mm_struct *mm, unsigned long addr, unsigned long end, int write,
		    struct page **pages)
{
	pgd_t *pgdp = pgd_offset(mm, addr);
	unsigned long next;
	int nr = 0;

	do {
		pgd_t pgd = __pgd(READ_ONCE(pgdp->pgd));

		next = pgd_addr_end(addr, end);
		if (pgd_none(pgd) || !gup_pud_range(pgd, addr, next, write, pages, &nr))
			break;
	} while (pgdp++, addr = next, addr != end);
	return nr;
}

int __get_user_pages_fast(unsigned long start, int nr_pages, int write, struct page **pages)
{
	unsigned long len, end, flags;
	int nr;

	start &= PAGE_MASK;
	len = (unsigned long)nr_pages << PAGE_SHIFT;
	end = start + len;
	if (unlikely(!access_ok((const void __user *)start, len)))
		return 0;
	local_irq_save(flags);
	nr = gup_walk(current->mm, start, end, write, pages);
	local_irq_restore(flags);
	return nr;
}
EXPORT_SYMBOL_GPL(__get_user_pages_fast);

int get_user_pages_fast(unsigned long start, int nr_pages, int write, struct page **pages)
{
	unsigned long len, end;
	int nr = 0;
	long ret;

	start &= PAGE_MASK;
	len = (unsigned long)nr_pages << PAGE_SHIFT;
	end = start + len;
	if (end > start && !(end >> GUP_VIRTUAL_MASK_SHIFT)) {
		local_irq_disable();
		nr = gup_walk(current->mm, start, end, write, pages);
		local_irq_enable();
		if (nr == nr_pages)
			return nr;
	}

	/* The rest through the slow walker, which may fault. */
	start += (unsigned long)nr << PAGE_SHIFT;
	ret = get_user_pages_unlocked(start, (unsigned long)(nr_pages - nr), pages + nr,
				      write ? GUP_WRITE : 0);
	if (nr > 0)
		return ret < 0 ? nr : nr + (int)ret;
	return (int)ret;
}
EXPORT_SYMBOL_GPL(get_user_pages_fast);

KOVRA_END_DECLS
