/* TCP: the parts that are not built yet.
 *
 * TCP sockets: not built yet.  None exists, so there is no sequence
 * number to report.
 *
 * Congestion control: not built yet.  No algorithm is registered, so no
 * key has a name and no name has a key, the default's name and both lists
 * are empty, and naming any algorithm fails with -ENOENT.
 *
 * Congestion control of a socket: not built yet (see above); a new
 * socket keeps no module and runs the built-in window rules.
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

u32 tcp_snd_una(const struct sock *sk)
{
	return 0;
}

char *tcp_ca_get_name_by_key(u32 key, char *buffer)
{
	return nullptr;
}

u32 tcp_ca_get_key_by_name(const char *name, bool *ecn_ca)
{
	*ecn_ca = false;
	return TCP_CA_UNSPEC;
}

void tcp_get_default_congestion_control(char *name)
{
	name[0] = 0;
}

int tcp_set_default_congestion_control(const char *name)
{
	return -ENOENT;
}

void tcp_get_available_congestion_control(char *buf, size_t maxlen)
{
	if (maxlen)
		buf[0] = 0;
}

void tcp_get_allowed_congestion_control(char *buf, size_t maxlen)
{
	if (maxlen)
		buf[0] = 0;
}

int tcp_set_allowed_congestion_control(char *val)
{
	/* Only the empty list names no unknown algorithm. */
	for (const char *p = val; *p; p++)
		if (*p != ' ' && *p != '\t' && *p != '\n')
			return -ENOENT;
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

void tcp_assign_congestion_control(struct sock *sk) {}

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
 * ACK processing: the acknowledgement is classified (old, acceptable,
 * beyond what was sent) and snd_una advances, so that connections can
 * still open and close; no scoreboard, RTT or congestion state exists.
 * The receive window and ACK scheduling: an arrival only marks that an ACK
 * is due; none is sent from here yet.  Congestion control,
 * metrics, pacing, ECN marks, Fast Open and MTU state: nothing to do.
 * TIME-WAIT: a closing
 * connection simply ends.  Request sockets, SYN cookies and MD5 keys do
 * not exist yet, and no reset or TIME-WAIT ACK is built for IPv4. */

int tcp_ack(struct sock *sk, const struct sk_buff *skb, int flag)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 ack = TCP_SKB_CB(skb)->ack_seq;

	if (before(ack, tp->snd_una))
		return 0;
	if (after(ack, tp->snd_nxt))
		return -1;
	tp->snd_una = ack;
	return 1;
}

void tcp_send_dupack(struct sock *sk, const struct sk_buff *skb) {}

void tcp_event_data_recv(struct sock *sk, struct sk_buff *skb)
{
	inet_csk_schedule_ack(sk);
}

void __tcp_ack_snd_check(struct sock *sk, int ofo_possible) {}

void tcp_grow_window(struct sock *sk, const struct sk_buff *skb) {}
void tcp_clamp_window(struct sock *sk) {}
void tcp_init_buffer_space(struct sock *sk) {}
void __tcp_ecn_check_ce(struct tcp_sock *tp, const struct sk_buff *skb) {}
void tcp_synack_rtt_meas(struct sock *sk, struct request_sock *req) {}
void tcp_rearm_rto(struct sock *sk) {}
void tcp_check_space(struct sock *sk) {}
void tcp_update_pacing_rate(struct sock *sk) {}
void tcp_init_congestion_control(struct sock *sk) {}
void tcp_init_metrics(struct sock *sk) {}
void tcp_update_metrics(struct sock *sk) {}
void tcp_fastopen_cache_set(struct sock *sk, u16 mss, struct tcp_fastopen_cookie *cookie,
			    bool syn_lost, u8 try_exp)
{
}
void tcp_fastopen_add_skb(struct sock *sk, struct sk_buff *skb) {}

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
void tcp_ca_event(struct sock *sk, enum tcp_ca_event event) {}

