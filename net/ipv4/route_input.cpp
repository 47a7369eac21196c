/* Input routes: every IPv4 packet a device receives is classified here by
 * destination and source (multicast, broadcast, local, forwarded,
 * unreachable or martian), its source is checked against the forwarding
 * tables (reverse-path filtering), and it gets an input route: a cached
 * one from its next hop when there is a valid one, else a new one.  ARP
 * asks the same questions for its proxy decisions with packets that are
 * not IPv4, which is why some rules look at the packet's protocol. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/hexdump.h>
#include <kovra/jhash.h>
#include <kovra/jiffies.h>
#include <kovra/rcupdate.h>
#include <kovra/skbuff.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/net_utils.h>
#include <kovra/inetdevice.h>
#include <kovra/in.h>
#include <kovra/ip.h>
#include <kovra/icmp.h>
#include <kovra/igmp.h>
#include <kovra/mroute.h>
#include <kovra/snmp.h>
#include <kovra/inetpeer.h>
#include <kovra/l3mdev.h>
#include <kovra/loopback.h>
#include <kovra/lwtunnel.h>
#include <kovra/dst_metadata.h>
#include <kovra/ip_fib.h>
#include <kovra/route.h>
#include <uapi/kovra/if_ether.h>

KOVRA_BEGIN_DECLS

/* One ICMP unreachable per second and source, in bursts of five. */
int ip_rt_error_cost = HZ;
int ip_rt_error_burst = 5 * HZ;

/* Attaching a route to a packet. */

static void input_dst_drop(struct sk_buff *skb)
{
	unsigned long refdst = skb->_skb_refdst;

	if (refdst && !(refdst & SKB_DST_NOREF))
		dst_release((struct dst_entry *)(refdst & SKB_DST_PTRMASK));
	skb->_skb_refdst = 0;
}

/* A cached route, without a reference: valid inside the caller's RCU
 * section only. */
static void input_dst_set_noref(struct sk_buff *skb, struct rtable *rt)
{
	skb->_skb_refdst = (unsigned long)&rt->dst | SKB_DST_NOREF;
}

/* len bytes at offset, from the linear part or copied into buffer; null
 * when the packet is shorter. */
static void *input_header_pointer(const struct sk_buff *skb, int offset, int len, void *buffer)
{
	if (offset >= 0 && (unsigned int)(offset + len) <= skb_headlen(skb))
		return skb->data + offset;
	if (skb_copy_bits(skb, offset, buffer, len) < 0)
		return nullptr;
	return buffer;
}

static bool rt_cache_valid(const struct rtable *rt)
{
	return rt && rt->dst.obsolete == DST_OBS_CHECK &&
	       rt->rt_genid == dev_net(rt->dst.dev)->ipv4.rt_genid.read();
}

static bool input_is_ipv4(const struct sk_buff *skb)
{
	return skb->protocol == htons(ETH_P_IP);
}

/* The device's L3 master (itself when it is one), or null. */
static struct net_device *input_l3mdev_master(struct net_device *dev)
{
	if (dev->priv_flags & IFF_L3MDEV_MASTER)
		return dev;
	if (dev->priv_flags & IFF_L3MDEV_SLAVE) {
		struct net_device *master = netdev_master_upper_dev_get_rcu(dev);

		if (master && (master->priv_flags & IFF_L3MDEV_MASTER))
			return master;
	}
	return nullptr;
}

int ip_rt_bug(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	pr_debug("IPv4: %s: %pI4 -> %pI4, %s\n", __func__, &ip_hdr(skb)->saddr,
		 &ip_hdr(skb)->daddr, skb->dev ? skb->dev->name : "?");
	kfree_skb(skb);
	WARN_ON(1);
	return 0;
}

/* Source validation. */

static int fib_validate_source_last_resort(int rpf, u32 *itag)
{
	if (rpf)
		return -EXDEV;
	*itag = 0;
	return 0;
}

