/* TCP timers: the three timers of every connection socket and what their
 * expiries do.  The connection timer serves retransmission, zero-window
 * probing, early retransmission and the tail loss probe through one
 * deadline and an event code; the delayed-ACK timer sends an ACK that was
 * held back; the socket timer runs keepalive and the wait of an orphan in
 * FIN_WAIT2.  Here too: when a connection is given up, and how the
 * timeouts back off.  An expiry that finds a user holding the socket is
 * left to tcp_release_cb (or, for keepalive, retried shortly). */
#include <kovra/tcp.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/inet_sock.h>
#include <kovra/request_sock.h>
#include <kovra/dst.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/net_utils.h>
#include <kovra/jiffies.h>
#include <kovra/timer.h>
#include <kovra/bitops.h>
#include <kovra/random.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

/* The least delayed-ACK time-out of an interactive connection. */
#define TCP_ATO_MIN_TICKS	((unsigned)(HZ / 25))

/* ------------------------------------------------------------ timer slots */

void inet_csk_init_xmit_timers(struct sock *sk, void (*retransmit_handler)(unsigned long),
			       void (*delack_handler)(unsigned long),
			       void (*keepalive_handler)(unsigned long))
{
	struct inet_connection_sock *icsk = inet_csk(sk);

	setup_timer(&icsk->icsk_retransmit_timer, retransmit_handler, (unsigned long)sk);
	setup_timer(&icsk->icsk_delack_timer, delack_handler, (unsigned long)sk);
	setup_timer(&sk->sk_timer, keepalive_handler, (unsigned long)sk);
	icsk->icsk_pending = 0;
	icsk->icsk_ack.pending = 0;
}

void inet_csk_clear_xmit_timers(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);

	icsk->icsk_pending = 0;
	icsk->icsk_ack.pending = 0;
	icsk->icsk_ack.blocked = 0;
	sk_stop_timer(sk, &icsk->icsk_retransmit_timer);
	sk_stop_timer(sk, &icsk->icsk_delack_timer);
	sk_stop_timer(sk, &sk->sk_timer);
}
EXPORT_SYMBOL(inet_csk_clear_xmit_timers);

/* Forgets an event; a timer that still fires finds nothing to do. */
void inet_csk_clear_xmit_timer(struct sock *sk, int what)
{
	struct inet_connection_sock *icsk = inet_csk(sk);

	if (what == ICSK_TIME_DACK) {
		icsk->icsk_ack.pending = 0;
		icsk->icsk_ack.blocked = 0;
	} else {
		icsk->icsk_pending = 0;
	}
}

void inet_csk_reset_xmit_timer(struct sock *sk, int what, unsigned long when,
			       unsigned long max_when)
{
	struct inet_connection_sock *icsk = inet_csk(sk);

	if (when > max_when) {
		pr_debug("TCP: reset_xmit_timer: sk=%p %d when=0x%lx, caller=%p\n", (void *)sk, what,
			 when, __builtin_return_address(0));
		when = max_when;
	}

	switch (what) {
	case ICSK_TIME_RETRANS:
	case ICSK_TIME_PROBE0:
	case ICSK_TIME_EARLY_RETRANS:
	case ICSK_TIME_LOSS_PROBE:
		icsk->icsk_pending = (u8)what;
		icsk->icsk_timeout = jiffies + when;
		sk_reset_timer(sk, &icsk->icsk_retransmit_timer, icsk->icsk_timeout);
		break;
	case ICSK_TIME_DACK:
		icsk->icsk_ack.pending |= ICSK_ACK_TIMER;
		icsk->icsk_ack.timeout = jiffies + when;
		sk_reset_timer(sk, &icsk->icsk_delack_timer, icsk->icsk_ack.timeout);
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}
}
EXPORT_SYMBOL(inet_csk_reset_xmit_timer);

void inet_csk_reset_keepalive_timer(struct sock *sk, unsigned long len)
{
	sk_reset_timer(sk, &sk->sk_timer, jiffies + len);
}
EXPORT_SYMBOL(inet_csk_reset_keepalive_timer);

