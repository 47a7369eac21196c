/* IPv4 receive: every IPv4 packet a device hands up is checked here,
 * routed by its input route, and (when it is for this host) given to raw
 * sockets and to the handler of its IP protocol.  Runs in the receive
 * softirq under RCU; counters are the namespace's per-CPU IP counters. */
#include <kovra/ip.h>
#include <kovra/icmp.h>
#include <kovra/protocol.h>
#include <kovra/route.h>
#include <kovra/raw.h>
#include <kovra/xfrm.h>
#include <kovra/netdevice.h>
#include <kovra/netfilter.h>
#include <kovra/net_namespace.h>
#include <kovra/inetdevice.h>
#include <kovra/inet_sock.h>
#include <kovra/nf_conntrack.h>
#include <kovra/net_utils.h>
#include <kovra/snmp.h>
#include <kovra/sock.h>
#include <kovra/export.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/l3mdev.h>

KOVRA_BEGIN_DECLS

struct ip_ra_chain __rcu *ip_ra_chain;

/* Connection-tracking and bridge references end where the packet passed
 * the inbound policy check. */
static void ip_drop_nf_refs(struct sk_buff *skb)
{
	nf_conntrack_put(skb->nfct);
	skb->nfct = nullptr;
	nf_bridge_put(skb->nf_bridge);
	skb->nf_bridge = nullptr;
}

bool ip_call_ra_chain(struct sk_buff *skb)
{
	struct ip_ra_chain *ra;
	u8 protocol = ip_hdr(skb)->protocol;
	struct sock *last = nullptr;
	struct net_device *dev = skb->dev;
	struct net *net = dev_net(dev);

	for (ra = rcu_dereference(ip_ra_chain); ra; ra = rcu_dereference(ra->next)) {
		struct sock *sk = ra->sk;

		if (!sk || sk->sk_num != protocol ||
		    (sk->sk_bound_dev_if && sk->sk_bound_dev_if != dev->ifindex) ||
		    !net_eq(sock_net(sk), net))
			continue;
		if (ip_is_fragment(ip_hdr(skb)) && ip_defrag(net, skb, IP_DEFRAG_CALL_RA_CHAIN))
			return true;
		if (last) {
			struct sk_buff *skb2 = skb_clone(skb, GFP_ATOMIC);

			if (skb2)
				raw_rcv(last, skb2);
		}
		last = sk;
	}
	if (last) {
		raw_rcv(last, skb);
		return true;
	}
	return false;
}
EXPORT_SYMBOL(ip_call_ra_chain);

/* The inbound IPsec policy check of a delivered packet: quick when the
 * namespace has no inbound policies and the packet no security path. */
static bool ip_policy_ok(struct sk_buff *skb)
{
	struct dst_entry *dst = skb_dst(skb);

	if (dst && (dst->flags & DST_FLAG_NO_POLICY))
		return true;
	return xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb);
}

static int ip_local_deliver_finish(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	__skb_pull(skb, (unsigned int)(skb_transport_header(skb) - skb_network_header(skb)));

	rcu_read_lock();
	{
		int protocol = ip_hdr(skb)->protocol;
		const struct net_protocol *ipprot;
		bool raw;

	resubmit:
		raw = raw_local_deliver(skb, protocol);
		ipprot = rcu_dereference(inet_protos[protocol]);
		if (ipprot) {
			int ret;

			if (!ipprot->no_policy) {
				if (!ip_policy_ok(skb)) {
					kfree_skb(skb);
					goto out;
				}
				ip_drop_nf_refs(skb);
			}
			ret = ipprot->handler(skb);
			if (ret < 0) {
				protocol = -ret;
				goto resubmit;
			}
			__IP_INC_STATS(net, IPSTATS_MIB_INDELIVERS);
		} else if (raw) {
			__IP_INC_STATS(net, IPSTATS_MIB_INDELIVERS);
			consume_skb(skb);
		} else {
			if (ip_policy_ok(skb)) {
				__IP_INC_STATS(net, IPSTATS_MIB_INUNKNOWNPROTOS);
				icmp_send(skb, ICMP_DEST_UNREACH, ICMP_PROT_UNREACH, 0);
			}
			kfree_skb(skb);
		}
	}
out:
	rcu_read_unlock();
	return 0;
}

