/* IPv4 header options: parsed once into an ip_options record (of the
 * packet's control block or of a socket), which every later step works
 * from: output writes the slots, replies reverse the route, fragments
 * keep only the copied options, and source routes steer receive and
 * forwarding. */
#include <kovra/ip.h>
#include <kovra/route.h>
#include <kovra/icmp.h>
#include <kovra/ip_fib.h>
#include <kovra/dst.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/inet_sock.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>
#include <kovra/uaccess.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/printk.h>
#include <kovra/net_utils.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <uapi/kovra/rtnetlink.h>

KOVRA_BEGIN_DECLS

/* ---------------------------------------------------------------- output */

void ip_options_build(struct sk_buff *skb, struct ip_options *opt, __be32 daddr,
		      struct rtable *rt, int is_frag)
{
	unsigned char *iph = skb_network_header(skb);

	memcpy(&IPCB(skb)->opt, opt, sizeof(struct ip_options));
	memcpy(iph + sizeof(struct iphdr), ip_options_bytes(opt), opt->optlen);
	opt = &IPCB(skb)->opt;

	/* The list ends with the final destination. */
	if (opt->srr)
		memcpy(iph + opt->srr + iph[opt->srr + 1] - 4, &daddr, 4);

	if (!is_frag) {
		if (opt->rr_needaddr)
			ip_rt_get_source(iph + opt->rr + iph[opt->rr + 2] - 5, skb, rt);
		if (opt->ts_needaddr)
			ip_rt_get_source(iph + opt->ts + iph[opt->ts + 2] - 9, skb, rt);
		if (opt->ts_needtime) {
			__be32 midtime = inet_current_timestamp();

			memcpy(iph + opt->ts + iph[opt->ts + 2] - 5, &midtime, 4);
		}
		return;
	}
	if (opt->rr) {
		memset(iph + opt->rr, IPOPT_NOOP, iph[opt->rr + 1]);
		opt->rr = 0;
		opt->rr_needaddr = 0;
	}
	if (opt->ts) {
		memset(iph + opt->ts, IPOPT_NOOP, iph[opt->ts + 1]);
		opt->ts = 0;
		opt->ts_needaddr = opt->ts_needtime = 0;
	}
}
EXPORT_SYMBOL(ip_options_build);

/* ----------------------------------------------------------------- reply */

