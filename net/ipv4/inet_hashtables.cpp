/* The connection tables of TCP.
 *
 * Every received segment looks its socket up here without a lock: the
 * established chains end in markers that carry the bucket number, so a
 * reader that followed an entry into another chain (the entry was freed
 * and reused meanwhile; the socket caches reuse objects at once and free
 * them only after a grace period) notices and starts again.  Writers hold
 * the bucket's spin lock with softirqs off, because the receive softirq
 * inserts and removes entries too; a bind bucket's lock is taken before
 * an established lock. */
#include <kovra/inet_hashtables.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/inet_timewait_sock.h>
#include <kovra/request_sock.h>
#include <kovra/tcp.h>
#include <kovra/udp.h>
#include <kovra/rculist.h>
#include <kovra/net_namespace.h>
#include <kovra/sock_reuseport.h>
#include <kovra/secure_seq.h>
#include <kovra/percpu_counter.h>
#include <kovra/snmp.h>
#include <kovra/jhash.h>
#include <kovra/random.h>
#include <kovra/slab.h>
#include <kovra/vmalloc.h>
#include <kovra/mm_util.h>
#include <kovra/cpumask.h>
#include <kovra/bottom_half.h>
#include <kovra/sched.h>
#include <kovra/bug.h>
#include <kovra/byteorder.h>
#include <kovra/export.h>
#include <asm/special_insns.h>

KOVRA_BEGIN_DECLS

struct inet_hashinfo tcp_hashinfo;
EXPORT_SYMBOL(tcp_hashinfo);

/* ---- hashing ---- */

/* A 32-bit secret drawn on first use; racing first users may both draw,
 * the first stored value wins and stays. */
static u32 hash_secret(u32 *secret, int *ready)
{
	if (__atomic_load_n(ready, __ATOMIC_ACQUIRE) != 2) {
		u32 rnd;
		int expected = 0;

		get_random_bytes(&rnd, sizeof(rnd));
		if (__atomic_compare_exchange_n(ready, &expected, 1, false, __ATOMIC_ACQ_REL,
						__ATOMIC_ACQUIRE)) {
			__atomic_store_n(secret, rnd, __ATOMIC_RELEASE);
			__atomic_store_n(ready, 2, __ATOMIC_RELEASE);
		}
		while (__atomic_load_n(ready, __ATOMIC_ACQUIRE) != 2)
			cpu_relax();
	}
	return __atomic_load_n(secret, __ATOMIC_RELAXED);
}

static u32 inet_ehash_secret;
static int inet_ehash_secret_ready;
static u32 inet6_ehash_secret;
static int inet6_ehash_secret_ready;
static u32 ipv6_hash_secret;
static int ipv6_hash_secret_ready;

u32 inet_ehashfn(const struct net *net, const __be32 laddr, const u16 lport, const __be32 faddr,
		 const __be16 fport)
{
	return jhash_3words((u32)laddr, (u32)faddr, ((u32)lport << 16) | (u32)(u16)fport,
			    hash_secret(&inet_ehash_secret, &inet_ehash_secret_ready) +
				    net_hash_mix(net));
}
EXPORT_SYMBOL(inet_ehashfn);

static const u32 *addr6_words(const struct in6_addr *a)
{
	return (const u32 *)a;
}

u32 inet6_ehashfn(const struct net *net, const struct in6_addr *laddr, const u16 lport,
		  const struct in6_addr *faddr, const __be16 fport)
{
	const u32 *f = addr6_words(faddr);
	u32 lhash = addr6_words(laddr)[3];
	u32 fhash = jhash_3words(f[0] ^ f[1], f[2], f[3],
				 hash_secret(&ipv6_hash_secret, &ipv6_hash_secret_ready));

	return jhash_3words(lhash, fhash, ((u32)lport << 16) | (u32)(u16)fport,
			    hash_secret(&inet6_ehash_secret, &inet6_ehash_secret_ready) +
				    net_hash_mix(net));
}
EXPORT_SYMBOL(inet6_ehashfn);

static bool addr6_v4mapped(const u8 *a)
{
	const u32 *w = (const u32 *)a;

	return w[0] == 0 && w[1] == 0 && w[2] == htonl(0x0000ffff);
}

