/* TCP's receive entry for IPv4: header and checksum checks, the control
 * block, the connection lookup, and the choice between processing a
 * segment at once, handing it to a waiting reader, or parking it on the
 * backlog of a socket a process owns. */
#include <kovra/tcp.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/inet_hashtables.h>
#include <kovra/inet_timewait_sock.h>
#include <kovra/request_sock.h>
#include <kovra/inet_sock.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/ip.h>
#include <kovra/protocol.h>
#include <kovra/route.h>
#include <kovra/dst.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/netdevice.h>
#include <kovra/checksum.h>
#include <kovra/filter.h>
#include <kovra/xfrm.h>
#include <kovra/nf_conntrack.h>
#include <kovra/kernel.h>
#include <kovra/smp.h>
#include <kovra/wait.h>
#include <kovra/poll.h>
#include <kovra/sched.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

/* The prequeue is flushed when it holds this many buffers. */
#define TCP_PREQUEUE_MAX 32

/* ------------------------------------------------------------ helpers */

/* The socket early demultiplexing attached, with its reference. */
static struct sock *tcp_steal_sock(struct sk_buff *skb)
{
	struct sock *sk = skb->sk;

	if (sk) {
		skb->destructor = nullptr;
		skb->sk = nullptr;
	}
	return sk;
}

static void tcp_save_rxhash(struct sock *sk, const struct sk_buff *skb)
{
	if (skb->hash && sk->sk_rxhash != skb->hash)
		sk->sk_rxhash = skb->hash;
}

static void tcp_drops_add(struct sock *sk, const struct sk_buff *skb)
{
	int segs = skb_shinfo(skb)->gso_segs;

	sk->sk_drops.add(segs > 1 ? segs : 1);
}

/* The smallest retransmission time-out: the route's locked value, or
 * 200 ms. */
static unsigned long tcp_rto_min_ticks(struct sock *sk)
{
	const struct dst_entry *dst = rcu_dereference_raw(sk->sk_dst_cache);

	if (dst && (dst_metric_raw(dst, RTAX_LOCK) & (1U << RTAX_RTO_MIN)))
		return msecs_to_jiffies(dst_metric_raw(dst, RTAX_RTO_MIN));
	return TCP_RTO_MIN;
}

/* ------------------------------------------------------------ checksums */

/* Prepares the checksum against the pseudo-header: short packets are
 * verified at once, longer ones when something first needs their data. */
static __sum16 tcp_v4_checksum_init(struct sk_buff *skb)
{
	const struct iphdr *iph = ip_hdr(skb);
	__wsum psum;

	/* A segment that never left this host (loopback) still carries the
	 * partial sum the device was to complete: it is intact. */
	if (skb->ip_summed == CHECKSUM_UNNECESSARY || skb->csum_valid ||
	    (skb->ip_summed == CHECKSUM_PARTIAL && skb_checksum_start_offset(skb) >= 0)) {
		skb->csum_valid = 1;
		return 0;
	}
	psum = csum_tcpudp_nofold(iph->saddr, iph->daddr, skb->len, IPPROTO_TCP, 0);
	if (skb->ip_summed == CHECKSUM_COMPLETE && !csum_fold(csum_add(psum, skb->csum))) {
		skb->csum_valid = 1;
		return 0;
	}
	skb->csum = psum;
	if (skb->len <= 76) {
		__sum16 csum = __skb_checksum_complete(skb);

		skb->csum_valid = !csum;
		return csum;
	}
	return 0;
}

/* -------------------------------------------------------- input routes */

void inet_sk_rx_dst_set(struct sock *sk, const struct sk_buff *skb)
{
	struct dst_entry *dst = skb_dst(skb);

	if (dst && dst->__refcnt.inc_not_zero()) {
		sk->sk_rx_dst = dst;
		inet_sk(sk)->rx_dst_ifindex = skb->skb_iif;
	}
}

static int tcp_v4_iif(const struct sk_buff *skb)
{
	const struct rtable *rt = skb_rtable(skb);

	if (rt && rt->rt_iif)
		return rt->rt_iif;
	return skb->skb_iif;
}

static struct net *tcp_v4_net(const struct sk_buff *skb)
{
	const struct dst_entry *dst = skb_dst(skb);

	return dev_net(dst && dst->dev ? dst->dev : skb->dev);
}

