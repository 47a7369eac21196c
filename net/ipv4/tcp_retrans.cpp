/* TCP retransmission and probes: sending one queued buffer again (small
 * neighbours merged into it first), the walk over the retransmission
 * queue during loss recovery, the tail loss probe that provokes an ACK
 * when the last segments may be lost, and the probes that test a closed
 * or stalled window.  Which buffers are lost is decided by ACK processing
 * and loss recovery; the timers that call in here are in tcp_timer. */
#include <kovra/tcp.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/checksum.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/net_utils.h>
#include <kovra/jiffies.h>
#include <kovra/string.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

/* The least wait of a loss probe, and the room it leaves for the peer's
 * delayed ACK of a lone segment, in ticks. */
#define TCP_TIMEOUT_MIN_TICKS	3U
#define TCP_TLP_DELACK_ROOM	((unsigned)(HZ / 5))
/* Header room of a private copy of a buffer whose headroom grew too big
 * to describe. */
#define TCP_RTX_COPY_HEADROOM	MAX_TCP_HEADER

/* ------------------------------------------------------------ queue helpers */

static struct sk_buff *rtx_queue_next(const struct sock *sk, const struct sk_buff *skb)
{
	return skb_queue_is_last(&sk->sk_write_queue, skb) ? nullptr : skb->next;
}

static struct sk_buff *rtx_queue_prev(const struct sock *sk, const struct sk_buff *skb)
{
	return skb_peek(&sk->sk_write_queue) == skb ? nullptr : skb->prev;
}

static u32 rtx_packets_in_flight(const struct tcp_sock *tp)
{
	return tp->packets_out - (tp->sacked_out + tp->lost_out) + tp->retrans_out;
}

/* The right edge of the peer's window. */
static u32 rtx_wnd_end(const struct tcp_sock *tp)
{
	return tp->snd_una + tp->snd_wnd;
}

/* Whether the first segment of skb fits the peer's window. */
static bool rtx_snd_wnd_test(const struct tcp_sock *tp, const struct sk_buff *skb,
			     unsigned int cur_mss)
{
	u32 end_seq = TCP_SKB_CB(skb)->end_seq;

	if (skb->len > cur_mss)
		end_seq = TCP_SKB_CB(skb)->seq + cur_mss;
	return !after(end_seq, rtx_wnd_end(tp));
}

/* A private head for a buffer that a clone still shares. */
static int rtx_unclone(struct sk_buff *skb)
{
	if (!skb_cloned(skb))
		return 0;
	return pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
}

/* Drops a buffer from the write queue and gives its memory back. */
static void rtx_free_queued(struct sock *sk, struct sk_buff *skb)
{
	__skb_unlink(skb, &sk->sk_write_queue);
	sock_set_flag(sk, SOCK_QUEUE_SHRUNK);
	sk->sk_wmem_queued -= (int)skb->truesize;
	sk_mem_uncharge(sk, (int)skb->truesize);
	__kfree_skb(skb);
}

/* ------------------------------------------------------------ collapsing */

void tcp_skb_collapse_tstamp(struct sk_buff *skb, const struct sk_buff *next_skb)
{
	const u8 any_tstamp = SKBTX_HW_TSTAMP | SKBTX_SW_TSTAMP | SKBTX_SCHED_TSTAMP;

	if ((skb_shinfo(next_skb)->tx_flags & any_tstamp) || TCP_SKB_CB(next_skb)->txstamp_ack) {
		struct skb_shared_info *shinfo = skb_shinfo(skb);
		const struct skb_shared_info *next_shinfo = skb_shinfo(next_skb);

		shinfo->tx_flags |= (u8)(next_shinfo->tx_flags & any_tstamp);
		shinfo->tskey = next_shinfo->tskey;
		TCP_SKB_CB(skb)->txstamp_ack |= TCP_SKB_CB(next_skb)->txstamp_ack;
	}
}

/* Whether skb may be merged into a retransmission (or take others). */
static bool tcp_can_collapse(const struct sock *sk, const struct sk_buff *skb)
{
	if (tcp_skb_pcount(skb) > 1)
		return false;
	if (skb_shinfo(skb)->nr_frags != 0)
		return false;
	if (skb_cloned(skb))
		return false;
	if (skb == sk->sk_send_head)
		return false;
	/* SACKed data needs no resending, and must keep its own marks. */
	if (TCP_SKB_CB(skb)->sacked & SACKED_ACKED)
		return false;
	return true;
}

