/* Device state and configuration: opening and closing, interface flags
 * with the counted promiscuous and all-multicast modes, the receive
 * filter, MTU, address, alias, carrier, offload features and statistics,
 * and the announcements of these changes. */
#include <kovra/netdevice.h>
#include <kovra/sch_generic.h>
#include <kovra/rtnetlink.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/export.h>
#include <kovra/random.h>
#include <kovra/audit.h>
#include <kovra/cred.h>
#include <kovra/sched.h>
#include <kovra/socket.h>
#include <kovra/printk.h>
#include <kovra/user_namespace.h>
#include <kovra/in.h>

KOVRA_BEGIN_DECLS

/* ---- open and close ---- */

int __dev_open(struct net_device *dev)
{
	const struct net_device_ops *ops = dev->netdev_ops;
	int ret;

	ASSERT_RTNL();
	if (!netif_device_present(dev))
		return -ENODEV;

	/* Netpoll must not service a device that is half open. */
	netpoll_poll_disable(dev);

	ret = call_netdevice_notifiers(NETDEV_PRE_UP, dev);
	ret = notifier_to_errno(ret);
	if (ret) {
		netpoll_poll_enable(dev);
		return ret;
	}

	set_bit(__LINK_STATE_START, &dev->state);
	if (ops->ndo_validate_addr)
		ret = ops->ndo_validate_addr(dev);
	if (!ret && ops->ndo_open)
		ret = ops->ndo_open(dev);
	netpoll_poll_enable(dev);

	if (ret) {
		clear_bit(__LINK_STATE_START, &dev->state);
		return ret;
	}
	dev->flags |= IFF_UP;
	dev_set_rx_mode(dev);
	dev_activate(dev);
	add_device_randomness(dev->dev_addr, dev->addr_len);
	return 0;
}

int dev_open(struct net_device *dev)
{
	int ret;

	if (dev->flags & IFF_UP)
		return 0;
	ret = __dev_open(dev);
	if (ret < 0)
		return ret;
	rtmsg_ifinfo(RTM_NEWLINK, dev, IFF_UP | IFF_RUNNING, GFP_KERNEL);
	call_netdevice_notifiers(NETDEV_UP, dev);
	return ret;
}
EXPORT_SYMBOL(dev_open);

static int __dev_close_many(struct list_head *head)
{
	struct net_device *dev;

	ASSERT_RTNL();

	list_for_each_entry(dev, head, close_list) {
		netpoll_poll_disable(dev);
		call_netdevice_notifiers(NETDEV_GOING_DOWN, dev);
		clear_bit(__LINK_STATE_START, &dev->state);
		/* Pollers must see the device stopped before its queues go. */
		smp_mb__after_atomic();
	}

	dev_deactivate_many(head);

	list_for_each_entry(dev, head, close_list) {
		const struct net_device_ops *ops = dev->netdev_ops;

		if (ops->ndo_stop)
			ops->ndo_stop(dev);
		dev->flags &= ~IFF_UP;
		netpoll_poll_enable(dev);
	}
	return 0;
}

int __dev_close(struct net_device *dev)
{
	int retval;
	LIST_HEAD(single);

	list_add(&dev->close_list, &single);
	retval = __dev_close_many(&single);
	list_del(&single);
	return retval;
}

int dev_close_many(struct list_head *head, bool unlink)
{
	struct net_device *dev, *tmp;

	list_for_each_entry_safe(dev, tmp, head, close_list)
		if (!(dev->flags & IFF_UP))
			list_del_init(&dev->close_list);

	__dev_close_many(head);

	list_for_each_entry_safe(dev, tmp, head, close_list) {
		rtmsg_ifinfo(RTM_NEWLINK, dev, IFF_UP | IFF_RUNNING, GFP_KERNEL);
		call_netdevice_notifiers(NETDEV_DOWN, dev);
		if (unlink)
			list_del_init(&dev->close_list);
	}
	return 0;
}
EXPORT_SYMBOL(dev_close_many);

int dev_close(struct net_device *dev)
{
	if (dev->flags & IFF_UP) {
		LIST_HEAD(single);

		list_add(&dev->close_list, &single);
		dev_close_many(&single, true);
		list_del(&single);
	}
	return 0;
}
EXPORT_SYMBOL(dev_close);

/* ---- flags ---- */