u32 sk_ehashfn(const struct sock *sk)
{
	if (sk->sk_family == AF_INET6 && !addr6_v4mapped(sk->sk_v6_daddr))
		return inet6_ehashfn(sock_net(sk), (const struct in6_addr *)sk->sk_v6_rcv_saddr,
				     sk->sk_num, (const struct in6_addr *)sk->sk_v6_daddr,
				     sk->sk_dport);
	return inet_ehashfn(sock_net(sk), sk->sk_rcv_saddr, sk->sk_num, sk->sk_daddr,
			    sk->sk_dport);
}

static u32 inet_sk_listen_hashfn(const struct sock *sk)
{
	return inet_lhashfn(sock_net(sk), sk->sk_num);
}

void inet_hashinfo_init(struct inet_hashinfo *h)
{
	for (int i = 0; i < INET_LHTABLE_SIZE; i++) {
		spin_lock_init(&h->listening_hash[i].lock);
		INIT_HLIST_HEAD(&h->listening_hash[i].head);
	}
}
EXPORT_SYMBOL_GPL(inet_hashinfo_init);

static unsigned int round_up_pow2(unsigned int n)
{
	unsigned int p = 1;

	while (p < n)
		p <<= 1;
	return p;
}

int inet_ehash_locks_alloc(struct inet_hashinfo *hashinfo)
{
	/* About two cache lines of locks per CPU, so writers rarely meet. */
	unsigned int nblocks = round_up_pow2(32 * num_possible_cpus());
	size_t size;

	if (nblocks > hashinfo->ehash_mask + 1)
		nblocks = hashinfo->ehash_mask + 1;
	size = nblocks * sizeof(spinlock_t);
	hashinfo->ehash_locks = (spinlock_t *)kmalloc(size, GFP_KERNEL | __GFP_NOWARN);
	if (!hashinfo->ehash_locks)
		hashinfo->ehash_locks = (spinlock_t *)vmalloc(size);
	if (!hashinfo->ehash_locks)
		return -ENOMEM;
	for (unsigned int i = 0; i < nblocks; i++)
		spin_lock_init(&hashinfo->ehash_locks[i]);
	hashinfo->ehash_locks_mask = nblocks - 1;
	return 0;
}
EXPORT_SYMBOL_GPL(inet_ehash_locks_alloc);

/* ---- reference release ---- */

void reqsk_free(struct request_sock *req)
{
	/* Freeing with references left means someone still points here. */
	WARN_ON_ONCE(req->rsk_refcnt.read() != 0);
	if (req->rsk_ops->destructor)
		req->rsk_ops->destructor(req);
	if (req->rsk_listener)
		sock_put(req->rsk_listener);
	kfree(req->saved_syn);
	kmem_cache_free(req->rsk_ops->slab, req);
}
EXPORT_SYMBOL(reqsk_free);

void sock_gen_put(struct sock *sk)
{
	if (!sk->sk_refcnt.dec_and_test())
		return;
	if (sk->sk_state == TCP_TIME_WAIT)
		inet_twsk_free(inet_twsk(sk));
	else if (sk->sk_state == TCP_NEW_SYN_RECV)
		reqsk_free(inet_reqsk(sk));
	else
		sk_free(sk);
}
EXPORT_SYMBOL_GPL(sock_gen_put);

/* ---- lookups ---- */

static inline bool inet_match(const struct sock *sk, const struct net *net, u64 acookie,
			      u32 ports, int dif)
{
	return sk->sk_portpair == ports && sk->sk_addrpair == acookie &&
	       (!sk->sk_bound_dev_if || sk->sk_bound_dev_if == dif) && net_eq(sock_net(sk), net);
}

struct sock *__inet_lookup_established(struct net *net, struct inet_hashinfo *hashinfo,
				       const __be32 saddr, const __be16 sport, const __be32 daddr,
				       const u16 hnum, const int dif)
{
	const u32 ports = inet_combine_ports(sport, hnum);
	const u64 acookie = inet_addr_cookie(saddr, daddr);
	unsigned int hash = inet_ehashfn(net, daddr, hnum, saddr, sport);

	return inet_ehash_lookup_rcu(hashinfo, hash, [&](const struct sock *sk) {
		return inet_match(sk, net, acookie, ports, dif);
	});
}
EXPORT_SYMBOL_GPL(__inet_lookup_established);

