/* Link-layer pieces of the device layer: GRO of bridged Ethernet with its
 * nesting limit, MPLS segmentation around an inner protocol's handler,
 * the layer-3 master lookups on a master, a slave and a plain device,
 * and the legacy probe tables. */
#include <kovra/kselftest.h>
#include "kt_in_task.h"
#include "kt_netdev.h"
#include <kovra/netdevice.h>
#include <kovra/etherdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/rtnetlink.h>
#include <kovra/l3mdev.h>
#include <kovra/fib_rules.h>
#include <kovra/netdev_probe.h>
#include <kovra/string.h>
#include <kovra/err.h>
#include <kovra/errno.h>

/* Local experimental EtherTypes: an inner protocol with GRO and GSO
 * handlers, and one without any. */
#define KT_INNER_P 0x88B6
#define KT_BARE_P 0x88B7

static int kt_inner_calls;
static int kt_inner_completed;
static int kt_inner_nhoff;

/* Packets whose payload starts with the same byte merge. */
static struct sk_buff **kt_inner_gro_receive(struct sk_buff **head, struct sk_buff *skb)
{
	unsigned int off = skb_gro_offset(skb);

	kt_inner_calls++;
	for (struct sk_buff **pp = head; *pp; pp = &(*pp)->next) {
		struct sk_buff *p = *pp;

		if (!NAPI_GRO_CB(p)->same_flow)
			continue;
		if (p->data[off] != skb->data[off]) {
			NAPI_GRO_CB(p)->same_flow = 0;
			continue;
		}
		skb_gro_pull(skb, 1);
		if (skb_gro_receive(pp, skb))
			NAPI_GRO_CB(skb)->flush = 1;
		return nullptr;
	}
	skb_gro_pull(skb, 1);
	return nullptr;
}

static int kt_inner_gro_complete(struct sk_buff *skb, int nhoff)
{
	kt_inner_completed++;
	kt_inner_nhoff = nhoff;
	return 0;
}

/* Splits the payload in two segments, each with a copy of the headers in
 * front of it, as the real segmenters do. */
static struct sk_buff *kt_inner_gso_segment(struct sk_buff *skb, netdev_features_t features)
{
	unsigned int hdr = skb_headroom(skb), half = skb->len / 2;
	struct sk_buff *segs = nullptr, **tail = &segs;

	for (unsigned int off = 0; off < skb->len; off += half) {
		unsigned int n = min(half, skb->len - off);
		struct sk_buff *seg = alloc_skb(hdr + n, GFP_ATOMIC);

		if (!seg) {
			kfree_skb_list(segs);
			return (struct sk_buff *)ERR_PTR(-ENOMEM);
		}
		skb_reserve(seg, hdr);
		memcpy(seg->head, skb->head, hdr);
		memcpy(skb_put(seg, n), skb->data + off, n);
		*tail = seg;
		tail = &seg->next;
	}
	return segs;
}

static struct packet_offload kt_inner_offload = {
	.type = cpu_to_be16(KT_INNER_P),
	.priority = 10,
	.callbacks = {
		.gso_segment = kt_inner_gso_segment,
		.gro_receive = kt_inner_gro_receive,
		.gro_complete = kt_inner_gro_complete,
	},
};

/* A bridged frame: inner Ethernet header to dest[5] = peer, inner type,
 * then the flow byte and payload. */
static struct sk_buff *kt_teb_frame(struct net_device *dev, u8 peer, u16 inner, u8 flow)
{
	struct sk_buff *skb = alloc_skb(64 + ETH_HLEN + 1 + 40, GFP_KERNEL);
	struct ethhdr *eh;

