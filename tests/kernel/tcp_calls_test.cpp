/* The TCP socket calls and the segments they build, on hand-made sockets
 * whose address-family transmit records every segment instead of sending
 * it: the defaults of a new socket, sends after shutdown (EPIPE and
 * SIGPIPE), out-of-band reads, the readable-byte query, close with unread
 * data (a reset), the advertised window never shrinking, and the stream
 * waits. */
#include <kovra/kselftest.h>
#include "kt_in_task.h"
#include "kt_files.h"
#include <kovra/tcp.h>
#include <kovra/stream.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/socket.h>
#include <kovra/net.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/net_namespace.h>
#include <kovra/snmp.h>
#include <kovra/byteorder.h>
#include <kovra/signal.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/kthread.h>
#include <kovra/completion.h>
#include <kovra/jiffies.h>
#include <uapi/kovra/socket.h>
#include <uapi/kovra/poll.h>

/* ------------------------------------------------------------ fixture */

#define KT_MAX_SEGS 8

/* What the transmit double saw of each segment. */
struct kt_seg {
	u8 flags;
	u32 seq;
	u32 ack;
	u16 window;
	unsigned int doff;
	unsigned int len;
};

static struct kt_seg kt_segs[KT_MAX_SEGS];
static int kt_nsegs;

static int kt_queue_xmit(struct sock *sk, struct sk_buff *skb, struct flowi *fl)
{
	const struct tcphdr *th = (const struct tcphdr *)skb->data;

	if (kt_nsegs < KT_MAX_SEGS) {
		struct kt_seg *s = &kt_segs[kt_nsegs++];

		s->flags = ((const u8 *)th)[13];
		s->seq = ntohl(th->seq);
		s->ack = ntohl(th->ack_seq);
		s->window = ntohs(th->window);
		s->doff = th->doff;
		s->len = skb->len;
	}
	kfree_skb(skb);
	return 0;
}

static void kt_send_check(struct sock *sk, struct sk_buff *skb) {}

static const struct inet_connection_sock_af_ops kt_af_ops = {
	.queue_xmit = kt_queue_xmit,
	.send_check = kt_send_check,
	.net_header_len = 20,
};

static atomic_long_t kt_mem_allocated;
static long kt_mem[3] = { 1L << 20, 1L << 20, 1L << 20 };

static int kt_hash(struct sock *sk)
{
	return 0;
}

static void kt_unhash(struct sock *sk) {}

static struct proto kt_tcp_proto = {
	.close = tcp_close,
	.disconnect = tcp_disconnect,
	.ioctl = tcp_ioctl,
	.shutdown = tcp_shutdown,
	.sendmsg = tcp_sendmsg,
	.recvmsg = tcp_recvmsg,
	.hash = kt_hash,
	.unhash = kt_unhash,
	.memory_allocated = &kt_mem_allocated,
	.sockets_allocated = &tcp_sockets_allocated,
	.memory_pressure = &tcp_memory_pressure,
	.sysctl_mem = kt_mem,
	.sysctl_wmem = sysctl_tcp_wmem,
	.sysctl_rmem = sysctl_tcp_rmem,
	.max_header = 304,
	.obj_size = sizeof(struct tcp_sock),
	.orphan_count = &tcp_orphan_count,
	.name = "KTTCP",
};

static unsigned long kt_netstat(int field)
{
	return snmp_fold_field(init_net.mib.net_statistics, field);
}

static unsigned long kt_tcpstat(int field)
{
	return snmp_fold_field(init_net.mib.tcp_statistics, field);
}

/* The file side of a test socket: its wait queue. */
struct kt_socket {
	struct socket sock;
	struct socket_wq wq;
};

/* A fresh TCP socket, as the protocol's init leaves it, that transmits
 * into kt_segs. */
static struct sock *kt_tcp_sock(void)
{
	struct kt_socket *ks = (struct kt_socket *)kzalloc(sizeof(*ks), GFP_KERNEL);
	struct sock *sk;

