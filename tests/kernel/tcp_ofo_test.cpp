/* TCP receive queues on a hand-made connection: out-of-order segments
 * merging in the tree and draining when the hole fills, the SACK and
 * D-SACK blocks we would report, receive memory collapsing before it
 * prunes, and urgent data. */
#include <kovra/kselftest.h>
#include "kt_tcp_sock.h"

static void kt_queue(struct sock *sk, struct sk_buff *skb)
{
	if (skb)
		tcp_data_queue(sk, skb);
}

static unsigned int kt_rcvq_bytes(struct sock *sk)
{
	struct sk_buff *skb;
	unsigned int n = 0;

	skb_queue_walk(&sk->sk_receive_queue, skb)
		n += skb->len;
	return n;
}

static unsigned int kt_ofo_nodes(struct tcp_sock *tp)
{
	unsigned int n = 0;

	for (struct rb_node *p = rb_first(&tp->out_of_order_queue); p; p = rb_next(p))
		n++;
	return n;
}

KSELFTEST(tcp_ofo_hole_fills_and_sack_clears)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	struct tcp_sock *tp;
	struct sk_buff *head;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);

	/* 2, 3 and 4 of four 100-byte segments arrive first. */
	kt_queue(sk, kt_tcp_seg_full(1100, 5000, TCPHDR_ACK, 100, 0, 1024, nullptr, 0));
	kt_queue(sk, kt_tcp_seg_full(1200, 5000, TCPHDR_ACK, 100, 0, 1024, nullptr, 0));
	kt_queue(sk, kt_tcp_seg_full(1300, 5000, TCPHDR_ACK, 100, 0, 1024, nullptr, 0));
	KT_EXPECT_EQ(kt_ofo_nodes(tp), 1u);
	head = container_of(rb_first(&tp->out_of_order_queue), struct sk_buff, rbnode);
	KT_EXPECT_EQ(TCP_SKB_CB(head)->seq, 1100u);
	KT_EXPECT_EQ(TCP_SKB_CB(head)->end_seq, 1400u);
	KT_EXPECT_EQ(tp->rx_opt.num_sacks, 1);
	KT_EXPECT_EQ(tp->selective_acks[0].start_seq, 1100u);
	KT_EXPECT_EQ(tp->selective_acks[0].end_seq, 1400u);
	KT_EXPECT_EQ(tp->rcv_nxt, 1000u);
	KT_EXPECT_EQ(tp->pred_flags, 0u);

	/* 1 fills the hole: everything is delivered, in order. */
	kt_queue(sk, kt_tcp_seg_full(1000, 5000, TCPHDR_ACK, 100, 0, 1024, nullptr, 0));
	KT_EXPECT_EQ(tp->rcv_nxt, 1400u);
	KT_EXPECT(RB_EMPTY_ROOT(&tp->out_of_order_queue));
	KT_EXPECT_EQ(tp->rx_opt.num_sacks, 0);
	KT_EXPECT_EQ(kt_rcvq_bytes(sk), 400u);
	KT_EXPECT_EQ(tp->bytes_received, 400u);
	{
		/* The bytes are the stream's, in order. */
		u8 buf[400];
		unsigned int off = 0, i;
		bool same = true;
		struct sk_buff *skb;

		skb_queue_walk(&sk->sk_receive_queue, skb) {
			if (off + skb->len > sizeof(buf) || skb_copy_bits(skb, 0, buf + off, (int)skb->len))
				same = false;
			off += skb->len;
		}
		for (i = 0; same && i < off; i++)
			same = buf[i] == (u8)('a' + (1000 + i) % 26);
		KT_EXPECT(same);
	}
	kt_tcp_free(sk);
}

