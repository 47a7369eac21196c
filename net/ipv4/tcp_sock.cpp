/* The life cycle every TCP socket shares: the defaults of a new socket,
 * the one place its state changes, and the end of a connection. */
#include <kovra/tcp.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/inet_hashtables.h>
#include <kovra/net_namespace.h>
#include <kovra/percpu_counter.h>
#include <kovra/snmp.h>
#include <kovra/sched_clock.h>
#include <kovra/bottom_half.h>
#include <kovra/percpu.h>
#include <kovra/list.h>
#include <kovra/export.h>
#include <kovra/stream.h>

KOVRA_BEGIN_DECLS

void skb_mstamp_get(struct skb_mstamp *cl)
{
	u64 val = local_clock();

	cl->stamp_us = (u32)(val / 1000);
	cl->stamp_jiffies = (u32)jiffies;
}
EXPORT_SYMBOL(skb_mstamp_get);

/* Early retransmit needs the classic reordering degree and no thin-stream
 * duplicate-ACK rule competing with it; modes 1 to 3 switch it on. */
static void tcp_enable_early_retrans(struct tcp_sock *tp, struct net *net)
{
	tp->do_early_retrans = sysctl_tcp_early_retrans && sysctl_tcp_early_retrans < 4 &&
			       !sysctl_tcp_thin_dupack && net->ipv4.sysctl_tcp_reordering == 3;
}

void tcp_init_sock(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);

	tp->out_of_order_queue = RB_ROOT;
	tcp_init_xmit_timers(sk);
	__skb_queue_head_init(&tp->ucopy.prequeue);
	tp->ucopy.task = nullptr;
	tp->ucopy.memory = 0;
	tp->ucopy.len = 0;
	INIT_LIST_HEAD(&tp->tsq_node);

	icsk->icsk_rto = TCP_TIMEOUT_INIT;
	tp->mdev_us = jiffies_to_usecs(TCP_TIMEOUT_INIT);
	minmax_reset(&tp->rtt_min, tcp_time_stamp, ~0U);

	/* Nothing is known of the path yet: the initial window, no
	 * slow-start threshold, and the smallest MSS every host takes. */
	tp->snd_cwnd = TCP_INIT_CWND;
	tp->app_limited = ~0U;
	tp->snd_ssthresh = TCP_INFINITE_SSTHRESH;
	tp->snd_cwnd_clamp = ~0U;
	tp->mss_cache = TCP_MSS_DEFAULT;

	tp->reordering = (u32)sock_net(sk)->ipv4.sysctl_tcp_reordering;
	tcp_enable_early_retrans(tp, sock_net(sk));
	tcp_assign_congestion_control(sk);

	tp->tsoffset = 0;
	sk->sk_state = TCP_CLOSE;
	sk->sk_write_space = sk_stream_write_space;
	sock_set_flag(sk, SOCK_USE_WRITE_QUEUE);
	icsk->icsk_sync_mss = tcp_sync_mss;

	sk->sk_sndbuf = sysctl_tcp_wmem[1];
	sk->sk_rcvbuf = sysctl_tcp_rmem[1];

	local_bh_disable();
	percpu_counter_inc(sk->sk_prot->sockets_allocated);
	local_bh_enable();
}
EXPORT_SYMBOL(tcp_init_sock);

void tcp_set_state(struct sock *sk, int state)
{
	int oldstate = sk->sk_state;

	switch (state) {
	case TCP_ESTABLISHED:
		if (oldstate != TCP_ESTABLISHED)
			TCP_INC_STATS(sock_net(sk), TCP_MIB_CURRESTAB);
		break;
	case TCP_CLOSE:
		if (oldstate == TCP_CLOSE_WAIT || oldstate == TCP_ESTABLISHED)
			TCP_INC_STATS(sock_net(sk), TCP_MIB_ESTABRESETS);
		/* Out of the tables before the state says CLOSE, so that no
		 * lookup finds a closed socket. */
		sk->sk_prot->unhash(sk);
		if (inet_csk(sk)->icsk_bind_hash && !(sk->sk_userlocks & SOCK_BINDPORT_LOCK))
			inet_put_port(sk);
		[[fallthrough]];
	default:
		if (oldstate == TCP_ESTABLISHED)
			TCP_DEC_STATS(sock_net(sk), TCP_MIB_CURRESTAB);
	}
	/* Read without the lock by lookups and /proc: one byte, one store. */
	WRITE_ONCE(sk->sk_state, (unsigned char)state);
}
EXPORT_SYMBOL_GPL(tcp_set_state);

void tcp_done(struct sock *sk)
{
	struct request_sock *req = tcp_sk(sk)->fastopen_rsk;

	if (sk->sk_state == TCP_SYN_SENT || sk->sk_state == TCP_SYN_RECV)
		TCP_INC_STATS(sock_net(sk), TCP_MIB_ATTEMPTFAILS);

	tcp_set_state(sk, TCP_CLOSE);
	inet_csk_clear_xmit_timers(sk);
	if (req)
		reqsk_fastopen_remove(sk, req, false);

	sk->sk_shutdown = SHUTDOWN_MASK;

	if (!sock_flag(sk, SOCK_DEAD))
		sk->sk_state_change(sk);
	else
		inet_csk_destroy_sock(sk);
}
EXPORT_SYMBOL_GPL(tcp_done);

KOVRA_END_DECLS
