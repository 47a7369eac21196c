/* The connection tables for IPv6 sockets: the lookups of IPv6 segments
 * and the hash and port operations of IPv6 TCP sockets, over the tables
 * of net/ipv4/inet_hashtables.cpp. */
#include <kovra/inet6_hashtables.h>
#include <kovra/inet_hashtables.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/inet_timewait_sock.h>
#include <kovra/tcp.h>
#include <kovra/in.h>
#include <kovra/net_namespace.h>
#include <kovra/sock_reuseport.h>
#include <kovra/secure_seq.h>
#include <kovra/snmp.h>
#include <kovra/string.h>
#include <kovra/byteorder.h>
#include <kovra/bottom_half.h>
#include <kovra/rculist.h>
#include <kovra/percpu.h>
#include <kovra/bug.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

static const __be32 *w6(const void *a)
{
	return (const __be32 *)a;
}

static bool addr6_equal(const void *a, const void *b)
{
	return memcmp(a, b, 16) == 0;
}

static bool addr6_any(const void *a)
{
	const __be32 *w = w6(a);

	return (w[0] | w[1] | w[2] | w[3]) == 0;
}

static bool addr6_v4mapped(const void *a)
{
	const __be32 *w = w6(a);

	return w[0] == 0 && w[1] == 0 && w[2] == htonl(0x0000ffff);
}

static bool inet6_match(const struct sock *sk, const struct net *net,
			const struct in6_addr *saddr, const struct in6_addr *daddr, u32 ports,
			int dif)
{
	return sk->sk_portpair == ports && sk->sk_family == AF_INET6 &&
	       addr6_equal(sk->sk_v6_daddr, saddr) && addr6_equal(sk->sk_v6_rcv_saddr, daddr) &&
	       (!sk->sk_bound_dev_if || sk->sk_bound_dev_if == dif) && net_eq(sock_net(sk), net);
}

struct sock *__inet6_lookup_established(struct net *net, struct inet_hashinfo *hashinfo,
					const struct in6_addr *saddr, const __be16 sport,
					const struct in6_addr *daddr, const u16 hnum,
					const int dif)
{
	const u32 ports = inet_combine_ports(sport, hnum);
	unsigned int hash = inet6_ehashfn(net, daddr, hnum, saddr, sport);

	return inet_ehash_lookup_rcu(hashinfo, hash, [&](const struct sock *sk) {
		return inet6_match(sk, net, saddr, daddr, ports, dif);
	});
}
EXPORT_SYMBOL(__inet6_lookup_established);

static int listener6_score(struct sock *sk, struct net *net, const unsigned short hnum,
			   const struct in6_addr *daddr, const int dif)
{
	int score;

	if (!net_eq(sock_net(sk), net) || sk->sk_num != hnum || sk->sk_family != AF_INET6)
		return -1;
	score = 1;
	if (!addr6_any(sk->sk_v6_rcv_saddr)) {
		if (!addr6_equal(sk->sk_v6_rcv_saddr, daddr))
			return -1;
		score++;
	}
	/* The IPv6 control block, which tells a packet from an L3 slave,
	 * comes with IPv6 itself: until then only bound listeners insist
	 * on their device. */
	if (sk->sk_bound_dev_if) {
		if (sk->sk_bound_dev_if != dif)
			return -1;
		score++;
	}
	if (READ_ONCE(sk->sk_incoming_cpu) == (int)raw_smp_processor_id())
		score++;
	return score;
}

struct sock *inet6_lookup_listener(struct net *net, struct inet_hashinfo *hashinfo,
				   struct sk_buff *skb, int doff, const struct in6_addr *saddr,
				   const __be16 sport, const struct in6_addr *daddr,
				   const unsigned short hnum, const int dif)
{
	struct inet_listen_hashbucket *ilb = &hashinfo->listening_hash[inet_lhashfn(net, hnum)];

	return inet_lhash_lookup_rcu(
		ilb, skb, doff, [&](struct sock *sk) { return listener6_score(sk, net, hnum, daddr, dif); },
		[&] { return inet6_ehashfn(net, daddr, hnum, saddr, sport); });
}
EXPORT_SYMBOL_GPL(inet6_lookup_listener);

