/* IPv4 socket glue on a kernel raw socket: the IP-level option table
 * (ranges, one-byte forms, read-back defaults), router-alert
 * registration, the send control messages, the extended error queue, the
 * corked builder's cutting, header and size limits, and datagram connect's
 * argument checks and route choice. */
#include <kovra/kselftest.h>
#include "kt_case.h"
#include "kt_in_task.h"
#include "../modules/kst_netpair.h"
#include "kt_netdev.h"
#include <kovra/inetdevice.h>
#include <kovra/rtnetlink.h>
#include <uapi/kovra/if.h>
#include <uapi/kovra/sockios.h>
#include <kovra/ip.h>
#include <kovra/in.h>
#include <kovra/icmp.h>
#include <kovra/route.h>
#include <kovra/snmp.h>
#include <kovra/sock.h>
#include <kovra/socket.h>
#include <kovra/inet_sock.h>
#include <kovra/errqueue.h>
#include <kovra/net_namespace.h>
#include <kovra/netdevice.h>
#include <kovra/checksum.h>
#include <kovra/uaccess.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/err.h>

#define KT_PROTO 253	/* registered by nobody */

static struct sock *kt_raw_sock(int protocol)
{
	struct sock *sk = nullptr;

	if (inet_ctl_sock_create(&sk, AF_INET, SOCK_RAW, (unsigned char)protocol, &init_net))
		return nullptr;
	return sk;
}

static void kt_sock_put(struct sock *sk)
{
	if (sk)
		sock_release(sk->sk_socket);
}

/* Sets an option from len bytes of an int (or of its low byte). */
static int kt_set(struct sock *sk, int opt, int val, unsigned int len)
{
	u8 b = (u8)val;

	if (copy_to_user(KT_UDATA, len >= 4 ? (void *)&val : (void *)&b, len >= 4 ? 4 : 1))
		return -EFAULT;
	return ip_setsockopt(sk, IPPROTO_IP, opt, (char __user *)KT_UDATA, len);
}

/* Reads an option with a buffer of *len bytes; *len becomes what the
 * kernel wrote, *val the int (or byte) it holds. */
static int kt_get(struct sock *sk, int opt, int *val, int *len)
{
	int __user *ulen = (int __user *)((char __user *)KT_UDATA + 64);
	char __user *ubuf = (char __user *)KT_UDATA;
	int zero = 0, err;

	if (copy_to_user(ubuf, &zero, sizeof(zero)) || copy_to_user(ulen, len, sizeof(*len)))
		return -EFAULT;
	err = ip_getsockopt(sk, IPPROTO_IP, opt, ubuf, ulen);
	if (copy_from_user(len, ulen, sizeof(*len)))
		return -EFAULT;
	*val = 0;
	if (*len == 1) {
		u8 b;

		if (copy_from_user(&b, ubuf, 1))
			return -EFAULT;
		*val = b;
	} else if (*len == 4 && copy_from_user(val, ubuf, 4)) {
		return -EFAULT;
	}
	return err;
}

/* Each setting, what it answers, and (when it succeeds) what reading
 * the option back with a 4-byte buffer gives. */
