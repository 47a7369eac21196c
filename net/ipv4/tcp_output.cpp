/* TCP segment construction: the header and option block of every segment
 * that leaves the host, the receive window it advertises, SYN-ACKs for
 * request sockets, the active open, and the control segments that carry
 * no queued data (pure ACKs, the FIN and the active reset). */
#include <kovra/tcp.h>
#include <kovra/stream.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/inet_sock.h>
#include <kovra/request_sock.h>
#include <kovra/dst.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/netdevice.h>
#include <kovra/byteorder.h>
#include <kovra/string.h>
#include <kovra/random.h>
#include <kovra/socket.h>
#include <kovra/uio.h>
#include <kovra/jiffies.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/checksum.h>
#include <kovra/export.h>
#include <uapi/kovra/rtnetlink.h>

KOVRA_BEGIN_DECLS

/* Room in front of a control segment for every header below TCP. */
#define TCP_CTL_HEADROOM	MAX_TCP_HEADER
/* The ECN bit of a route's feature metric. */
#define ROUTE_FEATURE_ECN	0x1
/* ECN codepoints in the low bits of the IPv4 TOS. */
#define TOS_ECN_MASK		0x3
#define TOS_ECN_ECT_0		0x2
/* Delayed-ACK bounds in ticks. */
#define TCP_DELACK_MIN_TICKS	(HZ / 25)
#define TCP_DELACK_MAX_TICKS	(HZ / 5)
#define TCP_ATO_MAX_TICKS	(HZ / 2)

/* The route's advertised MSS: its metric, or the family's default. */
static unsigned int route_advmss(const struct dst_entry *dst)
{
	unsigned int advmss = dst_metric_raw(dst, RTAX_ADVMSS);

	if (!advmss && dst->ops && dst->ops->default_advmss)
		advmss = dst->ops->default_advmss(dst);
	return advmss;
}

/* The share of a buffer of space bytes that is offered as window. */
static int window_worth(int space)
{
	int a = sysctl_tcp_adv_win_scale;

	return a <= 0 ? space >> -a : space - (space >> a);
}

static bool tcp_out_memory_pressure(const struct sock *sk)
{
	return READ_ONCE(tcp_memory_pressure) != 0;
}

/* The window still open to the peer. */
static u32 tcp_open_window(const struct tcp_sock *tp)
{
	s32 win = (s32)(tp->rcv_wup + tp->rcv_wnd - tp->rcv_nxt);

	return win < 0 ? 0 : (u32)win;
}

/* The next sequence number the peer accepts: snd_nxt, or the right edge
 * of its window when snd_nxt went past a window that shrank. */
static u32 tcp_acceptable_seq(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	u32 edge = tp->snd_una + tp->snd_wnd;

	if (!before(edge, tp->snd_nxt))
		return tp->snd_nxt;
	return edge;
}

/* A control segment with no data: seq, flags and a zero segment size. */
static void tcp_init_nondata_skb(struct sk_buff *skb, u32 seq, u8 flags)
{
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->csum = 0;
	TCP_SKB_CB(skb)->tcp_flags = flags;
	TCP_SKB_CB(skb)->sacked = 0;
	tcp_skb_pcount_set(skb, 1);
	TCP_SKB_CB(skb)->tcp_gso_size = 0;
	TCP_SKB_CB(skb)->seq = seq;
	if (flags & (TCPHDR_SYN | TCPHDR_FIN))
		seq++;
	TCP_SKB_CB(skb)->end_seq = seq;
}

/* ECN-capable transport marks on this socket's packets. */
static void tcp_ecn_mark(struct sock *sk, bool on)
{
	struct inet_sock *inet = inet_sk(sk);

	inet->tos = (u8)((inet->tos & ~TOS_ECN_MASK) | (on ? TOS_ECN_ECT_0 : 0));
}

static void tcp_route_nocaps(struct sock *sk, u64 flags)
{
	sk->sk_route_nocaps |= flags;
	sk->sk_route_caps &= ~flags;
}

static unsigned int route_mtu(const struct dst_entry *dst)
{
	return dst->ops && dst->ops->mtu ? dst->ops->mtu(dst) : 576;
}


/* ------------------------------------------------------------ windows */

u32 __tcp_select_window(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	int mss = icsk->icsk_ack.rcv_mss;
	int free_space = window_worth(sk->sk_rcvbuf - sk->sk_rmem_alloc.read());
	int allowed_space = window_worth(sk->sk_rcvbuf);
	int full_space = min_t(int, (int)tp->window_clamp, allowed_space);
	int window;

	if (mss > full_space) {
		mss = full_space;
		if (mss <= 0)
			return 0;
	}
	if (free_space < (full_space >> 1)) {
		icsk->icsk_ack.quick = 0;
		if (tcp_out_memory_pressure(sk))
			tp->rcv_ssthresh = min(tp->rcv_ssthresh, 4U * tp->advmss);
		free_space = free_space & ~((1 << tp->rx_opt.rcv_wscale) - 1);
		/* Too little room to be worth announcing: silly-window
		 * avoidance advertises nothing rather than a sliver. */
		if (free_space < (allowed_space >> 4) || free_space < mss)
			return 0;
	}
	if (free_space > (int)tp->rcv_ssthresh)
		free_space = (int)tp->rcv_ssthresh;

	if (tp->rx_opt.rcv_wscale) {
		int scale = tp->rx_opt.rcv_wscale;

		window = free_space;
		if (((window >> scale) << scale) != window)
			window = ((window >> scale) + 1) << scale;
	} else {
		window = (int)tp->rcv_wnd;
		/* Keep the current offer while it is within one MSS of the
		 * free space, so that the peer's segments stay whole. */
		if (window <= free_space - mss || window > free_space)
			window = (free_space / mss) * mss;
		else if (mss == full_space && free_space > window + (full_space >> 1))
			window = free_space;
	}
	return (u32)window;
}
EXPORT_SYMBOL(__tcp_select_window);