int __ip_options_echo(struct ip_options *dopt, struct sk_buff *skb, const struct ip_options *sopt)
{
	unsigned char *sptr, *dptr;
	int soffset, doffset;
	int optlen;

	memset(dopt, 0, sizeof(struct ip_options));
	if (sopt->optlen == 0)
		return 0;

	sptr = skb_network_header(skb);
	dptr = ip_options_bytes(dopt);

	if (sopt->rr) {
		optlen = sptr[sopt->rr + 1];
		soffset = sptr[sopt->rr + 2];
		dopt->rr = (unsigned char)(dopt->optlen + sizeof(struct iphdr));
		memcpy(dptr, sptr + sopt->rr, optlen);
		if (sopt->rr_needaddr && soffset <= optlen) {
			if (soffset + 3 > optlen)
				return -EINVAL;
			dptr[2] = (unsigned char)(soffset + 4);
			dopt->rr_needaddr = 1;
		}
		dptr += optlen;
		dopt->optlen = (unsigned char)(dopt->optlen + optlen);
	}
	if (sopt->ts) {
		optlen = sptr[sopt->ts + 1];
		soffset = sptr[sopt->ts + 2];
		dopt->ts = (unsigned char)(dopt->optlen + sizeof(struct iphdr));
		memcpy(dptr, sptr + sopt->ts, optlen);
		if (soffset <= optlen) {
			if (sopt->ts_needaddr) {
				if (soffset + 3 > optlen)
					return -EINVAL;
				dopt->ts_needaddr = 1;
				soffset += 4;
			}
			if (sopt->ts_needtime) {
				if (soffset + 3 > optlen)
					return -EINVAL;
				if ((dptr[3] & 0xF) != IPOPT_TS_PRESPEC) {
					dopt->ts_needtime = 1;
					soffset += 4;
				} else {
					dopt->ts_needtime = 0;
					if (soffset + 7 <= optlen) {
						__be32 addr;

						memcpy(&addr, dptr + soffset - 1, 4);
						if (inet_addr_type(dev_net(skb_dst(skb)->dev), addr) !=
						    RTN_UNICAST) {
							dopt->ts_needtime = 1;
							soffset += 8;
						}
					}
				}
			}
			dptr[2] = (unsigned char)soffset;
		}
		dptr += optlen;
		dopt->optlen = (unsigned char)(dopt->optlen + optlen);
	}
	if (sopt->srr) {
		unsigned char *start = sptr + sopt->srr;
		__be32 faddr;

		optlen = start[1];
		soffset = start[2];
		doffset = 0;
		if (soffset > optlen)
			soffset = optlen + 1;
		soffset -= 4;
		if (soffset > 3) {
			memcpy(&faddr, &start[soffset - 1], 4);
			for (soffset -= 4, doffset = 4; soffset > 3; soffset -= 4, doffset += 4)
				memcpy(&dptr[doffset - 1], &start[soffset - 1], 4);
			/* A route that lists the sender itself is repaired. */
			if (memcmp(&ip_hdr(skb)->saddr, &start[soffset + 3], 4) == 0)
				doffset -= 4;
		}
		if (doffset > 3) {
			__be32 daddr = fib_compute_spec_dst(skb);

			/* The reply's last hop is this host's address; the
			 * received header stays as it arrived. */
			memcpy(&dptr[doffset - 1], &daddr, 4);
			dopt->faddr = faddr;
			dptr[0] = start[0];
			dptr[1] = (unsigned char)(doffset + 3);
			dptr[2] = 4;
			dptr += doffset + 3;
			dopt->srr = (unsigned char)(dopt->optlen + sizeof(struct iphdr));
			dopt->optlen = (unsigned char)(dopt->optlen + doffset + 3);
			dopt->is_strictroute = sopt->is_strictroute;
		}
	}
	if (sopt->cipso) {
		optlen = sptr[sopt->cipso + 1];
		dopt->cipso = (unsigned char)(dopt->optlen + sizeof(struct iphdr));
		memcpy(dptr, sptr + sopt->cipso, optlen);
		dptr += optlen;
		dopt->optlen = (unsigned char)(dopt->optlen + optlen);
	}
	while (dopt->optlen & 3) {
		*dptr++ = IPOPT_END;
		dopt->optlen++;
	}
	return 0;
}

int ip_options_echo(struct ip_options *dopt, struct sk_buff *skb)
{
	return __ip_options_echo(dopt, skb, &IPCB(skb)->opt);
}
EXPORT_SYMBOL(ip_options_echo);

/* ------------------------------------------------------------- fragments */

void ip_options_fragment(struct sk_buff *skb)
{
	unsigned char *optptr = skb_network_header(skb) + sizeof(struct iphdr);
	struct ip_options *opt = &IPCB(skb)->opt;
	int l = opt->optlen;
	int optlen;

	while (l > 0) {
		switch (*optptr) {
		case IPOPT_END:
			return;
		case IPOPT_NOOP:
			l--;
			optptr++;
			continue;
		}
		if (l < 2)
			return;
		optlen = optptr[1];
		if (optlen < 2 || optlen > l)
			return;
		if (!IPOPT_COPIED(*optptr))
			memset(optptr, IPOPT_NOOP, optlen);
		l -= optlen;
		optptr += optlen;
	}
	opt->ts = 0;
	opt->rr = 0;
	opt->rr_needaddr = 0;
	opt->ts_needaddr = 0;
	opt->ts_needtime = 0;
}

