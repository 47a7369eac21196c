/* The calls the socket layer makes on a TCP socket: sending (user data
 * into write-queue buffers), receiving (draining the receive queue the
 * receive path fills), readiness, queue-size queries, half and full close,
 * disconnection and abort, and the start-up sizing of TCP's tables and
 * memory limits.
 *
 * Every call except tcp_poll owns the socket (lock_sock); segments that
 * arrive meanwhile wait on the backlog and are processed on release. */
#include <kovra/tcp.h>
#include <kovra/stream.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/socket.h>
#include <kovra/net.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/inet_hashtables.h>
#include <kovra/inet_sock.h>
#include <kovra/request_sock.h>
#include <kovra/net_namespace.h>
#include <kovra/netdevice.h>
#include <kovra/snmp.h>
#include <kovra/dst.h>
#include <kovra/uio.h>
#include <kovra/poll.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/splice.h>
#include <kovra/pipe_fs_i.h>
#include <kovra/sched.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/large_hash.h>
#include <kovra/percpu_counter.h>
#include <kovra/bottom_half.h>
#include <kovra/init.h>
#include <kovra/kstrtox.h>
#include <kovra/printk.h>
#include <kovra/ratelimit.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/uaccess.h>
#include <asm/uaccess.h>
#include <kovra/net_utils.h>
#include <kovra/meminfo.h>
#include <kovra/bitops.h>
#include <kovra/string.h>
#include <kovra/kernel.h>
#include <kovra/mm.h>
#include <kovra/swap.h>
#include <uapi/kovra/poll.h>
#include <uapi/kovra/socket.h>

KOVRA_BEGIN_DECLS

/* ioctl commands */
#define TCP_SIOCINQ		0x541B
#define TCP_SIOCATMARK		0x8905
#define TCP_SIOCOUTQ		0x5411
#define TCP_SIOCOUTQNSD		0x894B

/* Linear room of the first buffer of an empty queue on a GSO route, and
 * the largest head that fits one page after the header room. */
#define TCP_FIRST_LINEAR	1424
#define TCP_PAGE_LINEAR		3472
#define TCP_TIMEWAIT_TICKS	(60 * HZ)

/* The bit in a close-state entry that says a FIN is due. */
#define TCP_ACTION_FIN		(1 << 7)
#define TCP_STATE_MASK		0xF


int tcp_memory_pressure;
EXPORT_SYMBOL(tcp_memory_pressure);
struct percpu_counter tcp_sockets_allocated;
EXPORT_SYMBOL(tcp_sockets_allocated);
struct percpu_counter tcp_orphan_count;
EXPORT_SYMBOL(tcp_orphan_count);

static unsigned long thash_entries;

int set_thash_entries(char *str)
{
	unsigned long long val;

	if (!str)
		return 0;
	if (*str == '+')
		str++;
	if (kstrtoull(str, 0, &val))
		return 0;
	thash_entries = (unsigned long)val;
	return 1;
}
__setup("thash_entries=", set_thash_entries);

/* ------------------------------------------------------------ memory */

void tcp_enter_memory_pressure(struct sock *sk)
{
	if (!READ_ONCE(tcp_memory_pressure)) {
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPMEMORYPRESSURES);
		WRITE_ONCE(tcp_memory_pressure, 1);
	}
}
EXPORT_SYMBOL(tcp_enter_memory_pressure);

static bool tcp_too_many_orphans(int shift)
{
	s64 orphans = percpu_counter_read_positive(&tcp_orphan_count);

	/* The cheap per-CPU estimate first; the exact sum confirms it. */
	if ((orphans << shift) > sysctl_tcp_max_orphans) {
		orphans = percpu_counter_sum_positive(&tcp_orphan_count);
		if ((orphans << shift) > sysctl_tcp_max_orphans)
			return true;
	}
	return false;
}

bool tcp_check_oom(struct sock *sk, int shift)
{
	bool too_many_orphans = tcp_too_many_orphans(shift);
	bool out_of_socket_memory = sk->sk_wmem_queued > SOCK_MIN_SNDBUF &&
				    sk_has_account(sk) &&
				    sk_memory_allocated(sk) > sk_prot_mem_limits(sk, 2);

	if (too_many_orphans)
		net_info_ratelimited("TCP: too many orphaned sockets\n");
	if (out_of_socket_memory)
		net_info_ratelimited("TCP: out of memory -- consider tuning tcp_mem\n");
	return too_many_orphans || out_of_socket_memory;
}
EXPORT_SYMBOL(tcp_check_oom);

/* ------------------------------------------------------------ readiness */

static unsigned int tcp_listen_poll(const struct sock *sk)
{
	return READ_ONCE(inet_csk(sk)->icsk_accept_queue.rskq_accept_head) ? POLLIN | POLLRDNORM
									  : 0;
}

unsigned int tcp_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait)
{
	struct sock *sk = sock->sk;
	const struct tcp_sock *tp = tcp_sk(sk);
	unsigned int mask = 0;
	int state;

	poll_wait(file, sk_sleep(sk), wait);
	state = READ_ONCE(sk->sk_state);
	if (state == TCP_LISTEN)
		return tcp_listen_poll(sk);

	if (sk->sk_shutdown == SHUTDOWN_MASK || state == TCP_CLOSE)
		mask |= POLLHUP;
	if (sk->sk_shutdown & RCV_SHUTDOWN)
		mask |= POLLIN | POLLRDNORM | POLLRDHUP;

	/* A connection still opening has nothing to read or write, except
	 * a passive Fast Open one, which may already carry data. */
	if (state != TCP_SYN_SENT && (state != TCP_SYN_RECV || tp->fastopen_rsk)) {
		int target = sock_rcvlowat(sk, 0, INT_MAX);

		if (tp->urg_seq == tp->copied_seq && !sock_flag(sk, SOCK_URGINLINE) && tp->urg_data)
			target++;
		if ((int)(tp->rcv_nxt - tp->copied_seq) >= target)
			mask |= POLLIN | POLLRDNORM;

		if (!(sk->sk_shutdown & SEND_SHUTDOWN)) {
			if (sk_stream_is_writeable(sk)) {
				mask |= POLLOUT | POLLWRNORM;
			} else {
				sk_set_bit(SOCKWQ_ASYNC_NOSPACE, sk);
				set_bit(SOCK_NOSPACE, &sk->sk_socket->flags);
				/* A write-space wake-up between the test and
				 * the flags would be lost: test again. */
				__atomic_thread_fence(__ATOMIC_SEQ_CST);
				if (sk_stream_is_writeable(sk))
					mask |= POLLOUT | POLLWRNORM;
			}
		} else {
			mask |= POLLOUT | POLLWRNORM;
		}
		if (tp->urg_data & TCP_URG_VALID)
			mask |= POLLPRI;
	}
	/* Pairs with the barrier after sk_err is set by an abort. */
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	if (READ_ONCE(sk->sk_err) || !skb_queue_empty(&sk->sk_error_queue))
		mask |= POLLERR;
	return mask;
}
EXPORT_SYMBOL(tcp_poll);

/* Bytes a read can take now: up to the urgent mark, less a received FIN. */
static int tcp_readable(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);

	if ((1 << sk->sk_state) & (TCPF_SYN_SENT | TCPF_SYN_RECV))
		return 0;
	if (sock_flag(sk, SOCK_URGINLINE) || !tp->urg_data ||
	    before(tp->urg_seq, tp->copied_seq) || !before(tp->urg_seq, tp->rcv_nxt)) {
		int answ = (int)(tp->rcv_nxt - tp->copied_seq);

		if (answ && sock_flag(sk, SOCK_DONE))
			answ--;
		return answ;
	}
	return (int)(tp->urg_seq - tp->copied_seq);
}

int tcp_peek_len(struct socket *sock)
{
	return tcp_readable(sock->sk);
}
EXPORT_SYMBOL(tcp_peek_len);

