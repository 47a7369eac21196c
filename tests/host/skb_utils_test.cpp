/* Network utilities: textual IPv4 and IPv6 addresses, incremental
 * checksum updates, keyed sequence numbers and the PTP classifier's
 * program, run by a small classic-filter interpreter of the test's own. */
#include "skb_fixture.h"
#include <kovra/net_utils.h>
#include <kovra/secure_seq.h>
#include <kovra/ptp_classify.h>
#include <kovra/checksum.h>
#include <uapi/kovra/filter.h>
#include <kovra/in.h>

using namespace kovra;

namespace {

TEST(NetUtils, In4Parse)
{
	struct {
		const char *text;
		int srclen;
		int delim;
		int ok;
		u8 addr[4];
		int end;	/* where parsing stopped */
	} cases[] = {
		{ "192.168.1.1", -1, -1, 1, { 192, 168, 1, 1 }, 11 },
		{ "010.0.0.255", -1, -1, 1, { 10, 0, 0, 255 }, 11 },
		{ "1.2.3.4:80", -1, -1, 1, { 1, 2, 3, 4 }, 7 },
		{ "1.2.3.4/24", -1, '/', 1, { 1, 2, 3, 4 }, 7 },
		{ "1.2.3.4 x", -1, -1, 1, { 1, 2, 3, 4 }, 7 },
		{ "1.2.3.45", 7, -1, 1, { 1, 2, 3, 4 }, 7 },
		{ "256.1.1.1", -1, -1, 0, {}, 2 },
		{ "1.2.3", -1, -1, 0, {}, 5 },
		{ "1..2.3", -1, -1, 0, {}, 2 },
		{ "1.2.3.4.5", -1, -1, 0, {}, 7 },
		{ "1.2.3.a", -1, -1, 0, {}, 6 },
		{ "1.2.3.4 x", -1, '/', 0, {}, 7 },
		{ "", -1, -1, 0, {}, 0 },
	};

	for (auto &c : cases) {
		u8 dst[4] = { 0xee, 0xee, 0xee, 0xee };
		const char *end = nullptr;

		EXPECT_EQ(in4_pton(c.text, c.srclen, dst, c.delim, &end), c.ok) << c.text;
		EXPECT_EQ(end - c.text, c.end) << c.text;
		if (c.ok)
			EXPECT_EQ(memcmp(dst, c.addr, 4), 0) << c.text;
		else
			EXPECT_EQ(dst[0], 0xee) << c.text;
	}
}

TEST(NetUtils, In6Parse)
{
	struct {
		const char *text;
		int ok;
		u8 addr[16];
	} cases[] = {
		{ "::1", 1, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 } },
		{ "::", 1, {} },
		{ "::ffff:1.2.3.4", 1, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4 } },
		{ "fe80::1:abcd", 1, { 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xab, 0xcd } },
		{ "1:2:3:4:5:6:7:8", 1, { 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8 } },
		{ "1:2:3:4:5:6:1.2.3.4", 1, { 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 2, 3, 4 } },
		{ "1::", 1, { 0, 1 } },
		{ "1::2::3", 0, {} },
		{ ":1::", 0, {} },
		{ "12345::", 0, {} },
		{ "1:2:3:4:5:6:7", 0, {} },
		{ "1:2:3:4:5:6:7:8:9", 0, {} },
		{ "1:2:3:4:5:6:7::8", 0, {} },
		{ "1:2:3:4:5:1.2.3.4", 0, {} },
		{ "1:", 0, {} },
		{ ":::", 0, {} },
		{ "g::", 0, {} },
	};

	for (auto &c : cases) {
		u8 dst[16];
		const char *end;

		memset(dst, 0xee, sizeof(dst));
		EXPECT_EQ(in6_pton(c.text, -1, dst, -1, &end), c.ok) << c.text;
		if (c.ok) {
			EXPECT_EQ(memcmp(dst, c.addr, 16), 0) << c.text;
			EXPECT_EQ(*end, '\0') << c.text;
		}
	}
}

TEST(NetUtils, InAtonTakesWhatItIsGiven)
{
	EXPECT_EQ(in_aton("10.1.2.3"), __builtin_bswap32(0x0a010203));
	EXPECT_EQ(in_aton("10.1"), __builtin_bswap32(0x0a010000));
	EXPECT_EQ(in_aton("1.2.3.4\n"), __builtin_bswap32(0x01020304));
}

