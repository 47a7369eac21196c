/* Upper and lower device links: for every device its direct neighbours
 * above and below and, counted by paths, every device reachable in each
 * direction; loops and a second master are refused, links are announced
 * (with a veto first) and mirrored as sysfs links. */
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/rtnetlink.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/sysfs.h>
#include <kovra/sprintf.h>
#include <kovra/rculist.h>
#include <kovra/export.h>
#include <kovra/printk.h>

KOVRA_BEGIN_DECLS

struct netdev_adjacent {
	struct net_device *dev;
	bool master;
	u16 ref_nr;
	void *private_;
	struct list_head list;
	struct rcu_head rcu;
};

static void adj_rcu_free(struct rcu_head *head)
{
	kfree(container_of(head, struct netdev_adjacent, rcu));
}

static struct netdev_adjacent *__netdev_find_adj(struct net_device *adj_dev,
						 struct list_head *adj_list)
{
	struct netdev_adjacent *adj;

	list_for_each_entry(adj, adj_list, list)
		if (adj->dev == adj_dev)
			return adj;
	return nullptr;
}

bool netdev_has_upper_dev(struct net_device *dev, struct net_device *upper_dev)
{
	ASSERT_RTNL();
	return __netdev_find_adj(upper_dev, &dev->all_adj_list.upper);
}
EXPORT_SYMBOL(netdev_has_upper_dev);

bool netdev_has_any_upper_dev(struct net_device *dev)
{
	return !list_empty(&dev->all_adj_list.upper);
}

struct net_device *netdev_master_upper_dev_get(struct net_device *dev)
{
	struct netdev_adjacent *upper;

	ASSERT_RTNL();
	if (list_empty(&dev->adj_list.upper))
		return nullptr;
	upper = list_first_entry(&dev->adj_list.upper, struct netdev_adjacent, list);
	return upper->master ? upper->dev : nullptr;
}
EXPORT_SYMBOL(netdev_master_upper_dev_get);

struct net_device *netdev_master_upper_dev_get_rcu(struct net_device *dev)
{
	struct netdev_adjacent *upper;

	upper = list_first_or_null_rcu(&dev->adj_list.upper, struct netdev_adjacent, list);
	return upper && upper->master ? upper->dev : nullptr;
}
EXPORT_SYMBOL(netdev_master_upper_dev_get_rcu);

void *netdev_adjacent_get_private(struct list_head *adj_list)
{
	return list_entry(adj_list, struct netdev_adjacent, list)->private_;
}
EXPORT_SYMBOL(netdev_adjacent_get_private);

/* A walker's step: the entry after *iter in the list headed by head, or
 * null at the end. */
static struct netdev_adjacent *adj_next(struct list_head *head, struct list_head **iter)
{
	struct list_head *next = rcu_dereference_raw(list_next_rcu(*iter));

	if (next == head)
		return nullptr;
	*iter = next;
	return list_entry(next, struct netdev_adjacent, list);
}

struct net_device *netdev_upper_get_next_dev_rcu(struct net_device *dev, struct list_head **iter)
{
	struct netdev_adjacent *a = adj_next(&dev->adj_list.upper, iter);

	return a ? a->dev : nullptr;
}
EXPORT_SYMBOL(netdev_upper_get_next_dev_rcu);

struct net_device *netdev_all_upper_get_next_dev_rcu(struct net_device *dev,
						     struct list_head **iter)
{
	struct netdev_adjacent *a = adj_next(&dev->all_adj_list.upper, iter);

	return a ? a->dev : nullptr;
}
EXPORT_SYMBOL(netdev_all_upper_get_next_dev_rcu);

struct net_device *netdev_lower_get_next(struct net_device *dev, struct list_head **iter)
{
	struct netdev_adjacent *a = adj_next(&dev->adj_list.lower, iter);

	return a ? a->dev : nullptr;
}
EXPORT_SYMBOL(netdev_lower_get_next);