int ip_local_deliver(struct sk_buff *skb)
{
	struct net *net = dev_net(skb->dev);

	if (ip_is_fragment(ip_hdr(skb))) {
		if (ip_defrag(net, skb, IP_DEFRAG_LOCAL_DELIVER))
			return 0;
	}
	return NF_HOOK(NFPROTO_IPV4, NF_INET_LOCAL_IN, net, nullptr, skb, skb->dev, nullptr,
		       ip_local_deliver_finish);
}
EXPORT_SYMBOL(ip_local_deliver);

/* Options of a received header: parsed into the control block, and a
 * source route either refused by the device's settings or followed. */
static bool ip_rcv_options(struct sk_buff *skb)
{
	struct ip_options *opt;
	const struct iphdr *iph;
	struct net_device *dev = skb->dev;

	if (skb_cow(skb, skb_headroom(skb))) {
		__IP_INC_STATS(dev_net(dev), IPSTATS_MIB_INDISCARDS);
		return true;
	}
	iph = ip_hdr(skb);
	opt = &IPCB(skb)->opt;
	opt->optlen = (unsigned char)(iph->ihl * 4 - sizeof(struct iphdr));
	if (ip_options_compile(dev_net(dev), opt, skb)) {
		__IP_INC_STATS(dev_net(dev), IPSTATS_MIB_INHDRERRORS);
		return true;
	}
	if (opt->srr) {
		struct in_device *in_dev = __in_dev_get_rcu(dev);

		if (in_dev && !IN_DEV_ANDCONF(in_dev, ACCEPT_SOURCE_ROUTE)) {
			if (IN_DEV_ORCONF(in_dev, LOG_MARTIANS) && net_ratelimit())
				pr_info("IPv4: source route option %pI4 -> %pI4\n", &iph->saddr,
					&iph->daddr);
			return true;
		}
		if (ip_options_rcv_srr(skb))
			return true;
	}
	return false;
}

/* The L3 master's receive operation of dev (its own or its master's). */
static struct sk_buff *ip_l3mdev_rcv(struct sk_buff *skb, bool *consumed)
{
	struct net_device *dev = skb->dev, *master = nullptr;
	const struct l3mdev_ops *ops;

	*consumed = false;
	if (dev->priv_flags & IFF_L3MDEV_MASTER)
		master = dev;
	else if (dev->priv_flags & IFF_L3MDEV_SLAVE)
		master = netdev_master_upper_dev_get_rcu(dev);
	if (!master || !(master->priv_flags & IFF_L3MDEV_MASTER))
		return skb;
	ops = (const struct l3mdev_ops *)master->l3mdev_ops;
	if (!ops || !ops->l3mdev_l3_rcv)
		return skb;
	skb = ops->l3mdev_l3_rcv(master, skb, AF_INET);
	*consumed = !skb;
	return skb;
}

