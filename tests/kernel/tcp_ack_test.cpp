/* ACK processing on hand-made connections: acknowledged buffers leave
 * the retransmit queue, snd_una and the (scaled) send window move, the
 * RTT is sampled only from data sent once unless a timestamp is echoed,
 * ACKs beyond what was sent or far behind it are refused, duplicate and
 * predicted ACKs are counted, and the window update rules. */
#include <kovra/kselftest.h>
#include "kt_tcp_sock.h"
#include <kovra/tcp_cong.h>
#include <kovra/jiffies.h>
#include <kovra/socket.h>

/* Puts a sent buffer of len bytes at seq on the retransmit queue, sent
 * age_ticks ago. */
static bool kt_ack_sent(struct sock *sk, u32 seq, unsigned int len, u8 sacked, u32 age_ticks)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb = alloc_skb(len + 64, GFP_KERNEL);

	if (!skb)
		return false;
	skb_put(skb, len);
	memset(skb->cb, 0, sizeof(skb->cb));
	TCP_SKB_CB(skb)->seq = seq;
	TCP_SKB_CB(skb)->end_seq = seq + len;
	TCP_SKB_CB(skb)->tcp_flags = TCPHDR_ACK;
	TCP_SKB_CB(skb)->sacked = sacked;
	tcp_skb_pcount_set(skb, 1);
	skb_mstamp_get(&skb->skb_mstamp);
	skb->skb_mstamp.stamp_us -= age_ticks * 4000;
	skb->skb_mstamp.stamp_jiffies -= age_ticks;
	__skb_queue_tail(&sk->sk_write_queue, skb);
	sk->sk_wmem_queued += (int)skb->truesize;
	tp->packets_out++;
	tp->snd_nxt = tp->write_seq = seq + len;
	if (sacked & SACKED_RETRANS)
		tp->retrans_out++;
	return true;
}

/* A pure ACK from the peer at rcv_nxt with an unscaled window. */
static struct sk_buff *kt_ack_seg(u32 seq, u32 ack, u16 window)
{
	struct sk_buff *skb = kt_tcp_seg_full(seq, ack, TCPHDR_ACK, 0, 0, 0, nullptr, 0);

	if (skb)
		tcp_hdr(skb)->window = htons(window);
	return skb;
}

static int kt_ack_one(struct sock *sk, u32 seq, u32 ack, u16 window, int flag)
{
	struct sk_buff *skb = kt_ack_seg(seq, ack, window);
	int ret;

	if (!skb)
		return -100;
	ret = tcp_ack(sk, skb, flag);
	kfree_skb(skb);
	return ret;
}

static struct sock *kt_ack_conn(void)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	struct tcp_sock *tp;

	if (!sk)
		return nullptr;
	tp = tcp_sk(sk);
	tp->snd_cwnd_clamp = ~0U;
	tp->snd_ssthresh = TCP_INFINITE_SSTHRESH;
	tp->snd_wl1 = tp->rcv_nxt;
	return sk;
}