/* Moves the buffer after skb into skb. */
static void tcp_collapse_retrans(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *next_skb = skb->next;
	const unsigned int skb_size = skb->len;
	const unsigned int next_skb_size = next_skb->len;

	if (tp->sacked_out && tp->highest_sack == next_skb)
		tp->highest_sack = skb;

	memcpy(skb_put(skb, next_skb_size), next_skb->data, next_skb_size);

	if (next_skb->ip_summed == CHECKSUM_PARTIAL)
		skb->ip_summed = CHECKSUM_PARTIAL;
	if (skb->ip_summed != CHECKSUM_PARTIAL)
		skb->csum = csum_block_add(skb->csum, next_skb->csum, (int)skb_size);

	TCP_SKB_CB(skb)->end_seq = TCP_SKB_CB(next_skb)->end_seq;
	/* PSH and FIN move over with the data they marked. */
	TCP_SKB_CB(skb)->tcp_flags |= TCP_SKB_CB(next_skb)->tcp_flags;
	TCP_SKB_CB(skb)->sacked |= TCP_SKB_CB(next_skb)->sacked & SACKED_EVER_RETRANS;
	TCP_SKB_CB(skb)->eor = TCP_SKB_CB(next_skb)->eor;

	tp->lost_skb_hint = nullptr;
	if (tp->retransmit_skb_hint == next_skb)
		tp->retransmit_skb_hint = skb;

	tcp_adjust_pcount(sk, next_skb, tcp_skb_pcount(next_skb));
	tcp_skb_collapse_tstamp(skb, next_skb);

	rtx_free_queued(sk, next_skb);
}

/* Merges the small buffers that follow to into it, while they fit space
 * bytes, its linear room and the peer's window. */
static void tcp_retrans_try_collapse(struct sock *sk, struct sk_buff *to, int space)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb, *next;
	bool first = true;

	if (!sysctl_tcp_retrans_collapse)
		return;
	if (TCP_SKB_CB(to)->tcp_flags & TCPHDR_SYN)
		return;

	for (skb = to; skb; skb = next) {
		next = rtx_queue_next(sk, skb);
		if (!tcp_can_collapse(sk, skb))
			break;
		/* A record end keeps its buffer boundary. */
		if (TCP_SKB_CB(to)->eor)
			break;

		space -= (int)skb->len;
		if (first) {
			first = false;
			continue;
		}
		if (space < 0)
			break;
		if ((int)skb->len > skb_availroom(to))
			break;
		if (after(TCP_SKB_CB(skb)->end_seq, rtx_wnd_end(tp)))
			break;

		tcp_collapse_retrans(sk, to);
	}
}

/* ------------------------------------------------------------ one buffer */