static int __dev_set_promiscuity(struct net_device *dev, int inc, bool notify)
{
	unsigned int old_flags = dev->flags;

	ASSERT_RTNL();
	dev->flags |= IFF_PROMISC;
	dev->promiscuity += inc;
	if (dev->promiscuity == 0) {
		if (inc < 0) {
			dev->flags &= ~IFF_PROMISC;
		} else {
			dev->promiscuity -= inc;
			pr_warn("%s: promiscuity touches roof, set promiscuity failed. promiscuity feature of device might be broken.\n",
				dev->name);
			return -EOVERFLOW;
		}
	}
	if (dev->flags != old_flags) {
		pr_info("device %s %s promiscuous mode\n", dev->name,
			dev->flags & IFF_PROMISC ? "entered" : "left");
		if (audit_enabled) {
			struct audit_buffer *ab;
			kuid_t uid = current_uid();
			kgid_t gid = current_gid();

			ab = audit_log_start(nullptr, GFP_ATOMIC, AUDIT_ANOM_PROMISCUOUS);
			if (ab) {
				audit_log_format(ab, "dev=%s prom=%d old_prom=%d auid=%u uid=%u gid=%u ses=%u",
						 dev->name, (dev->flags & IFF_PROMISC),
						 (old_flags & IFF_PROMISC),
						 from_kuid(&init_user_ns, audit_get_loginuid(current)),
						 from_kuid(&init_user_ns, uid), from_kgid(&init_user_ns, gid),
						 audit_get_sessionid(current));
				audit_log_end(ab);
			}
		}
		if (dev->netdev_ops->ndo_change_rx_flags)
			dev->netdev_ops->ndo_change_rx_flags(dev, IFF_PROMISC);
	}
	if (notify)
		__dev_notify_flags(dev, old_flags, IFF_PROMISC);
	return 0;
}

int dev_set_promiscuity(struct net_device *dev, int inc)
{
	unsigned int old_flags = dev->flags;
	int err;

	err = __dev_set_promiscuity(dev, inc, true);
	if (err < 0)
		return err;
	if (dev->flags != old_flags)
		dev_set_rx_mode(dev);
	return err;
}
EXPORT_SYMBOL(dev_set_promiscuity);

static int __dev_set_allmulti(struct net_device *dev, int inc, bool notify)
{
	unsigned int old_flags = dev->flags, old_gflags = dev->gflags;

	ASSERT_RTNL();
	dev->flags |= IFF_ALLMULTI;
	dev->allmulti += inc;
	if (dev->allmulti == 0) {
		if (inc < 0) {
			dev->flags &= ~IFF_ALLMULTI;
		} else {
			dev->allmulti -= inc;
			pr_warn("%s: allmulti touches roof, set allmulti failed. allmulti feature of device might be broken.\n",
				dev->name);
			return -EOVERFLOW;
		}
	}
	if (dev->flags ^ old_flags) {
		if (dev->netdev_ops->ndo_change_rx_flags)
			dev->netdev_ops->ndo_change_rx_flags(dev, IFF_ALLMULTI);
		dev_set_rx_mode(dev);
		if (notify)
			__dev_notify_flags(dev, old_flags, dev->gflags ^ old_gflags);
	}
	return 0;
}

int dev_set_allmulti(struct net_device *dev, int inc)
{
	return __dev_set_allmulti(dev, inc, true);
}
EXPORT_SYMBOL(dev_set_allmulti);

void __dev_set_rx_mode(struct net_device *dev)
{
	const struct net_device_ops *ops = dev->netdev_ops;

	if (!(dev->flags & IFF_UP))
		return;
	if (!netif_device_present(dev))
		return;

	if (!(dev->priv_flags & IFF_UNICAST_FLT)) {
		/* Secondary unicast addresses without a filter of their
		 * own: promiscuous mode stands in. */
		if (!netdev_uc_empty(dev) && !dev->uc_promisc) {
			__dev_set_promiscuity(dev, 1, false);
			dev->uc_promisc = true;
		} else if (netdev_uc_empty(dev) && dev->uc_promisc) {
			__dev_set_promiscuity(dev, -1, false);
			dev->uc_promisc = false;
		}
	}
	if (ops->ndo_set_rx_mode)
		ops->ndo_set_rx_mode(dev);
}

