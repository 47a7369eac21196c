/* The retransmission scoreboard.  SACK blocks (and D-SACKs, which report
 * a segment received twice) tag the buffers of the retransmit queue, and
 * the counters sacked_out, lost_out, retrans_out, fackets_out and
 * delivered sum those tags exactly: loss recovery trusts them to tell
 * what is still in the network.  Buffers are cut at MSS boundaries where
 * a block edge falls inside them, newly SACKed data is merged into its
 * SACKed predecessor so that the queue stays short, and a SACK for a
 * never-retransmitted segment below the highest SACKed one measures
 * reordering.  Without SACK, duplicate ACKs stand for SACKed segments. */
#include <kovra/tcp.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/netdevice.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/bug.h>
#include <kovra/kernel.h>
#include <kovra/string.h>
#include <kovra/byteorder.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------ helpers */

static bool tcp_is_fack(const struct tcp_sock *tp)
{
	return tp->rx_opt.sack_ok & TCP_FACK_ENABLED;
}

/* The buffer after skb on the retransmit queue; null past the last sent
 * buffer. */
static struct sk_buff *rtx_next(const struct sock *sk, struct sk_buff *skb)
{
	struct sk_buff *next = skb_peek_next(skb, &sk->sk_write_queue);

	return next == sk->sk_send_head ? nullptr : next;
}

static struct sk_buff *rtx_head(const struct sock *sk)
{
	struct sk_buff *skb = skb_peek(&sk->sk_write_queue);

	return skb == sk->sk_send_head ? nullptr : skb;
}

/* The highest SACKed sequence: snd_una when nothing is SACKed, snd_nxt
 * when the highest SACKed buffer is the last one sent. */
static u32 tcp_highest_sack_seq(const struct tcp_sock *tp)
{
	if (!tp->sacked_out)
		return tp->snd_una;
	if (!tp->highest_sack)
		return tp->snd_nxt;
	return TCP_SKB_CB(tp->highest_sack)->seq;
}

static void tcp_advance_highest_sack(struct sock *sk, struct sk_buff *skb)
{
	tcp_sk(sk)->highest_sack = skb_peek_next(skb, &sk->sk_write_queue);
}

/* Bytes per segment of a buffer. */
static unsigned int tcp_skb_seglen(const struct sk_buff *skb)
{
	return tcp_skb_pcount(skb) == 1 ? skb->len : TCP_SKB_CB(skb)->tcp_gso_size;
}

static bool tcp_sk_can_gso(const struct sock *sk)
{
	return net_gso_ok(sk->sk_route_caps, sk->sk_gso_type);
}

/* Only page fragments move between buffers. */
static bool tcp_skb_can_shift(const struct sk_buff *skb)
{
	return !skb_headlen(skb) && skb_is_nonlinear(skb);
}

static void tcp_verify_left_out(const struct tcp_sock *tp, int line)
{
	if (tp->sacked_out + tp->lost_out > tp->packets_out)
		warn_slowpath_null("net/ipv4/tcp_input", line);
}

/* ------------------------------------------------ counters and marks */

void tcp_disable_fack(struct tcp_sock *tp)
{
	/* The lost-count hint was counted with FACK's rules. */
	if (tcp_is_fack(tp))
		tp->lost_skb_hint = nullptr;
	tp->rx_opt.sack_ok &= ~TCP_FACK_ENABLED;
}

void tcp_update_reordering(struct sock *sk, int metric, int ts)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (metric > (int)tp->reordering) {
		int mib;

		tp->reordering = (u32)min(sysctl_tcp_max_reordering, metric);
		if (ts)
			mib = KOVRA_MIB_TCPTSREORDER;
		else if (!tcp_is_sack(tp))
			mib = KOVRA_MIB_TCPRENOREORDER;
		else if (tcp_is_fack(tp))
			mib = KOVRA_MIB_TCPFACKREORDER;
		else
			mib = KOVRA_MIB_TCPSACKREORDER;
		NET_INC_STATS(sock_net(sk), mib);
		/* Reordering breaks FACK's guess that holes are losses. */
		tcp_disable_fack(tp);
	}
	if (metric > 0)
		tp->do_early_retrans = 0;
	tp->rack.reord = 1;
}

