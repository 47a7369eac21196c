/* Reclaim, compaction, the OOM killer and write congestion: not built yet.
 * Reclaim and compaction find nothing to do (no progress, nothing tried),
 * the OOM killer can do nothing, and no device is congested, so an
 * allocation that the free lists cannot satisfy fails cleanly.  Every
 * node counts as reclaimable, and there is no swap cache to report. */
#include <kovra/kernel.h>
#include <kovra/backing-dev.h>
#include <kovra/compaction.h>
#include <kovra/mutex.h>
#include <kovra/oom.h>
#include <kovra/swap.h>

KOVRA_BEGIN_DECLS

void wakeup_kswapd(struct zone *zone, int order, int classzone_idx) {}

unsigned long try_to_free_pages(struct zonelist *zonelist, int order, gfp_t gfp_mask,
				nodemask_t *nodemask)
{
	return 0;
}

unsigned long zone_reclaimable_pages(struct zone *zone)
{
	return 0;
}

/* Nothing has scanned a node in vain yet. */
bool pgdat_reclaimable(struct pglist_data *pgdat)
{
	return true;
}

/* No swap area and no swap cache: nothing to summarise. */
void show_swap_cache_info(void) {}

DEFINE_MUTEX(oom_lock);

bool out_of_memory(struct oom_control *oc)
{
	return false;
}

enum compact_result try_to_compact_pages(gfp_t gfp_mask, unsigned int order,
					 unsigned int alloc_flags, const struct alloc_context *ac,
					 enum compact_priority prio)
{
	return COMPACT_SKIPPED;
}

void compaction_defer_reset(struct zone *zone, int order, bool alloc_success) {}

bool compaction_zonelist_suitable(struct alloc_context *ac, int order, int alloc_flags)
{
	return false;
}

long congestion_wait(int sync, long timeout)
{
	return 0;
}

KOVRA_END_DECLS
