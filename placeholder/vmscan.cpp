/* Reclaim, writeback limits and memory cgroups: not built yet.  Node
 * reclaim is off (so it is never asked), no node is over its dirty limit,
 * no per-CPU LRU batches exist, and kernel memory is not charged.  The
 * last reference to a page frees it. */
#include <kovra/kernel.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>

KOVRA_BEGIN_DECLS

int node_reclaim_mode;

/* Did not scan. */
int node_reclaim(struct pglist_data *pgdat, gfp_t gfp_mask, unsigned int order)
{
	return -2;
}

bool node_dirty_ok(struct pglist_data *pgdat)
{
	return true;
}

void lru_add_drain_cpu(int cpu) {}

bool memcg_kmem_enabled(void)
{
	return false;
}

int memcg_kmem_charge(struct page *page, gfp_t gfp, int order)
{
	return 0;
}

void memcg_kmem_uncharge(struct page *page, int order) {}

void free_hot_cold_page(struct page *page, bool cold);

/* No page is on an LRU list yet: a compound page goes through its
 * destructor, any other back to the allocator. */
void __put_page(struct page *page)
{
	if (PageCompound(page))
		get_compound_page_dtor(page)(page);
	else
		free_hot_cold_page(page, false);
}

KOVRA_END_DECLS