	if (!ks)
		return nullptr;
	sk = sk_alloc(&init_net, AF_INET, GFP_KERNEL, &kt_tcp_proto, 1);
	if (!sk) {
		kfree(ks);
		return nullptr;
	}
	init_waitqueue_head(&ks->wq.wait);
	ks->sock.wq = &ks->wq;
	ks->sock.type = SOCK_STREAM;
	ks->sock.sk = sk;
	sock_init_data(&ks->sock, sk);
	tcp_init_sock(sk);
	inet_csk(sk)->icsk_af_ops = &kt_af_ops;
	inet_sk(sk)->inet_sport = htons(4000);
	inet_sk(sk)->inet_dport = htons(5000);
	kt_nsegs = 0;
	return sk;
}

/* The same, in ESTABLISHED at the given sequence numbers. */
static struct sock *kt_established(u32 snd, u32 rcv)
{
	struct sock *sk = kt_tcp_sock();
	struct tcp_sock *tp;

	if (!sk)
		return nullptr;
	tp = tcp_sk(sk);
	tp->write_seq = tp->snd_nxt = tp->snd_una = tp->snd_up = snd;
	tp->snd_wnd = 65535;
	tp->rcv_nxt = tp->copied_seq = tp->rcv_wup = rcv;
	tp->rcv_wnd = 65535;
	tp->rcv_ssthresh = 65535;
	tp->window_clamp = 65535;
	tp->advmss = 1460;
	tp->tcp_header_len = sizeof(struct tcphdr);
	inet_csk(sk)->icsk_ack.rcv_mss = 536;
	tcp_set_state(sk, TCP_ESTABLISHED);
	return sk;
}

/* Detaches the socket from its test file and frees the file (a closed
 * socket is orphaned, so the file must go first). */
static void kt_free_file(struct sock *sk)
{
	struct socket *sock = sk->sk_socket;

	if (sock) {
		sk->sk_socket = nullptr;
		RCU_INIT_POINTER(sk->sk_wq, nullptr);
		kfree(container_of(sock, struct kt_socket, sock));
	}
}

/* Ends a socket the test never closed. */
static void kt_drop(struct sock *sk)
{
	kt_free_file(sk);
	tcp_set_state(sk, TCP_CLOSE);
	__skb_queue_purge(&sk->sk_receive_queue);
	__skb_queue_purge(&sk->sk_write_queue);
	sk->sk_wmem_queued = 0;
	sk->sk_send_head = nullptr;
	sk_mem_reclaim(sk);
	sk->sk_forward_alloc = 0;
	sock_put(sk);
}

/* A received in-order buffer of len bytes at seq on the receive queue. */
static bool kt_queue_data(struct sock *sk, u32 seq, unsigned int len, u8 flags)
{
	struct sk_buff *skb = alloc_skb(len + 16, GFP_KERNEL);

	if (!skb)
		return false;
	memset(skb_put(skb, len), 'd', len);
	TCP_SKB_CB(skb)->seq = seq;
	TCP_SKB_CB(skb)->end_seq = seq + len + ((flags & TCPHDR_FIN) ? 1 : 0);
	TCP_SKB_CB(skb)->tcp_flags = flags;
	__skb_queue_tail(&sk->sk_receive_queue, skb);
	tcp_sk(sk)->rcv_nxt = TCP_SKB_CB(skb)->end_seq;
	return true;
}

/* ------------------------------------------------------------ tests */

KSELFTEST(tcp_calls_new_socket_defaults)
{
	struct sock *sk = kt_tcp_sock();
	struct tcp_sock *tp;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	KT_EXPECT_EQ(tp->snd_cwnd, 10u);
	KT_EXPECT_EQ(tp->snd_ssthresh, 2147483647u);
	KT_EXPECT_EQ(inet_csk(sk)->icsk_rto, (u32)HZ);
	KT_EXPECT_EQ(tp->mss_cache, 536u);
	KT_EXPECT_EQ((int)sk->sk_state, TCP_CLOSE);
	KT_EXPECT(sk->sk_write_space == sk_stream_write_space);
	kt_drop(sk);
}

