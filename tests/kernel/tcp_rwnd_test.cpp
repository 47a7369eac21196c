/* The receive side's window and ACK policy on hand-made connections:
 * immediate against delayed ACKs, the quick-ACK budget of the first data,
 * the peer's segment size learnt from equal segments, duplicate data
 * answered at once with a D-SACK, the window clamp raised only by
 * memory-efficient buffers, and receive-buffer autotuning. */
#include <kovra/kselftest.h>
#include "kt_tcp_sock.h"
#include <kovra/jiffies.h>
#include <kovra/tcp_cong.h>

/* A data segment as the queueing path hands it on: header pulled. */
static struct sk_buff *kt_rwnd_data(u32 seq, u8 flags, unsigned int len, unsigned int headroom)
{
	struct sk_buff *skb = kt_tcp_seg_full(seq, 5000, flags, len, headroom, 0, nullptr, 0);

	if (skb)
		__skb_pull(skb, tcp_hdrlen(skb));
	return skb;
}

KSELFTEST(tcp_rwnd_ack_now_or_later)
{
	static const struct {
		const char *what;
		u8 quick, pingpong;
		u32 arrived;	/* rcv_nxt - rcv_wup */
		bool now;
	} cases[] = {
		{ "quick-ACK mode", 2, 0, 0, true },
		{ "interactive: wait for a reply", 2, 1, 0, false },
		{ "nothing special", 0, 0, 100, false },
		{ "more than a segment since the last window", 0, 1, 1200, true },
	};

	for (const auto &c : cases) {
		struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
		struct inet_connection_sock *icsk;
		struct tcp_sock *tp;

		if (!KT_EXPECT(sk))
			return;
		icsk = inet_csk(sk);
		tp = tcp_sk(sk);
		tp->rcv_wnd = 10000;
		tp->rcv_nxt += c.arrived;
		tp->copied_seq = tp->rcv_nxt;
		icsk->icsk_ack.quick = c.quick;
		icsk->icsk_ack.pingpong = c.pingpong;
		icsk->icsk_ack.ato = 10;
		icsk->icsk_ack.pending = ICSK_ACK_SCHED;
		kt_tcp_xmits = 0;
		__tcp_ack_snd_check(sk, 1);
		bool now = kt_tcp_xmits == 1;
		bool later = kt_tcp_xmits == 0 && (icsk->icsk_ack.pending & ICSK_ACK_TIMER);
		if (!(c.now ? now : later))
			kselftest_checkf(__kst_ctx, false, __FILE__, __LINE__, "%s: xmits %d pending %#x",
					 c.what, kt_tcp_xmits, icsk->icsk_ack.pending);
		kt_tcp_free(sk);
	}
}

KSELFTEST(tcp_rwnd_out_of_order_acks_at_once)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	struct inet_connection_sock *icsk;

	if (!KT_EXPECT(sk))
		return;
	icsk = inet_csk(sk);
	/* A hole: 1000..1100 missing. */
	struct sk_buff *skb = kt_tcp_seg(1100, TCPHDR_ACK, 100);
	if (!KT_EXPECT(skb)) {
		kt_tcp_free(sk);
		return;
	}
	__skb_pull(skb, tcp_hdrlen(skb));
	tcp_data_queue(sk, skb);
	KT_EXPECT(!RB_EMPTY_ROOT(&tcp_sk(sk)->out_of_order_queue));

	icsk->icsk_ack.quick = 0;
	icsk->icsk_ack.pingpong = 1;
	icsk->icsk_ack.pending = ICSK_ACK_SCHED;
	kt_tcp_xmits = 0;
	__tcp_ack_snd_check(sk, 0);
	KT_EXPECT_EQ(kt_tcp_xmits, 0);	/* out of order not possible: delayed */
	icsk->icsk_ack.pending = ICSK_ACK_SCHED;
	__tcp_ack_snd_check(sk, 1);
	KT_EXPECT_EQ(kt_tcp_xmits, 1);
	kt_tcp_free(sk);
}

