/* The small shapes of a TCP connection: the request socket whose
 * handshake ACK is checked here and turned into a full child, and the
 * TIME-WAIT socket that replaces a closed connection and answers its late
 * segments. */
#include <kovra/tcp.h>
#include <kovra/module.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/inet_timewait_sock.h>
#include <kovra/inet_hashtables.h>
#include <kovra/request_sock.h>
#include <kovra/stream.h>
#include <kovra/dst.h>
#include <kovra/net_namespace.h>
#include <kovra/snmp.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/bug.h>
#include <kovra/byteorder.h>
#include <kovra/export.h>
#include <uapi/kovra/rtnetlink.h>

KOVRA_BEGIN_DECLS

struct timewait_sock_ops tcp_timewait_sock_ops = {
	.twsk_slab = nullptr,
	.twsk_slab_name = nullptr,
	.twsk_obj_size = sizeof(struct tcp_timewait_sock),
	.twsk_unique = tcp_twsk_unique,
	.twsk_destructor = tcp_twsk_destructor,
};
EXPORT_SYMBOL_GPL(tcp_timewait_sock_ops);

/* Seconds of the timestamp-age clock, the one ts_recent_stamp counts in. */
static long tcp_seconds_now(void)
{
	return (long)(jiffies / HZ);
}

/* The peer's timestamp went back: reject, unless what we stored is too
 * old to compare with, nothing was stored, or a reset comes long after. */
static bool tcp_paws_reject(const struct tcp_options_received *rx_opt, bool rst)
{
	if ((s32)(rx_opt->ts_recent - rx_opt->rcv_tsval) <= 0)
		return false;
	if (tcp_seconds_now() >= rx_opt->ts_recent_stamp + TCP_PAWS_24DAYS)
		return false;
	if (!rx_opt->ts_recent)
		return false;
	if (rst && tcp_seconds_now() >= rx_opt->ts_recent_stamp + TCP_PAWS_MSL)
		return false;
	return true;
}

static bool tcp_in_window(u32 seq, u32 end_seq, u32 s_win, u32 e_win)
{
	if (seq == s_win)
		return true;
	if (after(end_seq, s_win) && before(seq, e_win))
		return true;
	return seq == e_win && seq == end_seq;
}

/* ---- TIME-WAIT ---- */

/* 1 when the ACK may go, else the reference is dropped: 0. */
static enum tcp_tw_status tcp_timewait_check_oow_rate_limit(struct inet_timewait_sock *tw,
							    const struct sk_buff *skb, int mib_idx)
{
	struct tcp_timewait_sock *tcptw = tcp_twsk((struct sock *)tw);

	if (!tcp_oow_rate_limited(tw->tw_net, skb, mib_idx, &tcptw->tw_last_oow_ack_time))
		return TCP_TW_ACK;
	inet_twsk_put(tw);
	return TCP_TW_SUCCESS;
}

enum tcp_tw_status tcp_timewait_state_process(struct inet_timewait_sock *tw,
					      struct sk_buff *skb, const struct tcphdr *th)
{
	struct tcp_timewait_sock *tcptw = tcp_twsk((struct sock *)tw);
	struct tcp_options_received tmp_opt = {};
	bool paws_reject = false;

	if (th->doff > (sizeof(*th) >> 2) && tcptw->tw_ts_recent_stamp) {
		tmp_opt.tstamp_ok = 1;
		tcp_parse_options(skb, &tmp_opt, 1, nullptr);
		if (tmp_opt.saw_tstamp) {
			tmp_opt.rcv_tsecr -= tcptw->tw_ts_offset;
			tmp_opt.ts_recent = tcptw->tw_ts_recent;
			tmp_opt.ts_recent_stamp = tcptw->tw_ts_recent_stamp;
			paws_reject = tcp_paws_reject(&tmp_opt, th->rst);
		}
	}

