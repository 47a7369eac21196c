/* The TCP transmit path on hand-made connected sockets whose address
 * family records each segment instead of sending it: Nagle and corking,
 * the congestion and receive windows, buffer splitting and trimming, TCP
 * small queues and their tasklet, the MSS of a path MTU, path-MTU probes
 * and the window restart after idleness. */
#include <kovra/kselftest.h>
#include "kt_in_task.h"
#include "kt_tcp_sock.h"
#include <kovra/tcp.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/bitops.h>
#include <kovra/bottom_half.h>
#include <kovra/delay.h>
#include <kovra/jiffies.h>
#include <kovra/net_namespace.h>
#include <kovra/errno.h>
#include <kovra/socket.h>
#include <kovra/uio.h>
#include <uapi/kovra/snmp.h>

/* ------------------------------------------------------------ fixture */

#define TXP_MAX_SEGS 16

struct txp_seg {
	u32 seq;
	unsigned int len;	/* payload bytes */
	u8 flags;
};

static struct txp_seg txp_segs[TXP_MAX_SEGS];
static int txp_nsegs;
/* With txp_hold, transmitted segments stay "in the device" until
 * txp_release frees them. */
static bool txp_hold;
static struct sk_buff_head txp_held;

static int txp_queue_xmit(struct sock *sk, struct sk_buff *skb, struct flowi *fl)
{
	const struct tcphdr *th = (const struct tcphdr *)skb->data;

	if (txp_nsegs < TXP_MAX_SEGS) {
		struct txp_seg *s = &txp_segs[txp_nsegs];

		s->seq = ntohl(th->seq);
		s->len = skb->len - th->doff * 4U;
		s->flags = ((const u8 *)th)[13];
	}
	txp_nsegs++;
	if (txp_hold)
		skb_queue_tail(&txp_held, skb);
	else
		kfree_skb(skb);
	return 0;
}

static void txp_send_check(struct sock *sk, struct sk_buff *skb) {}

static const struct inet_connection_sock_af_ops txp_af_ops = {
	.queue_xmit = txp_queue_xmit,
	.send_check = txp_send_check,
	.net_header_len = 20,
};

/* An established socket at snd_una 5000 sending mss-byte segments, with
 * a window of 10 and room for large TSO packets. */
static struct sock *txp_sock(u32 mss)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	struct tcp_sock *tp;

	if (!sk)
		return nullptr;
	tp = tcp_sk(sk);
	inet_csk(sk)->icsk_af_ops = &txp_af_ops;
	sk->sk_gso_max_segs = 64;
	sk->sk_gso_max_size = 65536;
	sk->sk_pacing_rate = ~0U;
	tp->mss_cache = mss;
	tp->rx_opt.mss_clamp = 1460;
	tp->snd_up = tp->snd_una;
	tp->snd_cwnd_clamp = ~0U;
	tp->snd_ssthresh = TCP_INFINITE_SSTHRESH;
	tp->reordering = 3;
	tp->lsndtime = tcp_time_stamp - 10;
	kt_tcp_proto.release_cb = tcp_release_cb;
	txp_nsegs = 0;
	txp_hold = false;
	skb_queue_head_init(&txp_held);
	return sk;
}

static void txp_free(struct sock *sk)
{
	sk->sk_send_head = nullptr;
	kt_tcp_free(sk);
}

/* Queues len bytes (the byte at sequence s holds (u8)s) as an unsent
 * buffer; FIN in extra makes it the last of the stream. */
