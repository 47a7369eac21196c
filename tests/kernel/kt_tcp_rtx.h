/* Self-test double for retransmission and the timers: the hand-made
 * connection of kt_tcp_sock.h whose transmit records what each segment
 * carried (sequence, payload length, flags) and can answer as a congested
 * host queue would, and write-queue buffers built by hand. */
#ifndef KOVRA_TESTS_KT_TCP_RTX_H
#define KOVRA_TESTS_KT_TCP_RTX_H

#include "kt_tcp_sock.h"
#include "kt_case.h"
#include <kovra/kselftest.h>
#include <kovra/errno.h>
#include <kovra/jiffies.h>
#include <kovra/bitops.h>
#include <kovra/timer.h>

#define KR_MAX_SEGS 16

struct kr_seg {
	u32 seq;
	unsigned int len;	/* payload bytes */
	u8 flags;
};

static struct kr_seg kr_segs[KR_MAX_SEGS];
static int kr_nsegs;
/* What the double's transmit answers: 0, or a positive host-queue code. */
static int kr_xmit_result;

static int kr_queue_xmit(struct sock *sk, struct sk_buff *skb, struct flowi *fl)
{
	const struct tcphdr *th = (const struct tcphdr *)skb->data;

	if (kr_nsegs < KR_MAX_SEGS) {
		struct kr_seg *s = &kr_segs[kr_nsegs];

		s->seq = ntohl(th->seq);
		s->len = skb->len - th->doff * 4U;
		s->flags = ((const u8 *)th)[13];
	}
	kr_nsegs++;
	kfree_skb(skb);
	return kr_xmit_result;
}

static struct inet_connection_sock_af_ops kr_af_ops;

/* An established (or other state) connection, snd_una = snd_nxt = 5000,
 * MSS 536, window 65535, with the real TCP timers installed and nothing
 * recorded yet.  It is owned as by a user unless owned is false, so that
 * a timer the test arms and that expires while it runs is only deferred
 * (the tests call the handlers themselves). */
static struct sock *kr_new_owned(int state, bool owned)
{
	struct sock *sk = kt_tcp_new(state);

	if (!sk)
		return nullptr;
	kr_af_ops = kt_tcp_af_ops;
	kr_af_ops.queue_xmit = kr_queue_xmit;
	inet_csk(sk)->icsk_af_ops = &kr_af_ops;
	tcp_init_xmit_timers(sk);
	tcp_sk(sk)->snd_ssthresh = TCP_INFINITE_SSTHRESH;
	tcp_sk(sk)->undo_retrans = -1;
	kr_nsegs = 0;
	kr_xmit_result = 0;
	sk->sk_lock.owned = owned;
	return sk;
}

static struct sock *kr_new(int state)
{
	return kr_new_owned(state, true);
}

/* Stops every timer (dropping the references they held) and frees. */
static void kr_free(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);

	if (del_timer_sync(&icsk->icsk_retransmit_timer))
		__sock_put(sk);
	if (del_timer_sync(&icsk->icsk_delack_timer))
		__sock_put(sk);
	if (del_timer_sync(&sk->sk_timer))
		__sock_put(sk);
	if (test_and_clear_bit(TCP_WRITE_TIMER_DEFERRED, &tp->tsq_flags))
		__sock_put(sk);
	if (test_and_clear_bit(TCP_DELACK_TIMER_DEFERRED, &tp->tsq_flags))
		__sock_put(sk);
	icsk->icsk_pending = 0;
	sk->sk_lock.owned = false;
	kt_tcp_free(sk);
}

/* Appends a len-byte data buffer at seq to the write queue; sent buffers
 * count in snd_nxt and packets_out, an unsent one becomes the send head
 * if there is none.  Room behind the data lets later buffers be merged
 * in. */
static struct sk_buff *kr_queue(struct sock *sk, u32 seq, unsigned int len, bool sent)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb = alloc_skb_fclone(MAX_TCP_HEADER + len + 1024, GFP_KERNEL);
	u8 *data;
	unsigned int i;

	if (!skb)
		return nullptr;
	skb_reserve(skb, MAX_TCP_HEADER);
	data = (u8 *)skb_put(skb, len);
	for (i = 0; i < len; i++)
		data[i] = (u8)('a' + (seq + i) % 26);
	skb->ip_summed = CHECKSUM_PARTIAL;
	memset(skb->cb, 0, sizeof(skb->cb));
	TCP_SKB_CB(skb)->seq = seq;
	TCP_SKB_CB(skb)->end_seq = seq + len;
	TCP_SKB_CB(skb)->tcp_flags = TCPHDR_ACK;
	tcp_skb_pcount_set(skb, 1);

	__skb_queue_tail(&sk->sk_write_queue, skb);
	sk->sk_wmem_queued += (int)skb->truesize;
	tp->write_seq = seq + len;
	if (sent) {
		tp->snd_nxt = seq + len;
		tp->packets_out += 1;
		skb_mstamp_get(&skb->skb_mstamp);
	} else if (!sk->sk_send_head) {
		sk->sk_send_head = skb;
	}
	return skb;
}

static inline unsigned long kr_mib(int field)
{
	return kt_net_mib(field);
}

/* A peer's ACK for ack carrying n SACK blocks (pairs of start, end), or
 * no option at all; the option offset where the parser leaves it. */
static inline struct sk_buff *kr_sack_seg(u32 ack, const u32 *blocks, int n)
{
	u8 opts[4 + 8 * TCP_NUM_SACKS];
	unsigned int optlen = 4 + 8 * (unsigned int)n;
	struct sk_buff *skb;

	if (!n)
		return kt_tcp_seg_full(1000, ack, TCPHDR_ACK, 0, 0, 0, nullptr, 0);
	opts[0] = TCPOPT_NOP;
	opts[1] = TCPOPT_NOP;
	opts[2] = TCPOPT_SACK;
	opts[3] = (u8)(TCPOLEN_SACK_BASE + 8 * n);
	for (int i = 0; i < 2 * n; i++) {
		__be32 v = htonl(blocks[i]);

		memcpy(&opts[4 + 4 * i], &v, 4);
	}
	skb = kt_tcp_seg_full(1000, ack, TCPHDR_ACK, 0, 0, 0, opts, optlen);
	if (skb)
		TCP_SKB_CB(skb)->sacked = (u8)(sizeof(struct tcphdr) + 2);
	return skb;
}

#endif