KT_TASK_TEST(ip_sockopt_value_rules)
{
	static const struct {
		const char *name;
		int opt, val;
		unsigned int len;
		int want_err, want_read;
	} cases[] = {
		{ "ttl_zero", IP_TTL, 0, 4, -EINVAL, 0 },
		{ "ttl_256", IP_TTL, 256, 4, -EINVAL, 0 },
		{ "ttl_255", IP_TTL, 255, 4, 0, 255 },
		{ "ttl_one_byte", IP_TTL, 7, 1, 0, 7 },
		{ "ttl_minus_one_is_default", IP_TTL, -1, 4, 0, 64 },
		{ "ttl_empty", IP_TTL, 5, 0, -EINVAL, 0 },
		{ "pmtudisc_omit", IP_MTU_DISCOVER, IP_PMTUDISC_OMIT, 4, 0, IP_PMTUDISC_OMIT },
		{ "pmtudisc_6", IP_MTU_DISCOVER, 6, 4, -EINVAL, 0 },
		{ "mc_ttl_minus_one_is_one", IP_MULTICAST_TTL, -1, 4, 0, 1 },
		{ "mc_ttl_256", IP_MULTICAST_TTL, 256, 4, -EINVAL, 0 },
		{ "minttl_256", IP_MINTTL, 256, 4, -EINVAL, 0 },
		{ "minttl_200", IP_MINTTL, 200, 4, 0, 200 },
		{ "mc_all_2", IP_MULTICAST_ALL, 2, 4, -EINVAL, 0 },
		{ "mc_all_1", IP_MULTICAST_ALL, 1, 4, 0, 1 },
		{ "mc_loop_off", IP_MULTICAST_LOOP, 0, 4, 0, 0 },
		{ "hdrincl_raw", IP_HDRINCL, 5, 4, 0, 1 },
		{ "nodefrag_raw", IP_NODEFRAG, 1, 4, 0, 1 },
		{ "pktinfo_on", IP_PKTINFO, 3, 4, 0, 1 },
		{ "recvttl_on", IP_RECVTTL, 1, 4, 0, 1 },
		{ "freebind_on", IP_FREEBIND, 1, 4, 0, 1 },
		{ "tos_0x10", IP_TOS, 0x10, 4, 0, 0x10 },
		{ "bind_no_port", IP_BIND_ADDRESS_NO_PORT, 1, 4, 0, 1 },
		{ "unicast_if_unknown", IP_UNICAST_IF, (int)htonl(0x7fff0000), 4, -EADDRNOTAVAIL, 0 },
		{ "unicast_if_lo", IP_UNICAST_IF, (int)htonl(1), 4, 0, (int)htonl(1) },
		{ "unicast_if_short", IP_UNICAST_IF, 0, 1, -EINVAL, 0 },
		{ "unlisted_0", 0, 1, 4, -ENOPROTOOPT, 0 },
		{ "unlisted_51", 51, 1, 4, -ENOPROTOOPT, 0 },
		{ "unlisted_27", 27, 1, 4, -ENOPROTOOPT, 0 },
	};
	struct sock *sk = kt_raw_sock(KT_PROTO);

	if (!KT_EXPECT(sk))
		return;
	for (const auto &c : cases) {
		int val, len = 4;

		kt_case = c.name;
		KT_EQ(kt_set(sk, c.opt, c.val, c.len), c.want_err);
		if (c.want_err)
			continue;
		KT_EQ(kt_get(sk, c.opt, &val, &len), 0);
		KT_EQ(len, 4);
		KT_EQ(val, c.want_read);
	}
	kt_case = "";

	/* The type of service also sets the queueing priority. */
	KT_EQ(sk->sk_priority, ip_tos2prio[(0x10 >> 1) & 15]);
	KT_EQ(ip_tos2prio[8], 6);
	KT_EQ(inet_sk(sk)->cmsg_flags & (IP_CMSG_PKTINFO | IP_CMSG_TTL),
	      IP_CMSG_PKTINFO | IP_CMSG_TTL);

	/* A short buffer gets one byte when the value fits, else up to 4. */
	{
		int val, len = 1;

		KT_EQ(kt_set(sk, IP_TTL, 200, 4), 0);
		KT_EQ(kt_get(sk, IP_TTL, &val, &len), 0);
		KT_EQ(len, 1);
		KT_EQ(val, 200);
		len = 0;
		KT_EQ(kt_get(sk, IP_TTL, &val, &len), 0);
		KT_EQ(len, 0);
	}

	/* The checksum request is counted once, however often it is set. */
	KT_EQ(kt_set(sk, IP_CHECKSUM, 1, 4), 0);
	KT_EQ(kt_set(sk, IP_CHECKSUM, 1, 4), 0);
	KT_EQ(inet_sk(sk)->convert_csum, 1);
	KT_EQ(kt_set(sk, IP_CHECKSUM, 0, 4), 0);
	KT_EQ(kt_set(sk, IP_CHECKSUM, 0, 4), 0);
	KT_EQ(inet_sk(sk)->convert_csum, 0);

	/* Reading: unknown numbers, another level, no route for the MTU,
	 * packet options only on stream sockets, a negative length. */
	{
		int val, len = 4;

		KT_EQ(kt_get(sk, 51, &val, &len), -ENOPROTOOPT);
		len = 4;
		KT_EQ(kt_get(sk, IP_MTU, &val, &len), -ENOTCONN);
		len = 4;
		KT_EQ(kt_get(sk, IP_PKTOPTIONS, &val, &len), -ENOPROTOOPT);
		len = -1;
		KT_EQ(kt_get(sk, IP_TTL, &val, &len), -EINVAL);
		KT_EQ(ip_setsockopt(sk, SOL_SOCKET, IP_TTL, (char __user *)KT_UDATA, 4), -ENOPROTOOPT);
		KT_EQ(ip_getsockopt(sk, SOL_SOCKET, IP_TTL, (char __user *)KT_UDATA,
				    (int __user *)((char __user *)KT_UDATA + 64)),
		      -EOPNOTSUPP);
		/* The 32-bit entries give the same answers. */
		KT_EQ(compat_ip_setsockopt(sk, IPPROTO_IP, 51, (char __user *)KT_UDATA, 4),
		      -ENOPROTOOPT);
	}

	/* Header-included is for raw sockets only: a UDP-typed socket
	 * cannot have it. */
	sk->sk_type = SOCK_DGRAM;
	KT_EQ(kt_set(sk, IP_HDRINCL, 1, 4), -ENOPROTOOPT);
	KT_EQ(kt_set(sk, IP_NODEFRAG, 1, 4), -ENOPROTOOPT);
	sk->sk_type = SOCK_RAW;
	kt_sock_put(sk);
}

