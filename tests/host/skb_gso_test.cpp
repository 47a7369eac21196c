/* Software segmentation of TCP super-packets, the GRO merge of a packet
 * onto a held one, VLAN tag moves, and the segment-size checks; every
 * test gives back all it allocated. */
#include "skb_fixture.h"
#include <kovra/netdevice.h>
#include <kovra/if_vlan.h>
#include <kovra/byteorder.h>
#include <kovra/sock.h>
#include <kovra/err.h>

namespace kovra {

/* Stand-ins: the socket release the segmenter compares against, and the
 * transmit path's protocol lookup. */
void sock_wfree(struct sk_buff *skb) {}
__be16 skb_network_protocol(struct sk_buff *skb, int *depth)
{
	*depth = ETH_HLEN;
	return skb->protocol;
}

} // namespace kovra

using namespace kovra;

namespace {

constexpr unsigned HDR = 14 + 20 + 20;

class Gso : public SkbTest {
protected:
	/* A TCP/IPv4 super-packet: headers linear, payload over pages (or
	 * linear too), data at the payload as the TCP layer hands it down. */
	struct sk_buff *super(unsigned payload, unsigned mss, std::vector<u8> &flat,
			      bool linear_payload = false)
	{
		skb_layout l;
		l.headroom = 64;
		l.linear = HDR + (linear_payload ? payload : 0);
		for (unsigned left = linear_payload ? 0 : payload; left;) {
			unsigned n = std::min<unsigned>(left, 4000u);
			l.frags.push_back({ 50, n });
			left -= n;
		}
		struct sk_buff *skb = skb_build(l, flat);
		skb_reset_mac_header(skb);
		skb_set_network_header(skb, 14);
		skb_set_transport_header(skb, 34);
		skb->data[12] = 0x08;
		skb->data[13] = 0x00;
		skb->data[34 + 12] = 0x50;	/* TCP header length 20 */
		flat[12] = 0x08;
		flat[13] = 0x00;
		flat[34 + 12] = 0x50;
		skb->protocol = htons(ETH_P_IP);
		skb_shinfo(skb)->gso_size = mss;
		skb_shinfo(skb)->gso_type = SKB_GSO_TCPV4;
		skb_shinfo(skb)->gso_segs = DIV_ROUND_UP(payload, mss);
		__skb_pull(skb, HDR);
		return skb;
	}
};

TEST_F(Gso, SegmentsCarryHeadersAndPayload)
{
	struct {
		unsigned payload, mss;
		netdev_features_t features;
		unsigned nsegs;
	} cases[] = {
		{ 14480, 1448, NETIF_F_SG | NETIF_F_HW_CSUM, 10 },
		{ 14481, 1448, NETIF_F_SG | NETIF_F_HW_CSUM, 11 },
		{ 14481, 1448, NETIF_F_SG | NETIF_F_IP_CSUM, 11 },
		{ 3000, 1448, 0, 3 },			/* no SG: linear copies */
		{ 3000, 1448, NETIF_F_SG, 3 },		/* no checksum help */
		{ 1000, 1448, NETIF_F_SG | NETIF_F_HW_CSUM, 1 },
	};
	for (auto &c : cases) {
		for (bool lin : { false, true }) {
			SCOPED_TRACE(testing::Message() << c.payload << "/" << c.mss << " features "
							<< c.features << (lin ? " linear" : ""));
			std::vector<u8> flat;
			struct sk_buff *skb = super(c.payload, c.mss, flat, lin);
			struct sk_buff *segs = skb_segment(skb, c.features);

			ASSERT_FALSE(IS_ERR(segs));
			unsigned n = 0, off = HDR;
			struct sk_buff *last = nullptr;
			for (struct sk_buff *s = segs; s; s = s->next, n++) {
				unsigned want = std::min<unsigned>(c.mss, c.payload - (off - HDR));
				ASSERT_EQ(s->len, HDR + want);
				std::vector<u8> got = skb_flat(s);
				EXPECT_TRUE(std::equal(got.begin(), got.begin() + HDR, flat.begin()));
				EXPECT_TRUE(std::equal(got.begin() + HDR, got.end(), flat.begin() + off));
				EXPECT_EQ(skb_mac_header(s), s->data);
				EXPECT_EQ(skb_network_offset(s), 14);
				if (!(c.features & NETIF_F_SG))
					EXPECT_EQ(s->data_len, 0u);
				if (!can_checksum_protocol(c.features, htons(ETH_P_IP))) {
					EXPECT_EQ(s->ip_summed, CHECKSUM_NONE);
					EXPECT_EQ(SKB_GSO_CB(s)->csum,
						  csum_partial(got.data() + HDR, (int)want, 0));
					EXPECT_EQ(SKB_GSO_CB(s)->csum_start, skb_headroom(s) + HDR);
				}
				off += want;
				last = s;
			}
			EXPECT_EQ(n, c.nsegs);
			EXPECT_EQ(off, HDR + c.payload);
			EXPECT_EQ(segs->prev, last);
			/* The super-packet stays the caller's, pushed to its MAC
			 * header. */
			EXPECT_EQ(skb->len, HDR + c.payload);
			kfree_skb_list(segs);
			kfree_skb(skb);
		}
	}
	expect_all_freed();
}

TEST_F(Gso, PartialSegmentsCarrySeveral)
{
	struct {
		unsigned payload;
		unsigned nsegs, first_segs, last_gso_size;
	} cases[] = {
		{ 10000, 1, 10, 1000 },
		{ 10500, 2, 10, 0 },
		{ 25500, 2, 25, 0 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.payload);
		std::vector<u8> flat;
		struct sk_buff *skb = super(c.payload, 1000, flat);
		struct sk_buff *segs = skb_segment(skb, NETIF_F_SG | NETIF_F_HW_CSUM |
							NETIF_F_GSO_PARTIAL);

		ASSERT_FALSE(IS_ERR(segs));
		unsigned n = 0;
		struct sk_buff *s;
		for (s = segs; s; s = s->next, n++) {
			EXPECT_EQ(skb_shinfo(s)->gso_type & SKB_GSO_PARTIAL, (unsigned)SKB_GSO_PARTIAL);
			if (s->next)
				EXPECT_EQ(skb_shinfo(s)->gso_segs, c.first_segs);
		}
		EXPECT_EQ(n, c.nsegs);
		EXPECT_EQ(skb_shinfo(segs->prev)->gso_size, c.last_gso_size);
		kfree_skb_list(segs);
		kfree_skb(skb);
	}
	expect_all_freed();
}

TEST_F(Gso, SocketMemoryFollowsLastSegment)
{
	std::vector<u8> flat;
	struct sk_buff *skb = super(4000, 1448, flat);
	struct sock *owner = (struct sock *)0x1000;
	unsigned int ts = skb->truesize;

	skb->sk = owner;
	skb->destructor = sock_wfree;
	struct sk_buff *segs = skb_segment(skb, NETIF_F_SG | NETIF_F_HW_CSUM);
	ASSERT_FALSE(IS_ERR(segs));
	EXPECT_EQ(segs->prev->destructor, sock_wfree);
	EXPECT_EQ(segs->prev->sk, owner);
	EXPECT_EQ(segs->prev->truesize, ts);
	EXPECT_EQ(skb->destructor, nullptr);
	EXPECT_EQ(segs->destructor, nullptr);
	for (struct sk_buff *s = segs; s; s = s->next)
		s->sk = nullptr, s->destructor = nullptr;
	kfree_skb_list(segs);
	kfree_skb(skb);
	expect_all_freed();
}

TEST_F(Gso, NoNetworkProtocolIsInvalid)
{
	std::vector<u8> flat;
	struct sk_buff *skb = super(3000, 1448, flat);

	skb->protocol = 0;
	EXPECT_EQ(PTR_ERR(skb_segment(skb, NETIF_F_SG)), -EINVAL);
	kfree_skb(skb);
	expect_all_freed();
}

TEST_F(Gso, ValidateMtu)
{
	std::vector<u8> flat;
	struct sk_buff *skb = super(3000, 1448, flat);

	/* Network seglen: IP 20 + TCP 20 + 1448. */
	EXPECT_EQ(skb_gso_transport_seglen(skb), 1468u);
	EXPECT_TRUE(skb_gso_validate_mtu(skb, 1488));
	EXPECT_FALSE(skb_gso_validate_mtu(skb, 1487));
	kfree_skb(skb);

	/* Segments by frag-list buffer: each checked by its own length. */
	skb_layout l;
	l.linear = HDR;
	l.list = { 1000, 1400 };
	flat.clear();
	skb = skb_build(l, flat);
	skb_reset_mac_header(skb);
	skb_set_network_header(skb, 14);
	skb_set_transport_header(skb, 34);
	skb->data[34 + 12] = 0x50;
	skb_shinfo(skb)->gso_size = GSO_BY_FRAGS;
	skb_shinfo(skb)->gso_type = SKB_GSO_TCPV4;
	EXPECT_TRUE(skb_gso_validate_mtu(skb, 40 + 1400));
	EXPECT_FALSE(skb_gso_validate_mtu(skb, 40 + 1399));
	kfree_skb(skb);
	expect_all_freed();
}

class GroMerge : public SkbTest {
protected:
	/* A packet of len bytes, hdr of them linear, GRO offset at hdr. */
	struct sk_buff *pkt(unsigned hdr, unsigned payload, std::vector<u8> &flat)
	{
		skb_layout l;
		l.linear = hdr;
		for (unsigned left = payload; left;) {
			unsigned n = std::min<unsigned>(left, 4000u);
			l.frags.push_back({ 0, n });
			left -= n;
		}
		struct sk_buff *skb = skb_build(l, flat);
		memset(skb->cb, 0, sizeof(skb->cb));
		NAPI_GRO_CB(skb)->data_offset = hdr;
		NAPI_GRO_CB(skb)->last = skb;
		NAPI_GRO_CB(skb)->count = 1;
		return skb;
	}
};

TEST_F(GroMerge, TooLargeIsRefused)
{
	std::vector<u8> f1, f2;
	struct sk_buff *p = pkt(40, 64960, f1), *skb = pkt(40, 600, f2);

	ASSERT_EQ(p->len, 65000u);
	struct sk_buff *head = p;
	EXPECT_EQ(skb_gro_receive(&head, skb), -E2BIG);
	EXPECT_EQ(NAPI_GRO_CB(p)->count, 1);
	EXPECT_EQ(p->len, 65000u);
	kfree_skb(p);
	kfree_skb(skb);
	expect_all_freed();
}

TEST_F(GroMerge, FragmentsMoveThenChain)
{
	std::vector<u8> fp, f;
	struct sk_buff *p = pkt(40, 1000, fp);
	struct sk_buff *head = p;
	std::vector<u8> want(fp);
	std::vector<struct sk_buff *> chained;

	/* Payload only in fragments: moved while slots last (17), then
	 * the packet is chained on the frag list, and later ones move
	 * their fragments to the chained one. */
	for (int n = 0; n < 20; n++) {
		f.clear();
		struct sk_buff *skb = pkt(40, 1000, f);
		unsigned before = p->len;

		ASSERT_EQ(skb_gro_receive(&head, skb), 0);
		EXPECT_TRUE(NAPI_GRO_CB(skb)->same_flow);
		EXPECT_EQ(p->len, before + 1000);
		want.insert(want.end(), f.begin() + 40, f.end());
		if (NAPI_GRO_CB(skb)->free == NAPI_GRO_FREE) {
			EXPECT_EQ(skb->len, 40u);
			kfree_skb(skb);
		} else {
			EXPECT_EQ(NAPI_GRO_CB(p)->last, skb);
			chained.push_back(skb);
		}
	}
	EXPECT_EQ(skb_shinfo(p)->nr_frags, 17);
	ASSERT_EQ(chained.size(), 1u);
	EXPECT_EQ(skb_shinfo(chained[0])->nr_frags, 4);
	EXPECT_EQ(chained[0]->len, 4000u);
	EXPECT_EQ(NAPI_GRO_CB(p)->count, 21);
	EXPECT_EQ(skb_flat(p), want);
	kfree_skb(p);
	expect_all_freed();
}

TEST_F(GroMerge, PageFragmentHeadIsStolen)
{
	std::vector<u8> fp;
	struct sk_buff *p = pkt(40, 1000, fp);
	struct sk_buff *head = p;

	/* A packet whose head is a page fragment with payload in it. */
	void *data = netdev_alloc_frag(2048);
	struct sk_buff *skb = build_skb(data, 2048);
	u8 *b = (u8 *)skb_put(skb, 540);
	for (int i = 0; i < 540; i++)
		b[i] = (u8)i;
	memset(skb->cb, 0, sizeof(skb->cb));
	NAPI_GRO_CB(skb)->data_offset = 40;
	ASSERT_TRUE(skb->head_frag);

	ASSERT_EQ(skb_gro_receive(&head, skb), 0);
	EXPECT_EQ(NAPI_GRO_CB(skb)->free, NAPI_GRO_FREE_STOLEN_HEAD);
	EXPECT_EQ(p->len, 1040u + 500);
	std::vector<u8> got = skb_flat(p);
	for (int i = 0; i < 500; i++)
		ASSERT_EQ(got[1040 + i], (u8)(40 + i));
	/* Only the head record goes; the data now belongs to p.  (The
	 * fragment cache keeps its pages, so only objects are counted.) */
	kfree_skbmem(skb);
	kfree_skb(p);
	EXPECT_EQ(skb_host.kmalloc_live, kmalloc_base);
	EXPECT_EQ(skb_host.cache_live, cache_base);
}

class Vlan : public SkbTest {};

/* An Ethernet frame with tags (proto, tci) pairs, then type and payload. */
static struct sk_buff *tagged(std::vector<std::pair<u16, u16>> tags, u16 type,
			      std::vector<u8> tail = { 0x45, 0, 0, 20 })
{
	struct sk_buff *skb = alloc_skb(64 + 64, GFP_KERNEL);
	skb_reserve(skb, 64);
	u8 *p = (u8 *)skb_put(skb, 12);
	for (int i = 0; i < 12; i++)
		p[i] = (u8)(i + 1);
	for (auto &t : tags) {
		u8 *q = (u8 *)skb_put(skb, 4);
		q[0] = t.first >> 8, q[1] = t.first, q[2] = t.second >> 8, q[3] = t.second;
	}
	u8 *q = (u8 *)skb_put(skb, 2);
	q[0] = type >> 8, q[1] = type;
	memcpy(skb_put(skb, tail.size()), tail.data(), tail.size());
	skb_reset_mac_header(skb);
	skb->protocol = htons(tags.empty() ? type : tags[0].first);
	return skb;
}

TEST_F(Vlan, PopTwoTagsAcceleratesInner)
{
	struct sk_buff *skb = tagged({ { 0x88A8, 0x0064 }, { 0x8100, 0x2005 } }, 0x0800);

	ASSERT_EQ(skb_vlan_pop(skb), 0);
	EXPECT_TRUE(skb_vlan_tag_present(skb));
	EXPECT_EQ(skb->vlan_proto, htons(0x8100));
	EXPECT_EQ(skb_vlan_tag_get(skb), 0x2005);
	EXPECT_EQ(skb->protocol, htons(0x0800));
	EXPECT_EQ(skb->len, 14u + 4);
	for (int i = 0; i < 12; i++)
		EXPECT_EQ(skb->data[i], i + 1);
	EXPECT_EQ(skb->data[12], 0x08);
	kfree_skb(skb);
	expect_all_freed();
}

TEST_F(Vlan, EncapsulatedLengthRules)
{
	struct {
		u16 encap;
		std::vector<u8> tail;
		u16 proto;
	} cases[] = {
		{ 0x0050, { 0xFF, 0xFF, 0, 0 }, 0x0001 },
		{ 0x0050, { 0xAA, 0xAA, 0, 0 }, 0x0004 },
		{ 0x0800, { 0x45, 0, 0, 0 }, 0x0800 },
	};
	for (auto &c : cases) {
		/* Receive side: data after the Ethernet header. */
		struct sk_buff *skb = tagged({ { 0x8100, 0x0007 } }, c.encap, c.tail);
		__skb_pull(skb, ETH_HLEN);
		skb = skb_vlan_untag(skb);
		ASSERT_NE(skb, nullptr);
		EXPECT_EQ(skb->protocol, htons(c.proto));
		EXPECT_EQ(skb_vlan_tag_get(skb), 7);
		EXPECT_EQ(skb->data - skb_mac_header(skb), ETH_HLEN);
		EXPECT_EQ(skb_mac_header(skb)[0], 1);
		EXPECT_EQ(skb_network_header(skb), skb->data);
		kfree_skb(skb);
	}
	expect_all_freed();
}

TEST_F(Vlan, PushWritesAcceleratedTagIntoFrame)
{
	struct sk_buff *skb = tagged({}, 0x0800);

	ASSERT_EQ(skb_vlan_push(skb, htons(0x8100), 10), 0);
	EXPECT_EQ(skb->len, 18u);	/* nothing in the frame yet */
	ASSERT_EQ(skb_vlan_push(skb, htons(0x88A8), 20), 0);
	EXPECT_EQ(skb->len, 22u);
	EXPECT_EQ(skb->data[12], 0x81);
	EXPECT_EQ(skb->data[15], 10);
	EXPECT_EQ(skb->data[0], 1);
	EXPECT_EQ(skb->protocol, htons(0x8100));
	EXPECT_EQ(skb->vlan_proto, htons(0x88A8));
	EXPECT_EQ(skb_vlan_tag_get(skb), 20);
	kfree_skb(skb);

	/* Misplaced data: refused with a warning. */
	skb = tagged({ { 0x8100, 1 } }, 0x0800);
	__skb_pull(skb, 2);
	int warns = host_warn_count;
	u16 tci;
	EXPECT_EQ(__skb_vlan_pop(skb, &tci), -EINVAL);
	EXPECT_EQ(host_warn_count, warns + 1);
	kfree_skb(skb);
	expect_all_freed();
}

} // namespace