/* The window field of an established segment.  The right edge already
 * offered is never pulled back. */
static u16 tcp_select_window(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 old_win = tp->rcv_wnd;
	u32 cur_win = tcp_open_window(tp);
	u32 new_win = __tcp_select_window(sk);

	if (new_win < cur_win) {
		if (new_win == 0)
			NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPWANTZEROWINDOWADV);
		new_win = ALIGN(cur_win, 1U << tp->rx_opt.rcv_wscale);
	}
	tp->rcv_wnd = new_win;
	tp->rcv_wup = tp->rcv_nxt;

	if (!tp->rx_opt.rcv_wscale && sysctl_tcp_workaround_signed_windows)
		new_win = min(new_win, MAX_TCP_WINDOW);
	else
		new_win = min(new_win, MAX_TCP_WINDOW_UNSCALED << tp->rx_opt.rcv_wscale);
	new_win >>= tp->rx_opt.rcv_wscale;

	if (new_win == 0) {
		tp->pred_flags = 0;
		if (old_win)
			NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPTOZEROWINDOWADV);
	} else if (old_win == 0) {
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPFROMZEROWINDOWADV);
	}
	return (u16)new_win;
}



/* ------------------------------------------------------------ transmit */

/* Bookkeeping after an ACK went out: quick-ACK credit is used up and the
 * delayed ACK it answered is no longer due. */
static void tcp_event_ack_sent(struct sock *sk, unsigned int pkts)
{
	struct inet_connection_sock *icsk = inet_csk(sk);

	if (icsk->icsk_ack.quick) {
		if (pkts >= icsk->icsk_ack.quick) {
			icsk->icsk_ack.quick = 0;
			icsk->icsk_ack.ato = TCP_DELACK_MIN_TICKS;
		} else {
			icsk->icsk_ack.quick = (u8)(icsk->icsk_ack.quick - pkts);
		}
	}
	icsk->icsk_ack.blocked = 0;
	icsk->icsk_ack.pending = 0;
}

static void tcp_event_data_sent(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	u32 now = tcp_time_stamp;

	if (tp->packets_out - (tp->sacked_out + tp->lost_out) + tp->retrans_out == 0)
		tcp_ca_event(sk, CA_EVENT_TX_START);
	tp->lsndtime = now;
	/* Data answering data within the ACK time-out: an interactive
	 * exchange, where ACKs ride on the replies. */
	if ((u32)(now - icsk->icsk_ack.lrcvtime) < icsk->icsk_ack.ato)
		icsk->icsk_ack.pingpong = 1;
}

/* ECN marks of an established segment. */
static void tcp_ecn_send(struct sock *sk, struct sk_buff *skb, struct tcphdr *th, int tcp_header_len)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (!(tp->ecn_flags & ECN_OK))
		return;
	if (skb->len != (unsigned int)tcp_header_len &&
	    !before(TCP_SKB_CB(skb)->seq, tp->snd_nxt)) {
		tcp_ecn_mark(sk, true);
		if (tp->ecn_flags & ECN_QUEUE_CWR) {
			tp->ecn_flags &= (u8)~ECN_QUEUE_CWR;
			th->cwr = 1;
			skb_shinfo(skb)->gso_type |= SKB_GSO_TCP_ECN;
		}
	} else if (!tcp_ca_needs_ecn(sk)) {
		tcp_ecn_mark(sk, false);
	}
	if (tp->ecn_flags & ECN_DEMAND_CWR)
		th->ece = 1;
}

