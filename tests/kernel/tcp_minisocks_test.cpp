/* The handshake ACK of a pending request, over a private listener whose
 * request operations count what they send: a resent SYN, a wrong ACK, an
 * out-of-window segment, a full accept queue and an in-window reset. */
#include <kovra/kselftest.h>
#include <kovra/timer.h>
#include "kt_csk.h"

/* The listener's child maker: refuses, as with a full accept queue. */
static int kt_mini_children;

static struct sock *kt_mini_syn_recv_sock(const struct sock *sk, struct sk_buff *skb,
					  struct request_sock *req, struct dst_entry *dst,
					  struct request_sock *req_unhash, bool *own_req)
{
	kt_mini_children++;
	*own_req = false;
	return nullptr;
}

KSELFTEST(tcp_minisocks_check_req)
{
	static const struct {
		const char *what;
		u32 seq, ack;
		u8 flags;
		unsigned int len;
		bool to_listener;	/* tcp_check_req hands it back to the listener */
		int synacks, acks, children;
		bool stays;		/* the request is still queued afterwards */
	} cases[] = {
		{ "resent SYN", 1000, 0, TCPHDR_SYN, 0, false, 1, 0, 0, true },
		{ "ACK of a wrong number", 1001, 4000, TCPHDR_ACK, 0, true, 0, 0, 0, true },
		{ "data beyond the window", 1001 + 70000, 5001, TCPHDR_ACK, 10, false, 0, 1, 0, true },
		{ "ACK with a full accept queue", 1001, 5001, TCPHDR_ACK, 0, false, 0, 0, 1, true },
		{ "reset in the window", 1001, 0, TCPHDR_RST, 0, false, 0, 0, 0, false },
	};
	struct sock *lsk;
	struct request_sock *req;
	struct request_sock_queue *q;
	unsigned long embryonic, fails;

	if (!KT_EXPECT(kt_csk_init()))
		return;
	lsk = kt_csk_sock(TCP_CLOSE, "10.0.0.1");
	if (!KT_EXPECT(lsk))
		goto out;
	kt_tcp_af_ops.syn_recv_sock = kt_mini_syn_recv_sock;
	kt_mini_children = 0;
	KT_EXPECT_EQ(inet_csk_get_port(lsk, 80), 0);
	if (!KT_EXPECT_EQ(inet_csk_listen_start(lsk, 16), 0))
		goto out;
	q = &inet_csk(lsk)->icsk_accept_queue;
	req = kt_csk_req(lsk);
	if (!KT_EXPECT(req))
		goto out_listen;
	inet_csk_reqsk_queue_hash_add(lsk, req, TCP_TIMEOUT_INIT);
	embryonic = kt_net_mib(KOVRA_MIB_EMBRYONICRSTS);
	fails = kt_tcp_mib(TCP_MIB_ATTEMPTFAILS);

	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		struct sk_buff *skb = kt_tcp_seg_full(cases[i].seq, cases[i].ack, cases[i].flags,
						      cases[i].len, 0, 0, nullptr, 0);
		int synacks = kt_csk_synacks, acks = kt_csk_acks, children = kt_mini_children;
		unsigned long before;
		struct sock *res;

		if (!KT_EXPECT(skb))
			break;
		/* As the receive path calls it: a reference of its own. */
		req->rsk_refcnt.inc();
		if (i == 0)
			mod_timer(&req->rsk_timer, jiffies + 10);
		before = jiffies;
		res = tcp_check_req(lsk, skb, req, false);
		if (!KT_EXPECT(res == (cases[i].to_listener ? lsk : nullptr)))
			pr_info("tcp_minisocks_check_req: %s\n", cases[i].what);
		KT_EXPECT_EQ(kt_csk_synacks - synacks, cases[i].synacks);
		KT_EXPECT_EQ(kt_csk_acks - acks, cases[i].acks);
		KT_EXPECT_EQ(kt_mini_children - children, cases[i].children);
		KT_EXPECT_EQ(q->qlen.read(), cases[i].stays ? 1 : 0);
		if (i == 0) {
			/* The SYN-ACK timer starts over from the current back-off. */
			KT_EXPECT(timer_pending(&req->rsk_timer));
			KT_EXPECT(time_after_eq(req->rsk_timer.expires, before + TCP_TIMEOUT_INIT));
			KT_EXPECT(time_before_eq(req->rsk_timer.expires, jiffies + TCP_TIMEOUT_INIT));
		}
		if (i == 3)
			KT_EXPECT(inet_rsk(req)->acked);
		kfree_skb(skb);
		reqsk_put(req);
		if (!cases[i].stays) {
			/* Only the creator's reference is left: the last. */
			KT_EXPECT_EQ(req->rsk_refcnt.read(), 1);
			reqsk_put(req);
			req = nullptr;
			break;
		}
	}
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_EMBRYONICRSTS) - embryonic, 1UL);
	KT_EXPECT_EQ(kt_tcp_mib(TCP_MIB_ATTEMPTFAILS) - fails, 1UL);
	/* The creator's reference, still held from the queueing. */
	if (req)
		inet_csk_reqsk_queue_drop_and_put(lsk, req);
