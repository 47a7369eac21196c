/* The sysctl directory of a neighbour parameter set: entries 0 to 15 show
 * the set's values, 16 to 19 (the "default" directory only) the table's
 * collection settings. */
#ifndef KOVRA_NEIGHBOUR_SYSCTL_H
#define KOVRA_NEIGHBOUR_SYSCTL_H

#include <kovra/neighbour.h>
#include <kovra/sysctl.h>

struct neigh_sysctl_table {
	struct ctl_table_header *sysctl_header;
	struct ctl_table neigh_vars[NEIGH_VAR_MAX + 1];
};

#endif
