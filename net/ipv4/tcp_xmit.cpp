/* TCP: the transmit path.  Queued bytes become segments here: the
 * congestion window, the peer's window, Nagle and TSO deferral decide when
 * and how much goes; buffers are split to fit; TCP small queues keep the
 * bytes a socket has below TCP short, served again from a per-CPU tasklet
 * when the device frees them; and work that found the socket owned by its
 * user waits for tcp_release_cb. */
#include <kovra/tcp.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/checksum.h>
#include <kovra/interrupt.h>
#include <kovra/percpu.h>
#include <kovra/cpumask.h>
#include <kovra/list.h>
#include <kovra/bitops.h>
#include <kovra/irqflags.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/dst.h>
#include <kovra/memcontrol.h>
#include <kovra/sched.h>
#include <kovra/errno.h>
#include <kovra/bug.h>

KOVRA_BEGIN_DECLS

/* The truesize of a buffer with one byte of data: below this much in the
 * host's queues a socket counts as drained. */
#define TCP_ONE_BYTE_TRUESIZE	576
/* Without a deferral divisor, a window this many segments wide is worth
 * sending. */
#define TCP_MAX_TSO_DEFERRED_MSS 3

#define TCPF_TSQ_DEFERRED		(1UL << TCP_TSQ_DEFERRED)
#define TCPF_WRITE_TIMER_DEFERRED	(1UL << TCP_WRITE_TIMER_DEFERRED)
#define TCPF_DELACK_TIMER_DEFERRED	(1UL << TCP_DELACK_TIMER_DEFERRED)
#define TCPF_MTU_REDUCED_DEFERRED	(1UL << TCP_MTU_REDUCED_DEFERRED)
#define TCP_DEFERRED_ALL \
	(TCPF_TSQ_DEFERRED | TCPF_WRITE_TIMER_DEFERRED | TCPF_DELACK_TIMER_DEFERRED | \
	 TCPF_MTU_REDUCED_DEFERRED)

/* ------------------------------------------------------------ queue helpers */

static inline struct sk_buff *tcp_send_head(const struct sock *sk)
{
	return sk->sk_send_head;
}

static inline bool tcp_skb_is_last(const struct sock *sk, const struct sk_buff *skb)
{
	return skb_queue_is_last(&sk->sk_write_queue, skb);
}

static inline u32 tcp_wnd_end(const struct tcp_sock *tp)
{
	return tp->snd_una + tp->snd_wnd;
}

static inline bool tcp_urg_mode(const struct tcp_sock *tp)
{
	return tp->snd_up != tp->snd_una;
}

static inline unsigned int tcp_skb_mss(const struct sk_buff *skb)
{
	return TCP_SKB_CB(skb)->tcp_gso_size;
}

static inline bool tcp_in_cwnd_reduction(const struct sock *sk)
{
	return (1 << inet_csk(sk)->icsk_ca_state) & ((1 << TCP_CA_CWR) | (1 << TCP_CA_Recovery));
}

static inline const struct dst_entry *tcp_dst(const struct sock *sk)
{
	return rcu_dereference_raw(sk->sk_dst_cache);
}

/* Emergency reserves only for sockets that may use them. */
static inline gfp_t tcp_atomic_gfp(const struct sock *sk)
{
	return GFP_ATOMIC | (sk->sk_allocation & __GFP_MEMALLOC);
}

static void tcp_insert_after(struct sock *sk, struct sk_buff *skb, struct sk_buff *buff)
{
	__skb_queue_after(&sk->sk_write_queue, skb, buff);
}

static void tcp_wmem_free_skb(struct sock *sk, struct sk_buff *skb)
{
	sock_set_flag(sk, SOCK_QUEUE_SHRUNK);
	sk->sk_wmem_queued -= (int)skb->truesize;
	sk_mem_uncharge(sk, (int)skb->truesize);
	__kfree_skb(skb);
}

/* Un-shares a buffer's data before it is changed in place. */
static int tcp_unclone(struct sk_buff *skb, gfp_t gfp)
{
	if (skb_cloned(skb))
		return pskb_expand_head(skb, 0, 0, gfp);
	return 0;
}

/* ------------------------------------------------------------ memory */

void sk_forced_mem_schedule(struct sock *sk, int size)
{
	int amt;

	if (!sk_has_account(sk) || size <= sk->sk_forward_alloc)
		return;
	amt = sk_mem_pages(size);
	sk->sk_forward_alloc += amt * SK_MEM_QUANTUM;
	sk->sk_prot->memory_allocated->add(amt);
	if (sk->sk_memcg)
		mem_cgroup_charge_skmem(sk->sk_memcg, (unsigned int)amt);
}
EXPORT_SYMBOL(sk_forced_mem_schedule);

