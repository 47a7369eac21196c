/* TCP: the parts that are not built yet.
 *
 * TCP sockets: not built yet.  None exists, so there is no keepalive
 * timer to start or stop and no sequence number to report.
 *
 * Timers: not built yet.  Nothing arms them, so a new socket has none to
 * set up.
 *
 * Connection sockets: not built yet.  Without them no socket has timers
 * running, and the only socket that can be destroyed is one whose
 * insertion failed: it drops its orphan count and its last reference.
 *
 * TIME-WAIT sockets: not built yet.  None is ever created, so there is
 * none to free, stop or take off a bind bucket.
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

void tcp_set_keepalive(struct sock *sk, int val) {}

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

void tcp_init_xmit_timers(struct sock *sk) {}

void inet_csk_clear_xmit_timers(struct sock *sk) {}

/* ---- Reception's neighbours not built yet.
 *
 * Metrics, Fast Open and MTU state: nothing to do.  Timers that have no handlers yet are not armed.  TIME-WAIT: a closing
 * connection simply ends.  Request sockets, SYN cookies and MD5 keys do
 * not exist yet, and no reset or TIME-WAIT ACK is built for IPv4. */

void tcp_init_metrics(struct sock *sk) {}
void tcp_update_metrics(struct sock *sk) {}
void tcp_fastopen_cache_set(struct sock *sk, u16 mss, struct tcp_fastopen_cookie *cookie,
			    bool syn_lost, u8 try_exp)
{
}
void tcp_fastopen_add_skb(struct sock *sk, struct sk_buff *skb) {}

int __tcp_retransmit_skb(struct sock *sk, struct sk_buff *skb, int segs)
{
	return -EBUSY;
}

void inet_csk_reset_keepalive_timer(struct sock *sk, unsigned long timeout) {}
void inet_csk_reset_xmit_timer(struct sock *sk, int what, unsigned long when,
			       unsigned long max_when)
{
}

bool tcp_v4_inbound_md5_hash(const struct sock *sk, const struct sk_buff *skb)
{
	return false;
}

struct sock *cookie_v4_check(struct sock *sk, struct sk_buff *skb)
{
	return sk;
}

KOVRA_END_DECLS

/* Delivery-rate sampling, congestion control, loss
 * recovery, receive-window tuning, the metrics cache and SYN cookies: not
 * built yet. */
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/inet_connection_sock.h>

KOVRA_BEGIN_DECLS

void tcp_rate_skb_sent(struct sock *sk, struct sk_buff *skb) {}
void tcp_rate_check_app_limited(struct sock *sk) {}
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

/* ---- Interim until the other TCP engineers land (rtx). */
#include <kovra/route.h>
#include <kovra/dst.h>

KOVRA_BEGIN_DECLS

/* interim until rtx lands */
void tcp_retransmit_timer(struct sock *sk) {}

/* interim until rtx lands */
void tcp_syn_ack_timeout(const struct request_sock *req) {}

KOVRA_END_DECLS

/* ---- Later work: no peer timestamps are remembered, so none is fetched
 * and no peer is proven; SYN cookies and Fast Open are not offered (the
 * flood path never asks for a cookie sequence that it would use: it
 * answers 0 and the request is freed); loss recovery resends through the
 * retransmission timer; TCP-level socket options are not offered yet. */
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

int tcp_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
		   unsigned int optlen)
{
	if (level != IPPROTO_TCP)
		return inet_csk(sk)->icsk_af_ops->setsockopt(sk, level, optname, optval, optlen);
	return -ENOPROTOOPT;
}

int tcp_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
		   int __user *optlen)
{
	if (level != IPPROTO_TCP)
		return inet_csk(sk)->icsk_af_ops->getsockopt(sk, level, optname, optval, optlen);
	return -ENOPROTOOPT;
}

int compat_tcp_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
			  unsigned int optlen)
{
	return tcp_setsockopt(sk, level, optname, optval, optlen);
}

int compat_tcp_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
			  int __user *optlen)
{
	return tcp_getsockopt(sk, level, optname, optval, optlen);
}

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

/* interim until rtx lands */
bool tcp_schedule_loss_probe(struct sock *sk)
{
	return false;
}

/* interim until rtx lands */
void tcp_xmit_retransmit_queue(struct sock *sk) {}

/* interim until rtx lands */
void tcp_write_timer_handler(struct sock *sk) {}

/* interim until rtx lands */
void tcp_delack_timer_handler(struct sock *sk) {}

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

KOVRA_END_DECLS
