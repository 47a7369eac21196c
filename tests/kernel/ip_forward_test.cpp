/* Forwarding between two test devices: ktfw0 (10.78.0.1/24, where the
 * packets come in) and ktfw9 (10.97.0.1/24, MTU 1400) with 10.96.0.0/24
 * routed out of it.  Packets take the real input route and its input
 * function; what leaves either device is caught by a transmit tap. */
#include <kovra/kselftest.h>
#include "kt_case.h"
#include "kt_in_task.h"
#include "kt_netdev.h"
#include <kovra/inetdevice.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/rtnetlink.h>
#include <kovra/netlink.h>
#include <kovra/skbuff.h>
#include <kovra/spinlock.h>
#include <kovra/bottom_half.h>
#include <kovra/socket.h>
#include <kovra/net.h>
#include <kovra/sock.h>
#include <kovra/snmp.h>
#include <kovra/icmp.h>
#include <kovra/in.h>
#include <kovra/ip.h>
#include <kovra/ip_fib.h>
#include <kovra/route.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/uio.h>
#include <uapi/kovra/if.h>
#include <uapi/kovra/netlink.h>
#include <uapi/kovra/if_ether.h>
#include <uapi/kovra/sockios.h>

KOVRA_BEGIN_DECLS

#define FW_PROTO 253	/* nobody's: forwarded packets are never delivered here */

static __be32 fw_a4(u8 a, u8 b, u8 c, u8 d)
{
	return htonl(((u32)a << 24) | ((u32)b << 16) | ((u32)c << 8) | d);
}

/* ---- the transmit tap ---- */

struct fw_frame {
	struct net_device *dev;
	unsigned int len;
	u32 priority;
	u8 data[64];
};

static DEFINE_SPINLOCK(fw_lock);
static struct fw_frame fw_frames[8];
static int fw_nframes;

static int fw_tap_rcv(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt,
		      struct net_device *orig_dev)
{
	unsigned long flags;

	spin_lock_irqsave(&fw_lock, flags);
	if (fw_nframes < (int)ARRAY_SIZE(fw_frames)) {
		struct fw_frame *f = &fw_frames[fw_nframes++];
		unsigned int n = skb->len < sizeof(f->data) ? skb->len : sizeof(f->data);

		f->dev = dev;
		f->len = skb->len;
		f->priority = skb->priority;
		memset(f->data, 0, sizeof(f->data));
		if (skb_copy_bits(skb, 0, f->data, (int)n))
			f->len = 0;
	}
	spin_unlock_irqrestore(&fw_lock, flags);
	kfree_skb(skb);
	return 0;
}

static struct packet_type fw_tap;

static void fw_tap_reset(void)
{
	unsigned long flags;

	spin_lock_irqsave(&fw_lock, flags);
	fw_nframes = 0;
	spin_unlock_irqrestore(&fw_lock, flags);
}

/* The frames sent on dev so far, the first of them copied to *out. */
static int fw_sent_on(struct net_device *dev, struct fw_frame *out)
{
	unsigned long flags;
	int i, n = 0;

	spin_lock_irqsave(&fw_lock, flags);
	for (i = 0; i < fw_nframes; i++) {
		if (fw_frames[i].dev != dev)
			continue;
		if (n++ == 0 && out)
			*out = fw_frames[i];
	}
	spin_unlock_irqrestore(&fw_lock, flags);
	return n;
}

static bool fw_header_sum_ok(const u8 *h)
{
	u32 sum = 0;
	int i;

	for (i = 0; i < 20; i += 2)
		sum += ((u32)h[i] << 8) | h[i + 1];
	while (sum >> 16)
		sum = (sum & 0xFFFF) + (sum >> 16);
	return sum == 0xFFFF;
}

/* ---- set-up ---- */

/* 10.96.0.0/24 out of oif, through gw when it is not 0. */
static int fw_route(bool add, int oif, __be32 gw = 0)
{
	return kt_netdev_route4(add, fw_a4(10, 96, 0, 0), 24, oif, gw);
}

