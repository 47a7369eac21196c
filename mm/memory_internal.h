/* What the generic fault handler and its copy-on-write and swap-in cases
 * share. */
#ifndef KOVRA_MM_MEMORY_INTERNAL_H
#define KOVRA_MM_MEMORY_INTERNAL_H

#include <kovra/types.h>
#include <kovra/mm.h>

KOVRA_BEGIN_DECLS
/* A write to a present, read-only entry; entered with the pte lock held,
 * returns with it released. */
int do_wp_page(struct fault_env *fe, pte_t orig_pte);
/* Gives the writer a private copy of old_page (null for a frame without a
 * descriptor); entered with the pte unlocked and a reference on old_page. */
int wp_page_copy(struct fault_env *fe, pte_t orig_pte, struct page *old_page);
/* An access to an entry that holds a swap-type entry. */
int do_swap_page(struct fault_env *fe, pte_t orig_pte);

/* The debugfs value of fault_around_bytes: a power of two from one page
 * to one pte table; -EINVAL above 512 pages. */
int fault_around_bytes_get(void *data, u64 *val);
int fault_around_bytes_set(void *data, u64 val);

/* Which resident counter a mapped page belongs to. */
static inline int mm_counter(struct page *page)
{
	if (PageAnon(page))
		return MM_ANONPAGES;
	return PageSwapBacked(page) ? MM_SHMEMPAGES : MM_FILEPAGES;
}

static inline int mm_counter_file(struct page *page)
{
	return PageSwapBacked(page) ? MM_SHMEMPAGES : MM_FILEPAGES;
}

/* Private areas that may become writable: their pages are copied on write. */
static inline bool is_cow_mapping(unsigned long flags)
{
	return (flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE;
}

/* The entry of a page in an area, with the area's protection. */
static inline pte_t mk_pte(struct page *page, pgprot_t prot)
{
	return pfn_pte(page_to_pfn(page), prot);
}

/* Writable only where the area allows writing. */
static inline pte_t maybe_mkwrite(pte_t pte, struct vm_area_struct *vma)
{
	if (likely(vma->vm_flags & VM_WRITE))
		pte = pte_mkwrite(pte);
	return pte;
}
KOVRA_END_DECLS

#endif