KSELFTEST(tcp_rwnd_first_data_and_segment_size)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	struct inet_connection_sock *icsk;
	struct sk_buff *skb;

	if (!KT_EXPECT(sk))
		return;
	icsk = inet_csk(sk);
	tcp_sk(sk)->advmss = 1460;
	icsk->icsk_ack.rcv_mss = 1460;

	/* The first data grants quick ACKs: 65535 / (2 * 1460) = 22, at
	 * most 16. */
	skb = kt_rwnd_data(1000, TCPHDR_ACK, 1000, 0);
	if (!KT_EXPECT(skb)) {
		kt_tcp_free(sk);
		return;
	}
	tcp_event_data_recv(sk, skb);
	KT_EXPECT_EQ(icsk->icsk_ack.quick, 16);
	KT_EXPECT_EQ(icsk->icsk_ack.ato, 10u);
	KT_EXPECT(icsk->icsk_ack.pending & ICSK_ACK_SCHED);
	KT_EXPECT_EQ(icsk->icsk_ack.rcv_mss, 1460);	/* one short segment proves nothing */
	KT_EXPECT(icsk->icsk_ack.pending & ICSK_ACK_PUSHED);

	/* A second of the same size: that is the peer's segment size. */
	tcp_event_data_recv(sk, skb);
	KT_EXPECT_EQ(icsk->icsk_ack.rcv_mss, 1000);
	/* Arrivals close together shrink the delayed-ACK time-out. */
	KT_EXPECT(icsk->icsk_ack.ato <= 10u);
	kfree_skb(skb);
	kt_tcp_free(sk);
}

KSELFTEST(tcp_rwnd_duplicate_data_gets_dsack)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	unsigned long lost0 = kt_net_mib(KOVRA_MIB_DELAYEDACKLOST);
	struct tcp_sock *tp;
	struct sk_buff *skb;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	/* 900..1050 partly repeats what arrived (rcv_nxt 1000). */
	skb = kt_tcp_seg(900, TCPHDR_ACK, 150);
	if (!KT_EXPECT(skb)) {
		kt_tcp_free(sk);
		return;
	}
	kt_tcp_xmits = 0;
	tcp_send_dupack(sk, skb);
	KT_EXPECT_EQ(kt_tcp_xmits, 1);
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_DELAYEDACKLOST), lost0 + 1);
	KT_EXPECT(inet_csk(sk)->icsk_ack.quick > 0);
	KT_EXPECT_EQ(tp->duplicate_sack[0].start_seq, 900u);
	KT_EXPECT_EQ(tp->duplicate_sack[0].end_seq, 1000u);
	kfree_skb(skb);

	/* A pure ACK out of window is only answered. */
	skb = kt_tcp_seg(2000000, TCPHDR_ACK, 0);
	if (KT_EXPECT(skb)) {
		tcp_send_dupack(sk, skb);
		KT_EXPECT_EQ(kt_tcp_xmits, 2);
		KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_DELAYEDACKLOST), lost0 + 1);
		kfree_skb(skb);
	}
	kt_tcp_free(sk);
}

KSELFTEST(tcp_rwnd_clamp_grows_for_efficient_buffers)
{
	static const struct {
		const char *what;
		unsigned int len, headroom;
		u32 ssthresh;	/* after, from 10000 */
	} cases[] = {
		{ "payload dominates", 1000, 0, 12000 },
		{ "mostly overhead", 200, 60000, 10000 },
	};

	for (const auto &c : cases) {
		struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
		struct tcp_sock *tp;

		if (!KT_EXPECT(sk))
			return;
		tp = tcp_sk(sk);
		tp->rcv_ssthresh = 10000;
		struct sk_buff *skb = kt_rwnd_data(1000, TCPHDR_ACK, c.len, c.headroom);
		if (KT_EXPECT(skb)) {
			tcp_grow_window(sk, skb);
			if (tp->rcv_ssthresh != c.ssthresh)
				kselftest_checkf(__kst_ctx, false, __FILE__, __LINE__,
						 "%s: truesize %u: rcv_ssthresh %u", c.what,
						 skb->truesize, tp->rcv_ssthresh);
			kfree_skb(skb);
		}
		kt_tcp_free(sk);
	}
}

