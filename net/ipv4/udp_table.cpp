/* UDP socket table: one host-wide table for every namespace, hashed once by
 * local port and once by local address and port, port binding with the
 * random choice of a free port, and the scored lookup of the socket that
 * takes a datagram.  Writers lock the port slot and nest the address slot
 * inside it; readers walk under RCU, and sockets are freed only after a
 * grace period. */
#include <kovra/udp.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/sock_reuseport.h>
#include <kovra/net_namespace.h>
#include <kovra/netdevice.h>
#include <kovra/inetdevice.h>
#include <kovra/igmp.h>
#include <kovra/ip.h>
#include <kovra/route.h>
#include <kovra/rculist.h>
#include <kovra/large_hash.h>
#include <kovra/jhash.h>
#include <kovra/random.h>
#include <kovra/bitmap.h>
#include <kovra/init.h>
#include <kovra/kstrtox.h>
#include <kovra/export.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/percpu.h>
#include <kovra/in.h>

KOVRA_BEGIN_DECLS

struct udp_table udp_table;
EXPORT_SYMBOL(udp_table);

#define MAX_UDP_PORTS 65536
#define PORTS_PER_CHAIN (MAX_UDP_PORTS / UDP_HTABLE_SIZE_MIN)
/* A chain longer than this sends binds and lookups to the other hash. */
#define UDP_CHAIN_SHORT 10

static unsigned long uhash_entries;

int set_uhash_entries(char *str)
{
	unsigned long long val;

	if (!str)
		return 0;
	if (kstrtoull(str, 0, &val) || !val)
		return 0;
	if (val < UDP_HTABLE_SIZE_MIN)
		val = UDP_HTABLE_SIZE_MIN;
	uhash_entries = (unsigned long)val;
	return 1;
}
__setup("uhash_entries=", set_uhash_entries);

void udp_table_init(struct udp_table *table, const char *name)
{
	table->hash = (struct udp_hslot *)alloc_large_system_hash(
		name, 2 * sizeof(struct udp_hslot), uhash_entries, 21, 0, &table->log,
		&table->mask, UDP_HTABLE_SIZE_MIN, 64 * 1024);
	table->hash2 = table->hash + (table->mask + 1);
	for (unsigned int i = 0; i <= table->mask; i++) {
		INIT_HLIST_HEAD(&table->hash[i].head);
		table->hash[i].count = 0;
		spin_lock_init(&table->hash[i].lock);
	}
	for (unsigned int i = 0; i <= table->mask; i++) {
		INIT_HLIST_HEAD(&table->hash2[i].head);
		table->hash2[i].count = 0;
		spin_lock_init(&table->hash2[i].lock);
	}
}

static inline u32 udp_net_mix(const struct net *net)
{
	return (u32)((unsigned long)net >> 6);
}

static inline u32 udp_hashfn(const struct net *net, u32 num, u32 mask)
{
	return (num + udp_net_mix(net)) & mask;
}

static inline struct udp_hslot *udp_hashslot(struct udp_table *table, const struct net *net,
					     unsigned int num)
{
	return &table->hash[udp_hashfn(net, num, table->mask)];
}

static inline struct udp_hslot *udp_hashslot2(struct udp_table *table, unsigned int hash)
{
	return &table->hash2[hash & table->mask];
}

u32 udp4_portaddr_hash(const struct net *net, __be32 saddr, unsigned int port)
{
	return jhash_1word((u32)saddr, udp_net_mix(net)) ^ port;
}

int ipv4_rcv_saddr_equal(const struct sock *sk1, const struct sock *sk2, bool match_wildcard)
{
	struct inet_sock *inet1 = inet_sk(sk1), *inet2 = inet_sk(sk2);

	if (sk2->sk_ipv6only)
		return 0;
	if (inet1->inet_rcv_saddr && inet2->inet_rcv_saddr)
		return inet1->inet_rcv_saddr == inet2->inet_rcv_saddr;
	if (!inet1->inet_rcv_saddr || !inet2->inet_rcv_saddr)
		return match_wildcard;
	return 0;
}
EXPORT_SYMBOL(ipv4_rcv_saddr_equal);

