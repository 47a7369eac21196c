/* TCP receive queues: payload accepted by the state machine goes to the
 * receive queue in order, or waits in the out-of-order tree until the hole
 * before it fills.  The SACK and D-SACK blocks we report are kept here,
 * receive memory is enforced by collapsing and then pruning what is
 * queued, and urgent data is tracked.
 *
 * Memory never blocks: a segment that cannot be charged is dropped and the
 * peer retransmits it. */
#include <kovra/tcp.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/rbtree.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/sched.h>
#include <kovra/socket.h>
#include <kovra/uio.h>
#include <kovra/dst.h>

KOVRA_BEGIN_DECLS

/* A collapsed buffer is one page less the shared-info block. */
#define TCP_COLLAPSE_CHUNK 3776

#define TCP_RCV_DEBUG(sk, ...)                                                 \
	do {                                                                   \
		if (sock_flag(sk, SOCK_DBG))                                   \
			pr_debug(__VA_ARGS__);                                 \
	} while (0)

static inline struct sk_buff *tcp_rb_skb(struct rb_node *node)
{
	return node ? container_of(node, struct sk_buff, rbnode) : nullptr;
}

static inline struct sk_buff *tcp_rb_next_skb(struct sk_buff *skb)
{
	return tcp_rb_skb(rb_next(&skb->rbnode));
}

/* Window bytes that space bytes of buffer memory are worth. */
static int tcp_space_as_window(int space)
{
	return sysctl_tcp_adv_win_scale <= 0 ? space >> (-sysctl_tcp_adv_win_scale)
					     : space - (space >> sysctl_tcp_adv_win_scale);
}

/* Queued data keeps no route alive. */
static void tcp_skb_dst_drop(struct sk_buff *skb)
{
	if (skb->_skb_refdst && !(skb->_skb_refdst & SKB_DST_NOREF))
		dst_release(skb_dst(skb));
	skb->_skb_refdst = 0UL;
}

void tcp_drop(struct sock *sk, struct sk_buff *skb)
{
	int segs = tcp_skb_pcount(skb);

	sk->sk_drops.add(segs > 1 ? segs : 1);
	__kfree_skb(skb);
}

void tcp_rcv_nxt_update(struct tcp_sock *tp, u32 seq)
{
	u32 delta = seq - tp->rcv_nxt;

	tp->bytes_received += delta;
	tp->rcv_nxt = seq;
}

/* Header prediction is only safe while nothing unusual is pending. */
void tcp_fast_path_check(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (RB_EMPTY_ROOT(&tp->out_of_order_queue) && tp->rcv_wnd &&
	    sk->sk_rmem_alloc.read() < sk->sk_rcvbuf && !tp->urg_data)
		tcp_fast_path_on(tp);
}

/* ------------------------------------------------------------ SACK blocks */

static bool tcp_sack_extend(struct tcp_sack_block *sp, u32 seq, u32 end_seq)
{
	if (!after(seq, sp->end_seq) && !after(sp->start_seq, end_seq)) {
		if (before(seq, sp->start_seq))
			sp->start_seq = seq;
		if (after(end_seq, sp->end_seq))
			sp->end_seq = end_seq;
		return true;
	}
	return false;
}

void tcp_dsack_set(struct sock *sk, u32 seq, u32 end_seq)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (tcp_is_sack(tp) && sysctl_tcp_dsack) {
		if (before(seq, tp->rcv_nxt))
			__NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPDSACKOLDSENT);
		else
			__NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPDSACKOFOSENT);
		tp->rx_opt.dsack = 1;
		tp->duplicate_sack[0].start_seq = seq;
		tp->duplicate_sack[0].end_seq = end_seq;
	}
}

void tcp_dsack_extend(struct sock *sk, u32 seq, u32 end_seq)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (!tp->rx_opt.dsack)
		tcp_dsack_set(sk, seq, end_seq);
	else
		tcp_sack_extend(tp->duplicate_sack, seq, end_seq);
}

