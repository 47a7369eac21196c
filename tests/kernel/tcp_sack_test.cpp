/* The SACK scoreboard on hand-made connections whose retransmit queue
 * holds ten sent 100-byte buffers from 5000: which buffers a set of
 * blocks tags and what the counters then say, blocks to be ignored,
 * D-SACKs and what they prove about retransmissions, a block edge inside
 * a multi-segment buffer, the cache of the previous ACK's blocks,
 * reordering, and the same through tcp_ack. */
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

#define KS_NBUF 10

struct ks_conn {
	struct sock *sk;
	struct sk_buff *b[KS_NBUF];
	struct rate_sample rs;
	struct tcp_sacktag_state st;
};

/* Ten sent 100-byte buffers 5000..6000, SACK with FACK, reordering 3. */
static bool ks_new(struct ks_conn *c)
{
	struct tcp_sock *tp;

	memset(c, 0, sizeof(*c));
	c->sk = kr_new(TCP_ESTABLISHED);
	if (!c->sk)
		return false;
	tp = tcp_sk(c->sk);
	tp->rx_opt.sack_ok = TCP_SACK_SEEN | TCP_FACK_ENABLED;
	tp->reordering = 3;
	for (int i = 0; i < KS_NBUF; i++) {
		c->b[i] = kr_queue(c->sk, 5000 + 100 * (u32)i, 100, true);
		if (!c->b[i])
			return false;
	}
	return true;
}

/* Runs the scoreboard on such an ACK with prior_snd_una = snd_una. */
static int ks_sack(struct ks_conn *c, u32 ack, const u32 *blocks, int n)
{
	struct sk_buff *skb = kr_sack_seg(ack, blocks, n);
	int flag;

	if (!skb)
		return -1;
	memset(&c->st, 0, sizeof(c->st));
	c->st.rate = &c->rs;
	flag = tcp_sacktag_write_queue(c->sk, skb, tcp_sk(c->sk)->snd_una, &c->st);
	kfree_skb(skb);
	return flag;
}

/* Bit i set when buffer i of the queue (as it stands) is SACKed. */
static unsigned int ks_sacked_mask(struct sock *sk)
{
	struct sk_buff *skb;
	unsigned int mask = 0, i = 0;

	skb_queue_walk(&sk->sk_write_queue, skb) {
		if (TCP_SKB_CB(skb)->sacked & SACKED_ACKED)
			mask |= 1U << i;
		i++;
	}
	return mask;
}

static const struct {
	const char *what;
	int n;
	u32 blocks[8];
	unsigned int mask;	/* buffers tagged */
	u32 sacked_out;
	u32 fackets_out;
	unsigned long discards;	/* TCPSACKDiscard */
} ks_tag_cases[] = {
	{ "one block over buffers 2-4", 1, { 5200, 5500 }, 0x1c, 3, 5, 0 },
	{ "a block past snd_nxt", 1, { 5900, 6100 }, 0, 0, 0, 1 },
	{ "an empty block", 1, { 5300, 5300 }, 0, 0, 0, 1 },
	{ "a reversed block", 1, { 5500, 5300 }, 0, 0, 0, 1 },
	{ "unsorted blocks", 2, { 5700, 5800, 5200, 5300 }, 0x84, 2, 8, 0 },
	{ "overlapping blocks", 2, { 5200, 5400, 5300, 5500 }, 0x1c, 3, 5, 0 },
	{ "three blocks, one bad", 3, { 5900, 6000, 5100, 5200, 6000, 6200 }, 0x202, 2, 10, 1 },
	{ "a block from snd_una", 1, { 5000, 5100 }, 0, 0, 0, 1 },
	{ "a block inside a buffer", 1, { 5310, 5390 }, 0, 0, 0, 0 },
};