typedef int (*saddr_comp_t)(const struct sock *sk1, const struct sock *sk2, bool match_wildcard);

/* Would sk2, already bound to the port, keep sk from binding it too? */
static bool udp_conflicts(const struct sock *sk, const struct sock *sk2, kuid_t uid,
			  saddr_comp_t saddr_comp)
{
	if (!net_eq(sock_net(sk2), sock_net(sk)) || sk2 == sk)
		return false;
	if (sk2->sk_reuse && sk->sk_reuse)
		return false;
	if (sk2->sk_bound_dev_if && sk->sk_bound_dev_if &&
	    sk2->sk_bound_dev_if != sk->sk_bound_dev_if)
		return false;
	if (sk2->sk_reuseport && sk->sk_reuseport && !rcu_access_pointer(sk->sk_reuseport_cb) &&
	    uid_eq(uid, sock_i_uid((struct sock *)sk2)))
		return false;
	return saddr_comp(sk, sk2, true) != 0;
}

static int udp_lib_lport_inuse(struct net *net, u16 num, const struct udp_hslot *hslot,
			       unsigned long *bitmap, struct sock *sk, saddr_comp_t saddr_comp,
			       unsigned int log)
{
	struct sock *sk2;
	kuid_t uid = sock_i_uid(sk);

	hlist_for_each_entry(sk2, &hslot->head, sk_node) {
		if (!net_eq(sock_net(sk2), net))
			continue;
		if (!bitmap && sk2->sk_num != num)
			continue;
		if (!udp_conflicts(sk, sk2, uid, saddr_comp))
			continue;
		if (!bitmap)
			return 1;
		__set_bit(sk2->sk_num >> log, bitmap);
	}
	return 0;
}

/* The same check in an address-and-port slot; takes that slot's lock
 * inside the port slot's. */
static int udp_lib_lport_inuse2(struct net *net, u16 num, struct udp_hslot *hslot2,
				struct sock *sk, saddr_comp_t saddr_comp)
{
	struct hlist_node *node;
	kuid_t uid = sock_i_uid(sk);
	int res = 0;

	spin_lock(&hslot2->lock);
	for (node = hslot2->head.first; node; node = node->next) {
		struct sock *sk2 = udp_sk_from_portaddr(node);

		if (!net_eq(sock_net(sk2), net) || sk2->sk_num != num)
			continue;
		if (udp_conflicts(sk, sk2, uid, saddr_comp)) {
			res = 1;
			break;
		}
	}
	spin_unlock(&hslot2->lock);
	return res;
}

/* Joins the group of a socket already sharing this port, or makes one. */
static int udp_reuseport_add_sock(struct sock *sk, struct udp_hslot *hslot,
				  saddr_comp_t saddr_comp)
{
	struct net *net = sock_net(sk);
	kuid_t uid = sock_i_uid(sk);
	struct sock *sk2;

	hlist_for_each_entry(sk2, &hslot->head, sk_node) {
		if (net_eq(sock_net(sk2), net) && sk2 != sk && sk2->sk_family == sk->sk_family &&
		    sk2->sk_ipv6only == sk->sk_ipv6only && sk2->sk_num == sk->sk_num &&
		    sk2->sk_bound_dev_if == sk->sk_bound_dev_if && sk2->sk_reuseport &&
		    uid_eq(uid, sock_i_uid(sk2)) && saddr_comp(sk, sk2, false))
			return reuseport_add_sock(sk, sk2);
	}
	/* A socket that attached a selection program keeps its group. */
	if (!rcu_access_pointer(sk->sk_reuseport_cb))
		return reuseport_alloc(sk);
	return 0;
}

static void udp_add_node(struct hlist_node *n, struct hlist_head *h, bool tail)
{
	if (tail && h->first) {
		struct hlist_node *last = h->first;

		while (last->next)
			last = last->next;
		hlist_add_behind_rcu(n, last);
	} else {
		hlist_add_head_rcu(n, h);
	}
}

/* Bound: fill in the port and put the socket in both hashes.  Called with
 * the port slot locked. */