static int __fib_validate_source(struct sk_buff *skb, __be32 src, __be32 dst, u8 tos, int oif,
				 struct net_device *dev, int rpf, struct in_device *idev,
				 u32 *itag)
{
	struct net *net = dev_net(dev);
	struct net_device *master;
	struct flowi4 fl4;
	struct fib_result res;
	int no_addr, ret, i;
	bool dev_match;

	memset(&fl4, 0, sizeof(fl4));
	fl4.flowi4_oif = 0;
	master = input_l3mdev_master(dev);
	fl4.flowi4_iif = master ? master->ifindex : oif;
	if (!fl4.flowi4_iif)
		fl4.flowi4_iif = LOOPBACK_IFINDEX;
	fl4.daddr = src;
	fl4.saddr = dst;
	fl4.flowi4_tos = tos;
	fl4.flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4.flowi4_tun_key.tun_id = 0;
	fl4.flowi4_flags = 0;
	fl4.flowi4_mark = IN_DEV_SRC_VMARK(idev) ? skb->mark : 0;

	no_addr = idev->ifa_list == nullptr;

	if (fib_lookup(net, &fl4, &res, 0))
		return fib_validate_source_last_resort(rpf, itag);
	if (res.type != RTN_UNICAST &&
	    (res.type != RTN_LOCAL || !IN_DEV_ACCEPT_LOCAL(idev)))
		return -EINVAL;
	if (!rpf && !net->ipv4.fib_num_tclassid_users &&
	    (dev->ifindex != oif || !IN_DEV_TX_REDIRECTS(idev)))
		return fib_validate_source_last_resort(rpf, itag);

	*itag = FIB_RES_NH(res).nh_tclassid << 16;
	if (!*itag)
		*itag = res.tclassid << 16;
	*itag |= res.tclassid >> 16;

	dev_match = false;
	for (i = 0; i < res.fi->fib_nhs; i++) {
		struct fib_nh *nh = &res.fi->fib_nh[i];
		struct net_device *nh_dev = nh->nh_dev;

		if (nh_dev == dev ||
		    (nh_dev && l3mdev_master_ifindex_rcu(nh_dev) == dev->ifindex)) {
			dev_match = true;
			break;
		}
	}
	if (dev_match)
		return FIB_RES_NH(res).nh_scope >= RT_SCOPE_HOST;

	if (no_addr)
		return fib_validate_source_last_resort(rpf, itag);
	if (rpf == 1)
		return -EXDEV;

	/* Loose mode: any route to the source through this device. */
	fl4.flowi4_oif = dev->ifindex;
	ret = 0;
	if (fib_lookup(net, &fl4, &res, FIB_LOOKUP_F_IGNORE_LINKSTATE) == 0) {
		if (res.type == RTN_UNICAST)
			ret = FIB_RES_NH(res).nh_scope >= RT_SCOPE_HOST;
	}
	return ret;
}

int fib_validate_source(struct sk_buff *skb, __be32 src, __be32 dst, u8 tos, int oif,
			struct net_device *dev, struct in_device *idev, u32 *itag)
{
	int r = skb->sp ? 0 : IN_DEV_RPFILTER(idev);

	if (!r && !dev_net(dev)->ipv4.fib_num_tclassid_users && IN_DEV_ACCEPT_LOCAL(idev) &&
	    (dev->ifindex != oif || !IN_DEV_TX_REDIRECTS(idev))) {
		*itag = 0;
		return 0;
	}
	return __fib_validate_source(skb, src, dst, tos, oif, dev, r, idev, itag);
}

/* Martians. */

static void ip_handle_martian_dst(struct net_device *dev, struct in_device *in_dev,
				  __be32 daddr, __be32 saddr)
{
	RT_CACHE_STAT_INC(in_martian_dst);
	if (IN_DEV_LOG_MARTIANS(in_dev) && net_ratelimit())
		pr_warn("IPv4: martian destination %pI4 from %pI4, dev %s\n", &daddr, &saddr,
			dev->name);
}