void inet_csk_delete_keepalive_timer(struct sock *sk)
{
	sk_stop_timer(sk, &sk->sk_timer);
}
EXPORT_SYMBOL(inet_csk_delete_keepalive_timer);

void tcp_init_xmit_timers(struct sock *sk)
{
	inet_csk_init_xmit_timers(sk, tcp_write_timer, tcp_delack_timer, tcp_keepalive_timer);
}
EXPORT_SYMBOL(tcp_init_xmit_timers);

/* ------------------------------------------------------------ helpers */

static unsigned int keepalive_time_when(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);

	return tp->keepalive_time ? tp->keepalive_time
				  : (unsigned int)sock_net(sk)->ipv4.sysctl_tcp_keepalive_time;
}

static unsigned int keepalive_intvl_when(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);

	return tp->keepalive_intvl ? tp->keepalive_intvl
				   : (unsigned int)sock_net(sk)->ipv4.sysctl_tcp_keepalive_intvl;
}

static int keepalive_probes(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);

	return tp->keepalive_probes ? tp->keepalive_probes
				    : sock_net(sk)->ipv4.sysctl_tcp_keepalive_probes;
}

/* Silence so far: since the last data segment or the last ACK, whichever
 * came later. */
static u32 keepalive_time_elapsed(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	u32 now = tcp_time_stamp;
	u32 since_data = now - inet_csk(sk)->icsk_ack.lrcvtime;
	u32 since_ack = now - tp->rcv_tstamp;

	return since_data < since_ack ? since_data : since_ack;
}

/* How long an orphan in FIN_WAIT2 lingers: never less than 3.5 RTOs. */
static int orphan_fin_time(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	int fin_timeout = tp->linger2 ? tp->linger2 : sock_net(sk)->ipv4.sysctl_tcp_fin_timeout;
	const int rto = (int)inet_csk(sk)->icsk_rto;

	if (fin_timeout < (rto << 2) - (rto >> 1))
		fin_timeout = (rto << 2) - (rto >> 1);
	return fin_timeout;
}

/* Keeps one page of forward allocation and returns the rest. */
static void tcp_mem_reclaim_partial(struct sock *sk)
{
	if (sk_has_account(sk) && sk->sk_forward_alloc > (int)SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk, sk->sk_forward_alloc - (int)SK_MEM_QUANTUM);
}

/* The send head's transmission stamp (ticks), 0 when never stamped. */
static u32 skb_stamp_jiffies(const struct sk_buff *skb)
{
	return skb->skb_mstamp.stamp_jiffies;
}

static void tcp_rethink_txhash(struct sock *sk)
{
	if (sk->sk_txhash) {
		u32 v = prandom_u32();

		sk->sk_txhash = v ? v : 1;
	}
}

/* The route may be the reason nothing gets through: let it say whether a
 * fresh one should be looked up, and try another flow hash. */
static void tcp_negative_advice(struct sock *sk)
{
	struct dst_entry *dst = rcu_dereference_protected(sk->sk_dst_cache, true);

	tcp_rethink_txhash(sk);
	if (dst && dst->ops && dst->ops->negative_advice) {
		struct dst_entry *ndst = dst->ops->negative_advice(dst);

		if (ndst != dst) {
			rcu_assign_pointer(sk->sk_dst_cache, ndst);
			sk_tx_queue_clear(sk);
		}
	}
}

/* The connection is given up: the user learns why. */
static void tcp_write_err(struct sock *sk)
{
	struct net *net = sock_net(sk);

	sk->sk_err = sk->sk_err_soft ? sk->sk_err_soft : ETIMEDOUT;
	sk->sk_error_report(sk);
	tcp_done(sk);
	__NET_INC_STATS(net, KOVRA_MIB_TCPABORTONTIMEOUT);
}

/* An orphan costs memory nobody will read: under orphan or memory
 * pressure it goes now.  1 when the connection was ended. */
