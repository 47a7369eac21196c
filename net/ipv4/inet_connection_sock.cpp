/* Connection sockets of the INET families: local ports for bind(),
 * listen() and autobind with their sharing rules, entering and leaving
 * the listening state, the accept queue, the request queue with its
 * SYN-ACK timer, children cloned from their listener, their routes, and
 * the last step of every connection socket. */
#include <kovra/inet_connection_sock.h>
#include <kovra/inet_hashtables.h>
#include <kovra/inet_timewait_sock.h>
#include <kovra/request_sock.h>
#include <kovra/tcp.h>
#include <kovra/udp.h>
#include <kovra/inet6_hashtables.h>
#include <kovra/stream.h>
#include <kovra/route.h>
#include <kovra/flow.h>
#include <kovra/xfrm.h>
#include <kovra/security.h>
#include <kovra/err.h>
#include <kovra/dst.h>
#include <kovra/ip.h>
#include <kovra/in.h>
#include <kovra/net_namespace.h>
#include <kovra/percpu_counter.h>
#include <kovra/snmp.h>
#include <kovra/seqlock.h>
#include <kovra/bitops.h>
#include <kovra/random.h>
#include <kovra/slab.h>
#include <kovra/sched.h>
#include <kovra/wait.h>
#include <kovra/bottom_half.h>
#include <kovra/smp.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/byteorder.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

void inet_get_local_port_range(struct net *net, int *low, int *high)
{
	unsigned int seq;

	do {
		seq = read_seqbegin(&net->ipv4.ip_local_ports.lock);
		*low = net->ipv4.ip_local_ports.range[0];
		*high = net->ipv4.ip_local_ports.range[1];
	} while (read_seqretry(&net->ipv4.ip_local_ports.lock, seq));
}
EXPORT_SYMBOL(inet_get_local_port_range);

/* Ports an administrator set aside: automatic choice never hands them out,
 * an explicit bind still may. */
bool inet_is_local_reserved_port(struct net *net, int port)
{
	unsigned long *set = net->ipv4.sysctl_local_reserved_ports;

	return set && port >= 0 && port < 65536 && test_bit(port, set);
}

/* ---- local ports ---- */

/* skc_reuse values: SO_REUSEADDR, and the reuse the kernel forces. */
#define CSK_CAN_REUSE	1
#define CSK_FORCE_REUSE	2

static bool csk_addrs_overlap(const struct sock *sk, const struct sock *sk2)
{
	if (sk->sk_family == AF_INET6)
		return ipv6_rcv_saddr_equal(sk, sk2, true);
	return !sk2->sk_rcv_saddr || !sk->sk_rcv_saddr || sk2->sk_rcv_saddr == sk->sk_rcv_saddr;
}

