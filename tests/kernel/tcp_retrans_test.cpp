/* Retransmission and probes on hand-made connections whose transmit
 * records every segment: a partly acknowledged buffer resent from its
 * unacknowledged part, small lost buffers merged into one segment (and
 * what stops the merge), a buffer still in the host's queues, the ECN
 * fallback of a retried SYN, the loss queue walk, zero-window probes and
 * their backoff, and when a tail loss probe is scheduled. */
#include <kovra/kselftest.h>
#include "kt_tcp_rtx.h"
#include <kovra/tcp.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/jiffies.h>
#include <kovra/errno.h>

KSELFTEST(tcp_retrans_partly_acked_sends_the_rest)
{
	struct sock *sk = kr_new(TCP_ESTABLISHED);
	struct tcp_sock *tp;
	struct sk_buff *skb;
	unsigned long segs0 = kt_tcp_mib(TCP_MIB_RETRANSSEGS);

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	skb = kr_queue(sk, 5000, 300, true);
	if (!KT_EXPECT(skb))
		goto out;
	/* The peer acknowledged the first 100 bytes. */
	tp->snd_una = 5100;

	KT_EXPECT_EQ(tcp_retransmit_skb(sk, skb, 1), 0);
	KT_EXPECT_EQ(kr_nsegs, 1);
	KT_EXPECT_EQ(kr_segs[0].seq, 5100u);
	KT_EXPECT_EQ(kr_segs[0].len, 200u);
	KT_EXPECT_EQ(TCP_SKB_CB(skb)->seq, 5100u);
	KT_EXPECT_EQ(TCP_SKB_CB(skb)->sacked & (SACKED_RETRANS | SACKED_EVER_RETRANS),
		     SACKED_RETRANS | SACKED_EVER_RETRANS);
	KT_EXPECT_EQ(tp->retrans_out, 1u);
	KT_EXPECT_EQ(tp->total_retrans, 1u);
	KT_EXPECT_EQ(tp->undo_retrans, 1);
	KT_EXPECT(tp->retrans_stamp != 0);
	KT_EXPECT_EQ(kt_tcp_mib(TCP_MIB_RETRANSSEGS) - segs0, 1ul);
out:
	kr_free(sk);
}

/* Three lost 100-byte buffers, and what lets them merge. */
static const struct {
	const char *what;
	int collapse;		/* tcp_retrans_collapse */
	u32 snd_wnd;		/* peer's window from snd_una 5000 */
	u8 second_sacked;	/* the middle buffer was SACKed */
	bool third_unsent;	/* the last buffer is the send head */
	unsigned int len;	/* payload of the one segment sent */
	unsigned int left;	/* buffers left on the queue */
} kr_collapse_cases[] = {
	{ "all three fit", 1, 65535, 0, false, 300, 1 },
	{ "collapsing off", 0, 65535, 0, false, 100, 3 },
	{ "window ends after two", 1, 200, 0, false, 200, 2 },
	{ "a SACKed neighbour stops it", 1, 65535, SACKED_ACKED, false, 100, 3 },
	{ "unsent data is not merged", 1, 65535, 0, true, 200, 2 },
};

KSELFTEST(tcp_retrans_collapses_small_lost_buffers)
{
	const int saved = sysctl_tcp_retrans_collapse;

	for (const auto &c : kr_collapse_cases) {
		struct sock *sk = kr_new(TCP_ESTABLISHED);
		struct tcp_sock *tp;
		struct sk_buff *first, *second;

		if (!KT_EXPECT(sk))
			break;
		tp = tcp_sk(sk);
		first = kr_queue(sk, 5000, 100, true);
		second = kr_queue(sk, 5100, 100, true);
		kr_queue(sk, 5200, 100, !c.third_unsent);
		if (!KT_EXPECT(first && second && skb_queue_len(&sk->sk_write_queue) == 3)) {
			kr_free(sk);
			break;
		}
		if (c.second_sacked) {
			TCP_SKB_CB(second)->sacked = c.second_sacked;
			tp->sacked_out = 1;
		}
		tp->snd_wnd = c.snd_wnd;
		sysctl_tcp_retrans_collapse = c.collapse;

		KT_EXPECT_EQ(tcp_retransmit_skb(sk, first, 1), 0);
		sysctl_tcp_retrans_collapse = saved;

		kselftest_checkf(__kst_ctx,
				 kr_nsegs == 1 && kr_segs[0].seq == 5000 && kr_segs[0].len == c.len,
				 __FILE__, __LINE__, "%s: %d segments, first %u+%u", c.what, kr_nsegs,
				 kr_segs[0].seq, kr_segs[0].len);
		kselftest_checkf(__kst_ctx, skb_queue_len(&sk->sk_write_queue) == c.left, __FILE__,
				 __LINE__, "%s: %u buffers left", c.what,
				 skb_queue_len(&sk->sk_write_queue));
		KT_EXPECT_EQ(TCP_SKB_CB(first)->end_seq, 5000 + c.len);
		/* The merged buffers no longer count as in flight. */
		KT_EXPECT_EQ(tp->packets_out, (c.third_unsent ? 2u : 3u) - (c.len / 100 - 1));
		kr_free(sk);
	}
}