int tcp_transmit_skb(struct sock *sk, struct sk_buff *skb, int clone_it, gfp_t gfp_mask)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	struct inet_sock *inet = inet_sk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct tcp_out_options opts;
	struct tcp_md5sig_key *md5;
	struct tcp_skb_cb *tcb;
	unsigned int tcp_options_size, tcp_header_size;
	struct tcphdr *th;
	int err;

	BUG_ON(!skb || !tcp_skb_pcount(skb));

	if (clone_it) {
		skb_mstamp_get(&skb->skb_mstamp);
		TCP_SKB_CB(skb)->tx.in_flight = TCP_SKB_CB(skb)->end_seq - tp->snd_una;
		tcp_rate_skb_sent(sk, skb);

		if (unlikely(skb_cloned(skb)))
			skb = pskb_copy(skb, gfp_mask);
		else
			skb = skb_clone(skb, gfp_mask);
		if (unlikely(!skb))
			return -ENOBUFS;
	}

	tcb = TCP_SKB_CB(skb);
	memset(&opts, 0, sizeof(opts));
	if (unlikely(tcb->tcp_flags & TCPHDR_SYN))
		tcp_options_size = tcp_syn_options(sk, skb, &opts, &md5);
	else
		tcp_options_size = tcp_established_options(sk, skb, &opts, &md5);
	tcp_header_size = tcp_options_size + sizeof(struct tcphdr);

	/* Only with little of our own data in the host's queues may the
	 * device layer move the flow to another transmit queue without
	 * reordering it. */
	skb->ooo_okay = sk_wmem_alloc_get(sk) < 576;

	skb_push(skb, tcp_header_size);
	skb_reset_transport_header(skb);

	skb_orphan(skb);
	skb->sk = sk;
	/* A pure ACK (truesize 2) waits on nothing that tcp_wfree serves. */
	skb->destructor = skb->truesize == 2 ? __sock_wfree : tcp_wfree;
	if (sk->sk_txhash) {
		skb->l4_hash = 1;
		skb->hash = sk->sk_txhash;
	}
	sk->sk_wmem_alloc.add(skb->truesize);

	th = (struct tcphdr *)skb->data;
	th->source = inet->inet_sport;
	th->dest = inet->inet_dport;
	th->seq = htonl(tcb->seq);
	th->ack_seq = htonl(tp->rcv_nxt);
	*(((__be16 *)th) + 6) = htons((u16)(((tcp_header_size >> 2) << 12) | tcb->tcp_flags));
	th->check = 0;
	th->urg_ptr = 0;

	/* The urgent pointer can only reach 64 KiB ahead of the segment. */
	if (unlikely(tp->snd_up != tp->snd_una && before(tcb->seq, tp->snd_up))) {
		if (before(tp->snd_up, tcb->seq + 0x10000)) {
			th->urg_ptr = htons((u16)(tp->snd_up - tcb->seq));
			th->urg = 1;
		} else if (after(tcb->seq + 0xFFFF, tp->snd_nxt)) {
			th->urg_ptr = htons(0xFFFF);
			th->urg = 1;
		}
	}

	tcp_options_write((__be32 *)(th + 1), tp, &opts);
	skb_shinfo(skb)->gso_type = (unsigned short)sk->sk_gso_type;
	if (likely(!(tcb->tcp_flags & TCPHDR_SYN))) {
		th->window = htons(tcp_select_window(sk));
		tcp_ecn_send(sk, skb, th, (int)tcp_header_size);
	} else {
		/* SYN windows are never scaled. */
		th->window = htons((u16)min(tp->rcv_wnd, MAX_TCP_WINDOW_UNSCALED));
	}

	if (md5) {
		tcp_route_nocaps(sk, NETIF_F_GSO_MASK);
		tp->af_specific->calc_md5_hash(opts.hash_location, md5, sk, skb);
	}

	icsk->icsk_af_ops->send_check(sk, skb);

	if (likely(tcb->tcp_flags & TCPHDR_ACK))
		tcp_event_ack_sent(sk, (unsigned int)tcp_skb_pcount(skb));

	if (skb->len != tcp_header_size) {
		tcp_event_data_sent(sk);
		tp->data_segs_out += (u32)tcp_skb_pcount(skb);
	}

	if (after(tcb->end_seq, tp->snd_nxt) || tcb->seq == tcb->end_seq)
		TCP_ADD_STATS(sock_net(sk), TCP_MIB_OUTSEGS, tcp_skb_pcount(skb));
	tp->segs_out += (u32)tcp_skb_pcount(skb);

	skb_shinfo(skb)->gso_segs = (unsigned short)tcp_skb_pcount(skb);
	skb_shinfo(skb)->gso_size = tcb->tcp_gso_size;

	/* The IP layer owns the control block from here on. */
	skb->tstamp = 0;
	memset(skb->cb, 0, sizeof(struct inet_skb_parm));

	err = icsk->icsk_af_ops->queue_xmit(sk, skb, &inet->cork.fl);
	if (likely(err <= 0))
		return err;

	/* The local queue dropped the segment or flagged congestion: back
	 * off as if the network had. */
	tcp_enter_cwr(sk);
	return err == NET_XMIT_CN ? 0 : err;
}
EXPORT_SYMBOL(tcp_transmit_skb);

/* ------------------------------------------------------------ SYN-ACK */

struct sk_buff *tcp_make_synack(const struct sock *sk, struct dst_entry *dst,
				struct request_sock *req, struct tcp_fastopen_cookie *foc,
				enum tcp_synack_type synack_type)
{
	struct inet_request_sock *ireq = inet_rsk(req);
	const struct tcp_sock *tp = tcp_sk(sk);
	struct tcp_md5sig_key *md5 = nullptr;
	struct tcp_out_options opts;
	struct sk_buff *skb;
	unsigned int tcp_header_size;
	struct tcphdr *th;
	u16 user_mss;
	unsigned int mss;

	skb = alloc_skb(TCP_CTL_HEADROOM, GFP_ATOMIC);
	if (unlikely(!skb)) {
		dst_release(dst);
		return nullptr;
	}
	skb_reserve(skb, TCP_CTL_HEADROOM);