int inet_csk_bind_conflict(const struct sock *sk, const struct inet_bind_bucket *tb, bool relax)
{
	int reuse = sk->sk_reuse;
	int reuseport = sk->sk_reuseport;
	kuid_t uid = sock_i_uid((struct sock *)sk);
	struct sock *sk2;

	hlist_for_each_entry(sk2, &tb->owners, sk_bind_node) {
		if (sk2 == sk)
			continue;
		/* An IPv6-only owner never takes IPv4 traffic of the port. */
		if (sk->sk_family == AF_INET && sk2->sk_family == AF_INET6 && sk2->sk_ipv6only)
			continue;
		if (sk->sk_bound_dev_if && sk2->sk_bound_dev_if &&
		    sk->sk_bound_dev_if != sk2->sk_bound_dev_if)
			continue;
		if ((!reuse || !sk2->sk_reuse || sk2->sk_state == TCP_LISTEN) &&
		    (!reuseport || !sk2->sk_reuseport || rcu_access_pointer(sk->sk_reuseport_cb) ||
		     (sk2->sk_state != TCP_TIME_WAIT && !uid_eq(uid, sock_i_uid(sk2))))) {
			if (csk_addrs_overlap(sk, sk2))
				return 1;
		}
		if (!relax && reuse && sk2->sk_reuse && sk2->sk_state != TCP_LISTEN &&
		    csk_addrs_overlap(sk, sk2))
			return 1;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(inet_csk_bind_conflict);

static struct inet_bind_hashbucket *csk_bind_head(struct inet_hashinfo *hinfo, struct net *net,
						  int port)
{
	return &hinfo->bhash[inet_bhashfn(net, (u16)port, hinfo->bhash_size)];
}

static struct inet_bind_bucket *csk_find_bucket(struct inet_bind_hashbucket *head,
						struct net *net, int port)
{
	struct inet_bind_bucket *tb;

	hlist_for_each_entry(tb, &head->chain, node) {
		if (net_eq(tb->ib_net, net) && tb->port == port)
			return tb;
	}
	return nullptr;
}

/* The fast path of SO_REUSEPORT: every owner allowed sharing, all of one
 * user, and sk is in no group yet. */
static bool csk_reuseport_ok(const struct sock *sk, const struct inet_bind_bucket *tb,
			     kuid_t uid)
{
	return tb->fastreuseport > 0 && sk->sk_reuseport &&
	       !rcu_access_pointer(sk->sk_reuseport_cb) && uid_eq(tb->fastuid, uid);
}

int inet_csk_get_port(struct sock *sk, unsigned short snum)
{
	bool reuse = sk->sk_reuse && sk->sk_state != TCP_LISTEN;
	struct inet_hashinfo *hinfo = (struct inet_hashinfo *)sk->sk_prot->h;
	int ret = 1, attempts = 5, port = snum;
	int smallest_size = -1, smallest_port = 0;
	struct inet_bind_hashbucket *head;
	struct net *net = sock_net(sk);
	int low, high, attempt_half;
	struct inet_bind_bucket *tb;
	kuid_t uid = sock_i_uid(sk);
	u32 remaining, offset, i;

	if (port) {
have_port:
		head = csk_bind_head(hinfo, net, port);
		spin_lock_bh(&head->lock);
		tb = csk_find_bucket(head, net, port);
		if (!tb)
			goto tb_not_found;
		goto tb_found;
	}
again:
	attempt_half = sk->sk_reuse == CSK_CAN_REUSE ? 1 : 0;
other_half_scan:
	inet_get_local_port_range(net, &low, &high);
	high++; /* exclusive from here */
	if (high <= low)
		return ret;
	if (high - low < 4)
		attempt_half = 0;
	if (attempt_half) {
		int half = low + (((high - low) >> 2) << 1);

		if (attempt_half == 1)
			high = half;
		else
			low = half;
	}
	remaining = (u32)(high - low);
	if (likely(remaining > 1))
		remaining &= ~1U;
	/* Odd offsets first: active opens start on the other parity. */
	offset = (prandom_u32() % remaining) | 1U;
other_parity_scan:
	port = low + (int)offset;
	for (i = 0; i < remaining; i += 2, port += 2) {
		if (unlikely(port >= high))
			port -= (int)remaining;
		if (inet_is_local_reserved_port(net, port))
			continue;
		head = csk_bind_head(hinfo, net, port);
		spin_lock_bh(&head->lock);
		tb = csk_find_bucket(head, net, port);
		if (!tb)
			goto tb_not_found;
		if (((tb->fastreuse > 0 && reuse) || csk_reuseport_ok(sk, tb, uid)) &&
		    (tb->num_owners < smallest_size || smallest_size == -1)) {
			smallest_size = tb->num_owners;
			smallest_port = port;
		}
		if (!inet_csk_bind_conflict(sk, tb, false))
			goto tb_found;
		spin_unlock_bh(&head->lock);
		cond_resched();
	}
	if (smallest_size != -1) {
		port = smallest_port;
		goto have_port;
	}
	offset--;
	if (!(offset & 1))
		goto other_parity_scan;
	if (attempt_half == 1) {
		/* The lower half is full: try the upper one. */
		attempt_half = 2;
		goto other_half_scan;
	}
	return ret;

tb_not_found:
	tb = inet_bind_bucket_create(hinfo->bind_bucket_cachep, net, head, (unsigned short)port);
	if (!tb)
		goto fail_unlock;
tb_found:
	if (!hlist_empty(&tb->owners)) {
		if (sk->sk_reuse == CSK_FORCE_REUSE)
			goto success;
		if (((tb->fastreuse > 0 && reuse) || csk_reuseport_ok(sk, tb, uid)) &&
		    smallest_size == -1)
			goto success;
		if (inet_csk_bind_conflict(sk, tb, true)) {
			/* A port the search chose as least shared was taken
			 * meanwhile: search again. */
			if ((reuse || csk_reuseport_ok(sk, tb, uid)) && smallest_size != -1 &&
			    --attempts >= 0) {
				spin_unlock_bh(&head->lock);
				goto again;
			}
			goto fail_unlock;
		}
		if (!reuse)
			tb->fastreuse = 0;
		if (!sk->sk_reuseport || !uid_eq(tb->fastuid, uid))
			tb->fastreuseport = 0;
	} else {
		tb->fastreuse = reuse ? 1 : 0;
		if (sk->sk_reuseport) {
			tb->fastreuseport = 1;
			tb->fastuid = uid;
		} else {
			tb->fastreuseport = 0;
		}
	}
success:
	if (!inet_csk(sk)->icsk_bind_hash)
		inet_bind_hash(sk, tb, (unsigned short)port);
	WARN(inet_csk(sk)->icsk_bind_hash != tb, "net/ipv4/inet_connection_sock: bind bucket mismatch\n");
	ret = 0;
fail_unlock:
	spin_unlock_bh(&head->lock);
	return ret;
}
EXPORT_SYMBOL_GPL(inet_csk_get_port);

/* ---- listening ---- */

int inet_csk_listen_start(struct sock *sk, int backlog)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	int err = -EADDRINUSE;

	reqsk_queue_alloc(&icsk->icsk_accept_queue);
	icsk->icsk_accept_queue.rskq_accept_tail = nullptr;
	sk->sk_max_ack_backlog = (u32)backlog;
	sk->sk_ack_backlog = 0;
	memset(&icsk->icsk_ack, 0, sizeof(icsk->icsk_ack));

	/* The state goes first: get_port checks its own sharing rules
	 * against a listener. */
	sk->sk_state = TCP_LISTEN;
	if (!sk->sk_prot->get_port(sk, sk->sk_num)) {
		inet_sk(sk)->inet_sport = htons(sk->sk_num);
		sk_dst_reset(sk);
		err = sk->sk_prot->hash(sk);
		if (likely(!err))
			return 0;
	}
	sk->sk_state = TCP_CLOSE;
	return err;
}
EXPORT_SYMBOL_GPL(inet_csk_listen_start);

/* Takes the head of the accept list, or null. */
static struct request_sock *reqsk_queue_remove(struct request_sock_queue *queue,
					       struct sock *parent)
{
	struct request_sock *req;

	spin_lock_bh(&queue->rskq_lock);
	req = queue->rskq_accept_head;
	if (req) {
		sk_acceptq_removed(parent);
		queue->rskq_accept_head = req->dl_next;
		if (!queue->rskq_accept_head)
			queue->rskq_accept_tail = nullptr;
	}
	spin_unlock_bh(&queue->rskq_lock);
	return req;
}

/* A child nobody will accept: it ends as an orphan.  The request stays
 * with the caller. */
static void inet_child_forget(struct sock *sk, struct request_sock *req, struct sock *child)
{
	sk->sk_prot->disconnect(child, O_NONBLOCK);
	sock_orphan(child);
	percpu_counter_inc(sk->sk_prot->orphan_count);

	if (sk->sk_protocol == IPPROTO_TCP && tcp_rsk(req)->tfo_listener) {
		WARN_ON(tcp_sk(child)->fastopen_rsk != req);
		WARN_ON(req->rsk_listener != sk);
		/* The child no longer points back at the request. */
		tcp_sk(child)->fastopen_rsk = nullptr;
	}
	inet_csk_destroy_sock(child);
}

void inet_csk_listen_stop(struct sock *sk)
{
	struct request_sock_queue *queue = &inet_csk(sk)->icsk_accept_queue;
	struct request_sock *next, *req;

	while ((req = reqsk_queue_remove(queue, sk)) != nullptr) {
		struct sock *child = req->sk;

		local_bh_disable();
		spin_lock(&child->sk_lock.slock);
		WARN_ON(sock_owned_by_user(child));
		sock_hold(child);
		inet_child_forget(sk, req, child);
		reqsk_put(req);
		spin_unlock(&child->sk_lock.slock);
		local_bh_enable();
		sock_put(child);
		cond_resched();
	}
	if (queue->fastopenq.rskq_rst_head) {
		spin_lock_bh(&queue->fastopenq.lock);
		req = queue->fastopenq.rskq_rst_head;
		queue->fastopenq.rskq_rst_head = nullptr;
		spin_unlock_bh(&queue->fastopenq.lock);
		while (req) {
			next = req->dl_next;
			reqsk_put(req);
			req = next;
		}
	}
	WARN_ON_ONCE(sk->sk_ack_backlog);
}
EXPORT_SYMBOL_GPL(inet_csk_listen_stop);

/* ---- accept ---- */

static bool reqsk_queue_empty(const struct request_sock_queue *queue)
{
	return READ_ONCE(queue->rskq_accept_head) == nullptr;
}

/* Waits for a connection on the accept list: 0, or the error to report.
 * One waiter is woken per connection. */
static int inet_csk_wait_for_connect(struct sock *sk, long timeo)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	DEFINE_WAIT(wait);
	int err;

	for (;;) {
		prepare_to_wait_exclusive(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
		release_sock(sk);
		if (reqsk_queue_empty(&icsk->icsk_accept_queue))
			timeo = schedule_timeout(timeo);
		lock_sock(sk);
		err = 0;
		if (!reqsk_queue_empty(&icsk->icsk_accept_queue))
			break;
		err = -EINVAL;
		if (sk->sk_state != TCP_LISTEN)
			break;
		err = sock_intr_errno(timeo);
		if (signal_pending(current))
			break;
		err = -EAGAIN;
		if (!timeo)
			break;
	}
	finish_wait(sk_sleep(sk), &wait);
	return err;
}

struct sock *inet_csk_accept(struct sock *sk, int flags, int *err)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct request_sock_queue *queue = &icsk->icsk_accept_queue;
	struct request_sock *req;
	struct sock *newsk;
	int error;

	lock_sock(sk);
	error = -EINVAL;
	if (sk->sk_state != TCP_LISTEN)
		goto out_err;

	if (reqsk_queue_empty(queue)) {
		long timeo = sock_rcvtimeo(sk, flags & O_NONBLOCK);

		error = -EAGAIN;
		if (!timeo)
			goto out_err;
		error = inet_csk_wait_for_connect(sk, timeo);
		if (error)
			goto out_err;
	}
	req = reqsk_queue_remove(queue, sk);
	newsk = req->sk;

	if (sk->sk_protocol == IPPROTO_TCP && tcp_rsk(req)->tfo_listener) {
		spin_lock_bh(&queue->fastopenq.lock);
		if (tcp_rsk(req)->tfo_listener) {
			/* The handshake is still running: the request stays
			 * until it completes or aborts. */
			req->sk = nullptr;
			req = nullptr;
		}
		spin_unlock_bh(&queue->fastopenq.lock);
	}
out:
	release_sock(sk);
	if (req)
		reqsk_put(req);
	return newsk;
out_err:
	newsk = nullptr;
	req = nullptr;
	*err = error;
	goto out;
}
EXPORT_SYMBOL(inet_csk_accept);

