/* Loss recovery on hand-made connections whose retransmit queue holds
 * ten sent 100-byte buffers from 5000 (window 10, reordering 3, Reno's
 * thresholds): entering fast recovery by duplicate ACKs and by SACK,
 * proportional rate reduction, the undos, F-RTO, the time-out's marks,
 * CWR, RACK, tail loss probe ACKs and early retransmit. */
#include <kovra/kselftest.h>
#include "kt_tcp_rtx.h"
#include <kovra/tcp.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/byteorder.h>
#include <kovra/string.h>
#include <kovra/jiffies.h>

#define KL_NBUF 10

struct kl_conn {
	struct sock *sk;
	struct sk_buff *b[KL_NBUF];
};

/* Ten sent buffers 5000..6000; sack: SACK without FACK, else none. */
static bool kl_new(struct kl_conn *c, bool sack)
{
	struct tcp_sock *tp;

	memset(c, 0, sizeof(*c));
	c->sk = kr_new(TCP_ESTABLISHED);
	if (!c->sk)
		return false;
	tp = tcp_sk(c->sk);
	tp->rx_opt.sack_ok = sack ? TCP_SACK_SEEN : 0;
	tp->reordering = 3;
	tp->snd_cwnd = 10;
	tp->snd_cwnd_clamp = ~0U;
	tp->snd_ssthresh = 8;
	for (int i = 0; i < KL_NBUF; i++) {
		c->b[i] = kr_queue(c->sk, 5000 + 100 * (u32)i, 100, true);
		if (!c->b[i])
			return false;
	}
	return true;
}

static void kl_free(struct kl_conn *c)
{
	if (c->sk)
		kr_free(c->sk);
}

/* Feeds an ACK with SACK blocks through tcp_ack. */
static int kl_ack(struct kl_conn *c, u32 ack, const u32 *blocks, int n)
{
	struct sk_buff *skb = kr_sack_seg(ack, blocks, n);
	int ret;

	if (!skb)
		return -100;
	ret = tcp_ack(c->sk, skb, ACKF_SLOWPATH);
	kfree_skb(skb);
	return ret;
}

/* Bit i set when buffer i carries the tag bits in mask. */
static unsigned int kl_mask(struct kl_conn *c, u8 bits)
{
	unsigned int mask = 0;

	for (int i = 0; i < KL_NBUF; i++)
		if (TCP_SKB_CB(c->b[i])->sacked & bits)
			mask |= 1U << i;
	return mask;
}

/* Without SACK, the third duplicate ACK enters Recovery: the threshold
 * comes from the congestion module (Reno: half the window), the head is
 * marked lost and resent, and PRR lets the first ACK send it. */
KSELFTEST(tcp_recovery_three_dupacks_enter_reno_recovery)
{
	struct kl_conn c;
	struct tcp_sock *tp;
	unsigned long reno0 = kr_mib(KOVRA_MIB_TCPRENORECOVERY);

	if (!KT_EXPECT(kl_new(&c, false)))
		goto out;
	tp = tcp_sk(c.sk);
	for (int i = 1; i <= 3; i++) {
		KT_EXPECT_EQ(kl_ack(&c, 5000, nullptr, 0), 1);
		/* (The resend may merge small buffers, which takes emulated
		 * SACKs back: count them only before it.) */
		if (i < 3) {
			KT_EXPECT_EQ(tp->sacked_out, (u32)i);
			KT_EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Disorder);
			KT_EXPECT_EQ(kr_nsegs, 0);
		}
	}
	KT_EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Recovery);
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPRENORECOVERY) - reno0, 1ul);
	KT_EXPECT_EQ(tp->snd_ssthresh, 5u);
	KT_EXPECT_EQ(tp->prior_cwnd, 10u);
	KT_EXPECT_EQ(tp->prior_ssthresh, 8u);
	KT_EXPECT_EQ(tp->high_seq, 6000u);
	KT_EXPECT_EQ(tp->undo_marker, 5000u);
	KT_EXPECT_EQ(kl_mask(&c, SACKED_LOST), 0x1u);
	KT_EXPECT_EQ(tp->lost_out, 1u);
	/* The head went out again, and only it. */
	KT_EXPECT_EQ(kr_nsegs, 1);
	KT_EXPECT_EQ(kr_segs[0].seq, 5000u);
	KT_EXPECT_EQ(tp->retrans_out, 1u);
	KT_EXPECT_EQ(tp->prr_out, 1u);
