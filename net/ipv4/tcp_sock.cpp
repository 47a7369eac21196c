/* The life cycle every TCP socket shares: the one place its state
 * changes, and the end of a connection. */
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
