/* TCP bound to IPv4: connect(), the passive open from an incoming SYN to
 * the child socket, resets and ACKs sent for segments no full socket owns
 * (through per-CPU control sockets), ICMP errors and path-MTU reduction,
 * socket set-up and teardown, the per-namespace state and start-up. */
#include <kovra/tcp.h>
#include <kovra/tcp_states.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/inet_hashtables.h>
#include <kovra/inet_timewait_sock.h>
#include <kovra/request_sock.h>
#include <kovra/secure_seq.h>
#include <kovra/ip.h>
#include <kovra/icmp.h>
#include <kovra/route.h>
#include <kovra/flow.h>
#include <kovra/dst.h>
#include <kovra/in.h>
#include <kovra/inet_sock.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/netdevice.h>
#include <kovra/loopback.h>
#include <kovra/l3mdev.h>
#include <kovra/checksum.h>
#include <kovra/jiffies.h>
#include <kovra/random.h>
#include <kovra/percpu.h>
#include <kovra/percpu_counter.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/printk.h>
#include <kovra/err.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

atomic_long_t tcp_memory_allocated;
EXPORT_SYMBOL(tcp_memory_allocated);

/* An IPv4 address also in its IPv4-mapped IPv6 form (::ffff:a.b.c.d). */
static void tcp_v4_map(u8 *v6, __be32 addr)
{
	memset(v6, 0, 10);
	v6[10] = 0xff;
	v6[11] = 0xff;
	memcpy(v6 + 12, &addr, 4);
}

static void tcp_v4_set_rcv_saddr(struct sock *sk, __be32 addr)
{
	sk->sk_rcv_saddr = addr;
	tcp_v4_map(sk->sk_v6_rcv_saddr, addr);
}

static void tcp_v4_set_daddr(struct sock *sk, __be32 addr)
{
	sk->sk_daddr = addr;
	tcp_v4_map(sk->sk_v6_daddr, addr);
}

static int tcp_v4_skb_iif(const struct sk_buff *skb)
{
	return skb->skb_iif;
}

/* The SYN's IP options echoed into a record the request keeps. */
static struct ip_options_rcu *tcp_v4_save_options(struct sk_buff *skb)
{
	const struct ip_options *opt = &TCP_SKB_CB(skb)->header.h4.opt;
	struct ip_options_rcu *dopt = nullptr;

	if (opt->optlen) {
		dopt = (struct ip_options_rcu *)kmalloc(sizeof(*dopt) + opt->optlen, GFP_ATOMIC);
		if (dopt && __ip_options_echo(&dopt->opt, skb, opt)) {
			kfree(dopt);
			dopt = nullptr;
		}
	}
	return dopt;
}

/* A listener with the save-SYN option keeps the SYN's network and TCP
 * headers for getsockopt on the child. */
static void tcp_v4_record_syn(const struct sock *sk, struct request_sock *req,
			      const struct sk_buff *skb)
{
	u32 len;
	u32 *copy;

	if (!tcp_sk(sk)->save_syn)
		return;
	len = (u32)((skb_transport_header(skb) - skb_network_header(skb)) + tcp_hdrlen(skb));
	copy = (u32 *)kmalloc(len + sizeof(u32), GFP_ATOMIC);
	if (copy) {
		copy[0] = len;
		memcpy(&copy[1], skb_network_header(skb), len);
		req->saved_syn = copy;
	}
}

static bool tcp_v4_must_not_fragment(const struct sock *sk, const struct dst_entry *dst)
{
	u8 pmtudisc = inet_sk(sk)->pmtudisc;

	return pmtudisc == IP_PMTUDISC_DO ||
	       (pmtudisc == IP_PMTUDISC_WANT && !(dst_metric_raw(dst, RTAX_LOCK) & (1u << RTAX_MTU)));
}

/* ------------------------------------------------------------ checksums */

void __tcp_v4_send_check(struct sk_buff *skb, __be32 saddr, __be32 daddr)
{
	struct tcphdr *th = tcp_hdr(skb);

	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		th->check = (__sum16)~csum_tcpudp_magic(saddr, daddr, skb->len, IPPROTO_TCP, 0);
		skb->csum_start = (u16)(skb_transport_header(skb) - skb->head);
		skb->csum_offset = offsetof(struct tcphdr, check);
	} else {
		th->check = csum_tcpudp_magic(saddr, daddr, skb->len, IPPROTO_TCP,
					      csum_partial(th, (int)th->doff << 2, skb->csum));
	}
}
EXPORT_SYMBOL(__tcp_v4_send_check);

void tcp_v4_send_check(struct sock *sk, struct sk_buff *skb)
{
	const struct inet_sock *inet = inet_sk(sk);

	__tcp_v4_send_check(skb, inet->inet_saddr, inet->inet_daddr);
}
EXPORT_SYMBOL(tcp_v4_send_check);

u32 tcp_v4_init_sequence(const struct sk_buff *skb)
{
	return secure_tcp_sequence_number(ip_hdr(skb)->daddr, ip_hdr(skb)->saddr,
					  tcp_hdr(skb)->dest, tcp_hdr(skb)->source);
}

/* -------------------------------------------------------------- connect */

/* The output flow of the socket towards daddr:dport from its source. */
static void tcp_v4_connect_flow(struct flowi4 *fl4, struct sock *sk, __be32 daddr, __be16 dport)
{
	struct inet_sock *inet = inet_sk(sk);

	memset(fl4, 0, sizeof(*fl4));
	fl4->flowi4_oif = sk->sk_bound_dev_if;
	fl4->flowi4_iif = LOOPBACK_IFINDEX;
	fl4->flowi4_mark = sk->sk_mark;
	fl4->flowi4_tos = (u8)(RT_TOS(inet->tos) | (sock_flag(sk, SOCK_LOCALROUTE) ? RTO_ONLINK : 0));
	fl4->flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4->flowi4_proto = IPPROTO_TCP;
	fl4->flowi4_flags = inet->transparent ? FLOW_FLAG_ANY_SOURCE : 0;
	fl4->daddr = daddr;
	fl4->saddr = inet->inet_saddr;
	fl4->fl4_dport = dport;
	fl4->fl4_sport = inet->inet_sport;
}