KSELFTEST(tcp_sack_tags_what_the_blocks_cover)
{
	for (const auto &k : ks_tag_cases) {
		kt_case = k.what;
		struct ks_conn c;
		struct tcp_sock *tp;
		unsigned long disc0 = kr_mib(KOVRA_MIB_TCPSACKDISCARD);
		u32 delivered0;
		int flag;

		if (!KT_EXPECT(ks_new(&c))) {
			if (c.sk)
				kr_free(c.sk);
			break;
		}
		tp = tcp_sk(c.sk);
		delivered0 = tp->delivered;
		flag = ks_sack(&c, 5000, k.blocks, k.n);

		KT_EQ(ks_sacked_mask(c.sk), k.mask);
		KT_EQ(tp->sacked_out, k.sacked_out);
		KT_EQ(tp->fackets_out, k.fackets_out);
		KT_EQ(tp->delivered - delivered0, k.sacked_out);
		KT_EQ(kr_mib(KOVRA_MIB_TCPSACKDISCARD) - disc0, k.discards);
		KT_EQ(!!(flag & ACKF_DATA_SACKED), k.sacked_out != 0);
		KT_EQ(tp->packets_out, (u32)KS_NBUF);
		/* The buffer after the highest SACKed one. */
		if (k.mask) {
			int top = 31 - __builtin_clz(k.mask);

			KT_EXPECT(tp->highest_sack == (top + 1 < KS_NBUF ? c.b[top + 1] : nullptr));
		}
		kr_free(c.sk);
	}
}

/* A D-SACK reports data the peer got twice: below the ACK, or inside
 * the second block. */
KSELFTEST(tcp_sack_dsack_below_the_ack_proves_a_retransmission)
{
	static const struct {
		const char *what;
		u32 undo_marker;
		int undo_retrans0, undo_retrans;
		unsigned long recv, ignored_noundo;
		bool dsacking;
	} cases[] = {
		{ "undo possible", 5000, 2, 1, 1, 0, true },
		{ "nothing to undo", 0, -1, -1, 1, 1, true },
	};

	for (const auto &k : cases) {
		kt_case = k.what;
		struct ks_conn c;
		struct tcp_sock *tp;
		const u32 blocks[] = { 5000, 5100 };
		unsigned long recv0 = kr_mib(KOVRA_MIB_TCPDSACKRECV);
		unsigned long nou0 = kr_mib(KOVRA_MIB_TCPDSACKIGNOREDNOUNDO);
		u32 delivered0;
		int flag;

		if (!KT_EXPECT(ks_new(&c))) {
			if (c.sk)
				kr_free(c.sk);
			break;
		}
		tp = tcp_sk(c.sk);
		/* 5000..5200 were acknowledged already. */
		tp->snd_una = 5200;
		tp->undo_marker = k.undo_marker;
		tp->undo_retrans = k.undo_retrans0;
		delivered0 = tp->delivered;
		flag = ks_sack(&c, 5200, blocks, 1);

		KT_EQ(tp->undo_retrans, k.undo_retrans);
		KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPDSACKRECV) - recv0, k.recv);
		KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPDSACKIGNOREDNOUNDO) - nou0, k.ignored_noundo);
		KT_EXPECT_EQ(!!(flag & ACKF_DSACKING_ACK), k.dsacking);
		KT_EXPECT(tp->rx_opt.sack_ok & TCP_DSACK_SEEN);
		KT_EXPECT_EQ(tp->delivered - delivered0, 1u);
		KT_EXPECT_EQ(tp->sacked_out, 0u);
		KT_EXPECT_EQ(ks_sacked_mask(c.sk), 0u);
		kr_free(c.sk);
	}
}

/* The peer got a retransmitted segment twice: the retransmission is no
 * longer counted in flight, and one fewer is left to prove spurious. */
