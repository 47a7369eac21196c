/* IPv4 output routes on a test device carrying 10.77.0.1/16: the route
 * decisions of the output lookup, gateways of unicast and multicast
 * routes, sharing of cached routes until a
 * flush, routes that are never cached, uncached routes moved off a
 * vanishing device, path MTUs learned into next-hop exceptions, the
 * bounded exception chains, the redirect rate limit per source, and the
 * IP identifier generator. */
#include <kovra/kselftest.h>
#include "kt_in_task.h"
#include "kt_netdev.h"
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/string.h>
#include <kovra/preempt.h>
#include <kovra/jiffies.h>
#include <kovra/uaccess.h>
#include <kovra/in.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/netlink.h>
#include <kovra/rtnetlink.h>
#include <kovra/inetdevice.h>
#include <kovra/skbuff.h>
#include <kovra/ip.h>
#include <kovra/ip_fib.h>
#include <kovra/inetpeer.h>
#include <kovra/route.h>
#include <uapi/kovra/if.h>
#include <uapi/kovra/sockios.h>
#include "../../net/ipv4/route_internal.h"

static __be32 a4(u8 a, u8 b, u8 c, u8 d)
{
	return htonl(((u32)a << 24) | ((u32)b << 16) | ((u32)c << 8) | d);
}

/* ktrt0, up, with 10.77.0.1/16; null on failure. */
static struct net_device *kt_route_dev(struct kselftest_ctx *__kst_ctx)
{
	return kt_netdev_ipv4(__kst_ctx, "ktrt0", a4(10, 77, 0, 1), a4(255, 255, 0, 0));
}

static struct rtable *route_out(__be32 daddr, __be32 saddr, int oif, u8 tos, u8 flags)
{
	struct flowi4 fl4;

	memset(&fl4, 0, sizeof(fl4));
	fl4.daddr = daddr;
	fl4.saddr = saddr;
	fl4.flowi4_oif = oif;
	fl4.flowi4_tos = tos;
	fl4.flowi4_flags = flags;
	return __ip_route_output_key(&init_net, &fl4);
}

