/* Netlink, neighbour tables, routing core and IPsec: the parts that are not
 * built yet.
 *
 * IPsec security paths: not built yet.  None exists, so a packet buffer
 * never carries one to release.
 *
 * IPsec policy lookup: not built yet.  No policy exists, so every route
 * goes out unchanged, and the start-up of the policy layer and its IPv4
 * glue has nothing to set up. */
#include <kovra/kernel.h>
#include <kovra/skbuff.h>
#include <kovra/xfrm.h>

KOVRA_BEGIN_DECLS

void __secpath_destroy(struct sec_path *sp) {}

/* A socket's own IPsec policies: none can be set yet. */
int xfrm_sk_clone_policy(struct sock *sk, const struct sock *osk)
{
	return 0;
}

void xfrm_sk_free_policy(struct sock *sk) {}

struct dst_entry *xfrm_lookup_route(struct net *net, struct dst_entry *dst_orig,
				    const struct flowi *fl, const struct sock *sk, int flags)
{
	return dst_orig;
}

void xfrm_init(void) {}

void xfrm4_init(void) {}

KOVRA_END_DECLS

