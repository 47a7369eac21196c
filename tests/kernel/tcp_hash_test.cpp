/* TCP's connection tables with hand-hashed sockets in a private set of
 * tables: which listener a segment reaches, the established lookup and
 * its reference rules, replacing an entry that is already gone, and the
 * port choice of an active open. */
#include <kovra/kselftest.h>
#include <kovra/kernel.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/percpu_counter.h>
#include <kovra/seqlock.h>
#include <kovra/net_namespace.h>
#include <kovra/byteorder.h>
#include <kovra/net_utils.h>
#include <kovra/errno.h>
#include <kovra/tcp.h>
#include <kovra/udp.h>
#include <kovra/inet_hashtables.h>
#include <kovra/inet_connection_sock.h>

#define KT_EBUCKETS 16
#define KT_BBUCKETS 16

static struct inet_ehash_bucket kt_ehash[KT_EBUCKETS];
static spinlock_t kt_elocks[4];
static struct inet_bind_hashbucket kt_bhash[KT_BBUCKETS];
static struct inet_hashinfo kt_hinfo;
static struct percpu_counter kt_orphans;
static struct proto kt_prot;

static bool kt_tables_init(void)
{
	memset(&kt_hinfo, 0, sizeof(kt_hinfo));
	for (int i = 0; i < KT_EBUCKETS; i++)
		INIT_HLIST_NULLS_HEAD(&kt_ehash[i].chain, i);
	for (int i = 0; i < 4; i++)
		spin_lock_init(&kt_elocks[i]);
	for (int i = 0; i < KT_BBUCKETS; i++) {
		spin_lock_init(&kt_bhash[i].lock);
		INIT_HLIST_HEAD(&kt_bhash[i].chain);
	}
	kt_hinfo.ehash = kt_ehash;
	kt_hinfo.ehash_mask = KT_EBUCKETS - 1;
	kt_hinfo.ehash_locks = kt_elocks;
	kt_hinfo.ehash_locks_mask = 3;
	kt_hinfo.bhash = kt_bhash;
	kt_hinfo.bhash_size = KT_BBUCKETS;
	kt_hinfo.bind_bucket_cachep =
		kmem_cache_create("kt_tcp_bind_bucket", sizeof(struct inet_bind_bucket), 0, 0, nullptr);
	if (!kt_hinfo.bind_bucket_cachep)
		return false;
	inet_hashinfo_init(&kt_hinfo);

	memset(&kt_prot, 0, sizeof(kt_prot));
	kt_prot.h = &kt_hinfo;
	kt_prot.unhash = inet_unhash;
	kt_prot.orphan_count = &kt_orphans;
	/* The shared overflow slot: no real protocol's count moves. */
	kt_prot.inuse_idx = PROTO_INUSE_NR - 1;
	if (percpu_counter_init(&kt_orphans, 0, GFP_KERNEL)) {
		kmem_cache_destroy(kt_hinfo.bind_bucket_cachep);
		return false;
	}
	return true;
}

static void kt_tables_exit(void)
{
	percpu_counter_destroy(&kt_orphans);
	kmem_cache_destroy(kt_hinfo.bind_bucket_cachep);
}

/* A socket that never leaves this file: one reference, no CPU affinity
 * (so that no score gets the CPU point). */
static struct sock *kt_sock(int family, int state, const char *laddr, u16 lport)
{
	struct sock *sk = (struct sock *)kzalloc(sizeof(struct tcp_sock), GFP_KERNEL);

	if (!sk)
		return nullptr;
	sk->sk_family = (unsigned short)family;
	sk->sk_state = (unsigned char)state;
	sk->sk_prot = &kt_prot;
	sk->sk_net = &init_net;
	sk->sk_refcnt.set(1);
	sk->sk_incoming_cpu = -1;
	sk->sk_rcv_saddr = laddr ? in_aton(laddr) : 0;
	sk->sk_num = lport;
	return sk;
}

static __be32 kt_ip(const char *s)
{
	return in_aton(s);
}

static struct sock *kt_listener(void)
{
	return __inet_lookup_listener(&init_net, &kt_hinfo, nullptr, 0, kt_ip("10.0.0.9"),
				      htons(5555), kt_ip("10.0.0.1"), 80, 0);
}