/* After block 0 grew, fold in every later block it now reaches. */
static void tcp_sack_maybe_coalesce(struct tcp_sock *tp)
{
	struct tcp_sack_block *sp = &tp->selective_acks[0];
	struct tcp_sack_block *swalk = sp + 1;
	int this_sack;

	for (this_sack = 1; this_sack < tp->rx_opt.num_sacks;) {
		if (tcp_sack_extend(sp, swalk->start_seq, swalk->end_seq)) {
			int i;

			tp->rx_opt.num_sacks--;
			for (i = this_sack; i < tp->rx_opt.num_sacks; i++)
				sp[i] = sp[i + 1];
			continue;
		}
		this_sack++;
		swalk++;
	}
}

void tcp_sack_new_ofo_skb(struct sock *sk, u32 seq, u32 end_seq)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct tcp_sack_block *sp = &tp->selective_acks[0];
	int cur_sacks = tp->rx_opt.num_sacks;
	int this_sack;

	if (!cur_sacks)
		goto new_sack;

	for (this_sack = 0; this_sack < cur_sacks; this_sack++, sp++) {
		if (tcp_sack_extend(sp, seq, end_seq)) {
			/* The block just touched is reported first. */
			for (; this_sack > 0; this_sack--, sp--) {
				struct tcp_sack_block tmp = sp[0];

				sp[0] = sp[-1];
				sp[-1] = tmp;
			}
			if (cur_sacks > 1)
				tcp_sack_maybe_coalesce(tp);
			return;
		}
	}

	/* Only four blocks fit: the oldest hole is forgotten. */
	if (this_sack >= TCP_NUM_SACKS) {
		this_sack--;
		tp->rx_opt.num_sacks--;
		sp--;
	}
	for (; this_sack > 0; this_sack--, sp--)
		*sp = *(sp - 1);

new_sack:
	sp->start_seq = seq;
	sp->end_seq = end_seq;
	tp->rx_opt.num_sacks++;
}

/* In-order data arrived: blocks it covers are no longer worth reporting. */
static void tcp_sack_remove(struct tcp_sock *tp)
{
	struct tcp_sack_block *sp = &tp->selective_acks[0];
	int num_sacks = tp->rx_opt.num_sacks;
	int this_sack;

	if (RB_EMPTY_ROOT(&tp->out_of_order_queue)) {
		tp->rx_opt.num_sacks = 0;
		return;
	}

	for (this_sack = 0; this_sack < num_sacks;) {
		if (!before(tp->rcv_nxt, sp->start_seq)) {
			int i;

			/* The in-order edge cannot stop inside a block. */
			WARN(before(tp->rcv_nxt, sp->end_seq), "net/ipv4/tcp_input line 4300\n");
			for (i = this_sack + 1; i < num_sacks; i++)
				tp->selective_acks[i - 1] = tp->selective_acks[i];
			num_sacks--;
			continue;
		}
		this_sack++;
		sp++;
	}
	tp->rx_opt.num_sacks = (u8)num_sacks;
}

static void tcp_sack_reset(struct tcp_options_received *rx_opt)
{
	rx_opt->dsack = 0;
	rx_opt->num_sacks = 0;
}

/* --------------------------------------------------------- memory limits */

bool tcp_try_coalesce(struct sock *sk, struct sk_buff *to, struct sk_buff *from,
		      bool *fragstolen)
{
	int delta;

	*fragstolen = false;
	if (TCP_SKB_CB(from)->seq != TCP_SKB_CB(to)->end_seq)
		return false;
	if (!skb_try_coalesce(to, from, fragstolen, &delta))
		return false;

	sk->sk_rmem_alloc.add(delta);
	sk_mem_charge(sk, delta);
	__NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPRCVCOALESCE);
	TCP_SKB_CB(to)->end_seq = TCP_SKB_CB(from)->end_seq;
	TCP_SKB_CB(to)->ack_seq = TCP_SKB_CB(from)->ack_seq;
	TCP_SKB_CB(to)->tcp_flags |= TCP_SKB_CB(from)->tcp_flags;
	return true;
}

