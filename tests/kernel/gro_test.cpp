/* Generic receive offload on a driver double that is never registered:
 * a test protocol whose offload merges packets carrying one flow id, the
 * held-list limit, the flush; and in the image, software segmentation
 * of a TCP super-packet, VLAN tag moves and the cached flow hash. */
#include <kovra/kselftest.h>
#include "kt_skb.h"
#include "kt_netdev.h"
#include <kovra/netdevice.h>
#include <kovra/skbuff.h>
#include <kovra/mm.h>
#include <kovra/err.h>
#include <kovra/string.h>
#include <kovra/byteorder.h>
#include <kovra/if_vlan.h>
#include <kovra/flow_dissector.h>

/* The local experimental EtherType: no real handler claims it. */
#define KT_GRO_PROTO 0x88B5

static int kt_completed;

/* Payload starts with a 16-bit flow id; packets of one id merge. */
static struct sk_buff **kt_gro_receive(struct sk_buff **head, struct sk_buff *skb)
{
	u16 id;

	memcpy(&id, skb->data + NAPI_GRO_CB(skb)->data_offset, sizeof(id));
	for (struct sk_buff **pp = head; *pp; pp = &(*pp)->next) {
		struct sk_buff *p = *pp;
		u16 pid;

		if (!NAPI_GRO_CB(p)->same_flow)
			continue;
		memcpy(&pid, p->data, sizeof(pid));
		if (pid != id) {
			NAPI_GRO_CB(p)->same_flow = 0;
			continue;
		}
		NAPI_GRO_CB(skb)->data_offset += 4;
		if (skb_gro_receive(pp, skb))
			NAPI_GRO_CB(skb)->flush = 1;
		return nullptr;
	}
	NAPI_GRO_CB(skb)->data_offset += 4;
	return nullptr;
}

static int kt_gro_complete(struct sk_buff *skb, int nhoff)
{
	kt_completed++;
	return 0;
}

static struct packet_offload kt_offload = {
	.type = htons(KT_GRO_PROTO),
	.priority = 10,
	.callbacks = { .gro_receive = kt_gro_receive, .gro_complete = kt_gro_complete },
};

static struct sk_buff *kt_frame(struct net_device *dev, u16 id, unsigned int payload,
				u16 vlan_tci = 0)
{
	struct sk_buff *skb = alloc_skb(64 + 14 + 4 + payload, GFP_KERNEL);
	u8 *p;

	if (!skb)
		return nullptr;
	skb_reserve(skb, 64);
	p = (u8 *)skb_put(skb, 14 + 4 + payload);
	memset(p, 0, 14 + 4 + payload);
	p[0] = 0x02;
	p[12] = KT_GRO_PROTO >> 8;
	p[13] = KT_GRO_PROTO & 0xff;
	memcpy(p + 14, &id, sizeof(id));
	skb->dev = dev;
	skb_reset_mac_header(skb);
	skb_pull(skb, 14);
	skb->protocol = htons(KT_GRO_PROTO);
	skb->hash = id;		/* the flow hash GRO compares first */
	skb->vlan_tci = vlan_tci;
	return skb;
}

/* The flow ids held, newest first. */
static int kt_held(struct napi_struct *napi, u16 *ids, int max)
{
	int n = 0;

	for (struct sk_buff *p = napi->gro_list; p && n < max; p = p->next)
		memcpy(&ids[n++], p->data, sizeof(u16));
	return n;
}

