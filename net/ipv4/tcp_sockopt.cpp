/* TCP-level socket options (level IPPROTO_TCP) and the connection
 * information record that TCP_INFO and socket diagnostics return.  Other
 * levels go to the address family.  Setting runs under the socket lock;
 * reading does not, except for the saved SYN, which reading frees. */
#include <kovra/tcp.h>
#include <kovra/tcp_cong.h>
#include <kovra/inet_connection_sock.h>
#include <kovra/inet_sock.h>
#include <kovra/request_sock.h>
#include <kovra/sock.h>
#include <kovra/net_namespace.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>
#include <kovra/jiffies.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/in.h>
#include <kovra/net.h>
#include <kovra/uaccess.h>
#include <asm/uaccess.h>
#include <uapi/kovra/tcp.h>

KOVRA_BEGIN_DECLS

#define MAX_TCP_KEEPIDLE	32767
#define MAX_TCP_KEEPINTVL	32767
#define MAX_TCP_KEEPCNT		127
#define MAX_TCP_SYNCNT		127
/* Repair mode takes over the port from whoever holds it. */
#define TCP_REPAIR_FORCE_REUSE	2
#define TCP_REPAIR_NO_REUSE	0
/* The deferred-accept retransmissions: the first after 1 s, doubling up
 * to the largest time-out. */
#define TCP_DEFER_FIRST_SECS	1
#define TCP_DEFER_MAX_SECS	(TCP_RTO_MAX / HZ)

static inline int tcp_keepalive_intvl_when(const struct tcp_sock *tp)
{
	struct net *net = sock_net((const struct sock *)tp);

	return tp->keepalive_intvl ? (int)tp->keepalive_intvl : net->ipv4.sysctl_tcp_keepalive_intvl;
}

static inline int tcp_keepalive_time_when(const struct tcp_sock *tp)
{
	struct net *net = sock_net((const struct sock *)tp);

	return tp->keepalive_time ? (int)tp->keepalive_time : net->ipv4.sysctl_tcp_keepalive_time;
}

static inline int tcp_keepalive_probes_when(const struct tcp_sock *tp)
{
	struct net *net = sock_net((const struct sock *)tp);

	return tp->keepalive_probes ? tp->keepalive_probes : net->ipv4.sysctl_tcp_keepalive_probes;
}

/* Idle time counts from the last sign of life: data or an ACK. */
static inline u32 tcp_keepalive_elapsed(const struct tcp_sock *tp)
{
	const struct inet_connection_sock *icsk = &tp->inet_conn;

	return min(tcp_time_stamp - icsk->icsk_ack.lrcvtime, tcp_time_stamp - tp->rcv_tstamp);
}

/* SYN-ACK retransmissions that cover seconds. */
static u8 secs_to_retrans(int seconds, int timeout, int rto_max)
{
	u8 res = 0;

	if (seconds > 0) {
		int period = timeout;

		res = 1;
		while (seconds > period && res < 255) {
			res++;
			timeout <<= 1;
			if (timeout > rto_max)
				timeout = rto_max;
			period += timeout;
		}
	}
	return res;
}

/* And back: the seconds the retransmissions cover. */
static int retrans_to_secs(u8 retrans, int timeout, int rto_max)
{
	int period = 0;

	if (retrans > 0) {
		period = timeout;
		while (--retrans) {
			timeout <<= 1;
			if (timeout > rto_max)
				timeout = rto_max;
			period += timeout;
		}
	}
	return period;
}

static bool tcp_can_repair_sock(const struct sock *sk)
{
	return ns_capable(sock_net(sk)->user_ns, CAP_NET_ADMIN) &&
	       ((1 << sk->sk_state) & (TCPF_CLOSE | TCPF_ESTABLISHED));
}

