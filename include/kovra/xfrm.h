/* IPsec security paths, as the packet buffers that carry them see them. */
#ifndef KOVRA_XFRM_H
#define KOVRA_XFRM_H

#include <kovra/types.h>
#include <kovra/atomic.h>

struct sec_path {
	atomic_t refcnt;
};

struct sock;
struct sk_buff;
struct net;
struct dst_entry;
struct flowi;

KOVRA_BEGIN_DECLS
/* Frees a path whose last reference went, releasing its states. */
void __secpath_destroy(struct sec_path *sp);

static inline struct sec_path *secpath_get(struct sec_path *sp)
{
	if (sp)
		sp->refcnt.inc();
	return sp;
}
static inline void secpath_put(struct sec_path *sp)
{
	if (sp && sp->refcnt.dec_and_test())
		__secpath_destroy(sp);
}
/* A socket's own IPsec policies: copied to a clone (0 or -ENOMEM),
 * dropped when the socket goes. */
int xfrm_sk_clone_policy(struct sock *sk, const struct sock *osk);
void xfrm_sk_free_policy(struct sock *sk);
/* Applies outbound policy to a route: the route, a bundle or an error
 * pointer; dst_orig is consumed. */
struct dst_entry *xfrm_lookup_route(struct net *net, struct dst_entry *dst_orig,
				    const struct flowi *fl, const struct sock *sk, int flags);
/* Policy directions. */
#define XFRM_POLICY_IN		0
#define XFRM_POLICY_OUT		1
#define XFRM_POLICY_FWD		2
/* xfrm_lookup flags. */
#define XFRM_LOOKUP_ICMP	1
/* The forwarding route of a packet under the namespace's output policies:
 * the route may be replaced by a bundle; 0 when the packet must be
 * dropped. */
int __xfrm_route_forward(struct sk_buff *skb, unsigned short family);
/* The inbound policy check of an IPv4 packet: true when it may pass. */
bool xfrm4_policy_check(struct sock *sk, int dir, struct sk_buff *skb);
/* The receive hook of IPsec over UDP sockets: 0 when it took the packet,
 * a negative protocol to resubmit as, or positive for plain delivery. */
int xfrm4_udp_encap_rcv(struct sock *sk, struct sk_buff *skb);
/* Outbound policy on a route (consumed): the route, a bundle or an error
 * pointer. */
struct dst_entry *xfrm_lookup(struct net *net, struct dst_entry *dst_orig,
			      const struct flowi *fl, const struct sock *sk, int flags);
/* The flow of a packet (reverse: as seen from its destination): 0 or an
 * error. */
int __xfrm_decode_session(struct sk_buff *skb, struct flowi *fl, unsigned int family,
			  int reverse);
/* A socket's own policy from a key manager's request (socket options
 * IP_IPSEC_POLICY and IP_XFRM_POLICY): 0 or an error. */
int xfrm_user_policy(struct sock *sk, int optname, u8 __user *optval, int optlen);
/* Start-up of the policy layer and of its IPv4 glue. */
void xfrm_init(void);
void xfrm4_init(void);
KOVRA_END_DECLS

#endif