KSELFTEST(tcp_rwnd_autotuning)
{
	static const struct {
		const char *what;
		u32 rtt8;	/* receiver RTT estimate, ticks << 3 */
		int copied;
		bool locked;
		bool grows;
	} cases[] = {
		{ "twice the last round trip read", 8, 100000, false, true },
		{ "no RTT estimate yet", 0, 100000, false, false },
		{ "no more than before", 8, 50000, false, false },
		{ "buffer size fixed by the user", 8, 100000, true, false },
	};

	for (const auto &c : cases) {
		struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
		struct tcp_sock *tp;

		if (!KT_EXPECT(sk))
			return;
		tp = tcp_sk(sk);
		if (c.locked)
			sk->sk_userlocks |= SOCK_RCVBUF_LOCK;
		tp->rcv_rtt_est.rtt = c.rtt8;
		tp->rcvq_space.space = 50000;
		tp->rcvq_space.seq = tp->copied_seq;
		tp->rcvq_space.time = tcp_time_stamp - 2;
		tp->copied_seq += (u32)c.copied;
		int before_buf = sk->sk_rcvbuf;

		tcp_rcv_space_adjust(sk);

		/* (4 x copied + 32 x advmss) / advmss segments of
		 * advmss + 880 bytes each. */
		int rcvwin = (2 * 100000 + 16 * 536) * 2;
		int expect = min((rcvwin / 536) * (536 + 880), sysctl_tcp_rmem[2]);
		int want = c.grows ? max(expect, before_buf) : before_buf;
		if (sk->sk_rcvbuf != want)
			kselftest_checkf(__kst_ctx, false, __FILE__, __LINE__, "%s: rcvbuf %d, want %d",
					 c.what, sk->sk_rcvbuf, want);
		if (c.grows && expect > before_buf)
			KT_EXPECT_EQ(tp->window_clamp, (u32)rcvwin);
		/* A measurement ended: the next starts here. */
		if (c.rtt8)
			KT_EXPECT_EQ(tp->rcvq_space.seq, tp->copied_seq);
		kt_tcp_free(sk);
	}
}

KSELFTEST(tcp_rwnd_buffer_space_at_establishment)
{
	static const struct {
		const char *what;
		int rcvbuf, sndbuf;
		u8 userlocks;
		int rcvbuf_after, sndbuf_after;	/* -1: computed below */
		u32 clamp_after;
	} cases[] = {
		/* 2 x (536 + 880) x 20 segments x 4; 2 x 10 x 2304. */
		{ "automatic sizes", 87380, 16384, 0, -1, -1, 65535 },
		/* Half of 4000 may be offered, one segment of that is kept back. */
		{ "sizes fixed by the user", 4000, 4000, SOCK_RCVBUF_LOCK | SOCK_SNDBUF_LOCK, 4000,
		  4000, 1464 },
	};

	/* The limits scale with memory at boot; the sizes above assume a
	 * machine large enough for the usual 6 MiB and 4 MiB. */
	const int rmem_max = sysctl_tcp_rmem[2], wmem_max = sysctl_tcp_wmem[2];

	sysctl_tcp_rmem[2] = 6291456;
	sysctl_tcp_wmem[2] = 4194304;
	for (const auto &c : cases) {
		struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
		struct tcp_sock *tp;

		if (!KT_EXPECT(sk))
			break;
		tp = tcp_sk(sk);
		sk->sk_rcvbuf = c.rcvbuf;
		sk->sk_sndbuf = c.sndbuf;
		sk->sk_userlocks = c.userlocks;
		tp->copied_seq = 1234;
		tcp_init_buffer_space(sk);

		int rcvbuf = c.rcvbuf_after >= 0 ? c.rcvbuf_after
						 : min(2 * (536 + 880) * 20 * 4, sysctl_tcp_rmem[2]);
		int sndbuf = c.sndbuf_after >= 0 ? c.sndbuf_after
						 : min(2 * 10 * 2304, sysctl_tcp_wmem[2]);
		if (sk->sk_rcvbuf != rcvbuf || sk->sk_sndbuf != sndbuf ||
		    tp->window_clamp != c.clamp_after)
			kselftest_checkf(__kst_ctx, false, __FILE__, __LINE__,
					 "%s: rcvbuf %d sndbuf %d clamp %u", c.what, sk->sk_rcvbuf,
					 sk->sk_sndbuf, tp->window_clamp);
		KT_EXPECT_EQ(tp->rcv_ssthresh, min(65535u, c.clamp_after));
		KT_EXPECT_EQ(tp->rcvq_space.space, (int)tp->rcv_wnd);
		KT_EXPECT_EQ(tp->rcvq_space.seq, 1234u);
		kt_tcp_free(sk);
	}
	sysctl_tcp_rmem[2] = rmem_max;
	sysctl_tcp_wmem[2] = wmem_max;
}

static u32 kt_rwnd_ecn_events;

