/* Forwarding: the input function of routes that lead to another host.  A
 * router's checks (link-level address, IPsec policy, router alert, TTL,
 * strict source route, MTU), the TTL decrement, a redirect when the
 * sender could reach the next hop directly, then the FORWARD hook and the
 * route's output. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <kovra/skbuff.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/netfilter.h>
#include <kovra/snmp.h>
#include <kovra/xfrm.h>
#include <kovra/icmp.h>
#include <kovra/ip.h>
#include <kovra/route.h>
#include <uapi/kovra/netfilter.h>
#include <uapi/kovra/rtnetlink.h>

KOVRA_BEGIN_DECLS

/* A packet merged by large-receive offload cannot be split back into
 * what was received, so it must not be forwarded. */
static bool skb_warn_if_lro(const struct sk_buff *skb)
{
	const struct skb_shared_info *shinfo = skb_shinfo(skb);

	if (skb_is_nonlinear(skb) && shinfo->gso_size != 0 && shinfo->gso_type == 0) {
		__skb_warn_lro_forwarding(skb);
		return true;
	}
	return false;
}

/* The IPsec forwarding route: a bundle may replace the route.  False when
 * the packet must be dropped. */
static bool xfrm4_route_forward(struct sk_buff *skb)
{
	if (skb_dst(skb)->flags & DST_FLAG_NO_XFRM)
		return true;
	return __xfrm_route_forward(skb, AF_INET) != 0;
}

/* The forward-direction policy check; a route without policy passes. */
static bool xfrm4_forward_policy_check(struct sk_buff *skb)
{
	if (skb_dst(skb)->flags & DST_FLAG_NO_POLICY)
		return true;
	return xfrm4_policy_check(nullptr, XFRM_POLICY_FWD, skb);
}

/* A forwarded packet fits the device, unless the namespace asks for the
 * path MTU or the route's MTU is locked. */
static unsigned int ip_dst_mtu_forward(const struct dst_entry *dst)
{
	struct net *net = dev_net(dst->dev);

	if (net->ipv4.sysctl_ip_fwd_use_pmtu || (dst_metric_raw(dst, RTAX_LOCK) & (1u << RTAX_MTU)))
		return dst->ops->mtu(dst);
	return dst->dev->mtu < IP_MAX_MTU ? dst->dev->mtu : IP_MAX_MTU;
}

static bool ip_exceeds_mtu(const struct sk_buff *skb, unsigned int mtu)
{
	if (skb->len <= mtu)
		return false;
	if (!(ip_hdr(skb)->frag_off & htons(IP_DF)))
		return false;
	/* A reassembled datagram is refused by its largest fragment, which
	 * the sender would have to shrink. */
	if (IPCB(skb)->frag_max_size > mtu)
		return true;
	if (skb->ignore_df)
		return false;
	if (skb_is_gso(skb) && skb_gso_validate_mtu(skb, mtu))
		return false;
	return true;
}

/* The TTL goes down by one; the checksum follows incrementally (RFC
 * 1624), with the end-around carry. */
static void ip_decrease_ttl(struct iphdr *iph)
{
	u32 check = (u32)iph->check;

	check += (u32)htons(0x0100);
	iph->check = (__sum16)(check + (check >= 0xFFFF));
	iph->ttl--;
}

static int ip_forward_finish(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	struct ip_options *opt = &IPCB(skb)->opt;

	__IP_INC_STATS(net, IPSTATS_MIB_OUTFORWDATAGRAMS);
	__IP_ADD_STATS(net, IPSTATS_MIB_OUTOCTETS, skb->len);

	if (opt->optlen)
		ip_forward_options(skb);

	return skb_dst(skb)->output(net, sk, skb);
}

int ip_forward(struct sk_buff *skb)
{
	struct ip_options *opt = &IPCB(skb)->opt;
	struct net *net = dev_net(skb->dev);
	struct net_device *odev;
	unsigned int mtu, hh_len;
	struct iphdr *iph;
	struct rtable *rt;

	/* Not ours at link level: a promiscuous or looped copy. */
	if (skb->pkt_type != PACKET_HOST)
		goto drop;
	if (skb->sk)
		goto drop;
	if (skb_warn_if_lro(skb))
		goto drop;
	if (!xfrm4_forward_policy_check(skb))
		goto drop;

	if (opt->router_alert && ip_call_ra_chain(skb))
		return NET_RX_SUCCESS;

	/* The header will change under a sum taken over it. */
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->ip_summed = CHECKSUM_NONE;

	if (ip_hdr(skb)->ttl <= 1)
		goto too_many_hops;

	if (!xfrm4_route_forward(skb))
		goto drop;

	rt = skb_rtable(skb);
	if (opt->is_strictroute && rt->rt_uses_gateway)
		goto sr_failed;

	IPCB(skb)->flags |= IPSKB_FORWARDED;
	mtu = ip_dst_mtu_forward(&rt->dst);
	if (ip_exceeds_mtu(skb, mtu)) {
		IP_INC_STATS(net, IPSTATS_MIB_FRAGFAILS);
		icmp_send(skb, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, htonl(mtu));
		goto drop;
	}

	/* Our own copy of the header, with room for the output device's
	 * link-layer header and the route's encapsulation in front. */
	odev = rt->dst.dev;
	hh_len = ((odev->hard_header_len + odev->needed_headroom) & ~15u) + 16;
	if (skb_cow(skb, hh_len + rt->dst.header_len))
		goto drop;
	iph = ip_hdr(skb);

	ip_decrease_ttl(iph);

	/* The sender could have reached the next hop directly. */
	if ((IPCB(skb)->flags & IPSKB_DOREDIRECT) && !opt->srr && !skb->sp)
		ip_rt_send_redirect(skb);

	skb->priority = ip_tos2prio[(iph->tos >> 1) & 15];

	return NF_HOOK(NFPROTO_IPV4, NF_INET_FORWARD, net, nullptr, skb, skb->dev, rt->dst.dev,
		       ip_forward_finish);

sr_failed:
	/* A strict source route cannot go through a gateway. */
	icmp_send(skb, ICMP_DEST_UNREACH, ICMP_SR_FAILED, 0);
	goto drop;

too_many_hops:
	__IP_INC_STATS(net, IPSTATS_MIB_INHDRERRORS);
	icmp_send(skb, ICMP_TIME_EXCEEDED, ICMP_EXC_TTL, 0);
drop:
	kfree_skb(skb);
	return NET_RX_DROP;
}
EXPORT_SYMBOL(ip_forward);

KOVRA_END_DECLS