KSELFTEST(tcp_ack_frees_acked_buffers)
{
	struct sock *sk = kt_ack_conn();
	struct tcp_sock *tp;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	tp->rx_opt.snd_wscale = 2;
	tp->max_packets_out = 3;	/* slow start, window-limited */
	tp->snd_cwnd = 3;
	for (u32 i = 0; i < 3; i++)
		KT_EXPECT(kt_ack_sent(sk, 5000 + 100 * i, 100, 0, 10));
	tp->bytes_acked = 0;
	u32 t0 = tcp_time_stamp;

	KT_EXPECT_EQ(kt_ack_one(sk, 1000, 5200, 1000, ACKF_SLOWPATH), 1);
	KT_EXPECT_EQ(tp->snd_una, 5200u);
	KT_EXPECT_EQ(tp->bytes_acked, 200u);
	KT_EXPECT_EQ(skb_queue_len(&sk->sk_write_queue), 1u);
	KT_EXPECT_EQ(TCP_SKB_CB(skb_peek(&sk->sk_write_queue))->seq, 5200u);
	KT_EXPECT_EQ(tp->packets_out, 1u);
	KT_EXPECT_EQ(tp->snd_wnd, 4000u);	/* 1000 << 2 */
	KT_EXPECT_EQ(tp->snd_wl1, 1000u);
	/* 40 ms since sending: the first sample sets the estimate. */
	KT_EXPECT(tp->srtt_us >= 8 * 40000u);
	/* The time-out follows: at least 40 + 200 ms. */
	KT_EXPECT_EQ(inet_csk(sk)->icsk_rto, min(__tcp_set_rto(tp), TCP_RTO_MAX));
	KT_EXPECT(inet_csk(sk)->icsk_rto >= 60u);
	/* Two segments acknowledged in slow start: two more in the window. */
	KT_EXPECT_EQ(tp->snd_cwnd, 5u);
	KT_EXPECT(!before(tp->rcv_tstamp, t0) && !after(tp->rcv_tstamp, tcp_time_stamp));

	/* The rest; nothing is left outstanding. */
	KT_EXPECT_EQ(kt_ack_one(sk, 1000, 5300, 1000, ACKF_SLOWPATH), 1);
	KT_EXPECT_EQ(skb_queue_len(&sk->sk_write_queue), 0u);
	KT_EXPECT_EQ(tp->packets_out, 0u);
	KT_EXPECT_EQ(tp->bytes_acked, 300u);
	kt_tcp_free(sk);
}

KSELFTEST(tcp_ack_refuses_impossible_acks)
{
	static const struct {
		const char *what;
		u32 ack;
		int ret;
	} cases[] = {
		{ "beyond what was sent", 5301, -1 },
		{ "older than any window", 5000U - 70000U, -1 },
		{ "old but within a window", 4990, 0 },
		{ "a duplicate", 5000, 1 },
	};

	for (const auto &c : cases) {
		struct sock *sk = kt_ack_conn();
		struct tcp_sock *tp;

		if (!KT_EXPECT(sk))
			return;
		tp = tcp_sk(sk);
		KT_EXPECT(kt_ack_sent(sk, 5000, 300, 0, 1));
		int ret = kt_ack_one(sk, 1000, c.ack, 65535, ACKF_SLOWPATH);
		if (ret != c.ret)
			kselftest_checkf(__kst_ctx, false, __FILE__, __LINE__, "%s: %d", c.what, ret);
		KT_EXPECT_EQ(tp->snd_una, 5000u);
		KT_EXPECT_EQ(tp->packets_out, 1u);
		kt_tcp_free(sk);
	}
}

KSELFTEST(tcp_ack_counts_duplicate_and_predicted)
{
	struct sock *sk = kt_ack_conn();
	struct tcp_sock *tp;
	unsigned long pure0 = kt_net_mib(KOVRA_MIB_TCPPUREACKS);
	unsigned long hp0 = kt_net_mib(KOVRA_MIB_TCPHPACKS);

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	KT_EXPECT(kt_ack_sent(sk, 5000, 100, 0, 1));
	KT_EXPECT(kt_ack_sent(sk, 5100, 100, 0, 1));

	/* A duplicate: nothing new acknowledged, the window unchanged. */
	KT_EXPECT_EQ(kt_ack_one(sk, 1000, 5000, 65535, ACKF_SLOWPATH), 1);
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_TCPPUREACKS), pure0 + 1);
	KT_EXPECT_EQ(tp->packets_out, 2u);
	KT_EXPECT_EQ(skb_queue_len(&sk->sk_write_queue), 2u);

	/* The header-predicted path takes a pure advance. */
	KT_EXPECT_EQ(kt_ack_one(sk, 1000, 5100, 65535, 0), 1);
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_TCPHPACKS), hp0 + 1);
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_TCPPUREACKS), pure0 + 1);
	KT_EXPECT_EQ(tp->snd_una, 5100u);
	KT_EXPECT_EQ(tp->packets_out, 1u);
	kt_tcp_free(sk);
}