KSELFTEST(tcp_hash_listener_scores)
{
	struct sock *any4, *bound4, *dual6, *only6;

	if (!KT_EXPECT(kt_tables_init()))
		return;
	any4 = kt_sock(AF_INET, TCP_LISTEN, nullptr, 80);
	bound4 = kt_sock(AF_INET, TCP_LISTEN, "10.0.0.1", 80);
	dual6 = kt_sock(AF_INET6, TCP_LISTEN, nullptr, 80);
	only6 = kt_sock(AF_INET6, TCP_LISTEN, nullptr, 80);
	if (!KT_EXPECT(any4 && bound4 && dual6 && only6))
		goto out;
	only6->sk_ipv6only = 1;

	/* A v6-only listener never takes an IPv4 segment. */
	KT_EXPECT_EQ(__inet_hash(only6, nullptr, ipv4_rcv_saddr_equal), 0);
	KT_EXPECT(kt_listener() == nullptr);

	/* A dual-stack listener does (1), an IPv4 wildcard beats it (2)
	 * whichever comes first in the chain. */
	KT_EXPECT_EQ(__inet_hash(dual6, nullptr, ipv4_rcv_saddr_equal), 0);
	KT_EXPECT(kt_listener() == dual6);
	KT_EXPECT_EQ(__inet_hash(any4, nullptr, ipv4_rcv_saddr_equal), 0);
	KT_EXPECT(kt_listener() == any4);
	KT_EXPECT(sock_flag(any4, SOCK_RCU_FREE));

	/* Bound to the destination: 6 against 2. */
	KT_EXPECT_EQ(__inet_hash(bound4, nullptr, ipv4_rcv_saddr_equal), 0);
	KT_EXPECT(kt_listener() == bound4);
	/* ...but not for a segment to another address of the host. */
	KT_EXPECT(__inet_lookup_listener(&init_net, &kt_hinfo, nullptr, 0, kt_ip("10.0.0.9"),
					 htons(5555), kt_ip("10.0.0.2"), 80, 0) == any4);
	/* Another port, another namespace's socket: nothing. */
	KT_EXPECT(__inet_lookup_listener(&init_net, &kt_hinfo, nullptr, 0, kt_ip("10.0.0.9"),
					 htons(5555), kt_ip("10.0.0.1"), 81, 0) == nullptr);

	/* A listener bound to a device takes only what arrives there. */
	inet_unhash(bound4);
	bound4->sk_bound_dev_if = 7;
	KT_EXPECT_EQ(__inet_hash(bound4, nullptr, ipv4_rcv_saddr_equal), 0);
	KT_EXPECT(kt_listener() == any4);
	KT_EXPECT(__inet_lookup_listener(&init_net, &kt_hinfo, nullptr, 0, kt_ip("10.0.0.9"),
					 htons(5555), kt_ip("10.0.0.1"), 80, 7) == bound4);

	/* Unhashing twice is harmless. */
	inet_unhash(any4);
	inet_unhash(any4);
	KT_EXPECT(kt_listener() == dual6);
	inet_unhash(bound4);
	inet_unhash(dual6);
	inet_unhash(only6);
	KT_EXPECT(kt_listener() == nullptr);
out:
	kfree(any4);
	kfree(bound4);
	kfree(dual6);
	kfree(only6);
	kt_tables_exit();
}

/* A connected socket: local 10.0.0.1:lport, peer 10.0.0.9:5555. */
static struct sock *kt_conn(u16 lport)
{
	struct sock *sk = kt_sock(AF_INET, TCP_ESTABLISHED, "10.0.0.1", lport);

	if (sk) {
		sk->sk_daddr = kt_ip("10.0.0.9");
		sk->sk_dport = htons(5555);
	}
	return sk;
}

static struct sock *kt_established(u16 lport, int dif)
{
	return __inet_lookup_established(&init_net, &kt_hinfo, kt_ip("10.0.0.9"), htons(5555),
					 kt_ip("10.0.0.1"), lport, dif);
}