out:
	kl_free(&c);
}

/* One SACK covering more than reordering segments is enough; without
 * FACK only sacked_out - reordering segments below the SACKed ones are
 * marked. */
KSELFTEST(tcp_recovery_sack_beyond_dupthresh_enters_recovery)
{
	struct kl_conn c;
	struct tcp_sock *tp;
	const u32 blocks[] = { 5100, 5500 };
	unsigned long sack0 = kr_mib(KOVRA_MIB_TCPSACKRECOVERY);

	if (!KT_EXPECT(kl_new(&c, true)))
		goto out;
	tp = tcp_sk(c.sk);
	KT_EXPECT_EQ(kl_ack(&c, 5000, blocks, 1), 1);
	KT_EXPECT_EQ(tp->sacked_out, 4u);
	KT_EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Recovery);
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPSACKRECOVERY) - sack0, 1ul);
	KT_EXPECT_EQ(tp->snd_ssthresh, 5u);
	KT_EXPECT_EQ(kl_mask(&c, SACKED_LOST), 0x1u);
	KT_EXPECT_EQ(kr_nsegs, 1);
	KT_EXPECT_EQ(kr_segs[0].seq, 5000u);
	/* In flight 5 = ssthresh: PRR allows just the retransmission. */
	KT_EXPECT_EQ(tp->snd_cwnd, 6u);
out:
	kl_free(&c);
}

/* Proportional rate reduction, one ACK at a time. */
KSELFTEST(tcp_recovery_prr_window)
{
	static const struct {
		const char *what;
		u32 in_flight, ssthresh, prior_cwnd, prr_delivered, prr_out;
		int newly, flag;
		u32 cwnd;
	} cases[] = {
		/* ceil(10 * 4 / 20) - 0 = 2 */
		{ "above ssthresh: in proportion", 15, 10, 20, 0, 0, 4, 0, 17 },
		/* ceil(10 * 8 / 20) - 3 = 1 */
		{ "above ssthresh: less what was sent", 15, 10, 20, 6, 3, 2, 0, 16 },
		{ "above ssthresh: sent ahead, nothing more", 15, 10, 20, 0, 5, 2, 0, 15 },
		/* min(6, max(6 - 2, 1) + 1) = 5 */
		{ "below ssthresh, repairs arriving: slow start bound", 4, 10, 20, 5, 2, 1,
		  ACKF_RETRANS_DATA_ACKED, 9 },
		{ "below ssthresh, bound capped by the gap", 8, 10, 20, 9, 1, 1,
		  ACKF_RETRANS_DATA_ACKED, 10 },
		{ "below ssthresh, a retransmission lost: what left", 4, 10, 20, 5, 2, 1,
		  ACKF_RETRANS_DATA_ACKED | ACKF_LOST_RETRANS, 5 },
		{ "below ssthresh, no repair acked: what left", 4, 10, 20, 5, 2, 3, 0, 7 },
		{ "at ssthresh, first ACK: the fast retransmit", 10, 10, 20, 0, 0, 1, 0, 11 },
		{ "at ssthresh, later ACK: nothing", 10, 10, 20, 3, 2, 1, 0, 10 },
		{ "nothing delivered: unchanged", 4, 10, 20, 5, 2, 0, 0, 77 },
	};

	for (const auto &k : cases) {
		kt_case = k.what;
		struct kl_conn c;
		struct tcp_sock *tp;

		if (!KT_EXPECT(kl_new(&c, true))) {
			kl_free(&c);
			break;
		}
		tp = tcp_sk(c.sk);
		tp->packets_out = k.in_flight;
		tp->snd_ssthresh = k.ssthresh;
		tp->prior_cwnd = k.prior_cwnd;
		tp->prr_delivered = k.prr_delivered;
		tp->prr_out = k.prr_out;
		tp->snd_cwnd = 77;
		tcp_cwnd_reduction(c.sk, k.newly, k.flag);
		KT_EQ(tp->snd_cwnd, k.cwnd);
		KT_EQ(tp->prr_delivered, k.prr_delivered + (u32)k.newly);
		tp->packets_out = KL_NBUF;
		kl_free(&c);
	}
}