struct tcp_kt_msg {
	struct msghdr msg;
	struct kvec iov;
	char buf[64];
};

static void tcp_kt_msg_init(struct tcp_kt_msg *m, unsigned int flags, size_t len, int dir)
{
	memset(m, 0, sizeof(*m));
	m->iov.iov_base = m->buf;
	m->iov.iov_len = len;
	iov_iter_kvec(&m->msg.msg_iter, dir | ITER_KVEC, &m->iov, 1, len);
	m->msg.msg_flags = flags;
}

KT_TASK_TEST(tcp_calls_send_after_shutdown)
{
	struct sock *sk = kt_established(1000, 5000);
	sigset_t old_blocked, blocked;
	struct tcp_kt_msg m;

	if (!KT_EXPECT(sk))
		return;
	/* shutdown(SHUT_WR): FIN_WAIT1 with a FIN queued. */
	lock_sock(sk);
	sk->sk_shutdown |= SEND_SHUTDOWN;
	tcp_shutdown(sk, SEND_SHUTDOWN);
	release_sock(sk);
	KT_EXPECT_EQ((int)sk->sk_state, TCP_FIN_WAIT1);
	KT_EXPECT_EQ(tcp_sk(sk)->write_seq, 1001u);

	/* Blocked, so that the signal waits to be looked at instead of
	 * ending the task. */
	old_blocked = current_blocked();
	blocked = old_blocked;
	sigaddset(&blocked, SIGPIPE);
	set_current_blocked(&blocked);
	kt_take_signal(SIGPIPE);
	tcp_kt_msg_init(&m, 0, 4, WRITE);
	KT_EXPECT_EQ(tcp_sendmsg(sk, &m.msg, 4), -EPIPE);
	KT_EXPECT(kt_take_signal(SIGPIPE));

	tcp_kt_msg_init(&m, MSG_NOSIGNAL, 4, WRITE);
	KT_EXPECT_EQ(tcp_sendmsg(sk, &m.msg, 4), -EPIPE);
	KT_EXPECT(!kt_take_signal(SIGPIPE));

	/* A reset that arrived meanwhile is reported instead, once, and
	 * raises no signal. */
	sk->sk_err = ECONNRESET;
	tcp_kt_msg_init(&m, 0, 4, WRITE);
	KT_EXPECT_EQ(tcp_sendmsg(sk, &m.msg, 4), -ECONNRESET);
	KT_EXPECT(!kt_take_signal(SIGPIPE));
	KT_EXPECT_EQ(sk->sk_err, 0);
	set_current_blocked(&old_blocked);
	kt_drop(sk);
}

KT_TASK_TEST(tcp_calls_oob_reads)
{
	struct sock *sk = kt_established(1000, 5000);
	struct tcp_kt_msg m;
	int addr_len = 0;

	if (!KT_EXPECT(sk))
		return;
	/* Nothing urgent at all. */
	tcp_kt_msg_init(&m, 0, 8, READ);
	KT_EXPECT_EQ(tcp_recvmsg(sk, &m.msg, 8, 0, MSG_OOB, &addr_len), -EINVAL);

	/* Announced but not here: "again", even on a blocking read. */
	tcp_sk(sk)->urg_data = TCP_URG_NOTYET;
	KT_EXPECT_EQ(tcp_recvmsg(sk, &m.msg, 8, 0, MSG_OOB, &addr_len), -EAGAIN);

	/* The byte: read once, then marked read. */
	tcp_sk(sk)->urg_data = TCP_URG_VALID | 'U';
	KT_EXPECT_EQ(tcp_recvmsg(sk, &m.msg, 8, 0, MSG_OOB, &addr_len), 1);
	KT_EXPECT_EQ(m.buf[0], 'U');
	KT_EXPECT(m.msg.msg_flags & MSG_OOB);
	KT_EXPECT_EQ(tcp_recvmsg(sk, &m.msg, 8, 0, MSG_OOB, &addr_len), -EINVAL);

	/* Inline urgent data is read in the stream, never out of band. */
	tcp_sk(sk)->urg_data = TCP_URG_VALID | 'V';
	sock_set_flag(sk, SOCK_URGINLINE);
	KT_EXPECT_EQ(tcp_recvmsg(sk, &m.msg, 8, 0, MSG_OOB, &addr_len), -EINVAL);
	kt_drop(sk);
}