int __tcp_retransmit_skb(struct sock *sk, struct sk_buff *skb, int segs)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	unsigned int cur_mss;
	u32 len;
	int err;

	/* A path-MTU probe that needs resending tells us nothing. */
	if (icsk->icsk_mtup.probe_size)
		icsk->icsk_mtup.probe_size = 0;

	/* A quarter of the queued memory is left for copying overhead. */
	{
		int limit = sk->sk_wmem_queued + (sk->sk_wmem_queued >> 2);

		if (limit > sk->sk_sndbuf)
			limit = sk->sk_sndbuf;
		if (sk->sk_wmem_alloc.read() > limit)
			return -EAGAIN;
	}

	if (skb_fclone_busy(sk, skb)) {
		__NET_INC_STATS(net, KOVRA_MIB_TCPSPURIOUS_RTX_HOSTQUEUES);
		return -EBUSY;
	}

	if (before(TCP_SKB_CB(skb)->seq, tp->snd_una)) {
		/* Fully acknowledged buffers are freed before this runs. */
		if (WARN_ON_ONCE(!after(TCP_SKB_CB(skb)->end_seq, tp->snd_una)))
			return -EINVAL;
		if (tcp_trim_head(sk, skb, tp->snd_una - TCP_SKB_CB(skb)->seq))
			return -ENOMEM;
	}

	if (icsk->icsk_af_ops->rebuild_header(sk))
		return -EHOSTUNREACH;

	cur_mss = tcp_current_mss(sk);

	/* Outside a window the peer shrank: wait.  At snd_una the buffer
	 * still serves as a zero-window probe. */
	if (!before(TCP_SKB_CB(skb)->seq, rtx_wnd_end(tp)) && TCP_SKB_CB(skb)->seq != tp->snd_una)
		return -EAGAIN;

	/* Never split off an empty head. */
	if (segs < 1)
		segs = 1;
	len = cur_mss * (u32)segs;
	if (skb->len > len) {
		if (tcp_fragment(sk, skb, len, cur_mss, GFP_ATOMIC))
			return -ENOMEM;
	} else {
		int diff;

		if (rtx_unclone(skb))
			return -ENOMEM;

		diff = tcp_skb_pcount(skb);
		tcp_init_tso_segs(skb, cur_mss);
		diff -= tcp_skb_pcount(skb);
		if (diff)
			tcp_adjust_pcount(sk, skb, diff);
		if (skb->len < cur_mss)
			tcp_retrans_try_collapse(sk, skb, (int)cur_mss);
	}

	/* A retried SYN no longer asks for ECN: the first may have been
	 * dropped for asking. */
	if ((TCP_SKB_CB(skb)->tcp_flags & (TCPHDR_SYN | TCPHDR_ECE | TCPHDR_CWR)) ==
		    (TCPHDR_SYN | TCPHDR_ECE | TCPHDR_CWR) &&
	    net->ipv4.sysctl_tcp_ecn_fallback)
		TCP_SKB_CB(skb)->tcp_flags &= (u8)~(TCPHDR_ECE | TCPHDR_CWR);

	segs = tcp_skb_pcount(skb);
	if (unlikely(skb_headroom(skb) >= 0xFFFF)) {
		/* Too much room in front to describe: send a private copy. */
		struct sk_buff *nskb;

		skb_mstamp_get(&skb->skb_mstamp);
		nskb = __pskb_copy_fclone(skb, TCP_RTX_COPY_HEADROOM, GFP_ATOMIC, false);
		err = nskb ? tcp_transmit_skb(sk, nskb, 0, GFP_ATOMIC) : -ENOBUFS;
	} else {
		err = tcp_transmit_skb(sk, skb, 1, GFP_ATOMIC);
	}

	if (likely(!err)) {
		TCP_SKB_CB(skb)->sacked |= SACKED_EVER_RETRANS;
		TCP_ADD_STATS(net, TCP_MIB_RETRANSSEGS, segs);
		if (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_SYN)
			__NET_INC_STATS(net, KOVRA_MIB_TCPSYNRETRANS);
		tp->total_retrans += (u32)segs;
	}
	return err;
}

int tcp_retransmit_skb(struct sock *sk, struct sk_buff *skb, int segs)
{
	struct tcp_sock *tp = tcp_sk(sk);
	int err = __tcp_retransmit_skb(sk, skb, segs);

	if (err == 0) {
		if (TCP_SKB_CB(skb)->sacked & SACKED_RETRANS) {
			if (net_ratelimit())
				pr_debug("TCP: retrans_out leaked\n");
		}
		TCP_SKB_CB(skb)->sacked |= SACKED_RETRANS | SACKED_REPAIRED | SACKED_EVER_RETRANS;
		tp->retrans_out += (u32)tcp_skb_pcount(skb);

		/* The first retransmission of an episode starts its clock. */
		if (!tp->retrans_stamp)
			tp->retrans_stamp = skb->skb_mstamp.stamp_jiffies;
	} else if (err != -EBUSY) {
		__NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPRETRANSFAIL);
	}

	if (tp->undo_retrans < 0)
		tp->undo_retrans = 0;
	tp->undo_retrans += tcp_skb_pcount(skb);
	return err;
}
EXPORT_SYMBOL(tcp_retransmit_skb);

/* ------------------------------------------------------------ the queue */

/* The start of the highest SACKed block's buffer. */
static u32 rtx_highest_sack_seq(const struct tcp_sock *tp)
{
	if (!tp->sacked_out)
		return tp->snd_una;
	if (!tp->highest_sack)
		return tp->snd_nxt;
	return TCP_SKB_CB(tp->highest_sack)->seq;
}

