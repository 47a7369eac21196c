/* Packets over a wire: the crossed pair np0/np1 of the network test
 * double carries a frame from dev_queue_xmit on one end through the
 * queueing discipline, the driver, an irq_work, NAPI and GRO to a
 * protocol handler on the other; a driver answering busy has the packet
 * sent again, a lost frame counts as a transmit drop; in tap mode the
 * test is the peer host. */
#include <kovra/kselftest.h>
#include "kt_in_task.h"
#include "../modules/kst_netpair.h"
#include <kovra/netdevice.h>
#include <kovra/etherdevice.h>
#include <kovra/rtnetlink.h>
#include <kovra/delay.h>
#include <kovra/string.h>
#include <kovra/errno.h>

/* Local experimental EtherTypes: one handled here, one by nobody. */
#define KT_PAIR_P 0x88B5
#define KT_NOBODY_P 0x88B7

static atomic_t kt_pair_got;
static struct net_device *kt_pair_got_dev;
static u8 kt_pair_first_byte;

static int kt_pair_rcv(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt,
		       struct net_device *orig_dev)
{
	kt_pair_got_dev = dev;
	if (skb->len)
		kt_pair_first_byte = skb->data[0];
	kt_pair_got.inc();
	kfree_skb(skb);
	return NET_RX_SUCCESS;
}

/* Waits with the guest's clock for a condition; false after 5 s. */
template <typename F> static bool kt_wait(F cond)
{
	for (int i = 0; i < 5000 && !cond(); i++)
		msleep(1);
	return cond();
}
#define KT_WAIT(c) kt_wait([&]() -> bool { return (c); })

static int kt_send(struct net_device *from, const u8 *to, u16 type, u8 first)
{
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);

	if (!skb)
		return -ENOMEM;
	skb_reserve(skb, 64);
	memset(skb_put(skb, 46), first, 46);
	skb_reset_network_header(skb);
	if (eth_header(skb, from, type, to, nullptr, 46) < 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	skb->dev = from;
	skb->protocol = cpu_to_be16(type);
	return dev_queue_xmit(skb);
}

static bool kt_pair_up(struct kselftest_ctx *__kst_ctx, const struct kst_netpair_opts *opts,
		       struct net_device **np0, struct net_device **np1)
{
	if (!KT_EXPECT_EQ(kst_netpair_create(opts, np0, np1), 0))
		return false;
	rtnl_lock();
	KT_EXPECT_EQ(dev_open(*np0), 0);
	if (*np1)
		KT_EXPECT_EQ(dev_open(*np1), 0);
	rtnl_unlock();
	return true;
}

KT_TASK_TEST(netpair_frames_cross_the_wire)
{
	struct kst_netpair_opts opts = { .busy = 2, .drop_nth = 2 };
	struct net_device *np0 = nullptr, *np1 = nullptr;
	struct packet_type pt = {};
	struct rtnl_link_stats64 s0, s1;

	if (!kt_pair_up(__kst_ctx, &opts, &np0, &np1))
		return;
	pt.type = cpu_to_be16(KT_PAIR_P);
	pt.dev = np1;
	pt.func = kt_pair_rcv;
	dev_add_pack(&pt);
	kt_pair_got.set(0);

	/* Two answers of busy put the first frame back on its queue; it
	 * goes out later.  The second frame accepted is lost on the wire,
	 * the third arrives. */
	KT_EXPECT_EQ(kt_send(np0, np1->dev_addr, KT_PAIR_P, 1), NET_XMIT_SUCCESS);
	KT_EXPECT_EQ(kt_send(np0, np1->dev_addr, KT_PAIR_P, 2), NET_XMIT_SUCCESS);
	KT_EXPECT_EQ(kt_send(np0, np1->dev_addr, KT_PAIR_P, 3), NET_XMIT_SUCCESS);
	KT_EXPECT(KT_WAIT(kt_pair_got.read() == 2));
	KT_EXPECT(kt_pair_got_dev == np1);
	dev_get_stats(np0, &s0);
	KT_EXPECT_EQ(s0.tx_packets, 2u);
	KT_EXPECT_EQ(s0.tx_dropped, 1u);
	KT_EXPECT(KT_WAIT(dev_get_stats(np1, &s1)->rx_packets == 2));

	/* The other way, with the same knobs on np1; a type nobody
	 * handles is a receive drop. */
	dev_remove_pack(&pt);
	pt.dev = np0;
	dev_add_pack(&pt);
	KT_EXPECT_EQ(kt_send(np1, np0->dev_addr, KT_PAIR_P, 9), NET_XMIT_SUCCESS);
	KT_EXPECT(KT_WAIT(kt_pair_got.read() == 3));
	KT_EXPECT(kt_pair_got_dev == np0);
	KT_EXPECT_EQ(kt_pair_first_byte, 9);
	KT_EXPECT_EQ(kt_send(np1, np0->dev_addr, KT_PAIR_P, 10), NET_XMIT_SUCCESS);
	KT_EXPECT_EQ(kt_send(np1, np0->dev_addr, KT_NOBODY_P, 0), NET_XMIT_SUCCESS);
	KT_EXPECT(KT_WAIT(dev_get_stats(np0, &s0)->rx_dropped == 1));
	KT_EXPECT_EQ(dev_get_stats(np1, &s1)->tx_dropped, 1u);
	KT_EXPECT_EQ(kt_pair_got.read(), 3);

	dev_remove_pack(&pt);
	kst_netpair_destroy();
}

