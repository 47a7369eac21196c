#ifndef KOVRA_MEMCONTROL_H
#define KOVRA_MEMCONTROL_H

#include <kovra/types.h>

struct page;

KOVRA_BEGIN_DECLS
/* On the way back to user mode: reclaim what the task's group owes above
 * its high limit. */
void mem_cgroup_handle_over_high(void);
bool memcg_kmem_enabled(void);
int memcg_kmem_charge(struct page *page, gfp_t gfp, int order);
void memcg_kmem_uncharge(struct page *page, int order);
KOVRA_END_DECLS

#endif