static struct sk_buff *tcp_skb_next(struct sk_buff *skb, struct sk_buff_head *list)
{
	if (list)
		return skb_queue_is_last(list, skb) ? nullptr : skb->next;
	return tcp_rb_next_skb(skb);
}

struct sk_buff *tcp_collapse_one(struct sock *sk, struct sk_buff *skb,
				 struct sk_buff_head *list, struct rb_root *root)
{
	struct sk_buff *next = tcp_skb_next(skb, list);

	if (list)
		__skb_unlink(skb, list);
	else
		rb_erase(&skb->rbnode, root);
	__kfree_skb(skb);
	__NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPRCVCOLLAPSED);
	return next;
}

static void tcp_rbtree_insert(struct rb_root *root, struct sk_buff *skb)
{
	struct rb_node **p = &root->rb_node;
	struct rb_node *parent = nullptr;

	while (*p) {
		parent = *p;
		if (before(TCP_SKB_CB(skb)->seq, TCP_SKB_CB(tcp_rb_skb(parent))->seq))
			p = &parent->rb_left;
		else
			p = &parent->rb_right;
	}
	rb_link_node(&skb->rbnode, parent, p);
	rb_insert_color(&skb->rbnode, root);
}

static bool tcp_skb_syn_or_fin(const struct sk_buff *skb)
{
	return TCP_SKB_CB(skb)->tcp_flags & (TCPHDR_SYN | TCPHDR_FIN);
}

/* Rewrites the buffers from head up to tail (of list, or of the tree when
 * list is null) into compact page-sized buffers covering [start, end), so
 * that a burst of small segments stops costing a page each. */
void tcp_collapse(struct sock *sk, struct sk_buff_head *list, struct rb_root *root,
		  struct sk_buff *head, struct sk_buff *tail, u32 start, u32 end)
{
	struct sk_buff *skb = head, *n;
	/* New buffers for the tree wait on a chain of their own. */
	struct sk_buff *tmp_head = nullptr, **tmp_tail = &tmp_head;
	bool end_of_skbs;

restart:
	for (end_of_skbs = true; skb && skb != tail; skb = n) {
		n = tcp_skb_next(skb, list);

		/* Nothing new in it: it goes. */
		if (!before(start, TCP_SKB_CB(skb)->end_seq)) {
			skb = tcp_collapse_one(sk, skb, list, root);
			if (!skb)
				break;
			goto restart;
		}
		if (!tcp_skb_syn_or_fin(skb) &&
		    (tcp_space_as_window((int)skb->truesize) > (int)skb->len ||
		     before(TCP_SKB_CB(skb)->seq, start))) {
			end_of_skbs = false;
			break;
		}
		if (n && n != tail && TCP_SKB_CB(skb)->end_seq != TCP_SKB_CB(n)->seq) {
			end_of_skbs = false;
			break;
		}
		start = TCP_SKB_CB(skb)->end_seq;
	}
	if (end_of_skbs || tcp_skb_syn_or_fin(skb))
		return;

	while (before(start, end)) {
		int copy = (int)min_t(u32, TCP_COLLAPSE_CHUNK, end - start);
		struct sk_buff *nskb = alloc_skb((unsigned int)copy, GFP_ATOMIC);

		if (!nskb)
			break;
		memcpy(nskb->cb, skb->cb, sizeof(skb->cb));
		TCP_SKB_CB(nskb)->seq = TCP_SKB_CB(nskb)->end_seq = start;
		if (list) {
			__skb_queue_before(list, skb, nskb);
		} else {
			nskb->next = nullptr;
			*tmp_tail = nskb;
			tmp_tail = &nskb->next;
		}
		skb_set_owner_r(nskb, sk);

		while (copy > 0) {
			int offset = (int)(start - TCP_SKB_CB(skb)->seq);
			int size = (int)(TCP_SKB_CB(skb)->end_seq - start);

			BUG_ON(offset < 0);
			if (size > 0) {
				if (size > copy)
					size = copy;
				if (skb_copy_bits(skb, offset, skb_put(nskb, (unsigned int)size), size))
					BUG();
				TCP_SKB_CB(nskb)->end_seq += (u32)size;
				copy -= size;
				start += (u32)size;
			}
			if (!before(start, TCP_SKB_CB(skb)->end_seq)) {
				skb = tcp_collapse_one(sk, skb, list, root);
				if (!skb || skb == tail || tcp_skb_syn_or_fin(skb))
					goto end;
			}
		}
	}
end:
	/* Their chain link shares room with the tree node: step on first. */
	while (tmp_head) {
		skb = tmp_head;
		tmp_head = skb->next;
		tcp_rbtree_insert(root, skb);
	}
}