	switch (synack_type) {
	case TCP_SYNACK_NORMAL:
		skb_set_owner_w(skb, req_to_sk(req));
		break;
	case TCP_SYNACK_COOKIE:
		/* Under a SYN flood nobody is charged: no shared line of
		 * write accounting bounces between CPUs. */
		break;
	case TCP_SYNACK_FASTOPEN:
		/* Only the atomic write count of the listener changes. */
		skb_set_owner_w(skb, (struct sock *)sk);
		break;
	}
	skb_dst_set(skb, dst);

	mss = route_advmss(dst);
	user_mss = READ_ONCE(tp->rx_opt.user_mss);
	if (user_mss && user_mss < mss)
		mss = user_mss;

	memset(&opts, 0, sizeof(opts));
	if (unlikely(req->cookie_ts))
		skb->skb_mstamp.stamp_jiffies = cookie_init_timestamp(req);
	else
		skb_mstamp_get(&skb->skb_mstamp);

	if (tcp_rsk(req)->af_specific && tcp_rsk(req)->af_specific->req_md5_lookup)
		md5 = tcp_rsk(req)->af_specific->req_md5_lookup(sk, req_to_sk(req));
	skb->hash = tcp_rsk(req)->txhash;
	skb->l4_hash = 1;
	skb->sw_hash = 0;
	tcp_header_size = tcp_synack_options(req, mss, skb, &opts, md5, foc) + sizeof(*th);

	skb_push(skb, tcp_header_size);
	skb_reset_transport_header(skb);

	th = (struct tcphdr *)skb->data;
	memset(th, 0, sizeof(struct tcphdr));
	th->syn = 1;
	th->ack = 1;
	if (ireq->ecn_ok)
		th->ece = 1;
	th->source = htons(ireq->ir_num);
	th->dest = ireq->ir_rmt_port;
	skb->ip_summed = CHECKSUM_PARTIAL;
	th->seq = htonl(tcp_rsk(req)->snt_isn);
	th->ack_seq = htonl(tcp_rsk(req)->rcv_nxt);
	th->window = htons((u16)min(req->rsk_rcv_wnd, MAX_TCP_WINDOW_UNSCALED));
	tcp_options_write((__be32 *)(th + 1), nullptr, &opts);
	th->doff = (u16)(tcp_header_size >> 2);
	TCP_INC_STATS(sock_net(sk), TCP_MIB_OUTSEGS);

	if (md5)
		tcp_rsk(req)->af_specific->calc_md5_hash(opts.hash_location, md5, req_to_sk(req), skb);
	skb->tstamp = 0;
	return skb;
}
EXPORT_SYMBOL(tcp_make_synack);

int tcp_rtx_synack(const struct sock *sk, struct request_sock *req)
{
	const struct tcp_request_sock_ops *af_ops = tcp_rsk(req)->af_specific;
	struct flowi fl;
	int res;

	tcp_rsk(req)->txhash = prandom_u32();
	if (!tcp_rsk(req)->txhash)
		tcp_rsk(req)->txhash = 1;
	res = af_ops->send_synack(sk, nullptr, &fl, req, nullptr, TCP_SYNACK_NORMAL);
	if (!res) {
		TCP_INC_STATS(sock_net(sk), TCP_MIB_RETRANSSEGS);
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPSYNRETRANS);
		if (unlikely(tcp_sk(sk)->fastopen_rsk && sk->sk_state == TCP_SYN_RECV))
			tcp_sk((struct sock *)sk)->total_retrans++;
	}
	return res;
}
EXPORT_SYMBOL(tcp_rtx_synack);

/* ------------------------------------------------------------ active open */

/* ECN on an outgoing SYN: asked for by the setting, the congestion
 * module or the route. */
static void tcp_ecn_send_syn(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const struct dst_entry *dst = rcu_dereference_raw(sk->sk_dst_cache);
	bool needs_ecn = tcp_ca_needs_ecn(sk);
	bool use_ecn = sock_net(sk)->ipv4.sysctl_tcp_ecn == 1 || needs_ecn ||
		       (dst && (dst_metric_raw(dst, RTAX_FEATURES) & ROUTE_FEATURE_ECN));

	tp->ecn_flags = 0;
	if (use_ecn) {
		TCP_SKB_CB(skb)->tcp_flags |= TCPHDR_ECE | TCPHDR_CWR;
		tp->ecn_flags = ECN_OK;
		if (needs_ecn)
			tcp_ecn_mark(sk, true);
	}
}

static void tcp_ecn_send_synack(struct sock *sk, struct sk_buff *skb)
{
	const struct tcp_sock *tp = tcp_sk(sk);

	TCP_SKB_CB(skb)->tcp_flags &= (u8)~TCPHDR_CWR;
	if (!(tp->ecn_flags & ECN_OK))
		TCP_SKB_CB(skb)->tcp_flags &= (u8)~TCPHDR_ECE;
	else if (tcp_ca_needs_ecn(sk))
		tcp_ecn_mark(sk, true);
}