static int udp_lib_take_port(struct sock *sk, unsigned short snum, struct udp_hslot *hslot,
			     saddr_comp_t saddr_comp)
{
	struct udp_table *udptable = sk->sk_prot->h ? (struct udp_table *)sk->sk_prot->h : &udp_table;
	struct net *net = sock_net(sk);

	inet_sk(sk)->inet_num = snum;
	udp_sk(sk)->udp_port_hash = snum;
	udp_sk(sk)->udp_portaddr_hash ^= snum;
	if (hlist_unhashed(&sk->sk_node)) {
		struct udp_hslot *hslot2;
		bool tail = sk->sk_reuseport && sk->sk_family == AF_INET6;

		if (sk->sk_reuseport && udp_reuseport_add_sock(sk, hslot, saddr_comp)) {
			inet_sk(sk)->inet_num = 0;
			udp_sk(sk)->udp_port_hash = 0;
			udp_sk(sk)->udp_portaddr_hash ^= snum;
			return 1;
		}
		udp_add_node(&sk->sk_node, &hslot->head, tail);
		sock_hold(sk);
		hslot->count++;
		sock_prot_inuse_add(net, sk->sk_prot, 1);

		hslot2 = udp_hashslot2(udptable, udp_sk(sk)->udp_portaddr_hash);
		spin_lock(&hslot2->lock);
		udp_add_node(&udp_sk(sk)->udp_portaddr_node, &hslot2->head, tail);
		hslot2->count++;
		spin_unlock(&hslot2->lock);
	}
	sock_set_flag(sk, SOCK_RCU_FREE);
	return 0;
}

int udp_lib_get_port(struct sock *sk, unsigned short snum, saddr_comp_t saddr_comp,
		     unsigned int hash2_nulladdr)
{
	struct udp_table *udptable = sk->sk_prot->h ? (struct udp_table *)sk->sk_prot->h : &udp_table;
	struct udp_hslot *hslot, *hslot2;
	struct net *net = sock_net(sk);

	if (!snum) {
		int low, high, remaining;
		unsigned int rand;
		unsigned short first, last;
		unsigned long bitmap[PORTS_PER_CHAIN / BITS_PER_LONG];

		inet_get_local_port_range(net, &low, &high);
		remaining = high - low + 1;
		rand = prandom_u32();
		first = (unsigned short)(((u64)rand * (u32)remaining) >> 32) + (unsigned short)low;
		/* An odd multiple of the table size visits every port of one
		 * slot before coming back. */
		rand = (rand | 1) * (udptable->mask + 1);
		last = (unsigned short)(first + udptable->mask + 1);
		do {
			hslot = udp_hashslot(udptable, net, first);
			bitmap_zero(bitmap, PORTS_PER_CHAIN);
			spin_lock_bh(&hslot->lock);
			udp_lib_lport_inuse(net, snum, hslot, bitmap, sk, saddr_comp, udptable->log);
			snum = first;
			do {
				if (low <= snum && snum <= high &&
				    !test_bit(snum >> udptable->log, bitmap) &&
				    !inet_is_local_reserved_port(net, snum)) {
					if (!udp_lib_take_port(sk, snum, hslot, saddr_comp)) {
						spin_unlock_bh(&hslot->lock);
						return 0;
					}
					spin_unlock_bh(&hslot->lock);
					return 1;
				}
				snum = (unsigned short)(snum + rand);
			} while (snum != first);
			spin_unlock_bh(&hslot->lock);
		} while (++first != last);
		return 1;
	}

	hslot = udp_hashslot(udptable, net, snum);
	spin_lock_bh(&hslot->lock);
	if (hslot->count > UDP_CHAIN_SHORT) {
		unsigned int slot2 = (udp_sk(sk)->udp_portaddr_hash ^ snum) & udptable->mask;
		int exist;

		hash2_nulladdr &= udptable->mask;
		hslot2 = udp_hashslot2(udptable, slot2);
		if (hslot->count < hslot2->count)
			goto scan_primary_hash;
		exist = udp_lib_lport_inuse2(net, snum, hslot2, sk, saddr_comp);
		if (!exist && hash2_nulladdr != slot2) {
			hslot2 = udp_hashslot2(udptable, hash2_nulladdr);
			exist = udp_lib_lport_inuse2(net, snum, hslot2, sk, saddr_comp);
		}
		if (exist)
			goto fail_unlock;
		goto found;
	}
scan_primary_hash:
	if (udp_lib_lport_inuse(net, snum, hslot, nullptr, sk, saddr_comp, 0))
		goto fail_unlock;
found:
	if (udp_lib_take_port(sk, snum, hslot, saddr_comp))
		goto fail_unlock;
	spin_unlock_bh(&hslot->lock);
	return 0;
fail_unlock:
	spin_unlock_bh(&hslot->lock);
	return 1;
}
EXPORT_SYMBOL(udp_lib_get_port);