/* Collapses each run of touching or overlapping out-of-order buffers. */
static void tcp_collapse_ofo_queue(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb, *head;
	u32 start, end;

	skb = tcp_rb_skb(rb_first(&tp->out_of_order_queue));
	if (!skb) {
		tp->ooo_last_skb = nullptr;
		return;
	}
	start = TCP_SKB_CB(skb)->seq;
	end = TCP_SKB_CB(skb)->end_seq;
	for (head = skb;;) {
		skb = tcp_rb_next_skb(skb);
		if (!skb || after(TCP_SKB_CB(skb)->seq, end) ||
		    before(TCP_SKB_CB(skb)->end_seq, start)) {
			tcp_collapse(sk, nullptr, &tp->out_of_order_queue, head, skb, start, end);
			if (!skb)
				break;
			head = skb;
			start = TCP_SKB_CB(skb)->seq;
			end = TCP_SKB_CB(skb)->end_seq;
		} else {
			if (before(TCP_SKB_CB(skb)->seq, start))
				start = TCP_SKB_CB(skb)->seq;
			if (after(TCP_SKB_CB(skb)->end_seq, end))
				end = TCP_SKB_CB(skb)->end_seq;
		}
	}
	tp->ooo_last_skb = tcp_rb_skb(rb_last(&tp->out_of_order_queue));
}

bool tcp_prune_ofo_queue(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct rb_node *node, *prev;

	if (RB_EMPTY_ROOT(&tp->out_of_order_queue))
		return false;

	__NET_INC_STATS(sock_net(sk), KOVRA_MIB_OFOPRUNED);
	/* The data furthest ahead is the cheapest to lose. */
	node = &tp->ooo_last_skb->rbnode;
	do {
		prev = rb_prev(node);
		rb_erase(node, &tp->out_of_order_queue);
		tcp_drop(sk, tcp_rb_skb(node));
		sk_mem_reclaim(sk);
		if (sk->sk_rmem_alloc.read() <= sk->sk_rcvbuf && !sk_under_memory_pressure(sk))
			break;
		node = prev;
	} while (node);
	tp->ooo_last_skb = tcp_rb_skb(prev);

	/* What we reported may no longer be held: a reneging receiver must
	 * say nothing rather than something wrong. */
	if (tp->rx_opt.sack_ok)
		tcp_sack_reset(&tp->rx_opt);
	return true;
}

/* Gets the socket back under its receive buffer: 0, or -1 when even
 * collapsing and pruning did not help. */
static int tcp_prune_queue(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);

	TCP_RCV_DEBUG(sk, "prune_queue: c=%x\n", tp->copied_seq);
	__NET_INC_STATS(sock_net(sk), KOVRA_MIB_PRUNECALLED);

	if (sk->sk_rmem_alloc.read() >= sk->sk_rcvbuf)
		tcp_clamp_window(sk);
	else if (sk_under_memory_pressure(sk))
		tp->rcv_ssthresh = min(tp->rcv_ssthresh, 4U * tp->advmss);

	tcp_collapse_ofo_queue(sk);
	if (!skb_queue_empty(&sk->sk_receive_queue))
		tcp_collapse(sk, &sk->sk_receive_queue, nullptr, skb_peek(&sk->sk_receive_queue),
			     nullptr, tp->copied_seq, tp->rcv_nxt);
	sk_mem_reclaim(sk);
	if (sk->sk_rmem_alloc.read() <= sk->sk_rcvbuf)
		return 0;

	tcp_prune_ofo_queue(sk);
	if (sk->sk_rmem_alloc.read() <= sk->sk_rcvbuf)
		return 0;

	__NET_INC_STATS(sock_net(sk), KOVRA_MIB_RCVPRUNED);
	tp->pred_flags = 0;
	return -1;
}

