/*
 * Page descriptors and the memory they describe.  Descriptors live in one
 * virtually contiguous array at the page-descriptor map (vmemmap), indexed
 * by frame number, so converting between a frame, its descriptor and its
 * direct-map address is arithmetic.
 */
#ifndef KOVRA_MM_H
#define KOVRA_MM_H

#include <kovra/types.h>
#include <kovra/mm_types.h>
#include <asm/page.h>
#include <asm/pgtable_64_types.h>

#define vmemmap ((struct page *)VMEMMAP_START)

KOVRA_BEGIN_DECLS

static inline unsigned long page_to_pfn(const struct page *page)
{
	return (unsigned long)(page - vmemmap);
}
static inline struct page *pfn_to_page(unsigned long pfn) { return vmemmap + pfn; }
static inline void *page_address(const struct page *page)
{
	return __va((phys_addr_t)page_to_pfn(page) << PAGE_SHIFT);
}
static inline struct page *virt_to_page(const void *addr)
{
	return pfn_to_page(__pa(addr) >> PAGE_SHIFT);
}

KOVRA_END_DECLS

#endif