static int tcp_out_of_resources(struct sock *sk, bool do_reset)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	u32 idle = tcp_time_stamp - tp->lsndtime;
	int shift = 0;

	if (sk->sk_err_soft)
		shift++;
	if (idle > 2 * TCP_RTO_MAX || !do_reset)
		shift++;

	if (tcp_check_oom(sk, shift)) {
		/* A recent sender, or one facing a closed window, is told. */
		if (idle <= TCP_TIMEWAIT_LEN || (!tp->snd_wnd && !tp->packets_out))
			do_reset = true;
		if (do_reset)
			tcp_send_active_reset(sk, GFP_ATOMIC);
		tcp_done(sk);
		__NET_INC_STATS(net, KOVRA_MIB_TCPABORTONMEMORY);
		return 1;
	}
	return 0;
}

static int tcp_orphan_retries(struct sock *sk, bool alive)
{
	int retries = sock_net(sk)->ipv4.sysctl_tcp_orphan_retries;

	/* A soft error on a dead-looking path: give up at once. */
	if (sk->sk_err_soft && !alive)
		retries = 0;
	if (retries == 0 && alive)
		return TCP_ORPHAN_RETRIES_DEFAULT;
	return retries;
}

/* Black-hole detection: timeouts that may come from large segments being
 * dropped switch path-MTU probing on, then lower its floor. */
static void tcp_blackhole_probing(struct inet_connection_sock *icsk, struct sock *sk)
{
	struct net *net = sock_net(sk);

	if (!net->ipv4.sysctl_tcp_mtu_probing)
		return;

	if (!icsk->icsk_mtup.enabled) {
		icsk->icsk_mtup.enabled = 1;
		icsk->icsk_mtup.probe_timestamp = tcp_time_stamp;
	} else {
		int mss = tcp_mtu_to_mss(sk, icsk->icsk_mtup.search_low) >> 1;
		const int least = 68 - tcp_sk(sk)->tcp_header_len;

		if (mss > net->ipv4.sysctl_tcp_base_mss)
			mss = net->ipv4.sysctl_tcp_base_mss;
		if (mss < least)
			mss = least;
		icsk->icsk_mtup.search_low = tcp_mss_to_mtu(sk, mss);
	}
	tcp_sync_mss(sk, icsk->icsk_pmtu_cookie);
}

/* Whether the retransmissions of this episode have taken longer than
 * boundary exponentially backed-off timeouts would (or than timeout
 * ticks, when given). */
static bool retransmits_timed_out(struct sock *sk, unsigned int boundary, unsigned int timeout,
				  bool syn_set)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	const struct tcp_sock *tp = tcp_sk(sk);
	u32 start;

	if (!icsk->icsk_retransmits)
		return false;

	start = tp->retrans_stamp;
	if (!start) {
		const struct sk_buff *head = skb_peek(&sk->sk_write_queue);

		if (!head)
			return false;
		start = skb_stamp_jiffies(head);
	}

	if (!timeout) {
		const unsigned int rto_base = syn_set ? TCP_TIMEOUT_INIT : TCP_RTO_MIN;
		/* Doublings before the maximum is reached: 6 for SYNs, 9
		 * otherwise. */
		const unsigned int linear_thresh = 31 - (unsigned int)__builtin_clz(TCP_RTO_MAX / rto_base);

		if (boundary <= linear_thresh)
			timeout = ((2U << boundary) - 1) * rto_base;
		else
			timeout = ((2U << linear_thresh) - 1) * rto_base +
				  (boundary - linear_thresh) * TCP_RTO_MAX;
	}
	return (u32)(tcp_time_stamp - start) >= timeout;
}

