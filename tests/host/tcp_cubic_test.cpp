/* CUBIC's cube root and its window curve. */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <kovra/tcp.h>
#include <kovra/tcp_cong.h>
#include <kovra/jiffies.h>

using namespace kovra;

namespace {

/* The real cube root, for comparison. */
long double real_cbrt(u64 a)
{
	return cbrtl((long double)a);
}

/* The estimate is good to about 1% (and one unit for tiny arguments). */
void expect_close(u64 a)
{
	long double want = real_cbrt(a);
	long double got = cubic_root(a);

	EXPECT_LE(fabsl(got - want), 1.0L + want / 100) << "a = " << a << " root " << got;
}

TEST(CubicRoot, TableOfArguments)
{
	static const u64 cases[] = {
		0, 1, 2, 7, 8, 26, 27, 63, 64, 65, 100, 127, 128, 1000, 4096, 27000, 1ULL << 20,
		999999, 1ULL << 32, (1ULL << 32) + 12345, 1ULL << 40, 1000000000000ULL,
		80452070310ULL, 1ULL << 50, 1ULL << 60, (1ULL << 62) - 1,
	};

	for (u64 a : cases)
		expect_close(a);
	EXPECT_EQ(cubic_root(0), 0u);
	EXPECT_EQ(cubic_root(1), 1u);
	EXPECT_EQ(cubic_root(1000000), 100u);
	EXPECT_EQ(cubic_root(1ULL << 30), 1024u);
}

TEST(CubicRoot, SweepStaysWithinOnePerCent)
{
	/* Every bit length the table is indexed from, several mantissas. */
	for (unsigned int bits = 6; bits < 62; bits++)
		for (u64 m = 0; m < 64; m += 5)
			expect_close((1ULL << bits) + (m << (bits > 6 ? bits - 6 : 0)));
}

class CubicUpdate : public ::testing::Test {
protected:
	struct bictcp ca;

	void SetUp() override
	{
		ASSERT_EQ(cubictcp_register(), 0);
		memset(&ca, 0, sizeof(ca));
		jiffies = 100000;
	}
};

TEST_F(CubicUpdate, DerivedConstants)
{
	EXPECT_EQ(cubic_beta_scale, 15u);
	EXPECT_EQ(cubic_cube_rtt_scale, 410u);
	EXPECT_EQ(cubic_cube_factor, 2681735677ULL);
}

TEST_F(CubicUpdate, EpochAfterLossReturnsToWmaxAfterK)
{
	/* Loss at 100, window now 70: K = cbrt(30 / 0.04) s, about 4.2 s. */
	ca.last_max_cwnd = 100;
	bictcp_update(&ca, 70, 1);
	EXPECT_EQ(ca.epoch_start, 100000u);
	EXPECT_EQ(ca.bic_origin_point, 100u);
	long double k = cbrtl(30.0L * (1ULL << 40) / 410);
	EXPECT_NEAR((long double)ca.bic_K, k, k / 100);
	/* At the start the target is the window itself: almost no growth. */
	EXPECT_GE(ca.cnt, 70u);

	/* K later (in ticks), at 90 segments: the target is W_max again,
	 * so 10 more segments over one window. */
	jiffies = 100000 + (unsigned long)(ca.bic_K * HZ / 1024);
	bictcp_update(&ca, 90, 1);
	EXPECT_GE(ca.cnt, 8u);
	EXPECT_LE(ca.cnt, 10u);

	/* Twice K on: far beyond W_max the curve climbs steeply, capped
	 * at 1.5 times per round trip. */
	jiffies = 100000 + (unsigned long)(2 * ca.bic_K * HZ / 1024);
	bictcp_update(&ca, 100, 1);
	EXPECT_EQ(ca.cnt, 3u);
	jiffies = jiffies + 4 * 250;
	bictcp_update(&ca, 101, 1);
	EXPECT_EQ(ca.cnt, 2u);
}

TEST_F(CubicUpdate, SameWindowWithinAnEighthSecondOnlyCounts)
{
	bictcp_update(&ca, 50, 1);
	u32 cnt = ca.cnt, ack_cnt = ca.ack_cnt;

	jiffies = jiffies + HZ / 32;
	bictcp_update(&ca, 50, 3);
	EXPECT_EQ(ca.cnt, cnt);
	EXPECT_EQ(ca.ack_cnt, ack_cnt + 3);
	EXPECT_EQ(ca.last_time, 100000u);
}

TEST_F(CubicUpdate, BeforeAnyLossAtMostFivePerCent)
{
	bictcp_update(&ca, 100, 1);
	EXPECT_EQ(ca.bic_K, 0u);
	EXPECT_EQ(ca.cnt, 20u);
	jiffies = jiffies + 10 * HZ;
	bictcp_update(&ca, 101, 1);
	EXPECT_GE(ca.cnt, 2u);
	EXPECT_LE(ca.cnt, 20u);
}

TEST_F(CubicUpdate, RenoEstimateBoundsTheCount)
{
	/* 100 ACKed segments at a window of 10: Reno would be at 15 (one
	 * per 18 segments: 10 * 15 / 8), so cnt is at most 10 / 5. */
	ca.last_max_cwnd = 1000;
	bictcp_update(&ca, 10, 1);
	jiffies = jiffies + 1;
	bictcp_update(&ca, 11, 100);
	EXPECT_EQ(ca.tcp_cwnd, 15u);
	EXPECT_EQ(ca.cnt, 2u);

	/* Without friendliness the curve alone decides. */
	cubic_tcp_friendliness = 0;
	memset(&ca, 0, sizeof(ca));
	ca.last_max_cwnd = 1000;
	bictcp_update(&ca, 10, 1);
	jiffies = jiffies + 1;
	bictcp_update(&ca, 11, 100);
	cubic_tcp_friendliness = 1;
	EXPECT_EQ(ca.tcp_cwnd, 10u);
	EXPECT_GT(ca.cnt, 2u);
}

} // namespace