KSELFTEST(tcp_sack_dsack_inside_the_second_block_clears_the_retransmission)
{
	struct ks_conn c;
	struct tcp_sock *tp;
	const u32 blocks[] = { 5300, 5400, 5300, 5500 };
	unsigned long ofo0 = kr_mib(KOVRA_MIB_TCPDSACKOFORECV);
	int flag;

	if (!KT_EXPECT(ks_new(&c)))
		goto out;
	tp = tcp_sk(c.sk);
	TCP_SKB_CB(c.b[3])->sacked = SACKED_RETRANS | SACKED_EVER_RETRANS;
	tp->retrans_out = 1;
	tp->undo_marker = 5000;
	tp->undo_retrans = 1;

	flag = ks_sack(&c, 5000, blocks, 2);
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPDSACKOFORECV) - ofo0, 1ul);
	KT_EXPECT(flag & ACKF_DSACKING_ACK);
	KT_EXPECT_EQ(tp->undo_retrans, 0);
	KT_EXPECT_EQ(tp->retrans_out, 0u);
	KT_EXPECT_EQ(TCP_SKB_CB(c.b[3])->sacked, SACKED_ACKED | SACKED_EVER_RETRANS);
	KT_EXPECT_EQ(ks_sacked_mask(c.sk), 0x18u);
	KT_EXPECT_EQ(tp->sacked_out, 2u);
out:
	if (c.sk)
		kr_free(c.sk);
}

/* A SACK for a lost buffer takes back its lost mark; one for a lost
 * retransmission takes back both. */
KSELFTEST(tcp_sack_of_lost_buffers_fixes_the_counters)
{
	struct ks_conn c;
	struct tcp_sock *tp;
	const u32 blocks[] = { 5100, 5300 };

	if (!KT_EXPECT(ks_new(&c)))
		goto out;
	tp = tcp_sk(c.sk);
	TCP_SKB_CB(c.b[1])->sacked = SACKED_LOST;
	TCP_SKB_CB(c.b[2])->sacked = SACKED_LOST | SACKED_RETRANS | SACKED_EVER_RETRANS;
	tp->lost_out = 2;
	tp->retrans_out = 1;

	ks_sack(&c, 5000, blocks, 1);
	KT_EXPECT_EQ(tp->lost_out, 0u);
	KT_EXPECT_EQ(tp->retrans_out, 0u);
	KT_EXPECT_EQ(tp->sacked_out, 2u);
	KT_EXPECT_EQ(TCP_SKB_CB(c.b[1])->sacked, SACKED_ACKED);
	KT_EXPECT_EQ(TCP_SKB_CB(c.b[2])->sacked, SACKED_ACKED | SACKED_EVER_RETRANS);
out:
	if (c.sk)
		kr_free(c.sk);
}

/* A 100-byte buffer at 5000, then one of three 536-byte segments. */
static bool ks_new_gso(struct ks_conn *c)
{
	struct tcp_sock *tp;

	memset(c, 0, sizeof(*c));
	c->sk = kr_new(TCP_ESTABLISHED);
	if (!c->sk)
		return false;
	tp = tcp_sk(c->sk);
	tp->rx_opt.sack_ok = TCP_SACK_SEEN | TCP_FACK_ENABLED;
	tp->reordering = 3;
	c->b[0] = kr_queue(c->sk, 5000, 100, true);
	c->b[1] = kr_queue(c->sk, 5100, 3 * 536, true);
	if (!c->b[0] || !c->b[1])
		return false;
	tcp_skb_pcount_set(c->b[1], 3);
	TCP_SKB_CB(c->b[1])->tcp_gso_size = 536;
	tp->packets_out = 4;
	return true;
}

/* A block edge inside a multi-segment buffer cuts it at a segment
 * boundary, so that only whole segments are tagged. */
