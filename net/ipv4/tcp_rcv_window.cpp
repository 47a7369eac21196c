/* The receive side's window and ACK policy: how far the offered window
 * may grow (memory-efficient buffers earn more), how large the receive
 * buffer grows when the reader keeps up (dynamic right-sizing: twice what
 * is read per round trip), and whether an arrival is acknowledged at once
 * or with a delay. */
#include <kovra/tcp.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/memcontrol.h>
#include <kovra/netdevice.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/dst.h>
#include <kovra/rcupdate.h>
#include <kovra/printk.h>
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

/* The quick-ACK budget. */
#define TCP_MAX_QUICKACKS 16U
/* The memory a buffer with n payload bytes costs beyond n, headers of
 * the largest size included. */
#define TCP_SKB_OVERHEAD 880

bool tcp_under_memory_pressure(const struct sock *sk)
{
	if (static_branch_unlikely(&memcg_sockets_enabled_key) && sk->sk_memcg &&
	    mem_cgroup_under_socket_pressure(sk->sk_memcg))
		return true;
	return READ_ONCE(tcp_memory_pressure);
}

int tcp_space(const struct sock *sk)
{
	return tcp_win_from_space(sk->sk_rcvbuf - (int)sk->sk_rmem_alloc.read());
}

int tcp_full_space(const struct sock *sk)
{
	return tcp_win_from_space(sk->sk_rcvbuf);
}

/* ------------------------------------------------------- ACK scheduling */

static void tcp_incr_quickack(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	unsigned int quickacks = tcp_sk(sk)->rcv_wnd / (2 * (unsigned int)icsk->icsk_ack.rcv_mss);

	if (quickacks == 0)
		quickacks = 2;
	if (quickacks > icsk->icsk_ack.quick)
		icsk->icsk_ack.quick = (u8)min(quickacks, TCP_MAX_QUICKACKS);
}

static bool tcp_in_quickack_mode(struct sock *sk)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	const struct dst_entry *dst = rcu_dereference_raw(sk->sk_dst_cache);

	return (dst && dst_metric_raw(dst, RTAX_QUICKACK)) ||
	       (icsk->icsk_ack.quick && !icsk->icsk_ack.pingpong);
}

void __tcp_ack_snd_check(struct sock *sk, int ofo_possible)
{
	struct tcp_sock *tp = tcp_sk(sk);

	    /* More than a full segment arrived and the window moved on. */
	if (((tp->rcv_nxt - tp->rcv_wup) > inet_csk(sk)->icsk_ack.rcv_mss &&
	     __tcp_select_window(sk) >= tp->rcv_wnd) ||
	    tcp_in_quickack_mode(sk) ||
	    /* Data is missing: tell the sender at once. */
	    (ofo_possible && !RB_EMPTY_ROOT(&tp->out_of_order_queue))) {
		tcp_send_ack(sk);
	} else {
		tcp_send_delayed_ack(sk);
	}
}

void tcp_send_dupack(struct sock *sk, const struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (TCP_SKB_CB(skb)->end_seq != TCP_SKB_CB(skb)->seq &&
	    before(TCP_SKB_CB(skb)->seq, tp->rcv_nxt)) {
		/* Our ACK of this data was lost: the sender retransmits. */
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_DELAYEDACKLOST);
		tcp_enter_quickack_mode(sk);
		if (tcp_is_sack(tp) && sysctl_tcp_dsack) {
			u32 end_seq = TCP_SKB_CB(skb)->end_seq;

			if (after(end_seq, tp->rcv_nxt))
				end_seq = tp->rcv_nxt;
			tcp_dsack_set(sk, TCP_SKB_CB(skb)->seq, end_seq);
		}
	}
	tcp_send_ack(sk);
}

void __tcp_ecn_check_ce(struct tcp_sock *tp, const struct sk_buff *skb)
{
	struct sock *sk = (struct sock *)tp;

	switch (TCP_SKB_CB(skb)->ip_dsfield & INET_ECN_MASK) {
	case 0:	/* Not-ECT: a sender that marked before stopped. */
		if (tp->ecn_flags & ECN_SEEN)
			tcp_enter_quickack_mode(sk);
		break;
	case 3:	/* CE */
		if (tcp_ca_needs_ecn(sk))
			tcp_ca_event(sk, CA_EVENT_ECN_IS_CE);
		if (!(tp->ecn_flags & ECN_DEMAND_CWR)) {
			/* Echo ECE until the peer answers with CWR. */
			tcp_enter_quickack_mode(sk);
			tp->ecn_flags |= ECN_DEMAND_CWR;
		}
		tp->ecn_flags |= ECN_SEEN;
		break;
	default:	/* ECT(0) or ECT(1) */
		if (tcp_ca_needs_ecn(sk))
			tcp_ca_event(sk, CA_EVENT_ECN_NO_CE);
		tp->ecn_flags |= ECN_SEEN;
		break;
	}
}

/* ------------------------------------------------------- data arrival */

/* Learns the peer's segment size from what arrives, so that ACK and
 * window decisions count in its segments. */
