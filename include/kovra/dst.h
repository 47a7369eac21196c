/* Cached routes, as the packet buffers that carry them see them. */
#ifndef KOVRA_DST_H
#define KOVRA_DST_H

#include <kovra/types.h>
#include <kovra/atomic.h>

struct dst_entry;
struct net_device;

/* The operations of a family's routes. */
struct dst_ops {
	/* The route if it is still valid for cookie, else null. */
	struct dst_entry *(*check)(struct dst_entry *dst, u32 cookie);
	/* A replacement for a route the user reports as bad (or the same). */
	struct dst_entry *(*negative_advice)(struct dst_entry *dst);
};

/* A cached route, as its users see it. */
struct dst_entry {
	struct net_device *dev;
	const struct dst_ops *ops;
	short obsolete;			/* non-zero: ask check before use */
	unsigned short header_len;	/* header room the route needs itself */
	unsigned short flags;
	atomic_t __refcnt;		/* users holding the route */
	int __use;			/* lookups that returned it */
	unsigned long lastuse;		/* jiffies of the last use */
};

KOVRA_BEGIN_DECLS
/* Takes and drops a reference on a route (null ignored by release). */
void dst_hold(struct dst_entry *dst);
void dst_release(struct dst_entry *dst);
KOVRA_END_DECLS

#endif
