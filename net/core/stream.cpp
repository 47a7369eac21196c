/* Stream sockets: the waits a connection-oriented send or close goes
 * through, waking writers when space frees up, the broken-pipe error, the
 * purge of a dying socket, and the listener's request queue.
 *
 * Every wait is entered and left with the socket owned; it gives the lock
 * up only while asleep and evaluates its condition again under the lock,
 * since the receive path may change the socket's state meanwhile. */
#include <kovra/stream.h>
#include <kovra/sock.h>
#include <kovra/net.h>
#include <kovra/socket.h>
#include <kovra/sched.h>
#include <kovra/signal.h>
#include <kovra/random.h>
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/jiffies.h>
#include <kovra/slab.h>
#include <kovra/bottom_half.h>
#include <kovra/tcp.h>
#include <kovra/request_sock.h>
#include <kovra/inet_connection_sock.h>
#include <uapi/kovra/poll.h>

KOVRA_BEGIN_DECLS

/* Releases the socket, sleeps unless cond already holds, retakes it and
 * reports cond as it is then. */
extern "C++" {
template <typename Cond>
static bool stream_wait_event(struct sock *sk, long *timeo, wait_queue_t *wait, Cond cond)
{
	bool rc;

	release_sock(sk);
	rc = cond();
	if (!rc)
		*timeo = wait_woken(wait, TASK_INTERRUPTIBLE, *timeo);
	lock_sock(sk);
	return cond();
}
}

/* The async no-space bit only matters to a file with fasync owners. */
static void stream_async_nospace(struct sock *sk, bool on)
{
	struct socket_wq *wq;

	if (!sock_flag(sk, SOCK_FASYNC))
		return;
	rcu_read_lock();
	wq = rcu_dereference(sk->sk_wq);
	if (wq && on)
		set_bit(SOCKWQ_ASYNC_NOSPACE, &wq->flags);
	else if (wq)
		clear_bit(SOCKWQ_ASYNC_NOSPACE, &wq->flags);
	rcu_read_unlock();
}

static void stream_set_nospace(struct sock *sk)
{
	if (sk->sk_socket)
		set_bit(SOCK_NOSPACE, &sk->sk_socket->flags);
}

static bool stream_closing(const struct sock *sk)
{
	return (1 << sk->sk_state) & (TCPF_FIN_WAIT1 | TCPF_CLOSING | TCPF_LAST_ACK);
}

static void stream_reqsk_put(struct request_sock *req)
{
	if (req->rsk_refcnt.dec_and_test())
		reqsk_free(req);
}


bool sk_stream_memory_free(const struct sock *sk)
{
	if (sk->sk_wmem_queued >= sk->sk_sndbuf)
		return false;
	return sk->sk_prot->stream_memory_free ? sk->sk_prot->stream_memory_free(sk) : true;
}

bool sk_stream_is_writeable(const struct sock *sk)
{
	return sk->sk_sndbuf - sk->sk_wmem_queued >= (sk->sk_wmem_queued >> 1) &&
	       sk_stream_memory_free(sk);
}

void sk_stream_write_space(struct sock *sk)
{
	struct socket *sock = sk->sk_socket;
	struct socket_wq *wq;

	if (!sk_stream_is_writeable(sk) || !sock)
		return;
	clear_bit(SOCK_NOSPACE, &sock->flags);
	rcu_read_lock();
	wq = rcu_dereference(sk->sk_wq);
	if (skwq_has_sleeper(wq))
		wake_up_interruptible_poll(&wq->wait, POLLOUT | POLLWRNORM | POLLWRBAND);
	if (wq && wq->fasync_list && !(sk->sk_shutdown & SEND_SHUTDOWN))
		sock_wake_async(wq, SOCK_WAKE_SPACE, POLL_OUT);
	rcu_read_unlock();
}

int sk_stream_wait_connect(struct sock *sk, long *timeo_p)
{
	DEFINE_WAIT_FUNC(wait, woken_wake_function);
	bool done;

	do {
		int err = sock_error(sk);

		if (err)
			return err;
		if ((1 << sk->sk_state) & ~(TCPF_SYN_SENT | TCPF_SYN_RECV))
			return -EPIPE;
		if (!*timeo_p)
			return -EAGAIN;
		if (signal_pending(current))
			return sock_intr_errno(*timeo_p);

		add_wait_queue(sk_sleep(sk), &wait);
		sk->sk_write_pending++;
		done = stream_wait_event(sk, timeo_p, &wait, [sk] {
			return !READ_ONCE(sk->sk_err) &&
			       !((1 << sk->sk_state) & ~(TCPF_ESTABLISHED | TCPF_CLOSE_WAIT));
		});
		remove_wait_queue(sk_sleep(sk), &wait);
		sk->sk_write_pending--;
	} while (!done);
	return 0;
}

