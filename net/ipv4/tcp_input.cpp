/* The TCP connection state machine: the established fast path with header
 * prediction, every other state's segment processing, and the acceptance
 * tests they share (timestamps against wrapped sequence numbers, the
 * sequence window, and the blind-attack defences against forged RST and
 * SYN segments, answered with rate-limited challenge ACKs). */
#include <kovra/tcp.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/inet_sock.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/sched.h>
#include <kovra/socket.h>
#include <kovra/net.h>
#include <kovra/random.h>
#include <kovra/jiffies.h>
#include <kovra/dst.h>
#include <kovra/security.h>
#include <kovra/checksum.h>
#include <kovra/signal.h>
#include <kovra/stream.h>

KOVRA_BEGIN_DECLS

/* A replayed timestamp within this window is a reordered ACK, not a
 * duplicate. */
#define TCP_PAWS_WINDOW 1

#define TCP_DELACK_MAX_SYNSENT ((unsigned)(HZ / 5))

static inline long tcp_seconds(void)
{
	return (long)(jiffies / HZ);
}

/* ------------------------------------------------------------ small steps */

void tcp_enter_quickack_mode(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	unsigned int quickacks = icsk->icsk_ack.rcv_mss
					 ? tp->rcv_wnd / (2 * (unsigned int)icsk->icsk_ack.rcv_mss)
					 : 0;

	if (quickacks == 0)
		quickacks = 2;
	if (quickacks > icsk->icsk_ack.quick)
		icsk->icsk_ack.quick = (u8)min(quickacks, 16U);
	icsk->icsk_ack.pingpong = 0;
	icsk->icsk_ack.ato = TCP_ATO_MIN;
}

void tcp_initialize_rcv_mss(struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	unsigned int hint = min_t(unsigned int, tp->advmss, tp->mss_cache);

	hint = min(hint, tp->rcv_wnd / 2);
	hint = min(hint, TCP_MSS_DEFAULT);
	hint = max(hint, TCP_MIN_MSS);
	inet_csk(sk)->icsk_ack.rcv_mss = (u16)hint;
}

static void tcp_data_snd_check(struct sock *sk)
{
	if (sk->sk_send_head)
		__tcp_push_pending_frames(sk, tcp_current_mss(sk), tcp_sk(sk)->nonagle);
	tcp_check_space(sk);
}

/* The reader waits in recvmsg for exactly this data: copy it straight
 * into its message, verifying the checksum on the way if need be. */
static int tcp_copy_to_iovec(struct sock *sk, struct sk_buff *skb, int hlen, int chunk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	int err;

	if (skb->ip_summed == CHECKSUM_UNNECESSARY || skb->csum_valid)
		err = skb_copy_datagram_msg(skb, hlen, tp->ucopy.msg, chunk);
	else
		err = skb_copy_and_csum_datagram_msg(skb, hlen, tp->ucopy.msg);
	if (!err) {
		tp->ucopy.len -= chunk;
		tp->copied_seq += (u32)chunk;
		tcp_rcv_space_adjust(sk);
	}
	return err;
}

static unsigned int tcp_keepalive_when(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);

	return tp->keepalive_time ? tp->keepalive_time
				  : (unsigned int)sock_net(sk)->ipv4.sysctl_tcp_keepalive_time;
}

/* Our FIN got through: the route's neighbour is alive. */
static void tcp_dst_confirm(struct sock *sk)
{
	struct dst_entry *dst = rcu_dereference_raw(sk->sk_dst_cache);

	if (dst)
		dst->pending_confirm = 1;
}

static void tcp_ack_snd_check(struct sock *sk)
{
	if (!inet_csk_ack_scheduled(sk))
		return;
	__tcp_ack_snd_check(sk, 1);
}

static void tcp_store_ts_recent(struct tcp_sock *tp)
{
	tp->rx_opt.ts_recent = tp->rx_opt.rcv_tsval;
	tp->rx_opt.ts_recent_stamp = tcp_seconds();
}

/* Receiver-side RTT from the echoed timestamp, for buffer autotuning. */
static void tcp_rcv_rtt_measure_ts(struct sock *sk, const struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 sample, rtt;

	if (!tp->rx_opt.rcv_tsecr ||
	    TCP_SKB_CB(skb)->end_seq - TCP_SKB_CB(skb)->seq < inet_csk(sk)->icsk_ack.rcv_mss)
		return;
	sample = tcp_time_stamp - tp->rx_opt.rcv_tsecr;
	if (!sample || (s32)sample < 0)
		sample = 1;
	rtt = tp->rcv_rtt_est.rtt;
	if (rtt == 0)
		rtt = sample << 3;
	else
		rtt = rtt + sample - (rtt >> 3);
	tp->rcv_rtt_est.rtt = rtt;
}