/* --------------------------------------------------------------- parsing */

/* A CIPSO option's outer form: 0, or -EINVAL with *option pointing at
 * the faulty byte.  The labels themselves are the security module's. */
static int cipso_v4_validate(unsigned char **option)
{
	unsigned char *opt = *option;
	int opt_len = opt[1];
	int iter;
	u32 doi;

	if (opt_len < 8) {
		*option = opt + 1;
		return -EINVAL;
	}
	memcpy(&doi, opt + 2, 4);
	if (doi == 0) {
		*option = opt + 2;
		return -EINVAL;
	}
	for (iter = 6; iter < opt_len;) {
		unsigned char *tag = opt + iter;

		if (iter + 1 >= opt_len) {
			*option = tag;
			return -EINVAL;
		}
		if (tag[1] == 0 || iter + tag[1] > opt_len) {
			*option = tag + 1;
			return -EINVAL;
		}
		iter += tag[1];
	}
	return 0;
}

/* Options from a user without the raw capability may not carry anything
 * that claims a label or an identity. */
static bool ip_options_user_may(struct net *net)
{
	return ns_capable(net->user_ns, CAP_NET_RAW);
}

int ip_options_compile(struct net *net, struct ip_options *opt, struct sk_buff *skb)
{
	__be32 spec_dst = 0;
	bool have_spec_dst = false;
	unsigned char *pp_ptr = nullptr;
	struct rtable *rt = nullptr;
	unsigned char *optptr, *iph;
	int optlen, l;

	if (skb) {
		rt = skb_rtable(skb);
		optptr = skb_network_header(skb) + sizeof(struct iphdr);
	} else {
		optptr = ip_options_bytes(opt);
	}
	iph = optptr - sizeof(struct iphdr);

	for (l = opt->optlen; l > 0;) {
		switch (*optptr) {
		case IPOPT_END:
			for (optptr++, l--; l > 0; optptr++, l--) {
				if (*optptr != IPOPT_END) {
					*optptr = IPOPT_END;
					opt->is_changed = 1;
				}
			}
			goto eol;
		case IPOPT_NOOP:
			l--;
			optptr++;
			continue;
		}
		if (l < 2) {
			pp_ptr = optptr;
			goto error;
		}
		optlen = optptr[1];
		if (optlen < 2 || optlen > l) {
			pp_ptr = optptr;
			goto error;
		}
		switch (*optptr) {
		case IPOPT_SSRR:
		case IPOPT_LSRR:
			if (optlen < 3) {
				pp_ptr = optptr + 1;
				goto error;
			}
			if (optptr[2] < 4) {
				pp_ptr = optptr + 2;
				goto error;
			}
			if (opt->srr) {
				pp_ptr = optptr;
				goto error;
			}
			if (!skb) {
				if (optptr[2] != 4 || optlen < 7 || ((optlen - 3) & 3)) {
					pp_ptr = optptr + 1;
					goto error;
				}
				memcpy(&opt->faddr, &optptr[3], 4);
				if (optlen > 7)
					memmove(&optptr[3], &optptr[7], optlen - 7);
			}
			opt->is_strictroute = (optptr[0] == IPOPT_SSRR);
			opt->srr = (unsigned char)(optptr - iph);
			break;
		case IPOPT_RR:
			if (opt->rr) {
				pp_ptr = optptr;
				goto error;
			}
			if (optlen < 3) {
				pp_ptr = optptr + 1;
				goto error;
			}
			if (optptr[2] < 4) {
				pp_ptr = optptr + 2;
				goto error;
			}
			if (optptr[2] <= optlen) {
				if (optptr[2] + 3 > optlen) {
					pp_ptr = optptr + 2;
					goto error;
				}
				if (rt) {
					if (!have_spec_dst) {
						spec_dst = fib_compute_spec_dst(skb);
						have_spec_dst = true;
					}
					memcpy(&optptr[optptr[2] - 1], &spec_dst, 4);
					opt->is_changed = 1;
				}
				optptr[2] = (unsigned char)(optptr[2] + 4);
				opt->rr_needaddr = 1;
			}
			opt->rr = (unsigned char)(optptr - iph);
			break;
		case IPOPT_TIMESTAMP:
			if (opt->ts) {
				pp_ptr = optptr;
				goto error;
			}
			if (optlen < 4) {
				pp_ptr = optptr + 1;
				goto error;
			}
			if (optptr[2] < 5) {
				pp_ptr = optptr + 2;
				goto error;
			}
			if (optptr[2] <= optlen) {
				unsigned char *timeptr = nullptr;

				if (optptr[2] + 3 > optlen) {
					pp_ptr = optptr + 2;
					goto error;
				}
				switch (optptr[3] & 0xF) {
				case IPOPT_TS_TSONLY:
					if (skb)
						timeptr = &optptr[optptr[2] - 1];
					opt->ts_needtime = 1;
					optptr[2] = (unsigned char)(optptr[2] + 4);
					break;
				case IPOPT_TS_TSANDADDR:
					if (optptr[2] + 7 > optlen) {
						pp_ptr = optptr + 2;
						goto error;
					}
					if (rt) {
						if (!have_spec_dst) {
							spec_dst = fib_compute_spec_dst(skb);
							have_spec_dst = true;
						}
						memcpy(&optptr[optptr[2] - 1], &spec_dst, 4);
						timeptr = &optptr[optptr[2] + 3];
					}
					opt->ts_needaddr = 1;
					opt->ts_needtime = 1;
					optptr[2] = (unsigned char)(optptr[2] + 8);
					break;
				case IPOPT_TS_PRESPEC:
					if (optptr[2] + 7 > optlen) {
						pp_ptr = optptr + 2;
						goto error;
					}
					{
						__be32 addr;

						memcpy(&addr, &optptr[optptr[2] - 1], 4);
						if (inet_addr_type(net, addr) == RTN_UNICAST)
							break;
						if (skb)
							timeptr = &optptr[optptr[2] + 3];
					}
					opt->ts_needtime = 1;
					optptr[2] = (unsigned char)(optptr[2] + 8);
					break;
				default:
					if (!skb && !ip_options_user_may(net)) {
						pp_ptr = optptr + 3;
						goto error;
					}
					break;
				}
				if (timeptr) {
					__be32 midtime = inet_current_timestamp();

					memcpy(timeptr, &midtime, 4);
					opt->is_changed = 1;
				}
			} else if ((optptr[3] & 0xF) != IPOPT_TS_PRESPEC) {
				unsigned int overflow = optptr[3] >> 4;

				if (overflow == 15) {
					pp_ptr = optptr + 3;
					goto error;
				}
				if (skb) {
					optptr[3] = (unsigned char)((optptr[3] & 0xF) | ((overflow + 1) << 4));
					opt->is_changed = 1;
				}
			}
			opt->ts = (unsigned char)(optptr - iph);
			break;
		case IPOPT_RA:
			if (optlen < 4) {
				pp_ptr = optptr + 1;
				goto error;
			}
			if (optptr[2] == 0 && optptr[3] == 0)
				opt->router_alert = (unsigned char)(optptr - iph);
			break;
		case IPOPT_CIPSO:
			if ((!skb && !ip_options_user_may(net)) || opt->cipso) {
				pp_ptr = optptr;
				goto error;
			}
			opt->cipso = (unsigned char)(optptr - iph);
			if (cipso_v4_validate(&optptr)) {
				pp_ptr = optptr;
				goto error;
			}
			break;
		case IPOPT_SEC:
		case IPOPT_SID:
		default:
			if (!skb && !ip_options_user_may(net)) {
				pp_ptr = optptr;
				goto error;
			}
			break;
		}
		l -= optlen;
		optptr += optlen;
	}

eol:
	if (!pp_ptr)
		return 0;

error:
	if (skb)
		icmp_send(skb, ICMP_PARAMETERPROB, 0, htonl((u32)(pp_ptr - iph) << 24));
	return -EINVAL;
}
EXPORT_SYMBOL(ip_options_compile);

