/* The sender's loss recovery: congestion states, fast recovery with
 * proportional rate reduction, undo of reductions that D-SACKs or
 * timestamps prove spurious, F-RTO after a time-out, and early
 * retransmission for connections too short for three duplicate ACKs.
 * Everything here runs under the socket lock, from ACK processing or
 * from the socket's timers. */
#include <kovra/tcp.h>
#include <kovra/tcp_cong.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/jiffies.h>
#include <kovra/bug.h>
#include <kovra/dst.h>
#include <uapi/kovra/rtnetlink.h>

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------ helpers */

/* Sockets made before any algorithm was registered run Reno's rules. */
static const struct tcp_congestion_ops *rec_ca_ops(const struct sock *sk)
{
	const struct tcp_congestion_ops *ca = inet_csk(sk)->icsk_ca_ops;

	return ca ? ca : &tcp_reno;
}

static bool tcp_is_reno(const struct tcp_sock *tp)
{
	return !tcp_is_sack(tp);
}

static bool tcp_is_fack(const struct tcp_sock *tp)
{
	return tp->rx_opt.sack_ok & TCP_FACK_ENABLED;
}

static u32 tcp_left_out(const struct tcp_sock *tp)
{
	return tp->sacked_out + tp->lost_out;
}

static struct sk_buff *rec_rtx_head(const struct sock *sk)
{
	struct sk_buff *skb = skb_peek(&sk->sk_write_queue);

	return skb == sk->sk_send_head ? nullptr : skb;
}

static struct sk_buff *rec_rtx_next(const struct sock *sk, struct sk_buff *skb)
{
	struct sk_buff *next = skb_peek_next(skb, &sk->sk_write_queue);

	return next == sk->sk_send_head ? nullptr : next;
}

#define rec_for_sent(skb, sk) \
	for (skb = rec_rtx_head(sk); skb; skb = rec_rtx_next(sk, skb))

static bool tcp_in_cwnd_reduction(const struct sock *sk)
{
	return (1U << inet_csk(sk)->icsk_ca_state) & ((1U << TCP_CA_CWR) | (1U << TCP_CA_Recovery));
}

/* Segments forward-acknowledged: FACK's count, or the emulated SACKs
 * plus the hole without SACK. */
static u32 tcp_fackets_out(const struct tcp_sock *tp)
{
	return tcp_is_reno(tp) ? tp->sacked_out + 1 : tp->fackets_out;
}

/* The duplicate-ACK count the threshold is compared with. */
static u32 tcp_dupack_heuristics(const struct tcp_sock *tp)
{
	return tcp_is_fack(tp) ? tp->fackets_out : tp->sacked_out + 1;
}

static void tcp_reset_reno_sack(struct tcp_sock *tp)
{
	tp->sacked_out = 0;
}

/* Emulated SACKs never cover the hole that is being repaired. */
static void tcp_limit_reno_sacked(struct tcp_sock *tp)
{
	u32 holes = min(max(tp->lost_out, 1U), tp->packets_out);

	if (tp->sacked_out + holes > tp->packets_out)
		tp->sacked_out = tp->packets_out - holes;
}

static void tcp_verify_left_out(const struct tcp_sock *tp)
{
	WARN_ON(tcp_left_out(tp) > tp->packets_out);
}

static void tcp_clear_all_retrans_hints(struct tcp_sock *tp)
{
	tp->lost_skb_hint = nullptr;
	tp->retransmit_skb_hint = nullptr;
}

static void tcp_init_undo(struct tcp_sock *tp)
{
	tp->undo_marker = tp->snd_una;
	/* Retransmissions already out when the episode starts must be
	 * D-SACKed too before an undo. */
	tp->undo_retrans = tp->retrans_out ? (int)tp->retrans_out : -1;
}

/* The ACK's echoed timestamp predates the first retransmission: the
 * original, not the retransmission, arrived. */
static bool tcp_packet_delayed(const struct tcp_sock *tp)
{
	return tp->retrans_stamp && tp->rx_opt.saw_tstamp && tp->rx_opt.rcv_tsecr &&
	       before(tp->rx_opt.rcv_tsecr, tp->retrans_stamp);
}

static bool tcp_may_undo(const struct tcp_sock *tp)
{
	return tp->undo_marker && (!tp->undo_retrans || tcp_packet_delayed(tp));
}