/* The packet came in through a slave of an L3 master device and the
 * namespace does not let unbound listeners take such packets.  The
 * receive path has moved the IPv4 control block into TCP's by now. */
static bool inet_exact_dif_match(struct net *net, struct sk_buff *skb)
{
	return !net->ipv4.sysctl_tcp_l3mdev_accept && skb &&
	       (TCP_SKB_CB(skb)->header.h4.flags & IPSKB_L3SLAVE);
}

static int listener_score(struct sock *sk, struct net *net, const unsigned short hnum,
			  const __be32 daddr, const int dif, bool exact_dif)
{
	int score;

	if (!net_eq(sock_net(sk), net) || sk->sk_num != hnum)
		return -1;
	/* An IPv6-only listener never takes an IPv4 segment. */
	if (sk->sk_family == AF_INET6 && sk->sk_ipv6only)
		return -1;
	score = sk->sk_family == AF_INET ? 2 : 1;
	if (sk->sk_rcv_saddr) {
		if (sk->sk_rcv_saddr != daddr)
			return -1;
		score += 4;
	}
	if (sk->sk_bound_dev_if || exact_dif) {
		if (sk->sk_bound_dev_if != dif)
			return -1;
		score += 4;
	}
	if (READ_ONCE(sk->sk_incoming_cpu) == (int)raw_smp_processor_id())
		score++;
	return score;
}

struct sock *__inet_lookup_listener(struct net *net, struct inet_hashinfo *hashinfo,
				    struct sk_buff *skb, int doff, const __be32 saddr,
				    const __be16 sport, const __be32 daddr, const unsigned short hnum,
				    const int dif)
{
	struct inet_listen_hashbucket *ilb = &hashinfo->listening_hash[inet_lhashfn(net, hnum)];
	bool exact_dif = inet_exact_dif_match(net, skb);

	return inet_lhash_lookup_rcu(
		ilb, skb, doff,
		[&](struct sock *sk) { return listener_score(sk, net, hnum, daddr, dif, exact_dif); },
		[&] { return inet_ehashfn(net, daddr, hnum, saddr, sport); });
}
EXPORT_SYMBOL_GPL(__inet_lookup_listener);

/* ---- insertion and removal ---- */

/* Published fully linked, at the end of the chain. */
static void hlist_add_tail_rcu(struct hlist_node *n, struct hlist_head *h)
{
	struct hlist_node *i, *last = nullptr;

	for (i = h->first; i; i = i->next)
		last = i;
	if (last)
		hlist_add_behind_rcu(n, last);
	else
		hlist_add_head_rcu(n, h);
}

static bool sk_unhashed(const struct sock *sk)
{
	return hlist_unhashed(&sk->sk_node);
}

static bool sk_nulls_del_node_init_rcu(struct sock *sk)
{
	if (hlist_nulls_unhashed(&sk->sk_nulls_node))
		return false;
	hlist_nulls_del_init_rcu(&sk->sk_nulls_node);
	return true;
}

/* Links sk into an established chain: IPv6 port-sharing sockets go last,
 * so that IPv4 ones of a group are found first. */
static void sk_nulls_link(struct sock *sk, struct hlist_nulls_head *list)
{
	if (sk->sk_reuseport && sk->sk_family == AF_INET6)
		hlist_nulls_add_tail_rcu(&sk->sk_nulls_node, list);
	else
		hlist_nulls_add_head_rcu(&sk->sk_nulls_node, list);
}