static void tcp_v4_fill_cb(struct sk_buff *skb, const struct iphdr *iph, const struct tcphdr *th)
{
	/* The IP control block moves out of the way of TCP's fields. */
	memmove(&TCP_SKB_CB(skb)->header.h4, IPCB(skb), sizeof(struct inet_skb_parm));
	__atomic_signal_fence(__ATOMIC_SEQ_CST);

	TCP_SKB_CB(skb)->seq = ntohl(th->seq);
	TCP_SKB_CB(skb)->end_seq = TCP_SKB_CB(skb)->seq + th->syn + th->fin + skb->len -
				   (u32)th->doff * 4;
	TCP_SKB_CB(skb)->ack_seq = ntohl(th->ack_seq);
	TCP_SKB_CB(skb)->tcp_flags = tcp_flag_byte(th);
	TCP_SKB_CB(skb)->tcp_tw_isn = 0;
	TCP_SKB_CB(skb)->ip_dsfield = iph->tos;
	TCP_SKB_CB(skb)->sacked = 0;
}

/* ------------------------------------------------------------- backlog */

static void tcp_skb_dst_drop(struct sk_buff *skb)
{
	if (skb->_skb_refdst && !(skb->_skb_refdst & SKB_DST_NOREF))
		dst_release(skb_dst(skb));
	skb->_skb_refdst = 0UL;
}

bool tcp_add_backlog(struct sock *sk, struct sk_buff *skb) __no_thread_safety_analysis
{
	u32 limit = (u32)sk->sk_rcvbuf + (u32)sk->sk_sndbuf + 65536;

	/* A linear buffer's true size is known exactly: do not let a
	 * generous driver allocation eat the allowance. */
	if (!skb->data_len)
		skb->truesize = SKB_TRUESIZE(skb_end_offset(skb));

	skb_dst_force(skb);
	if (unlikely(sk_add_backlog(sk, skb, limit))) {
		spin_unlock(&sk->sk_lock.slock);
		__NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPBACKLOGDROP);
		return true;
	}
	return false;
}

int tcp_filter(struct sock *sk, struct sk_buff *skb)
{
	const struct tcphdr *th = tcp_hdr(skb);
	unsigned int old_len = skb->len;
	int err;

	err = sk_filter_trim_cap(sk, skb, (unsigned int)th->doff * 4);
	if (!err && skb->len < old_len)
		TCP_SKB_CB(skb)->end_seq -= old_len - skb->len;
	return err;
}

bool tcp_prequeue(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (sysctl_tcp_low_latency || !tp->ucopy.task)
		return false;
	if (skb->len <= (unsigned int)tcp_hdrlen(skb) && skb_queue_len(&tp->ucopy.prequeue) == 0)
		return false;

	if (likely(sk->sk_rx_dst))
		tcp_skb_dst_drop(skb);
	else
		skb_dst_force(skb);

	__skb_queue_tail(&tp->ucopy.prequeue, skb);
	tp->ucopy.memory += (int)skb->truesize;
	if (skb_queue_len(&tp->ucopy.prequeue) >= TCP_PREQUEUE_MAX ||
	    tp->ucopy.memory + sk->sk_rmem_alloc.read() > sk->sk_rcvbuf) {
		struct sk_buff *skb1;

		__NET_ADD_STATS(sock_net(sk), KOVRA_MIB_TCPPREQUEUEDROPPED,
				skb_queue_len(&tp->ucopy.prequeue));
		while ((skb1 = __skb_dequeue(&tp->ucopy.prequeue)) != nullptr)
			sk_backlog_rcv(sk, skb1);
		tp->ucopy.memory = 0;
	} else if (skb_queue_len(&tp->ucopy.prequeue) == 1) {
		__wake_up_sync_key(sk_sleep(sk), TASK_INTERRUPTIBLE, 1,
				   (void *)(unsigned long)(POLLIN | POLLRDNORM | POLLRDBAND));
		if (!inet_csk_ack_scheduled(sk))
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, (tcp_rto_min_ticks(sk) * 3) / 4,
						  TCP_RTO_MAX);
	}
	return true;
}

/* ------------------------------------------------------ the entry points */

int tcp_v4_do_rcv(struct sock *sk, struct sk_buff *skb)
{
	if (sk->sk_state == TCP_ESTABLISHED) {
		struct dst_entry *dst = sk->sk_rx_dst;

		tcp_save_rxhash(sk, skb);
		sk->sk_napi_id = skb->napi_id;
		if (dst) {
			if (inet_sk(sk)->rx_dst_ifindex != skb->skb_iif ||
			    !dst->ops->check(dst, 0)) {
				dst_release(dst);
				sk->sk_rx_dst = nullptr;
			}
		}
		tcp_rcv_established(sk, skb, tcp_hdr(skb), skb->len);
		return 0;
	}

	if (tcp_checksum_complete(skb))
		goto csum_err;

	if (sk->sk_state == TCP_LISTEN) {
		struct sock *nsk = tcp_hdr(skb)->syn ? sk : cookie_v4_check(sk, skb);

		if (!nsk)
			goto discard;
		if (nsk != sk) {
			tcp_save_rxhash(nsk, skb);
			nsk->sk_napi_id = skb->napi_id;
			if (tcp_child_process(sk, nsk, skb)) {
				tcp_v4_send_reset(nsk, skb);
				goto discard;
			}
			return 0;
		}
	} else {
		tcp_save_rxhash(sk, skb);
	}

	if (tcp_rcv_state_process(sk, skb)) {
		tcp_v4_send_reset(sk, skb);
		goto discard;
	}
	return 0;

csum_err:
	TCP_INC_STATS(sock_net(sk), TCP_MIB_CSUMERRORS);
	TCP_INC_STATS(sock_net(sk), TCP_MIB_INERRS);
discard:
	kfree_skb(skb);
	return 0;
}