KSELFTEST(tcp_retrans_busy_in_host_queue)
{
	struct sock *sk = kr_new(TCP_ESTABLISHED);
	struct sk_buff *skb, *clone;
	unsigned long busy0 = kr_mib(KOVRA_MIB_TCPSPURIOUS_RTX_HOSTQUEUES);
	unsigned long fail0 = kr_mib(KOVRA_MIB_TCPRETRANSFAIL);

	if (!KT_EXPECT(sk))
		return;
	skb = kr_queue(sk, 5000, 100, true);
	/* The first transmission's fast clone has not left the device. */
	clone = skb ? skb_clone(skb, GFP_KERNEL) : nullptr;
	if (!KT_EXPECT(clone))
		goto out;
	clone->sk = sk;

	KT_EXPECT_EQ(tcp_retransmit_skb(sk, skb, 1), -EBUSY);
	KT_EXPECT_EQ(kr_nsegs, 0);
	KT_EXPECT_EQ(tcp_sk(sk)->retrans_out, 0u);
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPSPURIOUS_RTX_HOSTQUEUES) - busy0, 1ul);
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPRETRANSFAIL) - fail0, 0ul);

	clone->sk = nullptr;
	kfree_skb(clone);
	KT_EXPECT_EQ(tcp_retransmit_skb(sk, skb, 1), 0);
	KT_EXPECT_EQ(kr_nsegs, 1);
out:
	kr_free(sk);
}

KSELFTEST(tcp_retrans_syn_drops_ecn_request)
{
	struct sock *sk = kr_new(TCP_SYN_SENT);
	struct sk_buff *syn;
	unsigned long synrt0 = kr_mib(KOVRA_MIB_TCPSYNRETRANS);

	if (!KT_EXPECT(sk))
		return;
	syn = kr_queue(sk, 4999, 0, true);
	if (!KT_EXPECT(syn))
		goto out;
	tcp_sk(sk)->snd_una = 4999;
	TCP_SKB_CB(syn)->end_seq = 5000;
	TCP_SKB_CB(syn)->tcp_flags = TCPHDR_SYN | TCPHDR_ECE | TCPHDR_CWR;

	KT_EXPECT_EQ(tcp_retransmit_skb(sk, syn, 1), 0);
	KT_EXPECT_EQ(kr_nsegs, 1);
	KT_EXPECT_EQ(kr_segs[0].flags & (TCPHDR_SYN | TCPHDR_ECE | TCPHDR_CWR), TCPHDR_SYN);
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPSYNRETRANS) - synrt0, 1ul);
out:
	kr_free(sk);
}

/* The loss walk resends what is marked lost, within the window, and
 * skips what was SACKed. */
