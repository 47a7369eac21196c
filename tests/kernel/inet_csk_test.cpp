/* The connection-socket core over a private set of tables: port sharing
 * between bind() and listen(), the automatic port search, accept() on an
 * empty or filled queue, and the SYN-ACK timer of a queued request. */
#include <kovra/kselftest.h>
#include <kovra/timer.h>
#include <kovra/bottom_half.h>
#include "kt_csk.h"

/* SO_REUSEADDR sockets share an address until one of them listens. */
KSELFTEST(inet_csk_reuseaddr_until_listen)
{
	struct sock *a, *b, *c;

	if (!KT_EXPECT(kt_csk_init()))
		return;
	a = kt_csk_sock(TCP_CLOSE, "10.0.0.1");
	b = kt_csk_sock(TCP_CLOSE, "10.0.0.1");
	c = kt_csk_sock(TCP_CLOSE, "10.0.0.1");
	if (!KT_EXPECT(a && b && c))
		goto out;
	a->sk_reuse = b->sk_reuse = c->sk_reuse = 1;

	KT_EXPECT_EQ(inet_csk_get_port(a, 5000), 0);
	KT_EXPECT_EQ(inet_csk_get_port(b, 5000), 0);
	KT_EXPECT(inet_csk(a)->icsk_bind_hash == inet_csk(b)->icsk_bind_hash);
	KT_EXPECT_EQ(inet_csk(a)->icsk_bind_hash->num_owners, 2);

	/* a listens: still fine, it is the first listener. */
	KT_EXPECT_EQ(inet_csk_listen_start(a, 16), 0);
	KT_EXPECT_EQ(a->sk_state, TCP_LISTEN);
	/* b cannot listen beside it, and stays closed. */
	KT_EXPECT_EQ(inet_csk_listen_start(b, 16), -EADDRINUSE);
	KT_EXPECT_EQ(b->sk_state, TCP_CLOSE);
	/* Nor can a third socket bind next to a listener. */
	KT_EXPECT_EQ(inet_csk_get_port(c, 5000), 1);
	KT_EXPECT(!inet_csk(c)->icsk_bind_hash);

	inet_unhash(a);
	a->sk_state = TCP_CLOSE;
out:
	kt_csk_release(c);
	kt_csk_release(b);
	kt_csk_release(a);
	kt_csk_exit();
}

/* Who may join whom on one port: addresses, SO_REUSEPORT and its owner. */
KSELFTEST(inet_csk_bind_conflicts)
{
	static const struct {
		const char *first, *second;
		bool reuseport;
		unsigned int uid1, uid2;
		int result;	/* of the second bind */
	} cases[] = {
		{ "10.0.0.1", nullptr, false, 0, 0, 1 },	/* wildcard after specific */
		{ nullptr, "10.0.0.1", false, 0, 0, 1 },	/* specific after wildcard */
		{ "10.0.0.1", "10.0.0.2", false, 0, 0, 0 },	/* two addresses */
		{ "10.0.0.1", "10.0.0.1", false, 0, 0, 1 },	/* same address */
		{ "10.0.0.1", "10.0.0.1", true, 1000, 1000, 0 },	/* port reuse, one user */
		{ "10.0.0.1", "10.0.0.1", true, 1000, 1001, 1 },	/* another user */
	};

	if (!KT_EXPECT(kt_csk_init()))
		return;
	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		struct sock *s1 = kt_csk_sock(TCP_CLOSE, cases[i].first);
		struct sock *s2 = kt_csk_sock(TCP_CLOSE, cases[i].second);
		struct socket_alloc *o1 = nullptr, *o2 = nullptr;

		if (!KT_EXPECT(s1 && s2)) {
			kt_csk_release(s1);
			kt_csk_release(s2);
			break;
		}
		s1->sk_reuseport = s2->sk_reuseport = cases[i].reuseport;
		o1 = kt_csk_owner(s1, cases[i].uid1);
		o2 = kt_csk_owner(s2, cases[i].uid2);
		KT_EXPECT(o1 && o2);
		KT_EXPECT_EQ(inet_csk_get_port(s1, 6000), 0);
		if (!KT_EXPECT_EQ(inet_csk_get_port(s2, 6000), cases[i].result))
			pr_info("inet_csk_bind_conflicts: case %u\n", i);
		kt_csk_release(s2);
		kt_csk_release(s1);
		kfree(o2);
		kfree(o1);
	}
	kt_csk_exit();
}

