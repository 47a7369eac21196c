/* IPv4 output: the header of locally made packets, the local-output and
 * post-routing hook steps, and the last step that hands each packet to
 * the neighbour of its next hop.  Fragmentation and software
 * segmentation are reached from here when a packet does not fit. */
#include <kovra/ip.h>
#include <kovra/route.h>
#include <kovra/icmp.h>
#include <kovra/xfrm.h>
#include <kovra/arp.h>
#include <kovra/neighbour.h>
#include <kovra/netdevice.h>
#include <kovra/netfilter.h>
#include <kovra/net_namespace.h>
#include <kovra/inet_sock.h>
#include <kovra/lwtunnel.h>
#include <kovra/l3mdev.h>
#include <kovra/snmp.h>
#include <kovra/sock.h>
#include <kovra/export.h>
#include <kovra/printk.h>
#include <kovra/net_utils.h>
#include <kovra/bottom_half.h>
#include <kovra/loopback.h>
#include <kovra/string.h>
#include <kovra/err.h>

KOVRA_BEGIN_DECLS

static unsigned int ip_dst_mtu(const struct dst_entry *dst)
{
	return dst->ops->mtu(dst);
}

static bool ip_dst_mtu_locked(const struct dst_entry *dst)
{
	return dst_metric_raw(dst, RTAX_LOCK) & (1u << RTAX_MTU);
}

static int ip_select_ttl(const struct inet_sock *inet, const struct dst_entry *dst)
{
	int ttl = inet->uc_ttl;

	if (ttl < 0)
		ttl = (int)dst_metric_raw(dst, RTAX_HOPLIMIT);
	if (!ttl)
		ttl = dev_net(dst->dev)->ipv4.sysctl_ip_default_ttl;
	return ttl;
}

/* DF wanted: mode "do", or "want" while the route's MTU is not locked. */
static bool ip_dont_fragment(const struct sock *sk, const struct dst_entry *dst)
{
	u8 pmtudisc = inet_sk(sk)->pmtudisc;

	return pmtudisc == IP_PMTUDISC_DO || (pmtudisc == IP_PMTUDISC_WANT && !ip_dst_mtu_locked(dst));
}

void ip_send_check(struct iphdr *iph)
{
	iph->check = 0;
	iph->check = ip_compute_csum(iph, iph->ihl * 4);
}
EXPORT_SYMBOL(ip_send_check);

/* The L3 master of dev when it has an output operation. */
static struct net_device *ip_l3mdev_out_master(struct net_device *dev)
{
	struct net_device *master;

	if (!dev || !(dev->priv_flags & IFF_L3MDEV_SLAVE))
		return nullptr;
	master = netdev_master_upper_dev_get_rcu(dev);
	if (!master || !master->l3mdev_ops ||
	    !((const struct l3mdev_ops *)master->l3mdev_ops)->l3mdev_l3_out)
		return nullptr;
	return master;
}

int __ip_local_out(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	struct iphdr *iph = ip_hdr(skb);
	struct net_device *master;

	iph->tot_len = htons((u16)skb->len);
	ip_send_check(iph);

	rcu_read_lock();
	master = ip_l3mdev_out_master(skb_dst(skb) ? skb_dst(skb)->dev : nullptr);
	if (master) {
		skb = ((const struct l3mdev_ops *)master->l3mdev_ops)
			      ->l3mdev_l3_out(master, sk, skb, AF_INET);
		if (!skb) {
			rcu_read_unlock();
			return 0;
		}
	}
	rcu_read_unlock();

	skb->protocol = htons(ETH_P_IP);
	return nf_hook(NFPROTO_IPV4, NF_INET_LOCAL_OUT, net, sk, skb, nullptr, skb_dst(skb)->dev,
		       skb_dst(skb)->output);
}
EXPORT_SYMBOL(__ip_local_out);

int ip_local_out(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	int err = __ip_local_out(net, sk, skb);

	if (err == 1)
		err = skb_dst(skb)->output(net, sk, skb);
	return err;
}
EXPORT_SYMBOL(ip_local_out);