KT_TASK_TEST(tcp_calls_read_and_readable)
{
	struct sock *sk = kt_established(1000, 5000);
	struct tcp_sock *tp;
	struct tcp_kt_msg m;
	int addr_len = 0;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	if (!KT_EXPECT(kt_queue_data(sk, 5000, 10, TCPHDR_ACK)) ||
	    !KT_EXPECT(kt_queue_data(sk, 5010, 0, TCPHDR_ACK | TCPHDR_FIN)))
		goto out;
	sock_set_flag(sk, SOCK_DONE);
	/* The FIN is no byte to read. */
	{
		struct socket fake = {};

		fake.sk = sk;
		KT_EXPECT_EQ(tcp_peek_len(&fake), 10);
		/* Reading stops at the urgent mark. */
		tp->urg_data = TCP_URG_VALID | 'x';
		tp->urg_seq = 5004;
		KT_EXPECT_EQ(tcp_peek_len(&fake), 4);
		tp->urg_data = 0;
	}

	/* A peek leaves the data; a read takes it and the FIN ends it. */
	tcp_kt_msg_init(&m, 0, 64, READ);
	KT_EXPECT_EQ(tcp_recvmsg(sk, &m.msg, 64, 1, MSG_PEEK, &addr_len), 10);
	KT_EXPECT_EQ(tp->copied_seq, 5000u);
	tcp_kt_msg_init(&m, 0, 64, READ);
	KT_EXPECT_EQ(tcp_recvmsg(sk, &m.msg, 64, 1, 0, &addr_len), 10);
	KT_EXPECT_EQ(tp->copied_seq, 5011u);
	KT_EXPECT(skb_queue_empty(&sk->sk_receive_queue));
	KT_EXPECT(!memcmp(m.buf, "dddddddddd", 10));
	/* After the FIN: end of stream. */
	tcp_kt_msg_init(&m, 0, 64, READ);
	KT_EXPECT_EQ(tcp_recvmsg(sk, &m.msg, 64, 1, 0, &addr_len), 0);
out:
	kt_drop(sk);
}

KT_TASK_TEST(tcp_calls_close_with_unread_data_resets)
{
	struct sock *sk = kt_established(1000, 5000);
	unsigned long aborts = kt_netstat(KOVRA_MIB_TCPABORTONCLOSE);
	unsigned long rsts = kt_tcpstat(TCP_MIB_OUTRSTS);

	if (!KT_EXPECT(sk))
		return;
	if (!KT_EXPECT(kt_queue_data(sk, 5000, 20, TCPHDR_ACK))) {
		kt_drop(sk);
		return;
	}
	{
		struct socket *sock = sk->sk_socket;

		tcp_close(sk, 0);
		kfree(container_of(sock, struct kt_socket, sock));
	}
	/* sk is gone now: only the recorded segments remain. */
	if (KT_EXPECT_EQ(kt_nsegs, 1)) {
		KT_EXPECT_EQ(kt_segs[0].flags, (u8)(TCPHDR_RST | TCPHDR_ACK));
		KT_EXPECT_EQ(kt_segs[0].seq, 1000u);
		KT_EXPECT_EQ(kt_segs[0].ack, 5020u);
		KT_EXPECT_EQ(kt_segs[0].doff, 5u);
	}
	KT_EXPECT_EQ(kt_netstat(KOVRA_MIB_TCPABORTONCLOSE), aborts + 1);
	KT_EXPECT_EQ(kt_tcpstat(TCP_MIB_OUTRSTS), rsts + 1);
}