void tcp_check_reno_reordering(struct sock *sk, int addend)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 holes = min(max(tp->lost_out, 1U), tp->packets_out);

	/* More duplicate ACKs than segments out: they were reordered. */
	if (tp->sacked_out + holes > tp->packets_out) {
		tp->sacked_out = tp->packets_out - holes;
		tcp_update_reordering(sk, (int)tp->packets_out + addend, 0);
	}
}

void tcp_add_reno_sack(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 prior_sacked = tp->sacked_out;

	tp->sacked_out++;
	tcp_check_reno_reordering(sk, 0);
	if (tp->sacked_out > prior_sacked)
		tp->delivered++;
	tcp_verify_left_out(tp, 1886);
}

void tcp_clear_retrans(struct tcp_sock *tp)
{
	tp->retrans_out = 0;
	tp->lost_out = 0;
	tp->undo_marker = 0;
	tp->undo_retrans = -1;
	tp->fackets_out = 0;
	tp->sacked_out = 0;
}

bool tcp_any_retrans_done(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb;

	if (tp->retrans_out)
		return true;
	skb = skb_peek(&sk->sk_write_queue);
	return skb && (TCP_SKB_CB(skb)->sacked & SACKED_EVER_RETRANS);
}

void tcp_verify_retransmit_hint(struct tcp_sock *tp, struct sk_buff *skb)
{
	if (!tp->retransmit_skb_hint ||
	    before(TCP_SKB_CB(skb)->seq, TCP_SKB_CB(tp->retransmit_skb_hint)->seq))
		tp->retransmit_skb_hint = skb;
	if (!tp->lost_out || after(TCP_SKB_CB(skb)->end_seq, tp->retransmit_high))
		tp->retransmit_high = TCP_SKB_CB(skb)->end_seq;
}

void tcp_skb_mark_lost_uncond_verify(struct tcp_sock *tp, struct sk_buff *skb)
{
	u8 sacked = TCP_SKB_CB(skb)->sacked;

	tcp_verify_retransmit_hint(tp, skb);
	/* A buffer counts as lost once per transmission. */
	if (!(sacked & SACKED_LOST) || (sacked & SACKED_RETRANS))
		tp->lost += (u32)tcp_skb_pcount(skb);
	if (!(sacked & (SACKED_LOST | SACKED_ACKED))) {
		tp->lost_out += (u32)tcp_skb_pcount(skb);
		TCP_SKB_CB(skb)->sacked |= SACKED_LOST;
	}
}

/* ------------------------------------------------------------ D-SACK */

static u32 sack_wire_seq(const u8 *p)
{
	__be32 v;

	memcpy(&v, p, sizeof(v));
	return ntohl(v);
}

/* Whether the first block reports data received twice (RFC 2883): below
 * the ACK, or inside the second block. */
static bool tcp_check_dsack(struct sock *sk, const struct sk_buff *ack_skb, const u8 *wire,
			    int num_sacks, u32 prior_snd_una)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 start_0 = sack_wire_seq(wire), end_0 = sack_wire_seq(wire + 4);
	bool dup_sack = false;

	if (before(start_0, TCP_SKB_CB(ack_skb)->ack_seq)) {
		dup_sack = true;
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPDSACKRECV);
	} else if (num_sacks > 1) {
		u32 start_1 = sack_wire_seq(wire + 8), end_1 = sack_wire_seq(wire + 12);

		if (!after(end_0, end_1) && !before(start_0, start_1)) {
			dup_sack = true;
			NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPDSACKOFORECV);
		}
	}
	if (!dup_sack)
		return false;

	tp->rx_opt.sack_ok |= TCP_DSACK_SEEN;
	/* A retransmission below snd_una that the peer had already. */
	if (tp->undo_marker && tp->undo_retrans > 0 && !after(end_0, prior_snd_una) &&
	    after(end_0, tp->undo_marker))
		tp->undo_retrans--;
	return true;
}