/* ---------------------------------------------------- segment validation */

/* True when the timestamp passes (or there is nothing to compare with). */
bool tcp_paws_check(const struct tcp_options_received *rx_opt, int paws_win)
{
	if ((s32)(rx_opt->ts_recent - rx_opt->rcv_tsval) <= paws_win)
		return true;
	if (tcp_seconds() >= rx_opt->ts_recent_stamp + TCP_PAWS_24DAYS)
		return true;
	/* Nothing stored yet: a zero timestamp from the peer cannot be told
	 * from none. */
	if (!rx_opt->ts_recent)
		return true;
	return false;
}

/* A pure duplicate ACK whose timestamp went back only because segments
 * were reordered must not be thrown away: it drives fast retransmit. */
static bool tcp_disordered_ack(const struct sock *sk, const struct sk_buff *skb)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	const struct tcphdr *th = tcp_hdr(skb);
	u32 seq = TCP_SKB_CB(skb)->seq;
	u32 ack = TCP_SKB_CB(skb)->ack_seq;

	return th->ack && seq == TCP_SKB_CB(skb)->end_seq && seq == tp->rcv_nxt &&
	       ack == tp->snd_una &&
	       !(after(seq, tp->snd_wl1) ||
		 (seq == tp->snd_wl1 &&
		  ((u32)ntohs(th->window) << tp->rx_opt.snd_wscale) > tp->snd_wnd)) &&
	       (s32)(tp->rx_opt.ts_recent - tp->rx_opt.rcv_tsval) <=
		       (s32)(inet_csk(sk)->icsk_rto * 1024 / HZ);
}

static bool tcp_paws_discard(const struct sock *sk, const struct sk_buff *skb)
{
	const struct tcp_sock *tp = tcp_sk(sk);

	return !tcp_paws_check(&tp->rx_opt, TCP_PAWS_WINDOW) && !tcp_disordered_ack(sk, skb);
}

static bool tcp_sequence(const struct tcp_sock *tp, u32 seq, u32 end_seq)
{
	return !before(end_seq, tp->rcv_wup) && !after(seq, tp->rcv_nxt + tcp_receive_window(tp));
}

/* Options of an established connection, the common layout first. */
static bool tcp_fast_parse_options(const struct sk_buff *skb, const struct tcphdr *th,
				   struct tcp_sock *tp)
{
	if (th->doff == sizeof(*th) / 4) {
		tp->rx_opt.saw_tstamp = 0;
		return false;
	}
	if (tp->rx_opt.tstamp_ok && th->doff == (sizeof(*th) + TCPOLEN_TSTAMP_ALIGNED) / 4) {
		const __be32 *ptr = (const __be32 *)(th + 1);

		if (*ptr == htonl((TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) |
				  (TCPOPT_TIMESTAMP << 8) | TCPOLEN_TIMESTAMP)) {
			tp->rx_opt.saw_tstamp = 1;
			tp->rx_opt.rcv_tsval = ntohl(ptr[1]);
			tp->rx_opt.rcv_tsecr = ntohl(ptr[2]);
			if (tp->rx_opt.rcv_tsecr)
				tp->rx_opt.rcv_tsecr -= tp->tsoffset;
			return true;
		}
	}
	tcp_parse_options(skb, &tp->rx_opt, 1, nullptr);
	if (tp->rx_opt.saw_tstamp && tp->rx_opt.rcv_tsecr)
		tp->rx_opt.rcv_tsecr -= tp->tsoffset;
	return true;
}

static bool __tcp_oow_rate_limited(u32 *last_oow_ack_time, int mib_idx, struct net *net)
{
	if (*last_oow_ack_time) {
		s32 elapsed = (s32)(tcp_time_stamp - *last_oow_ack_time);

		if (0 <= elapsed && elapsed < sysctl_tcp_invalid_ratelimit) {
			NET_INC_STATS(net, mib_idx);
			return true;
		}
	}
	*last_oow_ack_time = tcp_time_stamp;
	return false;
}

bool tcp_oow_rate_limited(struct net *net, const struct sk_buff *skb, int mib_idx,
			  u32 *last_oow_ack_time)
{
	/* Data or FIN must be acknowledged whatever the rate. */
	if (TCP_SKB_CB(skb)->seq != TCP_SKB_CB(skb)->end_seq && !tcp_hdr(skb)->syn)
		return false;
	return __tcp_oow_rate_limited(last_oow_ack_time, mib_idx, net);
}