void *netdev_lower_get_next_private(struct net_device *dev, struct list_head **iter)
{
	struct netdev_adjacent *a = adj_next(&dev->adj_list.lower, iter);

	return a ? a->private_ : nullptr;
}
EXPORT_SYMBOL(netdev_lower_get_next_private);

void *netdev_lower_get_next_private_rcu(struct net_device *dev, struct list_head **iter)
{
	return netdev_lower_get_next_private(dev, iter);
}
EXPORT_SYMBOL(netdev_lower_get_next_private_rcu);

struct net_device *netdev_all_lower_get_next(struct net_device *dev, struct list_head **iter)
{
	struct netdev_adjacent *a = adj_next(&dev->all_adj_list.lower, iter);

	return a ? a->dev : nullptr;
}
EXPORT_SYMBOL(netdev_all_lower_get_next);

struct net_device *netdev_all_lower_get_next_rcu(struct net_device *dev, struct list_head **iter)
{
	return netdev_all_lower_get_next(dev, iter);
}
EXPORT_SYMBOL(netdev_all_lower_get_next_rcu);

void *netdev_lower_get_first_private_rcu(struct net_device *dev)
{
	struct netdev_adjacent *lower;

	lower = list_first_or_null_rcu(&dev->adj_list.lower, struct netdev_adjacent, list);
	return lower ? lower->private_ : nullptr;
}
EXPORT_SYMBOL(netdev_lower_get_first_private_rcu);

void *netdev_lower_dev_get_private(struct net_device *dev, struct net_device *lower_dev)
{
	struct netdev_adjacent *lower;

	if (!lower_dev)
		return nullptr;
	lower = __netdev_find_adj(lower_dev, &dev->adj_list.lower);
	return lower ? lower->private_ : nullptr;
}
EXPORT_SYMBOL(netdev_lower_dev_get_private);

int dev_get_nest_level(struct net_device *dev)
{
	struct net_device *lower;
	struct list_head *iter;
	int max_nest = -1;

	ASSERT_RTNL();
	iter = &dev->adj_list.lower;
	while ((lower = netdev_lower_get_next(dev, &iter))) {
		int nest = dev_get_nest_level(lower);

		if (max_nest < nest)
			max_nest = nest;
	}
	return max_nest + 1;
}
EXPORT_SYMBOL(dev_get_nest_level);

/* ---- sysfs links ---- */

static int netdev_adjacent_sysfs_add(struct net_device *dev, struct net_device *adj_dev,
				     struct list_head *dev_list)
{
	char linkname[IFNAMSIZ + 7];

	sprintf(linkname, dev_list == &dev->adj_list.upper ? "upper_%s" : "lower_%s",
		adj_dev->name);
	return sysfs_create_link(&dev->dev.kobj, &adj_dev->dev.kobj, linkname);
}

static void netdev_adjacent_sysfs_del(struct net_device *dev, const char *name,
				      struct list_head *dev_list)
{
	char linkname[IFNAMSIZ + 7];

	sprintf(linkname, dev_list == &dev->adj_list.upper ? "upper_%s" : "lower_%s", name);
	sysfs_remove_link(&dev->dev.kobj, linkname);
}

static bool netdev_adjacent_is_neigh_list(struct net_device *dev, struct net_device *adj_dev,
					  struct list_head *dev_list)
{
	return (dev_list == &dev->adj_list.upper || dev_list == &dev->adj_list.lower) &&
	       net_eq(dev_net(dev), dev_net(adj_dev));
}

/* ---- entries ---- */

