/*
 * Changing the attributes of kernel mappings (change page attribute, CPA).
 *
 * A request walks the kernel's tables page by page.  A 4 KiB entry is
 * rewritten in place; a 2 MiB or 1 GiB entry is kept whole when the change
 * covers it completely or changes nothing, and split one level otherwise.
 * Some bits may never be set whatever is asked (the static protections):
 * text stays executable and read-only data stays read-only through every
 * mapping of its frames.  Every other mapping of the same frames (the
 * direct map and the image mapping) gets the same change, so that no two
 * translations of a frame disagree about caching.  TLBs, and caches after a
 * caching change, are flushed once per request.
 *
 * The direct-map statistics of /proc/meminfo live here too: the builders
 * add what they map, splitting moves counts one level down.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/printk.h>
#include <kovra/seq_file.h>
#include <kovra/spinlock.h>
#include <asm/page.h>
#include <asm/pat.h>
#include <asm/pgtable.h>
#include <asm/sections.h>
#include <asm/set_memory.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include "mm_internal.h"
#include "pageattr_internal.h"
#include <asm/tlbflush.h>
#include <kovra/vmalloc.h>

KOVRA_BEGIN_DECLS
/* Fills the missing levels of a request's own top-level table. */

unsigned long direct_pages_count[PG_LEVEL_NUM];
int kernel_set_to_readonly;

/* Serialises the steps of all requests; taken before pgd_lock. */
static DEFINE_SPINLOCK(cpa_lock);

static inline bool within(unsigned long addr, unsigned long start, unsigned long end)
{
	return addr >= start && addr < end;
}

static inline pgprot_t canon_pgprot(pgprot_t p)
{
	return __pgprot(massage_pgprot(p));
}

static inline unsigned long direct_map_end(void)
{
	return page_offset_base + (max_pfn_mapped << PAGE_SHIFT);
}

/* The frames the image mapping covers: from the text to the end of the
 * brk area rounded up to a 2 MiB page. */
static inline unsigned long highmap_start_pfn(void)
{
	return __pa_symbol(_text) >> PAGE_SHIFT;
}

static inline unsigned long highmap_end_pfn(void)
{
	return __pa_symbol(round_up(_brk_end, PMD_SIZE)) >> PAGE_SHIFT;
}

/* ------------------------------------------------------ statistics */

void update_page_count(int level, long pages)
{
	spin_lock(&pgd_lock);
	direct_pages_count[level] += pages;
	spin_unlock(&pgd_lock);
}

/* One leaf of level became 512 leaves of the level below (pgd_lock held). */
static void split_page_count(int level)
{
	if (direct_pages_count[level] == 0)
		return;
	direct_pages_count[level]--;
	direct_pages_count[level - 1] += PTRS_PER_PTE;
}

void arch_report_meminfo(struct seq_file *m)
{
	seq_printf(m, "DirectMap4k:    %8lu kB\n", direct_pages_count[PG_LEVEL_4K] << 2);
	seq_printf(m, "DirectMap2M:    %8lu kB\n", direct_pages_count[PG_LEVEL_2M] << 11);
	if (direct_gbpages)
		seq_printf(m, "DirectMap1G:    %8lu kB\n", direct_pages_count[PG_LEVEL_1G] << 20);
}

/* ------------------------------------------------------ look-ups */

pte_t *lookup_address_in_pgd(pgd_t *pgd, unsigned long address, unsigned int *level)
{
	pud_t *pud;
	pmd_t *pmd;

	*level = PG_LEVEL_NONE;
	if (pgd_none(*pgd))
		return nullptr;

	pud = pud_offset(pgd, address);
	if (pud_none(*pud))
		return nullptr;
	*level = PG_LEVEL_1G;
	if (pud_large(*pud) || !pud_present(*pud))
		return (pte_t *)pud;

	pmd = pmd_offset(pud, address);
	if (pmd_none(*pmd))
		return nullptr;
	*level = PG_LEVEL_2M;
	if (pmd_large(*pmd) || !pmd_present(*pmd))
		return (pte_t *)pmd;

	*level = PG_LEVEL_4K;
	return pte_offset_kernel(pmd, address);
}

pte_t *lookup_address(unsigned long address, unsigned int *level)
{
	return lookup_address_in_pgd(pgd_offset_k(address), address, level);
}
EXPORT_SYMBOL_GPL(lookup_address);