/* Host-wide allowance of challenge ACKs: unlocked, approximate. */
static u32 tcp_challenge_timestamp;
static unsigned int tcp_challenge_count;

void tcp_send_challenge_ack(struct sock *sk, const struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 count, now;

	if (__tcp_oow_rate_limited(&tp->last_oow_ack_time, KOVRA_MIB_TCPACKSKIPPEDCHALLENGE,
				   sock_net(sk)))
		return;

	now = (u32)(jiffies / HZ);
	if (now != __atomic_load_n(&tcp_challenge_timestamp, __ATOMIC_RELAXED)) {
		u32 limit = (u32)sysctl_tcp_challenge_ack_limit;
		/* A random share keeps the allowance from being a side channel
		 * an attacker can count. */
		u32 half = (limit + 1) / 2;

		__atomic_store_n(&tcp_challenge_timestamp, now, __ATOMIC_RELAXED);
		__atomic_store_n(&tcp_challenge_count,
				 half + (u32)(((u64)prandom_u32() * limit) >> 32), __ATOMIC_RELAXED);
	}
	count = __atomic_load_n(&tcp_challenge_count, __ATOMIC_RELAXED);
	if (count > 0) {
		__atomic_store_n(&tcp_challenge_count, count - 1, __ATOMIC_RELAXED);
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPCHALLENGEACK);
		tcp_send_ack(sk);
	}
}

bool tcp_validate_incoming(struct sock *sk, struct sk_buff *skb, const struct tcphdr *th,
			   int syn_inerr)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (tcp_fast_parse_options(skb, th, tp) && tp->rx_opt.saw_tstamp &&
	    tcp_paws_discard(sk, skb)) {
		if (!th->rst) {
			NET_INC_STATS(sock_net(sk), KOVRA_MIB_PAWSESTABREJECTED);
			if (!tcp_oow_rate_limited(sock_net(sk), skb, KOVRA_MIB_TCPACKSKIPPEDPAWS,
						  &tp->last_oow_ack_time))
				tcp_send_dupack(sk, skb);
			goto discard;
		}
		/* A reset is let through the timestamp check. */
	}

	if (!tcp_sequence(tp, TCP_SKB_CB(skb)->seq, TCP_SKB_CB(skb)->end_seq)) {
		if (!th->rst) {
			if (th->syn)
				goto syn_challenge;
			if (!tcp_oow_rate_limited(sock_net(sk), skb, KOVRA_MIB_TCPACKSKIPPEDSEQ,
						  &tp->last_oow_ack_time))
				tcp_send_dupack(sk, skb);
		}
		goto discard;
	}

	if (th->rst) {
		bool rst_seq_match = false;

		/* Only an exact hit resets: anything else in the window could
		 * be a blind guess. */
		if (TCP_SKB_CB(skb)->seq == tp->rcv_nxt) {
			rst_seq_match = true;
		} else if (tcp_is_sack(tp) && tp->rx_opt.num_sacks > 0) {
			struct tcp_sack_block *sp = &tp->selective_acks[0];
			u32 max_sack = sp[0].end_seq;
			int this_sack;

			for (this_sack = 1; this_sack < tp->rx_opt.num_sacks; ++this_sack)
				if (after(sp[this_sack].end_seq, max_sack))
					max_sack = sp[this_sack].end_seq;
			if (TCP_SKB_CB(skb)->seq == max_sack)
				rst_seq_match = true;
		}

		if (rst_seq_match)
			tcp_reset(sk);
		else
			tcp_send_challenge_ack(sk, skb);
		goto discard;
	}

	if (th->syn) {
syn_challenge:
		if (syn_inerr)
			TCP_INC_STATS(sock_net(sk), TCP_MIB_INERRS);
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPSYNCHALLENGE);
		tcp_send_challenge_ack(sk, skb);
		goto discard;
	}
	return true;

discard:
	tcp_drop(sk, skb);
	return false;
}

/* --------------------------------------------------------- FIN and RST */

void tcp_reset(struct sock *sk)
{
	switch (sk->sk_state) {
	case TCP_SYN_SENT:
		sk->sk_err = ECONNREFUSED;
		break;
	case TCP_CLOSE_WAIT:
		sk->sk_err = EPIPE;
		break;
	case TCP_CLOSE:
		return;
	default:
		sk->sk_err = ECONNRESET;
	}
	/* The error must be visible before the wake-up. */
	__atomic_thread_fence(__ATOMIC_RELEASE);
	if (!sock_flag(sk, SOCK_DEAD))
		sk->sk_error_report(sk);
	tcp_done(sk);
}

