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
KOVRA_END_DECLS

#endif