/* Data not known lost may be resent ahead of SACKed data only in
 * Recovery, and only when no new data could go instead. */
static bool tcp_can_forward_retransmit(struct sock *sk)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	const struct tcp_sock *tp = tcp_sk(sk);

	if (icsk->icsk_ca_state != TCP_CA_Recovery)
		return false;
	if (!tcp_is_sack(tp))
		return false;
	if (tcp_may_send_now(sk))
		return false;
	return true;
}

void tcp_xmit_retransmit_queue(struct sock *sk)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb, *hole = nullptr;
	bool fwd_rexmitting = false;
	u32 max_segs, last_lost;
	int mib_idx = 0;

	if (!tp->packets_out)
		return;

	if (!tp->lost_out)
		tp->retransmit_high = tp->snd_una;

	if (tp->retransmit_skb_hint) {
		skb = tp->retransmit_skb_hint;
		last_lost = TCP_SKB_CB(skb)->end_seq;
		if (after(last_lost, tp->retransmit_high))
			last_lost = tp->retransmit_high;
	} else {
		skb = skb_peek(&sk->sk_write_queue);
		last_lost = tp->snd_una;
	}

	/* A socket without segmentation offload still resends whole
	 * segments, one at a time. */
	max_segs = tcp_tso_segs(sk, tcp_current_mss(sk));
	if (!max_segs)
		max_segs = 1;
	for (; skb && skb != sk->sk_send_head; skb = rtx_queue_next(sk, skb)) {
		u8 sacked = TCP_SKB_CB(skb)->sacked;
		int segs;

		if (!hole)
			tp->retransmit_skb_hint = skb;

		segs = (int)(tp->snd_cwnd - rtx_packets_in_flight(tp));
		if (segs <= 0)
			return;
		if ((u32)segs > max_segs)
			segs = (int)max_segs;

		if (!fwd_rexmitting && !before(TCP_SKB_CB(skb)->seq, tp->retransmit_high)) {
			/* Past the lost range. */
			tp->retransmit_high = last_lost;
			if (!tcp_can_forward_retransmit(sk))
				break;
			/* Resume at the first hole passed on the way. */
			if (hole) {
				skb = hole;
				hole = nullptr;
				sacked = TCP_SKB_CB(skb)->sacked;
			}
			fwd_rexmitting = true;
		}

		if (fwd_rexmitting) {
			if (!before(TCP_SKB_CB(skb)->seq, rtx_highest_sack_seq(tp)))
				break;
			mib_idx = KOVRA_MIB_TCPFORWARDRETRANS;
		} else if (!(sacked & SACKED_LOST)) {
			if (!hole && !(sacked & (SACKED_RETRANS | SACKED_ACKED)))
				hole = skb;
			continue;
		} else {
			last_lost = TCP_SKB_CB(skb)->end_seq;
			mib_idx = icsk->icsk_ca_state != TCP_CA_Loss ? KOVRA_MIB_TCPFASTRETRANS
								     : KOVRA_MIB_TCPSLOWSTARTRETRANS;
		}

		if (sacked & (SACKED_ACKED | SACKED_RETRANS))
			continue;

		if (tcp_small_queue_check(sk, skb, 1))
			return;
		if (tcp_retransmit_skb(sk, skb, segs))
			return;

		__NET_ADD_STATS(sock_net(sk), mib_idx, tcp_skb_pcount(skb));
		if ((1 << icsk->icsk_ca_state) & ((1 << TCP_CA_CWR) | (1 << TCP_CA_Recovery)))
			tp->prr_out += (u32)tcp_skb_pcount(skb);

		if (skb == skb_peek(&sk->sk_write_queue))
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, icsk->icsk_rto, TCP_RTO_MAX);
	}
}
EXPORT_SYMBOL(tcp_xmit_retransmit_queue);

/* ------------------------------------------------------------ tail loss probe */

