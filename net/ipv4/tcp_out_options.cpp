/* The option block of outgoing TCP segments: which options a SYN, a
 * SYN-ACK or an established segment carries within the 40 bytes of option
 * space, and their wire layout; and the window and scale a new connection
 * starts with.  Every option is written in whole 32-bit
 * words, padded with NOPs, so that the header stays word aligned. */
#include <kovra/tcp.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/dst.h>
#include <kovra/request_sock.h>
#include <kovra/byteorder.h>
#include <kovra/string.h>
#include <kovra/kernel.h>
#include <uapi/kovra/rtnetlink.h>

KOVRA_BEGIN_DECLS


static u32 opt_word(u8 a, u8 b, u8 c, u8 d)
{
	return ((u32)a << 24) | ((u32)b << 16) | ((u32)c << 8) | d;
}

static struct tcp_md5sig_key *tcp_md5_key_of(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);

	if (!tp->af_specific || !tp->af_specific->md5_lookup)
		return nullptr;
	return tp->af_specific->md5_lookup(sk, sk);
}

/* The MSS to announce on a SYN: advmss, lowered to what the route
 * advertises. */
static u16 tcp_advertise_mss(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const struct dst_entry *dst = rcu_dereference_raw(sk->sk_dst_cache);
	unsigned int mss = tp->advmss;

	if (dst) {
		unsigned int metric = dst_metric_raw(dst, RTAX_ADVMSS);

		if (!metric && dst->ops && dst->ops->default_advmss)
			metric = dst->ops->default_advmss(dst);
		if (metric && metric < mss) {
			mss = metric;
			tp->advmss = (u16)mss;
		}
	}
	return (u16)mss;
}

/* Room for a Fast Open cookie, rounded up to whole words. */
static unsigned int fastopen_need(const struct tcp_fastopen_cookie *foc)
{
	unsigned int need = (unsigned int)foc->len +
			    (foc->exp ? TCPOLEN_EXP_FASTOPEN_BASE : TCPOLEN_FASTOPEN_BASE);

	return (need + 3) & ~3U;
}


void tcp_options_write(__be32 *ptr, struct tcp_sock *tp, struct tcp_out_options *opts)
{
	u16 options = opts->options;

	if (options & OPTION_MD5) {
		*ptr++ = htonl(opt_word(TCPOPT_NOP, TCPOPT_NOP, TCPOPT_MD5SIG, TCPOLEN_MD5SIG));
		/* The digest is computed over the finished header later. */
		opts->hash_location = (u8 *)ptr;
		ptr += 4;
	}
	if (opts->mss)
		*ptr++ = htonl(((u32)TCPOPT_MSS << 24) | ((u32)TCPOLEN_MSS << 16) | opts->mss);
	if (options & OPTION_TS) {
		if (options & OPTION_SACK_ADVERTISE) {
			/* SACK-permitted rides in the timestamp's padding. */
			*ptr++ = htonl(opt_word(TCPOPT_SACK_PERM, TCPOLEN_SACK_PERM,
						TCPOPT_TIMESTAMP, TCPOLEN_TIMESTAMP));
			options &= (u16)~OPTION_SACK_ADVERTISE;
		} else {
			*ptr++ = htonl(opt_word(TCPOPT_NOP, TCPOPT_NOP, TCPOPT_TIMESTAMP,
						TCPOLEN_TIMESTAMP));
		}
		*ptr++ = htonl(opts->tsval);
		*ptr++ = htonl(opts->tsecr);
	}
	if (options & OPTION_SACK_ADVERTISE)
		*ptr++ = htonl(opt_word(TCPOPT_NOP, TCPOPT_NOP, TCPOPT_SACK_PERM, TCPOLEN_SACK_PERM));
	if (options & OPTION_WSCALE)
		*ptr++ = htonl(opt_word(TCPOPT_NOP, TCPOPT_WINDOW, TCPOLEN_WINDOW, opts->ws));
	if (opts->num_sack_blocks && tp) {
		unsigned int n = opts->num_sack_blocks;
		unsigned int i, from = 0;

		*ptr++ = htonl(opt_word(TCPOPT_NOP, TCPOPT_NOP, TCPOPT_SACK,
					(u8)(TCPOLEN_SACK_BASE + n * TCPOLEN_SACK_PERBLOCK)));
		for (i = 0; i < n; i++) {
			const struct tcp_sack_block *sp;

			/* A pending D-SACK goes first, then the most recent
			 * blocks. */
			if (i == 0 && tp->rx_opt.dsack)
				sp = &tp->duplicate_sack[0];
			else
				sp = &tp->selective_acks[from++];
			*ptr++ = htonl(sp->start_seq);
			*ptr++ = htonl(sp->end_seq);
		}
		tp->rx_opt.dsack = 0;
	}
	if (options & OPTION_FAST_OPEN_COOKIE) {
		struct tcp_fastopen_cookie *foc = opts->fastopen_cookie;
		u8 *p = (u8 *)ptr;
		unsigned int len;

		if (foc->exp) {
			len = TCPOLEN_EXP_FASTOPEN_BASE + (unsigned int)foc->len;
			*ptr = htonl(((u32)TCPOPT_EXP << 24) | (len << 16) | TCPOPT_FASTOPEN_MAGIC);
			p += TCPOLEN_EXP_FASTOPEN_BASE;
		} else {
			len = TCPOLEN_FASTOPEN_BASE + (unsigned int)foc->len;
			*p++ = TCPOPT_FASTOPEN;
			*p++ = (u8)len;
		}
		memcpy(p, foc->val, (size_t)foc->len);
		if ((len & 3) == 2) {
			p[foc->len] = TCPOPT_NOP;
			p[foc->len + 1] = TCPOPT_NOP;
		}
		ptr += (len + 3) >> 2;
	}
}