/* Whether a block can be believed: it must lie in what was sent, and a
 * block at or below snd_una only as a D-SACK of this recovery episode. */
static bool tcp_is_sackblock_valid(const struct tcp_sock *tp, bool is_dsack, u32 start_seq,
				   u32 end_seq)
{
	if (after(end_seq, tp->snd_nxt) || !before(start_seq, end_seq))
		return false;
	if (!before(start_seq, tp->snd_nxt))
		return false;
	if (after(start_seq, tp->snd_una))
		return true;
	if (!is_dsack || !tp->undo_marker)
		return false;
	if (after(end_seq, tp->snd_una))
		return false;
	if (!before(start_seq, tp->undo_marker))
		return true;
	if (!after(end_seq, tp->undo_marker))
		return false;
	/* Straddling undo_marker: no older than one window. */
	return !before(start_seq, end_seq - tp->max_window);
}

/* ----------------------------------------------------------- tagging */

/* Tags [start_seq, end_seq) of a buffer whose tag bits are sacked; the
 * new tag bits. */
static u8 tcp_sacktag_one(struct sock *sk, struct tcp_sacktag_state *state, u8 sacked,
			  u32 start_seq, u32 end_seq, bool dup_sack, int pcount,
			  const struct skb_mstamp *xmit_time)
{
	struct tcp_sock *tp = tcp_sk(sk);
	int fack_count = state->fack_count;

	/* A D-SACK for a retransmission: one fewer left to prove spurious. */
	if (dup_sack && (sacked & SACKED_ANY_RETRANS)) {
		if (tp->undo_marker && tp->undo_retrans > 0 && after(end_seq, tp->undo_marker))
			tp->undo_retrans--;
		if (sacked & SACKED_ACKED)
			state->reord = min(fack_count, state->reord);
	}

	/* Already acknowledged: about to leave the queue. */
	if (!after(end_seq, tp->snd_una))
		return sacked;

	if (!(sacked & SACKED_ACKED)) {
		tcp_rack_advance(tp, xmit_time, sacked);

		if (sacked & SACKED_RETRANS) {
			/* Unless it was marked lost, the retransmission is
			 * believed still in flight. */
			if (sacked & SACKED_LOST) {
				sacked &= (u8)~(SACKED_LOST | SACKED_RETRANS);
				tp->lost_out -= (u32)pcount;
				tp->retrans_out -= (u32)pcount;
			}
		} else {
			if (!(sacked & SACKED_ANY_RETRANS)) {
				/* An original below the highest SACK filled a
				 * hole: the network reordered it. */
				if (before(start_seq, tcp_highest_sack_seq(tp)))
					state->reord = min(fack_count, state->reord);
				if (!after(end_seq, tp->high_seq))
					state->flag |= ACKF_ORIG_SACK_ACKED;
				if (!state->first_sackt.v64)
					state->first_sackt = *xmit_time;
				state->last_sackt = *xmit_time;
			}
			if (sacked & SACKED_LOST) {
				sacked &= (u8)~SACKED_LOST;
				tp->lost_out -= (u32)pcount;
			}
		}

		sacked |= SACKED_ACKED;
		state->flag |= ACKF_DATA_SACKED;
		tp->sacked_out += (u32)pcount;
		tp->delivered += (u32)pcount;
		fack_count += pcount;

		if (!tcp_is_fack(tp) && tp->lost_skb_hint &&
		    before(start_seq, TCP_SKB_CB(tp->lost_skb_hint)->seq))
			tp->lost_cnt_hint += pcount;
		if (fack_count > (int)tp->fackets_out)
			tp->fackets_out = (u32)fack_count;
	}

	/* The peer had it twice: the retransmission was redundant. */
	if (dup_sack && (sacked & SACKED_RETRANS)) {
		sacked &= (u8)~SACKED_RETRANS;
		tp->retrans_out -= (u32)pcount;
	}
	return sacked;
}

