/* The TCP timers on hand-made connections whose transmit records every
 * segment: the retransmission timeout backing off to its ceiling and the
 * connection given up after tcp_retries2 (or a user time-out, or the SYN
 * retries), the zero-window probe timer giving up, keepalive probing and
 * the reset after its unanswered probes, expiries deferred while a user
 * holds the socket, and one keepalive expiry on the real timer.  Time
 * passing is made by moving the connection's stamps back; the real-timer
 * test waits on the guest clock with a wide bound. */
#include <kovra/kselftest.h>
#include "kt_tcp_rtx.h"
#include "kt_in_task.h"
#include <kovra/tcp.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/jiffies.h>
#include <kovra/timer.h>
#include <kovra/bitops.h>
#include <kovra/errno.h>

/* Makes the connection timer's pending event due and runs its handler,
 * as tcp_write_timer (or tcp_release_cb) would. */
static void kr_fire_write(struct sock *sk, int event)
{
	struct inet_connection_sock *icsk = inet_csk(sk);

	icsk->icsk_pending = (u8)event;
	icsk->icsk_timeout = jiffies - 1;
	tcp_write_timer_handler(sk);
}

KSELFTEST(tcp_timer_rto_doubles_to_its_ceiling)
{
	static const u32 rto[] = { 500, 1000, 2000, 4000, 8000, 16000, 30000, 30000 };
	struct sock *sk = kr_new(TCP_ESTABLISHED);
	struct inet_connection_sock *icsk;
	struct tcp_sock *tp;
	unsigned long timeouts0 = kr_mib(KOVRA_MIB_TCPTIMEOUTS);
	unsigned int i;

	if (!KT_EXPECT(sk))
		return;
	icsk = inet_csk(sk);
	tp = tcp_sk(sk);
	if (!KT_EXPECT(kr_queue(sk, 5000, 100, true)))
		goto out;
	icsk->icsk_rto = TCP_TIMEOUT_INIT;
	tp->rcv_tstamp = tcp_time_stamp;

	for (i = 0; i < ARRAY_SIZE(rto); i++) {
		unsigned long left;

		kr_fire_write(sk, ICSK_TIME_RETRANS);
		left = icsk->icsk_timeout - jiffies;
		KT_EXPECT_EQ(kr_nsegs, (int)i + 1);
		KT_EXPECT_EQ(kr_segs[i].seq, 5000u);
		KT_EXPECT_EQ(kr_segs[i].len, 100u);
		kselftest_checkf(__kst_ctx, icsk->icsk_rto == rto[i], __FILE__, __LINE__,
				 "expiry %u: rto %u, want %u", i + 1, icsk->icsk_rto, rto[i]);
		KT_EXPECT_EQ(icsk->icsk_backoff, i + 1);
		KT_EXPECT_EQ(icsk->icsk_retransmits, i + 1);
		KT_EXPECT_EQ(icsk->icsk_pending, ICSK_TIME_RETRANS);
		KT_EXPECT(left <= rto[i] && left + HZ >= rto[i]);
	}
	KT_EXPECT_EQ(icsk->icsk_ca_state, TCP_CA_Loss);
	KT_EXPECT_EQ(tp->snd_cwnd, 1u);
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPTIMEOUTS) - timeouts0, 1ul);
	KT_EXPECT_EQ(sk->sk_state, TCP_ESTABLISHED);
out:
	kr_free(sk);
}

/* When an unanswered connection is given up: just before its limit it
 * resends, at its limit it reports ETIMEDOUT and closes. */
static const struct {
	const char *what;
	int state;
	int syn_retries;	/* namespace setting, 0 = leave */
	u32 user_timeout;	/* ticks */
	u32 limit;		/* ticks since the first retransmission */
} kr_giveup_cases[] = {
	/* 1023 x 200 ms, then 6 x 120 s. */
	{ "tcp_retries2 15", TCP_ESTABLISHED, 0, 0, 231150 },
	{ "user time-out 10 s", TCP_ESTABLISHED, 0, 10 * HZ, 10 * HZ },
	/* 1 + 2 + 4 s. */
	{ "tcp_syn_retries 2", TCP_SYN_SENT, 2, 0, 7 * HZ },
};

