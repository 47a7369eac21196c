/* The swap accounting records of memory cgroups: which group each slot of
 * an area is charged to. */
#ifndef KOVRA_SWAP_CGROUP_H
#define KOVRA_SWAP_CGROUP_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Makes the records of a new area of max_pages slots: 0 or -ENOMEM. */
int swap_cgroup_swapon(int type, unsigned long max_pages);
/* Frees the records of an area switched off. */
void swap_cgroup_swapoff(int type);
KOVRA_END_DECLS

#endif