static pte_t *_lookup_address_cpa(struct cpa_data *cpa, unsigned long address, unsigned int *level)
{
	if (cpa->pgd)
		return lookup_address_in_pgd(cpa->pgd + pgd_index(address), address, level);
	return lookup_address(address, level);
}

pmd_t *lookup_pmd_address(unsigned long address)
{
	pgd_t *pgd = pgd_offset_k(address);
	pud_t *pud;

	if (pgd_none(*pgd))
		return nullptr;
	pud = pud_offset(pgd, address);
	if (pud_none(*pud) || pud_large(*pud) || !pud_present(*pud))
		return nullptr;
	return pmd_offset(pud, address);
}

/* For addresses outside the direct map, where __pa cannot be used. */
phys_addr_t slow_virt_to_phys(void *__virt_addr)
{
	unsigned long virt_addr = (unsigned long)__virt_addr;
	phys_addr_t phys_addr;
	unsigned long offset;
	unsigned int level;
	pte_t *pte;

	pte = lookup_address(virt_addr, &level);
	BUG_ON(!pte);

	switch (level) {
	case PG_LEVEL_1G:
		phys_addr = pte_val(*pte) & PHYSICAL_PUD_PAGE_MASK;
		offset = virt_addr & ~PUD_MASK;
		break;
	case PG_LEVEL_2M:
		phys_addr = pte_val(*pte) & PHYSICAL_PMD_PAGE_MASK;
		offset = virt_addr & ~PMD_MASK;
		break;
	default:
		phys_addr = pte_val(*pte) & PTE_PFN_MASK;
		offset = virt_addr & ~PAGE_MASK;
	}
	return phys_addr | offset;
}
EXPORT_SYMBOL_GPL(slow_virt_to_phys);

/* ------------------------------------------------------ static protections */

pgprotval_t static_protections(pgprotval_t prot, unsigned long address, unsigned long pfn)
{
	pgprotval_t forbidden = 0;

	/* Kernel text stays executable. */
	if (within(address, (unsigned long)_text, (unsigned long)_etext))
		forbidden |= _PAGE_NX;

	/* Read-only data stays read-only through every mapping of its frames. */
	if (within(pfn, __pa_symbol(__start_rodata) >> PAGE_SHIFT,
		   __pa_symbol(__end_rodata) >> PAGE_SHIFT))
		forbidden |= _PAGE_RW;

	/*
	 * Once text and read-only data are sealed, the large pages that cover
	 * them stay read-only: making one writable would make the whole 2 MiB
	 * writable.  Pages already split to 4 KiB may follow the request.
	 */
	if (kernel_set_to_readonly &&
	    within(address, (unsigned long)_text, (unsigned long)__end_rodata_hpage_align)) {
		unsigned int level;

		if (lookup_address(address, &level) && level != PG_LEVEL_4K)
			forbidden |= _PAGE_RW;
	}

	return prot & ~forbidden;
}

/*
 * Whether the static protections give new_prot to every 4 KiB page of the
 * large page at addr, whose frames start at pfn.  Their answer changes
 * only where the text, the read-only data or the sealed range begin or
 * end; and in the kernel's own tables every page of one large page looks
 * the same to lookup_address.  So the page at addr and the first page
 * after each such boundary inside the large page stand for all of them
 * (a 1 GiB page has 262144).  In other tables every page is asked.
 */
static bool static_protections_uniform(const struct cpa_data *cpa, pgprotval_t req_prot,
				       unsigned long addr, unsigned long pfn, unsigned long psize,
				       pgprotval_t new_prot)
{
	const unsigned long npages = psize >> PAGE_SHIFT;

	if (cpa->pgd) {
		for (unsigned long i = 0; i < npages; i++)
			if (static_protections(req_prot, addr + i * PAGE_SIZE, pfn + i) != new_prot)
				return false;
		return true;
	}

	const unsigned long addr_cuts[] = {
		(unsigned long)_text, (unsigned long)_etext, (unsigned long)__end_rodata_hpage_align,
	};
	const unsigned long pfn_cuts[] = {
		__pa_symbol(__start_rodata) >> PAGE_SHIFT, __pa_symbol(__end_rodata) >> PAGE_SHIFT,
	};

	if (static_protections(req_prot, addr, pfn) != new_prot)
		return false;
	for (unsigned long cut : addr_cuts) {
		unsigned long a = PAGE_ALIGN(cut);

		if (a > addr && a - addr < psize &&
		    static_protections(req_prot, a, pfn + ((a - addr) >> PAGE_SHIFT)) != new_prot)
			return false;
	}
	for (unsigned long cut : pfn_cuts) {
		if (cut > pfn && cut - pfn < npages &&
		    static_protections(req_prot, addr + (cut - pfn) * PAGE_SIZE, cut) != new_prot)
			return false;
	}
	return true;
}