/* ---- the request queue ---- */

static void reqsk_queue_removed(struct request_sock_queue *queue, const struct request_sock *req)
{
	if (req->num_timeout == 0)
		queue->young.dec();
	queue->qlen.dec();
}

static void reqsk_queue_added(struct request_sock_queue *queue)
{
	queue->young.inc();
	queue->qlen.inc();
}

/* Unlinks req from the established table: true when it was there. */
static bool reqsk_queue_unlink(struct request_sock *req)
{
	struct inet_hashinfo *hashinfo = (struct inet_hashinfo *)req_to_sk(req)->sk_prot->h;
	struct sock *rsk = req_to_sk(req);
	bool found = false;

	if (!hlist_nulls_unhashed(&rsk->sk_nulls_node)) {
		spinlock_t *lock = inet_ehash_lockp(hashinfo, req->rsk_hash);

		spin_lock(lock);
		if (!hlist_nulls_unhashed(&rsk->sk_nulls_node)) {
			hlist_nulls_del_init_rcu(&rsk->sk_nulls_node);
			found = true;
		}
		spin_unlock(lock);
	}
	/* Cancelling the timer here takes over the timer's reference. */
	if (timer_pending(&req->rsk_timer) && del_timer_sync(&req->rsk_timer))
		reqsk_put(req);
	return found;
}