struct sk_buff *sk_stream_alloc_skb(struct sock *sk, int size, gfp_t gfp, bool force_schedule)
{
	int room = sk->sk_prot->max_header;
	struct sk_buff *skb;

	size = (size + 3) & ~3;
	/* Under pressure a socket keeps no more than a page in reserve. */
	if (sk_has_account(sk) && sk_under_memory_pressure(sk) &&
	    sk->sk_forward_alloc > SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk, sk->sk_forward_alloc - 1);

	skb = alloc_skb_fclone((unsigned int)(size + room), gfp);
	if (likely(skb)) {
		bool scheduled = true;

		if (force_schedule)
			sk_forced_mem_schedule(sk, (int)skb->truesize);
		else
			scheduled = sk_wmem_schedule(sk, (int)skb->truesize);
		if (likely(scheduled)) {
			skb_reserve(skb, room);
			skb->reserved_tailroom = skb->end - skb->tail - (u32)size;
			return skb;
		}
		__kfree_skb(skb);
	} else {
		if (sk->sk_prot->enter_memory_pressure)
			sk->sk_prot->enter_memory_pressure(sk);
		sk_stream_moderate_sndbuf(sk);
	}
	return nullptr;
}
EXPORT_SYMBOL(sk_stream_alloc_skb);

/* ------------------------------------------------------------ segment counts */

static void tcp_set_skb_tso_segs(struct sk_buff *skb, unsigned int mss_now)
{
	if (skb->len <= mss_now || skb->ip_summed == CHECKSUM_NONE) {
		/* One segment: the device need not cut it. */
		tcp_skb_pcount_set(skb, 1);
		TCP_SKB_CB(skb)->tcp_gso_size = 0;
	} else {
		tcp_skb_pcount_set(skb, (int)DIV_ROUND_UP(skb->len, mss_now));
		TCP_SKB_CB(skb)->tcp_gso_size = (u16)mss_now;
	}
}

int tcp_init_tso_segs(struct sk_buff *skb, unsigned int mss_now)
{
	int tso_segs = tcp_skb_pcount(skb);

	if (!tso_segs || (tso_segs > 1 && tcp_skb_mss(skb) != mss_now)) {
		tcp_set_skb_tso_segs(skb, mss_now);
		tso_segs = tcp_skb_pcount(skb);
	}
	return tso_segs;
}
EXPORT_SYMBOL(tcp_init_tso_segs);

u32 tcp_tso_autosize(const struct sock *sk, unsigned int mss_now)
{
	u32 bytes = sk->sk_pacing_rate >> 10;
	u32 gso_room = sk->sk_gso_max_size > 1 + MAX_TCP_HEADER
			       ? sk->sk_gso_max_size - 1 - MAX_TCP_HEADER
			       : 0;
	u32 segs;

	if (bytes > gso_room)
		bytes = gso_room;
	segs = bytes / mss_now;
	if (segs < (u32)sysctl_tcp_min_tso_segs)
		segs = (u32)sysctl_tcp_min_tso_segs;
	return segs < sk->sk_gso_max_segs ? segs : sk->sk_gso_max_segs;
}
EXPORT_SYMBOL(tcp_tso_autosize);

/* A congestion-control module may ask for a segment count of its own. */
u32 tcp_tso_segs(struct sock *sk, unsigned int mss_now)
{
	const struct tcp_congestion_ops *ca_ops = inet_csk(sk)->icsk_ca_ops;
	u32 tso_segs = ca_ops && ca_ops->tso_segs_goal ? ca_ops->tso_segs_goal(sk) : 0;

	return tso_segs ? tso_segs : tcp_tso_autosize(sk, mss_now);
}
EXPORT_SYMBOL(tcp_tso_segs);

/* ------------------------------------------------------------ splitting */

void tcp_fragment_tstamp(struct sk_buff *skb, struct sk_buff *buff)
{
	struct skb_shared_info *shinfo = skb_shinfo(skb);
	u8 tsflags = shinfo->tx_flags & (SKBTX_HW_TSTAMP | SKBTX_SW_TSTAMP | SKBTX_SCHED_TSTAMP);

	if ((tsflags || TCP_SKB_CB(skb)->txstamp_ack) &&
	    !before(shinfo->tskey, TCP_SKB_CB(buff)->seq)) {
		struct skb_shared_info *shinfo2 = skb_shinfo(buff);
		u32 key = shinfo->tskey;

		shinfo->tx_flags &= (u8)~tsflags;
		shinfo2->tx_flags |= tsflags;
		shinfo->tskey = shinfo2->tskey;
		shinfo2->tskey = key;
		TCP_SKB_CB(buff)->txstamp_ack = TCP_SKB_CB(skb)->txstamp_ack;
		TCP_SKB_CB(skb)->txstamp_ack = 0;
	}
}
EXPORT_SYMBOL(tcp_fragment_tstamp);