KSELFTEST(tcp_sack_splits_a_multi_segment_buffer)
{
	static const struct {
		const char *what;
		u32 start, end;
		unsigned int nbufs;
		u16 pcounts[4];
		unsigned int mask;
	} cases[] = {
		{ "the middle segment", 5636, 6172, 4, { 1, 1, 1, 1 }, 0x4 },
		{ "the last two segments", 5636, 6708, 3, { 1, 1, 2 }, 0x4 },
		{ "from mid-segment to the end", 5400, 6708, 3, { 1, 1, 2 }, 0x4 },
		{ "the first segment and a half", 5100, 5900, 3, { 1, 1, 2 }, 0x2 },
		{ "less than a segment", 5100, 5400, 2, { 1, 3 }, 0x0 },
	};

	for (const auto &k : cases) {
		kt_case = k.what;
		struct ks_conn c;
		struct tcp_sock *tp;
		struct sk_buff *skb;
		const u32 blocks[] = { k.start, k.end };
		unsigned int n = 0;
		u32 segs = 0, tagged = 0;

		if (!KT_EXPECT(ks_new_gso(&c))) {
			if (c.sk)
				kr_free(c.sk);
			break;
		}
		tp = tcp_sk(c.sk);
		ks_sack(&c, 5000, blocks, 1);

		skb_queue_walk(&c.sk->sk_write_queue, skb) {
			if (n < 4)
				KT_EQ(tcp_skb_pcount(skb), (int)k.pcounts[n]);
			segs += (u32)tcp_skb_pcount(skb);
			if (TCP_SKB_CB(skb)->sacked & SACKED_ACKED)
				tagged += (u32)tcp_skb_pcount(skb);
			n++;
		}
		KT_EQ(n, k.nbufs);
		KT_EXPECT_EQ(ks_sacked_mask(c.sk), k.mask);
		/* Segment counts stay exact through the cuts. */
		KT_EXPECT_EQ(segs, 4u);
		KT_EXPECT_EQ(tp->packets_out, 4u);
		KT_EXPECT_EQ(tp->sacked_out, tagged);
		kr_free(c.sk);
	}
}

/* The blocks of the last ACK are remembered: repeating them tags nothing
 * again, and extending one tags only the extension. */
KSELFTEST(tcp_sack_cache_skips_what_was_reported)
{
	struct ks_conn c;
	struct tcp_sock *tp;
	const u32 first[] = { 5200, 5500 };
	const u32 wider[] = { 5200, 5700 };
	u32 delivered0;
	int flag;

	if (!KT_EXPECT(ks_new(&c)))
		goto out;
	tp = tcp_sk(c.sk);
	ks_sack(&c, 5000, first, 1);
	KT_EXPECT_EQ(tp->recv_sack_cache[3].start_seq, 5200u);
	KT_EXPECT_EQ(tp->recv_sack_cache[3].end_seq, 5500u);
	KT_EXPECT_EQ(tp->recv_sack_cache[0].end_seq, 0u);

	delivered0 = tp->delivered;
	flag = ks_sack(&c, 5000, first, 1);
	KT_EXPECT(!(flag & ACKF_DATA_SACKED));
	KT_EXPECT_EQ(tp->sacked_out, 3u);
	KT_EXPECT_EQ(tp->delivered, delivered0);

	flag = ks_sack(&c, 5000, wider, 1);
	KT_EXPECT(flag & ACKF_DATA_SACKED);
	KT_EXPECT_EQ(ks_sacked_mask(c.sk), 0x7cu);
	KT_EXPECT_EQ(tp->sacked_out, 5u);
	KT_EXPECT_EQ(tp->fackets_out, 7u);
	KT_EXPECT_EQ(tp->delivered - delivered0, 2u);
	KT_EXPECT(tp->highest_sack == c.b[7]);
out:
	if (c.sk)
		kr_free(c.sk);
}

/* A never-retransmitted segment SACKed below the highest SACK arrived
 * out of order: reordering rises and FACK goes off. */
KSELFTEST(tcp_sack_hole_filled_late_is_reordering)
{
	struct ks_conn c;
	struct tcp_sock *tp;
	const u32 high[] = { 5500, 5600 };
	const u32 hole[] = { 5200, 5300, 5500, 5600 };
	unsigned long fack0 = kr_mib(KOVRA_MIB_TCPFACKREORDER);

	if (!KT_EXPECT(ks_new(&c)))
		goto out;
	tp = tcp_sk(c.sk);
	tp->do_early_retrans = 1;
	ks_sack(&c, 5000, high, 1);
	KT_EXPECT_EQ(tp->reordering, 3u);
	KT_EXPECT_EQ(tp->fackets_out, 6u);

	ks_sack(&c, 5000, hole, 2);
	/* Six segments up to the forward-most SACK, the late one at index 2. */
	KT_EXPECT_EQ(c.st.reord, 2);
	KT_EXPECT_EQ(tp->reordering, 4u);
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPFACKREORDER) - fack0, 1ul);
	KT_EXPECT(!(tp->rx_opt.sack_ok & TCP_FACK_ENABLED));
	KT_EXPECT_EQ(tp->do_early_retrans, 0u);
	KT_EXPECT_EQ(tp->rack.reord, 1u);
	KT_EXPECT_EQ(tp->sacked_out, 2u);
