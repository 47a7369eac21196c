/* Acknowledgement processing: an ACK moves snd_una, frees what the peer
 * has, updates the send window, samples the round trip (never from a
 * retransmitted segment unless a timestamp says which copy arrived),
 * re-arms the retransmit timer and lets the congestion window grow.  Also
 * the growth of the send buffer for a starved writer and the pacing
 * rate. */
#include <kovra/tcp.h>
#include <kovra/tcp_cong.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/request_sock.h>
#include <kovra/sock.h>
#include <kovra/net.h>
#include <kovra/skbuff.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/dst.h>
#include <kovra/rcupdate.h>
#include <kovra/jiffies.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/kernel.h>
#include <kovra/byteorder.h>
#include <kovra/errqueue.h>

KOVRA_BEGIN_DECLS

#define ACKF_ACKED		(ACKF_DATA_ACKED | ACKF_SYN_ACKED)
#define ACKF_NOT_DUP		(ACKF_DATA | ACKF_WIN_UPDATE | ACKF_ACKED)
#define ACKF_CA_ALERT		(ACKF_DATA_SACKED | ACKF_ECE)
#define ACKF_FORWARD_PROGRESS	(ACKF_ACKED | ACKF_DATA_SACKED)

/* Sockets made before any algorithm was registered run Reno's rules. */
static const struct tcp_congestion_ops *tcp_ca_ops(const struct sock *sk)
{
	const struct tcp_congestion_ops *ca = inet_csk(sk)->icsk_ca_ops;

	return ca ? ca : &tcp_reno;
}

static u32 tcp_in_flight(const struct tcp_sock *tp)
{
	return tp->packets_out - (tp->sacked_out + tp->lost_out) + tp->retrans_out;
}

static struct sk_buff *tcp_wq_head(const struct sock *sk)
{
	return skb_peek(&sk->sk_write_queue);
}

static bool tcp_in_cwnd_reduction(const struct sock *sk)
{
	return (1U << inet_csk(sk)->icsk_ca_state) & ((1U << TCP_CA_CWR) | (1U << TCP_CA_Recovery));
}

static u32 tcp_ssthresh_now(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);

	if (tcp_in_cwnd_reduction(sk))
		return tp->snd_ssthresh;
	return max(tp->snd_ssthresh, (tp->snd_cwnd >> 1) + (tp->snd_cwnd >> 2));
}

static void tcp_in_ack_event(struct sock *sk, u32 flags)
{
	const struct tcp_congestion_ops *ca = tcp_ca_ops(sk);

	if (ca->in_ack_event)
		ca->in_ack_event(sk, flags);
}

/* A retransmitted buffer whose ACK echoes a time before it was resent:
 * the original was acknowledged, and the resend says nothing of when. */
static bool tcp_skb_spurious_retrans(const struct tcp_sock *tp, const struct sk_buff *skb)
{
	return (TCP_SKB_CB(skb)->sacked & SACKED_RETRANS) && tp->rx_opt.saw_tstamp &&
	       tp->rx_opt.rcv_tsecr && before(tp->rx_opt.rcv_tsecr, skb->skb_mstamp.stamp_jiffies);
}

static void tcp_snd_una_update(struct tcp_sock *tp, u32 ack)
{
	tp->bytes_acked += ack - tp->snd_una;
	tp->snd_una = ack;
}

/* ---------------------------------------------------------- RTT samples */

/* Karn: no sample from retransmitted data, unless the echoed timestamp
 * tells which copy the peer answered. */
static bool tcp_ack_update_rtt(struct sock *sk, int flag, long seq_rtt_us, long sack_rtt_us,
			       long ca_rtt_us)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 wlen = (u32)sysctl_tcp_min_rtt_wlen * HZ;

	if (seq_rtt_us < 0)
		seq_rtt_us = sack_rtt_us;
	if (seq_rtt_us < 0 && tp->rx_opt.saw_tstamp && tp->rx_opt.rcv_tsecr && (flag & ACKF_ACKED))
		seq_rtt_us = ca_rtt_us =
			(long)jiffies_to_usecs(tcp_time_stamp - tp->rx_opt.rcv_tsecr);
	if (seq_rtt_us < 0)
		return false;

	minmax_running_min(&tp->rtt_min, wlen, tcp_time_stamp,
			   ca_rtt_us ? (u32)ca_rtt_us : jiffies_to_usecs(1));
	tcp_rtt_estimator(sk, seq_rtt_us);
	tcp_set_rto(sk);
	inet_csk(sk)->icsk_backoff = 0;
	return true;
}