static int ip_rcv_finish(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	const struct iphdr *iph = ip_hdr(skb);
	struct net_device *dev = skb->dev;
	struct rtable *rt;
	bool consumed;

	skb = ip_l3mdev_rcv(skb, &consumed);
	if (consumed)
		return NET_RX_SUCCESS;
	iph = ip_hdr(skb);

	if (net->ipv4.sysctl_ip_early_demux && !skb_dst(skb) && !skb->sk && !ip_is_fragment(iph)) {
		const struct net_protocol *ipprot = rcu_dereference(inet_protos[iph->protocol]);

		if (ipprot && ipprot->early_demux) {
			ipprot->early_demux(skb);
			iph = ip_hdr(skb);
		}
	}

	if (!skb_dst(skb) || (skb_dst(skb)->flags & DST_FLAG_METADATA)) {
		int err = ip_route_input_noref(skb, iph->daddr, iph->saddr, iph->tos, dev);

		if (err) {
			if (err == -EXDEV)
				__NET_INC_STATS(net, KOVRA_MIB_IPRPFILTER);
			goto drop;
		}
	}

	if (skb_dst(skb)->tclassid && ip_rt_acct) {
		struct ip_rt_acct *st = this_cpu_ptr(ip_rt_acct);
		u32 idx = skb_dst(skb)->tclassid;

		st[idx & 0xFF].o_packets++;
		st[idx & 0xFF].o_bytes += skb->len;
		st[(idx >> 16) & 0xFF].i_packets++;
		st[(idx >> 16) & 0xFF].i_bytes += skb->len;
	}

	if (iph->ihl > 5 && ip_rcv_options(skb))
		goto drop;

	rt = skb_rtable(skb);
	if (rt->rt_type == RTN_MULTICAST) {
		__IP_UPD_PO_STATS(net, IPSTATS_MIB_INMCAST, skb->len);
	} else if (rt->rt_type == RTN_BROADCAST) {
		__IP_UPD_PO_STATS(net, IPSTATS_MIB_INBCAST, skb->len);
	} else if (skb->pkt_type == PACKET_BROADCAST || skb->pkt_type == PACKET_MULTICAST) {
		struct in_device *in_dev = __in_dev_get_rcu(dev);

		if (in_dev && IN_DEV_ORCONF(in_dev, DROP_UNICAST_IN_L2_MULTICAST))
			goto drop;
	}
	return skb_dst(skb)->input(skb);

drop:
	kfree_skb(skb);
	return NET_RX_DROP;
}

int ip_rcv(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt,
	   struct net_device *orig_dev)
{
	const struct iphdr *iph;
	struct net *net;
	u32 len;

	if (skb->pkt_type == PACKET_OTHERHOST)
		goto drop;

	net = dev_net(dev);
	__IP_UPD_PO_STATS(net, IPSTATS_MIB_IN, skb->len);

	skb = skb_share_check(skb, GFP_ATOMIC);
	if (!skb) {
		__IP_INC_STATS(net, IPSTATS_MIB_INDISCARDS);
		goto out;
	}

	if (!pskb_may_pull(skb, sizeof(struct iphdr)))
		goto inhdr_error;
	iph = ip_hdr(skb);
	if (iph->ihl < 5 || iph->version != 4)
		goto inhdr_error;

	__IP_ADD_STATS(net, IPSTATS_MIB_NOECTPKTS + (iph->tos & 3),
		       skb_shinfo(skb)->gso_segs > 1 ? skb_shinfo(skb)->gso_segs : 1);

	if (!pskb_may_pull(skb, iph->ihl * 4))
		goto inhdr_error;
	iph = ip_hdr(skb);
	if (ip_compute_csum(iph, iph->ihl * 4))
		goto csum_error;

	len = ntohs(iph->tot_len);
	if (skb->len < len) {
		__IP_INC_STATS(net, IPSTATS_MIB_INTRUNCATEDPKTS);
		goto drop;
	} else if (len < (u32)iph->ihl * 4) {
		goto inhdr_error;
	}

	if (skb->len > len && skb->ip_summed == CHECKSUM_COMPLETE)
		skb->ip_summed = CHECKSUM_NONE;
	if (pskb_trim_rcsum(skb, len)) {
		__IP_INC_STATS(net, IPSTATS_MIB_INDISCARDS);
		goto drop;
	}

	/* Trimming may have moved the header. */
	iph = ip_hdr(skb);
	skb->transport_header = (u16)(skb->network_header + iph->ihl * 4);
	memset(IPCB(skb), 0, sizeof(struct inet_skb_parm));
	IPCB(skb)->iif = skb->skb_iif;
	skb_orphan(skb);

	return NF_HOOK(NFPROTO_IPV4, NF_INET_PRE_ROUTING, net, nullptr, skb, dev, nullptr,
		       ip_rcv_finish);

csum_error:
	__IP_INC_STATS(net, IPSTATS_MIB_CSUMERRORS);
inhdr_error:
	__IP_INC_STATS(net, IPSTATS_MIB_INHDRERRORS);
drop:
	kfree_skb(skb);
out:
	return NET_RX_DROP;
}

KOVRA_END_DECLS
