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
#include <kovra/inet6_hashtables.h>
#include <kovra/in.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/request_sock.h>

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
	/* Empty queues, for a destruction that purges them. */
	skb_queue_head_init(&sk->sk_receive_queue);
	skb_queue_head_init(&sk->sk_write_queue);
	skb_queue_head_init(&sk->sk_error_queue);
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
	struct sk_buff *skb;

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

	/* From a slave of an L3 master device, unbound listeners take the
	 * segment only when the namespace allows it. */
	skb = alloc_skb(64, GFP_KERNEL);
	if (KT_EXPECT(skb)) {
		int saved = init_net.ipv4.sysctl_tcp_l3mdev_accept;

		TCP_SKB_CB(skb)->header.h4.flags = IPSKB_L3SLAVE;
		init_net.ipv4.sysctl_tcp_l3mdev_accept = 0;
		KT_EXPECT(__inet_lookup_listener(&init_net, &kt_hinfo, skb, 0, kt_ip("10.0.0.9"),
						 htons(5555), kt_ip("10.0.0.1"), 80, 8) == nullptr);
		KT_EXPECT(__inet_lookup_listener(&init_net, &kt_hinfo, skb, 0, kt_ip("10.0.0.9"),
						 htons(5555), kt_ip("10.0.0.1"), 80, 7) == bound4);
		init_net.ipv4.sysctl_tcp_l3mdev_accept = 1;
		KT_EXPECT(__inet_lookup_listener(&init_net, &kt_hinfo, skb, 0, kt_ip("10.0.0.9"),
						 htons(5555), kt_ip("10.0.0.1"), 80, 8) == any4);
		init_net.ipv4.sysctl_tcp_l3mdev_accept = saved;
		kfree_skb(skb);
	}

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
	/* A real child holds its port through a bind bucket; this one has
	 * none, so it must not claim a port number when it is destroyed
	 * (the gone request had the same tuple). */
	child->sk_num = 0;
	req->sk_hash = sk_ehashfn(child);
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

static void kt_v6(u8 *a, u8 last)
{
	memset(a, 0, 16);
	a[0] = 0x20;
	a[1] = 0x01;
	a[15] = last;
}

KSELFTEST(tcp_hash_ipv6)
{
	struct sock *any6, *bound6, *v4, *conn;
	struct in6_addr local, peer, other;
	u8 mapped[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1 };

	if (!KT_EXPECT(kt_tables_init()))
		return;
	kt_v6(local.s6_addr, 1);
	kt_v6(peer.s6_addr, 9);
	kt_v6(other.s6_addr, 2);
	any6 = kt_sock(AF_INET6, TCP_LISTEN, nullptr, 80);
	bound6 = kt_sock(AF_INET6, TCP_LISTEN, nullptr, 80);
	v4 = kt_sock(AF_INET, TCP_LISTEN, nullptr, 80);
	conn = kt_sock(AF_INET6, TCP_ESTABLISHED, nullptr, 2000);
	if (!KT_EXPECT(any6 && bound6 && v4 && conn))
		goto out;
	memcpy(bound6->sk_v6_rcv_saddr, local.s6_addr, 16);

	/* An IPv4 listener never takes an IPv6 segment; a bound IPv6 one
	 * beats the wildcard. */
	KT_EXPECT_EQ(__inet_hash(v4, nullptr, ipv6_rcv_saddr_equal), 0);
	KT_EXPECT(inet6_lookup_listener(&init_net, &kt_hinfo, nullptr, 0, &peer, htons(5555),
					&local, 80, 0) == nullptr);
	KT_EXPECT_EQ(__inet_hash(any6, nullptr, ipv6_rcv_saddr_equal), 0);
	KT_EXPECT_EQ(__inet_hash(bound6, nullptr, ipv6_rcv_saddr_equal), 0);
	KT_EXPECT(inet6_lookup_listener(&init_net, &kt_hinfo, nullptr, 0, &peer, htons(5555),
					&local, 80, 0) == bound6);
	KT_EXPECT(inet6_lookup_listener(&init_net, &kt_hinfo, nullptr, 0, &peer, htons(5555),
					&other, 80, 0) == any6);
	/* The combined lookup hands out a listener with a reference. */
	KT_EXPECT(inet6_lookup(&init_net, &kt_hinfo, nullptr, 0, &peer, htons(5555), &local,
			       htons(80), 0) == bound6);
	KT_EXPECT_EQ(bound6->sk_refcnt.read(), 2);
	sock_gen_put(bound6);

	/* A connected IPv6 socket is hashed by its IPv6 addresses. */
	memcpy(conn->sk_v6_rcv_saddr, local.s6_addr, 16);
	memcpy(conn->sk_v6_daddr, peer.s6_addr, 16);
	conn->sk_dport = htons(5555);
	KT_EXPECT(inet_ehash_nolisten(conn, nullptr));
	KT_EXPECT(__inet6_lookup_established(&init_net, &kt_hinfo, &peer, htons(5555), &local,
					     2000, 0) == conn);
	sock_gen_put(conn);
	KT_EXPECT(__inet6_lookup_established(&init_net, &kt_hinfo, &other, htons(5555), &local,
					     2000, 0) == nullptr);
	inet_unhash(conn);

	/* Address clashes: a wildcard clashes when wildcards count, a
	 * v6-only socket never with an IPv4 one. */
	KT_EXPECT_EQ(ipv6_rcv_saddr_equal(any6, bound6, true), 1);
	KT_EXPECT_EQ(ipv6_rcv_saddr_equal(any6, bound6, false), 0);
	KT_EXPECT_EQ(ipv6_rcv_saddr_equal(bound6, bound6, false), 1);
	KT_EXPECT_EQ(ipv6_rcv_saddr_equal(any6, any6, false), 1);
	memcpy(conn->sk_v6_rcv_saddr, mapped, 16);
	conn->sk_rcv_saddr = kt_ip("10.0.0.1");
	v4->sk_rcv_saddr = kt_ip("10.0.0.1");
	KT_EXPECT_EQ(ipv6_rcv_saddr_equal(conn, v4, false), 1);
	v4->sk_rcv_saddr = kt_ip("10.0.0.2");
	KT_EXPECT_EQ(ipv6_rcv_saddr_equal(conn, v4, false), 0);
	v4->sk_rcv_saddr = 0;
	KT_EXPECT_EQ(ipv6_rcv_saddr_equal(conn, v4, true), 1);
	any6->sk_ipv6only = 1;
	KT_EXPECT_EQ(ipv6_rcv_saddr_equal(conn, any6, true), 0);

	inet_unhash(any6);
	inet_unhash(bound6);
	inet_unhash(v4);
out:
	kfree(any6);
	kfree(bound6);
	kfree(v4);
	kfree(conn);
	kt_tables_exit();
}

