/* Packet buffers with data in fragments and frag lists: checksums and
 * copies over random layouts against the flat bytes, pulling, trimming,
 * splitting, shifting, coalescing and carving, and the partial-checksum
 * set-up of IPv4 and IPv6 packets. */
#include "skb_fixture.h"
#include <kovra/checksum.h>
#include <kovra/errno.h>
#include <kovra/in.h>

using namespace kovra;

namespace {

static u16 fold(__wsum s)
{
	return (u16)~csum_fold(s);
}

TEST_F(SkbTest, ChecksumAndCopiesOverRandomLayoutsMatchTheFlatBytes)
{
	std::mt19937 rng(88);

	for (int round = 0; round < 200; round++) {
		std::vector<u8> flat;
		skb_layout l = skb_random_layout(rng);
		struct sk_buff *skb = skb_build(l, flat);

		ASSERT_EQ(skb->len, flat.size());
		ASSERT_EQ(skb_flat(skb), flat);
		for (int k = 0; k < 8; k++) {
			int off = flat.empty() ? 0 : rng() % flat.size();
			int len = flat.size() - off ? rng() % (flat.size() - off + 1) : 0;
			__wsum want = csum_partial(flat.data() + off, len, 0);
			std::vector<u8> out(len + 1);

			ASSERT_EQ(fold(skb_checksum(skb, off, len, 0)), fold(want))
				<< "round " << round << " off " << off << " len " << len;
			__wsum copied = skb_copy_and_csum_bits(skb, off, out.data(), len, 0);
			ASSERT_EQ(fold(copied), fold(want));
			ASSERT_EQ(memcmp(out.data(), flat.data() + off, len), 0);

			std::vector<u8> repl(len + 1, (u8)round);
			ASSERT_EQ(skb_store_bits(skb, off, repl.data(), len), 0);
			std::copy(repl.begin(), repl.begin() + len, flat.begin() + off);
			ASSERT_EQ(skb_flat(skb), flat);
		}
		kfree_skb(skb);
	}
	expect_all_freed();
}

TEST_F(SkbTest, CopyBitsReachesIntoHeadroomButNotPastTheEnd)
{
	std::vector<u8> flat;
	skb_layout l;
	l.headroom = 16;
	l.linear = 4;
	l.frags = { { 1, 3 } };
	struct sk_buff *skb = skb_build(l, flat);
	u8 out[32];

	ASSERT_EQ(skb_copy_bits(skb, -16, out, 23), 0);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(out[i], 0xa0 + i);
	EXPECT_EQ(memcmp(out + 16, flat.data(), 7), 0);
	EXPECT_EQ(skb_copy_bits(skb, 1, out, 7), -EFAULT);
	EXPECT_EQ(skb_copy_bits(skb, 7, out, 1), -EFAULT);
	EXPECT_EQ(skb_copy_bits(skb, 7, out, 0), 0);
	kfree_skb(skb);
	expect_all_freed();
}

TEST_F(SkbTest, PullingExactlyTheFirstFragmentRemovesItsSlot)
{
	for (int less : { 0, 1 }) {
		std::vector<u8> flat;
		skb_layout l;
		l.linear = 10;
		l.frags = { { 5, 40 }, { 0, 30 } };
		struct sk_buff *skb = skb_build(l, flat);

		ASSERT_TRUE(pskb_may_pull(skb, 50 - less));
		EXPECT_EQ(skb_headlen(skb), 50u - less);
		EXPECT_EQ(skb_shinfo(skb)->nr_frags, less ? 2 : 1);
		if (less)
			EXPECT_EQ(skb_shinfo(skb)->frags[0].size, 1u);
		EXPECT_EQ(skb_flat(skb), flat);
		EXPECT_FALSE(pskb_may_pull(skb, 81));
		kfree_skb(skb);
	}
	expect_all_freed();
}

TEST_F(SkbTest, PullFromTheFragListDropsAndPullsItsBuffers)
{
	std::vector<u8> flat;
	skb_layout l;
	l.linear = 10;
	l.frags = { { 0, 5 } };
	l.list = { 20, 30 };
	struct sk_buff *skb = skb_build(l, flat);
	/* Someone else holds the second list buffer. */
	struct sk_buff *second = skb_get(skb_shinfo(skb)->frag_list->next);

	ASSERT_TRUE(pskb_may_pull(skb, 10 + 5 + 20 + 7));
	EXPECT_EQ(skb_shinfo(skb)->nr_frags, 0);
	EXPECT_EQ(skb->len, 65u);
	EXPECT_EQ(skb_flat(skb), flat);
	EXPECT_NE(skb_shinfo(skb)->frag_list, second);
	EXPECT_EQ(second->len, 30u);
	kfree_skb(second);
	ASSERT_EQ(skb_linearize(skb), 0);
	EXPECT_FALSE(skb_has_frag_list(skb));
	EXPECT_EQ(std::vector<u8>(skb->data, skb->data + skb->len), flat);
	kfree_skb(skb);
	expect_all_freed();
}

TEST_F(SkbTest, TrimKeepsExactlyTheWantedBytes)
{
	std::mt19937 rng(7);

	for (int round = 0; round < 100; round++) {
		std::vector<u8> flat;
		skb_layout l = skb_random_layout(rng);
		struct sk_buff *skb = skb_build(l, flat);
		unsigned int len = flat.empty() ? 0 : rng() % flat.size();
		struct sk_buff *c = rng() % 2 ? skb_clone(skb, GFP_ATOMIC) : nullptr;

		ASSERT_EQ(pskb_trim(skb, len), 0);
		ASSERT_EQ(skb->len, len);
		flat.resize(len);
		ASSERT_EQ(skb_flat(skb), flat);
		if (len <= skb_headlen(skb)) {
			EXPECT_EQ(skb->data_len, 0u);
			EXPECT_EQ(skb_shinfo(skb)->nr_frags, 0);
			EXPECT_FALSE(skb_has_frag_list(skb));
		}
		kfree_skb(c);
		kfree_skb(skb);
	}
	expect_all_freed();
}

TEST_F(SkbTest, SplitMovesEverythingAfterTheLine)
{
	for (unsigned int at : { 5u, 10u, 30u, 40u }) {
		std::vector<u8> flat;
		skb_layout l;
		l.linear = 10;
		l.frags = { { 0, 20 }, { 100, 30 } };
		struct sk_buff *skb = skb_build(l, flat);
		struct sk_buff *skb1 = alloc_skb(64, GFP_KERNEL);

		skb_split(skb, skb1, at);
		EXPECT_EQ(skb->len, at);
		EXPECT_EQ(skb1->len, 60 - at);
		std::vector<u8> a = skb_flat(skb), b = skb_flat(skb1);
		a.insert(a.end(), b.begin(), b.end());
		EXPECT_EQ(a, flat) << "split at " << at;
		kfree_skb(skb);
		kfree_skb(skb1);
	}
	expect_all_freed();
}

TEST_F(SkbTest, ShiftWithinOneCoalescableFragmentOnlyAdjustsSizes)
{
	std::vector<u8> flat;
	skb_layout l;
	l.frags = { { 0, 100 } };
	struct sk_buff *skb = skb_build(l, flat);
	struct sk_buff *tgt = alloc_skb(0, GFP_KERNEL);
	struct page *page = skb_shinfo(skb)->frags[0].page;

	/* tgt ends exactly where skb's fragment begins. */
	get_page(page);
	skb_fill_page_desc(skb, 0, page, 40, 60);
	skb->len = skb->data_len = 60;
	skb_add_rx_frag(tgt, 0, page, 0, 40, 0);
	put_page(page);

	EXPECT_EQ(skb_shift(tgt, skb, 10), 10);
	EXPECT_EQ(skb_shinfo(tgt)->nr_frags, 1);
	EXPECT_EQ(skb_shinfo(tgt)->frags[0].size, 50u);
	EXPECT_EQ(skb_shinfo(skb)->frags[0].page_offset, 50u);
	EXPECT_EQ(skb_shinfo(skb)->frags[0].size, 50u);
	EXPECT_EQ(tgt->ip_summed, CHECKSUM_PARTIAL);

	/* The rest moves whole: skb keeps nothing. */
	EXPECT_EQ(skb_shift(tgt, skb, 50), 50);
	EXPECT_EQ(skb_shinfo(skb)->nr_frags, 0);
	EXPECT_EQ(skb->len, 0u);
	EXPECT_EQ(skb_shinfo(tgt)->frags[0].size, 100u);
	EXPECT_EQ(skb_flat(tgt), flat);
	kfree_skb(skb);
	kfree_skb(tgt);
	expect_all_freed();
}

TEST_F(SkbTest, CoalesceNeedsASlotForTheStolenHead)
{
	for (int to_frags : { 16, 17 }) {
		std::vector<u8> flat;
		skb_layout l;
		for (int i = 0; i < to_frags; i++)
			l.frags.push_back({ 0, 1 });
		struct sk_buff *to = skb_build(l, flat);
		/* from: a page-fragment head with linear data, no fragments. */
		struct sk_buff *from = __netdev_alloc_skb(nullptr, 1000, GFP_ATOMIC);
		bool stolen;
		int delta;

		memset(skb_put(from, 1000), 9, 1000);
		bool ok = skb_try_coalesce(to, from, &stolen, &delta);
		EXPECT_EQ(ok, to_frags == 16);
		if (ok) {
			EXPECT_TRUE(stolen);
			EXPECT_EQ(skb_shinfo(to)->nr_frags, 17);
			EXPECT_EQ(to->len, 1016u);
			EXPECT_EQ(delta, (int)from->truesize - 256);
			kfree_skb_partial(from, stolen);
		} else {
			kfree_skb(from);
		}
		kfree_skb(to);
	}
	EXPECT_EQ(skb_host.kmalloc_live, kmalloc_base);
	EXPECT_EQ(skb_host.cache_live, cache_base);
}

TEST_F(SkbTest, ExtractCarvesAnyRangeOutOfAClone)
{
	std::mt19937 rng(3);

	for (int round = 0; round < 60; round++) {
		std::vector<u8> flat;
		skb_layout l = skb_random_layout(rng);
		l.list.clear();
		struct sk_buff *skb = skb_build(l, flat);
		if (flat.size() < 2) {
			kfree_skb(skb);
			continue;
		}
		int off = rng() % (flat.size() - 1);
		int n = 1 + rng() % (flat.size() - off - 1 + 1);
		struct sk_buff *e = pskb_extract(skb, off, n, GFP_ATOMIC);

		ASSERT_TRUE(e);
		ASSERT_EQ(e->len, (unsigned int)n);
		ASSERT_EQ(skb_flat(e), std::vector<u8>(flat.begin() + off, flat.begin() + off + n));
		ASSERT_EQ(skb_flat(skb), flat);
		kfree_skb(e);
		kfree_skb(skb);
	}
	expect_all_freed();
}

TEST_F(SkbTest, ZerocopyHeadlenDependsOnThePageFragmentHead)
{
	for (unsigned int n : { 63u, 64u }) {
		struct sk_buff *skb = __netdev_alloc_skb(nullptr, 200, GFP_ATOMIC);

		memset(skb_put(skb, n), 1, n);
		EXPECT_EQ(skb_zerocopy_headlen(skb), n == 63 ? 63 : 0);
		kfree_skb(skb);
	}
	struct sk_buff *k = alloc_skb(100, GFP_KERNEL);
	memset(skb_put(k, 100), 1, 100);
	EXPECT_EQ(skb_zerocopy_headlen(k), 100);
	kfree_skb(k);
}

TEST_F(SkbTest, CowDataMakesEveryBytePrivateWithATrailer)
{
	struct sk_buff *trailer = nullptr;
	struct sk_buff *skb = alloc_skb(100, GFP_KERNEL);
	unsigned char *head = skb->head;

	memset(skb_put(skb, 50), 3, 50);
	EXPECT_EQ(skb_cow_data(skb, 16, &trailer), 1);
	EXPECT_EQ(trailer, skb);
	EXPECT_EQ(skb->head, head);
	kfree_skb(skb);

	std::vector<u8> flat;
	skb_layout l;
	l.linear = 10;
	l.frags = { { 3, 20 } };
	l.list = { 30, 40 };
	skb = skb_build(l, flat);
	struct sk_buff *first = skb_shinfo(skb)->frag_list;
	struct sk_buff *held = skb_get(first->next);
	int sock_stand_in;

	held->sk = (struct sock *)&sock_stand_in;
	EXPECT_EQ(skb_cow_data(skb, 200, &trailer), 3);
	EXPECT_EQ(skb_shinfo(skb)->nr_frags, 0);
	/* The unshared first list buffer stays, the held one is copied. */
	EXPECT_EQ(skb_shinfo(skb)->frag_list, first);
	EXPECT_NE(first->next, held);
	EXPECT_EQ(trailer, first->next);
	EXPECT_EQ(trailer->sk, (struct sock *)&sock_stand_in);
	EXPECT_GE(skb_tailroom(trailer), 200);
	EXPECT_EQ(skb_flat(skb), flat);
	held->sk = nullptr;
	kfree_skb(held);
	trailer->sk = nullptr;
	kfree_skb(skb);
	expect_all_freed();
}

TEST_F(SkbTest, PartialChecksumMustEndTwoBytesBeforeTheLinearEnd)
{
	struct sk_buff *skb = alloc_skb(100, GFP_KERNEL);

	skb_reserve(skb, 10);
	skb_put(skb, 50);
	EXPECT_TRUE(skb_partial_csum_set(skb, 40, 8));
	EXPECT_EQ(skb->ip_summed, CHECKSUM_PARTIAL);
	EXPECT_EQ(skb->csum_start, 50);
	EXPECT_EQ(skb_transport_offset(skb), 40);
	host_log.clear();
	EXPECT_FALSE(skb_partial_csum_set(skb, 40, 9));
	EXPECT_NE(host_log.find("skbuff: bad partial csum: csum=40/9 len=50"), std::string::npos);
	EXPECT_FALSE(skb_partial_csum_set(skb, 51, 0));
	kfree_skb(skb);
	expect_all_freed();
}

/* An IPv4 or IPv6 packet: header bytes, then a transport header and
 * payload, with the network protocol set. */
static struct sk_buff *ip_packet(const std::vector<u8> &hdr, unsigned int payload, u16 proto,
				 unsigned int linear)
{
	std::vector<u8> bytes = hdr;
	for (unsigned int i = 0; i < payload; i++)
		bytes.push_back((u8)(i * 7 + 1));
	unsigned int lin = linear < bytes.size() ? linear : bytes.size();
	struct sk_buff *skb = alloc_skb(lin, GFP_KERNEL);

	memcpy(skb_put(skb, lin), bytes.data(), lin);
	if (bytes.size() > lin) {
		struct page *page = alloc_page(GFP_KERNEL);

		memcpy(page_address(page), bytes.data() + lin, bytes.size() - lin);
		skb_add_rx_frag(skb, 0, page, 0, bytes.size() - lin, 4096);
	}
	skb->protocol = __builtin_bswap16(proto);
	return skb;
}

static std::vector<u8> ipv4_header(u8 proto, u16 frag, unsigned int total)
{
	std::vector<u8> h(20, 0);

	h[0] = 0x45;
	h[2] = total >> 8;
	h[3] = total & 0xff;
	h[6] = frag >> 8;
	h[7] = frag & 0xff;
	h[9] = proto;
	u8 src[4] = { 10, 0, 0, 1 }, dst[4] = { 10, 0, 0, 2 };
	memcpy(&h[12], src, 4);
	memcpy(&h[16], dst, 4);
	return h;
}

/* The transport checksum over pseudo-header and segment verifies. */
static bool transport_sum_verifies(struct sk_buff *skb)
{
	std::vector<u8> out(skb->len);

	skb_copy_and_csum_dev(skb, out.data());
	unsigned int off = skb_transport_offset(skb);
	__wsum s = csum_partial(out.data() + off, skb->len - off, 0);
	if (__builtin_bswap16(skb->protocol) == 0x0800) {
		__be32 sa, da;
		memcpy(&sa, &out[12], 4);
		memcpy(&da, &out[16], 4);
		return csum_tcpudp_magic(sa, da, skb->len - off, out[9], s) == 0;
	}
	struct in6_addr sa, da;
	memcpy(&sa, &out[8], 16);
	memcpy(&da, &out[24], 16);
	return csum_ipv6_magic(&sa, &da, skb->len - off, 6, s) == 0;
}

TEST_F(SkbTest, ChecksumSetupOfIpv4TcpAndUdp)
{
	struct {
		u8 proto;
		u16 frag;
		int err;
		int csum_offset;
	} cases[] = {
		{ 6, 0, 0, 16 },
		{ 17, 0, 0, 6 },
		{ 17, 0x4000, 0, 6 },	/* don't-fragment is fine */
		{ 6, 0x2000, -EPROTO, 0 },	/* more fragments */
		{ 6, 0x0001, -EPROTO, 0 },	/* an offset */
		{ 1, 0, -EPROTO, 0 },
	};

	for (auto &c : cases) {
		/* Only 14 bytes linear: the set-up pulls what it needs. */
		struct sk_buff *skb = ip_packet(ipv4_header(c.proto, c.frag, 20 + 100), 100, 0x0800, 14);

		EXPECT_EQ(skb_checksum_setup(skb, true), c.err) << (int)c.proto;
		if (!c.err) {
			EXPECT_EQ(skb->ip_summed, CHECKSUM_PARTIAL);
			EXPECT_EQ(skb_checksum_start_offset(skb), 20);
			EXPECT_EQ(skb->csum_offset, c.csum_offset);
			EXPECT_TRUE(transport_sum_verifies(skb));
		} else {
			EXPECT_EQ(skb->ip_summed, CHECKSUM_NONE);
		}
		kfree_skb(skb);
	}
	expect_all_freed();
}

TEST_F(SkbTest, ChecksumSetupWalksIpv6ExtensionHeaders)
{
	std::vector<u8> h(40, 0);
	h[0] = 0x60;
	h[6] = 0;		/* hop-by-hop */
	for (int i = 0; i < 16; i++) {
		h[8 + i] = (u8)(0x20 + i);
		h[24 + i] = (u8)(0x40 + i);
	}
	/* hop-by-hop of 16 bytes, then TCP */
	std::vector<u8> ext(16, 0);
	ext[0] = 6;
	ext[1] = 1;
	h.insert(h.end(), ext.begin(), ext.end());
	unsigned int plen = 16 + 60;
	h[4] = plen >> 8;
	h[5] = plen & 0xff;

	struct sk_buff *skb = ip_packet(h, 60, 0x86DD, 48);
	ASSERT_EQ(skb_checksum_setup(skb, true), 0);
	EXPECT_EQ(skb_checksum_start_offset(skb), 56);
	EXPECT_EQ(skb->csum_offset, 16);
	EXPECT_TRUE(transport_sum_verifies(skb));
	kfree_skb(skb);

	/* Extension headers that reach past the 256 bytes pulled ahead. */
	{
		std::vector<u8> g(h.begin(), h.begin() + 40);
		std::vector<u8> hop(328, 0), dst(8, 0);
		hop[0] = 60;
		hop[1] = 40;
		dst[0] = 6;
		g.insert(g.end(), hop.begin(), hop.end());
		g.insert(g.end(), dst.begin(), dst.end());
		unsigned int glen = 328 + 8 + 60;
		g[4] = glen >> 8;
		g[5] = glen & 0xff;
		skb = ip_packet(g, 60, 0x86DD, 300);
		ASSERT_EQ(skb_checksum_setup(skb, true), 0);
		EXPECT_EQ(skb_checksum_start_offset(skb), 40 + 328 + 8);
		EXPECT_TRUE(transport_sum_verifies(skb));
		kfree_skb(skb);
	}

	/* A fragment header with the more-fragments bit. */
	h[6] = 44;
	h[40] = 6;
	h[43] = 1;
	skb = ip_packet(h, 60, 0x86DD, 100);
	EXPECT_EQ(skb_checksum_setup(skb, false), -EPROTO);
	kfree_skb(skb);

	/* An extension chain that runs past the payload. */
	h[6] = 60;
	h[40] = 60;
	h[41] = 255;
	skb = ip_packet(h, 60, 0x86DD, 100);
	EXPECT_EQ(skb_checksum_setup(skb, false), -EPROTO);
	kfree_skb(skb);
	expect_all_freed();
}

TEST_F(SkbTest, CompleteChecksumIsSavedUnlessTheHeadIsShared)
{
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	u8 *p = (u8 *)skb_put(skb, 64);

	for (int i = 0; i < 64; i++)
		p[i] = (u8)i;
	/* The protocol's pseudo-sum: the complement of the data's sum. */
	__wsum data = csum_partial(p, 64, 0);
	skb->csum = ~data;
	skb_get(skb);
	EXPECT_EQ(__skb_checksum_complete(skb), 0);
	EXPECT_EQ(skb->ip_summed, CHECKSUM_NONE);
	kfree_skb(skb);

	int faults = skb_host.csum_faults;
	EXPECT_EQ(__skb_checksum_complete(skb), 0);
	EXPECT_EQ(skb->ip_summed, CHECKSUM_COMPLETE);
	EXPECT_TRUE(skb->csum_complete_sw);
	EXPECT_TRUE(skb->csum_valid);
	EXPECT_EQ(fold(skb->csum), fold(data));
	EXPECT_EQ(skb_host.csum_faults, faults);

	/* A device claimed a sum that proved right after all: a fault. */
	skb->csum_complete_sw = 0;
	skb->csum = ~data;
	__skb_checksum_complete(skb);
	EXPECT_EQ(skb_host.csum_faults, faults + 1);
	kfree_skb(skb);
	expect_all_freed();
}

static __sum16 transport_check_ok(struct sk_buff *skb)
{
	return 0;
}

TEST_F(SkbTest, TrimmedChecksumUsesACloneOnlyWithPadding)
{
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);