KT_TASK_TEST(route_output_decisions)
{
	struct net_device *dev = kt_route_dev(__kst_ctx);
	struct net_device *lo = init_net.loopback_dev;
	struct net_device *down;
	int ifx;

	if (!dev)
		return;
	ifx = dev->ifindex;
	down = kt_netdev_alloc("ktrtdown0", nullptr);
	if (!KT_EXPECT(down) || !KT_EXPECT_EQ(kt_netdev_register(down), 0)) {
		kt_netdev_destroy(dev);
		return;
	}

	static const struct {
		const char *what;
		u32 daddr, saddr;	/* host order */
		int oif;		/* 0, -1: ktrt0, -2: the down device, else as is */
		u8 tos, flags;
		int err;
		int want_dev;		/* 1: lo, 2: ktrt0 */
		u16 type;
		u32 rt_flags;		/* bits that must be set */
	} cases[] = {
		{ "no addresses", 0, 0, 0, 0, 0, 0, 1, RTN_LOCAL, RT_FLAG_LOCAL },
		{ "source only", 0, 0x0a4d0001, 0, 0, 0, 0, 1, RTN_LOCAL, RT_FLAG_LOCAL },
		{ "on-link unicast", 0x0a4d0009, 0, 0, 0, 0, 0, 2, RTN_UNICAST, 0 },
		{ "own address", 0x0a4d0001, 0, 0, 0, 0, 0, 1, RTN_LOCAL, RT_FLAG_LOCAL },
		{ "limited broadcast by source", 0xffffffff, 0x0a4d0001, 0, 0, 0, 0, 2,
		  RTN_BROADCAST, RT_FLAG_BROADCAST | RT_FLAG_LOCAL },
		{ "no route", 0xcb007109, 0, 0, 0, 0, -ENETUNREACH, 0, 0, 0 },
		{ "unknown destination on a named device", 0xc6336401, 0, -1, 0, 0, 0, 2,
		  RTN_UNICAST, 0 },
		{ "multicast source", 0x0a4d0009, 0xe0000001, 0, 0, 0, -EINVAL, 0, 0, 0 },
		{ "broadcast source", 0x0a4d0009, 0xffffffff, 0, 0, 0, -EINVAL, 0, 0, 0 },
		{ "zero-net source", 0x0a4d0009, 0x00010203, 0, 0, 0, -EINVAL, 0, 0, 0 },
		{ "foreign source", 0x0a4d0009, 0x0a4e0001, 0, 0, 0, -EINVAL, 0, 0, 0 },
		{ "foreign source, any source", 0x0a4d0009, 0x0a4e0001, 0, 0, FLOW_FLAG_ANY_SOURCE,
		  0, 2, RTN_UNICAST, 0 },
		{ "zero-net destination on a named device", 0x00010203, 0, -1, 0, 0, -EINVAL, 0, 0,
		  0 },
		{ "no such device", 0x0a4d0009, 0, 99999, 0, 0, -ENODEV, 0, 0, 0 },
		{ "device down", 0x0a4d0009, 0, -2, 0, 0, -ENETUNREACH, 0, 0, 0 },
		{ "loopback source on a real device", 0x0a4d0009, 0x7f000001, -1, 0, 0, -EINVAL, 0,
		  0, 0 },
	};

	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		int oif = cases[i].oif == -1 ? ifx : cases[i].oif == -2 ? down->ifindex : cases[i].oif;
		struct rtable *rt = route_out(htonl(cases[i].daddr), htonl(cases[i].saddr), oif,
					      cases[i].tos, cases[i].flags);

		if (cases[i].err) {
			kselftest_checkf(__kst_ctx, IS_ERR(rt) && PTR_ERR(rt) == cases[i].err,
					 __FILE__, __LINE__, "%s: want %d, got %ld", cases[i].what,
					 cases[i].err, IS_ERR(rt) ? PTR_ERR(rt) : 0L);
			if (!IS_ERR(rt))
				ip_rt_put(rt);
			continue;
		}
		if (!kselftest_checkf(__kst_ctx, !IS_ERR(rt), __FILE__, __LINE__, "%s: error %ld",
				      cases[i].what, IS_ERR(rt) ? PTR_ERR(rt) : 0L))
			continue;
		kselftest_checkf(__kst_ctx,
				 rt->dst.dev == (cases[i].want_dev == 1 ? lo : dev) &&
					 rt->rt_type == cases[i].type &&
					 (rt->rt_flags & cases[i].rt_flags) == cases[i].rt_flags &&
					 rt_is_output_route(rt),
				 __FILE__, __LINE__, "%s: dev %s type %u flags %#x", cases[i].what,
				 rt->dst.dev->name, rt->rt_type, rt->rt_flags);
		ip_rt_put(rt);
	}

	/* The flow comes back completed: addresses, device, tos and scope. */
	{
		struct flowi4 fl4;
		struct rtable *rt;

		memset(&fl4, 0, sizeof(fl4));
		rt = __ip_route_output_key(&init_net, &fl4);
		if (KT_EXPECT(!IS_ERR(rt))) {
			KT_EXPECT_EQ(fl4.daddr, a4(127, 0, 0, 1));
			KT_EXPECT_EQ(fl4.saddr, a4(127, 0, 0, 1));
			KT_EXPECT_EQ(fl4.flowi4_oif, 1);
			ip_rt_put(rt);
		}
		memset(&fl4, 0, sizeof(fl4));
		fl4.daddr = a4(10, 77, 0, 9);
		fl4.flowi4_tos = 0xff;
		rt = __ip_route_output_key(&init_net, &fl4);
		if (KT_EXPECT(!IS_ERR(rt))) {
			KT_EXPECT_EQ(fl4.flowi4_tos, 0x1c);
			KT_EXPECT_EQ(fl4.flowi4_scope, RT_SCOPE_LINK);
			KT_EXPECT_EQ(fl4.saddr, a4(10, 77, 0, 1));
			KT_EXPECT_EQ(fl4.flowi4_oif, ifx);
			KT_EXPECT_EQ(fl4.flowi4_iif, 1);
			ip_rt_put(rt);
		}
	}

	kt_netdev_destroy(down);
	kt_netdev_destroy(dev);
}

