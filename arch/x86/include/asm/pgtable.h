/*
 * Page-table entries: reading their bits, changing them, and walking the
 * kernel's tables.  Entry values are plain numbers (the conversions are the
 * identity on this machine); every store into a live table goes through
 * the paravirtual MMU operations, so that a hypervisor can check or batch
 * it.
 */
#ifndef ASM_X86_PGTABLE_H
#define ASM_X86_PGTABLE_H

#include <kovra/types.h>
#include <asm/page.h>
#include <asm/pgtable_types.h>
#include <asm/pgtable_64_types.h>
#include <asm/paravirt.h>

struct cpa_data;
struct vm_area_struct;
struct mm_struct;
struct page;

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------- values */

static inline pte_t __pte(pteval_t v) { return (pte_t){ v }; }
static inline pmd_t __pmd(pmdval_t v) { return (pmd_t){ v }; }
static inline pud_t __pud(pudval_t v) { return (pud_t){ v }; }
static inline pgd_t __pgd(pgdval_t v) { return (pgd_t){ v }; }
static inline pteval_t pte_val(pte_t p) { return p.pte; }
static inline pmdval_t pmd_val(pmd_t p) { return p.pmd; }
static inline pudval_t pud_val(pud_t p) { return p.pud; }
static inline pgdval_t pgd_val(pgd_t p) { return p.pgd; }

/* A leaf of 2 MiB or 1 GiB keeps flags up to bit 20 or 29. */
static inline pteval_t pte_flags(pte_t p) { return p.pte & PTE_FLAGS_MASK; }
static inline pgdval_t pgd_flags(pgd_t p) { return p.pgd & PTE_FLAGS_MASK; }
static inline pudval_t pud_flags(pud_t p)
{
	return p.pud & ((p.pud & _PAGE_PSE) ? PUD_FLAGS_MASK : PTE_FLAGS_MASK);
}
static inline pmdval_t pmd_flags(pmd_t p)
{
	return p.pmd & ((p.pmd & _PAGE_PSE) ? PMD_FLAGS_MASK : PTE_FLAGS_MASK);
}

static inline pteval_t pte_pfn_bits(pte_t p) { return p.pte & PTE_PFN_MASK; }
static inline unsigned long pte_pfn(pte_t p) { return (p.pte & PTE_PFN_MASK) >> PAGE_SHIFT; }
static inline unsigned long pmd_pfn(pmd_t p) { return (p.pmd & ~pmd_flags(p)) >> PAGE_SHIFT; }
static inline unsigned long pud_pfn(pud_t p) { return (p.pud & ~pud_flags(p)) >> PAGE_SHIFT; }

/* A Present entry keeps only the bits this processor has. */
static inline pgprotval_t massage_pgprot(pgprot_t prot)
{
	pgprotval_t v = pgprot_val(prot);
	if (v & _PAGE_PRESENT)
		v &= __supported_pte_mask;
	return v;
}

static inline pte_t pfn_pte(unsigned long pfn, pgprot_t prot)
{
	return __pte(((phys_addr_t)pfn << PAGE_SHIFT) | massage_pgprot(prot));
}
static inline pmd_t pfn_pmd(unsigned long pfn, pgprot_t prot)
{
	return __pmd(((phys_addr_t)pfn << PAGE_SHIFT) | massage_pgprot(prot));
}
static inline pud_t pfn_pud(unsigned long pfn, pgprot_t prot)
{
	return __pud(((phys_addr_t)pfn << PAGE_SHIFT) | massage_pgprot(prot));
}

static inline pgprot_t pte_pgprot(pte_t p) { return __pgprot(pte_flags(p)); }
static inline pgprot_t pmd_pgprot(pmd_t p) { return __pgprot(pmd_flags(p)); }
static inline pgprot_t pud_pgprot(pud_t p) { return __pgprot(pud_flags(p)); }

/* The PAT bit sits at bit 7 in a 4 KiB entry and at bit 12 in a leaf of
 * 2 MiB or 1 GiB, where bit 7 means "leaf". */
