/* The request-queue arithmetic of a listener: after how many SYN-ACK
 * time-outs a request expires under load, and how long each wait is. */
#include <gtest/gtest.h>
#include <kovra/inet_csk_calc.h>

namespace {

TEST(InetCskCalc, ExpiryThresholdShrinksWhenOldRequestsCrowd)
{
	struct {
		int qlen, young, backlog, retries, thresh;
	} cases[] = {
		{ 70, 10, 128, 5, 3 },	/* 70 >= 20 and 40, not 80 */
		{ 64, 10, 128, 5, 5 },	/* 2 * 64 is not above 128: no pruning */
		{ 70, 40, 128, 5, 5 },	/* young enough: 70 < 80 */
		{ 70, 0, 128, 5, 2 },	/* none young: down to the floor */
		{ 4, 0, 4, 5, 5 },	/* 8 is not above 8, the least backlog */
		{ 5, 0, 2, 5, 2 },	/* 10 > 8 */
		{ 70, 10, 128, 2, 2 },	/* never raised, never below 2 */
	};

	for (const auto &c : cases)
		EXPECT_EQ(reqsk_queue_expire_thresh(c.qlen, c.young, c.backlog, c.retries), c.thresh)
			<< c.qlen << " " << c.young << " " << c.backlog << " " << c.retries;
}

TEST(InetCskCalc, SynAckWaitDoublesUpTo120Seconds)
{
	const unsigned long expect[] = { 250, 500, 1000, 2000, 4000, 8000, 16000, 30000, 30000 };

	for (unsigned int n = 0; n < sizeof(expect) / sizeof(expect[0]); n++)
		EXPECT_EQ(reqsk_timeout_after(n), expect[n]) << n;
	EXPECT_EQ(reqsk_timeout_after(127), 30000UL);
}

} // namespace