KSELFTEST(tcp_ack_window_update_rules)
{
	static const struct {
		const char *what;
		u32 seq;
		u16 window;
		u32 snd_wnd;	/* after */
	} steps[] = {
		{ "same seq, larger window: taken", 1000, 15000, 30000 },
		{ "same seq, smaller window: ignored", 1000, 5000, 30000 },
		{ "older seq: ignored", 999, 20000, 30000 },
		{ "newer seq, smaller window: taken", 1001, 5000, 10000 },
	};
	struct sock *sk = kt_ack_conn();
	struct tcp_sock *tp;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	tp->rx_opt.snd_wscale = 1;
	tp->snd_wnd = 20000;
	tp->max_window = 20000;
	KT_EXPECT(kt_ack_sent(sk, 5000, 100, 0, 1));
	for (const auto &s : steps) {
		KT_EXPECT_EQ(kt_ack_one(sk, s.seq, 5000, s.window, ACKF_SLOWPATH), 1);
		if (tp->snd_wnd != s.snd_wnd)
			kselftest_checkf(__kst_ctx, false, __FILE__, __LINE__, "%s: %u", s.what,
					 tp->snd_wnd);
	}
	KT_EXPECT_EQ(tp->max_window, 30000u);
	KT_EXPECT_EQ(tp->snd_wl1, 1001u);
	kt_tcp_free(sk);
}

KSELFTEST(tcp_ack_rtt_only_from_unambiguous_acks)
{
	static const struct {
		const char *what;
		u8 sacked;
		bool tstamp;
		u32 srtt_us;	/* 0: no sample */
	} cases[] = {
		{ "sent once", 0, false, 1 },
		{ "retransmitted", SACKED_EVER_RETRANS, false, 0 },
		{ "retransmitted, timestamp echoed 25 ticks ago", SACKED_EVER_RETRANS, true, 800000 },
	};

	for (const auto &c : cases) {
		struct sock *sk = kt_ack_conn();
		struct tcp_sock *tp;

		if (!KT_EXPECT(sk))
			return;
		tp = tcp_sk(sk);
		KT_EXPECT(kt_ack_sent(sk, 5000, 100, c.sacked, 5));
		if (c.tstamp) {
			tp->rx_opt.saw_tstamp = 1;
			tp->rx_opt.rcv_tsecr = tcp_time_stamp - 25;
		}
		KT_EXPECT_EQ(kt_ack_one(sk, 1000, 5100, 65535, ACKF_SLOWPATH), 1);
		bool ok = c.srtt_us == 1 ? tp->srtt_us >= 8 * 20000u
					 : tp->srtt_us == c.srtt_us ||
						   (c.srtt_us && tp->srtt_us >= c.srtt_us &&
						    tp->srtt_us <= c.srtt_us + 8 * 4000u);
		if (!ok)
			kselftest_checkf(__kst_ctx, false, __FILE__, __LINE__, "%s: srtt %u", c.what,
					 tp->srtt_us);
		KT_EXPECT_EQ(tp->packets_out, 0u);
		kt_tcp_free(sk);
	}
}

KSELFTEST(tcp_ack_opened_window_stops_probing)
{
	struct sock *sk = kt_ack_conn();
	struct inet_connection_sock *icsk;
	struct tcp_sock *tp;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	icsk = inet_csk(sk);
	/* 100 bytes queued, unsent, against a zero window. */
	KT_EXPECT(kt_ack_sent(sk, 5000, 100, 0, 0));
	tp->packets_out = 0;
	tp->snd_nxt = 5000;
	sk->sk_send_head = skb_peek(&sk->sk_write_queue);
	tp->snd_wnd = 0;
	icsk->icsk_pending = ICSK_TIME_PROBE0;
	icsk->icsk_backoff = 3;
	icsk->icsk_probes_out = 2;

	KT_EXPECT_EQ(kt_ack_one(sk, 1000, 5000, 50, ACKF_SLOWPATH), 1);
	KT_EXPECT_EQ(icsk->icsk_backoff, 3);	/* 50 bytes: still no room */
	KT_EXPECT_EQ(icsk->icsk_probes_out, 0);
	KT_EXPECT_EQ(kt_ack_one(sk, 1001, 5000, 1000, ACKF_SLOWPATH), 1);
	KT_EXPECT_EQ(tp->snd_wnd, 1000u);
	KT_EXPECT_EQ(icsk->icsk_backoff, 0);
	KT_EXPECT_EQ(icsk->icsk_pending, 0);
	sk->sk_send_head = nullptr;
	kt_tcp_free(sk);
}

