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

void inet_csk_destroy_sock(struct sock *sk)
{
	percpu_counter_dec(sk->sk_prot->orphan_count);
	sock_put(sk);
}

void inet_twsk_free(struct inet_timewait_sock *tw) {}

void inet_twsk_deschedule_put(struct inet_timewait_sock *tw) {}

void inet_twsk_bind_unhash(struct inet_timewait_sock *tw, struct inet_hashinfo *hashinfo) {}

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

void tcp_time_wait(struct sock *sk, int state, int timeo)
{
	tcp_done(sk);
}

struct sock *tcp_check_req(struct sock *sk, struct sk_buff *skb, struct request_sock *req,
			   bool fastopen)
{
	return nullptr;
}

int tcp_child_process(struct sock *parent, struct sock *child, struct sk_buff *skb)
{
	return 0;
}

enum tcp_tw_status tcp_timewait_state_process(struct inet_timewait_sock *tw,
					      struct sk_buff *skb, const struct tcphdr *th)
{
	sock_gen_put((struct sock *)tw);
	return TCP_TW_SUCCESS;
}

void tcp_v4_send_reset(const struct sock *sk, struct sk_buff *skb) {}

void tcp_v4_timewait_ack(struct sock *sk, struct sk_buff *skb)
{
	sock_gen_put(sk);
}

bool tcp_v4_inbound_md5_hash(const struct sock *sk, const struct sk_buff *skb)
{
	return false;
}

struct sock *cookie_v4_check(struct sock *sk, struct sk_buff *skb)
{
	return sk;
}

void inet_csk_reqsk_queue_drop_and_put(struct sock *sk, struct request_sock *req)
{
	sock_gen_put((struct sock *)req);
}


KOVRA_END_DECLS

/* Transmit path, delivery-rate sampling, congestion control, loss
 * recovery, receive-window tuning, the metrics cache and SYN cookies: not
 * built yet.  Sends are never started (nothing pushes the write queue),
 * a send MSS is the cached one, buffers are allocated and charged as the
 * transmit path would, and a sent buffer gives its memory back like any
 * socket write. */
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/inet_connection_sock.h>

KOVRA_BEGIN_DECLS

void tcp_wfree(struct sk_buff *skb)
{
	sock_wfree(skb);
}

void tcp_rate_skb_sent(struct sock *sk, struct sk_buff *skb) {}
void tcp_rate_check_app_limited(struct sock *sk) {}
void tcp_set_ca_state(struct sock *sk, u8 ca_state)
{
	inet_csk(sk)->icsk_ca_state = ca_state & 0x3f;
}

void tcp_enter_cwr(struct sock *sk) {}

unsigned int tcp_current_mss(struct sock *sk)
{
	return tcp_sk(sk)->mss_cache;
}

unsigned int tcp_send_mss(struct sock *sk, int *size_goal, int flags)
{
	unsigned int mss = tcp_current_mss(sk);

	*size_goal = (int)mss;
	return mss;
}

void tcp_push(struct sock *sk, int flags, int mss_now, int nonagle, int size_goal) {}
void tcp_push_one(struct sock *sk, unsigned int mss_now) {}
void __tcp_push_pending_frames(struct sock *sk, unsigned int cur_mss, int nonagle) {}

void sk_forced_mem_schedule(struct sock *sk, int size)
{
	int amt;

	if (!sk_has_account(sk) || size <= sk->sk_forward_alloc)
		return;
	amt = sk_mem_pages(size);
	sk->sk_forward_alloc += amt * SK_MEM_QUANTUM;
	sk->sk_prot->memory_allocated->add(amt);
}

struct sk_buff *sk_stream_alloc_skb(struct sock *sk, int size, gfp_t gfp, bool force_schedule)
{
	int room = sk->sk_prot->max_header;
	struct sk_buff *skb = alloc_skb_fclone((unsigned int)(size + room), gfp);

	if (!skb)
		return nullptr;
	if (force_schedule)
		sk_forced_mem_schedule(sk, (int)skb->truesize);
	else if (!sk_wmem_schedule(sk, (int)skb->truesize)) {
		__kfree_skb(skb);
		return nullptr;
	}
	skb_reserve(skb, room);
	return skb;
}

void tcp_mtup_init(struct sock *sk) {}

unsigned int tcp_sync_mss(struct sock *sk, u32 pmtu)
{
	return tcp_sk(sk)->mss_cache;
}

int __tcp_mtu_to_mss(struct sock *sk, int pmtu)
{
	int mss = pmtu - (int)sizeof(struct tcphdr) - (int)inet_csk(sk)->icsk_af_ops->net_header_len;

	return mss < 48 ? 48 : mss;
}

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
void tcp_tasklet_init(void) {}

void inet_csk_listen_stop(struct sock *sk) {}

KOVRA_END_DECLS

/* Loss recovery (congestion states, fast recovery, proportional rate
 * reduction) and tail loss probes: not built yet.  After a time-out the
 * connection stays in the Loss state until everything sent before it is
 * acknowledged, and each ACK in between resends what is marked lost; no
 * duplicate ACK starts a fast retransmit (the retransmit timer does), and
 * the window is not reduced outside a time-out.
 *
 * Trimming acknowledged bytes off a buffer's head and restarting the
 * window after idle (interim until txp lands): a buffer stays queued
 * whole until all of it is acknowledged, and the window is kept.
 * Scheduling a loss probe and walking the retransmit queue (interim until
 * rtx lands): no probe is scheduled and nothing is resent from here. */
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

int tcp_trim_head(struct sock *sk, struct sk_buff *skb, u32 len)
{
	return -ENOMEM;
}

void tcp_cwnd_restart(struct sock *sk, s32 delta) {}

bool tcp_schedule_loss_probe(struct sock *sk)
{
	return false;
}

void tcp_xmit_retransmit_queue(struct sock *sk) {}

KOVRA_END_DECLS
