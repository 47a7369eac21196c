/* TCP: the parts that are not built yet.
 *
 * TCP sockets: not built yet.  None exists, so there is no sequence
 * number to report.
 *
 * Fast Open: no listener takes cookies yet.  The key state needs no random
 * key until one does; a key that is set is kept (without a cipher, which
 * nothing would use) so that it reads back as written. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/tcp.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/inet_timewait_sock.h>
#include <kovra/percpu_counter.h>
#include <kovra/inet_hashtables.h>
#include <kovra/request_sock.h>

KOVRA_BEGIN_DECLS

u32 tcp_snd_una(const struct sock *sk)
{
	return 0;
}

struct tcp_fastopen_context __rcu *tcp_fastopen_ctx;
static DEFINE_SPINLOCK(tcp_fastopen_ctx_lock);

void tcp_fastopen_init_key_once(bool publish) {}

int tcp_fastopen_reset_cipher(void *key, unsigned int len)
{
	struct tcp_fastopen_context *ctx, *old;

	if (len != TCP_FASTOPEN_KEY_LENGTH)
		return -EINVAL;
	ctx = (struct tcp_fastopen_context *)kmalloc(sizeof(*ctx), GFP_KERNEL);
	if (!ctx)
		return -ENOMEM;
	ctx->tfm = nullptr;
	memcpy(ctx->key, key, len);

	spin_lock(&tcp_fastopen_ctx_lock);
	old = rcu_dereference_protected(tcp_fastopen_ctx, true);
	rcu_assign_pointer(tcp_fastopen_ctx, ctx);
	spin_unlock(&tcp_fastopen_ctx_lock);

	if (old)
		kfree_call_rcu(&old->rcu, offsetof(struct tcp_fastopen_context, rcu));
	return 0;
}

/* ---- Reception's neighbours not built yet.
 *
 * Metrics, Fast Open and MTU state: nothing to do.  TIME-WAIT: a closing
 * connection simply ends.  Request sockets, SYN cookies and MD5 keys do
 * not exist yet, and no reset or TIME-WAIT ACK is built for IPv4. */

void tcp_init_metrics(struct sock *sk) {}
void tcp_update_metrics(struct sock *sk) {}
void tcp_fastopen_cache_set(struct sock *sk, u16 mss, struct tcp_fastopen_cookie *cookie,
			    bool syn_lost, u8 try_exp)
{
}
void tcp_fastopen_add_skb(struct sock *sk, struct sk_buff *skb) {}

bool tcp_v4_inbound_md5_hash(const struct sock *sk, const struct sk_buff *skb)
{
	return false;
}

struct sock *cookie_v4_check(struct sock *sk, struct sk_buff *skb)
{
	return sk;
}

KOVRA_END_DECLS

/* Congestion control, loss
 * recovery, receive-window tuning, the metrics cache and SYN cookies: not
 * built yet. */
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/inet_connection_sock.h>

KOVRA_BEGIN_DECLS

void tcp_set_ca_state(struct sock *sk, u8 ca_state)
{
	inet_csk(sk)->icsk_ca_state = ca_state & 0x3f;
}

void tcp_enter_cwr(struct sock *sk) {}


void tcp_fastopen_cache_get(struct sock *sk, u16 *mss, struct tcp_fastopen_cookie *cookie,
			    int *syn_loss, unsigned long *last_syn_loss)
{
	cookie->len = 0;
	*syn_loss = 0;
	*last_syn_loss = 0;
}

u32 cookie_init_timestamp(struct request_sock *req)
{
	return tcp_time_stamp;
}

void tcp_metrics_init(void) {}

KOVRA_END_DECLS

/* ---- Later work: no peer timestamps are remembered, so none is fetched
 * and no peer is proven; SYN cookies and Fast Open are not offered (the
 * flood path never asks for a cookie sequence that it would use: it
 * answers 0 and the request is freed); loss recovery resends through the
 * retransmission timer. */
#include <kovra/ip.h>

KOVRA_BEGIN_DECLS

void tcp_fetch_timewait_stamp(struct sock *sk, struct dst_entry *dst) {}

bool tcp_peer_is_proven(struct request_sock *req, struct dst_entry *dst, bool paws_check,
			bool timestamps)
{
	return false;
}

u32 cookie_v4_init_sequence(const struct sk_buff *skb, u16 *mss)
{
	return 0;
}

struct sock *tcp_try_fastopen(struct sock *sk, struct sk_buff *skb, struct request_sock *req,
			      struct tcp_fastopen_cookie *foc, struct dst_entry *dst)
{
	foc->len = -1;
	return nullptr;
}

void tcp_simple_retransmit(struct sock *sk) {}

KOVRA_END_DECLS

/* Neighbours of the transmit path not built yet.  No loss probe is
 * scheduled, nothing is marked lost so nothing is retransmitted, and no
 * timer is deferred to the socket's release.  Loss recovery's window
 * rules are the plain formulas: the initial window is the route's or 10,
 * the current threshold keeps three quarters of the window, and the
 * window counts as limiting as congestion control would judge it. */
