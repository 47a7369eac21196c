/* Self-test double of a network driver (see kt_netdev.h). */
#include "kt_netdev.h"
#include "kt_in_task.h"
#include <kovra/kselftest.h>
#include <kovra/skbuff.h>
#include <kovra/rtnetlink.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/uaccess.h>
#include <kovra/in.h>
#include <kovra/inetdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/ip_fib.h>
#include <kovra/netlink.h>
#include <uapi/kovra/if.h>
#include <uapi/kovra/sockios.h>

KOVRA_BEGIN_DECLS

static netdev_tx_t kt_start_xmit(struct sk_buff *skb, struct net_device *dev)
{
	struct kt_netdev_priv *p = kt_netdev_priv(dev);

	p->xmit_calls++;
	if (p->busy) {
		/* As a real driver does: busy only with the queue stopped,
		 * or the transmit softirq would retry at once. */
		netif_tx_stop_queue(netdev_get_tx_queue(dev, skb_get_queue_mapping(skb)));
		return NETDEV_TX_BUSY;
	}
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

static void kt_tx_timeout(struct net_device *dev)
{
	kt_netdev_priv(dev)->tx_timeouts++;
}

static void kt_uninit(struct net_device *dev)
{
	kt_netdev_priv(dev)->uninit_calls++;
}

static int kt_open(struct net_device *dev)
{
	kt_netdev_priv(dev)->open_calls++;
	return 0;
}

static int kt_stop(struct net_device *dev)
{
	kt_netdev_priv(dev)->stop_calls++;
	return 0;
}

static int kt_change_carrier(struct net_device *dev, bool on)
{
	if (on)
		netif_carrier_on(dev);
	else
		netif_carrier_off(dev);
	return 0;
}

static const struct net_device_ops kt_netdev_ops = {
	.ndo_uninit = kt_uninit,
	.ndo_open = kt_open,
	.ndo_stop = kt_stop,
	.ndo_start_xmit = kt_start_xmit,
	.ndo_tx_timeout = kt_tx_timeout,
	.ndo_change_carrier = kt_change_carrier,
};

static const struct kt_netdev_opts *kt_setup_opts;

static void kt_setup(struct net_device *dev)
{
	const struct kt_netdev_opts *o = kt_setup_opts;

	dev->netdev_ops = &kt_netdev_ops;
	dev->type = 1;
	dev->addr_len = 6;
	dev->mtu = 1500;
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
	dev->tx_queue_len = o && o->no_queue ? 0 : 1000;
	dev->watchdog_timeo = o ? o->watchdog_timeo : 0;
	if (o && o->vlan_filter_without_ops)
		dev->features |= NETIF_F_HW_VLAN_CTAG_FILTER;
	memset(dev->broadcast, 0xff, 6);
}

struct net_device *kt_netdev_alloc(const char *name, const struct kt_netdev_opts *opts)
{
	unsigned int txqs = opts && opts->txqs ? opts->txqs : 1;
	struct net_device *dev;

	kt_setup_opts = opts;
	dev = alloc_netdev_mqs(sizeof(struct kt_netdev_priv), name, NET_NAME_USER, kt_setup, txqs, 1);
	kt_setup_opts = nullptr;
	if (dev && opts && opts->real_txqs)
		dev->real_num_tx_queues = opts->real_txqs;
	return dev;
}

int kt_netdev_register(struct net_device *dev)
{
	int err;

	rtnl_lock();
	err = register_netdevice(dev);
	rtnl_unlock();
	return err;
}

void kt_netdev_destroy(struct net_device *dev)
{
	unregister_netdev(dev);
	free_netdev(dev);
}

int kt_netdev_addr_ioctl(unsigned int cmd, const char *name, __be32 addr)
{
	struct ifreq ifr;
	struct sockaddr_in *sin = (struct sockaddr_in *)&ifr.ifr_ifru;

	memset(&ifr, 0, sizeof(ifr));
	strscpy(ifr.ifr_ifrn.ifrn_name, name, IFNAMSIZ);
	sin->sin_family = AF_INET;
	sin->sin_addr.s_addr = addr;
	if (copy_to_user(KT_UDATA, &ifr, sizeof(ifr)))
		return -EFAULT;
	return devinet_ioctl(&init_net, cmd, KT_UDATA);
}

struct net_device *kt_netdev_up(struct kselftest_ctx *__kst_ctx, const char *name)
{
	return kt_netdev_up_opts(__kst_ctx, name, nullptr);
}

struct net_device *kt_netdev_up_opts(struct kselftest_ctx *__kst_ctx, const char *name,
				     const struct kt_netdev_opts *opts)
{
	struct net_device *dev = kt_netdev_alloc(name, opts);

	if (!KT_EXPECT(dev))
		return nullptr;
	if (!KT_EXPECT_EQ(kt_netdev_register(dev), 0)) {
		free_netdev(dev);
		return nullptr;
	}
	rtnl_lock();
	KT_EXPECT_EQ(dev_open(dev), 0);
	rtnl_unlock();
	return dev;
}

struct net_device *kt_netdev_ipv4(struct kselftest_ctx *__kst_ctx, const char *name, __be32 addr,
				  __be32 mask)
{
	return kt_netdev_ipv4_opts(__kst_ctx, name, addr, mask, nullptr);
}

struct net_device *kt_netdev_ipv4_opts(struct kselftest_ctx *__kst_ctx, const char *name,
				       __be32 addr, __be32 mask, const struct kt_netdev_opts *opts)
{
	struct net_device *dev = kt_netdev_up_opts(__kst_ctx, name, opts);

	if (!dev)
		return nullptr;
	if (!KT_EXPECT_EQ(kt_netdev_addr_ioctl(SIOCSIFADDR, name, addr), 0) ||
	    !KT_EXPECT_EQ(kt_netdev_addr_ioctl(SIOCSIFNETMASK, name, mask), 0)) {
		kt_netdev_destroy(dev);
		return nullptr;
	}
	return dev;
}

int kt_netdev_route4(bool add, __be32 dst, int dst_len, int oif, __be32 gw)
{
	struct fib_config cfg = {};
	struct fib_table *tb;
	int err;

	cfg.fc_dst = dst;
	cfg.fc_dst_len = dst_len;
	cfg.fc_type = RTN_UNICAST;
	cfg.fc_scope = gw ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
	cfg.fc_gw = gw;
	cfg.fc_protocol = RTPROT_STATIC;
	cfg.fc_table = RT_TABLE_MAIN;
	cfg.fc_oif = oif;
	cfg.fc_nlflags = NLM_F_CREATE | NLM_F_EXCL;
	cfg.fc_nlinfo.nl_net = &init_net;
	rtnl_lock();
	tb = fib_new_table(&init_net, RT_TABLE_MAIN);
	if (!tb)
		err = -ENOBUFS;
	else if (add)
		err = fib_table_insert(&init_net, tb, &cfg);
	else
		err = fib_table_delete(&init_net, tb, &cfg);
	rtnl_unlock();
	return err;
}

KOVRA_END_DECLS