/* ------------------------------------------------------ one step */

static unsigned long cpa_step_address(const struct cpa_data *cpa)
{
	if (cpa->flags & CPA_PAGE_ARRAY)
		return (unsigned long)page_address(cpa->pages[cpa->curpage]);
	if (cpa->flags & CPA_ADDR_ARRAY)
		return cpa->vaddr[cpa->curpage];
	return *cpa->vaddr;
}

/*
 * The large entry at kpte maps address.  Returns 0 when the step is done
 * without a split (nothing changes, or the whole large page changes), 1
 * when the page must be split, or an error.
 */
static int try_preserve_large_page(pte_t *kpte, unsigned long address, struct cpa_data *cpa)
{
	unsigned long psize, pmask, numpages, pfn, old_pfn;
	pgprotval_t old_prot, req_prot, new_prot;
	unsigned int level;
	int do_split = 1;
	pte_t *tmp;

	spin_lock(&pgd_lock);
	/* Someone may have split or changed the entry meanwhile. */
	tmp = _lookup_address_cpa(cpa, address, &level);
	if (tmp != kpte)
		goto out_unlock;

	switch (level) {
	case PG_LEVEL_2M:
		psize = PMD_SIZE;
		pmask = PMD_MASK;
		old_prot = pte_val(*kpte) & PMD_FLAGS_MASK;
		old_pfn = (pte_val(*kpte) & PHYSICAL_PMD_PAGE_MASK) >> PAGE_SHIFT;
		break;
	case PG_LEVEL_1G:
		psize = PUD_SIZE;
		pmask = PUD_MASK;
		old_prot = pte_val(*kpte) & PUD_FLAGS_MASK;
		old_pfn = (pte_val(*kpte) & PHYSICAL_PUD_PAGE_MASK) >> PAGE_SHIFT;
		break;
	default:
		do_split = -EINVAL;
		goto out_unlock;
	}

	/* The step ends at the end of this large page at the latest. */
	numpages = (((address + psize) & pmask) - address) >> PAGE_SHIFT;
	if (numpages < cpa->numpages)
		cpa->numpages = numpages;

	/* The masks are in 4 KiB form: convert there and back. */
	req_prot = protval_large_2_4k(old_prot);
	req_prot &= ~pgprot_val(cpa->mask_clr);
	req_prot |= pgprot_val(cpa->mask_set);
	req_prot = protval_4k_2_large(req_prot);
	if (req_prot & _PAGE_PRESENT)
		req_prot |= _PAGE_PSE | _PAGE_GLOBAL;
	else
		req_prot &= ~(_PAGE_PSE | _PAGE_GLOBAL);
	req_prot = massage_pgprot(__pgprot(req_prot));

	pfn = old_pfn + ((address & (psize - 1)) >> PAGE_SHIFT);
	cpa->pfn = pfn;
	new_prot = static_protections(req_prot, address, pfn);

	/* Kept whole only when the static protections agree over all of it. */
	if (!static_protections_uniform(cpa, req_prot, address & pmask, old_pfn, psize, new_prot))
		goto out_unlock;

	if (new_prot == old_prot) {
		do_split = 0;
		goto out_unlock;
	}

	/* The whole page changes: one entry write. */
	if (address == (address & pmask) && cpa->numpages == (psize >> PAGE_SHIFT)) {
		set_pte(kpte, __pte((old_pfn << PAGE_SHIFT) | massage_pgprot(__pgprot(new_prot))));
		cpa->flags |= CPA_FLUSH_NEEDED;
		do_split = 0;
	}

out_unlock:
	spin_unlock(&pgd_lock);
	return do_split;
}

/*
 * Replaces the large entry at kpte by a table of 512 entries of the level
 * below, with the same frames and attributes.  Returns 1 (the caller frees
 * base) when the entry changed before pgd_lock was taken.
 */
