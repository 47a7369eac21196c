/* The receive path on a driver double: the backlog limit, delivery to
 * taps, handlers and receive handlers with their drop counters, NAPI
 * repolling and the softirq budget, and the loopback device. */
#include <kovra/kselftest.h>
#include "kt_in_task.h"
#include "kt_netdev.h"
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/loopback.h>
#include <kovra/etherdevice.h>
#include <kovra/rtnetlink.h>
#include <kovra/bottom_half.h>
#include <kovra/timer.h>
#include <kovra/errno.h>
#include <uapi/kovra/if_arp.h>

/* A local experimental EtherType no protocol of the system handles. */
#define KT_ETH_P 0x88B5

static struct sk_buff *frame(struct net_device *dev, u16 proto)
{
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);

	skb_put(skb, 20);
	skb->dev = dev;
	skb->protocol = cpu_to_be16(proto);
	skb_reset_mac_header(skb);
	return skb;
}

/* Waits, with the guest's own clock, until the backlog of this CPU is
 * empty. */
static bool backlog_drained(void)
{
	for (int i = 0; i < 5000; i++) {
		struct softnet_data *sd = &per_cpu(softnet_data, raw_smp_processor_id());

		if (skb_queue_empty(&sd->input_pkt_queue) && skb_queue_empty(&sd->process_queue))
			return true;
		msleep(1);
	}
	return false;
}

static int handled;
static int tapped;

static int kt_handler(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt,
		      struct net_device *orig_dev)
{
	handled++;
	consume_skb(skb);
	return NET_RX_SUCCESS;
}

static int kt_tap(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt,
		  struct net_device *orig_dev)
{
	tapped++;
	consume_skb(skb);
	return NET_RX_SUCCESS;
}

KT_TASK_TEST(netdev_rx_backlog_limit)
{
	struct net_device *dev = kt_netdev_up(__kst_ctx, "rxb0");
	struct softnet_data *sd;
	long dropped_before;
	unsigned int sd_dropped;
	int accepted = 0;

	if (!dev)
		return;
	KT_EXPECT_EQ(netdev_max_backlog, 1000);

	struct sk_buff_head frames;

	skb_queue_head_init(&frames);
	for (int i = 0; i < 1002; i++)
		skb_queue_tail(&frames, frame(dev, KT_ETH_P));

	/* Everything lands on this CPU's backlog while the softirq waits. */
	local_bh_disable();
	sd = this_cpu_ptr(&softnet_data);
	sd_dropped = sd->dropped;
	dropped_before = dev->rx_dropped.read();
	for (int i = 0; i < 1002; i++)
		accepted += netif_rx(skb_dequeue(&frames)) == NET_RX_SUCCESS;
	KT_EXPECT_EQ(accepted, 1001);
	KT_EXPECT_EQ(sd->dropped, sd_dropped + 1);
	KT_EXPECT_EQ(dev->rx_dropped.read(), dropped_before + 1);
	local_bh_enable();

	/* Nobody handles the type: every delivered packet counts a drop. */
	KT_EXPECT(backlog_drained());
	KT_EXPECT_EQ(dev->rx_dropped.read(), dropped_before + 1002);

	/* A device that is not running takes nothing. */
	rtnl_lock();
	dev_close(dev);
	rtnl_unlock();
	KT_EXPECT_EQ(netif_rx(frame(dev, KT_ETH_P)), NET_RX_DROP);
	kt_netdev_destroy(dev);
}

static rx_handler_result_t kt_exact(struct sk_buff **pskb)
{
	return RX_HANDLER_EXACT;
}