int sk_stream_wait_memory(struct sock *sk, long *timeo_p)
{
	DEFINE_WAIT_FUNC(wait, woken_wake_function);
	long current_timeo = *timeo_p;
	bool noblock = !*timeo_p;
	long vm_wait = 0;
	int err = 0;

	/* Memory is there but the protocol was short globally: a short
	 * random pause spreads the retries of many writers. */
	if (sk_stream_memory_free(sk))
		current_timeo = vm_wait = (long)(prandom_u32() % 50) + 2;

	add_wait_queue(sk_sleep(sk), &wait);
	for (;;) {
		stream_async_nospace(sk, true);
		if (sk->sk_err || (sk->sk_shutdown & SEND_SHUTDOWN)) {
			err = -EPIPE;
			break;
		}
		if (!*timeo_p) {
			if (noblock)
				stream_set_nospace(sk);
			err = -EAGAIN;
			break;
		}
		if (signal_pending(current)) {
			err = sock_intr_errno(*timeo_p);
			break;
		}
		stream_async_nospace(sk, false);
		if (sk_stream_memory_free(sk) && !vm_wait)
			break;

		stream_set_nospace(sk);
		sk->sk_write_pending++;
		stream_wait_event(sk, &current_timeo, &wait, [sk, &vm_wait] {
			return READ_ONCE(sk->sk_err) ||
			       (READ_ONCE(sk->sk_shutdown) & SEND_SHUTDOWN) ||
			       (sk_stream_memory_free(sk) && !vm_wait);
		});
		sk->sk_write_pending--;

		if (vm_wait) {
			/* The pause slept vm_wait - current_timeo of the caller's time. */
			vm_wait -= current_timeo;
			current_timeo = *timeo_p;
			if (current_timeo != MAX_SCHEDULE_TIMEOUT) {
				current_timeo -= vm_wait;
				if (current_timeo < 0)
					current_timeo = 0;
			}
			vm_wait = 0;
		}
		*timeo_p = current_timeo;
	}
	remove_wait_queue(sk_sleep(sk), &wait);
	return err;
}

void sk_stream_wait_close(struct sock *sk, long timeout)
{
	DEFINE_WAIT_FUNC(wait, woken_wake_function);

	if (!timeout)
		return;
	add_wait_queue(sk_sleep(sk), &wait);
	do {
		if (stream_wait_event(sk, &timeout, &wait, [sk] { return !stream_closing(sk); }))
			break;
	} while (!signal_pending(current) && timeout);
	remove_wait_queue(sk_sleep(sk), &wait);
}

int sk_stream_error(struct sock *sk, int flags, int err)
{
	if (err == -EPIPE) {
		int pending = sock_error(sk);

		if (pending)
			err = pending;
	}
	if (err == -EPIPE && !(flags & MSG_NOSIGNAL))
		send_sig(SIGPIPE, current, 0);
	return err;
}

void sk_stream_kill_queues(struct sock *sk)
{
	__skb_queue_purge(&sk->sk_receive_queue);
	__skb_queue_purge(&sk->sk_error_queue);
	/* The protocol emptied the write queue before it got here. */
	WARN_ON(!skb_queue_empty(&sk->sk_write_queue));
	sk_mem_reclaim(sk);
	WARN_ON(sk->sk_wmem_queued);
	WARN_ON(sk->sk_forward_alloc);
}

void reqsk_queue_alloc(struct request_sock_queue *queue)
{
	spin_lock_init(&queue->rskq_lock);
	spin_lock_init(&queue->fastopenq.lock);
	queue->fastopenq.rskq_rst_head = nullptr;
	queue->fastopenq.rskq_rst_tail = nullptr;
	queue->fastopenq.qlen = 0;
	queue->rskq_accept_head = nullptr;
}

void reqsk_fastopen_remove(struct sock *sk, struct request_sock *req, bool reset)
{
	struct sock *lsk = req->rsk_listener;
	struct fastopen_queue *fastopenq = &inet_csk(lsk)->icsk_accept_queue.fastopenq;

	tcp_sk(sk)->fastopen_rsk = nullptr;
	spin_lock_bh(&fastopenq->lock);
	fastopenq->qlen--;
	tcp_rsk(req)->tfo_listener = false;
	if (req->sk)
		goto out;	/* the child is not accepted yet */

	if (!reset || lsk->sk_state != TCP_LISTEN) {
		spin_unlock_bh(&fastopenq->lock);
		stream_reqsk_put(req);
		return;
	}
	/* A request that provoked a reset keeps counting against the Fast
	 * Open limit for a while, so that resets cannot be used to evade
	 * it. */
	req->rsk_timer.expires = jiffies + 60 * HZ;
	req->dl_next = nullptr;
	if (!fastopenq->rskq_rst_head)
		fastopenq->rskq_rst_head = req;
	else
		fastopenq->rskq_rst_tail->dl_next = req;
	fastopenq->rskq_rst_tail = req;
	fastopenq->qlen++;
out:
	spin_unlock_bh(&fastopenq->lock);
}

KOVRA_END_DECLS