/* Setting the TOS of a stream socket keeps its ECN bits. */
KT_TASK_TEST(ip_sockopt_stream_tos_keeps_ecn)
{
	struct sock *sk = kt_raw_sock(KT_PROTO);
	int val, len = 4;

	if (!KT_EXPECT(sk))
		return;
	inet_sk(sk)->tos = 0x03;
	sk->sk_type = SOCK_STREAM;
	KT_EQ(kt_set(sk, IP_TOS, 0x10, 4), 0);
	KT_EQ(kt_get(sk, IP_TOS, &val, &len), 0);
	KT_EQ(val, 0x13);
	KT_EQ(kt_set(sk, IP_MULTICAST_TTL, 3, 4), -EINVAL);
	sk->sk_type = SOCK_RAW;
	kt_sock_put(sk);
}

KT_TASK_TEST(ip_router_alert_registration)
{
	struct sock *sk = kt_raw_sock(KT_PROTO);
	struct sock *raw = kt_raw_sock(IPPROTO_RAW);

	if (!KT_EXPECT(sk && raw))
		goto out;
	KT_EQ(ip_ra_control(raw, 1, nullptr), -EINVAL);
	KT_EQ(ip_ra_control(sk, 0, nullptr), -ENOBUFS);
	KT_EQ(kt_set(sk, IP_ROUTER_ALERT, 1, 4), 0);
	KT_EQ(ip_ra_control(sk, 1, nullptr), -EADDRINUSE);
	KT_EQ(kt_set(sk, IP_ROUTER_ALERT, 0, 4), 0);
	KT_EQ(ip_ra_control(sk, 0, nullptr), -ENOBUFS);
out:
	kt_sock_put(sk);
	kt_sock_put(raw);
}

/* ---- send control messages ---- */

struct kt_cmsg_case {
	const char *name;
	int level, type;
	unsigned int datalen;	/* bytes after the header */
	u8 data[20];
	bool allow_ipv6;
	int want_err;
	int want_ttl, want_tos, want_oif;
	__be32 want_addr;
};