/* Over a recovery of ten segments, the window converges to ssthresh. */
KSELFTEST(tcp_recovery_prr_converges_to_ssthresh)
{
	struct kl_conn c;
	struct tcp_sock *tp;

	if (!KT_EXPECT(kl_new(&c, true)))
		goto out;
	tp = tcp_sk(c.sk);
	tp->snd_ssthresh = 5;
	tp->prior_cwnd = 10;
	/* Each ACK delivers one segment; what PRR allows goes out at
	 * once.  Half a window's worth is sent over the whole window. */
	for (int i = 0; i < 10; i++) {
		u32 sent;

		tp->packets_out--;
		tcp_cwnd_reduction(c.sk, 1, 0);
		sent = tp->snd_cwnd > tp->packets_out ? tp->snd_cwnd - tp->packets_out : 0;
		tp->prr_out += sent;
		tp->packets_out += sent;
		KT_EXPECT(tp->snd_cwnd >= 5u);
	}
	KT_EXPECT_EQ(tp->snd_cwnd, 5u);
	KT_EXPECT_EQ(tp->prr_out, 5u);
	tp->packets_out = KL_NBUF;
out:
	kl_free(&c);
}

/* Every retransmission D-SACKed: the reduction is undone. */
KSELFTEST(tcp_recovery_dsack_undo)
{
	struct kl_conn c;
	struct tcp_sock *tp;
	const u32 dsack[] = { 5000, 5100, 5100, 5500 };
	unsigned long undo0 = kr_mib(KOVRA_MIB_TCPDSACKUNDO);

	if (!KT_EXPECT(kl_new(&c, true)))
		goto out;
	tp = tcp_sk(c.sk);
	/* Recovery with the head resent, as after a fast retransmit. */
	tcp_enter_recovery(c.sk, false);
	KT_EXPECT_EQ(tp->snd_ssthresh, 5u);
	KT_EXPECT_EQ(tp->prior_ssthresh, 8u);
	tp->snd_cwnd = 5;
	TCP_SKB_CB(c.b[0])->sacked = SACKED_RETRANS | SACKED_EVER_RETRANS;
	tp->retrans_out = 1;
	tp->undo_retrans = 1;
	tp->retrans_stamp = tcp_time_stamp;

	/* The peer reports 5000..5100 twice, and holds 5100..5500. */
	KT_EXPECT_EQ(kl_ack(&c, 5100, dsack, 2), 1);
	KT_EXPECT_EQ(tp->undo_retrans, 0);
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPDSACKUNDO) - undo0, 1ul);
	KT_EXPECT_EQ(tp->snd_ssthresh, 8u);
	KT_EXPECT(tp->snd_cwnd >= 10u);
	KT_EXPECT_EQ(tp->undo_marker, 0u);
	KT_EXPECT(inet_csk(c.sk)->icsk_ca_state <= TCP_CA_Disorder);
out:
	kl_free(&c);
}

/* A time-out whose ACK echoes a timestamp from before the first
 * retransmission was spurious: the Loss state is undone. */