void inet_csk_reqsk_queue_drop(struct sock *sk, struct request_sock *req)
{
	if (reqsk_queue_unlink(req)) {
		reqsk_queue_removed(&inet_csk(sk)->icsk_accept_queue, req);
		reqsk_put(req);
	}
}
EXPORT_SYMBOL(inet_csk_reqsk_queue_drop);

void inet_csk_reqsk_queue_drop_and_put(struct sock *sk, struct request_sock *req)
{
	inet_csk_reqsk_queue_drop(sk, req);
	reqsk_put(req);
}
EXPORT_SYMBOL(inet_csk_reqsk_queue_drop_and_put);

int inet_rtx_syn_ack(const struct sock *parent, struct request_sock *req)
{
	int err = req->rsk_ops->rtx_syn_ack(parent, req);

	if (!err)
		req->num_retrans++;
	return err;
}
EXPORT_SYMBOL(inet_rtx_syn_ack);

/* Whether a request expires now and whether its SYN-ACK is resent.  With
 * deferred accept a request whose ACK came lives until the deferral ends
 * and is only resent at its last chance. */
static void syn_ack_recalc(struct request_sock *req, int thresh, int max_retries,
			   u8 rskq_defer_accept, int *expire, int *resend)
{
	if (!rskq_defer_accept) {
		*expire = req->num_timeout >= thresh;
		*resend = 1;
		return;
	}
	*expire = req->num_timeout >= thresh &&
		  (!inet_rsk(req)->acked || req->num_timeout >= max_retries);
	*resend = !inet_rsk(req)->acked || req->num_timeout >= rskq_defer_accept - 1;
}