unsigned int tcp_syn_options(struct sock *sk, struct sk_buff *skb, struct tcp_out_options *opts,
			     struct tcp_md5sig_key **md5)
{
	struct tcp_sock *tp = tcp_sk(sk);
	unsigned int remaining = MAX_TCP_OPTION_SPACE;
	struct tcp_fastopen_request *fastopen = tp->fastopen_req;

	*md5 = tcp_md5_key_of(sk);
	if (*md5) {
		opts->options |= OPTION_MD5;
		remaining -= TCPOLEN_MD5SIG_ALIGNED;
	}

	opts->mss = tcp_advertise_mss(sk);
	remaining -= TCPOLEN_MSS_ALIGNED;

	if (sysctl_tcp_timestamps && !*md5) {
		opts->options |= OPTION_TS;
		opts->tsval = skb->skb_mstamp.stamp_jiffies + tp->tsoffset;
		opts->tsecr = tp->rx_opt.ts_recent;
		remaining -= TCPOLEN_TSTAMP_ALIGNED;
	}
	if (sysctl_tcp_window_scaling) {
		opts->ws = tp->rx_opt.rcv_wscale;
		opts->options |= OPTION_WSCALE;
		remaining -= TCPOLEN_WSCALE_ALIGNED;
	}
	if (sysctl_tcp_sack) {
		opts->options |= OPTION_SACK_ADVERTISE;
		if (!(opts->options & OPTION_TS))
			remaining -= TCPOLEN_SACKPERM_ALIGNED;
	}
	if (fastopen && fastopen->cookie.len >= 0) {
		unsigned int need = fastopen_need(&fastopen->cookie);

		if (need <= remaining) {
			opts->options |= OPTION_FAST_OPEN_COOKIE;
			opts->fastopen_cookie = &fastopen->cookie;
			remaining -= need;
			tp->syn_fastopen = 1;
			tp->syn_fastopen_exp = fastopen->cookie.exp ? 1 : 0;
		}
	}
	return MAX_TCP_OPTION_SPACE - remaining;
}

unsigned int tcp_synack_options(struct request_sock *req, unsigned int mss, struct sk_buff *skb,
				struct tcp_out_options *opts, const struct tcp_md5sig_key *md5,
				struct tcp_fastopen_cookie *foc)
{
	struct inet_request_sock *ireq = inet_rsk(req);
	unsigned int remaining = MAX_TCP_OPTION_SPACE;

	if (md5) {
		opts->options |= OPTION_MD5;
		remaining -= TCPOLEN_MD5SIG_ALIGNED;
		/* MD5 and SACK-permitted leave no room for timestamps. */
		ireq->tstamp_ok &= !ireq->sack_ok;
	}

	opts->mss = (u16)mss;
	remaining -= TCPOLEN_MSS_ALIGNED;