bool tcp_schedule_loss_probe(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	const u32 rtt = ((tp->srtt_us >> 3) + (USEC_PER_SEC / HZ) - 1) / (USEC_PER_SEC / HZ);
	unsigned long timeout;

	if (WARN_ON(icsk->icsk_pending == ICSK_TIME_EARLY_RETRANS))
		return false;
	if (WARN_ON(icsk->icsk_pending == ICSK_TIME_LOSS_PROBE)) {
		tcp_rearm_rto(sk);
		return false;
	}
	/* A passive Fast Open socket still waits for its handshake. */
	if (tp->fastopen_rsk)
		return false;
	if (icsk->icsk_pending != ICSK_TIME_RETRANS)
		return false;
	if (sysctl_tcp_early_retrans < 3 || !tp->packets_out || !tcp_is_sack(tp) ||
	    icsk->icsk_ca_state != TCP_CA_Open)
		return false;
	/* New data will go out anyway and can serve as the probe. */
	if (tp->snd_cwnd > rtx_packets_in_flight(tp) && sk->sk_send_head)
		return false;

	if (tp->srtt_us) {
		timeout = (unsigned long)rtt << 1;
		/* Room for the peer's delayed ACK of a lone segment. */
		if (tp->packets_out == 1) {
			const unsigned long lone = rtt + (rtt >> 1) + TCP_TLP_DELACK_ROOM;

			if (timeout < lone)
				timeout = lone;
		}
	} else {
		timeout = TCP_TIMEOUT_INIT;
	}
	if (timeout < TCP_TIMEOUT_MIN_TICKS)
		timeout = TCP_TIMEOUT_MIN_TICKS;

	/* Never later than the retransmission it stands in for. */
	if (time_after(jiffies + timeout, icsk->icsk_timeout)) {
		const long left = (long)(icsk->icsk_timeout - jiffies);

		if (left > 0)
			timeout = (unsigned long)left;
	}

	inet_csk_reset_xmit_timer(sk, ICSK_TIME_LOSS_PROBE, timeout, TCP_RTO_MAX);
	return true;
}
EXPORT_SYMBOL(tcp_schedule_loss_probe);

void tcp_send_loss_probe(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const unsigned int mss = tcp_current_mss(sk);
	struct sk_buff *skb;
	int pcount;

	skb = sk->sk_send_head;
	if (skb) {
		if (rtx_snd_wnd_test(tp, skb, mss)) {
			const u32 before_out = tp->packets_out;

			tcp_write_xmit(sk, mss, TCP_NAGLE_OFF, 2, GFP_ATOMIC);
			if (tp->packets_out > before_out)
				goto probe_sent;
			goto rearm_timer;
		}
		skb = rtx_queue_prev(sk, skb);
	} else {
		skb = skb_peek_tail(&sk->sk_write_queue);
	}

	/* One probe at a time. */
	if (tp->tlp_high_seq)
		goto rearm_timer;
	if (WARN_ON(!skb))
		goto rearm_timer;
	if (skb_fclone_busy(sk, skb)) {
		__NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPSPURIOUS_RTX_HOSTQUEUES);
		goto rearm_timer;
	}

	pcount = tcp_skb_pcount(skb);
	if (WARN_ON(!pcount))
		goto rearm_timer;

	/* Probe with the last segment only. */
	if (pcount > 1 && skb->len > (u32)(pcount - 1) * mss) {
		if (unlikely(tcp_fragment(sk, skb, (u32)(pcount - 1) * mss, mss, GFP_ATOMIC)))
			goto rearm_timer;
		skb = rtx_queue_next(sk, skb);
	}

	if (WARN_ON(!skb || !tcp_skb_pcount(skb)))
		goto rearm_timer;

	if (__tcp_retransmit_skb(sk, skb, 1))
		goto rearm_timer;

	tp->tlp_high_seq = tp->snd_nxt;

probe_sent:
	__NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPLOSSPROBES);
	/* So that the re-arm below starts from now. */
	inet_csk(sk)->icsk_pending = 0;
rearm_timer:
	tcp_rearm_rto(sk);
}

/* ------------------------------------------------------------ window probes */

