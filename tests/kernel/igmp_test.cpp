/* IPv4 group membership at the device level, on a test device of its own:
 * the group hash that appears with the fourth group and finds every group
 * before and after, users counted on one record with the link-layer
 * filter installed once, and the device's source check (ip_check_mc_rcu)
 * as the sockets' include and exclude filters add up. */
#include <kovra/kselftest.h>
#include "kt_in_task.h"
#include "kt_netdev.h"
#include <kovra/igmp.h>
#include <kovra/inetdevice.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/rtnetlink.h>
#include <kovra/inet_sock.h>
#include <kovra/sock.h>
#include <kovra/net.h>
#include <kovra/rcupdate.h>
#include <kovra/in.h>
#include <kovra/errno.h>
#include <kovra/skbuff.h>
#include <kovra/ip.h>
#include <kovra/checksum.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

static __be32 ig_a4(u8 a, u8 b, u8 c, u8 d)
{
	return htonl(((u32)a << 24) | ((u32)b << 16) | ((u32)c << 8) | d);
}

static int ig_check(struct in_device *in_dev, __be32 group, __be32 src, u8 proto)
{
	int r;

	rcu_read_lock();
	r = ip_check_mc_rcu(in_dev, group, src, proto);
	rcu_read_unlock();
	return r;
}

KT_TASK_TEST(igmp_group_hash_and_users)
{
	struct net_device *dev = kt_netdev_up(__kst_ctx, "ktmc%d");
	struct in_device *in_dev;
	int base_groups, base_ll, i;

	if (!dev)
		return;
	rtnl_lock();
	in_dev = __in_dev_get_rtnl(dev);
	if (!KT_EXPECT(in_dev)) {
		rtnl_unlock();
		kt_netdev_destroy(dev);
		return;
	}
	/* All-hosts is joined on a device that is up. */
	KT_EXPECT(ig_check(in_dev, ig_a4(224, 0, 0, 1), 0, 17));
	base_groups = in_dev->mc_count;
	base_ll = netdev_mc_count(dev);
	for (i = 1; i <= 6; i++) {
		ip_mc_inc_group(in_dev, ig_a4(239, 9, 0, (u8)i));
		for (int j = 1; j <= i; j++)
			KT_EXPECT(ig_check(in_dev, ig_a4(239, 9, 0, (u8)j), 0, 17));
		KT_EXPECT(!ig_check(in_dev, ig_a4(239, 9, 0, (u8)(i + 1)), 0, 17));
	}
	KT_EXPECT_EQ(in_dev->mc_count, base_groups + 6);
	KT_EXPECT(in_dev->mc_hash != nullptr);
	KT_EXPECT_EQ(netdev_mc_count(dev), base_ll + 6);

	/* A second user shares the record and its link-layer address. */
	ip_mc_inc_group(in_dev, ig_a4(239, 9, 0, 3));
	KT_EXPECT_EQ(in_dev->mc_count, base_groups + 6);
	KT_EXPECT_EQ(netdev_mc_count(dev), base_ll + 6);
	ip_mc_dec_group(in_dev, ig_a4(239, 9, 0, 3));
	KT_EXPECT(ig_check(in_dev, ig_a4(239, 9, 0, 3), 0, 17));
	KT_EXPECT_EQ(netdev_mc_count(dev), base_ll + 6);

	for (i = 1; i <= 6; i++)
		ip_mc_dec_group(in_dev, ig_a4(239, 9, 0, (u8)i));
	for (i = 1; i <= 6; i++)
		KT_EXPECT(!ig_check(in_dev, ig_a4(239, 9, 0, (u8)i), 0, 17));
	KT_EXPECT_EQ(in_dev->mc_count, base_groups);
	KT_EXPECT_EQ(netdev_mc_count(dev), base_ll);
	rtnl_unlock();
	kt_netdev_destroy(dev);
}

static struct sock *ig_sock(void)
{
	struct sock *sk = nullptr;

	if (inet_ctl_sock_create(&sk, AF_INET, SOCK_DGRAM, IPPROTO_UDP, &init_net))
		return nullptr;
	return sk;
}

