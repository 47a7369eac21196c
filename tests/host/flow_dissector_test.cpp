/* The flow dissector over hand-built frames (linear, and with headers
 * spread into page fragments), the flow hash's direction independence
 * and the hash cached in a packet buffer. */
#include "skb_fixture.h"
#include <kovra/flow_dissector.h>
#include <kovra/if_vlan.h>
#include <kovra/byteorder.h>
#include <kovra/jhash.h>

using namespace kovra;

namespace {

/* A frame built header by header, from the network header on. */
struct frame {
	std::vector<u8> b;
	frame &u8_(unsigned v) { b.push_back((u8)v); return *this; }
	frame &be16(unsigned v) { u8_(v >> 8); return u8_(v); }
	frame &be32(u32 v) { be16(v >> 16); return be16(v & 0xffff); }
	frame &bytes(unsigned n, u8 v = 0) { b.insert(b.end(), n, v); return *this; }
	/* 20-byte IPv4 header (ihl as given, no options beyond 5 words). */
	frame &ipv4(unsigned proto, u32 src = 0x0a000001, u32 dst = 0x0a000002,
		    unsigned frag = 0, unsigned ihl = 5)
	{
		u8_(0x40 | ihl).u8_(0).be16(0).be16(0).be16(frag).u8_(64).u8_(proto).be16(0);
		be32(src).be32(dst);
		return bytes(ihl > 5 ? (ihl - 5) * 4 : 0);
	}
	frame &ipv6(unsigned nexthdr, u32 label = 0, u8 srcl = 1, u8 dstl = 2)
	{
		be32(0x60000000 | label).be16(0).u8_(nexthdr).u8_(64);
		bytes(15).u8_(srcl);
		return bytes(15).u8_(dstl);
	}
	frame &ports(unsigned sport, unsigned dport) { return be16(sport).be16(dport); }
	frame &tcp(unsigned sport, unsigned dport)
	{
		ports(sport, dport).be32(1).be32(0).u8_(0x50).u8_(0x10).be16(0).be16(0).be16(0);
		return *this;
	}
};

class FlowDissect : public ::testing::Test {
protected:
	void SetUp() override
	{
		skb_host_reset();
		init_default_flow_dissectors();
	}
	/* A buffer with the frame linear (or only its first split bytes
	 * linear, the rest in a page fragment), protocol proto. */
	struct sk_buff *skb_of(const frame &f, u16 proto, unsigned split = ~0U)
	{
		unsigned lin = split < f.b.size() ? split : (unsigned)f.b.size();
		struct sk_buff *skb = alloc_skb(64 + lin, GFP_KERNEL);

