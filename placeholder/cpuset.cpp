/* Control groups' memory placement: not built yet.  Without cpusets
 * every node is allowed. */
#include <kovra/kernel.h>
#include <kovra/gfp.h>
#include <kovra/nodemask.h>
#include <kovra/cpuset.h>

KOVRA_BEGIN_DECLS

nodemask_t cpuset_current_mems_allowed = NODE_MASK_ALL;

bool cpusets_enabled(void)
{
	return false;
}

bool __cpuset_node_allowed(int node, gfp_t gfp_mask)
{
	return true;
}

void cpuset_init_current_mems_allowed(void)
{
	nodes_setall(cpuset_current_mems_allowed);
}

KOVRA_END_DECLS