static inline pgprotval_t protval_4k_2_large(pgprotval_t v)
{
	return (v & ~(_PAGE_PAT | _PAGE_PAT_LARGE)) | ((v & _PAGE_PAT) << (_PAGE_BIT_PAT_LARGE - _PAGE_BIT_PAT));
}
static inline pgprotval_t protval_large_2_4k(pgprotval_t v)
{
	return (v & ~(_PAGE_PAT | _PAGE_PAT_LARGE)) | ((v & _PAGE_PAT_LARGE) >> (_PAGE_BIT_PAT_LARGE - _PAGE_BIT_PAT));
}
static inline pgprot_t pgprot_4k_2_large(pgprot_t p) { return __pgprot(protval_4k_2_large(pgprot_val(p))); }
static inline pgprot_t pgprot_large_2_4k(pgprot_t p) { return __pgprot(protval_large_2_4k(pgprot_val(p))); }

/* ------------------------------------------------------- predicates */

/* Entries whose only bits are Accessed and Dirty count as empty: the
 * processor may set them on an entry it has just seen cleared. */
static inline bool pte_none(pte_t p) { return !(p.pte & ~(_PAGE_ACCESSED | _PAGE_DIRTY)); }
static inline bool pmd_none(pmd_t p) { return !(p.pmd & ~(_PAGE_ACCESSED | _PAGE_DIRTY)); }
static inline bool pud_none(pud_t p) { return !(p.pud & ~(_PAGE_ACCESSED | _PAGE_DIRTY)); }
static inline bool pgd_none(pgd_t p) { return !p.pgd; }

/* Present, or kept while made inaccessible. */
static inline bool pte_present(pte_t p) { return p.pte & (_PAGE_PRESENT | _PAGE_PROTNONE); }
static inline bool pmd_present(pmd_t p) { return p.pmd & (_PAGE_PRESENT | _PAGE_PROTNONE); }
static inline bool pud_present(pud_t p) { return pud_flags(p) & _PAGE_PRESENT; }
static inline bool pgd_present(pgd_t p) { return pgd_flags(p) & _PAGE_PRESENT; }

static inline bool pte_protnone(pte_t p)
{
	return (pte_flags(p) & (_PAGE_PROTNONE | _PAGE_PRESENT)) == _PAGE_PROTNONE;
}
static inline bool pmd_protnone(pmd_t p)
{
	return (pmd_flags(p) & (_PAGE_PROTNONE | _PAGE_PRESENT)) == _PAGE_PROTNONE;
}

static inline bool pmd_large(pmd_t p) { return pmd_flags(p) & _PAGE_PSE; }
static inline bool pud_large(pud_t p) { return pud_flags(p) & _PAGE_PSE; }
static inline bool pmd_devmap(pmd_t p) { return pmd_flags(p) & _PAGE_DEVMAP; }
static inline bool pte_devmap(pte_t p) { return pte_flags(p) & _PAGE_DEVMAP; }
/* A huge page of the transparent kind, not one of device memory. */
static inline bool pmd_trans_huge(pmd_t p)
{
	return (pmd_flags(p) & (_PAGE_PSE | _PAGE_DEVMAP)) == _PAGE_PSE;
}

static inline bool pgd_bad(pgd_t p) { return (pgd_flags(p) & ~_PAGE_USER) != _KERNPG_TABLE; }
static inline bool pmd_bad(pmd_t p) { return (pmd_flags(p) & ~_PAGE_USER) != _KERNPG_TABLE; }
static inline bool pud_bad(pud_t p) { return (pud_flags(p) & ~_PAGE_TABLE) != 0; }

static inline bool pte_young(pte_t p) { return pte_flags(p) & _PAGE_ACCESSED; }
static inline bool pte_dirty(pte_t p) { return pte_flags(p) & _PAGE_DIRTY; }
static inline bool pte_write(pte_t p) { return pte_flags(p) & _PAGE_RW; }
static inline bool pte_exec(pte_t p) { return !(pte_flags(p) & _PAGE_NX); }
static inline bool pte_special(pte_t p) { return pte_flags(p) & _PAGE_SPECIAL; }
static inline bool pte_global(pte_t p) { return pte_flags(p) & _PAGE_GLOBAL; }
static inline bool pte_soft_dirty(pte_t p) { return pte_flags(p) & _PAGE_SOFT_DIRTY; }
static inline bool pmd_young(pmd_t p) { return pmd_flags(p) & _PAGE_ACCESSED; }
static inline bool pmd_dirty(pmd_t p) { return pmd_flags(p) & _PAGE_DIRTY; }
static inline bool pmd_write(pmd_t p) { return pmd_flags(p) & _PAGE_RW; }
static inline bool pmd_soft_dirty(pmd_t p) { return pmd_flags(p) & _PAGE_SOFT_DIRTY; }