void ip_handle_martian_source(struct net_device *dev, struct in_device *in_dev,
			      struct sk_buff *skb, __be32 daddr, __be32 saddr)
{
	RT_CACHE_STAT_INC(in_martian_src);
	if (IN_DEV_LOG_MARTIANS(in_dev) && net_ratelimit()) {
		pr_warn("IPv4: martian source %pI4 from %pI4, on dev %s\n", &daddr, &saddr,
			dev->name);
		if (dev->hard_header_len && skb_mac_header_was_set(skb))
			print_hex_dump(KERN_WARNING, "ll header: ", DUMP_PREFIX_OFFSET, 16, 1,
				       skb_mac_header(skb), dev->hard_header_len, true);
	}
}

/* Multicast. */

int ip_mc_validate_source(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos,
			  struct net_device *dev, struct in_device *in_dev, u32 *itag)
{
	int err;

	if (!in_dev)
		return -EINVAL;
	if (ipv4_is_multicast(saddr) || ipv4_is_lbcast(saddr) || !input_is_ipv4(skb))
		return -EINVAL;
	if (ipv4_is_loopback(saddr) && !IN_DEV_ROUTE_LOCALNET(in_dev))
		return -EINVAL;
	if (ipv4_is_zeronet(saddr)) {
		if (!ipv4_is_local_multicast(daddr))
			return -EINVAL;
		*itag = 0;
		return 0;
	}
	err = fib_validate_source(skb, saddr, 0, tos, 0, dev, in_dev, itag);
	return err < 0 ? err : 0;
}

static int ip_route_input_mc(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos,
			     struct net_device *dev, int our)
{
	struct in_device *in_dev = __in_dev_get_rcu(dev);
	unsigned int flags = RT_FLAG_MULTICAST;
	struct rtable *rth;
	u32 itag = 0;
	int err;

	err = ip_mc_validate_source(skb, daddr, saddr, tos, dev, in_dev, &itag);
	if (err)
		return err;
	if (our)
		flags |= RT_FLAG_LOCAL;

	rth = rt_dst_alloc(dev_net(dev)->loopback_dev, flags, RTN_MULTICAST,
			   IN_DEV_NOPOLICY(in_dev), false, false);
	if (!rth)
		return -ENOBUFS;
	rth->dst.tclassid = itag;
	rth->dst.output = ip_rt_bug;
	rth->rt_is_input = 1;
	if (!ipv4_is_local_multicast(daddr) && IN_DEV_MFORWARD(in_dev))
		rth->dst.input = ip_mr_input;
	RT_CACHE_STAT_INC(in_slow_mc);
	skb_dst_set(skb, &rth->dst);
	return 0;
}

/* Forwarding routes. */

/* Multipath: an ICMP error follows the flow it reports on, hashed on the
 * embedded header's addresses in swapped order. */
static int ip_multipath_icmp_hash(struct sk_buff *skb)
{
	const struct iphdr *outer_iph = ip_hdr(skb);
	struct icmphdr _icmph, *icmph;
	struct iphdr _inner_iph, *inner_iph;
	u32 k[2];

	if (outer_iph->protocol != 1 /* ICMP */)
		goto standard_hash;
	if (outer_iph->frag_off & htons(IP_OFFSET))
		goto standard_hash;
	icmph = (struct icmphdr *)input_header_pointer(skb, outer_iph->ihl * 4, sizeof(_icmph),
						     &_icmph);
	if (!icmph)
		goto standard_hash;
	if (icmph->type != ICMP_DEST_UNREACH && icmph->type != ICMP_REDIRECT &&
	    icmph->type != ICMP_TIME_EXCEEDED && icmph->type != ICMP_PARAMETERPROB)
		goto standard_hash;
	inner_iph = (struct iphdr *)input_header_pointer(
		skb, outer_iph->ihl * 4 + sizeof(_icmph), sizeof(_inner_iph), &_inner_iph);
	if (!inner_iph)
		goto standard_hash;
	k[0] = inner_iph->daddr;
	k[1] = inner_iph->saddr;
	return (int)(jhash2(k, 2, fib_multipath_secret) >> 1);

standard_hash:
	k[0] = outer_iph->saddr;
	k[1] = outer_iph->daddr;
	return (int)(jhash2(k, 2, fib_multipath_secret) >> 1);
}