KSELFTEST(tcp_timer_gives_up_with_etimedout)
{
	struct net *net = &init_net;
	const int saved_syn = net->ipv4.sysctl_tcp_syn_retries;

	for (const auto &c : kr_giveup_cases) {
		struct sock *sk = kr_new(c.state);
		struct inet_connection_sock *icsk;
		struct tcp_sock *tp;
		struct sk_buff *skb;
		unsigned long aborts0 = kr_mib(KOVRA_MIB_TCPABORTONTIMEOUT);

		if (!KT_EXPECT(sk))
			break;
		icsk = inet_csk(sk);
		tp = tcp_sk(sk);
		if (c.state == TCP_SYN_SENT) {
			tp->snd_una = 4999;
			skb = kr_queue(sk, 4999, 0, true);
			if (skb) {
				TCP_SKB_CB(skb)->end_seq = 5000;
				TCP_SKB_CB(skb)->tcp_flags = TCPHDR_SYN;
			}
		} else {
			skb = kr_queue(sk, 5000, 100, true);
		}
		if (!KT_EXPECT(skb)) {
			kr_free(sk);
			break;
		}
		if (c.syn_retries)
			net->ipv4.sysctl_tcp_syn_retries = c.syn_retries;
		icsk->icsk_user_timeout = c.user_timeout;
		tp->rcv_tstamp = tcp_time_stamp;

		/* The first expiry starts the episode. */
		kr_fire_write(sk, ICSK_TIME_RETRANS);
		KT_EXPECT_EQ(kr_nsegs, 1);

		/* Well before the limit (a wide margin: the clock runs on). */
		tp->retrans_stamp = tcp_time_stamp - (c.limit - 2 * HZ);
		kr_fire_write(sk, ICSK_TIME_RETRANS);
		kselftest_checkf(__kst_ctx, kr_nsegs == 2 && sk->sk_state == c.state, __FILE__,
				 __LINE__, "%s: before the limit %d segments, state %d", c.what,
				 kr_nsegs, sk->sk_state);

		tp->retrans_stamp = tcp_time_stamp - c.limit;
		kr_fire_write(sk, ICSK_TIME_RETRANS);
		kselftest_checkf(__kst_ctx, kr_nsegs == 2 && sk->sk_state == TCP_CLOSE &&
						   sk->sk_err == ETIMEDOUT,
				 __FILE__, __LINE__, "%s: at the limit %d segments, state %d, err %d",
				 c.what, kr_nsegs, sk->sk_state, sk->sk_err);
		KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPABORTONTIMEOUT) - aborts0, 1ul);
		net->ipv4.sysctl_tcp_syn_retries = saved_syn;
		kr_free(sk);
	}
	net->ipv4.sysctl_tcp_syn_retries = saved_syn;
}

/* A zero window that stays shut: the probe timer gives up once more
 * probes went unanswered than tcp_retries2 allows. */
KSELFTEST(tcp_timer_probe0_gives_up)
{
	struct sock *sk = kr_new(TCP_ESTABLISHED);
	struct inet_connection_sock *icsk;
	struct net *net = &init_net;
	const int saved = net->ipv4.sysctl_tcp_retries2;
	int i;

	if (!KT_EXPECT(sk))
		return;
	icsk = inet_csk(sk);
	tcp_sk(sk)->snd_wnd = 0;
	if (!KT_EXPECT(kr_queue(sk, 5000, 100, false)))
		goto out;
	net->ipv4.sysctl_tcp_retries2 = 2;

	for (i = 1; i <= 3; i++) {
		kr_fire_write(sk, ICSK_TIME_PROBE0);
		KT_EXPECT_EQ(kr_nsegs, i);
		KT_EXPECT_EQ(icsk->icsk_probes_out, i);
		KT_EXPECT_EQ(sk->sk_state, TCP_ESTABLISHED);
	}
	kr_fire_write(sk, ICSK_TIME_PROBE0);
	KT_EXPECT_EQ(kr_nsegs, 3);
	KT_EXPECT_EQ(sk->sk_state, TCP_CLOSE);
	KT_EXPECT_EQ(sk->sk_err, ETIMEDOUT);
out:
	net->ipv4.sysctl_tcp_retries2 = saved;
	kr_free(sk);
}

/* Keepalive with tcp_keepalive_time 2 s and 3 probes: armed for 2 s; an
 * idle connection is probed, every interval again, and reset when its
 * probes go unanswered. */