static int __netdev_adjacent_dev_insert(struct net_device *dev, struct net_device *adj_dev,
					struct list_head *dev_list, u16 ref_nr, void *private_,
					bool master)
{
	struct netdev_adjacent *adj;
	int ret;

	adj = __netdev_find_adj(adj_dev, dev_list);
	if (adj) {
		adj->ref_nr += ref_nr;
		return 0;
	}

	adj = (struct netdev_adjacent *)kmalloc(sizeof(*adj), GFP_KERNEL);
	if (!adj)
		return -ENOMEM;
	adj->dev = adj_dev;
	adj->master = master;
	adj->ref_nr = ref_nr;
	adj->private_ = private_;
	dev_hold(adj_dev);
	pr_debug("dev_hold for %s, because of link added from %s to %s\n", adj_dev->name,
		 dev->name, adj_dev->name);

	if (netdev_adjacent_is_neigh_list(dev, adj_dev, dev_list)) {
		ret = netdev_adjacent_sysfs_add(dev, adj_dev, dev_list);
		if (ret)
			goto free_adj;
	}

	if (master) {
		ret = sysfs_create_link(&dev->dev.kobj, &adj_dev->dev.kobj, "master");
		if (ret)
			goto remove_symlinks;
		list_add_rcu(&adj->list, dev_list);
	} else {
		list_add_tail_rcu(&adj->list, dev_list);
	}
	return 0;

remove_symlinks:
	if (netdev_adjacent_is_neigh_list(dev, adj_dev, dev_list))
		netdev_adjacent_sysfs_del(dev, adj_dev->name, dev_list);
free_adj:
	kfree(adj);
	dev_put(adj_dev);
	return ret;
}

static void __netdev_adjacent_dev_remove(struct net_device *dev, struct net_device *adj_dev,
					 u16 ref_nr, struct list_head *dev_list)
{
	struct netdev_adjacent *adj;

	adj = __netdev_find_adj(adj_dev, dev_list);
	if (!adj) {
		pr_err("tried to remove device %s from %s\n", dev->name, adj_dev->name);
		WARN_ON(1);
		return;
	}
	if (adj->ref_nr > ref_nr) {
		pr_debug("%s to %s ref_nr-%d = %d\n", dev->name, adj_dev->name, ref_nr,
			 adj->ref_nr - ref_nr);
		adj->ref_nr -= ref_nr;
		return;
	}
	if (adj->master)
		sysfs_remove_link(&dev->dev.kobj, "master");
	if (netdev_adjacent_is_neigh_list(dev, adj_dev, dev_list))
		netdev_adjacent_sysfs_del(dev, adj_dev->name, dev_list);
	list_del_rcu(&adj->list);
	pr_debug("dev_put for %s, because link removed from %s to %s\n", adj_dev->name, dev->name,
		 adj_dev->name);
	dev_put(adj_dev);
	call_rcu(&adj->rcu, adj_rcu_free);
}

static int __netdev_adjacent_dev_link_lists(struct net_device *dev, struct net_device *upper_dev,
					    u16 ref_nr, struct list_head *up_list,
					    struct list_head *down_list, void *private_, bool master)
{
	int ret;

	ret = __netdev_adjacent_dev_insert(dev, upper_dev, up_list, ref_nr, private_, master);
	if (ret)
		return ret;
	ret = __netdev_adjacent_dev_insert(upper_dev, dev, down_list, ref_nr, private_, false);
	if (ret) {
		__netdev_adjacent_dev_remove(dev, upper_dev, ref_nr, up_list);
		return ret;
	}
	return 0;
}

static int __netdev_adjacent_dev_link(struct net_device *dev, struct net_device *upper_dev,
				      u16 ref_nr)
{
	return __netdev_adjacent_dev_link_lists(dev, upper_dev, ref_nr, &dev->all_adj_list.upper,
						&upper_dev->all_adj_list.lower, nullptr, false);
}

static void __netdev_adjacent_dev_unlink_lists(struct net_device *dev,
					       struct net_device *upper_dev, u16 ref_nr,
					       struct list_head *up_list,
					       struct list_head *down_list)
{
	__netdev_adjacent_dev_remove(dev, upper_dev, ref_nr, up_list);
	__netdev_adjacent_dev_remove(upper_dev, dev, ref_nr, down_list);
}

