/* Delivery-rate samples on a hand-made connection, with send and ACK
 * times set by hand (no clock is read): a flight sent then acknowledged,
 * compressed ACKs, a sample shorter than the minimum RTT, buffers that
 * carry no stamp, a buffer SACKed and later acknowledged, which samples
 * the connection keeps, and when it counts as application-limited. */
#include <kovra/kselftest.h>
#include "kt_tcp_rtx.h"
#include <kovra/tcp.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/win_minmax.h>
#include <kovra/string.h>

/* A stamp us microseconds after an arbitrary origin, its tick beside. */
static struct skb_mstamp kr_stamp(u32 us)
{
	struct skb_mstamp m;

	m.stamp_us = 7000000 + us;
	m.stamp_jiffies = 1000 + us / 4000;
	return m;
}

#define KR_FLIGHT 4

static const struct {
	const char *what;
	u32 first_tx;		/* the send phase started (µs) */
	u32 last_delivery;	/* connection's delivered_mstamp before the flight */
	u32 first_send;		/* the flight's first send */
	u32 send_gap;		/* between the flight's sends */
	u32 ack_at;		/* the ACK arrives */
	u32 min_rtt;
	bool stamped;		/* the buffers went through tcp_rate_skb_sent */
	s32 delivered;
	long interval;
} kr_rate_cases[] = {
	/* Send phase 1 ms, ACK phase 53 ms from the last delivery. */
	{ "a flight and its ACK", 0, 0, 1000, 1000, 53000, 10000, true, KR_FLIGHT, 53000 },
	/* The ACKs came 1 ms after the previous delivery: the 30 ms the
	 * send phase took is the interval. */
	{ "compressed ACKs", 0, 29900, 30000, 100, 30900, 10000, true, KR_FLIGHT, 30000 },
	{ "shorter than the minimum RTT", 0, 0, 1000, 1000, 53000, 60000, true, KR_FLIGHT, -1 },
	{ "no stamp on any buffer", 0, 0, 1000, 1000, 53000, 10000, false, -1, -1 },
};

KSELFTEST(tcp_rate_sample_of_a_flight)
{
	for (const auto &k : kr_rate_cases) {
		kt_case = k.what;
		struct sock *sk = kr_new(TCP_ESTABLISHED);
		struct tcp_sock *tp;
		struct sk_buff *b[KR_FLIGHT];
		struct rate_sample rs;
		struct skb_mstamp now;
		bool ok = true;

		if (!KT_EXPECT(sk))
			break;
		tp = tcp_sk(sk);
		minmax_reset(&tp->rtt_min, tcp_time_stamp, k.min_rtt);
		tp->delivered = 20;
		/* Something is out already, so the send phase goes on. */
		tp->packets_out = 1;
		tp->first_tx_mstamp = kr_stamp(k.first_tx);
		tp->delivered_mstamp = kr_stamp(k.last_delivery);
		for (int i = 0; i < KR_FLIGHT; i++) {
			b[i] = kr_queue(sk, 5000 + 100 * (u32)i, 100, true);
			if (!b[i]) {
				ok = false;
				break;
			}
			b[i]->skb_mstamp = kr_stamp(k.first_send + k.send_gap * (u32)i);
			if (k.stamped)
				tcp_rate_skb_sent(sk, b[i]);
		}
		if (!KT_EXPECT(ok)) {
			kr_free(sk);
			break;
		}
		KT_EQ(TCP_SKB_CB(b[2])->tx.delivered, k.stamped ? 20u : 0u);

		memset(&rs, 0, sizeof(rs));
		for (int i = 0; i < KR_FLIGHT; i++)
			tcp_rate_skb_delivered(sk, b[i], &rs);
		tp->delivered += KR_FLIGHT;
		now = kr_stamp(k.ack_at);
		tcp_rate_gen(sk, KR_FLIGHT, 1, &now, &rs);

		KT_EQ(rs.delivered, k.delivered);
		KT_EQ(rs.interval_us, k.interval);
		KT_EQ(rs.acked_sacked, (u32)KR_FLIGHT);
		KT_EQ(rs.losses, 1);
		KT_EQ(tp->delivered_mstamp.v64, now.v64);
		/* Only a valid sample is kept for the connection. */
		KT_EQ(tp->rate_delivered, k.interval > 0 ? (u32)k.delivered : 0u);
		KT_EQ(tp->rate_interval_us, k.interval > 0 ? (u32)k.interval : 0u);
		kr_free(sk);
	}
}

/* The first buffer after an idle spell starts a new send phase. */
KSELFTEST(tcp_rate_send_phase_restarts_when_idle)
{
	struct sock *sk = kr_new(TCP_ESTABLISHED);
	struct tcp_sock *tp;
	struct sk_buff *skb;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	tp->first_tx_mstamp = kr_stamp(0);
	tp->delivered_mstamp = kr_stamp(500);
	tp->delivered = 7;
	tp->app_limited = 9;
	skb = kr_queue(sk, 5000, 100, false);
	if (!KT_EXPECT(skb))
		goto out;
	skb->skb_mstamp = kr_stamp(90000);
	tcp_rate_skb_sent(sk, skb);
	KT_EXPECT_EQ(tp->first_tx_mstamp.v64, skb->skb_mstamp.v64);
	KT_EXPECT_EQ(tp->delivered_mstamp.v64, skb->skb_mstamp.v64);
	KT_EXPECT_EQ(TCP_SKB_CB(skb)->tx.first_tx_mstamp.v64, skb->skb_mstamp.v64);
	KT_EXPECT_EQ(TCP_SKB_CB(skb)->tx.delivered, 7u);
	KT_EXPECT_EQ(TCP_SKB_CB(skb)->tx.is_app_limited, 1u);
out:
	kr_free(sk);
}

