/* A per-CPU cache of one destination entry, for tunnels that route every
 * packet to the same place.  Each CPU touches only its own slot, with
 * preemption (and for tunnels softirqs) disabled; the owner invalidates
 * every slot at once by storing the current tick in reset_ts. */
#ifndef KOVRA_DST_CACHE_H
#define KOVRA_DST_CACHE_H

#include <kovra/types.h>
#include <kovra/gfp.h>
#include <kovra/in.h>
#include <kovra/jiffies.h>

struct dst_entry;

struct dst_cache_pcpu {
	unsigned long refresh_ts;	/* tick of the last miss */
	struct dst_entry *dst;		/* referenced, or null */
	u32 cookie;			/* handed to ops->check */
	union {
		struct in_addr in_saddr;
		struct in6_addr in6_saddr;
	};
};

struct dst_cache {
	struct dst_cache_pcpu *cache;	/* per-CPU; null when set-up failed */
	unsigned long reset_ts;		/* slots filled at or before it are stale */
};

KOVRA_BEGIN_DECLS
/* 0 or -ENOMEM. */
int dst_cache_init(struct dst_cache *dst_cache, gfp_t gfp);
void dst_cache_destroy(struct dst_cache *dst_cache);
/* This CPU's entry with a reference, or null on a miss. */
struct dst_entry *dst_cache_get(struct dst_cache *dst_cache);
struct dst_entry *dst_cache_get_ip4(struct dst_cache *dst_cache, __be32 *saddr);
struct dst_entry *dst_cache_get_ip6(struct dst_cache *dst_cache, struct in6_addr *saddr);
void dst_cache_set_ip4(struct dst_cache *dst_cache, struct dst_entry *dst, __be32 saddr);
void dst_cache_set_ip6(struct dst_cache *dst_cache, struct dst_entry *dst,
		       const struct in6_addr *saddr);

/* Every slot misses on its next get. */
static inline void dst_cache_reset(struct dst_cache *dst_cache)
{
	dst_cache->reset_ts = jiffies;
}
KOVRA_END_DECLS

#endif
