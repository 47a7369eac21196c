/* Per-page extension records: state of debugging features that does not
 * fit in the page descriptor, one record per frame of a present section. */
#ifndef KOVRA_PAGE_EXT_H
#define KOVRA_PAGE_EXT_H

#include <kovra/types.h>

struct page;
struct pglist_data;
struct notifier_block;

enum page_ext_flags {
	PAGE_EXT_DEBUG_POISON,
	PAGE_EXT_DEBUG_GUARD,
	PAGE_EXT_OWNER,
};

/* The fixed part; the clients' areas follow it. */
struct page_ext {
	unsigned long flags;
};

/* One client: its area in every record, and whether it wants records. */
struct page_ext_operations {
	size_t offset;
	size_t size;
	bool (*need)(void);
	void (*init)(void);
};

KOVRA_BEGIN_DECLS
extern struct page_ext_operations page_poisoning_ops;
extern struct page_ext_operations debug_guardpage_ops;
/* The record of a page, or null when its section has no table yet. */
struct page_ext *lookup_page_ext(struct page *page);
void pgdat_page_ext_init(struct pglist_data *pgdat);
int page_ext_callback(struct notifier_block *self, unsigned long action, void *arg);
KOVRA_END_DECLS

#endif
