/* TCP-level options that user space cannot watch closely: a new keepalive
 * idle time counts from the connection's last activity, the connection
 * information record maps each field from its unit, and a listener and a
 * datagram socket fill it their own way. */
#include <kovra/kselftest.h>
#include "kt_tcp_sock.h"
#include <kovra/errno.h>
#include <kovra/string.h>
#include <asm/uaccess.h>

/* The option calls with kernel buffers. */
static int kt_so_set(struct sock *sk, int opt, void *buf, unsigned int len)
{
	mm_segment_t old = get_fs();
	int r;

	set_fs(KERNEL_DS);
	r = do_tcp_setsockopt(sk, IPPROTO_TCP, opt, kt_user((char *)buf), len);
	set_fs(old);
	return r;
}

static int kt_so_get(struct sock *sk, int opt, void *buf, int *len)
{
	mm_segment_t old = get_fs();
	int r;

	set_fs(KERNEL_DS);
	r = do_tcp_getsockopt(sk, IPPROTO_TCP, opt, kt_user((char *)buf), kt_user(len));
	set_fs(old);
	return r;
}

static int kt_setopt(struct sock *sk, int opt, int val)
{
	return kt_so_set(sk, opt, &val, sizeof(val));
}

KSELFTEST(tcp_sockopt_keepidle_from_last_activity)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	struct inet_connection_sock *icsk;
	struct tcp_sock *tp;
	unsigned long before_j, after_j;

	if (!sk) {
		KT_SKIP("no memory");
		return;
	}
	icsk = inet_csk(sk);
	tp = tcp_sk(sk);
	sock_set_flag(sk, SOCK_KEEPOPEN);

	/* Data 10 s ago, an ACK 12 s ago: 30 s idle leaves 20 s to go. */
	before_j = jiffies;
	icsk->icsk_ack.lrcvtime = (u32)before_j - 10 * HZ;
	tp->rcv_tstamp = (u32)before_j - 12 * HZ;
	KT_EXPECT_EQ(kt_setopt(sk, TCP_KEEPIDLE, 30), 0);
	after_j = jiffies;
	KT_EXPECT_EQ(tp->keepalive_time, 30u * HZ);
	KT_EXPECT(timer_pending(&sk->sk_timer));
	KT_EXPECT(time_after_eq(sk->sk_timer.expires, before_j + 20 * HZ) &&
		  time_before_eq(sk->sk_timer.expires, after_j + 20 * HZ));

	/* Idle longer than the new time already: due now. */
	before_j = jiffies;
	icsk->icsk_ack.lrcvtime = (u32)before_j - 100 * HZ;
	tp->rcv_tstamp = (u32)before_j - 100 * HZ;
	KT_EXPECT_EQ(kt_setopt(sk, TCP_KEEPIDLE, 30), 0);
	after_j = jiffies;
	KT_EXPECT(time_after_eq(sk->sk_timer.expires, before_j) &&
		  time_before_eq(sk->sk_timer.expires, after_j));
	del_timer_sync(&sk->sk_timer);

	/* Keepalive off: only the setting changes. */
	sock_reset_flag(sk, SOCK_KEEPOPEN);
	KT_EXPECT_EQ(kt_setopt(sk, TCP_KEEPIDLE, 40), 0);
	KT_EXPECT_EQ(tp->keepalive_time, 40u * HZ);
	KT_EXPECT(!timer_pending(&sk->sk_timer));

	KT_EXPECT_EQ(kt_setopt(sk, TCP_KEEPIDLE, 0), -EINVAL);
	KT_EXPECT_EQ(tp->keepalive_time, 40u * HZ);
	kt_tcp_free(sk);
}