static void tcp_ecn_queue_cwr(struct tcp_sock *tp)
{
	if (tp->ecn_flags & ECN_OK)
		tp->ecn_flags |= ECN_QUEUE_CWR;
}

/* ----------------------------------------------------- window rules */

void tcp_set_ca_state(struct sock *sk, u8 ca_state)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	const struct tcp_congestion_ops *ca = icsk->icsk_ca_ops;

	if (ca && ca->set_state)
		ca->set_state(sk, ca_state);
	icsk->icsk_ca_state = ca_state & 0x3f;
}

u32 tcp_current_ssthresh(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);

	if (tcp_in_cwnd_reduction(sk))
		return tp->snd_ssthresh;
	return max(tp->snd_ssthresh, (tp->snd_cwnd >> 1) + (tp->snd_cwnd >> 2));
}

u32 tcp_init_cwnd(const struct tcp_sock *tp, const struct dst_entry *dst)
{
	u32 cwnd = dst ? dst_metric_raw(dst, RTAX_INITCWND) : 0;

	if (!cwnd)
		cwnd = TCP_INIT_CWND;
	return min(cwnd, tp->snd_cwnd_clamp);
}

void tcp_init_cwnd_reduction(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);

	tp->high_seq = tp->snd_nxt;
	tp->tlp_high_seq = 0;
	tp->snd_cwnd_cnt = 0;
	tp->prior_cwnd = tp->snd_cwnd;
	tp->prr_delivered = 0;
	tp->prr_out = 0;
	tp->snd_ssthresh = rec_ca_ops(sk)->ssthresh(sk);
	tcp_ecn_queue_cwr(tp);
}

void tcp_cwnd_reduction(struct sock *sk, int newly_acked_sacked, int flag)
{
	struct tcp_sock *tp = tcp_sk(sk);
	int in_flight = (int)tcp_packets_in_flight(tp);
	int sndcnt;

	if (newly_acked_sacked <= 0 || WARN_ON(!tp->prior_cwnd))
		return;

	tp->prr_delivered += (u32)newly_acked_sacked;
	sndcnt = tcp_prr_sndcnt(tp->snd_ssthresh, (u32)in_flight, tp->prior_cwnd, tp->prr_delivered,
				tp->prr_out, newly_acked_sacked,
				(flag & ACKF_RETRANS_DATA_ACKED) && !(flag & ACKF_LOST_RETRANS));
	tp->snd_cwnd = (u32)(in_flight + sndcnt);
}

static void tcp_end_cwnd_reduction(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (rec_ca_ops(sk)->cong_control)
		return;
	if (inet_csk(sk)->icsk_ca_state == TCP_CA_CWR ||
	    (tp->undo_marker && tp->snd_ssthresh < TCP_INFINITE_SSTHRESH)) {
		tp->snd_cwnd = tp->snd_ssthresh;
		tp->snd_cwnd_stamp = tcp_time_stamp;
	}
	tcp_ca_event(sk, CA_EVENT_COMPLETE_CWR);
}

void tcp_enter_cwr(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);

	tp->prior_ssthresh = 0;
	if (inet_csk(sk)->icsk_ca_state < TCP_CA_CWR) {
		tp->undo_marker = 0;
		tcp_init_cwnd_reduction(sk);
		tcp_set_ca_state(sk, TCP_CA_CWR);
	}
}

void tcp_try_keep_open(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u8 state = TCP_CA_Open;

	if (tcp_left_out(tp) || tcp_any_retrans_done(sk))
		state = TCP_CA_Disorder;
	if (inet_csk(sk)->icsk_ca_state != state) {
		tcp_set_ca_state(sk, state);
		tp->high_seq = tp->snd_nxt;
	}
}

static void tcp_try_to_open(struct sock *sk, int flag)
{
	struct tcp_sock *tp = tcp_sk(sk);

	tcp_verify_left_out(tp);
	if (!tcp_any_retrans_done(sk))
		tp->retrans_stamp = 0;
	if (flag & ACKF_ECE)
		tcp_enter_cwr(sk);
	if (inet_csk(sk)->icsk_ca_state != TCP_CA_CWR)
		tcp_try_keep_open(sk);
}

/* -------------------------------------------------------------- undo */