KT_TASK_TEST(route_output_cache)
{
	struct net_device *dev = kt_route_dev(__kst_ctx);
	struct rtable *a, *b, *c, *d;

	if (!dev)
		return;

	/* One CPU's slot: both lookups must run on the same CPU. */
	preempt_disable();
	a = route_out(a4(10, 77, 0, 9), 0, 0, 0, 0);
	b = route_out(a4(10, 77, 3, 4), 0, 0, 0, 0);
	preempt_enable();
	if (!KT_EXPECT(!IS_ERR(a)) || !KT_EXPECT(!IS_ERR(b)))
		goto out;
	KT_EXPECT(a == b);
	KT_EXPECT(!(a->dst.flags & DST_FLAG_NO_CACHE));
	KT_EXPECT(a->dst.ops->check(&a->dst, 0) == &a->dst);

	rt_cache_flush(&init_net);
	KT_EXPECT(a->dst.ops->check(&a->dst, 0) == nullptr);
	preempt_disable();
	c = route_out(a4(10, 77, 0, 9), 0, 0, 0, 0);
	d = route_out(a4(10, 77, 0, 9), 0, 0, 0, 0);
	preempt_enable();
	if (KT_EXPECT(!IS_ERR(c)) && KT_EXPECT(!IS_ERR(d))) {
		KT_EXPECT(c != a);
		KT_EXPECT(c == d);
		ip_rt_put(d);
		ip_rt_put(c);
	}
	ip_rt_put(a);
	ip_rt_put(b);

	/* A local destination asked for on another device than the local
	 * route's is the caller's alone, every time. */
	a = route_out(a4(10, 77, 0, 1), 0, dev->ifindex, 0, 0);
	b = route_out(a4(10, 77, 0, 1), 0, dev->ifindex, 0, 0);
	if (KT_EXPECT(!IS_ERR(a)) && KT_EXPECT(!IS_ERR(b))) {
		KT_EXPECT(a != b);
		KT_EXPECT(a->dst.flags & DST_FLAG_NO_CACHE);
		KT_EXPECT(a->rt_flags & RT_FLAG_LOCAL);
		ip_rt_put(a);
		ip_rt_put(b);
	}

	/* An uncached route of a vanishing device moves to loopback. */
	a = route_out(a4(255, 255, 255, 255), a4(10, 77, 0, 1), 0, 0, 0);
	if (KT_EXPECT(!IS_ERR(a))) {
		KT_EXPECT(a->dst.dev == dev);
		KT_EXPECT(a->rt_gateway == 0 && (a->dst.flags & DST_FLAG_NO_CACHE));
		rt_flush_dev(dev);
		KT_EXPECT(a->dst.dev == init_net.loopback_dev);
		ip_rt_put(a);
	}
out:
	kt_netdev_destroy(dev);
}

/* The main table's default route via 10.77.0.254 on dev: added or
 * deleted. */