void dev_set_rx_mode(struct net_device *dev)
{
	spin_lock_bh(&dev->addr_list_lock);
	__dev_set_rx_mode(dev);
	spin_unlock_bh(&dev->addr_list_lock);
}

unsigned int dev_get_flags(const struct net_device *dev)
{
	unsigned int flags;

	flags = (dev->flags & ~(IFF_PROMISC | IFF_ALLMULTI | IFF_RUNNING | IFF_LOWER_UP | IFF_DORMANT)) |
		(dev->gflags & (IFF_PROMISC | IFF_ALLMULTI));
	if (netif_running(dev)) {
		if (netif_oper_up(dev))
			flags |= IFF_RUNNING;
		if (netif_carrier_ok(dev))
			flags |= IFF_LOWER_UP;
		if (netif_dormant(dev))
			flags |= IFF_DORMANT;
	}
	return flags;
}
EXPORT_SYMBOL(dev_get_flags);

int __dev_change_flags(struct net_device *dev, unsigned int flags)
{
	unsigned int old_flags = dev->flags;
	int ret;

	ASSERT_RTNL();
	dev->flags = (flags & (IFF_DEBUG | IFF_NOTRAILERS | IFF_NOARP | IFF_DYNAMIC | IFF_MULTICAST |
			       IFF_PORTSEL | IFF_AUTOMEDIA)) |
		     (dev->flags & (IFF_UP | IFF_VOLATILE | IFF_PROMISC | IFF_ALLMULTI));

	if ((old_flags ^ flags) & IFF_MULTICAST)
		if (dev->netdev_ops->ndo_change_rx_flags)
			dev->netdev_ops->ndo_change_rx_flags(dev, IFF_MULTICAST);

	dev_set_rx_mode(dev);

	ret = 0;
	if ((old_flags ^ flags) & IFF_UP)
		ret = (old_flags & IFF_UP) ? __dev_close(dev) : __dev_open(dev);

	if ((flags ^ dev->gflags) & IFF_PROMISC) {
		int inc = (flags & IFF_PROMISC) ? 1 : -1;
		unsigned int old = dev->flags;

		dev->gflags ^= IFF_PROMISC;
		if (__dev_set_promiscuity(dev, inc, false) >= 0)
			if (dev->flags != old)
				dev_set_rx_mode(dev);
	}

	/* All-multicast after promiscuity, always. */
	if ((flags ^ dev->gflags) & IFF_ALLMULTI) {
		int inc = (flags & IFF_ALLMULTI) ? 1 : -1;

		dev->gflags ^= IFF_ALLMULTI;
		__dev_set_allmulti(dev, inc, false);
	}
	return ret;
}

void __dev_notify_flags(struct net_device *dev, unsigned int old_flags, unsigned int gchanges)
{
	unsigned int changes = dev->flags ^ old_flags;

	if (gchanges)
		rtmsg_ifinfo(RTM_NEWLINK, dev, gchanges, GFP_ATOMIC);

	if (changes & IFF_UP) {
		if (dev->flags & IFF_UP)
			call_netdevice_notifiers(NETDEV_UP, dev);
		else
			call_netdevice_notifiers(NETDEV_DOWN, dev);
	}

	if (dev->flags & IFF_UP &&
	    (changes & ~(IFF_UP | IFF_PROMISC | IFF_ALLMULTI | IFF_VOLATILE))) {
		struct netdev_notifier_change_info change_info;

		change_info.flags_changed = changes;
		call_netdevice_notifiers_info(NETDEV_CHANGE, dev, &change_info.info);
	}
}

int dev_change_flags(struct net_device *dev, unsigned int flags)
{
	unsigned int changes, old_flags = dev->flags, old_gflags = dev->gflags;
	int ret;

	ret = __dev_change_flags(dev, flags);
	if (ret < 0)
		return ret;
	changes = (old_flags ^ dev->flags) | (old_gflags ^ dev->gflags);
	__dev_notify_flags(dev, old_flags, changes);
	return ret;
}
EXPORT_SYMBOL(dev_change_flags);

/* ---- other settings ---- */

static int __dev_set_mtu(struct net_device *dev, int new_mtu)
{
	const struct net_device_ops *ops = dev->netdev_ops;

	if (ops->ndo_change_mtu)
		return ops->ndo_change_mtu(dev, new_mtu);
	dev->mtu = new_mtu;
	return 0;
}