static struct sk_buff *txp_queue(struct sock *sk, unsigned int len, u8 extra)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb = sk_stream_alloc_skb(sk, (int)len, GFP_KERNEL, true);
	u8 *p;
	unsigned int i;

	if (!skb)
		return nullptr;
	p = (u8 *)skb_put(skb, len);
	for (i = 0; i < len; i++)
		p[i] = (u8)(tp->write_seq + i);
	skb->ip_summed = CHECKSUM_PARTIAL;
	TCP_SKB_CB(skb)->seq = tp->write_seq;
	TCP_SKB_CB(skb)->end_seq = tp->write_seq + len + ((extra & TCPHDR_FIN) ? 1 : 0);
	TCP_SKB_CB(skb)->tcp_flags = (u8)(TCPHDR_ACK | extra);
	TCP_SKB_CB(skb)->sacked = 0;
	tcp_skb_pcount_set(skb, 0);
	__skb_queue_tail(&sk->sk_write_queue, skb);
	if (!sk->sk_send_head)
		sk->sk_send_head = skb;
	sk->sk_wmem_queued += (int)skb->truesize;
	tp->write_seq = TCP_SKB_CB(skb)->end_seq;
	return skb;
}

/* Everything sent so far is acknowledged. */
static void txp_ack_all(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);

	tp->snd_una = tp->snd_up = tp->snd_nxt;
	tp->packets_out = 0;
}

/* ------------------------------------------------------------ Nagle */

KSELFTEST(tcp_xmit_nagle_holds_small_segment)
{
	struct sock *sk = txp_sock(536);
	struct tcp_sock *tp;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);

	/* Nothing in flight: a small segment goes at once. */
	txp_queue(sk, 100, 0);
	__tcp_push_pending_frames(sk, 536, 0);
	KT_EXPECT_EQ(txp_nsegs, 1);
	KT_EXPECT_EQ(tp->snd_sml, 5100u);

	/* With it unacknowledged, a second small one waits. */
	txp_queue(sk, 100, 0);
	__tcp_push_pending_frames(sk, 536, 0);
	KT_EXPECT_EQ(txp_nsegs, 1);
	KT_EXPECT(!tcp_may_send_now(sk));

	/* TCP_NODELAY sends it. */
	__tcp_push_pending_frames(sk, 536, TCP_NAGLE_OFF);
	KT_EXPECT_EQ(txp_nsegs, 2);
	KT_EXPECT_EQ(txp_segs[1].seq, 5100u);
	KT_EXPECT_EQ(txp_segs[1].len, 100u);

	/* Corked, a small segment waits even with nothing in flight; the
	 * push bit sends it. */
	txp_ack_all(sk);
	txp_queue(sk, 100, 0);
	__tcp_push_pending_frames(sk, 536, TCP_NAGLE_CORK);
	KT_EXPECT_EQ(txp_nsegs, 2);
	__tcp_push_pending_frames(sk, 536, TCP_NAGLE_PUSH);
	KT_EXPECT_EQ(txp_nsegs, 3);
	KT_EXPECT_EQ(txp_segs[2].flags & TCPHDR_ACK, TCPHDR_ACK);
	KT_EXPECT_EQ(tp->snd_nxt, 5300u);
	txp_free(sk);
}

/* ------------------------------------------------------------ windows */

struct txp_cwnd_case {
	u32 cwnd;
	u32 in_flight;		/* packets already out */
	int bufs;		/* 536-byte buffers queued */
	bool fin_only;		/* then a FIN without data */
	int push_one;
	int expect_sent;
};

/* cwnd 2 lets two of three go; a full window sends nothing; a lone FIN
 * and a loss probe go past a full window; push_one sends one buffer. */
static const struct txp_cwnd_case txp_cwnd_cases[] = {
	{ 2, 0, 3, false, 0, 2 },
	{ 3, 3, 2, false, 0, 0 },
	{ 2, 2, 0, true, 0, 1 },
	{ 2, 2, 2, false, 2, 1 },
	{ 10, 0, 3, false, 1, 1 },
};

