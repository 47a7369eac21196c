/* Services the vmalloc allocator calls that are not built yet. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/mm_types.h>
#include <asm/pgtable_types.h>

KOVRA_BEGIN_DECLS

/* No address space other than the kernel's own exists, so there is
 * nothing to copy its vmalloc mappings to. */
void vmalloc_sync_all(void) {}

/*
 * Building page tables for a caller to fill entry by entry (Xen's foreign
 * mappings): until the address-space code lands, refused as when a table
 * page cannot be allocated; the caller then gives its area back.
 */
typedef struct page *pgtable_t;
typedef int (*pte_fn_t)(pte_t *pte, pgtable_t token, unsigned long addr, void *data);

int apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size,
			pte_fn_t fn, void *data)
{
	return -ENOMEM;
}

KOVRA_END_DECLS
