/* TCP: the segment size of a connection.  mss_cache follows the path MTU
 * (less the network, TCP and option headers every segment carries), is
 * bounded by half the peer's largest window, and while the path MTU is
 * being probed stays at the low end of the search range. */
#include <kovra/tcp.h>
#include <kovra/sock.h>
#include <kovra/dst.h>
#include <kovra/net_namespace.h>
#include <kovra/jiffies.h>

KOVRA_BEGIN_DECLS

/* Whether every packet of the route carries a fragment header.  No route
 * marks that yet, and IPv4 has no such header anyway. */
static bool tcp_route_allfrag(const struct sock *sk)
{
	return false;
}

static int tcp_frag_header_len(const struct sock *sk)
{
	int frag = inet_csk(sk)->icsk_af_ops->net_frag_header_len;

	return frag && tcp_route_allfrag(sk) ? frag : 0;
}

/* The MSS of a path MTU before the per-segment options are taken off. */
int __tcp_mtu_to_mss(struct sock *sk, int pmtu)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);
	const struct tcp_sock *tp = tcp_sk(sk);
	int mss_now;

	mss_now = pmtu - icsk->icsk_af_ops->net_header_len - (int)sizeof(struct tcphdr);
	mss_now -= tcp_frag_header_len(sk);
	if (mss_now > tp->rx_opt.mss_clamp)
		mss_now = tp->rx_opt.mss_clamp;
	mss_now -= icsk->icsk_ext_hdr_len;
	if (mss_now < (int)TCP_MIN_SND_MSS)
		mss_now = TCP_MIN_SND_MSS;
	return mss_now;
}
EXPORT_SYMBOL(__tcp_mtu_to_mss);

/* SACK blocks are not taken off: they come and go, tcp_current_mss
 * accounts for them per segment. */
int tcp_mtu_to_mss(struct sock *sk, int pmtu)
{
	return __tcp_mtu_to_mss(sk, pmtu) - (tcp_sk(sk)->tcp_header_len - (int)sizeof(struct tcphdr));
}
EXPORT_SYMBOL(tcp_mtu_to_mss);

int tcp_mss_to_mtu(struct sock *sk, int mss)
{
	const struct inet_connection_sock *icsk = inet_csk(sk);

	return mss + tcp_sk(sk)->tcp_header_len + icsk->icsk_ext_hdr_len +
	       icsk->icsk_af_ops->net_header_len + tcp_frag_header_len(sk);
}
EXPORT_SYMBOL(tcp_mss_to_mtu);

void tcp_mtup_init(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);

	icsk->icsk_mtup.enabled = net->ipv4.sysctl_tcp_mtu_probing > 1;
	icsk->icsk_mtup.search_high = tp->rx_opt.mss_clamp + (int)sizeof(struct tcphdr) +
				      icsk->icsk_af_ops->net_header_len;
	icsk->icsk_mtup.search_low = tcp_mss_to_mtu(sk, net->ipv4.sysctl_tcp_base_mss);
	icsk->icsk_mtup.probe_size = 0;
	if (icsk->icsk_mtup.enabled)
		icsk->icsk_mtup.probe_timestamp = tcp_time_stamp;
}
EXPORT_SYMBOL(tcp_mtup_init);

unsigned int tcp_sync_mss(struct sock *sk, u32 pmtu)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	int mss_now;

	if (icsk->icsk_mtup.search_high > (int)pmtu)
		icsk->icsk_mtup.search_high = (int)pmtu;

	mss_now = tcp_mtu_to_mss(sk, (int)pmtu);
	mss_now = (int)tcp_bound_to_half_wnd(tp, (u32)mss_now);

	icsk->icsk_pmtu_cookie = pmtu;
	if (icsk->icsk_mtup.enabled) {
		int low = tcp_mtu_to_mss(sk, icsk->icsk_mtup.search_low);

		if (low < mss_now)
			mss_now = low;
	}
	tp->mss_cache = (u32)mss_now;
	return (unsigned int)mss_now;
}
EXPORT_SYMBOL(tcp_sync_mss);

static u32 tcp_route_mtu(const struct dst_entry *dst)
{
	return dst->ops && dst->ops->mtu ? dst->ops->mtu(dst) : 0;
}

unsigned int tcp_current_mss(struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	const struct dst_entry *dst = rcu_dereference_raw(sk->sk_dst_cache);
	struct tcp_out_options opts;
	struct tcp_md5sig_key *md5;
	unsigned int header_len;
	u32 mss_now = tp->mss_cache;

	if (dst) {
		u32 mtu = tcp_route_mtu(dst);

		if (mtu && mtu != inet_csk(sk)->icsk_pmtu_cookie)
			mss_now = tcp_sync_mss(sk, mtu);
	}

	/* Options that vary per segment (SACK blocks now pending) come out
	 * of the payload. */
	header_len = tcp_established_options(sk, nullptr, &opts, &md5) + sizeof(struct tcphdr);
	if (header_len != tp->tcp_header_len)
		mss_now -= header_len - tp->tcp_header_len;
	return mss_now;
}
EXPORT_SYMBOL(tcp_current_mss);

KOVRA_END_DECLS