static void tcp_measure_rcv_mss(struct sock *sk, const struct sk_buff *skb)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	const struct tcp_sock *tp = tcp_sk(sk);
	unsigned int lss = icsk->icsk_ack.last_seg_size;
	unsigned int len;

	icsk->icsk_ack.last_seg_size = 0;
	len = skb_shinfo(skb)->gso_size ? skb_shinfo(skb)->gso_size : skb->len;
	if (len >= icsk->icsk_ack.rcv_mss) {
		icsk->icsk_ack.rcv_mss = (u16)min(len, (unsigned int)tp->advmss);
		if (unlikely(icsk->icsk_ack.rcv_mss != len)) {
			static bool warned;

			if (!warned) {
				warned = true;
				pr_warn("TCP: %s: Driver has suspect GRO implementation, TCP performance may be compromised.\n",
					skb->dev ? skb->dev->name : "Unknown driver");
			}
		}
		return;
	}

	/* A short segment: the peer may be sending less than it could
	 * (the application wrote little), or its MSS may really be small. */
	len += skb->data - skb_transport_header(skb);
	if (len >= TCP_MSS_DEFAULT + sizeof(struct tcphdr) ||
	    (len >= TCP_MIN_MSS + sizeof(struct tcphdr) &&
	     !(tcp_flag_byte(tcp_hdr(skb)) & (TCPHDR_FIN | TCPHDR_URG | TCPHDR_SYN | TCPHDR_PSH)))) {
		len -= tp->tcp_header_len;
		icsk->icsk_ack.last_seg_size = (u16)len;
		if (len == lss) {
			icsk->icsk_ack.rcv_mss = (u16)len;
			return;
		}
	}
	if (icsk->icsk_ack.pending & ICSK_ACK_PUSHED)
		icsk->icsk_ack.pending |= ICSK_ACK_PUSHED2;
	icsk->icsk_ack.pending |= ICSK_ACK_PUSHED;
}

/* The receiver's RTT without timestamps: the time it takes the sender to
 * fill one window, kept as the minimum seen. */
static void tcp_rcv_rtt_measure(struct tcp_sock *tp)
{
	u32 sample, rtt;

	if (tp->rcv_rtt_est.time == 0)
		goto new_measure;
	if (before(tp->rcv_nxt, tp->rcv_rtt_est.seq))
		return;
	sample = tcp_time_stamp - tp->rcv_rtt_est.time;
	if (!sample || (s32)sample < 0)
		sample = 1;
	rtt = tp->rcv_rtt_est.rtt;
	if (rtt == 0 || (sample << 3) < rtt)
		rtt = sample << 3;
	tp->rcv_rtt_est.rtt = rtt;
new_measure:
	tp->rcv_rtt_est.seq = tp->rcv_nxt + tp->rcv_wnd;
	tp->rcv_rtt_est.time = tcp_time_stamp;
}

void tcp_event_data_recv(struct sock *sk, struct sk_buff *skb)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	u32 now;

	inet_csk_schedule_ack(sk);
	tcp_measure_rcv_mss(sk, skb);
	tcp_rcv_rtt_measure(tp);

	now = tcp_time_stamp;
	if (!icsk->icsk_ack.ato) {
		/* The first data: ACK at once for a while, the sender is in
		 * slow start. */
		tcp_incr_quickack(sk);
		icsk->icsk_ack.ato = TCP_ATO_MIN;
	} else {
		u32 m = now - icsk->icsk_ack.lrcvtime;

		if (m <= TCP_ATO_MIN / 2) {
			icsk->icsk_ack.ato = (icsk->icsk_ack.ato >> 1) + TCP_ATO_MIN / 2;
		} else if (m < icsk->icsk_ack.ato) {
			icsk->icsk_ack.ato = (icsk->icsk_ack.ato >> 1) + m;
			if (icsk->icsk_ack.ato > icsk->icsk_rto)
				icsk->icsk_ack.ato = icsk->icsk_rto;
		} else if (m > icsk->icsk_rto) {
			/* A long pause: the sender restarts slowly, do not
			 * hold its ACKs back. */
			tcp_incr_quickack(sk);
			sk_mem_reclaim(sk);
		}
	}
	icsk->icsk_ack.lrcvtime = now;

	if (tp->ecn_flags & ECN_OK)
		__tcp_ecn_check_ce(tp, skb);
	if (skb->len >= 128)
		tcp_grow_window(sk, skb);
}

/* ------------------------------------------------------ window clamp */

/* How much a buffer that wastes memory may still raise the clamp: walk
 * down from the largest window while its share of overhead is too big. */
static int __tcp_grow_window(const struct sock *sk, const struct sk_buff *skb)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	int truesize = tcp_win_from_space((int)skb->truesize) >> 1;
	int window = tcp_win_from_space(sysctl_tcp_rmem[2]) >> 1;

	while ((int)tp->rcv_ssthresh <= window) {
		if (truesize <= (int)skb->len)
			return 2 * inet_csk(sk)->icsk_ack.rcv_mss;
		truesize >>= 1;
		window >>= 1;
	}
	return 0;
}