KSELFTEST(tcp_retrans_queue_resends_lost_only)
{
	struct sock *sk = kr_new(TCP_ESTABLISHED);
	struct tcp_sock *tp;
	struct sk_buff *b[4];
	unsigned long slow0 = kr_mib(KOVRA_MIB_TCPSLOWSTARTRETRANS);
	int i;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	for (i = 0; i < 4; i++)
		b[i] = kr_queue(sk, 5000 + 600 * (u32)i, 600, true);
	if (!KT_EXPECT(b[0] && b[1] && b[2] && b[3]))
		goto out;
	/* Buffer 1 was SACKed; a timeout marks the others lost. */
	TCP_SKB_CB(b[1])->sacked = SACKED_ACKED;
	tp->sacked_out = 1;
	tp->highest_sack = b[1];
	inet_csk(sk)->icsk_ca_state = TCP_CA_Open;
	tcp_enter_loss(sk);
	KT_EXPECT_EQ(inet_csk(sk)->icsk_ca_state, TCP_CA_Loss);
	KT_EXPECT_EQ(tp->lost_out, 3u);
	/* Room for all of them (they are 600 bytes: one segment each at
	 * MSS 536 would need splitting, so use an MSS that fits). */
	tp->mss_cache = 1000;
	tp->snd_cwnd = 10;

	tcp_xmit_retransmit_queue(sk);
	KT_EXPECT_EQ(kr_nsegs, 3);
	KT_EXPECT_EQ(kr_segs[0].seq, 5000u);
	KT_EXPECT_EQ(kr_segs[1].seq, 6200u);
	KT_EXPECT_EQ(kr_segs[2].seq, 6800u);
	KT_EXPECT_EQ(tp->retrans_out, 3u);
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPSLOWSTARTRETRANS) - slow0, 3ul);
	/* The head went again: the retransmission timer runs. */
	KT_EXPECT_EQ(inet_csk(sk)->icsk_pending, ICSK_TIME_RETRANS);

	/* Nothing is resent twice. */
	tcp_xmit_retransmit_queue(sk);
	KT_EXPECT_EQ(kr_nsegs, 3);
out:
	kr_free(sk);
}

/* Zero-window probes: an old byte's ACK each time, backing off up to
 * tcp_retries2 doublings; local congestion retries soon without backoff. */
KSELFTEST(tcp_retrans_probe0_backs_off)
{
	struct sock *sk = kr_new(TCP_ESTABLISHED);
	struct inet_connection_sock *icsk;
	struct net *net = &init_net;
	const int saved_retries2 = net->ipv4.sysctl_tcp_retries2;
	unsigned long probes0 = kr_mib(KOVRA_MIB_TCPWINPROBE);
	int i;

	if (!KT_EXPECT(sk))
		return;
	icsk = inet_csk(sk);
	tcp_sk(sk)->snd_wnd = 0;
	if (!KT_EXPECT(kr_queue(sk, 5000, 100, false)))
		goto out;
	icsk->icsk_rto = HZ;
	net->ipv4.sysctl_tcp_retries2 = 3;

	for (i = 1; i <= 5; i++) {
		const int backoff = i < 3 ? i : 3;
		const unsigned long want = (unsigned long)HZ << backoff;
		unsigned long left;

		tcp_send_probe0(sk);
		left = icsk->icsk_timeout - jiffies;
		KT_EXPECT_EQ(kr_nsegs, i);
		KT_EXPECT_EQ(kr_segs[i - 1].seq, 4999u);
		KT_EXPECT_EQ(kr_segs[i - 1].len, 0u);
		KT_EXPECT_EQ(icsk->icsk_backoff, backoff);
		KT_EXPECT_EQ(icsk->icsk_probes_out, i);
		KT_EXPECT_EQ(icsk->icsk_pending, ICSK_TIME_PROBE0);
		kselftest_checkf(__kst_ctx, left <= want && left + HZ >= want, __FILE__, __LINE__,
				 "probe %d due in %lu ticks, want %lu", i, left, want);
	}
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPWINPROBE) - probes0, 5ul);
	net->ipv4.sysctl_tcp_retries2 = saved_retries2;

	/* A probe the host queue refused is not a lost probe. */
	kr_xmit_result = 1;
	tcp_send_probe0(sk);
	kr_xmit_result = 0;
	KT_EXPECT_EQ(icsk->icsk_backoff, 3);
	KT_EXPECT_EQ(icsk->icsk_probes_out, 5);
	KT_EXPECT(icsk->icsk_timeout - jiffies <= TCP_RESOURCE_PROBE_INTERVAL);

	/* Data in flight again ends the episode. */
	tcp_sk(sk)->packets_out = 1;
	tcp_send_probe0(sk);
	KT_EXPECT_EQ(icsk->icsk_backoff, 0);
	KT_EXPECT_EQ(icsk->icsk_probes_out, 0);
	tcp_sk(sk)->packets_out = 0;
out:
	net->ipv4.sysctl_tcp_retries2 = saved_retries2;
	kr_free(sk);
}