/* The split of an unsent, all-paged buffer: pages move, nothing is
 * copied. */
static int tso_fragment(struct sock *sk, struct sk_buff *skb, unsigned int len,
			unsigned int mss_now, gfp_t gfp)
{
	struct sk_buff *buff;
	int nlen = (int)skb->len - (int)len;

	if (skb->len != skb->data_len)
		return tcp_fragment(sk, skb, len, mss_now, gfp);

	buff = sk_stream_alloc_skb(sk, 0, gfp, true);
	if (unlikely(!buff))
		return -ENOMEM;
	sk->sk_wmem_queued += (int)buff->truesize;
	sk_mem_charge(sk, (int)buff->truesize);
	buff->truesize += (u32)nlen;
	skb->truesize -= (u32)nlen;

	tcp_fragment_cb(skb, buff, len);
	TCP_SKB_CB(buff)->sacked = 0;

	buff->ip_summed = skb->ip_summed = CHECKSUM_PARTIAL;
	skb_split(skb, buff, len);
	tcp_fragment_tstamp(skb, buff);

	tcp_set_skb_tso_segs(skb, mss_now);
	tcp_set_skb_tso_segs(buff, mss_now);

	__skb_header_release(buff);
	tcp_insert_after(sk, skb, buff);
	return 0;
}

/* Removes len bytes from the front: the linear part first, then whole
 * page fragments, then the front of the first one left. */
static void tcp_pskb_trim_head(struct sk_buff *skb, int len)
{
	struct skb_shared_info *shinfo;
	int eat, i, k;

	eat = min(len, (int)skb_headlen(skb));
	if (eat) {
		__skb_pull(skb, (unsigned)eat);
		len -= eat;
		if (!len)
			return;
	}
	eat = len;
	k = 0;
	shinfo = skb_shinfo(skb);
	for (i = 0; i < shinfo->nr_frags; i++) {
		int size = (int)skb_frag_size(&shinfo->frags[i]);

		if (size <= eat) {
			skb_frag_unref(skb, i);
			eat -= size;
		} else {
			shinfo->frags[k] = shinfo->frags[i];
			if (eat) {
				shinfo->frags[k].page_offset += (u32)eat;
				skb_frag_size_sub(&shinfo->frags[k], eat);
				eat = 0;
			}
			k++;
		}
	}
	shinfo->nr_frags = (unsigned char)k;
	skb_reset_tail_pointer(skb);
	skb->data_len -= (u32)len;
	skb->len = skb->data_len;
}

int tcp_trim_head(struct sock *sk, struct sk_buff *skb, u32 len)
{
	if (tcp_unclone(skb, GFP_ATOMIC))
		return -ENOMEM;

	tcp_pskb_trim_head(skb, (int)len);
	TCP_SKB_CB(skb)->seq += len;
	skb->ip_summed = CHECKSUM_PARTIAL;

	skb->truesize -= len;
	sk->sk_wmem_queued -= (int)len;
	sk_mem_uncharge(sk, (int)len);
	sock_set_flag(sk, SOCK_QUEUE_SHRUNK);

	if (tcp_skb_pcount(skb) > 1)
		tcp_set_skb_tso_segs(skb, tcp_skb_mss(skb));
	return 0;
}
EXPORT_SYMBOL(tcp_trim_head);

/* ------------------------------------------------------------ congestion window */

void tcp_cwnd_restart(struct sock *sk, s32 delta)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 restart_cwnd = tcp_init_cwnd(tp, tcp_dst(sk));
	u32 cwnd = tp->snd_cwnd;

	tcp_ca_event(sk, CA_EVENT_CWND_RESTART);
	tp->snd_ssthresh = tcp_current_ssthresh(sk);
	if (restart_cwnd > cwnd)
		restart_cwnd = cwnd;

	/* Halve once for each further RTO the connection stood idle. */
	while ((delta -= (s32)inet_csk(sk)->icsk_rto) > 0 && cwnd > restart_cwnd)
		cwnd >>= 1;
	tp->snd_cwnd = cwnd > restart_cwnd ? cwnd : restart_cwnd;
	tp->snd_cwnd_stamp = tcp_time_stamp;
	tp->snd_cwnd_used = 0;
}
EXPORT_SYMBOL(tcp_cwnd_restart);

/* The application did not fill the window for an RTO: the part it did not
 * use is forgotten halfway. */
