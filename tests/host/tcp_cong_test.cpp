/* Round-trip estimation and the retransmission time-out, Reno's window
 * growth and reduction, and how much of a receive buffer becomes
 * window. */
#include <gtest/gtest.h>
#include <string.h>
#include <kovra/tcp.h>
#include <kovra/tcp_cong.h>

using namespace kovra;

namespace {

/* A connection record with nothing set but what the test gives: no
 * route, so the minimum time-out is 200 ms. */
struct Conn {
	kovra::tcp_sock tp;

	Conn()
	{
		memset(&tp, 0, sizeof(tp));
		tp.snd_cwnd_clamp = ~0U;
	}
	::sock *sk() { return (::sock *)&tp; }
};

TEST(TcpRtt, FirstSampleSetsEstimateAndTimeout)
{
	Conn c;

	tcp_rtt_estimator(c.sk(), 100000);
	tcp_set_rto(c.sk());
	EXPECT_EQ(c.tp.srtt_us, 800000u);
	EXPECT_EQ(c.tp.mdev_us, 200000u);
	EXPECT_EQ(c.tp.rttvar_us, 200000u);
	EXPECT_EQ(c.tp.inet_conn.icsk_rto, 75u);	/* 300 ms */
}

TEST(TcpRtt, ShortRttKeepsTheMinimumAboveTheEstimate)
{
	Conn c;

	tcp_rtt_estimator(c.sk(), 1000);
	tcp_set_rto(c.sk());
	/* 200 ms + 1 ms rounds up to 51 ticks of 4 ms. */
	EXPECT_EQ(c.tp.rttvar_us, 200000u);
	EXPECT_GE(c.tp.inet_conn.icsk_rto * 4000u, 200000u + c.tp.srtt_us / 8);
	EXPECT_EQ(c.tp.inet_conn.icsk_rto, 51u);
}

TEST(TcpRtt, FallingRttMovesTheDeviationSlowly)
{
	Conn rise, fall;

	/* Same distance from 100 ms, one up and one down. */
	tcp_rtt_estimator(rise.sk(), 100000);
	tcp_rtt_estimator(rise.sk(), 180000);
	tcp_rtt_estimator(fall.sk(), 100000);
	tcp_rtt_estimator(fall.sk(), 20000);
	EXPECT_EQ(rise.tp.srtt_us, 800000u + 80000u);
	EXPECT_EQ(fall.tp.srtt_us, 800000u - 80000u);
	/* Up: mdev += 80000 - 50000.  Down: (80000 - 50000) / 8. */
	EXPECT_EQ(rise.tp.mdev_us, 230000u);
	EXPECT_EQ(fall.tp.mdev_us, 203750u);
	EXPECT_GT(rise.tp.rttvar_us, fall.tp.rttvar_us);
}

TEST(TcpRtt, TimeoutIsCappedAtTwoMinutes)
{
	Conn c;

	tcp_rtt_estimator(c.sk(), 100000000);	/* 100 s */
	tcp_set_rto(c.sk());
	EXPECT_EQ(c.tp.inet_conn.icsk_rto, TCP_RTO_MAX);
}

TEST(TcpRtt, VarianceDecaysOncePerRoundTrip)
{
	Conn c;

	c.tp.snd_nxt = 1000;
	tcp_rtt_estimator(c.sk(), 100000);	/* rttvar 200000, rtt_seq 1000 */
	c.tp.snd_una = 1000;
	tcp_rtt_estimator(c.sk(), 100000);	/* still the same round trip */
	EXPECT_EQ(c.tp.rttvar_us, 200000u);
	c.tp.snd_una = 1001;
	c.tp.snd_nxt = 2000;
	c.tp.mdev_max_us = 100000;	/* as if this round trip saw less */
	tcp_rtt_estimator(c.sk(), 100000);	/* mdev 150000 -> 112500 */
	EXPECT_EQ(c.tp.mdev_us, 112500u);
	EXPECT_EQ(c.tp.rttvar_us, 200000u - (200000u - 112500u) / 4);
	EXPECT_EQ(c.tp.rtt_seq, 2000u);
	EXPECT_EQ(c.tp.mdev_max_us, 200000u);
}

TEST(TcpReno, StretchAckCrossingSsthreshSplits)
{
	Conn c;

	c.tp.snd_cwnd = 10;
	c.tp.snd_ssthresh = 12;
	c.tp.max_packets_out = 10;	/* the window limits sending */
	tcp_reno_cong_avoid(c.sk(), 0, 4);
	EXPECT_EQ(c.tp.snd_cwnd, 12u);
	EXPECT_EQ(c.tp.snd_cwnd_cnt, 2u);
}

TEST(TcpReno, NoGrowthWhenTheWindowDoesNotLimit)
{
	Conn c;

	c.tp.snd_cwnd = 10;
	c.tp.snd_ssthresh = 100;
	c.tp.max_packets_out = 5;	/* half the window never used */
	tcp_reno_cong_avoid(c.sk(), 0, 4);
	EXPECT_EQ(c.tp.snd_cwnd, 10u);

	c.tp.snd_ssthresh = 5;		/* avoidance: the flag decides */
	c.tp.is_cwnd_limited = 0;
	tcp_reno_cong_avoid(c.sk(), 0, 20);
	EXPECT_EQ(c.tp.snd_cwnd, 10u);
	c.tp.is_cwnd_limited = 1;
	tcp_reno_cong_avoid(c.sk(), 0, 20);
	EXPECT_EQ(c.tp.snd_cwnd, 12u);
	EXPECT_EQ(c.tp.snd_cwnd_cnt, 0u);
}

TEST(TcpReno, AdditiveIncreaseAndClamp)
{
	struct {
		u32 cwnd, cnt, w, acked, clamp;
		u32 cwnd_after, cnt_after;
	} cases[] = {
		{ 10, 0, 10, 9, ~0U, 10, 9 },	/* not a full window yet */
		{ 10, 9, 10, 1, ~0U, 11, 0 },	/* one window: +1 */
		{ 10, 0, 10, 25, ~0U, 12, 5 },	/* two and a half windows */
		{ 10, 12, 10, 0, ~0U, 11, 0 },	/* credit from a larger w */
		{ 10, 0, 10, 30, 11, 11, 0 },	/* clamped */
	};

	for (const auto &t : cases) {
		Conn c;

		c.tp.snd_cwnd = t.cwnd;
		c.tp.snd_cwnd_cnt = t.cnt;
		c.tp.snd_cwnd_clamp = t.clamp;
		tcp_cong_avoid_ai(&c.tp, t.w, t.acked);
		EXPECT_EQ(c.tp.snd_cwnd, t.cwnd_after) << t.cwnd << "+" << t.acked;
		EXPECT_EQ(c.tp.snd_cwnd_cnt, t.cnt_after) << t.cwnd << "+" << t.acked;
	}
}

TEST(TcpReno, SsthreshHalvesWithAFloorOfTwo)
{
	struct {
		u32 cwnd, ssthresh;
	} cases[] = { { 3, 2 }, { 1, 2 }, { 4, 2 }, { 5, 2 }, { 10, 5 }, { 101, 50 } };

	for (const auto &t : cases) {
		Conn c;

		c.tp.snd_cwnd = t.cwnd;
		EXPECT_EQ(tcp_reno_ssthresh(c.sk()), t.ssthresh) << t.cwnd;
	}
}

TEST(TcpReno, SlowStartStopsAtSsthreshAndClamp)
{
	Conn c;

	c.tp.snd_cwnd = 10;
	c.tp.snd_ssthresh = 100;
	EXPECT_EQ(tcp_slow_start(&c.tp, 5), 0u);
	EXPECT_EQ(c.tp.snd_cwnd, 15u);
	c.tp.snd_cwnd_clamp = 16;
	EXPECT_EQ(tcp_slow_start(&c.tp, 5), 0u);
	EXPECT_EQ(c.tp.snd_cwnd, 16u);
}

TEST(TcpWindow, SpaceToWindowFollowsTheScale)
{
	struct {
		int scale, space, window;
	} cases[] = {
		{ 1, 87380, 43690 },	/* half */
		{ 2, 1000, 750 },	/* three quarters */
		{ 0, 1000, 1000 },
		{ -2, 1000, 250 },	/* a quarter */
		{ -1, 1001, 500 },
	};

	for (const auto &t : cases) {
		sysctl_tcp_adv_win_scale = t.scale;
		EXPECT_EQ(tcp_win_from_space(t.space), t.window) << t.scale;
	}
	sysctl_tcp_adv_win_scale = 1;
}

} // namespace