/* ------------------------------------------------------ user-facing form */

void ip_options_undo(struct ip_options *opt)
{
	unsigned char *data = ip_options_bytes(opt);

	if (opt->srr) {
		unsigned char *optptr = data + opt->srr - sizeof(struct iphdr);

		memmove(optptr + 7, optptr + 3, optptr[1] - 7);
		memcpy(optptr + 3, &opt->faddr, 4);
	}
	if (opt->rr_needaddr) {
		unsigned char *optptr = data + opt->rr - sizeof(struct iphdr);

		optptr[2] = (unsigned char)(optptr[2] - 4);
		memset(&optptr[optptr[2] - 1], 0, 4);
	}
	if (opt->ts) {
		unsigned char *optptr = data + opt->ts - sizeof(struct iphdr);

		if (opt->ts_needtime) {
			optptr[2] = (unsigned char)(optptr[2] - 4);
			memset(&optptr[optptr[2] - 1], 0, 4);
			if ((optptr[3] & 0xF) == IPOPT_TS_PRESPEC)
				optptr[2] = (unsigned char)(optptr[2] - 4);
		}
		if (opt->ts_needaddr) {
			optptr[2] = (unsigned char)(optptr[2] - 4);
			memset(&optptr[optptr[2] - 1], 0, 4);
		}
	}
}