struct sock *inet6_lookup(struct net *net, struct inet_hashinfo *hashinfo, struct sk_buff *skb,
			  int doff, const struct in6_addr *saddr, const __be16 sport,
			  const struct in6_addr *daddr, const __be16 dport, const int dif)
{
	u16 hnum = ntohs(dport);
	struct sock *sk;

	sk = __inet6_lookup_established(net, hashinfo, saddr, sport, daddr, hnum, dif);
	if (sk)
		return sk;
	sk = inet6_lookup_listener(net, hashinfo, skb, doff, saddr, sport, daddr, hnum, dif);
	if (sk && !sk->sk_refcnt.inc_not_zero())
		sk = nullptr;
	return sk;
}
EXPORT_SYMBOL_GPL(inet6_lookup);

int ipv6_rcv_saddr_equal(const struct sock *sk, const struct sock *sk2, bool match_wildcard)
{
	const u8 *sk2_rcv_saddr6 = sk2->sk_family == AF_INET6 ? sk2->sk_v6_rcv_saddr : nullptr;
	bool sk2_ipv6only = sk2->sk_family == AF_INET6 && sk2->sk_ipv6only;
	bool mapped = addr6_v4mapped(sk->sk_v6_rcv_saddr);
	bool any = addr6_any(sk->sk_v6_rcv_saddr);
	/* An IPv4 socket counts as bound to the mapped form of its address. */
	bool mapped2 = !sk2_rcv_saddr6 || addr6_v4mapped(sk2_rcv_saddr6);
	bool any2 = sk2_rcv_saddr6 && addr6_any(sk2_rcv_saddr6);

	if (mapped && mapped2) {
		if (sk2_ipv6only)
			return 0;
		if (sk->sk_rcv_saddr == sk2->sk_rcv_saddr)
			return 1;
		if (!sk->sk_rcv_saddr || !sk2->sk_rcv_saddr)
			return match_wildcard;
		return 0;
	}
	if (any && any2)
		return 1;
	if (any2 && match_wildcard && !(sk2_ipv6only && mapped))
		return 1;
	if (any && match_wildcard && !(sk->sk_ipv6only && mapped2))
		return 1;
	if (sk2_rcv_saddr6 && addr6_equal(sk->sk_v6_rcv_saddr, sk2_rcv_saddr6))
		return 1;
	return 0;
}
EXPORT_SYMBOL(ipv6_rcv_saddr_equal);

int inet6_hash(struct sock *sk)
{
	int err = 0;

	if (sk->sk_state != TCP_CLOSE) {
		local_bh_disable();
		err = __inet_hash(sk, nullptr, ipv6_rcv_saddr_equal);
		local_bh_enable();
	}
	return err;
}
EXPORT_SYMBOL_GPL(inet6_hash);

static bool inet6_tuple_match(const struct sock *sk2, const struct sock *sk, u32 ports)
{
	return inet6_match(sk2, sock_net(sk), (const struct in6_addr *)sk->sk_v6_daddr,
			   (const struct in6_addr *)sk->sk_v6_rcv_saddr, ports, sk->sk_bound_dev_if);
}

static int __inet6_check_established(struct inet_timewait_death_row *death_row,
				     struct sock *sk, const u16 lport,
				     struct inet_timewait_sock **twp)
{
	const struct in6_addr *daddr = (const struct in6_addr *)sk->sk_v6_rcv_saddr;
	const struct in6_addr *saddr = (const struct in6_addr *)sk->sk_v6_daddr;
	const unsigned int hash = inet6_ehashfn(sock_net(sk), daddr, lport, saddr, sk->sk_dport);

	return inet_ehash_claim(death_row, sk, lport, hash, twp, inet6_tuple_match);
}

int inet6_hash_connect(struct inet_timewait_death_row *death_row, struct sock *sk)
{
	u32 port_offset = 0;

	if (!sk->sk_num)
		port_offset = secure_ipv6_port_ephemeral(w6(sk->sk_v6_rcv_saddr),
							 w6(sk->sk_v6_daddr), sk->sk_dport);
	return __inet_hash_connect(death_row, sk, port_offset, __inet6_check_established);
}
EXPORT_SYMBOL_GPL(inet6_hash_connect);

KOVRA_END_DECLS