bool tcp_ca_needs_ecn(const struct sock *sk)
{
	return false;
}

void tcp_ca_dst_init(struct sock *sk, const struct dst_entry *dst) {}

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

void tcp_rcv_space_adjust(struct sock *sk) {}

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

/* ---- Interim until the transmit path lands (txp): what retransmission
 * and the probes call of it.  Nothing is pushed from here; a buffer is
 * split never (-ENOMEM, which the callers survive) but trimmed when its
 * data is linear; segment counts and the flight counters stay true. */
#include <kovra/checksum.h>

KOVRA_BEGIN_DECLS

int tcp_fragment(struct sock *sk, struct sk_buff *skb, u32 len, unsigned int mss_now, gfp_t gfp)
{
	return -ENOMEM;
}

int tcp_trim_head(struct sock *sk, struct sk_buff *skb, u32 len)
{
	if (skb_is_nonlinear(skb) || skb_cloned(skb) || len >= skb->len)
		return -ENOMEM;
	skb_pull(skb, len);
	TCP_SKB_CB(skb)->seq += len;
	skb->ip_summed = CHECKSUM_PARTIAL;
	if (tcp_skb_pcount(skb) > 1)
		tcp_init_tso_segs(skb, TCP_SKB_CB(skb)->tcp_gso_size);
	return 0;
}

bool tcp_write_xmit(struct sock *sk, unsigned int mss_now, int nonagle, int push_one, gfp_t gfp)
{
	return false;
}

bool tcp_may_send_now(struct sock *sk)
{
	return false;
}

int tcp_init_tso_segs(struct sk_buff *skb, unsigned int mss_now)
{
	if (!mss_now || skb->len <= mss_now) {
		tcp_skb_pcount_set(skb, 1);
		TCP_SKB_CB(skb)->tcp_gso_size = 0;
	} else {
		tcp_skb_pcount_set(skb, (int)((skb->len + mss_now - 1) / mss_now));
		TCP_SKB_CB(skb)->tcp_gso_size = (u16)mss_now;
	}
	return tcp_skb_pcount(skb);
}

u32 tcp_tso_segs(struct sock *sk, unsigned int mss_now)
{
	/* As the transmit path would: no more than the device takes. */
	return sk->sk_gso_max_segs;
}

bool tcp_small_queue_check(struct sock *sk, const struct sk_buff *skb, unsigned int factor)
{
	return false;
}

void tcp_event_new_data_sent(struct sock *sk, const struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);

	sk->sk_send_head = skb_queue_is_last(&sk->sk_write_queue, skb) ? nullptr : skb->next;
	tp->snd_nxt = TCP_SKB_CB(skb)->end_seq;
	tp->packets_out += (u32)tcp_skb_pcount(skb);
}

void tcp_adjust_pcount(struct sock *sk, const struct sk_buff *skb, int decr)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const u8 sacked = TCP_SKB_CB(skb)->sacked;

	tp->packets_out -= (u32)decr;
	if (sacked & SACKED_ACKED)
		tp->sacked_out -= (u32)decr;
	if (sacked & SACKED_RETRANS)
		tp->retrans_out -= (u32)decr;
	if (sacked & SACKED_LOST)
		tp->lost_out -= (u32)decr;
}

int tcp_mtu_to_mss(struct sock *sk, int pmtu)
{
	return __tcp_mtu_to_mss(sk, pmtu);
}

int tcp_mss_to_mtu(struct sock *sk, int mss)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);

	return mss + tcp_sk(sk)->tcp_header_len + icsk->icsk_ext_hdr_len +
	       icsk->icsk_af_ops->net_header_len;
}

/* Interim until conn lands: the request's own resend operation. */
int inet_rtx_syn_ack(const struct sock *parent, struct request_sock *req)
{
	int err = req->rsk_ops->rtx_syn_ack(parent, req);

	if (!err)
		req->num_retrans++;
	return err;
}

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