struct ig_src_case {
	const char *name;
	__be32 src;
	u8 proto;
	int want;
};

KT_TASK_TEST(igmp_device_source_check)
{
	struct net_device *dev = kt_netdev_up(__kst_ctx, "ktmc%d");
	struct sock *ex = ig_sock(), *plain = ig_sock(), *in = ig_sock();
	__be32 g = ig_a4(239, 8, 8, 8), g2 = ig_a4(239, 8, 8, 9);
	__be32 s1 = ig_a4(10, 1, 1, 1), s2 = ig_a4(10, 1, 1, 2);
	struct in_device *in_dev;

	if (!dev || !KT_EXPECT(ex && plain && in))
		goto out;
	{
		struct ip_mreqn m = { { g }, { 0 }, dev->ifindex };
		struct ip_mreqn m2 = { { g2 }, { 0 }, dev->ifindex };
		struct ip_mreq_source ms = { g, 0, s1 };
		struct ip_mreq_source ms2 = { g2, 0, s1 };

		rtnl_lock();
		in_dev = __in_dev_get_rtnl(dev);
		KT_EXPECT_EQ(ip_mc_join_group(ex, &m), 0);
		KT_EXPECT_EQ(ip_mc_source(1, MCAST_EXCLUDE, ex, &ms, dev->ifindex), 0);
		KT_EXPECT_EQ(ip_mc_join_group(in, &m2), 0);
		KT_EXPECT_EQ(ip_mc_source(1, MCAST_INCLUDE, in, &ms2, dev->ifindex), 0);
		/* Removing a source never added. */
		ms2.imr_sourceaddr = s2;
		KT_EXPECT_EQ(ip_mc_source(0, MCAST_INCLUDE, in, &ms2, dev->ifindex), -EADDRNOTAVAIL);

		const struct ig_src_case one_exclude[] = {
			{ "excluded source", s1, 17, 0 },
			{ "other source", s2, 17, 1 },
			{ "IGMP always", s1, IPPROTO_IGMP, 1 },
			{ "no source", 0, 17, 1 },
		};
		for (const struct ig_src_case &c : one_exclude)
			if (!KT_EXPECT_EQ(ig_check(in_dev, g, c.src, c.proto), c.want))
				kselftest_check(__kst_ctx, false, c.name, __FILE__, __LINE__);

		/* A plain member wants every source, s1 included. */
		KT_EXPECT_EQ(ip_mc_join_group(plain, &m), 0);
		KT_EXPECT_EQ(ig_check(in_dev, g, s1, 17), 1);

		const struct ig_src_case include_only[] = {
			{ "included source", s1, 17, 1 },
			{ "other source", s2, 17, 0 },
		};
		for (const struct ig_src_case &c : include_only)
			if (!KT_EXPECT_EQ(ig_check(in_dev, g2, c.src, c.proto), c.want))
				kselftest_check(__kst_ctx, false, c.name, __FILE__, __LINE__);

		/* Per socket: the exclude member refuses s1, the include member
		 * takes only s1. */
		KT_EXPECT_EQ(ip_mc_sf_allow(ex, g, s1, dev->ifindex), 0);
		KT_EXPECT_EQ(ip_mc_sf_allow(ex, g, s2, dev->ifindex), 1);
		KT_EXPECT_EQ(ip_mc_sf_allow(in, g2, s1, dev->ifindex), 1);
		KT_EXPECT_EQ(ip_mc_sf_allow(in, g2, s2, dev->ifindex), 0);

		/* The exclude filter lifted: s1 wanted by the device again. */
		KT_EXPECT_EQ(ip_mc_source(0, MCAST_EXCLUDE, ex, &ms, dev->ifindex), 0);
		KT_EXPECT_EQ(ig_check(in_dev, g, s1, 17), 1);
		rtnl_unlock();
	}
out:
	if (ex)
		sock_release(ex->sk_socket);
	if (plain)
		sock_release(plain->sk_socket);
	if (in) {
		sock_release(in->sk_socket);
		if (dev) {
			rtnl_lock();
			KT_EXPECT(!ig_check(__in_dev_get_rtnl(dev), g2, s1, 17));
			rtnl_unlock();
		}
	}
	if (dev)
		kt_netdev_destroy(dev);
}

