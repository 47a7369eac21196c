/* CUBIC: registered and the default after start-up, its derived
 * constants, the reduction with fast convergence and its undo, the reset
 * on Loss, idle time kept out of the curve, and HyStart's two exits from
 * slow start with their counters. */
#include <kovra/kselftest.h>
#include "kt_tcp_sock.h"
#include <kovra/tcp_cong.h>
#include <kovra/ktime.h>
#include <kovra/errno.h>
#include <kovra/string.h>

static struct bictcp *kt_cubic(struct sock *sk)
{
	return (struct bictcp *)inet_csk_ca(sk);
}

/* A connection running CUBIC, started as a new socket would be. */
static struct sock *kt_cubic_sock(void)
{
	struct sock *sk = kt_tcp_new(TCP_ESTABLISHED);

	if (!sk)
		return nullptr;
	inet_csk(sk)->icsk_ca_ops = &cubictcp;
	memset(inet_csk(sk)->icsk_ca_priv, 0, sizeof(inet_csk(sk)->icsk_ca_priv));
	tcp_init_congestion_control(sk);
	return sk;
}

static u32 kt_wall_ms(void)
{
	return (u32)ktime_to_ms(ktime_get_real());
}

KSELFTEST(tcp_cubic_registered_default)
{
	char buf[TCP_CA_BUF_MAX];

	rcu_read_lock();
	KT_EXPECT(tcp_ca_find("cubic") == &cubictcp);
	rcu_read_unlock();
	tcp_get_default_congestion_control(buf);
	KT_EXPECT_STREQ(buf, "cubic");
	/* The default is always allowed; Reno stays selectable. */
	tcp_get_allowed_congestion_control(buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "cubic reno");
	KT_EXPECT_EQ(cubictcp.flags & CONG_FLAG_NEEDS_ECN, 0u);

	/* Derived at registration from beta 717 and bic_scale 41. */
	KT_EXPECT_EQ(cubic_beta_scale, 15u);
	KT_EXPECT_EQ(cubic_cube_rtt_scale, 410u);
	KT_EXPECT_EQ(cubic_cube_factor, 2681735677ULL);
}

KSELFTEST(tcp_cubic_reduction_and_undo)
{
	struct sock *sk = kt_cubic_sock();
	struct tcp_sock *tp;
	struct bictcp *ca;

	if (!sk) {
		KT_SKIP("no memory");
		return;
	}
	tp = tcp_sk(sk);
	ca = kt_cubic(sk);

	/* A loss before W_max (120) was regained lowers W_max to 0.85. */
	tp->snd_cwnd = 100;
	ca->last_max_cwnd = 120;
	ca->epoch_start = tcp_time_stamp;
	KT_EXPECT_EQ(bictcp_recalc_ssthresh(sk), 70u);
	KT_EXPECT_EQ(ca->last_max_cwnd, 85u);
	KT_EXPECT_EQ(ca->loss_cwnd, 100u);
	KT_EXPECT_EQ(ca->epoch_start, 0u);

	/* Past W_max: the window itself becomes W_max. */
	ca->last_max_cwnd = 50;
	KT_EXPECT_EQ(bictcp_recalc_ssthresh(sk), 70u);
	KT_EXPECT_EQ(ca->last_max_cwnd, 100u);

	/* Tiny windows keep two segments. */
	tp->snd_cwnd = 2;
	KT_EXPECT_EQ(bictcp_recalc_ssthresh(sk), 2u);
	tp->snd_cwnd = 100;
	KT_EXPECT_EQ(bictcp_recalc_ssthresh(sk), 70u);

	/* Undo gives back the window before the reduction. */
	tp->snd_cwnd = 70;
	KT_EXPECT_EQ(bictcp_undo_cwnd(sk), 100u);
	tp->snd_cwnd = 130;
	KT_EXPECT_EQ(bictcp_undo_cwnd(sk), 130u);

	/* Loss resets the curve but remembers the undo window. */
	ca->cnt = 7;
	ca->bic_K = 9;
	ca->epoch_start = tcp_time_stamp;
	ca->found = 3;
	bictcp_state(sk, TCP_CA_Recovery);
	KT_EXPECT_EQ(ca->cnt, 7u);
	bictcp_state(sk, TCP_CA_Loss);
	KT_EXPECT_EQ(ca->cnt, 0u);
	KT_EXPECT_EQ(ca->last_max_cwnd, 0u);
	KT_EXPECT_EQ(ca->bic_K, 0u);
	KT_EXPECT_EQ(ca->epoch_start, 0u);
	KT_EXPECT_EQ(ca->found, 0u);
	KT_EXPECT_EQ(ca->loss_cwnd, 100u);
	KT_EXPECT_EQ(ca->end_seq, tp->snd_nxt);

	kt_tcp_free(sk);
}