/* Routes the flow; an unknown source or destination is learnt first. */
static struct rtable *tcp_v4_route_connect(struct sock *sk, struct flowi4 *fl4)
{
	struct net *net = sock_net(sk);
	struct rtable *rt;

	if (!fl4->daddr || !fl4->saddr) {
		u8 tos = fl4->flowi4_tos;
		int oif = fl4->flowi4_oif;

		rt = __ip_route_output_key(net, fl4);
		if (IS_ERR(rt))
			return rt;
		ip_rt_put(rt);
		fl4->flowi4_oif = oif;
		fl4->flowi4_tos = tos;
	}
	return ip_route_output_flow(net, fl4, sk);
}

int tcp_v4_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len)
{
	struct sockaddr_in *usin = (struct sockaddr_in *)uaddr;
	struct inet_sock *inet = inet_sk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	__be16 orig_sport, orig_dport;
	__be32 daddr, nexthop;
	struct flowi4 *fl4;
	struct rtable *rt;
	struct ip_options_rcu *inet_opt;
	u32 hash;
	int err;

	if (addr_len < (int)sizeof(struct sockaddr_in))
		return -EINVAL;
	if (usin->sin_family != AF_INET)
		return -EAFNOSUPPORT;

	nexthop = daddr = usin->sin_addr.s_addr;
	inet_opt = rcu_dereference_protected(inet->inet_opt, true);
	if (inet_opt && inet_opt->opt.srr) {
		if (!daddr)
			return -EINVAL;
		nexthop = inet_opt->opt.faddr;
	}

	orig_sport = inet->inet_sport;
	orig_dport = usin->sin_port;
	fl4 = &inet->cork.fl.u.ip4;
	tcp_v4_connect_flow(fl4, sk, nexthop, orig_dport);
	rt = tcp_v4_route_connect(sk, fl4);
	if (IS_ERR(rt)) {
		err = (int)PTR_ERR(rt);
		if (err == -ENETUNREACH)
			IP_INC_STATS(net, IPSTATS_MIB_OUTNOROUTES);
		return err;
	}
	if (rt->rt_flags & (RT_FLAG_MULTICAST | RT_FLAG_BROADCAST)) {
		ip_rt_put(rt);
		return -ENETUNREACH;
	}

	if (!inet_opt || !inet_opt->opt.srr)
		daddr = fl4->daddr;
	if (!inet->inet_saddr)
		inet->inet_saddr = fl4->saddr;
	tcp_v4_set_rcv_saddr(sk, inet->inet_saddr);

	if (tp->rx_opt.ts_recent_stamp && inet->inet_daddr != daddr) {
		/* A stamp of another peer means nothing here. */
		tp->rx_opt.ts_recent = 0;
		tp->rx_opt.ts_recent_stamp = 0;
		if (likely(!tp->repair))
			tp->write_seq = 0;
	}
	if (tcp_death_row.sysctl_tw_recycle && !tp->rx_opt.ts_recent_stamp && fl4->daddr == daddr)
		tcp_fetch_timewait_stamp(sk, &rt->dst);

	inet->inet_dport = usin->sin_port;
	tcp_v4_set_daddr(sk, daddr);
	inet_csk(sk)->icsk_ext_hdr_len = 0;
	if (inet_opt)
		inet_csk(sk)->icsk_ext_hdr_len = inet_opt->opt.optlen;
	tp->rx_opt.mss_clamp = TCP_MSS_DEFAULT;

	/* The port comes with the hashing; the hash may take over a
	 * TIME-WAIT tuple and with it its sequence numbers. */
	tcp_set_state(sk, TCP_SYN_SENT);
	err = inet_hash_connect(&tcp_death_row, sk);
	if (err)
		goto failure;

	hash = prandom_u32();
	sk->sk_txhash = hash ? hash : 1;

	if (inet->inet_sport != orig_sport || inet->inet_dport != orig_dport) {
		ip_rt_put(rt);
		fl4->fl4_sport = inet->inet_sport;
		fl4->fl4_dport = inet->inet_dport;
		fl4->saddr = inet->inet_saddr;
		fl4->daddr = fl4->daddr ? fl4->daddr : daddr;
		rt = ip_route_output_flow(net, fl4, sk);
		if (IS_ERR(rt)) {
			err = (int)PTR_ERR(rt);
			rt = nullptr;
			goto failure;
		}
	}

	sk->sk_gso_type = SKB_GSO_TCPV4;
	sk_setup_caps(sk, &rt->dst);
	rt = nullptr;

	if (!tp->write_seq && likely(!tp->repair))
		tp->write_seq = secure_tcp_sequence_number(inet->inet_saddr, inet->inet_daddr,
							   inet->inet_sport, usin->sin_port);
	inet->inet_id = (u16)(tp->write_seq ^ jiffies);

	err = tcp_connect(sk);
	if (err)
		goto failure;
	return 0;

failure:
	/* Back to CLOSE: that unhashes the socket and frees its port. */
	tcp_set_state(sk, TCP_CLOSE);
	if (rt)
		ip_rt_put(rt);
	sk_dst_reset(sk);
	sk->sk_route_caps = 0;
	inet->inet_dport = 0;
	return err;
}
EXPORT_SYMBOL(tcp_v4_connect);

/* ------------------------------------------------ replies without sockets */

static struct sock *tcp_ctl_sk(struct net *net)
{
	return *this_cpu_ptr(net->ipv4.tcp_sk);
}

static struct net *tcp_reply_net(const struct sock *sk, const struct sk_buff *skb)
{
	if (sk)
		return sock_net(sk);
	return dev_net(skb_dst(skb) && skb_dst(skb)->dev ? skb_dst(skb)->dev : skb->dev);
}

/* Sends through this CPU's control socket with bottom halves off, so
 * that no other user of the same socket can run in between. */
static void tcp_v4_reply(struct net *net, struct sk_buff *skb, const struct ip_reply_arg *arg,
			 unsigned int len) __no_thread_safety_analysis
{
	struct sock *ctl_sk;

	local_bh_disable();
	ctl_sk = tcp_ctl_sk(net);
	ip_send_unicast_reply(ctl_sk, skb, &TCP_SKB_CB(skb)->header.h4.opt, ip_hdr(skb)->saddr,
			      ip_hdr(skb)->daddr, arg, len);
	TCP_INC_STATS(net, TCP_MIB_OUTSEGS);
	local_bh_enable();
}