KSELFTEST(tcp_timer_keepalive_probes_then_resets)
{
	struct sock *sk = kr_new(TCP_ESTABLISHED);
	struct inet_connection_sock *icsk;
	struct tcp_sock *tp;
	struct net *net = &init_net;
	const int saved_time = net->ipv4.sysctl_tcp_keepalive_time;
	const int saved_probes = net->ipv4.sysctl_tcp_keepalive_probes;
	const int saved_intvl = net->ipv4.sysctl_tcp_keepalive_intvl;
	unsigned long ka0 = kr_mib(KOVRA_MIB_TCPKEEPALIVE);
	unsigned long left;
	int i;

	if (!KT_EXPECT(sk))
		return;
	icsk = inet_csk(sk);
	tp = tcp_sk(sk);
	net->ipv4.sysctl_tcp_keepalive_time = 2 * HZ;
	net->ipv4.sysctl_tcp_keepalive_probes = 3;
	net->ipv4.sysctl_tcp_keepalive_intvl = 5 * HZ;
	tp->rcv_tstamp = tcp_time_stamp;
	icsk->icsk_ack.lrcvtime = tcp_time_stamp;

	tcp_set_keepalive(sk, 1);
	sock_set_flag(sk, SOCK_KEEPOPEN);
	left = sk->sk_timer.expires - jiffies;
	KT_EXPECT(timer_pending(&sk->sk_timer));
	KT_EXPECT(left <= 2 * HZ && left + HZ >= 2 * HZ);

	/* Run the expiries by hand, with the socket not owned. */
	if (del_timer_sync(&sk->sk_timer))
		__sock_put(sk);
	sk->sk_lock.owned = 0;

	/* Silent for less than the keepalive time: no probe, wait the rest. */
	tp->rcv_tstamp = icsk->icsk_ack.lrcvtime = tcp_time_stamp - HZ / 2;
	sock_hold(sk);
	tcp_keepalive_timer((unsigned long)sk);
	KT_EXPECT_EQ(kr_nsegs, 0);
	left = sk->sk_timer.expires - jiffies;
	KT_EXPECT(left <= 2 * HZ - HZ / 2 && left + HZ >= 2 * HZ - HZ / 2);
	if (del_timer_sync(&sk->sk_timer))
		__sock_put(sk);

	/* Silent for the keepalive time: a probe of an old byte. */
	tp->rcv_tstamp = icsk->icsk_ack.lrcvtime = tcp_time_stamp - 2 * HZ;
	for (i = 1; i <= 3; i++) {
		sock_hold(sk);
		tcp_keepalive_timer((unsigned long)sk);
		KT_EXPECT_EQ(kr_nsegs, i);
		KT_EXPECT_EQ(kr_segs[i - 1].seq, 4999u);
		KT_EXPECT_EQ(kr_segs[i - 1].flags, TCPHDR_ACK);
		KT_EXPECT_EQ(icsk->icsk_probes_out, i);
		left = sk->sk_timer.expires - jiffies;
		KT_EXPECT(left <= 5 * HZ && left + HZ >= 5 * HZ);
		if (del_timer_sync(&sk->sk_timer))
			__sock_put(sk);
	}
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_TCPKEEPALIVE) - ka0, 3ul);

	/* The third probe went unanswered too: reset, ETIMEDOUT. */
	sock_hold(sk);
	tcp_keepalive_timer((unsigned long)sk);
	KT_EXPECT_EQ(kr_nsegs, 4);
	KT_EXPECT(kr_segs[3].flags & TCPHDR_RST);
	KT_EXPECT_EQ(sk->sk_state, TCP_CLOSE);
	KT_EXPECT_EQ(sk->sk_err, ETIMEDOUT);

	net->ipv4.sysctl_tcp_keepalive_time = saved_time;
	net->ipv4.sysctl_tcp_keepalive_probes = saved_probes;
	net->ipv4.sysctl_tcp_keepalive_intvl = saved_intvl;
	kr_free(sk);
}

/* Expiries while a user holds the socket are left to tcp_release_cb: the
 * deferred bits are set, each holding a socket reference; a delayed ACK
 * counts as blocked.  Running the handlers afterwards does the work. */