void tcp_undo_cwnd_reduction(struct sock *sk, bool unmark_loss)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (unmark_loss) {
		struct sk_buff *skb;

		rec_for_sent(skb, sk)
			TCP_SKB_CB(skb)->sacked &= (u8)~SACKED_LOST;
		tp->lost_out = 0;
		tcp_clear_all_retrans_hints(tp);
	}
	if (tp->prior_ssthresh) {
		const struct tcp_congestion_ops *ca = rec_ca_ops(sk);

		if (ca->undo_cwnd)
			tp->snd_cwnd = ca->undo_cwnd(sk);
		else
			tp->snd_cwnd = max(tp->snd_cwnd, tp->snd_ssthresh << 1);
		if (tp->prior_ssthresh > tp->snd_ssthresh) {
			tp->snd_ssthresh = tp->prior_ssthresh;
			tp->ecn_flags &= ~ECN_DEMAND_CWR;
		}
	}
	tp->snd_cwnd_stamp = tcp_time_stamp;
	tp->undo_marker = 0;
}

bool tcp_try_undo_recovery(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (tcp_may_undo(tp)) {
		int mib = inet_csk(sk)->icsk_ca_state == TCP_CA_Loss ? KOVRA_MIB_TCPLOSSUNDO
								      : KOVRA_MIB_TCPFULLUNDO;

		tcp_undo_cwnd_reduction(sk, false);
		NET_INC_STATS(sock_net(sk), mib);
	}
	if (tp->snd_una == tp->high_seq && tcp_is_reno(tp)) {
		/* Without SACK a duplicate of high_seq's ACK cannot be told
		 * from a new loss: hold the state until something above it
		 * is acknowledged. */
		if (!tcp_any_retrans_done(sk))
			tp->retrans_stamp = 0;
		return true;
	}
	tcp_set_ca_state(sk, TCP_CA_Open);
	return false;
}

/* Every retransmission of the episode was D-SACKed. */
static bool tcp_try_undo_dsack(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (tp->undo_marker && !tp->undo_retrans) {
		tcp_undo_cwnd_reduction(sk, false);
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPDSACKUNDO);
		return true;
	}
	return false;
}

/* A partial ACK whose timestamp shows the original filled the hole. */
static bool tcp_try_undo_partial(struct sock *sk, int acked)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (tp->undo_marker && tcp_packet_delayed(tp)) {
		tcp_update_reordering(sk, (int)tcp_fackets_out(tp) + acked, 1);
		/* Keep clocking out with the ACKs of the retransmissions,
		 * but mark nothing more. */
		if (tp->retrans_out)
			return true;
		if (!tcp_any_retrans_done(sk))
			tp->retrans_stamp = 0;
		tcp_undo_cwnd_reduction(sk, true);
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPPARTIALUNDO);
		tcp_try_keep_open(sk);
		return true;
	}
	return false;
}

bool tcp_try_undo_loss(struct sock *sk, bool frto_undo)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (frto_undo || tcp_may_undo(tp)) {
		tcp_undo_cwnd_reduction(sk, true);
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPLOSSUNDO);
		if (frto_undo)
			NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPSPURIOUSRTOS);
		inet_csk(sk)->icsk_retransmits = 0;
		if (frto_undo || tcp_is_sack(tp))
			tcp_set_ca_state(sk, TCP_CA_Open);
		return true;
	}
	return false;
}

/* ------------------------------------------------------ loss marking */

static void tcp_skb_mark_lost(struct tcp_sock *tp, struct sk_buff *skb)
{
	if (!(TCP_SKB_CB(skb)->sacked & (SACKED_LOST | SACKED_ACKED))) {
		tcp_verify_retransmit_hint(tp, skb);
		tp->lost_out += (u32)tcp_skb_pcount(skb);
		tp->lost += (u32)tcp_skb_pcount(skb);
		TCP_SKB_CB(skb)->sacked |= SACKED_LOST;
	}
}