KSELFTEST(tcp_xmit_congestion_window)
{
	for (const struct txp_cwnd_case &c : txp_cwnd_cases) {
		struct sock *sk = txp_sock(536);
		struct tcp_sock *tp;
		bool probe;
		int i;

		if (!KT_EXPECT(sk))
			return;
		tp = tcp_sk(sk);
		tp->snd_cwnd = c.cwnd;
		tp->packets_out = c.in_flight;
		for (i = 0; i < c.bufs; i++)
			txp_queue(sk, 536, 0);
		if (c.fin_only)
			txp_queue(sk, 0, TCPHDR_FIN);

		probe = tcp_write_xmit(sk, 536, TCP_NAGLE_OFF, c.push_one, GFP_ATOMIC);
		KT_EXPECT_EQ(txp_nsegs, c.expect_sent);
		KT_EXPECT_EQ(tp->packets_out, c.in_flight + (u32)c.expect_sent);
		/* Packets are out: the ACK clock goes on, no probe needed. */
		KT_EXPECT(!probe);
		if (c.fin_only)
			KT_EXPECT(txp_segs[0].flags & TCPHDR_FIN);
		txp_free(sk);
	}
}

KSELFTEST(tcp_xmit_receive_window)
{
	struct sock *sk = txp_sock(536);
	struct tcp_sock *tp;
	struct sk_buff *skb, *rest;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	tp->snd_wnd = 1000;
	skb = txp_queue(sk, 3000, 0);

	KT_EXPECT(!tcp_write_xmit(sk, 536, TCP_NAGLE_OFF, 0, GFP_ATOMIC));
	/* One TSO packet of exactly the window: two segments. */
	KT_EXPECT_EQ(txp_nsegs, 1);
	KT_EXPECT_EQ(txp_segs[0].seq, 5000u);
	KT_EXPECT_EQ(txp_segs[0].len, 1000u);
	KT_EXPECT_EQ(tp->snd_nxt, 6000u);
	KT_EXPECT_EQ(tp->packets_out, 2u);
	KT_EXPECT_EQ(tcp_skb_pcount(skb), 2);
	rest = sk->sk_send_head;
	if (KT_EXPECT(rest && rest != skb)) {
		KT_EXPECT_EQ(TCP_SKB_CB(rest)->seq, 6000u);
		KT_EXPECT_EQ(rest->len, 2000u);
		KT_EXPECT_EQ(rest->data[0], (u8)6000);
	}

	/* The window closed and nothing is in flight: the caller must probe. */
	txp_ack_all(sk);
	tp->snd_wnd = 0;
	KT_EXPECT(tcp_write_xmit(sk, 536, TCP_NAGLE_OFF, 0, GFP_ATOMIC));
	KT_EXPECT_EQ(txp_nsegs, 1);
	txp_free(sk);
}

/* TSO deferral: a writer that sent in this very tick waits for a window
 * worth a large packet, unless the buffer ends the stream; one that has
 * been quiet sends what fits (two segments of the window here). */
struct txp_defer_case {
	bool sent_this_tick;
	u8 extra;
	unsigned int expect_len;
};

static const struct txp_defer_case txp_defer_cases[] = {
	{ true, 0, 0 },
	{ false, 0, 1072 },
	{ true, TCPHDR_FIN, 1072 },
};

KSELFTEST(tcp_xmit_tso_deferral)
{
	for (const struct txp_defer_case &c : txp_defer_cases) {
		struct sock *sk = txp_sock(536);
		struct tcp_sock *tp;

		if (!KT_EXPECT(sk))
			return;
		tp = tcp_sk(sk);
		tp->packets_out = 8;	/* two of ten segments of window left */
		/* "This tick" must hold however long the call takes: a stamp
		 * ahead of the clock is never a quiet writer's. */
		tp->lsndtime = c.sent_this_tick ? tcp_time_stamp + HZ : tcp_time_stamp - 10;
		txp_queue(sk, 3000, c.extra);
		KT_EXPECT(!tcp_write_xmit(sk, 536, TCP_NAGLE_OFF, 0, GFP_ATOMIC));
		if (!c.expect_len) {
			KT_EXPECT_EQ(txp_nsegs, 0);
			KT_EXPECT(sk->sk_send_head);
		} else if (KT_EXPECT_EQ(txp_nsegs, 1)) {
			KT_EXPECT_EQ(txp_segs[0].len, c.expect_len);
			KT_EXPECT_EQ(tp->packets_out, 10u);
		}
		txp_free(sk);
	}
}