out:
	if (c.sk)
		kr_free(c.sk);
}

KSELFTEST(tcp_sack_reordering_degree_is_bounded)
{
	const int saved = sysctl_tcp_max_reordering;
	static const struct {
		u32 reordering;
		int metric;
		int max;
		u32 expect;
		bool fack_after;
	} cases[] = {
		{ 3, 2, 300, 3, true },		/* lower: nothing learnt */
		{ 3, 10, 300, 10, false },
		{ 3, 1000, 300, 300, false },
	};

	for (const auto &k : cases) {
		struct sock *sk = kr_new(TCP_ESTABLISHED);
		struct tcp_sock *tp;

		if (!KT_EXPECT(sk))
			break;
		tp = tcp_sk(sk);
		tp->rx_opt.sack_ok = TCP_SACK_SEEN | TCP_FACK_ENABLED;
		tp->reordering = k.reordering;
		sysctl_tcp_max_reordering = k.max;
		tcp_update_reordering(sk, k.metric, 0);
		sysctl_tcp_max_reordering = saved;
		KT_EXPECT_EQ(tp->reordering, k.expect);
		KT_EXPECT_EQ(!!(tp->rx_opt.sack_ok & TCP_FACK_ENABLED), k.fack_after);
		kr_free(sk);
	}
}

/* Without SACK, duplicate ACKs count as SACKed segments, never more
 * than could be out. */
KSELFTEST(tcp_sack_reno_dupacks_are_bounded_by_the_flight)
{
	struct sock *sk = kr_new(TCP_ESTABLISHED);
	struct tcp_sock *tp;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	unsigned long reno0 = kr_mib(KOVRA_MIB_TCPRENOREORDER);

	tp->rx_opt.sack_ok = 0;
	tp->reordering = 2;
	tp->packets_out = 3;
	for (int i = 0; i < 4; i++)
		tcp_add_reno_sack(sk);
	/* One hole is always left: two duplicate ACKs count as delivered
	 * segments, more than that means the three were reordered. */
	KT_EXPECT_EQ(tp->sacked_out, 2u);
	KT_EXPECT_EQ(tp->delivered, 2u);
	KT_EXPECT_EQ(tp->reordering, 3u);
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPRENOREORDER) - reno0, 1ul);
	tp->packets_out = 0;
	kr_free(sk);
}

KSELFTEST(tcp_sack_marks_and_clears)
{
	struct ks_conn c;
	struct tcp_sock *tp;

	if (!KT_EXPECT(ks_new(&c)))
		goto out;
	tp = tcp_sk(c.sk);
	KT_EXPECT(!tcp_any_retrans_done(c.sk));
	tcp_skb_mark_lost_uncond_verify(tp, c.b[4]);
	tcp_skb_mark_lost_uncond_verify(tp, c.b[2]);
	KT_EXPECT_EQ(tp->lost_out, 2u);
	KT_EXPECT_EQ(tp->lost, 2u);
	KT_EXPECT(tp->retransmit_skb_hint == c.b[2]);
	KT_EXPECT_EQ(tp->retransmit_high, 5500u);
	/* Marking again changes nothing. */
	tcp_skb_mark_lost_uncond_verify(tp, c.b[2]);
	KT_EXPECT_EQ(tp->lost_out, 2u);
	KT_EXPECT_EQ(tp->lost, 2u);
	/* A SACKed buffer is not lost. */
	TCP_SKB_CB(c.b[6])->sacked = SACKED_ACKED;
	tcp_skb_mark_lost_uncond_verify(tp, c.b[6]);
	KT_EXPECT_EQ(tp->lost_out, 2u);
	KT_EXPECT(!(TCP_SKB_CB(c.b[6])->sacked & SACKED_LOST));

	TCP_SKB_CB(c.b[0])->sacked |= SACKED_EVER_RETRANS;
	KT_EXPECT(tcp_any_retrans_done(c.sk));
	tp->retrans_out = 1;
	tp->undo_marker = 5000;
	tcp_clear_retrans(tp);
	KT_EXPECT_EQ(tp->lost_out + tp->retrans_out + tp->sacked_out + tp->fackets_out, 0u);
	KT_EXPECT_EQ(tp->undo_marker, 0u);
	KT_EXPECT_EQ(tp->undo_retrans, -1);
	TCP_SKB_CB(c.b[2])->sacked = 0;
	TCP_SKB_CB(c.b[4])->sacked = 0;
	TCP_SKB_CB(c.b[6])->sacked = 0;
out:
	if (c.sk)
		kr_free(c.sk);
}