static void kt_rwnd_cwnd_event(struct sock *sk, enum tcp_ca_event ev)
{
	kt_rwnd_ecn_events |= 1U << ev;
}

KSELFTEST(tcp_rwnd_ecn_marks)
{
	static const struct tcp_congestion_ops ecn_ca = {
		.flags = CONG_FLAG_NEEDS_ECN,
		.ssthresh = tcp_reno_ssthresh,
		.cong_avoid = tcp_reno_cong_avoid,
		.cwnd_event = kt_rwnd_cwnd_event,
		.name = "kt_ecn",
	};
	static const struct {
		const char *what;
		u8 dsfield;
		u8 flags_before, flags_after;
		bool quick;
		u32 events;
	} cases[] = {
		{ "CE: echo until CWR", 3, ECN_OK, ECN_OK | ECN_DEMAND_CWR | ECN_SEEN, true,
		  1U << CA_EVENT_ECN_IS_CE },
		{ "CE while echoing already", 3, ECN_OK | ECN_DEMAND_CWR,
		  ECN_OK | ECN_DEMAND_CWR | ECN_SEEN, false, 1U << CA_EVENT_ECN_IS_CE },
		{ "ECT(0)", 2, ECN_OK, ECN_OK | ECN_SEEN, false, 1U << CA_EVENT_ECN_NO_CE },
		{ "not ECT after marks", 0, ECN_OK | ECN_SEEN, ECN_OK | ECN_SEEN, true, 0 },
		{ "not ECT, never marked", 0, ECN_OK, ECN_OK, false, 0 },
	};

	for (const auto &c : cases) {
		struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
		struct tcp_sock *tp;

		if (!KT_EXPECT(sk))
			return;
		tp = tcp_sk(sk);
		inet_csk(sk)->icsk_ca_ops = &ecn_ca;
		tp->ecn_flags = c.flags_before;
		struct sk_buff *skb = kt_rwnd_data(1000, TCPHDR_ACK, 100, 0);
		if (KT_EXPECT(skb)) {
			TCP_SKB_CB(skb)->ip_dsfield = c.dsfield;
			kt_rwnd_ecn_events = 0;
			__tcp_ecn_check_ce(tp, skb);
			bool quick = inet_csk(sk)->icsk_ack.quick > 0;
			if (tp->ecn_flags != c.flags_after || quick != c.quick ||
			    kt_rwnd_ecn_events != c.events)
				kselftest_checkf(__kst_ctx, false, __FILE__, __LINE__,
						 "%s: flags %#x quick %d events %#x", c.what,
						 tp->ecn_flags, quick, kt_rwnd_ecn_events);
			kfree_skb(skb);
		}
		inet_csk(sk)->icsk_ca_ops = nullptr;
		kt_tcp_free(sk);
	}
}

KSELFTEST(tcp_rwnd_segment_size_from_large_segments)
{
	static const struct {
		const char *what;
		unsigned int len;
		u16 gso_size;
		u16 rcv_mss;	/* after, from 536 with advmss 1460 */
	} cases[] = {
		{ "a full segment", 1460, 0, 1460 },
		{ "an aggregate without GSO size: capped at advmss", 3000, 0, 1460 },
		{ "an aggregate of 1000-byte segments", 3000, 1000, 1000 },
	};

	for (const auto &c : cases) {
		struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
		struct inet_connection_sock *icsk;

		if (!KT_EXPECT(sk))
			return;
		icsk = inet_csk(sk);
		tcp_sk(sk)->advmss = 1460;
		icsk->icsk_ack.rcv_mss = 536;
		icsk->icsk_ack.ato = 10;
		icsk->icsk_ack.lrcvtime = tcp_time_stamp;
		struct sk_buff *skb = kt_rwnd_data(1000, TCPHDR_ACK, c.len, 0);
		if (KT_EXPECT(skb)) {
			skb_shinfo(skb)->gso_size = c.gso_size;
			tcp_event_data_recv(sk, skb);
			if (icsk->icsk_ack.rcv_mss != c.rcv_mss)
				kselftest_checkf(__kst_ctx, false, __FILE__, __LINE__, "%s: rcv_mss %u",
						 c.what, icsk->icsk_ack.rcv_mss);
			skb_shinfo(skb)->gso_size = 0;
			kfree_skb(skb);
		}
		kt_tcp_free(sk);
	}
}