void tcp_fin(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);

	inet_csk_schedule_ack(sk);
	sk->sk_shutdown |= RCV_SHUTDOWN;
	sock_set_flag(sk, SOCK_DONE);

	switch (sk->sk_state) {
	case TCP_SYN_RECV:
	case TCP_ESTABLISHED:
		tcp_set_state(sk, TCP_CLOSE_WAIT);
		inet_csk(sk)->icsk_ack.pingpong = 1;
		break;
	case TCP_CLOSE_WAIT:
	case TCP_CLOSING:
	case TCP_LAST_ACK:
		/* A retransmitted FIN. */
		break;
	case TCP_FIN_WAIT1:
		tcp_send_ack(sk);
		tcp_set_state(sk, TCP_CLOSING);
		break;
	case TCP_FIN_WAIT2:
		tcp_send_ack(sk);
		tcp_time_wait(sk, TCP_TIME_WAIT, 0);
		break;
	default:
		pr_err("TCP: %s: Impossible, sk->sk_state=%d\n", "tcp_fin", sk->sk_state);
		break;
	}

	/* Nothing after the FIN can ever be delivered. */
	skb_rbtree_purge(&tp->out_of_order_queue);
	tp->ooo_last_skb = nullptr;
	if (tcp_is_sack(tp)) {
		tp->rx_opt.num_sacks = 0;
		tp->rx_opt.dsack = 0;
	}
	sk_mem_reclaim(sk);

	if (!sock_flag(sk, SOCK_DEAD)) {
		sk->sk_state_change(sk);
		if (sk->sk_shutdown == SHUTDOWN_MASK || sk->sk_state == TCP_CLOSE)
			sk_wake_async(sk, SOCK_WAKE_WAITD, POLL_HUP);
		else
			sk_wake_async(sk, SOCK_WAKE_WAITD, POLL_IN);
	}
}

/* ------------------------------------------------------- established */

void tcp_rcv_established(struct sock *sk, struct sk_buff *skb, const struct tcphdr *th,
			 unsigned int len)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (unlikely(!sk->sk_rx_dst))
		inet_csk(sk)->icsk_af_ops->sk_rx_dst_set(sk, skb);

	tp->rx_opt.saw_tstamp = 0;

	/* Header prediction: the next expected segment of an ordinary
	 * connection needs none of the checks below. */
	if ((tcp_flag_word(th) & TCP_HP_BITS) == tp->pred_flags &&
	    TCP_SKB_CB(skb)->seq == tp->rcv_nxt && !after(TCP_SKB_CB(skb)->ack_seq, tp->snd_nxt)) {
		int tcp_header_len = tp->tcp_header_len;

		if (tcp_header_len == sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED) {
			const __be32 *ptr = (const __be32 *)(th + 1);

			if (*ptr != htonl((TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) |
					  (TCPOPT_TIMESTAMP << 8) | TCPOLEN_TIMESTAMP))
				goto slow_path;
			tp->rx_opt.saw_tstamp = 1;
			tp->rx_opt.rcv_tsval = ntohl(ptr[1]);
			tp->rx_opt.rcv_tsecr = ntohl(ptr[2]);
			if (tp->rx_opt.rcv_tsecr)
				tp->rx_opt.rcv_tsecr -= tp->tsoffset;
			if ((s32)(tp->rx_opt.rcv_tsval - tp->rx_opt.ts_recent) < 0)
				goto slow_path;
		}

		if (len <= (unsigned int)tcp_header_len) {
			if (len == (unsigned int)tcp_header_len) {
				/* A pure ACK. */
				if (tcp_header_len == sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED &&
				    tp->rcv_nxt == tp->rcv_wup)
					tcp_store_ts_recent(tp);
				tcp_ack(sk, skb, 0);
				__kfree_skb(skb);
				tcp_data_snd_check(sk);
				return;
			}
			TCP_INC_STATS(sock_net(sk), TCP_MIB_INERRS);
			goto discard;
		} else {
			int eaten = 0;
			bool fragstolen = false;

			if (tp->ucopy.task == current && tp->copied_seq == tp->rcv_nxt &&
			    len - (unsigned int)tcp_header_len <= (unsigned int)tp->ucopy.len &&
			    sock_owned_by_user(sk)) {
				int chunk = (int)(len - (unsigned int)tcp_header_len);

				__set_current_state(TASK_RUNNING);
				if (!tcp_copy_to_iovec(sk, skb, tcp_header_len, chunk)) {
					if (tcp_header_len ==
						    sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED &&
					    tp->rcv_nxt == tp->rcv_wup)
						tcp_store_ts_recent(tp);
					tcp_rcv_rtt_measure_ts(sk, skb);
					__skb_pull(skb, (unsigned int)tcp_header_len);
					tcp_rcv_nxt_update(tp, TCP_SKB_CB(skb)->end_seq);
					NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPHPHITSTOUSER);
					eaten = 1;
				}
			}
			if (!eaten) {
				if (tcp_checksum_complete(skb))
					goto csum_error;
				if ((int)skb->truesize > sk->sk_forward_alloc)
					goto step5;
				if (tcp_header_len == sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED &&
				    tp->rcv_nxt == tp->rcv_wup)
					tcp_store_ts_recent(tp);
				tcp_rcv_rtt_measure_ts(sk, skb);
				NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPHPHITS);
				eaten = tcp_queue_rcv(sk, skb, tcp_header_len, &fragstolen);
			}

			tcp_event_data_recv(sk, skb);

			if (TCP_SKB_CB(skb)->ack_seq != tp->snd_una) {
				tcp_ack(sk, skb, ACKF_DATA);
				tcp_data_snd_check(sk);
				if (!inet_csk_ack_scheduled(sk))
					goto no_ack;
			}
			__tcp_ack_snd_check(sk, 0);