out_listen:
	inet_unhash(lsk);
	lsk->sk_state = TCP_CLOSE;
out:
	kt_tcp_af_ops.syn_recv_sock = nullptr;
	kt_csk_release(lsk);
	kt_csk_exit();
}

/* What the receive path does with a new child after handing it the ACK:
 * lets go of its lock and its own reference. */
static void kt_mini_let_go(struct sock *child) __no_thread_safety_analysis
{
	spin_unlock(&child->sk_lock.slock);
	sock_put(child);
}

/* The family's child maker as the IPv4 one works: refuse on a full accept
 * queue, else clone, take the listener's port and replace the request in
 * the established table. */
static struct sock *kt_mini_make_child(const struct sock *sk, struct sk_buff *skb,
				       struct request_sock *req, struct dst_entry *dst,
				       struct request_sock *req_unhash, bool *own_req)
{
	struct sock *child;

	kt_mini_children++;
	if (sk_acceptq_is_full(sk))
		return nullptr;
	child = tcp_create_openreq_child(sk, req, skb);
	if (!child)
		return nullptr;
	child->sk_daddr = inet_rsk(req)->ir_rmt_addr;
	child->sk_rcv_saddr = inet_rsk(req)->ir_loc_addr;
	inet_sk(child)->inet_saddr = child->sk_rcv_saddr;
	if (__inet_inherit_port(sk, child) < 0) {
		inet_csk_prepare_forced_close(child);
		tcp_done(child);
		return nullptr;
	}
	*own_req = inet_ehash_nolisten(child, req_to_sk(req_unhash));
	return child;
}

/* The final ACK makes a child in the request's place: its sequence
 * numbers and window come from the request, it waits on the accept list
 * and accept() hands it out; a second request finds the queue full. */