/* Through tcp_ack: a duplicate ACK with SACK blocks tags, the cumulative
 * ACK that follows takes the SACKed buffers off the queue, counting each
 * segment delivered once, and the original that filled the hole late
 * shows reordering. */
KSELFTEST(tcp_sack_through_tcp_ack)
{
	struct ks_conn c;
	struct tcp_sock *tp;
	struct sk_buff *skb;
	const u32 blocks[] = { 5200, 5500 };
	const u32 later[] = { 5700, 5800 };

	if (!KT_EXPECT(ks_new(&c)))
		goto out;
	tp = tcp_sk(c.sk);
	/* Below the duplicate-ACK threshold, so that no fast retransmit
	 * makes the late original ambiguous. */
	tp->reordering = 5;
	skb = kr_sack_seg(5000, blocks, 1);
	if (!KT_EXPECT(skb))
		goto out;
	KT_EXPECT_EQ(tcp_ack(c.sk, skb, ACKF_SLOWPATH), 1);
	kfree_skb(skb);
	KT_EXPECT_EQ(tp->sacked_out, 3u);
	KT_EXPECT_EQ(tp->delivered, 3u);
	KT_EXPECT_EQ(ks_sacked_mask(c.sk), 0x1cu);

	skb = kr_sack_seg(5500, later, 1);
	if (!KT_EXPECT(skb))
		goto out;
	KT_EXPECT_EQ(tcp_ack(c.sk, skb, ACKF_SLOWPATH), 1);
	kfree_skb(skb);
	KT_EXPECT_EQ(tp->snd_una, 5500u);
	KT_EXPECT_EQ(tp->packets_out, 5u);
	KT_EXPECT_EQ(tp->sacked_out, 1u);
	KT_EXPECT_EQ(tp->fackets_out, 3u);
	/* Three SACKed first, one more now, two acknowledged in order. */
	KT_EXPECT_EQ(tp->delivered, 6u);
	KT_EXPECT_EQ(tp->reordering, 8u);
	KT_EXPECT_EQ(skb_queue_len(&c.sk->sk_write_queue), 5u);
out:
	if (c.sk)
		kr_free(c.sk);
}

/* A sent buffer of len bytes at seq held in one page fragment, as the
 * send calls build them, so that SACKed data can move between buffers. */
static struct sk_buff *ks_queue_paged(struct sock *sk, u32 seq, unsigned int len)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb = alloc_skb_fclone(MAX_TCP_HEADER, GFP_KERNEL);
	struct page *page = alloc_page(GFP_KERNEL);

	if (!skb || !page) {
		kfree_skb(skb);
		if (page)
			__free_page(page);
		return nullptr;
	}
	skb_reserve(skb, MAX_TCP_HEADER);
	skb_fill_page_desc(skb, 0, page, 0, (int)len);
	skb->len += len;
	skb->data_len += len;
	skb->ip_summed = CHECKSUM_PARTIAL;
	memset(skb->cb, 0, sizeof(skb->cb));
	TCP_SKB_CB(skb)->seq = seq;
	TCP_SKB_CB(skb)->end_seq = seq + len;
	TCP_SKB_CB(skb)->tcp_flags = TCPHDR_ACK;
	tcp_skb_pcount_set(skb, 1);
	__skb_queue_tail(&sk->sk_write_queue, skb);
	sk->sk_wmem_queued += (int)skb->truesize;
	tp->write_seq = tp->snd_nxt = seq + len;
	tp->packets_out += 1;
	return skb;
}