static void tcp_cwnd_application_limited(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (inet_csk(sk)->icsk_ca_state == TCP_CA_Open && sk->sk_socket &&
	    !test_bit(SOCK_NOSPACE, &sk->sk_socket->flags)) {
		u32 init_win = tcp_init_cwnd(tp, tcp_dst(sk));
		u32 win_used = tp->snd_cwnd_used > init_win ? tp->snd_cwnd_used : init_win;

		if (win_used < tp->snd_cwnd) {
			tp->snd_ssthresh = tcp_current_ssthresh(sk);
			tp->snd_cwnd = (tp->snd_cwnd + win_used) >> 1;
		}
		tp->snd_cwnd_used = 0;
	}
	tp->snd_cwnd_stamp = tcp_time_stamp;
}

static void tcp_cwnd_validate(struct sock *sk, bool is_cwnd_limited)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (!before(tp->snd_una, tp->max_packets_seq) || tp->packets_out > tp->max_packets_out) {
		tp->max_packets_out = tp->packets_out;
		tp->max_packets_seq = tp->snd_nxt;
		tp->is_cwnd_limited = is_cwnd_limited;
	}

	if (tcp_is_cwnd_limited(sk)) {
		tp->snd_cwnd_used = 0;
		tp->snd_cwnd_stamp = tcp_time_stamp;
	} else {
		if (tp->packets_out > tp->snd_cwnd_used)
			tp->snd_cwnd_used = tp->packets_out;
		if (sysctl_tcp_slow_start_after_idle &&
		    (s32)(tcp_time_stamp - tp->snd_cwnd_stamp) >= (s32)inet_csk(sk)->icsk_rto)
			tcp_cwnd_application_limited(sk);
	}
}

void tcp_event_new_data_sent(struct sock *sk, const struct sk_buff *skb)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	u32 prior_packets = tp->packets_out;

	sk->sk_send_head = tcp_skb_is_last(sk, skb) ? nullptr : skb->next;
	tp->snd_nxt = TCP_SKB_CB(skb)->end_seq;
	tp->packets_out += (u32)tcp_skb_pcount(skb);
	if (!prior_packets || icsk->icsk_pending == ICSK_TIME_EARLY_RETRANS ||
	    icsk->icsk_pending == ICSK_TIME_LOSS_PROBE)
		tcp_rearm_rto(sk);
	NET_ADD_STATS(sock_net(sk), KOVRA_MIB_TCPORIGDATASENT, tcp_skb_pcount(skb));
}
EXPORT_SYMBOL(tcp_event_new_data_sent);

/* ------------------------------------------------------------ send tests */

/* Minshall's variant of Nagle: a small segment is still unacknowledged. */
static bool tcp_minshall_check(const struct tcp_sock *tp)
{
	return after(tp->snd_sml, tp->snd_una) && !after(tp->snd_sml, tp->snd_nxt);
}

static void tcp_minshall_update(struct tcp_sock *tp, unsigned int mss_now,
				const struct sk_buff *skb)
{
	if (skb->len < (unsigned int)tcp_skb_pcount(skb) * mss_now)
		tp->snd_sml = TCP_SKB_CB(skb)->end_seq;
}

static bool tcp_nagle_check(bool partial, const struct tcp_sock *tp, int nonagle)
{
	return partial && ((nonagle & TCP_NAGLE_CORK) ||
			   (!nonagle && tp->packets_out && tcp_minshall_check(tp)));
}

static bool tcp_nagle_test(const struct tcp_sock *tp, const struct sk_buff *skb,
			   unsigned int cur_mss, int nonagle)
{
	if (nonagle & TCP_NAGLE_PUSH)
		return true;
	if (tcp_urg_mode(tp) || (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN))
		return true;
	return !tcp_nagle_check(skb->len < cur_mss, tp, nonagle);
}

/* Segments the congestion window lets go now (0: none). */
static unsigned int tcp_cwnd_test(const struct tcp_sock *tp, const struct sk_buff *skb)
{
	u32 in_flight, cwnd, halfcwnd;

	/* A lone FIN goes regardless. */
	if ((TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN) && tcp_skb_pcount(skb) == 1)
		return 1;
	in_flight = tcp_packets_in_flight(tp);
	cwnd = tp->snd_cwnd;
	if (in_flight >= cwnd)
		return 0;
	/* At most half the window in one burst. */
	halfcwnd = cwnd >> 1 ? cwnd >> 1 : 1;
	return min(halfcwnd, cwnd - in_flight);
}

/* Whether the first segment of skb fits the peer's window. */
static bool tcp_snd_wnd_test(const struct tcp_sock *tp, const struct sk_buff *skb,
			     unsigned int cur_mss)
{
	u32 end_seq = TCP_SKB_CB(skb)->end_seq;

	if (skb->len > cur_mss)
		end_seq = TCP_SKB_CB(skb)->seq + cur_mss;
	return !after(end_seq, tcp_wnd_end(tp));
}