/* Part of the window is open: the probe is new data that fits. */
KSELFTEST(tcp_retrans_write_wakeup_sends_into_open_window)
{
	struct sock *sk = kr_new(TCP_ESTABLISHED);
	struct tcp_sock *tp;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	tp->snd_wnd = 500;
	if (!KT_EXPECT(kr_queue(sk, 5000, 300, false)))
		goto out;
	KT_EXPECT_EQ(tcp_write_wakeup(sk, KOVRA_MIB_TCPKEEPALIVE), 0);
	KT_EXPECT_EQ(kr_nsegs, 1);
	KT_EXPECT_EQ(kr_segs[0].seq, 5000u);
	KT_EXPECT_EQ(kr_segs[0].len, 300u);
	KT_EXPECT(kr_segs[0].flags & TCPHDR_PSH);
	KT_EXPECT_EQ(tp->pushed_seq, 5300u);
out:
	kr_free(sk);
}

/* When a tail loss probe is armed, and for how long. */
static const struct {
	const char *what;
	int early_retrans;
	bool sack;
	u8 ca_state;
	u32 packets_out;
	bool armed;
	unsigned long timeout;	/* ticks, srtt 100 ms = 25 ticks */
} kr_tlp_cases[] = {
	{ "two out", 3, true, TCP_CA_Open, 2, true, 50 },
	{ "one out waits for a delayed ACK", 3, true, TCP_CA_Open, 1, true, 25 + 12 + 50 },
	{ "without SACK", 3, false, TCP_CA_Open, 2, false, 0 },
	{ "early_retrans 2", 2, true, TCP_CA_Open, 2, false, 0 },
	{ "in recovery", 3, true, TCP_CA_Recovery, 2, false, 0 },
	{ "nothing out", 3, true, TCP_CA_Open, 0, false, 0 },
};

KSELFTEST(tcp_retrans_loss_probe_schedule)
{
	const int saved = sysctl_tcp_early_retrans;

	for (const auto &c : kr_tlp_cases) {
		struct sock *sk = kr_new(TCP_ESTABLISHED);
		struct inet_connection_sock *icsk;
		struct tcp_sock *tp;
		bool armed;

		if (!KT_EXPECT(sk))
			break;
		icsk = inet_csk(sk);
		tp = tcp_sk(sk);
		tp->srtt_us = 100000 << 3;
		tp->packets_out = c.packets_out;
		tp->snd_cwnd = c.packets_out;
		tp->rx_opt.sack_ok = c.sack ? TCP_SACK_SEEN : 0;
		icsk->icsk_ca_state = c.ca_state;
		sysctl_tcp_early_retrans = c.early_retrans;
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, 30 * HZ, TCP_RTO_MAX);

		armed = tcp_schedule_loss_probe(sk);
		sysctl_tcp_early_retrans = saved;
		kselftest_checkf(__kst_ctx, armed == c.armed, __FILE__, __LINE__, "%s: armed %d",
				 c.what, armed);
		if (c.armed) {
			unsigned long left = icsk->icsk_timeout - jiffies;

			KT_EXPECT_EQ(icsk->icsk_pending, ICSK_TIME_LOSS_PROBE);
			kselftest_checkf(__kst_ctx, left <= c.timeout && left + HZ >= c.timeout,
					 __FILE__, __LINE__, "%s: due in %lu, want %lu", c.what, left,
					 c.timeout);
		} else {
			KT_EXPECT_EQ(icsk->icsk_pending, ICSK_TIME_RETRANS);
		}
		tp->packets_out = 0;
		kr_free(sk);
	}
}

/* A loss probe with everything sent resends the last segment, once: a
 * probe stays outstanding until an ACK clears tlp_high_seq. */
KSELFTEST(tcp_retrans_loss_probe_resends_tail_once)
{
	struct sock *sk = kr_new(TCP_ESTABLISHED);
	struct tcp_sock *tp;
	unsigned long tlp0 = kr_mib(KOVRA_MIB_TCPLOSSPROBES);

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	if (!KT_EXPECT(kr_queue(sk, 5000, 100, true) && kr_queue(sk, 5100, 100, true)))
		goto out;

	tcp_send_loss_probe(sk);
	KT_EXPECT_EQ(kr_nsegs, 1);
	KT_EXPECT_EQ(kr_segs[0].seq, 5100u);
	KT_EXPECT_EQ(kr_segs[0].len, 100u);
	KT_EXPECT_EQ(tp->tlp_high_seq, 5200u);
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPLOSSPROBES) - tlp0, 1ul);

	tcp_send_loss_probe(sk);
	KT_EXPECT_EQ(kr_nsegs, 1);
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPLOSSPROBES) - tlp0, 1ul);
out:
	kr_free(sk);
}