int tcp_try_rmem_schedule(struct sock *sk, struct sk_buff *skb, unsigned int size)
{
	if (sk->sk_rmem_alloc.read() > sk->sk_rcvbuf || !sk_rmem_schedule(sk, skb, (int)size)) {
		if (tcp_prune_queue(sk) < 0)
			return -1;
		while (!sk_rmem_schedule(sk, skb, (int)size)) {
			if (!tcp_prune_ofo_queue(sk))
				return -1;
		}
	}
	return 0;
}

/* ----------------------------------------------------------- the queues */

int tcp_queue_rcv(struct sock *sk, struct sk_buff *skb, int hdrlen, bool *fragstolen)
{
	struct sk_buff *tail = skb_peek_tail(&sk->sk_receive_queue);
	int eaten;

	__skb_pull(skb, (unsigned int)hdrlen);
	eaten = (tail && tcp_try_coalesce(sk, tail, skb, fragstolen)) ? 1 : 0;
	tcp_rcv_nxt_update(tcp_sk(sk), TCP_SKB_CB(skb)->end_seq);
	if (!eaten) {
		__skb_queue_tail(&sk->sk_receive_queue, skb);
		skb_set_owner_r(skb, sk);
	}
	return eaten;
}

/* Moves what the last in-order arrival made contiguous from the tree to
 * the receive queue. */
static void tcp_ofo_queue(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 dsack_high = tp->rcv_nxt;
	bool fin, fragstolen, eaten;
	struct sk_buff *skb, *tail;
	struct rb_node *p;

	p = rb_first(&tp->out_of_order_queue);
	while (p) {
		skb = tcp_rb_skb(p);
		if (after(TCP_SKB_CB(skb)->seq, tp->rcv_nxt))
			break;

		if (before(TCP_SKB_CB(skb)->seq, dsack_high)) {
			u32 dsack = dsack_high;

			if (before(TCP_SKB_CB(skb)->end_seq, dsack_high))
				dsack_high = TCP_SKB_CB(skb)->end_seq;
			tcp_dsack_extend(sk, TCP_SKB_CB(skb)->seq, dsack);
		}
		p = rb_next(p);
		rb_erase(&skb->rbnode, &tp->out_of_order_queue);

		if (!after(TCP_SKB_CB(skb)->end_seq, tp->rcv_nxt)) {
			TCP_RCV_DEBUG(sk, "ofo packet was already received\n");
			tcp_drop(sk, skb);
			continue;
		}
		TCP_RCV_DEBUG(sk, "ofo requeuing : rcv_next %X seq %X - %X\n", tp->rcv_nxt,
			      TCP_SKB_CB(skb)->seq, TCP_SKB_CB(skb)->end_seq);

		tail = skb_peek_tail(&sk->sk_receive_queue);
		eaten = tail && tcp_try_coalesce(sk, tail, skb, &fragstolen);
		tcp_rcv_nxt_update(tp, TCP_SKB_CB(skb)->end_seq);
		fin = TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN;
		if (!eaten)
			__skb_queue_tail(&sk->sk_receive_queue, skb);
		else
			kfree_skb_partial(skb, fragstolen);

		if (unlikely(fin)) {
			/* tcp_fin purges the rest of the tree. */
			tcp_fin(sk);
			break;
		}
	}
}