/* Where to cut skb for max_segs segments: whole segments only, unless the
 * window or the end of the data says otherwise and Nagle allows the tail. */
static unsigned int tcp_mss_split_point(const struct sock *sk, const struct sk_buff *skb,
					unsigned int mss_now, unsigned int max_segs, int nonagle)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	u32 partial, needed, window, max_len;

	window = tcp_wnd_end(tp) - TCP_SKB_CB(skb)->seq;
	max_len = mss_now * max_segs;
	if (likely(max_len <= window && !tcp_skb_is_last(sk, skb)))
		return max_len;

	needed = min(skb->len, window);
	if (max_len <= needed)
		return max_len;

	partial = needed % mss_now;
	if (tcp_nagle_check(partial != 0, tp, nonagle))
		return needed - partial;
	return needed;
}

/* Whether a multi-segment buffer should wait for a larger window, so that
 * it goes out as one large TSO packet rather than a few small ones. */
static bool tcp_tso_should_defer(struct sock *sk, struct sk_buff *skb, bool *is_cwnd_limited,
				 u32 max_segs)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	u32 send_win, cong_win, limit, in_flight, age;
	struct sk_buff *head;
	struct skb_mstamp now;
	int win_divisor;

	if (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN)
		return false;
	if (icsk->icsk_ca_state >= TCP_CA_Recovery)
		return false;
	/* Only a writer that sent in this very tick defers. */
	if ((s32)(tcp_time_stamp - tp->lsndtime) > 0)
		return false;

	in_flight = tcp_packets_in_flight(tp);
	send_win = tcp_wnd_end(tp) - TCP_SKB_CB(skb)->seq;
	cong_win = (tp->snd_cwnd - in_flight) * tp->mss_cache;
	limit = min(send_win, cong_win);

	if (limit >= max_segs * tp->mss_cache)
		return false;
	if (!tcp_skb_is_last(sk, skb) && limit >= skb->len)
		return false;

	win_divisor = sysctl_tcp_tso_win_divisor;
	if (win_divisor) {
		u32 chunk = min(tp->snd_wnd, tp->snd_cwnd * tp->mss_cache);

		if (limit >= chunk / (u32)win_divisor)
			return false;
	} else if (limit > TCP_MAX_TSO_DEFERRED_MSS * tp->mss_cache) {
		return false;
	}

	/* An old queue head means ACKs come slowly: waiting for more of them
	 * would cost more than a smaller packet. */
	head = skb_peek(&sk->sk_write_queue);
	skb_mstamp_get(&now);
	age = skb_mstamp_us_delta(&now, &head->skb_mstamp);
	if (age < (tp->srtt_us >> 4))
		return false;

	if (cong_win < send_win && cong_win <= skb->len)
		*is_cwnd_limited = true;
	return true;
}

/* ------------------------------------------------------------ MTU probing */

static void tcp_mtu_check_reprobe(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	u32 interval = (u32)net->ipv4.sysctl_tcp_probe_interval * HZ;
	u32 delta = tcp_time_stamp - icsk->icsk_mtup.probe_timestamp;

	if (unlikely(delta >= interval)) {
		int mss = (int)tcp_current_mss(sk);

		icsk->icsk_mtup.probe_size = 0;
		icsk->icsk_mtup.search_high = tp->rx_opt.mss_clamp + (int)sizeof(struct tcphdr) +
					      icsk->icsk_af_ops->net_header_len;
		icsk->icsk_mtup.search_low = tcp_mss_to_mtu(sk, mss);
		icsk->icsk_mtup.probe_timestamp = tcp_time_stamp;
	}
}

/* Sends one segment half-way up the MTU search range, built from the
 * unsent data.  1: sent; 0: wait for the window; -1: no probe now. */
