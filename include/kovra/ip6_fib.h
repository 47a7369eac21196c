/* IPv6 routes, as the routing core's generic code meets them. */
#ifndef KOVRA_IP6_FIB_H
#define KOVRA_IP6_FIB_H

#include <kovra/types.h>

struct dst_entry;

KOVRA_BEGIN_DECLS
/* The validity cookie of an IPv6 route entry: the serial number of the
 * tree node of the route it stands for (its origin for per-CPU copies and
 * uncached clones), 0 without a node. */
u32 rt6_get_cookie(const struct dst_entry *dst);
KOVRA_END_DECLS

#endif