KSELFTEST(tcp_ack_reports_acknowledged_stamps)
{
	struct sock *sk = kt_ack_conn();
	struct sk_buff *skb;

	if (!KT_EXPECT(sk))
		return;
	sk->sk_tsflags = SOF_TIMESTAMPING_OPT_TSONLY;
	/* Two buffers whose last bytes asked for an acknowledgement stamp. */
	KT_EXPECT(kt_ack_sent(sk, 5000, 100, 0, 1));
	KT_EXPECT(kt_ack_sent(sk, 5100, 100, 0, 1));
	skb_queue_walk(&sk->sk_write_queue, skb) {
		TCP_SKB_CB(skb)->txstamp_ack = 1;
		skb_shinfo(skb)->tskey = TCP_SKB_CB(skb)->end_seq - 1;
	}

	KT_EXPECT_EQ(kt_ack_one(sk, 1000, 5050, 65535, ACKF_SLOWPATH), 1);
	KT_EXPECT_EQ(skb_queue_len(&sk->sk_error_queue), 0u);	/* key 5099 not yet */
	KT_EXPECT_EQ(kt_ack_one(sk, 1000, 5100, 65535, ACKF_SLOWPATH), 1);
	KT_EXPECT_EQ(skb_queue_len(&sk->sk_error_queue), 1u);
	KT_EXPECT_EQ(kt_ack_one(sk, 1000, 5200, 65535, ACKF_SLOWPATH), 1);
	KT_EXPECT_EQ(skb_queue_len(&sk->sk_error_queue), 2u);
	kt_tcp_free(sk);
}

static int kt_ack_write_spaces;

static void kt_ack_write_space(struct sock *sk)
{
	kt_ack_write_spaces++;
}

KSELFTEST(tcp_ack_freed_room_wakes_writer)
{
	struct sock *sk = kt_ack_conn();
	struct socket *sock = (struct socket *)kzalloc(sizeof(*sock), GFP_KERNEL);

	if (!KT_EXPECT(sk && sock)) {
		if (sk)
			kt_tcp_free(sk);
		kfree(sock);
		return;
	}
	sk->sk_socket = sock;
	sk->sk_write_space = kt_ack_write_space;
	set_bit(SOCK_NOSPACE, &sock->flags);
	kt_ack_write_spaces = 0;
	KT_EXPECT(kt_ack_sent(sk, 5000, 100, 0, 1));
	KT_EXPECT(kt_ack_sent(sk, 5100, 100, 0, 1));

	/* Nothing freed: no wake-up. */
	tcp_check_space(sk);
	KT_EXPECT_EQ(kt_ack_write_spaces, 0);

	KT_EXPECT_EQ(kt_ack_one(sk, 1000, 5100, 65535, ACKF_SLOWPATH), 1);
	tcp_check_space(sk);
	KT_EXPECT_EQ(kt_ack_write_spaces, 1);
	/* One segment in flight of ten allowed: the buffer may grow, to
	 * 2 x 10 segments of 2304 bytes. */
	KT_EXPECT_EQ(sk->sk_sndbuf, min(2 * 10 * 2304, sysctl_tcp_wmem[2]));
	tcp_check_space(sk);
	KT_EXPECT_EQ(kt_ack_write_spaces, 1);	/* once per shrink */

	sk->sk_socket = nullptr;
	kfree(sock);
	kt_tcp_free(sk);
}