KSELFTEST(tcp_sockopt_info_fields)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	struct inet_connection_sock *icsk;
	struct tcp_sock *tp;
	struct tcp_info info;
	const u8 *raw = (const u8 *)&info;

	if (!sk) {
		KT_SKIP("no memory");
		return;
	}
	icsk = inet_csk(sk);
	tp = tcp_sk(sk);
	sk->sk_type = SOCK_STREAM;

	icsk->icsk_ca_state = TCP_CA_Recovery;
	icsk->icsk_retransmits = 2;
	icsk->icsk_ack.ato = HZ / 25;		/* 40 ms */
	tp->rx_opt.tstamp_ok = 1;
	tp->rx_opt.wscale_ok = 1;
	tp->rx_opt.snd_wscale = 7;
	tp->rx_opt.rcv_wscale = 9;
	tp->ecn_flags = ECN_OK;
	tp->srtt_us = 8 * 1500;			/* 1.5 ms */
	tp->mdev_us = 4 * 250;
	tp->rcv_rtt_est.rtt = 8 * 3;		/* 3 ticks */
	tp->write_seq = tp->snd_nxt + 100;
	tp->rate_delivered = 10;
	tp->rate_interval_us = 1000;
	tp->packets_out = 4;
	tp->total_retrans = 6;
	tp->bytes_acked = 1ULL << 40;
	sk->sk_pacing_rate = ~0U;
	sk->sk_max_pacing_rate = 12345;

	tcp_get_info(sk, &info);
	KT_EXPECT_EQ((int)info.tcpi_state, TCP_ESTABLISHED);
	KT_EXPECT_EQ((int)info.tcpi_ca_state, TCP_CA_Recovery);
	KT_EXPECT_EQ((int)info.tcpi_retransmits, 2);
	KT_EXPECT_EQ((int)info.tcpi_options, TCPI_OPT_TIMESTAMPS | TCPI_OPT_SACK | TCPI_OPT_WSCALE |
						TCPI_OPT_ECN);
	KT_EXPECT_EQ((int)raw[6], 0x97);		/* send scale in the low half */
	KT_EXPECT_EQ(info.tcpi_rto, 1000000u);	/* HZ ticks */
	KT_EXPECT_EQ(info.tcpi_ato, 40000u);
	KT_EXPECT_EQ(info.tcpi_snd_mss, 536u);
	KT_EXPECT_EQ(info.tcpi_rcv_mss, 536u);
	KT_EXPECT_EQ(info.tcpi_unacked, 4u);
	KT_EXPECT_EQ(info.tcpi_rtt, 1500u);
	KT_EXPECT_EQ(info.tcpi_rttvar, 250u);
	KT_EXPECT_EQ(info.tcpi_rcv_rtt, 3u * 4000);
	KT_EXPECT_EQ(info.tcpi_snd_cwnd, 10u);
	KT_EXPECT_EQ(info.tcpi_total_retrans, 6u);
	KT_EXPECT_EQ(info.tcpi_pacing_rate, ~0ULL);
	KT_EXPECT_EQ(info.tcpi_max_pacing_rate, 12345u);
	KT_EXPECT_EQ(info.tcpi_bytes_acked, 1ULL << 40);
	KT_EXPECT_EQ(info.tcpi_notsent_bytes, 100u);
	/* 10 segments of 536 bytes in 1 ms. */
	KT_EXPECT_EQ(info.tcpi_delivery_rate, 5360000u);

	/* Nothing queued beyond what was sent, no rate sample. */
	tp->write_seq = tp->snd_nxt;
	tp->rate_interval_us = 0;
	tcp_get_info(sk, &info);
	KT_EXPECT_EQ(info.tcpi_notsent_bytes, 0u);
	KT_EXPECT_EQ(info.tcpi_delivery_rate, 0u);

	/* Not a stream: all zero. */
	sk->sk_type = SOCK_DGRAM;
	memset(&info, 0xff, sizeof(info));
	tcp_get_info(sk, &info);
	KT_EXPECT_EQ((int)info.tcpi_state, 0);
	KT_EXPECT_EQ(info.tcpi_delivery_rate, 0u);
	KT_EXPECT_EQ(info.tcpi_rto, 0u);
	kt_tcp_free(sk);

	/* A listener reports its accept queue. */
	sk = kt_tcp_new(TCP_LISTEN);
	if (!sk)
		return;
	sk->sk_type = SOCK_STREAM;
	sk->sk_ack_backlog = 3;
	sk->sk_max_ack_backlog = 7;
	tcp_sk(sk)->packets_out = 9;
	tcp_get_info(sk, &info);
	KT_EXPECT_EQ((int)info.tcpi_state, TCP_LISTEN);
	KT_EXPECT_EQ(info.tcpi_unacked, 3u);
	KT_EXPECT_EQ(info.tcpi_sacked, 7u);
	kt_tcp_free(sk);
}