/* A packet as a bridge would hand it over: the IPv4 header at data. */
struct ig_pkt_case {
	const char *name;
	u8 proto, type, code;
	__be32 dst, group;
	unsigned int igmp_len, pad;
	bool bad_csum;
	int want;
};

static struct sk_buff *ig_packet(const struct ig_pkt_case &c)
{
	unsigned int len = 20 + c.igmp_len;
	struct sk_buff *skb = alloc_skb(len + c.pad, GFP_KERNEL);
	struct iphdr *iph;
	u8 *ig;

	if (!skb)
		return nullptr;
	skb_reset_network_header(skb);
	iph = (struct iphdr *)skb_put(skb, len + c.pad);
	memset(iph, 0, len + c.pad);
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons((u16)len);
	iph->ttl = 1;
	iph->protocol = c.proto;
	iph->saddr = ig_a4(10, 0, 0, 2);
	iph->daddr = c.dst;
	iph->check = csum_fold(csum_partial(iph, 20, 0));
	ig = (u8 *)(iph + 1);
	ig[0] = c.type;
	ig[1] = c.code;
	memcpy(ig + 4, &c.group, 4);
	{
		u16 sum = csum_fold(csum_partial(ig, (int)c.igmp_len, 0));

		if (c.bad_csum)
			sum ^= 0x100;
		memcpy(ig + 2, &sum, 2);
	}
	return skb;
}

KSELFTEST(igmp_check_packet)
{
	const __be32 all = ig_a4(224, 0, 0, 1), grp = ig_a4(239, 1, 1, 1);
	const struct ig_pkt_case cases[] = {
		{ "v2 report", IPPROTO_IGMP, 0x16, 0, grp, grp, 8, 0, false, 0 },
		{ "leave", IPPROTO_IGMP, 0x17, 0, ig_a4(224, 0, 0, 2), grp, 8, 0, false, 0 },
		{ "v3 report", IPPROTO_IGMP, 0x22, 0, ig_a4(224, 0, 0, 22), 0, 8, 0, false, 0 },
		{ "v2 general query", IPPROTO_IGMP, 0x11, 100, all, 0, 8, 0, false, 0 },
		{ "v3 general query", IPPROTO_IGMP, 0x11, 100, all, 0, 12, 0, false, 0 },
		{ "general query not to all hosts", IPPROTO_IGMP, 0x11, 100, ig_a4(224, 0, 0, 5), 0,
		  8, 0, false, -EINVAL },
		{ "query of 10 bytes", IPPROTO_IGMP, 0x11, 100, all, 0, 10, 0, false, -EINVAL },
		{ "bad checksum", IPPROTO_IGMP, 0x16, 0, grp, grp, 8, 0, true, -EINVAL },
		{ "short message", IPPROTO_IGMP, 0x16, 0, grp, grp, 4, 0, false, -EINVAL },
		{ "unknown type", IPPROTO_IGMP, 0x30, 0, grp, grp, 8, 0, false, -ENOMSG },
		{ "not IGMP", IPPROTO_UDP, 0x16, 0, grp, grp, 8, 0, false, -ENOMSG },
		{ "padded report", IPPROTO_IGMP, 0x16, 0, grp, grp, 8, 6, false, 0 },
	};

	for (const struct ig_pkt_case &c : cases) {
		struct sk_buff *skb = ig_packet(c), *trimmed = nullptr;
		int r;

		if (!KT_EXPECT(skb))
			return;
		r = ip_mc_check_igmp(skb, &trimmed);
		if (!KT_EXPECT_EQ(r, c.want))
			kselftest_check(__kst_ctx, false, c.name, __FILE__, __LINE__);
		if (r == 0) {
			/* A padded packet comes back cut to its IP length. */
			KT_EXPECT(trimmed && trimmed->len == 20 + c.igmp_len);
			KT_EXPECT((trimmed != skb) == (c.pad != 0));
			if (trimmed && trimmed != skb)
				kfree_skb(trimmed);
		}
		kfree_skb(skb);
	}
}

KOVRA_END_DECLS