int tcp_ioctl(struct sock *sk, int cmd, unsigned long arg)
{
	struct tcp_sock *tp = tcp_sk(sk);
	int answ;
	bool slow;

	switch (cmd) {
	case TCP_SIOCINQ:
		if (sk->sk_state == TCP_LISTEN)
			return -EINVAL;
		slow = lock_sock_fast(sk);
		answ = tcp_readable(sk);
		unlock_sock_fast(sk, slow);
		break;
	case TCP_SIOCATMARK:
		answ = tp->urg_data && tp->urg_seq == tp->copied_seq;
		break;
	case TCP_SIOCOUTQ:
		if (sk->sk_state == TCP_LISTEN)
			return -EINVAL;
		if ((1 << sk->sk_state) & (TCPF_SYN_SENT | TCPF_SYN_RECV))
			answ = 0;
		else
			answ = (int)(tp->write_seq - tp->snd_una);
		break;
	case TCP_SIOCOUTQNSD:
		if (sk->sk_state == TCP_LISTEN)
			return -EINVAL;
		if ((1 << sk->sk_state) & (TCPF_SYN_SENT | TCPF_SYN_RECV))
			answ = 0;
		else
			answ = (int)(tp->write_seq - tp->snd_nxt);
		break;
	default:
		return -ENOIOCTLCMD;
	}
	return put_user(answ, (int __user *)arg);
}
EXPORT_SYMBOL(tcp_ioctl);

/* ------------------------------------------------------------ sending */

static void sk_clear_async_nospace(struct sock *sk)
{
	struct socket_wq *wq = rcu_dereference_raw(sk->sk_wq);

	if (wq)
		clear_bit(SOCKWQ_ASYNC_NOSPACE, &wq->flags);
}

static bool tcp_route_can_sg(const struct sock *sk)
{
	return sk->sk_route_caps & NETIF_F_SG;
}

static bool tcp_route_can_gso(const struct sock *sk)
{
	return sk->sk_route_caps & NETIF_F_GSO_MASK;
}

/* The route checksums TCP of this family itself. */
static bool tcp_route_can_csum(const struct sock *sk)
{
	u64 caps = sk->sk_route_caps;

	if (caps & NETIF_F_HW_CSUM)
		return true;
	return sk->sk_family == AF_INET6 ? (caps & NETIF_F_IPV6_CSUM) : (caps & NETIF_F_IP_CSUM);
}

static struct page_frag *tcp_page_frag(struct sock *sk)
{
	if (sk->sk_allocation & __GFP_DIRECT_RECLAIM)
		return &current->task_frag;
	return &sk->sk_frag;
}

static void tcp_mark_push(struct tcp_sock *tp, struct sk_buff *skb)
{
	TCP_SKB_CB(skb)->tcp_flags |= TCPHDR_PSH;
	tp->pushed_seq = tp->write_seq;
}

static bool forced_push(const struct tcp_sock *tp)
{
	return after(tp->write_seq, tp->pushed_seq + (tp->max_window >> 1));
}

/* Bytes a send call may gather before pushing: as many whole segments as
 * one GSO packet holds, within half the peer's window. */
static unsigned int tcp_xmit_size_goal(struct sock *sk, u32 mss_now, int large_allowed)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 new_size_goal, size_goal;

	if (!large_allowed || !tcp_route_can_gso(sk))
		return mss_now;

	new_size_goal = sk->sk_gso_max_size > 1 + MAX_TCP_HEADER
				? sk->sk_gso_max_size - 1 - MAX_TCP_HEADER
				: 0;
	new_size_goal = tcp_bound_to_half_wnd(tp, new_size_goal);

	/* The cached count holds while the goal stays within one MSS. */
	size_goal = tp->gso_segs * mss_now;
	if (unlikely(new_size_goal < size_goal || new_size_goal >= size_goal + mss_now)) {
		u32 segs = new_size_goal / mss_now;

		tp->gso_segs = (u16)(segs < sk->sk_gso_max_segs ? segs : sk->sk_gso_max_segs);
		size_goal = tp->gso_segs * mss_now;
	}
	return size_goal > mss_now ? size_goal : mss_now;
}

static unsigned int tcp_send_mss(struct sock *sk, int *size_goal, int flags)
{
	unsigned int mss_now = tcp_current_mss(sk);

	*size_goal = (int)tcp_xmit_size_goal(sk, mss_now, !(flags & MSG_OOB));
	return mss_now;
}

/* Holding a small tail back pays while earlier segments still sit in the
 * qdisc or device: their completion pushes it, merged with what the
 * application writes meanwhile. */
static bool tcp_should_autocork(struct sock *sk, struct sk_buff *skb, int size_goal)
{
	return (int)skb->len < size_goal && sysctl_tcp_autocorking &&
	       skb != skb_peek(&sk->sk_write_queue) &&
	       (u32)sk->sk_wmem_alloc.read() > skb->truesize;
}

static void tcp_push(struct sock *sk, int flags, int mss_now, int nonagle, int size_goal)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb;

	if (!sk->sk_send_head)
		return;

	skb = skb_peek_tail(&sk->sk_write_queue);
	if (!(flags & MSG_MORE) || forced_push(tp))
		tcp_mark_push(tp, skb);
	if (flags & MSG_OOB)
		tp->snd_up = tp->write_seq;

	if (tcp_should_autocork(sk, skb, size_goal)) {
		if (!test_bit(TSQ_THROTTLED, &tp->tsq_flags)) {
			NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPAUTOCORKING);
			set_bit(TSQ_THROTTLED, &tp->tsq_flags);
		}
		/* A completion may have come in between. */
		if ((u32)sk->sk_wmem_alloc.read() > skb->truesize)
			return;
	}

	if (flags & MSG_MORE)
		nonagle = TCP_NAGLE_CORK;
	__tcp_push_pending_frames(sk, (unsigned int)mss_now, nonagle);
}

/* A send has filled skb: half a window unpushed forces everything out,
 * otherwise a buffer at the head of what is unsent goes alone. */
static inline void tcp_push_full_skb(struct sock *sk, struct sk_buff *skb, int mss_now)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (forced_push(tp)) {
		tcp_mark_push(tp, skb);
		__tcp_push_pending_frames(sk, (unsigned int)mss_now, TCP_NAGLE_PUSH);
	} else if (skb == sk->sk_send_head) {
		tcp_push_one(sk, (unsigned int)mss_now);
	}
}

/* A new buffer joins the tail of the write queue. */
static void skb_entail(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct tcp_skb_cb *tcb = TCP_SKB_CB(skb);

	skb->csum = 0;
	tcb->seq = tp->write_seq;
	tcb->end_seq = tp->write_seq;
	tcb->tcp_flags = TCPHDR_ACK;
	tcb->sacked = 0;
	__skb_header_release(skb);
	__skb_queue_tail(&sk->sk_write_queue, skb);
	if (!sk->sk_send_head)
		sk->sk_send_head = skb;
	sk->sk_wmem_queued += (int)skb->truesize;
	sk_mem_charge(sk, (int)skb->truesize);
	if (tp->nonagle & TCP_NAGLE_PUSH)
		tp->nonagle &= (u8)~TCP_NAGLE_PUSH;

	/* The only place a new send restarts a window that went idle. */
	if (sysctl_tcp_slow_start_after_idle && !tp->packets_out) {
		u32 delta = tcp_time_stamp - tp->lsndtime;

		if (delta > inet_csk(sk)->icsk_rto)
			tcp_cwnd_restart(sk, (s32)delta);
	}
}

static void tcp_tx_timestamp(struct sock *sk, u16 tsflags, struct sk_buff *skb)
{
	struct skb_shared_info *shinfo;
	u8 tx_flags = 0;

	if (!tsflags || !skb)
		return;
	shinfo = skb_shinfo(skb);
	if (tsflags & SOF_TIMESTAMPING_TX_HARDWARE)
		tx_flags |= SKBTX_HW_TSTAMP;
	if (tsflags & SOF_TIMESTAMPING_TX_SOFTWARE)
		tx_flags |= SKBTX_SW_TSTAMP;
	if (tsflags & SOF_TIMESTAMPING_TX_SCHED)
		tx_flags |= SKBTX_SCHED_TSTAMP;
	if (sock_flag(sk, SOCK_WIFI_STATUS))
		tx_flags |= SKBTX_WIFI_STATUS;
	shinfo->tx_flags |= tx_flags;
	if (tsflags & SOF_TIMESTAMPING_TX_ACK)
		TCP_SKB_CB(skb)->txstamp_ack = 1;
	if (tsflags & (SOF_TIMESTAMPING_TX_HARDWARE | SOF_TIMESTAMPING_TX_SOFTWARE |
		       SOF_TIMESTAMPING_TX_SCHED | SOF_TIMESTAMPING_TX_ACK))
		shinfo->tskey = TCP_SKB_CB(skb)->seq + skb->len - 1;
}

