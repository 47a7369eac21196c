/* Delivery-rate sampling.  Every data buffer leaves stamped with how much
 * the connection had delivered, and when; when it is (S)ACKed, the stamp
 * tells how much was delivered since it left and over how long.  The
 * interval is the longer of the send phase (how long the flight took to
 * leave) and the ACK phase (how long its ACKs took to come back), so that
 * neither a burst of compressed ACKs nor a burst of sends inflates the
 * rate.  A sample taken while the application had nothing to send may
 * under-state the path and is marked so. */
#include <kovra/tcp.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/win_minmax.h>
#include <kovra/printk.h>
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

void tcp_rate_skb_sent(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct tcp_skb_cb *scb = TCP_SKB_CB(skb);

	/* Nothing in flight: a new send phase starts with this buffer. */
	if (!tp->packets_out) {
		tp->first_tx_mstamp = skb->skb_mstamp;
		tp->delivered_mstamp = skb->skb_mstamp;
	}
	scb->tx.first_tx_mstamp = tp->first_tx_mstamp;
	scb->tx.delivered_mstamp = tp->delivered_mstamp;
	scb->tx.delivered = tp->delivered;
	scb->tx.is_app_limited = tp->app_limited ? 1 : 0;
}

void tcp_rate_skb_delivered(struct sock *sk, struct sk_buff *skb, struct rate_sample *rs)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct tcp_skb_cb *scb = TCP_SKB_CB(skb);

	/* Counted already (SACKed earlier), or never stamped. */
	if (!scb->tx.delivered_mstamp.v64)
		return;

	/* The most recently sent buffer this ACK covers sets the sample. */
	if (!rs->prior_delivered || after(scb->tx.delivered, rs->prior_delivered)) {
		rs->prior_delivered = scb->tx.delivered;
		rs->prior_mstamp = scb->tx.delivered_mstamp;
		rs->is_app_limited = scb->tx.is_app_limited;
		rs->is_retrans = scb->sacked & SACKED_ANY_RETRANS;
		rs->interval_us = (long)skb_mstamp_us_delta(&skb->skb_mstamp,
							    &scb->tx.first_tx_mstamp);
		tp->first_tx_mstamp = skb->skb_mstamp;
	}
	/* Its cumulative ACK later must not count it a second time. */
	if (scb->sacked & SACKED_ACKED)
		scb->tx.delivered_mstamp.v64 = 0;
}

void tcp_rate_gen(struct sock *sk, u32 delivered, u32 lost, struct skb_mstamp *now,
		  struct rate_sample *rs)
{
	struct tcp_sock *tp = tcp_sk(sk);
	long snd_us, ack_us;
	u32 min_rtt = minmax_get(&tp->rtt_min);

	/* The application-limited bubble has been delivered. */
	if (tp->app_limited && after(tp->delivered, tp->app_limited))
		tp->app_limited = 0;
	if (delivered)
		tp->delivered_mstamp = *now;

	rs->acked_sacked = delivered;
	rs->losses = (int)lost;
	if (!rs->prior_mstamp.v64) {
		rs->delivered = -1;
		rs->interval_us = -1;
		return;
	}
	rs->delivered = (s32)(tp->delivered - rs->prior_delivered);

	snd_us = rs->interval_us;
	ack_us = (long)skb_mstamp_us_delta(now, &rs->prior_mstamp);
	rs->interval_us = max(snd_us, ack_us);

	/* Shorter than a round trip: ACKs were compressed or stretched and
	 * the rate would be fiction. */
	if (unlikely(rs->interval_us < (long)min_rtt)) {
		if (!rs->is_retrans)
			pr_debug("tcp rate: %ld %d %u %u %u\n", rs->interval_us, rs->delivered,
				 inet_csk(sk)->icsk_ca_state, tp->rx_opt.sack_ok, min_rtt);
		rs->interval_us = -1;
		return;
	}

	/* Keep the last sample that was not application-limited, or a
	 * limited one that still beats the saved rate. */
	if (!rs->is_app_limited ||
	    (u64)(u32)rs->delivered * tp->rate_interval_us >=
		    (u64)tp->rate_delivered * (u64)rs->interval_us) {
		tp->rate_delivered = (u32)rs->delivered;
		tp->rate_interval_us = (u32)rs->interval_us;
		tp->rate_app_limited = rs->is_app_limited;
	}
}

void tcp_rate_check_app_limited(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (tp->write_seq - tp->snd_nxt < tp->mss_cache &&
	    sk_wmem_alloc_get(sk) < (int)SKB_TRUESIZE(1) &&
	    tcp_packets_in_flight(tp) < tp->snd_cwnd && tp->lost_out <= tp->retrans_out) {
		u32 mark = tp->delivered + tcp_packets_in_flight(tp);

		tp->app_limited = mark ? mark : 1;
	}
}

KOVRA_END_DECLS