KSELFTEST(tcp_out_pure_ack_and_window)
{
	struct sock *sk = kt_established(7000, 9000);
	struct tcp_sock *tp;
	unsigned long want_zero = kt_netstat(KOVRA_MIB_TCPWANTZEROWINDOWADV);

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	sk->sk_rcvbuf = 256 * 1024;
	tp->rx_opt.rcv_wscale = 2;
	tp->rcv_wnd = 40000;
	tp->rcv_ssthresh = 40000;
	tp->window_clamp = 200000;

	/* A pure ACK: snd_nxt, rcv_nxt, the window scaled down. */
	tcp_send_ack(sk);
	if (KT_EXPECT_EQ(kt_nsegs, 1)) {
		KT_EXPECT_EQ(kt_segs[0].flags, (u8)TCPHDR_ACK);
		KT_EXPECT_EQ(kt_segs[0].seq, 7000u);
		KT_EXPECT_EQ(kt_segs[0].ack, 9000u);
		KT_EXPECT_EQ(kt_segs[0].window, (u16)(40000 >> 2));
	}
	KT_EXPECT_EQ(tp->rcv_wup, 9000u);

	/* The receive buffer fills: the window wanted is zero, but the
	 * right edge already offered stays. */
	sk->sk_rmem_alloc.set(sk->sk_rcvbuf);
	tp->rcv_nxt = 9000 + 1000;
	tcp_send_ack(sk);
	if (KT_EXPECT_EQ(kt_nsegs, 2))
		KT_EXPECT_EQ(kt_segs[1].window, (u16)((40000 - 1000) >> 2));
	KT_EXPECT_EQ(kt_netstat(KOVRA_MIB_TCPWANTZEROWINDOWADV), want_zero + 1);
	KT_EXPECT_EQ(tp->rcv_wnd, 39000u);
	sk->sk_rmem_alloc.set(0);

	/* A window that shrank under snd_nxt: the ACK carries the right
	 * edge the peer still accepts. */
	tp->snd_una = 7000;
	tp->snd_wnd = 100;
	tp->snd_nxt = 7500;
	tcp_send_ack(sk);
	if (KT_EXPECT_EQ(kt_nsegs, 3))
		KT_EXPECT_EQ(kt_segs[2].seq, 7100u);
	tp->snd_nxt = 7000;

	/* Nothing goes out of a closed socket. */
	tcp_set_state(sk, TCP_CLOSE);
	tcp_send_ack(sk);
	KT_EXPECT_EQ(kt_nsegs, 3);
	kt_drop(sk);
}

KSELFTEST(tcp_calls_close_state_table)
{
	static const struct {
		int from, to, fin;
	} cases[] = {
		{ TCP_ESTABLISHED, TCP_FIN_WAIT1, 1 }, { TCP_SYN_SENT, TCP_CLOSE, 0 },
		{ TCP_SYN_RECV, TCP_FIN_WAIT1, 1 },    { TCP_CLOSE_WAIT, TCP_LAST_ACK, 1 },
		{ TCP_FIN_WAIT2, TCP_FIN_WAIT2, 0 },   { TCP_CLOSING, TCP_CLOSING, 0 },
		{ TCP_LAST_ACK, TCP_LAST_ACK, 0 },
	};
	struct sock *sk = kt_tcp_sock();
	unsigned int i;

	if (!KT_EXPECT(sk))
		return;
	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		sk->sk_state = (unsigned char)cases[i].from;
		KT_EXPECT_EQ(!!tcp_close_state(sk), cases[i].fin);
		KT_EXPECT_EQ((int)sk->sk_state, cases[i].to);
	}
	kt_drop(sk);
}

/* The memory wait's pause sleeps with wait_woken, which a kernel thread
 * of its own must run. */
struct kt_pause {
	struct sock *sk;
	struct completion done;
	unsigned long slept;
	long timeo;
	int err;
};

static int kt_pause_fn(void *data)
{
	struct kt_pause *p = (struct kt_pause *)data;
	unsigned long start;

	lock_sock(p->sk);
	start = jiffies;
	p->timeo = 1000;
	p->err = sk_stream_wait_memory(p->sk, &p->timeo);
	p->slept = jiffies - start;
	release_sock(p->sk);
	complete(&p->done);
	return 0;
}

