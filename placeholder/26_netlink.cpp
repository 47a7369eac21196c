/* Netlink, neighbour tables, routing core and IPsec: the parts that are not
 * built yet.
 *
 * IPsec security paths and connection tracking: not built yet.  None
 * exists, so a packet buffer never carries one to release.
 *
 * Packet-filter hooks: not built yet.  No hook can be registered, so there
 * is nothing to set up at start-up and every packet passes ingress. */
#include <kovra/kernel.h>
#include <kovra/skbuff.h>
#include <kovra/xfrm.h>
#include <kovra/nf_conntrack.h>

KOVRA_BEGIN_DECLS

void __secpath_destroy(struct sec_path *sp) {}

void nf_conntrack_destroy(struct nf_conntrack *nfct) {}

/* A socket's own IPsec policies: none can be set yet. */
int xfrm_sk_clone_policy(struct sock *sk, const struct sock *osk)
{
	return 0;
}

void xfrm_sk_free_policy(struct sock *sk) {}

KOVRA_END_DECLS

#include <kovra/netfilter.h>

KOVRA_BEGIN_DECLS

void netfilter_init(void) {}

int nf_hook_ingress(struct sk_buff *skb)
{
	return 0;
}

KOVRA_END_DECLS