void tcp_v4_send_reset(const struct sock *sk, struct sk_buff *skb)
{
	const struct tcphdr *th = tcp_hdr(skb);
	struct {
		struct tcphdr th;
	} rep;
	struct ip_reply_arg arg;
	struct net *net;

	/* Never answer a reset. */
	if (th->rst)
		return;
	/* Without a socket only segments meant for this host are answered
	 * (a segment that came without an input route is nobody's). */
	if (!sk && (!skb_rtable(skb) || skb_rtable(skb)->rt_type != RTN_LOCAL))
		return;
	/* A signed segment would need a key to sign the answer; without a
	 * socket holding one there is nothing to sign with. */
	if (!sk && tcp_parse_md5sig_option(th))
		return;

	memset(&rep, 0, sizeof(rep));
	rep.th.dest = th->source;
	rep.th.source = th->dest;
	rep.th.doff = sizeof(struct tcphdr) / 4;
	rep.th.rst = 1;
	if (th->ack) {
		rep.th.seq = th->ack_seq;
	} else {
		rep.th.ack = 1;
		rep.th.ack_seq = htonl(ntohl(th->seq) + th->syn + th->fin + skb->len -
				       ((u32)th->doff << 2));
	}

	memset(&arg, 0, sizeof(arg));
	arg.iov[0].iov_base = (unsigned char *)&rep;
	arg.iov[0].iov_len = sizeof(rep.th);
	net = tcp_reply_net(sk, skb);
	arg.csum = csum_tcpudp_nofold(ip_hdr(skb)->daddr, ip_hdr(skb)->saddr,
				      (u32)arg.iov[0].iov_len, IPPROTO_TCP, 0);
	arg.csumoffset = offsetof(struct tcphdr, check) / 2;
	if (sk) {
		bool transparent;

		if (sk_fullsock(sk))
			transparent = inet_sk(sk)->transparent;
		else if (sk->sk_state == TCP_TIME_WAIT)
			transparent = inet_twsk(sk)->tw_transparent;
		else
			transparent = inet_rsk(inet_reqsk(sk))->no_srccheck;
		arg.flags = transparent ? IP_REPLY_ARG_NOSRCCHECK : 0;
		arg.bound_dev_if = sk->sk_bound_dev_if;
	}
	arg.tos = ip_hdr(skb)->tos;

	tcp_v4_reply(net, skb, &arg, (unsigned int)arg.iov[0].iov_len);
	TCP_INC_STATS(net, TCP_MIB_OUTRSTS);
}
EXPORT_SYMBOL(tcp_v4_send_reset);

void tcp_v4_send_ack(struct net *net, struct sk_buff *skb, u32 seq, u32 ack, u32 win, u32 tsval,
		     u32 tsecr, int oif, struct tcp_md5sig_key *key, int reply_flags, u8 tos)
{
	const struct tcphdr *th = tcp_hdr(skb);
	struct {
		struct tcphdr th;
		__be32 opt[TCPOLEN_TSTAMP_ALIGNED >> 2];
	} rep;
	struct ip_reply_arg arg;

	memset(&rep.th, 0, sizeof(struct tcphdr));
	memset(&arg, 0, sizeof(arg));
	arg.iov[0].iov_base = (unsigned char *)&rep;
	arg.iov[0].iov_len = sizeof(rep.th);
	if (tsecr) {
		rep.opt[0] = htonl((TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) |
				   (TCPOPT_TIMESTAMP << 8) | TCPOLEN_TIMESTAMP);
		rep.opt[1] = htonl(tsval);
		rep.opt[2] = htonl(tsecr);
		arg.iov[0].iov_len += TCPOLEN_TSTAMP_ALIGNED;
	}
	/* Signing waits for MD5 keys; none can exist yet (key stays null). */
	(void)key;

	rep.th.dest = th->source;
	rep.th.source = th->dest;
	rep.th.doff = (u16)(arg.iov[0].iov_len / 4);
	rep.th.seq = htonl(seq);
	rep.th.ack_seq = htonl(ack);
	rep.th.ack = 1;
	rep.th.window = htons((u16)win);

	arg.flags = reply_flags;
	arg.csum = csum_tcpudp_nofold(ip_hdr(skb)->daddr, ip_hdr(skb)->saddr,
				      (u32)arg.iov[0].iov_len, IPPROTO_TCP, 0);
	arg.csumoffset = offsetof(struct tcphdr, check) / 2;
	if (oif)
		arg.bound_dev_if = oif;
	arg.tos = tos;
	tcp_v4_reply(net, skb, &arg, (unsigned int)arg.iov[0].iov_len);
}
EXPORT_SYMBOL(tcp_v4_send_ack);

void tcp_v4_reqsk_send_ack(const struct sock *sk, struct sk_buff *skb, struct request_sock *req)
{
	/* A listener answers for its request; a Fast Open child for itself. */
	u32 seq = (sk->sk_state == TCP_LISTEN) ? tcp_rsk(req)->snt_isn + 1 : tcp_sk(sk)->snd_nxt;

	tcp_v4_send_ack(sock_net(sk), skb, seq, tcp_rsk(req)->rcv_nxt,
			req->rsk_rcv_wnd >> inet_rsk(req)->rcv_wscale, tcp_time_stamp, req->ts_recent,
			0, nullptr, inet_rsk(req)->no_srccheck ? IP_REPLY_ARG_NOSRCCHECK : 0,
			ip_hdr(skb)->tos);
}

/* ------------------------------------------------------------ passive open */

void tcp_v4_reqsk_destructor(struct request_sock *req)
{
	kfree(rcu_dereference_protected(inet_rsk(req)->opt, true));
}

static void tcp_v4_init_req(struct request_sock *req, const struct sock *sk_listener,
			    struct sk_buff *skb)
{
	struct inet_request_sock *ireq = inet_rsk(req);

	tcp_v4_set_rcv_saddr(req_to_sk(req), ip_hdr(skb)->daddr);
	tcp_v4_set_daddr(req_to_sk(req), ip_hdr(skb)->saddr);
	RCU_INIT_POINTER(ireq->opt, tcp_v4_save_options(skb));
}