static struct net_device *fw_dev(struct kselftest_ctx *__kst_ctx, const char *name, __be32 addr)
{
	struct kt_netdev_opts opts = {};

	/* No queue: a frame is handed to the driver, and the tap, at once. */
	opts.no_queue = true;
	return kt_netdev_ipv4_opts(__kst_ctx, name, addr, fw_a4(255, 255, 255, 0), &opts);
}

/* The router: packets come in on one device and leave by the other, to
 * which 10.96.0.0/24 is routed; both forward, and the tap sees what
 * either sends. */
struct fw_rig {
	struct net_device *in, *out;
	struct in_device *in_dev, *out_dev;
};

/* out_mtu 0 leaves the out device's MTU as it is; false (the failed
 * check reported, nothing left behind) when the router cannot be set up. */
static bool fw_rig_up(struct kselftest_ctx *__kst_ctx, struct fw_rig *r, const char *in_name,
		      __be32 in_addr, const char *out_name, unsigned int out_mtu)
{
	r->in = fw_dev(__kst_ctx, in_name, in_addr);
	if (!r->in)
		return false;
	r->out = fw_dev(__kst_ctx, out_name, fw_a4(10, 97, 0, 1));
	if (!r->out) {
		kt_netdev_destroy(r->in);
		return false;
	}
	if (out_mtu) {
		rtnl_lock();
		KT_EXPECT_EQ(dev_set_mtu(r->out, (int)out_mtu), 0);
		rtnl_unlock();
	}
	r->in_dev = __in_dev_get_rtnl(r->in);
	r->out_dev = __in_dev_get_rtnl(r->out);
	if (!KT_EXPECT(r->in_dev && r->out_dev) ||
	    !KT_EXPECT_EQ(fw_route(true, r->out->ifindex), 0)) {
		kt_netdev_destroy(r->out);
		kt_netdev_destroy(r->in);
		return false;
	}
	IN_DEV_CONF_SET(r->in_dev, FORWARDING, 1);
	IN_DEV_CONF_SET(r->out_dev, FORWARDING, 1);
	fw_tap.type = htons(ETH_P_ALL);
	fw_tap.dev = nullptr;
	fw_tap.func = fw_tap_rcv;
	dev_add_pack(&fw_tap);
	return true;
}

static void fw_rig_down(struct kselftest_ctx *__kst_ctx, struct fw_rig *r)
{
	dev_remove_pack(&fw_tap);
	IN_DEV_CONF_SET(r->in_dev, FORWARDING, 0);
	IN_DEV_CONF_SET(r->out_dev, FORWARDING, 0);
	KT_EXPECT_EQ(fw_route(false, r->out->ifindex), 0);
	kt_netdev_destroy(r->out);
	kt_netdev_destroy(r->in);
}

/* ---- packets ---- */

struct fw_pkt {
	__be32 saddr, daddr;
	u8 ttl, tos;
	u16 frag_off;
	unsigned int len;	/* total length */
	/* Set after routing, before the input function runs. */
	u8 pkt_type;
	bool ignore_df;
	u16 frag_max_size;
	bool router_alert;
};

/* What the receive path does with a packet of ktfw-style addresses: the
 * input route, then its input function.  The route's error, or the
 * input function's result. */