/* ------------------------------------------------------- changes */

static inline pte_t pte_set_flags(pte_t p, pteval_t set) { return __pte(p.pte | set); }
static inline pte_t pte_clear_flags(pte_t p, pteval_t clear) { return __pte(p.pte & ~clear); }
static inline pmd_t pmd_set_flags(pmd_t p, pmdval_t set) { return __pmd(p.pmd | set); }
static inline pmd_t pmd_clear_flags(pmd_t p, pmdval_t clear) { return __pmd(p.pmd & ~clear); }

/* Made dirty by the kernel: soft-dirty too.  Made clean: the soft-dirty
 * mark stays until its own tracking clears it. */
static inline pte_t pte_mkdirty(pte_t p) { return pte_set_flags(p, _PAGE_DIRTY_BITS); }
static inline pte_t pte_mkclean(pte_t p) { return pte_clear_flags(p, _PAGE_DIRTY); }
static inline pte_t pte_mkyoung(pte_t p) { return pte_set_flags(p, _PAGE_ACCESSED); }
static inline pte_t pte_mkold(pte_t p) { return pte_clear_flags(p, _PAGE_ACCESSED); }
static inline pte_t pte_wrprotect(pte_t p) { return pte_clear_flags(p, _PAGE_RW); }
static inline pte_t pte_mkwrite(pte_t p) { return pte_set_flags(p, _PAGE_RW); }
static inline pte_t pte_mkexec(pte_t p) { return pte_clear_flags(p, _PAGE_NX); }
static inline pte_t pte_mkspecial(pte_t p) { return pte_set_flags(p, _PAGE_SPECIAL); }
static inline pte_t pte_mkdevmap(pte_t p) { return pte_set_flags(p, _PAGE_SPECIAL | _PAGE_DEVMAP); }
static inline pte_t pte_mksoft_dirty(pte_t p) { return pte_set_flags(p, _PAGE_SOFT_DIRTY); }
static inline pte_t pte_clear_soft_dirty(pte_t p) { return pte_clear_flags(p, _PAGE_SOFT_DIRTY); }
static inline pte_t pte_mkhuge(pte_t p) { return pte_set_flags(p, _PAGE_PSE); }
static inline pte_t pte_mkglobal(pte_t p) { return pte_set_flags(p, _PAGE_GLOBAL); }
static inline pte_t pte_clrglobal(pte_t p) { return pte_clear_flags(p, _PAGE_GLOBAL); }

static inline pmd_t pmd_mkdirty(pmd_t p) { return pmd_set_flags(p, _PAGE_DIRTY_BITS); }
static inline pmd_t pmd_mkclean(pmd_t p) { return pmd_clear_flags(p, _PAGE_DIRTY); }
static inline pmd_t pmd_clear_soft_dirty(pmd_t p) { return pmd_clear_flags(p, _PAGE_SOFT_DIRTY); }
static inline pmd_t pmd_mkyoung(pmd_t p) { return pmd_set_flags(p, _PAGE_ACCESSED); }
static inline pmd_t pmd_mkold(pmd_t p) { return pmd_clear_flags(p, _PAGE_ACCESSED); }
static inline pmd_t pmd_wrprotect(pmd_t p) { return pmd_clear_flags(p, _PAGE_RW); }
static inline pmd_t pmd_mkwrite(pmd_t p) { return pmd_set_flags(p, _PAGE_RW); }
static inline pmd_t pmd_mkhuge(pmd_t p) { return pmd_set_flags(p, _PAGE_PSE); }
static inline pmd_t pmd_mkdevmap(pmd_t p) { return pmd_set_flags(p, _PAGE_DEVMAP); }

/* A new protection for an entry, keeping its frame and the bits that a
 * protection change must not lose. */
#define _PAGE_CHG_MASK	(PTE_PFN_MASK | _PAGE_PCD | _PAGE_PWT | _PAGE_SPECIAL | \
			 _PAGE_ACCESSED | _PAGE_DIRTY | _PAGE_SOFT_DIRTY)
static_assert(_PAGE_CHG_MASK == 0x3ffffffffa78UL);
static inline pte_t pte_modify(pte_t p, pgprot_t prot)
{
	return __pte((p.pte & _PAGE_CHG_MASK) | (massage_pgprot(prot) & ~_PAGE_CHG_MASK));
}