void tcp_synack_rtt_meas(struct sock *sk, struct request_sock *req)
{
	long rtt_us = -1L;

	if (req && !req->num_retrans && tcp_rsk(req)->snt_synack.v64) {
		struct skb_mstamp now;

		skb_mstamp_get(&now);
		rtt_us = (long)skb_mstamp_us_delta(&now, &tcp_rsk(req)->snt_synack);
	}
	tcp_ack_update_rtt(sk, ACKF_SYN_ACKED, rtt_us, -1L, rtt_us);
}

void tcp_rearm_rto(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);

	/* The Fast Open request owns the timer until the handshake ends. */
	if (tp->fastopen_rsk)
		return;
	if (!tp->packets_out) {
		icsk->icsk_pending = 0;
		return;
	}

	u32 rto = icsk->icsk_rto;
	if (icsk->icsk_pending == ICSK_TIME_EARLY_RETRANS ||
	    icsk->icsk_pending == ICSK_TIME_LOSS_PROBE) {
		struct sk_buff *skb = tcp_wq_head(sk);
		s32 delta = skb ? (s32)(skb->skb_mstamp.stamp_jiffies + rto - tcp_time_stamp) : 0;

		/* The time the head already waited counts. */
		if (delta > 0)
			rto = (u32)delta;
	}
	if (rto > TCP_RTO_MAX)
		pr_debug("TCP: reset_xmit_timer: sk=%p %d when=0x%lx, caller=%p\n", sk,
			 ICSK_TIME_RETRANS, (unsigned long)rto, __builtin_return_address(0));
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, min(rto, TCP_RTO_MAX), TCP_RTO_MAX);
}

/* ------------------------------------------------------ window update */

static bool tcp_may_update_window(const struct tcp_sock *tp, u32 ack, u32 ack_seq, u32 nwin)
{
	return after(ack, tp->snd_una) || after(ack_seq, tp->snd_wl1) ||
	       (ack_seq == tp->snd_wl1 && nwin > tp->snd_wnd);
}

/* Data waited while nothing was in flight for longer than a time-out:
 * the window no longer reflects the path. */
static void tcp_slow_start_after_idle_check(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	s32 delta;

	if (!sysctl_tcp_slow_start_after_idle || tp->packets_out || tcp_ca_ops(sk)->cong_control)
		return;
	delta = (s32)(tcp_time_stamp - tp->lsndtime);
	if (delta > (s32)inet_csk(sk)->icsk_rto)
		tcp_cwnd_restart(sk, delta);
}

static int tcp_ack_update_window(struct sock *sk, const struct sk_buff *skb, u32 ack, u32 ack_seq)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const struct tcphdr *th = tcp_hdr(skb);
	u32 nwin = ntohs(th->window);
	int flag = 0;

	if (!th->syn)
		nwin <<= tp->rx_opt.snd_wscale;

	if (tcp_may_update_window(tp, ack, ack_seq, nwin)) {
		flag |= ACKF_WIN_UPDATE;
		tp->snd_wl1 = ack_seq;
		if (tp->snd_wnd != nwin) {
			tp->snd_wnd = nwin;
			/* The prediction word holds the window: rebuild it. */
			tp->pred_flags = 0;
			tcp_fast_path_check(sk);
			if (sk->sk_send_head)
				tcp_slow_start_after_idle_check(sk);
			if (nwin > tp->max_window) {
				tp->max_window = nwin;
				tcp_sync_mss(sk, inet_csk(sk)->icsk_pmtu_cookie);
			}
		}
	}
	tcp_snd_una_update(tp, ack);
	return flag;
}