static int fw_receive(struct net_device *dev, const struct fw_pkt *p, bool *routed_to_forward)
{
	struct sk_buff *skb = alloc_skb(p->len + 128, GFP_KERNEL);
	struct iphdr *iph;
	int err;

	*routed_to_forward = false;
	if (!skb)
		return -ENOMEM;
	skb_reserve(skb, 64);
	skb_reset_network_header(skb);
	iph = (struct iphdr *)skb_put(skb, p->len);
	memset(iph, 0, p->len);
	iph->version = 4;
	iph->ihl = 5;
	iph->tos = p->tos;
	iph->tot_len = htons((u16)p->len);
	iph->frag_off = htons(p->frag_off);
	iph->ttl = p->ttl;
	iph->protocol = FW_PROTO;
	iph->saddr = p->saddr;
	iph->daddr = p->daddr;
	ip_send_check(iph);
	skb->dev = dev;
	skb->skb_iif = dev->ifindex;
	skb->protocol = htons(ETH_P_IP);
	skb->pkt_type = PACKET_HOST;
	memset(IPCB(skb), 0, sizeof(struct inet_skb_parm));
	IPCB(skb)->iif = dev->ifindex;

	local_bh_disable();
	rcu_read_lock();
	err = ip_route_input_noref(skb, p->daddr, p->saddr, p->tos, dev);
	if (err) {
		kfree_skb(skb);
	} else {
		*routed_to_forward = skb_dst(skb)->input == ip_forward;
		if (p->pkt_type)
			skb->pkt_type = p->pkt_type;
		skb->ignore_df = p->ignore_df;
		IPCB(skb)->frag_max_size = p->frag_max_size;
		IPCB(skb)->opt.router_alert = p->router_alert ? 20 : 0;
		err = skb_dst(skb)->input(skb);
	}
	rcu_read_unlock();
	local_bh_enable();
	return err;
}

static u64 fw_ipstat(int field)
{
	return snmp_fold_field64(init_net.mib.ip_statistics, field,
				 offsetof(struct ipstats_mib, syncp));
}

/* What should leave: the forwarded packet on ktfw9, or an ICMP error
 * back on ktfw0 (or nothing at all). */
enum fw_out { FW_NONE, FW_FORWARDED, FW_ICMP };

struct fw_case {
	const char *name;
	struct fw_pkt p;
	int ret;
	enum fw_out out;
	u8 icmp_type, icmp_code;
	u16 icmp_mtu;
	int hdr_errors, frag_fails, forwarded;
};

