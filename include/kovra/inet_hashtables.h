/* The connection tables of TCP: the established table (connected,
 * request and TIME-WAIT sockets by four-tuple), the bind table (one
 * bucket per namespace and local port in use) and the listening table.
 * Readers walk them under RCU without locks; writers hold the bucket's
 * spin lock with softirqs off, a bind bucket's lock before an
 * established lock. */
#ifndef KOVRA_INET_HASHTABLES_H
#define KOVRA_INET_HASHTABLES_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/list_nulls.h>
#include <kovra/spinlock.h>
#include <kovra/cache.h>
#include <kovra/cred.h>
#include <kovra/sock.h>
#include <kovra/rculist.h>
#include <kovra/sock_reuseport.h>

struct sock;
struct net;
struct sk_buff;
struct kmem_cache;
struct in6_addr;
struct inet_timewait_sock;
struct inet_timewait_death_row;

struct inet_ehash_bucket {
	struct hlist_nulls_head chain;
};

/* One local port of one namespace.  fastreuse and fastreuseport are -1
 * for a bucket an active open made, 0 when some owner forbids sharing,
 * 1 when every owner allows it. */
struct inet_bind_bucket {
	struct net *ib_net;
	unsigned short port;
	signed char fastreuse;
	signed char fastreuseport;
	kuid_t fastuid;
	int num_owners;
	struct hlist_node node;
	struct hlist_head owners;	/* through skc_bind_node */
};

struct inet_bind_hashbucket {
	spinlock_t lock;
	struct hlist_head chain;
};

struct inet_listen_hashbucket {
	spinlock_t lock;
	struct hlist_head head;
};

#define INET_LHTABLE_SIZE	32	/* listening buckets, a power of two */

struct inet_hashinfo {
	struct inet_ehash_bucket *ehash;
	spinlock_t *ehash_locks;
	unsigned int ehash_mask;
	unsigned int ehash_locks_mask;
	struct inet_bind_hashbucket *bhash;
	unsigned int bhash_size;
	struct kmem_cache *bind_bucket_cachep;
	alignas(SMP_CACHE_BYTES) struct inet_listen_hashbucket listening_hash[INET_LHTABLE_SIZE];
};

static inline struct inet_ehash_bucket *inet_ehash_bucket(struct inet_hashinfo *hashinfo,
							  unsigned int hash)
{
	return &hashinfo->ehash[hash & hashinfo->ehash_mask];
}

static inline spinlock_t *inet_ehash_lockp(struct inet_hashinfo *hashinfo, unsigned int hash)
{
	return &hashinfo->ehash_locks[hash & hashinfo->ehash_locks_mask];
}

/* Makes equal tuples of different namespaces fall into different buckets. */
static inline u32 net_hash_mix(const struct net *net)
{
	return (u32)(((unsigned long)net) >> 6);
}

static inline u32 inet_bhashfn(const struct net *net, u16 lport, u32 bhash_size)
{
	return (lport + net_hash_mix(net)) & (bhash_size - 1);
}

static inline u32 inet_lhashfn(const struct net *net, unsigned short num)
{
	return (num + net_hash_mix(net)) & (INET_LHTABLE_SIZE - 1);
}

/* The local port and the peer's (network order) as one 32-bit word in
 * the layout of skc_portpair. */
static inline u32 inet_combine_ports(__be16 dport, u16 lport)
{
	return ((u32)lport << 16) | (u32)(u16)dport;
}

/* The peer and local addresses as one 64-bit word in the layout of
 * skc_addrpair. */
static inline u64 inet_addr_cookie(__be32 saddr, __be32 daddr)
{
	return ((u64)daddr << 32) | (u64)saddr;
}

KOVRA_BEGIN_DECLS
/* TCP's tables; sized and allocated by the TCP start-up. */
extern struct inet_hashinfo tcp_hashinfo;

/* Empty listening buckets. */
void inet_hashinfo_init(struct inet_hashinfo *h);
/* The striped locks of the established table (ehash_mask set): 0 or
 * -ENOMEM. */
int inet_ehash_locks_alloc(struct inet_hashinfo *hashinfo);

u32 inet_ehashfn(const struct net *net, const __be32 laddr, const u16 lport, const __be32 faddr,
		 const __be16 fport);
u32 inet6_ehashfn(const struct net *net, const struct in6_addr *laddr, const u16 lport,
		  const struct in6_addr *faddr, const __be16 fport);
u32 sk_ehashfn(const struct sock *sk);

/* Inside an RCU read section with softirqs off.  The established lookup
 * returns a referenced entry (full, request or TIME-WAIT socket); the
 * listener lookup returns a listener without a reference. */
struct sock *__inet_lookup_established(struct net *net, struct inet_hashinfo *hashinfo,
				       const __be32 saddr, const __be16 sport, const __be32 daddr,
				       const u16 hnum, const int dif);
struct sock *__inet_lookup_listener(struct net *net, struct inet_hashinfo *hashinfo,
				    struct sk_buff *skb, int doff, const __be32 saddr,
				    const __be16 sport, const __be32 daddr, const unsigned short hnum,
				    const int dif);

/* Established first, then listener; *refcounted tells whether the result
 * holds a reference the caller must drop. */
