/* Neighbour entries and their parameters: the fields the device layer's
 * link-layer operations read and write.  The neighbour tables that own
 * them come with the routing core. */
#ifndef KOVRA_NEIGHBOUR_H
#define KOVRA_NEIGHBOUR_H

#include <kovra/types.h>

struct net_device;

/* Indexes of a parameter set's data. */
enum {
	NEIGH_VAR_MCAST_PROBES,
	NEIGH_VAR_UCAST_PROBES,
	NEIGH_VAR_DATA_MAX,
};

struct neigh_table {
	int family;
};

struct neigh_parms {
	struct neigh_table *tbl;
	int data[NEIGH_VAR_DATA_MAX];
};

/* A resolved neighbour: its device and hardware address. */
struct neighbour {
	struct net_device *dev;
	unsigned char ha[32];
};

#endif