void tcp_v4_early_demux(struct sk_buff *skb)
{
	const struct iphdr *iph;
	const struct tcphdr *th;
	struct sock *sk;

	if (skb->pkt_type != PACKET_HOST)
		return;
	if (!pskb_may_pull(skb, skb_transport_offset(skb) + sizeof(struct tcphdr)))
		return;

	iph = ip_hdr(skb);
	th = tcp_hdr(skb);
	if (th->doff < sizeof(struct tcphdr) / 4)
		return;

	sk = __inet_lookup_established(dev_net(skb->dev), &tcp_hashinfo, iph->saddr, th->source,
				       iph->daddr, ntohs(th->dest), skb->skb_iif);
	if (!sk)
		return;

	skb->sk = sk;
	skb->destructor = sock_edemux;
	if (sk_fullsock(sk)) {
		struct dst_entry *dst = __atomic_load_n(&sk->sk_rx_dst, __ATOMIC_RELAXED);

		if (dst && dst->obsolete)
			dst = dst->ops->check(dst, 0);
		if (dst && inet_sk(sk)->rx_dst_ifindex == skb->skb_iif)
			skb_dst_set_noref_raw(skb, (unsigned long)dst | SKB_DST_NOREF);
	}
}

/* The ACK of a TIME-WAIT socket, from what it kept of the connection;
 * drops the caller's reference. */
static void tcp_v4_timewait_ack(struct sock *sk, struct sk_buff *skb)
{
	struct inet_timewait_sock *tw = inet_twsk(sk);
	struct tcp_timewait_sock *tcptw = tcp_twsk(sk);

	tcp_v4_send_ack(sock_net(sk), skb, tw->tw_snd_nxt, tw->tw_rcv_nxt,
			tcptw->tw_rcv_wnd >> tw->tw_rcv_wscale, tcp_time_stamp + tcptw->tw_ts_offset,
			tcptw->tw_ts_recent, tw->tw_bound_dev_if, tcptw->tw_md5_key,
			tw->tw_transparent ? IP_REPLY_ARG_NOSRCCHECK : 0, tw->tw_tos);
	sock_gen_put(sk);
}

