/* The round-trip estimator and the retransmission time-out derived from
 * it (RFC 6298, with a deviation that falls slowly and a floor that
 * holds for a whole round trip). */
#include <kovra/tcp.h>
#include <kovra/jiffies.h>
#include <kovra/dst.h>
#include <kovra/rcupdate.h>
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

u32 tcp_rto_min_us(const struct sock *sk)
{
	const struct dst_entry *dst = rcu_dereference_raw(sk->sk_dst_cache);

	if (dst && (dst_metric_raw(dst, RTAX_LOCK) & (1U << RTAX_RTO_MIN)))
		return dst_metric_raw(dst, RTAX_RTO_MIN) * 1000U;
	return jiffies_to_usecs(TCP_RTO_MIN);
}

void tcp_rtt_estimator(struct sock *sk, long mrtt_us)
{
	struct tcp_sock *tp = tcp_sk(sk);
	long m = mrtt_us;
	u32 srtt = tp->srtt_us;

	if (srtt != 0) {
		m -= (long)(srtt >> 3);
		srtt = (u32)((long)srtt + m);
		if (m < 0) {
			/* A falling RTT moves the deviation eight times more
			 * slowly than a rising one: a sudden drop must not
			 * inflate the time-out. */
			m = -m;
			m -= (long)(tp->mdev_us >> 2);
			if (m > 0)
				m >>= 3;
		} else {
			m -= (long)(tp->mdev_us >> 2);
		}
		tp->mdev_us = (u32)((long)tp->mdev_us + m);
		if (tp->mdev_us > tp->mdev_max_us) {
			tp->mdev_max_us = tp->mdev_us;
			if (tp->mdev_max_us > tp->rttvar_us)
				tp->rttvar_us = tp->mdev_max_us;
		}
		if (after(tp->snd_una, tp->rtt_seq)) {
			/* One round trip ended: let the variance decay
			 * towards what this round trip saw. */
			if (tp->mdev_max_us < tp->rttvar_us)
				tp->rttvar_us -= (tp->rttvar_us - tp->mdev_max_us) >> 2;
			tp->rtt_seq = tp->snd_nxt;
			tp->mdev_max_us = tcp_rto_min_us(sk);
		}
	} else {
		srtt = (u32)(m << 3);
		tp->mdev_us = (u32)(m << 1);
		tp->rttvar_us = max(tp->mdev_us, tcp_rto_min_us(sk));
		tp->mdev_max_us = tp->rttvar_us;
		tp->rtt_seq = tp->snd_nxt;
	}
	tp->srtt_us = max(1U, srtt);
}

u32 __tcp_set_rto(const struct tcp_sock *tp)
{
	return (u32)usecs_to_jiffies((tp->srtt_us >> 3) + tp->rttvar_us);
}

void tcp_set_rto(struct sock *sk)
{
	inet_csk(sk)->icsk_rto = min(__tcp_set_rto(tcp_sk(sk)), TCP_RTO_MAX);
}

KOVRA_END_DECLS