void tcp_mark_head_lost(struct sock *sk, int packets, int mark_head)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 loss_high = tcp_is_sack(tp) ? tp->snd_nxt : tp->high_seq;
	struct sk_buff *skb;
	int cnt;

	WARN_ON(packets > (int)tp->packets_out);
	if (tp->lost_skb_hint) {
		skb = tp->lost_skb_hint;
		cnt = tp->lost_cnt_hint;
		/* The head was handled when the hint was left behind it. */
		if (mark_head && skb != rec_rtx_head(sk))
			return;
	} else {
		skb = rec_rtx_head(sk);
		cnt = 0;
	}

	for (; skb; skb = rec_rtx_next(sk, skb)) {
		u8 sacked = TCP_SKB_CB(skb)->sacked;
		int oldcnt = cnt;

		tp->lost_skb_hint = skb;
		tp->lost_cnt_hint = cnt;
		if (after(TCP_SKB_CB(skb)->end_seq, loss_high))
			break;
		if (tcp_is_fack(tp) || tcp_is_reno(tp) || (sacked & SACKED_ACKED))
			cnt += tcp_skb_pcount(skb);
		if (cnt > packets) {
			unsigned int mss;
			u32 lost;

			if ((tcp_is_sack(tp) && !tcp_is_fack(tp)) || (sacked & SACKED_ACKED) ||
			    oldcnt >= packets)
				break;
			mss = TCP_SKB_CB(skb)->tcp_gso_size;
			lost = (u32)(packets - oldcnt) * mss;
			if (lost < skb->len && tcp_fragment(sk, skb, lost, mss, GFP_ATOMIC) < 0)
				break;
			cnt = packets;
		}
		tcp_skb_mark_lost(tp, skb);
		if (mark_head)
			break;
	}
	tcp_verify_left_out(tp);
}

void tcp_update_scoreboard(struct sock *sk, int fast_rexmit)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (tcp_is_reno(tp)) {
		tcp_mark_head_lost(sk, 1, 1);
	} else if (tcp_is_fack(tp)) {
		int lost = (int)tp->fackets_out - (int)tp->reordering;

		tcp_mark_head_lost(sk, lost > 0 ? lost : 1, 0);
	} else {
		int sacked_upto = (int)tp->sacked_out - (int)tp->reordering;

		if (sacked_upto >= 0)
			tcp_mark_head_lost(sk, sacked_upto, 0);
		else if (fast_rexmit)
			tcp_mark_head_lost(sk, 1, 1);
	}
}

void tcp_simple_retransmit(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	unsigned int mss = tcp_current_mss(sk);
	u32 prior_lost = tp->lost_out;
	struct sk_buff *skb;

	rec_for_sent(skb, sk) {
		unsigned int seglen = tcp_skb_pcount(skb) == 1 ? skb->len
							       : TCP_SKB_CB(skb)->tcp_gso_size;

		if (seglen > mss && !(TCP_SKB_CB(skb)->sacked & SACKED_ACKED)) {
			if (TCP_SKB_CB(skb)->sacked & SACKED_RETRANS) {
				TCP_SKB_CB(skb)->sacked &= (u8)~SACKED_RETRANS;
				tp->retrans_out -= (u32)tcp_skb_pcount(skb);
			}
			tcp_skb_mark_lost_uncond_verify(tp, skb);
		}
	}
	tp->retransmit_skb_hint = nullptr;

	if (prior_lost == tp->lost_out)
		return;
	if (tcp_is_reno(tp))
		tcp_limit_reno_sacked(tp);
	tcp_verify_left_out(tp);

	/* The path shrank; the network dropped nothing, so the window
	 * stays and nothing is to be undone. */
	if (icsk->icsk_ca_state != TCP_CA_Loss) {
		tp->high_seq = tp->snd_nxt;
		tp->snd_ssthresh = tcp_current_ssthresh(sk);
		tp->prior_ssthresh = 0;
		tp->undo_marker = 0;
		tcp_set_ca_state(sk, TCP_CA_Loss);
	}
	tcp_xmit_retransmit_queue(sk);
}

/* ------------------------------------------------------------ states */

void tcp_enter_recovery(struct sock *sk, bool ece_ack)
{
	struct tcp_sock *tp = tcp_sk(sk);

	NET_INC_STATS(sock_net(sk),
		      tcp_is_reno(tp) ? KOVRA_MIB_TCPRENORECOVERY : KOVRA_MIB_TCPSACKRECOVERY);
	tp->prior_ssthresh = 0;
	tcp_init_undo(tp);
	if (!tcp_in_cwnd_reduction(sk)) {
		/* An ECN-signalled reduction is real: nothing to undo. */
		if (!ece_ack)
			tp->prior_ssthresh = tcp_current_ssthresh(sk);
		tcp_init_cwnd_reduction(sk);
	}
	tcp_set_ca_state(sk, TCP_CA_Recovery);
}