/* Port 0 takes odd ports of the range first, then even ones, and fails
 * once all are used; SO_REUSEADDR searches the lower half first. */
KSELFTEST(inet_csk_port_search)
{
	struct net *net = &init_net;
	struct sock *socks[11] = {};
	struct sock *r;
	int saved0, saved1, odd = 0, even = 0, seen = 0;

	if (!KT_EXPECT(kt_csk_init()))
		return;
	local_bh_disable();
	write_seqlock(&net->ipv4.ip_local_ports.lock);
	saved0 = net->ipv4.ip_local_ports.range[0];
	saved1 = net->ipv4.ip_local_ports.range[1];
	net->ipv4.ip_local_ports.range[0] = 40000;
	net->ipv4.ip_local_ports.range[1] = 40009;
	write_sequnlock(&net->ipv4.ip_local_ports.lock);
	local_bh_enable();

	for (int i = 0; i < 11; i++) {
		socks[i] = kt_csk_sock(TCP_CLOSE, "10.0.0.1");
		if (!KT_EXPECT(socks[i]))
			goto out;
	}
	for (int i = 0; i < 10; i++) {
		int port;

		if (!KT_EXPECT_EQ(inet_csk_get_port(socks[i], 0), 0))
			goto out;
		port = socks[i]->sk_num;
		KT_EXPECT(port >= 40000 && port <= 40009);
		KT_EXPECT(!(seen & (1 << (port - 40000))));
		seen |= 1 << (port - 40000);
		/* The first five are odd, the rest even. */
		if (i < 5)
			odd += port & 1;
		else
			even += !(port & 1);
	}
	KT_EXPECT_EQ(odd, 5);
	KT_EXPECT_EQ(even, 5);
	KT_EXPECT_EQ(inet_csk_get_port(socks[10], 0), 1);
	for (int i = 0; i < 10; i++)
		inet_put_port(socks[i]);

	/* SO_REUSEADDR: [40000, 40004) first, odd offsets first. */
	r = socks[10];
	r->sk_reuse = 1;
	KT_EXPECT_EQ(inet_csk_get_port(r, 0), 0);
	KT_EXPECT(r->sk_num == 40001 || r->sk_num == 40003);
out:
	local_bh_disable();
	write_seqlock(&net->ipv4.ip_local_ports.lock);
	net->ipv4.ip_local_ports.range[0] = saved0;
	net->ipv4.ip_local_ports.range[1] = saved1;
	write_sequnlock(&net->ipv4.ip_local_ports.lock);
	local_bh_enable();
	for (int i = 0; i < 11; i++)
		kt_csk_release(socks[i]);
	kt_csk_exit();
}

/* accept(): EINVAL off a listener, EAGAIN without waiting on an empty
 * queue, and the queued child with its request freed. */
