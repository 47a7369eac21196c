/* Netlink, neighbour tables, routing core and IPsec: the parts that are not
 * built yet.
 *
 * IPsec security paths: not built yet.  None exists, so a packet buffer
 * never carries one to release.
 *
 * IPsec policies: not built yet.  No policy exists (a socket cannot set
 * its own: -EOPNOTSUPP): inbound checks accept,
 * outbound lookups and forwarded packets keep their route, no packet's flow
 * is decoded,
 * and the start-up of the policy layer and its IPv4 glue has nothing to
 * set up.
 *
 * IPsec over UDP: not built yet.  The receive hook hands every datagram
 * back for plain delivery. */
#include <kovra/kernel.h>
#include <kovra/skbuff.h>
#include <kovra/xfrm.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

void __secpath_destroy(struct sec_path *sp) {}

/* A socket's own IPsec policies: none can be set yet. */
int xfrm_sk_clone_policy(struct sock *sk, const struct sock *osk)
{
	return 0;
}

void xfrm_sk_free_policy(struct sock *sk) {}

int xfrm_user_policy(struct sock *sk, int optname, u8 __user *optval, int optlen)
{
	return -EOPNOTSUPP;
}

struct dst_entry *xfrm_lookup_route(struct net *net, struct dst_entry *dst_orig,
				    const struct flowi *fl, const struct sock *sk, int flags)
{
	return dst_orig;
}

bool xfrm4_policy_check(struct sock *sk, int dir, struct sk_buff *skb)
{
	return true;
}

int xfrm4_udp_encap_rcv(struct sock *sk, struct sk_buff *skb)
{
	return 1;
}

/* No output policy exists: a forwarded packet keeps its route. */
int __xfrm_route_forward(struct sk_buff *skb, unsigned short family)
{
	return 1;
}

struct dst_entry *xfrm_lookup(struct net *net, struct dst_entry *dst_orig,
			      const struct flowi *fl, const struct sock *sk, int flags)
{
	return dst_orig;
}

void xfrm_init(void) {}

void xfrm4_init(void) {}

int __xfrm_decode_session(struct sk_buff *skb, struct flowi *fl, unsigned int family,
			  int reverse)
{
	return -EAFNOSUPPORT;
}

KOVRA_END_DECLS

