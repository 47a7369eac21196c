/* Reading the options of a received TCP header.  The option area is the
 * peer's to fill: every length is checked against the bytes left before
 * anything is read, and a malformed option ends the walk. */
#include <kovra/tcp.h>
#include <kovra/skbuff.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/byteorder.h>
#include <kovra/net_utils.h>

KOVRA_BEGIN_DECLS

static void tcp_parse_fastopen_option(int len, const unsigned char *cookie, bool syn,
				      struct tcp_fastopen_cookie *foc, bool exp_opt)
{
	/* Only a SYN may carry a cookie, and its length is even. */
	if (!foc || !syn || len < 0 || (len & 1))
		return;

	if (len >= TCP_FASTOPEN_COOKIE_MIN && len <= TCP_FASTOPEN_COOKIE_MAX)
		memcpy(foc->val, cookie, (size_t)len);
	else if (len != 0)
		len = -1;
	foc->len = (s8)len;
	foc->exp = exp_opt;
}

void tcp_parse_options(const struct sk_buff *skb, struct tcp_options_received *opt_rx, int estab,
		       struct tcp_fastopen_cookie *foc)
{
	const struct tcphdr *th = tcp_hdr(skb);
	const unsigned char *ptr = (const unsigned char *)(th + 1);
	int length = (int)th->doff * 4 - (int)sizeof(struct tcphdr);

	opt_rx->saw_tstamp = 0;

	while (length > 0) {
		int opcode = *ptr++;
		int opsize;

		switch (opcode) {
		case TCPOPT_EOL:
			return;
		case TCPOPT_NOP:
			length--;
			continue;
		default:
			if (length < 2)
				return;
			opsize = *ptr++;
			if (opsize < 2)
				return;
			if (opsize > length)
				return;
			switch (opcode) {
			case TCPOPT_MSS:
				if (opsize == TCPOLEN_MSS && th->syn && !estab) {
					u16 in_mss = get_unaligned_be16(ptr);

					if (in_mss) {
						if (opt_rx->user_mss && opt_rx->user_mss < in_mss)
							in_mss = opt_rx->user_mss;
						opt_rx->mss_clamp = in_mss;
					}
				}
				break;
			case TCPOPT_WINDOW:
				if (opsize == TCPOLEN_WINDOW && th->syn && !estab &&
				    sysctl_tcp_window_scaling) {
					u8 snd_wscale = *ptr;

					opt_rx->wscale_ok = 1;
					if (snd_wscale > TCP_MAX_WSCALE) {
						if (net_ratelimit())
							pr_info("TCP: %s: Illegal window scaling value %d >14 received\n",
								"tcp_parse_options", snd_wscale);
						snd_wscale = TCP_MAX_WSCALE;
					}
					opt_rx->snd_wscale = snd_wscale;
				}
				break;
			case TCPOPT_TIMESTAMP:
				if (opsize == TCPOLEN_TIMESTAMP &&
				    ((estab && opt_rx->tstamp_ok) ||
				     (!estab && sysctl_tcp_timestamps))) {
					opt_rx->saw_tstamp = 1;
					opt_rx->rcv_tsval = get_unaligned_be32(ptr);
					opt_rx->rcv_tsecr = get_unaligned_be32(ptr + 4);
				}
				break;
			case TCPOPT_SACK_PERM:
				if (opsize == TCPOLEN_SACK_PERM && th->syn && !estab &&
				    sysctl_tcp_sack) {
					opt_rx->sack_ok = TCP_SACK_SEEN;
					opt_rx->dsack = 0;
					opt_rx->num_sacks = 0;
				}
				break;
			case TCPOPT_SACK:
				if (opsize >= TCPOLEN_SACK_BASE + TCPOLEN_SACK_PERBLOCK &&
				    !((opsize - TCPOLEN_SACK_BASE) % TCPOLEN_SACK_PERBLOCK) &&
				    opt_rx->sack_ok) {
					TCP_SKB_CB(skb)->sacked =
						(u8)((ptr - 2) - (const unsigned char *)th);
				}
				break;
			case TCPOPT_MD5SIG:
				/* Checked before the segment got here. */
				break;
			case TCPOPT_FASTOPEN:
				tcp_parse_fastopen_option(opsize - TCPOLEN_FASTOPEN_BASE, ptr, th->syn,
							  foc, false);
				break;
			case TCPOPT_EXP:
				/* The experimental kind is shared: only the Fast
				 * Open magic makes it ours. */
				if (opsize >= TCPOLEN_EXP_FASTOPEN_BASE &&
				    get_unaligned_be16(ptr) == TCPOPT_FASTOPEN_MAGIC)
					tcp_parse_fastopen_option(opsize - TCPOLEN_EXP_FASTOPEN_BASE,
								  ptr + 2, th->syn, foc, true);
				break;
			}
			ptr += opsize - 2;
			length -= opsize;
		}
	}
}

const u8 *tcp_parse_md5sig_option(const struct tcphdr *th)
{
	int length = (int)th->doff * 4 - (int)sizeof(*th);
	const u8 *ptr = (const u8 *)(th + 1);

	if (length < TCPOLEN_MD5SIG)
		return nullptr;

	while (length > 0) {
		int opcode = *ptr++;
		int opsize;

		switch (opcode) {
		case TCPOPT_EOL:
			return nullptr;
		case TCPOPT_NOP:
			length--;
			continue;
		default:
			if (length < 2)
				return nullptr;
			opsize = *ptr++;
			if (opsize < 2 || opsize > length)
				return nullptr;
			if (opcode == TCPOPT_MD5SIG)
				return opsize == TCPOLEN_MD5SIG ? ptr : nullptr;
		}
		ptr += opsize - 2;
		length -= opsize;
	}
	return nullptr;
}

KOVRA_END_DECLS