KT_TASK_TEST(netdev_rx_delivery)
{
	struct net_device *dev = kt_netdev_up(__kst_ctx, "rxd0");
	struct packet_type pt = {}, tap = {};
	long dropped, nohandler;

	if (!dev)
		return;
	pt.type = cpu_to_be16(KT_ETH_P);
	pt.func = kt_handler;
	tap.type = cpu_to_be16(ETH_P_ALL);
	tap.dev = dev;
	tap.func = kt_tap;
	dev_add_pack(&pt);
	handled = tapped = 0;
	dropped = dev->rx_dropped.read();

	struct sk_buff *f1 = frame(dev, KT_ETH_P), *f2 = frame(dev, KT_ETH_P + 1);

	local_bh_disable();
	KT_EXPECT_EQ(netif_receive_skb(f1), NET_RX_SUCCESS);
	KT_EXPECT_EQ(netif_receive_skb(f2), NET_RX_DROP);
	local_bh_enable();
	KT_EXPECT_EQ(handled, 1);
	KT_EXPECT_EQ(dev->rx_dropped.read(), dropped + 1);

	/* Exact delivery skips the handlers for all devices and counts
	 * what nobody took as unhandled, not as dropped. */
	rtnl_lock();
	KT_EXPECT_EQ(netdev_rx_handler_register(dev, kt_exact, nullptr), 0);
	KT_EXPECT_EQ(netdev_rx_handler_register(dev, kt_exact, nullptr), -EBUSY);
	KT_EXPECT(netdev_is_rx_handler_busy(dev));
	rtnl_unlock();
	nohandler = dev->rx_nohandler.read();
	f1 = frame(dev, KT_ETH_P);
	local_bh_disable();
	KT_EXPECT_EQ(netif_receive_skb(f1), NET_RX_DROP);
	local_bh_enable();
	KT_EXPECT_EQ(handled, 1);
	KT_EXPECT_EQ(dev->rx_nohandler.read(), nohandler + 1);
	KT_EXPECT_EQ(dev->rx_dropped.read(), dropped + 1);
	rtnl_lock();
	netdev_rx_handler_unregister(dev);
	KT_EXPECT(!netdev_is_rx_handler_busy(dev));
	rtnl_unlock();

	/* A tap sees every packet; it is the last taker of one nobody
	 * else handles, so that one is no drop. */
	dev_add_pack(&tap);
	f1 = frame(dev, KT_ETH_P);
	f2 = frame(dev, KT_ETH_P + 1);
	local_bh_disable();
	KT_EXPECT_EQ(netif_receive_skb(f1), NET_RX_SUCCESS);
	KT_EXPECT_EQ(netif_receive_skb(f2), NET_RX_SUCCESS);
	local_bh_enable();
	KT_EXPECT_EQ(handled, 2);
	KT_EXPECT_EQ(tapped, 2);
	KT_EXPECT_EQ(dev->rx_dropped.read(), dropped + 1);

	dev_remove_pack(&pt);
	dev_remove_pack(&tap);
	f1 = frame(dev, KT_ETH_P);
	local_bh_disable();
	netif_receive_skb(f1);
	local_bh_enable();
	KT_EXPECT_EQ(handled, 2);
	KT_EXPECT_EQ(tapped, 2);
	kt_netdev_destroy(dev);
}

/* Two NAPI contexts recording the order in which they are polled. */
struct kt_napi {
	struct napi_struct napi;
	int full_polls;		/* polls that use the whole weight */
	int polls;
};

static char poll_order[16];
static int npolled;

static int kt_poll(struct napi_struct *napi, int budget)
{
	struct kt_napi *k = container_of(napi, struct kt_napi, napi);

	if (npolled < (int)sizeof(poll_order) - 1)
		poll_order[npolled++] = napi->weight == 4 ? 'A' : napi->weight == 8 ? 'B' : 'C';
	k->polls++;
	if (k->full_polls) {
		k->full_polls--;
		return budget;
	}
	napi_complete_done(napi, 0);
	return 0;
}

static bool napi_idle(struct napi_struct *n)
{
	for (int i = 0; i < 5000; i++) {
		if (!test_bit(NAPI_STATE_SCHED, &n->state))
			return true;
		msleep(1);
	}
	return false;
}