KSELFTEST(tcp_recovery_timestamp_loss_undo)
{
	struct kl_conn c;
	struct tcp_sock *tp;
	int flag = ACKF_SND_UNA_ADVANCED | ACKF_DATA_ACKED, rexmit = 0;
	unsigned long undo0 = kr_mib(KOVRA_MIB_TCPLOSSUNDO);
	unsigned long spur0 = kr_mib(KOVRA_MIB_TCPSPURIOUSRTOS);

	if (!KT_EXPECT(kl_new(&c, true)))
		goto out;
	tp = tcp_sk(c.sk);
	tcp_enter_loss(c.sk);
	KT_EXPECT_EQ(tp->snd_cwnd, 1u);
	KT_EXPECT_EQ(tp->snd_ssthresh, 5u);
	tp->retrans_stamp = 1000;
	tp->frto = 0;

	/* Echo 999: sent before the retransmission. */
	tp->rx_opt.saw_tstamp = 1;
	tp->rx_opt.rcv_tsecr = 999;
	tp->snd_una = 5100;
	tcp_fastretrans_alert(c.sk, 1, false, &flag, &rexmit);
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPLOSSUNDO) - undo0, 1ul);
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPSPURIOUSRTOS) - spur0, 0ul);
	KT_EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Open);
	KT_EXPECT_EQ(tp->snd_ssthresh, 8u);
	KT_EXPECT_EQ(tp->snd_cwnd, 10u);
	KT_EXPECT_EQ(tp->lost_out, 0u);
	KT_EXPECT_EQ(kl_mask(&c, SACKED_LOST), 0u);
	KT_EXPECT_EQ(rexmit, 0);
	tp->snd_una = 5000;
out:
	kl_free(&c);
}

/* The same echo from after the retransmission proves nothing. */
KSELFTEST(tcp_recovery_late_timestamp_keeps_loss)
{
	struct kl_conn c;
	struct tcp_sock *tp;
	int flag = ACKF_SND_UNA_ADVANCED | ACKF_DATA_ACKED, rexmit = 0;

	if (!KT_EXPECT(kl_new(&c, true)))
		goto out;
	tp = tcp_sk(c.sk);
	tcp_enter_loss(c.sk);
	tp->retrans_stamp = 1000;
	tp->frto = 0;
	tp->rx_opt.saw_tstamp = 1;
	tp->rx_opt.rcv_tsecr = 1000;
	tp->snd_una = 5100;
	tcp_fastretrans_alert(c.sk, 1, false, &flag, &rexmit);
	KT_EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Loss);
	KT_EXPECT_EQ(tp->snd_cwnd, 1u);
	KT_EXPECT_EQ(rexmit, 1);
	tp->snd_una = 5000;
out:
	kl_free(&c);
}

/* F-RTO: never-retransmitted data (S)ACKed after the time-out proves it
 * spurious; an advancing ACK first asks for new data; a duplicate after
 * new data proves the loss. */
KSELFTEST(tcp_recovery_frto)
{
	struct kl_conn c;
	struct tcp_sock *tp;
	int flag, rexmit;
	unsigned long spur0 = kr_mib(KOVRA_MIB_TCPSPURIOUSRTOS);

	if (!KT_EXPECT(kl_new(&c, true)))
		goto out;
	tp = tcp_sk(c.sk);
	/* Unsent data waits behind the ten. */
	if (!KT_EXPECT(kr_queue(c.sk, 6000, 100, false)))
		goto out;
	tcp_enter_loss(c.sk);
	KT_EXPECT_EQ(tp->frto, 1u);

	/* Step 2: the head's ACK, nothing else: send new data first. */
	flag = ACKF_SND_UNA_ADVANCED | ACKF_DATA_ACKED | ACKF_RETRANS_DATA_ACKED;
	rexmit = 0;
	tp->snd_una = 5100;
	tcp_fastretrans_alert(c.sk, 1, false, &flag, &rexmit);
	KT_EXPECT_EQ(rexmit, 2);
	KT_EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Loss);

	/* Step 3: original data acknowledged: spurious, undone. */
	tp->snd_nxt = 6100;
	flag = ACKF_SND_UNA_ADVANCED | ACKF_DATA_ACKED | ACKF_ORIG_SACK_ACKED;
	rexmit = 0;
	tp->snd_una = 5200;
	tcp_fastretrans_alert(c.sk, 1, false, &flag, &rexmit);
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPSPURIOUSRTOS) - spur0, 1ul);
	KT_EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Open);
	KT_EXPECT_EQ(tp->snd_cwnd, 10u);
	KT_EXPECT_EQ(tp->snd_ssthresh, 8u);
	KT_EXPECT_EQ(kl_mask(&c, SACKED_LOST), 0u);

	/* Again, but the ACK after the new data is a duplicate: real. */
	tp->snd_una = 5000;
	tp->snd_nxt = 6000;
	tp->snd_cwnd = 10;
	inet_csk(c.sk)->icsk_ca_state = TCP_CA_Open;
	tcp_enter_loss(c.sk);
	tp->snd_nxt = 6100;
	flag = ACKF_DATA_SACKED;
	rexmit = 0;
	tcp_fastretrans_alert(c.sk, 0, true, &flag, &rexmit);
	KT_EXPECT_EQ(tp->frto, 0u);
	KT_EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Loss);
	KT_EXPECT_EQ(rexmit, 1);
	tp->snd_nxt = 6000;
	tp->snd_una = 5000;
