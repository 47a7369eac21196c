/* The IPv4 packet path on the network test double's np0: headers handed
 * to ip_rcv are checked and counted, delivered to the protocol table's
 * handlers (with resubmission and the protocol-unreachable path), ICMP
 * messages are counted and sorted by their receive rules and errors reach
 * the quoted protocol's error handler; on the way out the header is
 * completed, DF and the identifier follow the socket's settings, and
 * multicast with TTL 0 only loops back.  Routes are made here by hand, so
 * that the path runs whatever route lookup the image has. */
#include <kovra/kselftest.h>
#include "kt_case.h"
#include "kt_in_task.h"
#include "../modules/kst_netpair.h"
#include <kovra/ip.h>
#include <kovra/icmp.h>
#include <kovra/protocol.h>
#include <kovra/route.h>
#include <kovra/snmp.h>
#include <kovra/sock.h>
#include <kovra/inet_sock.h>
#include <kovra/net_namespace.h>
#include <kovra/netdevice.h>
#include <kovra/etherdevice.h>
#include <kovra/rtnetlink.h>
#include <kovra/slab.h>
#include <kovra/delay.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/in.h>
#include <kovra/inetdevice.h>

#define KT_PROTO_A 254	/* a test handler */
#define KT_PROTO_B 252	/* the one A resubmits to */
#define KT_PROTO_NONE 253	/* registered by nobody */

static atomic_t kt_a_got, kt_b_got, kt_err_got, kt_input_got, kt_output_got;
static unsigned int kt_a_len;
static u32 kt_err_info;
static int kt_a_resubmit;
static struct sk_buff *kt_output_skb;

static int kt_a_rcv(struct sk_buff *skb)
{
	kt_a_len = skb->len;
	kt_a_got.inc();
	if (kt_a_resubmit)
		return -kt_a_resubmit;
	kfree_skb(skb);
	return 0;
}

static int kt_b_rcv(struct sk_buff *skb)
{
	kt_b_got.inc();
	kfree_skb(skb);
	return 0;
}

static void kt_a_err(struct sk_buff *skb, u32 info)
{
	kt_err_info = info;
	kt_err_got.inc();
}

static const struct net_protocol kt_proto_a = {
	.early_demux = nullptr, .handler = kt_a_rcv, .err_handler = kt_a_err,
	.no_policy = 1, .netns_ok = 1, .icmp_strict_tag_validation = 0,
};
static const struct net_protocol kt_proto_b = {
	.early_demux = nullptr, .handler = kt_b_rcv, .err_handler = nullptr,
	.no_policy = 1, .netns_ok = 1, .icmp_strict_tag_validation = 0,
};
static const struct net_protocol kt_proto_not_ns = {
	.early_demux = nullptr, .handler = kt_b_rcv, .err_handler = nullptr,
	.no_policy = 1, .netns_ok = 0, .icmp_strict_tag_validation = 0,
};

/* ---- hand-made routes ---- */

static unsigned int kt_route_mtu = 1500;

static unsigned int kt_dst_mtu(const struct dst_entry *dst)
{
	return kt_route_mtu;
}

static struct dst_ops kt_dst_ops;
static u32 kt_metrics[RTAX_MAX + 1];

static int kt_route_input(struct sk_buff *skb)
{
	kt_input_got.inc();
	kfree_skb(skb);
	return 0;
}

static int kt_route_output(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	kt_output_got.inc();
	if (kt_output_skb)
		kfree_skb(kt_output_skb);
	kt_output_skb = skb;
	return 0;
}

/* A route of type on dev whose input is input (null: counted and
 * dropped) and whose output is recorded; freed by its last release. */
static struct rtable *kt_route(struct net_device *dev, u16 type, u32 flags,
			       int (*input)(struct sk_buff *))
{
	struct rtable *rt;

	if (!kt_dst_ops.kmem_cachep) {
		kt_dst_ops.family = AF_INET;
		kt_dst_ops.mtu = kt_dst_mtu;
		kt_dst_ops.kmem_cachep = kmem_cache_create("kt_rtable", sizeof(struct rtable), 0, 0,
							   nullptr);
		if (!kt_dst_ops.kmem_cachep)
			return nullptr;
	}
	rt = (struct rtable *)dst_alloc(&kt_dst_ops, dev, 1, DST_OBS_NONE,
					DST_FLAG_NO_COUNT | DST_FLAG_NO_CACHE);
	if (!rt)
		return nullptr;
	memset((char *)rt + sizeof(rt->dst), 0, sizeof(*rt) - sizeof(rt->dst));
	rt->dst.input = input ? input : kt_route_input;
	rt->dst.output = kt_route_output;
	rt->rt_type = type;
	rt->rt_flags = flags;
	rt->rt_is_input = 1;
	INIT_LIST_HEAD(&rt->rt_uncached);
	return rt;
}