static void reqsk_timer_handler(unsigned long data)
{
	struct request_sock *req = (struct request_sock *)data;
	struct sock *sk_listener = req->rsk_listener;
	struct inet_connection_sock *icsk = inet_csk(sk_listener);
	struct request_sock_queue *queue = &icsk->icsk_accept_queue;
	struct net *net = sock_net(sk_listener);
	int max_retries, thresh, expire, resend;
	u8 defer_accept;

	if (sk_listener->sk_state != TCP_LISTEN)
		goto drop;

	max_retries = icsk->icsk_syn_retries ? icsk->icsk_syn_retries
					     : net->ipv4.sysctl_tcp_synack_retries;
	thresh = reqsk_queue_expire_thresh(queue->qlen.read(), queue->young.read(),
					   (int)sk_listener->sk_max_ack_backlog, max_retries);
	defer_accept = READ_ONCE(queue->rskq_defer_accept);
	if (defer_accept)
		max_retries = defer_accept;
	syn_ack_recalc(req, thresh, max_retries, defer_accept, &expire, &resend);
	req->rsk_ops->syn_ack_timeout(req);
	if (!expire && (!resend || !inet_rtx_syn_ack(sk_listener, req) || inet_rsk(req)->acked)) {
		if (req->num_timeout++ == 0)
			queue->young.dec();
		mod_timer(&req->rsk_timer, jiffies + reqsk_timeout_after(req->num_timeout));
		return;
	}
drop:
	inet_csk_reqsk_queue_drop_and_put(sk_listener, req);
}