static void tcp_data_queue_ofo(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct rb_root *root = &tp->out_of_order_queue;
	struct rb_node **p, *parent;
	struct sk_buff *skb1;
	u32 seq, end_seq;
	bool fragstolen;

	if (tp->ecn_flags & ECN_OK)
		__tcp_ecn_check_ce(tp, skb);

	if (unlikely(tcp_try_rmem_schedule(sk, skb, skb->truesize))) {
		__NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPOFODROP);
		tcp_drop(sk, skb);
		return;
	}

	/* No header prediction while holes exist. */
	tp->pred_flags = 0;
	inet_csk_schedule_ack(sk);
	__NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPOFOQUEUE);
	seq = TCP_SKB_CB(skb)->seq;
	end_seq = TCP_SKB_CB(skb)->end_seq;
	TCP_RCV_DEBUG(sk, "out of order segment: rcv_next %X seq %X - %X\n", tp->rcv_nxt, seq,
		      end_seq);

	p = &root->rb_node;
	if (RB_EMPTY_ROOT(root)) {
		if (tcp_is_sack(tp)) {
			tp->rx_opt.num_sacks = 1;
			tp->selective_acks[0].start_seq = seq;
			tp->selective_acks[0].end_seq = end_seq;
		}
		rb_link_node(&skb->rbnode, nullptr, p);
		rb_insert_color(&skb->rbnode, root);
		tp->ooo_last_skb = skb;
		goto end;
	}

	/* The common case: the segment continues the last one held. */
	if (tcp_try_coalesce(sk, tp->ooo_last_skb, skb, &fragstolen)) {
coalesce_done:
		tcp_grow_window(sk, skb);
		kfree_skb_partial(skb, fragstolen);
		skb = nullptr;
		goto add_sack;
	}
	if (!before(seq, TCP_SKB_CB(tp->ooo_last_skb)->end_seq)) {
		parent = &tp->ooo_last_skb->rbnode;
		p = &parent->rb_right;
		goto insert;
	}

	parent = nullptr;
	while (*p) {
		parent = *p;
		skb1 = tcp_rb_skb(parent);
		if (before(seq, TCP_SKB_CB(skb1)->seq)) {
			p = &parent->rb_left;
			continue;
		}
		if (before(seq, TCP_SKB_CB(skb1)->end_seq)) {
			if (!after(end_seq, TCP_SKB_CB(skb1)->end_seq)) {
				/* All of it is held already. */
				__NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPOFOMERGE);
				__kfree_skb(skb);
				skb = nullptr;
				tcp_dsack_set(sk, seq, end_seq);
				goto add_sack;
			}
			if (after(seq, TCP_SKB_CB(skb1)->seq)) {
				tcp_dsack_set(sk, seq, TCP_SKB_CB(skb1)->end_seq);
			} else {
				/* The new buffer covers the node: it takes its place. */
				rb_replace_node(&skb1->rbnode, &skb->rbnode, root);
				tcp_dsack_extend(sk, TCP_SKB_CB(skb1)->seq, TCP_SKB_CB(skb1)->end_seq);
				__NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPOFOMERGE);
				__kfree_skb(skb1);
				goto merge_right;
			}
		} else if (tcp_try_coalesce(sk, skb1, skb, &fragstolen)) {
			goto coalesce_done;
		}
		p = &parent->rb_right;
	}
insert:
	rb_link_node(&skb->rbnode, parent, p);
	rb_insert_color(&skb->rbnode, root);

merge_right:
	/* Buffers the new one covers entirely go. */
	while ((skb1 = tcp_rb_next_skb(skb)) != nullptr) {
		if (!after(end_seq, TCP_SKB_CB(skb1)->seq))
			break;
		if (before(end_seq, TCP_SKB_CB(skb1)->end_seq)) {
			tcp_dsack_extend(sk, TCP_SKB_CB(skb1)->seq, end_seq);
			break;
		}
		rb_erase(&skb1->rbnode, root);
		tcp_dsack_extend(sk, TCP_SKB_CB(skb1)->seq, TCP_SKB_CB(skb1)->end_seq);
		__NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPOFOMERGE);
		tcp_drop(sk, skb1);
	}
	if (!skb1)
		tp->ooo_last_skb = skb;

add_sack:
	if (tcp_is_sack(tp))
		tcp_sack_new_ofo_skb(sk, seq, end_seq);
end:
	if (skb) {
		tcp_grow_window(sk, skb);
		skb_set_owner_r(skb, sk);
	}
}

/* Copies what it can straight into the message of the reader that owns
 * the socket: true when all of the payload went. */
