/* Delivery-rate sampling on zeroed connection records and buffers, with
 * stamps set by hand. */
#include <gtest/gtest.h>
#include <string.h>
#include <kovra/tcp.h>
#include <kovra/win_minmax.h>

using namespace kovra;

namespace {

struct Conn {
	kovra::tcp_sock tp;

	Conn()
	{
		memset(&tp, 0, sizeof(tp));
		tp.inet_conn.icsk_inet.sk.sk_wmem_alloc.set(1);
		tp.mss_cache = 1000;
		tp.snd_cwnd = 10;
	}
	::sock *sk() { return (::sock *)&tp; }
};

skb_mstamp stamp(u32 us)
{
	skb_mstamp m;

	m.stamp_us = 5000000 + us;
	m.stamp_jiffies = 100 + us / 4000;
	return m;
}

struct Buf {
	::sk_buff skb;

	Buf() { memset(&skb, 0, sizeof(skb)); }
	::sk_buff *get() { return &skb; }
};

TEST(TcpRate, NewestDeliveredBufferSetsTheSample)
{
	Conn c;
	Buf old_buf, new_buf;
	rate_sample rs;

	memset(&rs, 0, sizeof(rs));
	old_buf.skb.skb_mstamp = stamp(1000);
	TCP_SKB_CB(old_buf.get())->tx.delivered = 5;
	TCP_SKB_CB(old_buf.get())->tx.delivered_mstamp = stamp(100);
	TCP_SKB_CB(old_buf.get())->tx.first_tx_mstamp = stamp(0);
	new_buf.skb.skb_mstamp = stamp(9000);
	TCP_SKB_CB(new_buf.get())->tx.delivered = 8;
	TCP_SKB_CB(new_buf.get())->tx.delivered_mstamp = stamp(7000);
	TCP_SKB_CB(new_buf.get())->tx.first_tx_mstamp = stamp(2000);
	TCP_SKB_CB(new_buf.get())->sacked = SACKED_EVER_RETRANS;

	tcp_rate_skb_delivered(c.sk(), new_buf.get(), &rs);
	tcp_rate_skb_delivered(c.sk(), old_buf.get(), &rs);
	EXPECT_EQ(rs.prior_delivered, 8u);
	EXPECT_EQ(rs.prior_mstamp.v64, stamp(7000).v64);
	EXPECT_EQ(rs.interval_us, 7000);
	EXPECT_TRUE(rs.is_retrans);
	EXPECT_EQ(c.tp.first_tx_mstamp.v64, stamp(9000).v64);
	/* Neither was SACKed: their cumulative ACK counted them. */
	EXPECT_NE(TCP_SKB_CB(new_buf.get())->tx.delivered_mstamp.v64, 0u);
}

struct GenCase {
	const char *what;
	long send_phase;
	u32 ack_at;	/* µs after prior_mstamp */
	u32 min_rtt;
	long interval;
};

class TcpRateGen : public ::testing::TestWithParam<GenCase> {};

TEST_P(TcpRateGen, IntervalIsTheLongerPhase)
{
	const GenCase &k = GetParam();
	Conn c;
	rate_sample rs;
	skb_mstamp now = stamp(k.ack_at);

	memset(&rs, 0, sizeof(rs));
	minmax_reset(&c.tp.rtt_min, 0, k.min_rtt);
	c.tp.delivered = 30;
	rs.prior_mstamp = stamp(0);
	rs.prior_delivered = 20;
	rs.interval_us = k.send_phase;
	tcp_rate_gen(c.sk(), 3, 0, &now, &rs);
	EXPECT_EQ(rs.delivered, 10) << k.what;
	EXPECT_EQ(rs.interval_us, k.interval) << k.what;
	EXPECT_EQ(rs.acked_sacked, 3u) << k.what;
	EXPECT_EQ(c.tp.delivered_mstamp.v64, now.v64) << k.what;
}

INSTANTIATE_TEST_SUITE_P(
	Cases, TcpRateGen,
	::testing::Values(GenCase{ "ACK phase longer", 2000, 50000, 1000, 50000 },
			  GenCase{ "compressed ACKs", 40000, 800, 1000, 40000 },
			  GenCase{ "shorter than the minimum RTT", 2000, 5000, 8000, -1 },
			  GenCase{ "no RTT known yet", 2000, 50000, ~0U, -1 }));

TEST(TcpRate, NoPriorStampIsInvalid)
{
	Conn c;
	rate_sample rs;
	skb_mstamp now = stamp(1000);

	memset(&rs, 0, sizeof(rs));
	tcp_rate_gen(c.sk(), 0, 2, &now, &rs);
	EXPECT_EQ(rs.delivered, -1);
	EXPECT_EQ(rs.interval_us, -1);
	EXPECT_EQ(rs.losses, 2);
	/* Nothing delivered: the delivery stamp stays. */
	EXPECT_EQ(c.tp.delivered_mstamp.v64, 0u);
}

TEST(TcpRate, AppLimitedMarkCoversWhatIsInFlight)
{
	Conn c;

	c.tp.delivered = 40;
	c.tp.packets_out = 4;
	c.tp.sacked_out = 1;
	tcp_rate_check_app_limited(c.sk());
	EXPECT_EQ(c.tp.app_limited, 43u);

	/* Bytes still below TCP: the application is not the limit. */
	c.tp.app_limited = 0;
	c.tp.inet_conn.icsk_inet.sk.sk_wmem_alloc.set(1 + 577);
	tcp_rate_check_app_limited(c.sk());
	EXPECT_EQ(c.tp.app_limited, 0u);
	c.tp.inet_conn.icsk_inet.sk.sk_wmem_alloc.set(1 + 576);
	tcp_rate_check_app_limited(c.sk());
	EXPECT_EQ(c.tp.app_limited, 43u);
}

} // namespace