/* ------------------------------------------------------- the tree */

static inline unsigned long pgd_index(unsigned long a) { return (a >> PGDIR_SHIFT) & (PTRS_PER_PGD - 1); }
static inline unsigned long pud_index(unsigned long a) { return (a >> PUD_SHIFT) & (PTRS_PER_PUD - 1); }
static inline unsigned long pmd_index(unsigned long a) { return (a >> PMD_SHIFT) & (PTRS_PER_PMD - 1); }
static inline unsigned long pte_index(unsigned long a) { return (a >> PAGE_SHIFT) & (PTRS_PER_PTE - 1); }

/* The table an upper entry points to, through the direct map. */
static inline unsigned long pgd_page_vaddr(pgd_t p) { return (unsigned long)__va(p.pgd & PTE_PFN_MASK); }
static inline unsigned long pud_page_vaddr(pud_t p) { return (unsigned long)__va(p.pud & PTE_PFN_MASK); }
static inline unsigned long pmd_page_vaddr(pmd_t p) { return (unsigned long)__va(p.pmd & PTE_PFN_MASK); }

static inline pud_t *pud_offset(pgd_t *pgd, unsigned long a)
{
	return (pud_t *)pgd_page_vaddr(*pgd) + pud_index(a);
}
static inline pmd_t *pmd_offset(pud_t *pud, unsigned long a)
{
	return (pmd_t *)pud_page_vaddr(*pud) + pmd_index(a);
}
static inline pte_t *pte_offset_kernel(pmd_t *pmd, unsigned long a)
{
	return (pte_t *)pmd_page_vaddr(*pmd) + pte_index(a);
}

/* End of the span of one entry at each level, or end, whichever is first
 * (end - 1 compared, so that an end of 0 means the top of the space). */
static inline unsigned long pgd_addr_end(unsigned long a, unsigned long end)
{
	unsigned long b = (a + PGDIR_SIZE) & PGDIR_MASK;
	return b - 1 < end - 1 ? b : end;
}
static inline unsigned long pud_addr_end(unsigned long a, unsigned long end)
{
	unsigned long b = (a + PUD_SIZE) & PUD_MASK;
	return b - 1 < end - 1 ? b : end;
}
static inline unsigned long pmd_addr_end(unsigned long a, unsigned long end)
{
	unsigned long b = (a + PMD_SIZE) & PMD_MASK;
	return b - 1 < end - 1 ? b : end;
}

/* ------------------------------------------------------- stores */

static inline void native_set_pte(pte_t *ptep, pte_t p) { WRITE_ONCE(ptep->pte, p.pte); }
static inline void native_set_pmd(pmd_t *pmdp, pmd_t p) { WRITE_ONCE(pmdp->pmd, p.pmd); }
static inline void native_set_pud(pud_t *pudp, pud_t p) { WRITE_ONCE(pudp->pud, p.pud); }
static inline void native_set_pgd(pgd_t *pgdp, pgd_t p) { WRITE_ONCE(pgdp->pgd, p.pgd); }

