/* Netlink, neighbour tables, routing core and IPsec: the parts that are not
 * built yet.
 *
 * Kernel netlink sockets: not built yet.  None can be made, nobody listens
 * on any group, and a broadcast reaches no one. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/netlink.h>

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

/* No packet buffer can be allocated yet, so none is handed over here. */
int netlink_broadcast_filtered(struct sock *ssk, struct sk_buff *skb, u32 portid, u32 group,
			       gfp_t allocation,
			       int (*filter)(struct sock *dsk, struct sk_buff *skb, void *data),
			       void *filter_data)
{
	return -ESRCH;
}

KOVRA_END_DECLS
