/* The connection tables as IPv6 sockets meet them: the same tables as
 * IPv4 (inet_hashtables.h), hashed and matched by IPv6 addresses unless
 * the peer is an IPv4-mapped address. */
#ifndef KOVRA_INET6_HASHTABLES_H
#define KOVRA_INET6_HASHTABLES_H

#include <kovra/types.h>

struct sock;
struct net;
struct sk_buff;
struct in6_addr;
struct inet_hashinfo;
struct inet_timewait_death_row;

KOVRA_BEGIN_DECLS
/* Inside an RCU read section with softirqs off; a referenced result. */
struct sock *__inet6_lookup_established(struct net *net, struct inet_hashinfo *hashinfo,
					const struct in6_addr *saddr, const __be16 sport,
					const struct in6_addr *daddr, const u16 hnum,
					const int dif);
/* The best listener, without a reference. */
struct sock *inet6_lookup_listener(struct net *net, struct inet_hashinfo *hashinfo,
				   struct sk_buff *skb, int doff, const struct in6_addr *saddr,
				   const __be16 sport, const struct in6_addr *daddr,
				   const unsigned short hnum, const int dif);
/* Established, else a listener on which a reference could be taken. */
struct sock *inet6_lookup(struct net *net, struct inet_hashinfo *hashinfo, struct sk_buff *skb,
			  int doff, const struct in6_addr *saddr, const __be16 sport,
			  const struct in6_addr *daddr, const __be16 dport, const int dif);
int inet6_hash(struct sock *sk);
int inet6_hash_connect(struct inet_timewait_death_row *death_row, struct sock *sk);
/* 1 when the bound addresses of the two sockets clash (a wildcard
 * clashes with everything when match_wildcard). */
int ipv6_rcv_saddr_equal(const struct sock *sk, const struct sock *sk2, bool match_wildcard);
KOVRA_END_DECLS

#endif