static int __split_large_page(struct cpa_data *cpa, pte_t *kpte, unsigned long address,
			      pte_t *pbase)
{
	unsigned long ref_pfn, pfn, pfninc = 1;
	pgprotval_t ref_prot;
	unsigned int level;
	pte_t *tmp;

	spin_lock(&pgd_lock);
	tmp = _lookup_address_cpa(cpa, address, &level);
	if (tmp != kpte || (level != PG_LEVEL_2M && level != PG_LEVEL_1G)) {
		spin_unlock(&pgd_lock);
		return 1;
	}

	paravirt_alloc_pte(&init_mm, __pa(pbase) >> PAGE_SHIFT);

	if (level == PG_LEVEL_2M) {
		/* 4 KiB entries: the PAT bit moves back to bit 7. */
		ref_prot = protval_large_2_4k(pte_val(*kpte) & PMD_FLAGS_MASK);
		ref_pfn = (pte_val(*kpte) & PHYSICAL_PMD_PAGE_MASK) >> PAGE_SHIFT;
	} else {
		/* 2 MiB entries keep the large form. */
		ref_prot = pte_val(*kpte) & PUD_FLAGS_MASK;
		ref_pfn = (pte_val(*kpte) & PHYSICAL_PUD_PAGE_MASK) >> PAGE_SHIFT;
		pfninc = PMD_SIZE >> PAGE_SHIFT;
		if (!(ref_prot & _PAGE_PRESENT))
			ref_prot &= ~_PAGE_PSE;
	}
	if (ref_prot & _PAGE_PRESENT)
		ref_prot |= _PAGE_GLOBAL;
	else
		ref_prot &= ~_PAGE_GLOBAL;

	pfn = ref_pfn;
	for (unsigned int i = 0; i < PTRS_PER_PTE; i++, pfn += pfninc)
		set_pte(&pbase[i], pfn_pte(pfn, __pgprot(ref_prot)));

	/* Only the direct map is counted. */
	if (within(address, page_offset_base, direct_map_end())) {
		unsigned long apfn = PFN_DOWN(__pa(address));

		if (pfn_range_is_mapped(apfn, apfn + 1))
			split_page_count(level);
	}

	set_pte(kpte, __pte(__pa(pbase) | (_KERNPG_TABLE & __supported_pte_mask)));

	/* The old large translation must not live on next to the new ones. */
	cpa_flush_tlb_local();
	spin_unlock(&pgd_lock);
	return 0;
}

/* Hands cpa_lock over to or from its caller: not checked. */
static int split_large_page(struct cpa_data *cpa, pte_t *kpte, unsigned long address)
	__no_thread_safety_analysis
{
	unsigned long base;

	/* The allocation may sleep: not under cpa_lock. */
	spin_unlock(&cpa_lock);
	base = __get_free_pages(GFP_KERNEL | __GFP_NOTRACK, 0);
	spin_lock(&cpa_lock);
	if (!base)
		return -ENOMEM;

	if (__split_large_page(cpa, kpte, address, (pte_t *)base))
		free_pages(base, 0);
	return 0;
}

/* The address has no entry. */
static int __cpa_process_fault(struct cpa_data *cpa, unsigned long vaddr, int primary)
{
	if (cpa->pgd)
		return populate_pgd(cpa, vaddr);

	/* An alias of a frame that is not mapped there: nothing to change. */
	if (!primary) {
		cpa->numpages = 1;
		return 0;
	}

	/* Holes of the direct map are expected. */
	if (within(vaddr, page_offset_base, direct_map_end())) {
		cpa->numpages = 1;
		cpa->pfn = __pa(vaddr) >> PAGE_SHIFT;
		return 0;
	}

	WARN(1, KERN_WARNING "CPA: called for zero pte. vaddr = %lx cpa->vaddr = %lx\n", vaddr,
	     cpa->vaddr ? *cpa->vaddr : 0UL);
	return -EFAULT;
}

