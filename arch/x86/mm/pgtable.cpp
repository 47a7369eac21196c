/*
 * Page-table pages and the entry helpers shared by the kernel's own
 * tables: the list of every process's top-level table, fixed-address
 * slots, huge kernel mappings, and the treatment of bad upper entries.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/list.h>
#include <kovra/mm.h>
#include <kovra/printk.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/vmstat.h>
#include <asm/fixmap.h>
#include <asm/page.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/mtrr.h>
#include <asm/tlbflush.h>
#include <kovra/mm_types.h>

/* Slots of the fixed-address area. */
#define NR_FIXMAP_SLOTS 1536

KOVRA_BEGIN_DECLS

LIST_HEAD(pgd_list);
DEFINE_SPINLOCK(pgd_lock);

/* Allocation flags of user pte tables. */
gfp_t __userpte_alloc_gfp = GFP_KERNEL_ACCOUNT | __GFP_ZERO | __GFP_NOTRACK;

static int __init setup_userpte(char *arg)
{
	if (!arg)
		return -EINVAL;
	/* No high memory on this machine: the choice only drops the flag. */
	if (strcmp(arg, "nohigh") == 0)
		__userpte_alloc_gfp &= ~__GFP_HIGHMEM;
	else
		return -EINVAL;
	return 0;
}
early_param("userpte", setup_userpte);

/* ------------------------------------------------- fixed-address slots */

int fixmaps_set;

void __native_set_fixmap(unsigned int idx, pte_t pte)
{
	unsigned long address = __fix_to_virt(idx);

	BUG_ON(idx >= NR_FIXMAP_SLOTS);
	set_pte_vaddr(address, pte);
	fixmaps_set++;
}

void native_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags)
{
	__native_set_fixmap(idx, pfn_pte(phys >> PAGE_SHIFT, flags));
}

/* Nothing above the fixed slots needs reserving on this architecture. */
void reserve_top_address(unsigned long reserve) {}

/* ------------------------------------------------- huge kernel mappings */

/* A huge page over memory whose MTRR type is not uniform would give one
 * translation two memory types. */
static bool mtrr_allows_huge(u64 start, u64 end)
{
	u8 uniform = 1;
	u8 mtrr = mtrr_type_lookup(start, end, &uniform);

	return mtrr == MTRR_TYPE_INVALID || mtrr == MTRR_TYPE_WRBACK || uniform;
}

static pteval_t huge_entry(phys_addr_t addr, pgprot_t prot)
{
	pgprotval_t v = protval_4k_2_large(pgprot_val(prot)) | _PAGE_PSE;

	return addr | massage_pgprot(__pgprot(v));
}

int pud_set_huge(pud_t *pud, phys_addr_t addr, pgprot_t prot)
{
	if (!mtrr_allows_huge(addr, addr + PUD_SIZE))
		return 0;
	set_pte((pte_t *)pud, __pte(huge_entry(addr, prot)));
	return 1;
}

int pmd_set_huge(pmd_t *pmd, phys_addr_t addr, pgprot_t prot)
{
	static bool warned;

	if (!mtrr_allows_huge(addr, addr + PMD_SIZE)) {
		if (!warned) {
			warned = true;
			pr_warn("%s: Cannot satisfy [mem %#010llx-%#010llx] with a huge-page mapping due to MTRR override.\n",
				"pmd_set_huge", (unsigned long long)addr,
				(unsigned long long)(addr + PMD_SIZE));
		}
		return 0;
	}
	set_pte((pte_t *)pmd, __pte(huge_entry(addr, prot)));
	return 1;
}

int pud_clear_huge(pud_t *pud)
{
	if ((pud_val(*pud) & (_PAGE_PRESENT | _PAGE_PSE)) == (_PAGE_PRESENT | _PAGE_PSE)) {
		pud_clear(pud);
		return 1;
	}
	return 0;
}

int pmd_clear_huge(pmd_t *pmd)
{
	if (pmd_large(*pmd)) {
		pmd_clear(pmd);
		return 1;
	}
	return 0;
}

/* ------------------------------------------------- kernel table pages */


pte_t *pte_alloc_one_kernel(struct mm_struct *mm, unsigned long address)
{
	return (pte_t *)get_zeroed_page(GFP_KERNEL | __GFP_NOTRACK);
}

static gfp_t table_gfp(struct mm_struct *mm)
{
	return mm == &init_mm ? GFP_KERNEL : GFP_KERNEL | __GFP_ACCOUNT;
}

/*
 * The new table is zeroed before it is linked, with a write barrier
 * between: a walker that finds the entry without the lock must see an
 * empty table behind it.
 */
int __pte_alloc_kernel(pmd_t *pmd, unsigned long address)
{
	pte_t *new_ = pte_alloc_one_kernel(&init_mm, address);

	if (!new_)
		return -ENOMEM;
	__atomic_thread_fence(__ATOMIC_RELEASE);

	spin_lock(&init_mm.page_table_lock);
	if (likely(pmd_none(*pmd))) {
		paravirt_alloc_pte(&init_mm, __pa(new_) >> PAGE_SHIFT);
		pmd_populate_kernel(pmd, new_);
		new_ = nullptr;
	}
	spin_unlock(&init_mm.page_table_lock);
	if (new_)
		free_pages((unsigned long)new_, 0);
	return 0;
}