/* The peer opened its window, or a probe is still due. */
static void tcp_ack_probe(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	const struct tcp_sock *tp = tcp_sk(sk);
	const struct sk_buff *head = sk->sk_send_head;

	if (!after(TCP_SKB_CB(head)->end_seq, tp->snd_una + tp->snd_wnd)) {
		icsk->icsk_backoff = 0;
		icsk->icsk_pending = 0;
	} else {
		unsigned long when = max(icsk->icsk_rto, TCP_RTO_MIN);

		when = icsk->icsk_backoff >= 16 ? TCP_RTO_MAX : min(when << icsk->icsk_backoff,
								     (unsigned long)TCP_RTO_MAX);
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, when, TCP_RTO_MAX);
	}
}

/* ------------------------------------------------ the retransmit queue */

static void tcp_mtup_probe_success(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	u32 mtu = tp->mss_cache + tp->tcp_header_len + icsk->icsk_ext_hdr_len +
		  icsk->icsk_af_ops->net_header_len;

	tp->prior_ssthresh = tcp_ssthresh_now(sk);
	tp->snd_cwnd = tp->snd_cwnd * mtu / (u32)icsk->icsk_mtup.probe_size;
	tp->snd_cwnd_cnt = 0;
	tp->snd_cwnd_stamp = tcp_time_stamp;
	tp->snd_ssthresh = tcp_ssthresh_now(sk);
	icsk->icsk_mtup.search_low = icsk->icsk_mtup.probe_size;
	icsk->icsk_mtup.probe_size = 0;
	tcp_sync_mss(sk, icsk->icsk_pmtu_cookie);
	NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPMTUPSUCCESS);
}

/* Without SACK, duplicate ACKs stand for segments that left the network;
 * a cumulative ACK takes them back. */
static void tcp_remove_reno_sacks(struct sock *sk, int acked)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (acked > 0) {
		tp->delivered += (u32)max(acked - (int)tp->sacked_out, 1);
		if ((u32)(acked - 1) >= tp->sacked_out)
			tp->sacked_out = 0;
		else
			tp->sacked_out -= (u32)(acked - 1);
	}
}

/* Trims the acknowledged head of a multi-segment buffer; the segments it
 * gave up, or 0 when it could not be trimmed. */
static u32 tcp_tso_acked(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 packets_acked = (u32)tcp_skb_pcount(skb);

	if (tcp_trim_head(sk, skb, tp->snd_una - TCP_SKB_CB(skb)->seq))
		return 0;
	return packets_acked - (u32)tcp_skb_pcount(skb);
}

static void tcp_wq_free(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (skb == tp->retransmit_skb_hint)
		tp->retransmit_skb_hint = nullptr;
	if (skb == tp->lost_skb_hint)
		tp->lost_skb_hint = nullptr;
	__skb_unlink(skb, &sk->sk_write_queue);
	/* A writer waiting for room is woken by tcp_check_space. */
	sock_set_flag(sk, SOCK_QUEUE_SHRUNK);
	sk->sk_wmem_queued -= (int)skb->truesize;
	sk_mem_uncharge(sk, (int)skb->truesize);
	__kfree_skb(skb);
}

/* Counters that outlived what they count are zeroed, not carried on. */
static void tcp_fix_leaks(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u8 state = inet_csk(sk)->icsk_ca_state;

	if ((s32)tp->sacked_out < 0 || (s32)tp->lost_out < 0 || (s32)tp->retrans_out < 0) {
		if ((s32)tp->lost_out < 0)
			warn_slowpath_null("net/ipv4/tcp_input", 3263);
		if ((s32)tp->sacked_out < 0)
			warn_slowpath_null("net/ipv4/tcp_input", 3264);
		if ((s32)tp->retrans_out < 0)
			warn_slowpath_null("net/ipv4/tcp_input", 3265);
	}
	if (tp->lost_out) {
		pr_debug("TCP: Leak l=%u %d\n", tp->lost_out, state);
		tp->lost_out = 0;
	}
	if (tp->sacked_out) {
		pr_debug("TCP: Leak s=%u %d\n", tp->sacked_out, state);
		tp->sacked_out = 0;
	}
	if (tp->retrans_out) {
		pr_debug("TCP: Leak r=%u %d\n", tp->retrans_out, state);
		tp->retrans_out = 0;
	}
}