static int kt_default_route(struct net_device *dev, bool add)
{
	struct fib_config cfg;
	struct fib_table *tb;
	int err;

	memset(&cfg, 0, sizeof(cfg));
	cfg.fc_gw = a4(10, 77, 0, 254);
	cfg.fc_oif = dev->ifindex;
	cfg.fc_type = RTN_UNICAST;
	cfg.fc_scope = RT_SCOPE_UNIVERSE;
	cfg.fc_protocol = RTPROT_STATIC;
	cfg.fc_table = RT_TABLE_MAIN;
	cfg.fc_nlflags = add ? NLM_F_CREATE | NLM_F_EXCL : 0;
	cfg.fc_nlinfo.nl_net = &init_net;
	rtnl_lock();
	tb = fib_get_table(&init_net, RT_TABLE_MAIN);
	err = !tb ? -ENOENT : add ? fib_table_insert(&init_net, tb, &cfg)
				 : fib_table_delete(&init_net, tb, &cfg);
	rtnl_unlock();
	return err;
}

KT_TASK_TEST(route_output_gateways)
{
	struct net_device *dev = kt_route_dev(__kst_ctx);
	struct rtable *rt;

	if (!dev)
		return;
	if (!KT_EXPECT_EQ(kt_default_route(dev, true), 0))
		goto out;

	rt = route_out(a4(192, 0, 2, 77), 0, 0, 0, 0);
	if (KT_EXPECT(!IS_ERR(rt))) {
		KT_EXPECT(rt->dst.dev == dev);
		KT_EXPECT(rt->rt_uses_gateway);
		KT_EXPECT_EQ(rt->rt_gateway, a4(10, 77, 0, 254));
		KT_EXPECT_EQ(rt->rt_table_id, (u32)RT_TABLE_MAIN);
		ip_rt_put(rt);
	}
	/* Multicast matched only by the default route: out of its device,
	 * but never through its gateway. */
	rt = route_out(a4(239, 1, 2, 3), 0, 0, 0, 0);
	if (KT_EXPECT(!IS_ERR(rt))) {
		KT_EXPECT(rt->dst.dev == dev);
		KT_EXPECT_EQ(rt->rt_type, RTN_MULTICAST);
		KT_EXPECT(rt->rt_flags & RT_FLAG_MULTICAST);
		KT_EXPECT(!rt->rt_uses_gateway);
		KT_EXPECT(rt_nexthop(rt, a4(239, 1, 2, 3)) == a4(239, 1, 2, 3));
		ip_rt_put(rt);
	}
	KT_EXPECT_EQ(kt_default_route(dev, false), 0);
out:
	kt_netdev_destroy(dev);
}

/* A packet whose data is the IP header of a datagram we sent. */
static struct sk_buff *kt_embedded_header(__be32 saddr, __be32 daddr, u8 proto)
{
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	struct iphdr *iph;

	if (!skb)
		return nullptr;
	skb_reserve(skb, 32);
	iph = (struct iphdr *)skb_put(skb, sizeof(*iph));
	memset(iph, 0, sizeof(*iph));
	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = 64;
	iph->protocol = proto;
	iph->saddr = saddr;
	iph->daddr = daddr;
	return skb;
}