int dev_set_mtu(struct net_device *dev, int new_mtu)
{
	int err, orig_mtu;

	ASSERT_RTNL();
	if (new_mtu == (int)dev->mtu)
		return 0;
	if (new_mtu < 0)
		return -EINVAL;
	if (!netif_device_present(dev))
		return -ENODEV;

	err = call_netdevice_notifiers(NETDEV_PRECHANGEMTU, dev);
	err = notifier_to_errno(err);
	if (err)
		return err;

	orig_mtu = dev->mtu;
	err = __dev_set_mtu(dev, new_mtu);
	if (!err) {
		err = call_netdevice_notifiers(NETDEV_CHANGEMTU, dev);
		err = notifier_to_errno(err);
		if (err) {
			/* A listener refused: the old MTU again. */
			__dev_set_mtu(dev, orig_mtu);
			call_netdevice_notifiers(NETDEV_CHANGEMTU, dev);
		}
	}
	return err;
}
EXPORT_SYMBOL(dev_set_mtu);

void dev_set_group(struct net_device *dev, int new_group)
{
	dev->group = new_group;
}
EXPORT_SYMBOL(dev_set_group);

int dev_set_mac_address(struct net_device *dev, struct sockaddr *sa)
{
	const struct net_device_ops *ops = dev->netdev_ops;
	int err;

	ASSERT_RTNL();
	if (!ops->ndo_set_mac_address)
		return -EOPNOTSUPP;
	if (sa->sa_family != dev->type)
		return -EINVAL;
	if (!netif_device_present(dev))
		return -ENODEV;
	err = ops->ndo_set_mac_address(dev, sa);
	if (err)
		return err;
	dev->addr_assign_type = NET_ADDR_SET;
	call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	add_device_randomness(dev->dev_addr, dev->addr_len);
	return 0;
}
EXPORT_SYMBOL(dev_set_mac_address);

int dev_set_alias(struct net_device *dev, const char *alias, size_t len)
{
	char *new_ifalias;

	ASSERT_RTNL();
	if (len >= IFALIASZ)
		return -EINVAL;
	if (!len) {
		kfree(dev->ifalias);
		dev->ifalias = nullptr;
		return 0;
	}
	new_ifalias = (char *)krealloc(dev->ifalias, len + 1, GFP_KERNEL);
	if (!new_ifalias)
		return -ENOMEM;
	dev->ifalias = new_ifalias;
	strscpy(dev->ifalias, alias, len + 1);
	return len;
}

int dev_change_carrier(struct net_device *dev, bool new_carrier)
{
	const struct net_device_ops *ops = dev->netdev_ops;

	if (!ops->ndo_change_carrier)
		return -EOPNOTSUPP;
	if (!netif_device_present(dev))
		return -ENODEV;
	return ops->ndo_change_carrier(dev, new_carrier);
}
EXPORT_SYMBOL(dev_change_carrier);

int dev_change_proto_down(struct net_device *dev, bool proto_down)
{
	const struct net_device_ops *ops = dev->netdev_ops;

	if (!ops->ndo_change_proto_down)
		return -EOPNOTSUPP;
	if (!netif_device_present(dev))
		return -ENODEV;
	return ops->ndo_change_proto_down(dev, proto_down);
}
EXPORT_SYMBOL(dev_change_proto_down);

int dev_get_phys_port_id(struct net_device *dev, struct netdev_phys_item_id *ppid)
{
	const struct net_device_ops *ops = dev->netdev_ops;

	if (!ops->ndo_get_phys_port_id)
		return -EOPNOTSUPP;
	return ops->ndo_get_phys_port_id(dev, ppid);
}
EXPORT_SYMBOL(dev_get_phys_port_id);

int dev_get_phys_port_name(struct net_device *dev, char *name, size_t len)
{
	const struct net_device_ops *ops = dev->netdev_ops;

	if (!ops->ndo_get_phys_port_name)
		return -EOPNOTSUPP;
	return ops->ndo_get_phys_port_name(dev, name, len);
}
EXPORT_SYMBOL(dev_get_phys_port_name);

int dev_get_iflink(const struct net_device *dev)
{
	if (dev->netdev_ops && dev->netdev_ops->ndo_get_iflink)
		return dev->netdev_ops->ndo_get_iflink(dev);
	return dev->ifindex;
}
EXPORT_SYMBOL(dev_get_iflink);