KSELFTEST(tcp_hash_established_lookup)
{
	struct sock *sk, *req, *child;
	bool refcounted;

	if (!KT_EXPECT(kt_tables_init()))
		return;
	sk = kt_conn(2000);
	req = kt_conn(3000);
	child = kt_conn(3000);
	if (!KT_EXPECT(sk && req && child))
		goto out;

	KT_EXPECT(inet_ehash_nolisten(sk, nullptr));
	KT_EXPECT(sk->sk_hash == sk_ehashfn(sk));
	/* Found with a reference taken. */
	KT_EXPECT(kt_established(2000, 0) == sk);
	KT_EXPECT_EQ(sk->sk_refcnt.read(), 2);
	sock_gen_put(sk);
	/* The combined lookup says the result is referenced. */
	KT_EXPECT(__inet_lookup(&init_net, &kt_hinfo, nullptr, 0, kt_ip("10.0.0.9"), htons(5555),
				kt_ip("10.0.0.1"), htons(2000), 0, &refcounted) == sk &&
		  refcounted);
	sock_gen_put(sk);
	/* Any part of the tuple differing: not found. */
	KT_EXPECT(kt_established(2001, 0) == nullptr);
	KT_EXPECT(__inet_lookup_established(&init_net, &kt_hinfo, kt_ip("10.0.0.9"), htons(5556),
					    kt_ip("10.0.0.1"), 2000, 0) == nullptr);
	KT_EXPECT(__inet_lookup_established(&init_net, &kt_hinfo, kt_ip("10.0.0.8"), htons(5555),
					    kt_ip("10.0.0.1"), 2000, 0) == nullptr);

	/* Bound to a device: only segments from it. */
	inet_unhash(sk);
	sk->sk_bound_dev_if = 3;
	KT_EXPECT(inet_ehash_nolisten(sk, nullptr));
	KT_EXPECT(kt_established(2000, 4) == nullptr);
	KT_EXPECT(kt_established(2000, 3) == sk);
	sock_gen_put(sk);

	/* An entry whose count reached zero is on its way out: no result,
	 * and no reference is taken. */
	sk->sk_refcnt.set(0);
	KT_EXPECT(kt_established(2000, 3) == nullptr);
	KT_EXPECT_EQ(sk->sk_refcnt.read(), 0);
	sk->sk_refcnt.set(1);
	inet_unhash(sk);
	KT_EXPECT(kt_established(2000, 3) == nullptr);

	/* A child replaces its request in the table... */
	req->sk_state = TCP_NEW_SYN_RECV;
	req->sk_refcnt.set(2); /* ours and the table's */
	KT_EXPECT(inet_ehash_nolisten(req, nullptr));
	KT_EXPECT(inet_ehash_insert(child, req));
	KT_EXPECT_EQ(req->sk_refcnt.read(), 1);
	KT_EXPECT(kt_established(3000, 0) == child);
	sock_gen_put(child);
	inet_unhash(child);

	/* ...but when the request is already gone, the child is destroyed
	 * as an orphan instead of being inserted. */
	child->sk_refcnt.set(2);
	KT_EXPECT(!inet_ehash_nolisten(child, req));
	KT_EXPECT_EQ(child->sk_state, (int)TCP_CLOSE);
	KT_EXPECT(sock_flag(child, SOCK_DEAD));
	KT_EXPECT_EQ(child->sk_refcnt.read(), 1);
	KT_EXPECT(kt_established(3000, 0) == nullptr);
out:
	kfree(sk);
	kfree(req);
	kfree(child);
	kt_tables_exit();
}

static void kt_set_range(int low, int high)
{
	write_seqlock(&init_net.ipv4.ip_local_ports.lock);
	init_net.ipv4.ip_local_ports.range[0] = low;
	init_net.ipv4.ip_local_ports.range[1] = high;
	write_sequnlock(&init_net.ipv4.ip_local_ports.lock);
}

/* A port held by bind(): a bucket that does not allow sharing. */
static struct sock *kt_bound(u16 port)
{
	struct sock *sk = kt_sock(AF_INET, TCP_CLOSE, nullptr, 0);
	struct inet_bind_hashbucket *head = &kt_bhash[inet_bhashfn(&init_net, port, KT_BBUCKETS)];
	struct inet_bind_bucket *tb;

	if (!sk)
		return nullptr;
	spin_lock_bh(&head->lock);
	tb = inet_bind_bucket_create(kt_hinfo.bind_bucket_cachep, &init_net, head, port);
	if (tb)
		inet_bind_hash(sk, tb, port);
	spin_unlock_bh(&head->lock);
	if (!tb) {
		kfree(sk);
		return nullptr;
	}
	return sk;
}

static void kt_release(struct sock *sk)
{
	if (!sk)
		return;
	inet_unhash(sk);
	if (inet_csk(sk)->icsk_bind_hash)
		inet_put_port(sk);
	kfree(sk);
}

/* Uniqueness checks that only answer (the tables do the rest). */
static int kt_check_free(struct inet_timewait_death_row *dr, struct sock *sk, u16 port,
			 struct inet_timewait_sock **twp)
{
	return 0;
}

static int kt_check_busy(struct inet_timewait_death_row *dr, struct sock *sk, u16 port,
			 struct inet_timewait_sock **twp)
{
	return -EBUSY;
}