static int ip_finish_output2(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	struct dst_entry *dst = skb_dst(skb);
	struct rtable *rt = (struct rtable *)dst;
	struct net_device *dev = dst->dev;
	unsigned int hh_len = ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16;
	struct neighbour *neigh;
	__be32 nexthop;

	if (rt->rt_type == RTN_MULTICAST)
		IP_UPD_PO_STATS(net, IPSTATS_MIB_OUTMCAST, skb->len);
	else if (rt->rt_type == RTN_BROADCAST)
		IP_UPD_PO_STATS(net, IPSTATS_MIB_OUTBCAST, skb->len);

	if (skb_headroom(skb) < hh_len && dev->header_ops) {
		struct sk_buff *skb2 = skb_realloc_headroom(skb, hh_len);

		if (!skb2) {
			kfree_skb(skb);
			return -ENOMEM;
		}
		if (skb->sk)
			skb_set_owner_w(skb2, skb->sk);
		consume_skb(skb);
		skb = skb2;
	}

	if (dst->lwtstate && (dst->lwtstate->flags & LWTUNNEL_STATE_XMIT_REDIRECT)) {
		int res = lwtunnel_xmit(skb);

		if (res < 0 || res == LWTUNNEL_XMIT_DONE)
			return res;
	}

	rcu_read_lock_bh();
	nexthop = rt_nexthop(rt, ip_hdr(skb)->daddr);
	neigh = __ipv4_neigh_lookup_noref(dev, nexthop);
	if (!neigh)
		neigh = __neigh_create(&arp_tbl, &nexthop, dev, false);
	if (!IS_ERR_OR_NULL(neigh)) {
		int res = dst_neigh_output(dst, neigh, skb);

		rcu_read_unlock_bh();
		return res;
	}
	rcu_read_unlock_bh();

	if (net_ratelimit())
		pr_debug("%s: No header cache and no neighbour!\n", __func__);
	kfree_skb(skb);
	return -EINVAL;
}

/* Software segmentation of a GSO packet too big for the path: each
 * segment then goes through fragmentation. */
static int ip_finish_output_gso(struct net *net, struct sock *sk, struct sk_buff *skb,
				unsigned int mtu)
{
	netdev_features_t features;
	struct sk_buff *segs;
	int ret = 0;

	if (skb_gso_validate_mtu(skb, mtu))
		return ip_finish_output2(net, sk, skb);

	features = netif_skb_features(skb);
	segs = __skb_gso_segment(skb, features & ~NETIF_F_GSO_MASK, true);
	if (IS_ERR_OR_NULL(segs)) {
		kfree_skb(skb);
		return -ENOMEM;
	}
	consume_skb(skb);
	do {
		struct sk_buff *nskb = segs->next;
		int err;

		segs->next = nullptr;
		err = ip_fragment(net, sk, segs, mtu, ip_finish_output2);
		if (err && !ret)
			ret = err;
		segs = nskb;
	} while (segs);
	return ret;
}

/* The MTU a packet must fit: the device's for sockets that ignore the
 * path MTU and for forwarded packets when the namespace says so. */
unsigned int ip_skb_dst_mtu(struct net *net, struct sock *sk, const struct sk_buff *skb)
{
	const struct dst_entry *dst = skb_dst(skb);
	unsigned int dev_mtu = dst->dev->mtu < 65535 ? dst->dev->mtu : 65535;

	if (sk && sk_fullsock(sk) && inet_sk(sk)->pmtudisc >= IP_PMTUDISC_PROBE)
		return dev_mtu;
	if (!sk || !sk_fullsock(sk)) {
		if ((IPCB(skb)->flags & IPSKB_FORWARDED) && !net->ipv4.sysctl_ip_fwd_use_pmtu &&
		    !ip_dst_mtu_locked(dst))
			return dev_mtu;
	}
	return ip_dst_mtu(dst);
}