KSELFTEST(ip_cmsg_send_rules)
{
	static const struct kt_cmsg_case cases[] = {
		{ "ttl_int", IPPROTO_IP, IP_TTL, 4, { 64 }, false, 0, 64, -1, 0, 0 },
		{ "ttl_one_byte", IPPROTO_IP, IP_TTL, 1, { 64 }, false, -EINVAL, 0, -1, 0, 0 },
		{ "ttl_zero", IPPROTO_IP, IP_TTL, 4, { 0 }, false, -EINVAL, 0, -1, 0, 0 },
		{ "ttl_256", IPPROTO_IP, IP_TTL, 4, { 0, 1 }, false, -EINVAL, 0, -1, 0, 0 },
		{ "tos_one_byte", IPPROTO_IP, IP_TOS, 1, { 0x10 }, false, 0, 0, 0x10, 0, 0 },
		{ "tos_int", IPPROTO_IP, IP_TOS, 4, { 0x08 }, false, 0, 0, 0x08, 0, 0 },
		{ "tos_256", IPPROTO_IP, IP_TOS, 4, { 0, 1 }, false, -EINVAL, 0, -1, 0, 0 },
		{ "tos_two_bytes", IPPROTO_IP, IP_TOS, 2, { 1 }, false, -EINVAL, 0, -1, 0, 0 },
		{ "pktinfo", IPPROTO_IP, IP_PKTINFO, 12, { 3, 0, 0, 0, 10, 0, 0, 1 }, false, 0, 0, -1,
		  3, 0x0100000a },
		{ "pktinfo_short", IPPROTO_IP, IP_PKTINFO, 8, { 3 }, false, -EINVAL, 0, -1, 0, 0 },
		{ "unknown_type", IPPROTO_IP, 99, 4, { 1 }, false, -EINVAL, 0, -1, 0, 0 },
		{ "other_level_skipped", 6, 99, 4, { 1 }, false, 0, 0, -1, 0, 0 },
		{ "ipv6_mapped", 41, 50, 20,
		  { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 2, 5, 0, 0, 0 }, true, 0, 0,
		  -1, 5, 0x0200000a },
		{ "ipv6_not_mapped", 41, 50, 20, { 0x20, 1 }, true, -EINVAL, 0, -1, 0, 0 },
		{ "ipv6_without_ipv6", 41, 50, 20, { 0x20, 1 }, false, 0, 0, -1, 0, 0 },
	};
	struct sock *sk = kt_raw_sock(KT_PROTO);
	u64 buf[8];

	if (!KT_EXPECT(sk))
		return;
	for (const auto &c : cases) {
		struct cmsghdr *cm = (struct cmsghdr *)buf;
		struct ipcm_cookie ipc;
		struct msghdr msg;

		kt_case = c.name;
		memset(buf, 0, sizeof(buf));
		memset(&ipc, 0, sizeof(ipc));
		ipc.tos = -1;
		cm->cmsg_len = CMSG_LEN(c.datalen);
		cm->cmsg_level = c.level;
		cm->cmsg_type = c.type;
		memcpy(CMSG_DATA(cm), c.data, c.datalen);
		memset(&msg, 0, sizeof(msg));
		msg.msg_control = buf;
		msg.msg_controllen = CMSG_SPACE(c.datalen);
		KT_EQ(ip_cmsg_send(sk, &msg, &ipc, c.allow_ipv6), c.want_err);
		if (c.want_err)
			continue;
		KT_EQ(ipc.ttl, c.want_ttl);
		KT_EQ(ipc.tos, c.want_tos);
		KT_EQ(ipc.oif, c.want_oif);
		KT_EQ(ipc.addr, c.want_addr);
		if (c.want_tos >= 0)
			KT_EQ(ipc.priority, ip_tos2prio[(c.want_tos >> 1) & 15]);
	}
	kt_case = "";

	/* A header that claims less than itself, or more than the area. */
	{
		struct cmsghdr *cm = (struct cmsghdr *)buf;
		struct ipcm_cookie ipc = {};
		struct msghdr msg = {};

		memset(buf, 0, sizeof(buf));
		cm->cmsg_len = 8;
		cm->cmsg_level = IPPROTO_IP;
		cm->cmsg_type = IP_TTL;
		msg.msg_control = buf;
		msg.msg_controllen = sizeof(buf);
		KT_EQ(ip_cmsg_send(sk, &msg, &ipc, false), -EINVAL);
		cm->cmsg_len = sizeof(buf) + 8;
		KT_EQ(ip_cmsg_send(sk, &msg, &ipc, false), -EINVAL);
	}
	kt_sock_put(sk);
}

/* ---- the error queue ---- */

struct kt_errhdr {
	struct sock_extended_err ee;
	struct sockaddr_in offender;
};

/* Reads one error into a user control buffer; the record comes back in
 * *eh, the reported address in *sin. */
static int kt_read_error(struct sock *sk, struct kt_errhdr *eh, struct sockaddr_in *sin,
			 int *addr_len, unsigned int *flags)
{
	char __user *ctl = (char __user *)KT_UDATA + 256;
	struct msghdr msg;
	struct cmsghdr cm;
	int err;

	memset(&msg, 0, sizeof(msg));
	memset(sin, 0, sizeof(*sin));
	msg.msg_name = sin;
	msg.msg_control = (__force void *)ctl;
	msg.msg_controllen = 256;
	iov_iter_kvec(&msg.msg_iter, ITER_KVEC | READ, nullptr, 0, 0);
	err = ip_recv_error(sk, &msg, 0, addr_len);
	*flags = msg.msg_flags;
	if (err < 0)
		return err;
	if (copy_from_user(&cm, ctl, sizeof(cm)) ||
	    copy_from_user(eh, ctl + sizeof(cm), sizeof(*eh)))
		return -EFAULT;
	if (cm.cmsg_level != IPPROTO_IP || cm.cmsg_type != IP_RECVERR ||
	    cm.cmsg_len != CMSG_LEN(sizeof(*eh)))
		return -EPROTO;
	return err;
}