static int tcp_repair_set_window(struct tcp_sock *tp, char __user *optbuf, int len)
{
	struct tcp_repair_window opt;

	if (!tp->repair)
		return -EPERM;
	if (len != sizeof(opt))
		return -EINVAL;
	if (copy_from_user(&opt, optbuf, sizeof(opt)))
		return -EFAULT;
	if (opt.max_window < opt.snd_wnd)
		return -EINVAL;
	if (after(opt.snd_wl1, tp->rcv_nxt + opt.rcv_wnd))
		return -EINVAL;
	if (after(opt.rcv_wup, tp->rcv_nxt))
		return -EINVAL;

	tp->snd_wl1 = opt.snd_wl1;
	tp->snd_wnd = opt.snd_wnd;
	tp->max_window = opt.max_window;
	tp->rcv_wnd = opt.rcv_wnd;
	tp->rcv_wup = opt.rcv_wup;
	return 0;
}

static int tcp_repair_options_est(struct tcp_sock *tp, char __user *optbuf, unsigned int len)
{
	struct tcp_repair_opt opt;

	while (len >= sizeof(opt)) {
		if (copy_from_user(&opt, optbuf, sizeof(opt)))
			return -EFAULT;
		optbuf += sizeof(opt);
		len -= sizeof(opt);

		switch (opt.opt_code) {
		case TCPOPT_MSS:
			tp->rx_opt.mss_clamp = (u16)opt.opt_val;
			break;
		case TCPOPT_WINDOW: {
			u16 snd_wscale = opt.opt_val & 0xFFFF;
			u16 rcv_wscale = (u16)(opt.opt_val >> 16);

			if (snd_wscale > TCP_MAX_WSCALE || rcv_wscale > TCP_MAX_WSCALE)
				return -EFBIG;
			tp->rx_opt.snd_wscale = snd_wscale & 0xf;
			tp->rx_opt.rcv_wscale = rcv_wscale & 0xf;
			tp->rx_opt.wscale_ok = 1;
			break;
		}
		case TCPOPT_SACK_PERM:
			if (opt.opt_val != 0)
				return -EINVAL;
			tp->rx_opt.sack_ok |= TCP_SACK_SEEN;
			if (sysctl_tcp_fack)
				tp->rx_opt.sack_ok |= TCP_FACK_ENABLED;
			break;
		case TCPOPT_TIMESTAMP:
			if (opt.opt_val != 0)
				return -EINVAL;
			tp->rx_opt.tstamp_ok = 1;
			break;
		}
	}
	return 0;
}

static int tcp_set_congestion_control_opt(struct sock *sk, char __user *optval,
					  unsigned int optlen)
{
	char name[TCP_CA_NAME_MAX];
	long n;
	int err;

	if (optlen < 1)
		return -EINVAL;
	n = strncpy_from_user(name, optval, min_t(long, TCP_CA_NAME_MAX - 1, (long)optlen));
	if (n < 0)
		return -EFAULT;
	name[n] = 0;

	lock_sock(sk);
	err = tcp_set_congestion_control(sk, name);
	release_sock(sk);
	return err;
}