/* Accounts pcount segments (shifted bytes) that moved from skb into the
 * SACKed buffer before it.  True when skb was emptied and freed. */
static bool tcp_shifted_skb(struct sock *sk, struct sk_buff *skb, struct tcp_sacktag_state *state,
			    int pcount, unsigned int shifted, unsigned int mss, bool dup_sack)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *prev = skb->prev;
	u32 start_seq = TCP_SKB_CB(skb)->seq;
	u32 end_seq = start_seq + shifted;

	/* prev is tagged already; only the counters learn of the range. */
	tcp_sacktag_one(sk, state, TCP_SKB_CB(skb)->sacked, start_seq, end_seq, dup_sack, pcount,
			&skb->skb_mstamp);
	tcp_rate_skb_delivered(sk, skb, state->rate);

	if (skb == tp->lost_skb_hint)
		tp->lost_cnt_hint += pcount;

	TCP_SKB_CB(prev)->end_seq += shifted;
	TCP_SKB_CB(skb)->seq += shifted;

	tcp_skb_pcount_add(prev, pcount);
	tcp_skb_pcount_add(skb, -pcount);
	if (!TCP_SKB_CB(prev)->tcp_gso_size)
		TCP_SKB_CB(prev)->tcp_gso_size = (u16)mss;
	if (tcp_skb_pcount(skb) <= 1)
		TCP_SKB_CB(skb)->tcp_gso_size = 0;

	/* Both leave with the same cumulative ACK. */
	TCP_SKB_CB(prev)->sacked |= TCP_SKB_CB(skb)->sacked & SACKED_EVER_RETRANS;

	if (skb->len > 0) {
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_SACKSHIFTED);
		return false;
	}

	/* Emptied: prev takes its place everywhere. */
	if (skb == tp->retransmit_skb_hint)
		tp->retransmit_skb_hint = prev;
	if (skb == tp->lost_skb_hint) {
		tp->lost_skb_hint = prev;
		tp->lost_cnt_hint -= tcp_skb_pcount(prev);
	}

	TCP_SKB_CB(prev)->tcp_flags |= TCP_SKB_CB(skb)->tcp_flags;
	TCP_SKB_CB(prev)->eor = TCP_SKB_CB(skb)->eor;
	if (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN)
		TCP_SKB_CB(prev)->end_seq++;

	if (skb == tp->highest_sack)
		tcp_advance_highest_sack(sk, skb);

	tcp_skb_collapse_tstamp(prev, skb);
	/* prev may have been counted by the rate sample already: its
	 * stamp no longer describes all of it. */
	TCP_SKB_CB(prev)->tx.delivered_mstamp.v64 = 0;

	__skb_unlink(skb, &sk->sk_write_queue);
	sock_set_flag(sk, SOCK_QUEUE_SHRUNK);
	sk->sk_wmem_queued -= (int)skb->truesize;
	sk_mem_uncharge(sk, (int)skb->truesize);
	__kfree_skb(skb);

	NET_INC_STATS(sock_net(sk), KOVRA_MIB_SACKMERGED);
	return true;
}

/* Moves newly SACKed data of skb into its exactly-SACKed predecessor.
 * The buffer to continue after (the predecessor) when data moved, skb
 * when nothing was to be done, null when the caller must split
 * instead. */