int tcp_send_synack(struct sock *sk)
{
	struct sk_buff *skb = skb_peek(&sk->sk_write_queue);

	if (!skb || !(TCP_SKB_CB(skb)->tcp_flags & TCPHDR_SYN))
		return -EFAULT;
	if (!(TCP_SKB_CB(skb)->tcp_flags & TCPHDR_ACK)) {
		if (skb_cloned(skb)) {
			struct sk_buff *nskb = skb_copy(skb, GFP_ATOMIC);

			if (!nskb)
				return -ENOMEM;
			/* The copy takes the original's place and charge. */
			if (sk->sk_send_head == skb)
				sk->sk_send_head = nskb;
			__skb_unlink(skb, &sk->sk_write_queue);
			__skb_header_release(nskb);
			__skb_queue_head(&sk->sk_write_queue, nskb);
			sk->sk_wmem_queued -= (int)skb->truesize;
			sk_mem_uncharge(sk, (int)skb->truesize);
			__kfree_skb(skb);
			sk->sk_wmem_queued += (int)nskb->truesize;
			sk_mem_charge(sk, (int)nskb->truesize);
			sock_set_flag(sk, SOCK_QUEUE_SHRUNK);
			skb = nskb;
		}
		TCP_SKB_CB(skb)->tcp_flags |= TCPHDR_ACK;
		tcp_ecn_send_synack(sk, skb);
	}
	return tcp_transmit_skb(sk, skb, 1, GFP_ATOMIC);
}
EXPORT_SYMBOL(tcp_send_synack);

void tcp_connect_queue_skb(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct tcp_skb_cb *tcb = TCP_SKB_CB(skb);

	tcb->end_seq += skb->len;
	__skb_header_release(skb);
	__skb_queue_tail(&sk->sk_write_queue, skb);
	sk->sk_wmem_queued += (int)skb->truesize;
	sk_mem_charge(sk, (int)skb->truesize);
	tp->write_seq = tcb->end_seq;
	tp->packets_out += (u32)tcp_skb_pcount(skb);
}
EXPORT_SYMBOL(tcp_connect_queue_skb);

/* Everything a connection needs before its SYN leaves. */
static void tcp_connect_init(struct sock *sk)
{
	const struct dst_entry *dst = rcu_dereference_raw(sk->sk_dst_cache);
	struct tcp_sock *tp = tcp_sk(sk);
	u8 rcv_wscale;
	u32 rcv_wnd;
	unsigned int advmss;

	tp->tcp_header_len = (u16)(sizeof(struct tcphdr) +
				   (sysctl_tcp_timestamps ? TCPOLEN_TSTAMP_ALIGNED : 0));
	if (tp->af_specific && tp->af_specific->md5_lookup &&
	    tp->af_specific->md5_lookup(sk, sk))
		tp->tcp_header_len = (u16)(tp->tcp_header_len + TCPOLEN_MD5SIG_ALIGNED);

	if (tp->rx_opt.user_mss)
		tp->rx_opt.mss_clamp = tp->rx_opt.user_mss;
	tp->max_window = 0;
	tcp_mtup_init(sk);
	tcp_sync_mss(sk, dst ? route_mtu(dst) : 576);
	tcp_ca_dst_init(sk, dst);

	if (!tp->window_clamp && dst)
		tp->window_clamp = dst_metric_raw(dst, RTAX_WINDOW);
	advmss = dst ? route_advmss(dst) : TCP_MSS_DEFAULT;
	if (tp->rx_opt.user_mss && tp->rx_opt.user_mss < advmss)
		advmss = tp->rx_opt.user_mss;
	tp->advmss = (u16)advmss;
	tcp_initialize_rcv_mss(sk);

	/* A receive buffer the user fixed bounds the window. */
	if ((sk->sk_userlocks & SOCK_RCVBUF_LOCK) &&
	    (tp->window_clamp > (u32)window_worth(sk->sk_rcvbuf) || tp->window_clamp == 0))
		tp->window_clamp = (u32)window_worth(sk->sk_rcvbuf);

	rcv_wscale = 0;
	tcp_select_initial_window(window_worth(sk->sk_rcvbuf),
				  tp->advmss - (tp->rx_opt.ts_recent_stamp
							? tp->tcp_header_len - sizeof(struct tcphdr)
							: 0),
				  &rcv_wnd, &tp->window_clamp, sysctl_tcp_window_scaling, &rcv_wscale,
				  dst ? dst_metric_raw(dst, RTAX_INITRWND) : 0);
	tp->rcv_wnd = rcv_wnd;
	tp->rx_opt.rcv_wscale = rcv_wscale & 0xf;
	tp->rcv_ssthresh = tp->rcv_wnd;

	sk->sk_err = 0;
	sock_reset_flag(sk, SOCK_DONE);
	tp->snd_wnd = 0;
	tp->snd_wl1 = 0;
	tp->snd_una = tp->write_seq;
	tp->snd_sml = tp->write_seq;
	tp->snd_up = tp->write_seq;
	tp->snd_nxt = tp->write_seq;
	if (likely(!tp->repair))
		tp->rcv_nxt = 0;
	else
		tp->rcv_tstamp = tcp_time_stamp;
	tp->rcv_wup = tp->rcv_nxt;
	tp->copied_seq = tp->rcv_nxt;

	inet_csk(sk)->icsk_rto = TCP_TIMEOUT_INIT;
	inet_csk(sk)->icsk_retransmits = 0;
	tcp_clear_retrans(tp);
	tp->retrans_stamp = 0;
}