KT_TASK_TEST(netdev_napi_repoll_and_budget)
{
	struct net_device *dev = kt_netdev_up(__kst_ctx, "rxn0");
	static struct kt_napi a, b;
	unsigned int squeeze;

	if (!dev)
		return;
	netif_napi_add(dev, &a.napi, kt_poll, 4);
	netif_napi_add(dev, &b.napi, kt_poll, 8);
	KT_EXPECT(a.napi.napi_id > NR_CPUS);
	KT_EXPECT(b.napi.napi_id != a.napi.napi_id);
	napi_enable(&a.napi);
	napi_enable(&b.napi);

	/* A uses its whole weight once: it goes behind B. */
	a.full_polls = 1;
	npolled = 0;
	local_bh_disable();
	napi_schedule(&a.napi);
	napi_schedule(&b.napi);
	local_bh_enable();
	KT_EXPECT(napi_idle(&a.napi) && napi_idle(&b.napi));
	poll_order[npolled] = 0;
	KT_EXPECT_EQ(strcmp(poll_order, "ABA"), 0);

	/* Five contexts eat 64 each: the fifth poll passes the budget of
	 * 300, the run stops with a squeeze, and the softirq comes back for
	 * those still scheduled. */
	static struct kt_napi c5[5];

	for (auto &k : c5) {
		netif_napi_add(dev, &k.napi, kt_poll, 64);
		napi_enable(&k.napi);
		k.full_polls = 1;
	}
	KT_EXPECT_EQ(netdev_budget, 300);
	local_bh_disable();
	squeeze = this_cpu_ptr(&softnet_data)->time_squeeze;
	for (auto &k : c5)
		napi_schedule(&k.napi);
	local_bh_enable();
	for (auto &k : c5) {
		KT_EXPECT(napi_idle(&k.napi));
		KT_EXPECT_EQ(k.polls, 2);
		napi_disable(&k.napi);
		netif_napi_del(&k.napi);
	}
	KT_EXPECT(per_cpu(softnet_data, raw_smp_processor_id()).time_squeeze > squeeze);

	napi_disable(&a.napi);
	napi_disable(&b.napi);
	netif_napi_del(&a.napi);
	netif_napi_del(&b.napi);
	kt_netdev_destroy(dev);
}

KT_TASK_TEST(netdev_loopback_device)
{
	struct net_device *lo = init_net.loopback_dev;
	struct rtnl_link_stats64 stats = {};
	struct packet_type pt = {};
	struct sk_buff *skb;

	if (!KT_EXPECT(lo))
		return;
	KT_EXPECT_EQ(lo->ifindex, LOOPBACK_IFINDEX);
	KT_EXPECT_EQ(lo->mtu, 65536u);
	KT_EXPECT_EQ(lo->type, ARPHRD_LOOPBACK);
	KT_EXPECT_EQ(strcmp(lo->name, "lo"), 0);
	KT_EXPECT(lo->flags & IFF_LOOPBACK);

	/* A frame sent through lo comes back in on lo. */
	rtnl_lock();
	dev_open(lo);
	rtnl_unlock();
	pt.type = cpu_to_be16(KT_ETH_P);
	pt.dev = lo;
	pt.func = kt_handler;
	dev_add_pack(&pt);
	handled = 0;
	skb = alloc_skb(128, GFP_KERNEL);
	skb_reserve(skb, 16);
	skb_put(skb, 46);
	skb->dev = lo;
	KT_EXPECT_EQ(eth_header(skb, lo, KT_ETH_P, nullptr, nullptr, 46), ETH_HLEN);
	local_bh_disable();
	KT_EXPECT_EQ(lo->netdev_ops->ndo_start_xmit(skb, lo), NETDEV_TX_OK);
	local_bh_enable();
	KT_EXPECT(backlog_drained());
	KT_EXPECT_EQ(handled, 1);
	lo->netdev_ops->ndo_get_stats64(lo, &stats);
	KT_EXPECT(stats.rx_packets >= 1 && stats.rx_packets == stats.tx_packets);
	dev_remove_pack(&pt);
}
