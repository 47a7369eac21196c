/* Huge-page pools. */
#ifndef KOVRA_HUGETLB_H
#define KOVRA_HUGETLB_H

#include <kovra/types.h>

struct page;

KOVRA_BEGIN_DECLS
/* The per-node pool lines of the free-memory dump. */
void hugetlb_show_meminfo(void);
void free_huge_page(struct page *page);
void free_transhuge_page(struct page *page);
KOVRA_END_DECLS

#endif