KT_TASK_TEST(ip_error_queue_local_errors)
{
	struct sock *sk = kt_raw_sock(KT_PROTO);
	struct kt_errhdr eh;
	struct sockaddr_in sin;
	unsigned int flags;
	int addr_len = 0;

	if (!KT_EXPECT(sk))
		return;
	/* Without extended errors nothing is queued. */
	ip_local_error(sk, EMSGSIZE, htonl(0x0a000002), htons(53), 1500);
	KT_EQ(skb_queue_len(&sk->sk_error_queue), 0u);
	KT_EQ(kt_read_error(sk, &eh, &sin, &addr_len, &flags), -EAGAIN);

	KT_EQ(kt_set(sk, IP_RECVERR, 1, 4), 0);
	ip_local_error(sk, EMSGSIZE, htonl(0x0a000002), htons(53), 1500);
	KT_EQ(skb_queue_len(&sk->sk_error_queue), 1u);
	KT_EQ(kt_read_error(sk, &eh, &sin, &addr_len, &flags), 0);
	KT_EQ(eh.ee.ee_errno, EMSGSIZE);
	KT_EQ(eh.ee.ee_origin, SO_EE_ORIGIN_LOCAL);
	KT_EQ(eh.ee.ee_type, 0);
	KT_EQ(eh.ee.ee_code, 0);
	KT_EQ(eh.ee.ee_info, 1500u);
	/* A local error names no offender. */
	KT_EQ(eh.offender.sin_family, 0);
	KT_EQ(addr_len, (int)sizeof(sin));
	KT_EQ(sin.sin_family, AF_INET);
	KT_EQ(sin.sin_addr.s_addr, htonl(0x0a000002));
	KT_EQ(sin.sin_port, htons(53));
	KT_EQ(!!(flags & MSG_ERRQUEUE), 1);
	KT_EQ(kt_read_error(sk, &eh, &sin, &addr_len, &flags), -EAGAIN);

	/* Switching extended errors off drops what is queued. */
	ip_local_error(sk, EHOSTUNREACH, htonl(0x0a000003), 0, 0);
	ip_local_error(sk, EHOSTUNREACH, htonl(0x0a000003), 0, 0);
	KT_EQ(skb_queue_len(&sk->sk_error_queue), 2u);
	KT_EQ(kt_set(sk, IP_RECVERR, 0, 4), 0);
	KT_EQ(skb_queue_len(&sk->sk_error_queue), 0u);
	kt_sock_put(sk);
}

/* An ICMP error about a sent packet: the record names the ICMP type and
 * code, the quoted destination and the port, and the offender is the
 * ICMP message's source. */
KT_TASK_TEST(ip_error_queue_icmp_record)
{
	struct sock *sk = kt_raw_sock(KT_PROTO);
	struct sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	struct kt_errhdr eh;
	struct sockaddr_in sin;
	unsigned int flags;
	int addr_len = 0;
	struct iphdr *outer, *inner;
	struct icmphdr *ih;

	if (!KT_EXPECT(sk && skb))
		goto out;
	inet_sk(sk)->recverr = 1;
	skb_reserve(skb, 64);
	outer = (struct iphdr *)skb_put(skb, sizeof(*outer));
	memset(outer, 0, sizeof(*outer));
	outer->version = 4;
	outer->ihl = 5;
	outer->saddr = htonl(0x0a000009);
	outer->daddr = htonl(0x0a000001);
	skb_reset_network_header(skb);
	ih = (struct icmphdr *)skb_put(skb, sizeof(*ih));
	memset(ih, 0, sizeof(*ih));
	ih->type = ICMP_DEST_UNREACH;
	ih->code = ICMP_PORT_UNREACH;
	skb_set_transport_header(skb, sizeof(*outer));
	inner = (struct iphdr *)skb_put(skb, sizeof(*inner));
	memset(inner, 0, sizeof(*inner));
	inner->version = 4;
	inner->ihl = 5;
	inner->saddr = htonl(0x0a000001);
	inner->daddr = htonl(0x0a000002);
	memset(skb_put(skb, 8), 0x11, 8);

	ip_icmp_error(sk, skb, ECONNREFUSED, htons(9), 0, (u8 *)(inner + 1));
	KT_EQ(skb_queue_len(&sk->sk_error_queue), 1u);
	KT_EQ(kt_read_error(sk, &eh, &sin, &addr_len, &flags), 0);
	KT_EQ(eh.ee.ee_errno, ECONNREFUSED);
	KT_EQ(eh.ee.ee_origin, SO_EE_ORIGIN_ICMP);
	KT_EQ(eh.ee.ee_type, ICMP_DEST_UNREACH);
	KT_EQ(eh.ee.ee_code, ICMP_PORT_UNREACH);
	KT_EQ(eh.offender.sin_family, AF_INET);
	KT_EQ(eh.offender.sin_addr.s_addr, htonl(0x0a000009));
	KT_EQ(sin.sin_addr.s_addr, htonl(0x0a000002));
	KT_EQ(sin.sin_port, htons(9));
out:
	if (skb)
		kfree_skb(skb);
	kt_sock_put(sk);
}

