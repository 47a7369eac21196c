/* CUBIC congestion control with HyStart.
 *
 * After a reduction the window grows along a cubic curve of the time
 * since the reduction, centred on the window where the loss happened
 * (W_max): cautious near W_max, quick far from it.  A Reno estimate keeps
 * growth at least as fast as Reno's, and fast convergence lowers W_max
 * when losses come before it is regained.  HyStart ends slow start early
 * when ACK trains or rising delay show the path filling up. */
#define MODULE_PARAM_PREFIX "tcp_cubic."

#include <kovra/tcp.h>
#include <kovra/tcp_cong.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/sock.h>
#include <kovra/snmp.h>
#include <kovra/net_namespace.h>
#include <kovra/jiffies.h>
#include <kovra/ktime.h>
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/module.h>
#include <kovra/moduleparam.h>

KOVRA_BEGIN_DECLS

/* BIC_SCALE and the shift of beta: fixed-point with 10 fraction bits. */
#define BICTCP_BETA_SCALE 1024
/* Time in units of 1/1024 s. */
#define BICTCP_HZ 10

#define HYSTART_ACK_TRAIN 0x1
#define HYSTART_DELAY 0x2

/* Delay samples per round before the delay method judges. */
#define HYSTART_MIN_SAMPLES 8
/* Delay thresholds, milliseconds << 3 (4 ms to 16 ms). */
#define HYSTART_DELAY_MIN (4U << 3)
#define HYSTART_DELAY_MAX (16U << 3)
#define HYSTART_DELAY_THRESH(x) clamp(x, HYSTART_DELAY_MIN, HYSTART_DELAY_MAX)

int cubic_fast_convergence __read_mostly = 1;
int cubic_beta __read_mostly = 717;
int cubic_initial_ssthresh __read_mostly;
int cubic_bic_scale __read_mostly = 41;
int cubic_tcp_friendliness __read_mostly = 1;
int cubic_hystart __read_mostly = 1;
int cubic_hystart_detect __read_mostly = HYSTART_ACK_TRAIN | HYSTART_DELAY;
int cubic_hystart_low_window __read_mostly = 16;
int cubic_hystart_ack_delta __read_mostly = 2;

u32 cubic_beta_scale __read_mostly;
u32 cubic_cube_rtt_scale __read_mostly;
u64 cubic_cube_factor __read_mostly;

module_param_named(fast_convergence, cubic_fast_convergence, int, 0644);
module_param_named(beta, cubic_beta, int, 0644);
module_param_named(initial_ssthresh, cubic_initial_ssthresh, int, 0644);
module_param_named(bic_scale, cubic_bic_scale, int, 0444);
module_param_named(tcp_friendliness, cubic_tcp_friendliness, int, 0644);
module_param_named(hystart, cubic_hystart, int, 0644);
module_param_named(hystart_detect, cubic_hystart_detect, int, 0644);
module_param_named(hystart_low_window, cubic_hystart_low_window, int, 0644);
module_param_named(hystart_ack_delta, cubic_hystart_ack_delta, int, 0644);

static_assert(sizeof(struct bictcp) <= ICSK_CA_PRIV_SIZE);

static inline struct bictcp *cubic_ca(const struct sock *sk)
{
	return (struct bictcp *)inet_csk_ca(sk);
}

static inline void bictcp_reset(struct bictcp *ca)
{
	ca->cnt = 0;
	ca->last_max_cwnd = 0;
	ca->last_cwnd = 0;
	ca->last_time = 0;
	ca->bic_origin_point = 0;
	ca->bic_K = 0;
	ca->delay_min = 0;
	ca->epoch_start = 0;
	ca->ack_cnt = 0;
	ca->tcp_cwnd = 0;
	ca->found = 0;
}

/* HyStart times ACK trains in milliseconds: the tick is too coarse. */
static inline u32 bictcp_clock(void)
{
	return (u32)ktime_to_ms(ktime_get_real());
}

static inline void bictcp_hystart_reset(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct bictcp *ca = cubic_ca(sk);

	ca->round_start = ca->last_ack = bictcp_clock();
	ca->end_seq = tp->snd_nxt;
	ca->curr_rtt = 0;
	ca->sample_cnt = 0;
}

void bictcp_init(struct sock *sk)
{
	struct bictcp *ca = cubic_ca(sk);

	bictcp_reset(ca);
	ca->loss_cwnd = 0;
	if (cubic_hystart)
		bictcp_hystart_reset(sk);
	else if (cubic_initial_ssthresh)
		tcp_sk(sk)->snd_ssthresh = (u32)cubic_initial_ssthresh;
}

/* Index: the top six bits of the argument; value about cbrt(x << 18) - 1. */
static const u8 cubic_root_v[64] = {
	0,   54,  54,  54,  118, 118, 118, 118, 123, 129, 134, 138, 143, 147, 151, 156,
	157, 161, 164, 168, 170, 173, 176, 179, 181, 185, 187, 190, 192, 194, 197, 199,
	200, 202, 204, 206, 209, 211, 213, 215, 217, 219, 221, 222, 224, 225, 227, 229,
	231, 232, 234, 236, 237, 239, 240, 242, 244, 245, 246, 248, 250, 251, 252, 254,
};