static int tcp_mtu_probe(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	struct sk_buff *skb, *nskb, *next;
	int probe_size, size_needed, mss_now, len, copy;
	u32 in_flight;

	if (likely(!icsk->icsk_mtup.enabled || icsk->icsk_mtup.probe_size ||
		   icsk->icsk_ca_state != TCP_CA_Open || tp->snd_cwnd < 11 ||
		   tp->rx_opt.num_sacks || tp->rx_opt.dsack))
		return -1;

	mss_now = (int)tcp_current_mss(sk);
	probe_size = tcp_mtu_to_mss(sk, (icsk->icsk_mtup.search_high + icsk->icsk_mtup.search_low) >> 1);
	size_needed = probe_size + (int)(tp->reordering + 1) * (int)tp->mss_cache;
	if (probe_size > tcp_mtu_to_mss(sk, icsk->icsk_mtup.search_high) ||
	    icsk->icsk_mtup.search_high - icsk->icsk_mtup.search_low <
		    net->ipv4.sysctl_tcp_probe_threshold) {
		tcp_mtu_check_reprobe(sk);
		return -1;
	}

	if (tp->write_seq - tp->snd_nxt < (u32)size_needed)
		return -1;
	if (tp->snd_wnd < (u32)size_needed)
		return -1;
	if (after(tp->snd_nxt + (u32)size_needed, tcp_wnd_end(tp)))
		return 0;
	in_flight = tcp_packets_in_flight(tp);
	if (in_flight + 2 > tp->snd_cwnd)
		return in_flight ? 0 : -1;

	nskb = sk_stream_alloc_skb(sk, probe_size, GFP_ATOMIC, false);
	if (!nskb)
		return -1;
	sk->sk_wmem_queued += (int)nskb->truesize;
	sk_mem_charge(sk, (int)nskb->truesize);

	skb = tcp_send_head(sk);
	TCP_SKB_CB(nskb)->seq = TCP_SKB_CB(skb)->seq;
	TCP_SKB_CB(nskb)->end_seq = TCP_SKB_CB(skb)->seq + (u32)probe_size;
	TCP_SKB_CB(nskb)->tcp_flags = TCPHDR_ACK;
	TCP_SKB_CB(nskb)->sacked = 0;
	nskb->csum = 0;
	nskb->ip_summed = skb->ip_summed;
	__skb_queue_before(&sk->sk_write_queue, skb, nskb);
	sk->sk_send_head = nskb;

	len = 0;
	for (; skb != (struct sk_buff *)&sk->sk_write_queue; skb = next) {
		next = skb->next;
		copy = min((int)skb->len, probe_size - len);
		if (nskb->ip_summed) {
			if (skb_copy_bits(skb, 0, skb_put(nskb, (unsigned)copy), copy))
				BUG();
		} else {
			nskb->csum = skb_copy_and_csum_bits(skb, 0, (u8 *)skb_put(nskb, (unsigned)copy),
							    copy, nskb->csum);
		}

		if ((int)skb->len <= copy) {
			/* Consumed whole: its flags go with its bytes. */
			TCP_SKB_CB(nskb)->tcp_flags |= TCP_SKB_CB(skb)->tcp_flags;
			__skb_unlink(skb, &sk->sk_write_queue);
			tcp_wmem_free_skb(sk, skb);
		} else {
			TCP_SKB_CB(nskb)->tcp_flags |=
				(u8)(TCP_SKB_CB(skb)->tcp_flags & ~(TCPHDR_FIN | TCPHDR_PSH));
			if (!skb_shinfo(skb)->nr_frags) {
				skb_pull(skb, (unsigned)copy);
				if (skb->ip_summed != CHECKSUM_PARTIAL)
					skb->csum = csum_partial(skb->data, (int)skb->len, 0);
			} else {
				tcp_pskb_trim_head(skb, copy);
				tcp_set_skb_tso_segs(skb, (unsigned)mss_now);
			}
			TCP_SKB_CB(skb)->seq += (u32)copy;
		}
		len += copy;
		if (len >= probe_size)
			break;
	}
	tcp_init_tso_segs(nskb, nskb->len);

	if (!tcp_transmit_skb(sk, nskb, 1, GFP_ATOMIC)) {
		/* The probe takes a slot it was not given: a lost probe must
		 * not look like congestion. */
		tp->snd_cwnd--;
		tcp_event_new_data_sent(sk, nskb);
		icsk->icsk_mtup.probe_size = tcp_mss_to_mtu(sk, (int)nskb->len);
		tp->mtu_probe.probe_seq_start = TCP_SKB_CB(nskb)->seq;
		tp->mtu_probe.probe_seq_end = TCP_SKB_CB(nskb)->end_seq;
		return 1;
	}
	return -1;
}

/* ------------------------------------------------------------ small queues */

bool tcp_small_queue_check(struct sock *sk, const struct sk_buff *skb, unsigned int factor)
{
	u32 limit = 2 * skb->truesize;
	u32 rate = sk->sk_pacing_rate >> 10;

	if (rate > limit)
		limit = rate;
	if (limit > (u32)sysctl_tcp_limit_output_bytes)
		limit = (u32)sysctl_tcp_limit_output_bytes;
	limit <<= factor;

	if ((u32)sk->sk_wmem_alloc.read() > limit) {
		set_bit(TSQ_THROTTLED, &tcp_sk(sk)->tsq_flags);
		/* A completion between the test and the flag would find no
		 * flag and queue nothing: look again after setting it. */
		smp_mb__after_atomic();
		if ((u32)sk->sk_wmem_alloc.read() > limit)
			return true;
	}
	return false;
}
EXPORT_SYMBOL(tcp_small_queue_check);