out:
	kl_free(&c);
}

/* A time-out marks every sent buffer lost except the SACKed ones, or
 * every one when the peer reneged on the head. */
KSELFTEST(tcp_recovery_enter_loss_marks)
{
	static const struct {
		const char *what;
		unsigned int sacked;	/* buffers SACKed before */
		unsigned int lost;	/* buffers lost after */
		u32 sacked_out;
		unsigned long reneg;
	} cases[] = {
		{ "SACKed ones kept", 0x18, 0x3e7, 2, 0 },
		{ "reneged head: all lost", 0x19, 0x3ff, 0, 1 },
		{ "nothing SACKed", 0, 0x3ff, 0, 0 },
	};

	for (const auto &k : cases) {
		kt_case = k.what;
		struct kl_conn c;
		struct tcp_sock *tp;
		unsigned long reneg0 = kr_mib(KOVRA_MIB_TCPSACKRENEGING);

		if (!KT_EXPECT(kl_new(&c, true))) {
			kl_free(&c);
			break;
		}
		tp = tcp_sk(c.sk);
		for (int i = 0; i < KL_NBUF; i++)
			if (k.sacked & (1U << i)) {
				TCP_SKB_CB(c.b[i])->sacked = SACKED_ACKED;
				tp->sacked_out++;
			}
		/* A retransmission of buffer 1 is in flight. */
		TCP_SKB_CB(c.b[1])->sacked |= SACKED_RETRANS | SACKED_EVER_RETRANS;
		tp->retrans_out = 1;
		tcp_enter_loss(c.sk);

		KT_EQ(kl_mask(&c, SACKED_LOST), k.lost);
		KT_EQ(kl_mask(&c, SACKED_ACKED), k.sacked & ~k.lost);
		KT_EQ(kl_mask(&c, SACKED_RETRANS), 0);
		KT_EQ(kl_mask(&c, SACKED_EVER_RETRANS), 0x2);
		KT_EQ(tp->lost_out, hweight32(k.lost));
		KT_EQ(tp->sacked_out, k.sacked_out);
		KT_EQ(tp->retrans_out, 0);
		KT_EQ(tp->snd_cwnd, 1);
		KT_EQ(tp->snd_ssthresh, 5);
		KT_EQ(tp->prior_ssthresh, 8);
		KT_EQ(tp->high_seq, 6000);
		KT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Loss);
		KT_EQ(kr_mib(KOVRA_MIB_TCPSACKRENEGING) - reneg0, k.reneg);
		kl_free(&c);
	}
}

/* A second time-out in the same episode keeps the first threshold. */
KSELFTEST(tcp_recovery_second_rto_keeps_ssthresh)
{
	struct kl_conn c;
	struct tcp_sock *tp;

	if (!KT_EXPECT(kl_new(&c, true)))
		goto out;
	tp = tcp_sk(c.sk);
	tcp_enter_loss(c.sk);
	inet_csk(c.sk)->icsk_retransmits = 1;
	tcp_enter_loss(c.sk);
	KT_EXPECT_EQ(tp->snd_ssthresh, 5u);
	KT_EXPECT_EQ(tp->prior_ssthresh, 8u);
	KT_EXPECT_EQ(tp->lost_out, 10u);
	inet_csk(c.sk)->icsk_retransmits = 0;
out:
	kl_free(&c);
}