static void reqsk_queue_hash_req(struct request_sock *req, unsigned long timeout)
{
	req->num_retrans = 0;
	req->num_timeout = 0;
	req->sk = nullptr;

	init_timer_flags(&req->rsk_timer, TIMER_FLAG_PINNED);
	req->rsk_timer.function = reqsk_timer_handler;
	req->rsk_timer.data = (unsigned long)req;
	mod_timer(&req->rsk_timer, jiffies + timeout);

	inet_ehash_insert(req_to_sk(req), nullptr);
	/* The table, the timer and the caller: set only now, after the
	 * insertion, with a barrier so lookups see a complete entry. */
	__atomic_thread_fence(__ATOMIC_RELEASE);
	req->rsk_refcnt.set(2 + 1);
}

void inet_csk_reqsk_queue_hash_add(struct sock *sk, struct request_sock *req,
				   unsigned long timeout)
{
	reqsk_queue_hash_req(req, timeout);
	reqsk_queue_added(&inet_csk(sk)->icsk_accept_queue);
}
EXPORT_SYMBOL_GPL(inet_csk_reqsk_queue_hash_add);

struct sock *inet_csk_reqsk_queue_add(struct sock *sk, struct request_sock *req,
				      struct sock *child)
{
	struct request_sock_queue *queue = &inet_csk(sk)->icsk_accept_queue;

	spin_lock(&queue->rskq_lock);
	if (unlikely(sk->sk_state != TCP_LISTEN)) {
		inet_child_forget(sk, req, child);
		child = nullptr;
	} else {
		req->sk = child;
		req->dl_next = nullptr;
		if (queue->rskq_accept_head == nullptr)
			queue->rskq_accept_head = req;
		else
			queue->rskq_accept_tail->dl_next = req;
		queue->rskq_accept_tail = req;
		sk_acceptq_added(sk);
	}
	spin_unlock(&queue->rskq_lock);
	return child;
}
EXPORT_SYMBOL(inet_csk_reqsk_queue_add);

/* The child arrives locked from its creation and leaves locked, or
 * unlocked and released. */
struct sock *inet_csk_complete_hashdance(struct sock *sk, struct sock *child,
					 struct request_sock *req, bool own_req)
	__no_thread_safety_analysis
{
	if (own_req) {
		inet_csk_reqsk_queue_drop(sk, req);
		reqsk_queue_removed(&inet_csk(sk)->icsk_accept_queue, req);
		if (inet_csk_reqsk_queue_add(sk, req, child))
			return child;
	}
	/* Too late: another CPU made the child first or the listener went. */
	spin_unlock(&child->sk_lock.slock);
	sock_put(child);
	return nullptr;
}
EXPORT_SYMBOL(inet_csk_complete_hashdance);

/* ---- children ---- */

struct sock *inet_csk_clone_lock(const struct sock *sk, const struct request_sock *req,
				 const gfp_t priority)
{
	struct sock *newsk = sk_clone_lock(sk, priority);

	if (newsk) {
		struct inet_connection_sock *newicsk = inet_csk(newsk);

		newsk->sk_state = TCP_SYN_RECV;
		newicsk->icsk_bind_hash = nullptr;

		newsk->sk_dport = inet_rsk(req)->ir_rmt_port;
		newsk->sk_num = inet_rsk(req)->ir_num;
		inet_sk(newsk)->inet_sport = htons(inet_rsk(req)->ir_num);
		newsk->sk_write_space = sk_stream_write_space;

		/* Only listeners are freed after a grace period. */
		sock_reset_flag(newsk, SOCK_RCU_FREE);
		newsk->sk_mark = inet_rsk(req)->ir_mark;
		newsk->sk_cookie.set(inet_rsk(req)->ir_cookie.read());

		newicsk->icsk_retransmits = 0;
		newicsk->icsk_backoff = 0;
		newicsk->icsk_probes_out = 0;
		memset(&newicsk->icsk_accept_queue, 0, sizeof(newicsk->icsk_accept_queue));
		security_inet_csk_clone(newsk, req);
	}
	return newsk;
}
EXPORT_SYMBOL_GPL(inet_csk_clone_lock);