/* An estimate from the table refined by one Newton step: within a few
 * per cent, which is all the curve needs. */
u32 cubic_root(u64 a)
{
	u32 x, b, shift;

	b = a ? (u32)(64 - __builtin_clzll(a)) : 0;
	if (b < 7)
		return ((u32)cubic_root_v[(u32)a] + 35) >> 6;

	b = ((b * 84) >> 8) - 1;
	shift = (u32)(a >> (b * 3));
	x = ((u32)(((u32)cubic_root_v[shift] + 10) << b)) >> 6;

	/* x = (2x + a / x^2) / 3, with the division by 3 as * 341 / 1024. */
	x = (2 * x + (u32)(a / ((u64)x * (u64)(x - 1))));
	x = (x * 341) >> 10;
	return x;
}

void bictcp_update(struct bictcp *ca, u32 cwnd, u32 acked)
{
	u32 delta, bic_target, max_cnt;
	u64 offs, t;

	ca->ack_cnt += acked;

	if (ca->last_cwnd == cwnd && (s32)(tcp_time_stamp - ca->last_time) <= HZ / 32)
		return;

	/* The cubic target is recomputed at most once per tick. */
	if (ca->epoch_start && tcp_time_stamp == ca->last_time)
		goto tcp_friendliness;

	ca->last_cwnd = cwnd;
	ca->last_time = tcp_time_stamp;

	if (ca->epoch_start == 0) {
		ca->epoch_start = tcp_time_stamp;
		ca->ack_cnt = acked;
		ca->tcp_cwnd = cwnd;

		if (ca->last_max_cwnd <= cwnd) {
			ca->bic_K = 0;
			ca->bic_origin_point = cwnd;
		} else {
			/* K = cbrt((W_max - cwnd) / C), C = bic_scale / 1024. */
			ca->bic_K = cubic_root(cubic_cube_factor * (ca->last_max_cwnd - cwnd));
			ca->bic_origin_point = ca->last_max_cwnd;
		}
	}

	/* The target one minimum RTT ahead. */
	t = (u64)(s64)(s32)(tcp_time_stamp - ca->epoch_start);
	t += msecs_to_jiffies(ca->delay_min >> 3);
	t <<= BICTCP_HZ;
	t /= HZ;

	if (t < ca->bic_K)
		offs = ca->bic_K - t;
	else
		offs = t - ca->bic_K;

	/* c/rtt * (t - K)^3 */
	delta = (u32)((cubic_cube_rtt_scale * offs * offs * offs) >> (10 + 3 * BICTCP_HZ));
	if (t < ca->bic_K)
		bic_target = ca->bic_origin_point - delta;
	else
		bic_target = ca->bic_origin_point + delta;

	if (bic_target > cwnd)
		ca->cnt = cwnd / (bic_target - cwnd);
	else
		ca->cnt = 100 * cwnd;	/* almost no growth */

	/* Before the first loss: at most 5% per RTT. */
	if (ca->last_max_cwnd == 0 && ca->cnt > 20)
		ca->cnt = 20;

tcp_friendliness:
	if (cubic_tcp_friendliness) {
		u32 scale = cubic_beta_scale;

		delta = (cwnd * scale) >> 3;
		while (ca->ack_cnt > delta) {
			ca->ack_cnt -= delta;
			ca->tcp_cwnd++;
		}
		if (ca->tcp_cwnd > cwnd) {
			delta = ca->tcp_cwnd - cwnd;
			max_cnt = cwnd / delta;
			if (ca->cnt > max_cnt)
				ca->cnt = max_cnt;
		}
	}

	/* At most 1.5 times the window per RTT. */
	ca->cnt = max(ca->cnt, 2U);
}

void bictcp_cong_avoid(struct sock *sk, u32 ack, u32 acked)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct bictcp *ca = cubic_ca(sk);

	if (!tcp_is_cwnd_limited(sk))
		return;

	if (tp->snd_cwnd < tp->snd_ssthresh) {
		if (cubic_hystart && after(ack, ca->end_seq))
			bictcp_hystart_reset(sk);
		acked = tcp_slow_start(tp, acked);
		if (!acked)
			return;
	}
	bictcp_update(ca, tp->snd_cwnd, acked);
	tcp_cong_avoid_ai(tp, ca->cnt, acked);
}

u32 bictcp_recalc_ssthresh(struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	struct bictcp *ca = cubic_ca(sk);

	ca->epoch_start = 0;	/* end of the epoch */

	/* A loss before W_max was regained: give bandwidth up sooner. */
	if (tp->snd_cwnd < ca->last_max_cwnd && cubic_fast_convergence)
		ca->last_max_cwnd =
			(tp->snd_cwnd * (BICTCP_BETA_SCALE + (u32)cubic_beta)) / (2 * BICTCP_BETA_SCALE);
	else
		ca->last_max_cwnd = tp->snd_cwnd;

	ca->loss_cwnd = tp->snd_cwnd;

	return max((tp->snd_cwnd * (u32)cubic_beta) / BICTCP_BETA_SCALE, 2U);
}