/* A SYN carrying data (Fast Open client).  Falls back to a plain SYN,
 * with a cookie request, whenever the data cannot go. */
static int tcp_send_syn_data(struct sock *sk, struct sk_buff *syn)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct tcp_fastopen_request *fo = tp->fastopen_req;
	int syn_loss = 0, space, err = 0;
	unsigned long last_syn_loss = 0;
	struct sk_buff *syn_data;

	tp->rx_opt.mss_clamp = tp->advmss;
	tcp_fastopen_cache_get(sk, &tp->rx_opt.mss_clamp, &fo->cookie, &syn_loss, &last_syn_loss);
	/* SYNs with data went missing on this path: send plain ones for a
	 * while, longer after every loss. */
	if (syn_loss > 1 &&
	    time_before(jiffies, last_syn_loss + (60UL * HZ << syn_loss))) {
		fo->cookie.len = -1;
		goto fallback;
	}
	if (sysctl_tcp_fastopen & TFO_CLIENT_NO_COOKIE)
		fo->cookie.len = -1;
	else if (fo->cookie.len <= 0)
		goto fallback;

	if (tp->rx_opt.user_mss && tp->rx_opt.user_mss < tp->rx_opt.mss_clamp)
		tp->rx_opt.mss_clamp = tp->rx_opt.user_mss;
	space = (int)__tcp_mtu_to_mss(sk, inet_csk(sk)->icsk_pmtu_cookie) - MAX_TCP_OPTION_SPACE;
	if (space < 8)
		space = 8;
	space = min_t(int, space, (int)fo->size);
	space = min_t(int, space, 3472);	/* one page less the header room */

	syn_data = sk_stream_alloc_skb(sk, space, sk->sk_allocation, false);
	if (!syn_data)
		goto fallback;
	syn_data->ip_summed = CHECKSUM_PARTIAL;
	memcpy(syn_data->cb, syn->cb, sizeof(syn->cb));
	if (space) {
		int copied = copy_from_iter(skb_put(syn_data, space), space, &fo->data->msg_iter);

		if (unlikely(!copied)) {
			kfree_skb(syn_data);
			goto fallback;
		}
		if (copied != space) {
			skb_trim(syn_data, copied);
			space = copied;
		}
	}
	if (space == (int)fo->size)
		fo->data = nullptr;
	fo->copied = space;

	tcp_connect_queue_skb(sk, syn_data);
	err = tcp_transmit_skb(sk, syn_data, 1, sk->sk_allocation);
	syn->skb_mstamp = syn_data->skb_mstamp;

	/* The queue keeps the SYN and its data apart, so that a lost SYN is
	 * retransmitted without the data. */
	TCP_SKB_CB(syn_data)->seq++;
	TCP_SKB_CB(syn_data)->tcp_flags = TCPHDR_ACK | TCPHDR_PSH;
	if (!err) {
		tp->syn_data = (fo->copied > 0);
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPORIGDATASENT);
		goto done;
	}

fallback:
	if (fo->cookie.len > 0)
		fo->cookie.len = 0;
	err = tcp_transmit_skb(sk, syn, 1, sk->sk_allocation);
	if (err)
		tp->syn_fastopen = 0;
done:
	/* A retransmitted SYN carries no Fast Open option. */
	fo->cookie.len = -1;
	return err;
}

int tcp_connect(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *buff;
	int err;

	tcp_connect_init(sk);
	if (unlikely(tp->repair)) {
		tcp_finish_connect(sk, nullptr);
		return 0;
	}

	buff = sk_stream_alloc_skb(sk, 0, sk->sk_allocation, true);
	if (unlikely(!buff))
		return -ENOBUFS;

	tcp_init_nondata_skb(buff, tp->write_seq++, TCPHDR_SYN);
	tp->retrans_stamp = tcp_time_stamp;
	tcp_connect_queue_skb(sk, buff);
	tcp_ecn_send_syn(sk, buff);

	err = tp->fastopen_req ? tcp_send_syn_data(sk, buff)
			       : tcp_transmit_skb(sk, buff, 1, sk->sk_allocation);
	if (err == -ECONNREFUSED)
		return err;

	/* After the send, so that the SYN counts in OutSegs. */
	tp->snd_nxt = tp->write_seq;
	tp->pushed_seq = tp->write_seq;
	TCP_INC_STATS(sock_net(sk), TCP_MIB_ACTIVEOPENS);

	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, inet_csk(sk)->icsk_rto, TCP_RTO_MAX);
	return 0;
}
EXPORT_SYMBOL(tcp_connect);

/* ------------------------------------------------------------ control segments */