KT_TASK_TEST(tcp_calls_stream_waits)
{
	struct sock *sk = kt_tcp_sock();
	struct kt_pause p;
	struct task_struct *t;
	long timeo;

	if (!KT_EXPECT(sk))
		return;
	lock_sock(sk);
	/* Only an opening connection is waited for. */
	timeo = 100;
	sk->sk_state = TCP_ESTABLISHED;
	KT_EXPECT_EQ(sk_stream_wait_connect(sk, &timeo), -EPIPE);
	sk->sk_state = TCP_SYN_SENT;
	timeo = 0;
	KT_EXPECT_EQ(sk_stream_wait_connect(sk, &timeo), -EAGAIN);
	sk->sk_err = ECONNREFUSED;
	KT_EXPECT_EQ(sk_stream_wait_connect(sk, &timeo), -ECONNREFUSED);
	KT_EXPECT_EQ(sk->sk_err, 0);
	sk->sk_state = TCP_ESTABLISHED;
	/* A send side shut down: EPIPE at once. */
	timeo = 1000;
	sk->sk_shutdown = SEND_SHUTDOWN;
	KT_EXPECT_EQ(sk_stream_wait_memory(sk, &timeo), -EPIPE);
	sk->sk_shutdown = 0;
	release_sock(sk);

	/* Memory free at entry: a short pause, then 0, its time deducted
	 * from the caller's. */
	sk->sk_wmem_queued = 0;
	p.sk = sk;
	init_completion(&p.done);
	t = kthread_run(kt_pause_fn, &p, "kt_tcp_pause");
	if (KT_EXPECT(!IS_ERR(t))) {
		wait_for_completion(&p.done);
		KT_EXPECT_EQ(p.err, 0);
		KT_EXPECT(p.slept >= 2);
		KT_EXPECT(p.timeo <= 1000 - 2 && p.timeo >= 1000 - 51);
	}

	/* Writeable only with a third of the buffer free. */
	sk->sk_sndbuf = 3000;
	sk->sk_wmem_queued = 2001;
	KT_EXPECT(!sk_stream_is_writeable(sk));
	sk->sk_wmem_queued = 2000;
	KT_EXPECT(sk_stream_is_writeable(sk));
	sk->sk_wmem_queued = 0;
	kt_drop(sk);
}

KSELFTEST(tcp_out_fin_on_sent_tail)
{
	struct sock *sk = kt_established(1000, 5000);
	struct tcp_sock *tp;
	struct sk_buff *tail;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	tail = alloc_skb(64, GFP_KERNEL);
	if (!KT_EXPECT(tail)) {
		kt_drop(sk);
		return;
	}
	/* Ten bytes already sent, nothing unsent. */
	TCP_SKB_CB(tail)->seq = 1000;
	TCP_SKB_CB(tail)->end_seq = 1010;
	TCP_SKB_CB(tail)->tcp_flags = TCPHDR_ACK;
	__skb_queue_tail(&sk->sk_write_queue, tail);
	tp->write_seq = tp->snd_nxt = 1010;

	/* Short of memory: the FIN joins the sent buffer and goes out with
	 * its retransmission; only snd_nxt moves. */
	tcp_memory_pressure = 1;
	tcp_send_fin(sk);
	tcp_memory_pressure = 0;
	KT_EXPECT_EQ(skb_queue_len(&sk->sk_write_queue), 1u);
	KT_EXPECT(TCP_SKB_CB(tail)->tcp_flags & TCPHDR_FIN);
	KT_EXPECT_EQ(TCP_SKB_CB(tail)->end_seq, 1011u);
	KT_EXPECT_EQ(tp->write_seq, 1011u);
	KT_EXPECT_EQ(tp->snd_nxt, 1011u);
	KT_EXPECT(!sk->sk_send_head);
	kt_drop(sk);

	/* With memory, a FIN buffer of its own is queued and goes out. */
	sk = kt_established(2000, 5000);
	if (!KT_EXPECT(sk))
		return;
	tcp_send_fin(sk);
	tail = skb_peek_tail(&sk->sk_write_queue);
	if (KT_EXPECT(tail)) {
		KT_EXPECT_EQ(TCP_SKB_CB(tail)->seq, 2000u);
		KT_EXPECT_EQ(TCP_SKB_CB(tail)->end_seq, 2001u);
		KT_EXPECT_EQ(TCP_SKB_CB(tail)->tcp_flags, (u8)(TCPHDR_ACK | TCPHDR_FIN));
	}
	KT_EXPECT_EQ(tcp_sk(sk)->write_seq, 2001u);
	KT_EXPECT_EQ(tcp_sk(sk)->snd_nxt, 2001u);
	KT_EXPECT(!sk->sk_send_head);
	if (KT_EXPECT_EQ(kt_nsegs, 1)) {
		KT_EXPECT_EQ(kt_segs[0].seq, 2000u);
		KT_EXPECT_EQ(kt_segs[0].flags, (u8)(TCPHDR_ACK | TCPHDR_FIN));
	}
	kt_drop(sk);
}

