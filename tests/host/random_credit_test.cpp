/* The pool estimate's credit: known results on the 4096-bit input pool,
 * the approach to (never past) the pool size, and debits. */
#include <gtest/gtest.h>
#include <kovra/random.h>

using namespace kovra;

namespace {

constexpr int kInputShift = 12;
constexpr int kInputFrac = 4096 << 3;
constexpr int kBlockingShift = 10;
constexpr int kBlockingFrac = 1024 << 3;

struct CreditCase {
	int count;
	int bits;
	int shift;
	int pool;
	int expect;
};

TEST(RandomCredit, KnownResults)
{
	const CreditCase cases[] = {
		{ 0, 8, kInputShift, kInputFrac, 48 },
		{ 0, 4096, kInputShift, kInputFrac, 19968 },
		{ 0, 1 << 24, kInputShift, kInputFrac, 32766 },
		{ 0, 1, kInputShift, kInputFrac, 6 },
		{ 0, 8, kBlockingShift, kBlockingFrac, 48 },
		/* A full pool gains nothing. */
		{ kInputFrac, 64, kInputShift, kInputFrac, kInputFrac },
		/* Debits are exact and may go negative for the caller to clamp. */
		{ 100, -8, kInputShift, kInputFrac, 36 },
		{ 10, -8, kInputShift, kInputFrac, -54 },
	};
	for (const CreditCase &c : cases)
		EXPECT_EQ(entropy_credit_count(c.count, c.bits * 8, c.shift, c.pool), c.expect)
			<< "count " << c.count << " bits " << c.bits << " pool " << c.pool;
}

TEST(RandomCredit, CreditsNeverOverfillAndOnlyGrow)
{
	for (int shift : { kInputShift, kBlockingShift }) {
		const int pool = (1 << shift) << 3;
		int count = 0;
		for (int i = 0; i < 2000; i++) {
			int next = entropy_credit_count(count, 8 * (1 + i % 300), shift, pool);
			ASSERT_GE(next, count);
			ASSERT_LE(next, pool);
			count = next;
		}
		/* Rounding down stalls small credits just short of full. */
		EXPECT_GE(count, pool - 64);
	}
}

} // namespace