#include <kovra/dst.h>
#include <uapi/kovra/rtnetlink.h>

KOVRA_BEGIN_DECLS

u32 tcp_current_ssthresh(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	u32 keep = (tp->snd_cwnd >> 1) + (tp->snd_cwnd >> 2);

	if ((1 << inet_csk(sk)->icsk_ca_state) & ((1 << TCP_CA_CWR) | (1 << TCP_CA_Recovery)))
		return tp->snd_ssthresh;
	return tp->snd_ssthresh > keep ? tp->snd_ssthresh : keep;
}

u32 tcp_init_cwnd(const struct tcp_sock *tp, const struct dst_entry *dst)
{
	u32 cwnd = dst ? dst_metric_raw(dst, RTAX_INITCWND) : 0;

	if (!cwnd)
		cwnd = TCP_INIT_CWND;
	return cwnd < tp->snd_cwnd_clamp ? cwnd : tp->snd_cwnd_clamp;
}

KOVRA_END_DECLS

/* Loss recovery (congestion states, fast recovery, proportional rate
 * reduction) and tail loss probes: not built yet.  After a time-out the
 * connection stays in the Loss state until everything sent before it is
 * acknowledged, and each ACK in between resends what is marked lost; no
 * duplicate ACK starts a fast retransmit (the retransmit timer does), and
 * the window is not reduced outside a time-out.
 */
#include <kovra/tcp.h>

KOVRA_BEGIN_DECLS

void tcp_fastretrans_alert(struct sock *sk, int acked, bool is_dupack, int *ack_flag,
			   int *rexmit)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (inet_csk(sk)->icsk_ca_state != TCP_CA_Loss)
		return;
	if (!before(tp->snd_una, tp->high_seq))
		tcp_set_ca_state(sk, TCP_CA_Open);
	else
		*rexmit = 1;
}

void tcp_xmit_recovery(struct sock *sk, int rexmit)
{
	if (rexmit)
		tcp_xmit_retransmit_queue(sk);
}

void tcp_process_tlp_ack(struct sock *sk, u32 ack, int flag)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (tp->tlp_high_seq && !before(ack, tp->tlp_high_seq))
		tp->tlp_high_seq = 0;
}

void tcp_cwnd_reduction(struct sock *sk, int newly_acked_sacked, int flag) {}

/* RACK: nothing detects losses by send time yet, so nothing needs to
 * know the newest delivered send time. */
void tcp_rack_advance(struct tcp_sock *tp, const struct skb_mstamp *xmit_time, u8 sacked) {}

KOVRA_END_DECLS

#include <kovra/checksum.h>

KOVRA_BEGIN_DECLS

/* Loss recovery: not built yet.  A retransmission timeout still enters
 * the Loss state the way recovery would, so that the timer resends from
 * the first unacknowledged buffer: the window falls to one segment, the
 * threshold to half the flight, and every sent buffer not SACKed is
 * marked lost.  Nothing arms the early-retransmission event yet; should
 * it fire, it falls back to the retransmission timer. */
void tcp_enter_loss(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb;

	if (icsk->icsk_ca_state <= TCP_CA_Disorder || !after(tp->high_seq, tp->snd_una) ||
	    (icsk->icsk_ca_state == TCP_CA_Loss && !icsk->icsk_retransmits)) {
		u32 half = (tp->packets_out - (tp->sacked_out + tp->lost_out) + tp->retrans_out) >> 1;

		tp->prior_ssthresh = tp->snd_ssthresh;
		tp->snd_ssthresh = half > 2 ? half : 2;
		tp->undo_marker = tp->snd_una;
		tp->undo_retrans = tp->retrans_out ? (int)tp->retrans_out : -1;
	}
	tp->snd_cwnd = 1;
	tp->snd_cwnd_cnt = 0;
	tp->snd_cwnd_stamp = tcp_time_stamp;
	tp->retrans_out = 0;
	tp->lost_out = 0;
	tp->retransmit_skb_hint = nullptr;
	tp->lost_skb_hint = nullptr;

	skb_queue_walk(&sk->sk_write_queue, skb) {
		if (skb == sk->sk_send_head)
			break;
		TCP_SKB_CB(skb)->sacked &= (u8)~(SACKED_RETRANS | SACKED_LOST);
		if (!(TCP_SKB_CB(skb)->sacked & SACKED_ACKED)) {
			TCP_SKB_CB(skb)->sacked |= SACKED_LOST;
			tp->lost_out += (u32)tcp_skb_pcount(skb);
			tp->retransmit_high = TCP_SKB_CB(skb)->end_seq;
		}
	}
	tcp_set_ca_state(sk, TCP_CA_Loss);
	tp->high_seq = tp->snd_nxt;
}

void tcp_resume_early_retransmit(struct sock *sk)
{
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, inet_csk(sk)->icsk_rto, TCP_RTO_MAX);
}

KOVRA_END_DECLS
