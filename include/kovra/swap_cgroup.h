/* The swap accounting records of memory cgroups: which group each slot of
 * an area is charged to. */
#ifndef KOVRA_SWAP_CGROUP_H
#define KOVRA_SWAP_CGROUP_H

#include <kovra/types.h>
#include <kovra/swapops.h>

KOVRA_BEGIN_DECLS
/* Makes the records of a new area of max_pages slots: 0 or -ENOMEM. */
int swap_cgroup_swapon(int type, unsigned long max_pages);
/* Frees the records of an area switched off. */
void swap_cgroup_swapoff(int type);
/* The memory ID recorded for a slot, 0 for none. */
unsigned short lookup_swap_cgroup_id(swp_entry_t ent);
/* Replaces the slot's ID by new_ if it is old; the ID found. */
unsigned short swap_cgroup_cmpxchg(swp_entry_t ent, unsigned short old, unsigned short new_);
KOVRA_END_DECLS

#endif