/* A sender that asked to learn when its byte was acknowledged hears it
 * once, from the ACK that covered it. */
static void tcp_ack_tstamp(struct sock *sk, struct sk_buff *skb, u32 prior_snd_una)
{
	u32 key;

	if (likely(!TCP_SKB_CB(skb)->txstamp_ack))
		return;
	key = skb_shinfo(skb)->tskey;
	if (!before(key, prior_snd_una) && before(key, tcp_sk(sk)->snd_una))
		__skb_tstamp_tx(skb, nullptr, sk, SCM_TSTAMP_ACK);
}

static int tcp_clean_rtx_queue(struct sock *sk, u32 prior_fackets, u32 prior_snd_una,
			       u32 *acked, struct tcp_sacktag_state *sack)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	const struct tcp_congestion_ops *ca = tcp_ca_ops(sk);
	struct skb_mstamp first_ackt, last_ackt, now;
	u32 prior_sacked = tp->sacked_out;
	u32 reord = tp->packets_out;
	u32 pkts_acked = 0, last_in_flight = 0;
	long seq_rtt_us = -1L, sack_rtt_us = -1L, ca_rtt_us = -1L;
	bool fully_acked = true, rtt_update;
	struct sk_buff *skb;
	int flag = 0;

	first_ackt.v64 = 0;
	last_ackt.v64 = 0;
	skb_mstamp_get(&now);

	while ((skb = tcp_wq_head(sk)) && skb != sk->sk_send_head) {
		struct tcp_skb_cb *scb = TCP_SKB_CB(skb);
		u8 sacked = scb->sacked;
		u32 acked_pcount;

		tcp_ack_tstamp(sk, skb, prior_snd_una);
		if (after(scb->end_seq, tp->snd_una)) {
			if (tcp_skb_pcount(skb) == 1 || !after(tp->snd_una, scb->seq))
				break;
			acked_pcount = tcp_tso_acked(sk, skb);
			if (!acked_pcount)
				break;
			fully_acked = false;
		} else {
			acked_pcount = (u32)tcp_skb_pcount(skb);
		}

		if (sacked & (SACKED_RETRANS | SACKED_EVER_RETRANS)) {
			if (sacked & SACKED_RETRANS)
				tp->retrans_out -= acked_pcount;
			flag |= ACKF_RETRANS_DATA_ACKED;
		} else if (!(sacked & SACKED_ACKED)) {
			last_ackt = skb->skb_mstamp;
			if (!first_ackt.v64)
				first_ackt = last_ackt;
			last_in_flight = scb->tx.in_flight;
			reord = min(pkts_acked, reord);
			if (!after(scb->end_seq, tp->high_seq))
				flag |= ACKF_ORIG_SACK_ACKED;
		}

		if (sacked & SACKED_ACKED) {
			tp->sacked_out -= acked_pcount;
		} else if (tcp_is_sack(tp)) {
			tp->delivered += acked_pcount;
			if (!tcp_skb_spurious_retrans(tp, skb))
				tcp_rack_advance(tp, &skb->skb_mstamp, sacked);
		}
		if (sacked & SACKED_LOST)
			tp->lost_out -= acked_pcount;

		tp->packets_out -= acked_pcount;
		pkts_acked += acked_pcount;
		tcp_rate_skb_delivered(sk, skb, sack->rate);

		if (likely(!(scb->tcp_flags & TCPHDR_SYN))) {
			flag |= ACKF_DATA_ACKED;
		} else {
			flag |= ACKF_SYN_ACKED;
			tp->retrans_stamp = 0;
		}

		if (!fully_acked)
			break;
		tcp_wq_free(sk, skb);
	}

	if (likely(between(tp->snd_up, prior_snd_una, tp->snd_una)))
		tp->snd_up = tp->snd_una;
	if (skb && (TCP_SKB_CB(skb)->sacked & SACKED_ACKED))
		flag |= ACKF_SACK_RENEGING;

	if (likely(first_ackt.v64) && !(flag & ACKF_RETRANS_DATA_ACKED)) {
		seq_rtt_us = (long)skb_mstamp_us_delta(&now, &first_ackt);
		ca_rtt_us = (long)skb_mstamp_us_delta(&now, &last_ackt);
	}
	if (sack->first_sackt.v64) {
		sack_rtt_us = (long)skb_mstamp_us_delta(&now, &sack->first_sackt);
		ca_rtt_us = (long)skb_mstamp_us_delta(&now, &sack->last_sackt);
	}
	sack->rate->rtt_us = ca_rtt_us;
	rtt_update = tcp_ack_update_rtt(sk, flag, seq_rtt_us, sack_rtt_us, ca_rtt_us);

	if (flag & ACKF_ACKED) {
		tcp_rearm_rto(sk);
		if (unlikely(icsk->icsk_mtup.probe_size &&
			     !after(tp->mtu_probe.probe_seq_end, tp->snd_una)))
			tcp_mtup_probe_success(sk);
		if (!tcp_is_sack(tp)) {
			tcp_remove_reno_sacks(sk, (int)pkts_acked);
		} else {
			/* Originals acknowledged below SACKed data came late. */
			if (reord < prior_fackets)
				tcp_update_reordering(sk, (int)(tp->fackets_out - reord), 0);
			u32 delta = (tp->rx_opt.sack_ok & TCP_FACK_ENABLED) ? pkts_acked
									     : prior_sacked - tp->sacked_out;

			tp->lost_cnt_hint -= (int)min((u32)max(tp->lost_cnt_hint, 0), delta);
		}
		tp->fackets_out -= min(pkts_acked, tp->fackets_out);
	} else if (skb && rtt_update && sack_rtt_us >= 0 &&
		   sack_rtt_us > (long)skb_mstamp_us_delta(&now, &skb->skb_mstamp)) {
		/* The head is older than a round trip: its timer restarts. */
		tcp_rearm_rto(sk);
	}

	if (ca->pkts_acked) {
		struct ack_sample sample = { pkts_acked, (s32)ca_rtt_us, last_in_flight };

		ca->pkts_acked(sk, &sample);
	}

	if (!tp->packets_out && tcp_is_sack(tp))
		tcp_fix_leaks(sk);

	*acked = pkts_acked;
	return flag;
}

