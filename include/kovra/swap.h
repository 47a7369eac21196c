/* Page reclaim as the allocator sees it: waking the per-node reclaim
 * threads, reclaiming directly, and how much a zone could give back. */
#ifndef KOVRA_SWAP_H
#define KOVRA_SWAP_H

#include <kovra/types.h>
#include <kovra/nodemask.h>

struct zone;
struct zonelist;
struct pglist_data;

/* A task's record of what reclaim freed besides LRU pages. */
struct reclaim_state {
	unsigned long reclaimed_slab;
};

KOVRA_BEGIN_DECLS
/* Wakes the zone's node's reclaim thread for an allocation of order. */
void wakeup_kswapd(struct zone *zone, int order, int classzone_idx);
/* Direct reclaim over the zone list; pages reclaimed (0: no progress). */
unsigned long try_to_free_pages(struct zonelist *zonelist, int order, gfp_t gfp_mask,
				nodemask_t *nodemask);
/* Pages reclaim could free in the zone. */
unsigned long zone_reclaimable_pages(struct zone *zone);
/* Whether reclaim may still make progress on the node. */
bool pgdat_reclaimable(struct pglist_data *pgdat);
/* The swap-cache summary of the free-memory dump. */
void show_swap_cache_info(void);
extern int node_reclaim_mode;
int node_reclaim(struct pglist_data *pgdat, gfp_t gfp_mask, unsigned int order);
void lru_add_drain_cpu(int cpu);
/* Runs every shrinker until they free (almost) nothing. */
void drop_slab(void);
KOVRA_END_DECLS

#endif
