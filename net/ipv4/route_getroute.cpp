/* Route queries: an RTM_GETROUTE request names a packet (addresses, tos,
 * interfaces, mark) and is answered with the route entry such a packet
 * would get, looked up the way the packet itself would be: on input when
 * an input interface is named, else on output. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/string.h>
#include <kovra/jiffies.h>
#include <kovra/bottom_half.h>
#include <kovra/skbuff.h>
#include <kovra/sock.h>
#include <kovra/netlink.h>
#include <kovra/rtnetlink.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/inetdevice.h>
#include <kovra/in.h>
#include <kovra/ip.h>
#include <kovra/ip_fib.h>
#include <kovra/route.h>
#include <kovra/mroute.h>
#include <uapi/kovra/if_ether.h>

KOVRA_BEGIN_DECLS

/* Room in front of the reply for the link-layer headers a dummy packet
 * could need, plus its IPv4 header. */
#define GETROUTE_HEADROOM	(176 + sizeof(struct iphdr))

int rt_fill_info(struct net *net, __be32 dst, __be32 src, u32 table_id, struct flowi4 *fl4,
		 struct sk_buff *skb, u32 portid, u32 seq)
{
	struct rtable *rt = skb_rtable(skb);
	unsigned long expires = 0;
	u32 metrics[RTAX_MAX];
	struct nlmsghdr *nlh;
	struct rtmsg *r;
	u32 error;

	nlh = nlmsg_put(skb, portid, seq, RTM_NEWROUTE, sizeof(*r), 0);
	if (!nlh)
		return -EMSGSIZE;

	r = (struct rtmsg *)nlmsg_data(nlh);
	r->rtm_family = AF_INET;
	r->rtm_dst_len = 32;
	r->rtm_src_len = 0;
	r->rtm_tos = fl4->flowi4_tos;
	r->rtm_table = table_id < 256 ? (unsigned char)table_id : (unsigned char)RT_TABLE_COMPAT;
	if (nla_put_u32(skb, RTA_TABLE, table_id))
		goto nla_put_failure;
	r->rtm_type = (unsigned char)rt->rt_type;
	r->rtm_scope = RT_SCOPE_UNIVERSE;
	r->rtm_protocol = RTPROT_UNSPEC;
	r->rtm_flags = (rt->rt_flags & ~0xFFFFu) | RTM_F_CLONED;
	if (rt->rt_flags & RT_FLAG_NOTIFY)
		r->rtm_flags |= RTM_F_NOTIFY;
	if (IPCB(skb)->flags & IPSKB_DOREDIRECT)
		r->rtm_flags |= RT_FLAG_DOREDIRECT;

	if (nla_put_u32(skb, RTA_DST, dst))
		goto nla_put_failure;
	if (src) {
		r->rtm_src_len = 32;
		if (nla_put_u32(skb, RTA_SRC, src))
			goto nla_put_failure;
	}
	if (rt->dst.dev && nla_put_u32(skb, RTA_OIF, (u32)rt->dst.dev->ifindex))
		goto nla_put_failure;
	if (rt->dst.tclassid && nla_put_u32(skb, RTA_FLOW, rt->dst.tclassid))
		goto nla_put_failure;
	if (!rt_is_input_route(rt) && fl4->saddr != src) {
		if (nla_put_u32(skb, RTA_PREFSRC, fl4->saddr))
			goto nla_put_failure;
	}
	if (rt->rt_uses_gateway && nla_put_u32(skb, RTA_GATEWAY, rt->rt_gateway))
		goto nla_put_failure;

	expires = rt->dst.expires;
	if (expires) {
		unsigned long now = jiffies;

		if (time_before(now, expires))
			expires -= now;
		else
			expires = 0;
	}

	memcpy(metrics, dst_metrics_ptr(&rt->dst), sizeof(metrics));
	/* A learned path MTU counts only while it has not expired. */
	if (rt->rt_pmtu && expires)
		metrics[RTAX_MTU - 1] = rt->rt_pmtu;
	if (rtnetlink_put_metrics(skb, metrics) < 0)
		goto nla_put_failure;

	if (fl4->flowi4_mark && nla_put_u32(skb, RTA_MARK, fl4->flowi4_mark))
		goto nla_put_failure;

	error = (u32)rt->dst.error;