/* ---- packets ---- */

struct kt_ip {
	u8 version, ihl, tos, ttl, protocol;
	u16 frag_off;
	int tot_len_delta;	/* added to the true length */
	bool bad_csum;
};

/* An IPv4 packet on dev as the device layer hands it up (data at the IP
 * header), with payload bytes after a 20-byte header, and extra bytes of
 * link padding after tot_len. */
static struct sk_buff *kt_packet(struct net_device *dev, const struct kt_ip *h, const void *payload,
				 unsigned int plen, unsigned int pad)
{
	struct sk_buff *skb = alloc_skb(128 + plen + pad, GFP_KERNEL);
	struct iphdr *iph;

	if (!skb)
		return nullptr;
	skb_reserve(skb, 64);
	skb_reset_network_header(skb);
	iph = (struct iphdr *)skb_put(skb, sizeof(*iph));
	memset(iph, 0, sizeof(*iph));
	iph->version = h->version ? h->version : 4;
	iph->ihl = h->ihl ? h->ihl : 5;
	iph->tos = h->tos;
	iph->tot_len = htons((u16)((int)(sizeof(*iph) + plen) + h->tot_len_delta));
	iph->frag_off = htons(h->frag_off);
	iph->ttl = h->ttl ? h->ttl : 64;
	iph->protocol = h->protocol;
	iph->saddr = htonl(0x0a000002);
	iph->daddr = htonl(0x0a000001);
	ip_send_check(iph);
	if (h->bad_csum)
		iph->check ^= 0x1234;
	if (plen)
		memcpy(skb_put(skb, plen), payload, plen);
	if (pad)
		memset(skb_put(skb, pad), 0, pad);
	skb->dev = dev;
	skb->skb_iif = dev->ifindex;
	skb->protocol = htons(ETH_P_IP);
	skb->pkt_type = PACKET_HOST;
	return skb;
}

static void kt_attach(struct sk_buff *skb, struct rtable *rt)
{
	dst_hold(&rt->dst);
	skb_dst_set(skb, &rt->dst);
}

/* ip_rcv as the device layer calls it: bottom halves off, under RCU. */
static int kt_rcv(struct sk_buff *skb)
{
	int r;

	local_bh_disable();
	rcu_read_lock();
	r = ip_rcv(skb, skb->dev, nullptr, skb->dev);
	rcu_read_unlock();
	local_bh_enable();
	return r;
}

static u64 kt_ipstat(struct net *net, int field)
{
	return snmp_fold_field64(net->mib.ip_statistics, field, offsetof(struct ipstats_mib, syncp));
}

static unsigned long kt_icmpstat(struct net *net, int field)
{
	return snmp_fold_field(net->mib.icmp_statistics, field);
}

static long kt_icmpmsg(struct net *net, int idx)
{
	return net->mib.icmpmsg_statistics->mibs[idx].read();
}

static bool kt_np0(struct kselftest_ctx *__kst_ctx, struct net_device **np0)
{
	struct kst_netpair_opts opts = { .tap = true };
	struct net_device *np1 = nullptr;

	if (!KT_EQ(kst_netpair_create(&opts, np0, &np1), 0))
		return false;
	rtnl_lock();
	KT_EQ(dev_open(*np0), 0);
	rtnl_unlock();
	return true;
}

/* ---- the protocol table ---- */

KSELFTEST(ipv4_protocol_table_slots)
{
	KT_EQ(inet_add_protocol(&kt_proto_not_ns, KT_PROTO_A), -EINVAL);
	KT_EQ(inet_add_protocol(&kt_proto_a, KT_PROTO_A), 0);
	/* Occupied: refused, the first handler stays. */
	KT_EQ(inet_add_protocol(&kt_proto_b, KT_PROTO_A), -1);
	KT_EXPECT(inet_protos[KT_PROTO_A] == &kt_proto_a);
	/* Removing with the wrong handler leaves the slot as it was. */
	KT_EQ(inet_del_protocol(&kt_proto_b, KT_PROTO_A), -1);
	KT_EXPECT(inet_protos[KT_PROTO_A] == &kt_proto_a);
	KT_EQ(inet_del_protocol(&kt_proto_a, KT_PROTO_A), 0);
	KT_EXPECT(inet_protos[KT_PROTO_A] == nullptr);
	/* Start-up registered ICMP's own handler. */
	KT_EXPECT(inet_protos[IPPROTO_ICMP] == &icmp_protocol);
	KT_EXPECT(icmp_protocol.handler == icmp_rcv && icmp_protocol.no_policy);
}

/* ---- receive: header checks and counters ---- */

struct kt_rcv_case {
	const char *name;
	struct kt_ip h;
	unsigned int pad;
	u8 pkt_type;
	int want_ret;
	int hdr_errors, csum_errors, truncated, receives, delivered, reasm_fails;
	unsigned int want_len;	/* what the handler sees */
};