static struct dst_entry *tcp_v4_route_req(const struct sock *sk, struct flowi *fl,
					  const struct request_sock *req, bool *strict)
{
	struct dst_entry *dst = inet_csk_route_req(sk, &fl->u.ip4, req);

	if (strict)
		*strict = dst && fl->u.ip4.daddr == inet_rsk(req)->ir_rmt_addr;
	return dst;
}

static int tcp_v4_send_synack(const struct sock *sk, struct dst_entry *dst, struct flowi *fl,
			      struct request_sock *req, struct tcp_fastopen_cookie *foc,
			      enum tcp_synack_type synack_type)
{
	const struct inet_request_sock *ireq = inet_rsk(req);
	struct flowi4 fl4;
	struct sk_buff *skb;
	int err = -1;

	if (!dst && (dst = inet_csk_route_req(sk, &fl4, req)) == nullptr)
		return -1;

	skb = tcp_make_synack(sk, dst, req, foc, synack_type);
	if (skb) {
		__tcp_v4_send_check(skb, ireq->ir_loc_addr, ireq->ir_rmt_addr);
		err = ip_build_and_send_pkt(skb, sk, ireq->ir_loc_addr, ireq->ir_rmt_addr,
					    rcu_dereference_protected(ireq->opt, true));
		/* Congestion notified still means sent. */
		if (err == NET_XMIT_CN)
			err = 0;
	}
	return err;
}

struct request_sock_ops tcp_request_sock_ops = {
	.family = AF_INET,
	.obj_size = sizeof(struct tcp_request_sock),
	.slab = nullptr,
	.slab_name = nullptr,
	.rtx_syn_ack = tcp_rtx_synack,
	.send_ack = tcp_v4_reqsk_send_ack,
	.send_reset = tcp_v4_send_reset,
	.destructor = tcp_v4_reqsk_destructor,
	.syn_ack_timeout = tcp_syn_ack_timeout,
};

const struct tcp_request_sock_ops tcp_request_sock_ipv4_ops = {
	.mss_clamp = TCP_MSS_DEFAULT,
	.req_md5_lookup = nullptr,
	.calc_md5_hash = nullptr,
	.init_req = tcp_v4_init_req,
	.cookie_init_seq = cookie_v4_init_sequence,
	.route_req = tcp_v4_route_req,
	.init_seq = tcp_v4_init_sequence,
	.send_synack = tcp_v4_send_synack,
};

static void tcp_listendrop(const struct sock *sk)
{
	((struct sock *)sk)->sk_drops.add(1);
	__NET_INC_STATS(sock_net(sk), KOVRA_MIB_LISTENDROPS);
}

/* Decides whether a SYN flood is on: true to answer with a cookie. */
static bool tcp_syn_flood_action(const struct sock *sk, const struct sk_buff *skb,
				 const char *proto)
{
	struct request_sock_queue *queue = &inet_csk(sk)->icsk_accept_queue;
	const char *msg = "Dropping request";
	bool want_cookie = false;
	struct net *net = sock_net(sk);

	if (net->ipv4.sysctl_tcp_syncookies) {
		msg = "Sending cookies";
		want_cookie = true;
		__NET_INC_STATS(net, KOVRA_MIB_TCPREQQFULLDOCOOKIES);
	} else {
		__NET_INC_STATS(net, KOVRA_MIB_TCPREQQFULLDROP);
	}

	if (!__atomic_exchange_n(&queue->synflood_warned, 1u, __ATOMIC_SEQ_CST) &&
	    net->ipv4.sysctl_tcp_syncookies != 2)
		pr_info("TCP: %s: Possible SYN flooding on port %d. %s.  Check SNMP counters.\n", proto,
			ntohs(tcp_hdr(skb)->dest), msg);
	return want_cookie;
}

static void tcp_openreq_init(struct request_sock *req, const struct tcp_options_received *rx_opt,
			     struct sk_buff *skb, const struct sock *sk)
{
	struct inet_request_sock *ireq = inet_rsk(req);
	struct net *net = sock_net(sk);

	req->rsk_rcv_wnd = 0;
	req->cookie_ts = 0;
	tcp_rsk(req)->rcv_isn = TCP_SKB_CB(skb)->seq;
	tcp_rsk(req)->rcv_nxt = TCP_SKB_CB(skb)->seq + 1;
	skb_mstamp_get(&tcp_rsk(req)->snt_synack);
	tcp_rsk(req)->last_oow_ack_time = 0;
	req->mss = rx_opt->mss_clamp;
	req->ts_recent = rx_opt->saw_tstamp ? rx_opt->rcv_tsval : 0;
	ireq->tstamp_ok = rx_opt->tstamp_ok;
	ireq->sack_ok = rx_opt->sack_ok;
	ireq->snd_wscale = rx_opt->snd_wscale;
	ireq->wscale_ok = rx_opt->wscale_ok;
	ireq->acked = 0;
	ireq->ecn_ok = 0;
	ireq->ir_rmt_port = tcp_hdr(skb)->source;
	ireq->ir_num = ntohs(tcp_hdr(skb)->dest);
	ireq->ir_mark = (!sk->sk_mark && net->ipv4.sysctl_tcp_fwmark_accept) ? skb->mark
									      : sk->sk_mark;
	ireq->no_srccheck = inet_sk(sk)->transparent;
	ireq->ir_iif = sk->sk_bound_dev_if;
	if (!ireq->ir_iif && net->ipv4.sysctl_tcp_l3mdev_accept && skb->dev) {
		rcu_read_lock();
		ireq->ir_iif = l3mdev_master_ifindex_rcu(skb->dev);
		rcu_read_unlock();
	}
}

/* A Fast Open child comes back locked and is unlocked here: a hand-over
 * the lock analysis cannot follow. */
int tcp_conn_request(struct request_sock_ops *rsk_ops, const struct tcp_request_sock_ops *af_ops,
		     struct sock *sk, struct sk_buff *skb) __no_thread_safety_analysis
{
	struct tcp_fastopen_cookie foc = { .val = {}, .len = -1, .exp = false };
	u32 isn = TCP_SKB_CB(skb)->tcp_tw_isn;
	struct tcp_options_received tmp_opt;
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	struct sock *fastopen_sk = nullptr;
	struct dst_entry *dst = nullptr;
	struct request_sock *req;
	bool want_cookie = false;
	struct flowi fl;
	u32 hash;