static void __netdev_adjacent_dev_unlink(struct net_device *dev, struct net_device *upper_dev,
					 u16 ref_nr)
{
	__netdev_adjacent_dev_unlink_lists(dev, upper_dev, ref_nr, &dev->all_adj_list.upper,
					   &upper_dev->all_adj_list.lower);
}

static int __netdev_adjacent_dev_link_neighbour(struct net_device *dev,
						struct net_device *upper_dev, void *private_,
						bool master)
{
	int ret = __netdev_adjacent_dev_link(dev, upper_dev, 1);

	if (ret)
		return ret;
	ret = __netdev_adjacent_dev_link_lists(dev, upper_dev, 1, &dev->adj_list.upper,
					       &upper_dev->adj_list.lower, private_, master);
	if (ret) {
		__netdev_adjacent_dev_unlink(dev, upper_dev, 1);
		return ret;
	}
	return 0;
}

static void __netdev_adjacent_dev_unlink_neighbour(struct net_device *dev,
						   struct net_device *upper_dev)
{
	__netdev_adjacent_dev_unlink(dev, upper_dev, 1);
	__netdev_adjacent_dev_unlink_lists(dev, upper_dev, 1, &dev->adj_list.upper,
					   &upper_dev->adj_list.lower);
}

static int __netdev_upper_dev_link(struct net_device *dev, struct net_device *upper_dev,
				   bool master, void *upper_priv, void *upper_info)
{
	struct netdev_notifier_changeupper_info changeupper_info;
	struct netdev_adjacent *i, *j, *to_i, *to_j;
	int ret = 0;

	ASSERT_RTNL();
	if (dev == upper_dev)
		return -EBUSY;
	/* dev already above upper_dev: a loop. */
	if (__netdev_find_adj(dev, &upper_dev->all_adj_list.upper))
		return -EBUSY;
	if (__netdev_find_adj(upper_dev, &dev->adj_list.upper))
		return -EEXIST;
	if (master && netdev_master_upper_dev_get(dev))
		return -EBUSY;

	changeupper_info.upper_dev = upper_dev;
	changeupper_info.master = master;
	changeupper_info.linking = true;
	changeupper_info.upper_info = upper_info;

	ret = call_netdevice_notifiers_info(NETDEV_PRECHANGEUPPER, dev, &changeupper_info.info);
	ret = notifier_to_errno(ret);
	if (ret)
		return ret;

	ret = __netdev_adjacent_dev_link_neighbour(dev, upper_dev, upper_priv, master);
	if (ret)
		return ret;

	/* Everything below dev now lies below everything above upper_dev. */
	list_for_each_entry(i, &dev->all_adj_list.lower, list) {
		list_for_each_entry(j, &upper_dev->all_adj_list.upper, list) {
			pr_debug("Interlinking %s with %s, non-neighbour\n", i->dev->name,
				 j->dev->name);
			ret = __netdev_adjacent_dev_link(i->dev, j->dev, i->ref_nr);
			if (ret)
				goto rollback_mesh;
		}
	}
	list_for_each_entry(i, &upper_dev->all_adj_list.upper, list) {
		pr_debug("linking %s's upper device %s with %s\n", upper_dev->name, i->dev->name,
			 dev->name);
		ret = __netdev_adjacent_dev_link(dev, i->dev, i->ref_nr);
		if (ret)
			goto rollback_upper_mesh;
	}
	list_for_each_entry(i, &dev->all_adj_list.lower, list) {
		pr_debug("linking %s's lower device %s with %s\n", dev->name, i->dev->name,
			 upper_dev->name);
		ret = __netdev_adjacent_dev_link(i->dev, upper_dev, i->ref_nr);
		if (ret)
			goto rollback_lower_mesh;
	}

	ret = call_netdevice_notifiers_info(NETDEV_CHANGEUPPER, dev, &changeupper_info.info);
	ret = notifier_to_errno(ret);
	if (ret)
		goto rollback_lower_mesh;
	return 0;

rollback_lower_mesh:
	to_i = i;
	list_for_each_entry(i, &dev->all_adj_list.lower, list) {
		if (i == to_i)
			break;
		__netdev_adjacent_dev_unlink(i->dev, upper_dev, i->ref_nr);
	}
	i = nullptr;

rollback_upper_mesh:
	to_i = i;
	list_for_each_entry(i, &upper_dev->all_adj_list.upper, list) {
		if (i == to_i)
			break;
		__netdev_adjacent_dev_unlink(dev, i->dev, i->ref_nr);
	}
	i = j = nullptr;

rollback_mesh:
	to_i = i;
	to_j = j;
	list_for_each_entry(i, &dev->all_adj_list.lower, list) {
		list_for_each_entry(j, &upper_dev->all_adj_list.upper, list) {
			if (i == to_i && j == to_j)
				break;
			__netdev_adjacent_dev_unlink(i->dev, j->dev, i->ref_nr);
		}
		if (i == to_i)
			break;
	}

	__netdev_adjacent_dev_unlink_neighbour(dev, upper_dev);
	return ret;
}