KSELFTEST(tcp_hash_connect_ports)
{
	int saved_low, saved_high;
	struct sock *b0 = nullptr, *b2 = nullptr, *c1 = nullptr, *c2 = nullptr, *c3 = nullptr;
	struct sock *other = nullptr;
	struct inet_bind_hashbucket *head;
	struct inet_timewait_death_row kt_dr;
	struct inet_bind_bucket *tb;

	if (!KT_EXPECT(kt_tables_init()))
		return;
	kt_dr.hashinfo = &kt_hinfo;
	inet_get_local_port_range(&init_net, &saved_low, &saved_high);

	/* The default range: even ports are tried first. */
	c1 = kt_conn(0);
	if (!KT_EXPECT(c1))
		goto out;
	c1->sk_state = TCP_SYN_SENT;
	KT_EXPECT_EQ(__inet_hash_connect(&kt_dr, c1, 12345, kt_check_free), 0);
	KT_EXPECT(c1->sk_num >= saved_low && c1->sk_num <= saved_high &&
		  !((c1->sk_num - saved_low) & 1));
	KT_EXPECT(kt_established(c1->sk_num, 0) == c1);
	sock_gen_put(c1);
	kt_release(c1);
	c1 = nullptr;

	/* Four ports whose even ones bind() holds: the active open takes an
	 * odd one, in a bucket marked as an active open's. */
	kt_set_range(40000, 40003);
	b0 = kt_bound(40000);
	b2 = kt_bound(40002);
	c1 = kt_conn(0);
	c2 = kt_conn(0);
	if (!KT_EXPECT(b0 && b2 && c1 && c2))
		goto out;
	KT_EXPECT_EQ(inet_hash_connect(&kt_dr, c1), 0);
	KT_EXPECT(c1->sk_num == 40001 || c1->sk_num == 40003);
	KT_EXPECT_EQ(ntohs(inet_sk(c1)->inet_sport), c1->sk_num);
	tb = inet_csk(c1)->icsk_bind_hash;
	KT_EXPECT(tb && tb->fastreuse == -1 && tb->fastreuseport == -1 && tb->num_owners == 1);
	KT_EXPECT(kt_established(c1->sk_num, 0) == c1);
	sock_gen_put(c1);

	/* A second connection to another peer may share an active open's
	 * port; a bind() port is still never taken. */
	c2->sk_daddr = kt_ip("10.0.0.10");
	KT_EXPECT_EQ(inet_hash_connect(&kt_dr, c2), 0);
	KT_EXPECT(c2->sk_num == 40001 || c2->sk_num == 40003);

	/* The same peer again from a one-port range that bind() holds: no
	 * port at all. */
	kt_set_range(40000, 40000);
	c3 = kt_conn(0);
	if (!KT_EXPECT(c3))
		goto out;
	KT_EXPECT_EQ(inet_hash_connect(&kt_dr, c3), -EADDRNOTAVAIL);
	KT_EXPECT_EQ(c3->sk_num, 0);
	/* The tuple of c1 is busy: its port from a one-port range fails
	 * too. */
	kt_set_range(c1->sk_num, c1->sk_num);
	KT_EXPECT_EQ(inet_hash_connect(&kt_dr, c3), -EADDRNOTAVAIL);
	/* A free one-port range is searched once and taken. */
	kt_set_range(40004, 40004);
	KT_EXPECT_EQ(inet_hash_connect(&kt_dr, c3), 0);
	KT_EXPECT_EQ(c3->sk_num, 40004);
	kt_release(c3);

	/* A socket bound to a port it alone owns skips the uniqueness
	 * check and goes straight into the table. */
	c3 = kt_bound(40010);
	if (!KT_EXPECT(c3))
		goto out;
	c3->sk_rcv_saddr = kt_ip("10.0.0.1");
	c3->sk_daddr = kt_ip("10.0.0.9");
	c3->sk_dport = htons(5555);
	KT_EXPECT_EQ(__inet_hash_connect(&kt_dr, c3, 0, kt_check_busy), 0);
	KT_EXPECT(kt_established(40010, 0) == c3);
	sock_gen_put(c3);
	/* Shared with another owner, the check decides. */
	tb = inet_csk(c3)->icsk_bind_hash;
	inet_unhash(c3);
	other = kt_sock(AF_INET, TCP_CLOSE, nullptr, 0);
	if (!KT_EXPECT(other))
		goto out;
	head = &kt_bhash[inet_bhashfn(&init_net, 40010, KT_BBUCKETS)];
	spin_lock_bh(&head->lock);
	inet_bind_hash(other, tb, 40010);
	spin_unlock_bh(&head->lock);
	KT_EXPECT_EQ(__inet_hash_connect(&kt_dr, c3, 0, kt_check_busy), -EBUSY);
out:
	kt_set_range(saved_low, saved_high);
	kt_release(c1);
	kt_release(c2);
	kt_release(c3);
	kt_release(other);
	kt_release(b0);
	kt_release(b2);
	kt_tables_exit();
}