void tcp_grow_window(struct sock *sk, const struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	int incr;

	if (tp->rcv_ssthresh >= tp->window_clamp || (int)tp->rcv_ssthresh >= tcp_space(sk) ||
	    tcp_under_memory_pressure(sk))
		return;
	if (tcp_win_from_space((int)skb->truesize) <= (int)skb->len)
		incr = 2 * tp->advmss;
	else
		incr = __tcp_grow_window(sk, skb);
	if (incr) {
		incr = max(incr, 2 * (int)skb->len);
		tp->rcv_ssthresh = min(tp->rcv_ssthresh + (u32)incr, tp->window_clamp);
		inet_csk(sk)->icsk_ack.quick |= 1;
	}
}

void tcp_init_buffer_space(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	int maxwin;

	if (!(sk->sk_userlocks & SOCK_RCVBUF_LOCK)) {
		int rcvmem = 2 * (tp->advmss + TCP_SKB_OVERHEAD) *
			     (int)tcp_default_init_rwnd(tp->advmss);

		/* Room for the window to grow while autotuning measures. */
		if (sysctl_tcp_moderate_rcvbuf)
			rcvmem <<= 2;
		if (sk->sk_rcvbuf < rcvmem)
			sk->sk_rcvbuf = min(rcvmem, sysctl_tcp_rmem[2]);
	}
	if (!(sk->sk_userlocks & SOCK_SNDBUF_LOCK))
		tcp_sndbuf_expand(sk);

	tp->rcvq_space.space = (int)tp->rcv_wnd;
	tp->rcvq_space.time = tcp_time_stamp;
	tp->rcvq_space.seq = tp->copied_seq;

	maxwin = tcp_full_space(sk);
	if ((int)tp->window_clamp >= maxwin) {
		tp->window_clamp = (u32)maxwin;
		if (sysctl_tcp_app_win && maxwin > 4 * tp->advmss)
			tp->window_clamp = (u32)max(maxwin - (maxwin >> sysctl_tcp_app_win),
						    4 * tp->advmss);
	}
	/* Keep one segment of space for the application. */
	if (sysctl_tcp_app_win && (int)tp->window_clamp > 2 * tp->advmss &&
	    (int)tp->window_clamp + tp->advmss > maxwin)
		tp->window_clamp = (u32)max(2 * tp->advmss, maxwin - tp->advmss);

	tp->rcv_ssthresh = min(tp->rcv_ssthresh, tp->window_clamp);
	tp->snd_cwnd_stamp = tcp_time_stamp;
}

void tcp_rcv_space_adjust(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	int time, copied, space;

	time = (int)(tcp_time_stamp - tp->rcvq_space.time);
	if (tp->rcv_rtt_est.rtt == 0 || time < (int)(tp->rcv_rtt_est.rtt >> 3))
		return;

	/* What the reader consumed in the last round trip. */
	copied = (int)(tp->copied_seq - tp->rcvq_space.seq);
	if (copied <= tp->rcvq_space.space)
		goto new_measure;

	if (sysctl_tcp_moderate_rcvbuf && !(sk->sk_userlocks & SOCK_RCVBUF_LOCK)) {
		int rcvwin, rcvmem, rcvbuf;

		/* Twice the rate read, plus room for the sender's slow
		 * start to double once more. */
		space = tp->rcvq_space.space;
		rcvwin = (copied << 1) + 16 * tp->advmss;
		if (copied >= space + (space >> 2)) {
			if (copied >= space + (space >> 1))
				rcvwin <<= 1;
			else
				rcvwin += rcvwin >> 1;
		}

		rcvmem = tp->advmss + TCP_SKB_OVERHEAD;
		while (tcp_win_from_space(rcvmem) < tp->advmss)
			rcvmem += 128;

		rcvbuf = (int)min((long)(rcvwin / tp->advmss) * rcvmem, (long)sysctl_tcp_rmem[2]);
		if (rcvbuf > sk->sk_rcvbuf) {
			sk->sk_rcvbuf = rcvbuf;
			tp->window_clamp = (u32)rcvwin;
		}
	}
	tp->rcvq_space.space = copied;

new_measure:
	tp->rcvq_space.seq = tp->copied_seq;
	tp->rcvq_space.time = tcp_time_stamp;
}

void tcp_clamp_window(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);

	inet_csk(sk)->icsk_ack.quick = 0;
	if (sk->sk_rcvbuf < sysctl_tcp_rmem[2] && !(sk->sk_userlocks & SOCK_RCVBUF_LOCK) &&
	    !tcp_under_memory_pressure(sk) &&
	    (!sk_has_account(sk) || sk_memory_allocated(sk) < sk_prot_mem_limits(sk, 0)))
		sk->sk_rcvbuf = min((int)sk->sk_rmem_alloc.read(), sysctl_tcp_rmem[2]);
	if ((int)sk->sk_rmem_alloc.read() > sk->sk_rcvbuf)
		tp->rcv_ssthresh = min(tp->window_clamp, 2U * tp->advmss);
}

KOVRA_END_DECLS
