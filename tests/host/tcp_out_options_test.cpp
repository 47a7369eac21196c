/* The option block of outgoing TCP segments, byte by byte, the option
 * budget of established segments with and without timestamps and MD5, the
 * SYN-ACK's choice, and the window scale a new connection starts with. */
#include <gtest/gtest.h>
#include <vector>
#include <kovra/tcp.h>
#include <kovra/sock.h>
#include <kovra/request_sock.h>
#include <kovra/byteorder.h>

namespace kovra {
int sysctl_tcp_timestamps = 1;
int sysctl_tcp_window_scaling = 1;
int sysctl_tcp_sack = 1;
int sysctl_tcp_workaround_signed_windows = 0;
int sysctl_tcp_rmem[3] = { 4096, 87380, 6 * 1024 * 1024 };
u32 sysctl_rmem_max = 212992;
}

using namespace kovra;

namespace {

/* Any non-null key: the option code only asks whether there is one. */
struct tcp_md5sig_key *fake_key = reinterpret_cast<struct tcp_md5sig_key *>(0x1000);

struct tcp_md5sig_key *lookup_key(const struct sock *, const struct sock *)
{
	return fake_key;
}

const struct tcp_sock_af_ops md5_ops = { lookup_key, nullptr, nullptr };

struct TcpOut : ::testing::Test {
	struct tcp_sock tp {};
	struct sock *sk = reinterpret_cast<struct sock *>(&tp);
	struct sk_buff skb {};
	struct tcp_out_options opts {};
	u8 buf[40];

	void SetUp() override
	{
		memset(buf, 0xEE, sizeof(buf));
		tp.advmss = 1460;
		skb.skb_mstamp.stamp_jiffies = 1000;
	}