	if (ireq->wscale_ok) {
		opts->ws = ireq->rcv_wscale;
		opts->options |= OPTION_WSCALE;
		remaining -= TCPOLEN_WSCALE_ALIGNED;
	}
	if (ireq->tstamp_ok) {
		opts->options |= OPTION_TS;
		opts->tsval = skb->skb_mstamp.stamp_jiffies;
		opts->tsecr = req->ts_recent;
		remaining -= TCPOLEN_TSTAMP_ALIGNED;
	}
	if (ireq->sack_ok) {
		opts->options |= OPTION_SACK_ADVERTISE;
		if (!ireq->tstamp_ok)
			remaining -= TCPOLEN_SACKPERM_ALIGNED;
	}
	if (foc && foc->len >= 0) {
		unsigned int need = fastopen_need(foc);

		if (need <= remaining) {
			opts->options |= OPTION_FAST_OPEN_COOKIE;
			opts->fastopen_cookie = foc;
			remaining -= need;
		}
	}
	return MAX_TCP_OPTION_SPACE - remaining;
}

unsigned int tcp_established_options(struct sock *sk, struct sk_buff *skb,
				     struct tcp_out_options *opts, struct tcp_md5sig_key **md5)
{
	struct tcp_sock *tp = tcp_sk(sk);
	unsigned int size = 0;
	unsigned int eff_sacks;

	opts->options = 0;
	*md5 = tcp_md5_key_of(sk);
	if (*md5) {
		opts->options |= OPTION_MD5;
		size += TCPOLEN_MD5SIG_ALIGNED;
	}
	if (tp->rx_opt.tstamp_ok) {
		opts->options |= OPTION_TS;
		opts->tsval = skb ? skb->skb_mstamp.stamp_jiffies + tp->tsoffset : 0;
		opts->tsecr = tp->rx_opt.ts_recent;
		size += TCPOLEN_TSTAMP_ALIGNED;
	}

	eff_sacks = tp->rx_opt.num_sacks + tp->rx_opt.dsack;
	if (eff_sacks) {
		unsigned int remaining = MAX_TCP_OPTION_SPACE - size;
		unsigned int fit = remaining >= TCPOLEN_SACK_BASE_ALIGNED
					   ? (remaining - TCPOLEN_SACK_BASE_ALIGNED) /
						     TCPOLEN_SACK_PERBLOCK
					   : 0;

		opts->num_sack_blocks = (u8)min(eff_sacks, fit);
		if (opts->num_sack_blocks)
			size += TCPOLEN_SACK_BASE_ALIGNED +
				opts->num_sack_blocks * TCPOLEN_SACK_PERBLOCK;
	}
	return size;
}

/* ------------------------------------------------------------ initial window */

u32 tcp_default_init_rwnd(u32 mss)
{
	/* Twice the initial congestion window, in bytes of 1460-byte
	 * segments for larger ones. */
	u32 init_rwnd = TCP_INIT_CWND * 2;

	if (mss > 1460)
		init_rwnd = max((1460 * init_rwnd) / mss, 2U);
	return init_rwnd;
}

void tcp_select_initial_window(int __space, u32 mss, u32 *rcv_wnd, u32 *window_clamp,
			       int wscale_ok, u8 *rcv_wscale, u32 init_rcv_wnd)
{
	unsigned int space = __space < 0 ? 0 : (unsigned int)__space;

	if (*window_clamp == 0)
		*window_clamp = MAX_TCP_WINDOW_UNSCALED << TCP_MAX_WSCALE;
	space = min(*window_clamp, space);
	if (space > mss)
		space = (space / mss) * mss;

	if (sysctl_tcp_workaround_signed_windows)
		*rcv_wnd = min(space, MAX_TCP_WINDOW);
	else
		*rcv_wnd = space;

	*rcv_wscale = 0;
	if (wscale_ok) {
		/* Enough scale for the largest buffer the socket may grow
		 * to, not only the current one. */
		u32 s = max(space, (u32)max(sysctl_tcp_rmem[2], 0));

		s = max(s, sysctl_rmem_max);
		s = min(*window_clamp, s);
		while (s > MAX_TCP_WINDOW_UNSCALED && *rcv_wscale < TCP_MAX_WSCALE) {
			s >>= 1;
			(*rcv_wscale)++;
		}
	}

	if (mss > (1U << *rcv_wscale)) {
		if (!init_rcv_wnd)
			init_rcv_wnd = tcp_default_init_rwnd(mss);
		*rcv_wnd = min(*rcv_wnd, init_rcv_wnd * mss);
	}
	*window_clamp = min(MAX_TCP_WINDOW_UNSCALED << *rcv_wscale, *window_clamp);
}

KOVRA_END_DECLS