KT_TASK_TEST(route_pmtu_exceptions)
{
	struct net_device *dev = kt_route_dev(__kst_ctx);
	__be32 dst = a4(10, 77, 0, 9);
	struct sk_buff *skb;
	struct rtable *before, *rt;

	if (!dev)
		return;
	skb = kt_embedded_header(a4(10, 77, 0, 1), dst, IPPROTO_UDP);
	if (!KT_EXPECT(skb))
		goto out;

	before = route_out(dst, 0, 0, 0, 0);
	if (!KT_EXPECT(!IS_ERR(before)))
		goto out_skb;
	KT_EXPECT_EQ(ipv4_mtu(&before->dst), 1500u);

	/* Below the floor: the floor is learned. */
	ipv4_update_pmtu(skb, &init_net, 300, 0, 0, IPPROTO_UDP, 0);
	/* The shared route is retired so that its holders find the
	 * exception. */
	KT_EXPECT_EQ(before->dst.obsolete, DST_OBS_KILLED);
	KT_EXPECT(before->dst.ops->check(&before->dst, 0) == nullptr);
	ip_rt_put(before);

	rt = route_out(dst, 0, 0, 0, 0);
	if (KT_EXPECT(!IS_ERR(rt))) {
		KT_EXPECT_EQ(rt->rt_pmtu, 552u);
		KT_EXPECT_EQ(ipv4_mtu(&rt->dst), 552u);
		KT_EXPECT(rt->dst.expires != 0);
		ip_rt_put(rt);
	}
	/* Another destination behind the same next hop keeps 1500. */
	rt = route_out(a4(10, 77, 0, 10), 0, 0, 0, 0);
	if (KT_EXPECT(!IS_ERR(rt))) {
		KT_EXPECT_EQ(ipv4_mtu(&rt->dst), 1500u);
		ip_rt_put(rt);
	}

	/* Only decreases are learned. */
	ipv4_update_pmtu(skb, &init_net, 1400, 0, 0, IPPROTO_UDP, 0);
	rt = route_out(dst, 0, 0, 0, 0);
	if (KT_EXPECT(!IS_ERR(rt))) {
		KT_EXPECT_EQ(ipv4_mtu(&rt->dst), 552u);
		/* A socket told the route is bad drops a route with an
		 * expiry. */
		dst_hold(&rt->dst);
		KT_EXPECT(ipv4_negative_advice(&rt->dst) == nullptr);
		ip_rt_put(rt);
	}

	/* A flush forgets routes; the exception survives it. */
	rt_cache_flush(&init_net);
	rt = route_out(dst, 0, 0, 0, 0);
	if (KT_EXPECT(!IS_ERR(rt))) {
		KT_EXPECT_EQ(ipv4_mtu(&rt->dst), 552u);
		ip_rt_put(rt);
	}
	/* A bump of the exception generation forgets what was learned. */
	init_net.fnhe_genid.inc();
	rt_cache_flush(&init_net);
	rt = route_out(dst, 0, 0, 0, 0);
	if (KT_EXPECT(!IS_ERR(rt))) {
		KT_EXPECT_EQ(ipv4_mtu(&rt->dst), 1500u);
		ip_rt_put(rt);
	}
out_skb:
	kfree_skb(skb);
out:
	kt_netdev_destroy(dev);
}

KT_TASK_TEST(route_exception_chain_bound)
{
	struct net_device *dev = kt_route_dev(__kst_ctx);
	__be32 same[7];
	struct fib_result res;
	struct flowi4 fl4;
	struct fib_nh *nh;
	int n = 0;

	if (!dev)
		return;
	/* Seven destinations of the device's subnet sharing one bucket. */
	same[n++] = a4(10, 77, 1, 1);
	for (u32 host = 0x0a4d0102; n < 7 && host < 0x0a4dff00; host++) {
		if (fnhe_hashfun(htonl(host)) == fnhe_hashfun(same[0]))
			same[n++] = htonl(host);
	}
	if (!KT_EXPECT_EQ(n, 7))
		goto out;

	memset(&fl4, 0, sizeof(fl4));
	fl4.daddr = same[0];
	rcu_read_lock();
	if (!KT_EXPECT_EQ(fib_lookup(&init_net, &fl4, &res, 0), 0)) {
		rcu_read_unlock();
		goto out;
	}
	nh = &FIB_RES_NH(res);
	for (int i = 0; i < 6; i++) {
		struct fib_nh_exception *fnhe;

		update_or_create_fnhe(nh, same[i], 0, 1000, jiffies + 1000);
		fnhe = find_exception(nh, same[i]);
		if (KT_EXPECT(fnhe))	/* a known age order: same[2] is oldest */
			fnhe->fnhe_stamp = jiffies - 100 + (i == 2 ? 0 : 10 + i);
	}
	update_or_create_fnhe(nh, same[6], 0, 1000, jiffies + 1000);
	{
		struct fnhe_hash_bucket *hash = nh->nh_exceptions;
		int len = 0;

		for (struct fib_nh_exception *f = hash[fnhe_hashfun(same[0])].chain; f;
		     f = f->fnhe_next)
			len++;
		KT_EXPECT_EQ(len, 6);
	}
	KT_EXPECT(find_exception(nh, same[6]) != nullptr);
	KT_EXPECT(find_exception(nh, same[2]) == nullptr);
	for (int i = 0; i < 6; i++)
		if (i != 2)
			KT_EXPECT(find_exception(nh, same[i]) != nullptr);
	/* Deleting unlinks exactly one. */
	ip_del_fnhe(nh, same[4]);
	KT_EXPECT(find_exception(nh, same[4]) == nullptr);
	KT_EXPECT(find_exception(nh, same[5]) != nullptr);
	rcu_read_unlock();
out:
	kt_netdev_destroy(dev);
}