static int __mkroute_input(struct sk_buff *skb, const struct fib_result *res,
			   struct in_device *in_dev, __be32 daddr, __be32 saddr, u32 tos)
{
	struct fib_nh_exception *fnhe;
	struct rtable *rth;
	struct in_device *out_dev;
	bool do_cache;
	u32 itag = 0;
	int err;

	out_dev = __in_dev_get_rcu(FIB_RES_DEV(*res));
	if (!out_dev) {
		net_crit_ratelimited("IPv4: Bug in ip_route_input_slow(). Please report.\n");
		return -EINVAL;
	}

	err = fib_validate_source(skb, saddr, daddr, tos, FIB_RES_OIF(*res), in_dev->dev, in_dev,
				  &itag);
	if (err < 0) {
		ip_handle_martian_source(in_dev->dev, in_dev, skb, daddr, saddr);
		return err;
	}

	do_cache = res->fi && !itag;
	if (out_dev == in_dev && err && IN_DEV_TX_REDIRECTS(out_dev) && input_is_ipv4(skb) &&
	    (IN_DEV_SHARED_MEDIA(out_dev) ||
	     inet_addr_onlink(out_dev, saddr, FIB_RES_NH(*res).nh_gw)))
		IPCB(skb)->flags |= IPSKB_DOREDIRECT;

	/* An ARP proxy question answered on the link it came from is for
	 * private-VLAN proxying only. */
	if (!input_is_ipv4(skb) && out_dev == in_dev && !IN_DEV_PROXY_ARP_PVLAN(in_dev))
		return -EINVAL;

	fnhe = find_exception(&FIB_RES_NH(*res), daddr);
	if (do_cache) {
		if (fnhe) {
			rth = rcu_dereference(fnhe->fnhe_rth_input);
			if (rth && rth->dst.expires && time_after(jiffies, rth->dst.expires)) {
				ip_del_fnhe(&FIB_RES_NH(*res), daddr);
				fnhe = nullptr;
			} else {
				goto rt_cache;
			}
		}
		rth = rcu_dereference(FIB_RES_NH(*res).nh_rth_input);
rt_cache:
		if (rt_cache_valid(rth)) {
			input_dst_set_noref(skb, rth);
			return 0;
		}
	}

	rth = rt_dst_alloc(out_dev->dev, 0, res->type, IN_DEV_NOPOLICY(in_dev),
			   IN_DEV_NOXFRM(out_dev), do_cache);
	if (!rth)
		return -ENOBUFS;
	rth->rt_is_input = 1;
	if (res->table)
		rth->rt_table_id = res->table->tb_id;
	RT_CACHE_STAT_INC(in_slow_tot);
	rth->dst.input = ip_forward;
	rt_set_nexthop(rth, daddr, res, fnhe, res->fi, res->type, itag);
	if (rth->dst.lwtstate && (rth->dst.lwtstate->flags & LWTUNNEL_STATE_OUTPUT_REDIRECT)) {
		rth->dst.lwtstate->orig_output = rth->dst.output;
		rth->dst.output = lwtunnel_output;
	}
	if (rth->dst.lwtstate && (rth->dst.lwtstate->flags & LWTUNNEL_STATE_INPUT_REDIRECT)) {
		rth->dst.lwtstate->orig_input = rth->dst.input;
		rth->dst.input = lwtunnel_input;
	}
	skb_dst_set(skb, &rth->dst);
	return 0;
}

static int ip_mkroute_input(struct sk_buff *skb, struct fib_result *res,
			    struct in_device *in_dev, __be32 daddr, __be32 saddr, u32 tos)
{
	if (res->fi && res->fi->fib_nhs > 1)
		fib_select_multipath(res, ip_multipath_icmp_hash(skb));
	return __mkroute_input(skb, res, in_dev, daddr, saddr, tos);
}

/* The slow path. */

int ip_route_input_slow(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos,
			struct net_device *dev)
{
	struct in_device *in_dev = __in_dev_get_rcu(dev);
	struct net *net = dev_net(dev);
	struct dst_entry *old_dst;
	unsigned int flags = 0;
	struct fib_result res;
	struct flowi4 fl4;
	struct rtable *rth;
	struct net_device *dev_out;
	bool do_cache;
	__be64 tun_id = 0;
	u32 itag = 0;
	int err = -EINVAL;

