/* The IPv4 level of software segmentation and receive offload: the
 * identifiers, lengths and sums each segment's header gets (running,
 * fixed, or fragment offsets for UDP fragmentation offload), and which
 * received packets GRO refuses to merge.  Transport offloads are stood in
 * for by test entries in free protocol slots, which the tests remove. */
#include <kovra/kselftest.h>
#include "kt_skb.h"
#include <kovra/ip.h>
#include <kovra/protocol.h>
#include <kovra/netdevice.h>
#include <kovra/skbuff.h>
#include <kovra/mm.h>
#include <kovra/err.h>
#include <kovra/string.h>
#include <kovra/byteorder.h>
#include <asm/checksum.h>

#define KT_GSO_MSS 1448
#define KT_GRO_PROTO 253

/* The transport's part: the payload behind an optional header of hlen
 * bytes, cut by the generic segmenter. */
static unsigned int kt_gso_thlen;

static struct sk_buff *kt_gso_segment(struct sk_buff *skb, netdev_features_t features)
{
	if (!pskb_may_pull(skb, kt_gso_thlen))
		return (struct sk_buff *)ERR_PTR(-EINVAL);
	__skb_pull(skb, kt_gso_thlen);
	return skb_segment(skb, features);
}

static const struct net_offload kt_gso_offload = {
	.callbacks = { .gso_segment = kt_gso_segment, .gro_receive = nullptr,
		       .gro_complete = nullptr },
	.flags = 0,
};

/* An IPv4 super-packet of protocol proto: Ethernet and IPv4 headers and
 * thlen transport bytes linear, payload in pages; data at the IPv4
 * header, as the device layer hands it on. */
static struct sk_buff *kt_ip_super(u8 proto, unsigned int thlen, unsigned int payload, u16 id,
				   u16 frag_off, unsigned int gso_size, unsigned int gso_type)
{
	struct sk_buff *skb = alloc_skb(128 + 34 + thlen, GFP_KERNEL);

	if (!skb)
		return nullptr;
	skb_reserve(skb, 128);
	u8 *h = (u8 *)skb_put(skb, 34 + thlen);
	memset(h, 0, 34 + thlen);
	h[12] = 0x08;
	struct iphdr *iph = (struct iphdr *)(h + 14);
	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = 64;
	iph->protocol = proto;
	iph->id = htons(id);
	iph->frag_off = htons(frag_off);
	iph->saddr = htonl(0x0a000001);
	iph->daddr = htonl(0x0a000002);
	iph->tot_len = htons((u16)(20 + thlen + payload));
	ip_send_check(iph);
	if (!kt_skb_add_page_frags(skb, payload)) {
		kfree_skb(skb);
		return nullptr;
	}
	skb_reset_mac_header(skb);
	skb_set_network_header(skb, 14);
	skb->protocol = htons(ETH_P_IP);
	skb_shinfo(skb)->gso_size = (unsigned short)gso_size;
	skb_shinfo(skb)->gso_type = (unsigned short)gso_type;
	__skb_pull(skb, 14);
	memset(skb->cb, 0, sizeof(skb->cb));
	SKB_GSO_CB(skb)->mac_offset = (int)skb_headroom(skb) - 14;
	SKB_GSO_CB(skb)->encap_level = 0;
	return skb;
}

static bool kt_claim(u8 proto, const struct net_offload *off)
{
	return inet_add_offload(off, proto) == 0;
}

KSELFTEST(ipv4_gso_ids_and_lengths)
{
	static const struct {
		const char *name;
		unsigned int gso_type;
		u16 frag_off;
		bool fixed;
	} cases[] = {
		{ "running", SKB_GSO_TCPV4, 0, false },
		{ "running_df", SKB_GSO_TCPV4, IP_DF, false },
		{ "fixed_df", SKB_GSO_TCPV4 | SKB_GSO_TCP_FIXEDID, IP_DF, true },
	};

	if (!kt_claim(IPPROTO_TCP, &kt_gso_offload)) {
		KT_SKIP("protocol 6 has a segmentation offload of its own");
		return;
	}
	kt_gso_thlen = 20;
	for (const auto &c : cases) {
		struct sk_buff *skb = kt_ip_super(IPPROTO_TCP, 20, 5 * KT_GSO_MSS, 100, c.frag_off,
						  KT_GSO_MSS, c.gso_type);

		if (!KT_EXPECT(skb))
			break;
		struct sk_buff *segs = inet_gso_segment(skb, NETIF_F_SG | NETIF_F_HW_CSUM);
		if (!KT_EXPECT(!IS_ERR_OR_NULL(segs))) {
			kfree_skb(skb);
			break;
		}
		unsigned int n = 0;
		for (struct sk_buff *s = segs; s; s = s->next, n++) {
			const struct iphdr *iph = (const struct iphdr *)(skb_mac_header(s) + 14);

			KT_EXPECT_EQ(ntohs(iph->id), c.fixed ? 100u : 100u + n);
			KT_EXPECT_EQ(ntohs(iph->tot_len), 20u + 20 + KT_GSO_MSS);
			KT_EXPECT_EQ(ip_compute_csum(iph, 20), 0);
			KT_EXPECT_EQ(ntohs(iph->frag_off), c.frag_off);
			KT_EXPECT(skb_network_header(s) == (const u8 *)iph);
		}
		KT_EXPECT_EQ(n, 5u);
		kfree_skb_list(segs);
		kfree_skb(skb);
	}

	/* A fixed identifier without DF is refused before any cutting. */
	struct sk_buff *skb = kt_ip_super(IPPROTO_TCP, 20, 5 * KT_GSO_MSS, 100, 0, KT_GSO_MSS,
					  SKB_GSO_TCPV4 | SKB_GSO_TCP_FIXEDID);
	if (KT_EXPECT(skb)) {
		KT_EXPECT_EQ(PTR_ERR(inet_gso_segment(skb, NETIF_F_SG)), -EPROTONOSUPPORT);
		kfree_skb(skb);
	}
	inet_del_offload(&kt_gso_offload, IPPROTO_TCP);
}