bool inet_ehash_insert(struct sock *sk, struct sock *osk)
{
	struct inet_hashinfo *hashinfo = (struct inet_hashinfo *)sk->sk_prot->h;
	struct inet_ehash_bucket *head;
	spinlock_t *lock;
	bool ret = true;

	WARN_ON_ONCE(!sk_unhashed(sk));
	sk->sk_hash = sk_ehashfn(sk);
	head = inet_ehash_bucket(hashinfo, sk->sk_hash);
	lock = inet_ehash_lockp(hashinfo, sk->sk_hash);

	spin_lock(lock);
	if (osk) {
		WARN_ON_ONCE(sk->sk_hash != osk->sk_hash);
		/* The table's reference on the replaced entry goes with it. */
		ret = sk_nulls_del_node_init_rcu(osk);
		if (ret)
			__sock_put(osk);
	}
	if (ret)
		sk_nulls_link(sk, &head->chain);
	spin_unlock(lock);
	return ret;
}

bool inet_ehash_nolisten(struct sock *sk, struct sock *osk)
{
	bool ok = inet_ehash_insert(sk, osk);

	if (ok) {
		sock_prot_inuse_add(sock_net(sk), sk->sk_prot, 1);
	} else {
		/* The entry sk was to replace is gone: nobody will ever
		 * find sk, so it ends here. */
		percpu_counter_inc(sk->sk_prot->orphan_count);
		sk->sk_state = TCP_CLOSE;
		sock_set_flag(sk, SOCK_DEAD);
		inet_csk_destroy_sock(sk);
	}
	return ok;
}
EXPORT_SYMBOL_GPL(inet_ehash_nolisten);

static int inet_reuseport_add_sock(struct sock *sk, struct inet_listen_hashbucket *ilb,
				   int (*saddr_same)(const struct sock *sk1,
						     const struct sock *sk2,
						     bool match_wildcard))
{
	struct inet_bind_bucket *tb = inet_csk(sk)->icsk_bind_hash;
	kuid_t uid = sock_i_uid(sk);
	struct sock *sk2;

	hlist_for_each_entry(sk2, &ilb->head, sk_node) {
		if (sk2 != sk && sk2->sk_family == sk->sk_family &&
		    sk2->sk_ipv6only == sk->sk_ipv6only &&
		    sk2->sk_bound_dev_if == sk->sk_bound_dev_if &&
		    inet_csk(sk2)->icsk_bind_hash == tb && sk2->sk_reuseport &&
		    uid_eq(uid, sock_i_uid(sk2)) && saddr_same(sk, sk2, false))
			return reuseport_add_sock(sk, sk2);
	}

	/* A socket option may have made the group already. */
	if (!rcu_access_pointer(sk->sk_reuseport_cb))
		return reuseport_alloc(sk);
	return 0;
}

int __inet_hash(struct sock *sk, struct sock *osk,
		int (*saddr_same)(const struct sock *sk1, const struct sock *sk2,
				  bool match_wildcard))
{
	struct inet_hashinfo *hashinfo = (struct inet_hashinfo *)sk->sk_prot->h;
	struct inet_listen_hashbucket *ilb;
	int err = 0;

	if (sk->sk_state != TCP_LISTEN) {
		inet_ehash_nolisten(sk, osk);
		return 0;
	}
	WARN_ON(!sk_unhashed(sk));
	ilb = &hashinfo->listening_hash[inet_sk_listen_hashfn(sk)];

	spin_lock(&ilb->lock);
	if (sk->sk_reuseport) {
		err = inet_reuseport_add_sock(sk, ilb, saddr_same);
		if (err)
			goto unlock;
	}
	if (sk->sk_reuseport && sk->sk_family == AF_INET6)
		hlist_add_tail_rcu(&sk->sk_node, &ilb->head);
	else
		hlist_add_head_rcu(&sk->sk_node, &ilb->head);
	/* Receivers use listeners without a reference inside their read
	 * section, so one is freed only after a grace period. */
	sock_set_flag(sk, SOCK_RCU_FREE);
	sock_prot_inuse_add(sock_net(sk), sk->sk_prot, 1);
unlock:
	spin_unlock(&ilb->lock);
	return err;
}
EXPORT_SYMBOL(__inet_hash);

int inet_hash(struct sock *sk)
{
	int err = 0;

	if (sk->sk_state != TCP_CLOSE) {
		local_bh_disable();
		err = __inet_hash(sk, nullptr, ipv4_rcv_saddr_equal);
		local_bh_enable();
	}
	return err;
}
EXPORT_SYMBOL_GPL(inet_hash);