	if (!skb)
		return nullptr;
	skb_reserve(skb, 64);
	eh = (struct ethhdr *)skb_put(skb, ETH_HLEN);
	memset(eh, 0, ETH_HLEN);
	eh->h_dest[0] = 0x02;
	eh->h_dest[5] = peer;
	eh->h_source[0] = 0x02;
	eh->h_proto = cpu_to_be16(inner);
	*(u8 *)skb_put(skb, 1) = flow;
	memset(skb_put(skb, 40), 0x5a, 40);
	skb->dev = dev;
	skb_reset_mac_header(skb);
	skb->protocol = cpu_to_be16(ETH_P_TEB);
	skb->hash = flow;
	return skb;
}

KSELFTEST(eth_gro_bridged_frames)
{
	struct net_device *dev = kt_netdev_alloc("teb%d", nullptr);
	struct napi_struct napi;

	if (!KT_EXPECT(dev))
		return;
	dev->features |= NETIF_F_GRO;
	memset(&napi, 0, sizeof(napi));
	napi.dev = dev;
	dev_add_offload(&kt_inner_offload);
	kt_inner_completed = 0;
	kt_inner_nhoff = -1;

	/* Same inner header and flow: held, then merged. */
	struct sk_buff *a = kt_teb_frame(dev, 1, KT_INNER_P, 7);
	KT_EXPECT_EQ(napi_gro_receive(&napi, a), GRO_HELD);
	KT_EXPECT_EQ(napi_gro_receive(&napi, kt_teb_frame(dev, 1, KT_INNER_P, 7)), GRO_MERGED);
	KT_EXPECT_EQ(NAPI_GRO_CB(a)->count, 2);
	/* Another inner destination is another flow, whatever follows. */
	KT_EXPECT_EQ(napi_gro_receive(&napi, kt_teb_frame(dev, 2, KT_INNER_P, 7)), GRO_HELD);
	KT_EXPECT_EQ(napi.gro_count, 2u);
	KT_EXPECT_EQ(NAPI_GRO_CB(a)->count, 2);

	/* The flush completes the merged packet through the inner handler,
	 * past the inner header. */
	napi_gro_flush(&napi, false);
	KT_EXPECT_EQ(napi.gro_count, 0u);
	KT_EXPECT_EQ(kt_inner_completed, 1);
	KT_EXPECT_EQ(kt_inner_nhoff, ETH_HLEN);

	/* An inner type without a handler is not held. */
	KT_EXPECT(napi_gro_receive(&napi, kt_teb_frame(dev, 1, KT_BARE_P, 7)) != GRO_HELD);
	KT_EXPECT_EQ(napi.gro_count, 0u);

	/* Nesting: the fifteenth level still reaches the inner handler, the
	 * next is flushed without it. */
	for (int level = 13; level <= 14; level++) {
		struct sk_buff *skb = kt_teb_frame(dev, 1, KT_INNER_P, 7);
		struct sk_buff *held = nullptr;

		if (!KT_EXPECT(skb))
			break;
		memset(skb->cb, 0, sizeof(skb->cb));
		NAPI_GRO_CB(skb)->recursion_counter = level;
		kt_inner_calls = 0;
		eth_gro_receive(&held, skb);
		KT_EXPECT_EQ(kt_inner_calls, level == 13 ? 1 : 0);
		KT_EXPECT_EQ(NAPI_GRO_CB(skb)->flush, level == 13 ? 0 : 1);
		kfree_skb(skb);
	}

	dev_remove_offload(&kt_inner_offload);
	free_netdev(dev);
}

/* An MPLS packet: Ethernet header, two labels, then the inner packet. */
static struct sk_buff *kt_mpls_frame(struct net_device *dev, u16 inner, unsigned int payload)
{
	struct sk_buff *skb = alloc_skb(64 + ETH_HLEN + 8 + payload, GFP_KERNEL);
	u8 *p;