KT_TASK_TEST(netpair_tap_plays_the_peer)
{
	struct kst_netpair_opts opts = { .tap = true };
	struct net_device *np0 = nullptr, *np1 = nullptr;
	struct packet_type pt = {};
	struct rtnl_link_stats64 s;
	u8 frame[60] = {}, out[128];
	int n = 0;

	if (!kt_pair_up(__kst_ctx, &opts, &np0, &np1))
		return;
	KT_EXPECT(!np1);
	pt.type = cpu_to_be16(KT_PAIR_P);
	pt.dev = np0;
	pt.func = kt_pair_rcv;
	dev_add_pack(&pt);
	kt_pair_got.set(0);

	/* What the peer writes, np0 receives. */
	memcpy(frame, np0->dev_addr, ETH_ALEN);
	frame[6] = 0x02;
	frame[11] = 0x99;
	frame[12] = KT_PAIR_P >> 8;
	frame[13] = KT_PAIR_P & 0xff;
	frame[14] = 0x5a;
	KT_EXPECT_EQ(kst_tap_put(frame, 10), -EINVAL);
	KT_EXPECT_EQ(kst_tap_put(frame, sizeof(frame)), 0);
	KT_EXPECT(KT_WAIT(kt_pair_got.read() == 1));
	KT_EXPECT_EQ(kt_pair_first_byte, 0x5a);
	frame[12] = KT_NOBODY_P >> 8;
	frame[13] = KT_NOBODY_P & 0xff;
	KT_EXPECT_EQ(kst_tap_put(frame, sizeof(frame)), 0);
	KT_EXPECT(KT_WAIT(dev_get_stats(np0, &s)->rx_dropped == 1));
	KT_EXPECT_EQ(s.rx_packets, 2u);
	KT_EXPECT_EQ(s.rx_bytes, 2u * sizeof(frame));

	/* What np0 sends, the peer reads. */
	KT_EXPECT_EQ(kt_send(np0, frame + 6, KT_PAIR_P, 0x33), NET_XMIT_SUCCESS);
	for (int i = 0; i < 5000 && !(n = kst_tap_take(out, sizeof(out))); i++)
		msleep(1);
	KT_EXPECT_EQ(n, ETH_HLEN + 46);
	KT_EXPECT_EQ(memcmp(out, frame + 6, ETH_ALEN), 0);
	KT_EXPECT_EQ(memcmp(out + ETH_ALEN, np0->dev_addr, ETH_ALEN), 0);
	KT_EXPECT_EQ(out[12], KT_PAIR_P >> 8);
	KT_EXPECT_EQ(out[ETH_HLEN], 0x33);

	dev_remove_pack(&pt);
	kst_netpair_destroy();
}