void inet_unhash(struct sock *sk)
{
	struct inet_hashinfo *hashinfo = (struct inet_hashinfo *)sk->sk_prot->h;
	bool listener = false;
	spinlock_t *lock;
	bool done;

	if (sk_unhashed(sk))
		return;
	if (sk->sk_state == TCP_LISTEN) {
		lock = &hashinfo->listening_hash[inet_sk_listen_hashfn(sk)].lock;
		listener = true;
	} else {
		lock = inet_ehash_lockp(hashinfo, sk->sk_hash);
	}
	spin_lock_bh(lock);
	if (rcu_access_pointer(sk->sk_reuseport_cb))
		reuseport_detach_sock(sk);
	if (listener) {
		done = !sk_unhashed(sk);
		hlist_del_init_rcu(&sk->sk_node);
	} else {
		done = sk_nulls_del_node_init_rcu(sk);
	}
	if (done)
		sock_prot_inuse_add(sock_net(sk), sk->sk_prot, -1);
	spin_unlock_bh(lock);
}
EXPORT_SYMBOL_GPL(inet_unhash);

/* ---- bind buckets ---- */

#define inet_bind_bucket_for_each(tb, head) hlist_for_each_entry(tb, head, node)

static struct inet_bind_hashbucket *inet_bind_head(struct inet_hashinfo *hinfo,
						   const struct net *net, unsigned short port)
{
	return &hinfo->bhash[inet_bhashfn(net, port, hinfo->bhash_size)];
}

struct inet_bind_bucket *inet_bind_bucket_create(struct kmem_cache *cachep, struct net *net,
						 struct inet_bind_hashbucket *head,
						 const unsigned short snum)
{
	struct inet_bind_bucket *tb =
		(struct inet_bind_bucket *)kmem_cache_alloc(cachep, GFP_ATOMIC);

	if (tb) {
		tb->ib_net = net;
		tb->port = snum;
		tb->fastreuse = 0;
		tb->fastreuseport = 0;
		tb->fastuid = kuid_t{ 0 };
		tb->num_owners = 0;
		INIT_HLIST_HEAD(&tb->owners);
		hlist_add_head(&tb->node, &head->chain);
	}
	return tb;
}

/* Only an empty bucket goes. */
void inet_bind_bucket_destroy(struct kmem_cache *cachep, struct inet_bind_bucket *tb)
{
	if (hlist_empty(&tb->owners)) {
		__hlist_del(&tb->node);
		kmem_cache_free(cachep, tb);
	}
}

void inet_bind_hash(struct sock *sk, struct inet_bind_bucket *tb, const unsigned short snum)
{
	sk->sk_num = snum;
	hlist_add_head(&sk->sk_bind_node, &tb->owners);
	tb->num_owners++;
	inet_csk(sk)->icsk_bind_hash = tb;
}

static void __inet_put_port(struct sock *sk)
{
	struct inet_hashinfo *hashinfo = (struct inet_hashinfo *)sk->sk_prot->h;
	struct inet_bind_hashbucket *head = inet_bind_head(hashinfo, sock_net(sk), sk->sk_num);
	struct inet_bind_bucket *tb;

	spin_lock(&head->lock);
	tb = inet_csk(sk)->icsk_bind_hash;
	if (tb) {
		__hlist_del(&sk->sk_bind_node);
		INIT_HLIST_NODE(&sk->sk_bind_node);
		tb->num_owners--;
		inet_csk(sk)->icsk_bind_hash = nullptr;
		sk->sk_num = 0;
		inet_bind_bucket_destroy(hashinfo->bind_bucket_cachep, tb);
	}
	spin_unlock(&head->lock);
}

void inet_put_port(struct sock *sk)
{
	local_bh_disable();
	__inet_put_port(sk);
	local_bh_enable();
}
EXPORT_SYMBOL(inet_put_port);