int do_tcp_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
		      unsigned int optlen)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct net *net = sock_net(sk);
	int val;
	int err = 0;

	if (optname == TCP_CONGESTION)
		return tcp_set_congestion_control_opt(sk, optval, optlen);

	if (optlen < sizeof(int))
		return -EINVAL;
	if (get_user(val, (int __user *)optval))
		return -EFAULT;

	lock_sock(sk);

	switch (optname) {
	case TCP_MAXSEG:
		if (val < (int)TCP_MIN_MSS || val > (int)MAX_TCP_WINDOW) {
			err = -EINVAL;
			break;
		}
		tp->rx_opt.user_mss = (u16)val;
		break;

	case TCP_NODELAY:
		if (val) {
			/* Off, and push what waits now rather than at the
			 * next ACK. */
			tp->nonagle |= TCP_NAGLE_OFF | TCP_NAGLE_PUSH;
			tcp_push_pending_frames(sk);
		} else {
			tp->nonagle &= ~TCP_NAGLE_OFF;
		}
		break;

	case TCP_THIN_LINEAR_TIMEOUTS:
		if (val < 0 || val > 1)
			err = -EINVAL;
		else
			tp->thin_lto = val & 1;
		break;

	case TCP_THIN_DUPACK:
		if (val < 0 || val > 1) {
			err = -EINVAL;
		} else {
			tp->thin_dupack = val & 1;
			if (tp->thin_dupack)
				tp->do_early_retrans = 0;
		}
		break;

	case TCP_REPAIR:
		if (!tcp_can_repair_sock(sk)) {
			err = -EPERM;
		} else if (val == 1) {
			tp->repair = 1;
			sk->sk_reuse = TCP_REPAIR_FORCE_REUSE;
			tp->repair_queue = TCP_NO_QUEUE;
		} else if (val == 0) {
			tp->repair = 0;
			sk->sk_reuse = TCP_REPAIR_NO_REUSE;
			tcp_send_window_probe(sk);
		} else {
			err = -EINVAL;
		}
		break;

	case TCP_REPAIR_QUEUE:
		if (!tp->repair)
			err = -EPERM;
		else if (val >= TCP_NO_QUEUE && val < TCP_QUEUES_NR)
			tp->repair_queue = (u8)val;
		else
			err = -EINVAL;
		break;

	case TCP_QUEUE_SEQ:
		if (sk->sk_state != TCP_CLOSE)
			err = -EPERM;
		else if (tp->repair_queue == TCP_SEND_QUEUE)
			tp->write_seq = (u32)val;
		else if (tp->repair_queue == TCP_RECV_QUEUE)
			tp->rcv_nxt = (u32)val;
		else
			err = -EINVAL;
		break;

	case TCP_REPAIR_OPTIONS:
		if (!tp->repair)
			err = -EINVAL;
		else if (sk->sk_state == TCP_ESTABLISHED)
			err = tcp_repair_options_est(tp, optval, optlen);
		else
			err = -EPERM;
		break;

	case TCP_CORK:
		if (val) {
			tp->nonagle |= TCP_NAGLE_CORK;
		} else {
			tp->nonagle &= ~TCP_NAGLE_CORK;
			if (tp->nonagle & TCP_NAGLE_OFF)
				tp->nonagle |= TCP_NAGLE_PUSH;
			tcp_push_pending_frames(sk);
		}
		break;

	case TCP_KEEPIDLE:
		if (val < 1 || val > MAX_TCP_KEEPIDLE) {
			err = -EINVAL;
			break;
		}
		tp->keepalive_time = (unsigned int)val * HZ;
		if (sock_flag(sk, SOCK_KEEPOPEN) &&
		    !((1 << sk->sk_state) & (TCPF_CLOSE | TCPF_LISTEN))) {
			u32 elapsed = tcp_keepalive_elapsed(tp);

			/* What is left of the new idle time since the
			 * connection last showed life. */
			if (tp->keepalive_time > elapsed)
				elapsed = tp->keepalive_time - elapsed;
			else
				elapsed = 0;
			inet_csk_reset_keepalive_timer(sk, elapsed);
		}
		break;

	case TCP_KEEPINTVL:
		if (val < 1 || val > MAX_TCP_KEEPINTVL)
			err = -EINVAL;
		else
			tp->keepalive_intvl = (unsigned int)val * HZ;
		break;

	case TCP_KEEPCNT:
		if (val < 1 || val > MAX_TCP_KEEPCNT)
			err = -EINVAL;
		else
			tp->keepalive_probes = (u8)val;
		break;

	case TCP_SYNCNT:
		if (val < 1 || val > MAX_TCP_SYNCNT)
			err = -EINVAL;
		else
			icsk->icsk_syn_retries = (u8)val;
		break;

	case TCP_SAVE_SYN:
		if (val < 0 || val > 1)
			err = -EINVAL;
		else
			tp->save_syn = val & 1;
		break;

	case TCP_LINGER2:
		if (val < 0)
			tp->linger2 = -1;
		else if (val > net->ipv4.sysctl_tcp_fin_timeout / HZ)
			tp->linger2 = 0;
		else
			tp->linger2 = val * HZ;
		break;

	case TCP_DEFER_ACCEPT:
		icsk->icsk_accept_queue.rskq_defer_accept =
			secs_to_retrans(val, TCP_DEFER_FIRST_SECS, TCP_DEFER_MAX_SECS);
		break;

	case TCP_WINDOW_CLAMP:
		if (!val) {
			if (sk->sk_state != TCP_CLOSE) {
				err = -EINVAL;
				break;
			}
			tp->window_clamp = 0;
		} else {
			tp->window_clamp = max((u32)val, (u32)SOCK_MIN_RCVBUF / 2);
		}
		break;

	case TCP_QUICKACK:
		if (!val) {
			icsk->icsk_ack.pingpong = 1;
		} else {
			icsk->icsk_ack.pingpong = 0;
			if ((1 << sk->sk_state) & (TCPF_ESTABLISHED | TCPF_CLOSE_WAIT) &&
			    inet_csk_ack_scheduled(sk)) {
				icsk->icsk_ack.pending |= ICSK_ACK_PUSHED;
				tcp_cleanup_rbuf(sk, 1);
				if (!(val & 1))
					icsk->icsk_ack.pingpong = 1;
			}
		}
		break;

	case TCP_MD5SIG:
		/* No key can be kept until the family parses MD5 keys. */
		if (tp->af_specific && tp->af_specific->md5_parse)
			err = tp->af_specific->md5_parse(sk, optval, (int)optlen);
		else
			err = -ENOMEM;
		break;

	case TCP_USER_TIMEOUT:
		if (val < 0)
			err = -EINVAL;
		else
			icsk->icsk_user_timeout = (u32)msecs_to_jiffies((unsigned int)val);
		break;

	case TCP_FASTOPEN:
		if (val >= 0 && ((1 << sk->sk_state) & (TCPF_CLOSE | TCPF_LISTEN))) {
			tcp_fastopen_init_key_once(true);
			icsk->icsk_accept_queue.fastopenq.max_qlen =
				min(val, net->core.sysctl_somaxconn);
		} else {
			err = -EINVAL;
		}
		break;

	case TCP_TIMESTAMP:
		if (!tp->repair)
			err = -EPERM;
		else
			tp->tsoffset = (u32)val - tcp_time_stamp;
		break;

	case TCP_REPAIR_WINDOW:
		err = tcp_repair_set_window(tp, optval, (int)optlen);
		break;

	case TCP_NOTSENT_LOWAT:
		tp->notsent_lowat = (u32)val;
		sk->sk_write_space(sk);
		break;

	default:
		err = -ENOPROTOOPT;
		break;
	}

	release_sock(sk);
	return err;
}