		skb_reserve(skb, 64);
		memcpy(skb_put(skb, lin), f.b.data(), lin);
		if (lin < f.b.size()) {
			struct page *page = alloc_page(GFP_KERNEL);
			unsigned n = (unsigned)f.b.size() - lin;

			memcpy((u8 *)page_address(page) + 4096 - n, f.b.data() + lin, n);
			skb_add_rx_frag(skb, 0, page, 4096 - n, n, 4096);
		}
		skb_reset_network_header(skb);
		skb->protocol = htons(proto);
		return skb;
	}
};

struct dissect_case {
	const char *name;
	frame f;
	u16 proto;
	unsigned flags;
	bool ok;
	u16 n_proto;
	u8 ip_proto;
	u16 thoff;
	u32 ctrl_flags;
	u32 ports;	/* as read in host order: sport << 16 | dport */
	bool needs_linear = false;	/* fails when its header is paged */
};

std::vector<dissect_case> dissect_cases()
{
	std::vector<dissect_case> c;
	c.push_back({ "unknown ethertype", frame().bytes(30), 0x1234, 0, false, 0x1234, 0, 0, 0, 0 });
	c.push_back({ "ihl 4", frame().ipv4(6, 1, 2, 0, 4).tcp(1, 2), 0x0800, 0, false, 0x0800,
		      0, 0, 0, 0 });
	c.push_back({ "tcp over ipv4", frame().ipv4(6).tcp(1000, 80), 0x0800, 0, true, 0x0800, 6,
		      20, 0, 1000u << 16 | 80 });
	c.push_back({ "ipv4 options", frame().ipv4(17, 1, 2, 0, 7).ports(53, 54), 0x0800, 0, true,
		      0x0800, 17, 28, 0, 53u << 16 | 54 });
	c.push_back({ "non-first fragment", frame().ipv4(6, 1, 2, 100).tcp(1, 2), 0x0800,
		      DISSECT_PARSE_FIRST_FRAGMENT, true, 0x0800, 6, 20, FLOW_CTRL_FRAGMENT, 0 });
	c.push_back({ "first fragment", frame().ipv4(6, 1, 2, 0x2000).tcp(1, 2), 0x0800, 0, true,
		      0x0800, 6, 20, FLOW_CTRL_FRAGMENT | FLOW_CTRL_FIRST_FRAGMENT, 0 });
	c.push_back({ "first fragment parsed", frame().ipv4(6, 1, 2, 0x2000).tcp(1, 2), 0x0800,
		      DISSECT_PARSE_FIRST_FRAGMENT, true, 0x0800, 6, 20,
		      FLOW_CTRL_FRAGMENT | FLOW_CTRL_FIRST_FRAGMENT, 1u << 16 | 2 });
	c.push_back({ "stop at l3", frame().ipv4(6).tcp(1, 2), 0x0800, DISSECT_STOP_AT_L3, true,
		      0x0800, 6, 20, 0, 0 });
	c.push_back({ "double vlan", frame().be16(0x2005).be16(0x8100).be16(0x0007).be16(0x0800)
		      .ipv4(17).ports(7, 9), 0x88A8, 0, true, 0x0800, 17, 28, 0, 7u << 16 | 9 });
	c.push_back({ "gre routing bit", frame().ipv4(47).be16(0x4000).be16(0x0800).bytes(24),
		      0x0800, 0, true, 0x0800, 47, 20, 0, 0 });
	c.push_back({ "gre version 2", frame().ipv4(47).be16(0x0002).be16(0x0800).bytes(24),
		      0x0800, 0, true, 0x0800, 47, 20, 0, 0 });
	c.push_back({ "gre key then ipv4", frame().ipv4(47).be16(0x2000).be16(0x0800).be32(0x55)
		      .ipv4(6).tcp(5, 6), 0x0800, 0, true, 0x0800, 6, 48, FLOW_CTRL_ENCAPSULATED,
		      5u << 16 | 6 });
	c.push_back({ "gre stop at encap", frame().ipv4(47).be16(0).be16(0x0800).ipv4(6).tcp(5, 6),
		      0x0800, DISSECT_STOP_AT_ENCAP, true, 0x0800, 47, 24, FLOW_CTRL_ENCAPSULATED, 0 });
	c.push_back({ "ipv6 extension chain", frame().ipv6(0).u8_(43).u8_(0).bytes(6).u8_(60)
		      .u8_(1).bytes(14).u8_(6).u8_(0).bytes(6).tcp(8, 9), 0x86DD, 0, true, 0x86DD,
		      6, 72, 0, 8u << 16 | 9 });
	c.push_back({ "hop-by-hop number after ipv4", frame().ipv4(0).bytes(8), 0x0800, 0, true,
		      0x0800, 0, 20, 0, 0 });
	c.push_back({ "ipv6 fragment later", frame().ipv6(44).u8_(17).u8_(0).be16(0x0100).be32(1)
		      .ports(1, 2), 0x86DD, DISSECT_PARSE_FIRST_FRAGMENT, true, 0x86DD, 17, 48,
		      FLOW_CTRL_FRAGMENT, 0 });
	c.push_back({ "ipv6 first fragment parsed", frame().ipv6(44).u8_(17).u8_(0).be16(0x0001)
		      .be32(1).ports(3, 4), 0x86DD, DISSECT_PARSE_FIRST_FRAGMENT, true, 0x86DD, 17,
		      48, FLOW_CTRL_FRAGMENT | FLOW_CTRL_FIRST_FRAGMENT, 3u << 16 | 4 });
	c.push_back({ "ipv6 flow label stop", frame().ipv6(6, 0x12345).tcp(1, 2), 0x86DD,
		      DISSECT_STOP_AT_FLOW_LABEL, true, 0x86DD, 6, 40, 0, 0 });
	c.push_back({ "ip in ip", frame().ipv4(4).ipv4(17).ports(1, 2), 0x0800, 0, true, 0x0800,
		      17, 40, FLOW_CTRL_ENCAPSULATED, 1u << 16 | 2 });
	c.push_back({ "mpls", frame().be32(0x00007100).be32(0x12345100), 0x8847, 0, true, 0x8847,
		      0, 0, 0, 0 });
	c.push_back({ "tipc", frame().bytes(16), 0x88CA, 0, true, 0x88CA, 0, 0, 0, 0 });
	/* FCoE only counts what lies in place. */
	c.push_back({ "fcoe", frame().bytes(40), 0x8906, 0, true, 0x8906, 0, 38, 0, 0, true });
	c.push_back({ "fcoe short", frame().bytes(30), 0x8906, 0, false, 0x8906, 0, 0, 0, 0 });
	c.push_back({ "pppoe ipv4", frame().bytes(6).be16(0x0021).ipv4(6).tcp(3, 4), 0x8864, 0,
		      true, 0x0021, 6, 28, 0, 3u << 16 | 4 });
	c.push_back({ "pppoe other", frame().bytes(6).be16(0xc021).bytes(20), 0x8864, 0, false,
		      0xc021, 0, 8, 0, 0 });
	c.push_back({ "truncated ipv6", frame().bytes(30), 0x86DD, 0, false, 0x86DD, 0, 0, 0, 0 });
	c.push_back({ "ah ports at 4", frame().ipv4(51).be32(0).be32(0xabcd0001), 0x0800, 0, true,
		      0x0800, 51, 20, 0, 0xabcd0001 });
	return c;
}

TEST_F(FlowDissect, Table)
{
	for (const auto &c : dissect_cases()) {
		for (unsigned split : { ~0U, 10U }) {
			SCOPED_TRACE(std::string(c.name) + (split == 10 ? " (paged)" : ""));
			struct sk_buff *skb = skb_of(c.f, c.proto, split);
			struct flow_keys k;

			memset(&k, 0, sizeof(k));
			bool ok = __skb_flow_dissect(skb, &flow_keys_dissector, &k, nullptr, 0, 0, 0,
						     c.flags);
			if (split == 10 && c.needs_linear) {
				EXPECT_FALSE(ok);
				EXPECT_EQ(k.control.thoff, 0);
				kfree_skb(skb);
				continue;
			}
			EXPECT_EQ(ok, c.ok);
			EXPECT_EQ(ntohs(k.basic.n_proto), c.n_proto);
			EXPECT_EQ(k.basic.ip_proto, c.ip_proto);
			if (c.ok)
				EXPECT_EQ(k.control.thoff, c.thoff);
			else
				EXPECT_EQ(k.control.thoff, std::min<unsigned>(c.thoff, skb->len));
			EXPECT_EQ(k.control.flags, c.ctrl_flags);
			EXPECT_EQ(ntohl(k.ports.ports), c.ports);
			kfree_skb(skb);
		}
	}
}

TEST_F(FlowDissect, KeysFilled)
{
	/* Double tag: the outer tag's id and priority reach the key. */
	frame f;
	f.be16(0x2005).be16(0x8100).be16(0x0007).be16(0x0800).ipv4(17, 0x01020304, 0x05060708)
		.ports(7, 9);
	struct sk_buff *skb = skb_of(f, 0x88A8);
	struct flow_keys k;

	ASSERT_TRUE(skb_flow_dissect_flow_keys(skb, &k, 0));
	EXPECT_EQ(k.vlan.vlan_id, 5);
	EXPECT_EQ(k.vlan.vlan_priority, 1);
	EXPECT_EQ(k.control.addr_type, FLOW_DISSECTOR_KEY_IPV4_ADDRS);
	EXPECT_EQ(ntohl(k.addrs.v4addrs.src), 0x01020304u);
	EXPECT_EQ(ntohl(k.addrs.v4addrs.dst), 0x05060708u);
	kfree_skb(skb);

	/* An accelerated tag: the key comes from it, the walk goes on with
	 * the buffer's protocol. */
	frame g;
	g.ipv4(6).tcp(1, 2);
	skb = skb_of(g, 0x0800);
	__vlan_hwaccel_put_tag(skb, htons(0x8100), 0x6123);
	ASSERT_TRUE(skb_flow_dissect_flow_keys(skb, &k, 0));
	EXPECT_EQ(k.vlan.vlan_id, 0x123);
	EXPECT_EQ(k.vlan.vlan_priority, 3);
	EXPECT_EQ(k.basic.ip_proto, 6);
	kfree_skb(skb);

	/* GRE keys: the whole key for version 0. */
	frame h;
	h.ipv4(47).be16(0x2000).be16(0x0800).be32(0xdeadbeef).ipv4(6).tcp(5, 6);
	skb = skb_of(h, 0x0800);
	ASSERT_TRUE(skb_flow_dissect_flow_keys(skb, &k, 0));
	EXPECT_EQ(ntohl(k.keyid.keyid), 0xdeadbeefu);
	kfree_skb(skb);

	/* IPv6 flow label in host order. */
	frame v;
	v.ipv6(6, 0xabcde).tcp(1, 2);
	skb = skb_of(v, 0x86DD);
	ASSERT_TRUE(skb_flow_dissect_flow_keys(skb, &k, 0));
	EXPECT_EQ(k.tags.flow_label, 0xabcdeu);
	EXPECT_EQ(k.control.addr_type, FLOW_DISSECTOR_KEY_IPV6_ADDRS);
	EXPECT_EQ(k.addrs.v6addrs.src[15], 1);
	EXPECT_EQ(k.addrs.v6addrs.dst[15], 2);
	kfree_skb(skb);
}

TEST_F(FlowDissect, BareHeaderIsNeverCopied)
{
	/* With no buffer, a header past hlen fails the walk. */
	frame f;
	f.ipv4(6).tcp(1, 2);
	struct flow_keys k;

	EXPECT_TRUE(skb_flow_dissect_flow_keys_buf(&k, f.b.data(), htons(0x0800), 0,
						   (int)f.b.size()));
	EXPECT_EQ(k.control.thoff, 20);
	EXPECT_FALSE(skb_flow_dissect_flow_keys_buf(&k, f.b.data(), htons(0x0800), 0, 19));
	EXPECT_EQ(k.control.thoff, 0);
	/* Ports are not part of this dissector, so a short transport header
	 * is no failure. */
	EXPECT_TRUE(skb_flow_dissect_flow_keys_buf(&k, f.b.data(), htons(0x0800), 0, 21));
}

TEST_F(FlowDissect, PortsOffset)
{
	frame f;
	f.ipv4(6).tcp(1, 2);
	EXPECT_EQ(ntohl(__skb_flow_get_ports(nullptr, 20, 6, f.b.data(), (int)f.b.size())),
		  1u << 16 | 2);
	EXPECT_EQ(__skb_flow_get_ports(nullptr, 20, 47, f.b.data(), (int)f.b.size()), 0u);
	EXPECT_EQ(__skb_flow_get_ports(nullptr, 20, 6, f.b.data(), 22), 0u);
}

TEST_F(FlowDissect, PayloadOffset)
{
	struct {
		frame f;
		u16 proto;
		u32 poff;
	} cases[] = {
		{ frame().ipv4(6).tcp(1, 2), 0x0800, 40 },
		{ frame().ipv4(17).ports(1, 2).bytes(4), 0x0800, 28 },
		{ frame().ipv4(132).bytes(12), 0x0800, 32 },
		{ frame().ipv4(6, 1, 2, 100).bytes(20), 0x0800, 20 },
		{ frame().ipv6(58).bytes(8), 0x86DD, 48 },
		{ frame().bytes(20), 0x1234, 0 },
	};
	for (auto &c : cases) {
		struct sk_buff *skb = skb_of(c.f, c.proto);

		EXPECT_EQ(skb_get_poff(skb), c.poff);
		kfree_skb(skb);
	}
}

/* Keys of a TCP flow between a:pa and b:pb. */
static struct flow_keys v4_keys(u32 a, u32 b, u16 pa, u16 pb)
{
	struct flow_keys k;