/* ------------------------------------------------------------ splitting */

struct txp_frag_case {
	unsigned int size, len, mss;
	u8 flags;
	int left_pcount, right_pcount;
};

static const struct txp_frag_case txp_frag_cases[] = {
	{ 1500, 1000, 536, TCPHDR_ACK | TCPHDR_PSH | TCPHDR_FIN, 2, 1 },
	{ 1500, 536, 536, TCPHDR_ACK | TCPHDR_PSH, 1, 2 },
	{ 100, 40, 536, TCPHDR_ACK | TCPHDR_FIN, 1, 1 },
};

KSELFTEST(tcp_xmit_fragment_splits_exactly)
{
	for (const struct txp_frag_case &c : txp_frag_cases) {
		struct sock *sk = txp_sock(c.mss);
		struct sk_buff *skb, *right;
		u32 end;

		if (!KT_EXPECT(sk))
			return;
		skb = txp_queue(sk, c.size, (u8)(c.flags & ~TCPHDR_ACK));
		TCP_SKB_CB(skb)->eor = 1;
		end = TCP_SKB_CB(skb)->end_seq;

		KT_EXPECT_EQ(tcp_fragment(sk, skb, c.len, c.mss, GFP_KERNEL), 0);
		right = skb->next;
		if (!KT_EXPECT(right != (struct sk_buff *)&sk->sk_write_queue)) {
			txp_free(sk);
			return;
		}
		KT_EXPECT_EQ(TCP_SKB_CB(skb)->seq, 5000u);
		KT_EXPECT_EQ(TCP_SKB_CB(skb)->end_seq, 5000u + c.len);
		KT_EXPECT_EQ(TCP_SKB_CB(right)->seq, 5000u + c.len);
		KT_EXPECT_EQ(TCP_SKB_CB(right)->end_seq, end);
		KT_EXPECT_EQ(skb->len, c.len);
		KT_EXPECT_EQ(right->len, c.size - c.len);
		KT_EXPECT_EQ(right->data[0], (u8)(5000u + c.len));
		KT_EXPECT_EQ(skb->data[c.len - 1], (u8)(5000u + c.len - 1));
		/* PSH and FIN only on the tail, with the record mark. */
		KT_EXPECT_EQ(TCP_SKB_CB(skb)->tcp_flags, TCPHDR_ACK);
		KT_EXPECT_EQ(TCP_SKB_CB(right)->tcp_flags, c.flags);
		KT_EXPECT_EQ(TCP_SKB_CB(skb)->eor, 0);
		KT_EXPECT_EQ(TCP_SKB_CB(right)->eor, 1);
		KT_EXPECT_EQ(tcp_skb_pcount(skb), c.left_pcount);
		KT_EXPECT_EQ(tcp_skb_pcount(right), c.right_pcount);
		KT_EXPECT(sk->sk_send_head == skb);
		txp_free(sk);
	}
}

KSELFTEST(tcp_xmit_fragment_of_sent_buffer_counts_segments)
{
	struct sock *sk = txp_sock(536);
	struct tcp_sock *tp;
	struct sk_buff *skb;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	/* A one-segment buffer that was sent, now cut into two (the MSS
	 * shrank): one more packet is out. */
	skb = txp_queue(sk, 500, 0);
	tcp_skb_pcount_set(skb, 1);
	tcp_event_new_data_sent(sk, skb);
	KT_EXPECT_EQ(tp->packets_out, 1u);
	KT_EXPECT_EQ(tcp_fragment(sk, skb, 300, 300, GFP_KERNEL), 0);
	KT_EXPECT_EQ(tp->packets_out, 2u);

	/* Past the end: refused with a warning, nothing changes. */
	KT_EXPECT_WARNING("net/ipv4/tcp_output");
	KT_EXPECT_EQ(tcp_fragment(sk, skb, 301, 300, GFP_KERNEL), -EINVAL);
	KT_EXPECT_EQ(skb->len, 300u);
	KT_EXPECT_EQ(TCP_SKB_CB(skb)->end_seq, 5300u);
	KT_EXPECT_EQ(tp->packets_out, 2u);
	txp_free(sk);
}