	if (!skb)
		return nullptr;
	skb_reserve(skb, 64);
	p = (u8 *)skb_put(skb, ETH_HLEN + 8 + payload);
	memset(p, 0, ETH_HLEN + 8 + payload);
	p[12] = ETH_P_MPLS_UC >> 8;
	p[13] = ETH_P_MPLS_UC & 0xff;
	p[ETH_HLEN + 2] = 0x10;		/* label 1 */
	p[ETH_HLEN + 6] = 0x21;		/* label 2, bottom of stack */
	for (unsigned int i = 0; i < payload; i++)
		p[ETH_HLEN + 8 + i] = (u8)i;
	skb->dev = dev;
	skb_reset_mac_header(skb);
	skb_set_network_header(skb, ETH_HLEN);
	skb->mac_len = ETH_HLEN;
	skb->inner_network_header = skb->data - skb->head + ETH_HLEN + 8;
	skb->protocol = cpu_to_be16(ETH_P_MPLS_UC);
	skb->inner_protocol = cpu_to_be16(inner);
	return skb;
}

KSELFTEST(mpls_gso_labels_on_every_segment)
{
	struct net_device *dev = kt_netdev_alloc("mpls%d", nullptr);
	struct sk_buff *skb, *segs;

	if (!KT_EXPECT(dev))
		return;
	dev->mpls_features = NETIF_F_SG;
	dev_add_offload(&kt_inner_offload);

	skb = kt_mpls_frame(dev, KT_INNER_P, 100);
	if (KT_EXPECT(skb)) {
		segs = skb_mac_gso_segment(skb, NETIF_F_SG);
		if (KT_EXPECT(!IS_ERR_OR_NULL(segs))) {
			int n = 0;

			for (struct sk_buff *seg = segs; seg; seg = seg->next, n++) {
				const u8 *m = skb_mac_header(seg);

				KT_EXPECT(m == seg->data);
				KT_EXPECT_EQ(seg->len, ETH_HLEN + 8 + 50u);
				KT_EXPECT_EQ(seg->mac_len, (u16)ETH_HLEN);
				KT_EXPECT_EQ(skb_network_offset(seg), ETH_HLEN);
				KT_EXPECT(skb_inner_network_header(seg) == seg->data + ETH_HLEN + 8);
				KT_EXPECT_EQ(be16_to_cpu(seg->protocol), ETH_P_MPLS_UC);
				/* The labels and the Ethernet type in front of the
				 * segment's own payload. */
				KT_EXPECT_EQ(m[13], ETH_P_MPLS_UC & 0xff);
				KT_EXPECT_EQ(m[ETH_HLEN + 2], 0x10);
				KT_EXPECT_EQ(m[ETH_HLEN + 6], 0x21);
				KT_EXPECT_EQ(m[ETH_HLEN + 8], (u8)(50 * n));
			}
			KT_EXPECT_EQ(n, 2);
			kfree_skb_list(segs);
		}
		kfree_skb(skb);
	}

	/* No handler for the inner protocol: the packet comes back as it
	 * was, marked as encapsulated. */
	skb = kt_mpls_frame(dev, KT_BARE_P, 100);
	if (KT_EXPECT(skb)) {
		unsigned char *mac = skb_mac_header(skb);

		segs = skb_mac_gso_segment(skb, NETIF_F_SG);
		KT_EXPECT(IS_ERR(segs) && PTR_ERR(segs) == -EPROTONOSUPPORT);
		KT_EXPECT(skb->data == mac);
		KT_EXPECT(skb_mac_header(skb) == mac);
		KT_EXPECT_EQ(skb->len, ETH_HLEN + 8 + 100u);
		KT_EXPECT_EQ(skb->mac_len, (u16)ETH_HLEN);
		KT_EXPECT_EQ(skb_network_offset(skb), ETH_HLEN);
		KT_EXPECT_EQ(be16_to_cpu(skb->protocol), ETH_P_MPLS_UC);
		KT_EXPECT(skb->encapsulation);
		kfree_skb(skb);
	}

	dev_remove_offload(&kt_inner_offload);
	free_netdev(dev);
}

#define KT_VRF_TABLE 77