#ifndef KOVRA_HOST
static inline void set_pte(pte_t *ptep, pte_t p) { PVOP_VCALL2(pv_mmu_ops.set_pte, ptep, p.pte); }
static inline void set_pmd(pmd_t *pmdp, pmd_t p) { PVOP_VCALL2(pv_mmu_ops.set_pmd, pmdp, p.pmd); }
static inline void set_pud(pud_t *pudp, pud_t p) { PVOP_VCALL2(pv_mmu_ops.set_pud, pudp, p.pud); }
static inline void set_pgd(pgd_t *pgdp, pgd_t p) { PVOP_VCALL2(pv_mmu_ops.set_pgd, pgdp, p.pgd); }
static inline void paravirt_alloc_pte(struct mm_struct *mm, unsigned long pfn)
{
	PVOP_VCALL2(pv_mmu_ops.alloc_pte, mm, pfn);
}
static inline void paravirt_alloc_pmd(struct mm_struct *mm, unsigned long pfn)
{
	PVOP_VCALL2(pv_mmu_ops.alloc_pmd, mm, pfn);
}
static inline void paravirt_alloc_pud(struct mm_struct *mm, unsigned long pfn)
{
	PVOP_VCALL2(pv_mmu_ops.alloc_pud, mm, pfn);
}
static inline void paravirt_release_pte(unsigned long pfn)
{
	PVOP_VCALL1(pv_mmu_ops.release_pte, pfn);
}
static inline void paravirt_release_pmd(unsigned long pfn)
{
	PVOP_VCALL1(pv_mmu_ops.release_pmd, pfn);
}
static inline void paravirt_release_pud(unsigned long pfn)
{
	PVOP_VCALL1(pv_mmu_ops.release_pud, pfn);
}
static inline void pte_update(struct mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	PVOP_VCALL3(pv_mmu_ops.pte_update, mm, addr, ptep);
}
static inline int paravirt_pgd_alloc(struct mm_struct *mm)
{
	return (int)PVOP_CALL1(pv_mmu_ops.pgd_alloc, mm);
}
static inline void paravirt_pgd_free(struct mm_struct *mm, pgd_t *pgd)
{
	PVOP_VCALL2(pv_mmu_ops.pgd_free, mm, pgd);
}
#else
/* Host builds store directly. */
static inline void set_pte(pte_t *ptep, pte_t p) { native_set_pte(ptep, p); }
static inline void set_pmd(pmd_t *pmdp, pmd_t p) { native_set_pmd(pmdp, p); }
static inline void set_pud(pud_t *pudp, pud_t p) { native_set_pud(pudp, p); }
static inline void set_pgd(pgd_t *pgdp, pgd_t p) { native_set_pgd(pgdp, p); }
static inline void paravirt_alloc_pte(struct mm_struct *mm, unsigned long pfn) {}
static inline void paravirt_alloc_pmd(struct mm_struct *mm, unsigned long pfn) {}
static inline void paravirt_alloc_pud(struct mm_struct *mm, unsigned long pfn) {}
static inline void paravirt_release_pte(unsigned long pfn) {}
static inline void paravirt_release_pmd(unsigned long pfn) {}
static inline void paravirt_release_pud(unsigned long pfn) {}
static inline void pte_update(struct mm_struct *mm, unsigned long addr, pte_t *ptep) {}
static inline int paravirt_pgd_alloc(struct mm_struct *mm) { return 0; }
static inline void paravirt_pgd_free(struct mm_struct *mm, pgd_t *pgd) {}
#endif

static inline void pte_clear(pte_t *ptep) { set_pte(ptep, __pte(0)); }
static inline void pmd_clear(pmd_t *pmdp) { set_pmd(pmdp, __pmd(0)); }
static inline void pud_clear(pud_t *pudp) { set_pud(pudp, __pud(0)); }
static inline void pgd_clear(pgd_t *pgdp) { set_pgd(pgdp, __pgd(0)); }

/* Linking a table into its parent, with the table-pointer flags. */
static inline void pgd_populate(pgd_t *pgd, pud_t *pud)
{
	set_pgd(pgd, __pgd(_PAGE_TABLE | __pa(pud)));
}
static inline void pud_populate(pud_t *pud, pmd_t *pmd)
{
	set_pud(pud, __pud(_PAGE_TABLE | __pa(pmd)));
}
static inline void pmd_populate_kernel(pmd_t *pmd, pte_t *pte)
{
	set_pmd(pmd, __pmd(_PAGE_TABLE | __pa(pte)));
}

/* Clearing and write-protecting user entries. */
static inline pte_t ptep_get_and_clear(struct mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	pte_t old = __pte(__atomic_exchange_n(&ptep->pte, 0UL, __ATOMIC_SEQ_CST));

	pte_update(mm, addr, ptep);
	return old;
}
/* At exit no other user can set Accessed or Dirty under us. */
static inline pte_t ptep_get_and_clear_full(struct mm_struct *mm, unsigned long addr,
					    pte_t *ptep, int full)
{
	if (full) {
		pte_t old = *ptep;

		native_set_pte(ptep, __pte(0));
		return old;
	}
	return ptep_get_and_clear(mm, addr, ptep);
}
static inline void ptep_set_wrprotect(struct mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	__atomic_fetch_and(&ptep->pte, ~(pteval_t)_PAGE_RW, __ATOMIC_SEQ_CST);
}
static inline void set_pte_at(struct mm_struct *mm, unsigned long addr, pte_t *ptep, pte_t pte)
{
	set_pte(ptep, pte);
}