/* Whether to give the connection up after this expiry; 1 when it was. */
static int tcp_write_timeout(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	unsigned int retry_until;
	bool syn_set = false;

	if ((1 << sk->sk_state) & (TCPF_SYN_SENT | TCPF_SYN_RECV)) {
		if (icsk->icsk_retransmits) {
			tcp_negative_advice(sk);
			if (tp->syn_fastopen || tp->syn_data)
				tcp_fastopen_cache_set(sk, 0, nullptr, true, 0);
			if (tp->syn_data && icsk->icsk_retransmits == 1)
				__NET_INC_STATS(net, KOVRA_MIB_TCPFASTOPENACTIVEFAIL);
		} else if (!tp->syn_data && !tp->syn_fastopen) {
			tcp_rethink_txhash(sk);
		}
		retry_until = icsk->icsk_syn_retries ? icsk->icsk_syn_retries
						     : (unsigned int)net->ipv4.sysctl_tcp_syn_retries;
		syn_set = true;
	} else {
		if (retransmits_timed_out(sk, (unsigned int)net->ipv4.sysctl_tcp_retries1, 0, false)) {
			/* Data sent with a Fast Open SYN that never got far:
			 * the cookie may be what a middlebox drops. */
			if (tp->syn_data_acked && tp->bytes_acked <= tp->rx_opt.mss_clamp) {
				tcp_fastopen_cache_set(sk, 0, nullptr, true, 0);
				if (icsk->icsk_retransmits == net->ipv4.sysctl_tcp_retries1)
					__NET_INC_STATS(net, KOVRA_MIB_TCPFASTOPENACTIVEFAIL);
			}
			tcp_blackhole_probing(icsk, sk);
			tcp_negative_advice(sk);
		} else {
			tcp_rethink_txhash(sk);
		}

		retry_until = (unsigned int)net->ipv4.sysctl_tcp_retries2;
		if (sock_flag(sk, SOCK_DEAD)) {
			const bool alive = icsk->icsk_rto < TCP_RTO_MAX;
			bool do_reset;

			retry_until = (unsigned int)tcp_orphan_retries(sk, alive);
			do_reset = alive || !retransmits_timed_out(sk, retry_until, 0, false);
			if (tcp_out_of_resources(sk, do_reset))
				return 1;
		}
	}

	if (retransmits_timed_out(sk, retry_until, syn_set ? 0 : icsk->icsk_user_timeout, syn_set)) {
		tcp_write_err(sk);
		return 1;
	}
	return 0;
}

/* The RTO a backoff of icsk_backoff doublings gives, at most max_when. */
static unsigned long rto_backoff(const struct inet_connection_sock *icsk, unsigned long base,
				 unsigned long max_when)
{
	const unsigned int shift = icsk->icsk_backoff < 32 ? icsk->icsk_backoff : 32;
	const u64 when = (u64)base << shift;

	return when < max_when ? (unsigned long)when : max_when;
}

/* ------------------------------------------------------------ the connection timer */

/* A passive Fast Open child still waits for the ACK of its SYN-ACK: only
 * the SYN-ACK is resent. */
static void tcp_fastopen_synack_timer(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct request_sock *req = tcp_sk(sk)->fastopen_rsk;
	unsigned int max_retries = icsk->icsk_syn_retries
					   ? icsk->icsk_syn_retries
					   : (unsigned int)sock_net(sk)->ipv4.sysctl_tcp_synack_retries + 1;
	unsigned long when;

	req->rsk_ops->syn_ack_timeout(req);
	if (req->num_timeout >= max_retries) {
		tcp_write_err(sk);
		return;
	}
	/* A lost SYN-ACK is simply tried again later. */
	(void)inet_rtx_syn_ack(sk, req);
	req->num_timeout = (u8)(req->num_timeout + 1) & 0x7f;
	icsk->icsk_retransmits++;
	when = req->num_timeout < 8 ? (unsigned long)TCP_TIMEOUT_INIT << req->num_timeout
				    : (unsigned long)TCP_RTO_MAX;
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, when, TCP_RTO_MAX);
}

/* Few packets out and past the initial slow start: too little traffic
 * for duplicate ACKs to reveal a loss. */
static bool tcp_stream_is_thin(const struct tcp_sock *tp)
{
	return tp->packets_out < 4 && tp->snd_ssthresh < TCP_INFINITE_SSTHRESH;
}