KSELFTEST(tcp_ofo_duplicate_is_merged_with_dsack)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	unsigned long merge0 = kt_net_mib(KOVRA_MIB_TCPOFOMERGE);
	unsigned long ofo0 = kt_net_mib(KOVRA_MIB_TCPDSACKOFOSENT);
	struct tcp_sock *tp;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	kt_queue(sk, kt_tcp_seg(1100, TCPHDR_ACK, 100));
	kt_queue(sk, kt_tcp_seg(1100, TCPHDR_ACK, 100));
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_TCPOFOMERGE) - merge0, 1ul);
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_TCPDSACKOFOSENT) - ofo0, 1ul);
	KT_EXPECT_EQ(tp->rx_opt.dsack, 1);
	KT_EXPECT_EQ(tp->duplicate_sack[0].start_seq, 1100u);
	KT_EXPECT_EQ(tp->duplicate_sack[0].end_seq, 1200u);
	KT_EXPECT_EQ(kt_ofo_nodes(tp), 1u);

	/* A segment that covers a held one replaces it. */
	kt_queue(sk, kt_tcp_seg(1100, TCPHDR_ACK, 300));
	KT_EXPECT_EQ(kt_ofo_nodes(tp), 1u);
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_TCPOFOMERGE) - merge0, 2ul);
	KT_EXPECT_EQ(tp->selective_acks[0].start_seq, 1100u);
	KT_EXPECT_EQ(tp->selective_acks[0].end_seq, 1400u);
	kt_tcp_free(sk);
}

KSELFTEST(tcp_ofo_fifth_hole_forgets_oldest_block)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	struct tcp_sock *tp;
	u32 seq;
	int i;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	for (seq = 1100; seq <= 1900; seq += 200)
		kt_queue(sk, kt_tcp_seg(seq, TCPHDR_ACK, 100));
	KT_EXPECT_EQ(tp->rx_opt.num_sacks, 4);
	/* Most recent first; 1100 is gone. */
	for (i = 0; i < 4; i++) {
		KT_EXPECT_EQ(tp->selective_acks[i].start_seq, 1900u - 200u * (u32)i);
		KT_EXPECT_EQ(tp->selective_acks[i].end_seq, 2000u - 200u * (u32)i);
	}
	KT_EXPECT_EQ(kt_ofo_nodes(tp), 5u);

	/* Filling a gap joins two blocks into the first. */
	kt_queue(sk, kt_tcp_seg(1400, TCPHDR_ACK, 100));
	KT_EXPECT_EQ(tp->selective_acks[0].start_seq, 1300u);
	KT_EXPECT_EQ(tp->selective_acks[0].end_seq, 1600u);
	KT_EXPECT_EQ(tp->rx_opt.num_sacks, 3);
	kt_tcp_free(sk);
}

KSELFTEST(tcp_ofo_old_segment_gets_immediate_dsack)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	unsigned long old0 = kt_net_mib(KOVRA_MIB_TCPDSACKOLDSENT);
	unsigned long lost0 = kt_net_mib(KOVRA_MIB_DELAYEDACKLOST);
	struct tcp_sock *tp;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	kt_queue(sk, kt_tcp_seg(900, TCPHDR_ACK, 100));
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_TCPDSACKOLDSENT) - old0, 1ul);
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_DELAYEDACKLOST) - lost0, 1ul);
	KT_EXPECT_EQ(tp->rx_opt.dsack, 1);
	KT_EXPECT_EQ(tp->duplicate_sack[0].start_seq, 900u);
	KT_EXPECT_EQ(tp->duplicate_sack[0].end_seq, 1000u);
	/* Answered at once, not delayed. */
	KT_EXPECT(inet_csk(sk)->icsk_ack.pending & ICSK_ACK_SCHED);
	KT_EXPECT(inet_csk(sk)->icsk_ack.quick > 0);
	KT_EXPECT_EQ(sk->sk_drops.read(), 1);
	KT_EXPECT(skb_queue_empty(&sk->sk_receive_queue));

	/* Without SACK there is no D-SACK to send. */
	tp->rx_opt.sack_ok = 0;
	tp->rx_opt.dsack = 0;
	kt_queue(sk, kt_tcp_seg(950, TCPHDR_ACK, 50));
	KT_EXPECT_EQ(tp->rx_opt.dsack, 0);
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_TCPDSACKOLDSENT) - old0, 1ul);
	kt_tcp_free(sk);
}