/* CWR halves the threshold once per episode and cannot be undone. */
KSELFTEST(tcp_recovery_enter_cwr_once)
{
	struct kl_conn c;
	struct tcp_sock *tp;
	int flag, rexmit = 0;

	if (!KT_EXPECT(kl_new(&c, true)))
		goto out;
	tp = tcp_sk(c.sk);
	tp->undo_marker = 5000;
	tcp_enter_cwr(c.sk);
	KT_EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_CWR);
	KT_EXPECT_EQ(tp->snd_ssthresh, 5u);
	KT_EXPECT_EQ(tp->prior_ssthresh, 0u);
	KT_EXPECT_EQ(tp->undo_marker, 0u);
	KT_EXPECT_EQ(tp->high_seq, 6000u);
	tp->snd_cwnd = 6;
	tcp_enter_cwr(c.sk);
	KT_EXPECT_EQ(tp->snd_ssthresh, 5u);
	KT_EXPECT_EQ(tp->prior_cwnd, 10u);

	/* high_seq itself acknowledged: not yet over; beyond it: Open
	 * with the window at the threshold. */
	tp->snd_una = 6000;
	flag = ACKF_SND_UNA_ADVANCED;
	tcp_fastretrans_alert(c.sk, 10, false, &flag, &rexmit);
	KT_EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_CWR);
	tp->high_seq = 5900;
	tcp_fastretrans_alert(c.sk, 10, false, &flag, &rexmit);
	KT_EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Open);
	KT_EXPECT_EQ(tp->snd_cwnd, 5u);
	tp->snd_una = 5000;
out:
	kl_free(&c);
}

/* RACK: a buffer sent more than the reordering window before a
 * delivered one is lost; a lost retransmission is counted. */
KSELFTEST(tcp_recovery_rack_marks_by_send_time)
{
	static const struct {
		const char *what;
		u32 gap_us;		/* buffer 0 sent this long before buffer 5 */
		bool reord;
		u32 min_rtt_us;
		bool lost;
	} cases[] = {
		{ "5 ms before: lost", 5000, false, 0, true },
		{ "0.5 ms before: within the window", 500, false, 0, false },
		{ "3 ms before, reordering, RTT 20 ms: within a quarter RTT", 3000, true, 20000,
		  false },
		{ "6 ms before, reordering, RTT 20 ms: lost", 6000, true, 20000, true },
	};

	for (const auto &k : cases) {
		kt_case = k.what;
		struct kl_conn c;
		struct tcp_sock *tp;
		struct skb_mstamp t5;
		unsigned long lr0 = kr_mib(KOVRA_MIB_TCPLOSTRETRANSMIT);
		int ret;

		if (!KT_EXPECT(kl_new(&c, true))) {
			kl_free(&c);
			break;
		}
		tp = tcp_sk(c.sk);
		/* All in one tick, 100 µs apart, buffer 0 resent at t0. */
		for (int i = 0; i < KL_NBUF; i++) {
			c.b[i]->skb_mstamp.stamp_jiffies = 777;
			c.b[i]->skb_mstamp.stamp_us = 1000000 + k.gap_us + 100 * (u32)(i > 0 ? i - 5 : 0);
		}
		c.b[0]->skb_mstamp.stamp_us = 1000000;
		TCP_SKB_CB(c.b[0])->sacked = SACKED_RETRANS | SACKED_EVER_RETRANS | SACKED_LOST;
		tp->retrans_out = 1;
		tp->lost_out = 1;
		tp->rack.reord = k.reord;
		minmax_reset(&tp->rtt_min, tcp_time_stamp, k.min_rtt_us ? k.min_rtt_us : ~0U);
		inet_csk(c.sk)->icsk_ca_state = TCP_CA_Recovery;

		t5 = c.b[5]->skb_mstamp;
		tcp_rack_advance(tp, &t5, 0);
		KT_EQ(tp->rack.advanced, 1);
		/* An older stamp does not move it back. */
		tcp_rack_advance(tp, &c.b[2]->skb_mstamp, 0);
		KT_EQ(tp->rack.mstamp.v64, t5.v64);

		ret = tcp_rack_mark_lost(c.sk);
		KT_EQ(ret, k.lost ? 1 : 0);
		KT_EQ(tp->retrans_out, k.lost ? 0 : 1);
		KT_EQ(!!(TCP_SKB_CB(c.b[0])->sacked & SACKED_RETRANS), !k.lost);
		KT_EQ(kr_mib(KOVRA_MIB_TCPLOSTRETRANSMIT) - lr0, k.lost ? 1 : 0);
		KT_EQ(tp->rack.advanced, 0);
		/* Nothing new delivered: no second pass. */
		KT_EQ(tcp_rack_mark_lost(c.sk), 0);
		kl_free(&c);
	}
}