KSELFTEST(tcp_calls_poll_mask)
{
	struct sock *sk = kt_established(1000, 5000);
	unsigned int mask;

	if (!KT_EXPECT(sk))
		return;
	mask = tcp_poll(nullptr, sk->sk_socket, nullptr);
	KT_EXPECT_EQ(mask, (unsigned int)(POLLOUT | POLLWRNORM));
	if (KT_EXPECT(kt_queue_data(sk, 5000, 3, TCPHDR_ACK))) {
		mask = tcp_poll(nullptr, sk->sk_socket, nullptr);
		KT_EXPECT(mask & POLLIN);
		/* A low-water mark above what is queued: not readable. */
		sk->sk_rcvlowat = 4;
		mask = tcp_poll(nullptr, sk->sk_socket, nullptr);
		KT_EXPECT(!(mask & POLLIN));
		sk->sk_rcvlowat = 1;
	}
	/* The peer closed: readable (end of stream) and the peer-closed bit. */
	sk->sk_shutdown = RCV_SHUTDOWN;
	mask = tcp_poll(nullptr, sk->sk_socket, nullptr);
	KT_EXPECT_EQ(mask & (POLLIN | POLLRDNORM | POLLRDHUP | POLLHUP),
		     (unsigned int)(POLLIN | POLLRDNORM | POLLRDHUP));
	/* Both directions: hang-up; a pending error: POLLERR. */
	sk->sk_shutdown = SHUTDOWN_MASK;
	sk->sk_err = ECONNRESET;
	mask = tcp_poll(nullptr, sk->sk_socket, nullptr);
	KT_EXPECT(mask & POLLHUP);
	KT_EXPECT(mask & POLLERR);
	sk->sk_err = 0;
	/* Still opening: neither readable nor writable. */
	sk->sk_shutdown = 0;
	sk->sk_state = TCP_SYN_SENT;
	mask = tcp_poll(nullptr, sk->sk_socket, nullptr);
	KT_EXPECT_EQ(mask, 0u);
	sk->sk_state = TCP_ESTABLISHED;
	kt_drop(sk);
}

KSELFTEST(tcp_calls_disconnect_resets_and_moves_on)
{
	struct sock *sk = kt_established(1000, 5000);
	struct tcp_sock *tp;
	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	tp->max_window = 30000;
	tp->snd_cwnd = 40;
	KT_EXPECT_EQ(tcp_disconnect(sk, 0), 0);
	/* The peer still thought the connection up: it is reset. */
	if (KT_EXPECT_EQ(kt_nsegs, 1))
		KT_EXPECT_EQ(kt_segs[0].flags, (u8)(TCPHDR_RST | TCPHDR_ACK));
	KT_EXPECT_EQ(sk->sk_err, ECONNRESET);
	KT_EXPECT_EQ((int)sk->sk_state, TCP_CLOSE);
	/* A new incarnation starts beyond anything the old one sent. */
	KT_EXPECT_EQ(tp->write_seq, 1000u + 30000u + 2u);
	KT_EXPECT_EQ(tp->snd_cwnd, 2u);
	KT_EXPECT_EQ(tp->snd_ssthresh, 0x7fffffffu);
	KT_EXPECT_EQ(inet_sk(sk)->inet_dport, 0);
	kt_drop(sk);
}