/* An emptied buffer that a failed copy left at the tail goes away. */
static void tcp_remove_empty_skb(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (skb && !skb->len) {
		if (sk->sk_send_head == skb)
			sk->sk_send_head = nullptr;
		if (tp->retransmit_skb_hint == skb)
			tp->retransmit_skb_hint = nullptr;
		__skb_unlink(skb, &sk->sk_write_queue);
		sock_set_flag(sk, SOCK_QUEUE_SHRUNK);
		sk->sk_wmem_queued -= (int)skb->truesize;
		sk_mem_uncharge(sk, (int)skb->truesize);
		__kfree_skb(skb);
	}
}

void tcp_free_fastopen_req(struct tcp_sock *tp)
{
	if (tp->fastopen_req) {
		kfree(tp->fastopen_req);
		tp->fastopen_req = nullptr;
	}
}
EXPORT_SYMBOL(tcp_free_fastopen_req);

static int tcp_sendmsg_fastopen(struct sock *sk, struct msghdr *msg, int *copied, size_t size)
{
	struct tcp_sock *tp = tcp_sk(sk);
	int err, flags;

	if (!(sysctl_tcp_fastopen & TFO_CLIENT_ENABLE))
		return -EOPNOTSUPP;
	if (tp->fastopen_req)
		return -EALREADY;
	tp->fastopen_req = (struct tcp_fastopen_request *)kzalloc(sizeof(struct tcp_fastopen_request),
								   sk->sk_allocation);
	if (unlikely(!tp->fastopen_req))
		return -ENOBUFS;
	tp->fastopen_req->data = msg;
	tp->fastopen_req->size = size;

	flags = (msg->msg_flags & MSG_DONTWAIT) ? O_NONBLOCK : 0;
	err = __inet_stream_connect(sk->sk_socket, (struct sockaddr *)msg->msg_name,
				    msg->msg_namelen, flags);
	*copied = tp->fastopen_req->copied;
	tcp_free_fastopen_req(tp);
	return err;
}

/* Copies copy bytes of the message to the end of the linear part. */
static int tcp_copy_to_linear(struct sock *sk, struct msghdr *msg, struct sk_buff *skb, int copy)
{
	int offset = (int)skb->len;
	void *to = skb_put(skb, (unsigned int)copy);

	if (skb->ip_summed == CHECKSUM_NONE) {
		__wsum csum = 0;

		if (csum_and_copy_from_iter(to, (size_t)copy, &csum, &msg->msg_iter) != (size_t)copy)
			goto fault;
		skb->csum = csum_block_add(skb->csum, csum, offset);
		return 0;
	}
	if (sk->sk_route_caps & NETIF_F_NOCACHE_COPY) {
		if (copy_from_iter_nocache(to, (size_t)copy, &msg->msg_iter) == (size_t)copy)
			return 0;
	} else if (copy_from_iter(to, (size_t)copy, &msg->msg_iter) == (size_t)copy) {
		return 0;
	}
fault:
	__skb_trim(skb, (unsigned int)offset);
	return -EFAULT;
}

/* Copies into a page of the socket's fragment and accounts the bytes. */
static int tcp_copy_to_page(struct sock *sk, struct msghdr *msg, struct sk_buff *skb,
			    struct page *page, int off, int copy)
{
	void *to = (char *)page_address(page) + off;

	if (skb->ip_summed == CHECKSUM_NONE) {
		__wsum csum = 0;

		if (csum_and_copy_from_iter(to, (size_t)copy, &csum, &msg->msg_iter) != (size_t)copy)
			return -EFAULT;
		skb->csum = csum_block_add(skb->csum, csum, (int)skb->len);
	} else if (copy_from_iter(to, (size_t)copy, &msg->msg_iter) != (size_t)copy) {
		return -EFAULT;
	}
	skb->len += (unsigned int)copy;
	skb->data_len += (unsigned int)copy;
	skb->truesize += (unsigned int)copy;
	sk->sk_wmem_queued += copy;
	sk_mem_charge(sk, copy);
	return 0;
}

/* The linear size of a new buffer (see the comment in the caller). */
static int tcp_linear_size(struct sock *sk, int mss_now)
{
	if (!tcp_route_can_sg(sk))
		return mss_now;
	if (tcp_route_can_gso(sk))
		return skb_queue_empty(&sk->sk_write_queue) ? TCP_FIRST_LINEAR : 0;
	if (mss_now >= TCP_PAGE_LINEAR && mss_now <= TCP_PAGE_LINEAR + 65536)
		return TCP_PAGE_LINEAR;
	return mss_now;
}

int tcp_sendmsg(struct sock *sk, struct msghdr *msg, size_t size)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sockcm_cookie sockc;
	struct sk_buff *skb;
	int flags, err, copied = 0;
	int mss_now = 0, size_goal, copied_syn = 0;
	bool process_backlog = false;
	bool sg;
	long timeo;

	lock_sock(sk);

	flags = (int)msg->msg_flags;
	if (flags & MSG_FASTOPEN) {
		err = tcp_sendmsg_fastopen(sk, msg, &copied_syn, size);
		if (err == -EINPROGRESS && copied_syn > 0)
			goto out;
		else if (err)
			goto out_err;
	}

	timeo = sock_sndtimeo(sk, flags & MSG_DONTWAIT);
	tcp_rate_check_app_limited(sk);

	/* Data goes out only on an open connection; a passive Fast Open
	 * socket may answer before the handshake completes. */
	if (((1 << sk->sk_state) & ~(TCPF_ESTABLISHED | TCPF_CLOSE_WAIT)) &&
	    !(sk->sk_state == TCP_SYN_RECV && tp->fastopen_rsk)) {
		err = sk_stream_wait_connect(sk, &timeo);
		if (err != 0)
			goto do_error;
	}

	if (unlikely(tp->repair)) {
		if (tp->repair_queue == TCP_RECV_QUEUE) {
			copied = tcp_send_rcvq(sk, msg, size);
			goto out_nopush;
		}
		err = -EINVAL;
		if (tp->repair_queue == TCP_NO_QUEUE)
			goto out_err;
		/* The send queue of a repair: data is queued, never sent. */
	}

	sockc.tsflags = sk->sk_tsflags;
	if (msg->msg_controllen) {
		err = sock_cmsg_send(sk, msg, &sockc);
		if (unlikely(err)) {
			err = -EINVAL;
			goto out_err;
		}
	}

	sk_clear_async_nospace(sk);

	copied = 0;