static int __change_page_attr(struct cpa_data *cpa, int primary)
{
	unsigned long address = cpa_step_address(cpa);
	unsigned int level;
	pte_t *kpte, old_pte;
	int do_split, err;

repeat:
	kpte = _lookup_address_cpa(cpa, address, &level);
	if (!kpte)
		return __cpa_process_fault(cpa, address, primary);

	old_pte = *kpte;
	if (pte_none(old_pte))
		return __cpa_process_fault(cpa, address, primary);

	if (level == PG_LEVEL_4K) {
		unsigned long pfn = pte_pfn(old_pte);
		pgprotval_t new_prot = pte_flags(old_pte);
		pte_t new_pte;

		new_prot &= ~pgprot_val(cpa->mask_clr);
		new_prot |= pgprot_val(cpa->mask_set);
		new_prot = static_protections(new_prot, address, pfn);
		if (new_prot & _PAGE_PRESENT)
			new_prot |= _PAGE_GLOBAL;
		else
			new_prot &= ~_PAGE_GLOBAL;

		new_pte = pfn_pte(pfn, __pgprot(new_prot));
		cpa->pfn = pfn;
		if (pte_val(old_pte) != pte_val(new_pte)) {
			set_pte(kpte, new_pte);
			cpa->flags |= CPA_FLUSH_NEEDED;
		}
		cpa->numpages = 1;
		return 0;
	}

	if (!cpa->force_split) {
		do_split = try_preserve_large_page(kpte, address, cpa);
		if (do_split <= 0)
			return do_split;
	}

	err = split_large_page(cpa, kpte, address);
	if (err)
		return err;
	/* Split by us or changed by someone else: look again. */
	flush_tlb_all();
	goto repeat;
}

/* The same change for the other mappings of the step's frames. */
static int cpa_process_alias(struct cpa_data *cpa)
{
	struct cpa_data alias_cpa;
	unsigned long laddr = (unsigned long)__va(cpa->pfn << PAGE_SHIFT);
	unsigned long vaddr;
	int ret;

	if (!pfn_range_is_mapped(cpa->pfn, cpa->pfn + 1))
		return 0;

	vaddr = cpa_step_address(cpa);

	if (!within(vaddr, page_offset_base, direct_map_end())) {
		alias_cpa = *cpa;
		alias_cpa.vaddr = &laddr;
		alias_cpa.flags &= ~(CPA_PAGE_ARRAY | CPA_ADDR_ARRAY);
		alias_cpa.curpage = 0;

		ret = __change_page_attr_set_clr(&alias_cpa, 0);
		/* The flush after the request must cover the alias too, even
		 * when the step's own entry was already as asked. */
		cpa->flags |= alias_cpa.flags & CPA_FLUSH_NEEDED;
		if (ret)
			return ret;
	}

	/* Frames of the image also have their image mapping. */
	if (!within(vaddr, (unsigned long)_text, _brk_end) &&
	    within(cpa->pfn, highmap_start_pfn(), highmap_end_pfn())) {
		unsigned long temp_cpa_vaddr = (cpa->pfn << PAGE_SHIFT) + __START_KERNEL_map - phys_base;

		alias_cpa = *cpa;
		alias_cpa.vaddr = &temp_cpa_vaddr;
		alias_cpa.flags &= ~(CPA_PAGE_ARRAY | CPA_ADDR_ARRAY);
		alias_cpa.curpage = 0;

		/* The image mapping covers less than these frames: its gaps
		 * are no error. */
		if (__change_page_attr_set_clr(&alias_cpa, 0)) {
		}
		cpa->flags |= alias_cpa.flags & CPA_FLUSH_NEEDED;
	}
	return 0;
}

int __change_page_attr_set_clr(struct cpa_data *cpa, int checkalias)
{
	unsigned long numpages = cpa->numpages;
	int ret;

	while (numpages) {
		cpa->numpages = numpages;
		if (cpa->flags & (CPA_ADDR_ARRAY | CPA_PAGE_ARRAY))
			cpa->numpages = 1;

		spin_lock(&cpa_lock);
		ret = __change_page_attr(cpa, checkalias);
		spin_unlock(&cpa_lock);
		if (ret)
			return ret;

		if (checkalias) {
			ret = cpa_process_alias(cpa);
			if (ret)
				return ret;
		}

		BUG_ON(cpa->numpages > numpages || !cpa->numpages);
		numpages -= cpa->numpages;
		if (cpa->flags & (CPA_PAGE_ARRAY | CPA_ADDR_ARRAY))
			cpa->curpage++;
		else
			*cpa->vaddr += cpa->numpages * PAGE_SIZE;
	}
	return 0;
}