	memset(&fl, 0, sizeof(fl));
	if ((net->ipv4.sysctl_tcp_syncookies == 2 ||
	     inet_csk_reqsk_queue_len(sk) >= (int)sk->sk_max_ack_backlog) &&
	    !isn) {
		want_cookie = tcp_syn_flood_action(sk, skb, rsk_ops->slab_name);
		if (!want_cookie)
			goto drop;
	}

	if (sk_acceptq_is_full(sk) && inet_csk_reqsk_queue_young(sk) > 1) {
		__NET_INC_STATS(net, KOVRA_MIB_LISTENOVERFLOWS);
		goto drop;
	}

	req = inet_reqsk_alloc(rsk_ops, sk, !want_cookie);
	if (!req)
		goto drop;
	tcp_rsk(req)->af_specific = af_ops;

	memset(&tmp_opt, 0, sizeof(tmp_opt));
	tmp_opt.mss_clamp = af_ops->mss_clamp;
	tmp_opt.user_mss = tp->rx_opt.user_mss;
	tcp_parse_options(skb, &tmp_opt, 0, want_cookie ? nullptr : &foc);
	if (want_cookie && !tmp_opt.saw_tstamp)
		memset(&tmp_opt, 0, sizeof(tmp_opt));
	tmp_opt.tstamp_ok = tmp_opt.saw_tstamp;
	tcp_openreq_init(req, &tmp_opt, skb, sk);
	af_ops->init_req(req, sk, skb);

	if (!want_cookie && !isn) {
		if (tcp_death_row.sysctl_tw_recycle) {
			bool strict;

			dst = af_ops->route_req(sk, &fl, req, &strict);
			if (dst && strict && !tcp_peer_is_proven(req, dst, true, tmp_opt.saw_tstamp)) {
				__NET_INC_STATS(net, KOVRA_MIB_PAWSPASSIVEREJECTED);
				goto drop_and_release;
			}
		} else if (!net->ipv4.sysctl_tcp_syncookies &&
			   (sysctl_max_syn_backlog - inet_csk_reqsk_queue_len(sk) <
			    (sysctl_max_syn_backlog >> 2)) &&
			   !tcp_peer_is_proven(req, dst, false, tmp_opt.saw_tstamp)) {
			/* Without cookies the last quarter of the queue is
			 * kept for peers known to be alive. */
			pr_debug("TCP: drop open request from %pI4/%u\n",
				 &inet_rsk(req)->ir_rmt_addr, ntohs(tcp_hdr(skb)->source));
			goto drop_and_release;
		}
		isn = af_ops->init_seq(skb);
	}
	if (!dst) {
		dst = af_ops->route_req(sk, &fl, req, nullptr);
		if (!dst)
			goto drop_and_free;
	}

	/* ECN needs a peer that asked for it and a route that allows it;
	 * with congestion control deciding, nothing is negotiated yet. */
	if (want_cookie) {
		if (!tp->rx_opt.ts_recent_stamp ||
		    get_seconds() - tp->rx_opt.ts_recent_stamp > 1)
			tp->rx_opt.ts_recent_stamp = get_seconds();
		__NET_INC_STATS(net, KOVRA_MIB_SYNCOOKIESSENT);
		isn = af_ops->cookie_init_seq(skb, &req->mss);
		req->cookie_ts = tmp_opt.tstamp_ok;
		if (!tmp_opt.tstamp_ok)
			inet_rsk(req)->ecn_ok = 0;
	}

	tcp_rsk(req)->snt_isn = isn;
	hash = prandom_u32();
	tcp_rsk(req)->txhash = hash ? hash : 1;
	tcp_openreq_init_rwin(req, sk, dst);
	if (!want_cookie) {
		tcp_v4_record_syn(sk, req, skb);
		fastopen_sk = tcp_try_fastopen(sk, skb, req, &foc, dst);
	}
	if (fastopen_sk) {
		af_ops->send_synack(fastopen_sk, dst, &fl, req, &foc, TCP_SYNACK_FASTOPEN);
		inet_csk_reqsk_queue_add(sk, req, fastopen_sk);
		sk->sk_data_ready(sk);
		spin_unlock(&fastopen_sk->sk_lock.slock);
		sock_put(fastopen_sk);
	} else {
		tcp_rsk(req)->tfo_listener = false;
		if (!want_cookie)
			inet_csk_reqsk_queue_hash_add(sk, req, TCP_TIMEOUT_INIT);
		af_ops->send_synack(sk, dst, &fl, req, &foc,
				    !want_cookie ? TCP_SYNACK_NORMAL : TCP_SYNACK_COOKIE);
		if (want_cookie) {
			reqsk_free(req);
			return 0;
		}
	}
	reqsk_put(req);
	return 0;

drop_and_release:
	dst_release(dst);
drop_and_free:
	reqsk_free(req);
drop:
	tcp_listendrop(sk);
	return 0;
}
EXPORT_SYMBOL(tcp_conn_request);

int tcp_v4_conn_request(struct sock *sk, struct sk_buff *skb)
{
	/* Never answer a SYN sent to a broadcast or multicast address. */
	if (skb_rtable(skb)->rt_flags & (RT_FLAG_BROADCAST | RT_FLAG_MULTICAST)) {
		tcp_listendrop(sk);
		return 0;
	}
	return tcp_conn_request(&tcp_request_sock_ops, &tcp_request_sock_ipv4_ops, sk, skb);
}
EXPORT_SYMBOL(tcp_v4_conn_request);

struct sock *tcp_v4_syn_recv_sock(const struct sock *sk, struct sk_buff *skb,
				  struct request_sock *req, struct dst_entry *dst,
				  struct request_sock *req_unhash, bool *own_req)
{
	struct inet_request_sock *ireq;
	struct inet_sock *newinet;
	struct tcp_sock *newtp;
	struct sock *newsk;
	struct ip_options_rcu *inet_opt;
	u32 advmss;