static struct sk_buff *tcp_shift_skb_data(struct sock *sk, struct sk_buff *skb,
					  struct tcp_sacktag_state *state, u32 start_seq,
					  u32 end_seq, bool dup_sack)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *prev;
	unsigned int mss, len;
	int pcount = 0;
	bool in_sack;

	if (!tcp_sk_can_gso(sk))
		goto fallback;
	/* A retransmission in flight, not lost: its SACK is no plain SACK. */
	if (!dup_sack &&
	    (TCP_SKB_CB(skb)->sacked & (SACKED_LOST | SACKED_RETRANS)) == SACKED_RETRANS)
		goto fallback;
	if (!tcp_skb_can_shift(skb))
		goto fallback;
	if (!after(TCP_SKB_CB(skb)->end_seq, tp->snd_una))
		goto fallback;
	if (skb == skb_peek(&sk->sk_write_queue))
		goto fallback;
	prev = skb->prev;
	if ((TCP_SKB_CB(prev)->sacked & SACKED_TAGBITS) != SACKED_ACKED)
		goto fallback;
	if (TCP_SKB_CB(prev)->eor)
		goto fallback;

	in_sack = !after(start_seq, TCP_SKB_CB(skb)->seq) &&
		  !before(end_seq, TCP_SKB_CB(skb)->end_seq);
	if (in_sack) {
		len = skb->len;
		pcount = tcp_skb_pcount(skb);
		mss = tcp_skb_seglen(skb);
		if (mss != tcp_skb_seglen(prev))
			goto fallback;
	} else {
		if (!after(TCP_SKB_CB(skb)->end_seq, start_seq))
			return skb;
		if (tcp_skb_pcount(skb) <= 1)
			return skb;
		/* Only a head part can join the predecessor. */
		if (after(start_seq, TCP_SKB_CB(skb)->seq))
			goto fallback;

		len = end_seq - TCP_SKB_CB(skb)->seq;
		mss = TCP_SKB_CB(skb)->tcp_gso_size;
		if (mss != tcp_skb_seglen(prev))
			goto fallback;
		/* Whole segments only, so that counts stay exact. */
		if (len < mss)
			return skb;
		pcount = (int)(len / mss);
		len = (unsigned int)pcount * mss;
	}

	if (!after(TCP_SKB_CB(skb)->seq + len, tp->snd_una))
		goto fallback;
	if (!skb_shift(prev, skb, (int)len))
		goto fallback;
	if (!tcp_shifted_skb(sk, skb, state, pcount, len, mss, dup_sack))
		goto out;

	/* The hole is filled: the next buffer may join as well. */
	skb = skb_peek_next(prev, &sk->sk_write_queue);
	if (!skb || skb == sk->sk_send_head || !tcp_skb_can_shift(skb) ||
	    (TCP_SKB_CB(skb)->sacked & SACKED_TAGBITS) != SACKED_ACKED ||
	    mss != tcp_skb_seglen(skb))
		goto out;
	len = skb->len;
	if (skb_shift(prev, skb, (int)len)) {
		int more = tcp_skb_pcount(skb);

		pcount += more;
		tcp_shifted_skb(sk, skb, state, more, len, mss, false);
	}
out:
	state->fack_count += pcount;
	return prev;

fallback:
	NET_INC_STATS(sock_net(sk), KOVRA_MIB_SACKSHIFTFALLBACK);
	return nullptr;
}

/* Cuts skb at an MSS boundary where a block edge falls inside it.  1 when
 * (its first part) lies in [start_seq, end_seq), 0 when not, or a
 * negative error. */
static int tcp_match_skb_to_sack(struct sock *sk, struct sk_buff *skb, u32 start_seq, u32 end_seq)
{
	bool in_sack = !after(start_seq, TCP_SKB_CB(skb)->seq) &&
		       !before(end_seq, TCP_SKB_CB(skb)->end_seq);
	unsigned int pkt_len, mss;
	int err;

	if (tcp_skb_pcount(skb) > 1 && !in_sack && after(TCP_SKB_CB(skb)->end_seq, start_seq)) {
		mss = TCP_SKB_CB(skb)->tcp_gso_size;
		in_sack = !after(start_seq, TCP_SKB_CB(skb)->seq);

		if (!in_sack) {
			/* The block starts inside: cut before it. */
			pkt_len = start_seq - TCP_SKB_CB(skb)->seq;
			if (pkt_len < mss)
				pkt_len = mss;
		} else {
			/* The block ends inside: cut after it. */
			pkt_len = end_seq - TCP_SKB_CB(skb)->seq;
			if (pkt_len < mss)
				return -EINVAL;
		}
		/* Whole segments on the SACKed side. */
		if (pkt_len > mss) {
			unsigned int new_len = (pkt_len / mss) * mss;

			if (!in_sack && new_len < pkt_len)
				new_len += mss;
			pkt_len = new_len;
		}
		if (pkt_len >= skb->len && !in_sack)
			return 0;

		err = tcp_fragment(sk, skb, pkt_len, mss, GFP_ATOMIC);
		if (err < 0)
			return err;
	}
	return in_sack;
}

