/* Reclaim and memory cgroups: the parts that are not built yet. */
#include <kovra/memcontrol.h>

KOVRA_BEGIN_DECLS

/* No slab object is looked up by the group it is charged to yet. */
struct mem_cgroup *mem_cgroup_from_kmem(void *ptr)
{
	return nullptr;
}

KOVRA_END_DECLS