	if (tw->tw_substate == TCP_FIN_WAIT2) {
		/* We closed; the peer's FIN is awaited. */
		if (paws_reject ||
		    !tcp_in_window(TCP_SKB_CB(skb)->seq, TCP_SKB_CB(skb)->end_seq, tw->tw_rcv_nxt,
				   tw->tw_rcv_nxt + tcptw->tw_rcv_wnd))
			return tcp_timewait_check_oow_rate_limit(tw, skb,
								 KOVRA_MIB_TCPACKSKIPPEDFINWAIT2);
		if (th->rst)
			goto kill;
		if (th->syn && !before(TCP_SKB_CB(skb)->seq, tw->tw_rcv_nxt))
			return TCP_TW_RST;
		/* A duplicate of what came before the close. */
		if (!th->ack || !after(TCP_SKB_CB(skb)->end_seq, tw->tw_rcv_nxt) ||
		    TCP_SKB_CB(skb)->end_seq == TCP_SKB_CB(skb)->seq) {
			inet_twsk_put(tw);
			return TCP_TW_SUCCESS;
		}
		/* New data after our close, or a FIN in the wrong place. */
		if (!th->fin || TCP_SKB_CB(skb)->end_seq != tw->tw_rcv_nxt + 1)
			return TCP_TW_RST;

		/* The FIN: TIME-WAIT proper. */
		tw->tw_substate = TCP_TIME_WAIT;
		tw->tw_rcv_nxt = TCP_SKB_CB(skb)->end_seq;
		if (tmp_opt.saw_tstamp) {
			tcptw->tw_ts_recent_stamp = tcp_seconds_now();
			tcptw->tw_ts_recent = tmp_opt.rcv_tsval;
		}
		/* Remembering stamps for recycling needs the metrics cache,
		 * which is not kept yet: the full TIME-WAIT length applies. */
		inet_twsk_reschedule(tw, TCP_TIMEWAIT_LEN);
		return TCP_TW_ACK;
	}

	/* TIME-WAIT: only duplicates of the peer's FIN and resets are
	 * expected here. */
	if (!paws_reject && TCP_SKB_CB(skb)->seq == tw->tw_rcv_nxt &&
	    (TCP_SKB_CB(skb)->seq == TCP_SKB_CB(skb)->end_seq || th->rst)) {
		if (th->rst) {
			/* A reset may end TIME-WAIT early, unless the
			 * administrator asked for the assassination hazards
			 * to be avoided. */
			if (sysctl_tcp_rfc1337 == 0) {
kill:
				inet_twsk_deschedule_put(tw);
				return TCP_TW_SUCCESS;
			}
		} else {
			inet_twsk_reschedule(tw, TCP_TIMEWAIT_LEN);
		}
		if (th->rst)
			inet_twsk_reschedule(tw, TCP_TIMEWAIT_LEN);
		if (tmp_opt.saw_tstamp) {
			tcptw->tw_ts_recent = tmp_opt.rcv_tsval;
			tcptw->tw_ts_recent_stamp = tcp_seconds_now();
		}
		inet_twsk_put(tw);
		return TCP_TW_SUCCESS;
	}

	/* A new connection attempt on the old tuple: fine when it starts
	 * beyond everything of the old one. */
	if (th->syn && !th->rst && !th->ack && !paws_reject &&
	    (after(TCP_SKB_CB(skb)->seq, tw->tw_rcv_nxt) ||
	     (tmp_opt.saw_tstamp && (s32)(tcptw->tw_ts_recent - tmp_opt.rcv_tsval) < 0))) {
		u32 isn = tw->tw_snd_nxt + 65535 + 2;

		if (isn == 0)
			isn++;
		TCP_SKB_CB(skb)->tcp_tw_isn = isn;
		return TCP_TW_SYN;
	}

	if (paws_reject)
		__NET_INC_STATS(tw->tw_net, KOVRA_MIB_PAWSESTABREJECTED);