KSELFTEST(tcp_xmit_trim_head_drops_acked_bytes)
{
	struct sock *sk = txp_sock(536);
	struct sk_buff *skb;
	unsigned int truesize;
	int queued;

	if (!KT_EXPECT(sk))
		return;
	skb = txp_queue(sk, 1500, 0);
	tcp_init_tso_segs(skb, 536);
	KT_EXPECT_EQ(tcp_skb_pcount(skb), 3);
	truesize = skb->truesize;
	queued = sk->sk_wmem_queued;

	KT_EXPECT_EQ(tcp_trim_head(sk, skb, 700), 0);
	KT_EXPECT_EQ(TCP_SKB_CB(skb)->seq, 5700u);
	KT_EXPECT_EQ(TCP_SKB_CB(skb)->end_seq, 6500u);
	KT_EXPECT_EQ(skb->len, 800u);
	KT_EXPECT_EQ(skb->data[0], (u8)5700);
	KT_EXPECT_EQ(skb->truesize, truesize - 700);
	KT_EXPECT_EQ(sk->sk_wmem_queued, queued - 700);
	KT_EXPECT_EQ(tcp_skb_pcount(skb), 2);
	KT_EXPECT(sock_flag(sk, SOCK_QUEUE_SHRUNK));
	txp_free(sk);
}

/* ------------------------------------------------------------ small queues */

/* Frees the held segments with bottom halves off, so that a tasklet they
 * schedule runs when they come back on; then waits until it has. */
static void txp_release(struct sock *sk)
{
	unsigned long deadline;

	local_bh_disable();
	skb_queue_purge(&txp_held);
	local_bh_enable();
	deadline = jiffies + 10 * HZ;
	while (test_bit(TSQ_QUEUED, &tcp_sk(sk)->tsq_flags) && time_before(jiffies, deadline))
		msleep(1);
}

KT_TASK_TEST(tcp_xmit_small_queues_throttle_and_resume)
{
	int saved = sysctl_tcp_limit_output_bytes;
	struct sock *sk = txp_sock(536);
	struct tcp_sock *tp;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	/* Little pacing and a small byte limit: one segment below TCP is
	 * all a socket may have. */
	sk->sk_pacing_rate = 0;
	txp_hold = true;
	sysctl_tcp_limit_output_bytes = (int)txp_queue(sk, 536, 0)->truesize;
	txp_queue(sk, 536, 0);
	txp_queue(sk, 536, 0);

	__tcp_push_pending_frames(sk, 536, TCP_NAGLE_OFF);
	KT_EXPECT_EQ(txp_nsegs, 1);
	KT_EXPECT(test_bit(TSQ_THROTTLED, &tp->tsq_flags));

	/* The device frees it: the tasklet sends the next one. */
	txp_release(sk);
	KT_EXPECT(!test_bit(TSQ_QUEUED, &tp->tsq_flags));
	KT_EXPECT_EQ(txp_nsegs, 2);
	KT_EXPECT_EQ(txp_segs[1].seq, 5536u);
	KT_EXPECT(test_bit(TSQ_THROTTLED, &tp->tsq_flags));

	/* Owned by its user, the socket is served at release time. */
	lock_sock(sk);
	txp_release(sk);
	KT_EXPECT_EQ(txp_nsegs, 2);
	KT_EXPECT(test_bit(TCP_TSQ_DEFERRED, &tp->tsq_flags));
	release_sock(sk);
	KT_EXPECT_EQ(txp_nsegs, 3);
	KT_EXPECT(!test_bit(TCP_TSQ_DEFERRED, &tp->tsq_flags));

	/* A closed socket is not served; its count comes back whole. */
	sk->sk_state = TCP_CLOSE;
	txp_release(sk);
	KT_EXPECT_EQ(sk->sk_wmem_alloc.read(), 1);
	KT_EXPECT_EQ(txp_nsegs, 3);
	sk->sk_state = TCP_ESTABLISHED;
	sysctl_tcp_limit_output_bytes = saved;
	txp_free(sk);
}