	res.fi = nullptr;
	res.table = nullptr;
	res.type = RTN_UNSPEC;
	res.nh_sel = 0;

	if (!in_dev)
		return -EINVAL;

	old_dst = skb_dst(skb);
	if (old_dst && (old_dst->flags & DST_FLAG_METADATA)) {
		const struct ip_tunnel_info *info =
			&container_of(old_dst, struct metadata_dst, dst)->u.tun_info;

		if (!(info->mode & IP_TUNNEL_INFO_TX))
			tun_id = info->key.tun_id;
	}
	input_dst_drop(skb);

	if (ipv4_is_multicast(saddr) || ipv4_is_lbcast(saddr))
		goto martian_source;
	if (ipv4_is_lbcast(daddr) || (saddr == 0 && daddr == 0))
		goto brd_input;
	if (ipv4_is_zeronet(saddr))
		goto martian_source;
	if (ipv4_is_zeronet(daddr))
		goto martian_destination;
	if (ipv4_is_loopback(daddr)) {
		if (!IN_DEV_NET_ROUTE_LOCALNET(in_dev, net))
			goto martian_destination;
	} else if (ipv4_is_loopback(saddr)) {
		if (!IN_DEV_NET_ROUTE_LOCALNET(in_dev, net))
			goto martian_source;
	}

	memset(&fl4, 0, sizeof(fl4));
	fl4.flowi4_oif = 0;
	fl4.flowi4_iif = dev->ifindex;
	fl4.flowi4_mark = skb->mark;
	fl4.flowi4_tos = tos;
	fl4.flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4.flowi4_flags = 0;
	fl4.flowi4_tun_key.tun_id = tun_id;
	fl4.daddr = daddr;
	fl4.saddr = saddr;
	err = fib_lookup(net, &fl4, &res, 0);
	if (err != 0) {
		if (!IN_DEV_FORWARD(in_dev))
			err = -EHOSTUNREACH;
		goto no_route;
	}

	if (res.type == RTN_BROADCAST)
		goto brd_input;
	if (res.type == RTN_LOCAL) {
		err = fib_validate_source(skb, saddr, daddr, tos, 0, dev, in_dev, &itag);
		if (err < 0)
			goto martian_source;
		goto local_input;
	}
	if (!IN_DEV_FORWARD(in_dev)) {
		err = -EHOSTUNREACH;
		goto no_route;
	}
	if (res.type != RTN_UNICAST)
		goto martian_destination;

	return ip_mkroute_input(skb, &res, in_dev, daddr, saddr, tos);

brd_input:
	if (!input_is_ipv4(skb))
		return -EINVAL;
	if (!ipv4_is_zeronet(saddr)) {
		err = fib_validate_source(skb, saddr, 0, tos, 0, dev, in_dev, &itag);
		if (err < 0)
			goto martian_source;
	}
	flags |= RT_FLAG_BROADCAST;
	res.type = RTN_BROADCAST;
	RT_CACHE_STAT_INC(in_brd);

local_input:
	do_cache = false;
	if (res.fi) {
		if (!itag) {
			rth = rcu_dereference(FIB_RES_NH(res).nh_rth_input);
			if (rt_cache_valid(rth)) {
				input_dst_set_noref(skb, rth);
				return 0;
			}
			do_cache = true;
		}
	}