/* ------------------------------------------------------- kernel tables */

/* The kernel's top-level table and the image's fixed tables behind it. */
extern pgd_t init_level4_pgt[PTRS_PER_PGD];
extern pud_t level3_kernel_pgt[PTRS_PER_PUD];
extern pmd_t level2_kernel_pgt[PTRS_PER_PMD];
extern pmd_t level2_fixmap_pgt[PTRS_PER_PMD];
extern pte_t level1_fixmap_pgt[PTRS_PER_PTE];
extern pgd_t early_level4_pgt[PTRS_PER_PGD];

/* The protection of each combination of an area's read, write, execute
 * and shared flags. */
extern pgprot_t protection_map[16];

/* Bad upper entries met by a walker: reported, cleared, skipped. */
void pgd_clear_bad(pgd_t *pgd);
void pud_clear_bad(pud_t *pud);
void pmd_clear_bad(pmd_t *pmd);
/* A pmd that became huge, empty or bad since it was read: its table must
 * not be walked. */
static inline bool pmd_trans_unstable(pmd_t *pmd)
{
	pmd_t pmdval = __pmd(READ_ONCE(pmd->pmd));

	if (pmd_none(pmdval) || pmd_trans_huge(pmdval))
		return true;
	if (unlikely(pmd_bad(pmdval))) {
		pmd_clear_bad(pmd);
		return true;
	}
	return false;
}

#define pgd_offset_k(address)	(init_level4_pgt + pgd_index(address))
#define pgd_offset(mm, address)	((mm)->pgd + pgd_index(address))

static inline int pgd_none_or_clear_bad(pgd_t *pgd)
{
	if (pgd_none(*pgd))
		return 1;
	if (unlikely(pgd_bad(*pgd))) {
		pgd_clear_bad(pgd);
		return 1;
	}
	return 0;
}
static inline int pud_none_or_clear_bad(pud_t *pud)
{
	if (pud_none(*pud))
		return 1;
	if (unlikely(pud_bad(*pud))) {
		pud_clear_bad(pud);
		return 1;
	}
	return 0;
}
static inline int pmd_none_or_clear_bad(pmd_t *pmd)
{
	if (pmd_none(*pmd))
		return 1;
	if (unlikely(pmd_bad(*pmd))) {
		pmd_clear_bad(pmd);
		return 1;
	}
	return 0;
}

/* The shared zero page: user read faults on fresh anonymous memory map it. */
extern unsigned long empty_zero_page[PAGE_SIZE / sizeof(unsigned long)];

/*
 * Entry helpers of user tables.  Raising access rights needs no flush (a
 * stale, narrower translation only faults once more); taking them away
 * does.
 */
int ptep_set_access_flags(struct vm_area_struct *vma, unsigned long address, pte_t *ptep,
			  pte_t entry, int dirty);
int pmdp_set_access_flags(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp,
			  pmd_t entry, int dirty);
int ptep_test_and_clear_young(struct vm_area_struct *vma, unsigned long addr, pte_t *ptep);
int pmdp_test_and_clear_young(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmdp);
int ptep_clear_flush_young(struct vm_area_struct *vma, unsigned long address, pte_t *ptep);
int pmdp_clear_flush_young(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp);
pte_t ptep_clear_flush(struct vm_area_struct *vma, unsigned long address, pte_t *ptep);
pmd_t pmdp_huge_clear_flush(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp);
pmd_t pmdp_collapse_flush(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp);
void pmdp_invalidate(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp);
/* One pte table kept per huge pmd for its split; the pmd table's lock held. */
void pgtable_trans_huge_deposit(struct mm_struct *mm, pmd_t *pmdp, struct page *pgtable);
struct page *pgtable_trans_huge_withdraw(struct mm_struct *mm, pmd_t *pmdp);

int populate_pgd(struct cpa_data *cpa, unsigned long addr);
int pud_set_huge(pud_t *pud, phys_addr_t addr, pgprot_t prot);
int pmd_set_huge(pmd_t *pmd, phys_addr_t addr, pgprot_t prot);
/* Clear a huge leaf whole; 1 when the entry was one. */
extern 
int pmd_clear_huge(pmd_t *pmd);
int pud_clear_huge(pud_t *pud);
KOVRA_END_DECLS

#include <asm/pgtable_64.h>

#endif