/* The half-built child is locked by its creator. */
void inet_csk_prepare_forced_close(struct sock *sk) __no_thread_safety_analysis
{
	spin_unlock(&sk->sk_lock.slock);
	sock_put(sk);
	sock_set_flag(sk, SOCK_DEAD);
	percpu_counter_inc(sk->sk_prot->orphan_count);
	sk->sk_num = 0;
}
EXPORT_SYMBOL(inet_csk_prepare_forced_close);

void inet_csk_destroy_sock(struct sock *sk)
{
	WARN_ON(sk->sk_state != TCP_CLOSE);
	WARN_ON(!sock_flag(sk, SOCK_DEAD));
	/* It must be out of every table by now. */
	WARN_ON(!hlist_unhashed(&sk->sk_node));
	WARN_ON(sk->sk_num && !inet_csk(sk)->icsk_bind_hash);

	if (sk->sk_prot->destroy)
		sk->sk_prot->destroy(sk);
	sk_stream_kill_queues(sk);
	xfrm_sk_free_policy(sk);

	local_bh_disable();
	percpu_counter_dec(sk->sk_prot->orphan_count);
	local_bh_enable();
	sock_put(sk);
}
EXPORT_SYMBOL(inet_csk_destroy_sock);

/* ---- routes ---- */

static u8 csk_flow_flags(const struct sock *sk)
{
	const struct inet_sock *inet = inet_sk(sk);

	return (inet->transparent || inet->hdrincl) ? FLOW_FLAG_ANY_SOURCE : 0;
}

/* The route of flow fl4 to first hop daddr unless a strict source route
 * would need a gateway; null (counted) otherwise. */
static struct dst_entry *csk_route_flow(struct net *net, struct flowi4 *fl4,
					const struct ip_options_rcu *opt, const struct sock *sk)
{
	struct rtable *rt = ip_route_output_flow(net, fl4, sk);

	if (IS_ERR(rt))
		goto no_route;
	if (opt && opt->opt.is_strictroute && rt->rt_uses_gateway) {
		ip_rt_put(rt);
		goto no_route;
	}
	return &rt->dst;
no_route:
	__IP_INC_STATS(net, IPSTATS_MIB_OUTNOROUTES);
	return nullptr;
}

static void csk_req_flow(struct flowi4 *fl4, const struct sock *sk,
			 const struct request_sock *req, const struct ip_options_rcu *opt)
{
	const struct inet_request_sock *ireq = inet_rsk(req);

	memset(fl4, 0, sizeof(*fl4));
	fl4->flowi4_oif = ireq->ir_iif;
	fl4->flowi4_iif = 1; /* loopback */
	fl4->flowi4_mark = ireq->ir_mark;
	fl4->flowi4_tos = (u8)(RT_TOS(inet_sk(sk)->tos) |
			       (sock_flag(sk, SOCK_LOCALROUTE) ? RTO_ONLINK : 0));
	fl4->flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4->flowi4_proto = (u8)sk->sk_protocol;
	fl4->flowi4_flags = csk_flow_flags(sk);
	fl4->daddr = (opt && opt->opt.srr) ? opt->opt.faddr : ireq->ir_rmt_addr;
	fl4->saddr = ireq->ir_loc_addr;
	fl4->uli.ports.dport = ireq->ir_rmt_port;
	fl4->uli.ports.sport = htons(ireq->ir_num);
	security_req_classify_flow(req, flowi4_to_flowi(fl4));
}

struct dst_entry *inet_csk_route_req(const struct sock *sk, struct flowi4 *fl4,
				     const struct request_sock *req)
{
	const struct ip_options_rcu *opt;
	struct dst_entry *dst;

	rcu_read_lock();
	opt = rcu_dereference(inet_rsk(req)->opt);
	csk_req_flow(fl4, sk, req, opt);
	dst = csk_route_flow(sock_net(sk), fl4, opt, sk);
	rcu_read_unlock();
	return dst;
}
EXPORT_SYMBOL_GPL(inet_csk_route_req);

