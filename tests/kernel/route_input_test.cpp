/* Input routes on a test device ktri0 carrying 10.77.0.1/24, with
 * 10.99.0.0/24 routed out of a second one (ktri9, 10.98.0.1/24): local,
 * broadcast, martian, reverse-path and forwarding decisions as a table of
 * received packets. */
#include <kovra/kselftest.h>
#include "kt_in_task.h"
#include "kt_netdev.h"
#include <kovra/inetdevice.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/rtnetlink.h>
#include <kovra/netlink.h>
#include <kovra/skbuff.h>
#include <kovra/in.h>
#include <kovra/ip.h>
#include <kovra/ip_fib.h>
#include <kovra/route.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/percpu.h>
#include <kovra/cpumask.h>
#include <kovra/uaccess.h>
#include <uapi/kovra/if.h>
#include <uapi/kovra/if_ether.h>
#include <uapi/kovra/sockios.h>

KOVRA_BEGIN_DECLS

static __be32 ri_a4(u8 a, u8 b, u8 c, u8 d)
{
	return htonl(((u32)a << 24) | ((u32)b << 16) | ((u32)c << 8) | d);
}

/* 10.99.0.0/24 through oif (add or delete). */
static int ri_far_route(bool add, int oif)
{
	return kt_netdev_route4(add, ri_a4(10, 99, 0, 0), 24, oif, 0);
}

/* A received IPv4 (or, with arp set, ARP) packet with these addresses. */
static struct sk_buff *ri_packet(struct net_device *dev, __be32 daddr, __be32 saddr, bool arp)
{
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	struct iphdr *iph;

	if (!skb)
		return nullptr;
	skb_reserve(skb, 16);
	skb_reset_network_header(skb);
	iph = (struct iphdr *)skb_put(skb, sizeof(*iph));
	memset(iph, 0, sizeof(*iph));
	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = 64;
	iph->protocol = 17;
	iph->tot_len = htons(sizeof(*iph));
	iph->saddr = saddr;
	iph->daddr = daddr;
	skb->dev = dev;
	skb->protocol = htons(arp ? ETH_P_ARP : ETH_P_IP);
	return skb;
}

enum ri_route {
	RI_NONE,	/* refused: no route attached */
	RI_ANY,		/* past the martian checks: some input route */
	RI_LOCAL,	/* delivered here, on the loopback device */
	RI_BRD,		/* a broadcast delivered here */
	RI_ERROR,	/* an unreachable route answered by ip_error */
	RI_FORWARD,	/* forwarded out of ktri9 */
};

struct ri_case {
	const char *name;
	__be32 daddr, saddr;
	bool arp;		/* the packet is not IPv4 */
	int localnet;		/* route_localnet on the device */
	int rp_filter;		/* on the device ("all" stays 0) */
	int forwarding;		/* on the device */
	int err;
	enum ri_route route;
	int dst_error;		/* of an RI_ERROR route */
};