static u32 kt_vrf_table(const struct net_device *dev)
{
	return KT_VRF_TABLE;
}

static struct dst_entry *kt_vrf_link_scope(const struct net_device *dev, struct flowi6 *fl6)
{
	return (struct dst_entry *)const_cast<struct net_device *>(dev);
}

static const struct l3mdev_ops kt_vrf_ops = {
	.l3mdev_fib_table = kt_vrf_table,
	.l3mdev_link_scope_lookup = kt_vrf_link_scope,
};

KT_TASK_TEST(l3mdev_master_and_slave_lookups)
{
	struct net_device *m = kt_netdev_alloc("vrf%d", nullptr);
	struct net_device *s = kt_netdev_alloc("slv%d", nullptr);
	struct net_device *p = kt_netdev_alloc("pln%d", nullptr);
	struct net *net = &init_net;
	bool linked = false;

	if (!KT_EXPECT(m && s && p))
		goto out_free;
	m->priv_flags |= IFF_L3MDEV_MASTER;
	m->l3mdev_ops = &kt_vrf_ops;
	s->priv_flags |= IFF_L3MDEV_SLAVE;
	if (!KT_EXPECT_EQ(kt_netdev_register(m), 0))
		goto out_free;
	if (!KT_EXPECT_EQ(kt_netdev_register(s), 0)) {
		kt_netdev_destroy(m);
		m = nullptr;
		goto out_free;
	}
	if (!KT_EXPECT_EQ(kt_netdev_register(p), 0)) {
		kt_netdev_destroy(m);
		kt_netdev_destroy(s);
		m = s = nullptr;
		goto out_free;
	}
	rtnl_lock();
	linked = KT_EXPECT_EQ(netdev_master_upper_dev_link(s, m, nullptr, nullptr), 0);
	rtnl_unlock();

	rcu_read_lock();
	KT_EXPECT_EQ(l3mdev_master_ifindex_rcu(m), m->ifindex);
	KT_EXPECT_EQ(l3mdev_master_ifindex_rcu(s), linked ? m->ifindex : 0);
	KT_EXPECT_EQ(l3mdev_master_ifindex_rcu(p), 0);
	KT_EXPECT_EQ(l3mdev_master_ifindex_rcu(nullptr), 0);
	KT_EXPECT_EQ(l3mdev_fib_table_rcu(s), linked ? KT_VRF_TABLE : 0u);
	KT_EXPECT_EQ(l3mdev_fib_table_rcu(p), 0u);
	rcu_read_unlock();
	KT_EXPECT_EQ(l3mdev_fib_table_by_index(net, m->ifindex), (u32)KT_VRF_TABLE);
	KT_EXPECT_EQ(l3mdev_fib_table_by_index(net, 0), 0u);
	KT_EXPECT_EQ(l3mdev_fib_table_by_index(net, 0x7fff0000), 0u);

	{
		/* Flow updates: output interface first, then input. */
		static const struct {
			int oif, iif;	/* 1 master, 2 slave, 3 plain */
			int want_oif, want_iif;
			bool flagged;
		} cases[] = {
			{ 2, 0, 1, 0, true },
			{ 3, 2, 3, 1, true },
			{ 1, 2, 1, 2, true },
			{ 3, 3, 3, 3, false },
			{ 0, 0, 0, 0, false },
		};
		struct net_device *devs[] = { nullptr, m, s, p };

		for (const auto &c : cases) {
			struct flowi fl;

			memset(&fl, 0, sizeof(fl));
			fl.flowi_oif = devs[c.oif] ? devs[c.oif]->ifindex : 0;
			fl.flowi_iif = devs[c.iif] ? devs[c.iif]->ifindex : 0;
			l3mdev_update_flow(net, &fl);
			KT_EXPECT_EQ(fl.flowi_oif, devs[c.want_oif] ? devs[c.want_oif]->ifindex : 0);
			KT_EXPECT_EQ(fl.flowi_iif, devs[c.want_iif] ? devs[c.want_iif]->ifindex : 0);
			KT_EXPECT_EQ(!!(fl.flowi_flags & FLOW_FLAG_SKIP_NEXTHOP_OIF), c.flagged);
		}

		/* Rule matches take a master's table from either end. */
		struct fib_lookup_arg arg = {};
		struct flowi fl;

		memset(&fl, 0, sizeof(fl));
		fl.flowi_oif = p->ifindex;
		fl.flowi_iif = m->ifindex;
		KT_EXPECT_EQ(l3mdev_fib_rule_match(net, &fl, &arg), 1);
		KT_EXPECT_EQ(arg.table, (u32)KT_VRF_TABLE);
		fl.flowi_iif = s->ifindex;
		arg.table = 0;
		KT_EXPECT_EQ(l3mdev_fib_rule_match(net, &fl, &arg), 0);
		KT_EXPECT_EQ(arg.table, 0u);

		/* Link-scope routes come from the slave's master. */
		struct flowi6 fl6;

		memset(&fl6, 0, sizeof(fl6));
		fl6.flowi6_oif = s->ifindex;
		KT_EXPECT(l3mdev_link_scope_lookup(net, &fl6) ==
			  (linked ? (struct dst_entry *)m : nullptr));
		fl6.flowi6_oif = p->ifindex;
		KT_EXPECT(!l3mdev_link_scope_lookup(net, &fl6));
		fl6.flowi6_oif = 0;
		KT_EXPECT(!l3mdev_link_scope_lookup(net, &fl6));
	}

	if (linked) {
		rtnl_lock();
		netdev_upper_dev_unlink(s, m);
		rtnl_unlock();
	}
	kt_netdev_destroy(p);
	kt_netdev_destroy(s);
	kt_netdev_destroy(m);
	return;

out_free:
	if (m)
		free_netdev(m);
	if (s)
		free_netdev(s);
	if (p)
		free_netdev(p);
}

