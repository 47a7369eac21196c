/* Frontswap: a back end may keep a page on its way to or from a swap slot
 * instead of the device.  Per area, a bitmap records the slots whose page
 * a back end holds; back ends are chained in registration order (the
 * newest first) and never removed.  The swap paths call in only while at
 * least one back end is registered. */
#ifndef KOVRA_FRONTSWAP_H
#define KOVRA_FRONTSWAP_H

#include <kovra/types.h>
#include <kovra/jump_label.h>

struct page;
struct swap_info_struct;

/* A back end.  store and load return 0 when they kept or filled the
 * page. */
struct frontswap_ops {
	void (*init)(unsigned type);
	int (*store)(unsigned type, unsigned long offset, struct page *page);
	int (*load)(unsigned type, unsigned long offset, struct page *page);
	void (*invalidate_page)(unsigned type, unsigned long offset);
	void (*invalidate_area)(unsigned type);
	struct frontswap_ops *next;
};

KOVRA_BEGIN_DECLS
/* On from the first registration onwards. */
DECLARE_STATIC_KEY_FALSE(frontswap_enabled_key);

/* Traffic counters (also in debugfs "frontswap"). */
extern u64 frontswap_loads;
extern u64 frontswap_succ_stores;
extern u64 frontswap_failed_stores;
extern u64 frontswap_invalidates;

void frontswap_register_ops(struct frontswap_ops *ops);
/* Every store is then reported as failed, so the device gets the page
 * too. */
void frontswap_writethrough(bool enable);
/* A successful load then also releases the slot from frontswap. */
void frontswap_tmem_exclusive_gets(bool enable);
/* Pages held over all enabled areas. */
unsigned long frontswap_curr_pages(void);
/* Brings pages back from one area until at most target remain. */
void frontswap_shrink(unsigned long target);

/* The swap paths' entry points: called only while frontswap_enabled(). */
void __frontswap_init(unsigned type, unsigned long *map);
bool __frontswap_test(struct swap_info_struct *sis, unsigned long offset);
int __frontswap_store(struct page *page);
int __frontswap_load(struct page *page);
void __frontswap_invalidate_page(unsigned type, unsigned long offset);
void __frontswap_invalidate_area(unsigned type);
/* The same as frontswap_curr_pages with swap_lock held by the caller. */
unsigned long __frontswap_curr_pages(void);
KOVRA_END_DECLS

static inline bool frontswap_enabled(void)
{
	return static_branch_unlikely(&frontswap_enabled_key);
}

#endif