struct tsq_tasklet {
	struct tasklet_struct tasklet;
	struct list_head head;	/* sockets, through tsq_node */
};
static DEFINE_PER_CPU(struct tsq_tasklet, tsq_tasklet);

static void tcp_tsq_handler(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (!((1 << sk->sk_state) & (TCPF_ESTABLISHED | TCPF_FIN_WAIT1 | TCPF_CLOSING |
				     TCPF_CLOSE_WAIT | TCPF_LAST_ACK)))
		return;
	if (tp->lost_out > tp->retrans_out && tp->snd_cwnd > tcp_packets_in_flight(tp) &&
	    tp->packets_out)
		tcp_xmit_retransmit_queue(sk);
	tcp_write_xmit(sk, tcp_current_mss(sk), tp->nonagle, 0, GFP_ATOMIC);
}

void tcp_tasklet_func(unsigned long data) __no_thread_safety_analysis
{
	struct tsq_tasklet *tsq = (struct tsq_tasklet *)data;
	struct list_head list, *q, *n;
	unsigned long flags;

	INIT_LIST_HEAD(&list);
	local_irq_save(flags);
	list_splice_init(&tsq->head, &list);
	local_irq_restore(flags);

	list_for_each_safe(q, n, &list) {
		struct tcp_sock *tp = list_entry(q, struct tcp_sock, tsq_node);
		struct sock *sk = (struct sock *)tp;

		list_del(&tp->tsq_node);
		spin_lock(&sk->sk_lock.slock);
		if (!sock_owned_by_user(sk))
			tcp_tsq_handler(sk);
		else
			set_bit(TCP_TSQ_DEFERRED, &tp->tsq_flags);
		spin_unlock(&sk->sk_lock.slock);

		clear_bit(TSQ_QUEUED, &tp->tsq_flags);
		/* The count tcp_wfree kept for the list. */
		sk_free(sk);
	}
}

void tcp_tasklet_init(void)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		struct tsq_tasklet *tsq = &per_cpu(tsq_tasklet, cpu);

		INIT_LIST_HEAD(&tsq->head);
		tasklet_init(&tsq->tasklet, tcp_tasklet_func, (unsigned long)tsq);
	}
}

void tcp_wfree(struct sk_buff *skb)
{
	struct sock *sk = skb->sk;
	struct tcp_sock *tp = tcp_sk(sk);
	int wmem;

	/* One count stays until the socket is queued or left. */
	wmem = sk->sk_wmem_alloc.sub_return((int)skb->truesize - 1);

	/* ksoftirqd frees under load: let the queues drain further before
	 * the socket is served again. */
	if (wmem >= TCP_ONE_BYTE_TRUESIZE && this_cpu_read(ksoftirqd) == current)
		goto out;

	if (test_and_clear_bit(TSQ_THROTTLED, &tp->tsq_flags) &&
	    !test_and_set_bit(TSQ_QUEUED, &tp->tsq_flags)) {
		struct tsq_tasklet *tsq;
		unsigned long flags;

		local_irq_save(flags);
		tsq = this_cpu_ptr(&tsq_tasklet);
		list_add(&tp->tsq_node, &tsq->head);
		tasklet_schedule(&tsq->tasklet);
		local_irq_restore(flags);
		return;
	}
out:
	sk_free(sk);
}
EXPORT_SYMBOL(tcp_wfree);

void tcp_release_cb(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	unsigned long flags, nflags;

	flags = __atomic_load_n(&tp->tsq_flags, __ATOMIC_RELAXED);
	do {
		if (!(flags & TCP_DEFERRED_ALL))
			return;
		nflags = flags & ~TCP_DEFERRED_ALL;
	} while (!__atomic_compare_exchange_n(&tp->tsq_flags, &flags, nflags, false,
					      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));

	if (flags & TCPF_TSQ_DEFERRED)
		tcp_tsq_handler(sk);

	/* The timers run as the softirq would: with the socket not owned
	 * (the caller holds its spin lock with bottom halves off). */
	sk->sk_lock.owned = 0;

	if (flags & TCPF_WRITE_TIMER_DEFERRED) {
		tcp_write_timer_handler(sk);
		__sock_put(sk);
	}
	if (flags & TCPF_DELACK_TIMER_DEFERRED) {
		tcp_delack_timer_handler(sk);
		__sock_put(sk);
	}
	if (flags & TCPF_MTU_REDUCED_DEFERRED) {
		inet_csk(sk)->icsk_af_ops->mtu_reduced(sk);
		__sock_put(sk);
	}
}
EXPORT_SYMBOL(tcp_release_cb);

/* ------------------------------------------------------------ sending */