void netdev_stats_to_stats64(struct rtnl_link_stats64 *stats64,
			     const struct net_device_stats *netdev_stats)
{
	static_assert(sizeof(*netdev_stats) / sizeof(unsigned long) == 23);
	const unsigned long *src = (const unsigned long *)netdev_stats;
	u64 *dst = (u64 *)stats64;

	for (size_t i = 0; i < sizeof(*netdev_stats) / sizeof(unsigned long); i++)
		dst[i] = src[i];
	stats64->rx_nohandler = 0;
}
EXPORT_SYMBOL(netdev_stats_to_stats64);

struct rtnl_link_stats64 *dev_get_stats(struct net_device *dev,
					struct rtnl_link_stats64 *storage)
{
	const struct net_device_ops *ops = dev->netdev_ops;

	if (ops->ndo_get_stats64) {
		memset(storage, 0, sizeof(*storage));
		ops->ndo_get_stats64(dev, storage);
	} else if (ops->ndo_get_stats) {
		netdev_stats_to_stats64(storage, ops->ndo_get_stats(dev));
	} else {
		netdev_stats_to_stats64(storage, &dev->stats);
	}
	storage->rx_dropped += (unsigned long)dev->rx_dropped.read();
	storage->tx_dropped += (unsigned long)dev->tx_dropped.read();
	storage->rx_nohandler += (unsigned long)dev->rx_nohandler.read();
	return storage;
}
EXPORT_SYMBOL(dev_get_stats);

void netif_tx_stop_all_queues(struct net_device *dev)
{
	for (unsigned int i = 0; i < dev->num_tx_queues; i++)
		netif_tx_stop_queue(netdev_get_tx_queue(dev, i));
}
EXPORT_SYMBOL(netif_tx_stop_all_queues);

void netif_tx_wake_all_queues(struct net_device *dev)
{
	for (unsigned int i = 0; i < dev->num_tx_queues; i++)
		netif_tx_wake_queue(netdev_get_tx_queue(dev, i));
}
EXPORT_SYMBOL(netif_tx_wake_all_queues);

void netif_device_detach(struct net_device *dev)
{
	if (test_and_clear_bit(__LINK_STATE_PRESENT, &dev->state) && netif_running(dev))
		netif_tx_stop_all_queues(dev);
}
EXPORT_SYMBOL(netif_device_detach);

void netif_device_attach(struct net_device *dev)
{
	if (!test_and_set_bit(__LINK_STATE_PRESENT, &dev->state) && netif_running(dev)) {
		netif_tx_wake_all_queues(dev);
		__netdev_watchdog_up(dev);
	}
}
EXPORT_SYMBOL(netif_device_attach);

static void netif_dormant_set(struct net_device *dev, bool on)
{
	bool was = on ? test_and_set_bit(__LINK_STATE_DORMANT, &dev->state)
		      : test_and_clear_bit(__LINK_STATE_DORMANT, &dev->state);

	if (was != on)
		linkwatch_fire_event(dev);
}

void netif_stacked_transfer_operstate(const struct net_device *rootdev, struct net_device *dev)
{
	netif_dormant_set(dev, rootdev->operstate == IF_OPER_DORMANT);
	if (netif_carrier_ok(rootdev)) {
		if (!netif_carrier_ok(dev))
			netif_carrier_on(dev);
	} else {
		if (netif_carrier_ok(dev))
			netif_carrier_off(dev);
	}
}
EXPORT_SYMBOL(netif_stacked_transfer_operstate);

int dev_change_tx_queue_len(struct net_device *dev, unsigned long new_len)
{
	unsigned long orig_len = dev->tx_queue_len;
	int res;

	if ((int)new_len == (int)orig_len)
		return 0;
	dev->tx_queue_len = new_len;
	res = call_netdevice_notifiers(NETDEV_CHANGE_TX_QUEUE_LEN, dev);
	res = notifier_to_errno(res);
	if (res) {
		netdev_err(dev, "refused to change device tx_queue_len\n");
		dev->tx_queue_len = orig_len;
		return -EFAULT;
	}
	return 0;
}