void tcp_retransmit_timer(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	struct sk_buff *head;

	if (tp->fastopen_rsk) {
		WARN_ON_ONCE(sk->sk_state != TCP_SYN_RECV && sk->sk_state != TCP_FIN_WAIT1);
		tcp_fastopen_synack_timer(sk);
		return;
	}
	if (!tp->packets_out)
		return;
	head = skb_peek(&sk->sk_write_queue);
	if (WARN_ON(!head))
		return;

	tp->tlp_high_seq = 0;

	if (!tp->snd_wnd && !sock_flag(sk, SOCK_DEAD) &&
	    !((1 << sk->sk_state) & (TCPF_SYN_SENT | TCPF_SYN_RECV))) {
		/* The peer took back window it had offered.  While it keeps
		 * answering, these resends probe the window and do not
		 * count towards giving up. */
		const struct inet_sock *inet = inet_sk(sk);

		if (net_ratelimit())
			pr_debug("Peer %pI4:%u/%u unexpectedly shrunk window %u:%u (repaired)\n",
				 &inet->inet_daddr, ntohs(inet->inet_dport), inet->inet_num,
				 tp->snd_una, tp->snd_nxt);
		if (tcp_time_stamp - tp->rcv_tstamp > TCP_RTO_MAX) {
			tcp_write_err(sk);
			return;
		}
		tcp_enter_loss(sk);
		tcp_retransmit_skb(sk, head, 1);
		__sk_dst_reset(sk);
		goto out_reset_timer;
	}

	if (tcp_write_timeout(sk))
		return;

	if (icsk->icsk_retransmits == 0) {
		int mib_idx;

		if (icsk->icsk_ca_state == TCP_CA_Recovery)
			mib_idx = tcp_is_sack(tp) ? KOVRA_MIB_TCPSACKRECOVERYFAIL
						  : KOVRA_MIB_TCPRENORECOVERYFAIL;
		else if (icsk->icsk_ca_state == TCP_CA_Loss)
			mib_idx = KOVRA_MIB_TCPLOSSFAILURES;
		else if (icsk->icsk_ca_state == TCP_CA_Disorder || tp->sacked_out)
			mib_idx = tcp_is_sack(tp) ? KOVRA_MIB_TCPSACKFAILURES
						  : KOVRA_MIB_TCPRENOFAILURES;
		else
			mib_idx = KOVRA_MIB_TCPTIMEOUTS;
		__NET_INC_STATS(net, mib_idx);
	}

	tcp_enter_loss(sk);

	if (tcp_retransmit_skb(sk, skb_peek(&sk->sk_write_queue), 1) > 0) {
		/* Local congestion: no loss, so no backoff; try again soon. */
		if (!icsk->icsk_retransmits)
			icsk->icsk_retransmits = 1;
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS,
					  min(icsk->icsk_rto, TCP_RESOURCE_PROBE_INTERVAL), TCP_RTO_MAX);
		return;
	}

	icsk->icsk_backoff++;
	icsk->icsk_retransmits++;

out_reset_timer:
	if (sk->sk_state == TCP_ESTABLISHED &&
	    (tp->thin_lto || sysctl_tcp_thin_linear_timeouts) && tcp_stream_is_thin(tp) &&
	    icsk->icsk_retransmits <= TCP_THIN_LINEAR_RETRIES) {
		const unsigned long rto = usecs_to_jiffies((tp->srtt_us >> 3) + tp->rttvar_us);

		icsk->icsk_backoff = 0;
		icsk->icsk_rto = (u32)min(rto, (unsigned long)TCP_RTO_MAX);
	} else {
		icsk->icsk_rto = min(icsk->icsk_rto << 1, TCP_RTO_MAX);
	}
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, icsk->icsk_rto, TCP_RTO_MAX);
	if (retransmits_timed_out(sk, (unsigned int)net->ipv4.sysctl_tcp_retries1 + 1, 0, false))
		__sk_dst_reset(sk);
}
EXPORT_SYMBOL(tcp_retransmit_timer);