int tcp_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
		   unsigned int optlen)
{
	if (level != IPPROTO_TCP)
		return inet_csk(sk)->icsk_af_ops->setsockopt(sk, level, optname, optval, optlen);
	return do_tcp_setsockopt(sk, level, optname, optval, optlen);
}

int compat_tcp_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
			  unsigned int optlen)
{
	if (level != IPPROTO_TCP)
		return inet_csk_compat_setsockopt(sk, level, optname, optval, optlen);
	return do_tcp_setsockopt(sk, level, optname, optval, optlen);
}

void tcp_get_info(struct sock *sk, struct tcp_info *info)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	const struct inet_connection_sock *icsk = inet_csk(sk);
	u32 now = tcp_time_stamp;
	u32 rate;
	u64 rate64;
	int notsent;
	u8 state;

	memset(info, 0, sizeof(*info));
	if (sk->sk_type != SOCK_STREAM)
		return;

	/* Read without the lock: the fields need not agree with each
	 * other, but the state is read once. */
	state = READ_ONCE(sk->sk_state);
	info->tcpi_state = state;
	info->tcpi_ca_state = icsk->icsk_ca_state;
	info->tcpi_retransmits = icsk->icsk_retransmits;
	info->tcpi_probes = icsk->icsk_probes_out;
	info->tcpi_backoff = icsk->icsk_backoff;

	if (tp->rx_opt.tstamp_ok)
		info->tcpi_options |= TCPI_OPT_TIMESTAMPS;
	if (tp->rx_opt.sack_ok)
		info->tcpi_options |= TCPI_OPT_SACK;
	if (tp->rx_opt.wscale_ok) {
		info->tcpi_options |= TCPI_OPT_WSCALE;
		info->tcpi_snd_wscale = tp->rx_opt.snd_wscale & 0xf;
		info->tcpi_rcv_wscale = tp->rx_opt.rcv_wscale & 0xf;
	}
	if (tp->ecn_flags & ECN_OK)
		info->tcpi_options |= TCPI_OPT_ECN;
	if (tp->ecn_flags & ECN_SEEN)
		info->tcpi_options |= TCPI_OPT_ECN_SEEN;
	if (tp->syn_data_acked)
		info->tcpi_options |= TCPI_OPT_SYN_DATA;
	info->tcpi_delivery_rate_app_limited = tp->rate_app_limited ? 1 : 0;

	info->tcpi_rto = jiffies_to_usecs(icsk->icsk_rto);
	info->tcpi_ato = jiffies_to_usecs(icsk->icsk_ack.ato);
	info->tcpi_snd_mss = tp->mss_cache;
	info->tcpi_rcv_mss = icsk->icsk_ack.rcv_mss;

	if (state == TCP_LISTEN) {
		info->tcpi_unacked = sk->sk_ack_backlog;
		info->tcpi_sacked = sk->sk_max_ack_backlog;
	} else {
		info->tcpi_unacked = tp->packets_out;
		info->tcpi_sacked = tp->sacked_out;
	}
	info->tcpi_lost = tp->lost_out;
	info->tcpi_retrans = tp->retrans_out;
	info->tcpi_fackets = tp->fackets_out;

	info->tcpi_last_data_sent = jiffies_to_msecs(now - tp->lsndtime);
	info->tcpi_last_data_recv = jiffies_to_msecs(now - icsk->icsk_ack.lrcvtime);
	info->tcpi_last_ack_recv = jiffies_to_msecs(now - tp->rcv_tstamp);

	info->tcpi_pmtu = icsk->icsk_pmtu_cookie;
	info->tcpi_rcv_ssthresh = tp->rcv_ssthresh;
	info->tcpi_rtt = tp->srtt_us >> 3;
	info->tcpi_rttvar = tp->mdev_us >> 2;
	info->tcpi_snd_ssthresh = tp->snd_ssthresh;
	info->tcpi_snd_cwnd = tp->snd_cwnd;
	info->tcpi_advmss = tp->advmss;
	info->tcpi_reordering = tp->reordering;

	info->tcpi_rcv_rtt = jiffies_to_usecs(tp->rcv_rtt_est.rtt) >> 3;
	info->tcpi_rcv_space = (u32)tp->rcvq_space.space;
	info->tcpi_total_retrans = tp->total_retrans;

	rate = READ_ONCE(sk->sk_pacing_rate);
	info->tcpi_pacing_rate = rate != ~0U ? rate : ~0ULL;
	rate = READ_ONCE(sk->sk_max_pacing_rate);
	info->tcpi_max_pacing_rate = rate != ~0U ? rate : ~0ULL;

	info->tcpi_bytes_acked = tp->bytes_acked;
	info->tcpi_bytes_received = tp->bytes_received;
	info->tcpi_segs_out = tp->segs_out;
	info->tcpi_segs_in = tp->segs_in;

	notsent = (int)(READ_ONCE(tp->write_seq) - READ_ONCE(tp->snd_nxt));
	info->tcpi_notsent_bytes = notsent > 0 ? (u32)notsent : 0;
	info->tcpi_min_rtt = minmax_get(&tp->rtt_min);
	info->tcpi_data_segs_in = tp->data_segs_in;
	info->tcpi_data_segs_out = tp->data_segs_out;

	rate = READ_ONCE(tp->rate_delivered);
	u32 intv = READ_ONCE(tp->rate_interval_us);
	if (rate && intv) {
		rate64 = (u64)rate * tp->mss_cache * USEC_PER_SEC;
		info->tcpi_delivery_rate = rate64 / intv;
	}
}