/* ------------------------------------------------- congestion control */

static bool tcp_may_raise_cwnd(const struct sock *sk, int flag)
{
	/* With heavy reordering a SACK is progress enough; otherwise only
	 * new cumulatively acknowledged data. */
	if (tcp_sk(sk)->reordering > (u32)sock_net(sk)->ipv4.sysctl_tcp_reordering)
		return flag & ACKF_FORWARD_PROGRESS;
	return flag & ACKF_DATA_ACKED;
}

static void tcp_cong_control(struct sock *sk, u32 ack, u32 acked_sacked, int flag,
			     const struct rate_sample *rs)
{
	const struct tcp_congestion_ops *ca = tcp_ca_ops(sk);
	struct tcp_sock *tp = tcp_sk(sk);

	/* An algorithm that does its own window logic works from the
	 * delivery-rate sample alone. */
	if (ca->cong_control) {
		ca->cong_control(sk, rs);
		return;
	}
	if (tcp_in_cwnd_reduction(sk)) {
		tcp_cwnd_reduction(sk, (int)acked_sacked, flag);
	} else if (tcp_may_raise_cwnd(sk, flag)) {
		ca->cong_avoid(sk, ack, acked_sacked);
		tp->snd_cwnd_stamp = tcp_time_stamp;
	}
	tcp_update_pacing_rate(sk);
}

void tcp_update_pacing_rate(struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	u64 rate = (u64)tp->mss_cache * ((1000000 / 100) << 3);

	if (tp->snd_cwnd < tp->snd_ssthresh / 2)
		rate *= (u64)sysctl_tcp_pacing_ss_ratio;
	else
		rate *= (u64)sysctl_tcp_pacing_ca_ratio;
	rate *= max(tp->snd_cwnd, tp->packets_out);
	if (likely(tp->srtt_us))
		rate /= tp->srtt_us;
	/* One store: the packet scheduler reads it without the lock. */
	WRITE_ONCE(sk->sk_pacing_rate, (u32)min(rate, (u64)sk->sk_max_pacing_rate));
}