KSELFTEST(tcp_minisocks_child)
{
	struct sock *lsk, *child = nullptr, *got;
	struct request_sock *req, *req2 = nullptr;
	struct request_sock_queue *q;
	struct sk_buff *skb = nullptr;
	unsigned long opens = kt_tcp_mib(TCP_MIB_PASSIVEOPENS);
	int err = 0;

	if (!KT_EXPECT(kt_csk_init()))
		return;
	lsk = kt_csk_sock(TCP_CLOSE, "10.0.0.1");
	if (!KT_EXPECT(lsk))
		goto out;
	kt_tcp_af_ops.syn_recv_sock = kt_mini_make_child;
	KT_EXPECT_EQ(inet_csk_get_port(lsk, 80), 0);
	if (!KT_EXPECT_EQ(inet_csk_listen_start(lsk, 0), 0))
		goto out;
	q = &inet_csk(lsk)->icsk_accept_queue;
	req = kt_csk_req(lsk);
	if (!KT_EXPECT(req))
		goto out_listen;
	inet_csk_reqsk_queue_hash_add(lsk, req, TCP_TIMEOUT_INIT);
	reqsk_put(req);		/* the creator's, as the SYN path drops it */

	skb = kt_tcp_seg_full(1001, 5001, TCPHDR_ACK, 0, 0, 0, nullptr, 0);
	if (!KT_EXPECT(skb))
		goto out_listen;
	req->rsk_refcnt.inc();	/* the receive path's */
	child = tcp_check_req(lsk, skb, req, false);
	if (!KT_EXPECT(child && child != lsk))
		goto out_listen;
	KT_EXPECT_EQ(child->sk_state, TCP_SYN_RECV);
	KT_EXPECT_EQ(tcp_sk(child)->rcv_nxt, 1001U);
	KT_EXPECT_EQ(tcp_sk(child)->snd_una, 5001U);
	KT_EXPECT_EQ(tcp_sk(child)->snd_nxt, 5001U);
	KT_EXPECT_EQ(tcp_sk(child)->snd_wnd, 65535U);
	KT_EXPECT_EQ(tcp_sk(child)->rcv_wnd, 65535U);
	KT_EXPECT_EQ(tcp_sk(child)->snd_cwnd, (u32)TCP_INIT_CWND);
	KT_EXPECT_EQ(child->sk_num, 80);
	KT_EXPECT(inet_csk(child)->icsk_bind_hash == inet_csk(lsk)->icsk_bind_hash);
	KT_EXPECT_EQ(kt_tcp_mib(TCP_MIB_PASSIVEOPENS) - opens, 1UL);
	/* The request left the table and the counts, and waits with its
	 * child on the accept list. */
	KT_EXPECT_EQ(q->qlen.read(), 0);
	KT_EXPECT_EQ(lsk->sk_ack_backlog, 1U);
	KT_EXPECT(q->rskq_accept_head == req && req->sk == child);
	KT_EXPECT(!timer_pending(&req->rsk_timer));
	/* The table found the child in the request's place. */
	got = __inet_lookup_established(&init_net, &kt_csk_hinfo, in_aton("10.0.0.9"), htons(5555),
					in_aton("10.0.0.1"), 80, 0);
	KT_EXPECT(got == child);
	if (got)
		sock_put(got);
	/* The receive path would now hand the ACK to the child; here it
	 * just lets go of the child's lock and its own reference. */
	kt_mini_let_go(child);

	/* A second request finds the queue full and is kept for later. */
	req2 = kt_csk_req(lsk);
	if (KT_EXPECT(req2)) {
		inet_rsk(req2)->ir_rmt_port = htons(5556);
		inet_csk_reqsk_queue_hash_add(lsk, req2, TCP_TIMEOUT_INIT);
		req2->rsk_refcnt.inc();
		KT_EXPECT(!tcp_check_req(lsk, skb, req2, false));
		KT_EXPECT(inet_rsk(req2)->acked);
		KT_EXPECT_EQ(q->qlen.read(), 1);
		reqsk_put(req2);
		inet_csk_reqsk_queue_drop_and_put(lsk, req2);
	}

	got = inet_csk_accept(lsk, O_NONBLOCK, &err);
	KT_EXPECT(got == child);
	KT_EXPECT_EQ(lsk->sk_ack_backlog, 0U);
	if (got) {
		/* Close it as an orphan would end. */
		local_bh_disable();
		tcp_set_state(child, TCP_CLOSE);
		local_bh_enable();
		sock_set_flag(child, SOCK_DEAD);
		percpu_counter_inc(&kt_csk_orphans);
		inet_csk_destroy_sock(child);
	}
out_listen:
	kfree_skb(skb);
	inet_unhash(lsk);
	lsk->sk_state = TCP_CLOSE;
out:
	kt_tcp_af_ops.syn_recv_sock = nullptr;
	kt_csk_release(lsk);
	kt_csk_exit();
}

/* Closing a listener ends the children nobody accepted: disconnected,
 * orphaned and destroyed, their requests freed. */