KT_TASK_TEST(ip_forward_router_checks)
{
	const __be32 in_addr = fw_a4(10, 78, 0, 1);
	struct net_device *in, *out;
	struct fw_rig rig;
	int i;

	if (!fw_rig_up(__kst_ctx, &rig, "ktfw0", in_addr, "ktfw9", 1400))
		return;
	in = rig.in;
	out = rig.out;

	/* Each case comes from a source of its own, so that no ICMP rate
	 * limit of one peer is shared between cases. */
	const __be32 far = fw_a4(10, 96, 0, 5);
	const struct fw_case cases[] = {
		{ "forwarded", { fw_a4(10, 78, 0, 10), far, 64, 0x10, 0, 100 }, NET_RX_SUCCESS,
		  FW_FORWARDED, 0, 0, 0, 0, 0, 1 },
		{ "ttl 1", { fw_a4(10, 78, 0, 11), far, 1, 0, 0, 100 }, NET_RX_DROP, FW_ICMP,
		  ICMP_TIME_EXCEEDED, ICMP_EXC_TTL, 0, 1, 0, 0 },
		{ "ttl 0", { fw_a4(10, 78, 0, 12), far, 0, 0, 0, 100 }, NET_RX_DROP, FW_ICMP,
		  ICMP_TIME_EXCEEDED, ICMP_EXC_TTL, 0, 1, 0, 0 },
		{ "df, above the mtu", { fw_a4(10, 78, 0, 13), far, 64, 0, IP_DF, 1500 }, NET_RX_DROP,
		  FW_ICMP, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, 1400, 0, 1, 0 },
		{ "df, at the mtu", { fw_a4(10, 78, 0, 14), far, 64, 0, IP_DF, 1400 },
		  NET_RX_SUCCESS, FW_FORWARDED, 0, 0, 0, 0, 0, 1 },
		{ "df, ignore_df", { fw_a4(10, 78, 0, 15), far, 64, 0, IP_DF, 1500, 0, true },
		  -1, FW_NONE, 0, 0, 0, 0, -1, 1 },
		/* Reassembly saw a fragment the path cannot carry: the
		 * sender must shrink it, whatever ignore_df says. */
		{ "df, reassembled from too large fragments",
		  { fw_a4(10, 78, 0, 16), far, 64, 0, IP_DF, 1500, 0, true, 1480 }, NET_RX_DROP,
		  FW_ICMP, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, 1400, 0, 1, 0 },
		{ "not for us at link level",
		  { fw_a4(10, 78, 0, 17), far, 64, 0, 0, 100, PACKET_OTHERHOST }, NET_RX_DROP,
		  FW_NONE, 0, 0, 0, 0, 0, 0 },
	};

	for (i = 0; i < (int)ARRAY_SIZE(cases); i++) {
		const struct fw_case *c = &cases[i];
		u64 hdr = fw_ipstat(IPSTATS_MIB_INHDRERRORS);
		u64 frag = fw_ipstat(IPSTATS_MIB_FRAGFAILS);
		u64 fwd = fw_ipstat(IPSTATS_MIB_OUTFORWDATAGRAMS);
		struct fw_frame f;
		bool routed;
		int ret;

		kt_case = c->name;
		fw_tap_reset();
		ret = fw_receive(in, &c->p, &routed);
		KT_EQ(routed, 1);
		if (c->ret != -1)
			KT_EQ(ret, c->ret);
		KT_EQ(fw_ipstat(IPSTATS_MIB_INHDRERRORS) - hdr, c->hdr_errors);
		if (c->frag_fails != -1)
			KT_EQ(fw_ipstat(IPSTATS_MIB_FRAGFAILS) - frag, c->frag_fails);
		KT_EQ(fw_ipstat(IPSTATS_MIB_OUTFORWDATAGRAMS) - fwd, c->forwarded);

		switch (c->out) {
		case FW_NONE:
			KT_EQ(fw_sent_on(in, nullptr), 0);
			/* A packet past the checks but too large for the
			 * output path is its business. */
			if (!c->forwarded)
				KT_EQ(fw_sent_on(out, nullptr), 0);
			break;
		case FW_FORWARDED:
			KT_EQ(fw_sent_on(in, nullptr), 0);
			if (!KT_EQ(fw_sent_on(out, &f), 1))
				break;
			KT_EQ(f.len, c->p.len);
			KT_EQ(f.data[8], c->p.ttl - 1);
			KT_EQ(fw_header_sum_ok(f.data), 1);
			KT_EQ(memcmp(f.data + 12, &c->p.saddr, 4), 0);
			KT_EQ(memcmp(f.data + 16, &c->p.daddr, 4), 0);
			/* tos 0x10 (low delay) is interactive traffic. */
			KT_EQ(f.priority, c->p.tos == 0x10 ? 6 : 0);
			break;
		case FW_ICMP:
			KT_EQ(fw_sent_on(out, nullptr), 0);
			if (!KT_EQ(fw_sent_on(in, &f), 1))
				break;
			KT_EQ(f.data[9], IPPROTO_ICMP);
			KT_EQ(memcmp(f.data + 12, &in_addr, 4), 0);
			KT_EQ(memcmp(f.data + 16, &c->p.saddr, 4), 0);
			KT_EQ(f.data[20], c->icmp_type);
			KT_EQ(f.data[21], c->icmp_code);
			KT_EQ(((u16)f.data[26] << 8) | f.data[27], c->icmp_mtu);
			/* The quoted header is the one received, TTL and all. */
			KT_EQ(f.data[28 + 8], c->p.ttl);
			KT_EQ(memcmp(f.data + 28 + 16, &c->p.daddr, 4), 0);
			break;
		}
	}
	kt_case = "";

	fw_rig_down(__kst_ctx, &rig);
}

/* A packet sent back out of the link it came from, to a sender that could
 * reach the next hop itself, is forwarded and answered with a redirect;
 * one with a router-alert option that a raw socket asked for goes to that
 * socket instead. */
