/*
 * Memory compaction.
 *
 * The movable-page protocol: a driver's page whose mapping word carries
 * the movable mark can be isolated, migrated and put back through the
 * operations of that mapping, like an LRU page.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/compaction.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/mm.h>
#include <kovra/pagemap.h>

KOVRA_BEGIN_DECLS

bool PageMovable(struct page *page)
{
	struct address_space *mapping;

	if (!__PageMovable(page))
		return false;
	mapping = page_movable_mapping(page);
	return mapping && mapping->a_ops && mapping->a_ops->isolate_page;
}
EXPORT_SYMBOL(PageMovable);

void __SetPageMovable(struct page *page, struct address_space *mapping)
{
	page->mapping = (struct address_space *)((unsigned long)mapping | PAGE_MAPPING_MOVABLE);
}
EXPORT_SYMBOL(__SetPageMovable);

void __ClearPageMovable(struct page *page)
{
	/* The page stays recognisably movable, without a driver. */
	page->mapping = (struct address_space *)((unsigned long)page->mapping & PAGE_MAPPING_MOVABLE);
}
EXPORT_SYMBOL(__ClearPageMovable);

KOVRA_END_DECLS