/* Tags the buffers from skb that [start_seq, end_seq) covers; next_dup
 * is a D-SACK that lies inside the block, tagged on the way.  The buffer
 * the walk stopped at, or null at the end of the sent data. */
static struct sk_buff *tcp_sacktag_walk(struct sk_buff *skb, struct sock *sk,
					const struct tcp_sack_block *next_dup,
					struct tcp_sacktag_state *state, u32 start_seq,
					u32 end_seq, bool dup_sack_in)
{
	struct tcp_sock *tp = tcp_sk(sk);

	for (; skb; skb = rtx_next(sk, skb)) {
		bool dup_sack = dup_sack_in;
		int in_sack = 0;

		if (!before(TCP_SKB_CB(skb)->seq, end_seq))
			break;

		if (next_dup && before(TCP_SKB_CB(skb)->seq, next_dup->end_seq)) {
			in_sack = tcp_match_skb_to_sack(sk, skb, next_dup->start_seq,
							next_dup->end_seq);
			if (in_sack > 0)
				dup_sack = true;
		}

		/* Merging may free this buffer and the next: continue from
		 * what it returns. */
		if (in_sack <= 0) {
			struct sk_buff *tmp =
				tcp_shift_skb_data(sk, skb, state, start_seq, end_seq, dup_sack);

			if (tmp) {
				if (tmp != skb) {
					skb = tmp;
					continue;
				}
				in_sack = 0;
			} else {
				in_sack = tcp_match_skb_to_sack(sk, skb, start_seq, end_seq);
			}
		}
		if (unlikely(in_sack < 0))
			break;

		if (in_sack) {
			TCP_SKB_CB(skb)->sacked = tcp_sacktag_one(
				sk, state, TCP_SKB_CB(skb)->sacked, TCP_SKB_CB(skb)->seq,
				TCP_SKB_CB(skb)->end_seq, dup_sack, tcp_skb_pcount(skb),
				&skb->skb_mstamp);
			tcp_rate_skb_delivered(sk, skb, state->rate);
			if (!before(TCP_SKB_CB(skb)->seq, tcp_highest_sack_seq(tp)))
				tcp_advance_highest_sack(sk, skb);
		}
		state->fack_count += tcp_skb_pcount(skb);
	}
	return skb;
}

/* Passes the buffers that end at or before skip_to_seq. */
static struct sk_buff *tcp_sacktag_skip(struct sk_buff *skb, struct sock *sk,
					struct tcp_sacktag_state *state, u32 skip_to_seq)
{
	for (; skb; skb = rtx_next(sk, skb)) {
		if (after(TCP_SKB_CB(skb)->end_seq, skip_to_seq))
			break;
		state->fack_count += tcp_skb_pcount(skb);
	}
	return skb;
}

static struct sk_buff *tcp_maybe_skipping_dsack(struct sk_buff *skb, struct sock *sk,
						const struct tcp_sack_block *next_dup,
						struct tcp_sacktag_state *state, u32 skip_to_seq)
{
	if (!next_dup)
		return skb;
	if (before(next_dup->start_seq, skip_to_seq)) {
		skb = tcp_sacktag_skip(skb, sk, state, next_dup->start_seq);
		skb = tcp_sacktag_walk(skb, sk, nullptr, state, next_dup->start_seq,
				       next_dup->end_seq, true);
	}
	return skb;
}