bool tcp_write_xmit(struct sock *sk, unsigned int mss_now, int nonagle, int push_one, gfp_t gfp)
{
	struct tcp_sock *tp = tcp_sk(sk);
	unsigned int sent_pkts = 0;
	bool is_cwnd_limited = false;
	struct sk_buff *skb;
	u32 max_segs;

	if (!push_one) {
		int result = tcp_mtu_probe(sk);

		if (!result)
			return false;
		if (result > 0)
			sent_pkts = 1;
	}

	max_segs = tcp_tso_segs(sk, mss_now);
	while ((skb = tcp_send_head(sk))) {
		unsigned int limit, cwnd_quota;
		int tso_segs;

		tso_segs = tcp_init_tso_segs(skb, mss_now);

		if (unlikely(tp->repair) && tp->repair_queue == TCP_SEND_QUEUE) {
			/* Repair queues data as sent without sending it. */
			skb_mstamp_get(&skb->skb_mstamp);
			goto repair;
		}

		cwnd_quota = tcp_cwnd_test(tp, skb);
		if (!cwnd_quota) {
			if (push_one == 2)
				cwnd_quota = 1;	/* a loss probe goes regardless */
			else
				break;
		}

		if (unlikely(!tcp_snd_wnd_test(tp, skb, mss_now)))
			break;

		if (tso_segs == 1) {
			if (unlikely(!tcp_nagle_test(tp, skb, mss_now,
						     tcp_skb_is_last(sk, skb) ? nonagle
									      : TCP_NAGLE_PUSH)))
				break;
		} else if (!push_one && tcp_tso_should_defer(sk, skb, &is_cwnd_limited, max_segs)) {
			break;
		}

		limit = mss_now;
		if (tso_segs > 1 && !tcp_urg_mode(tp))
			limit = tcp_mss_split_point(sk, skb, mss_now, min(cwnd_quota, max_segs),
						    nonagle);

		if (skb->len > limit && unlikely(tso_fragment(sk, skb, limit, mss_now, gfp)))
			break;

		if (tcp_small_queue_check(sk, skb, 0))
			break;

		if (unlikely(tcp_transmit_skb(sk, skb, 1, gfp)))
			break;

repair:
		tcp_event_new_data_sent(sk, skb);
		tcp_minshall_update(tp, mss_now, skb);
		sent_pkts += (unsigned int)tcp_skb_pcount(skb);
		if (push_one)
			break;
	}

	if (likely(sent_pkts)) {
		if (tcp_in_cwnd_reduction(sk))
			tp->prr_out += sent_pkts;
		if (push_one != 2)
			tcp_schedule_loss_probe(sk);
		is_cwnd_limited |= tcp_packets_in_flight(tp) >= tp->snd_cwnd;
		tcp_cwnd_validate(sk, is_cwnd_limited);
		return false;
	}
	return !tp->packets_out && tcp_send_head(sk);
}
EXPORT_SYMBOL(tcp_write_xmit);

/* Nothing can go and nothing is out to draw an ACK: probe the window. */
static void tcp_check_probe_timer(struct sock *sk)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);

	if (!tcp_sk(sk)->packets_out && !icsk->icsk_pending) {
		unsigned long when = icsk->icsk_rto > TCP_RTO_MIN ? icsk->icsk_rto : TCP_RTO_MIN;

		if (when > TCP_RTO_MAX)
			when = TCP_RTO_MAX;
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, when, TCP_RTO_MAX);
	}
}

void __tcp_push_pending_frames(struct sock *sk, unsigned int cur_mss, int nonagle)
{
	if (unlikely(sk->sk_state == TCP_CLOSE))
		return;
	if (tcp_write_xmit(sk, cur_mss, nonagle, 0, tcp_atomic_gfp(sk)))
		tcp_check_probe_timer(sk);
}
EXPORT_SYMBOL(__tcp_push_pending_frames);

void tcp_push_one(struct sock *sk, unsigned int mss_now)
{
	struct sk_buff *skb = tcp_send_head(sk);

	BUG_ON(!skb || skb->len < mss_now);
	tcp_write_xmit(sk, mss_now, TCP_NAGLE_PUSH, 1, sk->sk_allocation);
}
EXPORT_SYMBOL(tcp_push_one);

bool tcp_may_send_now(struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb = tcp_send_head(sk);
	unsigned int cur_mss;

	if (!skb)
		return false;
	cur_mss = tcp_current_mss(sk);
	tcp_init_tso_segs(skb, cur_mss);
	return tcp_nagle_test(tp, skb, cur_mss,
			      tcp_skb_is_last(sk, skb) ? tp->nonagle : TCP_NAGLE_PUSH) &&
	       tcp_cwnd_test(tp, skb) && tcp_snd_wnd_test(tp, skb, cur_mss);
}
EXPORT_SYMBOL(tcp_may_send_now);

KOVRA_END_DECLS