static struct ip_options_rcu *ip_options_get_alloc(const int optlen)
{
	return (struct ip_options_rcu *)kzalloc(sizeof(struct ip_options_rcu) + ((optlen + 3) & ~3),
						GFP_KERNEL);
}

static int ip_options_get_finish(struct net *net, struct ip_options_rcu **optp,
				 struct ip_options_rcu *opt, int optlen)
{
	unsigned char *data = ip_options_bytes(&opt->opt);

	while (optlen & 3)
		data[optlen++] = IPOPT_END;
	opt->opt.optlen = (unsigned char)optlen;
	if (optlen && ip_options_compile(net, &opt->opt, nullptr)) {
		kfree(opt);
		return -EINVAL;
	}
	kfree(*optp);
	*optp = opt;
	return 0;
}

int ip_options_get_from_user(struct net *net, struct ip_options_rcu **optp,
			     unsigned char __user *data, int optlen)
{
	struct ip_options_rcu *opt;

	if (optlen < 0 || optlen > 40)
		return -EINVAL;
	opt = ip_options_get_alloc(optlen);
	if (!opt)
		return -ENOMEM;
	if (optlen && copy_from_user(ip_options_bytes(&opt->opt), data, optlen)) {
		kfree(opt);
		return -EFAULT;
	}
	return ip_options_get_finish(net, optp, opt, optlen);
}

int ip_options_get(struct net *net, struct ip_options_rcu **optp, unsigned char *data, int optlen)
{
	struct ip_options_rcu *opt;

	if (optlen < 0 || optlen > 40)
		return -EINVAL;
	opt = ip_options_get_alloc(optlen);
	if (!opt)
		return -ENOMEM;
	if (optlen)
		memcpy(ip_options_bytes(&opt->opt), data, optlen);
	return ip_options_get_finish(net, optp, opt, optlen);
}

/* ------------------------------------------------------- source routes */

static void ip_options_dst_drop(struct sk_buff *skb)
{
	if (skb->_skb_refdst && !(skb->_skb_refdst & SKB_DST_NOREF))
		dst_release(skb_dst(skb));
	skb->_skb_refdst = 0UL;
}

