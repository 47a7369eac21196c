/* Proportional rate reduction's arithmetic, one ACK at a time. */
#include <gtest/gtest.h>
#include <kovra/tcp.h>

using namespace kovra;

namespace {

struct PrrCase {
	const char *what;
	u32 ssthresh, in_flight, prior_cwnd, prr_delivered, prr_out;
	int newly;
	bool ss_bound;
	int sndcnt;
};

const PrrCase prr_cases[] = {
	/* ceil(10 * 4 / 20) - 0 */
	{ "above: in proportion, rounded up", 10, 15, 20, 4, 0, 4, false, 2 },
	{ "above: less what was already sent", 10, 15, 20, 8, 3, 2, false, 1 },
	{ "above: sent ahead, nothing (not negative)", 10, 15, 20, 2, 5, 2, false, 0 },
	{ "above: the first ACK still sends one", 10, 15, 20, 1, 0, 1, false, 1 },
	/* min(6, max(6 - 2, 1) + 1) */
	{ "below, repairs arriving: slow-start bound", 10, 4, 20, 6, 2, 1, true, 5 },
	{ "below, bound capped by the gap", 10, 8, 20, 10, 1, 1, true, 2 },
	{ "below, no repair: what left", 10, 4, 20, 6, 2, 3, false, 3 },
	{ "below, no repair, capped by the gap", 10, 8, 20, 6, 2, 5, false, 2 },
	{ "at ssthresh: nothing after the first", 10, 10, 20, 3, 2, 1, false, 0 },
	{ "at ssthresh, first ACK: the fast retransmit", 10, 10, 20, 1, 0, 1, false, 1 },
	/* 100000 x 100000 needs more than 32 bits. */
	{ "a product beyond 32 bits", 100000, 200000, 200000, 100000, 0, 1, false, 50000 },
};

TEST(TcpPrr, SendCount)
{
	for (const auto &k : prr_cases)
		EXPECT_EQ(tcp_prr_sndcnt(k.ssthresh, k.in_flight, k.prior_cwnd, k.prr_delivered,
					 k.prr_out, k.newly, k.ss_bound),
			  k.sndcnt)
			<< k.what;
}

/* Over a recovery of a full window, half of it goes out and the window
 * ends on the threshold, one segment per ACK at most. */
TEST(TcpPrr, ConvergesToTheThreshold)
{
	u32 in_flight = 10, delivered = 0, out = 0, cwnd = 10;

	for (int ack = 0; ack < 10; ack++) {
		int sndcnt;

		in_flight--;
		delivered++;
		sndcnt = tcp_prr_sndcnt(5, in_flight, 10, delivered, out, 1, false);
		ASSERT_GE(sndcnt, 0);
		ASSERT_LE(sndcnt, 1);
		cwnd = in_flight + (u32)sndcnt;
		out += (u32)sndcnt;
		in_flight += (u32)sndcnt;
	}
	EXPECT_EQ(out, 5u);
	EXPECT_EQ(cwnd, 5u);
}

} // namespace