int udp_v4_get_port(struct sock *sk, unsigned short snum)
{
	unsigned int hash2_nulladdr = udp4_portaddr_hash(sock_net(sk), htonl(INADDR_ANY), snum);
	unsigned int hash2_partial =
		udp4_portaddr_hash(sock_net(sk), inet_sk(sk)->inet_rcv_saddr, 0);

	udp_sk(sk)->udp_portaddr_hash = (u16)hash2_partial;
	return udp_lib_get_port(sk, snum, ipv4_rcv_saddr_equal, hash2_nulladdr);
}

int udp_lib_hash(struct sock *sk)
{
	/* Binding inserts UDP sockets; nothing else may. */
	BUG();
	return 0;
}
EXPORT_SYMBOL(udp_lib_hash);

void udp_lib_unhash(struct sock *sk)
{
	struct udp_table *udptable = sk->sk_prot->h ? (struct udp_table *)sk->sk_prot->h : &udp_table;

	if (!hlist_unhashed(&sk->sk_node)) {
		struct udp_hslot *hslot = udp_hashslot(udptable, sock_net(sk),
						       udp_sk(sk)->udp_port_hash);
		struct udp_hslot *hslot2 = udp_hashslot2(udptable, udp_sk(sk)->udp_portaddr_hash);

		spin_lock_bh(&hslot->lock);
		if (rcu_access_pointer(sk->sk_reuseport_cb))
			reuseport_detach_sock(sk);
		if (!hlist_unhashed(&sk->sk_node)) {
			hlist_del_init_rcu(&sk->sk_node);
			__sock_put(sk);
			hslot->count--;
			inet_sk(sk)->inet_num = 0;
			sock_prot_inuse_add(sock_net(sk), sk->sk_prot, -1);

			spin_lock(&hslot2->lock);
			hlist_del_init_rcu(&udp_sk(sk)->udp_portaddr_node);
			hslot2->count--;
			spin_unlock(&hslot2->lock);
		}
		spin_unlock_bh(&hslot->lock);
	}
}
EXPORT_SYMBOL(udp_lib_unhash);

void udp_lib_rehash(struct sock *sk, u16 newhash)
{
	struct udp_table *udptable = sk->sk_prot->h ? (struct udp_table *)sk->sk_prot->h : &udp_table;

	if (!hlist_unhashed(&sk->sk_node)) {
		struct udp_hslot *hslot, *hslot2, *nhslot2;

		hslot2 = udp_hashslot2(udptable, udp_sk(sk)->udp_portaddr_hash);
		nhslot2 = udp_hashslot2(udptable, newhash);
		udp_sk(sk)->udp_portaddr_hash = newhash;
		if (hslot2 != nhslot2 || rcu_access_pointer(sk->sk_reuseport_cb)) {
			hslot = udp_hashslot(udptable, sock_net(sk), udp_sk(sk)->udp_port_hash);
			spin_lock_bh(&hslot->lock);
			/* The group was formed for the old address. */
			if (rcu_access_pointer(sk->sk_reuseport_cb))
				reuseport_detach_sock(sk);
			if (hslot2 != nhslot2) {
				spin_lock(&hslot2->lock);
				hlist_del_init_rcu(&udp_sk(sk)->udp_portaddr_node);
				hslot2->count--;
				spin_unlock(&hslot2->lock);

				spin_lock(&nhslot2->lock);
				hlist_add_head_rcu(&udp_sk(sk)->udp_portaddr_node, &nhslot2->head);
				nhslot2->count++;
				spin_unlock(&nhslot2->lock);
			}
			spin_unlock_bh(&hslot->lock);
		}
	}
}
EXPORT_SYMBOL(udp_lib_rehash);

