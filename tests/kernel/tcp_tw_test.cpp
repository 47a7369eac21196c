/* TIME-WAIT sockets in a private set of tables: the answers to late
 * segments in both substates, the end by reset with and without RFC 1337,
 * reuse of the tuple by connect(), and closes past the bucket limit. */
#include <kovra/kselftest.h>
#include <kovra/timer.h>
#include <kovra/bottom_half.h>
#include "kt_csk.h"

/* A connection 10.0.0.1:80 <-> 10.0.0.9:5555 (rcv_nxt 1000, snd_nxt
 * 5000) turned into a TIME-WAIT socket of substate; the full socket is
 * gone again.  The result holds no reference of the caller's. */
static struct inet_timewait_sock *kt_tw_make(int substate)
{
	struct sock *sk = kt_csk_sock(TCP_FIN_WAIT2, "10.0.0.1");
	struct inet_timewait_sock *tw = nullptr;
	struct tcp_timewait_sock *tcptw;

	if (!sk)
		return nullptr;
	sk->sk_daddr = in_aton("10.0.0.9");
	sk->sk_dport = htons(5555);
	if (inet_csk_get_port(sk, 80))
		goto out;
	inet_sk(sk)->inet_sport = htons(80);
	local_bh_disable();
	inet_ehash_nolisten(sk, nullptr);
	local_bh_enable();

	tw = inet_twsk_alloc(sk, &kt_csk_dr, substate);
	if (tw) {
		tcptw = tcp_twsk((struct sock *)tw);
		tw->tw_rcv_nxt = 1000;
		tw->tw_snd_nxt = 5000;
		tw->tw_rcv_wscale = 0;
		tw->tw_timeout = (int)TCP_TIMEWAIT_LEN;
		tcptw->tw_rcv_wnd = 65535;
		tcptw->tw_ts_recent = 0;
		tcptw->tw_ts_recent_stamp = 0;
		tcptw->tw_ts_offset = 0;
		tcptw->tw_last_oow_ack_time = 0;
		tcptw->tw_md5_key = nullptr;
		local_bh_disable();
		inet_twsk_schedule(tw, (int)TCP_TIMEWAIT_LEN);
		__inet_twsk_hashdance(tw, sk, &kt_csk_hinfo);
		local_bh_enable();
		inet_twsk_put(tw);
	}
	inet_unhash(sk);
out:
	kt_csk_release(sk);
	return tw;
}

/* The TIME-WAIT socket of the connection, referenced, or null. */
static struct sock *kt_tw_lookup(void)
{
	struct sock *sk;

	rcu_read_lock();
	local_bh_disable();
	sk = __inet_lookup_established(&init_net, &kt_csk_hinfo, in_aton("10.0.0.9"), htons(5555),
				       in_aton("10.0.0.1"), 80, 0);
	local_bh_enable();
	rcu_read_unlock();
	return sk;
}

static enum tcp_tw_status kt_tw_feed(u32 seq, u32 ack, u8 flags, unsigned int len, u32 *isn)
{
	struct sock *sk = kt_tw_lookup();
	struct sk_buff *skb = kt_tcp_seg_full(seq, ack, flags, len, 0, 0, nullptr, 0);
	enum tcp_tw_status st = TCP_TW_SUCCESS;

	if (sk && skb) {
		st = tcp_timewait_state_process(inet_twsk(sk), skb, tcp_hdr(skb));
		if (isn)
			*isn = TCP_SKB_CB(skb)->tcp_tw_isn;
		/* Any answer but "consumed" leaves the reference to us. */
		if (st != TCP_TW_SUCCESS)
			inet_twsk_put(inet_twsk(sk));
	} else if (sk) {
		sock_gen_put(sk);
	}
	kfree_skb(skb);
	return st;
}

static void kt_tw_kill(void)
{
	struct sock *sk = kt_tw_lookup();

	if (sk)
		inet_twsk_deschedule_put(inet_twsk(sk));
}

