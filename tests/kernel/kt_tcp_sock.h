/* Self-test double of a TCP connection: a hand-made socket that no table
 * holds, whose address family "sends" by counting the segments handed to
 * queue_xmit, and segments built by hand for it. */
#ifndef KOVRA_TESTS_KT_TCP_SOCK_H
#define KOVRA_TESTS_KT_TCP_SOCK_H

#include <kovra/tcp.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/timer.h>
#include <kovra/byteorder.h>

/* Segments the double's queue_xmit saw, and the flags of the last one. */
static int kt_tcp_xmits;
static u8 kt_tcp_last_flags;

static int kt_tcp_queue_xmit(struct sock *sk, struct sk_buff *skb, struct flowi *fl)
{
	kt_tcp_xmits++;
	kt_tcp_last_flags = TCP_SKB_CB(skb)->tcp_flags;
	kfree_skb(skb);
	return 0;
}

static void kt_tcp_send_check(struct sock *sk, struct sk_buff *skb) {}

static int kt_tcp_rebuild_header(struct sock *sk)
{
	return 0;
}

static void kt_tcp_rx_dst_set(struct sock *sk, const struct sk_buff *skb) {}

/* Connection requests a listener passed on, and what they answer. */
static int kt_tcp_conn_requests;
static int kt_tcp_conn_request_result;

static int kt_tcp_conn_request(struct sock *sk, struct sk_buff *skb)
{
	kt_tcp_conn_requests++;
	return kt_tcp_conn_request_result;
}

static struct inet_connection_sock_af_ops kt_tcp_af_ops;
static struct proto kt_tcp_proto;

static void kt_tcp_noop(struct sock *sk) {}
static void kt_tcp_unhash(struct sock *sk) {}
static void kt_tcp_timer(unsigned long data) {}

static inline unsigned long kt_net_mib(int field)
{
	return snmp_fold_field(init_net.mib.net_statistics, field);
}

static inline unsigned long kt_tcp_mib(int field)
{
	return snmp_fold_field(init_net.mib.tcp_statistics, field);
}

/* An unhashed socket in state with rcv_nxt 1000 and snd_una = snd_nxt
 * 5000, SACK negotiated, reordering 3, nothing charged to any memory
 * pool. */
static struct sock *kt_tcp_new(int state)
{
	struct sock *sk = (struct sock *)kzalloc(sizeof(struct tcp_sock), GFP_KERNEL);
	struct inet_connection_sock *icsk;
	struct tcp_sock *tp;

	if (!sk)
		return nullptr;
	kt_tcp_af_ops.queue_xmit = kt_tcp_queue_xmit;
	kt_tcp_af_ops.send_check = kt_tcp_send_check;
	kt_tcp_af_ops.rebuild_header = kt_tcp_rebuild_header;
	kt_tcp_af_ops.sk_rx_dst_set = kt_tcp_rx_dst_set;
	kt_tcp_af_ops.conn_request = kt_tcp_conn_request;
	kt_tcp_af_ops.net_header_len = 20;
	kt_tcp_proto.unhash = kt_tcp_unhash;
	kt_tcp_proto.obj_size = sizeof(struct tcp_sock);
	kt_tcp_proto.max_header = 320;

	icsk = inet_csk(sk);
	tp = tcp_sk(sk);
	sk->sk_prot = sk->sk_prot_creator = &kt_tcp_proto;
	sock_net_set(sk, &init_net);
	sk->sk_family = AF_INET;
	sk->sk_state = TCP_CLOSE;
	sk->sk_refcnt.set(1);
	sk->sk_wmem_alloc.set(1);
	spin_lock_init(&sk->sk_lock.slock);
	init_waitqueue_head(&sk->sk_lock.wq);
	skb_queue_head_init(&sk->sk_receive_queue);
	skb_queue_head_init(&sk->sk_write_queue);
	skb_queue_head_init(&sk->sk_error_queue);
	sk->sk_rcvbuf = 87380;
	sk->sk_sndbuf = 16384;
	sk->sk_allocation = GFP_ATOMIC;
	sk->sk_state_change = kt_tcp_noop;
	sk->sk_data_ready = kt_tcp_noop;
	sk->sk_write_space = kt_tcp_noop;
	sk->sk_error_report = kt_tcp_noop;
	sk->sk_backlog_rcv = tcp_v4_do_rcv;
	setup_timer(&sk->sk_timer, kt_tcp_timer, 0);
	setup_timer(&icsk->icsk_retransmit_timer, kt_tcp_timer, 0);
	setup_timer(&icsk->icsk_delack_timer, kt_tcp_timer, 0);