/* ---------------------------------------------------------- the ACK */

static bool tcp_ack_is_dubious(const struct sock *sk, int flag)
{
	return !(flag & ACKF_NOT_DUP) || (flag & ACKF_CA_ALERT) ||
	       inet_csk(sk)->icsk_ca_state != TCP_CA_Open;
}

int tcp_ack(struct sock *sk, const struct sk_buff *skb, int flag)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	u32 prior_snd_una = tp->snd_una;
	u32 ack_seq = TCP_SKB_CB(skb)->seq;
	u32 ack = TCP_SKB_CB(skb)->ack_seq;
	u32 prior_packets = tp->packets_out;
	u32 prior_delivered = tp->delivered;
	u32 prior_lost = tp->lost;
	u32 prior_fackets, acked = 0;
	int rexmit = 0;
	struct rate_sample rs = {};
	struct tcp_sacktag_state sack_state = {};
	struct skb_mstamp now;

	sack_state.rate = &rs;
	rs.rtt_us = -1L;

	if (before(ack, prior_snd_una)) {
		/* RFC 5961 5.2: older than any window the peer could have
		 * seen, a blind injection attempt. */
		if (before(ack, prior_snd_una - tp->max_window)) {
			tcp_send_challenge_ack(sk, skb);
			return -1;
		}
		goto old_ack;
	}
	if (after(ack, tp->snd_nxt)) {
		pr_debug("Ack %u after %u:%u\n", ack, tp->snd_una, tp->snd_nxt);
		return -1;
	}

	skb_mstamp_get(&now);
	if (icsk->icsk_pending == ICSK_TIME_EARLY_RETRANS ||
	    icsk->icsk_pending == ICSK_TIME_LOSS_PROBE)
		tcp_rearm_rto(sk);

	if (after(ack, prior_snd_una)) {
		flag |= ACKF_SND_UNA_ADVANCED;
		icsk->icsk_retransmits = 0;
	}
	prior_fackets = tp->fackets_out;
	rs.prior_in_flight = tcp_in_flight(tp);

	if ((flag & ACKF_UPDATE_TS_RECENT) && tp->rx_opt.saw_tstamp &&
	    !after(ack_seq, tp->rcv_wup) && tcp_paws_check(&tp->rx_opt, 0)) {
		tp->rx_opt.ts_recent = tp->rx_opt.rcv_tsval;
		tp->rx_opt.ts_recent_stamp = (long)(jiffies / HZ);
	}

	if (!(flag & ACKF_SLOWPATH) && after(ack, prior_snd_una)) {
		/* Predicted: a pure advance with the window unchanged. */
		tp->snd_wl1 = ack_seq;
		tcp_snd_una_update(tp, ack);
		flag |= ACKF_WIN_UPDATE;
		tcp_in_ack_event(sk, CA_ACK_WIN_UPDATE);
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPHPACKS);
	} else {
		u32 ack_ev_flags = CA_ACK_SLOWPATH;
		const struct tcphdr *th = tcp_hdr(skb);

		if (ack_seq != TCP_SKB_CB(skb)->end_seq)
			flag |= ACKF_DATA;
		else
			NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPPUREACKS);
		flag |= tcp_ack_update_window(sk, skb, ack, ack_seq);
		if (TCP_SKB_CB(skb)->sacked)
			flag |= tcp_sacktag_write_queue(sk, skb, prior_snd_una, &sack_state);
		if (th->ece && !th->syn && (tp->ecn_flags & ECN_OK)) {
			flag |= ACKF_ECE;
			ack_ev_flags |= CA_ACK_ECE;
		}
		if (flag & ACKF_WIN_UPDATE)
			ack_ev_flags |= CA_ACK_WIN_UPDATE;
		tcp_in_ack_event(sk, ack_ev_flags);
	}

	sk->sk_err_soft = 0;
	icsk->icsk_probes_out = 0;
	tp->rcv_tstamp = tcp_time_stamp;
	if (!prior_packets)
		goto no_queue;

	flag |= tcp_clean_rtx_queue(sk, prior_fackets, prior_snd_una, &acked, &sack_state);

	if (tcp_ack_is_dubious(sk, flag)) {
		bool is_dupack = !(flag & (ACKF_SND_UNA_ADVANCED | ACKF_NOT_DUP));

		tcp_fastretrans_alert(sk, (int)acked, is_dupack, &flag, &rexmit);
	}
	if (tp->tlp_high_seq)
		tcp_process_tlp_ack(sk, ack, flag);
	if ((flag & ACKF_FORWARD_PROGRESS) || !(flag & ACKF_NOT_DUP)) {
		struct dst_entry *dst = rcu_dereference_raw(sk->sk_dst_cache);

		if (dst)
			dst->pending_confirm = 1;
	}
	if (icsk->icsk_pending == ICSK_TIME_RETRANS)
		tcp_schedule_loss_probe(sk);

	tcp_rate_gen(sk, tp->delivered - prior_delivered, tp->lost - prior_lost, &now, &rs);
	tcp_cong_control(sk, ack, tp->delivered - prior_delivered, flag, &rs);
	tcp_xmit_recovery(sk, rexmit);
	return 1;