KSELFTEST(gro_merge_hold_and_flush)
{
	struct net_device *dev = kt_netdev_alloc("gro%d", nullptr);
	struct napi_struct napi;
	u16 ids[16];

	if (!KT_EXPECT(dev))
		return;
	dev->features |= NETIF_F_GRO;
	dev->hard_header_len = 14;
	memset(&napi, 0, sizeof(napi));
	napi.dev = dev;
	napi.napi_id = 600;
	dev_add_offload(&kt_offload);
	kt_completed = 0;

	/* Two of flow 1 merge; the second, with a linear head, is chained
	 * onto the first. */
	struct sk_buff *a = kt_frame(dev, 1, 100);
	KT_EXPECT_EQ(napi_gro_receive(&napi, a), GRO_HELD);
	struct sk_buff *b = kt_frame(dev, 1, 100);
	KT_EXPECT_EQ(napi_gro_receive(&napi, b), GRO_MERGED);
	KT_EXPECT(skb_shinfo(a)->frag_list == b);
	KT_EXPECT_EQ(napi.gro_count, 1u);
	KT_EXPECT_EQ(NAPI_GRO_CB(a)->count, 2);
	KT_EXPECT_EQ(a->len, 4u + 100 + 100);
	KT_EXPECT_EQ(a->napi_id, 600u);
	/* Another VLAN is another flow. */
	KT_EXPECT_EQ(napi_gro_receive(&napi, kt_frame(dev, 1, 100, 0x1005)), GRO_HELD);
	KT_EXPECT_EQ(napi.gro_count, 2u);

	/* Flows 2..9: at eight held, the ninth completes the oldest. */
	for (u16 id = 2; id <= 8; id++)
		napi_gro_receive(&napi, kt_frame(dev, id, 50));
	KT_EXPECT_EQ(napi.gro_count, 8u);
	KT_EXPECT_EQ(kt_completed, 1);	/* the merged flow 1 went first */
	KT_EXPECT_EQ(kt_held(&napi, ids, 16), 8);
	KT_EXPECT_EQ(ids[7], 1);	/* the VLAN one, now oldest */
	KT_EXPECT_EQ(napi_gro_receive(&napi, kt_frame(dev, 9, 50)), GRO_HELD);
	KT_EXPECT_EQ(napi.gro_count, 8u);
	KT_EXPECT_EQ(kt_held(&napi, ids, 16), 8);
	KT_EXPECT_EQ(ids[0], 9);
	KT_EXPECT_EQ(ids[7], 2);

	/* A held packet's gso_size is its payload past the parsed
	 * headers; the flush completes the rest without merging. */
	struct sk_buff *lone = napi.gro_list;
	KT_EXPECT_EQ(skb_shinfo(lone)->gso_size, 50u);
	napi_gro_flush(&napi, false);
	KT_EXPECT_EQ(napi.gro_count, 0u);
	KT_EXPECT(!napi.gro_list);
	KT_EXPECT_EQ(kt_completed, 1);

	/* Without the GRO feature nothing is held. */
	dev->features &= ~NETIF_F_GRO;
	KT_EXPECT_EQ(napi_gro_receive(&napi, kt_frame(dev, 1, 10)), GRO_DROP);
	KT_EXPECT_EQ(napi.gro_count, 0u);

	/* A frags packet too short for an Ethernet header is recycled. */
	dev->features |= NETIF_F_GRO;
	struct sk_buff *f = napi_get_frags(&napi);
	if (KT_EXPECT(f)) {
		skb_put(f, 10);
		KT_EXPECT_EQ(napi_gro_frags(&napi), GRO_DROP);
		KT_EXPECT(napi.skb == f);
		KT_EXPECT_EQ(f->len, 0u);
		KT_EXPECT_EQ(skb_headroom(f), (unsigned int)SKB_RX_HEADROOM);
		kfree_skb(napi.skb);
		napi.skb = nullptr;
	}

	dev_remove_offload(&kt_offload);
	free_netdev(dev);
}

KSELFTEST(gro_merge_limit)
{
	struct sk_buff *p = alloc_skb(65000, GFP_KERNEL), *skb = alloc_skb(600, GFP_KERNEL);

	if (!KT_EXPECT(p && skb)) {
		kfree_skb(p);
		kfree_skb(skb);
		return;
	}
	skb_put(p, 65000);
	skb_put(skb, 600);
	memset(p->cb, 0, sizeof(p->cb));
	memset(skb->cb, 0, sizeof(skb->cb));
	NAPI_GRO_CB(p)->last = p;
	NAPI_GRO_CB(p)->count = 1;
	struct sk_buff *head = p;
	KT_EXPECT_EQ(skb_gro_receive(&head, skb), -E2BIG);
	KT_EXPECT_EQ(p->len, 65000u);
	kfree_skb(p);
	kfree_skb(skb);
}

/* A TCP/IPv4 super-packet: 54 header bytes, payload in pages. */
static struct sk_buff *kt_super(unsigned int payload)
{
	struct sk_buff *skb = alloc_skb(128 + 54, GFP_KERNEL);

	if (!skb)
		return nullptr;
	skb_reserve(skb, 128);
	u8 *h = (u8 *)skb_put(skb, 54);
	memset(h, 0, 54);
	h[12] = 0x08;
	h[14] = 0x45;
	h[14 + 9] = 6;
	h[34 + 12] = 0x50;
	if (!kt_skb_add_page_frags(skb, payload)) {
		kfree_skb(skb);
		return nullptr;
	}
	skb_reset_mac_header(skb);
	skb_set_network_header(skb, 14);
	skb_set_transport_header(skb, 34);
	skb->protocol = htons(0x0800);
	skb_shinfo(skb)->gso_size = 1448;
	skb_shinfo(skb)->gso_type = SKB_GSO_TCPV4;
	__skb_pull(skb, 54);
	return skb;
}