void tcp_enter_loss(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	bool new_recovery = icsk->icsk_ca_state < TCP_CA_Recovery;
	struct sk_buff *skb;
	bool is_reneg;

	/* A reduction not yet taken in this window, or a fresh one. */
	if (icsk->icsk_ca_state <= TCP_CA_Disorder || !after(tp->high_seq, tp->snd_una) ||
	    (icsk->icsk_ca_state == TCP_CA_Loss && !icsk->icsk_retransmits)) {
		tp->prior_ssthresh = tcp_current_ssthresh(sk);
		tp->snd_ssthresh = rec_ca_ops(sk)->ssthresh(sk);
		tcp_ca_event(sk, CA_EVENT_LOSS);
		tcp_init_undo(tp);
	}
	tp->snd_cwnd = 1;
	tp->snd_cwnd_cnt = 0;
	tp->snd_cwnd_stamp = tcp_time_stamp;
	tp->retrans_out = 0;
	tp->lost_out = 0;
	if (tcp_is_reno(tp))
		tcp_reset_reno_sack(tp);

	/* The peer dropped what it had SACKed at the head: none of its
	 * SACKs can be trusted. */
	skb = rec_rtx_head(sk);
	is_reneg = skb && (TCP_SKB_CB(skb)->sacked & SACKED_ACKED);
	if (is_reneg) {
		NET_INC_STATS(net, KOVRA_MIB_TCPSACKRENEGING);
		tp->sacked_out = 0;
		tp->fackets_out = 0;
	}
	tcp_clear_all_retrans_hints(tp);

	rec_for_sent(skb, sk) {
		u8 sacked = TCP_SKB_CB(skb)->sacked;

		TCP_SKB_CB(skb)->sacked &= (u8)(~SACKED_TAGBITS | SACKED_ACKED);
		if (!(sacked & SACKED_ACKED) || is_reneg) {
			if (!(sacked & SACKED_LOST) || (sacked & SACKED_RETRANS))
				tp->lost += (u32)tcp_skb_pcount(skb);
			TCP_SKB_CB(skb)->sacked &= (u8)~SACKED_ACKED;
			TCP_SKB_CB(skb)->sacked |= SACKED_LOST;
			tp->lost_out += (u32)tcp_skb_pcount(skb);
			tp->retransmit_high = TCP_SKB_CB(skb)->end_seq;
		}
	}
	tcp_verify_left_out(tp);

	/* Time-outs with many SACKs out say reordering was overestimated. */
	if (icsk->icsk_ca_state <= TCP_CA_Disorder &&
	    tp->sacked_out >= (u32)net->ipv4.sysctl_tcp_reordering)
		tp->reordering = min(tp->reordering, (u32)net->ipv4.sysctl_tcp_reordering);
	tcp_set_ca_state(sk, TCP_CA_Loss);
	tp->high_seq = tp->snd_nxt;
	tcp_ecn_queue_cwr(tp);

	/* F-RTO only where no MTU probe is out: its loss would look like
	 * a spurious time-out. */
	tp->frto = sysctl_tcp_frto && (new_recovery || icsk->icsk_retransmits) &&
		   !icsk->icsk_mtup.probe_size;
}

/* ----------------------------------------------------- early retransmit */

static bool tcp_pause_early_retransmit(struct sock *sk, int flag)
{
	struct tcp_sock *tp = tcp_sk(sk);
	unsigned long delay;

	/* Modes 2 and 3 wait a quarter RTT for reordering to show. */
	if (sysctl_tcp_early_retrans < 2 || sysctl_tcp_early_retrans > 3 || (flag & ACKF_ECE) ||
	    !tp->srtt_us)
		return false;
	delay = max(usecs_to_jiffies(tp->srtt_us >> 5), 1UL);
	if (!time_after(inet_csk(sk)->icsk_timeout, jiffies + delay))
		return false;
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_EARLY_RETRANS, delay, TCP_RTO_MAX);
	return true;
}

static bool tcp_stream_is_thin(const struct tcp_sock *tp)
{
	return tp->packets_out < 4 && tp->snd_ssthresh < TCP_INFINITE_SSTHRESH;
}