/* ------------------------------------------------------ the entry point */

int change_page_attr_set_clr(unsigned long *addr, int numpages, pgprot_t mask_set,
			     pgprot_t mask_clr, int force_split, int in_flag, struct page **pages)
{
	struct cpa_data cpa;
	unsigned long baddr = 0;
	int ret, cache, checkalias;

	mask_set = canon_pgprot(mask_set);
	mask_clr = canon_pgprot(mask_clr);
	if (!pgprot_val(mask_set) && !pgprot_val(mask_clr) && !force_split)
		return 0;

	if (in_flag & CPA_ADDR_ARRAY) {
		for (int i = 0; i < numpages; i++) {
			if (addr[i] & ~PAGE_MASK) {
				addr[i] &= PAGE_MASK;
				WARN_ON_ONCE(1);
			}
		}
	} else if (!(in_flag & CPA_PAGE_ARRAY)) {
		if (*addr & ~PAGE_MASK) {
			*addr &= PAGE_MASK;
			WARN_ON_ONCE(1);
		}
		/* The request advances *addr: keep the start for the flush. */
		baddr = *addr;
	}

	/* A stale lazily unmapped alias would keep the old attributes. */
	vm_unmap_aliases();

	cpa.vaddr = addr;
	cpa.pgd = nullptr;
	cpa.pages = pages;
	cpa.numpages = numpages;
	cpa.mask_set = mask_set;
	cpa.mask_clr = mask_clr;
	cpa.flags = (in_flag & (CPA_ADDR_ARRAY | CPA_PAGE_ARRAY)) ? in_flag : 0;
	cpa.curpage = 0;
	cpa.force_split = force_split;
	cpa.pfn = 0;

	/* Only NX changes leave the aliases alone. */
	checkalias = (pgprot_val(mask_set) | pgprot_val(mask_clr)) != _PAGE_NX;

	ret = __change_page_attr_set_clr(&cpa, checkalias);

	if (!(cpa.flags & CPA_FLUSH_NEEDED))
		return ret;

	cache = pgprot2cachemode(mask_set) != _PAGE_CACHE_MODE_WB;

	/* The range forms are only used after success: after an error the
	 * extent of what changed is not known. */
	if (!ret && cpa_has_clflush()) {
		if (cpa.flags & (CPA_PAGE_ARRAY | CPA_ADDR_ARRAY))
			cpa_flush_array(addr, numpages, cache, cpa.flags, pages);
		else
			cpa_flush_range(baddr, numpages, cache);
	} else {
		cpa_flush_all(cache);
	}
	return ret;
}

int change_page_attr_set(unsigned long *addr, int numpages, pgprot_t mask, int array)
{
	return change_page_attr_set_clr(addr, numpages, mask, __pgprot(0), 0,
					array ? CPA_ADDR_ARRAY : 0, nullptr);
}

int change_page_attr_clear(unsigned long *addr, int numpages, pgprot_t mask, int array)
{
	return change_page_attr_set_clr(addr, numpages, __pgprot(0), mask, 0,
					array ? CPA_ADDR_ARRAY : 0, nullptr);
}

int cpa_set_pages_array(struct page **pages, int numpages, pgprot_t mask)
{
	return change_page_attr_set_clr(nullptr, numpages, mask, __pgprot(0), 0, CPA_PAGE_ARRAY, pages);
}

int cpa_clear_pages_array(struct page **pages, int numpages, pgprot_t mask)
{
	return change_page_attr_set_clr(nullptr, numpages, __pgprot(0), mask, 0, CPA_PAGE_ARRAY, pages);
}

/* ------------------------------------------------------ caching */

int _set_memory_uc(unsigned long addr, int numpages)
{
	return change_page_attr_set(&addr, numpages, cachemode2pgprot(_PAGE_CACHE_MODE_UC_MINUS), 0);
}

int set_memory_uc(unsigned long addr, int numpages)
{
	u64 start = __pa(addr), end = start + (u64)numpages * PAGE_SIZE;
	int ret;

	ret = reserve_memtype(start, end, _PAGE_CACHE_MODE_UC_MINUS, nullptr);
	if (ret)
		return ret;
	ret = _set_memory_uc(addr, numpages);
	if (ret)
		free_memtype(start, end);
	return ret;
}

