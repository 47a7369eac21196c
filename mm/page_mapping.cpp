/*
 * Who maps a page and how often: the reverse-map owner in the page's
 * mapping field (bit 0 tags an anon_vma), and the map counts, which start
 * at -1 for an unmapped page.
 */
#include <kovra/kernel.h>
#include <kovra/hugetlb.h>
#include <kovra/mm.h>
#include <kovra/page-flags.h>
#include <kovra/rmap.h>
#include <kovra/swap.h>

KOVRA_BEGIN_DECLS

void *page_rmapping(struct page *page)
{
	page = compound_head(page);
	return (void *)((unsigned long)page->mapping & ~PAGE_MAPPING_FLAGS);
}

struct anon_vma *page_anon_vma(struct page *page)
{
	unsigned long mapping;

	page = compound_head(page);
	mapping = (unsigned long)page->mapping;
	if ((mapping & PAGE_MAPPING_FLAGS) != PAGE_MAPPING_ANON)
		return nullptr;
	return (struct anon_vma *)(mapping - PAGE_MAPPING_ANON);
}

struct address_space *page_mapping(struct page *page)
{
	unsigned long mapping;

	page = compound_head(page);
	if (unlikely(PageSlab(page)))
		return nullptr;
	if (unlikely(PageSwapCache(page))) {
		swp_entry_t entry = { page_private(page) };

		return swap_address_space(entry);
	}
	mapping = (unsigned long)page->mapping;
	if (mapping & PAGE_MAPPING_ANON)
		return nullptr;
	return (struct address_space *)(mapping & ~PAGE_MAPPING_FLAGS);
}

bool page_mapped(struct page *page)
{
	if (likely(!PageCompound(page)))
		return page_mapcount_raw(page) >= 0;
	page = compound_head(page);
	if (compound_mapcount_ptr(page)->read_relaxed() >= 0)
		return true;
	if (PageHuge(page))
		return false;
	for (unsigned int i = 0; i < (1U << compound_order(page)); i++)
		if (page_mapcount_raw(page + i) >= 0)
			return true;
	return false;
}

int __page_mapcount(struct page *page)
{
	int ret = page_mapcount_raw(page) + 1;

	if (!PageAnon(page) && !PageHuge(page))
		return ret;
	page = compound_head(page);
	ret += compound_mapcount_ptr(page)->read_relaxed() + 1;
	if (PageDoubleMap(page))
		ret--;
	return ret;
}

KOVRA_END_DECLS