KSELFTEST(inet_csk_accept_queue)
{
	struct sock *lsk, *child = nullptr, *got;
	struct request_sock *req;
	int err = 0;

	if (!KT_EXPECT(kt_csk_init()))
		return;
	lsk = kt_csk_sock(TCP_CLOSE, "10.0.0.1");
	if (!KT_EXPECT(lsk))
		goto out;
	KT_EXPECT(!inet_csk_accept(lsk, O_NONBLOCK, &err));
	KT_EXPECT_EQ(err, -EINVAL);

	KT_EXPECT_EQ(inet_csk_get_port(lsk, 80), 0);
	if (!KT_EXPECT_EQ(inet_csk_listen_start(lsk, 1), 0))
		goto out;
	err = 0;
	KT_EXPECT(!inet_csk_accept(lsk, O_NONBLOCK, &err));
	KT_EXPECT_EQ(err, -EAGAIN);

	child = kt_csk_sock(TCP_SYN_RECV, "10.0.0.1");
	req = kt_csk_req(lsk);
	if (!KT_EXPECT(child && req))
		goto out_listen;
	req->rsk_refcnt.set(1);
	KT_EXPECT(inet_csk_reqsk_queue_add(lsk, req, child) == child);
	KT_EXPECT_EQ(lsk->sk_ack_backlog, 1U);
	KT_EXPECT(!sk_acceptq_is_full(lsk));

	got = inet_csk_accept(lsk, O_NONBLOCK, &err);
	KT_EXPECT(got == child);
	KT_EXPECT_EQ(lsk->sk_ack_backlog, 0U);
	KT_EXPECT(!inet_csk(lsk)->icsk_accept_queue.rskq_accept_head);
out_listen:
	inet_unhash(lsk);
	lsk->sk_state = TCP_CLOSE;
out:
	kt_csk_release(child);
	kt_csk_release(lsk);
	kt_csk_exit();
}

/* A queued request: hashed with three references; each time-out resends
 * its SYN-ACK and doubles the wait; past the limit it goes. */
KSELFTEST(inet_csk_synack_timer)
{
	struct sock *lsk;
	struct request_sock *req;
	struct request_sock_queue *q;
	unsigned long before_arm;

	if (!KT_EXPECT(kt_csk_init()))
		return;
	lsk = kt_csk_sock(TCP_CLOSE, "10.0.0.1");
	if (!KT_EXPECT(lsk))
		goto out;
	KT_EXPECT_EQ(inet_csk_get_port(lsk, 80), 0);
	if (!KT_EXPECT_EQ(inet_csk_listen_start(lsk, 128), 0))
		goto out;
	q = &inet_csk(lsk)->icsk_accept_queue;
	inet_csk(lsk)->icsk_syn_retries = 2;

	req = kt_csk_req(lsk);
	if (!KT_EXPECT(req))
		goto out_listen;
	before_arm = jiffies;
	inet_csk_reqsk_queue_hash_add(lsk, req, TCP_TIMEOUT_INIT);
	KT_EXPECT_EQ(req->rsk_refcnt.read(), 3);
	KT_EXPECT_EQ(q->qlen.read(), 1);
	KT_EXPECT_EQ(q->young.read(), 1);
	KT_EXPECT(timer_pending(&req->rsk_timer));
	KT_EXPECT(time_after_eq(req->rsk_timer.expires, before_arm + TCP_TIMEOUT_INIT));

	/* The caller's reference goes at once, as the SYN path drops it. */
	reqsk_put(req);

	/* Run the time-outs by hand: 2 s, then 4 s, then the end. */
	for (int round = 1; round <= 3; round++) {
		if (!del_timer_sync(&req->rsk_timer))
			break;
		before_arm = jiffies;
		req->rsk_timer.function(req->rsk_timer.data);
		if (round <= 2) {
			KT_EXPECT_EQ(kt_csk_synacks, round);
			KT_EXPECT_EQ(req->num_timeout, round);
			KT_EXPECT_EQ(req->num_retrans, round);
			KT_EXPECT_EQ(q->young.read(), 0);
			KT_EXPECT(timer_pending(&req->rsk_timer));
			KT_EXPECT(time_after_eq(req->rsk_timer.expires,
						before_arm + (TCP_TIMEOUT_INIT << round)));
		}
	}
	KT_EXPECT_EQ(kt_csk_timeouts, 3);
	KT_EXPECT_EQ(kt_csk_synacks, 2);
	/* Dropped: out of the table and the counts, the object freed. */
	KT_EXPECT_EQ(q->qlen.read(), 0);
	KT_EXPECT(!__inet_lookup_established(&init_net, &kt_csk_hinfo, in_aton("10.0.0.9"),
					     htons(5555), in_aton("10.0.0.1"), 80, 0));
out_listen:
	inet_unhash(lsk);
	lsk->sk_state = TCP_CLOSE;
out:
	kt_csk_release(lsk);
	kt_csk_exit();
}