KT_TASK_TEST(ip_forward_redirect_and_router_alert)
{
	struct net_device *in, *out;
	struct fw_rig rig;
	struct socket *sock = nullptr;
	struct fw_frame f;
	bool routed;
	int ret;

	if (!fw_rig_up(__kst_ctx, &rig, "ktfw1", fw_a4(10, 79, 0, 1), "ktfw8", 0))
		return;
	in = rig.in;
	out = rig.out;

	{
		struct fw_pkt p = { fw_a4(10, 97, 0, 20), fw_a4(10, 96, 0, 6), 64, 0, 0, 60 };

		fw_tap_reset();
		ret = fw_receive(out, &p, &routed);
		KT_EXPECT(routed);
		KT_EXPECT_EQ(ret, NET_RX_SUCCESS);
		KT_EXPECT_EQ(fw_sent_on(out, nullptr), 2);
		/* The redirect leaves first, to the sender, naming the
		 * destination as its own gateway (on the link). */
		if (KT_EXPECT(fw_sent_on(out, &f) >= 1)) {
			KT_EXPECT_EQ(f.data[9], IPPROTO_ICMP);
			KT_EXPECT_EQ(memcmp(f.data + 16, &p.saddr, 4), 0);
			KT_EXPECT_EQ(f.data[20], ICMP_REDIRECT);
			KT_EXPECT_EQ(f.data[21], ICMP_REDIR_HOST);
			KT_EXPECT_EQ(memcmp(f.data + 24, &p.daddr, 4), 0);
		}
	}

	if (KT_EXPECT_EQ(sock_create(AF_INET, SOCK_RAW, FW_PROTO, &sock), 0) &&
	    KT_EXPECT_EQ(ip_ra_control(sock->sk, 1, nullptr), 0)) {
		struct fw_pkt p = { fw_a4(10, 79, 0, 21), fw_a4(10, 96, 0, 7), 64, 0, 0, 60 };
		u64 fwd = fw_ipstat(IPSTATS_MIB_OUTFORWDATAGRAMS);

		p.router_alert = true;
		fw_tap_reset();
		ret = fw_receive(in, &p, &routed);
		KT_EXPECT(routed);
		KT_EXPECT_EQ(ret, NET_RX_SUCCESS);
		KT_EXPECT_EQ(fw_sent_on(out, nullptr), 0);
		KT_EXPECT_EQ(fw_ipstat(IPSTATS_MIB_OUTFORWDATAGRAMS) - fwd, 0u);
		KT_EXPECT_EQ(skb_queue_len(&sock->sk->sk_receive_queue), 1u);

		/* Without the option the same packet is forwarded. */
		p.router_alert = false;
		fw_tap_reset();
		ret = fw_receive(in, &p, &routed);
		KT_EXPECT_EQ(ret, NET_RX_SUCCESS);
		KT_EXPECT_EQ(fw_sent_on(out, nullptr), 1);
		KT_EXPECT_EQ(skb_queue_len(&sock->sk->sk_receive_queue), 1u);
	}
	if (sock)
		sock_release(sock);

	fw_rig_down(__kst_ctx, &rig);
}

/* ---- route queries through a routing-netlink socket ---- */

struct fw_query {
	struct nlmsghdr h;
	struct rtmsg rtm;
	u8 attrs[64];
};

static void fw_put_u32(struct fw_query *m, int type, u32 v)
{
	struct nlattr *nla = (struct nlattr *)((u8 *)m + NLMSG_ALIGN(m->h.nlmsg_len));

	nla->nla_type = (u16)type;
	nla->nla_len = NLA_HDRLEN + 4;
	memcpy(nla_data(nla), &v, 4);
	m->h.nlmsg_len = NLMSG_ALIGN(m->h.nlmsg_len) + NLA_ALIGN(nla->nla_len);
}

static u8 fw_buf[4096];

/* A query for a packet from src to dst arriving on iif: 0 with the reply
 * in fw_buf, or the request's error. */