static inline struct sock *__inet_lookup(struct net *net, struct inet_hashinfo *hashinfo,
					 struct sk_buff *skb, int doff, const __be32 saddr,
					 const __be16 sport, const __be32 daddr, const __be16 dport,
					 const int dif, bool *refcounted)
{
	u16 hnum = (u16)((((u16)dport) >> 8) | (((u16)dport) << 8));
	struct sock *sk;

	*refcounted = true;
	sk = __inet_lookup_established(net, hashinfo, saddr, sport, daddr, hnum, dif);
	if (sk)
		return sk;
	*refcounted = false;
	return __inet_lookup_listener(net, hashinfo, skb, doff, saddr, sport, daddr, hnum, dif);
}

bool inet_ehash_insert(struct sock *sk, struct sock *osk);
bool inet_ehash_nolisten(struct sock *sk, struct sock *osk);
int __inet_hash(struct sock *sk, struct sock *osk,
		int (*saddr_same)(const struct sock *sk1, const struct sock *sk2,
				  bool match_wildcard));
int inet_hash(struct sock *sk);
void inet_unhash(struct sock *sk);

struct inet_bind_bucket *inet_bind_bucket_create(struct kmem_cache *cachep, struct net *net,
						 struct inet_bind_hashbucket *head,
						 const unsigned short snum);
void inet_bind_bucket_destroy(struct kmem_cache *cachep, struct inet_bind_bucket *tb);
void inet_bind_hash(struct sock *sk, struct inet_bind_bucket *tb, const unsigned short snum);
void inet_put_port(struct sock *sk);
int __inet_inherit_port(const struct sock *sk, struct sock *child);

int __inet_hash_connect(struct inet_timewait_death_row *death_row, struct sock *sk,
			u32 port_offset,
			int (*check_established)(struct inet_timewait_death_row *, struct sock *,
						 u16, struct inet_timewait_sock **));
int inet_hash_connect(struct inet_timewait_death_row *death_row, struct sock *sk);
/* The established-table check of either family once the tuple's hash is
 * known: match(sk2, sk, ports) tells whether entry sk2 holds sk's
 * four-tuple, ports being the pair with local port lport.  0 when sk took
 * the tuple (a TIME-WAIT holder it replaced in *twp, or put away when
 * twp is nullptr), -EADDRNOTAVAIL when it is taken. */
int inet_ehash_claim(struct inet_timewait_death_row *death_row, struct sock *sk, u16 lport,
		     unsigned int hash, struct inet_timewait_sock **twp,
		     bool (*match)(const struct sock *sk2, const struct sock *sk, u32 ports));

/* Drops a reference on a full, request or TIME-WAIT socket, freeing it
 * the way its kind is freed. */
void sock_gen_put(struct sock *sk);

extern "C++" {

/* The established walk of both families, inside an RCU read section:
 * the entry of hash's chain that match(sk) accepts, referenced, or
 * nullptr.  match must be cheap: it runs again after the reference is
 * taken, because the object may have been freed and reused for another
 * tuple between the match and the reference. */
template <typename Match>
static __always_inline struct sock *inet_ehash_lookup_rcu(struct inet_hashinfo *hashinfo,
							 unsigned int hash, Match match)
{
	unsigned int slot = hash & hashinfo->ehash_mask;
	struct inet_ehash_bucket *head = &hashinfo->ehash[slot];
	struct hlist_nulls_node *node;
	struct sock *sk;

begin:
	hlist_nulls_for_each_entry_rcu(sk, node, &head->chain, sk_nulls_node) {
		if (sk->sk_hash != hash)
			continue;
		if (likely(match(sk))) {
			/* A count of zero: the entry is on its way out. */
			if (unlikely(!sk->sk_refcnt.inc_not_zero()))
				return nullptr;
			if (unlikely(!match(sk))) {
				sock_gen_put(sk);
				goto begin;
			}
			return sk;
		}
	}
	/* Ended on another chain's marker: an entry moved under us. */
	if (get_nulls_value(node) != slot)
		goto begin;
	return nullptr;
}

static inline u32 next_pseudo_random32(u32 seed)
{
	return seed * 1664525 + 1013904223;
}

/* The listener walk of both families: the best-scoring listener of ilb,
 * without a reference.  score(sk) is -1 for a listener that does not
 * take the segment.  A port-sharing group picks its member by the flow's
 * hash, which flow_hash() computes only when a group is met; a group
 * without a selection program falls back to a pseudo-random pick among
 * the listeners of the best score, spread evenly by reservoir sampling. */
template <typename Score, typename FlowHash>
static __always_inline struct sock *inet_lhash_lookup_rcu(struct inet_listen_hashbucket *ilb,
							 struct sk_buff *skb, int doff,
							 Score score, FlowHash flow_hash)
{
	int sc, hiscore = 0, matches = 0, reuseport = 0;
	struct sock *sk, *result = nullptr;
	u32 phash = 0;

	hlist_for_each_entry_rcu(sk, &ilb->head, sk_node) {
		sc = score(sk);
		if (sc > hiscore) {
			reuseport = sk->sk_reuseport;
			if (reuseport) {
				struct sock *chosen;

				phash = flow_hash();
				chosen = reuseport_select_sock(sk, phash, skb, doff);
				if (chosen)
					return chosen;
				matches = 1;
			}
			result = sk;
			hiscore = sc;
		} else if (sc == hiscore && reuseport) {
			matches++;
			if ((u32)(((u64)phash * (u32)matches) >> 32) == 0)
				result = sk;
			phash = next_pseudo_random32(phash);
		}
	}
	return result;
}

} /* extern "C++" */
KOVRA_END_DECLS

#endif