static bool tcp_time_to_recover(struct sock *sk, int flag)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 ns_reordering = (u32)sock_net(sk)->ipv4.sysctl_tcp_reordering;

	if (tp->lost_out)
		return true;
	if (tcp_dupack_heuristics(tp) > tp->reordering)
		return true;
	/* Limited by the receiver or the application: half the flight
	 * SACKed is as good as the threshold. */
	if (tp->packets_out <= tp->reordering &&
	    tp->sacked_out >= max(tp->packets_out / 2, ns_reordering) && !tcp_may_send_now(sk))
		return true;
	if ((tp->thin_dupack || sysctl_tcp_thin_dupack) && tcp_stream_is_thin(tp) &&
	    tcp_dupack_heuristics(tp) > 1 && tcp_is_sack(tp) && !sk->sk_send_head)
		return true;
	if (tp->do_early_retrans && !tp->retrans_out && tp->sacked_out &&
	    tp->packets_out >= tp->sacked_out + 1 && tp->packets_out < 4 && !tcp_may_send_now(sk))
		return !tcp_pause_early_retransmit(sk, flag);
	return false;
}

void tcp_resume_early_retransmit(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);

	tcp_rearm_rto(sk);
	if (!tp->do_early_retrans)
		return;
	tcp_enter_recovery(sk, false);
	tcp_update_scoreboard(sk, 1);
	tcp_xmit_retransmit_queue(sk);
}

/* ---------------------------------------------------------- the ACKs */

static void tcp_mtup_probe_failed(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);

	icsk->icsk_mtup.search_high = icsk->icsk_mtup.probe_size - 1;
	icsk->icsk_mtup.probe_size = 0;
	NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPMTUPFAIL);
}

/* An ACK in the Loss state; F-RTO (RFC 5682) tells a spurious time-out
 * from a real one by what the next ACKs cover. */
static void tcp_process_loss(struct sock *sk, int flag, bool is_dupack, int *rexmit)
{
	struct tcp_sock *tp = tcp_sk(sk);
	bool recovered = !before(tp->snd_una, tp->high_seq);

	if ((flag & ACKF_SND_UNA_ADVANCED) && tcp_try_undo_loss(sk, false))
		return;
	if (tp->frto) {
		/* Data never retransmitted arrived after the time-out. */
		if ((flag & ACKF_ORIG_SACK_ACKED) && tcp_try_undo_loss(sk, true))
			return;
		if (after(tp->snd_nxt, tp->high_seq)) {
			if ((flag & ACKF_DATA_SACKED) || is_dupack)
				tp->frto = 0;	/* step 3.a: the loss was real */
		} else if ((flag & ACKF_SND_UNA_ADVANCED) && !recovered) {
			tp->high_seq = tp->snd_nxt;
			/* Step 2.b: new data first, to see what the next
			 * ACK covers. */
			if (sk->sk_send_head && after(tp->snd_una + tp->snd_wnd, tp->snd_nxt)) {
				*rexmit = 2;
				return;
			}
			tp->frto = 0;
		}
	}
	if (recovered) {
		tcp_try_undo_recovery(sk);
		return;
	}
	if (tcp_is_reno(tp)) {
		if (after(tp->snd_nxt, tp->high_seq) && is_dupack)
			tcp_add_reno_sack(sk);
		else if (flag & ACKF_SND_UNA_ADVANCED)
			tcp_reset_reno_sack(tp);
	}
	*rexmit = 1;
}

