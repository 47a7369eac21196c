/* Layer-3 master devices (virtual routing and forwarding): which master
 * and routing table apply to a device, for the route lookups. */
#ifndef KOVRA_L3MDEV_H
#define KOVRA_L3MDEV_H

#include <kovra/types.h>
#include <kovra/flow.h>

struct net;
struct net_device;
struct sk_buff;
struct sock;
struct dst_entry;
struct fib_lookup_arg;

/* A master's answers, in its net_device's l3mdev_ops. */
struct l3mdev_ops {
	u32 (*l3mdev_fib_table)(const struct net_device *dev);
	struct sk_buff *(*l3mdev_l3_rcv)(struct net_device *dev, struct sk_buff *skb, u16 proto);
	struct sk_buff *(*l3mdev_l3_out)(struct net_device *dev, struct sock *sk,
					 struct sk_buff *skb, u16 proto);
	struct dst_entry *(*l3mdev_link_scope_lookup)(const struct net_device *dev,
						      struct flowi6 *fl6);
};

KOVRA_BEGIN_DECLS
/* Under RCU. */
int l3mdev_master_ifindex_rcu(const struct net_device *dev);
u32 l3mdev_fib_table_rcu(const struct net_device *dev);
u32 l3mdev_fib_table_by_index(struct net *net, int ifindex);
struct dst_entry *l3mdev_link_scope_lookup(struct net *net, struct flowi6 *fl6);
int l3mdev_fib_rule_match(struct net *net, struct flowi *fl, struct fib_lookup_arg *arg);
void l3mdev_update_flow(struct net *net, struct flowi *fl);
KOVRA_END_DECLS

#endif