	icsk->icsk_af_ops = &kt_tcp_af_ops;
	icsk->icsk_rto = HZ;
	icsk->icsk_ack.rcv_mss = 536;
	icsk->icsk_pmtu_cookie = 1500;

	tp->out_of_order_queue = RB_ROOT;
	skb_queue_head_init(&tp->ucopy.prequeue);
	tp->rcv_nxt = tp->rcv_wup = tp->copied_seq = 1000;
	tp->rcv_wnd = 65535;
	tp->window_clamp = 65535;
	tp->rcv_ssthresh = 65535;
	tp->snd_una = tp->snd_nxt = tp->write_seq = tp->snd_wl1 = 5000;
	tp->snd_wnd = tp->max_window = 65535;
	tp->mss_cache = 536;
	tp->advmss = 536;
	tp->tcp_header_len = sizeof(struct tcphdr);
	tp->snd_cwnd = 10;
	/* As every new socket starts: a duplicate ACK alone is no loss. */
	tp->reordering = 3;
	tp->rx_opt.sack_ok = TCP_SACK_SEEN;
	tp->rx_opt.mss_clamp = 536;
	/* Through the state change, so that the connection counts stay true. */
	if (state == TCP_ESTABLISHED)
		tcp_set_state(sk, TCP_ESTABLISHED);
	else
		sk->sk_state = (unsigned char)state;
	return sk;
}

static void kt_tcp_free(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (sk->sk_state == TCP_ESTABLISHED)
		TCP_DEC_STATS(sock_net(sk), TCP_MIB_CURRESTAB);
	skb_queue_purge(&sk->sk_receive_queue);
	skb_queue_purge(&sk->sk_write_queue);
	skb_queue_purge(&tp->ucopy.prequeue);
	skb_rbtree_purge(&tp->out_of_order_queue);
	del_timer_sync(&sk->sk_timer);
	del_timer_sync(&inet_csk(sk)->icsk_retransmit_timer);
	del_timer_sync(&inet_csk(sk)->icsk_delack_timer);
	kfree(sk);
}

/* A segment as tcp_v4_rcv leaves it: data at the TCP header, the control
 * block filled.  headroom is spent in front so that a test can make
 * buffers whose true size dwarfs their payload, tailroom lets later data
 * be copied in behind; opts are option bytes (a multiple of 4). */
static struct sk_buff *kt_tcp_seg_full(u32 seq, u32 ack, u8 flags, unsigned int len,
				       unsigned int headroom, unsigned int tailroom, const u8 *opts,
				       unsigned int optlen)
{
	unsigned int hlen = (unsigned int)sizeof(struct tcphdr) + optlen;
	struct sk_buff *skb = alloc_skb(headroom + 128 + hlen + len + tailroom, GFP_KERNEL);
	struct tcphdr *th;
	u8 *data;
	unsigned int i;

	if (!skb)
		return nullptr;
	skb_reserve(skb, (int)(headroom + 128));
	th = (struct tcphdr *)skb_put(skb, hlen);
	memset(th, 0, hlen);
	th->source = htons(80);
	th->dest = htons(40000);
	th->seq = htonl(seq);
	th->ack_seq = htonl(ack);
	th->doff = (u16)(hlen / 4);
	((u8 *)th)[13] = flags;
	th->window = htons(65535);
	if (optlen)
		memcpy(th + 1, opts, optlen);
	data = (u8 *)skb_put(skb, len);
	for (i = 0; i < len; i++)
		data[i] = (u8)('a' + (seq + i) % 26);
	skb_reset_transport_header(skb);
	skb->ip_summed = CHECKSUM_UNNECESSARY;

	memset(skb->cb, 0, sizeof(skb->cb));
	TCP_SKB_CB(skb)->seq = seq;
	TCP_SKB_CB(skb)->end_seq = seq + len + ((flags & TCPHDR_SYN) ? 1 : 0) +
				   ((flags & TCPHDR_FIN) ? 1 : 0);
	TCP_SKB_CB(skb)->ack_seq = ack;
	TCP_SKB_CB(skb)->tcp_flags = flags;
	return skb;
}

static inline struct sk_buff *kt_tcp_seg(u32 seq, u8 flags, unsigned int len)
{
	return kt_tcp_seg_full(seq, 5000, flags, len, 0, 0, nullptr, 0);
}

#endif