/* Newly SACKed data joins its exactly SACKed predecessor: the queue
 * shortens and the segment counts stay exact. */
KSELFTEST(tcp_sack_merges_into_the_sacked_predecessor)
{
	struct ks_conn c;
	struct tcp_sock *tp;
	const u32 one[] = { 5536, 6072 };
	const u32 two[] = { 5536, 6608 };
	const u32 part[] = { 5536, 7680 };
	unsigned long merged0 = kr_mib(KOVRA_MIB_SACKMERGED);
	unsigned long shifted0 = kr_mib(KOVRA_MIB_SACKSHIFTED);

	memset(&c, 0, sizeof(c));
	c.sk = kr_new(TCP_ESTABLISHED);
	if (!KT_EXPECT(c.sk))
		return;
	tp = tcp_sk(c.sk);
	tp->rx_opt.sack_ok = TCP_SACK_SEEN | TCP_FACK_ENABLED;
	tp->reordering = 3;
	for (int i = 0; i < 4; i++)
		c.b[i] = ks_queue_paged(c.sk, 5000 + 536 * (u32)i, 536);
	/* A last buffer of two segments. */
	c.b[4] = ks_queue_paged(c.sk, 7144, 1072);
	if (!KT_EXPECT(c.b[0] && c.b[1] && c.b[2] && c.b[3] && c.b[4]))
		goto out;
	tcp_skb_pcount_set(c.b[4], 2);
	TCP_SKB_CB(c.b[4])->tcp_gso_size = 536;
	tp->packets_out = 6;

	ks_sack(&c, 5000, one, 1);
	KT_EXPECT_EQ(TCP_SKB_CB(c.b[1])->sacked, SACKED_ACKED);
	KT_EXPECT_EQ(skb_queue_len(&c.sk->sk_write_queue), 5u);

	/* The second segment's buffer empties into the first. */
	ks_sack(&c, 5000, two, 1);
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_SACKMERGED) - merged0, 1ul);
	KT_EXPECT_EQ(skb_queue_len(&c.sk->sk_write_queue), 4u);
	KT_EXPECT_EQ(TCP_SKB_CB(c.b[1])->end_seq, 6608u);
	KT_EXPECT_EQ(tcp_skb_pcount(c.b[1]), 2);
	KT_EXPECT_EQ(TCP_SKB_CB(c.b[1])->tcp_gso_size, 536u);
	KT_EXPECT_EQ(tp->sacked_out, 2u);
	KT_EXPECT(tp->highest_sack == c.b[3]);

	/* The block covers the next buffer and one segment of the last:
	 * the next one is merged whole, then one segment of the last
	 * moves over and one stays. */
	ks_sack(&c, 5000, part, 1);
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_SACKSHIFTED) - shifted0, 1ul);
	KT_EXPECT_EQ(skb_queue_len(&c.sk->sk_write_queue), 3u);
	KT_EXPECT_EQ(TCP_SKB_CB(c.b[1])->end_seq, 7680u);
	KT_EXPECT_EQ(tcp_skb_pcount(c.b[1]), 4);
	KT_EXPECT_EQ(TCP_SKB_CB(c.b[4])->seq, 7680u);
	KT_EXPECT_EQ(tcp_skb_pcount(c.b[4]), 1);
	KT_EXPECT_EQ(TCP_SKB_CB(c.b[4])->sacked & SACKED_ACKED, 0);
	KT_EXPECT_EQ(tp->sacked_out, 4u);
	KT_EXPECT_EQ(tp->packets_out, 6u);
	KT_EXPECT_EQ(tp->fackets_out, 5u);
out:
	kr_free(c.sk);
}