/* A check of one case of the table, naming the case. */
#define RI_EXPECT(cond) \
	kselftest_checkf(__kst_ctx, !!(cond), __FILE__, __LINE__, "%s: %s", c->name, #cond)

KT_TASK_TEST(route_input_decisions)
{
	struct net_device *dev = kt_netdev_alloc("ktri0", nullptr);
	struct net_device *far = kt_netdev_alloc("ktri9", nullptr);
	struct in_device *in_dev;
	int i;

	if (!KT_EXPECT(dev && far) || !KT_EXPECT_EQ(kt_netdev_register(dev), 0) ||
	    !KT_EXPECT_EQ(kt_netdev_register(far), 0))
		return;
	rtnl_lock();
	KT_EXPECT_EQ(dev_open(dev), 0);
	KT_EXPECT_EQ(dev_open(far), 0);
	rtnl_unlock();
	if (!KT_EXPECT_EQ(kt_netdev_addr_ioctl(SIOCSIFADDR, "ktri0", ri_a4(10, 77, 0, 1)), 0) ||
	    !KT_EXPECT_EQ(kt_netdev_addr_ioctl(SIOCSIFNETMASK, "ktri0", ri_a4(255, 255, 255, 0)), 0) ||
	    !KT_EXPECT_EQ(kt_netdev_addr_ioctl(SIOCSIFADDR, "ktri9", ri_a4(10, 98, 0, 1)), 0) ||
	    !KT_EXPECT_EQ(kt_netdev_addr_ioctl(SIOCSIFNETMASK, "ktri9", ri_a4(255, 255, 255, 0)), 0) ||
	    !KT_EXPECT_EQ(ri_far_route(true, far->ifindex), 0)) {
		kt_netdev_destroy(far);
		kt_netdev_destroy(dev);
		return;
	}
	in_dev = __in_dev_get_rtnl(dev);
	if (!KT_EXPECT(in_dev)) {
		ri_far_route(false, far->ifindex);
		kt_netdev_destroy(far);
		kt_netdev_destroy(dev);
		return;
	}

	const struct ri_case cases[] = {
		{ "local", ri_a4(10, 77, 0, 1), ri_a4(10, 77, 0, 2), false, 0, 0, 0, 0, RI_LOCAL, 0 },
		{ "subnet broadcast", ri_a4(10, 77, 0, 255), ri_a4(10, 77, 0, 2), false, 0, 0, 0, 0,
		  RI_BRD, 0 },
		{ "limited broadcast", 0xFFFFFFFF, 0, false, 0, 0, 0, 0, RI_BRD, 0 },
		{ "both zero", 0, 0, false, 0, 0, 0, 0, RI_BRD, 0 },
		{ "broadcast, not IPv4", 0xFFFFFFFF, ri_a4(10, 77, 0, 2), true, 0, 0, 0, -EINVAL,
		  RI_NONE, 0 },
		{ "loopback destination", ri_a4(127, 0, 0, 1), ri_a4(10, 77, 0, 2), false, 0, 0, 0,
		  -EINVAL, RI_NONE, 0 },
		/* Local when lo carries 127.0.0.1, unreachable before. */
		{ "loopback destination, route_localnet", ri_a4(127, 0, 0, 1), ri_a4(10, 77, 0, 2),
		  false, 1, 0, 0, 0, RI_ANY, 0 },
		{ "loopback source", ri_a4(10, 77, 0, 1), ri_a4(127, 0, 0, 1), false, 0, 0, 0,
		  -EINVAL, RI_NONE, 0 },
		{ "multicast source", ri_a4(10, 77, 0, 1), ri_a4(224, 0, 0, 5), false, 0, 0, 0,
		  -EINVAL, RI_NONE, 0 },
		{ "zeronet source", ri_a4(10, 77, 0, 1), ri_a4(0, 1, 2, 3), false, 0, 0, 0, -EINVAL,
		  RI_NONE, 0 },
		{ "zeronet destination", ri_a4(0, 0, 0, 7), ri_a4(10, 77, 0, 2), false, 0, 0, 0,
		  -EINVAL, RI_NONE, 0 },
		{ "group nobody joined", ri_a4(224, 0, 0, 9), ri_a4(10, 77, 0, 2), false, 0, 0, 0,
		  -EINVAL, RI_NONE, 0 },
		{ "strict, source routed elsewhere", ri_a4(10, 77, 0, 1), ri_a4(10, 99, 0, 5), false,
		  0, 1, 0, -EXDEV, RI_NONE, 0 },
		{ "loose, source routed elsewhere", ri_a4(10, 77, 0, 1), ri_a4(10, 99, 0, 5), false,
		  0, 2, 0, 0, RI_LOCAL, 0 },
		{ "strict, source on the link", ri_a4(10, 77, 0, 1), ri_a4(10, 77, 0, 2), false, 0, 1,
		  0, 0, RI_LOCAL, 0 },
		{ "strict, source without route", ri_a4(10, 77, 0, 1), ri_a4(198, 51, 100, 7), false,
		  0, 1, 0, -EXDEV, RI_NONE, 0 },
		{ "not forwarding", ri_a4(10, 99, 0, 5), ri_a4(10, 77, 0, 2), false, 0, 0, 0, 0,
		  RI_ERROR, EHOSTUNREACH },
		{ "no route, not forwarding", ri_a4(198, 51, 100, 1), ri_a4(10, 77, 0, 2), false, 0,
		  0, 0, 0, RI_ERROR, EHOSTUNREACH },
		{ "forwarding", ri_a4(10, 99, 0, 5), ri_a4(10, 77, 0, 2), false, 0, 0, 1, 0,
		  RI_FORWARD, 0 },
	};

	for (i = 0; i < (int)ARRAY_SIZE(cases); i++) {
		const struct ri_case *c = &cases[i];
		struct sk_buff *skb = ri_packet(dev, c->daddr, c->saddr, c->arp);
		struct rtable *rt;
		int err;

		if (!KT_EXPECT(skb))
			break;
		IN_DEV_CONF_SET(in_dev, ROUTE_LOCALNET, c->localnet);
		IN_DEV_CONF_SET(in_dev, RP_FILTER, c->rp_filter);
		IN_DEV_CONF_SET(in_dev, FORWARDING, c->forwarding);

		rcu_read_lock();
		err = ip_route_input_noref(skb, c->daddr, c->saddr, 0, dev);
		rt = skb_rtable(skb);
		kselftest_checkf(__kst_ctx, err == c->err, __FILE__, __LINE__, "%s: error %d, want %d",
				 c->name, err, c->err);
		switch (c->route) {
		case RI_NONE:
			RI_EXPECT(!rt);
			break;
		case RI_ANY:
			if (RI_EXPECT(rt))
				RI_EXPECT(rt_is_input_route(rt));
			break;
		case RI_LOCAL:
		case RI_BRD:
			if (!RI_EXPECT(rt))
				break;
			RI_EXPECT(rt_is_input_route(rt));
			RI_EXPECT(rt->rt_flags & RT_FLAG_LOCAL);
			RI_EXPECT(rt->dst.dev == init_net.loopback_dev);
			RI_EXPECT(rt->dst.output == ip_rt_bug);
			if (c->route == RI_BRD) {
				RI_EXPECT(rt->rt_type == RTN_BROADCAST);
				RI_EXPECT(rt->rt_flags & RT_FLAG_BROADCAST);
			} else {
				RI_EXPECT(rt->rt_type == RTN_LOCAL);
				RI_EXPECT(!(rt->rt_flags & RT_FLAG_BROADCAST));
			}
			break;
		case RI_ERROR:
			if (!RI_EXPECT(rt))
				break;
			RI_EXPECT(rt->dst.input == ip_error);
			RI_EXPECT(rt->dst.error == c->dst_error);
			RI_EXPECT(!(rt->rt_flags & RT_FLAG_LOCAL));
			RI_EXPECT(rt->rt_type == RTN_UNREACHABLE);
			break;
		case RI_FORWARD:
			if (!RI_EXPECT(rt))
				break;
			RI_EXPECT(rt->dst.input == ip_forward);
			RI_EXPECT(rt->dst.dev == far);
			RI_EXPECT(rt->rt_type == RTN_UNICAST);
			RI_EXPECT(rt_is_input_route(rt));
			break;
		}
		kfree_skb(skb);
		rcu_read_unlock();
	}

	IN_DEV_CONF_SET(in_dev, ROUTE_LOCALNET, 0);
	IN_DEV_CONF_SET(in_dev, RP_FILTER, 0);
	IN_DEV_CONF_SET(in_dev, FORWARDING, 0);
	KT_EXPECT_EQ(ri_far_route(false, far->ifindex), 0);
	kt_netdev_destroy(far);
	kt_netdev_destroy(dev);
}

/* Martians are counted whether or not they are logged. */
KT_TASK_TEST(route_input_counts_martians)
{
	struct net_device *dev = kt_netdev_alloc("ktri1", nullptr);
	unsigned int dst_before = 0, src_before = 0, dst_after = 0, src_after = 0;
	struct sk_buff *skb;
	int cpu;

	if (!KT_EXPECT(dev) || !KT_EXPECT_EQ(kt_netdev_register(dev), 0))
		return;
	rtnl_lock();
	KT_EXPECT_EQ(dev_open(dev), 0);
	rtnl_unlock();
	KT_EXPECT_EQ(kt_netdev_addr_ioctl(SIOCSIFADDR, "ktri1", ri_a4(10, 78, 0, 1)), 0);

	for_each_possible_cpu(cpu) {
		dst_before += per_cpu(rt_cache_stat, cpu).in_martian_dst;
		src_before += per_cpu(rt_cache_stat, cpu).in_martian_src;
	}
	skb = ri_packet(dev, ri_a4(0, 0, 0, 9), ri_a4(10, 78, 0, 2), false);
	if (KT_EXPECT(skb)) {
		KT_EXPECT_EQ(ip_route_input_noref(skb, ri_a4(0, 0, 0, 9), ri_a4(10, 78, 0, 2), 0, dev),
			     -EINVAL);
		kfree_skb(skb);
	}
	skb = ri_packet(dev, ri_a4(10, 78, 0, 1), 0xFFFFFFFF, false);
	if (KT_EXPECT(skb)) {
		KT_EXPECT_EQ(ip_route_input_noref(skb, ri_a4(10, 78, 0, 1), 0xFFFFFFFF, 0, dev),
			     -EINVAL);
		kfree_skb(skb);
	}
	for_each_possible_cpu(cpu) {
		dst_after += per_cpu(rt_cache_stat, cpu).in_martian_dst;
		src_after += per_cpu(rt_cache_stat, cpu).in_martian_src;
	}
	KT_EXPECT_EQ(dst_after - dst_before, 1u);
	KT_EXPECT_EQ(src_after - src_before, 1u);
	kt_netdev_destroy(dev);
}

KOVRA_END_DECLS