/* RACK only marks during recovery, and the ACK path wires it in. */
KSELFTEST(tcp_recovery_rack_only_in_recovery)
{
	struct kl_conn c;
	struct tcp_sock *tp;

	if (!KT_EXPECT(kl_new(&c, true)))
		goto out;
	tp = tcp_sk(c.sk);
	tcp_rack_advance(tp, &c.b[9]->skb_mstamp, 0);
	KT_EXPECT_EQ(tcp_rack_mark_lost(c.sk), 0);
	KT_EXPECT_EQ(tp->rack.advanced, 1u);
	KT_EXPECT_EQ(tp->lost_out, 0u);
out:
	kl_free(&c);
}

/* The ACK of a tail loss probe. */
KSELFTEST(tcp_recovery_tlp_ack)
{
	static const struct {
		const char *what;
		u32 ack;
		int flag;
		u32 tlp_high_seq;
		u32 cwnd;
		unsigned long recoveries;
	} cases[] = {
		{ "D-SACK: both arrived, no reduction", 6000, ACKF_DSACKING_ACK, 0, 10, 0 },
		{ "beyond the probe: it repaired a loss", 6000, ACKF_SND_UNA_ADVANCED, 0, 5, 1 },
		{ "below the probe: nothing yet", 5800, ACKF_SND_UNA_ADVANCED, 5900, 10, 0 },
		{ "pure duplicate of the probe: nothing lost", 5900, 0, 0, 10, 0 },
	};

	for (const auto &k : cases) {
		kt_case = k.what;
		struct kl_conn c;
		struct tcp_sock *tp;
		unsigned long rec0 = kr_mib(KOVRA_MIB_TCPLOSSPROBERECOVERY);

		if (!KT_EXPECT(kl_new(&c, true))) {
			kl_free(&c);
			break;
		}
		tp = tcp_sk(c.sk);
		tp->tlp_high_seq = 5900;
		tcp_process_tlp_ack(c.sk, k.ack, k.flag);
		KT_EQ(tp->tlp_high_seq, k.tlp_high_seq);
		KT_EQ(tp->snd_cwnd, k.cwnd);
		KT_EQ(kr_mib(KOVRA_MIB_TCPLOSSPROBERECOVERY) - rec0, k.recoveries);
		KT_EQ(inet_csk(c.sk)->icsk_ca_state <= TCP_CA_Disorder, 1);
		kl_free(&c);
	}
}

/* Two segments out, the second SACKed: early retransmit (mode 3) waits
 * a quarter RTT on its timer, whose expiry then recovers. */
KSELFTEST(tcp_recovery_early_retransmit_waits_a_quarter_rtt)
{
	struct sock *sk = kr_new(TCP_ESTABLISHED);
	struct tcp_sock *tp;
	struct sk_buff *b0, *b1;
	int flag = ACKF_DATA_SACKED, rexmit = 0;
	int mode0 = sysctl_tcp_early_retrans;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	tp->rx_opt.sack_ok = TCP_SACK_SEEN;
	tp->reordering = 3;
	tp->snd_cwnd = 2;
	tp->snd_ssthresh = 8;
	tp->do_early_retrans = 1;
	tp->srtt_us = 100000 << 3;	/* 100 ms */
	sysctl_tcp_early_retrans = 3;
	b0 = kr_queue(sk, 5000, 100, true);
	b1 = kr_queue(sk, 5100, 100, true);
	if (!KT_EXPECT(b0 && b1))
		goto out;
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, HZ, TCP_RTO_MAX);
	TCP_SKB_CB(b1)->sacked = SACKED_ACKED;
	tp->sacked_out = 1;
	tp->fackets_out = 2;

	tcp_fastretrans_alert(sk, 0, true, &flag, &rexmit);
	KT_EXPECT_EQ(inet_csk(sk)->icsk_ca_state, TCP_CA_Disorder);
	KT_EXPECT_EQ(inet_csk(sk)->icsk_pending, ICSK_TIME_EARLY_RETRANS);
	KT_EXPECT(time_before_eq(inet_csk(sk)->icsk_timeout,
				 jiffies + usecs_to_jiffies(25000) + 1));
	KT_EXPECT_EQ(rexmit, 0);
	KT_EXPECT_EQ(kr_nsegs, 0);

	tcp_resume_early_retransmit(sk);
	KT_EXPECT_EQ(inet_csk(sk)->icsk_ca_state, TCP_CA_Recovery);
	KT_EXPECT(TCP_SKB_CB(b0)->sacked & SACKED_LOST);
	KT_EXPECT_EQ(kr_nsegs, 1);
	KT_EXPECT_EQ(kr_segs[0].seq, 5000u);