no_ack:
			if (eaten)
				kfree_skb_partial(skb, fragstolen);
			sk->sk_data_ready(sk);
			return;
		}
	}

slow_path:
	if (len < (unsigned int)(th->doff << 2) || tcp_checksum_complete(skb))
		goto csum_error;
	if (!th->ack && !th->rst && !th->syn)
		goto discard;
	if (!tcp_validate_incoming(sk, skb, th, 1))
		return;

step5:
	if (tcp_ack(sk, skb, ACKF_SLOWPATH | ACKF_UPDATE_TS_RECENT) < 0)
		goto discard;

	tcp_rcv_rtt_measure_ts(sk, skb);
	tcp_urg(sk, skb, th);
	tcp_data_queue(sk, skb);
	tcp_data_snd_check(sk);
	tcp_ack_snd_check(sk);
	return;

csum_error:
	TCP_INC_STATS(sock_net(sk), TCP_MIB_CSUMERRORS);
	TCP_INC_STATS(sock_net(sk), TCP_MIB_INERRS);
discard:
	tcp_drop(sk, skb);
}

/* ------------------------------------------------------ opening states */

void tcp_finish_connect(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct inet_connection_sock *icsk = inet_csk(sk);

	tcp_set_state(sk, TCP_ESTABLISHED);
	if (skb) {
		icsk->icsk_af_ops->sk_rx_dst_set(sk, skb);
		security_inet_conn_established(sk, skb);
	}
	icsk->icsk_af_ops->rebuild_header(sk);
	tcp_init_metrics(sk);
	tcp_init_congestion_control(sk);
	tp->lsndtime = tcp_time_stamp;
	tcp_init_buffer_space(sk);

	if (sock_flag(sk, SOCK_KEEPOPEN))
		inet_csk_reset_keepalive_timer(sk, tcp_keepalive_when(sk));

	if (!tp->rx_opt.snd_wscale)
		__tcp_fast_path_on(tp, tp->snd_wnd);
	else
		tp->pred_flags = 0;

	if (!sock_flag(sk, SOCK_DEAD)) {
		sk->sk_state_change(sk);
		sk_wake_async(sk, SOCK_WAKE_IO, POLL_OUT);
	}
}

static bool tcp_rcv_fastopen_synack(struct sock *sk, struct sk_buff *synack,
				    struct tcp_fastopen_cookie *cookie)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *data = tp->syn_data ? skb_peek(&sk->sk_write_queue) : nullptr;
	u16 mss = tp->rx_opt.mss_clamp;
	int try_exp = 0;
	bool syn_drop = false;

	if (mss == tp->rx_opt.user_mss) {
		/* The MSS we saw was ours: learn what the peer offered. */
		struct tcp_options_received opt;

		memset(&opt, 0, sizeof(opt));
		tcp_parse_options(synack, &opt, 0, nullptr);
		mss = opt.mss_clamp;
	}

	if (!tp->syn_fastopen) {
		cookie->len = -1;
	} else if (tp->total_retrans) {
		/* The SYN timed out: a middlebox may drop SYNs with data. */
		syn_drop = (cookie->len <= 0 && data);
	} else if (cookie->len < 0 && !tp->syn_data) {
		try_exp = tp->syn_fastopen_exp ? 2 : 1;
	}

	tcp_fastopen_cache_set(sk, mss, cookie, syn_drop, try_exp);

	if (data) {
		/* The SYN's data was not taken: send it again normally. */
		while (data && data != sk->sk_send_head && !__tcp_retransmit_skb(sk, data, 1))
			data = skb_queue_is_last(&sk->sk_write_queue, data) ? nullptr : data->next;
		tcp_rearm_rto(sk);
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPFASTOPENACTIVEFAIL);
		return true;
	}
	tp->syn_data_acked = tp->syn_data;
	if (tp->syn_data_acked)
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPFASTOPENACTIVE);
	tcp_fastopen_add_skb(sk, synack);
	return false;
}