/* Folded sums compare equal whatever zero they fold to. */
static u16 fold_eq(__wsum s)
{
	u16 v = (u16)~csum_fold(s);
	return v == 0xffff ? 0 : v;
}

TEST_F(SkbTest, ChecksumReplacementFollowsTheChecksumState)
{
	/* A UDP-like block: rewrite word 1 and compare with a recomputation. */
	__be32 words[4] = { 0x11223344, 0x0a000001, 0x55667788, 0x99aabbcc };
	__be32 to = 0xc0a80101;
	struct sk_buff *skb = alloc_skb(0, GFP_KERNEL);

	__sum16 sum = csum_fold(csum_partial(words, sizeof(words), 0));
	skb->ip_summed = CHECKSUM_NONE;
	inet_proto_csum_replace4(&sum, skb, words[1], to, false);
	__be32 after[4] = { words[0], to, words[2], words[3] };
	EXPECT_EQ(csum_fold(csum_partial(after, sizeof(after), 0)) & 0xffff, sum & 0xffff);

	/* Partial without the pseudo-header: nothing to change. */
	skb->ip_summed = CHECKSUM_PARTIAL;
	__sum16 before = sum;
	inet_proto_csum_replace4(&sum, skb, words[1], to, false);
	EXPECT_EQ(sum, before);
	inet_proto_csum_replace4(&sum, skb, words[1], to, true);
	EXPECT_NE(sum, before);

	/* A UDP segment over IPv6 whose source address is rewritten: its
	 * checksum field follows the pseudo-header, and the packet's complete
	 * sum follows the field. */
	u8 seg[16];
	struct in6_addr s6, s6new, d6;
	for (int i = 0; i < 16; i++) {
		seg[i] = (u8)(i * 11 + 3);
		s6.s6_addr[i] = (u8)i;
		s6new.s6_addr[i] = (u8)(0x80 | i);
		d6.s6_addr[i] = (u8)(0x40 + i);
	}
	seg[6] = seg[7] = 0;
	__wsum body = csum_partial(seg, 16, 0);
	__sum16 field = csum_ipv6_magic(&s6, &d6, 16, 17, body);
	memcpy(seg + 6, &field, 2);
	skb->ip_summed = CHECKSUM_COMPLETE;
	skb->csum = csum_partial(seg, 16, 0);
	inet_proto_csum_replace16(&field, skb, s6.s6_addr32, s6new.s6_addr32, true);
	memcpy(seg + 6, &field, 2);
	EXPECT_EQ(csum_ipv6_magic(&s6new, &d6, 16, 17, csum_partial(seg, 16, 0)), 0);
	EXPECT_EQ(fold_eq(skb->csum), fold_eq(csum_partial(seg, 16, 0)));
	kfree_skb(skb);
	expect_all_freed();
}

TEST_F(SkbTest, SequenceNumbersOfOneTupleStepOncePer64Nanoseconds)
{
	skb_host.real_ns = 1000000;
	u32 a = secure_tcp_sequence_number(0x0100000a, 0x0200000a, 0x5000, 0x3930);
	skb_host.real_ns += 64;
	u32 b = secure_tcp_sequence_number(0x0100000a, 0x0200000a, 0x5000, 0x3930);
	EXPECT_EQ(b - a, 1u);
	EXPECT_NE(secure_tcp_sequence_number(0x0100000a, 0x0200000a, 0x5001, 0x3930), b);

	__be32 s6[4] = { 1, 2, 3, 4 }, d6[4] = { 5, 6, 7, 8 };
	a = secure_tcpv6_sequence_number(s6, d6, 1, 2);
	skb_host.real_ns += 128;
	EXPECT_EQ(secure_tcpv6_sequence_number(s6, d6, 1, 2) - a, 2u);

	/* Port offsets carry no clock. */
	u32 p = secure_ipv4_port_ephemeral(1, 2, 3);
	skb_host.real_ns += 1000000;
	EXPECT_EQ(secure_ipv4_port_ephemeral(1, 2, 3), p);
	EXPECT_EQ(secure_ipv6_port_ephemeral(s6, d6, 3), secure_ipv6_port_ephemeral(s6, d6, 3));

	u64 d = secure_dccp_sequence_number(1, 2, 3, 4);
	EXPECT_LT(d, 1ULL << 48);
	skb_host.real_ns += 5;
	EXPECT_EQ((secure_dccp_sequence_number(1, 2, 3, 4) - d) & ((1ULL << 48) - 1), 5u);
	EXPECT_LT(secure_dccpv6_sequence_number(s6, d6, 3, 4), 1ULL << 48);
}