int dev_fill_metadata_dst(struct net_device *dev, struct sk_buff *skb)
{
	if (!dev->netdev_ops->ndo_fill_metadata_dst)
		return -EINVAL;
	/* No route carries tunnel metadata yet, so there is none to make
	 * private and fill. */
	return -ENOMEM;
}
EXPORT_SYMBOL(dev_fill_metadata_dst);

/* ---- features ---- */

static netdev_features_t netdev_fix_features(struct net_device *dev, netdev_features_t features)
{
	if ((features & NETIF_F_HW_CSUM) && (features & (NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM))) {
		netdev_warn(dev, "mixed HW and IP checksum settings.\n");
		features &= ~(NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM);
	}
	if ((features & NETIF_F_ALL_TSO) && !(features & NETIF_F_SG)) {
		netdev_dbg(dev, "Dropping TSO features since no SG feature.\n");
		features &= ~NETIF_F_ALL_TSO;
	}
	if ((features & NETIF_F_TSO) && !(features & NETIF_F_HW_CSUM) &&
	    !(features & NETIF_F_IP_CSUM)) {
		netdev_dbg(dev, "Dropping TSO features since no CSUM feature.\n");
		features &= ~NETIF_F_TSO;
		features &= ~NETIF_F_TSO_ECN;
	}
	if ((features & NETIF_F_TSO6) && !(features & NETIF_F_HW_CSUM) &&
	    !(features & NETIF_F_IPV6_CSUM)) {
		netdev_dbg(dev, "Dropping TSO6 features since no CSUM feature.\n");
		features &= ~NETIF_F_TSO6;
	}
	if ((features & NETIF_F_TSO_MANGLEID) && !(features & NETIF_F_TSO))
		features &= ~NETIF_F_TSO_MANGLEID;
	if ((features & NETIF_F_ALL_TSO) == NETIF_F_TSO_ECN)
		features &= ~NETIF_F_TSO_ECN;
	if ((features & NETIF_F_GSO) && !(features & NETIF_F_SG)) {
		netdev_dbg(dev, "Dropping NETIF_F_GSO since no SG feature.\n");
		features &= ~NETIF_F_GSO;
	}
	if (features & NETIF_F_UFO) {
		if (!(features & NETIF_F_HW_CSUM) &&
		    ((features & (NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM)) !=
		     (NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM))) {
			netdev_dbg(dev, "Dropping NETIF_F_UFO since no checksum offload features.\n");
			features &= ~NETIF_F_UFO;
		}
		if (!(features & NETIF_F_SG)) {
			netdev_dbg(dev, "Dropping NETIF_F_UFO since no NETIF_F_SG feature.\n");
			features &= ~NETIF_F_UFO;
		}
	}
	if (!(features & NETIF_F_GSO_PARTIAL)) {
		netdev_features_t partial = features & dev->gso_partial_features;

		if (partial) {
			netdev_dbg(dev, "Dropping partially supported GSO features since no GSO partial.\n");
			features &= ~partial;
		}
	}
	if (dev->netdev_ops->ndo_busy_poll)
		features |= NETIF_F_BUSY_POLL;
	else
		features &= ~NETIF_F_BUSY_POLL;
	return features;
}

static netdev_features_t netdev_sync_upper_features(struct net_device *lower,
						    struct net_device *upper,
						    netdev_features_t features)
{
	if ((features & NETIF_F_UPPER_DISABLES) && !(upper->wanted_features & NETIF_F_LRO)) {
		netdev_dbg(lower, "Dropping feature %llx, upper dev %s has it off.\n",
			   (unsigned long long)NETIF_F_LRO, upper->name);
		features &= ~NETIF_F_LRO;
	}
	return features;
}

static void netdev_sync_lower_features(struct net_device *upper, struct net_device *lower,
				       netdev_features_t features)
{
	if (!(features & NETIF_F_LRO) && (lower->features & NETIF_F_LRO)) {
		netdev_dbg(upper, "Disabling feature %llx on lower dev %s.\n",
			   (unsigned long long)NETIF_F_LRO, lower->name);
		lower->wanted_features &= ~NETIF_F_LRO;
		netdev_update_features(lower);
		if (lower->features & NETIF_F_LRO)
			netdev_warn_on(upper, __FILE__, "failed to disable %llx on %s!\n",
				       (unsigned long long)NETIF_F_LRO, lower->name);
	}
}