/* ---- the corked builder ---- */

static unsigned int kt_route_mtu = 1500;
static struct sk_buff *kt_sent;

static unsigned int kt_dst_mtu(const struct dst_entry *dst)
{
	return kt_route_mtu;
}

static int kt_route_output(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	if (kt_sent)
		kfree_skb(kt_sent);
	kt_sent = skb;
	return 0;
}

static struct dst_ops kt_dst_ops;

static struct rtable *kt_route(struct net_device *dev)
{
	struct rtable *rt;

	if (!kt_dst_ops.kmem_cachep) {
		kt_dst_ops.family = AF_INET;
		kt_dst_ops.mtu = kt_dst_mtu;
		kt_dst_ops.kmem_cachep = kmem_cache_create("kt_cork_rtable", sizeof(struct rtable),
							   0, 0, nullptr);
		if (!kt_dst_ops.kmem_cachep)
			return nullptr;
	}
	rt = (struct rtable *)dst_alloc(&kt_dst_ops, dev, 1, DST_OBS_NONE,
					DST_FLAG_NO_COUNT | DST_FLAG_NO_CACHE);
	if (!rt)
		return nullptr;
	memset((char *)rt + sizeof(rt->dst), 0, sizeof(*rt) - sizeof(rt->dst));
	rt->dst.output = kt_route_output;
	rt->rt_type = RTN_UNICAST;
	INIT_LIST_HEAD(&rt->rt_uncached);
	return rt;
}

static u8 kt_src[4096];

static int kt_getfrag(void *from, char *to, int offset, int len, int odd, struct sk_buff *skb)
{
	memcpy(to, (char *)from + offset, (size_t)len);
	if (skb->ip_summed != CHECKSUM_PARTIAL)
		skb->csum = csum_block_add(skb->csum, csum_partial(to, len, 0), odd);
	return 0;
}

/* Appends length bytes (transport header of thl included) on rt, which
 * the call takes a reference of. */
static int kt_append(struct sock *sk, struct flowi4 *fl4, struct rtable *rt, int length, int thl,
		     unsigned int flags)
{
	struct ipcm_cookie ipc;
	struct rtable *r = rt;

	memset(&ipc, 0, sizeof(ipc));
	ipc.tos = -1;
	dst_hold(&rt->dst);
	{
		int err = ip_append_data(sk, fl4, kt_getfrag, kt_src, length, thl, &ipc, &r, flags);

		if (r)
			dst_release(&r->dst);
		return err;
	}
}

