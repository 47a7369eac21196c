/* TCP's 32-bit sequence space: comparisons across the wrap, the window
 * test, and stamp differences that fall back to ticks. */
#include <gtest/gtest.h>
#include <kovra/tcp_seq.h>

namespace {

TEST(TcpSeq, BeforeAndAfterAcrossTheWrap)
{
	struct {
		u32 a, b;
		bool before;
	} cases[] = {
		{ 1, 2, true },
		{ 2, 1, false },
		{ 7, 7, false },
		{ 0xFFFFFFF0u, 16, true },	/* 16 below 2^32 is before 16 */
		{ 16, 0xFFFFFFF0u, false },
		{ 0xFFFFFFFFu, 0, true },
		{ 0, 0x7FFFFFFFu, true },	/* half the space ahead */
		{ 0, 0x80000001u, false },	/* more than half: behind */
	};

	for (const auto &c : cases) {
		EXPECT_EQ(before(c.a, c.b), c.before) << c.a << " " << c.b;
		EXPECT_EQ(after(c.b, c.a), c.before) << c.a << " " << c.b;
	}
	/* Not-before and not-after include equality. */
	EXPECT_TRUE(!before(5, 5) && !after(5, 5));
	EXPECT_TRUE(after(16, 0xFFFFFFF0u));
}

TEST(TcpSeq, BetweenIsInclusiveAndWraps)
{
	EXPECT_TRUE(between(10, 10, 20));
	EXPECT_TRUE(between(20, 10, 20));
	EXPECT_TRUE(between(15, 10, 20));
	EXPECT_FALSE(between(9, 10, 20));
	EXPECT_FALSE(between(21, 10, 20));
	/* A window spanning 2^32. */
	EXPECT_TRUE(between(0xFFFFFFFFu, 0xFFFFFFF0u, 16));
	EXPECT_TRUE(between(3, 0xFFFFFFF0u, 16));
	EXPECT_FALSE(between(17, 0xFFFFFFF0u, 16));
	EXPECT_FALSE(between(0xFFFFFFEFu, 0xFFFFFFF0u, 16));
}

TEST(TcpSeq, StampDifferences)
{
	/* The microsecond halves when they move forward. */
	EXPECT_EQ(tcp_mstamp_us_delta(1500, 10, 500, 10), 1000u);
	/* Across the wrap of the microsecond clock. */
	EXPECT_EQ(tcp_mstamp_us_delta(100, 20, 0xFFFFFF00u, 20), 356u);
	/* Not positive (another CPU's clock): ticks instead. */
	EXPECT_EQ(tcp_mstamp_us_delta(500, 12, 500, 10), 8000u);
	EXPECT_EQ(tcp_mstamp_us_delta(400, 12, 500, 10), 8000u);
	/* 536869 ticks still trust the microseconds... */
	EXPECT_EQ(tcp_mstamp_us_delta(1000, 536869, 0, 0), 1000u);
	/* ...536870 and more are counted in ticks. */
	EXPECT_EQ(tcp_mstamp_us_delta(1000, 536870, 0, 0), 536870u * 4000u);
	EXPECT_EQ(tcp_mstamp_us_delta(1000, 536875, 5, 5), 536870u * 4000u);
}

} // namespace