KSELFTEST(tcp_cubic_idle_does_not_count)
{
	struct sock *sk = kt_cubic_sock();
	struct tcp_sock *tp;
	struct bictcp *ca;
	u32 before_j, after_j;

	if (!sk) {
		KT_SKIP("no memory");
		return;
	}
	tp = tcp_sk(sk);
	ca = kt_cubic(sk);

	/* Idle 2 s (500 ticks) within an epoch 4 s old: it moves forward
	 * by the idle time. */
	before_j = tcp_time_stamp;
	ca->epoch_start = before_j - 1000;
	tp->lsndtime = before_j - 500;
	bictcp_cwnd_event(sk, CA_EVENT_TX_START);
	after_j = tcp_time_stamp;
	KT_EXPECT(!before(ca->epoch_start, before_j - 500));
	KT_EXPECT(!after(ca->epoch_start, after_j - 500));

	/* Never beyond now. */
	before_j = tcp_time_stamp;
	ca->epoch_start = before_j - 10;
	tp->lsndtime = before_j - 1000;
	bictcp_cwnd_event(sk, CA_EVENT_TX_START);
	after_j = tcp_time_stamp;
	KT_EXPECT(!before(ca->epoch_start, before_j) && !after(ca->epoch_start, after_j));

	/* No epoch, or another event: nothing moves. */
	ca->epoch_start = 0;
	bictcp_cwnd_event(sk, CA_EVENT_TX_START);
	KT_EXPECT_EQ(ca->epoch_start, 0u);
	ca->epoch_start = before_j - 1000;
	bictcp_cwnd_event(sk, CA_EVENT_CWND_RESTART);
	KT_EXPECT_EQ(ca->epoch_start, before_j - 1000);

	kt_tcp_free(sk);
}

KSELFTEST(tcp_cubic_hystart_delay)
{
	struct sock *sk = kt_cubic_sock();
	int detect = cubic_hystart_detect;
	struct ack_sample fast = { .pkts_acked = 1, .rtt_us = 10000, .in_flight = 0 };
	struct ack_sample slow = { .pkts_acked = 1, .rtt_us = 30000, .in_flight = 0 };
	struct ack_sample none = { .pkts_acked = 1, .rtt_us = -1, .in_flight = 0 };
	unsigned long hits, cwnds;
	struct tcp_sock *tp;
	struct bictcp *ca;

	if (!sk) {
		KT_SKIP("no memory");
		return;
	}
	tp = tcp_sk(sk);
	ca = kt_cubic(sk);
	cubic_hystart_detect = 2;	/* the delay method alone */
	tp->snd_cwnd = 20;
	tp->snd_ssthresh = 1000;

	bictcp_acked(sk, &none);
	KT_EXPECT_EQ(ca->delay_min, 0u);
	bictcp_acked(sk, &fast);	/* 10 ms: delay_min 80 */
	KT_EXPECT_EQ(ca->delay_min, 80u);

	/* A new round: eight samples of 30 ms, 20 ms above the minimum
	 * while the threshold is 4 ms. */
	ca->sample_cnt = 0;
	ca->curr_rtt = 0;
	hits = kt_net_mib(KOVRA_MIB_TCPHYSTARTDELAYDETECT);
	cwnds = kt_net_mib(KOVRA_MIB_TCPHYSTARTDELAYCWND);
	for (int i = 0; i < 8; i++)
		bictcp_acked(sk, &slow);
	KT_EXPECT_EQ(ca->sample_cnt, 8u);
	KT_EXPECT_EQ(ca->curr_rtt, 240u);
	KT_EXPECT_EQ(tp->snd_ssthresh, 1000u);	/* judged only after 8 */
	bictcp_acked(sk, &slow);
	KT_EXPECT_EQ(ca->found, 2u);
	KT_EXPECT_EQ(tp->snd_ssthresh, 20u);
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_TCPHYSTARTDELAYDETECT), hits + 1);
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_TCPHYSTARTDELAYCWND), cwnds + 20);

	/* Below the low window HyStart does not act. */
	ca->found = 0;
	ca->sample_cnt = 9;
	ca->curr_rtt = 240;
	tp->snd_cwnd = 15;
	tp->snd_ssthresh = 1000;
	bictcp_acked(sk, &slow);
	KT_EXPECT_EQ(ca->found, 0u);
	KT_EXPECT_EQ(tp->snd_ssthresh, 1000u);

	/* A rise under the threshold does not end slow start. */
	tp->snd_cwnd = 20;
	ca->curr_rtt = 80 + 32;
	bictcp_acked(sk, &slow);
	KT_EXPECT_EQ(ca->found, 0u);
	KT_EXPECT_EQ(tp->snd_ssthresh, 1000u);

	cubic_hystart_detect = detect;
	kt_tcp_free(sk);
}

