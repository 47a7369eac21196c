/* Netlink, neighbour tables, routing core and IPsec: the parts that are not
 * built yet.
 *
 * Kernel netlink sockets: not built yet.  None can be made, nobody listens
 * on any group, and a broadcast reaches no one (the buffer is freed).
 *
 * Routes, IPsec security paths and connection tracking: not built yet.
 * None exists, so a packet buffer never carries one to hold or release. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/netlink.h>
#include <kovra/skbuff.h>
#include <kovra/dst.h>
#include <kovra/xfrm.h>
#include <kovra/nf_conntrack.h>

KOVRA_BEGIN_DECLS

struct sock *__netlink_kernel_create(struct net *net, int unit, struct module *module,
				     struct netlink_kernel_cfg *cfg)
{
	return nullptr;
}

void netlink_kernel_release(struct sock *sk) {}

int netlink_has_listeners(struct sock *sk, unsigned int group)
{
	return 0;
}

int netlink_broadcast_filtered(struct sock *ssk, struct sk_buff *skb, u32 portid, u32 group,
			       gfp_t allocation,
			       int (*filter)(struct sock *dsk, struct sk_buff *skb, void *data),
			       void *filter_data)
{
	consume_skb(skb);
	return -ESRCH;
}

void dst_hold(struct dst_entry *dst) {}

void dst_release(struct dst_entry *dst) {}

void __secpath_destroy(struct sec_path *sp) {}

void nf_conntrack_destroy(struct nf_conntrack *nfct) {}

KOVRA_END_DECLS