KT_TASK_TEST(ipv4_receive_header_checks)
{
	static const struct kt_rcv_case cases[] = {
		{ "good", { .protocol = KT_PROTO_A }, 0, PACKET_HOST, NET_RX_SUCCESS, 0, 0, 0, 1, 1, 0, 8 },
		{ "padded_trimmed", { .protocol = KT_PROTO_A }, 18, PACKET_HOST, NET_RX_SUCCESS, 0, 0, 0, 1,
		  1, 0, 8 },
		{ "bad_checksum", { .protocol = KT_PROTO_A, .bad_csum = true }, 0, PACKET_HOST, NET_RX_DROP,
		  1, 1, 0, 1, 0, 0, 0 },
		{ "ihl_4", { .ihl = 4, .protocol = KT_PROTO_A }, 0, PACKET_HOST, NET_RX_DROP, 1, 0, 0, 1, 0,
		  0, 0 },
		{ "version_6", { .version = 6, .protocol = KT_PROTO_A }, 0, PACKET_HOST, NET_RX_DROP, 1, 0, 0,
		  1, 0, 0, 0 },
		{ "tot_len_beyond_frame", { .protocol = KT_PROTO_A, .tot_len_delta = 1 }, 0, PACKET_HOST,
		  NET_RX_DROP, 0, 0, 1, 1, 0, 0, 0 },
		{ "tot_len_below_header", { .protocol = KT_PROTO_A, .tot_len_delta = -9 }, 0, PACKET_HOST,
		  NET_RX_DROP, 1, 0, 0, 1, 0, 0, 0 },
		{ "other_host", { .protocol = KT_PROTO_A }, 0, PACKET_OTHERHOST, NET_RX_DROP, 0, 0, 0, 0, 0,
		  0, 0 },
		/* Queued for reassembly: neither delivered nor failed. */
		{ "fragment", { .protocol = KT_PROTO_A, .frag_off = IP_MF }, 0, PACKET_HOST, NET_RX_SUCCESS,
		  0, 0, 0, 1, 0, 0, 0 },
	};
	static const u8 payload[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
	struct net_device *np0;
	struct rtable *rt;
	struct net *net;

	if (!kt_np0(__kst_ctx, &np0))
		return;
	net = dev_net(np0);
	rt = kt_route(np0, RTN_LOCAL, RT_FLAG_LOCAL, ip_local_deliver);
	KT_EXPECT(rt);
	KT_EQ(inet_add_protocol(&kt_proto_a, KT_PROTO_A), 0);
	for (const auto &c : cases) {
		struct sk_buff *skb = kt_packet(np0, &c.h, payload, sizeof(payload), c.pad);
		u64 hdr = kt_ipstat(net, IPSTATS_MIB_INHDRERRORS);
		u64 csum = kt_ipstat(net, IPSTATS_MIB_CSUMERRORS);
		u64 trunc = kt_ipstat(net, IPSTATS_MIB_INTRUNCATEDPKTS);
		u64 in = kt_ipstat(net, IPSTATS_MIB_INPKTS);
		u64 deliv = kt_ipstat(net, IPSTATS_MIB_INDELIVERS);
		u64 reasm = kt_ipstat(net, IPSTATS_MIB_REASMFAILS);
		int got = kt_a_got.read();

		if (!rt || !skb)
			break;
		skb->pkt_type = c.pkt_type;
		kt_attach(skb, rt);
		kt_a_len = 0;
		kt_case = c.name;
		KT_EQ(kt_rcv(skb), c.want_ret);
		KT_EQ(kt_ipstat(net, IPSTATS_MIB_INHDRERRORS) - hdr, (u64)c.hdr_errors);
		KT_EQ(kt_ipstat(net, IPSTATS_MIB_CSUMERRORS) - csum, (u64)c.csum_errors);
		KT_EQ(kt_ipstat(net, IPSTATS_MIB_INTRUNCATEDPKTS) - trunc, (u64)c.truncated);
		KT_EQ(kt_ipstat(net, IPSTATS_MIB_INPKTS) - in, (u64)c.receives);
		KT_EQ(kt_ipstat(net, IPSTATS_MIB_INDELIVERS) - deliv, (u64)c.delivered);
		KT_EQ(kt_ipstat(net, IPSTATS_MIB_REASMFAILS) - reasm, (u64)c.reasm_fails);
		KT_EQ(kt_a_got.read() - got, c.delivered);
		KT_EQ(kt_a_len, c.want_len);
	}

	kt_case = "";
	/* The two low tos bits choose the ECN counter. */
	{
		struct kt_ip h = { .tos = 3, .protocol = KT_PROTO_A };
		struct sk_buff *skb = kt_packet(np0, &h, payload, sizeof(payload), 0);
		u64 ce = kt_ipstat(net, IPSTATS_MIB_CEPKTS);
		u64 noect = kt_ipstat(net, IPSTATS_MIB_NOECTPKTS);

		if (skb && rt) {
			kt_attach(skb, rt);
			kt_rcv(skb);
			KT_EQ(kt_ipstat(net, IPSTATS_MIB_CEPKTS) - ce, 1u);
			KT_EQ(kt_ipstat(net, IPSTATS_MIB_NOECTPKTS) - noect, 0u);
		}
	}

	inet_del_protocol(&kt_proto_a, KT_PROTO_A);
	if (rt)
		dst_release(&rt->dst);
	kst_netpair_destroy();
}

/* ---- local delivery: resubmission and unknown protocols ---- */

KT_TASK_TEST(ipv4_local_delivery_dispatch)
{
	static const u8 payload[8] = {};
	struct kt_ip h = { .protocol = KT_PROTO_A };
	struct net_device *np0;
	struct sk_buff *skb;
	struct rtable *rt;
	struct net *net;
	u64 deliv, unknown;

	if (!kt_np0(__kst_ctx, &np0))
		return;
	net = dev_net(np0);
	rt = kt_route(np0, RTN_LOCAL, RT_FLAG_LOCAL, ip_local_deliver);
	if (!KT_EXPECT(rt))
		goto out;
	KT_EQ(inet_add_protocol(&kt_proto_a, KT_PROTO_A), 0);
	KT_EQ(inet_add_protocol(&kt_proto_b, KT_PROTO_B), 0);

	/* A handler's -N hands the packet on as protocol N; one delivery. */
	kt_a_resubmit = KT_PROTO_B;
	kt_a_got.set(0);
	kt_b_got.set(0);
	deliv = kt_ipstat(net, IPSTATS_MIB_INDELIVERS);
	skb = kt_packet(np0, &h, payload, sizeof(payload), 0);
	if (skb) {
		kt_attach(skb, rt);
		KT_EQ(kt_rcv(skb), NET_RX_SUCCESS);
	}
	KT_EQ(kt_a_got.read(), 1);
	KT_EQ(kt_b_got.read(), 1);
	KT_EQ(kt_ipstat(net, IPSTATS_MIB_INDELIVERS) - deliv, 1u);
	kt_a_resubmit = 0;

	/* Nobody's protocol: counted as unknown, not delivered. */
	h.protocol = KT_PROTO_NONE;
	deliv = kt_ipstat(net, IPSTATS_MIB_INDELIVERS);
	unknown = kt_ipstat(net, IPSTATS_MIB_INUNKNOWNPROTOS);
	skb = kt_packet(np0, &h, payload, sizeof(payload), 0);
	if (skb) {
		kt_attach(skb, rt);
		kt_rcv(skb);
	}
	KT_EQ(kt_ipstat(net, IPSTATS_MIB_INUNKNOWNPROTOS) - unknown, 1u);
	KT_EQ(kt_ipstat(net, IPSTATS_MIB_INDELIVERS) - deliv, 0u);

	/* A unicast packet in a link-level broadcast frame: delivered,
	 * unless "drop_unicast_in_l2_multicast" is on. */
	h.protocol = KT_PROTO_B;
	for (int drop = 0; drop < 2; drop++) {
		int saved = IPV4_DEVCONF_ALL(net, DROP_UNICAST_IN_L2_MULTICAST);

		IPV4_DEVCONF_ALL(net, DROP_UNICAST_IN_L2_MULTICAST) = drop;
		kt_b_got.set(0);
		skb = kt_packet(np0, &h, payload, sizeof(payload), 0);
		if (skb) {
			skb->pkt_type = PACKET_BROADCAST;
			kt_attach(skb, rt);
			KT_EQ(kt_rcv(skb), drop ? NET_RX_DROP : NET_RX_SUCCESS);
		}
		KT_EQ(kt_b_got.read(), drop ? 0 : 1);
		IPV4_DEVCONF_ALL(net, DROP_UNICAST_IN_L2_MULTICAST) = saved;
	}

	inet_del_protocol(&kt_proto_b, KT_PROTO_B);
	inet_del_protocol(&kt_proto_a, KT_PROTO_A);
	dst_release(&rt->dst);
out:
	kst_netpair_destroy();
}

/* ---- ICMP receive ---- */

struct kt_icmp_case {
	const char *name;
	u8 type, code;
	unsigned int dlen;	/* data bytes after the header */
	bool broadcast;		/* arrives on a broadcast route */
	bool bad_csum;
	int in_errors, csum_errors;
};

static void kt_icmp_build(u8 *m, u8 type, u8 code, u32 rest, unsigned int len, bool bad)
{
	struct icmphdr *ih = (struct icmphdr *)m;

	ih->type = type;
	ih->code = code;
	ih->checksum = 0;
	ih->un.gateway = htonl(rest);
	ih->checksum = ip_compute_csum(m, (int)len);
	if (bad)
		ih->checksum ^= 0x0101;
}

KT_TASK_TEST(icmp_receive_rules)
{
	static const struct kt_icmp_case cases[] = {
		{ "echo", ICMP_ECHO, 0, 8, false, false, 0, 0 },
		{ "bad_checksum", ICMP_ECHO, 0, 8, false, true, 1, 1 },
		{ "echo_to_broadcast", ICMP_ECHO, 0, 8, true, false, 1, 0 },
		{ "timestamp_to_broadcast", ICMP_TIMESTAMP, 0, 12, true, false, 1, 0 },
		{ "mask_request_to_broadcast", ICMP_ADDRESS, 0, 4, true, false, 0, 0 },
		{ "unreachable_to_broadcast", ICMP_DEST_UNREACH, 3, 28, true, false, 1, 0 },
		{ "unknown_type_19", 19, 0, 8, false, false, 1, 0 },
		{ "short_timestamp", ICMP_TIMESTAMP, 0, 3, false, false, 1, 0 },
		{ "unreachable_short_quote", ICMP_DEST_UNREACH, 3, 12, false, false, 1, 0 },
		{ "truncated_header", ICMP_ECHO, 0, 0, false, false, 1, 0 },
	};
	struct net_device *np0;
	struct rtable *local, *bcast;
	struct net *net;
	u8 m[64];

	if (!kt_np0(__kst_ctx, &np0))
		return;
	net = dev_net(np0);
	local = kt_route(np0, RTN_LOCAL, RT_FLAG_LOCAL, ip_local_deliver);
	bcast = kt_route(np0, RTN_BROADCAST, RT_FLAG_LOCAL | RT_FLAG_BROADCAST, ip_local_deliver);
	if (!KT_EXPECT(local && bcast))
		goto out;
	KT_EQ(net->ipv4.sysctl_icmp_echo_ignore_broadcasts, 1);
	KT_EQ(net->ipv4.sysctl_icmp_ratemask, 0x1818);
	KT_EQ(net->ipv4.sysctl_icmp_ratelimit, HZ);

	for (const auto &c : cases) {
		struct kt_ip h = { .protocol = IPPROTO_ICMP };
		unsigned int len = c.dlen + 8;
		struct sk_buff *skb;
		unsigned long inmsgs = kt_icmpstat(net, ICMP_MIB_INMSGS);
		unsigned long inerr = kt_icmpstat(net, ICMP_MIB_INERRORS);
		unsigned long csum = kt_icmpstat(net, ICMP_MIB_CSUMERRORS);
		long per_type = kt_icmpmsg(net, c.type);

		memset(m, 0, sizeof(m));
		if (c.type == ICMP_DEST_UNREACH && c.dlen >= 20) {
			m[8] = 0x45;	/* a quoted header */
			m[17] = KT_PROTO_NONE;
		}
		if (c.dlen == 0)
			len = 4;	/* not even an ICMP header */
		kt_icmp_build(m, c.type, c.code, 0, len, c.bad_csum);
		skb = kt_packet(np0, &h, m, len, 0);
		if (!skb)
			break;
		kt_attach(skb, c.broadcast ? bcast : local);
		kt_case = c.name;
		KT_EQ(kt_rcv(skb), NET_RX_SUCCESS);
		KT_EQ(kt_icmpstat(net, ICMP_MIB_INMSGS) - inmsgs, 1ul);
		KT_EQ(kt_icmpstat(net, ICMP_MIB_INERRORS) - inerr, (unsigned long)c.in_errors);
		KT_EQ(kt_icmpstat(net, ICMP_MIB_CSUMERRORS) - csum, (unsigned long)c.csum_errors);
		/* Each type read is counted, whatever happens to it later. */
		KT_EQ(kt_icmpmsg(net, c.type) - per_type,
			     (long)(c.bad_csum || c.dlen == 0 ? 0 : 1));
	}

	kt_case = "";
	/* Broadcast echoes are answered once the setting allows it: no
	 * longer an error. */
	{
		struct kt_ip h = { .protocol = IPPROTO_ICMP };
		struct sk_buff *skb;
		unsigned long inerr = kt_icmpstat(net, ICMP_MIB_INERRORS);

		net->ipv4.sysctl_icmp_echo_ignore_broadcasts = 0;
		memset(m, 0, sizeof(m));
		kt_icmp_build(m, ICMP_ECHO, 0, 0, 16, false);
		skb = kt_packet(np0, &h, m, 16, 0);
		if (skb) {
			kt_attach(skb, bcast);
			kt_rcv(skb);
		}
		KT_EQ(kt_icmpstat(net, ICMP_MIB_INERRORS) - inerr, 0ul);
		net->ipv4.sysctl_icmp_echo_ignore_broadcasts = 1;
	}
out:
	if (local)
		dst_release(&local->dst);
	if (bcast)
		dst_release(&bcast->dst);
	kst_netpair_destroy();
}

/* Errors reach the quoted protocol's error handler with the info of
 * their type: the next-hop MTU, the parameter pointer, or 0. */
KT_TASK_TEST(icmp_errors_reach_the_protocol)
{
	static const struct {
		const char *name;
		u8 type, code;
		u32 rest;
		int delivered;
		u32 info;
	} cases[] = {
		{ "port_unreachable", ICMP_DEST_UNREACH, 3, 0, 1, 0 },
		{ "frag_needed", ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, 1200, 1, 1200 },
		{ "code_above_15", ICMP_DEST_UNREACH, 16, 0, 0, 0 },
		{ "parameter_problem", ICMP_PARAMETERPROB, 0, 0x05000000, 1, 5 },
		{ "time_exceeded", ICMP_TIME_EXCEEDED, 0, 0, 1, 0 },
	};
	struct net_device *np0;
	struct rtable *rt;
	struct net *net;
	u8 m[8 + 20 + 8];

	if (!kt_np0(__kst_ctx, &np0))
		return;
	net = dev_net(np0);
	rt = kt_route(np0, RTN_LOCAL, RT_FLAG_LOCAL, ip_local_deliver);
	if (!KT_EXPECT(rt))
		goto out;
	KT_EQ(inet_add_protocol(&kt_proto_a, KT_PROTO_A), 0);
	for (const auto &c : cases) {
		struct kt_ip h = { .protocol = IPPROTO_ICMP };
		struct sk_buff *skb;

		memset(m, 0, sizeof(m));
		m[8] = 0x45;
		m[8 + 9] = KT_PROTO_A;
		kt_icmp_build(m, c.type, c.code, c.rest, sizeof(m), false);
		skb = kt_packet(np0, &h, m, sizeof(m), 0);
		if (!skb)
			break;
		kt_attach(skb, rt);
		kt_err_got.set(0);
		kt_err_info = 0xdead;
		kt_case = c.name;
		kt_rcv(skb);
		KT_EQ(kt_err_got.read(), c.delivered);
		if (c.delivered)
			KT_EQ(kt_err_info, c.info);
	}
	kt_case = "";
	/* With path-MTU discovery off for the namespace (2), a
	 * fragmentation-needed message is accepted and delivered nowhere. */
	{
		struct kt_ip h = { .protocol = IPPROTO_ICMP };
		struct sk_buff *skb;
		unsigned long inerr = kt_icmpstat(net, ICMP_MIB_INERRORS);
		int saved = net->ipv4.sysctl_ip_no_pmtu_disc;

		net->ipv4.sysctl_ip_no_pmtu_disc = 2;
		memset(m, 0, sizeof(m));
		m[8] = 0x45;
		m[8 + 9] = KT_PROTO_A;
		kt_icmp_build(m, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, 1200, sizeof(m), false);
		skb = kt_packet(np0, &h, m, sizeof(m), 0);
		kt_err_got.set(0);
		if (skb) {
			kt_attach(skb, rt);
			kt_rcv(skb);
		}
		KT_EQ(kt_err_got.read(), 0);
		KT_EQ(kt_icmpstat(net, ICMP_MIB_INERRORS) - inerr, 0ul);
		net->ipv4.sysctl_ip_no_pmtu_disc = saved;
	}
	inet_del_protocol(&kt_proto_a, KT_PROTO_A);
	dst_release(&rt->dst);
out:
	kst_netpair_destroy();
}

/* ---- the host-wide ICMP bucket ---- */

KT_TASK_TEST(icmp_global_bucket)
{
	int saved_rate = sysctl_icmp_msgs_per_sec, saved_burst = sysctl_icmp_msgs_burst;
	unsigned long start;
	int granted = 0;

	/* Without refills the bucket only empties: what is left is at most
	 * the burst, and then nothing is granted. */
	sysctl_icmp_msgs_per_sec = 0;
	sysctl_icmp_msgs_burst = 3;
	for (int i = 0; i < 60; i++)
		granted += icmp_global_allow();
	KT_EXPECT(granted <= 3);
	KT_EXPECT(!icmp_global_allow());

	/* A fiftieth of a second later a refill tops it up to the burst:
	 * one now, and (refills off again) exactly two more. */
	sysctl_icmp_msgs_per_sec = 1000;
	start = jiffies;
	while (jiffies - start < HZ / 50 + 1)
		msleep(4);
	KT_EXPECT(icmp_global_allow());
	sysctl_icmp_msgs_per_sec = 0;
	granted = 0;
	for (int i = 0; i < 10; i++)
		granted += icmp_global_allow();
	KT_EQ(granted, 2);

	sysctl_icmp_msgs_per_sec = saved_rate;
	sysctl_icmp_msgs_burst = saved_burst;
}

/* ---- output ---- */

/* A socket of the family to send with (a kernel raw socket). */
static struct sock *kt_sock(struct net *net)
{
	struct sock *sk = nullptr;

	if (inet_ctl_sock_create(&sk, AF_INET, SOCK_RAW, KT_PROTO_NONE, net))
		return nullptr;
	return sk;
}

static struct sk_buff *kt_payload_skb(unsigned int len)
{
	struct sk_buff *skb = alloc_skb(128 + len, GFP_KERNEL);

	if (skb) {
		skb_reserve(skb, 128);
		memset(skb_put(skb, len), 0x5a, len);
	}
	return skb;
}

KT_TASK_TEST(ipv4_queue_xmit_header)
{
	static const struct {
		const char *name;
		u8 pmtudisc;
		bool mtu_locked, peer;
		int uc_ttl;
		u16 segs;
		bool want_df, want_sock_id;
		int want_ttl;
		u16 want_inet_id;	/* after, from 100 */
	} cases[] = {
		{ "do_with_peer", IP_PMTUDISC_DO, false, true, -1, 0, true, true, 64, 101 },
		{ "do_gso_10_segments", IP_PMTUDISC_DO, false, true, 9, 10, true, true, 9, 110 },
		{ "want_unlocked", IP_PMTUDISC_WANT, false, true, -1, 0, true, true, 64, 101 },
		{ "want_locked_mtu", IP_PMTUDISC_WANT, true, true, -1, 0, false, false, 64, 100 },
		{ "dont", IP_PMTUDISC_DONT, false, true, 200, 0, false, false, 200, 100 },
		{ "do_without_peer", IP_PMTUDISC_DO, false, false, -1, 0, true, false, 64, 100 },
	};
	struct net_device *np0;
	struct sock *sk = nullptr;
	struct rtable *rt;
	struct net *net;

	if (!kt_np0(__kst_ctx, &np0))
		return;
	net = dev_net(np0);
	rt = kt_route(np0, RTN_UNICAST, 0, nullptr);
	sk = kt_sock(net);
	if (!KT_EXPECT(rt && sk))
		goto out;
	rt->rt_is_input = 0;
	for (const auto &c : cases) {
		struct inet_sock *inet = inet_sk(sk);
		struct sk_buff *skb = kt_payload_skb(40);
		struct flowi fl = {};
		struct iphdr *iph;

		if (!skb)
			break;
		kt_case = c.name;
		memset(kt_metrics, 0, sizeof(kt_metrics));
		kt_metrics[RTAX_LOCK - 1] = c.mtu_locked ? 1u << RTAX_MTU : 0;
		dst_init_metrics(&rt->dst, kt_metrics, true);
		inet->pmtudisc = c.pmtudisc;
		inet->uc_ttl = (s16)c.uc_ttl;
		inet->inet_daddr = c.peer ? htonl(0x0a000002) : 0;
		inet->inet_id = 100;
		inet->tos = 0x10;
		fl.u.ip4.saddr = htonl(0x0a000001);
		fl.u.ip4.daddr = htonl(0x0a000002);
		skb_shinfo(skb)->gso_segs = c.segs;
		kt_attach(skb, rt);
		kt_output_got.set(0);
		KT_EQ(ip_queue_xmit(sk, skb, &fl), 0);
		KT_EQ(kt_output_got.read(), 1);
		if (!kt_output_skb)
			continue;
		iph = ip_hdr(kt_output_skb);
		KT_EQ(iph->version, 4);
		KT_EQ(iph->ihl, 5);
		KT_EQ(iph->tos, 0x10);
		KT_EQ(ntohs(iph->tot_len), 60);
		KT_EQ(ip_compute_csum(iph, 20), 0);
		KT_EQ(iph->protocol, KT_PROTO_NONE);
		KT_EQ(iph->ttl, c.want_ttl);
		KT_EQ(!!(iph->frag_off & htons(IP_DF)), c.want_df);
		if (c.want_sock_id)
			KT_EQ(ntohs(iph->id), 100);
		else if (c.want_df)
			KT_EQ(iph->id, 0);
		KT_EQ(inet->inet_id, c.want_inet_id);
		KT_EQ(kt_output_skb->protocol, htons(ETH_P_IP));
	}

	kt_case = "";
	/* A strict source route cannot go through a gateway. */
	{
		struct ip_options_rcu *opt =
			(struct ip_options_rcu *)kzalloc(sizeof(*opt), GFP_KERNEL);
		struct sk_buff *skb = kt_payload_skb(8);
		struct flowi fl = {};
		u64 noroutes = kt_ipstat(net, IPSTATS_MIB_OUTNOROUTES);

		if (opt && skb) {
			opt->opt.is_strictroute = 1;
			inet_sk(sk)->inet_opt = opt;
			rt->rt_uses_gateway = 1;
			kt_attach(skb, rt);
			KT_EQ(ip_queue_xmit(sk, skb, &fl), -EHOSTUNREACH);
			KT_EQ(kt_ipstat(net, IPSTATS_MIB_OUTNOROUTES) - noroutes, 1u);
			inet_sk(sk)->inet_opt = nullptr;
			rt->rt_uses_gateway = 0;
		} else if (skb) {
			kfree_skb(skb);
		}
		kfree(opt);
	}
out:
	if (kt_output_skb)
		kfree_skb(kt_output_skb);
	kt_output_skb = nullptr;
	if (sk)
		sock_release(sk->sk_socket);
	if (rt)
		dst_release(&rt->dst);
	kst_netpair_destroy();
}

/* ip_output: counted, then a packet larger than the MTU, or one marked
 * for the path MTU, goes to fragmentation; multicast with TTL 0 only
 * loops back to local listeners. */
KT_TASK_TEST(ipv4_output_mtu_and_multicast)
{
	struct net_device *np0;
	struct rtable *rt, *mc;
	struct net *net;
	struct sk_buff *skb;
	struct rtnl_link_stats64 st;
	u64 out, fragfails;

	if (!kt_np0(__kst_ctx, &np0))
		return;
	net = dev_net(np0);
	rt = kt_route(np0, RTN_UNICAST, 0, nullptr);
	mc = kt_route(np0, RTN_MULTICAST, RT_FLAG_MULTICAST | RT_FLAG_LOCAL, nullptr);
	if (!KT_EXPECT(rt && mc))
		goto out;
	rt->rt_is_input = mc->rt_is_input = 0;
	rt->dst.output = ip_output;
	mc->dst.output = ip_mc_output;
	kt_route_mtu = 100;

	/* Too big for the route with DF: refused by fragmentation, and
	 * counted as sent first.  (The pieces of a packet without DF would
	 * go to the wire; the fragmentation tests cover them.) */
	{
		struct kt_ip h = { .protocol = KT_PROTO_NONE, .frag_off = IP_DF };
		u8 payload[120] = {};

		skb = kt_packet(np0, &h, payload, sizeof(payload), 0);
		out = kt_ipstat(net, IPSTATS_MIB_OUTPKTS);
		fragfails = kt_ipstat(net, IPSTATS_MIB_FRAGFAILS);
		if (skb) {
			kt_attach(skb, rt);
			KT_EQ(ip_local_out(net, nullptr, skb), -EMSGSIZE);
		}
		KT_EQ(kt_ipstat(net, IPSTATS_MIB_OUTPKTS) - out, 1u);
		KT_EQ(kt_ipstat(net, IPSTATS_MIB_FRAGFAILS) - fragfails, 1u);

		/* Fits, but marked to be fragmented to the path MTU: DF
		 * refuses it the same way. */
		skb = kt_packet(np0, &h, payload, 20, 0);
		fragfails = kt_ipstat(net, IPSTATS_MIB_FRAGFAILS);
		if (skb) {
			kt_attach(skb, rt);
			IPCB(skb)->flags = IPSKB_FRAG_PMTU;
			KT_EQ(ip_output(net, nullptr, skb), -EMSGSIZE);
		}
		KT_EQ(kt_ipstat(net, IPSTATS_MIB_FRAGFAILS) - fragfails, 1u);
	}

	/* Multicast TTL 0: a copy loops back through the receive path to
	 * the route's input; nothing reaches the wire. */
	{
		struct kt_ip h = { .ttl = 0, .protocol = KT_PROTO_NONE };
		u8 payload[8] = {};
		u64 mcast = kt_ipstat(net, IPSTATS_MIB_OUTMCASTPKTS);

		skb = kt_packet(np0, &h, payload, sizeof(payload), 0);
		kt_input_got.set(0);
		dev_get_stats(np0, &st);
		out = st.tx_packets;
		if (skb) {
			ip_hdr(skb)->ttl = 0;
			kt_attach(skb, mc);
			local_bh_disable();
			KT_EQ(ip_local_out(net, nullptr, skb), 0);
			local_bh_enable();
		}
		for (int i = 0; i < 5000 && !kt_input_got.read(); i++)
			msleep(1);
		KT_EQ(kt_input_got.read(), 1);
		KT_EQ(dev_get_stats(np0, &st)->tx_packets, out);
		KT_EQ(kt_ipstat(net, IPSTATS_MIB_OUTMCASTPKTS) - mcast, 0u);
	}
out:
	kt_route_mtu = 1500;
	if (rt)
		dst_release(&rt->dst);
	if (mc)
		dst_release(&mc->dst);
	kst_netpair_destroy();
}