	if (sk_acceptq_is_full(sk)) {
		__NET_INC_STATS(sock_net(sk), KOVRA_MIB_LISTENOVERFLOWS);
		goto exit_nonewsk;
	}

	newsk = tcp_create_openreq_child(sk, req, skb);
	if (!newsk)
		goto exit_nonewsk;

	newsk->sk_gso_type = SKB_GSO_TCPV4;
	inet_sk_rx_dst_set(newsk, skb);

	newtp = tcp_sk(newsk);
	newinet = inet_sk(newsk);
	ireq = inet_rsk(req);
	tcp_v4_set_daddr(newsk, ireq->ir_rmt_addr);
	tcp_v4_set_rcv_saddr(newsk, ireq->ir_loc_addr);
	newsk->sk_bound_dev_if = ireq->ir_iif;
	newinet->inet_saddr = ireq->ir_loc_addr;
	inet_opt = rcu_dereference_protected(ireq->opt, true);
	RCU_INIT_POINTER(newinet->inet_opt, inet_opt);
	RCU_INIT_POINTER(ireq->opt, nullptr);
	newinet->mc_index = tcp_v4_skb_iif(skb);
	newinet->mc_ttl = ip_hdr(skb)->ttl;
	newinet->rcv_tos = ip_hdr(skb)->tos;
	inet_csk(newsk)->icsk_ext_hdr_len = 0;
	if (inet_opt)
		inet_csk(newsk)->icsk_ext_hdr_len = inet_opt->opt.optlen;
	newinet->inet_id = (u16)(newtp->write_seq ^ jiffies);

	if (!dst) {
		dst = inet_csk_route_child_sock(sk, newsk, req);
		if (!dst)
			goto put_and_exit;
	}

	sk_setup_caps(newsk, dst);
	tcp_ca_openreq_child(newsk, dst);
	tcp_sync_mss(newsk, dst->ops->mtu(dst));
	advmss = dst_metric_raw(dst, RTAX_ADVMSS);
	if (!advmss)
		advmss = dst->ops->default_advmss(dst);
	newtp->advmss = (u16)advmss;
	if (tcp_sk(sk)->rx_opt.user_mss && tcp_sk(sk)->rx_opt.user_mss < newtp->advmss)
		newtp->advmss = tcp_sk(sk)->rx_opt.user_mss;
	tcp_initialize_rcv_mss(newsk);

	if (__inet_inherit_port(sk, newsk) < 0)
		goto put_and_exit;
	*own_req = inet_ehash_nolisten(newsk, req_to_sk(req_unhash));
	if (*own_req) {
		/* The saved SYN goes with the connection it opened. */
		newtp->saved_syn = req->saved_syn;
		req->saved_syn = nullptr;
	}
	return newsk;

exit_nonewsk:
	dst_release(dst);
	tcp_listendrop(sk);
	return nullptr;
put_and_exit:
	inet_csk_prepare_forced_close(newsk);
	tcp_done(newsk);
	tcp_listendrop(sk);
	return nullptr;
}
EXPORT_SYMBOL(tcp_v4_syn_recv_sock);

/* ------------------------------------------------------------ ICMP errors */

void tcp_req_err(struct sock *sk, u32 seq, bool abort)
{
	struct request_sock *req = inet_reqsk(sk);
	struct net *net = sock_net(sk);

	if (seq != tcp_rsk(req)->snt_isn) {
		__NET_INC_STATS(net, KOVRA_MIB_OUTOFWINDOWICMPS);
	} else if (abort) {
		inet_csk_reqsk_queue_drop(req->rsk_listener, req);
		tcp_listendrop(req->rsk_listener);
	}
	reqsk_put(req);
}
EXPORT_SYMBOL(tcp_req_err);

void tcp_v4_mtu_reduced(struct sock *sk)
{
	struct inet_sock *inet = inet_sk(sk);
	struct dst_entry *dst;
	u32 mtu;

	if ((1 << sk->sk_state) & (TCPF_LISTEN | TCPF_CLOSE))
		return;
	mtu = tcp_sk(sk)->mtu_info;
	dst = inet_csk_update_pmtu(sk, mtu);
	if (!dst)
		return;

	/* A socket that must not fragment learns the size was too big. */
	if (mtu < dst->ops->mtu(dst) && tcp_v4_must_not_fragment(sk, dst))
		sk->sk_err_soft = EMSGSIZE;

	mtu = dst->ops->mtu(dst);
	if (inet->pmtudisc != IP_PMTUDISC_DONT && inet->pmtudisc != IP_PMTUDISC_INTERFACE &&
	    inet->pmtudisc != IP_PMTUDISC_OMIT &&
	    inet_csk(sk)->icsk_pmtu_cookie > mtu) {
		tcp_sync_mss(sk, mtu);
		/* What is outstanding was sent too big: resend it now. */
		tcp_simple_retransmit(sk);
	}
}
EXPORT_SYMBOL(tcp_v4_mtu_reduced);

/* Reverts one back-off step after a network or host unreachable for the
 * oldest outstanding segment: the path was down, not congested. */
static void tcp_v4_revert_backoff(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb = skb_peek(&sk->sk_write_queue);
	u32 remaining, elapsed;

	if (!skb)
		return;
	icsk->icsk_backoff--;
	icsk->icsk_rto = tp->srtt_us ? (u32)usecs_to_jiffies((tp->srtt_us >> 3) + tp->rttvar_us)
				     : TCP_TIMEOUT_INIT;
	icsk->icsk_rto = (u32)min((u64)icsk->icsk_rto << icsk->icsk_backoff, (u64)TCP_RTO_MAX);
	elapsed = tcp_time_stamp - TCP_SKB_CB(skb)->tx.first_tx_mstamp.stamp_jiffies;
	if (skb->skb_mstamp.v64)
		elapsed = tcp_time_stamp - skb->skb_mstamp.stamp_jiffies;
	remaining = icsk->icsk_rto - min(icsk->icsk_rto, elapsed);
	if (remaining)
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, remaining, TCP_RTO_MAX);
	else
		tcp_retransmit_timer(sk);
}

