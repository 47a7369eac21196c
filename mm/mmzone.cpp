/* Walking the online nodes, a node's LRU vector and the last-CPU/PID
 * field of a page. */
#include <kovra/kernel.h>
#include <kovra/list.h>
#include <kovra/mm.h>
#include <kovra/mm_util.h>
#include <kovra/mmzone.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

struct pglist_data *first_online_pgdat(void)
{
	int nid = first_node(node_online_map);

	return nid < MAX_NUMNODES ? NODE_DATA(nid) : nullptr;
}

struct pglist_data *next_online_pgdat(struct pglist_data *pgdat)
{
	int nid = next_node(pgdat->node_id, node_online_map);

	return nid < MAX_NUMNODES ? NODE_DATA(nid) : nullptr;
}

void lruvec_init(struct lruvec *lruvec)
{
	memset(lruvec, 0, sizeof(struct lruvec));
	for (int lru = 0; lru < NR_LRU_LISTS; lru++)
		INIT_LIST_HEAD(&lruvec->lists[lru]);
}

/* Other flag bits of the word change concurrently with atomic operations,
 * so the whole word is exchanged. */
int page_cpupid_xchg_last(struct page *page, int cpupid)
{
	unsigned long old_flags = __atomic_load_n(&page->flags, __ATOMIC_RELAXED);
	unsigned long flags;

	do {
		flags = old_flags & ~(LAST_CPUPID_MASK << LAST_CPUPID_PGSHIFT);
		flags |= ((unsigned long)cpupid & LAST_CPUPID_MASK) << LAST_CPUPID_PGSHIFT;
	} while (!__atomic_compare_exchange_n(&page->flags, &old_flags, flags, false,
					      __ATOMIC_RELAXED, __ATOMIC_RELAXED));

	return (int)((old_flags >> LAST_CPUPID_PGSHIFT) & LAST_CPUPID_MASK);
}

KOVRA_END_DECLS
