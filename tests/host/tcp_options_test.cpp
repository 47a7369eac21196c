/* The option parser of received TCP headers over hand-built headers:
 * what each option sets, which options an established connection still
 * reads, the clamps on what the peer may ask, the Fast Open cookie
 * lengths, and the MD5 signature locator. */
#include <gtest/gtest.h>
#include <string>
#include <string.h>
#include "tcp_options_host.h"

using namespace kovra;

namespace kovra {
extern std::string host_log;
}

namespace {

struct ParsedSegment {
	TcpHeaderBuf hdr;
	struct sk_buff skb;
	struct tcp_options_received rx;
	struct tcp_fastopen_cookie foc;

	ParsedSegment(const std::vector<u8> &opts, bool syn, int estab, u16 user_mss = 0,
		      bool tstamp_ok = false, bool sack_ok = false)
		: hdr(opts, syn)
	{
		memset(&skb, 0, sizeof(skb));
		memset(&rx, 0, sizeof(rx));
		hdr.attach(&skb);
		rx.user_mss = user_mss;
		rx.tstamp_ok = tstamp_ok;
		rx.sack_ok = sack_ok ? TCP_SACK_SEEN : 0;
		foc.len = -1;
		foc.exp = false;
		tcp_parse_options(&skb, &rx, estab, &foc);
	}
};

TEST(TcpOptions, SynOptionsAreTaken)
{
	ParsedSegment p({2, 4, 0x05, 0xb4, 4, 2, 1, 3, 3, 7, 8, 10, 0, 0, 0, 9, 0, 0, 0, 5, 0, 0},
			true, 0);
	EXPECT_EQ(p.rx.mss_clamp, 1460);
	EXPECT_EQ(p.rx.sack_ok, TCP_SACK_SEEN);
	EXPECT_TRUE(p.rx.wscale_ok);
	EXPECT_EQ(p.rx.snd_wscale, 7);
	EXPECT_TRUE(p.rx.saw_tstamp);
	EXPECT_EQ(p.rx.rcv_tsval, 9u);
	EXPECT_EQ(p.rx.rcv_tsecr, 5u);
}

TEST(TcpOptions, WindowScaleAbove14IsLoggedAndClamped)
{
	host_log.clear();
	ParsedSegment p({3, 3, 15, 0}, true, 0);
	EXPECT_TRUE(p.rx.wscale_ok);
	EXPECT_EQ(p.rx.snd_wscale, 14);
	EXPECT_NE(host_log.find("TCP: tcp_parse_options: Illegal window scaling value 15 >14 received\n"),
		  std::string::npos)
		<< host_log;
}

struct OptCase {
	const char *name;
	std::vector<u8> opts;
	bool syn;
	int estab;
	u16 user_mss;
	bool tstamp_ok, sack_ok;
	u16 mss_clamp;
	bool saw_tstamp;
	u8 sacked;	/* offset of the SACK option from the header */
	int cookie_len;
	bool cookie_exp;
};

class TcpOptionTable : public ::testing::TestWithParam<OptCase> {};

TEST_P(TcpOptionTable, Parses)
{
	const OptCase &c = GetParam();
	ParsedSegment p(c.opts, c.syn, c.estab, c.user_mss, c.tstamp_ok, c.sack_ok);

	EXPECT_EQ(p.rx.mss_clamp, c.mss_clamp) << c.name;
	EXPECT_EQ(p.rx.saw_tstamp, c.saw_tstamp) << c.name;
	EXPECT_EQ(TCP_SKB_CB(&p.skb)->sacked, c.sacked) << c.name;
	EXPECT_EQ(p.foc.len, c.cookie_len) << c.name;
	if (c.cookie_len > 0) {
		EXPECT_EQ(p.foc.exp, c.cookie_exp) << c.name;
		EXPECT_EQ(p.foc.val[0], 0xc0) << c.name;
	}
}

INSTANTIATE_TEST_SUITE_P(
	Cases, TcpOptionTable,
	::testing::Values(
		OptCase{"user MSS is smaller", {2, 4, 0x05, 0xb4}, true, 0, 1000, false, false, 1000,
			false, 0, -1, false},
		OptCase{"MSS zero is ignored", {2, 4, 0, 0}, true, 0, 0, false, false, 0, false, 0, -1,
			false},
		OptCase{"MSS only on a SYN", {2, 4, 0x05, 0xb4}, false, 0, 0, false, false, 0, false,
			0, -1, false},
		OptCase{"established: timestamps need negotiation",
			{1, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2}, false, 1, 0, false, false, 0, false, 0, -1,
			false},
		OptCase{"established: negotiated timestamps",
			{1, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2}, false, 1, 0, true, false, 0, true, 0, -1,
			false},
		OptCase{"SACK blocks: offset recorded",
			{1, 1, 5, 10, 0, 0, 0, 1, 0, 0, 0, 2}, false, 1, 0, false, true, 0, false, 22, -1,
			false},
		OptCase{"SACK without negotiation", {1, 1, 5, 10, 0, 0, 0, 1, 0, 0, 0, 2}, false, 1, 0,
			false, false, 0, false, 0, -1, false},
		OptCase{"SACK of a bad length", {5, 9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, false, 1, 0,
			false, true, 0, false, 0, -1, false},
		OptCase{"option longer than the area stops", {1, 2, 8, 0}, true, 0, 0, false, false,
			0, false, 0, -1, false},
		OptCase{"length 1 stops", {3, 1, 2, 4, 0x05, 0xb4, 0, 0}, true, 0, 0, false, false, 0,
			false, 0, -1, false},
		OptCase{"end of list stops", {0, 2, 4, 0x05, 0xb4, 0, 0, 0}, true, 0, 0, false, false,
			0, false, 0, -1, false},
		OptCase{"Fast Open cookie of 8", {34, 10, 0xc0, 1, 2, 3, 4, 5, 6, 7, 1, 1}, true, 0, 0,
			false, false, 0, false, 0, 8, false},
		OptCase{"Fast Open cookie request", {34, 2, 1, 1}, true, 0, 0, false, false, 0, false,
			0, 0, false},
		OptCase{"Fast Open cookie too long", {34, 20, 0xc0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
			12, 13, 14, 15, 16, 17}, true, 0, 0, false, false, 0, false, 0, -1, false},
		OptCase{"Fast Open cookie of odd length", {34, 7, 0xc0, 1, 2, 3, 4, 1}, true, 0, 0,
			false, false, 0, false, 0, -1, false},
		OptCase{"Fast Open cookie only on a SYN", {34, 6, 0xc0, 1, 2, 3}, false, 0, 0, false,
			false, 0, false, 0, -1, false},
		OptCase{"experimental Fast Open", {254, 8, 0xf9, 0x89, 0xc0, 1, 2, 3}, true, 0, 0,
			false, false, 0, false, 0, 4, true},
		OptCase{"experimental, another magic", {254, 8, 0x12, 0x34, 0xc0, 1, 2, 3}, true, 0, 0,
			false, false, 0, false, 0, -1, false}));

TEST(TcpOptions, Md5Locator)
{
	std::vector<u8> md5 = {1, 1, 19, 18};
	for (int i = 0; i < 16; i++)
		md5.push_back((u8)(0xa0 + i));
	TcpHeaderBuf good(md5, false);
	const u8 *sig = tcp_parse_md5sig_option(good.th());
	ASSERT_NE(sig, nullptr);
	EXPECT_EQ(sig, (const u8 *)good.th() + 24);
	EXPECT_EQ(sig[15], 0xaf);

	/* The first MD5 option decides; a wrong length means none. */
	std::vector<u8> bad = {19, 17};
	bad.resize(20, 0);
	TcpHeaderBuf wrong(bad, false);
	EXPECT_EQ(tcp_parse_md5sig_option(wrong.th()), nullptr);

	/* Too little room for a signature at all. */
	TcpHeaderBuf small({19, 18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false);
	EXPECT_EQ(tcp_parse_md5sig_option(small.th()), nullptr);
}

} // namespace