int __pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long address)
{
	pmd_t *new_ = (pmd_t *)get_zeroed_page(table_gfp(mm));
	struct page *page;

	if (!new_)
		return -ENOMEM;
	page = virt_to_page(new_);
	page->pmd_huge_pte = nullptr;
	spin_lock_init(&page->ptl);
	__atomic_thread_fence(__ATOMIC_RELEASE);

	spin_lock(&mm->page_table_lock);
	if (!pud_present(*pud)) {
		mm->nr_pmds.inc_relaxed();
		paravirt_alloc_pmd(mm, __pa(new_) >> PAGE_SHIFT);
		pud_populate(pud, new_);
		new_ = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
	if (new_) {
		BUG_ON((unsigned long)new_ & (PAGE_SIZE - 1));
		free_pages((unsigned long)new_, 0);
	}
	return 0;
}

int __pud_alloc(struct mm_struct *mm, pgd_t *pgd, unsigned long address)
{
	pud_t *new_ = (pud_t *)get_zeroed_page(table_gfp(mm));

	if (!new_)
		return -ENOMEM;
	__atomic_thread_fence(__ATOMIC_RELEASE);

	spin_lock(&mm->page_table_lock);
	if (!pgd_present(*pgd)) {
		paravirt_alloc_pud(mm, __pa(new_) >> PAGE_SHIFT);
		pgd_populate(pgd, new_);
		new_ = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
	if (new_)
		free_pages((unsigned long)new_, 0);
	return 0;
}

/* ------------------------------------------------- user table pages */

struct page *pte_alloc_one(struct mm_struct *mm, unsigned long address)
{
	struct page *pte = alloc_pages(__userpte_alloc_gfp, 0);

	if (!pte)
		return nullptr;
	spin_lock_init(&pte->ptl);
	inc_zone_page_state(pte, NR_PAGETABLE);
	return pte;
}

void pte_free(struct mm_struct *mm, struct page *pte)
{
	dec_zone_page_state(pte, NR_PAGETABLE);
	__free_pages(pte, 0);
}

int __pte_alloc(struct mm_struct *mm, pmd_t *pmd, unsigned long address)
{
	spinlock_t *ptl;
	struct page *new_ = pte_alloc_one(mm, address);

	if (!new_)
		return -ENOMEM;
	/* The cleared table is visible before anything can find it. */
	__atomic_thread_fence(__ATOMIC_RELEASE);

	ptl = &virt_to_page(pmd)->ptl;
	spin_lock(ptl);
	if (likely(pmd_none(*pmd))) {
		mm->nr_ptes.inc_relaxed();
		paravirt_alloc_pte(mm, page_to_pfn(new_));
		pmd_populate(pmd, new_);
		new_ = nullptr;
	}
	spin_unlock(ptl);
	if (new_)
		pte_free(mm, new_);
	return 0;
}

/* ------------------------------------------------- root tables */

pgd_t *pgd_alloc(struct mm_struct *mm)
{
	pgd_t *pgd = (pgd_t *)__get_free_page(GFP_KERNEL_ACCOUNT | __GFP_ZERO | __GFP_NOTRACK);
	unsigned int boundary = (unsigned int)pgd_index(page_offset_base);
	struct page *page;

	if (!pgd)
		return nullptr;
	mm->pgd = pgd;
	if (paravirt_pgd_alloc(mm) != 0) {
		free_page((unsigned long)pgd);
		return nullptr;
	}

	/* The kernel half is shared; user entries stay empty. */
	page = virt_to_page(pgd);
	spin_lock(&pgd_lock);
	memcpy(pgd + boundary, init_level4_pgt + boundary,
	       (PTRS_PER_PGD - boundary) * sizeof(pgd_t));
	page->index = (unsigned long)mm;
	list_add(&page->lru, &pgd_list);
	spin_unlock(&pgd_lock);
	return pgd;
}

void pgd_free(struct mm_struct *mm, pgd_t *pgd)
{
	spin_lock(&pgd_lock);
	list_del(&virt_to_page(pgd)->lru);
	spin_unlock(&pgd_lock);
	paravirt_pgd_free(mm, pgd);
	free_page((unsigned long)pgd);
}

struct mm_struct *pgd_page_get_mm(struct page *page)
{
	return (struct mm_struct *)page->index;
}

/* ------------------------------------------------- user entry helpers */

unsigned long empty_zero_page[PAGE_SIZE / sizeof(unsigned long)] __attribute__((aligned(PAGE_SIZE)));

/*
 * Only a change that adds rights is stored, and without a flush: another
 * CPU still holding the narrower translation faults once more and finds
 * the entry already updated.
 */
int ptep_set_access_flags(struct vm_area_struct *vma, unsigned long address, pte_t *ptep,
			  pte_t entry, int dirty)
{
	int changed = pte_val(*ptep) != pte_val(entry);

	if (changed && dirty) {
		set_pte(ptep, entry);
		pte_update(vma->vm_mm, address, ptep);
	}
	return changed;
}

int pmdp_set_access_flags(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp,
			  pmd_t entry, int dirty)
{
	int changed = pmd_val(*pmdp) != pmd_val(entry);

	if (changed && dirty)
		native_set_pmd(pmdp, entry);
	return changed;
}

/* A locked bit operation: Dirty set by the processor meanwhile survives. */
static bool test_and_clear_accessed(u64 *word)
{
	return __atomic_fetch_and(word, ~(u64)_PAGE_ACCESSED, __ATOMIC_SEQ_CST) & _PAGE_ACCESSED;
}

int ptep_test_and_clear_young(struct vm_area_struct *vma, unsigned long addr, pte_t *ptep)
{
	if (!pte_young(*ptep))
		return 0;
	if (!test_and_clear_accessed(&ptep->pte))
		return 0;
	pte_update(vma->vm_mm, addr, ptep);
	return 1;
}

int pmdp_test_and_clear_young(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmdp)
{
	if (!pmd_young(*pmdp))
		return 0;
	return test_and_clear_accessed(&pmdp->pmd);
}

/* Without a flush: a stale young translation at worst keeps a page a
 * little longer on the active list. */
int ptep_clear_flush_young(struct vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	return ptep_test_and_clear_young(vma, address, ptep);
}

int pmdp_clear_flush_young(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp)
{
	int young = pmdp_test_and_clear_young(vma, address, pmdp);

	if (young)
		flush_tlb_mm_range(vma->vm_mm, address & PMD_MASK, (address & PMD_MASK) + PMD_SIZE,
				   0);
	return young;
}

pte_t ptep_clear_flush(struct vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	struct mm_struct *mm = vma->vm_mm;
	pte_t pte = ptep_get_and_clear(mm, address, ptep);

	/* A PROTNONE entry was never cached, unless a batched change of
	 * protections still has its flush in flight. */
	if ((pte_val(pte) & _PAGE_PRESENT) ||
	    ((pte_val(pte) & _PAGE_PROTNONE) && READ_ONCE(mm->tlb_flush_pending)))
		flush_tlb_page(vma, address);
	return pte;
}

static void flush_pmd_range(struct vm_area_struct *vma, unsigned long address)
{
	unsigned long start = address & PMD_MASK;

	flush_tlb_mm_range(vma->vm_mm, start, start + PMD_SIZE, 0);
}

pmd_t pmdp_huge_clear_flush(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp)
{
	pmd_t pmd = __pmd(__atomic_exchange_n(&pmdp->pmd, 0UL, __ATOMIC_SEQ_CST));

	flush_pmd_range(vma, address);
	return pmd;
}

pmd_t pmdp_collapse_flush(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp)
{
	return pmdp_huge_clear_flush(vma, address, pmdp);
}

void pmdp_invalidate(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp)
{
	set_pmd(pmdp, pmd_clear_flags(*pmdp, _PAGE_PRESENT | _PAGE_PROTNONE));
	flush_pmd_range(vma, address);
}

static spinlock_t *pmd_table_lock(pmd_t *pmdp)
{
	return &virt_to_page(pmdp)->ptl;
}

void pgtable_trans_huge_deposit(struct mm_struct *mm, pmd_t *pmdp, struct page *pgtable)
{
	struct page *page = virt_to_page(pmdp);

	BUG_ON(!spin_is_locked(pmd_table_lock(pmdp)));
	if (!page->pmd_huge_pte)
		INIT_LIST_HEAD(&pgtable->lru);
	else
		list_add(&pgtable->lru, &page->pmd_huge_pte->lru);
	page->pmd_huge_pte = pgtable;
}

struct page *pgtable_trans_huge_withdraw(struct mm_struct *mm, pmd_t *pmdp)
{
	struct page *page = virt_to_page(pmdp);
	struct page *pgtable = page->pmd_huge_pte;

	BUG_ON(!spin_is_locked(pmd_table_lock(pmdp)));
	if (list_empty(&pgtable->lru)) {
		page->pmd_huge_pte = nullptr;
	} else {
		page->pmd_huge_pte = list_first_entry(&pgtable->lru, struct page, lru);
		list_del(&pgtable->lru);
	}
	return pgtable;
}

/* ------------------------------------------------- bad upper entries */

void pgd_clear_bad(pgd_t *pgd)
{
	pr_err("%s:%d: bad pgd %p(%016lx)\n", __FILE__, __LINE__, pgd, pgd_val(*pgd));
	pgd_clear(pgd);
}

void pud_clear_bad(pud_t *pud)
{
	pr_err("%s:%d: bad pud %p(%016lx)\n", __FILE__, __LINE__, pud, pud_val(*pud));
	pud_clear(pud);
}

void pmd_clear_bad(pmd_t *pmd)
{
	pr_err("%s:%d: bad pmd %p(%016lx)\n", __FILE__, __LINE__, pmd, pmd_val(*pmd));
	pmd_clear(pmd);
}

KOVRA_END_DECLS