KSELFTEST(gso_segment_counts)
{
	static const struct {
		unsigned int payload, segs, last;
	} cases[] = { { 14480, 10, 1448 }, { 14481, 11, 1 } };

	for (const auto &c : cases) {
		struct sk_buff *skb = kt_super(c.payload);

		if (!KT_EXPECT(skb))
			return;
		struct sk_buff *segs = skb_segment(skb, NETIF_F_SG | NETIF_F_HW_CSUM);
		if (!KT_EXPECT(!IS_ERR(segs))) {
			kfree_skb(skb);
			return;
		}
		unsigned int n = 0, total = 0;
		for (struct sk_buff *s = segs; s; s = s->next) {
			n++;
			total += s->len - 54;
			KT_EXPECT_EQ(memcmp(s->data, skb->data, 54), 0);
		}
		KT_EXPECT_EQ(n, c.segs);
		KT_EXPECT_EQ(total, c.payload);
		KT_EXPECT_EQ(segs->prev->len, 54 + c.last);
		kfree_skb_list(segs);
		kfree_skb(skb);
	}
}

KSELFTEST(gso_vlan_tag_moves)
{
	struct sk_buff *skb = alloc_skb(64 + 40, GFP_KERNEL);
	static const u8 frame[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
				    0x88, 0xa8, 0x00, 0x64, 0x81, 0x00, 0x20, 0x05,
				    0x08, 0x00, 0x45, 0x00 };

	if (!KT_EXPECT(skb))
		return;
	skb_reserve(skb, 64);
	memcpy(skb_put(skb, sizeof(frame)), frame, sizeof(frame));
	skb_reset_mac_header(skb);
	skb->protocol = htons(ETH_P_8021AD);

	/* The outer tag goes, the inner one becomes the accelerated tag. */
	KT_EXPECT_EQ(skb_vlan_pop(skb), 0);
	KT_EXPECT(skb_vlan_tag_present(skb));
	KT_EXPECT_EQ(skb_vlan_tag_get(skb), 0x2005);
	KT_EXPECT(skb->protocol == htons(ETH_P_IP));
	KT_EXPECT_EQ(skb->len, 16u);
	/* Pushing another writes the accelerated one back into the frame. */
	KT_EXPECT_EQ(skb_vlan_push(skb, htons(ETH_P_8021AD), 0x64), 0);
	KT_EXPECT_EQ(skb->len, 20u);
	KT_EXPECT_EQ(skb->data[12], 0x81);
	KT_EXPECT_EQ(skb->data[15], 0x05);
	KT_EXPECT_EQ(skb_vlan_tag_get(skb), 0x64);
	kfree_skb(skb);
}

KSELFTEST(gso_flow_hash_cached)
{
	/* A UDP/IPv4 datagram and its reply hash alike (symmetric), and the
	 * packet's own hash is cached with an L4 mark. */
	static const u8 fwd[] = { 0x45, 0, 0, 28, 0, 0, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1,
				  10, 0, 0, 2, 0x04, 0xd2, 0x00, 0x35, 0, 8, 0, 0 };
	static const u8 rev[] = { 0x45, 0, 0, 28, 0, 0, 0, 0, 64, 17, 0, 0, 10, 0, 0, 2,
				  10, 0, 0, 1, 0x00, 0x35, 0x04, 0xd2, 0, 8, 0, 0 };
	struct sk_buff *a = alloc_skb(64 + sizeof(fwd), GFP_KERNEL);
	struct sk_buff *b = alloc_skb(64 + sizeof(rev), GFP_KERNEL);

	if (!KT_EXPECT(a && b)) {
		kfree_skb(a);
		kfree_skb(b);
		return;
	}
	skb_reserve(a, 64);
	skb_reserve(b, 64);
	memcpy(skb_put(a, sizeof(fwd)), fwd, sizeof(fwd));
	memcpy(skb_put(b, sizeof(rev)), rev, sizeof(rev));
	skb_reset_network_header(a);
	skb_reset_network_header(b);
	a->protocol = b->protocol = htons(ETH_P_IP);

	KT_EXPECT_EQ(__skb_get_hash_symmetric(a), __skb_get_hash_symmetric(b));
	u32 h = skb_get_hash(a);
	KT_EXPECT(h != 0);
	KT_EXPECT(a->sw_hash && a->l4_hash);
	KT_EXPECT_EQ(skb_get_hash(b), h);
	struct flow_keys k;
	KT_EXPECT(skb_flow_dissect_flow_keys(a, &k, 0));
	KT_EXPECT_EQ(k.control.thoff, 20);
	KT_EXPECT_EQ(k.basic.ip_proto, 17);
	kfree_skb(a);
	kfree_skb(b);
}