/* The zero-window probe expired. */
static void tcp_probe_timer(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *head = sk->sk_send_head;
	int max_probes;
	u32 start_ts;

	if (tp->packets_out || !head) {
		icsk->icsk_probes_out = 0;
		return;
	}

	/* A user time-out counts from when the window closed on the data. */
	start_ts = skb_stamp_jiffies(head);
	if (!start_ts)
		skb_mstamp_get(&head->skb_mstamp);
	else if (icsk->icsk_user_timeout && tcp_time_stamp - start_ts > icsk->icsk_user_timeout)
		goto abort;

	max_probes = sock_net(sk)->ipv4.sysctl_tcp_retries2;
	if (sock_flag(sk, SOCK_DEAD)) {
		const bool alive = rto_backoff(icsk, icsk->icsk_rto, TCP_RTO_MAX) < TCP_RTO_MAX;

		max_probes = tcp_orphan_retries(sk, alive);
		if (!alive && icsk->icsk_backoff >= max_probes)
			goto abort;
		if (tcp_out_of_resources(sk, true))
			return;
	}

	if (icsk->icsk_probes_out > max_probes) {
abort:
		tcp_write_err(sk);
	} else {
		tcp_send_probe0(sk);
	}
}

void tcp_write_timer_handler(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);

	if (sk->sk_state == TCP_CLOSE || !icsk->icsk_pending)
		goto out;

	if (time_after(icsk->icsk_timeout, jiffies)) {
		sk_reset_timer(sk, &icsk->icsk_retransmit_timer, icsk->icsk_timeout);
		goto out;
	}

	switch (icsk->icsk_pending) {
	case ICSK_TIME_EARLY_RETRANS:
		tcp_resume_early_retransmit(sk);
		break;
	case ICSK_TIME_LOSS_PROBE:
		tcp_send_loss_probe(sk);
		break;
	case ICSK_TIME_RETRANS:
		icsk->icsk_pending = 0;
		tcp_retransmit_timer(sk);
		break;
	case ICSK_TIME_PROBE0:
		icsk->icsk_pending = 0;
		tcp_probe_timer(sk);
		break;
	default:
		break;
	}

out:
	tcp_mem_reclaim_partial(sk);
}

void tcp_write_timer(unsigned long data)
{
	struct sock *sk = (struct sock *)data;

	spin_lock(&sk->sk_lock.slock);
	if (!sock_owned_by_user(sk)) {
		tcp_write_timer_handler(sk);
	} else {
		/* tcp_release_cb runs it, holding this reference meanwhile. */
		if (!test_and_set_bit(TCP_WRITE_TIMER_DEFERRED, &tcp_sk(sk)->tsq_flags))
			sock_hold(sk);
	}
	spin_unlock(&sk->sk_lock.slock);
	sock_put(sk);
}

/* ------------------------------------------------------------ delayed ACK */

void tcp_delack_timer_handler(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);

	tcp_mem_reclaim_partial(sk);

	if (sk->sk_state == TCP_CLOSE || !(icsk->icsk_ack.pending & ICSK_ACK_TIMER))
		goto out;

	if (time_after(icsk->icsk_ack.timeout, jiffies)) {
		sk_reset_timer(sk, &icsk->icsk_delack_timer, icsk->icsk_ack.timeout);
		goto out;
	}
	icsk->icsk_ack.pending &= (u8)~ICSK_ACK_TIMER;

	if (!skb_queue_empty(&tp->ucopy.prequeue)) {
		struct sk_buff *skb;

		/* The reader that should have taken these was not
		 * scheduled in time. */
		__NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPSCHEDULERFAILED);
		while ((skb = __skb_dequeue(&tp->ucopy.prequeue)) != nullptr)
			sk_backlog_rcv(sk, skb);
		tp->ucopy.memory = 0;
	}

	if (inet_csk_ack_scheduled(sk)) {
		if (!icsk->icsk_ack.pingpong) {
			/* Delayed ACKs keep missing: wait longer next time. */
			icsk->icsk_ack.ato = min(icsk->icsk_ack.ato << 1, icsk->icsk_rto);
		} else {
			/* An interactive peer that made us wait: leave
			 * interactive mode and ACK promptly. */
			icsk->icsk_ack.pingpong = 0;
			icsk->icsk_ack.ato = TCP_ATO_MIN_TICKS;
		}
		tcp_send_ack(sk);
		__NET_INC_STATS(sock_net(sk), KOVRA_MIB_DELAYEDACKS);
	}

out:
	if (sk_under_memory_pressure(sk))
		sk_mem_reclaim(sk);
}