/* UC- first, so that no moment has the range both cached and WC. */
int _set_memory_wc(unsigned long addr, int numpages)
{
	unsigned long addr_copy = addr;
	int ret;

	ret = change_page_attr_set(&addr, numpages, cachemode2pgprot(_PAGE_CACHE_MODE_UC_MINUS), 0);
	if (!ret)
		ret = change_page_attr_set_clr(&addr_copy, numpages,
					       cachemode2pgprot(_PAGE_CACHE_MODE_WC),
					       __pgprot(_PAGE_CACHE_MASK), 0, 0, nullptr);
	return ret;
}

int set_memory_wc(unsigned long addr, int numpages)
{
	u64 start = __pa(addr), end = start + (u64)numpages * PAGE_SIZE;
	int ret;

	ret = reserve_memtype(start, end, _PAGE_CACHE_MODE_WC, nullptr);
	if (ret)
		return ret;
	ret = _set_memory_wc(addr, numpages);
	if (ret)
		free_memtype(start, end);
	return ret;
}

int _set_memory_wt(unsigned long addr, int numpages)
{
	return change_page_attr_set(&addr, numpages, cachemode2pgprot(_PAGE_CACHE_MODE_WT), 0);
}

int set_memory_wt(unsigned long addr, int numpages)
{
	u64 start = __pa(addr), end = start + (u64)numpages * PAGE_SIZE;
	int ret;

	ret = reserve_memtype(start, end, _PAGE_CACHE_MODE_WT, nullptr);
	if (ret)
		return ret;
	ret = _set_memory_wt(addr, numpages);
	if (ret)
		free_memtype(start, end);
	return ret;
}

int _set_memory_wb(unsigned long addr, int numpages)
{
	return change_page_attr_clear(&addr, numpages, __pgprot(_PAGE_CACHE_MASK), 0);
}

int set_memory_wb(unsigned long addr, int numpages)
{
	int ret;

	ret = _set_memory_wb(addr, numpages);
	if (ret)
		return ret;
	free_memtype(__pa(addr), __pa(addr) + (u64)numpages * PAGE_SIZE);
	return 0;
}

static int _set_memory_array(unsigned long *addr, int addrinarray, enum page_cache_mode new_type)
{
	enum page_cache_mode set_type;
	int i, ret;

	for (i = 0; i < addrinarray; i++) {
		ret = reserve_memtype(__pa(addr[i]), __pa(addr[i]) + PAGE_SIZE, new_type, nullptr);
		if (ret)
			goto out_free;
	}

	set_type = new_type == _PAGE_CACHE_MODE_WC ? _PAGE_CACHE_MODE_UC_MINUS : new_type;
	ret = change_page_attr_set(addr, addrinarray, cachemode2pgprot(set_type), 1);
	if (!ret && new_type == _PAGE_CACHE_MODE_WC)
		ret = change_page_attr_set_clr(addr, addrinarray, cachemode2pgprot(_PAGE_CACHE_MODE_WC),
					       __pgprot(_PAGE_CACHE_MASK), 0, CPA_ADDR_ARRAY, nullptr);
	if (ret)
		goto out_free;
	return 0;

out_free:
	for (int j = 0; j < i; j++)
		free_memtype(__pa(addr[j]), __pa(addr[j]) + PAGE_SIZE);
	return ret;
}

int set_memory_array_uc(unsigned long *addr, int addrinarray)
{
	return _set_memory_array(addr, addrinarray, _PAGE_CACHE_MODE_UC_MINUS);
}

int set_memory_array_wc(unsigned long *addr, int addrinarray)
{
	return _set_memory_array(addr, addrinarray, _PAGE_CACHE_MODE_WC);
}

int set_memory_array_wt(unsigned long *addr, int addrinarray)
{
	return _set_memory_array(addr, addrinarray, _PAGE_CACHE_MODE_WT);
}

int set_memory_array_wb(unsigned long *addr, int addrinarray)
{
	int ret;

	ret = change_page_attr_clear(addr, addrinarray, __pgprot(_PAGE_CACHE_MASK), 1);
	if (ret)
		return ret;
	for (int i = 0; i < addrinarray; i++)
		free_memtype(__pa(addr[i]), __pa(addr[i]) + PAGE_SIZE);
	return 0;
}