KSELFTEST(tcp_cubic_hystart_ack_train)
{
	struct sock *sk = kt_cubic_sock();
	int detect = cubic_hystart_detect;
	struct ack_sample s = { .pkts_acked = 1, .rtt_us = 10000, .in_flight = 0 };
	unsigned long hits;
	struct tcp_sock *tp;
	struct bictcp *ca;
	u32 now;

	if (!sk) {
		KT_SKIP("no memory");
		return;
	}
	tp = tcp_sk(sk);
	ca = kt_cubic(sk);
	cubic_hystart_detect = 1;	/* the ACK train alone */
	tp->snd_cwnd = 32;
	tp->snd_ssthresh = 1000;
	hits = kt_net_mib(KOVRA_MIB_TCPHYSTARTTRAINDETECT);

	/* A train shorter than half the minimum RTT (the round began
	 * "later" than now): nothing. */
	now = kt_wall_ms();
	ca->last_ack = now + 1000;
	ca->round_start = now + 1000;
	bictcp_acked(sk, &s);
	KT_EXPECT_EQ(ca->found, 0u);
	KT_EXPECT_EQ(tp->snd_ssthresh, 1000u);

	/* ACKs spaced far apart are no train. */
	now = kt_wall_ms();
	ca->last_ack = now - 1000;
	ca->round_start = now - 2000;
	bictcp_acked(sk, &s);
	KT_EXPECT_EQ(ca->found, 0u);

	/* A close train lasting a second, far more than 5 ms. */
	now = kt_wall_ms();
	ca->last_ack = now + 1000;
	ca->round_start = now - 1000;
	bictcp_acked(sk, &s);
	KT_EXPECT_EQ(ca->found, 1u);
	KT_EXPECT_EQ(tp->snd_ssthresh, 32u);
	KT_EXPECT_EQ(kt_net_mib(KOVRA_MIB_TCPHYSTARTTRAINDETECT), hits + 1);

	cubic_hystart_detect = detect;
	kt_tcp_free(sk);
}

KSELFTEST(tcp_cubic_growth_bounds)
{
	struct bictcp ca;

	/* Before any loss at most 5% per RTT, and never below 2. */
	memset(&ca, 0, sizeof(ca));
	bictcp_update(&ca, 100, 1);
	KT_EXPECT(ca.cnt >= 2 && ca.cnt <= 20);
	KT_EXPECT(ca.epoch_start != 0);
	KT_EXPECT_EQ(ca.bic_origin_point, 100u);

	/* Just below W_max: the plateau grows slowly. */
	memset(&ca, 0, sizeof(ca));
	ca.last_max_cwnd = 100;
	bictcp_update(&ca, 70, 1);
	KT_EXPECT_EQ(ca.bic_origin_point, 100u);
	KT_EXPECT(ca.bic_K > 0);
	KT_EXPECT(ca.cnt >= 2);
}