restart:
	mss_now = (int)tcp_send_mss(sk, &size_goal, flags);

	err = -EPIPE;
	if (sk->sk_err || (sk->sk_shutdown & SEND_SHUTDOWN))
		goto do_error;

	sg = tcp_route_can_sg(sk);

	while (msg_data_left(msg)) {
		int copy = 0;
		int max = size_goal;

		skb = skb_peek_tail(&sk->sk_write_queue);
		if (sk->sk_send_head) {
			if (skb->ip_summed == CHECKSUM_NONE)
				max = mss_now;
			copy = max - (int)skb->len;
		}

		if (copy <= 0 || !skb || TCP_SKB_CB(skb)->eor) {
new_segment:
			/* A new buffer is needed: only with room under the
			 * send buffer and the not-sent limit. */
			if (!sk_stream_memory_free(sk))
				goto wait_for_sndbuf;

			if (process_backlog && sk->sk_backlog.tail) {
				process_backlog = false;
				__sk_flush_backlog(sk);
				goto restart;
			}
			/* The first buffer of an empty queue is charged even
			 * over the limits: the connection must make progress. */
			skb = sk_stream_alloc_skb(sk, tcp_linear_size(sk, mss_now), sk->sk_allocation,
						  skb_queue_empty(&sk->sk_write_queue));
			if (!skb)
				goto wait_for_memory;
			process_backlog = true;

			if (tcp_route_can_csum(sk))
				skb->ip_summed = CHECKSUM_PARTIAL;

			skb_entail(sk, skb);
			copy = size_goal;
			max = size_goal;

			/* Repair queues data as if it had been sent. */
			if (tp->repair)
				TCP_SKB_CB(skb)->sacked |= SACKED_REPAIRED;
		}

		if (copy > (int)msg_data_left(msg))
			copy = (int)msg_data_left(msg);

		if (skb_availroom(skb) > 0) {
			copy = min(copy, skb_availroom(skb));
			err = tcp_copy_to_linear(sk, msg, skb, copy);
			if (err)
				goto do_fault;
		} else {
			bool merge = true;
			int i = skb_shinfo(skb)->nr_frags;
			struct page_frag *pfrag = tcp_page_frag(sk);

			if (!sk_page_frag_refill(sk, pfrag))
				goto wait_for_memory;

			if (!skb_can_coalesce(skb, i, pfrag->page, (int)pfrag->offset)) {
				if (i >= sysctl_max_skb_frags || !sg) {
					tcp_mark_push(tp, skb);
					goto new_segment;
				}
				merge = false;
			}

			copy = min_t(int, copy, (int)(pfrag->size - pfrag->offset));

			if (!sk_wmem_schedule(sk, copy))
				goto wait_for_memory;

			err = tcp_copy_to_page(sk, msg, skb, pfrag->page, (int)pfrag->offset, copy);
			if (err)
				goto do_error;

			if (merge) {
				skb_frag_size_add(&skb_shinfo(skb)->frags[i - 1], copy);
			} else {
				skb_fill_page_desc(skb, i, pfrag->page, (int)pfrag->offset, copy);
				get_page(pfrag->page);
			}
			pfrag->offset += (unsigned int)copy;
		}

		if (!copied)
			TCP_SKB_CB(skb)->tcp_flags &= (u8)~TCPHDR_PSH;

		tp->write_seq += (u32)copy;
		TCP_SKB_CB(skb)->end_seq += (u32)copy;
		tcp_skb_pcount_set(skb, 0);

		copied += copy;
		if (!msg_data_left(msg)) {
			tcp_tx_timestamp(sk, sockc.tsflags, skb);
			if (unlikely(flags & MSG_EOR))
				TCP_SKB_CB(skb)->eor = 1;
			goto out;
		}

		if ((int)skb->len < max || (flags & MSG_OOB) || unlikely(tp->repair))
			continue;

		tcp_push_full_skb(sk, skb, mss_now);
		continue;

wait_for_sndbuf:
		set_bit(SOCK_NOSPACE, &sk->sk_socket->flags);
wait_for_memory:
		if (copied)
			tcp_push(sk, flags & ~MSG_MORE, mss_now, TCP_NAGLE_PUSH, size_goal);

		err = sk_stream_wait_memory(sk, &timeo);
		if (err != 0)
			goto do_error;

		mss_now = (int)tcp_send_mss(sk, &size_goal, flags);
	}

out:
	if (copied)
		tcp_push(sk, flags, mss_now, tp->nonagle, size_goal);
out_nopush:
	release_sock(sk);
	return copied + copied_syn;

do_fault:
	tcp_remove_empty_skb(sk, skb_peek_tail(&sk->sk_write_queue));
do_error:
	if (copied + copied_syn)
		goto out;
out_err:
	err = sk_stream_error(sk, flags, err);
	/* An edge-triggered poller must hear that the queue is empty. */
	if (unlikely(skb_queue_empty(&sk->sk_write_queue) && err == -EAGAIN))
		sk->sk_write_space(sk);
	release_sock(sk);
	return err;
}
EXPORT_SYMBOL(tcp_sendmsg);

int tcp_sendpage(struct sock *sk, struct page *page, int offset, size_t size, int flags)
{
	struct tcp_sock *tp = tcp_sk(sk);
	int mss_now, size_goal;
	int err;
	ssize_t copied;
	long timeo;

	if (!tcp_route_can_sg(sk) || !tcp_route_can_csum(sk))
		return sock_no_sendpage(sk->sk_socket, page, offset, size, flags);

	lock_sock(sk);
	tcp_rate_check_app_limited(sk);
	timeo = sock_sndtimeo(sk, flags & MSG_DONTWAIT);

	if (((1 << sk->sk_state) & ~(TCPF_ESTABLISHED | TCPF_CLOSE_WAIT)) &&
	    !(sk->sk_state == TCP_SYN_RECV && tp->fastopen_rsk)) {
		err = sk_stream_wait_connect(sk, &timeo);
		if (err != 0)
			goto out_err;
	}

	sk_clear_async_nospace(sk);

	mss_now = (int)tcp_send_mss(sk, &size_goal, flags);
	copied = 0;

	err = -EPIPE;
	if (sk->sk_err || (sk->sk_shutdown & SEND_SHUTDOWN))
		goto out_err;

	while (size > 0) {
		struct sk_buff *skb = skb_peek_tail(&sk->sk_write_queue);
		int copy, i;
		bool can_coalesce;

		if (!sk->sk_send_head || !skb || (copy = size_goal - (int)skb->len) <= 0 ||
		    TCP_SKB_CB(skb)->eor) {
new_segment:
			if (!sk_stream_memory_free(sk))
				goto wait_for_sndbuf;
			skb = sk_stream_alloc_skb(sk, 0, sk->sk_allocation,
						  skb_queue_empty(&sk->sk_write_queue));
			if (!skb)
				goto wait_for_memory;
			skb_entail(sk, skb);
			copy = size_goal;
		}

		if ((size_t)copy > size)
			copy = (int)size;

		i = skb_shinfo(skb)->nr_frags;
		can_coalesce = skb_can_coalesce(skb, i, page, offset);
		if (!can_coalesce && i >= sysctl_max_skb_frags) {
			tcp_mark_push(tp, skb);
			goto new_segment;
		}
		if (!sk_wmem_schedule(sk, copy))
			goto wait_for_memory;

		if (can_coalesce) {
			skb_frag_size_add(&skb_shinfo(skb)->frags[i - 1], copy);
		} else {
			get_page(page);
			skb_fill_page_desc(skb, i, page, offset, copy);
		}
		skb_shinfo(skb)->tx_flags |= SKBTX_SHARED_FRAG;

		skb->len += (unsigned int)copy;
		skb->data_len += (unsigned int)copy;
		skb->truesize += (unsigned int)copy;
		sk->sk_wmem_queued += copy;
		sk_mem_charge(sk, copy);
		skb->ip_summed = CHECKSUM_PARTIAL;
		tp->write_seq += (u32)copy;
		TCP_SKB_CB(skb)->end_seq += (u32)copy;
		tcp_skb_pcount_set(skb, 0);

		if (!copied)
			TCP_SKB_CB(skb)->tcp_flags &= (u8)~TCPHDR_PSH;

		copied += copy;
		offset += copy;
		size -= (size_t)copy;
		if (!size) {
			tcp_tx_timestamp(sk, sk->sk_tsflags, skb);
			goto out;
		}

		if ((int)skb->len < size_goal || (flags & MSG_OOB))
			continue;

		tcp_push_full_skb(sk, skb, mss_now);
		continue;

wait_for_sndbuf:
		set_bit(SOCK_NOSPACE, &sk->sk_socket->flags);
wait_for_memory:
		tcp_push(sk, flags & ~MSG_MORE, mss_now, TCP_NAGLE_PUSH, size_goal);

		err = sk_stream_wait_memory(sk, &timeo);
		if (err != 0)
			goto do_error;

		mss_now = (int)tcp_send_mss(sk, &size_goal, flags);
	}

out:
	if (copied && !(flags & MSG_SENDPAGE_NOTLAST))
		tcp_push(sk, flags, mss_now, tp->nonagle, size_goal);
	release_sock(sk);
	return (int)copied;

do_error:
	if (copied)
		goto out;
out_err:
	if (unlikely(skb_queue_empty(&sk->sk_write_queue) && err == -EAGAIN))
		sk->sk_write_space(sk);
	err = sk_stream_error(sk, flags, err);
	release_sock(sk);
	return err;
}
EXPORT_SYMBOL(tcp_sendpage);

/* ------------------------------------------------------------ receiving */