static int _set_pages_array(struct page **pages, int addrinarray, enum page_cache_mode new_type)
{
	enum page_cache_mode set_type;
	int i, ret;

	for (i = 0; i < addrinarray; i++) {
		u64 start = (u64)page_to_pfn(pages[i]) << PAGE_SHIFT;

		if (reserve_memtype(start, start + PAGE_SIZE, new_type, nullptr))
			goto err_out;
	}

	set_type = new_type == _PAGE_CACHE_MODE_WC ? _PAGE_CACHE_MODE_UC_MINUS : new_type;
	ret = cpa_set_pages_array(pages, addrinarray, cachemode2pgprot(set_type));
	if (!ret && new_type == _PAGE_CACHE_MODE_WC)
		ret = change_page_attr_set_clr(nullptr, addrinarray, cachemode2pgprot(_PAGE_CACHE_MODE_WC),
					       __pgprot(_PAGE_CACHE_MASK), 0, CPA_PAGE_ARRAY, pages);
	if (ret)
		goto err_out;
	return 0;

err_out:
	for (int j = 0; j < i; j++) {
		u64 start = (u64)page_to_pfn(pages[j]) << PAGE_SHIFT;

		free_memtype(start, start + PAGE_SIZE);
	}
	return -EINVAL;
}

int set_pages_array_uc(struct page **pages, int addrinarray)
{
	return _set_pages_array(pages, addrinarray, _PAGE_CACHE_MODE_UC_MINUS);
}

int set_pages_array_wc(struct page **pages, int addrinarray)
{
	return _set_pages_array(pages, addrinarray, _PAGE_CACHE_MODE_WC);
}

int set_pages_array_wt(struct page **pages, int addrinarray)
{
	return _set_pages_array(pages, addrinarray, _PAGE_CACHE_MODE_WT);
}

int set_pages_array_wb(struct page **pages, int addrinarray)
{
	int ret;

	ret = cpa_clear_pages_array(pages, addrinarray, __pgprot(_PAGE_CACHE_MASK));
	if (ret)
		return ret;
	for (int i = 0; i < addrinarray; i++) {
		u64 start = (u64)page_to_pfn(pages[i]) << PAGE_SHIFT;

		free_memtype(start, start + PAGE_SIZE);
	}
	return 0;
}

/* ------------------------------------------------------ protection */

int set_memory_x(unsigned long addr, int numpages)
{
	if (!(__supported_pte_mask & _PAGE_NX))
		return 0;
	return change_page_attr_clear(&addr, numpages, __pgprot(_PAGE_NX), 0);
}

int set_memory_nx(unsigned long addr, int numpages)
{
	if (!(__supported_pte_mask & _PAGE_NX))
		return 0;
	return change_page_attr_set(&addr, numpages, __pgprot(_PAGE_NX), 0);
}

int set_memory_ro(unsigned long addr, int numpages)
{
	return change_page_attr_clear(&addr, numpages, __pgprot(_PAGE_RW), 0);
}

int set_memory_rw(unsigned long addr, int numpages)
{
	return change_page_attr_set(&addr, numpages, __pgprot(_PAGE_RW), 0);
}

int set_memory_np(unsigned long addr, int numpages)
{
	return change_page_attr_clear(&addr, numpages, __pgprot(_PAGE_PRESENT), 0);
}

int set_memory_4k(unsigned long addr, int numpages)
{
	return change_page_attr_set_clr(&addr, numpages, __pgprot(0), __pgprot(0), 1, 0, nullptr);
}

/* ------------------------------------------------------ page forms */

int set_pages_uc(struct page *page, int numpages)
{
	return set_memory_uc((unsigned long)page_address(page), numpages);
}

int set_pages_wb(struct page *page, int numpages)
{
	return set_memory_wb((unsigned long)page_address(page), numpages);
}

int set_pages_x(struct page *page, int numpages)
{
	return set_memory_x((unsigned long)page_address(page), numpages);
}

int set_pages_nx(struct page *page, int numpages)
{
	return set_memory_nx((unsigned long)page_address(page), numpages);
}

int set_pages_ro(struct page *page, int numpages)
{
	return set_memory_ro((unsigned long)page_address(page), numpages);
}

int set_pages_rw(struct page *page, int numpages)
{
	return set_memory_rw((unsigned long)page_address(page), numpages);
}

KOVRA_END_DECLS