static bool tcp_copy_to_reader(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	int chunk = (int)min_t(unsigned int, skb->len, (unsigned int)tp->ucopy.len);

	__set_current_state(TASK_RUNNING);
	if (skb_copy_datagram_msg(skb, 0, tp->ucopy.msg, chunk))
		return false;
	tp->ucopy.len -= chunk;
	tp->copied_seq += (u32)chunk;
	tcp_rcv_space_adjust(sk);
	return chunk == (int)skb->len;
}

void tcp_data_queue(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	bool fragstolen = false;
	int eaten = -1;

	if (TCP_SKB_CB(skb)->seq == TCP_SKB_CB(skb)->end_seq) {
		__kfree_skb(skb);
		return;
	}
	tcp_skb_dst_drop(skb);
	__skb_pull(skb, (unsigned int)tcp_hdr(skb)->doff * 4);
	if (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_CWR)
		tp->ecn_flags &= (u8)~ECN_DEMAND_CWR;
	tp->rx_opt.dsack = 0;

	if (TCP_SKB_CB(skb)->seq == tp->rcv_nxt) {
		if (tcp_receive_window(tp) == 0)
			goto out_of_window;

		if (tp->ucopy.task == current && tp->copied_seq == tp->rcv_nxt && tp->ucopy.len &&
		    sock_owned_by_user(sk) && !tp->urg_data) {
			eaten = tcp_copy_to_reader(sk, skb) ? 1 : 0;
		}

		if (eaten <= 0) {
queue_and_out:
			if (eaten < 0) {
				if (skb_queue_len(&sk->sk_receive_queue) == 0)
					sk_forced_mem_schedule(sk, (int)skb->truesize);
				else if (tcp_try_rmem_schedule(sk, skb, skb->truesize))
					goto drop;
			}
			eaten = tcp_queue_rcv(sk, skb, 0, &fragstolen);
		}
		tcp_rcv_nxt_update(tp, TCP_SKB_CB(skb)->end_seq);
		if (skb->len)
			tcp_event_data_recv(sk, skb);
		if (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN)
			tcp_fin(sk);

		if (!RB_EMPTY_ROOT(&tp->out_of_order_queue)) {
			tcp_ofo_queue(sk);
			/* The hole is filled: ACK it at once, the peer is
			 * likely in fast recovery waiting for it. */
			if (RB_EMPTY_ROOT(&tp->out_of_order_queue))
				inet_csk(sk)->icsk_ack.pingpong = 0;
		}
		if (tp->rx_opt.num_sacks)
			tcp_sack_remove(tp);
		tcp_fast_path_check(sk);

		if (eaten > 0)
			kfree_skb_partial(skb, fragstolen);
		if (!sock_flag(sk, SOCK_DEAD))
			sk->sk_data_ready(sk);
		return;
	}

	if (!after(TCP_SKB_CB(skb)->end_seq, tp->rcv_nxt)) {
		/* A retransmission of what we have: say so at once. */
		__NET_INC_STATS(sock_net(sk), KOVRA_MIB_DELAYEDACKLOST);
		tcp_dsack_set(sk, TCP_SKB_CB(skb)->seq, TCP_SKB_CB(skb)->end_seq);
out_of_window:
		tcp_enter_quickack_mode(sk);
		inet_csk_schedule_ack(sk);
drop:
		tcp_drop(sk, skb);
		return;
	}

	/* Beyond the window, for example a zero-window probe. */
	if (!before(TCP_SKB_CB(skb)->seq, tp->rcv_nxt + tcp_receive_window(tp)))
		goto out_of_window;

	tcp_enter_quickack_mode(sk);

	if (before(TCP_SKB_CB(skb)->seq, tp->rcv_nxt)) {
		/* Partly old: the reader skips the overlapping head. */
		TCP_RCV_DEBUG(sk, "partial packet: rcv_next %X seq %X - %X\n", tp->rcv_nxt,
			      TCP_SKB_CB(skb)->seq, TCP_SKB_CB(skb)->end_seq);
		tcp_dsack_set(sk, TCP_SKB_CB(skb)->seq, tp->rcv_nxt);
		if (!tcp_receive_window(tp))
			goto out_of_window;
		goto queue_and_out;
	}

	tcp_data_queue_ofo(sk, skb);
}

