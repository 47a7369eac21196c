/* RACK: a segment is lost once one sent sufficiently later has been
 * delivered, whatever the duplicate-ACK count says.  The ACK path feeds
 * the send time of every buffer it (S)ACKs; loss recovery asks which
 * buffers that time now proves lost. */
#include <kovra/tcp.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/win_minmax.h>

KOVRA_BEGIN_DECLS

/* t1 later than t0: ticks first, microseconds within one tick. */
static bool rack_mstamp_after(const struct skb_mstamp *t1, const struct skb_mstamp *t0)
{
	s32 diff = (s32)(t1->stamp_jiffies - t0->stamp_jiffies);

	if (!diff)
		diff = (s32)(t1->stamp_us - t0->stamp_us);
	return diff > 0;
}

static u32 rack_min_rtt(const struct tcp_sock *tp)
{
	return minmax_get(&tp->rtt_min);
}

void tcp_rack_advance(struct tcp_sock *tp, const struct skb_mstamp *xmit_time, u8 sacked)
{
	if (tp->rack.mstamp.v64 && !rack_mstamp_after(xmit_time, &tp->rack.mstamp))
		return;
	if (sacked & SACKED_ANY_RETRANS) {
		struct skb_mstamp now;

		/* Sooner than an RTT after the retransmission, the (S)ACK
		 * is most likely for the original: the retransmission's
		 * time proves nothing. */
		skb_mstamp_get(&now);
		if (skb_mstamp_us_delta(&now, xmit_time) < rack_min_rtt(tp))
			return;
	}
	tp->rack.mstamp = *xmit_time;
	tp->rack.advanced = 1;
}

int tcp_rack_mark_lost(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 prior_retrans = tp->retrans_out;
	u32 reo_wnd = 1000, min_rtt;
	struct sk_buff *skb;

	if (inet_csk(sk)->icsk_ca_state < TCP_CA_Recovery || !tp->rack.advanced)
		return 0;
	tp->rack.advanced = 0;

	/* A reordering window of a quarter of the path's RTT once the
	 * path has shown reordering, at least a millisecond. */
	min_rtt = rack_min_rtt(tp);
	if (tp->rack.reord && min_rtt && min_rtt != ~0U)
		reo_wnd = max(min_rtt / 4, 1000U);

	skb_queue_walk(&sk->sk_write_queue, skb) {
		struct tcp_skb_cb *scb = TCP_SKB_CB(skb);

		if (skb == sk->sk_send_head)
			break;
		if (!after(scb->end_seq, tp->snd_una) || (scb->sacked & SACKED_ACKED))
			continue;
		if (rack_mstamp_after(&tp->rack.mstamp, &skb->skb_mstamp)) {
			if (skb_mstamp_us_delta(&tp->rack.mstamp, &skb->skb_mstamp) <= reo_wnd)
				continue;
			tcp_skb_mark_lost_uncond_verify(tp, skb);
			if (scb->sacked & SACKED_RETRANS) {
				/* The retransmission itself was lost. */
				scb->sacked &= (u8)~SACKED_RETRANS;
				tp->retrans_out -= (u32)tcp_skb_pcount(skb);
				NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPLOSTRETRANSMIT);
			}
		} else if (!(scb->sacked & SACKED_EVER_RETRANS)) {
			/* Sent after the delivered one and never resent:
			 * everything further is newer still. */
			break;
		}
	}
	return (int)(prior_retrans - tp->retrans_out);
}

KOVRA_END_DECLS
