/* What the route files share among themselves and with the self-tests
 * that drive their decisions with a chosen clock. */
#ifndef KOVRA_NET_IPV4_ROUTE_INTERNAL_H
#define KOVRA_NET_IPV4_ROUTE_INTERNAL_H

#include <kovra/types.h>

struct rtable;
struct dst_entry;
struct fib_nh_exception;
struct inet_peer;

KOVRA_BEGIN_DECLS
/* A cached route that may still be handed out. */
bool rt_cache_valid(const struct rtable *rt);
/* Frees an entry no cache hands out any more (now, or by the garbage
 * task while it is held). */
void rt_dst_free(struct dst_entry *dst);
/* Binds rt to fnhe's slot for its direction; true when it is cached. */
bool rt_bind_exception(struct rtable *rt, struct fib_nh_exception *fnhe, __be32 daddr);
/* The bucket of daddr in a next hop's exception table. */
u32 fnhe_hashfun(__be32 daddr);

/* The redirect rate limit of one source at time now: whether to send,
 * and whether the source just reached the count that means it ignores
 * us. Updates the peer's tokens. */
bool rt_redirect_allowed(struct inet_peer *peer, unsigned long now, bool *ignored);
/* ip_idents_reserve with the clock given. */
u32 __ip_idents_reserve(u32 hash, int segs, u32 now);
KOVRA_END_DECLS

#endif
