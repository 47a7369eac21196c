/* The transmit path of a device without a queue: nested transmission is
 * cut at its depth limit, a driver asking to queue loses the packet, and
 * both are counted as transmit drops. */
#include <kovra/kselftest.h>
#include "kt_in_task.h"
#include <kovra/netdevice.h>
#include <kovra/etherdevice.h>
#include <kovra/rtnetlink.h>
#include <kovra/bottom_half.h>
#include <kovra/errno.h>

struct kt_vdev {
	int depth;		/* driver calls so far */
	int rc[16];		/* what the nested transmit returned, per call */
	bool busy;
};

static netdev_tx_t kt_vdev_xmit(struct sk_buff *skb, struct net_device *dev)
{
	struct kt_vdev *v = (struct kt_vdev *)netdev_priv(dev);
	int depth;

	if (v->busy)
		return NETDEV_TX_BUSY;
	depth = v->depth++;
	consume_skb(skb);
	if (depth < 15) {
		/* A virtual device sending to itself: a loop. */
		struct sk_buff *nskb = alloc_skb(64, GFP_ATOMIC);

		if (nskb) {
			skb_put(nskb, 20);
			nskb->dev = dev;
			v->rc[depth] = dev_queue_xmit(nskb);
		}
	}
	return NETDEV_TX_OK;
}

static const struct net_device_ops kt_vdev_ops = {
	.ndo_start_xmit = kt_vdev_xmit,
};

static void kt_vdev_setup(struct net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &kt_vdev_ops;
	dev->tx_queue_len = 0;
	dev->priv_flags |= IFF_NO_QUEUE;
	/* No queue lock: only the depth limit stops the loop. */
	dev->features |= NETIF_F_LLTX;
}

static struct sk_buff *frame(struct net_device *dev)
{
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);

	skb_put(skb, 20);
	skb->dev = dev;
	return skb;
}

KT_TASK_TEST(netdev_xmit_noqueue_limits)
{
	struct net_device *dev = alloc_netdev(sizeof(struct kt_vdev), "ktv%d", NET_NAME_UNKNOWN,
					      kt_vdev_setup);
	struct kt_vdev *v;
	long dropped;

	if (!KT_EXPECT(dev))
		return;
	v = (struct kt_vdev *)netdev_priv(dev);
	rtnl_lock();
	if (!KT_EXPECT_EQ(register_netdevice(dev), 0)) {
		rtnl_unlock();
		free_netdev(dev);
		return;
	}
	KT_EXPECT_EQ(dev_open(dev), 0);
	rtnl_unlock();

	/* A device that is down has the no-op qdisc: the driver never
	 * sees the packet. */
	rtnl_lock();
	dev_close(dev);
	rtnl_unlock();
	KT_EXPECT(dev_queue_xmit(frame(dev)) != NET_XMIT_SUCCESS);
	KT_EXPECT_EQ(v->depth, 0);
	rtnl_lock();
	dev_open(dev);
	rtnl_unlock();

	/* Ten nested transmissions pass; the eleventh re-entry is cut. */
	dropped = dev->tx_dropped.read();
	KT_EXPECT_EQ(dev_queue_xmit(frame(dev)), NETDEV_TX_OK);
	KT_EXPECT_EQ(v->depth, 11);
	for (int i = 0; i < 10; i++)
		KT_EXPECT_EQ(v->rc[i], NETDEV_TX_OK);
	KT_EXPECT_EQ(v->rc[10], -ENETDOWN);
	KT_EXPECT_EQ(dev->tx_dropped.read(), dropped + 1);
	KT_EXPECT_EQ(this_cpu_read(xmit_recursion), 0);

	/* A device without a queue cannot ask for one. */
	v->busy = true;
	KT_EXPECT_EQ(dev_queue_xmit(frame(dev)), -ENETDOWN);
	KT_EXPECT_EQ(dev->tx_dropped.read(), dropped + 2);

	rtnl_lock();
	unregister_netdevice(dev);
	rtnl_unlock();
	free_netdev(dev);
}

/* A packet that recorded receive queue 5 leaves a four-queue device on
 * queue 1; one at the forwarding limit passes, one byte more does not. */
KT_TASK_TEST(netdev_xmit_queue_and_forward_rules)
{
	struct net_device *dev = alloc_netdev_mqs(0, "ktq%d", NET_NAME_UNKNOWN, ether_setup, 4, 4);
	struct sk_buff *skb;

	if (!KT_EXPECT(dev))
		return;
	skb = alloc_skb(2000, GFP_KERNEL);
	skb_record_rx_queue(skb, 5);
	KT_EXPECT_EQ(__skb_tx_hash(dev, skb, 4), 1);

	dev->flags |= IFF_UP;
	skb_put(skb, dev->mtu + dev->hard_header_len + 4);
	KT_EXPECT(is_skb_forwardable(dev, skb));
	skb_put(skb, 1);
	KT_EXPECT(!is_skb_forwardable(dev, skb));
	skb_shinfo(skb)->gso_size = 1000;
	KT_EXPECT(is_skb_forwardable(dev, skb));
	skb_shinfo(skb)->gso_size = 0;
	dev->flags &= ~IFF_UP;
	KT_EXPECT(!is_skb_forwardable(dev, skb));
	kfree_skb(skb);
	free_netdev(dev);
}