KSELFTEST(tcp_tw_time_wait_segments)
{
	struct inet_timewait_sock *tw;
	int saved_rfc1337 = sysctl_tcp_rfc1337;
	u32 isn = 0;

	if (!KT_EXPECT(kt_csk_init()))
		return;
	tw = kt_tw_make(TCP_TIME_WAIT);
	if (!KT_EXPECT(tw))
		goto out;
	KT_EXPECT_EQ(kt_csk_dr.tw_count.read(), 1);
	KT_EXPECT(kt_tw_lookup() == (struct sock *)tw);
	inet_twsk_put(tw);

	/* The peer resends its FIN: ACK it and start the 60 s over. */
	mod_timer(&tw->tw_timer, jiffies + 100);
	KT_EXPECT_EQ(kt_tw_feed(999, 5000, TCPHDR_FIN | TCPHDR_ACK, 0, nullptr), TCP_TW_ACK);
	KT_EXPECT(time_after_eq(tw->tw_timer.expires, jiffies + TCP_TIMEWAIT_LEN - 1000));

	/* A new SYN beyond the old connection may open a new one. */
	KT_EXPECT_EQ(kt_tw_feed(2000, 0, TCPHDR_SYN, 0, &isn), TCP_TW_SYN);
	KT_EXPECT_EQ(isn, 5000U + 65537U);
	/* One from inside the old sequence space may not. */
	KT_EXPECT(kt_tw_feed(500, 0, TCPHDR_SYN, 0, nullptr) != TCP_TW_SYN);

	/* A reset in the window: kept with RFC 1337 protection... */
	sysctl_tcp_rfc1337 = 1;
	KT_EXPECT_EQ(kt_tw_feed(1000, 0, TCPHDR_RST, 0, nullptr), TCP_TW_SUCCESS);
	KT_EXPECT(kt_tw_lookup() == (struct sock *)tw);
	inet_twsk_put(tw);
	/* ...and ends TIME-WAIT without it. */
	sysctl_tcp_rfc1337 = 0;
	KT_EXPECT_EQ(kt_tw_feed(1000, 0, TCPHDR_RST, 0, nullptr), TCP_TW_SUCCESS);
	KT_EXPECT(kt_tw_lookup() == nullptr);
	KT_EXPECT_EQ(kt_csk_dr.tw_count.read(), 0);
	/* The port went with its last owner. */
	KT_EXPECT(hlist_empty(&kt_csk_bhash[inet_bhashfn(&init_net, 80, KT_CSK_BBUCKETS)].chain));
out:
	sysctl_tcp_rfc1337 = saved_rfc1337;
	kt_tw_kill();
	kt_csk_exit();
}

KSELFTEST(tcp_tw_fin_wait2_segments)
{
	struct inet_timewait_sock *tw;

	if (!KT_EXPECT(kt_csk_init()))
		return;
	/* New data after our close draws a reset. */
	tw = kt_tw_make(TCP_FIN_WAIT2);
	if (!KT_EXPECT(tw))
		goto out;
	KT_EXPECT_EQ(kt_tw_feed(1000, 5000, TCPHDR_ACK, 10, nullptr), TCP_TW_RST);
	kt_tw_kill();

	/* The peer's FIN is ACKed and turns it into TIME-WAIT proper. */
	tw = kt_tw_make(TCP_FIN_WAIT2);
	if (!KT_EXPECT(tw))
		goto out;
	KT_EXPECT_EQ(kt_tw_feed(1000, 5000, TCPHDR_FIN | TCPHDR_ACK, 0, nullptr), TCP_TW_ACK);
	KT_EXPECT_EQ(tw->tw_substate, TCP_TIME_WAIT);
	KT_EXPECT_EQ(tw->tw_rcv_nxt, 1001U);
	/* A duplicate of old data is swallowed. */
	KT_EXPECT_EQ(kt_tw_feed(1001, 5000, TCPHDR_ACK, 0, nullptr), TCP_TW_SUCCESS);
	KT_EXPECT(kt_tw_lookup() == (struct sock *)tw);
	inet_twsk_put(tw);
	kt_tw_kill();
	KT_EXPECT_EQ(kt_csk_dr.tw_count.read(), 0);
out:
	kt_tw_kill();
	kt_csk_exit();
}

/* connect() may take over a TIME-WAIT tuple only with timestamps; with an
 * automatic port also only under tcp_tw_reuse and after more than 1 s. */
KSELFTEST(tcp_tw_reuse)
{
	static const struct {
		long age;	/* seconds since the last timestamp; -1: never one */
		int reuse;
		bool auto_port;
		int result;
	} cases[] = {
		{ 2, 1, true, 1 },
		{ 1, 1, true, 0 },
		{ 2, 0, true, 0 },
		{ -1, 1, true, 0 },
		{ -1, 1, false, 0 },
		{ 0, 0, false, 1 },	/* explicitly bound: no age needed */
	};
	int saved = sysctl_tcp_tw_reuse;
	long now = (long)(jiffies / HZ);
	struct tcp_timewait_sock *tcptw;
	struct sock *sk;

	if (now < 3) {
		KT_SKIP("the clock has not run 3 s yet");
		return;
	}
	tcptw = (struct tcp_timewait_sock *)kzalloc(sizeof(*tcptw), GFP_KERNEL);
	sk = kt_tcp_new(TCP_SYN_SENT);
	if (!KT_EXPECT(tcptw && sk))
		goto out;
	tcptw->tw_sk.tw_snd_nxt = 5000;
	tcptw->tw_ts_recent = 777;
	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		struct inet_timewait_sock *got = nullptr;
		int res;

		tcptw->tw_sk.tw_refcnt.set(1);
		tcptw->tw_ts_recent_stamp = cases[i].age < 0 ? 0 : now - cases[i].age;
		sysctl_tcp_tw_reuse = cases[i].reuse;
		tcp_sk(sk)->write_seq = 1;
		res = tcp_twsk_unique(sk, (struct sock *)tcptw, cases[i].auto_port ? &got : nullptr);
		if (!KT_EXPECT_EQ(res, cases[i].result))
			pr_info("tcp_tw_reuse: case %u\n", i);
		if (res) {
			KT_EXPECT_EQ(tcp_sk(sk)->write_seq, 5000U + 65537U);
			KT_EXPECT_EQ(tcp_sk(sk)->rx_opt.ts_recent, 777U);
			KT_EXPECT_EQ(tcptw->tw_sk.tw_refcnt.read(), 2);
		} else {
			KT_EXPECT_EQ(tcptw->tw_sk.tw_refcnt.read(), 1);
		}
	}