static int ip_finish_output(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	unsigned int mtu;

	if (skb_dst(skb)->xfrm) {
		IPCB(skb)->flags |= IPSKB_REROUTED;
		return skb_dst(skb)->output(net, sk, skb);
	}
	mtu = ip_skb_dst_mtu(net, sk, skb);
	if (skb_is_gso(skb))
		return ip_finish_output_gso(net, sk, skb, mtu);
	if (skb->len > mtu || (IPCB(skb)->flags & IPSKB_FRAG_PMTU))
		return ip_fragment(net, sk, skb, mtu, ip_finish_output2);
	return ip_finish_output2(net, sk, skb);
}

static int ip_post_routing(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	if (IPCB(skb)->flags & IPSKB_REROUTED)
		return ip_finish_output(net, sk, skb);
	return NF_HOOK(NFPROTO_IPV4, NF_INET_POST_ROUTING, net, sk, skb, nullptr, skb->dev,
		       ip_finish_output);
}

int ip_output(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	struct net_device *dev = skb_dst(skb)->dev;

	IP_UPD_PO_STATS(net, IPSTATS_MIB_OUT, skb->len);
	skb->dev = dev;
	skb->protocol = htons(ETH_P_IP);
	return ip_post_routing(net, sk, skb);
}
EXPORT_SYMBOL(ip_output);

/* A copy for the local listeners, through POST_ROUTING to the loop-back
 * transmit. */
static void ip_mc_loop_copy(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	struct sk_buff *copy = skb_clone(skb, GFP_ATOMIC);

	if (copy)
		NF_HOOK(NFPROTO_IPV4, NF_INET_POST_ROUTING, net, sk, copy, nullptr, copy->dev,
			dev_loopback_xmit);
}

int ip_mc_output(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	struct rtable *rt = skb_rtable(skb);
	struct net_device *dev = rt->dst.dev;

	IP_UPD_PO_STATS(net, IPSTATS_MIB_OUT, skb->len);
	skb->dev = dev;
	skb->protocol = htons(ETH_P_IP);

	if (rt->rt_flags & RT_FLAG_MULTICAST) {
		if ((!sk || sk_mc_loop(sk)) &&
		    ((rt->rt_flags & RT_FLAG_LOCAL) || !(IPCB(skb)->flags & IPSKB_FORWARDED)))
			ip_mc_loop_copy(net, sk, skb);
		/* TTL 0 reaches the local listeners only. */
		if (ip_hdr(skb)->ttl == 0) {
			kfree_skb(skb);
			return 0;
		}
	}
	if (rt->rt_flags & RT_FLAG_BROADCAST)
		ip_mc_loop_copy(net, sk, skb);
	return ip_post_routing(net, sk, skb);
}
EXPORT_SYMBOL(ip_mc_output);

/* The identifier of a sent header: the socket's own counter for DF
 * packets of a connected socket, else the shared generator. */
static void ip_select_ident_segs(struct net *net, struct sk_buff *skb, struct sock *sk, int segs)
{
	struct iphdr *iph = ip_hdr(skb);

	if ((iph->frag_off & htons(IP_DF)) && !skb->ignore_df) {
		if (sk && inet_sk(sk)->inet_daddr) {
			iph->id = htons(inet_sk(sk)->inet_id);
			inet_sk(sk)->inet_id = (u16)(inet_sk(sk)->inet_id + segs);
		} else {
			iph->id = 0;
		}
	} else {
		__ip_select_ident(net, iph, segs);
	}
}

int ip_build_and_send_pkt(struct sk_buff *skb, const struct sock *sk, __be32 saddr, __be32 daddr,
			  struct ip_options_rcu *opt)
{
	struct inet_sock *inet = inet_sk(sk);
	struct rtable *rt = skb_rtable(skb);
	struct net *net = sock_net(sk);
	unsigned int optlen = opt ? opt->opt.optlen : 0;
	struct iphdr *iph;