u32 bictcp_undo_cwnd(struct sock *sk)
{
	const struct bictcp *ca = cubic_ca(sk);

	return max(tcp_sk(sk)->snd_cwnd, ca->loss_cwnd);
}

void bictcp_state(struct sock *sk, u8 new_state)
{
	if (new_state == TCP_CA_Loss) {
		bictcp_reset(cubic_ca(sk));
		bictcp_hystart_reset(sk);
	}
}

void bictcp_cwnd_event(struct sock *sk, enum tcp_ca_event event)
{
	if (event == CA_EVENT_TX_START) {
		struct bictcp *ca = cubic_ca(sk);
		u32 now = tcp_time_stamp;
		s32 delta = (s32)(now - tcp_sk(sk)->lsndtime);

		/* Idle time is no growth time: the curve waits. */
		if (ca->epoch_start && delta > 0) {
			ca->epoch_start += (u32)delta;
			if (after(ca->epoch_start, now))
				ca->epoch_start = now;
		}
	}
}

static void hystart_update(struct sock *sk, u32 delay)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct bictcp *ca = cubic_ca(sk);

	if (ca->found & cubic_hystart_detect)
		return;

	if (cubic_hystart_detect & HYSTART_ACK_TRAIN) {
		u32 now = bictcp_clock();

		/* A closely spaced train as long as half the minimum RTT
		 * means the path is full. */
		if ((s32)(now - ca->last_ack) <= cubic_hystart_ack_delta) {
			ca->last_ack = now;
			if ((s32)(now - ca->round_start) > (s32)(ca->delay_min >> 4)) {
				ca->found |= HYSTART_ACK_TRAIN;
				NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPHYSTARTTRAINDETECT);
				NET_ADD_STATS(sock_net(sk), KOVRA_MIB_TCPHYSTARTTRAINCWND,
					      tp->snd_cwnd);
				tp->snd_ssthresh = tp->snd_cwnd;
			}
		}
	}

	if (cubic_hystart_detect & HYSTART_DELAY) {
		/* The smallest delay of the round's first samples. */
		if (ca->sample_cnt < HYSTART_MIN_SAMPLES) {
			if (ca->curr_rtt == 0 || ca->curr_rtt > delay)
				ca->curr_rtt = delay;
			ca->sample_cnt++;
		} else if (ca->curr_rtt > ca->delay_min + HYSTART_DELAY_THRESH(ca->delay_min >> 3)) {
			ca->found |= HYSTART_DELAY;
			NET_INC_STATS(sock_net(sk), KOVRA_MIB_TCPHYSTARTDELAYDETECT);
			NET_ADD_STATS(sock_net(sk), KOVRA_MIB_TCPHYSTARTDELAYCWND, tp->snd_cwnd);
			tp->snd_ssthresh = tp->snd_cwnd;
		}
	}
}

void bictcp_acked(struct sock *sk, const struct ack_sample *sample)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	struct bictcp *ca = cubic_ca(sk);
	u32 delay;

	if (sample->rtt_us < 0)
		return;

	/* Right after recovery the samples still carry its queueing. */
	if (ca->epoch_start && (s32)(tcp_time_stamp - ca->epoch_start) < HZ)
		return;

	delay = ((u32)sample->rtt_us << 3) / USEC_PER_MSEC;
	if (delay == 0)
		delay = 1;

	if (ca->delay_min == 0 || ca->delay_min > delay)
		ca->delay_min = delay;

	if (cubic_hystart && tp->snd_cwnd < tp->snd_ssthresh &&
	    tp->snd_cwnd >= (u32)cubic_hystart_low_window)
		hystart_update(sk, delay);
}

struct tcp_congestion_ops cubictcp = {
	.flags = 0,
	.init = bictcp_init,
	.ssthresh = bictcp_recalc_ssthresh,
	.cong_avoid = bictcp_cong_avoid,
	.set_state = bictcp_state,
	.cwnd_event = bictcp_cwnd_event,
	.undo_cwnd = bictcp_undo_cwnd,
	.pkts_acked = bictcp_acked,
	.name = "cubic",
	.owner = THIS_MODULE,
};

int cubictcp_register(void)
{
	u64 beta = (u64)cubic_beta;

	cubic_beta_scale = (u32)(8 * (BICTCP_BETA_SCALE + beta) / 3 / (BICTCP_BETA_SCALE - beta));
	cubic_cube_rtt_scale = (u32)cubic_bic_scale * 10;	/* 1024 * c / rtt */

	/* K = cbrt((W_max - cwnd) * 2^(10 + 3 * BICTCP_HZ) / cube_rtt_scale),
	 * so the factor is 2^40 / (bic_scale * 10). */
	cubic_cube_factor = (1ULL << (10 + 3 * BICTCP_HZ)) / cubic_cube_rtt_scale;

	return tcp_register_congestion_control(&cubictcp);
}

void cubictcp_unregister(void)
{
	tcp_unregister_congestion_control(&cubictcp);
}

module_init(cubictcp_register);
module_exit(cubictcp_unregister);

KOVRA_END_DECLS