void tcp_delack_timer(unsigned long data)
{
	struct sock *sk = (struct sock *)data;

	spin_lock(&sk->sk_lock.slock);
	if (!sock_owned_by_user(sk)) {
		tcp_delack_timer_handler(sk);
	} else {
		inet_csk(sk)->icsk_ack.blocked = 1;
		__NET_INC_STATS(sock_net(sk), KOVRA_MIB_DELAYEDACKLOCKED);
		if (!test_and_set_bit(TCP_DELACK_TIMER_DEFERRED, &tcp_sk(sk)->tsq_flags))
			sock_hold(sk);
	}
	spin_unlock(&sk->sk_lock.slock);
	sock_put(sk);
}

/* ------------------------------------------------------------ keepalive */

void tcp_set_keepalive(struct sock *sk, int val)
{
	if ((1 << sk->sk_state) & (TCPF_CLOSE | TCPF_LISTEN))
		return;

	if (val && !sock_flag(sk, SOCK_KEEPOPEN))
		inet_csk_reset_keepalive_timer(sk, keepalive_time_when(sk));
	else if (!val)
		inet_csk_delete_keepalive_timer(sk);
}
EXPORT_SYMBOL_GPL(tcp_set_keepalive);

void tcp_keepalive_timer(unsigned long data)
{
	struct sock *sk = (struct sock *)data;
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	u32 elapsed;

	spin_lock(&sk->sk_lock.slock);
	if (sock_owned_by_user(sk)) {
		inet_csk_reset_keepalive_timer(sk, TCP_KEEPALIVE_OWNED_RETRY);
		goto out;
	}

	if (sk->sk_state == TCP_LISTEN) {
		pr_err("Hmm... keepalive on a LISTEN ???\n");
		goto out;
	}

	if (sk->sk_state == TCP_FIN_WAIT2 && sock_flag(sk, SOCK_DEAD)) {
		if (tp->linger2 >= 0) {
			const int tmo = orphan_fin_time(sk) - (int)TCP_TIMEWAIT_LEN;

			if (tmo > 0) {
				tcp_time_wait(sk, TCP_FIN_WAIT2, tmo);
				goto out;
			}
		}
		tcp_send_active_reset(sk, GFP_ATOMIC);
		tcp_done(sk);
		goto out;
	}

	if (!sock_flag(sk, SOCK_KEEPOPEN) || sk->sk_state == TCP_CLOSE)
		goto out;

	elapsed = keepalive_time_when(sk);

	/* Data in flight or waiting: the retransmission and probe timers
	 * watch the peer. */
	if (tp->packets_out || sk->sk_send_head)
		goto resched;

	elapsed = keepalive_time_elapsed(sk);

	if (elapsed >= keepalive_time_when(sk)) {
		if ((icsk->icsk_user_timeout != 0 && elapsed >= icsk->icsk_user_timeout &&
		     icsk->icsk_probes_out > 0) ||
		    (icsk->icsk_user_timeout == 0 && icsk->icsk_probes_out >= keepalive_probes(sk))) {
			tcp_send_active_reset(sk, GFP_ATOMIC);
			tcp_write_err(sk);
			goto out;
		}
		if (tcp_write_wakeup(sk, KOVRA_MIB_TCPKEEPALIVE) <= 0) {
			icsk->icsk_probes_out++;
			elapsed = keepalive_intvl_when(sk);
		} else {
			/* Held by local congestion: not a probe, retry soon. */
			elapsed = TCP_RESOURCE_PROBE_INTERVAL;
		}
	} else {
		elapsed = keepalive_time_when(sk) - elapsed;
	}

	sk_mem_reclaim(sk);

resched:
	inet_csk_reset_keepalive_timer(sk, elapsed);
out:
	spin_unlock(&sk->sk_lock.slock);
	sock_put(sk);
}

/* ------------------------------------------------------------ request sockets */

void tcp_syn_ack_timeout(const struct request_sock *req)
{
	struct net *net = sock_net((const struct sock *)req);

	__NET_INC_STATS(net, KOVRA_MIB_TCPTIMEOUTS);
}
EXPORT_SYMBOL(tcp_syn_ack_timeout);

KOVRA_END_DECLS
