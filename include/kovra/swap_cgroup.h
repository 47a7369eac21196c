/* The swap accounting records of memory cgroups: which group each slot of
 * an area is charged to, as the group's 16-bit memory id (0 for none). */
#ifndef KOVRA_SWAP_CGROUP_H
#define KOVRA_SWAP_CGROUP_H

#include <kovra/types.h>
#include <asm/pgtable_64.h>

/* One page of an area's table holds the records of this many slots. */
#define SC_PER_PAGE	(4096 / sizeof(unsigned short))

/* Pages of records an area of max_pages slots needs. */
static inline unsigned long swap_cgroup_map_length(unsigned long max_pages)
{
	return (max_pages + SC_PER_PAGE - 1) / SC_PER_PAGE;
}

KOVRA_BEGIN_DECLS
/* Makes the records of a new area of max_pages slots: 0 or -ENOMEM. */
int swap_cgroup_swapon(int type, unsigned long max_pages);
/* Frees the records of an area switched off. */
void swap_cgroup_swapoff(int type);
/* The slot's record, read without a lock: the caller keeps the slot or
 * its page stable. */
unsigned short lookup_swap_cgroup_id(swp_entry_t ent);
/* Stores id for the slot: the previous one. */
unsigned short swap_cgroup_record(swp_entry_t ent, unsigned short id);
/* Replaces the record by new_id if it is old: old on success, else 0. */
unsigned short swap_cgroup_cmpxchg(swp_entry_t ent, unsigned short old, unsigned short new_id);
KOVRA_END_DECLS

#endif