KSELFTEST(ipv4_gso_udp_fragments)
{
	/* 4000 bytes on an MTU of 1500: the UDP header and data (3980
	 * bytes) in pieces of 1480, as fragments of one datagram. */
	static const u16 offsets[] = { 0, 185, 370 };
	static const unsigned int lens[] = { 1480, 1480, 1020 };

	if (!kt_claim(IPPROTO_UDP, &kt_gso_offload)) {
		KT_SKIP("protocol 17 has a segmentation offload of its own");
		return;
	}
	kt_gso_thlen = 0;
	struct sk_buff *skb = kt_ip_super(IPPROTO_UDP, 8, 3972, 77, 0, 1480, SKB_GSO_UDP);
	if (KT_EXPECT(skb)) {
		struct sk_buff *segs = inet_gso_segment(skb, NETIF_F_SG | NETIF_F_HW_CSUM);

		if (KT_EXPECT(!IS_ERR_OR_NULL(segs))) {
			unsigned int n = 0;

			for (struct sk_buff *s = segs; s && n < 3; s = s->next, n++) {
				const struct iphdr *iph =
					(const struct iphdr *)(skb_mac_header(s) + 14);
				u16 fo = ntohs(iph->frag_off);

				KT_EXPECT_EQ(fo & IP_OFFSET, offsets[n]);
				KT_EXPECT_EQ(!!(fo & IP_MF), n < 2);
				KT_EXPECT_EQ(ntohs(iph->tot_len), 20 + lens[n]);
				KT_EXPECT_EQ(ntohs(iph->id), 77u);
				KT_EXPECT_EQ(ip_compute_csum(iph, 20), 0);
			}
			KT_EXPECT_EQ(n, 3u);
			kfree_skb_list(segs);
		}
		kfree_skb(skb);
	}
	inet_del_offload(&kt_gso_offload, IPPROTO_UDP);
}

/* GRO: the test transport records that it was reached. */
static int kt_gro_calls;

static struct sk_buff **kt_gro_receive(struct sk_buff **head, struct sk_buff *skb)
{
	kt_gro_calls++;
	return nullptr;
}

static int kt_gro_complete(struct sk_buff *skb, int nhoff)
{
	return 0;
}

static const struct net_offload kt_gro_offload = {
	.callbacks = { .gso_segment = nullptr, .gro_receive = kt_gro_receive,
		       .gro_complete = kt_gro_complete },
	.flags = 0,
};

/* A linear received packet at its IPv4 header: ihl words of header (the
 * options no-operation bytes), then 16 payload bytes. */
static struct sk_buff *kt_gro_pkt(u8 proto, u16 id, u16 frag_off, int ihl,
				  const u8 *inner = nullptr, unsigned int inner_len = 0)
{
	unsigned int hlen = (unsigned int)ihl * 4, plen = inner ? inner_len : 16;
	struct sk_buff *skb = alloc_skb(64 + hlen + plen, GFP_KERNEL);

	if (!skb)
		return nullptr;
	skb_reserve(skb, 64);
	u8 *h = (u8 *)skb_put(skb, hlen + plen);
	memset(h, 1, hlen + plen);
	struct iphdr *iph = (struct iphdr *)h;
	iph->version = 4;
	iph->ihl = (u8)ihl;
	iph->tos = 0;
	iph->ttl = 64;
	iph->protocol = proto;
	iph->id = htons(id);
	iph->frag_off = htons(frag_off);
	iph->saddr = htonl(0x0a000002);
	iph->daddr = htonl(0x0a000001);
	iph->tot_len = htons((u16)(hlen + plen));
	if (inner)
		memcpy(h + hlen, inner, inner_len);
	ip_send_check(iph);
	memset(skb->cb, 0, sizeof(skb->cb));
	NAPI_GRO_CB(skb)->is_atomic = 1;
	NAPI_GRO_CB(skb)->count = 1;
	NAPI_GRO_CB(skb)->same_flow = 1;
	return skb;
}

