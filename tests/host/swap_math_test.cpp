/* Swap slot counts and the read-ahead window against worked figures. */
#include <gtest/gtest.h>
#include <vector>
#include "../../mm/swap_math.h"

namespace {

/* One slot: its byte and the digits of its continuation pages, counted
 * up and down the way the slot map does it. */
struct Slot {
	unsigned char byte = 0;
	std::vector<unsigned char> digits;
	std::vector<unsigned char *> ptrs;

	unsigned char *const *d()
	{
		ptrs.clear();
		for (auto &x : digits)
			ptrs.push_back(&x);
		return ptrs.data();
	}
	int nr() const { return (int)digits.size(); }

	void get()
	{
		unsigned char count = swap_count(byte);
		if ((count & ~SLOT_CONTINUED) < SLOT_COUNT_MAX) {
			byte++;
			return;
		}
		while (!swap_cont_increment(d(), nr(), count)) {
			ASSERT_TRUE(swap_cont_needs_page(count, d(), nr()));
			/* A page is not zeroed: its digit is written before it is read. */
			digits.push_back(0xa5);
		}
		byte = SLOT_CONTINUED;
	}

	void put()
	{
		unsigned char count = swap_count(byte);
		if (count == SLOT_CONTINUED)
			byte = swap_cont_decrement(d(), nr()) ? (SLOT_COUNT_MAX | SLOT_CONTINUED)
							       : SLOT_COUNT_MAX;
		else
			byte--;
	}

	unsigned long total() { return swap_cont_total(byte, d(), nr()); }
};

TEST(SwapMath, SixtySecondReferenceFitsInTheByte)
{
	Slot s;
	for (int i = 0; i < 62; i++)
		s.get();
	EXPECT_EQ(s.byte, 0x3e);
	EXPECT_EQ(s.nr(), 0);
	s.get();
	EXPECT_EQ(s.byte, SLOT_CONTINUED);
	ASSERT_EQ(s.nr(), 1);
	EXPECT_EQ(s.digits[0], 1);
	EXPECT_EQ(s.total(), 63u);
	for (int i = 63; i < 126; i++)
		s.get();
	EXPECT_EQ(s.digits[0], 2);
	EXPECT_EQ(s.total(), 126u);
}

TEST(SwapMath, CountsRoundTripThroughSeveralDigits)
{
	/* 63 + 63 * 127 fills digit 1; the next carry needs digit 2. */
	const unsigned long marks[] = { 1, 62, 63, 64, 125, 126, 300, 63UL * 128 - 1, 63UL * 128,
					63UL * 128 + 1, 63UL * 128 * 3 + 17 };
	Slot s;
	unsigned long n = 0;
	for (unsigned long m : marks) {
		while (n < m) {
			s.get();
			n++;
		}
		EXPECT_EQ(s.total(), m);
	}
	EXPECT_EQ(s.nr(), 2);
	while (n > 0) {
		s.put();
		n--;
		ASSERT_EQ(s.total(), n) << "after dropping to " << n;
	}
	EXPECT_EQ(s.byte, 0);
}

TEST(SwapMath, CacheBitIsNotPartOfTheCount)
{
	EXPECT_EQ(swap_count(SLOT_CACHED | 5), 5);
	EXPECT_EQ(swap_cont_total(SLOT_CACHED | 7, nullptr, 0), 7u);
}

TEST(SwapMath, ReadAheadWindow)
{
	struct swap_ra_state st = {};
	/* Adjacent faults without hits read two pages, a distant one only one. */
	EXPECT_EQ(swap_ra_window(&st, 100, 8, 0), 1u);
	EXPECT_EQ(swap_ra_window(&st, 101, 8, 0), 2u);
	EXPECT_EQ(swap_ra_window(&st, 100, 8, 0), 2u);
	EXPECT_EQ(swap_ra_window(&st, 500, 8, 0), 1u);
	/* Three hits: 5, rounded up to 8. */
	EXPECT_EQ(swap_ra_window(&st, 600, 8, 3), 8u);
	/* No hits and no neighbour: shrinks by half only. */
	EXPECT_EQ(swap_ra_window(&st, 900, 8, 0), 4u);
	EXPECT_EQ(swap_ra_window(&st, 1900, 8, 0), 2u);
	EXPECT_EQ(swap_ra_window(&st, 2900, 8, 0), 1u);
	/* One hit still gives at least 4; the cap holds. */
	EXPECT_EQ(swap_ra_window(&st, 3000, 8, 1), 4u);
	EXPECT_EQ(swap_ra_window(&st, 3100, 2, 20), 2u);
}

TEST(SwapMath, ReadAheadBlockSkipsTheHeader)
{
	const struct { unsigned long offset; unsigned int window; unsigned long start, end; } cases[] = {
		{ 3, 8, 1, 7 },
		{ 13, 8, 8, 15 },
		{ 13, 1, 13, 13 },
		{ 1, 2, 1, 1 },
		{ 17, 4, 16, 19 },
	};
	for (const auto &c : cases) {
		unsigned long start, end;
		swap_ra_block(c.offset, c.window, &start, &end);
		EXPECT_EQ(start, c.start) << c.offset << "/" << c.window;
		EXPECT_EQ(end, c.end) << c.offset << "/" << c.window;
	}
}

} // namespace