KSELFTEST(tcp_calls_thash_entries_option)
{
	char hex[] = "+0x400", bad[] = "12x";

	KT_EXPECT_EQ(set_thash_entries(hex), 1);
	KT_EXPECT_EQ(set_thash_entries(bad), 0);
	KT_EXPECT_EQ(set_thash_entries(nullptr), 0);
}

KSELFTEST(tcp_out_delayed_ack)
{
	struct sock *sk = kt_established(1000, 5000);
	struct inet_connection_sock *icsk;
	unsigned long now;

	if (!KT_EXPECT(sk))
		return;
	icsk = inet_csk(sk);
	icsk->icsk_ack.ato = 20;
	now = jiffies;
	tcp_send_delayed_ack(sk);
	KT_EXPECT_EQ(kt_nsegs, 0);
	KT_EXPECT_EQ(icsk->icsk_ack.pending & (ICSK_ACK_SCHED | ICSK_ACK_TIMER),
		     ICSK_ACK_SCHED | ICSK_ACK_TIMER);
	KT_EXPECT(time_after_eq(icsk->icsk_ack.timeout, now + 20) &&
		  time_before_eq(icsk->icsk_ack.timeout, jiffies + 20));

	/* Armed already, but the timer found the socket owned: the ACK
	 * goes now, and nothing is left pending. */
	icsk->icsk_ack.blocked = 1;
	tcp_send_delayed_ack(sk);
	if (KT_EXPECT_EQ(kt_nsegs, 1))
		KT_EXPECT_EQ(kt_segs[0].flags, (u8)TCPHDR_ACK);
	KT_EXPECT_EQ(icsk->icsk_ack.pending, 0);
	KT_EXPECT_EQ(icsk->icsk_ack.blocked, 0);
	kt_drop(sk);
}

KT_TASK_TEST(tcp_calls_send_queues_segments)
{
	struct sock *sk = kt_established(1000, 5000);
	struct tcp_sock *tp;
	struct sk_buff *first, *last;
	static char data[1000];
	struct msghdr msg;
	struct kvec iov;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	memset(data, 'p', sizeof(data));
	memset(&msg, 0, sizeof(msg));
	iov.iov_base = data;
	iov.iov_len = sizeof(data);
	iov_iter_kvec(&msg.msg_iter, WRITE | ITER_KVEC, &iov, 1, sizeof(data));

	/* Without scatter-gather each buffer holds one MSS (536 here); both
	 * go out, the last one pushed. */
	KT_EXPECT_EQ(tcp_sendmsg(sk, &msg, sizeof(data)), 1000);
	KT_EXPECT_EQ(tp->write_seq, 2000u);
	KT_EXPECT_EQ(skb_queue_len(&sk->sk_write_queue), 2u);
	first = skb_peek(&sk->sk_write_queue);
	last = skb_peek_tail(&sk->sk_write_queue);
	if (KT_EXPECT(first && last && first != last)) {
		KT_EXPECT_EQ(TCP_SKB_CB(first)->seq, 1000u);
		KT_EXPECT_EQ(TCP_SKB_CB(first)->end_seq, 1536u);
		KT_EXPECT_EQ(TCP_SKB_CB(last)->end_seq, 2000u);
		KT_EXPECT_EQ(first->len, 536u);
		KT_EXPECT(TCP_SKB_CB(last)->tcp_flags & TCPHDR_PSH);
	}
	KT_EXPECT(!sk->sk_send_head);
	KT_EXPECT_EQ(tp->snd_nxt, 2000u);
	if (KT_EXPECT_EQ(kt_nsegs, 2)) {
		KT_EXPECT_EQ(kt_segs[0].seq, 1000u);
		KT_EXPECT_EQ(kt_segs[1].seq, 1536u);
	}
	KT_EXPECT(sk->sk_wmem_queued > 1000);
	kt_drop(sk);
}