/* A 500-byte segment alone in a page-sized buffer: too little tail room
 * to take the next one in, a true size four times the window it is worth. */
static struct sk_buff *kt_bloated_seg(u32 seq)
{
	return kt_tcp_seg_full(seq, 5000, TCPHDR_ACK, 500, 3000, 0, nullptr, 0);
}

KSELFTEST(tcp_ofo_collapse_before_prune)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	unsigned long coll0 = kt_net_mib(KOVRA_MIB_TCPRCVCOLLAPSED);
	unsigned long ofoprune0 = kt_net_mib(KOVRA_MIB_OFOPRUNED);
	unsigned long rcvprune0 = kt_net_mib(KOVRA_MIB_RCVPRUNED);
	struct tcp_sock *tp;
	struct sk_buff *first;
	u32 seq;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	sk->sk_rcvbuf = 60000;
	/* Data held beyond a hole must survive while collapsing suffices. */
	kt_queue(sk, kt_bloated_seg(20000));
	for (seq = 1000; seq < 1000 + 16 * 500; seq += 500)
		kt_queue(sk, kt_bloated_seg(seq));

	KT_EXPECT_EQ(tp->rcv_nxt, 9000u);
	KT_EXPECT_EQ(kt_rcvq_bytes(sk), 8000u);
	KT_EXPECT(kt_net_mib(KOVRA_MIB_TCPRCVCOLLAPSED) - coll0 >= 14);
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_OFOPRUNED), ofoprune0);
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_RCVPRUNED), rcvprune0);
	KT_EXPECT_EQ(kt_ofo_nodes(tp), 1u);
	first = skb_peek(&sk->sk_receive_queue);
	KT_EXPECT(first && first->len == 3776);
	KT_EXPECT(sk->sk_rmem_alloc.read() <= sk->sk_rcvbuf);

	/* Nothing left that collapsing could win: the out-of-order data is
	 * dropped first, then the segment itself.  The size is the user's, so
	 * the overflow clamp may not grow the buffer to what is held. */
	sk->sk_rcvbuf = 1000;
	sk->sk_userlocks |= SOCK_RCVBUF_LOCK;
	kt_queue(sk, kt_bloated_seg(seq));
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_OFOPRUNED) - ofoprune0, 1ul);
	KT_EXPECT(RB_EMPTY_ROOT(&tp->out_of_order_queue));
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_RCVPRUNED) - rcvprune0, 1ul);
	KT_EXPECT_EQ(tp->rcv_nxt, 9000u);
	kt_tcp_free(sk);
}

KSELFTEST(tcp_ofo_urgent_pointer_marks_byte)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	struct sk_buff *skb;
	struct tcp_sock *tp;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	skb = kt_tcp_seg(1000, TCPHDR_ACK | TCPHDR_URG, 10);
	if (!KT_EXPECT(skb))
		goto out;
	tcp_hdr(skb)->urg_ptr = htons(5);
	tcp_urg(sk, skb, tcp_hdr(skb));
	/* The pointer points one past the urgent byte: 1004. */
	KT_EXPECT_EQ(tp->urg_seq, 1004u);
	KT_EXPECT_EQ(tp->urg_data, TCP_URG_VALID | (u8)('a' + 1004 % 26));
	KT_EXPECT_EQ(tp->pred_flags, 0u);
	tcp_data_queue(sk, skb);
	KT_EXPECT_EQ(tp->rcv_nxt, 1010u);
	/* Header prediction stays off while urgent data is pending. */
	KT_EXPECT_EQ(tp->pred_flags, 0u);

	/* A pointer into data already received is ignored. */
	skb = kt_tcp_seg(1000, TCPHDR_ACK | TCPHDR_URG, 10);
	if (KT_EXPECT(skb)) {
		tcp_hdr(skb)->urg_ptr = htons(2);
		tp->urg_data = 0;
		tcp_urg(sk, skb, tcp_hdr(skb));
		KT_EXPECT_EQ(tp->urg_data, 0);
		kfree_skb(skb);
	}
out:
	kt_tcp_free(sk);
}