KSELFTEST(tcp_timer_expiry_deferred_while_owned)
{
	struct sock *sk = kr_new(TCP_ESTABLISHED);
	struct inet_connection_sock *icsk;
	struct tcp_sock *tp;
	unsigned long locked0 = kr_mib(KOVRA_MIB_DELAYEDACKLOCKED);
	unsigned long dacks0 = kr_mib(KOVRA_MIB_DELAYEDACKS);
	int refs;

	if (!KT_EXPECT(sk))
		return;
	icsk = inet_csk(sk);
	tp = tcp_sk(sk);
	if (!KT_EXPECT(kr_queue(sk, 5000, 100, true)))
		goto out;
	refs = sk->sk_refcnt.read();

	/* Both expire while owned (each callback gets the timer's reference). */
	icsk->icsk_pending = ICSK_TIME_RETRANS;
	icsk->icsk_timeout = jiffies - 1;
	sock_hold(sk);
	tcp_write_timer((unsigned long)sk);
	inet_csk_schedule_ack(sk);
	icsk->icsk_ack.pending |= ICSK_ACK_TIMER;
	icsk->icsk_ack.timeout = jiffies - 1;
	sock_hold(sk);
	tcp_delack_timer((unsigned long)sk);

	KT_EXPECT_EQ(kr_nsegs, 0);
	KT_EXPECT(test_bit(TCP_WRITE_TIMER_DEFERRED, &tp->tsq_flags));
	KT_EXPECT(test_bit(TCP_DELACK_TIMER_DEFERRED, &tp->tsq_flags));
	KT_EXPECT_EQ(sk->sk_refcnt.read(), refs + 2);
	KT_EXPECT_EQ(icsk->icsk_ack.blocked, 1);
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_DELAYEDACKLOCKED) - locked0, 1ul);

	/* A second expiry before the release takes no second reference. */
	sock_hold(sk);
	tcp_write_timer((unsigned long)sk);
	KT_EXPECT_EQ(sk->sk_refcnt.read(), refs + 2);

	/* What tcp_release_cb then does (the delayed ACK first here: a
	 * retransmission would carry the ACK and make it moot). */
	if (test_and_clear_bit(TCP_DELACK_TIMER_DEFERRED, &tp->tsq_flags)) {
		tcp_delack_timer_handler(sk);
		__sock_put(sk);
	}
	if (test_and_clear_bit(TCP_WRITE_TIMER_DEFERRED, &tp->tsq_flags)) {
		tcp_write_timer_handler(sk);
		__sock_put(sk);
	}
	KT_EXPECT_EQ(kr_nsegs, 2);
	KT_EXPECT_EQ(kr_segs[0].len, 0u);
	KT_EXPECT_EQ(kr_segs[0].flags, TCPHDR_ACK);
	KT_EXPECT_EQ(kr_segs[1].seq, 5000u);
	KT_EXPECT_EQ(kr_segs[1].len, 100u);
	KT_EXPECT_EQ(icsk->icsk_retransmits, 1);
	KT_EXPECT_EQ(kr_mib(KOVRA_MIB_DELAYEDACKS) - dacks0, 1ul);
out:
	kr_free(sk);
}

/* The keepalive timer on the real clock: with tcp_keepalive_time 2 s an
 * idle connection is probed no sooner than 2 s after its last segment. */
KT_TASK_TEST(tcp_timer_keepalive_fires_on_the_clock)
{
	struct sock *sk = kr_new_owned(TCP_ESTABLISHED, false);
	struct tcp_sock *tp;
	unsigned long start, waited;

	if (!KT_EXPECT(sk))
		return;
	tp = tcp_sk(sk);
	/* This connection's own keepalive time. */
	tp->keepalive_time = 2 * HZ;
	start = jiffies;
	tp->rcv_tstamp = (u32)start;
	inet_csk(sk)->icsk_ack.lrcvtime = (u32)start;
	tcp_set_keepalive(sk, 1);
	sock_set_flag(sk, SOCK_KEEPOPEN);

	/* Wait on the guest's clock, with room for a slow host. */
	while (READ_ONCE(inet_csk(sk)->icsk_probes_out) == 0 && jiffies - start < 60 * HZ)
		msleep(20);
	waited = jiffies - start;

	KT_EXPECT_EQ(READ_ONCE(kr_nsegs), 1);
	kselftest_checkf(__kst_ctx, waited >= 2 * HZ - 1, __FILE__, __LINE__,
			 "probe after %lu ticks", waited);
	KT_EXPECT_EQ(kr_segs[0].seq, 4999u);
	KT_EXPECT_EQ(inet_csk(sk)->icsk_probes_out, 1);
	kr_free(sk);
}

/* A thin stream with linear timeouts keeps an RTO of srtt + rttvar for
 * its first 6 expiries, then backs off as usual. */
KSELFTEST(tcp_timer_thin_stream_stays_linear)
{
	struct sock *sk = kr_new(TCP_ESTABLISHED);
	struct inet_connection_sock *icsk;
	struct tcp_sock *tp;
	int i;

	if (!KT_EXPECT(sk))
		return;
	icsk = inet_csk(sk);
	tp = tcp_sk(sk);
	if (!KT_EXPECT(kr_queue(sk, 5000, 100, true)))
		goto out;
	tp->thin_lto = 1;
	tp->snd_ssthresh = 10;
	/* srtt 400 ms, rttvar 200 ms: 600 ms = 150 ticks. */
	tp->srtt_us = 400000 << 3;
	tp->rttvar_us = 200000;
	icsk->icsk_rto = 150;
	tp->rcv_tstamp = tcp_time_stamp;

	for (i = 1; i <= 6; i++) {
		kr_fire_write(sk, ICSK_TIME_RETRANS);
		/* Loss recovery resets the window; the stream stays thin. */
		tp->snd_ssthresh = 10;
		KT_EXPECT_EQ(icsk->icsk_rto, 150u);
		KT_EXPECT_EQ(icsk->icsk_backoff, 0);
	}
	kr_fire_write(sk, ICSK_TIME_RETRANS);
	KT_EXPECT_EQ(icsk->icsk_rto, 300u);
	KT_EXPECT_EQ(kr_nsegs, 7);
out:
	kr_free(sk);
}