/* ------------------------------------------------------------ urgent data */

static void tcp_check_urg(struct sock *sk, const struct tcphdr *th)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 ptr = ntohs(th->urg_ptr);

	/* By default the pointer points one past the urgent byte. */
	if (ptr && !sysctl_tcp_stdurg)
		ptr--;
	ptr += ntohl(th->seq);

	if (after(tp->copied_seq, ptr))
		return;
	if (before(ptr, tp->rcv_nxt))
		return;
	if (tp->urg_data && !after(ptr, tp->urg_seq))
		return;

	sk_send_sigurg(sk);

	/* A previous urgent byte not read yet would block the stream: step
	 * over it, since only one mark can be pending. */
	if (tp->urg_seq == tp->copied_seq && tp->urg_data && !sock_flag(sk, SOCK_URGINLINE) &&
	    tp->copied_seq != tp->rcv_nxt) {
		struct sk_buff *skb = skb_peek(&sk->sk_receive_queue);

		tp->copied_seq++;
		if (skb && !before(tp->copied_seq, TCP_SKB_CB(skb)->end_seq)) {
			__skb_unlink(skb, &sk->sk_receive_queue);
			__kfree_skb(skb);
		}
	}

	tp->urg_data = TCP_URG_NOTYET;
	tp->urg_seq = ptr;
	tp->pred_flags = 0;
}

void tcp_urg(struct sock *sk, struct sk_buff *skb, const struct tcphdr *th)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (th->urg)
		tcp_check_urg(sk, th);

	if (tp->urg_data == TCP_URG_NOTYET) {
		u32 ptr = tp->urg_seq - ntohl(th->seq) + (u32)th->doff * 4 - th->syn;

		if (ptr < skb->len) {
			u8 tmp;

			if (skb_copy_bits(skb, (int)ptr, &tmp, 1))
				BUG();
			tp->urg_data = (u16)(TCP_URG_VALID | tmp);
			if (!sock_flag(sk, SOCK_DEAD))
				sk->sk_data_ready(sk);
		}
	}
}

/* ----------------------------------------------------------- repair mode */

int tcp_send_rcvq(struct sock *sk, struct msghdr *msg, size_t size)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb;
	int err = -ENOMEM;
	int data_len = 0;
	bool fragstolen;

	if (size == 0)
		return 0;

	if (size > PAGE_SIZE) {
		int npages = (int)min_t(size_t, size >> PAGE_SHIFT, MAX_SKB_FRAGS);

		data_len = npages << PAGE_SHIFT;
		size = (size_t)data_len + (size & (PAGE_SIZE - 1));
	}

	skb = alloc_skb_with_frags(size - (size_t)data_len, (unsigned long)data_len, 3, &err,
				   sk->sk_allocation);
	if (!skb)
		goto err;

	skb_put(skb, (unsigned int)(size - (size_t)data_len));
	skb->data_len = (unsigned int)data_len;
	skb->len = (unsigned int)size;

	if (tcp_try_rmem_schedule(sk, skb, skb->truesize)) {
		err = -ENOMEM;
		goto err_free;
	}

	err = skb_copy_datagram_from_iter(skb, 0, &msg->msg_iter, (int)size);
	if (err)
		goto err_free;

	TCP_SKB_CB(skb)->seq = tp->rcv_nxt;
	TCP_SKB_CB(skb)->end_seq = TCP_SKB_CB(skb)->seq + (u32)size;
	TCP_SKB_CB(skb)->ack_seq = tp->snd_una - 1;

	if (tcp_queue_rcv(sk, skb, 0, &fragstolen)) {
		/* Our own fresh buffer has no fragments another may own. */
		WARN_ON_ONCE(fragstolen);
		__kfree_skb(skb);
	}
	return (int)size;

err_free:
	kfree_skb(skb);
err:
	return err;
}

KOVRA_END_DECLS