int netdev_upper_dev_link(struct net_device *dev, struct net_device *upper_dev)
{
	return __netdev_upper_dev_link(dev, upper_dev, false, nullptr, nullptr);
}
EXPORT_SYMBOL(netdev_upper_dev_link);

int netdev_master_upper_dev_link(struct net_device *dev, struct net_device *upper_dev,
				 void *upper_priv, void *upper_info)
{
	return __netdev_upper_dev_link(dev, upper_dev, true, upper_priv, upper_info);
}
EXPORT_SYMBOL(netdev_master_upper_dev_link);

void netdev_upper_dev_unlink(struct net_device *dev, struct net_device *upper_dev)
{
	struct netdev_notifier_changeupper_info changeupper_info;
	struct netdev_adjacent *i, *j;

	ASSERT_RTNL();
	changeupper_info.upper_dev = upper_dev;
	changeupper_info.master = netdev_master_upper_dev_get(dev) == upper_dev;
	changeupper_info.linking = false;
	changeupper_info.upper_info = nullptr;
	call_netdevice_notifiers_info(NETDEV_PRECHANGEUPPER, dev, &changeupper_info.info);

	__netdev_adjacent_dev_unlink_neighbour(dev, upper_dev);

	list_for_each_entry(i, &dev->all_adj_list.lower, list)
		list_for_each_entry(j, &upper_dev->all_adj_list.upper, list)
			__netdev_adjacent_dev_unlink(i->dev, j->dev, i->ref_nr);
	list_for_each_entry(i, &dev->all_adj_list.lower, list)
		__netdev_adjacent_dev_unlink(i->dev, upper_dev, i->ref_nr);
	list_for_each_entry(i, &upper_dev->all_adj_list.upper, list)
		__netdev_adjacent_dev_unlink(dev, i->dev, i->ref_nr);

	call_netdevice_notifiers_info(NETDEV_CHANGEUPPER, dev, &changeupper_info.info);
}
EXPORT_SYMBOL(netdev_upper_dev_unlink);

void netdev_adjacent_add_links(struct net_device *dev)
{
	struct netdev_adjacent *iter;
	struct net *net = dev_net(dev);

	list_for_each_entry(iter, &dev->adj_list.upper, list) {
		if (!net_eq(net, dev_net(iter->dev)))
			continue;
		netdev_adjacent_sysfs_add(iter->dev, dev, &iter->dev->adj_list.lower);
		netdev_adjacent_sysfs_add(dev, iter->dev, &dev->adj_list.upper);
	}
	list_for_each_entry(iter, &dev->adj_list.lower, list) {
		if (!net_eq(net, dev_net(iter->dev)))
			continue;
		netdev_adjacent_sysfs_add(iter->dev, dev, &iter->dev->adj_list.upper);
		netdev_adjacent_sysfs_add(dev, iter->dev, &dev->adj_list.lower);
	}
}