	if (!th->rst) {
		/* An old duplicate keeps the bucket alive: the peer has not
		 * seen our last ACK yet. */
		if (paws_reject || th->ack)
			inet_twsk_reschedule(tw, TCP_TIMEWAIT_LEN);
		return tcp_timewait_check_oow_rate_limit(tw, skb, KOVRA_MIB_TCPACKSKIPPEDTIMEWAIT);
	}
	inet_twsk_put(tw);
	return TCP_TW_SUCCESS;
}
EXPORT_SYMBOL(tcp_timewait_state_process);

void tcp_time_wait(struct sock *sk, int state, int timeo)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	const struct tcp_sock *tp = tcp_sk(sk);
	struct inet_timewait_sock *tw;
	/* Recycling needs the metrics cache to vouch for the peer's stamps;
	 * without it the full length always applies. */
	bool recycle_ok = false;

	tw = inet_twsk_alloc(sk, &tcp_death_row, state);
	if (tw) {
		struct tcp_timewait_sock *tcptw = tcp_twsk((struct sock *)tw);
		const int rto = (int)((icsk->icsk_rto << 2) - (icsk->icsk_rto >> 1));
		s32 rwin = (s32)(tp->rcv_wup + tp->rcv_wnd - tp->rcv_nxt);

		tw->tw_transparent = inet_sk(sk)->transparent;
		tw->tw_rcv_wscale = tp->rx_opt.rcv_wscale;
		tw->tw_rcv_nxt = tp->rcv_nxt;
		tw->tw_snd_nxt = tp->snd_nxt;
		tcptw->tw_rcv_wnd = rwin < 0 ? 0 : (u32)rwin;
		tcptw->tw_ts_recent = tp->rx_opt.ts_recent;
		tcptw->tw_ts_recent_stamp = tp->rx_opt.ts_recent_stamp;
		tcptw->tw_ts_offset = tp->tsoffset;
		tcptw->tw_last_oow_ack_time = 0;
		tcptw->tw_md5_key = nullptr;

		if (timeo < rto)
			timeo = rto;
		if (recycle_ok) {
			tw->tw_timeout = rto;
		} else {
			tw->tw_timeout = (int)TCP_TIMEWAIT_LEN;
			if (state == TCP_TIME_WAIT)
				timeo = (int)TCP_TIMEWAIT_LEN;
		}
		/* Armed before it becomes reachable, so that no lookup sees a
		 * TIME-WAIT socket without its timer. */
		local_bh_disable();
		inet_twsk_schedule(tw, timeo);
		__inet_twsk_hashdance(tw, sk, &tcp_hashinfo);
		local_bh_enable();
		inet_twsk_put(tw);
	} else {
		/* No room: the connection ends without TIME-WAIT's protection. */
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPTIMEWAITOVERFLOW);
	}
	tcp_update_metrics(sk);
	tcp_done(sk);
}
EXPORT_SYMBOL(tcp_time_wait);

void tcp_twsk_destructor(struct sock *sk)
{
	/* A private MD5 key copy is never made while signatures are not
	 * supported; one left here would be a leak. */
	WARN_ON_ONCE(tcp_twsk(sk)->tw_md5_key);
}
EXPORT_SYMBOL_GPL(tcp_twsk_destructor);