out:
	sysctl_tcp_tw_reuse = saved;
	if (sk)
		kt_tcp_free(sk);
	kfree(tcptw);
}

/* With tcp_max_tw_buckets TIME-WAIT sockets alive a close skips TIME-WAIT
 * and is counted. */
KSELFTEST(tcp_tw_overflow)
{
	int saved = tcp_death_row.sysctl_max_tw_buckets;
	unsigned long overflows = kt_net_mib(KOVRA_MIB_TCPTIMEWAITOVERFLOW);
	struct sock *sk = kt_tcp_new(TCP_FIN_WAIT2);
	int count;

	if (!KT_EXPECT(sk))
		return;
	count = tcp_death_row.tw_count.read();
	tcp_death_row.sysctl_max_tw_buckets = count;
	tcp_time_wait(sk, TCP_TIME_WAIT, 0);
	tcp_death_row.sysctl_max_tw_buckets = saved;

	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_TCPTIMEWAITOVERFLOW) - overflows, 1UL);
	KT_EXPECT_EQ(tcp_death_row.tw_count.read(), count);
	/* Closed at once. */
	KT_EXPECT_EQ(sk->sk_state, TCP_CLOSE);
	kt_tcp_free(sk);
}

/* A close into TIME-WAIT in TCP's own tables: the mini-socket takes the
 * connection's place and port with its sequence state, the full socket is
 * closed, and ending the mini-socket gives the port back. */
KSELFTEST_LATE(tcp_tw_time_wait_replaces_socket)
{
	struct sock *sk, *found;
	struct inet_timewait_sock *tw;
	int count = tcp_death_row.tw_count.read();
	unsigned long before;

	if (!tcp_hashinfo.ehash || !tcp_death_row.hashinfo) {
		KT_SKIP("TCP's tables are not set up");
		return;
	}
	if (!KT_EXPECT(kt_csk_init()))
		return;
	kt_csk_prot.h = &tcp_hashinfo;
	sk = kt_csk_sock(TCP_FIN_WAIT2, "192.0.2.1");
	if (!KT_EXPECT(sk))
		goto out;
	sk->sk_daddr = in_aton("192.0.2.9");
	sk->sk_dport = htons(5555);
	if (!KT_EXPECT_EQ(inet_csk_get_port(sk, 61234), 0))
		goto out_sk;
	inet_sk(sk)->inet_sport = htons(61234);
	local_bh_disable();
	inet_ehash_nolisten(sk, nullptr);
	local_bh_enable();
	tcp_sk(sk)->rcv_nxt = 7000;
	tcp_sk(sk)->snd_nxt = 9000;
	tcp_sk(sk)->rx_opt.ts_recent = 123;
	tcp_sk(sk)->rx_opt.ts_recent_stamp = 1;

	before = jiffies;
	local_bh_disable();
	tcp_time_wait(sk, TCP_TIME_WAIT, 0);
	local_bh_enable();
	KT_EXPECT_EQ(sk->sk_state, TCP_CLOSE);
	KT_EXPECT(!inet_csk(sk)->icsk_bind_hash);
	KT_EXPECT_EQ(tcp_death_row.tw_count.read(), count + 1);

	rcu_read_lock();
	local_bh_disable();
	found = __inet_lookup_established(&init_net, &tcp_hashinfo, in_aton("192.0.2.9"),
					  htons(5555), in_aton("192.0.2.1"), 61234, 0);
	local_bh_enable();
	rcu_read_unlock();
	if (!KT_EXPECT(found && found->sk_state == TCP_TIME_WAIT))
		goto out_sk;
	tw = inet_twsk(found);
	KT_EXPECT_EQ(tw->tw_substate, TCP_TIME_WAIT);
	KT_EXPECT_EQ(tw->tw_rcv_nxt, 7000U);
	KT_EXPECT_EQ(tw->tw_snd_nxt, 9000U);
	KT_EXPECT_EQ(tcp_twsk(found)->tw_ts_recent, 123U);
	KT_EXPECT(tw->tw_tb && tw->tw_tb->port == 61234);
	/* Bind chain, established chain, timer, and our lookup. */
	KT_EXPECT_EQ(tw->tw_refcnt.read(), 4);
	KT_EXPECT(timer_pending(&tw->tw_timer));
	KT_EXPECT(time_after_eq(tw->tw_timer.expires, before + TCP_TIMEWAIT_LEN));
	KT_EXPECT(!tw->tw_kill);

	local_bh_disable();
	inet_twsk_deschedule_put(tw);
	local_bh_enable();
	KT_EXPECT_EQ(tcp_death_row.tw_count.read(), count);
	/* The port is free again. */
	KT_EXPECT_EQ(inet_csk_get_port(sk, 61234), 0);
out_sk:
	kt_csk_release(sk);
out:
	kt_csk_exit();
}