static int tcp_getsockopt_saved_syn(struct sock *sk, char __user *optval, int __user *optlen)
{
	struct tcp_sock *tp = tcp_sk(sk);
	int len;

	if (get_user(len, optlen))
		return -EFAULT;

	lock_sock(sk);
	if (!tp->saved_syn) {
		release_sock(sk);
		return put_user(0, optlen) ? -EFAULT : 0;
	}
	if (len < 0 || (u32)len < tp->saved_syn[0]) {
		/* Tell the caller how much room it needs. */
		int need = (int)tp->saved_syn[0];

		release_sock(sk);
		return put_user(need, optlen) ? -EFAULT : -EINVAL;
	}
	len = (int)tp->saved_syn[0];
	if (put_user(len, optlen) || copy_to_user(optval, tp->saved_syn + 1, (unsigned long)len)) {
		release_sock(sk);
		return -EFAULT;
	}
	kfree(tp->saved_syn);
	tp->saved_syn = nullptr;
	release_sock(sk);
	return 0;
}

int do_tcp_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
		      int __user *optlen)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	int val, len;

	if (get_user(len, optlen))
		return -EFAULT;
	len = (int)min_t(unsigned int, (unsigned int)len, sizeof(int));

	switch (optname) {
	case TCP_MAXSEG:
		val = (int)tp->mss_cache;
		if (!val && ((1 << sk->sk_state) & (TCPF_CLOSE | TCPF_LISTEN)))
			val = tp->rx_opt.user_mss;
		if (tp->repair)
			val = tp->rx_opt.mss_clamp;
		break;
	case TCP_NODELAY:
		val = !!(tp->nonagle & TCP_NAGLE_OFF);
		break;
	case TCP_CORK:
		val = !!(tp->nonagle & TCP_NAGLE_CORK);
		break;
	case TCP_KEEPIDLE:
		val = tcp_keepalive_time_when(tp) / HZ;
		break;
	case TCP_KEEPINTVL:
		val = tcp_keepalive_intvl_when(tp) / HZ;
		break;
	case TCP_KEEPCNT:
		val = tcp_keepalive_probes_when(tp);
		break;
	case TCP_SYNCNT:
		val = icsk->icsk_syn_retries ? icsk->icsk_syn_retries : net->ipv4.sysctl_tcp_syn_retries;
		break;
	case TCP_LINGER2:
		val = tp->linger2;
		if (val >= 0)
			val = (val ? val : net->ipv4.sysctl_tcp_fin_timeout) / HZ;
		break;
	case TCP_DEFER_ACCEPT:
		val = retrans_to_secs(icsk->icsk_accept_queue.rskq_defer_accept, TCP_DEFER_FIRST_SECS,
				      TCP_DEFER_MAX_SECS);
		break;
	case TCP_WINDOW_CLAMP:
		val = (int)tp->window_clamp;
		break;
	case TCP_INFO: {
		struct tcp_info info;

		if (get_user(len, optlen))
			return -EFAULT;
		tcp_get_info(sk, &info);
		len = (int)min_t(unsigned int, (unsigned int)len, sizeof(info));
		if (put_user(len, optlen))
			return -EFAULT;
		if (copy_to_user(optval, &info, (unsigned long)len))
			return -EFAULT;
		return 0;
	}
	case TCP_CC_INFO: {
		const struct tcp_congestion_ops *ca_ops;
		/* What the largest get_info fills. */
		u64 info[3];
		size_t sz = 0;
		int attr;

		if (get_user(len, optlen))
			return -EFAULT;
		memset(info, 0, sizeof(info));
		ca_ops = icsk->icsk_ca_ops;
		if (ca_ops && ca_ops->get_info)
			sz = ca_ops->get_info(sk, ~0U, &attr, info);
		len = (int)min_t(unsigned int, (unsigned int)len, (unsigned int)sz);
		if (put_user(len, optlen))
			return -EFAULT;
		if (copy_to_user(optval, info, (unsigned long)len))
			return -EFAULT;
		return 0;
	}
	case TCP_QUICKACK:
		val = !icsk->icsk_ack.pingpong;
		break;
	case TCP_CONGESTION: {
		const struct tcp_congestion_ops *ca_ops = icsk->icsk_ca_ops;
		char name[TCP_CA_NAME_MAX];

		if (get_user(len, optlen))
			return -EFAULT;
		memset(name, 0, sizeof(name));
		if (ca_ops)
			strncpy(name, ca_ops->name, TCP_CA_NAME_MAX);
		len = (int)min_t(unsigned int, (unsigned int)len, TCP_CA_NAME_MAX);
		if (put_user(len, optlen))
			return -EFAULT;
		if (copy_to_user(optval, name, (unsigned long)len))
			return -EFAULT;
		return 0;
	}
	case TCP_THIN_LINEAR_TIMEOUTS:
		val = tp->thin_lto;
		break;
	case TCP_THIN_DUPACK:
		val = tp->thin_dupack;
		break;
	case TCP_USER_TIMEOUT:
		val = (int)jiffies_to_msecs(icsk->icsk_user_timeout);
		break;
	case TCP_REPAIR:
		val = tp->repair;
		break;
	case TCP_REPAIR_QUEUE:
		if (!tp->repair)
			return -EINVAL;
		val = tp->repair_queue;
		break;
	case TCP_QUEUE_SEQ:
		if (tp->repair_queue == TCP_SEND_QUEUE)
			val = (int)tp->write_seq;
		else if (tp->repair_queue == TCP_RECV_QUEUE)
			val = (int)tp->rcv_nxt;
		else
			return -EINVAL;
		break;
	case TCP_REPAIR_WINDOW: {
		struct tcp_repair_window opt;

		if (get_user(len, optlen))
			return -EFAULT;
		if (len != sizeof(opt))
			return -EINVAL;
		if (!tp->repair)
			return -EPERM;
		opt.snd_wl1 = tp->snd_wl1;
		opt.snd_wnd = tp->snd_wnd;
		opt.max_window = tp->max_window;
		opt.rcv_wnd = tp->rcv_wnd;
		opt.rcv_wup = tp->rcv_wup;
		if (copy_to_user(optval, &opt, sizeof(opt)))
			return -EFAULT;
		return 0;
	}
	case TCP_FASTOPEN:
		val = icsk->icsk_accept_queue.fastopenq.max_qlen;
		break;
	case TCP_TIMESTAMP:
		val = (int)(tcp_time_stamp + tp->tsoffset);
		break;
	case TCP_NOTSENT_LOWAT:
		val = (int)tp->notsent_lowat;
		break;
	case TCP_SAVE_SYN:
		val = tp->save_syn;
		break;
	case TCP_SAVED_SYN:
		return tcp_getsockopt_saved_syn(sk, optval, optlen);
	default:
		return -ENOPROTOOPT;
	}

	if (put_user(len, optlen))
		return -EFAULT;
	if (copy_to_user(optval, &val, (unsigned long)len))
		return -EFAULT;
	return 0;
}

int tcp_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
		   int __user *optlen)
{
	if (level != IPPROTO_TCP)
		return inet_csk(sk)->icsk_af_ops->getsockopt(sk, level, optname, optval, optlen);
	return do_tcp_getsockopt(sk, level, optname, optval, optlen);
}

int compat_tcp_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
			  int __user *optlen)
{
	if (level != IPPROTO_TCP)
		return inet_csk_compat_getsockopt(sk, level, optname, optval, optlen);
	return do_tcp_getsockopt(sk, level, optname, optval, optlen);
}

KOVRA_END_DECLS