/* A buffer SACKed and later acknowledged cumulatively is counted once. */
KSELFTEST(tcp_rate_sacked_buffer_counts_once)
{
	struct sock *sk = kr_new(TCP_ESTABLISHED);
	struct tcp_sock *tp;
	struct sk_buff *skb;
	struct rate_sample rs;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	tp->packets_out = 1;
	tp->first_tx_mstamp = kr_stamp(0);
	tp->delivered_mstamp = kr_stamp(0);
	skb = kr_queue(sk, 5000, 100, true);
	if (!KT_EXPECT(skb))
		goto out;
	skb->skb_mstamp = kr_stamp(1000);
	tcp_rate_skb_sent(sk, skb);
	TCP_SKB_CB(skb)->sacked = SACKED_ACKED;

	memset(&rs, 0, sizeof(rs));
	tcp_rate_skb_delivered(sk, skb, &rs);
	KT_EXPECT(rs.prior_mstamp.v64 != 0);
	KT_EXPECT_EQ(TCP_SKB_CB(skb)->tx.delivered_mstamp.v64, 0ull);

	/* The cumulative ACK later finds nothing to count. */
	memset(&rs, 0, sizeof(rs));
	tcp_rate_skb_delivered(sk, skb, &rs);
	KT_EXPECT_EQ(rs.prior_mstamp.v64, 0ull);
	KT_EXPECT_EQ(rs.prior_delivered, 0u);
out:
	kr_free(sk);
}

/* Which samples the connection keeps: any that is not application-
 * limited, a limited one only when it is at least as fast. */
KSELFTEST(tcp_rate_app_limited_sample_kept_only_when_faster)
{
	static const struct {
		const char *what;
		bool app_limited;
		s32 delivered;
		long interval;
		bool kept;
	} cases[] = {
		{ "limited and slower", true, 4, 53000, false },
		{ "limited and faster", true, 40, 20000, true },
		{ "limited, the same rate", true, 20, 20000, true },
		{ "not limited and slower", false, 4, 53000, true },
	};

	for (const auto &k : cases) {
		kt_case = k.what;
		struct sock *sk = kr_new(TCP_ESTABLISHED);
		struct tcp_sock *tp;
		struct rate_sample rs;
		struct skb_mstamp now = kr_stamp(k.interval);

		if (!KT_EXPECT(sk))
			break;
		tp = tcp_sk(sk);
		minmax_reset(&tp->rtt_min, tcp_time_stamp, 1000);
		/* One segment per millisecond saved. */
		tp->rate_delivered = 20;
		tp->rate_interval_us = 20000;
		tp->delivered = 100 + (u32)k.delivered;

		memset(&rs, 0, sizeof(rs));
		rs.prior_mstamp = kr_stamp(0);
		rs.prior_delivered = 100;
		rs.interval_us = 0;
		rs.is_app_limited = k.app_limited;
		tcp_rate_gen(sk, (u32)k.delivered, 0, &now, &rs);

		KT_EQ(rs.interval_us, k.interval);
		KT_EQ(tp->rate_delivered, k.kept ? (u32)k.delivered : 20u);
		KT_EQ(tp->rate_interval_us, k.kept ? (u32)k.interval : 20000u);
		KT_EQ(tp->rate_app_limited, k.kept && k.app_limited);
		kr_free(sk);
	}
}

KSELFTEST(tcp_rate_app_limited_when_nothing_waits)
{
	static const struct {
		const char *what;
		u32 unsent;		/* write_seq - snd_nxt */
		u32 packets_out, lost_out, retrans_out, delivered;
		u32 expect;		/* app_limited after, from 0 */
	} cases[] = {
		{ "idle, nothing delivered", 0, 0, 0, 0, 0, 1 },
		{ "less than a segment waits", 100, 3, 0, 0, 50, 53 },
		{ "a full segment waits", 536, 3, 0, 0, 50, 0 },
		{ "the window is full", 0, 10, 0, 0, 50, 0 },
		{ "losses not yet resent", 0, 3, 2, 1, 50, 0 },
		{ "losses all resent", 0, 3, 1, 1, 50, 53 },
	};

	for (const auto &k : cases) {
		kt_case = k.what;
		struct sock *sk = kr_new(TCP_ESTABLISHED);
		struct tcp_sock *tp;

		if (!KT_EXPECT(sk))
			break;
		tp = tcp_sk(sk);
		tp->snd_cwnd = 10;
		tp->write_seq = tp->snd_nxt + k.unsent;
		tp->packets_out = k.packets_out;
		tp->lost_out = k.lost_out;
		tp->retrans_out = k.retrans_out;
		tp->delivered = k.delivered;
		tp->app_limited = 0;
		tcp_rate_check_app_limited(sk);
		KT_EQ(tp->app_limited, k.expect);
		tp->packets_out = tp->lost_out = tp->retrans_out = 0;
		kr_free(sk);
	}
}

/* The bubble ends once what was in flight when it began is delivered. */
KSELFTEST(tcp_rate_app_limited_bubble_clears)
{
	struct sock *sk = kr_new(TCP_ESTABLISHED);
	struct tcp_sock *tp;
	struct rate_sample rs;
	struct skb_mstamp now = kr_stamp(1000);

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	tp->app_limited = 53;
	tp->delivered = 53;
	memset(&rs, 0, sizeof(rs));
	tcp_rate_gen(sk, 1, 0, &now, &rs);
	KT_EXPECT_EQ(tp->app_limited, 53u);
	tp->delivered = 54;
	tcp_rate_gen(sk, 1, 0, &now, &rs);
	KT_EXPECT_EQ(tp->app_limited, 0u);
	kr_free(sk);
}
