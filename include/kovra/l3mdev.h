/* Layer-3 master devices (virtual routing and forwarding): which master
 * and routing table apply to a device, for the route lookups.  Also the
 * parts of a route lookup's flow record these questions read. */
#ifndef KOVRA_L3MDEV_H
#define KOVRA_L3MDEV_H

#include <kovra/types.h>

struct net;
struct net_device;
struct sk_buff;
struct sock;
struct dst_entry;

/* Flow flag: the route lookup skips its next-hop interface check. */
#define FLOWI_FLAG_SKIP_NH_OIF 0x04

/* What every flow record starts with. */
struct flowi_common {
	int flowic_oif;
	int flowic_iif;
	u8 flowic_flags;
};

struct flowi6 {
	struct flowi_common __fl_common;
#define flowi6_oif __fl_common.flowic_oif
#define flowi6_iif __fl_common.flowic_iif
#define flowi6_flags __fl_common.flowic_flags
};

struct flowi {
	union {
		struct flowi_common __fl_common;
		struct flowi6 ip6;
	} u;
#define flowi_oif u.__fl_common.flowic_oif
#define flowi_iif u.__fl_common.flowic_iif
#define flowi_flags u.__fl_common.flowic_flags
};

/* A policy-rule lookup's argument: the table a matching rule chose. */
struct fib_lookup_arg {
	u32 table;
};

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