static int fw_getroute(struct socket *sock, __be32 src, __be32 dst, int iif)
{
	static u32 seq;
	struct nlmsghdr *h = (struct nlmsghdr *)fw_buf;
	struct fw_query m = {};
	struct msghdr mh = {};
	struct kvec iov = { &m, 0 };
	int n;

	m.h.nlmsg_len = NLMSG_LENGTH(sizeof(m.rtm));
	m.h.nlmsg_type = RTM_GETROUTE;
	m.h.nlmsg_flags = NLM_F_REQUEST;
	m.h.nlmsg_seq = ++seq;
	m.rtm.rtm_family = AF_INET;
	fw_put_u32(&m, RTA_SRC, src);
	fw_put_u32(&m, RTA_DST, dst);
	fw_put_u32(&m, RTA_IIF, (u32)iif);
	iov.iov_len = m.h.nlmsg_len;
	n = kernel_sendmsg(sock, &mh, &iov, 1, m.h.nlmsg_len);
	if (n < 0)
		return n;
	iov.iov_base = fw_buf;
	iov.iov_len = sizeof(fw_buf);
	memset(&mh, 0, sizeof(mh));
	n = kernel_recvmsg(sock, &mh, &iov, 1, sizeof(fw_buf), MSG_DONTWAIT);
	if (n < (int)NLMSG_HDRLEN || h->nlmsg_seq != seq)
		return -EPROTO;
	if (h->nlmsg_type == NLMSG_ERROR)
		return ((struct nlmsgerr *)NLMSG_DATA(h))->error;
	return h->nlmsg_type == RTM_NEWROUTE ? 0 : -EPROTO;
}

/* The input-route answer to a query: refused while the device does not
 * forward; then the forwarding route, its input interface, its gateway
 * and the redirect mark of a packet that leaves by the link it came in
 * on. */
KT_TASK_TEST(ip_forward_route_query)
{
	struct nlmsghdr *h = (struct nlmsghdr *)fw_buf;
	const __be32 src = fw_a4(10, 80, 0, 20), dst = fw_a4(10, 96, 0, 9);
	const __be32 gw = fw_a4(10, 80, 0, 254);
	struct socket *sock = nullptr;
	struct in_device *in_dev;
	struct net_device *dev;

	dev = fw_dev(__kst_ctx, "ktfw2", fw_a4(10, 80, 0, 1));
	if (!dev)
		return;
	in_dev = __in_dev_get_rtnl(dev);
	if (!KT_EXPECT(in_dev) || !KT_EXPECT_EQ(fw_route(true, dev->ifindex, gw), 0)) {
		kt_netdev_destroy(dev);
		return;
	}
	if (KT_EXPECT_EQ(sock_create(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE, &sock), 0)) {
		KT_EXPECT_EQ(fw_getroute(sock, src, dst, dev->ifindex), -EHOSTUNREACH);

		IN_DEV_CONF_SET(in_dev, FORWARDING, 1);
		if (KT_EXPECT_EQ(fw_getroute(sock, src, dst, dev->ifindex), 0)) {
			struct rtmsg *rtm = (struct rtmsg *)NLMSG_DATA(h);
			struct nlattr *tb[RTA_MAX + 1];

			KT_EXPECT_EQ(nlmsg_parse(h, sizeof(*rtm), tb, RTA_MAX, rtm_ipv4_policy), 0);
			KT_EXPECT_EQ(rtm->rtm_type, RTN_UNICAST);
			KT_EXPECT_EQ(rtm->rtm_src_len, 32);
			KT_EXPECT_EQ(rtm->rtm_flags, RT_FLAG_DOREDIRECT | RTM_F_CLONED);
			KT_EXPECT(tb[RTA_IIF] && nla_get_u32(tb[RTA_IIF]) == (u32)dev->ifindex);
			KT_EXPECT(tb[RTA_OIF] && nla_get_u32(tb[RTA_OIF]) == (u32)dev->ifindex);
			KT_EXPECT(tb[RTA_GATEWAY] && nla_get_u32(tb[RTA_GATEWAY]) == gw);
			KT_EXPECT(tb[RTA_SRC] && nla_get_u32(tb[RTA_SRC]) == src);
			/* Input routes name no preferred source. */
			KT_EXPECT(!tb[RTA_PREFSRC]);
			KT_EXPECT(tb[RTA_CACHEINFO]);
		}
		IN_DEV_CONF_SET(in_dev, FORWARDING, 0);
		sock_release(sock);
	}
	KT_EXPECT_EQ(fw_route(false, dev->ifindex, gw), 0);
	kt_netdev_destroy(dev);
}

KOVRA_END_DECLS