int __netdev_update_features(struct net_device *dev)
{
	struct net_device *upper, *lower;
	netdev_features_t features;
	struct list_head *iter;
	int err = -1;

	ASSERT_RTNL();
	features = (dev->features & ~dev->hw_features) | dev->wanted_features;
	if (dev->netdev_ops->ndo_fix_features)
		features = dev->netdev_ops->ndo_fix_features(dev, features);
	features = netdev_fix_features(dev, features);

	iter = &dev->adj_list.upper;
	while ((upper = netdev_upper_get_next_dev_rcu(dev, &iter)))
		features = netdev_sync_upper_features(dev, upper, features);

	if (dev->features == features)
		goto sync_lower;

	netdev_dbg(dev, "Features changed: %llx -> %llx\n", (unsigned long long)dev->features,
		   (unsigned long long)features);
	if (dev->netdev_ops->ndo_set_features)
		err = dev->netdev_ops->ndo_set_features(dev, features);
	else
		err = 0;
	if (unlikely(err < 0)) {
		netdev_err(dev, "set_features() failed (%d); wanted %llx, left %llx\n", err,
			   (unsigned long long)features, (unsigned long long)dev->features);
		/* A change notification is better than a missed one. */
		return 1;
	}

sync_lower:
	iter = &dev->adj_list.lower;
	while ((lower = netdev_lower_get_next(dev, &iter)))
		netdev_sync_lower_features(dev, lower, features);

	if (!err)
		dev->features = features;
	return err < 0 ? 0 : 1;
}

void netdev_features_change(struct net_device *dev)
{
	call_netdevice_notifiers(NETDEV_FEAT_CHANGE, dev);
}
EXPORT_SYMBOL(netdev_features_change);

void netdev_update_features(struct net_device *dev)
{
	if (__netdev_update_features(dev))
		netdev_features_change(dev);
}
EXPORT_SYMBOL(netdev_update_features);

void netdev_change_features(struct net_device *dev)
{
	__netdev_update_features(dev);
	netdev_features_change(dev);
}
EXPORT_SYMBOL(netdev_change_features);

void dev_disable_lro(struct net_device *dev)
{
	struct net_device *lower;
	struct list_head *iter;

	dev->wanted_features &= ~NETIF_F_LRO;
	netdev_update_features(dev);
	if (unlikely(dev->features & NETIF_F_LRO))
		netdev_warn_on(dev, __FILE__, "failed to disable LRO!\n");

	iter = &dev->adj_list.lower;
	while ((lower = netdev_lower_get_next(dev, &iter)))
		dev_disable_lro(lower);
}
EXPORT_SYMBOL(dev_disable_lro);

netdev_features_t netdev_increment_features(netdev_features_t all, netdev_features_t one,
					    netdev_features_t mask)
{
	if (mask & NETIF_F_HW_CSUM)
		mask |= NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM;
	mask |= NETIF_F_VLAN_CHALLENGED;
	all |= one & mask & NETIF_F_ONE_FOR_ALL;
	all &= one | ~NETIF_F_ALL_FOR_ALL;
	if (all & NETIF_F_HW_CSUM)
		all &= ~(NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM);
	return all;
}
EXPORT_SYMBOL(netdev_increment_features);

/* ---- announcements ---- */

void netdev_state_change(struct net_device *dev)
{
	if (dev->flags & IFF_UP) {
		struct netdev_notifier_change_info change_info;

		change_info.flags_changed = 0;
		call_netdevice_notifiers_info(NETDEV_CHANGE, dev, &change_info.info);
		rtmsg_ifinfo(RTM_NEWLINK, dev, 0, GFP_KERNEL);
	}
}
EXPORT_SYMBOL(netdev_state_change);

void netdev_notify_peers(struct net_device *dev)
{
	rtnl_lock();
	call_netdevice_notifiers(NETDEV_NOTIFY_PEERS, dev);
	rtnl_unlock();
}
EXPORT_SYMBOL(netdev_notify_peers);

void netdev_bonding_info_change(struct net_device *dev, struct netdev_bonding_info *bonding_info)
{
	struct netdev_notifier_bonding_info info;

	memcpy(&info.bonding_info, bonding_info, sizeof(struct netdev_bonding_info));
	call_netdevice_notifiers_info(NETDEV_BONDING_INFO, dev, &info.info);
}
EXPORT_SYMBOL(netdev_bonding_info_change);

KOVRA_END_DECLS