int __inet_inherit_port(const struct sock *sk, struct sock *child)
{
	struct inet_hashinfo *table = (struct inet_hashinfo *)sk->sk_prot->h;
	unsigned short port = child->sk_num;
	struct inet_bind_hashbucket *head = inet_bind_head(table, sock_net(sk), port);
	struct inet_bind_bucket *tb;

	spin_lock(&head->lock);
	tb = inet_csk(sk)->icsk_bind_hash;
	if (unlikely(!tb)) {
		spin_unlock(&head->lock);
		return -ENOENT;
	}
	if (tb->port != port) {
		/* The connection was redirected to a listener on another
		 * port: the child keeps the port it was addressed to. */
		inet_bind_bucket_for_each(tb, &head->chain) {
			if (net_eq(tb->ib_net, sock_net(sk)) && tb->port == port)
				break;
		}
		if (!tb) {
			tb = inet_bind_bucket_create(table->bind_bucket_cachep, sock_net(sk), head,
						     port);
			if (!tb) {
				spin_unlock(&head->lock);
				return -ENOMEM;
			}
		}
	}
	inet_bind_hash(child, tb, port);
	spin_unlock(&head->lock);
	return 0;
}
EXPORT_SYMBOL_GPL(__inet_inherit_port);

/* ---- active open ---- */

static int twsk_unique(struct sock *sk, struct sock *sktw, void *twp)
{
	const struct timewait_sock_ops *ops = sk->sk_prot->twsk_prot;

	if (ops && ops->twsk_unique)
		return ops->twsk_unique(sk, sktw, twp);
	return 0;
}

/* Whether sk's four-tuple with local port lport is free (or held only by
 * a TIME-WAIT socket that may hand it over); if so sk takes it in the
 * established table. */
int inet_ehash_claim(struct inet_timewait_death_row *death_row, struct sock *sk, u16 lport,
		     unsigned int hash, struct inet_timewait_sock **twp,
		     bool (*match)(const struct sock *sk2, const struct sock *sk, u32 ports))
{
	struct inet_hashinfo *hinfo = death_row->hashinfo;
	const u32 ports = inet_combine_ports(sk->sk_dport, lport);
	struct net *net = sock_net(sk);
	struct inet_ehash_bucket *head = inet_ehash_bucket(hinfo, hash);
	spinlock_t *lock = inet_ehash_lockp(hinfo, hash);
	struct inet_timewait_sock *tw = nullptr;
	struct hlist_nulls_node *node;
	struct sock *sk2;

	spin_lock(lock);
	hlist_nulls_for_each_entry(sk2, node, &head->chain, sk_nulls_node) {
		if (sk2->sk_hash != hash)
			continue;
		if (likely(match(sk2, sk, ports))) {
			if (sk2->sk_state == TCP_TIME_WAIT && twsk_unique(sk, sk2, twp)) {
				tw = inet_twsk(sk2);
				break;
			}
			spin_unlock(lock);
			return -EADDRNOTAVAIL;
		}
	}

	sk->sk_num = lport;
	inet_sk(sk)->inet_sport = htons(lport);
	sk->sk_hash = hash;
	WARN_ON(!sk_unhashed(sk));
	sk_nulls_link(sk, &head->chain);
	if (tw) {
		if (sk_nulls_del_node_init_rcu((struct sock *)tw))
			__sock_put((struct sock *)tw);
		__NET_INC_STATS(net, KOVRA_MIB_TIMEWAITRECYCLED);
	}
	spin_unlock(lock);
	sock_prot_inuse_add(net, sk->sk_prot, 1);

	if (twp)
		*twp = tw;
	else if (tw)
		inet_twsk_deschedule_put(tw);
	return 0;
}
EXPORT_SYMBOL_GPL(inet_ehash_claim);

static bool inet_tuple_match(const struct sock *sk2, const struct sock *sk, u32 ports)
{
	return inet_match(sk2, sock_net(sk), inet_addr_cookie(sk->sk_daddr, sk->sk_rcv_saddr), ports,
			  sk->sk_bound_dev_if);
}

static int __inet_check_established(struct inet_timewait_death_row *death_row, struct sock *sk,
				    u16 lport, struct inet_timewait_sock **twp)
{
	unsigned int hash = inet_ehashfn(sock_net(sk), sk->sk_rcv_saddr, lport, sk->sk_daddr,
					 sk->sk_dport);

	return inet_ehash_claim(death_row, sk, lport, hash, twp, inet_tuple_match);
}