KSELFTEST(route_redirect_rate_limit)
{
	struct inet_peer *peer = inet_getpeer_v4(init_net.ipv4.peers, a4(198, 51, 100, 7), 0, 1);
	unsigned long t;
	bool ignored = false;
	int sent = 0;

	if (!KT_EXPECT(peer))
		return;
	t = jiffies;
	/* Each redirect as soon as the back-off allows: 9, the last
	 * noticed as ignored. */
	for (int i = 0; i < 9; i++) {
		bool ok;

		if (i > 0) {
			unsigned long backoff = (unsigned long)ip_rt_redirect_load << i;

			/* Not at exactly the back-off, but one tick later. */
			KT_EXPECT(!rt_redirect_allowed(peer, t + backoff, &ignored));
			t += backoff + 1;
		}
		ok = rt_redirect_allowed(peer, t, &ignored);
		KT_EXPECT(ok);
		sent += ok;
		KT_EXPECT_EQ(ignored, i == 8);
	}
	KT_EXPECT_EQ(sent, 9);
	/* Packets keep coming less than 20.48 s apart: nothing more, for
	 * far longer than the silence. */
	for (int i = 0; i < 20; i++) {
		t += ip_rt_redirect_silence - 1;
		KT_EXPECT(!rt_redirect_allowed(peer, t, &ignored));
	}
	/* After a silence the count starts again. */
	t += ip_rt_redirect_silence + 1;
	KT_EXPECT(rt_redirect_allowed(peer, t, &ignored));
	KT_EXPECT_EQ(peer->rate_tokens, 1u);
	inet_putpeer(peer);
}

KSELFTEST(route_ip_identifiers)
{
	u32 now = (u32)jiffies + 12345;
	u32 hash = 0x5a5a1234;
	u32 first, second, third;

	/* In one tick, one slot: consecutive, and blocks for segments. */
	first = __ip_idents_reserve(hash, 1, now);
	second = __ip_idents_reserve(hash, 1, now);
	third = __ip_idents_reserve(hash, 3, now);
	KT_EXPECT_EQ(second, first + 1);
	KT_EXPECT_EQ(third, second + 1);
	KT_EXPECT_EQ(__ip_idents_reserve(hash, 1, now), third + 3);
	/* A later tick may jump, by less than the idle time. */
	second = __ip_idents_reserve(hash, 1, now + 10);
	KT_EXPECT(second - (third + 4) < 10);

	/* Through the header: two datagrams, the second's id follows the
	 * first's by one plus at most the ticks that passed. */
	{
		struct iphdr a = {}, b = {};
		unsigned long t0, t1;

		a.saddr = b.saddr = a4(10, 77, 0, 1);
		a.daddr = b.daddr = a4(10, 77, 0, 9);
		a.protocol = b.protocol = IPPROTO_UDP;
		t0 = jiffies;
		__ip_select_ident(&init_net, &a, 1);
		__ip_select_ident(&init_net, &b, 1);
		t1 = jiffies;
		u16 step = (u16)(ntohs(b.id) - ntohs(a.id));

		KT_EXPECT(step >= 1 && step <= 1 + (t1 - t0));
	}
}