/* One send call of len bytes, not waiting for memory. */
static int txp_send(struct sock *sk, size_t len)
{
	static char data[512];
	struct msghdr msg;
	struct kvec iov;

	memset(data, 'c', sizeof(data));
	memset(&msg, 0, sizeof(msg));
	iov.iov_base = data;
	iov.iov_len = len;
	iov_iter_kvec(&msg.msg_iter, WRITE | ITER_KVEC, &iov, 1, len);
	msg.msg_flags = MSG_DONTWAIT;
	return tcp_sendmsg(sk, &msg, len);
}

KT_TASK_TEST(tcp_xmit_autocork_merges_small_writes)
{
	struct sock *sk = txp_sock(536);
	unsigned long corked;

	if (!KT_EXPECT(sk))
		return;
	tcp_sk(sk)->nonagle = TCP_NAGLE_OFF;
	txp_hold = true;
	corked = kt_net_mib(KOVRA_MIB_TCPAUTOCORKING);

	/* The first write goes; the next two wait behind it in the device
	 * and are counted as corked once. */
	KT_EXPECT_EQ(txp_send(sk, 100), 100);
	KT_EXPECT_EQ(txp_nsegs, 1);
	KT_EXPECT_EQ(txp_send(sk, 100), 100);
	KT_EXPECT_EQ(txp_send(sk, 100), 100);
	KT_EXPECT_EQ(txp_nsegs, 1);
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_TCPAUTOCORKING), corked + 1);

	/* Its completion sends them as one segment. */
	txp_release(sk);
	if (KT_EXPECT_EQ(txp_nsegs, 2)) {
		KT_EXPECT_EQ(txp_segs[1].seq, 5100u);
		KT_EXPECT_EQ(txp_segs[1].len, 200u);
	}

	sk->sk_state = TCP_CLOSE;
	txp_release(sk);
	sk->sk_state = TCP_ESTABLISHED;
	txp_free(sk);
}

/* ------------------------------------------------------------ TSO goal */

struct txp_autosize_case {
	u32 pacing_rate;	/* bytes per second */
	u16 gso_max_segs;
	u32 mss;
	u32 expect;
};

static const struct txp_autosize_case txp_autosize_cases[] = {
	{ 1000000, 64, 1448, 2 },	/* a slow flow still gets tcp_min_tso_segs */
	{ 100000000, 64, 1448, 45 },	/* a GSO packet's worth at most */
	{ 10000000, 64, 536, 18 },	/* about a millisecond */
	{ 100000000, 16, 1448, 16 },	/* the device's limit */
};

KSELFTEST(tcp_xmit_tso_autosize)
{
	for (const struct txp_autosize_case &c : txp_autosize_cases) {
		struct sock *sk = txp_sock(c.mss);

		if (!KT_EXPECT(sk))
			return;
		sk->sk_pacing_rate = c.pacing_rate;
		sk->sk_gso_max_segs = c.gso_max_segs;
		KT_EXPECT_EQ(tcp_tso_autosize(sk, c.mss), c.expect);
		txp_free(sk);
	}
}

/* ------------------------------------------------------------ MSS */

struct txp_mss_case {
	u32 pmtu;
	u16 header_len;		/* 32 with timestamps */
	u16 clamp;
	u32 max_window;
	u32 expect;
};

static const struct txp_mss_case txp_mss_cases[] = {
	{ 1500, 32, 1460, 65535, 1448 },	/* timestamps */
	{ 1500, 20, 1460, 65535, 1460 },
	{ 1500, 20, 536, 65535, 536 },		/* the peer's MSS */
	{ 9000, 32, 8960, 2000, 1000 },		/* half the peer's window */
	{ 1500, 20, 1460, 400, 400 },		/* a tiny window is not halved */
	{ 60, 20, 1460, 65535, 48 },		/* never below 48 */
};