int __inet_hash_connect(struct inet_timewait_death_row *death_row, struct sock *sk,
			u32 port_offset,
			int (*check_established)(struct inet_timewait_death_row *, struct sock *,
						 u16, struct inet_timewait_sock **))
{
	/* Shared by every connection: where the last search ended. */
	static u32 hint;
	struct inet_hashinfo *hinfo = death_row->hashinfo;
	struct inet_timewait_sock *tw = nullptr;
	struct inet_bind_hashbucket *head;
	int port = sk->sk_num;
	struct net *net = sock_net(sk);
	struct inet_bind_bucket *tb;
	u32 remaining, offset, i;
	int ret, low, high;

	if (port) {
		head = inet_bind_head(hinfo, net, (unsigned short)port);
		tb = inet_csk(sk)->icsk_bind_hash;
		spin_lock_bh(&head->lock);
		/* Sole owner of a port it bound: the tuple is its own. */
		if (tb && tb->owners.first == &sk->sk_bind_node && !sk->sk_bind_node.next) {
			inet_ehash_nolisten(sk, nullptr);
			spin_unlock_bh(&head->lock);
			return 0;
		}
		spin_unlock(&head->lock);
		/* Softirqs stay off across the check, as for the lock. */
		ret = check_established(death_row, sk, (u16)port, nullptr);
		local_bh_enable();
		return ret;
	}

	inet_get_local_port_range(net, &low, &high);
	high++; /* exclusive from here */
	if (high <= low)
		return -EADDRNOTAVAIL;
	remaining = (u32)(high - low);
	if (likely(remaining > 1))
		remaining &= ~1U;

	offset = (hint + port_offset) % remaining;
	/* The first pass tries the ports of low's parity; binding prefers
	 * the other one. */
	offset &= ~1U;
other_parity_scan:
	port = low + (int)offset;
	for (i = 0; i < remaining; i += 2, port += 2) {
		if (unlikely(port >= high))
			port -= (int)remaining;
		if (inet_is_local_reserved_port(net, port))
			continue;
		head = inet_bind_head(hinfo, net, (unsigned short)port);
		spin_lock_bh(&head->lock);

		inet_bind_bucket_for_each(tb, &head->chain) {
			if (net_eq(tb->ib_net, net) && tb->port == port) {
				/* A port some bind() holds is never shared
				 * with an active open. */
				if (tb->fastreuse >= 0 || tb->fastreuseport >= 0)
					goto next_port;
				WARN_ON(hlist_empty(&tb->owners));
				if (!check_established(death_row, sk, (u16)port, &tw))
					goto ok;
				goto next_port;
			}
		}

		tb = inet_bind_bucket_create(hinfo->bind_bucket_cachep, net, head,
					     (unsigned short)port);
		if (!tb) {
			spin_unlock_bh(&head->lock);
			return -ENOMEM;
		}
		tb->fastreuse = -1;
		tb->fastreuseport = -1;
		goto ok;
next_port:
		spin_unlock_bh(&head->lock);
		cond_resched();
	}

	offset++;
	if ((offset & 1) && remaining > 1)
		goto other_parity_scan;
	return -EADDRNOTAVAIL;

ok:
	hint += i + 2;
	inet_bind_hash(sk, tb, (unsigned short)port);
	if (sk_unhashed(sk)) {
		inet_sk(sk)->inet_sport = htons((u16)port);
		inet_ehash_nolisten(sk, (struct sock *)tw);
	}
	if (tw)
		inet_twsk_bind_unhash(tw, hinfo);
	spin_unlock(&head->lock);
	if (tw)
		inet_twsk_deschedule_put(tw);
	local_bh_enable();
	return 0;
}

int inet_hash_connect(struct inet_timewait_death_row *death_row, struct sock *sk)
{
	u32 port_offset = 0;

	if (!sk->sk_num)
		port_offset = secure_ipv4_port_ephemeral(sk->sk_rcv_saddr, sk->sk_daddr,
							 sk->sk_dport);
	return __inet_hash_connect(death_row, sk, port_offset, __inet_check_established);
}
EXPORT_SYMBOL_GPL(inet_hash_connect);

KOVRA_END_DECLS