KT_TASK_TEST(ip_cork_cuts_at_fragment_boundaries)
{
	struct kst_netpair_opts opts = { .tap = true, .no_offloads = true };
	struct net_device *np0, *np1;
	struct sock *sk = nullptr;
	struct rtable *rt = nullptr;
	struct flowi4 fl4;

	if (!KT_EQ(kst_netpair_create(&opts, &np0, &np1), 0))
		return;
	rt = kt_route(np0);
	sk = kt_raw_sock(KT_PROTO);
	if (!KT_EXPECT(rt && sk))
		goto out;
	for (unsigned int i = 0; i < sizeof(kt_src); i++)
		kt_src[i] = (u8)i;
	memset(&fl4, 0, sizeof(fl4));
	fl4.saddr = htonl(0x0a000001);
	fl4.daddr = htonl(0x0a000002);

	/* 1473 bytes of payload after an 8-byte transport header: 1480
	 * bytes (a multiple of 8) in the first packet, 1 in the second. */
	inet_sk(sk)->pmtudisc = IP_PMTUDISC_DONT;
	inet_sk(sk)->uc_ttl = 33;
	KT_EQ(kt_append(sk, &fl4, rt, 1481, 8, 0), 0);
	KT_EQ(skb_queue_len(&sk->sk_write_queue), 2u);
	KT_EQ(inet_sk(sk)->cork.base.length, 1481);
	{
		struct sk_buff *skb = ip_finish_skb(sk, &fl4);
		struct iphdr *iph;
		struct sk_buff *frag;

		if (!KT_EXPECT(skb))
			goto out;
		iph = ip_hdr(skb);
		KT_EQ(skb->len, 1501u);
		KT_EQ(skb_headlen(skb), 1500u);
		frag = skb_shinfo(skb)->frag_list;
		KT_EXPECT(frag && !frag->next);
		if (frag)
			KT_EQ(frag->len, 1u);
		KT_EQ(iph->version, 4);
		KT_EQ(iph->ihl, 5);
		KT_EQ(iph->ttl, 33);
		KT_EQ(iph->protocol, KT_PROTO);
		KT_EQ(iph->frag_off, 0);
		KT_EQ(iph->daddr, htonl(0x0a000002));
		KT_EQ(skb_dst(skb), &rt->dst);
		/* The data followed the transport header's room in order. */
		KT_EQ(((u8 *)(iph + 1))[8], 0);
		KT_EQ(((u8 *)(iph + 1))[1479], (u8)(1479 - 8));
		KT_EQ(inet_sk(sk)->cork.base.dst, nullptr);
		kfree_skb(skb);
	}

	/* Datagrams that fit the MTU get DF in mode "do"; one too big is
	 * refused and, with extended errors on, reported locally with the
	 * MTU; nothing is queued for it. */
	inet_sk(sk)->pmtudisc = IP_PMTUDISC_DO;
	inet_sk(sk)->recverr = 1;
	KT_EQ(kt_append(sk, &fl4, rt, 2000, 8, 0), -EMSGSIZE);
	KT_EQ(skb_queue_len(&sk->sk_write_queue), 0u);
	KT_EQ(skb_queue_len(&sk->sk_error_queue), 1u);
	{
		struct sk_buff *err = skb_peek(&sk->sk_error_queue);

		if (err) {
			KT_EQ(SKB_EXT_ERR(err)->ee.ee_errno, EMSGSIZE);
			KT_EQ(SKB_EXT_ERR(err)->ee.ee_origin, SO_EE_ORIGIN_LOCAL);
			KT_EQ(SKB_EXT_ERR(err)->ee.ee_info, 1500u);
		}
		skb_queue_purge(&sk->sk_error_queue);
	}
	ip_flush_pending_frames(sk);
	/* 1480 bytes of payload fit exactly. */
	KT_EQ(kt_append(sk, &fl4, rt, 1480, 8, 0), 0);
	{
		struct sk_buff *skb = ip_finish_skb(sk, &fl4);

		if (KT_EXPECT(skb)) {
			KT_EQ(skb->len, 1500u);
			KT_EQ(!!(ip_hdr(skb)->frag_off & htons(IP_DF)), 1);
			KT_EQ(skb_shinfo(skb)->frag_list, nullptr);
			kfree_skb(skb);
		}
	}

	/* Several appends build one datagram; the probe flag adds nothing;
	 * a flush leaves no cork behind. */
	inet_sk(sk)->pmtudisc = IP_PMTUDISC_DONT;
	KT_EQ(kt_append(sk, &fl4, rt, 100, 8, MSG_MORE), 0);
	KT_EQ(kt_append(sk, &fl4, rt, 100, 8, MSG_MORE | MSG_PROBE), 0);
	KT_EQ(kt_append(sk, &fl4, rt, 1500, 8, 0), 0);
	KT_EQ(inet_sk(sk)->cork.base.length, 1600);
	KT_EQ(skb_queue_len(&sk->sk_write_queue), 2u);
	ip_flush_pending_frames(sk);
	KT_EQ(skb_queue_len(&sk->sk_write_queue), 0u);
	KT_EQ(inet_sk(sk)->cork.base.dst, nullptr);

	/* Mode "don't" allows up to 65535 bytes with the header. */
	KT_EQ(kt_append(sk, &fl4, rt, 65515, 8, 0), 0);
	ip_flush_pending_frames(sk);
	KT_EQ(kt_append(sk, &fl4, rt, 65516, 8, 0), -EMSGSIZE);
	ip_flush_pending_frames(sk);

	/* The one-shot path: a private cork, the route's reference taken,
	 * and the send counts a sent packet. */
	{
		struct ipcm_cookie ipc;
		struct rtable *r = rt;
		struct sk_buff *skb;

		memset(&ipc, 0, sizeof(ipc));
		ipc.tos = 0x08;
		ipc.priority = 3;
		ipc.ttl = 9;
		dst_hold(&rt->dst);
		skb = ip_make_skb(sk, &fl4, kt_getfrag, kt_src, 64, 8, &ipc, &r, 0);
		KT_EQ(r, nullptr);
		if (KT_EXPECT(skb && !IS_ERR(skb))) {
			KT_EQ(skb->len, 84u);
			KT_EQ(ip_hdr(skb)->ttl, 9);
			KT_EQ(ip_hdr(skb)->tos, 0x08);
			KT_EQ(skb->priority, 3u);
			rt->dst.output = kt_route_output;
			KT_EQ(ip_send_skb(&init_net, skb), 0);
			KT_EXPECT(kt_sent != nullptr);
		}
		r = rt;
		KT_EQ(ip_make_skb(sk, &fl4, kt_getfrag, kt_src, 64, 8, &ipc, &r, MSG_PROBE), nullptr);
	}
out:
	if (kt_sent)
		kfree_skb(kt_sent);
	kt_sent = nullptr;
	kt_sock_put(sk);
	if (rt)
		dst_release(&rt->dst);
	kst_netpair_destroy();
}