	skb_put(skb, 40);
	skb_set_transport_header(skb, 20);
	EXPECT_EQ(skb_checksum_trimmed(skb, 20, transport_check_ok), skb);
	EXPECT_FALSE(skb_checksum_trimmed(skb, 21, transport_check_ok));
	struct sk_buff *t = skb_checksum_trimmed(skb, 10, transport_check_ok);
	ASSERT_TRUE(t && t != skb);
	EXPECT_EQ(t->len, 30u);
	EXPECT_EQ(skb->len, 40u);
	EXPECT_EQ(t->data, skb->data);
	kfree_skb(t);
	kfree_skb(skb);
	expect_all_freed();
}

TEST_F(SkbTest, PullRcsumKeepsTheCompleteSum)
{
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	u8 *p = (u8 *)skb_put(skb, 33);

	for (int i = 0; i < 33; i++)
		p[i] = (u8)(i * 5);
	skb->ip_summed = CHECKSUM_COMPLETE;
	skb->csum = csum_partial(p, 33, 0);
	skb_pull_rcsum(skb, 8);
	EXPECT_EQ(fold(skb->csum), fold(csum_partial(p + 8, 25, 0)));
	skb_push_rcsum(skb, 8);
	EXPECT_EQ(fold(skb->csum), fold(csum_partial(p, 33, 0)));
	ASSERT_EQ(pskb_trim_rcsum(skb, 20), 0);
	EXPECT_EQ(skb->ip_summed, CHECKSUM_NONE);
	kfree_skb(skb);
	expect_all_freed();
}

} // namespace
