// The frame library that VM tests use to play a peer host: its checksums
// must match the Internet checksum, its frames must parse back to what was
// built, and its parser must not trust lengths inside a frame.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#define NF_NO_TAP
extern "C" {
#include "../vm/lib/netframe.c"
}

namespace {

struct CsumCase {
	const char *name;
	std::vector<uint8_t> bytes;
	uint16_t want;
};

TEST(NetframeCsum, KnownBlocks)
{
	const CsumCase cases[] = {
		// The worked example of the Internet checksum: sum 0xddf2.
		{ "rfc_example", { 0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7 }, 0x220d },
		// An odd length pads the last byte with zero on the right.
		{ "odd_length", { 0x01 }, 0xfeff },
		// Carries out of the top fold back in: 0xffff + 0x0001 = 0x0001.
		{ "end_around_carry", { 0xff, 0xff, 0x00, 0x01 }, 0xfffe },
		{ "empty", {}, 0xffff },
	};
	for (const auto &c : cases)
		EXPECT_EQ(nf_csum(c.bytes.data(), c.bytes.size()), c.want) << c.name;
}

TEST(NetframeCsum, SplitSumsEqualWhole)
{
	uint8_t block[301];
	uint64_t seed = 7;

	for (auto &b : block)
		b = (uint8_t)nf_rand(&seed);
	// Partial sums join at even offsets only; that is how callers use them.
	for (unsigned int cut = 0; cut <= sizeof(block); cut += 2) {
		uint32_t s = nf_csum_add(nf_csum_add(0, block, cut), block + cut, sizeof(block) - cut);
		EXPECT_EQ(nf_csum_fold(s), nf_csum(block, sizeof(block))) << cut;
	}
}

TEST(NetframeBuild, EchoRoundTrip)
{
	uint8_t frame[NF_MAX_FRAME];
	const uint8_t mac[6] = { 2, 0, 0, 0, 0, 1 };
	const char data[] = "ping";
	struct nf_ip ip = {};
	struct nf_frame f;

	ip.saddr = NF_PEER_IP;
	ip.daddr = NF_HOST_IP;
	ip.proto = 1;
	ip.ttl = 64;
	ip.id = 0x1234;
	ip.frag_off = NF_IP_DF;
	unsigned int len = nf_build_icmp(frame, mac, nf_peer_mac, &ip, NF_ICMP_ECHO, 0,
					 0xabcd0007, data, 4);
	ASSERT_EQ(len, (unsigned int)NF_MIN_FRAME);	// 46 bytes, padded
	ASSERT_EQ(nf_parse(frame, len, &f), 0);
	EXPECT_EQ(memcmp(f.dst, mac, 6), 0);
	EXPECT_EQ(f.type, NF_ETH_P_IP);
	ASSERT_TRUE(f.is_ip && f.is_icmp);
	EXPECT_TRUE(f.ip_csum_ok);
	EXPECT_TRUE(f.icmp_csum_ok);
	EXPECT_EQ(f.tot_len, 32);
	EXPECT_EQ(f.l4_len, 12u);	// tot_len, not the padded frame
	EXPECT_EQ(f.frag_off, NF_IP_DF);
	EXPECT_EQ(f.id, 0x1234);
	EXPECT_EQ(f.saddr, NF_PEER_IP);
	EXPECT_EQ(f.icmp_id, 0xabcd);
	EXPECT_EQ(f.icmp_seq, 7);
	ASSERT_EQ(f.icmp_data_len, 4u);
	EXPECT_EQ(memcmp(f.icmp_data, data, 4), 0);
	// The address macro yields network order.
	EXPECT_EQ(frame[NF_ETH_HLEN + 12], 10);
	EXPECT_EQ(frame[NF_ETH_HLEN + 15], 2);
}

TEST(NetframeBuild, OptionsAndFixups)
{
	uint8_t frame[NF_MAX_FRAME];
	const uint8_t opts[4] = { 1, 1, 1, 0 };	// two no-ops and the end
	struct nf_ip ip = {};
	struct nf_frame f;

	ip.saddr = NF_PEER_IP;
	ip.daddr = NF_HOST_IP;
	ip.proto = 1;
	ip.opts = opts;
	ip.opt_len = 4;
	unsigned int len = nf_build_icmp(frame, nf_bcast_mac, nf_peer_mac, &ip, NF_ICMP_ECHO, 0, 1,
					 nullptr, 0);
	ASSERT_EQ(nf_parse(frame, len, &f), 0);
	EXPECT_EQ(f.ihl, 6);
	EXPECT_TRUE(f.ip_csum_ok && f.icmp_csum_ok);
	// A changed TTL breaks the sum until the fix-up.
	frame[NF_ETH_HLEN + 8] = 1;
	nf_parse(frame, len, &f);
	EXPECT_FALSE(f.ip_csum_ok);
	nf_fix_ip_csum(frame);
	nf_parse(frame, len, &f);
	EXPECT_TRUE(f.ip_csum_ok);
	frame[NF_ETH_HLEN + 24] = NF_ICMP_TIMESTAMP;
	nf_parse(frame, len, &f);
	EXPECT_FALSE(f.icmp_csum_ok);
	nf_fix_icmp_csum(frame, NF_ICMP_HLEN);
	nf_parse(frame, len, &f);
	EXPECT_TRUE(f.icmp_csum_ok);
	// Bad option lengths are refused.
	ip.opt_len = 6;
	EXPECT_EQ(nf_build_ip(frame, nf_bcast_mac, nf_peer_mac, &ip, nullptr, 0), 0u);
	ip.opt_len = 44;
	EXPECT_EQ(nf_build_ip(frame, nf_bcast_mac, nf_peer_mac, &ip, nullptr, 0), 0u);
	ip.opt_len = 0;
	EXPECT_EQ(nf_build_ip(frame, nf_bcast_mac, nf_peer_mac, &ip, nullptr, NF_MAX_FRAME), 0u);
}

TEST(NetframeBuild, EveryHeaderByteIsCovered)
{
	uint8_t frame[NF_MAX_FRAME];
	struct nf_ip ip = {};
	struct nf_frame f;

	ip.saddr = NF_PEER_IP;
	ip.daddr = NF_HOST_IP;
	ip.proto = 17;
	ip.ttl = 9;
	unsigned int len = nf_build_ip(frame, nf_bcast_mac, nf_peer_mac, &ip, "x", 1);
	for (unsigned int i = 0; i < NF_IP_HLEN; i++) {
		frame[NF_ETH_HLEN + i] ^= 0x10;
		nf_parse(frame, len, &f);
		// Changing the version or ihl makes it no IPv4 header at all.
		if (f.is_ip) {
			EXPECT_FALSE(f.ip_csum_ok) << i;
		}
		frame[NF_ETH_HLEN + i] ^= 0x10;
	}
}

TEST(NetframeBuild, ArpRoundTrip)
{
	uint8_t frame[NF_MAX_FRAME];
	const uint8_t mac[6] = { 2, 0, 0, 0, 0, 1 }, zero[6] = {};
	struct nf_frame f;

	unsigned int len = nf_build_arp(frame, nf_bcast_mac, mac, NF_ARP_REQUEST, mac, NF_HOST_IP,
					zero, NF_PEER_IP);
	ASSERT_EQ(len, (unsigned int)NF_MIN_FRAME);
	ASSERT_EQ(nf_parse(frame, len, &f), 0);
	ASSERT_TRUE(f.is_arp);
	EXPECT_FALSE(f.is_ip);
	EXPECT_EQ(f.arp_op, NF_ARP_REQUEST);
	EXPECT_EQ(memcmp(f.arp_sha, mac, 6), 0);
	EXPECT_EQ(f.arp_sip, NF_HOST_IP);
	EXPECT_EQ(f.arp_tip, NF_PEER_IP);
	// Cut short, it is no ARP packet.
	ASSERT_EQ(nf_parse(frame, NF_ETH_HLEN + NF_ARP_LEN - 1, &f), 0);
	EXPECT_FALSE(f.is_arp);
}

TEST(NetframeParse, LengthsInsideTheFrameAreNotTrusted)
{
	uint8_t frame[NF_MAX_FRAME];
	struct nf_ip ip = {};
	struct nf_frame f;

	ip.proto = 1;
	unsigned int len = nf_build_icmp(frame, nf_bcast_mac, nf_peer_mac, &ip, NF_ICMP_ECHO, 0, 0,
					 nullptr, 0);
	EXPECT_EQ(nf_parse(frame, NF_ETH_HLEN - 1, &f), -1);
	// tot_len far beyond the frame: the payload stops at the frame's end.
	frame[NF_ETH_HLEN + 2] = 0xff;
	ASSERT_EQ(nf_parse(frame, len, &f), 0);
	EXPECT_EQ(f.l4_len, len - NF_ETH_HLEN - NF_IP_HLEN);
	// tot_len below the header: no payload at all.
	frame[NF_ETH_HLEN + 2] = 0;
	frame[NF_ETH_HLEN + 3] = 8;
	nf_parse(frame, len, &f);
	EXPECT_TRUE(f.is_ip);
	EXPECT_FALSE(f.is_icmp);
	EXPECT_EQ(f.l4_len, 0u);
	// ihl 4, or ihl 15 past the frame's end: not parsed as IPv4.
	frame[NF_ETH_HLEN] = 0x44;
	nf_parse(frame, len, &f);
	EXPECT_FALSE(f.is_ip);
	frame[NF_ETH_HLEN] = 0x4f;
	nf_parse(frame, NF_ETH_HLEN + 40, &f);
	EXPECT_FALSE(f.is_ip);
}

TEST(NetframeRand, SeededAndRepeatable)
{
	uint64_t a = 42, b = 42, c = 43;
	uint32_t first = nf_rand(&a);

	EXPECT_EQ(first, nf_rand(&b));
	EXPECT_NE(first, nf_rand(&c));
	for (int i = 0; i < 100; i++)
		EXPECT_EQ(nf_rand(&a), nf_rand(&b));
}

} // namespace