int tcp_xmit_probe_skb(struct sock *sk, int urgent, int mib)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb;

	skb = alloc_skb(MAX_TCP_HEADER,
			GFP_ATOMIC | __GFP_NOWARN | (sk->sk_allocation & __GFP_MEMALLOC));
	if (!skb)
		return -1;
	skb_reserve(skb, MAX_TCP_HEADER);

	/* An old byte's sequence number: the peer must answer with an ACK
	 * that carries its window. */
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->csum = 0;
	memset(TCP_SKB_CB(skb), 0, sizeof(struct tcp_skb_cb));
	TCP_SKB_CB(skb)->tcp_flags = TCPHDR_ACK;
	tcp_skb_pcount_set(skb, 1);
	TCP_SKB_CB(skb)->seq = tp->snd_una - (urgent ? 0 : 1);
	TCP_SKB_CB(skb)->end_seq = TCP_SKB_CB(skb)->seq;

	skb_mstamp_get(&skb->skb_mstamp);
	__NET_INC_STATS(sock_net(sk), mib);
	return tcp_transmit_skb(sk, skb, 0, 0);
}

void tcp_send_window_probe(struct sock *sk)
{
	if (sk->sk_state == TCP_ESTABLISHED) {
		/* The next ACK then updates the send window. */
		tcp_sk(sk)->snd_wl1 = tcp_sk(sk)->rcv_nxt - 1;
		tcp_xmit_probe_skb(sk, 0, KOVRA_MIB_TCPWINPROBE);
	}
}

int tcp_write_wakeup(struct sock *sk, int mib)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb;

	if (sk->sk_state == TCP_CLOSE)
		return -1;

	skb = sk->sk_send_head;
	if (skb && before(TCP_SKB_CB(skb)->seq, rtx_wnd_end(tp))) {
		/* Part of the window is open: send what fits of new data. */
		const unsigned int mss = tcp_current_mss(sk);
		unsigned int seg_size = rtx_wnd_end(tp) - TCP_SKB_CB(skb)->seq;
		int err;

		if (before(tp->pushed_seq, TCP_SKB_CB(skb)->end_seq))
			tp->pushed_seq = TCP_SKB_CB(skb)->end_seq;

		if (seg_size < TCP_SKB_CB(skb)->end_seq - TCP_SKB_CB(skb)->seq || skb->len > mss) {
			if (seg_size > mss)
				seg_size = mss;
			TCP_SKB_CB(skb)->tcp_flags |= TCPHDR_PSH;
			if (tcp_fragment(sk, skb, seg_size, mss, GFP_ATOMIC))
				return -1;
		} else if (!tcp_skb_pcount(skb)) {
			tcp_init_tso_segs(skb, mss);
		}

		TCP_SKB_CB(skb)->tcp_flags |= TCPHDR_PSH;
		err = tcp_transmit_skb(sk, skb, 1, GFP_ATOMIC);
		if (!err)
			tcp_event_new_data_sent(sk, skb);
		return err;
	}

	if (between(tp->snd_up, tp->snd_una + 1, tp->snd_una + 0xFFFF))
		tcp_xmit_probe_skb(sk, 1, mib);
	return tcp_xmit_probe_skb(sk, 0, mib);
}

void tcp_send_probe0(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	unsigned long probe_max, base, when;
	unsigned int shift;
	int err;

	err = tcp_write_wakeup(sk, KOVRA_MIB_TCPWINPROBE);

	if (tp->packets_out || !sk->sk_send_head) {
		/* Data is in flight again, or nothing waits: done probing. */
		icsk->icsk_probes_out = 0;
		icsk->icsk_backoff = 0;
		return;
	}

	if (err <= 0) {
		if (icsk->icsk_backoff < net->ipv4.sysctl_tcp_retries2)
			icsk->icsk_backoff++;
		icsk->icsk_probes_out++;
		probe_max = TCP_RTO_MAX;
	} else {
		/* Held by local congestion: not a lost probe, so no backoff;
		 * but a probe is due soon. */
		if (!icsk->icsk_probes_out)
			icsk->icsk_probes_out = 1;
		probe_max = TCP_RESOURCE_PROBE_INTERVAL;
	}

	base = icsk->icsk_rto > TCP_RTO_MIN ? icsk->icsk_rto : TCP_RTO_MIN;
	shift = icsk->icsk_backoff < 32 ? icsk->icsk_backoff : 32;
	when = ((u64)base << shift) < probe_max ? (unsigned long)((u64)base << shift) : probe_max;
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, when, TCP_RTO_MAX);
}

KOVRA_END_DECLS