void tcp_send_delayed_ack(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	unsigned long ato = icsk->icsk_ack.ato;
	unsigned long timeout;

	tcp_ca_event(sk, CA_EVENT_DELAYED_ACK);

	if (ato > TCP_DELACK_MIN_TICKS) {
		const struct tcp_sock *tp = tcp_sk(sk);
		unsigned long max_ato = TCP_ATO_MAX_TICKS;

		if (icsk->icsk_ack.pingpong || (icsk->icsk_ack.pending & ICSK_ACK_PUSHED))
			max_ato = TCP_DELACK_MAX_TICKS;
		/* No longer than the round trip: the peer would time out
		 * before a later ACK came. */
		if (tp->srtt_us) {
			unsigned long rtt = max(usecs_to_jiffies(tp->srtt_us >> 3),
						(unsigned long)TCP_DELACK_MIN_TICKS);

			if (rtt < max_ato)
				max_ato = rtt;
		}
		ato = min(ato, max_ato);
	}

	timeout = jiffies + ato;
	if (icsk->icsk_ack.pending & ICSK_ACK_TIMER) {
		/* Already armed: send now if it is blocked or nearly due,
		 * else keep the earlier deadline. */
		if (icsk->icsk_ack.blocked ||
		    time_before_eq(icsk->icsk_ack.timeout, jiffies + (ato >> 2))) {
			tcp_send_ack(sk);
			return;
		}
		if (!time_before(timeout, icsk->icsk_ack.timeout))
			timeout = icsk->icsk_ack.timeout;
	}
	icsk->icsk_ack.pending |= ICSK_ACK_SCHED | ICSK_ACK_TIMER;
	icsk->icsk_ack.timeout = timeout;
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, timeout - jiffies, TCP_RTO_MAX);
}
EXPORT_SYMBOL(tcp_send_delayed_ack);

void tcp_send_ack(struct sock *sk)
{
	struct sk_buff *buff;

	if (sk->sk_state == TCP_CLOSE)
		return;

	tcp_ca_event(sk, CA_EVENT_NON_DELAYED_ACK);

	buff = alloc_skb(TCP_CTL_HEADROOM,
			 GFP_ATOMIC | __GFP_NOWARN | (sk->sk_allocation & __GFP_MEMALLOC));
	if (unlikely(!buff)) {
		/* Let the delayed-ACK timer send it once memory is back. */
		inet_csk_schedule_ack(sk);
		inet_csk(sk)->icsk_ack.ato = TCP_DELACK_MIN_TICKS;
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, TCP_DELACK_MAX_TICKS, TCP_RTO_MAX);
		return;
	}

	skb_reserve(buff, TCP_CTL_HEADROOM);
	tcp_init_nondata_skb(buff, tcp_acceptable_seq(sk), TCPHDR_ACK);
	/* A pure ACK is charged 2 bytes: it never waits in a queue. */
	buff->truesize = 2;
	skb_mstamp_get(&buff->skb_mstamp);
	tcp_transmit_skb(sk, buff, 0, (gfp_t)0);
}
EXPORT_SYMBOL(tcp_send_ack);

void tcp_send_fin(struct sock *sk)
{
	struct sk_buff *skb, *tskb = skb_peek_tail(&sk->sk_write_queue);
	struct tcp_sock *tp = tcp_sk(sk);

	/* Short of memory, or data still unsent: the FIN rides on the last
	 * buffer instead of taking one of its own. */
	if (tskb && (sk->sk_send_head || tcp_out_memory_pressure(sk))) {
coalesce:
		TCP_SKB_CB(tskb)->tcp_flags |= TCPHDR_FIN;
		TCP_SKB_CB(tskb)->end_seq++;
		tp->write_seq++;
		if (!sk->sk_send_head) {
			/* Already sent: the FIN goes with its retransmission. */
			tp->snd_nxt++;
			return;
		}
	} else {
		skb = alloc_skb_fclone(TCP_CTL_HEADROOM, sk->sk_allocation);
		if (unlikely(!skb)) {
			if (tskb)
				goto coalesce;
			return;
		}
		skb_reserve(skb, TCP_CTL_HEADROOM);
		sk_forced_mem_schedule(sk, (int)skb->truesize);
		tcp_init_nondata_skb(skb, tp->write_seq, TCPHDR_ACK | TCPHDR_FIN);
		__skb_header_release(skb);
		__skb_queue_tail(&sk->sk_write_queue, skb);
		sk->sk_wmem_queued += (int)skb->truesize;
		sk_mem_charge(sk, (int)skb->truesize);
		tp->write_seq = TCP_SKB_CB(skb)->end_seq;
		if (!sk->sk_send_head)
			sk->sk_send_head = skb;
	}
	__tcp_push_pending_frames(sk, tcp_current_mss(sk), TCP_NAGLE_OFF);
}
EXPORT_SYMBOL(tcp_send_fin);

void tcp_send_active_reset(struct sock *sk, gfp_t priority)
{
	struct sk_buff *skb;

	skb = alloc_skb(TCP_CTL_HEADROOM, priority);
	if (!skb) {
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPABORTFAILED);
		return;
	}
	skb_reserve(skb, TCP_CTL_HEADROOM);
	tcp_init_nondata_skb(skb, tcp_acceptable_seq(sk), TCPHDR_ACK | TCPHDR_RST);
	skb_mstamp_get(&skb->skb_mstamp);
	if (tcp_transmit_skb(sk, skb, 0, priority))
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPABORTFAILED);
	TCP_INC_STATS(sock_net(sk), TCP_MIB_OUTRSTS);
}
EXPORT_SYMBOL(tcp_send_active_reset);