struct dst_entry *inet_csk_route_child_sock(const struct sock *sk, struct sock *newsk,
					    const struct request_sock *req)
{
	struct flowi4 *fl4 = &inet_sk(newsk)->cork.fl.u.ip4;
	const struct ip_options_rcu *opt;
	struct dst_entry *dst;

	rcu_read_lock();
	opt = rcu_dereference(inet_sk(newsk)->inet_opt);
	csk_req_flow(fl4, sk, req, opt);
	dst = csk_route_flow(sock_net(sk), fl4, opt, sk);
	rcu_read_unlock();
	return dst;
}
EXPORT_SYMBOL_GPL(inet_csk_route_child_sock);

/* The route of the socket's own flow, installed on success. */
static struct dst_entry *inet_csk_rebuild_route(struct sock *sk, struct flowi4 *fl4)
{
	const struct inet_sock *inet = inet_sk(sk);
	const struct ip_options_rcu *opt;
	struct rtable *rt;

	rcu_read_lock();
	opt = rcu_dereference(inet->inet_opt);
	memset(fl4, 0, sizeof(*fl4));
	fl4->flowi4_oif = sk->sk_bound_dev_if;
	fl4->flowi4_mark = sk->sk_mark;
	fl4->flowi4_tos = (u8)(RT_TOS(inet->tos) | (sock_flag(sk, SOCK_LOCALROUTE) ? RTO_ONLINK : 0));
	fl4->flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4->flowi4_proto = (u8)sk->sk_protocol;
	fl4->flowi4_flags = csk_flow_flags(sk);
	fl4->daddr = (opt && opt->opt.srr) ? opt->opt.faddr : sk->sk_daddr;
	fl4->saddr = inet->inet_saddr;
	fl4->uli.ports.dport = sk->sk_dport;
	fl4->uli.ports.sport = inet->inet_sport;
	rt = ip_route_output_flow(sock_net(sk), fl4, sk);
	rcu_read_unlock();
	if (IS_ERR(rt)) {
		sk->sk_route_caps = 0;
		return nullptr;
	}
	sk_setup_caps(sk, &rt->dst);
	return &rt->dst;
}

struct dst_entry *inet_csk_update_pmtu(struct sock *sk, u32 mtu)
{
	struct flowi4 *fl4 = &inet_sk(sk)->cork.fl.u.ip4;
	struct dst_entry *dst = __sk_dst_check(sk, 0);

	if (!dst) {
		dst = inet_csk_rebuild_route(sk, fl4);
		if (!dst)
			return nullptr;
	}
	if (dst->ops->update_pmtu)
		dst->ops->update_pmtu(dst, sk, nullptr, mtu);
	/* The new MTU may have replaced the cached route. */
	dst = __sk_dst_check(sk, 0);
	if (!dst)
		dst = inet_csk_rebuild_route(sk, fl4);
	return dst;
}
EXPORT_SYMBOL_GPL(inet_csk_update_pmtu);

/* ---- reports and options ---- */

void inet_csk_addr2sockaddr(struct sock *sk, struct sockaddr *uaddr)
{
	struct sockaddr_in *sin = (struct sockaddr_in *)uaddr;

	sin->sin_family = AF_INET;
	sin->sin_addr.s_addr = sk->sk_daddr;
	sin->sin_port = sk->sk_dport;
}
EXPORT_SYMBOL_GPL(inet_csk_addr2sockaddr);

int inet_csk_compat_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
			       int __user *optlen)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);

	if (icsk->icsk_af_ops->compat_getsockopt)
		return icsk->icsk_af_ops->compat_getsockopt(sk, level, optname, optval, optlen);
	return icsk->icsk_af_ops->getsockopt(sk, level, optname, optval, optlen);
}
EXPORT_SYMBOL_GPL(inet_csk_compat_getsockopt);

int inet_csk_compat_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
			       unsigned int optlen)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);

	if (icsk->icsk_af_ops->compat_setsockopt)
		return icsk->icsk_af_ops->compat_setsockopt(sk, level, optname, optval, optlen);
	return icsk->icsk_af_ops->setsockopt(sk, level, optname, optval, optlen);
}
EXPORT_SYMBOL_GPL(inet_csk_compat_setsockopt);

KOVRA_END_DECLS