KSELFTEST(tcp_xmit_sync_mss)
{
	for (const struct txp_mss_case &c : txp_mss_cases) {
		struct sock *sk = txp_sock(536);
		struct tcp_sock *tp;

		if (!KT_EXPECT(sk))
			return;
		tp = tcp_sk(sk);
		tp->tcp_header_len = c.header_len;
		tp->rx_opt.mss_clamp = c.clamp;
		tp->max_window = c.max_window;
		KT_EXPECT_EQ(tcp_sync_mss(sk, c.pmtu), c.expect);
		KT_EXPECT_EQ(tp->mss_cache, c.expect);
		KT_EXPECT_EQ(inet_csk(sk)->icsk_pmtu_cookie, c.pmtu);
		if (c.expect > 48 && c.max_window > c.pmtu)
			KT_EXPECT_EQ(tcp_mss_to_mtu(sk, (int)c.expect), (int)(c.expect + c.header_len + 20));
		txp_free(sk);
	}
}

KSELFTEST(tcp_xmit_mtu_probe)
{
	struct net *net = &init_net;
	int saved = net->ipv4.sysctl_tcp_mtu_probing;
	struct inet_connection_sock *icsk;
	struct sock *sk = txp_sock(536);
	struct tcp_sock *tp;
	int i;

	if (!KT_EXPECT(sk))
		return;
	icsk = inet_csk(sk);
	tp = tcp_sk(sk);
	net->ipv4.sysctl_tcp_mtu_probing = 2;
	tcp_mtup_init(sk);
	net->ipv4.sysctl_tcp_mtu_probing = saved;
	KT_EXPECT(icsk->icsk_mtup.enabled);
	KT_EXPECT_EQ(icsk->icsk_mtup.search_high, 1500);
	KT_EXPECT_EQ(icsk->icsk_mtup.search_low, 1064);	/* tcp_base_mss 1024 */
	/* While probing, segments keep to the bottom of the range. */
	KT_EXPECT_EQ(tcp_sync_mss(sk, 1500), 1024u);

	/* Below 11 segments of window no probe is tried. */
	tp->snd_cwnd = 10;
	for (i = 0; i < 8; i++)
		txp_queue(sk, 1024, 0);
	tcp_write_xmit(sk, 1024, TCP_NAGLE_OFF, 0, GFP_ATOMIC);
	KT_EXPECT_EQ(txp_nsegs, 8);
	KT_EXPECT_EQ(txp_segs[0].len, 1024u);
	KT_EXPECT_EQ(icsk->icsk_mtup.probe_size, 0);
	txp_free(sk);

	/* With 20 the first segment is a probe half-way up the range. */
	sk = txp_sock(536);
	if (!KT_EXPECT(sk))
		return;
	icsk = inet_csk(sk);
	tp = tcp_sk(sk);
	net->ipv4.sysctl_tcp_mtu_probing = 2;
	tcp_mtup_init(sk);
	net->ipv4.sysctl_tcp_mtu_probing = saved;
	tcp_sync_mss(sk, 1500);
	tp->snd_cwnd = 20;
	for (i = 0; i < 8; i++)
		txp_queue(sk, 1024, 0);
	tcp_write_xmit(sk, 1024, TCP_NAGLE_OFF, 0, GFP_ATOMIC);
	KT_EXPECT_EQ(txp_nsegs, 8);
	KT_EXPECT_EQ(txp_segs[0].seq, 5000u);
	KT_EXPECT_EQ(txp_segs[0].len, 1242u);	/* MTU 1282 */
	KT_EXPECT_EQ(txp_segs[1].seq, 6242u);
	KT_EXPECT_EQ(icsk->icsk_mtup.probe_size, 1282);
	KT_EXPECT_EQ(tp->mtu_probe.probe_seq_start, 5000u);
	KT_EXPECT_EQ(tp->mtu_probe.probe_seq_end, 6242u);
	/* Every byte went exactly once. */
	KT_EXPECT_EQ(tp->snd_nxt, tp->write_seq);
	txp_free(sk);
}

