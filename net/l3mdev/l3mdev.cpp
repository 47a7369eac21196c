/* Layer-3 master lookups: a master answers for itself and for the
 * devices enslaved to it; everything runs under RCU. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/rcupdate.h>
#include <kovra/netdevice.h>
#include <kovra/l3mdev.h>
#include <kovra/fib_rules.h>

KOVRA_BEGIN_DECLS

static inline bool l3_master(const struct net_device *dev)
{
	return dev->priv_flags & IFF_L3MDEV_MASTER;
}

static inline bool l3_slave(const struct net_device *dev)
{
	return dev->priv_flags & IFF_L3MDEV_SLAVE;
}

static inline const struct l3mdev_ops *l3_ops(const struct net_device *dev)
{
	return (const struct l3mdev_ops *)dev->l3mdev_ops;
}

static inline struct net_device *l3_master_of(const struct net_device *dev)
{
	return netdev_master_upper_dev_get_rcu(const_cast<struct net_device *>(dev));
}

/* The table of a master, 0 when it names none. */
static u32 l3_master_table(const struct net_device *master)
{
	const struct l3mdev_ops *ops = l3_ops(master);

	return ops && ops->l3mdev_fib_table ? ops->l3mdev_fib_table(master) : 0;
}

int l3mdev_master_ifindex_rcu(const struct net_device *dev)
{
	if (!dev)
		return 0;
	if (l3_master(dev))
		return dev->ifindex;
	if (l3_slave(dev)) {
		struct net_device *master = l3_master_of(dev);

		return master ? master->ifindex : 0;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(l3mdev_master_ifindex_rcu);

u32 l3mdev_fib_table_rcu(const struct net_device *dev)
{
	if (!dev)
		return 0;
	if (l3_master(dev))
		return l3_master_table(dev);
	if (l3_slave(dev)) {
		struct net_device *master = l3_master_of(dev);

		return master ? l3_master_table(master) : 0;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(l3mdev_fib_table_rcu);

u32 l3mdev_fib_table_by_index(struct net *net, int ifindex)
{
	struct net_device *dev;
	u32 tb_id = 0;

	if (!ifindex)
		return 0;
	rcu_read_lock();
	dev = dev_get_by_index_rcu(net, ifindex);
	if (dev)
		tb_id = l3mdev_fib_table_rcu(dev);
	rcu_read_unlock();
	return tb_id;
}
EXPORT_SYMBOL_GPL(l3mdev_fib_table_by_index);

struct dst_entry *l3mdev_link_scope_lookup(struct net *net, struct flowi6 *fl6)
{
	struct dst_entry *dst = nullptr;
	struct net_device *dev;

	if (!fl6->flowi6_oif)
		return nullptr;
	rcu_read_lock();
	dev = dev_get_by_index_rcu(net, fl6->flowi6_oif);
	if (dev && l3_slave(dev))
		dev = l3_master_of(dev);
	if (dev && l3_master(dev) && l3_ops(dev) && l3_ops(dev)->l3mdev_link_scope_lookup)
		dst = l3_ops(dev)->l3mdev_link_scope_lookup(dev, fl6);
	rcu_read_unlock();
	return dst;
}
EXPORT_SYMBOL_GPL(l3mdev_link_scope_lookup);

/* A master with a table op answers for the rule: 1 with the table set. */
static bool l3_rule_table(struct net *net, int ifindex, struct fib_lookup_arg *arg)
{
	struct net_device *dev = dev_get_by_index_rcu(net, ifindex);

	if (!dev || !l3_master(dev) || !l3_ops(dev) || !l3_ops(dev)->l3mdev_fib_table)
		return false;
	arg->table = l3_ops(dev)->l3mdev_fib_table(dev);
	return true;
}

int l3mdev_fib_rule_match(struct net *net, struct flowi *fl, struct fib_lookup_arg *arg)
{
	int rc;

	rcu_read_lock();
	rc = l3_rule_table(net, fl->flowi_oif, arg) || l3_rule_table(net, fl->flowi_iif, arg);
	rcu_read_unlock();
	return rc;
}

/* Points the flow at the master of its interface, output first. */
static bool l3_flow_to_master(struct net *net, int *ifindex, struct flowi *fl)
{
	struct net_device *dev;
	int master;

	if (!*ifindex)
		return false;
	dev = dev_get_by_index_rcu(net, *ifindex);
	master = dev ? l3mdev_master_ifindex_rcu(dev) : 0;
	if (!master)
		return false;
	*ifindex = master;
	fl->flowi_flags |= FLOW_FLAG_SKIP_NEXTHOP_OIF;
	return true;
}

void l3mdev_update_flow(struct net *net, struct flowi *fl)
{
	rcu_read_lock();
	if (!l3_flow_to_master(net, &fl->flowi_oif, fl))
		l3_flow_to_master(net, &fl->flowi_iif, fl);
	rcu_read_unlock();
}
EXPORT_SYMBOL_GPL(l3mdev_update_flow);

KOVRA_END_DECLS