int tcp_v4_rcv(struct sk_buff *skb) __no_thread_safety_analysis
{
	struct net *net;
	const struct iphdr *iph;
	const struct tcphdr *th;
	bool refcounted;
	struct sock *sk;
	int ret;

	if (skb->pkt_type != PACKET_HOST)
		goto discard_it;

	net = tcp_v4_net(skb);
	/* Bad segments count too. */
	__TCP_INC_STATS(net, TCP_MIB_INSEGS);

	if (!pskb_may_pull(skb, sizeof(struct tcphdr)))
		goto discard_it;

	th = (const struct tcphdr *)skb->data;
	if (unlikely(th->doff < sizeof(struct tcphdr) / 4))
		goto bad_packet;
	if (!pskb_may_pull(skb, (unsigned int)th->doff * 4))
		goto discard_it;

	if (tcp_v4_checksum_init(skb))
		goto csum_error;

	th = (const struct tcphdr *)skb->data;
	iph = ip_hdr(skb);
	tcp_v4_fill_cb(skb, iph, th);

lookup:
	refcounted = true;
	sk = tcp_steal_sock(skb);
	if (!sk) {
		sk = __inet_lookup_established(net, &tcp_hashinfo, iph->saddr, th->source,
					       iph->daddr, ntohs(th->dest), tcp_v4_iif(skb));
		if (!sk) {
			refcounted = false;
			sk = __inet_lookup_listener(net, &tcp_hashinfo, skb, (int)__tcp_hdrlen(th),
						    iph->saddr, th->source, iph->daddr,
						    ntohs(th->dest), tcp_v4_iif(skb));
		}
	}
	if (!sk)
		goto no_tcp_socket;

process:
	if (sk->sk_state == TCP_TIME_WAIT)
		goto do_time_wait;

	if (sk->sk_state == TCP_NEW_SYN_RECV) {
		struct request_sock *req = inet_reqsk(sk);
		struct sock *nsk;

		sk = req->rsk_listener;
		if (unlikely(tcp_v4_inbound_md5_hash(sk, skb))) {
			tcp_drops_add(sk, skb);
			sock_gen_put((struct sock *)req);
			goto discard_it;
		}
		if (unlikely(sk->sk_state != TCP_LISTEN)) {
			/* The listener went away: find whoever owns the port now. */
			inet_csk_reqsk_queue_drop_and_put(sk, req);
			goto lookup;
		}
		sock_hold(sk);
		refcounted = true;
		nsk = tcp_check_req(sk, skb, req, false);
		if (!nsk) {
			sock_gen_put((struct sock *)req);
			goto discard_and_relse;
		}
		if (nsk == sk) {
			sock_gen_put((struct sock *)req);
		} else if (tcp_child_process(sk, nsk, skb)) {
			tcp_v4_send_reset(nsk, skb);
			goto discard_and_relse;
		} else {
			sock_put(sk);
			return 0;
		}
	}

	if (unlikely(iph->ttl < inet_sk(sk)->min_ttl)) {
		__NET_INC_STATS(net, KOVRA_MIB_TCPMINTTLDROP);
		goto discard_and_relse;
	}

	if (!xfrm4_policy_check(sk, XFRM_POLICY_IN, skb))
		goto discard_and_relse;
	if (tcp_v4_inbound_md5_hash(sk, skb))
		goto discard_and_relse;

	nf_conntrack_put(skb->nfct);
	skb->nfct = nullptr;
	nf_bridge_put(skb->nf_bridge);
	skb->nf_bridge = nullptr;

	if (tcp_filter(sk, skb))
		goto discard_and_relse;
	th = (const struct tcphdr *)skb->data;
	iph = ip_hdr(skb);

	skb->dev = nullptr;

	if (sk->sk_state == TCP_LISTEN) {
		ret = tcp_v4_do_rcv(sk, skb);
		goto put_and_return;
	}

	sk->sk_incoming_cpu = raw_smp_processor_id();

	spin_lock(&sk->sk_lock.slock);
	tcp_segs_in(tcp_sk(sk), skb);
	ret = 0;
	if (!sock_owned_by_user(sk)) {
		if (!tcp_prequeue(sk, skb))
			ret = tcp_v4_do_rcv(sk, skb);
	} else if (tcp_add_backlog(sk, skb)) {
		/* The lock is already released. */
		goto discard_and_relse;
	}
	spin_unlock(&sk->sk_lock.slock);

put_and_return:
	if (refcounted)
		sock_put(sk);
	return ret;

no_tcp_socket:
	if (!xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb))
		goto discard_it;
	if (tcp_checksum_complete(skb)) {
csum_error:
		__TCP_INC_STATS(net, TCP_MIB_CSUMERRORS);
bad_packet:
		__TCP_INC_STATS(net, TCP_MIB_INERRS);
	} else {
		tcp_v4_send_reset(nullptr, skb);
	}

discard_it:
	kfree_skb(skb);
	return 0;

discard_and_relse:
	tcp_drops_add(sk, skb);
	if (refcounted)
		sock_put(sk);
	goto discard_it;

do_time_wait:
	if (!xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb)) {
		sock_gen_put(sk);
		goto discard_it;
	}
	if (tcp_checksum_complete(skb)) {
		sock_gen_put(sk);
		goto csum_error;
	}
	switch (tcp_timewait_state_process(inet_twsk(sk), skb, th)) {
	case TCP_TW_SYN: {
		struct sock *sk2 = __inet_lookup_listener(tcp_v4_net(skb), &tcp_hashinfo, skb,
							  (int)__tcp_hdrlen(th), iph->saddr,
							  th->source, iph->daddr, ntohs(th->dest),
							  tcp_v4_iif(skb));
		if (sk2) {
			inet_twsk_deschedule_put(inet_twsk(sk));
			sk = sk2;
			refcounted = false;
			goto process;
		}
		/* Nobody listens: answer as TIME-WAIT would. */
	}
		[[fallthrough]];
	case TCP_TW_ACK:
		tcp_v4_timewait_ack(sk, skb);
		break;
	case TCP_TW_RST:
		tcp_v4_send_reset(sk, skb);
		inet_twsk_deschedule_put(inet_twsk(sk));
		goto discard_it;
	case TCP_TW_SUCCESS:
		break;
	}
	goto discard_it;
}

/* IPv4 hands protocol 6 here, and the ICMP errors about its segments. */
const struct net_protocol tcp_protocol = {
	.early_demux = tcp_v4_early_demux, .handler = tcp_v4_rcv, .err_handler = tcp_v4_err,
	.no_policy = 1, .netns_ok = 1, .icmp_strict_tag_validation = 1,
};

KOVRA_END_DECLS