no_queue:
	if (flag & ACKF_DSACKING_ACK)
		tcp_fastretrans_alert(sk, (int)acked, false, &flag, &rexmit);
	/* Nothing in flight: if data waits, the window may have opened. */
	if (sk->sk_send_head)
		tcp_ack_probe(sk);
	if (tp->tlp_high_seq)
		tcp_process_tlp_ack(sk, ack, flag);
	return 1;

old_ack:
	/* An old ACK may still carry news in its SACK blocks. */
	if (TCP_SKB_CB(skb)->sacked) {
		flag |= tcp_sacktag_write_queue(sk, skb, prior_snd_una, &sack_state);
		tcp_fastretrans_alert(sk, (int)acked, false, &flag, &rexmit);
		tcp_xmit_recovery(sk, rexmit);
	}
	pr_debug("Ack %u before %u:%u\n", ack, tp->snd_una, tp->snd_nxt);
	return 0;
}

/* ------------------------------------------------- send buffer growth */

static u32 tcp_pow2_roundup(u32 x)
{
	return x <= 1 ? 1 : 1U << (32 - __builtin_clz(x - 1));
}

void tcp_sndbuf_expand(struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	const struct tcp_congestion_ops *ca = tcp_ca_ops(sk);
	u32 per_mss, nr_segs;
	int sndmem;

	/* The memory one segment may cost at worst. */
	per_mss = max((u32)tp->rx_opt.mss_clamp, tp->mss_cache) + 624;
	per_mss = tcp_pow2_roundup(per_mss) + 256;
	nr_segs = max((u32)TCP_INIT_CWND, tp->snd_cwnd);
	nr_segs = max(nr_segs, tp->reordering + 1);
	sndmem = (int)((ca->sndbuf_expand ? ca->sndbuf_expand(sk) : 2) * nr_segs * per_mss);
	if (sk->sk_sndbuf < sndmem)
		sk->sk_sndbuf = min(sndmem, sysctl_tcp_wmem[2]);
}

static bool tcp_should_expand_sndbuf(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);

	if (sk->sk_userlocks & SOCK_SNDBUF_LOCK)
		return false;
	if (tcp_under_memory_pressure(sk))
		return false;
	if (sk_has_account(sk) && sk_memory_allocated(sk) >= sk_prot_mem_limits(sk, 0))
		return false;
	return tcp_in_flight(tp) < tp->snd_cwnd;
}

void tcp_check_space(struct sock *sk)
{
	if (!sock_flag(sk, SOCK_QUEUE_SHRUNK))
		return;
	sock_reset_flag(sk, SOCK_QUEUE_SHRUNK);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (sk->sk_socket && test_bit(SOCK_NOSPACE, &sk->sk_socket->flags)) {
		if (tcp_should_expand_sndbuf(sk)) {
			tcp_sndbuf_expand(sk);
			tcp_sk(sk)->snd_cwnd_stamp = tcp_time_stamp;
		}
		sk->sk_write_space(sk);
	}
}

KOVRA_END_DECLS