static int kt_req_destroyed;

static void kt_req_destructor(struct request_sock *req)
{
	kt_req_destroyed++;
}

KSELFTEST(tcp_hash_gen_put_request)
{
	struct request_sock_ops ops = {};
	struct request_sock *req;
	struct sock *listener;

	if (!KT_EXPECT(kt_tables_init()))
		return;
	ops.slab = kmem_cache_create("kt_tcp_request", sizeof(struct tcp_request_sock), 0, 0,
				     nullptr);
	listener = kt_sock(AF_INET, TCP_LISTEN, nullptr, 80);
	if (!KT_EXPECT(ops.slab && listener))
		goto out;
	ops.destructor = kt_req_destructor;
	req = (struct request_sock *)kmem_cache_alloc(ops.slab, GFP_KERNEL);
	if (!KT_EXPECT(req))
		goto out;
	memset(req, 0, sizeof(struct tcp_request_sock));
	req->rsk_ops = &ops;
	req->__req_common.skc_state = TCP_NEW_SYN_RECV;
	req->rsk_refcnt.set(2);
	sock_hold(listener);
	req->rsk_listener = listener;
	req->saved_syn = (u32 *)kmalloc(8, GFP_KERNEL);

	/* Not the last reference: nothing is freed. */
	kt_req_destroyed = 0;
	sock_gen_put(req_to_sk(req));
	KT_EXPECT_EQ(kt_req_destroyed, 0);
	KT_EXPECT_EQ(listener->sk_refcnt.read(), 2);
	/* The last one: the family's destructor runs and the listener's
	 * reference goes with the request. */
	sock_gen_put(req_to_sk(req));
	KT_EXPECT_EQ(kt_req_destroyed, 1);
	KT_EXPECT_EQ(listener->sk_refcnt.read(), 1);
out:
	kfree(listener);
	if (ops.slab)
		kmem_cache_destroy(ops.slab);
	kt_tables_exit();
}

KSELFTEST(tcp_hash_close_releases_port)
{
	struct inet_timewait_death_row dr;
	struct sock *a, *b;

	if (!KT_EXPECT(kt_tables_init()))
		return;
	dr.hashinfo = &kt_hinfo;
	a = kt_conn(0);
	b = kt_conn(0);
	if (!KT_EXPECT(a && b))
		goto out;
	/* Opening, so that no establishment counter moves. */
	a->sk_state = TCP_SYN_SENT;
	b->sk_state = TCP_SYN_SENT;
	b->sk_daddr = kt_ip("10.0.0.10");
	KT_EXPECT_EQ(__inet_hash_connect(&dr, a, 0, kt_check_free), 0);
	KT_EXPECT_EQ(__inet_hash_connect(&dr, b, 0, kt_check_free), 0);

	/* Closing leaves the table and gives the port back... */
	tcp_set_state(a, TCP_CLOSE);
	KT_EXPECT(inet_csk(a)->icsk_bind_hash == nullptr && a->sk_num == 0);
	KT_EXPECT(hlist_unhashed(&a->sk_node));
	KT_EXPECT_EQ(a->sk_state, (int)TCP_CLOSE);
	/* ...unless the user locked the port to the socket. */
	b->sk_userlocks |= SOCK_BINDPORT_LOCK;
	tcp_set_state(b, TCP_CLOSE);
	KT_EXPECT(inet_csk(b)->icsk_bind_hash != nullptr && b->sk_num != 0);
	KT_EXPECT(hlist_unhashed(&b->sk_node));
out:
	kt_release(a);
	kt_release(b);
	kt_tables_exit();
}
