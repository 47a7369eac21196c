/*
 * The numbering shared by the allocation flags and the zones: zone types
 * in ascending address order, migrate types and the two zone lists of a
 * node.  Kept apart so that the flags need nothing heavier.
 */
#ifndef KOVRA_ZONE_TYPES_H
#define KOVRA_ZONE_TYPES_H

#include <kovra/types.h>

enum zone_type {
	ZONE_DMA,
	ZONE_DMA32,
	ZONE_NORMAL,
	ZONE_MOVABLE,
	ZONE_DEVICE,
	__MAX_NR_ZONES
};
#define MAX_NR_ZONES __MAX_NR_ZONES

enum {
	MIGRATE_UNMOVABLE,
	MIGRATE_MOVABLE,
	MIGRATE_RECLAIMABLE,
	MIGRATE_PCPTYPES,
	MIGRATE_HIGHATOMIC = MIGRATE_PCPTYPES,
	MIGRATE_ISOLATE,
	MIGRATE_TYPES
};

enum { ZONELIST_FALLBACK, ZONELIST_NOFALLBACK, MAX_ZONELISTS };

#endif
