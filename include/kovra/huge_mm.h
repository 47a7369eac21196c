/* Transparent huge pages as the page cache meets them. */
#ifndef KOVRA_HUGE_MM_H
#define KOVRA_HUGE_MM_H

#include <kovra/types.h>

struct page;
struct mm_struct;

KOVRA_BEGIN_DECLS
/* Whether the processor can map 2 MiB pages. */
bool has_transparent_hugepage(void);
/* Makes a new compound page a transparent huge page. */
void prep_transhuge_page(struct page *page);
/* Registers the address space with the collapsing thread: 0 or -ENOMEM. */
int __khugepaged_enter(struct mm_struct *mm);
KOVRA_END_DECLS

#endif