/* The out-of-band byte: never waits, and never read inline. */
static int tcp_recv_urg(struct sock *sk, struct msghdr *msg, int len, int flags)
{
	struct tcp_sock *tp = tcp_sk(sk);

	if (sock_flag(sk, SOCK_URGINLINE) || !tp->urg_data || (tp->urg_data & TCP_URG_READ))
		return -EINVAL;
	if (sk->sk_state == TCP_CLOSE && !sock_flag(sk, SOCK_DONE))
		return -ENOTCONN;

	if (tp->urg_data & TCP_URG_VALID) {
		int err = 0;
		char c = (char)tp->urg_data;

		if (!(flags & MSG_PEEK))
			tp->urg_data = TCP_URG_READ;
		msg->msg_flags |= MSG_OOB;
		if (len > 0) {
			if (!(flags & MSG_TRUNC) &&
			    copy_to_iter(&c, 1, &msg->msg_iter) != 1)
				err = -EFAULT;
			len = 1;
		} else {
			msg->msg_flags |= MSG_TRUNC;
		}
		return err ? -EFAULT : len;
	}
	if (sk->sk_state == TCP_CLOSE || (sk->sk_shutdown & RCV_SHUTDOWN))
		return 0;
	/* Urgent data announced but not here yet: a blocking read would
	 * wait on data that may never come in-band, so say "again". */
	return -EAGAIN;
}

/* A repair reads the whole send queue without consuming it. */
static int tcp_peek_sndq(struct sock *sk, struct msghdr *msg, int len)
{
	struct sk_buff *skb;
	int copied = 0, err = 0;

	skb_queue_walk(&sk->sk_write_queue, skb)
	{
		err = skb_copy_datagram_msg(skb, 0, msg, (int)skb->len);
		if (err)
			break;
		copied += (int)skb->len;
	}
	return err ?: copied;
}


/* Where seq falls in skb; a SYN occupies one sequence number before the
 * data. */
static u32 tcp_skb_offset(struct sk_buff *skb, u32 seq, const char *fn)
{
	u32 offset = seq - TCP_SKB_CB(skb)->seq;

	if (unlikely(TCP_SKB_CB(skb)->tcp_flags & TCPHDR_SYN)) {
		pr_err_once("TCP: %s: found a SYN, please report !\n", fn);
		offset--;
	}
	return offset;
}

void tcp_cleanup_rbuf(struct sock *sk, int copied)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	bool time_to_ack = false;
	struct sk_buff *skb = skb_peek(&sk->sk_receive_queue);

	WARN(skb && !before(tp->copied_seq, TCP_SKB_CB(skb)->end_seq),
	     "cleanup rbuf bug: copied %X seq %X rcvnxt %X\n", tp->copied_seq,
	     TCP_SKB_CB(skb)->end_seq, tp->rcv_nxt);

	if (inet_csk_ack_scheduled(sk)) {
		/* The delayed ACK found the socket owned and gave up. */
		if (icsk->icsk_ack.blocked ||
		    /* More than one full segment is unacknowledged. */
		    tp->rcv_nxt - tp->rcv_wup > icsk->icsk_ack.rcv_mss ||
		    /* The reader emptied the queue of a pushed segment:
		     * the peer may be waiting for the window. */
		    (copied > 0 &&
		     ((icsk->icsk_ack.pending & ICSK_ACK_PUSHED2) ||
		      ((icsk->icsk_ack.pending & ICSK_ACK_PUSHED) && !icsk->icsk_ack.pingpong)) &&
		     !sk->sk_rmem_alloc.read()))
			time_to_ack = true;
	}

	/* Reading opened the window a lot: tell the peer now rather than on
	 * the next segment. */
	if (copied > 0 && !time_to_ack && !(sk->sk_shutdown & RCV_SHUTDOWN)) {
		u32 rcv_window_now = tcp_receive_window(tp);

		if (2 * rcv_window_now <= tp->window_clamp) {
			u32 new_window = __tcp_select_window(sk);

			if (new_window && new_window >= 2 * rcv_window_now)
				time_to_ack = true;
		}
	}
	if (time_to_ack)
		tcp_send_ack(sk);
}
EXPORT_SYMBOL(tcp_cleanup_rbuf);

void tcp_prequeue_process(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb;

	NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPPREQUEUED);
	while ((skb = __skb_dequeue(&tp->ucopy.prequeue)) != nullptr)
		sk_backlog_rcv(sk, skb);
	tp->ucopy.memory = 0;
}
EXPORT_SYMBOL(tcp_prequeue_process);

struct sk_buff *tcp_recv_skb(struct sock *sk, u32 seq, u32 *off)
{
	struct sk_buff *skb;

	while ((skb = skb_peek(&sk->sk_receive_queue)) != nullptr) {
		u32 offset = tcp_skb_offset(skb, seq, __func__);

		if (offset < skb->len || (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN)) {
			*off = offset;
			return skb;
		}
		/* Fully read: the receive path merged it into an earlier
		 * buffer after the reader passed it. */
		__skb_unlink(skb, &sk->sk_receive_queue);
		__kfree_skb(skb);
	}
	return nullptr;
}
EXPORT_SYMBOL(tcp_recv_skb);

int tcp_read_sock(struct sock *sk, struct read_descriptor_t *desc,
		  int (*recv_actor)(struct read_descriptor_t *, struct sk_buff *, unsigned int,
				    size_t))
{
	struct tcp_sock *tp = tcp_sk(sk);
	u32 seq = tp->copied_seq;
	struct sk_buff *skb;
	int copied = 0;
	u32 offset;

	if (sk->sk_state == TCP_LISTEN)
		return -ENOTCONN;
	while ((skb = tcp_recv_skb(sk, seq, &offset)) != nullptr) {
		if (offset < skb->len) {
			int used;
			size_t len = skb->len - offset;

			/* Stop at urgent data: it is read on its own. */
			if (tp->urg_data) {
				u32 urg_offset = tp->urg_seq - seq;

				if (urg_offset < len)
					len = urg_offset;
				if (!len)
					break;
			}
			used = recv_actor(desc, skb, offset, len);
			if (used <= 0) {
				if (!copied)
					copied = used;
				break;
			} else if ((size_t)used <= len) {
				seq += (u32)used;
				copied += used;
				offset += (u32)used;
			}
			/* The actor may have dropped the lock: find the
			 * buffer again, and go on with it if it grew. */
			skb = tcp_recv_skb(sk, seq - 1, &offset);
			if (!skb)
				break;
			if (offset + 1 != skb->len)
				continue;
		}
		if (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN) {
			__skb_unlink(skb, &sk->sk_receive_queue);
			__kfree_skb(skb);
			++seq;
			break;
		}
		__skb_unlink(skb, &sk->sk_receive_queue);
		__kfree_skb(skb);
		if (!desc->count)
			break;
		tp->copied_seq = seq;
	}
	tp->copied_seq = seq;
	tcp_rcv_space_adjust(sk);

	if (copied > 0) {
		tcp_recv_skb(sk, seq, &offset);
		tcp_cleanup_rbuf(sk, copied);
	}
	return copied;
}
EXPORT_SYMBOL(tcp_read_sock);

/* A read that has got nothing yet: whether it ends now instead of
 * waiting for data.  *ret is left alone at the end of the stream and
 * set to the error otherwise. */
static bool tcp_read_nothing_ends(struct sock *sk, long timeo, int *ret)
{
	if (sock_flag(sk, SOCK_DONE))
		return true;
	if (sk->sk_err) {
		*ret = sock_error(sk);
		return true;
	}
	if (sk->sk_shutdown & RCV_SHUTDOWN)
		return true;
	if (sk->sk_state == TCP_CLOSE) {
		/* Never connected, as opposed to closed by the peer
		 * (SOCK_DONE). */
		if (!sock_flag(sk, SOCK_DONE))
			*ret = -ENOTCONN;
		return true;
	}
	if (!timeo) {
		*ret = -EAGAIN;
		return true;
	}
	return false;
}

