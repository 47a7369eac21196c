/* Connect of IPv4 datagram sockets (UDP, UDP-Lite, raw and ping), the
 * refresh of a connected socket's stale route when its lock is released,
 * and the header rebuild of connected sockets whose route went away. */
#include <kovra/ip.h>
#include <kovra/in.h>
#include <kovra/inet_sock.h>
#include <kovra/sock.h>
#include <kovra/socket.h>
#include <kovra/route.h>
#include <kovra/flow.h>
#include <kovra/dst.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/loopback.h>
#include <kovra/jiffies.h>
#include <kovra/random.h>
#include <kovra/printk.h>
#include <kovra/export.h>
#include <kovra/string.h>
#include <kovra/err.h>

KOVRA_BEGIN_DECLS

/* The output flow of a connected socket to daddr: the one key the
 * connect, the release refresh, the header rebuild and the connected
 * transmit of ip_queue_xmit all route with. */
void ip4_datagram_flow(struct flowi4 *fl4, struct sock *sk, int oif, __be32 daddr,
			      __be32 saddr, __be16 dport, __be16 sport)
{
	struct inet_sock *inet = inet_sk(sk);

	memset(fl4, 0, sizeof(*fl4));
	fl4->flowi4_oif = oif;
	fl4->flowi4_iif = LOOPBACK_IFINDEX;
	fl4->flowi4_mark = sk->sk_mark;
	fl4->flowi4_tos = (u8)(RT_TOS(inet->tos) | (sock_flag(sk, SOCK_LOCALROUTE) ? RTO_ONLINK : 0));
	fl4->flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4->flowi4_proto = (u8)sk->sk_protocol;
	fl4->flowi4_flags = (inet->hdrincl || inet->transparent) ? FLOW_FLAG_ANY_SOURCE : 0;
	fl4->daddr = daddr;
	fl4->saddr = saddr;
	fl4->fl4_dport = dport;
	fl4->fl4_sport = sport;
}

int __ip4_datagram_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len)
{
	struct inet_sock *inet = inet_sk(sk);
	struct sockaddr_in *usin = (struct sockaddr_in *)uaddr;
	struct flowi4 *fl4;
	struct rtable *rt;
	__be32 saddr;
	int oif;
	u32 hash;

	if (addr_len < (int)sizeof(*usin))
		return -EINVAL;
	if (usin->sin_family != AF_INET)
		return -EAFNOSUPPORT;

	sk_dst_reset(sk);

	oif = sk->sk_bound_dev_if;
	saddr = inet->inet_saddr;
	if (ipv4_is_multicast(usin->sin_addr.s_addr)) {
		if (!oif)
			oif = inet->mc_index;
		if (!saddr)
			saddr = inet->mc_addr;
	}

	fl4 = &inet->cork.fl.u.ip4;
	ip4_datagram_flow(fl4, sk, oif, usin->sin_addr.s_addr, saddr, usin->sin_port,
			  inet->inet_sport);
	if (!fl4->daddr || !fl4->saddr) {
		/* First learn the source (or the local destination) the
		 * route would pick, then route the completed flow. */
		rt = __ip_route_output_key(sock_net(sk), fl4);
		if (IS_ERR(rt)) {
			if (PTR_ERR(rt) == -ENETUNREACH)
				IP_INC_STATS(sock_net(sk), IPSTATS_MIB_OUTNOROUTES);
			return (int)PTR_ERR(rt);
		}
		ip_rt_put(rt);
		/* The lookup may have narrowed the key; keep what the
		 * socket asked for. */
		fl4->flowi4_oif = oif;
		fl4->flowi4_tos = (u8)(RT_TOS(inet->tos) |
				       (sock_flag(sk, SOCK_LOCALROUTE) ? RTO_ONLINK : 0));
	}
	rt = ip_route_output_flow(sock_net(sk), fl4, sk);
	if (IS_ERR(rt)) {
		if (PTR_ERR(rt) == -ENETUNREACH)
			IP_INC_STATS(sock_net(sk), IPSTATS_MIB_OUTNOROUTES);
		return (int)PTR_ERR(rt);
	}

	if ((rt->rt_flags & RT_FLAG_BROADCAST) && !sock_flag(sk, SOCK_BROADCAST)) {
		ip_rt_put(rt);
		return -EACCES;
	}
	if (!inet->inet_saddr)
		inet->inet_saddr = fl4->saddr;
	if (!inet->inet_rcv_saddr) {
		inet->inet_rcv_saddr = fl4->saddr;
		if (sk->sk_prot->rehash)
			sk->sk_prot->rehash(sk);
	}
	inet->inet_daddr = fl4->daddr;
	inet->inet_dport = usin->sin_port;
	sk->sk_state = TCP_ESTABLISHED;
	hash = prandom_u32();
	sk->sk_txhash = hash ? hash : 1;
	inet->inet_id = (u16)jiffies;

	sk_dst_set(sk, &rt->dst);
	return 0;
}
EXPORT_SYMBOL(__ip4_datagram_connect);