void tcp_v4_err(struct sk_buff *icmp_skb, u32 info)
{
	const struct iphdr *iph = (const struct iphdr *)icmp_skb->data;
	struct tcphdr *th = (struct tcphdr *)(icmp_skb->data + (iph->ihl << 2));
	const int type = icmp_hdr(icmp_skb)->type;
	const int code = icmp_hdr(icmp_skb)->code;
	struct net *net = dev_net(icmp_skb->dev);
	struct inet_connection_sock *icsk;
	struct request_sock *fastopen;
	struct inet_sock *inet;
	struct tcp_sock *tp;
	struct sock *sk;
	u32 seq, snd_una;
	bool owned;
	int err;

	sk = __inet_lookup_established(net, &tcp_hashinfo, iph->daddr, th->dest, iph->saddr,
				       ntohs(th->source), tcp_v4_skb_iif(icmp_skb));
	if (!sk) {
		__ICMP_INC_STATS(net, ICMP_MIB_INERRORS);
		return;
	}
	if (sk->sk_state == TCP_TIME_WAIT) {
		sock_gen_put(sk);
		return;
	}
	seq = ntohl(th->seq);
	if (sk->sk_state == TCP_NEW_SYN_RECV) {
		tcp_req_err(sk, seq,
			    type == ICMP_PARAMETERPROB || type == ICMP_TIME_EXCEEDED ||
				    (type == ICMP_DEST_UNREACH &&
				     (code == ICMP_NET_UNREACH || code == ICMP_HOST_UNREACH)));
		return;
	}

	spin_lock(&sk->sk_lock.slock);
	owned = sock_owned_by_user(sk);
	if (owned && !(type == ICMP_DEST_UNREACH && code == ICMP_FRAG_NEEDED))
		__NET_INC_STATS(net, KOVRA_MIB_LOCKDROPPEDICMPS);

	if (sk->sk_state == TCP_CLOSE)
		goto out;
	if (unlikely(iph->ttl < inet_sk(sk)->min_ttl)) {
		__NET_INC_STATS(net, KOVRA_MIB_TCPMINTTLDROP);
		goto out;
	}

	icsk = inet_csk(sk);
	tp = tcp_sk(sk);
	fastopen = tp->fastopen_rsk;
	snd_una = fastopen ? tcp_rsk(fastopen)->snt_isn : tp->snd_una;
	if (sk->sk_state != TCP_LISTEN && !between(seq, snd_una, tp->snd_nxt)) {
		__NET_INC_STATS(net, KOVRA_MIB_OUTOFWINDOWICMPS);
		goto out;
	}

	switch (type) {
	case ICMP_REDIRECT:
		if (!owned) {
			struct dst_entry *dst = __sk_dst_check(sk, 0);

			if (dst && dst->ops->redirect)
				dst->ops->redirect(dst, sk, icmp_skb);
		}
		goto out;
	case ICMP_SOURCE_QUENCH:
		goto out;
	case ICMP_PARAMETERPROB:
		err = EPROTO;
		break;
	case ICMP_DEST_UNREACH:
		if (code > NR_ICMP_UNREACH)
			goto out;
		if (code == ICMP_FRAG_NEEDED) {
			if (sk->sk_state == TCP_LISTEN)
				goto out;
			tp->mtu_info = info;
			if (!owned) {
				tcp_v4_mtu_reduced(sk);
			} else if (!test_and_set_bit(TCP_MTU_REDUCED_DEFERRED, &tp->tsq_flags)) {
				sock_hold(sk);
			}
			goto out;
		}
		err = icmp_err_convert[code].errno_;
		if ((code == ICMP_NET_UNREACH || code == ICMP_HOST_UNREACH) && seq == tp->snd_una &&
		    icsk->icsk_retransmits && icsk->icsk_backoff && !fastopen && !owned)
			tcp_v4_revert_backoff(sk);
		break;
	case ICMP_TIME_EXCEEDED:
		err = EHOSTUNREACH;
		break;
	default:
		goto out;
	}

	inet = inet_sk(sk);
	switch (sk->sk_state) {
	case TCP_SYN_SENT:
	case TCP_SYN_RECV:
		/* A Fast Open socket whose request lost its child is already
		 * treated as connected. */
		if (fastopen && !fastopen->sk)
			break;
		if (!owned) {
			sk->sk_err = err;
			sk->sk_error_report(sk);
			tcp_done(sk);
		} else {
			sk->sk_err_soft = err;
		}
		goto out;
	}
	if (!owned && inet->recverr) {
		sk->sk_err = err;
		sk->sk_error_report(sk);
	} else {
		sk->sk_err_soft = err;
	}

out:
	spin_unlock(&sk->sk_lock.slock);
	sock_put(sk);
}
EXPORT_SYMBOL(tcp_v4_err);

/* --------------------------------------------------- socket set-up, teardown */

const struct inet_connection_sock_af_ops ipv4_specific = {
	.queue_xmit = ip_queue_xmit,
	.send_check = tcp_v4_send_check,
	.rebuild_header = inet_sk_rebuild_header,
	.sk_rx_dst_set = inet_sk_rx_dst_set,
	.conn_request = tcp_v4_conn_request,
	.syn_recv_sock = tcp_v4_syn_recv_sock,
	.net_header_len = sizeof(struct iphdr),
	.net_frag_header_len = 0,
	.sockaddr_len = sizeof(struct sockaddr_in),
	.setsockopt = ip_setsockopt,
	.getsockopt = ip_getsockopt,
	.compat_setsockopt = compat_ip_setsockopt,
	.compat_getsockopt = compat_ip_getsockopt,
	.addr2sockaddr = inet_csk_addr2sockaddr,
	.bind_conflict = inet_csk_bind_conflict,
	.mtu_reduced = tcp_v4_mtu_reduced,
};
EXPORT_SYMBOL(ipv4_specific);

/* MD5 keys come later: the table names no operation yet. */
static const struct tcp_sock_af_ops tcp_sock_ipv4_specific = {
	.md5_lookup = nullptr,
	.calc_md5_hash = nullptr,
	.md5_parse = nullptr,
};

int tcp_v4_init_sock(struct sock *sk)
{
	tcp_init_sock(sk);
	inet_csk(sk)->icsk_af_ops = &ipv4_specific;
	tcp_sk(sk)->af_specific = &tcp_sock_ipv4_specific;
	return 0;
}