/* One arrival against one held packet: the arrival's flush and the held
 * packet's flush_id. */
static void kt_gro_one(struct sk_buff *held, struct sk_buff *skb, u16 *flush, u16 *held_flush_id)
{
	struct sk_buff *head = held;

	if (held)
		held->next = nullptr;
	inet_gro_receive(&head, skb);
	*flush = NAPI_GRO_CB(skb)->flush;
	*held_flush_id = held ? NAPI_GRO_CB(held)->flush_id : 0;
}

KSELFTEST(ipv4_gro_refuses_options_and_fragments)
{
	static const struct {
		const char *name;
		int ihl;
		u16 frag_off;
		bool merges;
	} cases[] = {
		{ "plain", 5, 0, true },
		{ "df", 5, IP_DF, true },
		{ "options", 6, 0, false },
		{ "first_fragment", 5, IP_MF, false },
		{ "later_fragment", 5, 10, false },
	};

	if (!kt_claim(KT_GRO_PROTO, &kt_gro_offload)) {
		KT_SKIP("protocol 253 is taken");
		return;
	}
	for (const auto &c : cases) {
		struct sk_buff *held = kt_gro_pkt(KT_GRO_PROTO, 1, c.frag_off, 5);
		struct sk_buff *skb = kt_gro_pkt(KT_GRO_PROTO, 2, c.frag_off, c.ihl);
		u16 flush, fid;

		if (!KT_EXPECT(held && skb)) {
			kfree_skb(held);
			kfree_skb(skb);
			break;
		}
		kt_gro_calls = 0;
		kt_gro_one(held, skb, &flush, &fid);
		if (c.merges) {
			KT_EXPECT_EQ(flush, 0);
			KT_EXPECT_EQ(kt_gro_calls, 1);
			/* Consecutive: nothing to judge, except that an atomic
			 * pair keeps the plain difference. */
			KT_EXPECT_EQ(fid, (c.frag_off & IP_DF) ? 1 : 0);
		} else {
			KT_EXPECT(flush != 0);
		}
		kfree_skb(held);
		kfree_skb(skb);
	}

	/* Identifiers 7 then 9: not consecutive.  With DF on both and the
	 * held packet atomic, the difference is kept for the transport. */
	struct sk_buff *held = kt_gro_pkt(KT_GRO_PROTO, 7, 0, 5);
	struct sk_buff *skb = kt_gro_pkt(KT_GRO_PROTO, 9, 0, 5);
	u16 flush, fid;
	if (KT_EXPECT(held && skb)) {
		NAPI_GRO_CB(held)->is_atomic = 0;
		kt_gro_one(held, skb, &flush, &fid);
		KT_EXPECT_EQ(fid, 0xFFFF);
	}
	kfree_skb(held);
	kfree_skb(skb);
	held = kt_gro_pkt(KT_GRO_PROTO, 7, IP_DF, 5);
	skb = kt_gro_pkt(KT_GRO_PROTO, 9, IP_DF, 5);
	if (KT_EXPECT(held && skb)) {
		kt_gro_one(held, skb, &flush, &fid);
		KT_EXPECT_EQ(fid, 2);
		KT_EXPECT_EQ(flush, 0);
	}
	kfree_skb(held);
	kfree_skb(skb);

	/* IP-in-IP inside IP-in-IP: the second level flushes before the
	 * innermost transport is reached. */
	u8 inner2[20 + 16], inner1[20 + sizeof(inner2)];
	struct sk_buff *in2 = kt_gro_pkt(KT_GRO_PROTO, 3, 0, 5);
	struct sk_buff *in1 = nullptr;
	if (in2) {
		memcpy(inner2, in2->data, sizeof(inner2));
		kfree_skb(in2);
		in1 = kt_gro_pkt(IPPROTO_IPIP, 4, 0, 5, inner2, sizeof(inner2));
	}
	if (in1) {
		memcpy(inner1, in1->data, sizeof(inner1));
		kfree_skb(in1);
		skb = kt_gro_pkt(IPPROTO_IPIP, 5, 0, 5, inner1, sizeof(inner1));
		if (KT_EXPECT(skb)) {
			kt_gro_calls = 0;
			kt_gro_one(nullptr, skb, &flush, &fid);
			KT_EXPECT(flush != 0);
			KT_EXPECT_EQ(kt_gro_calls, 0);
			kfree_skb(skb);
		}
		/* One level deep is parsed through to the transport. */
		skb = kt_gro_pkt(IPPROTO_IPIP, 6, 0, 5, inner2, sizeof(inner2));
		if (KT_EXPECT(skb)) {
			kt_gro_calls = 0;
			kt_gro_one(nullptr, skb, &flush, &fid);
			KT_EXPECT_EQ(kt_gro_calls, 1);
			kfree_skb(skb);
		}
	}
	inet_del_offload(&kt_gro_offload, KT_GRO_PROTO);
}