int tcp_recvmsg(struct sock *sk, struct msghdr *msg, size_t len, int nonblock, int flags,
		int *addr_len)
{
	struct tcp_sock *tp = tcp_sk(sk);
	int copied = 0;
	u32 peek_seq;
	u32 *seq;
	unsigned long used;
	int err;
	int target;
	long timeo;
	struct task_struct *user_recv = nullptr;
	struct sk_buff *skb, *last;
	u32 urg_hole = 0;

	if (unlikely(flags & MSG_ERRQUEUE))
		return inet_recv_error(sk, msg, (int)len, addr_len);

	/* Busy-poll the device first when the socket asks for it and
	 * nothing is queued yet. */
	if (READ_ONCE(sk->sk_ll_usec) && READ_ONCE(sk->sk_napi_id) && !need_resched() &&
	    !signal_pending(current) && skb_queue_empty(&sk->sk_receive_queue) &&
	    sk->sk_state == TCP_ESTABLISHED)
		sk_busy_loop(sk, nonblock);

	lock_sock(sk);

	err = -ENOTCONN;
	if (sk->sk_state == TCP_LISTEN)
		goto out;

	timeo = sock_rcvtimeo(sk, nonblock);

	if (flags & MSG_OOB)
		goto recv_urg;

	if (unlikely(tp->repair)) {
		err = -EPERM;
		if (!(flags & MSG_PEEK))
			goto out;
		if (tp->repair_queue == TCP_SEND_QUEUE)
			goto recv_sndq;
		err = -EINVAL;
		if (tp->repair_queue == TCP_NO_QUEUE)
			goto out;
		/* The receive queue of a repair reads as usual. */
	}

	seq = &tp->copied_seq;
	if (flags & MSG_PEEK) {
		peek_seq = tp->copied_seq;
		seq = &peek_seq;
	}

	target = sock_rcvlowat(sk, flags & MSG_WAITALL, (int)len);

	do {
		u32 offset;

		/* Urgent data ends a read that already has something. */
		if (tp->urg_data && tp->urg_seq == *seq) {
			if (copied)
				break;
			if (signal_pending(current)) {
				copied = timeo ? sock_intr_errno(timeo) : -EAGAIN;
				break;
			}
		}

		last = skb_peek_tail(&sk->sk_receive_queue);
		skb_queue_walk(&sk->sk_receive_queue, skb)
		{
			last = skb;
			if (WARN(before(*seq, TCP_SKB_CB(skb)->seq),
				 "recvmsg bug: copied %X seq %X rcvnxt %X fl %X\n", *seq,
				 TCP_SKB_CB(skb)->seq, tp->rcv_nxt, flags))
				break;

			offset = tcp_skb_offset(skb, *seq, __func__);
			if (offset < skb->len)
				goto found_ok_skb;
			if (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN)
				goto found_fin_ok;
			WARN(!(flags & MSG_PEEK),
			     "recvmsg bug 2: copied %X seq %X rcvnxt %X fl %X\n", *seq,
			     TCP_SKB_CB(skb)->seq, tp->rcv_nxt, flags);
		}

		/* Nothing to read now. */
		if (copied >= target && !sk->sk_backlog.tail)
			break;

		if (copied) {
			if (sk->sk_err || sk->sk_state == TCP_CLOSE ||
			    (sk->sk_shutdown & RCV_SHUTDOWN) || !timeo || signal_pending(current))
				break;
		} else {
			if (tcp_read_nothing_ends(sk, timeo, &copied))
				break;
			if (signal_pending(current)) {
				copied = sock_intr_errno(timeo);
				break;
			}
		}

		tcp_cleanup_rbuf(sk, copied);

		if (!sysctl_tcp_low_latency && tp->ucopy.task == user_recv) {
			/* Become the prequeue's reader: the receive path
			 * may then copy straight into this message. */
			if (!user_recv && !(flags & (MSG_TRUNC | MSG_PEEK))) {
				user_recv = current;
				tp->ucopy.task = user_recv;
				tp->ucopy.msg = msg;
			}
			tp->ucopy.len = (int)len;
			WARN_ON(tp->copied_seq != tp->rcv_nxt && !(flags & (MSG_PEEK | MSG_TRUNC)));
			if (!skb_queue_empty(&tp->ucopy.prequeue))
				goto do_prequeue;
		}

		if (copied >= target) {
			/* Enough for the caller: only take in what waited
			 * on the backlog. */
			release_sock(sk);
			lock_sock(sk);
		} else {
			sk_wait_data(sk, &timeo, last);
		}

		if (user_recv) {
			int chunk;

			chunk = (int)len - tp->ucopy.len;
			if (chunk != 0) {
				NET_ADD_STATS(sock_net(sk), KOVRA_MIB_TCPDIRECTCOPYFROMBACKLOG,
					      chunk);
				len -= (size_t)chunk;
				copied += chunk;
			}
			if (tp->rcv_nxt == tp->copied_seq &&
			    !skb_queue_empty(&tp->ucopy.prequeue)) {
do_prequeue:
				tcp_prequeue_process(sk);
				chunk = (int)len - tp->ucopy.len;
				if (chunk != 0) {
					NET_ADD_STATS(sock_net(sk),
						      KOVRA_MIB_TCPDIRECTCOPYFROMPREQUEUE, chunk);
					len -= (size_t)chunk;
					copied += chunk;
				}
			}
		}
		if ((flags & MSG_PEEK) && peek_seq != tp->copied_seq) {
			if (net_ratelimit())
				pr_debug("TCP: TCP(%s:%d): Application bug, race in MSG_PEEK\n",
					 current->comm, current->pid);
			peek_seq = tp->copied_seq;
		}
		continue;

found_ok_skb:
		used = skb->len - offset;
		if (len < used)
			used = len;

		if (tp->urg_data) {
			u32 urg_offset = tp->urg_seq - *seq;

			if (urg_offset < used) {
				if (!urg_offset) {
					/* The urgent byte itself: read apart
					 * unless it is inline. */
					if (!sock_flag(sk, SOCK_URGINLINE)) {
						++*seq;
						urg_hole++;
						offset++;
						used--;
						if (!used)
							goto skip_copy;
					}
				} else {
					used = urg_offset;
				}
			}
		}

		if (!(flags & MSG_TRUNC)) {
			err = skb_copy_datagram_msg(skb, (int)offset, msg, (int)used);
			if (err) {
				if (!copied)
					copied = -EFAULT;
				break;
			}
		}

		*seq += (u32)used;
		copied += (int)used;
		len -= used;

		tcp_rcv_space_adjust(sk);

skip_copy:
		if (tp->urg_data && after(tp->copied_seq, tp->urg_seq)) {
			tp->urg_data = 0;
			tcp_fast_path_check(sk);
		}
		if (used + offset < skb->len)
			continue;

		if (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN)
			goto found_fin_ok;
		if (!(flags & MSG_PEEK)) {
			__skb_unlink(skb, &sk->sk_receive_queue);
			__kfree_skb(skb);
		}
		continue;

found_fin_ok:
		/* The FIN takes one sequence number and ends the read. */
		++*seq;
		if (!(flags & MSG_PEEK)) {
			__skb_unlink(skb, &sk->sk_receive_queue);
			__kfree_skb(skb);
		}
		break;
	} while (len > 0);

	if (user_recv) {
		if (!skb_queue_empty(&tp->ucopy.prequeue)) {
			int chunk;

			tp->ucopy.len = copied > 0 ? (int)len : 0;
			tcp_prequeue_process(sk);
			if (copied > 0 && (chunk = (int)len - tp->ucopy.len) != 0) {
				NET_ADD_STATS(sock_net(sk), KOVRA_MIB_TCPDIRECTCOPYFROMPREQUEUE,
					      chunk);
				len -= (size_t)chunk;
				copied += chunk;
			}
		}
		tp->ucopy.task = nullptr;
		tp->ucopy.len = 0;
	}

	tcp_cleanup_rbuf(sk, copied);
	release_sock(sk);
	return copied;

out:
	release_sock(sk);
	return err;

recv_urg:
	err = tcp_recv_urg(sk, msg, (int)len, flags);
	goto out;

recv_sndq:
	err = tcp_peek_sndq(sk, msg, (int)len);
	goto out;
}
EXPORT_SYMBOL(tcp_recvmsg);

/* ------------------------------------------------------------ splicing */

struct tcp_splice_state {
	struct pipe_inode_info *pipe;
	size_t len;
	unsigned int flags;
};

int tcp_splice_data_recv(struct read_descriptor_t *rd_desc, struct sk_buff *skb,
			 unsigned int offset, size_t len)
{
	struct tcp_splice_state *tss = (struct tcp_splice_state *)rd_desc->arg.data;
	int ret;

	ret = skb_splice_bits(skb, skb->sk, offset, tss->pipe, (unsigned int)min(rd_desc->count, len),
			      tss->flags);
	if (ret > 0)
		rd_desc->count -= (size_t)ret;
	return ret;
}
EXPORT_SYMBOL(tcp_splice_data_recv);

static int __tcp_splice_read(struct sock *sk, struct tcp_splice_state *tss)
{
	struct read_descriptor_t rd_desc = {};

	rd_desc.arg.data = tss;
	rd_desc.count = tss->len;
	return tcp_read_sock(sk, &rd_desc, tcp_splice_data_recv);
}

