/* Short-lived kernel mappings of pages.  Every page has a direct-map
 * address on this architecture, so a mapping is that address; the atomic
 * form still disables page faults (and so preemption of the mapping's
 * user), as callers rely on it to copy without sleeping. */
#ifndef KOVRA_HIGHMEM_H
#define KOVRA_HIGHMEM_H

#include <kovra/mm.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS
static inline void *kmap(struct page *page)
{
	return page_address(page);
}
static inline void kunmap(struct page *page)
{
}
static inline void *kmap_atomic(struct page *page)
{
	pagefault_disable();
	return page_address(page);
}
static inline void kunmap_atomic(void *addr)
{
	pagefault_enable();
}

static inline void clear_highpage(struct page *page)
{
	void *kaddr = kmap_atomic(page);

	__builtin_memset(kaddr, 0, PAGE_SIZE);
	kunmap_atomic(kaddr);
}

/* Zeroes [start1, end1) and [start2, end2) of a page. */
static inline void zero_user_segments(struct page *page, unsigned int start1, unsigned int end1,
				      unsigned int start2, unsigned int end2)
{
	char *kaddr = (char *)kmap_atomic(page);

	if (end1 > start1)
		__builtin_memset(kaddr + start1, 0, end1 - start1);
	if (end2 > start2)
		__builtin_memset(kaddr + start2, 0, end2 - start2);
	kunmap_atomic(kaddr);
}

static inline void zero_user_segment(struct page *page, unsigned int start, unsigned int end)
{
	zero_user_segments(page, start, end, 0, 0);
}

static inline void zero_user(struct page *page, unsigned int start, unsigned int size)
{
	zero_user_segments(page, start, start + size, 0, 0);
}
KOVRA_END_DECLS

#endif