KSELFTEST(tcp_sockopt_repair_window)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);
	struct tcp_repair_window w = { 1000, 3000, 4000, 5000, 900 };
	struct tcp_sock *tp;
	int len = sizeof(w);

	if (!sk) {
		KT_SKIP("no memory");
		return;
	}
	tp = tcp_sk(sk);

	KT_EXPECT_EQ(kt_so_set(sk, TCP_REPAIR_WINDOW, &w, sizeof(w)), -EPERM);
	KT_EXPECT_EQ(kt_setopt(sk, TCP_REPAIR, 1), 0);
	KT_EXPECT_EQ(kt_so_set(sk, TCP_REPAIR_WINDOW, &w, sizeof(w) - 1), -EINVAL);
	/* max_window below snd_wnd, then rcv_wup beyond rcv_nxt (1000). */
	w.max_window = 2000;
	KT_EXPECT_EQ(kt_so_set(sk, TCP_REPAIR_WINDOW, &w, sizeof(w)), -EINVAL);
	w.max_window = 4000;
	w.rcv_wup = 1001;
	KT_EXPECT_EQ(kt_so_set(sk, TCP_REPAIR_WINDOW, &w, sizeof(w)), -EINVAL);
	w.rcv_wup = 900;
	KT_EXPECT_EQ(kt_so_set(sk, TCP_REPAIR_WINDOW, &w, sizeof(w)), 0);
	KT_EXPECT_EQ(tp->snd_wnd, 3000u);
	KT_EXPECT_EQ(tp->max_window, 4000u);
	KT_EXPECT_EQ(tp->rcv_wnd, 5000u);

	memset(&w, 0, sizeof(w));
	KT_EXPECT_EQ(kt_so_get(sk, TCP_REPAIR_WINDOW, &w, &len), 0);
	KT_EXPECT_EQ(w.snd_wl1, 1000u);
	KT_EXPECT_EQ(w.rcv_wup, 900u);

	/* Repair options on a live connection: scales up to 14, SACK and
	 * timestamps only with value 0. */
	struct tcp_repair_opt opts[2] = { { TCPOPT_WINDOW, 15 | (3 << 16) }, { TCPOPT_MSS, 1400 } };
	KT_EXPECT_EQ(kt_so_set(sk, TCP_REPAIR_OPTIONS, opts, sizeof(opts)), -EFBIG);
	opts[0].opt_val = 14 | (3 << 16);
	KT_EXPECT_EQ(kt_so_set(sk, TCP_REPAIR_OPTIONS, opts, sizeof(opts)), 0);
	KT_EXPECT_EQ((int)tp->rx_opt.snd_wscale, 14);
	KT_EXPECT_EQ((int)tp->rx_opt.rcv_wscale, 3);
	KT_EXPECT_EQ((int)tp->rx_opt.mss_clamp, 1400);
	opts[0] = { TCPOPT_TIMESTAMP, 1 };
	KT_EXPECT_EQ(kt_so_set(sk, TCP_REPAIR_OPTIONS, opts, sizeof(opts[0])), -EINVAL);
	opts[0].opt_val = 0;
	KT_EXPECT_EQ(kt_so_set(sk, TCP_REPAIR_OPTIONS, opts, sizeof(opts[0])), 0);
	KT_EXPECT_EQ((int)tp->rx_opt.tstamp_ok, 1);

	tp->repair = 0;
	kt_tcp_free(sk);
}