static void tcp_clear_negotiated_options(struct tcp_sock *tp, u16 saved_clamp)
{
	tp->rx_opt.tstamp_ok = 0;
	tp->rx_opt.sack_ok = 0;
	tp->rx_opt.wscale_ok = 0;
	tp->rx_opt.snd_wscale = 0;
	tp->rx_opt.mss_clamp = saved_clamp;
}

static int tcp_rcv_synsent_state_process(struct sock *sk, struct sk_buff *skb,
					 const struct tcphdr *th)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct tcp_fastopen_cookie foc;
	u16 saved_clamp = tp->rx_opt.mss_clamp;
	bool fastopen_fail;

	foc.len = -1;
	foc.exp = false;
	tcp_parse_options(skb, &tp->rx_opt, 0, &foc);
	if (tp->rx_opt.saw_tstamp && tp->rx_opt.rcv_tsecr)
		tp->rx_opt.rcv_tsecr -= tp->tsoffset;

	if (th->ack) {
		/* It must acknowledge our SYN and nothing beyond. */
		if (!after(TCP_SKB_CB(skb)->ack_seq, tp->snd_una) ||
		    after(TCP_SKB_CB(skb)->ack_seq, tp->snd_nxt))
			goto reset_and_undo;

		if (tp->rx_opt.saw_tstamp && tp->rx_opt.rcv_tsecr &&
		    !between(tp->rx_opt.rcv_tsecr, tp->retrans_stamp, tcp_time_stamp)) {
			NET_INC_STATS(sock_net(sk), KOVRA_MIB_PAWSACTIVEREJECTED);
			goto reset_and_undo;
		}

		if (th->rst) {
			tcp_reset(sk);
			goto discard;
		}
		if (!th->syn)
			goto discard_and_undo;

		/* ECN survives only an answer that agreed to it. */
		if ((tp->ecn_flags & ECN_OK) && (!th->ece || th->cwr))
			tp->ecn_flags &= (u8)~ECN_OK;

		tp->snd_wl1 = TCP_SKB_CB(skb)->seq;
		tcp_ack(sk, skb, ACKF_SLOWPATH);

		tp->rcv_nxt = TCP_SKB_CB(skb)->seq + 1;
		tp->rcv_wup = TCP_SKB_CB(skb)->seq + 1;
		/* The window of a SYN is never scaled. */
		tp->snd_wnd = ntohs(th->window);

		if (!tp->rx_opt.wscale_ok) {
			tp->rx_opt.snd_wscale = tp->rx_opt.rcv_wscale = 0;
			tp->window_clamp = min(tp->window_clamp, 65535U);
		}

		if (tp->rx_opt.saw_tstamp) {
			tp->rx_opt.tstamp_ok = 1;
			tp->tcp_header_len = sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED;
			tp->advmss = (u16)(tp->advmss - TCPOLEN_TSTAMP_ALIGNED);
			tcp_store_ts_recent(tp);
		} else {
			tp->tcp_header_len = sizeof(struct tcphdr);
		}

		if (tcp_is_sack(tp) && sysctl_tcp_fack)
			tp->rx_opt.sack_ok |= TCP_FACK_ENABLED;

		tcp_mtup_init(sk);
		tcp_sync_mss(sk, icsk->icsk_pmtu_cookie);
		tcp_initialize_rcv_mss(sk);
		tp->copied_seq = tp->rcv_nxt;
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		tcp_finish_connect(sk, skb);

		fastopen_fail = (tp->syn_fastopen || tp->syn_data) &&
				tcp_rcv_fastopen_synack(sk, skb, &foc);
		if (fastopen_fail)
			return -1;

		if (sk->sk_write_pending || icsk->icsk_accept_queue.rskq_defer_accept ||
		    icsk->icsk_ack.pingpong) {
			/* Something will be sent soon: let the ACK ride on it. */
			inet_csk_schedule_ack(sk);
			icsk->icsk_ack.lrcvtime = tcp_time_stamp;
			tcp_enter_quickack_mode(sk);
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, TCP_DELACK_MAX_SYNSENT,
						  TCP_RTO_MAX);
discard:
			tcp_drop(sk, skb);
			return 0;
		}
		tcp_send_ack(sk);
		return -1;
	}

	if (th->rst)
		goto discard_and_undo;

	if (tp->rx_opt.ts_recent_stamp && tp->rx_opt.saw_tstamp &&
	    !tcp_paws_check(&tp->rx_opt, 0))
		goto discard_and_undo;

	if (th->syn) {
		/* Both sides opened at once. */
		tcp_set_state(sk, TCP_SYN_RECV);

		if (tp->rx_opt.saw_tstamp) {
			tp->rx_opt.tstamp_ok = 1;
			tcp_store_ts_recent(tp);
			tp->tcp_header_len = sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED;
		} else {
			tp->tcp_header_len = sizeof(struct tcphdr);
		}

		tp->rcv_nxt = TCP_SKB_CB(skb)->seq + 1;
		tp->copied_seq = tp->rcv_nxt;
		tp->rcv_wup = TCP_SKB_CB(skb)->seq + 1;
		tp->snd_wnd = ntohs(th->window);
		tp->max_window = tp->snd_wnd;
		tp->snd_wl1 = TCP_SKB_CB(skb)->seq;

		if ((tp->ecn_flags & ECN_OK) && (!th->ece || !th->cwr))
			tp->ecn_flags &= (u8)~ECN_OK;

		tcp_mtup_init(sk);
		tcp_sync_mss(sk, icsk->icsk_pmtu_cookie);
		tcp_initialize_rcv_mss(sk);

		tcp_send_synack(sk);
		goto discard;
	}