void udp_v4_rehash(struct sock *sk)
{
	u16 new_hash = (u16)udp4_portaddr_hash(sock_net(sk), inet_sk(sk)->inet_rcv_saddr,
					       inet_sk(sk)->inet_num);

	udp_lib_rehash(sk, new_hash);
}

void udp_lib_close(struct sock *sk, long timeout)
{
	sk_common_release(sk);
}
EXPORT_SYMBOL(udp_lib_close);

/* -------------------------------------------------------------- lookup */

static int compute_score(struct sock *sk, struct net *net, __be32 saddr, __be16 sport,
			 __be32 daddr, unsigned short hnum, int dif)
{
	struct inet_sock *inet;
	int score;

	if (!net_eq(sock_net(sk), net) || udp_sk(sk)->udp_port_hash != hnum || sk->sk_ipv6only)
		return -1;
	score = sk->sk_family == AF_INET ? 2 : 1;
	inet = inet_sk(sk);
	if (inet->inet_rcv_saddr) {
		if (inet->inet_rcv_saddr != daddr)
			return -1;
		score += 4;
	}
	if (inet->inet_daddr) {
		if (inet->inet_daddr != saddr)
			return -1;
		score += 4;
	}
	if (inet->inet_dport) {
		if (inet->inet_dport != sport)
			return -1;
		score += 4;
	}
	if (sk->sk_bound_dev_if) {
		if (sk->sk_bound_dev_if != dif)
			return -1;
		score += 4;
	}
	if (READ_ONCE(sk->sk_incoming_cpu) == raw_smp_processor_id())
		score++;
	return score;
}

static u32 udp_hashrnd_secret;
static int udp_hashrnd_ready;

