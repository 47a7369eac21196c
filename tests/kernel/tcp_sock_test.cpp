/* The life cycle of a TCP socket: the defaults of a new one, the counters
 * its state changes move, and the end of a connection. */
#include <kovra/kselftest.h>
#include <kovra/kernel.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/percpu_counter.h>
#include <kovra/net_namespace.h>
#include <kovra/snmp.h>
#include <kovra/tcp.h>
#include <kovra/inet_connection_sock.h>

static int kt_unhashed;
static int kt_state_changes;
static struct percpu_counter kt_allocated;

static void kt_unhash(struct sock *sk)
{
	kt_unhashed++;
}

static void kt_state_change(struct sock *sk)
{
	kt_state_changes++;
}

static struct proto kt_tcp_prot;

static struct sock *kt_tcp_sock(int state)
{
	struct sock *sk = (struct sock *)kzalloc(sizeof(struct tcp_sock), GFP_KERNEL);

	if (!sk)
		return nullptr;
	kt_tcp_prot.unhash = kt_unhash;
	kt_tcp_prot.sockets_allocated = &kt_allocated;
	sk->sk_family = AF_INET;
	sk->sk_prot = &kt_tcp_prot;
	sk->sk_net = &init_net;
	sk->sk_refcnt.set(1);
	sk->sk_state = (unsigned char)state;
	sk->sk_state_change = kt_state_change;
	return sk;
}

static long long kt_mib(int field)
{
	return (long long)snmp_fold_field(init_net.mib.tcp_statistics, field);
}

KSELFTEST(tcp_sock_defaults)
{
	struct sock *sk;
	struct tcp_sock *tp;

	if (!KT_EXPECT(!percpu_counter_init(&kt_allocated, 0, GFP_KERNEL)))
		return;
	sk = kt_tcp_sock(TCP_ESTABLISHED);
	if (!KT_EXPECT(sk))
		goto out;
	tp = tcp_sk(sk);
	tcp_init_sock(sk);
	KT_EXPECT_EQ(sk->sk_state, (int)TCP_CLOSE);
	KT_EXPECT_EQ(tp->snd_cwnd, 10);
	KT_EXPECT_EQ(tp->snd_ssthresh, 2147483647);
	KT_EXPECT_EQ(inet_csk(sk)->icsk_rto, HZ);
	KT_EXPECT_EQ(tp->mdev_us, 1000000);
	KT_EXPECT_EQ(tp->mss_cache, 536);
	KT_EXPECT_EQ(tp->snd_cwnd_clamp, 0xFFFFFFFFu);
	KT_EXPECT_EQ(tp->app_limited, 0xFFFFFFFFu);
	KT_EXPECT_EQ(minmax_get(&tp->rtt_min), 0xFFFFFFFFu);
	KT_EXPECT_EQ(tp->reordering, init_net.ipv4.sysctl_tcp_reordering);
	KT_EXPECT_EQ(sk->sk_sndbuf, sysctl_tcp_wmem[1]);
	KT_EXPECT_EQ(sk->sk_rcvbuf, sysctl_tcp_rmem[1]);
	KT_EXPECT(sock_flag(sk, SOCK_USE_WRITE_QUEUE));
	KT_EXPECT(sk->sk_write_space != nullptr && inet_csk(sk)->icsk_sync_mss != nullptr);
	KT_EXPECT_EQ(percpu_counter_sum(&kt_allocated), 1);
	kfree(sk);
out:
	percpu_counter_destroy(&kt_allocated);
}

KSELFTEST(tcp_sock_state_counters)
{
	struct sock *sk = kt_tcp_sock(TCP_SYN_SENT);
	long long estab, resets, fails;

	if (!KT_EXPECT(sk))
		return;
	estab = kt_mib(TCP_MIB_CURRESTAB);
	resets = kt_mib(TCP_MIB_ESTABRESETS);
	fails = kt_mib(TCP_MIB_ATTEMPTFAILS);

	tcp_set_state(sk, TCP_ESTABLISHED);
	KT_EXPECT_EQ(kt_mib(TCP_MIB_CURRESTAB), estab + 1);
	/* Already established: no counter moves. */
	tcp_set_state(sk, TCP_ESTABLISHED);
	KT_EXPECT_EQ(kt_mib(TCP_MIB_CURRESTAB), estab + 1);
	tcp_set_state(sk, TCP_CLOSE_WAIT);
	KT_EXPECT_EQ(kt_mib(TCP_MIB_CURRESTAB), estab);
	/* Closing from CLOSE_WAIT is an establishment reset; the socket
	 * leaves the tables first. */
	kt_unhashed = 0;
	tcp_set_state(sk, TCP_CLOSE);
	KT_EXPECT_EQ(kt_mib(TCP_MIB_ESTABRESETS), resets + 1);
	KT_EXPECT_EQ(kt_mib(TCP_MIB_CURRESTAB), estab);
	KT_EXPECT_EQ(kt_unhashed, 1);
	KT_EXPECT_EQ(sk->sk_state, (int)TCP_CLOSE);

	/* A failed active open: one attempt failure, the state-change
	 * callback, both directions shut. */
	sk->sk_state = TCP_SYN_SENT;
	kt_state_changes = 0;
	tcp_done(sk);
	KT_EXPECT_EQ(kt_mib(TCP_MIB_ATTEMPTFAILS), fails + 1);
	KT_EXPECT_EQ(kt_mib(TCP_MIB_ESTABRESETS), resets + 1);
	KT_EXPECT_EQ(sk->sk_state, (int)TCP_CLOSE);
	KT_EXPECT_EQ(sk->sk_shutdown, SHUTDOWN_MASK);
	KT_EXPECT_EQ(kt_state_changes, 1);

	/* Ending an established connection counts a reset, no failure. */
	sk->sk_state = TCP_ESTABLISHED;
	TCP_INC_STATS(&init_net, TCP_MIB_CURRESTAB);
	tcp_done(sk);
	KT_EXPECT_EQ(kt_mib(TCP_MIB_ATTEMPTFAILS), fails + 1);
	KT_EXPECT_EQ(kt_mib(TCP_MIB_ESTABRESETS), resets + 2);
	KT_EXPECT_EQ(kt_mib(TCP_MIB_CURRESTAB), estab);
	kfree(sk);
}