int ip4_datagram_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len)
{
	int res;

	lock_sock(sk);
	res = __ip4_datagram_connect(sk, uaddr, addr_len);
	release_sock(sk);
	return res;
}
EXPORT_SYMBOL(ip4_datagram_connect);

/* The destination a connected socket's packets are routed to: the first
 * hop of a source route, else the peer. */
static __be32 ip4_connected_nexthop(struct inet_sock *inet)
{
	struct ip_options_rcu *inet_opt = rcu_dereference_raw(inet->inet_opt);

	if (inet_opt && inet_opt->opt.srr)
		return inet_opt->opt.faddr;
	return inet->inet_daddr;
}

void ip4_datagram_release_cb(struct sock *sk)
{
	struct inet_sock *inet = inet_sk(sk);
	struct dst_entry *dst;
	struct flowi4 fl4;
	struct rtable *rt;

	rcu_read_lock();
	dst = rcu_dereference(sk->sk_dst_cache);
	if (!dst || !dst->obsolete || dst->ops->check(dst, 0)) {
		rcu_read_unlock();
		return;
	}
	ip4_datagram_flow(&fl4, sk, sk->sk_bound_dev_if, ip4_connected_nexthop(inet),
			  inet->inet_saddr, inet->inet_dport, inet->inet_sport);
	rt = ip_route_output_flow(sock_net(sk), &fl4, sk);
	dst = !IS_ERR(rt) ? &rt->dst : nullptr;
	sk_dst_set(sk, dst);
	rcu_read_unlock();
}
EXPORT_SYMBOL(ip4_datagram_release_cb);

/* A connecting socket whose source address vanished takes the one the
 * route now picks, when the namespace allows dynamic addresses. */
static int inet_sk_reselect_saddr(struct sock *sk)
{
	struct inet_sock *inet = inet_sk(sk);
	__be32 old_saddr = inet->inet_saddr;
	struct flowi4 *fl4 = &inet->cork.fl.u.ip4;
	struct rtable *rt;
	__be32 new_saddr;

	ip4_datagram_flow(fl4, sk, sk->sk_bound_dev_if, ip4_connected_nexthop(inet), 0,
			  inet->inet_dport, inet->inet_sport);
	fl4->flowi4_flags = inet->transparent ? FLOW_FLAG_ANY_SOURCE : 0;
	rt = ip_route_output_flow(sock_net(sk), fl4, sk);
	if (IS_ERR(rt))
		return (int)PTR_ERR(rt);

	sk_setup_caps(sk, &rt->dst);
	new_saddr = fl4->saddr;
	if (new_saddr == old_saddr)
		return 0;

	if (sock_net(sk)->ipv4.sysctl_ip_dynaddr > 1)
		pr_info("IPv4: %s(): shifting inet->saddr from %pI4 to %pI4\n", __func__,
			&old_saddr, &new_saddr);

	inet->inet_saddr = new_saddr;
	inet->inet_rcv_saddr = new_saddr;

	/* The socket's hash slot follows its address. */
	if (sk->sk_prot->unhash)
		sk->sk_prot->unhash(sk);
	return sk->sk_prot->hash(sk);
}

