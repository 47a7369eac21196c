/* Dummy network devices: Ethernet interfaces that count every packet
 * handed to them for transmission and drop it.  They give addresses and
 * routes something to hang on.  "numdummies" of them exist from load
 * time; more come and go through routing netlink as link kind "dummy". */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/module.h>
#include <kovra/moduleparam.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/sched.h>
#include <kovra/percpu.h>
#include <kovra/random.h>
#include <kovra/skbuff.h>
#include <kovra/netlink.h>
#include <kovra/netdevice.h>
#include <kovra/etherdevice.h>
#include <kovra/ethtool.h>
#include <kovra/rtnetlink.h>

#define DRV_NAME "dummy"
#define DRV_VERSION "1.0"

KOVRA_BEGIN_DECLS

static int numdummies = 1;

/* Per-CPU transmit counters: each CPU adds only to its own. */
struct pcpu_dstats {
	u64 tx_packets;
	u64 tx_bytes;
};
static_assert(sizeof(struct pcpu_dstats) == 16);

/* Nothing to filter: every packet is dropped anyway. */
static void set_multicast_list(struct net_device *dev) {}

static struct rtnl_link_stats64 *dummy_get_stats64(struct net_device *dev,
						   struct rtnl_link_stats64 *stats)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		const struct pcpu_dstats *dstats =
			per_cpu_ptr((struct pcpu_dstats *)dev->dstats, cpu);

		/* 64-bit loads cannot tear here. */
		stats->tx_packets += READ_ONCE(dstats->tx_packets);
		stats->tx_bytes += READ_ONCE(dstats->tx_bytes);
	}
	return stats;
}

static netdev_tx_t dummy_xmit(struct sk_buff *skb, struct net_device *dev)
{
	struct pcpu_dstats *dstats = this_cpu_ptr((struct pcpu_dstats *)dev->dstats);

	dstats->tx_packets++;
	dstats->tx_bytes += skb->len;
	consume_skb(skb);
	return NETDEV_TX_OK;
}

static int dummy_dev_init(struct net_device *dev)
{
	dev->dstats = __alloc_percpu_gfp(sizeof(struct pcpu_dstats), 8, GFP_KERNEL);
	if (!dev->dstats)
		return -ENOMEM;
	return 0;
}

static void dummy_dev_uninit(struct net_device *dev)
{
	free_percpu(dev->dstats);
}

static int dummy_change_carrier(struct net_device *dev, bool new_carrier)
{
	if (new_carrier)
		netif_carrier_on(dev);
	else
		netif_carrier_off(dev);
	return 0;
}

static const struct net_device_ops dummy_netdev_ops = {
	.ndo_init = dummy_dev_init,
	.ndo_uninit = dummy_dev_uninit,
	.ndo_start_xmit = dummy_xmit,
	.ndo_set_rx_mode = set_multicast_list,
	.ndo_set_mac_address = eth_mac_addr,
	.ndo_validate_addr = eth_validate_addr,
	.ndo_get_stats64 = dummy_get_stats64,
	.ndo_change_carrier = dummy_change_carrier,
};

static void dummy_get_drvinfo(struct net_device *dev, struct ethtool_drvinfo *info)
{
	strlcpy(info->driver, DRV_NAME, sizeof(info->driver));
	strlcpy(info->version, DRV_VERSION, sizeof(info->version));
}

static const struct ethtool_ops dummy_ethtool_ops = {
	.get_drvinfo = dummy_get_drvinfo,
};

/* Features bits 0, 3, 5, 6, 12, 16, 17, 19, 20, 21, 23 to 28. */
#define DUMMY_FEATURES                                                                    \
	(NETIF_F_SG | NETIF_F_HW_CSUM | NETIF_F_HIGHDMA | NETIF_F_FRAGLIST | NETIF_F_LLTX | \
	 NETIF_F_TSO | NETIF_F_UFO | NETIF_F_TSO_ECN | NETIF_F_TSO_MANGLEID | NETIF_F_TSO6 | \
	 __NETIF_F(GSO_GRE) | __NETIF_F(GSO_GRE_CSUM) | __NETIF_F(GSO_IPXIP4) |             \
	 __NETIF_F(GSO_IPXIP6) | __NETIF_F(GSO_UDP_TUNNEL) | __NETIF_F(GSO_UDP_TUNNEL_CSUM))
static_assert(DUMMY_FEATURES == 0x1FBB1069);

static void dummy_setup(struct net_device *dev)
{
	ether_setup(dev);

	dev->netdev_ops = &dummy_netdev_ops;
	dev->ethtool_ops = &dummy_ethtool_ops;
	dev->destructor = free_netdev;

	dev->flags |= IFF_NOARP;
	dev->flags &= ~IFF_MULTICAST;
	dev->priv_flags |= IFF_LIVE_ADDR_CHANGE | IFF_NO_QUEUE;
	dev->features |= DUMMY_FEATURES;
	dev->hw_features |= dev->features;
	dev->hw_enc_features |= dev->features;

	/* A random address: individual, locally administered. */
	dev->addr_assign_type = NET_ADDR_RANDOM;
	get_random_bytes(dev->dev_addr, ETH_ALEN);
	dev->dev_addr[0] &= 0xfe;
	dev->dev_addr[0] |= 0x02;
}

static int dummy_validate(struct nlattr *tb[], struct nlattr *data[])
{
	if (tb[IFLA_ADDRESS]) {
		if (nla_len(tb[IFLA_ADDRESS]) != ETH_ALEN)
			return -EINVAL;
		if (!is_valid_ether_addr((const u8 *)nla_data(tb[IFLA_ADDRESS])))
			return -EADDRNOTAVAIL;
	}
	return 0;
}

static struct rtnl_link_ops dummy_link_ops = {
	.kind = DRV_NAME,
	.setup = dummy_setup,
	.validate = dummy_validate,
};

module_param(numdummies, int, 0);
MODULE_PARM_DESC(numdummies, "Number of dummy pseudo devices");
MODULE_PARM_TYPE(numdummies, "int");

static int __init dummy_init_one(void)
{
	struct net_device *dev_dummy;
	int err;

	dev_dummy = alloc_netdev_mqs(0, "dummy%d", NET_NAME_UNKNOWN, dummy_setup, 1, 1);
	if (!dev_dummy)
		return -ENOMEM;

	dev_dummy->rtnl_link_ops = &dummy_link_ops;
	err = register_netdevice(dev_dummy);
	if (err < 0)
		goto err;
	return 0;

err:
	free_netdev(dev_dummy);
	return err;
}

static int __init dummy_init_module(void) __no_thread_safety_analysis
{
	int i, err = 0;

	rtnl_lock();
	err = __rtnl_link_register(&dummy_link_ops);
	if (err < 0)
		goto out;

	for (i = 0; i < numdummies && !err; i++) {
		err = dummy_init_one();
		cond_resched();
	}
	if (err < 0)
		__rtnl_link_unregister(&dummy_link_ops);

out:
	rtnl_unlock();
	return err;
}

static void __exit dummy_cleanup_module(void)
{
	rtnl_link_unregister(&dummy_link_ops);
}

module_init(dummy_init_module);
module_exit(dummy_cleanup_module);
MODULE_ALIAS("rtnl-link-" DRV_NAME);
MODULE_VERSION(DRV_VERSION);

KOVRA_END_DECLS