out:
	sysctl_tcp_early_retrans = mode0;
	kr_free(sk);
}

/* A smaller path MTU: buffers that no longer fit are lost and resent,
 * in the Loss state but without a smaller window. */
KSELFTEST(tcp_recovery_simple_retransmit)
{
	struct kl_conn c;
	struct tcp_sock *tp;

	if (!KT_EXPECT(kl_new(&c, true)))
		goto out;
	tp = tcp_sk(c.sk);
	tp->mss_cache = 80;
	tcp_simple_retransmit(c.sk);
	KT_EXPECT(tcp_current_mss(c.sk) < 100u);
	/* Every buffer marked lost (the resend then cuts them to size). */
	KT_EXPECT(tp->lost_out >= 10u);
	KT_EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Loss);
	KT_EXPECT_EQ(tp->snd_cwnd, 10u);
	KT_EXPECT_EQ(tp->undo_marker, 0u);
	KT_EXPECT(kr_nsegs >= 1);
	KT_EXPECT_EQ(kr_segs[0].seq, 5000u);
	KT_EXPECT(kr_segs[0].len <= tcp_current_mss(c.sk));
out:
	kl_free(&c);
}

/* The ACK of high_seq ends Recovery: the window lands on ssthresh, or
 * with every retransmission proven spurious both come back; without
 * SACK the state is held until something above high_seq is acked. */
KSELFTEST(tcp_recovery_ends_at_high_seq)
{
	static const struct {
		const char *what;
		bool sack;
		int undo_retrans;
		u8 state;
		u32 cwnd, ssthresh;
		unsigned long full_undos;
	} cases[] = {
		{ "SACK: Open at ssthresh", true, 1, TCP_CA_Open, 5, 5, 0 },
		{ "SACK, nothing left to prove: full undo", true, 0, TCP_CA_Open, 10, 8, 1 },
		{ "Reno: held in Recovery", false, 1, TCP_CA_Recovery, 3, 5, 0 },
	};

	for (const auto &k : cases) {
		kt_case = k.what;
		struct kl_conn c;
		struct tcp_sock *tp;
		int flag = ACKF_SND_UNA_ADVANCED | ACKF_DATA_ACKED, rexmit = 0;
		unsigned long full0 = kr_mib(KOVRA_MIB_TCPFULLUNDO);

		if (!KT_EXPECT(kl_new(&c, k.sack))) {
			kl_free(&c);
			break;
		}
		tp = tcp_sk(c.sk);
		tcp_enter_recovery(c.sk, false);
		tp->snd_cwnd = 3;
		tp->undo_retrans = k.undo_retrans;
		tp->snd_una = 6000;
		tcp_fastretrans_alert(c.sk, 10, false, &flag, &rexmit);
		KT_EQ(inet_csk(c.sk)->icsk_ca_state, k.state);
		KT_EQ(tp->snd_cwnd, k.cwnd);
		KT_EQ(tp->snd_ssthresh, k.ssthresh);
		KT_EQ(kr_mib(KOVRA_MIB_TCPFULLUNDO) - full0, k.full_undos);
		tp->snd_una = 5000;
		kl_free(&c);
	}
}