/* ------------------------------------------------------------ splitting */

/* The right half takes the sequence range after len, every flag and the
 * end-of-record mark; the left keeps neither FIN nor PSH. */
void tcp_fragment_cb(struct sk_buff *skb, struct sk_buff *buff, u32 len)
{
	struct tcp_skb_cb *old = TCP_SKB_CB(skb), *cb = TCP_SKB_CB(buff);
	u8 flags = old->tcp_flags;

	cb->seq = old->seq + len;
	cb->end_seq = old->end_seq;
	old->end_seq = cb->seq;
	old->tcp_flags = (u8)(flags & ~(TCPHDR_FIN | TCPHDR_PSH));
	cb->tcp_flags = flags;
	cb->eor = old->eor;
	old->eor = 0;
}

int tcp_fragment(struct sock *sk, struct sk_buff *skb, u32 len, unsigned int mss_now, gfp_t gfp)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *buff;
	int nsize, nlen, old_factor, diff;

	if (WARN(len > skb->len, "fragment of %u bytes past a %u-byte buffer\n",
		 len, skb->len))
		return -EINVAL;

	nsize = (int)skb_headlen(skb) - (int)len;
	if (nsize < 0)
		nsize = 0;
	if (skb_cloned(skb) && pskb_expand_head(skb, 0, 0, gfp))
		return -ENOMEM;

	buff = sk_stream_alloc_skb(sk, nsize, gfp, true);
	if (!buff)
		return -ENOMEM;
	sk->sk_wmem_queued += (int)buff->truesize;
	sk_mem_charge(sk, (int)buff->truesize);
	/* The paged bytes that change hands take their share of truesize. */
	nlen = (int)skb->len - (int)len - nsize;
	buff->truesize += (u32)nlen;
	skb->truesize -= (u32)nlen;

	tcp_fragment_cb(skb, buff, len);
	TCP_SKB_CB(buff)->sacked = TCP_SKB_CB(skb)->sacked;

	if (!skb_shinfo(skb)->nr_frags && skb->ip_summed != CHECKSUM_PARTIAL) {
		buff->csum = skb_copy_and_csum_bits(skb, (int)len, (u8 *)skb_put(buff, (unsigned)nsize),
						    nsize, 0);
		skb_trim(skb, len);
		skb->csum = csum_block_sub(skb->csum, buff->csum, (int)len);
	} else {
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb_split(skb, buff, len);
	}
	buff->ip_summed = skb->ip_summed;
	buff->tstamp = skb->tstamp;
	tcp_fragment_tstamp(skb, buff);

	old_factor = tcp_skb_pcount(skb);
	tcp_skb_pcount_set(skb, 0);
	tcp_init_tso_segs(skb, mss_now);
	tcp_skb_pcount_set(buff, 0);
	tcp_init_tso_segs(buff, mss_now);
	TCP_SKB_CB(buff)->tx = TCP_SKB_CB(skb)->tx;

	/* A sent buffer changes the counters by the segments that appeared
	 * or vanished. */
	if (!before(tp->snd_nxt, TCP_SKB_CB(buff)->end_seq)) {
		diff = old_factor - tcp_skb_pcount(skb) - tcp_skb_pcount(buff);
		if (diff)
			tcp_adjust_pcount(sk, skb, diff);
	}

	__skb_header_release(buff);
	__skb_queue_after(&sk->sk_write_queue, skb, buff);
	return 0;
}
EXPORT_SYMBOL(tcp_fragment);

void tcp_adjust_pcount(struct sock *sk, const struct sk_buff *skb, int decr)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u8 sacked = TCP_SKB_CB(skb)->sacked;

	tp->packets_out -= (u32)decr;
	if (sacked & SACKED_ACKED)
		tp->sacked_out -= (u32)decr;
	if (sacked & SACKED_RETRANS)
		tp->retrans_out -= (u32)decr;
	if (sacked & SACKED_LOST)
		tp->lost_out -= (u32)decr;

	/* Without SACK, duplicate ACKs stand for SACKed segments. */
	if (!tcp_is_sack(tp) && decr > 0)
		tp->sacked_out -= min(tp->sacked_out, (u32)decr);

	if (tp->sacked_out && tcp_is_sack(tp)) {
		u32 highest = tp->highest_sack ? TCP_SKB_CB(tp->highest_sack)->seq : tp->snd_nxt;

		if ((tp->rx_opt.sack_ok & TCP_FACK_ENABLED) &&
		    after(highest, TCP_SKB_CB(skb)->seq))
			tp->fackets_out -= (u32)decr;
	}

	if (tp->lost_skb_hint &&
	    before(TCP_SKB_CB(skb)->seq, TCP_SKB_CB(tp->lost_skb_hint)->seq) &&
	    ((tp->rx_opt.sack_ok & TCP_FACK_ENABLED) || (sacked & SACKED_ACKED)))
		tp->lost_cnt_hint -= decr;

	WARN(tp->sacked_out + tp->lost_out > tp->packets_out,
	     "sacked %u + lost %u exceed packets out %u\n", tp->sacked_out,
	     tp->lost_out, tp->packets_out);
}
EXPORT_SYMBOL(tcp_adjust_pcount);


KOVRA_END_DECLS