static int kt_probe_calls[3];

static struct net_device *kt_probe_eio(int unit)
{
	kt_probe_calls[0]++;
	return (struct net_device *)ERR_PTR(-EIO);
}

static struct net_device *kt_probe_enxio(int unit)
{
	kt_probe_calls[1]++;
	return (struct net_device *)ERR_PTR(-ENXIO);
}

static struct net_device kt_probe_found;

static struct net_device *kt_probe_ok(int unit)
{
	kt_probe_calls[2]++;
	return &kt_probe_found;
}

KSELFTEST(netdev_legacy_probe_tables)
{
	struct devprobe2 table[] = {
		{ kt_probe_eio, 0 },
		{ kt_probe_enxio, 0 },
		{ kt_probe_ok, 0 },
		{ nullptr, 0 },
	};

	memset(kt_probe_calls, 0, sizeof(kt_probe_calls));
	/* Automatic probing records each failure and stops at the success. */
	KT_EXPECT_EQ(probe_list2(0, table, 1), 0);
	KT_EXPECT_EQ(table[0].status, -EIO);
	KT_EXPECT_EQ(table[1].status, -ENXIO);
	KT_EXPECT_EQ(table[2].status, 0);
	/* and does not try a failed probe again; an explicit probe does,
	 * without recording. */
	KT_EXPECT_EQ(probe_list2(1, table, 1), 0);
	KT_EXPECT_EQ(kt_probe_calls[0], 1);
	KT_EXPECT_EQ(kt_probe_calls[2], 2);
	table[0].status = 0;
	table[2].probe = kt_probe_enxio;
	KT_EXPECT_EQ(probe_list2(2, table, 0), -ENODEV);
	KT_EXPECT_EQ(kt_probe_calls[0], 2);
	KT_EXPECT_EQ(table[0].status, 0);
	/* An empty table finds nothing. */
	KT_EXPECT_EQ(probe_list2(0, &table[3], 1), -ENODEV);
}