ssize_t tcp_splice_read(struct socket *sock, loff_t *ppos, struct pipe_inode_info *pipe,
			size_t len, unsigned int flags)
{
	struct sock *sk = sock->sk;
	struct tcp_splice_state tss = { pipe, len, flags };
	long timeo;
	ssize_t spliced;
	int ret;

	/* A stream has no position. */
	if (unlikely(*ppos))
		return -ESPIPE;

	ret = 0;
	spliced = 0;
	lock_sock(sk);
	timeo = sock_rcvtimeo(sk, sock->file->f_flags & O_NONBLOCK);
	while (tss.len) {
		ret = __tcp_splice_read(sk, &tss);
		if (ret < 0)
			break;
		if (!ret) {
			if (spliced)
				break;
			if (tcp_read_nothing_ends(sk, timeo, &ret))
				break;
			/* Urgent data waiting at the head blocks a splice. */
			if (!skb_queue_empty(&sk->sk_receive_queue))
				break;
			sk_wait_data(sk, &timeo, nullptr);
			if (signal_pending(current)) {
				ret = sock_intr_errno(timeo);
				break;
			}
			continue;
		}
		tss.len -= (size_t)ret;
		spliced += ret;

		if (!timeo)
			break;
		release_sock(sk);
		lock_sock(sk);

		if (sk->sk_err || sk->sk_state == TCP_CLOSE || (sk->sk_shutdown & RCV_SHUTDOWN) ||
		    signal_pending(current))
			break;
	}
	release_sock(sk);
	if (spliced)
		return spliced;
	return ret;
}
EXPORT_SYMBOL(tcp_splice_read);

/* ------------------------------------------------------------ closing */

/* Drops every queued send buffer and gives its memory back. */
void tcp_purge_write_queue(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *skb;

	while ((skb = __skb_dequeue(&sk->sk_write_queue)) != nullptr) {
		sock_set_flag(sk, SOCK_QUEUE_SHRUNK);
		sk->sk_wmem_queued -= (int)skb->truesize;
		sk_mem_uncharge(sk, (int)skb->truesize);
		__kfree_skb(skb);
	}
	sk_mem_reclaim(sk);
	sk->sk_send_head = nullptr;
	tp->lost_skb_hint = nullptr;
	tp->retransmit_skb_hint = nullptr;
	tp->packets_out = 0;
}

static const unsigned char new_state[16] = {
	/* current state:        new state:      action:	*/
	[0 /* none */]		= TCP_CLOSE,
	[TCP_ESTABLISHED]	= TCP_FIN_WAIT1 | TCP_ACTION_FIN,
	[TCP_SYN_SENT]		= TCP_CLOSE,
	[TCP_SYN_RECV]		= TCP_FIN_WAIT1 | TCP_ACTION_FIN,
	[TCP_FIN_WAIT1]		= TCP_FIN_WAIT1,
	[TCP_FIN_WAIT2]		= TCP_FIN_WAIT2,
	[TCP_TIME_WAIT]		= TCP_CLOSE,
	[TCP_CLOSE]		= TCP_CLOSE,
	[TCP_CLOSE_WAIT]	= TCP_LAST_ACK | TCP_ACTION_FIN,
	[TCP_LAST_ACK]		= TCP_LAST_ACK,
	[TCP_LISTEN]		= TCP_CLOSE,
	[TCP_CLOSING]		= TCP_CLOSING,
	[TCP_NEW_SYN_RECV]	= TCP_CLOSE,
	[13] = 0, [14] = 0, [15] = 0,
};

int tcp_close_state(struct sock *sk)
{
	int next = (int)new_state[sk->sk_state & 0xF];
	int ns = next & TCP_STATE_MASK;

	tcp_set_state(sk, ns);
	return next & TCP_ACTION_FIN;
}
EXPORT_SYMBOL(tcp_close_state);

void tcp_shutdown(struct sock *sk, int how)
{
	if (!(how & SEND_SHUTDOWN))
		return;
	if ((1 << sk->sk_state) & (TCPF_ESTABLISHED | TCPF_SYN_SENT | TCPF_SYN_RECV | TCPF_CLOSE_WAIT)) {
		if (tcp_close_state(sk))
			tcp_send_fin(sk);
	}
}
EXPORT_SYMBOL(tcp_shutdown);

static int tcp_fin_time(const struct sock *sk)
{
	int fin_timeout = tcp_sk(sk)->linger2 ? tcp_sk(sk)->linger2
					      : sock_net(sk)->ipv4.sysctl_tcp_fin_timeout;
	const int rto = (int)inet_csk(sk)->icsk_rto;

	if (fin_timeout < (rto << 2) - (rto >> 1))
		fin_timeout = (rto << 2) - (rto >> 1);
	return fin_timeout;
}

void tcp_close(struct sock *sk, long timeout)
{
	struct sk_buff *skb;
	int data_was_unread = 0;
	int state;

	lock_sock(sk);
	sk->sk_shutdown = SHUTDOWN_MASK;

	if (sk->sk_state == TCP_LISTEN) {
		tcp_set_state(sk, TCP_CLOSE);
		inet_csk_listen_stop(sk);
		goto adjudge_to_death;
	}

	/* Unread data is lost: count it, so that the peer is told. */
	while ((skb = __skb_dequeue(&sk->sk_receive_queue)) != nullptr) {
		u32 len = TCP_SKB_CB(skb)->end_seq - TCP_SKB_CB(skb)->seq;

		if (TCP_SKB_CB(skb)->tcp_flags & TCPHDR_FIN)
			len--;
		data_was_unread += (int)len;
		__kfree_skb(skb);
	}
	sk_mem_reclaim(sk);

	if (sk->sk_state == TCP_CLOSE)
		goto adjudge_to_death;

	if (unlikely(tcp_sk(sk)->repair)) {
		sk->sk_prot->disconnect(sk, 0);
	} else if (data_was_unread) {
		/* A FIN would claim an orderly end; the reader lost data,
		 * so the peer gets a reset instead. */
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPABORTONCLOSE);
		tcp_set_state(sk, TCP_CLOSE);
		tcp_send_active_reset(sk, sk->sk_allocation);
	} else if (sock_flag(sk, SOCK_LINGER) && !sk->sk_lingertime) {
		sk->sk_prot->disconnect(sk, 0);
		NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPABORTONDATA);
	} else if (tcp_close_state(sk)) {
		tcp_send_fin(sk);
	}

	sk_stream_wait_close(sk, timeout);

adjudge_to_death:
	state = sk->sk_state;
	sock_hold(sk);
	sock_orphan(sk);

	release_sock(sk);

	local_bh_disable();
	spin_lock(&sk->sk_lock.slock);
	WARN_ON(sock_owned_by_user(sk));

	percpu_counter_inc(sk->sk_prot->orphan_count ? sk->sk_prot->orphan_count
						     : &tcp_orphan_count);

	/* A reset arrived while the lock was dropped: already done. */
	if (state != TCP_CLOSE && sk->sk_state == TCP_CLOSE)
		goto out;

	if (sk->sk_state == TCP_FIN_WAIT2) {
		struct tcp_sock *tp = tcp_sk(sk);

		if (tp->linger2 < 0) {
			tcp_set_state(sk, TCP_CLOSE);
			tcp_send_active_reset(sk, GFP_ATOMIC);
			NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPABORTONLINGER);
		} else {
			const int tmo = tcp_fin_time(sk);

			if (tmo > TCP_TIMEWAIT_TICKS) {
				inet_csk_reset_keepalive_timer(sk, (unsigned long)(tmo - TCP_TIMEWAIT_TICKS));
			} else {
				tcp_time_wait(sk, TCP_FIN_WAIT2, tmo);
				goto out;
			}
		}
	}
	if (sk->sk_state != TCP_CLOSE) {
		sk_mem_reclaim(sk);
		if (tcp_check_oom(sk, 0)) {
			tcp_set_state(sk, TCP_CLOSE);
			tcp_send_active_reset(sk, GFP_ATOMIC);
			NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPABORTONMEMORY);
		}
	}

	if (sk->sk_state == TCP_CLOSE) {
		struct request_sock *req = tcp_sk(sk)->fastopen_rsk;

		if (req)
			reqsk_fastopen_remove(sk, req, false);
		inet_csk_destroy_sock(sk);
	}
	/* Otherwise the socket lives on as an orphan until the protocol
	 * finishes it. */