	if (rt_is_input_route(rt)) {
		if (ipv4_is_multicast(dst) && !ipv4_is_local_multicast(dst) &&
		    IPV4_DEVCONF_ALL(net, MC_FORWARDING)) {
			int err = ipmr_get_route(net, skb, fl4->saddr, fl4->daddr, r, 0, portid);

			/* 0: multicast routing sends the answer itself. */
			if (err == 0)
				return 0;
			if (err < 0)
				goto nla_put_failure;
		} else if (nla_put_u32(skb, RTA_IIF, (u32)skb->dev->ifindex)) {
			goto nla_put_failure;
		}
	}

	if (rtnl_put_cacheinfo(skb, &rt->dst, 0, (long)expires, error) < 0)
		goto nla_put_failure;

	nlmsg_end(skb, nlh);
	return 0;

nla_put_failure:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

/* The input lookup of a query, as the receive path makes it: 0 with a
 * referenced route attached to skb, or an error. */
static int getroute_input(struct sk_buff *skb, __be32 dst, __be32 src, u8 tos,
			  struct net_device *dev)
{
	int err;

	local_bh_disable();
	rcu_read_lock();
	err = ip_route_input_noref(skb, dst, src, tos, dev);
	if (!err) {
		skb_dst_force(skb);
		if (!skb_dst(skb))
			err = -EINVAL;
	}
	rcu_read_unlock();
	local_bh_enable();
	return err;
}

int inet_rtm_getroute(struct sk_buff *in_skb, struct nlmsghdr *nlh)
{
	struct net *net = sock_net(in_skb->sk);
	struct nlattr *tb[RTA_MAX + 1];
	struct rtable *rt = nullptr;
	u32 table_id = RT_TABLE_MAIN;
	__be32 dst = 0, src = 0;
	struct flowi4 fl4;
	struct sk_buff *skb;
	struct rtmsg *rtm;
	struct iphdr *iph;
	u32 iif, mark;
	int err;

	err = nlmsg_parse(nlh, sizeof(*rtm), tb, RTA_MAX, rtm_ipv4_policy);
	if (err < 0)
		return err;
	rtm = (struct rtmsg *)nlmsg_data(nlh);

	skb = alloc_skb(NLMSG_GOODSIZE, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;

	/* A dummy IPv4 header at the start, so that the input path finds
	 * a header to read; the reply is written past it. */
	skb_reset_mac_header(skb);
	skb_reset_network_header(skb);
	iph = ip_hdr(skb);
	memset(iph, 0, sizeof(*iph));
	iph->protocol = IPPROTO_ICMP;
	skb_reserve(skb, GETROUTE_HEADROOM);

	src = tb[RTA_SRC] ? nla_get_u32(tb[RTA_SRC]) : 0;
	dst = tb[RTA_DST] ? nla_get_u32(tb[RTA_DST]) : 0;
	iif = tb[RTA_IIF] ? nla_get_u32(tb[RTA_IIF]) : 0;
	mark = tb[RTA_MARK] ? nla_get_u32(tb[RTA_MARK]) : 0;

	memset(&fl4, 0, sizeof(fl4));
	fl4.daddr = dst;
	fl4.saddr = src;
	fl4.flowi4_tos = rtm->rtm_tos;
	fl4.flowi4_oif = tb[RTA_OIF] ? (int)nla_get_u32(tb[RTA_OIF]) : 0;
	fl4.flowi4_mark = mark;

	if (iif) {
		struct net_device *dev = __dev_get_by_index(net, (int)iif);

		if (!dev) {
			err = -ENODEV;
			goto errout_free;
		}
		skb->protocol = htons(ETH_P_IP);
		skb->dev = dev;
		skb->mark = mark;
		err = getroute_input(skb, dst, src, rtm->rtm_tos, dev);
		rt = skb_rtable(skb);
		if (err == 0 && rt->dst.error)
			err = -rt->dst.error;
	} else {
		rt = ip_route_output_key(net, &fl4);
		err = 0;
		if (IS_ERR(rt))
			err = (int)PTR_ERR(rt);
		else
			skb_dst_set(skb, &rt->dst);
	}
	if (err)
		goto errout_free;

	if (rtm->rtm_flags & RTM_F_NOTIFY)
		rt->rt_flags |= RT_FLAG_NOTIFY;
	if (rtm->rtm_flags & RTM_F_LOOKUP_TABLE)
		table_id = rt->rt_table_id;

	err = rt_fill_info(net, dst, src, table_id, &fl4, skb, NETLINK_CB(in_skb).portid,
			   nlh->nlmsg_seq);
	if (err < 0)
		goto errout_free;

	return rtnl_unicast(skb, net, NETLINK_CB(in_skb).portid);

errout_free:
	kfree_skb(skb);
	return err;
}

KOVRA_END_DECLS