	memset(&k, 0, sizeof(k));
	k.control.addr_type = FLOW_DISSECTOR_KEY_IPV4_ADDRS;
	k.basic.n_proto = htons(0x0800);
	k.basic.ip_proto = 6;
	k.addrs.v4addrs.src = htonl(a);
	k.addrs.v4addrs.dst = htonl(b);
	k.ports.src = htons(pa);
	k.ports.dst = htons(pb);
	return k;
}

TEST_F(FlowDissect, HashIsDirectionIndependent)
{
	struct {
		u32 a, b;
		u16 pa, pb;
	} cases[] = {
		{ 0x0a000001, 0x0a000002, 1000, 80 },
		{ 0xc0a80001, 0x0a000002, 80, 1000 },
		{ 0x0a000001, 0x0a000001, 5, 6 },	/* equal addresses: ports decide */
		{ 0xffffffff, 0x00000001, 1, 1 },
	};
	for (auto &c : cases) {
		struct flow_keys k1 = v4_keys(c.a, c.b, c.pa, c.pb);
		struct flow_keys k2 = v4_keys(c.b, c.a, c.pb, c.pa);

		EXPECT_EQ(flow_hash_from_keys(&k1), flow_hash_from_keys(&k2));
		/* Both end in one order. */
		EXPECT_EQ(memcmp(&k1, &k2, sizeof(k1)), 0);
	}

	/* IPv6, both directions of one connection from real frames. */
	frame f1, f2;
	f1.ipv6(6, 0, 7, 9).tcp(1234, 443);
	f2.ipv6(6, 0, 9, 7).tcp(443, 1234);
	struct sk_buff *s1 = skb_of(f1, 0x86DD), *s2 = skb_of(f2, 0x86DD);
	EXPECT_EQ(__skb_get_hash_symmetric(s1), __skb_get_hash_symmetric(s2));
	struct flow_keys k1, k2;
	skb_flow_dissect_flow_keys(s1, &k1, 0);
	skb_flow_dissect_flow_keys(s2, &k2, 0);
	EXPECT_EQ(flow_hash_from_keys(&k1), flow_hash_from_keys(&k2));
	/* A different port is a different flow (with overwhelming odds). */
	frame f3;
	f3.ipv6(6, 0, 7, 9).tcp(1235, 443);
	struct sk_buff *s3 = skb_of(f3, 0x86DD);
	EXPECT_NE(__skb_get_hash_symmetric(s1), __skb_get_hash_symmetric(s3));
	kfree_skb(s1);
	kfree_skb(s2);
	kfree_skb(s3);
}

TEST_F(FlowDissect, HashLengthFollowsAddressType)
{
	/* Address words past the type's length do not count. */
	struct flow_keys k1 = v4_keys(1, 2, 3, 4), k2 = v4_keys(1, 2, 3, 4);

	memset(k2.addrs.v6addrs.dst, 0x77, sizeof(k2.addrs.v6addrs.dst));
	EXPECT_EQ(flow_hash_from_keys(&k1), flow_hash_from_keys(&k2));
	/* The perturbed hash is the plain jhash2 of the same words with the
	 * caller's seed. */
	frame f;
	f.ipv4(6, 0x01020304, 0x05060708).tcp(1, 2);
	struct sk_buff *skb = skb_of(f, 0x0800);
	struct flow_keys k;
	skb_flow_dissect_flow_keys(skb, &k, DISSECT_STOP_AT_FLOW_LABEL);
	u32 words[7];
	memcpy(words, (u8 *)&k + FLOW_KEYS_HASH_OFFSET, sizeof(words));
	u32 want = jhash2(words, 7, 12345);
	EXPECT_EQ(skb_get_hash_perturb(skb, 12345), want ? want : 1);
	kfree_skb(skb);
}

TEST_F(FlowDissect, PacketHashIsCached)
{
	frame f;
	f.ipv4(6).tcp(1, 2);
	struct sk_buff *skb = skb_of(f, 0x0800);

	u32 h = skb_get_hash(skb);
	EXPECT_NE(h, 0u);
	EXPECT_TRUE(skb->sw_hash);
	EXPECT_TRUE(skb->l4_hash);
	skb->hash = 42;	/* cached: not recomputed */
	EXPECT_EQ(skb_get_hash(skb), 42u);
	kfree_skb(skb);

	/* No ports, no label: a hash, but not an L4 one. */
	frame g;
	g.ipv4(47).be16(0x4000).be16(0).bytes(8);
	skb = skb_of(g, 0x0800);
	EXPECT_NE(skb_get_hash(skb), 0u);
	EXPECT_FALSE(skb->l4_hash);
	kfree_skb(skb);

	/* An IPv6 flow label stops the walk: ports stay out, l4 set. */
	frame v1, v2;
	v1.ipv6(6, 0x111).tcp(1, 2);
	v2.ipv6(6, 0x111).tcp(3, 4);
	struct sk_buff *a = skb_of(v1, 0x86DD), *b = skb_of(v2, 0x86DD);
	EXPECT_EQ(skb_get_hash(a), skb_get_hash(b));
	EXPECT_TRUE(a->l4_hash);
	kfree_skb(a);
	kfree_skb(b);
}

TEST_F(FlowDissect, Summaries)
{
	struct flow_keys k = v4_keys(0x01020304, 0x05060708, 10, 20);
	struct flow_keys_digest d;

	EXPECT_EQ(flow_get_u32_src(&k), htonl(0x01020304));
	EXPECT_EQ(flow_get_u32_dst(&k), htonl(0x05060708));
	make_flow_keys_digest(&d, &k);
	EXPECT_EQ(d.data[0], 0x08);
	EXPECT_EQ(d.data[2], 6);
	EXPECT_EQ(d.data[8], 1);
	EXPECT_EQ(d.data[15], 8);

	k.control.addr_type = FLOW_DISSECTOR_KEY_IPV6_ADDRS;
	memset(k.addrs.v6addrs.src, 0, 16);
	k.addrs.v6addrs.src[0] = 0x11;
	k.addrs.v6addrs.src[8] = 0x22;
	k.addrs.v6addrs.src[4] = 0x33;
	/* (0x11 ^ 0x22) in the low byte, 0x33 in the high word's low byte. */
	EXPECT_EQ(flow_get_u32_src(&k), 0x33u ^ (0x11u ^ 0x22u));
	k.control.addr_type = FLOW_DISSECTOR_KEY_TIPC_ADDRS;
	EXPECT_EQ(flow_get_u32_dst(&k), 0u);
}

} // namespace
