/* NUMA memory policies: not built yet.  Every task has the default
 * policy: the zone list of the node it runs on. */
#include <kovra/kernel.h>
#include <kovra/gfp.h>
#include <kovra/mmzone.h>

KOVRA_BEGIN_DECLS

struct page *alloc_pages_current(gfp_t gfp_mask, unsigned int order)
{
	return __alloc_pages_nodemask(gfp_mask, order, node_zonelist(numa_node_id(), gfp_mask),
				      nullptr);
}

KOVRA_END_DECLS