void tcp_fastretrans_alert(struct sock *sk, int acked, bool is_dupack, int *ack_flag,
			   int *rexmit)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	int fast_rexmit = 0, flag = *ack_flag;
	bool do_lost = is_dupack ||
		       ((flag & ACKF_DATA_SACKED) && tcp_fackets_out(tp) > tp->reordering);

	if (WARN_ON(!tp->packets_out && tp->sacked_out))
		tp->sacked_out = 0;
	if (WARN_ON(!tp->sacked_out && tp->fackets_out))
		tp->fackets_out = 0;

	if (flag & ACKF_ECE)
		tp->prior_ssthresh = 0;

	if (flag & ACKF_SACK_RENEGING) {
		/* Give the peer half an RTT to SACK again; the timer then
		 * clears every SACK mark. */
		unsigned long delay = max(usecs_to_jiffies(tp->srtt_us >> 4), msecs_to_jiffies(10));

		inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, delay, TCP_RTO_MAX);
		return;
	}

	if (icsk->icsk_ca_state == TCP_CA_Open) {
		WARN_ON(tp->retrans_out != 0);
		tp->retrans_stamp = 0;
	} else if (!before(tp->snd_una, tp->high_seq)) {
		switch (icsk->icsk_ca_state) {
		case TCP_CA_CWR:
			/* Only once something sent after the reduction
			 * began is acknowledged. */
			if (tp->snd_una != tp->high_seq) {
				tcp_end_cwnd_reduction(sk);
				tcp_set_ca_state(sk, TCP_CA_Open);
			}
			break;
		case TCP_CA_Recovery:
			if (tcp_is_reno(tp))
				tcp_reset_reno_sack(tp);
			if (tcp_try_undo_recovery(sk))
				return;
			tcp_end_cwnd_reduction(sk);
			break;
		default:
			break;
		}
	}

	if ((sysctl_tcp_recovery & 1) && tcp_rack_mark_lost(sk)) {
		flag |= ACKF_LOST_RETRANS;
		*ack_flag |= ACKF_LOST_RETRANS;
	}

	switch (icsk->icsk_ca_state) {
	case TCP_CA_Recovery:
		if (!(flag & ACKF_SND_UNA_ADVANCED)) {
			if (tcp_is_reno(tp) && is_dupack)
				tcp_add_reno_sack(sk);
		} else {
			if (tcp_try_undo_partial(sk, acked))
				return;
			do_lost = tcp_is_reno(tp) || tcp_fackets_out(tp) > tp->reordering;
		}
		if (tcp_try_undo_dsack(sk)) {
			tcp_try_keep_open(sk);
			return;
		}
		break;
	case TCP_CA_Loss:
		tcp_process_loss(sk, flag, is_dupack, rexmit);
		if (icsk->icsk_ca_state != TCP_CA_Open && !(flag & ACKF_LOST_RETRANS))
			return;
		[[fallthrough]];
	default:
		if (tcp_is_reno(tp)) {
			if (flag & ACKF_SND_UNA_ADVANCED)
				tcp_reset_reno_sack(tp);
			if (is_dupack)
				tcp_add_reno_sack(sk);
		}
		if (icsk->icsk_ca_state <= TCP_CA_Disorder)
			tcp_try_undo_dsack(sk);
		if (!tcp_time_to_recover(sk, flag)) {
			tcp_try_to_open(sk, flag);
			return;
		}
		/* A lost MTU probe is not congestion: shrink the probe,
		 * not the window. */
		if (icsk->icsk_ca_state < TCP_CA_CWR && icsk->icsk_mtup.probe_size &&
		    tp->snd_una == tp->mtu_probe.probe_seq_start) {
			tcp_mtup_probe_failed(sk);
			tp->snd_cwnd++;
			tcp_simple_retransmit(sk);
			return;
		}
		tcp_enter_recovery(sk, flag & ACKF_ECE);
		fast_rexmit = 1;
	}

	if (do_lost)
		tcp_update_scoreboard(sk, fast_rexmit);
	*rexmit = 1;
}

void tcp_xmit_recovery(struct sock *sk, int rexmit)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (rexmit == 0)
		return;
	if (rexmit == 2) {
		__tcp_push_pending_frames(sk, tcp_current_mss(sk), TCP_NAGLE_OFF);
		if (after(tp->snd_nxt, tp->high_seq))
			return;
		tp->frto = 0;
	}
	tcp_xmit_retransmit_queue(sk);
}

void tcp_process_tlp_ack(struct sock *sk, u32 ack, int flag)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const int not_dup = ACKF_DATA | ACKF_WIN_UPDATE | ACKF_DATA_ACKED | ACKF_SYN_ACKED;

	if (before(ack, tp->tlp_high_seq))
		return;
	if (flag & ACKF_DSACKING_ACK) {
		/* Both the original and the probe arrived. */
		tp->tlp_high_seq = 0;
	} else if (after(ack, tp->tlp_high_seq)) {
		/* The probe repaired a loss: reduce the window once. */
		tcp_init_cwnd_reduction(sk);
		tcp_set_ca_state(sk, TCP_CA_CWR);
		tcp_end_cwnd_reduction(sk);
		tcp_try_keep_open(sk);
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPLOSSPROBERECOVERY);
	} else if (!(flag & (ACKF_SND_UNA_ADVANCED | not_dup | ACKF_DATA_SACKED))) {
		/* A pure duplicate for the probe: nothing was lost. */
		tp->tlp_high_seq = 0;
	}
}

KOVRA_END_DECLS