/* The classic-filter subset the PTP program uses. */
static unsigned int run_classic(const struct sock_filter *f, int n, const std::vector<u8> &pkt)
{
	u32 a = 0, x = 0;
	auto byte = [&](u32 k) -> u32 { return k < pkt.size() ? pkt[k] : 0; };
	auto half = [&](u32 k) -> u32 { return byte(k) << 8 | byte(k + 1); };

	for (int pc = 0; pc < n; pc++) {
		const struct sock_filter &i = f[pc];

		switch (i.code) {
		case 0x28: a = half(i.k); break;
		case 0x30: a = byte(i.k); break;
		case 0x48: a = half(x + i.k); break;
		case 0xb1: x = 4 * (byte(i.k) & 0xf); break;
		case 0x54: a &= i.k; break;
		case 0x44: a |= i.k; break;
		case 0x15: pc += a == i.k ? i.jt : i.jf; break;
		case 0x45: pc += (a & i.k) ? i.jt : i.jf; break;
		case 0x16: return a;
		case 0x06: return i.k;
		default: ADD_FAILURE() << "opcode " << i.code; return ~0u;
		}
	}
	ADD_FAILURE() << "ran off the end";
	return ~0u;
}

static std::vector<u8> ptp_frame(u16 type, bool vlan, u8 msgtype, u8 version, u16 port = 319)
{
	std::vector<u8> f(12, 0xff);
	auto put16 = [&](u16 v) { f.push_back(v >> 8); f.push_back(v & 0xff); };

	if (vlan) {
		put16(0x8100);
		put16(5);
	}
	put16(type);
	if (type == 0x0800) {
		std::vector<u8> ip(20, 0);
		ip[0] = 0x45;
		ip[9] = 17;
		f.insert(f.end(), ip.begin(), ip.end());
		put16(1234);
		put16(port);
		put16(0);
		put16(0);
	} else if (type == 0x86DD) {
		std::vector<u8> ip(40, 0);
		ip[0] = 0x60;
		ip[6] = 17;
		f.insert(f.end(), ip.begin(), ip.end());
		put16(1234);
		put16(port);
		put16(0);
		put16(0);
	}
	f.push_back(msgtype);
	f.push_back(version);
	f.resize(f.size() + 40, 0);
	return f;
}

TEST(NetUtils, PtpProgramClassifiesEventMessages)
{
	struct {
		u16 type;
		bool vlan;
		u8 msgtype;
		u16 port;
		unsigned int cls;
	} cases[] = {
		{ 0x0800, false, 0, 319, 0x12 },	/* Sync over UDP/IPv4 */
		{ 0x0800, false, 0, 320, 0 },		/* general port */
		{ 0x86DD, false, 1, 319, 0x22 },
		{ 0x88F7, false, 0, 0, 0x42 },
		{ 0x88F7, false, 8, 0, 0 },		/* Follow_Up */
		{ 0x0800, true, 0, 319, 0x92 },
		{ 0x86DD, true, 0, 319, 0xa2 },
		{ 0x88F7, true, 3, 0, 0xc2 },
		{ 0x88F7, true, 0xb, 0, 0 },
		{ 0x0806, false, 0, 0, 0 },
	};

	EXPECT_EQ(ARRAY_SIZE(ptp_filter), 66u);
	for (auto &c : cases)
		EXPECT_EQ(run_classic(ptp_filter, 66, ptp_frame(c.type, c.vlan, c.msgtype, 2, c.port)),
			  c.cls)
			<< std::hex << c.type << " vlan " << c.vlan << " msg " << (int)c.msgtype;

	/* An IPv4 fragment is not classified. */
	std::vector<u8> frag = ptp_frame(0x0800, false, 0, 2);
	frag[14 + 7] = 1;
	EXPECT_EQ(run_classic(ptp_filter, 66, frag), 0u);
}

} // namespace