void tcp_v4_destroy_sock(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);

	inet_csk_clear_xmit_timers(sk);
	tcp_cleanup_congestion_control(sk);
	tcp_purge_write_queue(sk);
	skb_rbtree_purge(&tp->out_of_order_queue);
	__skb_queue_purge(&tp->ucopy.prequeue);
	if (inet_csk(sk)->icsk_bind_hash)
		inet_put_port(sk);
	WARN_ON(tp->fastopen_rsk);
	tcp_free_fastopen_req(tp);
	kfree(tp->saved_syn);
	tp->saved_syn = nullptr;
	percpu_counter_dec(&tcp_sockets_allocated);
}
EXPORT_SYMBOL(tcp_v4_destroy_sock);

bool tcp_stream_memory_free(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	u32 lowat = tp->notsent_lowat ? tp->notsent_lowat
				      : sock_net(sk)->ipv4.sysctl_tcp_notsent_lowat;
	u32 notsent_bytes = tp->write_seq - tp->snd_nxt;

	return notsent_bytes < lowat;
}
EXPORT_SYMBOL(tcp_stream_memory_free);

struct proto tcp_prot = {
	.close = tcp_close,
	.connect = tcp_v4_connect,
	.disconnect = tcp_disconnect,
	.accept = inet_csk_accept,
	.ioctl = tcp_ioctl,
	.init = tcp_v4_init_sock,
	.destroy = tcp_v4_destroy_sock,
	.shutdown = tcp_shutdown,
	.setsockopt = tcp_setsockopt,
	.getsockopt = tcp_getsockopt,
	.compat_setsockopt = compat_tcp_setsockopt,
	.compat_getsockopt = compat_tcp_getsockopt,
	.compat_ioctl = nullptr,
	.sendmsg = tcp_sendmsg,
	.recvmsg = tcp_recvmsg,
	.sendpage = tcp_sendpage,
	.bind = nullptr,
	.backlog_rcv = tcp_v4_do_rcv,
	.release_cb = tcp_release_cb,
	.hash = inet_hash,
	.unhash = inet_unhash,
	.rehash = nullptr,
	.get_port = inet_csk_get_port,
	.inuse_idx = 0,
	.stream_memory_free = tcp_stream_memory_free,
	.enter_memory_pressure = tcp_enter_memory_pressure,
	.memory_allocated = &tcp_memory_allocated,
	.sockets_allocated = &tcp_sockets_allocated,
	.memory_pressure = &tcp_memory_pressure,
	.sysctl_mem = sysctl_tcp_mem,
	.sysctl_wmem = sysctl_tcp_wmem,
	.sysctl_rmem = sysctl_tcp_rmem,
	.max_header = MAX_TCP_HEADER,
	.no_autobind = true,
	.slab = nullptr,
	.obj_size = sizeof(struct tcp_sock),
	.slab_flags = SLAB_RCU_DEFERRED_FREE,
	.orphan_count = &tcp_orphan_count,
	.rsk_prot = &tcp_request_sock_ops,
	.twsk_prot = &tcp_timewait_sock_ops,
	.h = &tcp_hashinfo,
	.owner = nullptr,
	.name = "TCP",
	.node = {},
	.diag_destroy = tcp_abort,
};
EXPORT_SYMBOL(tcp_prot);

/* ------------------------------------------------------------- namespaces */

static void tcp_sk_exit(struct net *net)
{
	int cpu;

	if (!net->ipv4.tcp_sk)
		return;
	for_each_possible_cpu(cpu) {
		struct sock *sk = *per_cpu_ptr(net->ipv4.tcp_sk, cpu);

		if (sk)
			sock_release(sk->sk_socket);
	}
	free_percpu(net->ipv4.tcp_sk);
	net->ipv4.tcp_sk = nullptr;
}

static int tcp_sk_init(struct net *net)
{
	int res, cpu;

	net->ipv4.tcp_sk = alloc_percpu(struct sock *);
	if (!net->ipv4.tcp_sk)
		return -ENOMEM;
	for_each_possible_cpu(cpu) {
		struct sock *sk;

		res = inet_ctl_sock_create(&sk, AF_INET, SOCK_RAW, IPPROTO_TCP, net);
		if (res)
			goto fail;
		sock_set_flag(sk, SOCK_USE_WRITE_QUEUE);
		*per_cpu_ptr(net->ipv4.tcp_sk, cpu) = sk;
	}

	net->ipv4.sysctl_tcp_ecn = 2;
	net->ipv4.sysctl_tcp_ecn_fallback = 1;
	net->ipv4.sysctl_tcp_base_mss = 1024;
	net->ipv4.sysctl_tcp_probe_threshold = 8;
	net->ipv4.sysctl_tcp_probe_interval = 600;		/* seconds */
	net->ipv4.sysctl_tcp_keepalive_time = 7200 * HZ;
	net->ipv4.sysctl_tcp_keepalive_probes = 9;
	net->ipv4.sysctl_tcp_keepalive_intvl = 75 * HZ;
	net->ipv4.sysctl_tcp_syn_retries = 6;
	net->ipv4.sysctl_tcp_synack_retries = 5;
	net->ipv4.sysctl_tcp_syncookies = 1;
	net->ipv4.sysctl_tcp_reordering = 3;
	net->ipv4.sysctl_tcp_retries1 = 3;
	net->ipv4.sysctl_tcp_retries2 = 15;
	net->ipv4.sysctl_tcp_orphan_retries = 0;
	net->ipv4.sysctl_tcp_fin_timeout = 60 * HZ;
	net->ipv4.sysctl_tcp_notsent_lowat = 0xffffffffu;
	return 0;
fail:
	tcp_sk_exit(net);
	return res;
}

static void tcp_sk_exit_batch(struct list_head *net_exit_list)
{
	inet_twsk_purge(&tcp_hashinfo, &tcp_death_row, AF_INET);
}

static struct pernet_operations tcp_sk_ops = {
	.init = tcp_sk_init,
	.exit = tcp_sk_exit,
	.exit_batch = tcp_sk_exit_batch,
};

void tcp_v4_init(void)
{
	inet_hashinfo_init(&tcp_hashinfo);
	if (register_pernet_subsys(&tcp_sk_ops))
		panic("Failed to create the TCP control socket.\n");
}

KOVRA_END_DECLS