u32 udp_flow_hashrnd(void)
{
	/* Drawn once; racing first users may both draw, the first stored
	 * value wins and stays. */
	if (!__atomic_load_n(&udp_hashrnd_ready, __ATOMIC_ACQUIRE)) {
		u32 rnd;
		int expected = 0;

		get_random_bytes(&rnd, sizeof(rnd));
		if (__atomic_compare_exchange_n(&udp_hashrnd_ready, &expected, 1, false,
						__ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
			__atomic_store_n(&udp_hashrnd_secret, rnd, __ATOMIC_RELEASE);
			__atomic_store_n(&udp_hashrnd_ready, 2, __ATOMIC_RELEASE);
		}
	}
	while (__atomic_load_n(&udp_hashrnd_ready, __ATOMIC_ACQUIRE) != 2)
		cpu_relax();
	return __atomic_load_n(&udp_hashrnd_secret, __ATOMIC_RELAXED);
}
EXPORT_SYMBOL(udp_flow_hashrnd);

static u32 udp_ehashfn(const struct net *net, __be32 laddr, unsigned short lport, __be32 faddr,
		       __be16 fport)
{
	u32 words[3] = { (u32)laddr, (u32)faddr, ((u32)lport << 16) | (u32)ntohs(fport) };

	return jhash2(words, 3, udp_flow_hashrnd() + udp_net_mix(net));
}

struct udp_best {
	struct sock *result;
	int badness;
	int matches;
	u32 hash;
};

/* Weighs one candidate; true when a port-sharing group picked the socket,
 * which then ends the search. */
static bool udp_consider(struct udp_best *b, struct sock *sk, struct net *net, __be32 saddr,
			 __be16 sport, __be32 daddr, unsigned short hnum, int dif,
			 struct sk_buff *skb)
{
	int score = compute_score(sk, net, saddr, sport, daddr, hnum, dif);

	if (score > b->badness) {
		if (sk->sk_reuseport) {
			b->hash = udp_ehashfn(net, daddr, hnum, saddr, sport);
			struct sock *chosen =
				reuseport_select_sock(sk, b->hash, skb, sizeof(struct udphdr));
			if (chosen) {
				b->result = chosen;
				return true;
			}
			b->matches = 1;
		}
		b->result = sk;
		b->badness = score;
	} else if (score == b->badness && b->result && b->result->sk_reuseport) {
		b->matches++;
		if ((((u64)b->hash * (u32)b->matches) >> 32) == 0)
			b->result = sk;
		b->hash = b->hash * 1664525 + 1013904223;
	}
	return false;
}

static struct sock *udp4_lib_lookup2(struct net *net, __be32 saddr, __be16 sport, __be32 daddr,
				     unsigned int hnum, int dif, struct udp_hslot *hslot2,
				     struct sk_buff *skb)
{
	struct udp_best b = { nullptr, 0, 0, 0 };

	for (struct hlist_node *node = rcu_dereference(hslot2->head.first); node;
	     node = rcu_dereference(node->next)) {
		if (udp_consider(&b, udp_sk_from_portaddr(node), net, saddr, sport, daddr,
				 (unsigned short)hnum, dif, skb))
			return b.result;
	}
	return b.result;
}

struct sock *__udp4_lib_lookup(struct net *net, __be32 saddr, __be16 sport, __be32 daddr,
			       __be16 dport, int dif, struct udp_table *udptable,
			       struct sk_buff *skb)
{
	unsigned short hnum = ntohs(dport);
	unsigned int hash2, slot2, slot = udp_hashfn(net, hnum, udptable->mask);
	struct udp_hslot *hslot2, *hslot = &udptable->hash[slot];
	struct udp_best b = { nullptr, 0, 0, 0 };
	struct sock *sk;

	if (hslot->count > UDP_CHAIN_SHORT) {
		struct sock *result;

		hash2 = udp4_portaddr_hash(net, daddr, hnum);
		slot2 = hash2 & udptable->mask;
		hslot2 = &udptable->hash2[slot2];
		if (hslot->count < hslot2->count)
			goto begin;
		result = udp4_lib_lookup2(net, saddr, sport, daddr, hnum, dif, hslot2, skb);
		if (!result) {
			unsigned int old_slot2 = slot2;

			hash2 = udp4_portaddr_hash(net, htonl(INADDR_ANY), hnum);
			slot2 = hash2 & udptable->mask;
			if (slot2 == old_slot2)
				return result;
			hslot2 = &udptable->hash2[slot2];
			if (hslot->count < hslot2->count)
				goto begin;
			result = udp4_lib_lookup2(net, saddr, sport, daddr, hnum, dif, hslot2,
						  skb);
		}
		return result;
	}
begin:
	hlist_for_each_entry_rcu(sk, &hslot->head, sk_node) {
		if (udp_consider(&b, sk, net, saddr, sport, daddr, hnum, dif, skb))
			return b.result;
	}
	return b.result;
}
EXPORT_SYMBOL(__udp4_lib_lookup);

static int udp_input_iif(const struct sk_buff *skb)
{
	struct rtable *rt = skb_rtable(skb);

	if (rt && rt->rt_iif)
		return rt->rt_iif;
	return skb->skb_iif;
}

struct sock *udp4_lib_lookup_skb(struct sk_buff *skb, __be16 sport, __be16 dport)
{
	const struct iphdr *iph = ip_hdr(skb);

	return __udp4_lib_lookup(dev_net(skb->dev), iph->saddr, sport, iph->daddr, dport,
				 udp_input_iif(skb), &udp_table, skb);
}
EXPORT_SYMBOL(udp4_lib_lookup_skb);

struct sock *udp4_lib_lookup(struct net *net, __be32 saddr, __be16 sport, __be32 daddr,
			     __be16 dport, int dif)
{
	struct sock *sk;

	rcu_read_lock();
	sk = __udp4_lib_lookup(net, saddr, sport, daddr, dport, dif, &udp_table, nullptr);
	if (sk && !sk->sk_refcnt.inc_not_zero())
		sk = nullptr;
	rcu_read_unlock();
	return sk;
}
EXPORT_SYMBOL(udp4_lib_lookup);

/* ------------------------------------------------------- early demux */

static bool udp_mc_sk_match(struct sock *sk, struct net *net, __be16 loc_port, __be32 loc_addr,
			    __be16 rmt_port, __be32 rmt_addr, int dif, unsigned short hnum)
{
	struct inet_sock *inet = inet_sk(sk);

	if (!net_eq(sock_net(sk), net) || udp_sk(sk)->udp_port_hash != hnum ||
	    (inet->inet_daddr && inet->inet_daddr != rmt_addr) ||
	    (inet->inet_dport != rmt_port && inet->inet_dport) ||
	    (inet->inet_rcv_saddr && inet->inet_rcv_saddr != loc_addr) || sk->sk_ipv6only ||
	    (sk->sk_bound_dev_if && sk->sk_bound_dev_if != dif))
		return false;
	return ip_mc_sf_allow(sk, loc_addr, rmt_addr, dif) != 0;
}

/* The one socket of a multicast or broadcast datagram, or null when none
 * or several match. */
static struct sock *__udp4_lib_mcast_demux_lookup(struct net *net, __be16 loc_port,
						  __be32 loc_addr, __be16 rmt_port,
						  __be32 rmt_addr, int dif)
{
	struct sock *sk, *result = nullptr;
	unsigned short hnum = ntohs(loc_port);
	struct udp_hslot *hslot = udp_hashslot(&udp_table, net, hnum);

	if (hslot->count > UDP_CHAIN_SHORT)
		return nullptr;
	hlist_for_each_entry_rcu(sk, &hslot->head, sk_node) {
		if (udp_mc_sk_match(sk, net, loc_port, loc_addr, rmt_port, rmt_addr, dif, hnum)) {
			if (result)
				return nullptr;
			result = sk;
		}
	}
	return result;
}

/* The first socket of the exact address-and-port slot, if it is bound and
 * connected exactly as the datagram says. */
static struct sock *__udp4_lib_demux_lookup(struct net *net, __be16 loc_port, __be32 loc_addr,
					    __be16 rmt_port, __be32 rmt_addr, int dif)
{
	unsigned short hnum = ntohs(loc_port);
	unsigned int hash2 = udp4_portaddr_hash(net, loc_addr, hnum);
	struct udp_hslot *hslot2 = udp_hashslot2(&udp_table, hash2);
	struct hlist_node *node = rcu_dereference(hslot2->head.first);
	struct sock *sk;

	if (!node)
		return nullptr;
	sk = udp_sk_from_portaddr(node);
	if (net_eq(sock_net(sk), net) && inet_sk(sk)->inet_daddr == rmt_addr &&
	    inet_sk(sk)->inet_rcv_saddr == loc_addr && inet_sk(sk)->inet_dport == rmt_port &&
	    inet_sk(sk)->inet_num == hnum && !sk->sk_ipv6only &&
	    (!sk->sk_bound_dev_if || sk->sk_bound_dev_if == dif))
		return sk;
	return nullptr;
}

void udp_v4_early_demux(struct sk_buff *skb)
{
	struct net *net = dev_net(skb->dev);
	const struct iphdr *iph;
	const struct udphdr *uh;
	struct sock *sk = nullptr;
	int dif = skb->dev->ifindex;
	int ours;

	if (!pskb_may_pull(skb, skb_transport_offset(skb) + sizeof(struct udphdr)))
		return;
	iph = ip_hdr(skb);
	uh = udp_hdr(skb);

	if (skb->pkt_type == PACKET_BROADCAST || skb->pkt_type == PACKET_MULTICAST) {
		struct in_device *in_dev = __in_dev_get_rcu(skb->dev);

		if (!in_dev)
			return;
		if (skb->pkt_type == PACKET_MULTICAST) {
			ours = ip_check_mc_rcu(in_dev, iph->daddr, iph->saddr, iph->protocol);
			if (!ours)
				return;
		}
		sk = __udp4_lib_mcast_demux_lookup(net, uh->dest, iph->daddr, uh->source,
						   iph->saddr, dif);
	} else if (skb->pkt_type == PACKET_HOST) {
		sk = __udp4_lib_demux_lookup(net, uh->dest, iph->daddr, uh->source, iph->saddr,
					     dif);
	}
	if (!sk || !sk->sk_refcnt.inc_not_zero())
		return;
	skb->sk = sk;
	skb->destructor = sock_edemux;
}

KOVRA_END_DECLS