/* ---- datagram connect ---- */

/* ktdg0, up, with 10.78.0.1/16; null on failure. */
static struct net_device *kt_connect_dev(struct kselftest_ctx *__kst_ctx)
{
	return kt_netdev_ipv4(__kst_ctx, "ktdg0", htonl(0x0a4e0001), htonl(0xffff0000));
}

KT_TASK_TEST(ip4_datagram_connect_rules)
{
	struct net_device *dev = kt_connect_dev(__kst_ctx);
	struct sock *sk = kt_raw_sock(KT_PROTO);
	struct sockaddr_in sin;

	if (!KT_EXPECT(dev && sk))
		goto out;
	memset(&sin, 0, sizeof(sin));
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = htonl(0x0a4e0009);
	sin.sin_port = htons(7);
	KT_EQ(ip4_datagram_connect(sk, (struct sockaddr *)&sin, 15), -EINVAL);
	sin.sin_family = AF_INET6;
	KT_EQ(ip4_datagram_connect(sk, (struct sockaddr *)&sin, sizeof(sin)), -EAFNOSUPPORT);
	sin.sin_family = AF_INET;

	/* An on-link peer: the route fills the source and bound addresses
	 * in and is cached. */
	KT_EQ(ip4_datagram_connect(sk, (struct sockaddr *)&sin, sizeof(sin)), 0);
	KT_EQ(inet_sk(sk)->inet_daddr, htonl(0x0a4e0009));
	KT_EQ(inet_sk(sk)->inet_dport, htons(7));
	KT_EQ(inet_sk(sk)->inet_saddr, htonl(0x0a4e0001));
	KT_EQ(inet_sk(sk)->inet_rcv_saddr, htonl(0x0a4e0001));
	KT_EQ(sk->sk_state, TCP_ESTABLISHED);
	KT_EXPECT(rcu_dereference_raw(sk->sk_dst_cache) != nullptr);
	KT_EXPECT(sk->sk_txhash != 0);
	/* The cached route is valid: nothing to refresh or rebuild. */
	ip4_datagram_release_cb(sk);
	KT_EXPECT(rcu_dereference_raw(sk->sk_dst_cache) != nullptr);
	KT_EQ(inet_sk_rebuild_header(sk), 0);
	{
		int val, len = 4;

		KT_EQ(kt_get(sk, IP_MTU, &val, &len), 0);
		KT_EQ(val, (int)dev->mtu);
	}

	/* The limited broadcast needs SO_BROADCAST. */
	sin.sin_addr.s_addr = htonl(0xffffffff);
	KT_EQ(ip4_datagram_connect(sk, (struct sockaddr *)&sin, sizeof(sin)), -EACCES);
	sock_set_flag(sk, SOCK_BROADCAST);
	KT_EQ(ip4_datagram_connect(sk, (struct sockaddr *)&sin, sizeof(sin)), 0);
	KT_EQ(inet_sk(sk)->inet_daddr, htonl(0xffffffff));

	/* No route: the error, and the counter of unroutable sends. */
	{
		u64 before = snmp_fold_field64(init_net.mib.ip_statistics, IPSTATS_MIB_OUTNOROUTES,
					       offsetof(struct ipstats_mib, syncp));

		sin.sin_addr.s_addr = htonl(0xcb007109);
		inet_sk(sk)->inet_saddr = 0;
		KT_EQ(ip4_datagram_connect(sk, (struct sockaddr *)&sin, sizeof(sin)), -ENETUNREACH);
		KT_EQ(snmp_fold_field64(init_net.mib.ip_statistics, IPSTATS_MIB_OUTNOROUTES,
					offsetof(struct ipstats_mib, syncp)) - before, 1u);
	}
out:
	kt_sock_put(sk);
	if (dev)
		kt_netdev_destroy(dev);
}