int tcp_twsk_unique(struct sock *sk, struct sock *sktw, void *twp)
{
	const struct tcp_timewait_sock *tcptw = tcp_twsk(sktw);
	struct tcp_sock *tp = tcp_sk(sk);

	/* Only a tuple whose last segments carried timestamps can be told
	 * apart from the new connection's; with an automatic port it takes
	 * tcp_tw_reuse and a stamp more than a second old. */
	if (tcptw->tw_ts_recent_stamp &&
	    (!twp || (sysctl_tcp_tw_reuse && tcp_seconds_now() - tcptw->tw_ts_recent_stamp > 1))) {
		u32 seq = tcptw->tw_sk.tw_snd_nxt + 65535 + 2;

		tp->write_seq = seq ? seq : 1;
		tp->rx_opt.ts_recent = tcptw->tw_ts_recent;
		tp->rx_opt.ts_recent_stamp = tcptw->tw_ts_recent_stamp;
		sock_hold(sktw);
		return 1;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(tcp_twsk_unique);

/* ---- request sockets ---- */

static int tcp_win_from_space_(int space)
{
	return sysctl_tcp_adv_win_scale <= 0 ? space >> (-sysctl_tcp_adv_win_scale)
					     : space - (space >> sysctl_tcp_adv_win_scale);
}

static unsigned int tcp_route_advmss(const struct dst_entry *dst)
{
	unsigned int advmss = dst_metric_raw(dst, RTAX_ADVMSS);

	if (!advmss && dst->ops && dst->ops->default_advmss)
		advmss = dst->ops->default_advmss(dst);
	return advmss;
}

void tcp_openreq_init_rwin(struct request_sock *req, const struct sock *sk_listener,
			   const struct dst_entry *dst)
{
	struct inet_request_sock *ireq = inet_rsk(req);
	const struct tcp_sock *tp = tcp_sk(sk_listener);
	u16 user_mss = tp->rx_opt.user_mss;
	int full_space = tcp_win_from_space_(sk_listener->sk_rcvbuf);
	u32 window_clamp;
	u8 rcv_wscale;
	int mss;

	mss = (int)tcp_route_advmss(dst);
	window_clamp = tp->window_clamp ? tp->window_clamp : dst_metric_raw(dst, RTAX_WINDOW);
	req->rsk_window_clamp = window_clamp;
	if (user_mss && user_mss < mss)
		mss = user_mss;

	/* A buffer the user fixed bounds the window. */
	if ((sk_listener->sk_userlocks & SOCK_RCVBUF_LOCK) &&
	    (req->rsk_window_clamp > (u32)full_space || req->rsk_window_clamp == 0))
		req->rsk_window_clamp = (u32)full_space;

	tcp_select_initial_window(full_space,
				  (u32)(mss - (ireq->tstamp_ok ? TCPOLEN_TSTAMP_ALIGNED : 0)),
				  &req->rsk_rcv_wnd, &req->rsk_window_clamp, ireq->wscale_ok,
				  &rcv_wscale, dst_metric_raw(dst, RTAX_INITRWND));
	ireq->rcv_wscale = rcv_wscale & 0xf;
}
EXPORT_SYMBOL(tcp_openreq_init_rwin);

void tcp_ca_openreq_child(struct sock *sk, const struct dst_entry *dst)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	u32 ca_key = dst ? dst_metric_raw(dst, RTAX_CC_ALGO) : TCP_CA_UNSPEC;
	bool ca_got_dst = false;

	/* The route may name an algorithm; one named by socket option on the
	 * listener carries over; otherwise the system default applies. */
	if (ca_key != TCP_CA_UNSPEC) {
		const struct tcp_congestion_ops *ca;

		rcu_read_lock();
		ca = tcp_ca_find_key(ca_key);
		if (likely(ca && try_module_get(ca->owner))) {
			icsk->icsk_ca_dst_locked =
				!!(dst_metric_raw(dst, RTAX_LOCK) & (1U << RTAX_CC_ALGO));
			icsk->icsk_ca_ops = ca;
			ca_got_dst = true;
		}
		rcu_read_unlock();
	}
	if (!ca_got_dst && (!icsk->icsk_ca_setsockopt || !icsk->icsk_ca_ops ||
			    !try_module_get(icsk->icsk_ca_ops->owner)))
		tcp_assign_congestion_control(sk);
	tcp_set_ca_state(sk, TCP_CA_Open);
}
EXPORT_SYMBOL_GPL(tcp_ca_openreq_child);

struct sock *tcp_create_openreq_child(const struct sock *sk, struct request_sock *req,
				      struct sk_buff *skb)
{
	struct sock *newsk = inet_csk_clone_lock(sk, req, GFP_ATOMIC);
	const struct inet_request_sock *ireq;
	struct tcp_request_sock *treq;
	struct tcp_sock *newtp;
	struct inet_connection_sock *newicsk;
	int keepalive;

	if (!newsk)
		return nullptr;
	ireq = inet_rsk(req);
	treq = tcp_rsk(req);
	newtp = tcp_sk(newsk);
	newicsk = inet_csk(newsk);

	newtp->pred_flags = 0;
	newtp->rcv_wup = newtp->copied_seq = newtp->rcv_nxt = treq->rcv_isn + 1;
	newtp->segs_in = 1;
	newtp->snd_sml = newtp->snd_una = newtp->snd_nxt = newtp->snd_up = treq->snt_isn + 1;
	newtp->write_seq = newtp->pushed_seq = treq->snt_isn + 1;
	newtp->snd_wl1 = treq->rcv_isn;

	newtp->ucopy.task = nullptr;
	newtp->ucopy.len = 0;
	newtp->ucopy.memory = 0;
	skb_queue_head_init(&newtp->ucopy.prequeue);
	INIT_LIST_HEAD(&newtp->tsq_node);

	newtp->srtt_us = 0;
	newtp->mdev_us = 1000000;	/* 1 s */
	minmax_reset(&newtp->rtt_min, tcp_time_stamp, ~0U);
	newicsk->icsk_rto = TCP_TIMEOUT_INIT;

	newtp->packets_out = 0;
	newtp->retrans_out = 0;
	newtp->sacked_out = 0;
	newtp->fackets_out = 0;
	newtp->snd_ssthresh = TCP_INFINITE_SSTHRESH;
	newtp->snd_cwnd = TCP_INIT_CWND;
	newtp->snd_cwnd_cnt = 0;
	newtp->app_limited = ~0U;
	newtp->tlp_high_seq = 0;
	newtp->do_early_retrans = sysctl_tcp_early_retrans && sysctl_tcp_early_retrans < 4 &&
				  !sysctl_tcp_thin_dupack &&
				  sock_net(sk)->ipv4.sysctl_tcp_reordering == 3;
	newtp->lsndtime = treq->snt_synack.stamp_jiffies;
	newsk->sk_txhash = treq->txhash;
	newtp->last_oow_ack_time = 0;
	newtp->total_retrans = req->num_retrans;

	tcp_init_xmit_timers(newsk);
	if (sock_flag(newsk, SOCK_KEEPOPEN)) {
		keepalive = newtp->keepalive_time ? (int)newtp->keepalive_time
						  : sock_net(sk)->ipv4.sysctl_tcp_keepalive_time;
		inet_csk_reset_keepalive_timer(newsk, (unsigned long)keepalive);
	}

	newtp->rx_opt.tstamp_ok = ireq->tstamp_ok;
	newtp->rx_opt.sack_ok = ireq->sack_ok;
	if (newtp->rx_opt.sack_ok && sysctl_tcp_fack)
		newtp->rx_opt.sack_ok |= TCP_FACK_ENABLED;
	newtp->rx_opt.saw_tstamp = 0;
	newtp->rx_opt.dsack = 0;
	newtp->rx_opt.num_sacks = 0;
	newtp->urg_data = 0;

	newtp->window_clamp = req->rsk_window_clamp;
	newtp->rcv_ssthresh = req->rsk_rcv_wnd;
	newtp->rcv_wnd = req->rsk_rcv_wnd;
	newtp->rx_opt.wscale_ok = ireq->wscale_ok;
	if (newtp->rx_opt.wscale_ok) {
		newtp->rx_opt.snd_wscale = ireq->snd_wscale;
		newtp->rx_opt.rcv_wscale = ireq->rcv_wscale;
	} else {
		newtp->rx_opt.snd_wscale = newtp->rx_opt.rcv_wscale = 0;
		if (newtp->window_clamp > 65535U)
			newtp->window_clamp = 65535U;
	}
	newtp->snd_wnd = (u32)ntohs(tcp_hdr(skb)->window) << newtp->rx_opt.snd_wscale;
	newtp->max_window = newtp->snd_wnd;

	if (newtp->rx_opt.tstamp_ok) {
		newtp->rx_opt.ts_recent = req->ts_recent;
		newtp->rx_opt.ts_recent_stamp = tcp_seconds_now();
		newtp->tcp_header_len = sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED;
	} else {
		newtp->rx_opt.ts_recent_stamp = 0;
		newtp->tcp_header_len = sizeof(struct tcphdr);
	}
	newtp->tsoffset = 0;
	newtp->md5sig_info = nullptr;
	if (newtp->af_specific && newtp->af_specific->md5_lookup &&
	    newtp->af_specific->md5_lookup(sk, newsk))
		newtp->tcp_header_len += TCPOLEN_MD5SIG_ALIGNED;
	if (skb->len >= 536U + newtp->tcp_header_len)
		newicsk->icsk_ack.last_seg_size = (u16)(skb->len - newtp->tcp_header_len);
	newtp->rx_opt.mss_clamp = req->mss;
	newtp->ecn_flags = ireq->ecn_ok ? ECN_OK : 0;
	newtp->fastopen_rsk = nullptr;
	newtp->syn_data_acked = 0;
	newtp->rack.mstamp.v64 = 0;
	newtp->rack.advanced = 0;

	__TCP_INC_STATS(sock_net(sk), TCP_MIB_PASSIVEOPENS);
	return newsk;
}
EXPORT_SYMBOL(tcp_create_openreq_child);

struct sock *tcp_check_req(struct sock *sk, struct sk_buff *skb, struct request_sock *req,
			   bool fastopen)
{
	struct tcp_options_received tmp_opt = {};
	struct tcp_request_sock *treq = tcp_rsk(req);
	const struct tcphdr *th = tcp_hdr(skb);
	u8 flg = tcp_flag_byte(th) & (TCPHDR_RST | TCPHDR_SYN | TCPHDR_ACK);
	bool paws_reject = false;
	struct sock *child;
	bool own_req;

	if (th->doff > (sizeof(struct tcphdr) >> 2)) {
		tcp_parse_options(skb, &tmp_opt, 0, nullptr);
		if (tmp_opt.saw_tstamp) {
			tmp_opt.ts_recent = req->ts_recent;
			/* No stamp is kept per request: pretend it was stored
			 * when the last SYN-ACK went. */
			tmp_opt.ts_recent_stamp =
				tcp_seconds_now() - ((long)(TCP_TIMEOUT_INIT / HZ) << req->num_timeout);
			paws_reject = tcp_paws_reject(&tmp_opt, th->rst);
		}
	}

	/* The peer resent its SYN: our SYN-ACK got lost. */
	if (TCP_SKB_CB(skb)->seq == treq->rcv_isn && flg == TCPHDR_SYN && !paws_reject) {
		if (!tcp_oow_rate_limited(sock_net(sk), skb, KOVRA_MIB_TCPACKSKIPPEDSYNRECV,
					  &treq->last_oow_ack_time) &&
		    !inet_rtx_syn_ack(sk, req)) {
			unsigned long expires = jiffies + reqsk_timeout_after(req->num_timeout);

			if (!fastopen)
				mod_timer_pending(&req->rsk_timer, expires);
			else
				req->rsk_timer.expires = expires;
		}
		return nullptr;
	}

	/* An ACK of something we never sent: the listener resets it. */
	if ((flg & TCPHDR_ACK) && !fastopen && TCP_SKB_CB(skb)->ack_seq != treq->snt_isn + 1)
		return sk;

	if (paws_reject || !tcp_in_window(TCP_SKB_CB(skb)->seq, TCP_SKB_CB(skb)->end_seq,
					  treq->rcv_nxt, treq->rcv_nxt + req->rsk_rcv_wnd)) {
		/* Out of window: answer with an ACK unless it is a reset. */
		if (!(flg & TCPHDR_RST) &&
		    !tcp_oow_rate_limited(sock_net(sk), skb, KOVRA_MIB_TCPACKSKIPPEDSYNRECV,
					  &treq->last_oow_ack_time))
			req->rsk_ops->send_ack(sk, skb, req);
		if (paws_reject)
			__NET_INC_STATS(sock_net(sk), KOVRA_MIB_PAWSESTABREJECTED);
		return nullptr;
	}

	if (tmp_opt.saw_tstamp && !after(TCP_SKB_CB(skb)->seq, treq->rcv_nxt))
		req->ts_recent = tmp_opt.rcv_tsval;

	/* The SYN of the segment that starts at the peer's ISN lies before
	 * the window: ignore it. */
	if (TCP_SKB_CB(skb)->seq == treq->rcv_isn)
		flg &= (u8)~TCPHDR_SYN;

	if (flg & (TCPHDR_RST | TCPHDR_SYN)) {
		__TCP_INC_STATS(sock_net(sk), TCP_MIB_ATTEMPTFAILS);
		goto embryonic_reset;
	}

	if (!(flg & TCPHDR_ACK))
		return nullptr;

	if (fastopen)
		return sk;

	/* Deferred accept: a bare ACK does not make a child yet. */
	if (req->num_timeout < inet_csk(sk)->icsk_accept_queue.rskq_defer_accept &&
	    TCP_SKB_CB(skb)->end_seq == treq->rcv_isn + 1) {
		inet_rsk(req)->acked = 1;
		__NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPDEFERACCEPTDROP);
		return nullptr;
	}

	child = inet_csk(sk)->icsk_af_ops->syn_recv_sock(sk, skb, req, nullptr, req, &own_req);
	if (!child)
		goto listen_overflow;

	if (child->sk_rxhash != skb->hash)
		child->sk_rxhash = skb->hash;
	tcp_synack_rtt_meas(child, req);
	return inet_csk_complete_hashdance(sk, child, req, own_req);

listen_overflow:
	if (!sysctl_tcp_abort_on_overflow) {
		/* The peer's retransmission tries again. */
		inet_rsk(req)->acked = 1;
		return nullptr;
	}

embryonic_reset:
	if (!(flg & TCPHDR_RST)) {
		req->rsk_ops->send_reset(sk, skb);
	} else if (fastopen) {
		reqsk_fastopen_remove(sk, req, true);
		tcp_reset(sk);
	}
	if (!fastopen) {
		inet_csk_reqsk_queue_drop(sk, req);
		__NET_INC_STATS(sock_net(sk), KOVRA_MIB_EMBRYONICRSTS);
	}
	return nullptr;
}
EXPORT_SYMBOL(tcp_check_req);

int tcp_child_process(struct sock *parent, struct sock *child, struct sk_buff *skb)
	__no_thread_safety_analysis
{
	int ret = 0;
	int state = child->sk_state;

	tcp_segs_in(tcp_sk(child), skb);
	if (!sock_owned_by_user(child)) {
		ret = tcp_rcv_state_process(child, skb);
		/* A connection is ready to accept. */
		if (state == TCP_SYN_RECV && child->sk_state != state)
			parent->sk_data_ready(parent);
	} else {
		/* The owner processes it when it releases the child. */
		skb_dst_force(skb);
		if (sk_add_backlog(child, skb, ~0U))
			kfree_skb(skb);
	}
	spin_unlock(&child->sk_lock.slock);
	sock_put(child);
	return ret;
}
EXPORT_SYMBOL(tcp_child_process);

KOVRA_END_DECLS