	dev_out = input_l3mdev_master(dev);
	if (!dev_out)
		dev_out = net->loopback_dev;
	rth = rt_dst_alloc(dev_out, flags | RT_FLAG_LOCAL, res.type, IN_DEV_NOPOLICY(in_dev),
			   false, do_cache);
	if (!rth)
		return -ENOBUFS;
	rth->dst.output = ip_rt_bug;
	rth->dst.tclassid = itag;
	rth->rt_is_input = 1;
	if (res.table)
		rth->rt_table_id = res.table->tb_id;
	RT_CACHE_STAT_INC(in_slow_tot);
	if (res.type == RTN_UNREACHABLE) {
		rth->dst.input = ip_error;
		rth->dst.error = -err;
		rth->rt_flags &= ~RT_FLAG_LOCAL;
	}
	if (do_cache) {
		if (!rt_cache_route(&FIB_RES_NH(res), rth)) {
			rth->dst.flags |= DST_FLAG_NO_CACHE;
			rt_add_uncached_list(rth);
		}
	}
	skb_dst_set(skb, &rth->dst);
	return 0;

no_route:
	RT_CACHE_STAT_INC(in_no_route);
	res.type = RTN_UNREACHABLE;
	res.fi = nullptr;
	res.table = nullptr;
	goto local_input;

martian_destination:
	ip_handle_martian_dst(dev, in_dev, daddr, saddr);
	return -EINVAL;

martian_source:
	ip_handle_martian_source(dev, in_dev, skb, daddr, saddr);
	return err;
}

static int ip_route_input_rcu(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos,
			      struct net_device *dev)
{
	if (ipv4_is_multicast(daddr)) {
		struct in_device *in_dev = __in_dev_get_rcu(dev);
		int our = 0;

		if (!in_dev)
			return -EINVAL;
		our = ip_check_mc_rcu(in_dev, daddr, saddr, ip_hdr(skb)->protocol);
		if (our || (!ipv4_is_local_multicast(daddr) && IN_DEV_MFORWARD(in_dev)))
			return ip_route_input_mc(skb, daddr, saddr, tos, dev, our);
		return -EINVAL;
	}
	return ip_route_input_slow(skb, daddr, saddr, tos, dev);
}

int ip_route_input_noref(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos,
			 struct net_device *dev)
{
	int err;

	rcu_read_lock();
	err = ip_route_input_rcu(skb, daddr, saddr, tos & IPTOS_RT_MASK, dev);
	rcu_read_unlock();
	return err;
}

/* The input function of unreachable routes: counted, and answered with a
 * destination unreachable within the per-source rate limit. */
int ip_error(struct sk_buff *skb)
{
	struct in_device *in_dev = __in_dev_get_rcu(skb->dev);
	struct rtable *rt = skb_rtable(skb);
	struct inet_peer *peer;
	unsigned long now;
	struct net *net;
	bool send;
	int code;

	if (!in_dev)
		goto out;

	net = dev_net(rt->dst.dev);
	if (!IN_DEV_FORWARD(in_dev)) {
		switch (rt->dst.error) {
		case EHOSTUNREACH:
			__IP_INC_STATS(net, IPSTATS_MIB_INADDRERRORS);
			break;
		case ENETUNREACH:
			__IP_INC_STATS(net, IPSTATS_MIB_INNOROUTES);
			break;
		}
		goto out;
	}

	switch (rt->dst.error) {
	case EHOSTUNREACH:
		code = ICMP_HOST_UNREACH;
		break;
	case ENETUNREACH:
		code = ICMP_NET_UNREACH;
		__IP_INC_STATS(net, IPSTATS_MIB_INNOROUTES);
		break;
	case EACCES:
		code = ICMP_PKT_FILTERED;
		break;
	default:
		goto out;
	}

	peer = inet_getpeer_v4(net->ipv4.peers, ip_hdr(skb)->saddr,
			       l3mdev_master_ifindex_rcu(skb->dev), 1);
	send = true;
	if (peer) {
		now = jiffies;
		peer->rate_tokens += now - peer->rate_last;
		if (peer->rate_tokens > (u32)ip_rt_error_burst)
			peer->rate_tokens = ip_rt_error_burst;
		peer->rate_last = now;
		if (peer->rate_tokens >= (u32)ip_rt_error_cost)
			peer->rate_tokens -= ip_rt_error_cost;
		else
			send = false;
		inet_putpeer(peer);
	}
	if (send)
		icmp_send(skb, ICMP_DEST_UNREACH, code, 0);

out:
	kfree_skb(skb);
	return 0;
}

KOVRA_END_DECLS