static bool tcp_sack_cache_ok(const struct tcp_sock *tp, const struct tcp_sack_block *cache)
{
	return cache < tp->recv_sack_cache + TCP_NUM_SACKS;
}

/* The buffer after the highest SACKed one: where a walk beyond every
 * SACK so far resumes. */
static struct sk_buff *tcp_highest_sack_skb(const struct sock *sk)
{
	struct sk_buff *skb = tcp_sk(sk)->highest_sack;

	return skb == sk->sk_send_head ? nullptr : skb;
}

int tcp_sacktag_write_queue(struct sock *sk, const struct sk_buff *ack_skb, u32 prior_snd_una,
			    struct tcp_sacktag_state *state)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const u8 *ptr = (const u8 *)tcp_hdr(ack_skb) + TCP_SKB_CB(ack_skb)->sacked;
	const u8 *wire = ptr + 2;
	struct tcp_sack_block sp[TCP_NUM_SACKS];
	struct tcp_sack_block *cache;
	struct sk_buff *skb;
	int num_sacks = min(TCP_NUM_SACKS, (ptr[1] - TCPOLEN_SACK_BASE) >> 3);
	int used_sacks;
	bool found_dup_sack;
	int i, j;
	int first_sack_index;

	state->flag = 0;
	state->reord = (int)tp->packets_out;

	if (!tp->sacked_out) {
		if (tp->fackets_out) {
			warn_slowpath_null("net/ipv4/tcp_input", 1664);
			tp->fackets_out = 0;
		}
		tp->highest_sack = skb_peek(&sk->sk_write_queue);
	}

	found_dup_sack = num_sacks > 0 &&
			 tcp_check_dsack(sk, ack_skb, wire, num_sacks, prior_snd_una);
	if (found_dup_sack) {
		state->flag |= ACKF_DSACKING_ACK;
		tp->delivered++;
	}

	/* Older than any window the peer could still be answering. */
	if (before(TCP_SKB_CB(ack_skb)->ack_seq, prior_snd_una - tp->max_window))
		return 0;
	if (!tp->packets_out)
		goto out;

	used_sacks = 0;
	first_sack_index = 0;
	for (i = 0; i < num_sacks; i++) {
		bool dup_sack = !i && found_dup_sack;

		sp[used_sacks].start_seq = sack_wire_seq(wire + i * 8);
		sp[used_sacks].end_seq = sack_wire_seq(wire + i * 8 + 4);

		if (!tcp_is_sackblock_valid(tp, dup_sack, sp[used_sacks].start_seq,
					    sp[used_sacks].end_seq)) {
			int mib;

			if (dup_sack) {
				mib = tp->undo_marker ? KOVRA_MIB_TCPDSACKIGNOREDOLD
						      : KOVRA_MIB_TCPDSACKIGNOREDNOUNDO;
			} else {
				/* An old ACK overtaken by a newer one: its
				 * blocks are history, not errors. */
				if (TCP_SKB_CB(ack_skb)->ack_seq != tp->snd_una &&
				    !after(sp[used_sacks].end_seq, tp->snd_una))
					continue;
				mib = KOVRA_MIB_TCPSACKDISCARD;
			}
			NET_INC_STATS(sock_net(sk), mib);
			if (i == 0)
				first_sack_index = -1;
			continue;
		}

		/* Acknowledged cumulatively already. */
		if (!after(sp[used_sacks].end_seq, prior_snd_una)) {
			if (i == 0)
				first_sack_index = -1;
			continue;
		}
		used_sacks++;
	}

	/* Sorted by start; the D-SACK's place is followed both ways. */
	for (i = used_sacks - 1; i > 0; i--) {
		for (j = 0; j < i; j++) {
			if (after(sp[j].start_seq, sp[j + 1].start_seq)) {
				struct tcp_sack_block tmp = sp[j];

				sp[j] = sp[j + 1];
				sp[j + 1] = tmp;
				if (j == first_sack_index)
					first_sack_index = j + 1;
				else if (j + 1 == first_sack_index)
					first_sack_index = j;
			}
		}
	}

	state->fack_count = 0;
	skb = rtx_head(sk);
	i = 0;

	if (!tp->sacked_out) {
		/* Nothing SACKed: the cache describes nothing that holds. */
		cache = tp->recv_sack_cache + TCP_NUM_SACKS;
	} else {
		cache = tp->recv_sack_cache;
		while (tcp_sack_cache_ok(tp, cache) && !cache->start_seq && !cache->end_seq)
			cache++;
	}

	while (i < used_sacks) {
		u32 start_seq = sp[i].start_seq;
		u32 end_seq = sp[i].end_seq;
		bool dup_sack = found_dup_sack && i == first_sack_index;
		const struct tcp_sack_block *next_dup = nullptr;

		if (found_dup_sack && i + 1 == first_sack_index)
			next_dup = &sp[i + 1];

		while (tcp_sack_cache_ok(tp, cache) && !before(start_seq, cache->end_seq))
			cache++;

		/* Overlap with what the last ACK reported: only the parts
		 * around it are new. */
		if (tcp_sack_cache_ok(tp, cache) && !dup_sack && after(end_seq, cache->start_seq)) {
			if (before(start_seq, cache->start_seq)) {
				skb = tcp_sacktag_skip(skb, sk, state, start_seq);
				skb = tcp_sacktag_walk(skb, sk, next_dup, state, start_seq,
						       cache->start_seq, dup_sack);
			}
			if (!after(end_seq, cache->end_seq))
				goto advance_sp;

			skb = tcp_maybe_skipping_dsack(skb, sk, next_dup, state, cache->end_seq);

			if (tcp_highest_sack_seq(tp) == cache->end_seq) {
				skb = tcp_highest_sack_skb(sk);
				if (!skb)
					break;
				state->fack_count = (int)tp->fackets_out;
				cache++;
				goto walk;
			}

			skb = tcp_sacktag_skip(skb, sk, state, cache->end_seq);
			cache++;
			continue;
		}

		if (!before(start_seq, tcp_highest_sack_seq(tp))) {
			skb = tcp_highest_sack_skb(sk);
			if (!skb)
				break;
			state->fack_count = (int)tp->fackets_out;
		}
		skb = tcp_sacktag_skip(skb, sk, state, start_seq);
walk:
		skb = tcp_sacktag_walk(skb, sk, next_dup, state, start_seq, end_seq, dup_sack);
advance_sp:
		i++;
	}

	/* The next ACK skips what this one reported. */
	for (i = 0; i < TCP_NUM_SACKS - used_sacks; i++)
		tp->recv_sack_cache[i].start_seq = tp->recv_sack_cache[i].end_seq = 0;
	for (j = 0; j < used_sacks; j++)
		tp->recv_sack_cache[i++] = sp[j];

	if (state->reord < (int)tp->fackets_out &&
	    (inet_csk(sk)->icsk_ca_state != TCP_CA_Loss || tp->undo_marker))
		tcp_update_reordering(sk, (int)tp->fackets_out - state->reord, 0);

out:
	tcp_verify_left_out(tp, 1835);
	if ((s32)tp->sacked_out < 0)
		warn_slowpath_null("net/ipv4/tcp_input", 1839);
	if ((s32)tp->lost_out < 0)
		warn_slowpath_null("net/ipv4/tcp_input", 1840);
	if ((s32)tp->retrans_out < 0)
		warn_slowpath_null("net/ipv4/tcp_input", 1841);
	if ((s32)tcp_packets_in_flight(tp) < 0)
		warn_slowpath_null("net/ipv4/tcp_input", 1842);
	return state->flag;
}

KOVRA_END_DECLS