	skb_push(skb, sizeof(struct iphdr) + optlen);
	skb_reset_network_header(skb);
	iph = ip_hdr(skb);
	iph->version = 4;
	iph->ihl = 5;
	iph->tos = inet->tos;
	iph->ttl = (u8)ip_select_ttl(inet, &rt->dst);
	iph->daddr = (opt && opt->opt.srr) ? opt->opt.faddr : daddr;
	iph->saddr = saddr;
	iph->protocol = (u8)sk->sk_protocol;
	if (ip_dont_fragment(sk, &rt->dst)) {
		iph->frag_off = htons(IP_DF);
		iph->id = 0;
	} else {
		iph->frag_off = 0;
		__ip_select_ident(net, iph, 1);
	}
	if (optlen) {
		iph->ihl = (u8)(iph->ihl + optlen / 4);
		ip_options_build(skb, &opt->opt, daddr, rt, 0);
	}
	skb->priority = sk->sk_priority;
	skb->mark = sk->sk_mark;
	return ip_local_out(net, skb->sk, skb);
}
EXPORT_SYMBOL(ip_build_and_send_pkt);

int ip_queue_xmit(struct sock *sk, struct sk_buff *skb, struct flowi *fl)
{
	struct inet_sock *inet = inet_sk(sk);
	struct net *net = sock_net(sk);
	struct ip_options_rcu *inet_opt;
	struct flowi4 *fl4;
	struct rtable *rt;
	struct iphdr *iph;
	unsigned int optlen;
	int segs;

	rcu_read_lock();
	inet_opt = rcu_dereference(inet->inet_opt);
	fl4 = &fl->u.ip4;
	rt = skb_rtable(skb);
	if (rt)
		goto packet_routed;

	rt = (struct rtable *)__sk_dst_check(sk, 0);
	if (!rt) {
		__be32 daddr = inet->inet_daddr;

		if (inet_opt && inet_opt->opt.srr)
			daddr = inet_opt->opt.faddr;
		ip4_datagram_flow(fl4, sk, sk->sk_bound_dev_if, daddr, inet->inet_saddr,
				  inet->inet_dport, inet->inet_sport);
		rt = ip_route_output_flow(net, fl4, sk);
		if (IS_ERR(rt))
			goto no_route;
		sk_setup_caps(sk, &rt->dst);
	}
	skb_dst_set_noref_raw(skb, (unsigned long)&rt->dst | SKB_DST_NOREF);

packet_routed:
	if (inet_opt && inet_opt->opt.is_strictroute && rt->rt_uses_gateway)
		goto no_route;

	optlen = inet_opt ? inet_opt->opt.optlen : 0;
	skb_push(skb, sizeof(struct iphdr) + optlen);
	skb_reset_network_header(skb);
	iph = ip_hdr(skb);
	iph->version = 4;
	iph->ihl = 5;
	iph->tos = inet->tos;
	iph->frag_off = (ip_dont_fragment(sk, &rt->dst) && !skb->ignore_df) ? htons(IP_DF) : 0;
	iph->ttl = (u8)ip_select_ttl(inet, &rt->dst);
	iph->protocol = (u8)sk->sk_protocol;
	iph->saddr = fl4->saddr;
	iph->daddr = fl4->daddr;
	if (optlen) {
		iph->ihl = (u8)(iph->ihl + optlen / 4);
		ip_options_build(skb, &inet_opt->opt, inet->inet_daddr, rt, 0);
	}
	segs = skb_shinfo(skb)->gso_segs ? skb_shinfo(skb)->gso_segs : 1;
	ip_select_ident_segs(net, skb, sk, segs);

	skb->priority = sk->sk_priority;
	skb->mark = sk->sk_mark;
	{
		int res = ip_local_out(net, sk, skb);

		rcu_read_unlock();
		return res;
	}

no_route:
	rcu_read_unlock();
	IP_INC_STATS(net, IPSTATS_MIB_OUTNOROUTES);
	kfree_skb(skb);
	return -EHOSTUNREACH;
}
EXPORT_SYMBOL(ip_queue_xmit);

KOVRA_END_DECLS