KSELFTEST(tcp_minisocks_listen_stop)
{
	struct sock *lsk, *child;
	struct request_sock *req;
	struct sk_buff *skb = nullptr;
	s64 orphans;

	if (!KT_EXPECT(kt_csk_init()))
		return;
	lsk = kt_csk_sock(TCP_CLOSE, "10.0.0.1");
	if (!KT_EXPECT(lsk))
		goto out;
	kt_tcp_af_ops.syn_recv_sock = kt_mini_make_child;
	KT_EXPECT_EQ(inet_csk_get_port(lsk, 80), 0);
	if (!KT_EXPECT_EQ(inet_csk_listen_start(lsk, 4), 0))
		goto out;
	req = kt_csk_req(lsk);
	skb = kt_tcp_seg_full(1001, 5001, TCPHDR_ACK, 0, 0, 0, nullptr, 0);
	if (!KT_EXPECT(req && skb))
		goto out_listen;
	inet_csk_reqsk_queue_hash_add(lsk, req, TCP_TIMEOUT_INIT);
	child = tcp_check_req(lsk, skb, req, false);
	if (!KT_EXPECT(child && child != lsk))
		goto out_listen;
	kt_mini_let_go(child);
	KT_EXPECT_EQ(inet_csk(lsk)->icsk_bind_hash->num_owners, 2);

	orphans = percpu_counter_sum(&kt_csk_orphans);
	inet_unhash(lsk);
	lsk->sk_state = TCP_CLOSE;
	inet_csk_listen_stop(lsk);
	KT_EXPECT_EQ(lsk->sk_ack_backlog, 0U);
	KT_EXPECT(!inet_csk(lsk)->icsk_accept_queue.rskq_accept_head);
	/* Counted as an orphan, then destroyed: back where it was. */
	KT_EXPECT_EQ(percpu_counter_sum(&kt_csk_orphans), orphans);
	/* Out of the tables and off the port. */
	KT_EXPECT_EQ(inet_csk(lsk)->icsk_bind_hash->num_owners, 1);
	KT_EXPECT(!__inet_lookup_established(&init_net, &kt_csk_hinfo, in_aton("10.0.0.9"),
					     htons(5555), in_aton("10.0.0.1"), 80, 0));
	goto out_free;
out_listen:
	inet_unhash(lsk);
	lsk->sk_state = TCP_CLOSE;
out_free:
	kfree_skb(skb);
out:
	kt_tcp_af_ops.syn_recv_sock = nullptr;
	kt_csk_release(lsk);
	kt_csk_exit();
}

/* Deferred accept: a bare ACK within the deferral only marks the request;
 * the SYN-ACK timer then keeps it without resending until the deferral's
 * last round, and lets it live past the usual limit. */
KSELFTEST(tcp_minisocks_defer_accept)
{
	struct sock *lsk;
	struct request_sock *req;
	struct request_sock_queue *q;
	struct sk_buff *skb = nullptr;
	unsigned long drops = kt_net_mib(KOVRA_MIB_TCPDEFERACCEPTDROP);

	if (!KT_EXPECT(kt_csk_init()))
		return;
	lsk = kt_csk_sock(TCP_CLOSE, "10.0.0.1");
	if (!KT_EXPECT(lsk))
		goto out;
	kt_tcp_af_ops.syn_recv_sock = kt_mini_syn_recv_sock;
	kt_mini_children = 0;
	KT_EXPECT_EQ(inet_csk_get_port(lsk, 80), 0);
	if (!KT_EXPECT_EQ(inet_csk_listen_start(lsk, 16), 0))
		goto out;
	q = &inet_csk(lsk)->icsk_accept_queue;
	q->rskq_defer_accept = 5;
	inet_csk(lsk)->icsk_syn_retries = 2;
	req = kt_csk_req(lsk);
	skb = kt_tcp_seg_full(1001, 5001, TCPHDR_ACK, 0, 0, 0, nullptr, 0);
	if (!KT_EXPECT(req && skb))
		goto out_listen;
	inet_csk_reqsk_queue_hash_add(lsk, req, TCP_TIMEOUT_INIT);
	reqsk_put(req);
	req->num_timeout = 2;

	req->rsk_refcnt.inc();
	KT_EXPECT(!tcp_check_req(lsk, skb, req, false));
	reqsk_put(req);
	KT_EXPECT(inet_rsk(req)->acked);
	KT_EXPECT_EQ(kt_mini_children, 0);
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_TCPDEFERACCEPTDROP) - drops, 1UL);

	/* Time-outs 2 and 3: kept (past the limit of 2), nothing resent;
	 * time-out 4 (the deferral's last round) resends; 5 ends it. */
	for (int n = 2; n <= 5; n++) {
		int synacks = kt_csk_synacks;

		if (!KT_EXPECT(del_timer_sync(&req->rsk_timer)))
			break;
		req->rsk_timer.function(req->rsk_timer.data);
		if (n == 5) {
			KT_EXPECT_EQ(q->qlen.read(), 0);
			break;
		}
		KT_EXPECT_EQ(q->qlen.read(), 1);
		KT_EXPECT_EQ(req->num_timeout, n + 1);
		KT_EXPECT_EQ(kt_csk_synacks - synacks, n == 4 ? 1 : 0);
	}
out_listen:
	kfree_skb(skb);
	inet_unhash(lsk);
	lsk->sk_state = TCP_CLOSE;
out:
	kt_tcp_af_ops.syn_recv_sock = nullptr;
	kt_csk_release(lsk);
	kt_csk_exit();
}
