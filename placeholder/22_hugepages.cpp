/* Huge pages and same-page merging: the parts that are not built yet.
 *
 * Huge pages: not built yet. No page is ever made a huge page, so their
 * destructors only ever see compound pages, which go back whole; no pool
 * exists to report. */
#include <kovra/kernel.h>
#include <kovra/hugetlb.h>
#include <kovra/mm.h>

KOVRA_BEGIN_DECLS

void free_huge_page(struct page *page)
{
	free_compound_page(page);
}

void free_transhuge_page(struct page *page)
{
	free_compound_page(page);
}

void hugetlb_show_meminfo(void) {}

KOVRA_END_DECLS