int inet_sk_rebuild_header(struct sock *sk)
{
	struct inet_sock *inet = inet_sk(sk);
	struct rtable *rt = (struct rtable *)__sk_dst_check(sk, 0);
	struct flowi4 *fl4;
	int err;

	if (rt)
		return 0;

	fl4 = &inet->cork.fl.u.ip4;
	ip4_datagram_flow(fl4, sk, sk->sk_bound_dev_if, ip4_connected_nexthop(inet),
			  inet->inet_saddr, inet->inet_dport, inet->inet_sport);
	rt = ip_route_output_flow(sock_net(sk), fl4, sk);
	if (!IS_ERR(rt)) {
		sk_setup_caps(sk, &rt->dst);
		return 0;
	}
	err = (int)PTR_ERR(rt);

	sk->sk_route_caps = 0;
	if (!sock_net(sk)->ipv4.sysctl_ip_dynaddr || sk->sk_state != TCP_SYN_SENT ||
	    (sk->sk_userlocks & SOCK_BINDADDR_LOCK) ||
	    (err = inet_sk_reselect_saddr(sk)) != 0)
		sk->sk_err_soft = -err;
	return err;
}
EXPORT_SYMBOL(inet_sk_rebuild_header);

/* A sender without options of its own sends with the socket's: copied
 * under RCU into the caller's buffer, since a setsockopt may replace
 * them while the datagram is being built. */
void ip_sock_opt_copy(struct inet_sock *inet, struct ipcm_cookie *ipc,
		      struct ip_options_data *opt_copy)
{
	struct ip_options_rcu *inet_opt;

	rcu_read_lock();
	inet_opt = rcu_dereference(inet->inet_opt);
	if (inet_opt) {
		memcpy(opt_copy, inet_opt, sizeof(*inet_opt) + inet_opt->opt.optlen);
		ipc->opt = &opt_copy->opt;
	}
	rcu_read_unlock();
}

/* The route of one unconnected datagram send: a missing route counts in
 * OutNoRoutes, and a broadcast route needs SO_BROADCAST (-EACCES, the
 * route released). */
struct rtable *ip_datagram_route_output(struct net *net, struct flowi4 *fl4, struct sock *sk)
{
	struct rtable *rt = ip_route_output_flow(net, fl4, sk);

	if (IS_ERR(rt)) {
		if (PTR_ERR(rt) == -ENETUNREACH)
			IP_INC_STATS(net, IPSTATS_MIB_OUTNOROUTES);
		return rt;
	}
	if ((rt->rt_flags & RT_FLAG_BROADCAST) && !sock_flag(sk, SOCK_BROADCAST)) {
		ip_rt_put(rt);
		return (struct rtable *)ERR_PTR(-EACCES);
	}
	return rt;
}

/* MSG_CONFIRM: the caller saw the peer answer, so the neighbour entry
 * is fresh without a probe. True when that was all the send asked for
 * (a zero-length MSG_PROBE), which then succeeds without a packet. */
bool ip_datagram_confirm(struct rtable *rt, const struct msghdr *msg, size_t len)
{
	if (!(msg->msg_flags & MSG_CONFIRM))
		return false;
	WRITE_ONCE(rt->dst.pending_confirm, 1);
	return (msg->msg_flags & MSG_PROBE) && !len;
}

/* The sender's interface and source when it named none: a multicast
 * destination takes the socket's IP_MULTICAST_IF choices, any other
 * IP_UNICAST_IF's. */
void ip_datagram_pick_oif(struct inet_sock *inet, __be32 daddr, struct ipcm_cookie *ipc,
			  __be32 *saddr)
{
	if (ipv4_is_multicast(daddr)) {
		if (!ipc->oif)
			ipc->oif = inet->mc_index;
		if (!*saddr)
			*saddr = inet->mc_addr;
	} else if (!ipc->oif) {
		ipc->oif = inet->uc_index;
	}
}

KOVRA_END_DECLS