/* No probe while SACK blocks are being sent, nor while the search range
 * is narrower than tcp_probe_threshold; after tcp_probe_interval seconds
 * a narrow range starts over from the current MSS. */
struct txp_noprobe_case {
	u8 num_sacks;
	int search_low;		/* 0: as tcp_mtup_init leaves it */
	u32 stamp_age;		/* ticks since the range was set */
	int expect_low;
};

static const struct txp_noprobe_case txp_noprobe_cases[] = {
	{ 1, 0, 0, 1064 },
	{ 0, 1496, 0, 1496 },
	{ 0, 1496, 600 * HZ, 1064 },
};

KSELFTEST(tcp_xmit_mtu_probe_held_back)
{
	struct net *net = &init_net;
	int saved = net->ipv4.sysctl_tcp_mtu_probing;

	for (const struct txp_noprobe_case &c : txp_noprobe_cases) {
		struct sock *sk = txp_sock(536);
		struct inet_connection_sock *icsk;
		struct tcp_sock *tp;
		int i;

		if (!KT_EXPECT(sk))
			return;
		icsk = inet_csk(sk);
		tp = tcp_sk(sk);
		net->ipv4.sysctl_tcp_mtu_probing = 2;
		tcp_mtup_init(sk);
		net->ipv4.sysctl_tcp_mtu_probing = saved;
		tcp_sync_mss(sk, 1500);
		tp->rx_opt.num_sacks = c.num_sacks;
		if (c.search_low)
			icsk->icsk_mtup.search_low = c.search_low;
		icsk->icsk_mtup.probe_timestamp = tcp_time_stamp - c.stamp_age;
		tp->snd_cwnd = 20;
		for (i = 0; i < 8; i++)
			txp_queue(sk, 1024, 0);

		tcp_write_xmit(sk, 1024, TCP_NAGLE_OFF, 0, GFP_ATOMIC);
		KT_EXPECT_EQ(txp_nsegs, 8);
		KT_EXPECT_EQ(txp_segs[0].len, 1024u);
		KT_EXPECT_EQ(icsk->icsk_mtup.probe_size, 0);
		KT_EXPECT_EQ(icsk->icsk_mtup.search_low, c.expect_low);
		KT_EXPECT_EQ(icsk->icsk_mtup.search_high, 1500);
		txp_free(sk);
	}
}

/* ------------------------------------------------------------ idle restart */

struct txp_restart_case {
	u32 cwnd;
	u32 idle_rtos_plus_one;	/* idle for this many RTOs and a tick */
	u32 expect;
};

static const struct txp_restart_case txp_restart_cases[] = {
	{ 80, 2, 20 },	/* halved once per further RTO */
	{ 40, 3, 10 },	/* not below the initial window */
	{ 8, 5, 8 },	/* a window under the initial one stays */
};

KSELFTEST(tcp_xmit_cwnd_restart_after_idle)
{
	for (const struct txp_restart_case &c : txp_restart_cases) {
		struct sock *sk = txp_sock(536);
		struct tcp_sock *tp;

		if (!KT_EXPECT(sk))
			return;
		tp = tcp_sk(sk);
		tp->snd_cwnd = c.cwnd;
		tp->snd_ssthresh = 5;
		tp->snd_cwnd_used = 7;
		tcp_cwnd_restart(sk, (s32)(c.idle_rtos_plus_one * inet_csk(sk)->icsk_rto + 1));
		KT_EXPECT_EQ(tp->snd_cwnd, c.expect);
		/* Three quarters of the old window are remembered. */
		KT_EXPECT_EQ(tp->snd_ssthresh, (c.cwnd >> 1) + (c.cwnd >> 2) > 5 ?
						       (c.cwnd >> 1) + (c.cwnd >> 2) : 5u);
		KT_EXPECT_EQ(tp->snd_cwnd_used, 0u);
		txp_free(sk);
	}
}