	std::vector<u8> written(unsigned int len)
	{
		tcp_options_write(reinterpret_cast<__be32 *>(buf), &tp, &opts);
		return std::vector<u8>(buf, buf + len);
	}
};

TEST_F(TcpOut, SynWithTimestampsAndSackSharesTheTimestampWord)
{
	struct tcp_md5sig_key *md5;
	unsigned int len;

	tp.rx_opt.rcv_wscale = 7;
	tp.tsoffset = 5;
	len = tcp_syn_options(sk, &skb, &opts, &md5);
	EXPECT_EQ(md5, nullptr);
	/* MSS 4, SACK-permitted with timestamps 12, window scale 4. */
	EXPECT_EQ(len, 20u);
	std::vector<u8> want = { 2, 4, 0x05, 0xB4, 4, 2, 8, 10, 0, 0, 0x03, 0xED,
				 0, 0, 0, 0, 1, 3, 3, 7 };
	EXPECT_EQ(written(len), want);
}

TEST_F(TcpOut, SynWithoutTimestampsSendsSackPermittedAlone)
{
	struct tcp_md5sig_key *md5;

	sysctl_tcp_timestamps = 0;
	unsigned int len = tcp_syn_options(sk, &skb, &opts, &md5);
	sysctl_tcp_timestamps = 1;
	EXPECT_EQ(len, 12u);
	std::vector<u8> want = { 2, 4, 0x05, 0xB4, 1, 1, 4, 2, 1, 3, 3, 0 };
	EXPECT_EQ(written(len), want);
}

TEST_F(TcpOut, SynWithMd5CarriesNoTimestamps)
{
	struct tcp_md5sig_key *md5;

	tp.af_specific = &md5_ops;
	unsigned int len = tcp_syn_options(sk, &skb, &opts, &md5);
	EXPECT_EQ(md5, fake_key);
	EXPECT_FALSE(opts.options & OPTION_TS);
	/* MD5 20, MSS 4, window scale 4, SACK-permitted 4. */
	EXPECT_EQ(len, 32u);
	std::vector<u8> got = written(len);
	EXPECT_EQ(std::vector<u8>(got.begin(), got.begin() + 4), (std::vector<u8>{ 1, 1, 19, 18 }));
	EXPECT_EQ(opts.hash_location, buf + 4);
}

/* How many SACK blocks fit beside the other options. */
struct SackCase {
	bool tstamp;
	bool md5;
	unsigned int want_blocks;
	unsigned int want_size;
};

struct TcpOutSack : TcpOut, ::testing::WithParamInterface<SackCase> {};

TEST_P(TcpOutSack, BlocksFitTheRemainingSpace)
{
	const SackCase &c = GetParam();
	struct tcp_md5sig_key *md5;

	tp.rx_opt.tstamp_ok = c.tstamp;
	tp.rx_opt.num_sacks = 4;
	if (c.md5)
		tp.af_specific = &md5_ops;
	unsigned int size = tcp_established_options(sk, &skb, &opts, &md5);
	EXPECT_EQ(opts.num_sack_blocks, c.want_blocks);
	EXPECT_EQ(size, c.want_size);
}

INSTANTIATE_TEST_SUITE_P(Budget, TcpOutSack,
			 ::testing::Values(SackCase{ false, false, 4, 36 },
					   SackCase{ true, false, 3, 40 },
					   SackCase{ false, true, 2, 40 },
					   /* No room for even one block: no
					    * empty SACK header either. */
					   SackCase{ true, true, 0, 32 }));

TEST_F(TcpOut, DsackGoesFirstAndIsConsumed)
{
	struct tcp_md5sig_key *md5;

	tp.rx_opt.num_sacks = 1;
	tp.rx_opt.dsack = 1;
	tp.duplicate_sack[0] = { 100, 200 };
	tp.selective_acks[0] = { 300, 400 };
	tp.selective_acks[1] = { 500, 600 };
	unsigned int size = tcp_established_options(sk, &skb, &opts, &md5);
	ASSERT_EQ(size, 4u + 16u);
	std::vector<u8> got = written(size);
	std::vector<u8> want = { 1, 1, 5, 18, 0, 0, 0, 100, 0, 0, 0, 200,
				 0, 0, 1, 0x2C, 0, 0, 1, 0x90 };
	EXPECT_EQ(got, want);
	EXPECT_EQ(tp.rx_opt.dsack, 0);
}

TEST_F(TcpOut, FastOpenCookieOfEightBytesIsPaddedWithTwoNops)
{
	struct tcp_fastopen_cookie foc {};

	foc.len = 8;
	for (int i = 0; i < 8; i++)
		foc.val[i] = (u8)(0xA0 + i);
	opts.options = OPTION_FAST_OPEN_COOKIE;
	opts.fastopen_cookie = &foc;
	std::vector<u8> got = written(12);
	std::vector<u8> want = { 34, 10, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 1, 1 };
	EXPECT_EQ(got, want);

	/* The experimental form: kind 254, magic 0xF989. */
	foc.exp = true;
	got = written(12);
	want = { 254, 12, 0xF9, 0x89, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7 };
	EXPECT_EQ(got, want);
}

TEST_F(TcpOut, SynAckWithMd5AndSackDropsTimestamps)
{
	struct tcp_request_sock treq {};
	struct request_sock *req = reinterpret_cast<struct request_sock *>(&treq);
	struct inet_request_sock *ireq = inet_rsk(req);

	ireq->tstamp_ok = 1;
	ireq->sack_ok = 1;
	ireq->wscale_ok = 1;
	ireq->rcv_wscale = 2;
	unsigned int len = tcp_synack_options(req, 1400, &skb, &opts, fake_key, nullptr);
	EXPECT_EQ(ireq->tstamp_ok, 0);
	EXPECT_FALSE(opts.options & OPTION_TS);
	/* MD5 20, MSS 4, window scale 4, SACK-permitted 4. */
	EXPECT_EQ(len, 32u);

	/* Without MD5 the timestamps stay and carry SACK-permitted. */
	struct tcp_out_options plain {};
	ireq->tstamp_ok = 1;
	req->ts_recent = 77;
	len = tcp_synack_options(req, 1400, &skb, &plain, nullptr, nullptr);
	EXPECT_EQ(len, 20u);
	EXPECT_TRUE(plain.options & OPTION_TS);
	EXPECT_EQ(plain.tsecr, 77u);
}

struct WindowCase {
	int space;
	int rmem_max;
	u32 clamp;
	u8 want_scale;
};

struct InitialWindow : ::testing::TestWithParam<WindowCase> {};

TEST_P(InitialWindow, ScaleCoversTheLargestBuffer)
{
	const WindowCase &c = GetParam();
	int saved = sysctl_tcp_rmem[2];
	u32 rcv_wnd = 0, clamp = c.clamp;
	u8 scale = 0xff;

	sysctl_tcp_rmem[2] = c.rmem_max;
	tcp_select_initial_window(c.space, 1460, &rcv_wnd, &clamp, 1, &scale, 0);
	sysctl_tcp_rmem[2] = saved;
	EXPECT_EQ(scale, c.want_scale);
	EXPECT_LE(clamp, 65535u << scale);
	/* The first window is twice the initial congestion window in
	 * segments, unless the scale unit is already larger than a segment;
	 * never more than the space. */
	if (1460u > (1u << scale))
		EXPECT_LE(rcv_wnd, 20u * 1460);
	EXPECT_LE(rcv_wnd, (u32)c.space);
}

INSTANTIATE_TEST_SUITE_P(Scales, InitialWindow,
			 ::testing::Values(WindowCase{ 87380, 6291456, 0, 7 },
					   WindowCase{ 6291456, 4096, 0, 7 },
					   WindowCase{ 65535, 65535, 0, 2 },
					   /* The clamp bounds the scale. */
					   WindowCase{ 87380, 6291456, 65535, 0 },
					   /* The largest buffer never asks for more
					    * than 14. */
					   WindowCase{ 87380, 0x7fffffff, 0, 14 }));

TEST(InitialWindowSigned, WorkaroundCapsTheUnscaledWindow)
{
	u32 rcv_wnd = 0, clamp = 0;
	u8 scale = 0;

	sysctl_tcp_workaround_signed_windows = 1;
	tcp_select_initial_window(1 << 20, 40000, &rcv_wnd, &clamp, 0, &scale, 0);
	sysctl_tcp_workaround_signed_windows = 0;
	EXPECT_EQ(scale, 0);
	EXPECT_LE(rcv_wnd, 32767u);
}

TEST(InitialWindowDefault, LargeSegmentsGetFewerOfThem)
{
	EXPECT_EQ(tcp_default_init_rwnd(1460), 20u);
	EXPECT_EQ(tcp_default_init_rwnd(9000), 3u);
	EXPECT_EQ(tcp_default_init_rwnd(65000), 2u);
}

} // namespace