discard_and_undo:
	tcp_clear_negotiated_options(tp, saved_clamp);
	goto discard;

reset_and_undo:
	tcp_clear_negotiated_options(tp, saved_clamp);
	return 1;
}

/* ------------------------------------------------------- other states */

static unsigned int tcp_fin_wait2_timeout(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	unsigned int fin_timeout = tp->linger2 ? (unsigned int)tp->linger2
					       : (unsigned int)sock_net(sk)->ipv4.sysctl_tcp_fin_timeout;
	unsigned int rto = inet_csk(sk)->icsk_rto;

	if (fin_timeout < (rto << 2) - (rto >> 1))
		fin_timeout = (rto << 2) - (rto >> 1);
	return fin_timeout;
}

/* Data after the peer was told we will read no more. */
static bool tcp_data_beyond_rcv_nxt(const struct tcp_sock *tp, const struct sk_buff *skb)
{
	return TCP_SKB_CB(skb)->end_seq != TCP_SKB_CB(skb)->seq &&
	       after(TCP_SKB_CB(skb)->end_seq - (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN ? 1 : 0),
		     tp->rcv_nxt);
}

int tcp_rcv_state_process(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct inet_connection_sock *icsk = inet_csk(sk);
	const struct tcphdr *th = tcp_hdr(skb);
	struct request_sock *req;
	int queued = 0;
	bool acceptable;

	switch (sk->sk_state) {
	case TCP_CLOSE:
		goto discard;

	case TCP_LISTEN:
		if (th->ack)
			return 1;
		if (th->rst)
			goto discard;
		if (th->syn) {
			if (th->fin)
				goto discard;
			if (icsk->icsk_af_ops->conn_request(sk, skb) < 0)
				return 1;
			consume_skb(skb);
			return 0;
		}
		goto discard;

	case TCP_SYN_SENT:
		tp->rx_opt.saw_tstamp = 0;
		queued = tcp_rcv_synsent_state_process(sk, skb, th);
		if (queued >= 0)
			return queued;
		tcp_urg(sk, skb, th);
		__kfree_skb(skb);
		tcp_data_snd_check(sk);
		return 0;
	}

	tp->rx_opt.saw_tstamp = 0;
	req = tp->fastopen_rsk;
	if (req) {
		WARN_ON_ONCE(sk->sk_state != TCP_SYN_RECV && sk->sk_state != TCP_FIN_WAIT1);
		if (!tcp_check_req(sk, skb, req, true))
			goto discard;
	}

	if (!th->ack && !th->rst && !th->syn)
		goto discard;
	if (!tcp_validate_incoming(sk, skb, th, 0))
		return 0;

	acceptable = tcp_ack(sk, skb, ACKF_SLOWPATH | ACKF_UPDATE_TS_RECENT) > 0;

	switch (sk->sk_state) {
	case TCP_SYN_RECV:
		if (!acceptable)
			return 1;

		if (!tp->srtt_us)
			tcp_synack_rtt_meas(sk, req);

		if (req) {
			/* The passive Fast Open child's request is done. */
			icsk->icsk_retransmits = 0;
			reqsk_fastopen_remove(sk, req, false);
		} else {
			icsk->icsk_af_ops->rebuild_header(sk);
			tcp_init_congestion_control(sk);
			tcp_mtup_init(sk);
			tp->copied_seq = tp->rcv_nxt;
			tcp_init_buffer_space(sk);
		}
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		tcp_set_state(sk, TCP_ESTABLISHED);
		sk->sk_state_change(sk);
		if (sk->sk_socket)
			sk_wake_async(sk, SOCK_WAKE_IO, POLL_OUT);

		tp->snd_una = TCP_SKB_CB(skb)->ack_seq;
		tp->snd_wnd = (u32)ntohs(th->window) << tp->rx_opt.snd_wscale;
		tp->snd_wl1 = TCP_SKB_CB(skb)->seq;
		if (tp->rx_opt.tstamp_ok)
			tp->advmss = (u16)(tp->advmss - TCPOLEN_TSTAMP_ALIGNED);

		if (req)
			tcp_rearm_rto(sk);
		else
			tcp_init_metrics(sk);

		/* A module that controls congestion itself also paces; with
		 * no module attached the pacing rate follows the window. */
		if (!icsk->icsk_ca_ops)
			tcp_update_pacing_rate(sk);

		tp->lsndtime = tcp_time_stamp;
		tcp_initialize_rcv_mss(sk);
		tcp_fast_path_on(tp);
		break;

	case TCP_FIN_WAIT1: {
		unsigned int tmo;

		if (req) {
			if (!acceptable)
				return 1;
			reqsk_fastopen_remove(sk, req, false);
			tcp_rearm_rto(sk);
		}
		if (tp->snd_una != tp->write_seq)
			break;

		tcp_set_state(sk, TCP_FIN_WAIT2);
		sk->sk_shutdown |= SEND_SHUTDOWN;
		tcp_dst_confirm(sk);

		if (!sock_flag(sk, SOCK_DEAD)) {
			/* Wakes a lingering close. */
			sk->sk_state_change(sk);
			break;
		}

		if (tp->linger2 < 0 || tcp_data_beyond_rcv_nxt(tp, skb)) {
			tcp_done(sk);
			NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPABORTONDATA);
			return 1;
		}

		tmo = tcp_fin_wait2_timeout(sk);
		if (tmo > TCP_TIMEWAIT_LEN) {
			inet_csk_reset_keepalive_timer(sk, tmo - TCP_TIMEWAIT_LEN);
		} else if (th->fin || sock_owned_by_user(sk)) {
			/* A FIN right here moves straight on; an owner must
			 * not find the socket gone under it. */
			inet_csk_reset_keepalive_timer(sk, tmo);
		} else {
			tcp_time_wait(sk, TCP_FIN_WAIT2, (int)tmo);
			goto discard;
		}
		break;
	}

	case TCP_CLOSING:
		if (tp->snd_una == tp->write_seq) {
			tcp_time_wait(sk, TCP_TIME_WAIT, 0);
			goto discard;
		}
		break;

	case TCP_LAST_ACK:
		if (tp->snd_una == tp->write_seq) {
			tcp_update_metrics(sk);
			tcp_done(sk);
			goto discard;
		}
		break;
	}

	tcp_urg(sk, skb, th);

	switch (sk->sk_state) {
	case TCP_CLOSE_WAIT:
	case TCP_CLOSING:
	case TCP_LAST_ACK:
		if (!before(TCP_SKB_CB(skb)->seq, tp->rcv_nxt))
			break;
		[[fallthrough]];
	case TCP_FIN_WAIT1:
	case TCP_FIN_WAIT2:
		/* The reader is gone: new data can only be answered with a
		 * reset. */
		if (sk->sk_shutdown & RCV_SHUTDOWN) {
			if (tcp_data_beyond_rcv_nxt(tp, skb)) {
				NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPABORTONDATA);
				tcp_reset(sk);
				return 1;
			}
		}
		[[fallthrough]];
	case TCP_ESTABLISHED:
		tcp_data_queue(sk, skb);
		queued = 1;
		break;
	}

	if (sk->sk_state != TCP_CLOSE) {
		tcp_data_snd_check(sk);
		tcp_ack_snd_check(sk);
	}

	if (!queued) {
discard:
		tcp_drop(sk, skb);
	}
	return 0;
}

KOVRA_END_DECLS