void netdev_adjacent_del_links(struct net_device *dev)
{
	struct netdev_adjacent *iter;
	struct net *net = dev_net(dev);

	list_for_each_entry(iter, &dev->adj_list.upper, list) {
		if (!net_eq(net, dev_net(iter->dev)))
			continue;
		netdev_adjacent_sysfs_del(iter->dev, dev->name, &iter->dev->adj_list.lower);
		netdev_adjacent_sysfs_del(dev, iter->dev->name, &dev->adj_list.upper);
	}
	list_for_each_entry(iter, &dev->adj_list.lower, list) {
		if (!net_eq(net, dev_net(iter->dev)))
			continue;
		netdev_adjacent_sysfs_del(iter->dev, dev->name, &iter->dev->adj_list.upper);
		netdev_adjacent_sysfs_del(dev, iter->dev->name, &dev->adj_list.lower);
	}
}

void netdev_adjacent_rename_links(struct net_device *dev, char *oldname)
{
	struct netdev_adjacent *iter;
	struct net *net = dev_net(dev);

	list_for_each_entry(iter, &dev->adj_list.upper, list) {
		if (!net_eq(net, dev_net(iter->dev)))
			continue;
		netdev_adjacent_sysfs_del(iter->dev, oldname, &iter->dev->adj_list.lower);
		netdev_adjacent_sysfs_add(iter->dev, dev, &iter->dev->adj_list.lower);
	}
	list_for_each_entry(iter, &dev->adj_list.lower, list) {
		if (!net_eq(net, dev_net(iter->dev)))
			continue;
		netdev_adjacent_sysfs_del(iter->dev, oldname, &iter->dev->adj_list.upper);
		netdev_adjacent_sysfs_add(iter->dev, dev, &iter->dev->adj_list.upper);
	}
}

void netdev_lower_state_changed(struct net_device *lower_dev, void *lower_state_info)
{
	struct netdev_notifier_changelowerstate_info changelowerstate_info;

	ASSERT_RTNL();
	changelowerstate_info.lower_state_info = lower_state_info;
	call_netdevice_notifiers_info(NETDEV_CHANGELOWERSTATE, lower_dev,
				      &changelowerstate_info.info);
}
EXPORT_SYMBOL(netdev_lower_state_changed);

int netdev_default_l2upper_neigh_construct(struct net_device *dev, struct neighbour *n)
{
	struct net_device *lower_dev, *stop_dev;
	struct list_head *iter;
	int err;

	iter = &dev->adj_list.lower;
	while ((lower_dev = netdev_lower_get_next(dev, &iter))) {
		if (!lower_dev->netdev_ops->ndo_neigh_construct)
			continue;
		err = lower_dev->netdev_ops->ndo_neigh_construct(lower_dev, n);
		if (err) {
			stop_dev = lower_dev;
			goto rollback;
		}
	}
	return 0;

rollback:
	iter = &dev->adj_list.lower;
	while ((lower_dev = netdev_lower_get_next(dev, &iter))) {
		if (lower_dev == stop_dev)
			break;
		if (!lower_dev->netdev_ops->ndo_neigh_destroy)
			continue;
		lower_dev->netdev_ops->ndo_neigh_destroy(lower_dev, n);
	}
	return err;
}
EXPORT_SYMBOL(netdev_default_l2upper_neigh_construct);

void netdev_default_l2upper_neigh_destroy(struct net_device *dev, struct neighbour *n)
{
	struct net_device *lower_dev;
	struct list_head *iter;

	iter = &dev->adj_list.lower;
	while ((lower_dev = netdev_lower_get_next(dev, &iter))) {
		if (!lower_dev->netdev_ops->ndo_neigh_destroy)
			continue;
		lower_dev->netdev_ops->ndo_neigh_destroy(lower_dev, n);
	}
}
EXPORT_SYMBOL(netdev_default_l2upper_neigh_destroy);

KOVRA_END_DECLS