void ip_forward_options(struct sk_buff *skb)
{
	struct ip_options *opt = &IPCB(skb)->opt;
	unsigned char *optptr;
	struct rtable *rt = skb_rtable(skb);
	unsigned char *raw = skb_network_header(skb);

	if (opt->rr_needaddr) {
		optptr = raw + opt->rr;
		ip_rt_get_source(&optptr[optptr[2] - 5], skb, rt);
		opt->is_changed = 1;
	}
	if (opt->srr_is_hit) {
		int srrptr, srrspace;

		optptr = raw + opt->srr;
		for (srrptr = optptr[2], srrspace = optptr[1]; srrptr <= srrspace; srrptr += 4) {
			if (srrptr + 3 > srrspace)
				break;
			if (memcmp(&opt->nexthop, &optptr[srrptr - 1], 4) == 0)
				break;
		}
		if (srrptr + 3 <= srrspace) {
			opt->is_changed = 1;
			ip_hdr(skb)->daddr = opt->nexthop;
			ip_rt_get_source(&optptr[srrptr - 1], skb, rt);
			optptr[2] = (unsigned char)(srrptr + 4);
		} else {
			net_crit_ratelimited("IPv4: %s(): Argh! Destination lost!\n",
					     "ip_forward_options");
		}
		if (opt->ts_needaddr) {
			optptr = raw + opt->ts;
			ip_rt_get_source(&optptr[optptr[2] - 9], skb, rt);
			opt->is_changed = 1;
		}
	}
	if (opt->is_changed) {
		opt->is_changed = 0;
		ip_send_check(ip_hdr(skb));
	}
}

int ip_options_rcv_srr(struct sk_buff *skb)
{
	struct ip_options *opt = &IPCB(skb)->opt;
	int srrspace, srrptr;
	__be32 nexthop;
	struct iphdr *iph = ip_hdr(skb);
	unsigned char *optptr = skb_network_header(skb) + opt->srr;
	struct rtable *rt = skb_rtable(skb);
	struct rtable *rt2;
	unsigned long orefdst;
	int err;

	if (!rt)
		return 0;
	if (skb->pkt_type != PACKET_HOST)
		return -EINVAL;
	if (rt->rt_type == RTN_UNICAST) {
		if (!opt->is_strictroute)
			return 0;
		icmp_send(skb, ICMP_PARAMETERPROB, 0, htonl(16 << 24));
		return -EINVAL;
	}
	if (rt->rt_type != RTN_LOCAL)
		return -EINVAL;

	for (srrptr = optptr[2], srrspace = optptr[1]; srrptr <= srrspace; srrptr += 4) {
		if (srrptr + 3 > srrspace) {
			icmp_send(skb, ICMP_PARAMETERPROB, 0, htonl((u32)(opt->srr + 2) << 24));
			return -EINVAL;
		}
		memcpy(&nexthop, &optptr[srrptr - 1], 4);

		orefdst = skb->_skb_refdst;
		skb->_skb_refdst = 0UL;
		err = ip_route_input_noref(skb, nexthop, iph->saddr, iph->tos, skb->dev);
		rt2 = skb_rtable(skb);
		if (err || !rt2 || (rt2->rt_type != RTN_UNICAST && rt2->rt_type != RTN_LOCAL)) {
			ip_options_dst_drop(skb);
			skb->_skb_refdst = orefdst;
			return -EINVAL;
		}
		/* The old route goes; the new one stays attached. */
		if (orefdst && !(orefdst & SKB_DST_NOREF))
			dst_release((struct dst_entry *)(orefdst & SKB_DST_PTRMASK));
		if (rt2->rt_type != RTN_LOCAL)
			break;
		/* The next hop is this host too: take the next slot. */
		iph->daddr = nexthop;
		opt->is_changed = 1;
	}
	if (srrptr <= srrspace) {
		opt->srr_is_hit = 1;
		opt->nexthop = nexthop;
		opt->is_changed = 1;
	}
	return 0;
}
EXPORT_SYMBOL(ip_options_rcv_srr);

KOVRA_END_DECLS