out:
	spin_unlock(&sk->sk_lock.slock);
	local_bh_enable();
	sock_put(sk);
}
EXPORT_SYMBOL(tcp_close);

static bool tcp_need_reset(int state)
{
	return (1 << state) &
	       (TCPF_ESTABLISHED | TCPF_CLOSE_WAIT | TCPF_FIN_WAIT1 | TCPF_FIN_WAIT2 | TCPF_SYN_RECV);
}

int tcp_disconnect(struct sock *sk, int flags)
{
	struct inet_sock *inet = inet_sk(sk);
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	int old_state = sk->sk_state;

	if (old_state != TCP_CLOSE)
		tcp_set_state(sk, TCP_CLOSE);

	if (old_state == TCP_LISTEN) {
		inet_csk_listen_stop(sk);
	} else if (unlikely(tp->repair)) {
		sk->sk_err = ECONNABORTED;
	} else if (tcp_need_reset(old_state) ||
		   (tp->snd_nxt != tp->write_seq &&
		    (1 << old_state) & (TCPF_CLOSING | TCPF_LAST_ACK))) {
		/* The peer still thinks the connection is up. */
		tcp_send_active_reset(sk, in_softirq() ? GFP_ATOMIC : GFP_KERNEL);
		sk->sk_err = ECONNRESET;
	} else if (old_state == TCP_SYN_SENT) {
		sk->sk_err = ECONNRESET;
	}

	inet_csk_clear_xmit_timers(sk);
	__skb_queue_purge(&sk->sk_receive_queue);
	tcp_purge_write_queue(sk);
	skb_rbtree_purge(&tp->out_of_order_queue);
	tp->ooo_last_skb = nullptr;

	inet->inet_dport = 0;
	if (!(sk->sk_userlocks & SOCK_BINDADDR_LOCK)) {
		inet->inet_saddr = 0;
		inet->inet_rcv_saddr = 0;
		memset(sk->sk_v6_rcv_saddr, 0, sizeof(sk->sk_v6_rcv_saddr));
	}

	sk->sk_shutdown = 0;
	sock_reset_flag(sk, SOCK_DONE);
	tp->srtt_us = 0;
	/* Beyond anything sent before, so that old segments of the last
	 * incarnation cannot be taken for new ones. */
	tp->write_seq += tp->max_window + 2;
	if (tp->write_seq == 0)
		tp->write_seq = 1;
	icsk->icsk_backoff = 0;
	tp->snd_cwnd = 2;
	icsk->icsk_probes_out = 0;
	tp->packets_out = 0;
	tp->snd_ssthresh = TCP_INFINITE_SSTHRESH;
	tp->snd_cwnd_cnt = 0;
	tp->window_clamp = 0;
	tcp_set_ca_state(sk, TCP_CA_Open);
	tcp_clear_retrans(tp);
	tp->lost_skb_hint = nullptr;
	tp->retransmit_skb_hint = nullptr;
	memset(&icsk->icsk_ack, 0, sizeof(icsk->icsk_ack));
	sk->sk_send_head = nullptr;
	memset(&tp->rx_opt, 0, sizeof(tp->rx_opt));
	__sk_dst_reset(sk);
	sk_tx_queue_clear(sk);

	WARN_ON(inet->inet_num && !icsk->icsk_bind_hash);

	sk->sk_error_report(sk);
	return 0;
}
EXPORT_SYMBOL(tcp_disconnect);

int tcp_abort(struct sock *sk, int err)
{
	if (!sk_fullsock(sk)) {
		if (sk->sk_state == TCP_NEW_SYN_RECV) {
			struct request_sock *req = inet_reqsk(sk);

			local_bh_disable();
			inet_csk_reqsk_queue_drop_and_put(req->rsk_listener, req);
			local_bh_enable();
			return 0;
		}
		return -EOPNOTSUPP;
	}

	lock_sock(sk);
	if (sk->sk_state == TCP_LISTEN) {
		tcp_set_state(sk, TCP_CLOSE);
		inet_csk_listen_stop(sk);
	}

	local_bh_disable();
	spin_lock(&sk->sk_lock.slock);
	if (!sock_flag(sk, SOCK_DEAD)) {
		WRITE_ONCE(sk->sk_err, err);
		/* Pairs with the read barrier in tcp_poll. */
		__atomic_thread_fence(__ATOMIC_RELEASE);
		sk->sk_error_report(sk);
		if (tcp_need_reset(sk->sk_state))
			tcp_send_active_reset(sk, GFP_ATOMIC);
		tcp_done(sk);
	}
	spin_unlock(&sk->sk_lock.slock);
	local_bh_enable();
	release_sock(sk);
	return 0;
}
EXPORT_SYMBOL(tcp_abort);

/* ------------------------------------------------------------ start-up */

void tcp_init(void)
{
	unsigned long limit;
	unsigned int cnt, i;
	int max_rshare, max_wshare;

	if (percpu_counter_init(&tcp_sockets_allocated, 0, GFP_KERNEL) ||
	    percpu_counter_init(&tcp_orphan_count, 0, GFP_KERNEL))
		panic("TCP: failed to set up the socket counters");

	tcp_hashinfo.bind_bucket_cachep =
		kmem_cache_create("tcp_bind_bucket", sizeof(struct inet_bind_bucket), 0,
				  SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL, nullptr);

	tcp_hashinfo.ehash = (struct inet_ehash_bucket *)alloc_large_system_hash(
		"TCP established", sizeof(struct inet_ehash_bucket), thash_entries, 17, 0, nullptr,
		&tcp_hashinfo.ehash_mask, 0, thash_entries ? 0 : 512 * 1024);
	for (i = 0; i <= tcp_hashinfo.ehash_mask; i++)
		INIT_HLIST_NULLS_HEAD(&tcp_hashinfo.ehash[i].chain, i);
	if (inet_ehash_locks_alloc(&tcp_hashinfo))
		panic("TCP: failed to alloc ehash_locks");

	tcp_hashinfo.bhash = (struct inet_bind_hashbucket *)alloc_large_system_hash(
		"TCP bind", sizeof(struct inet_bind_hashbucket), tcp_hashinfo.ehash_mask + 1, 17, 0,
		&tcp_hashinfo.bhash_size, nullptr, 0, 64 * 1024);
	tcp_hashinfo.bhash_size = 1U << tcp_hashinfo.bhash_size;
	for (i = 0; i < tcp_hashinfo.bhash_size; i++) {
		spin_lock_init(&tcp_hashinfo.bhash[i].lock);
		INIT_HLIST_HEAD(&tcp_hashinfo.bhash[i].chain);
	}

	inet_hashinfo_init(&tcp_hashinfo);
	tcp_death_row.hashinfo = &tcp_hashinfo;

	cnt = tcp_hashinfo.ehash_mask + 1;
	tcp_death_row.sysctl_max_tw_buckets = (int)(cnt / 2);
	sysctl_tcp_max_orphans = (int)(cnt / 2);
	sysctl_max_syn_backlog = max(128, (int)(cnt / 256));

	limit = nr_free_buffer_pages() / 16;
	limit = max(limit, 128UL);
	sysctl_tcp_mem[0] = (long)(limit / 4 * 3);
	sysctl_tcp_mem[1] = (long)limit;
	sysctl_tcp_mem[2] = (long)(sysctl_tcp_mem[0] * 2);

	/* One socket may use 1/128 of memory. */
	limit = nr_free_buffer_pages() << (PAGE_SHIFT - 7);
	max_wshare = (int)min(4UL * 1024 * 1024, limit);
	max_rshare = (int)min(6UL * 1024 * 1024, limit);

	sysctl_tcp_wmem[0] = SK_MEM_QUANTUM;
	sysctl_tcp_wmem[1] = 16 * 1024;
	sysctl_tcp_wmem[2] = max(64 * 1024, max_wshare);

	sysctl_tcp_rmem[0] = SK_MEM_QUANTUM;
	sysctl_tcp_rmem[1] = 87380;
	sysctl_tcp_rmem[2] = max(87380, max_rshare);

	pr_info("TCP: Hash tables configured (established %u bind %u)\n", cnt,
		tcp_hashinfo.bhash_size);

	tcp_metrics_init();
	tcp_register_congestion_control(&tcp_reno);
	tcp_tasklet_init();
}

KOVRA_END_DECLS
