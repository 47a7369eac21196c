/* IPv4 socket options of level IPPROTO_IP, the control messages a sender
 * passes and a receiver gets, the router-alert registration of raw
 * sockets, and the extended error queue that carries ICMP and local
 * errors to sockets that asked for them. */
#include <kovra/ip.h>
#include <kovra/in.h>
#include <kovra/inet_sock.h>
#include <kovra/sock.h>
#include <kovra/socket.h>
#include <kovra/scm.h>
#include <kovra/errqueue.h>
#include <kovra/err.h>
#include <kovra/route.h>
#include <kovra/ip_fib.h>
#include <kovra/icmp.h>
#include <kovra/igmp.h>
#include <kovra/mroute.h>
#include <kovra/xfrm.h>
#include <kovra/inetdevice.h>
#include <kovra/netdevice.h>
#include <kovra/netfilter.h>
#include <kovra/net_namespace.h>
#include <kovra/rtnetlink.h>
#include <kovra/capability.h>
#include <kovra/checksum.h>
#include <kovra/uaccess.h>
#include <asm/uaccess.h>
#include <kovra/user_namespace.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/bottom_half.h>
#include <kovra/loopback.h>
#include <kovra/printk.h>
#include <kovra/export.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

/* Queueing class of each TOS value: best effort, bulk, interactive and
 * interactive bulk, with the cost bit mapped like its neighbour. */
const u8 ip_tos2prio[16] = {0, 0, 0, 0, 2, 2, 2, 2, 6, 6, 6, 6, 4, 4, 4, 4};
EXPORT_SYMBOL(ip_tos2prio);

/* ------------------------------------------------ receive control messages */

static void ip_skb_dst_drop(struct sk_buff *skb)
{
	if (skb->_skb_refdst && !(skb->_skb_refdst & SKB_DST_NOREF))
		dst_release(skb_dst(skb));
	skb->_skb_refdst = 0UL;
}

static void ip_cmsg_recv_pktinfo(struct msghdr *msg, struct sk_buff *skb)
{
	struct in_pktinfo info = *PKTINFO_SKB_CB(skb);

	info.ipi_addr.s_addr = ip_hdr(skb)->daddr;
	put_cmsg(msg, IPPROTO_IP, IP_PKTINFO, sizeof(info), &info);
}

static void ip_cmsg_recv_ttl(struct msghdr *msg, struct sk_buff *skb)
{
	int ttl = ip_hdr(skb)->ttl;

	put_cmsg(msg, IPPROTO_IP, IP_TTL, sizeof(int), &ttl);
}

static void ip_cmsg_recv_tos(struct msghdr *msg, struct sk_buff *skb)
{
	put_cmsg(msg, IPPROTO_IP, IP_TOS, 1, &ip_hdr(skb)->tos);
}

static void ip_cmsg_recv_opts(struct msghdr *msg, struct sk_buff *skb)
{
	if (IPCB(skb)->opt.optlen == 0)
		return;
	put_cmsg(msg, IPPROTO_IP, IP_RECVOPTS, IPCB(skb)->opt.optlen, ip_hdr(skb) + 1);
}

static void ip_cmsg_recv_retopts(struct msghdr *msg, struct sk_buff *skb)
{
	struct ip_options_data opt;

	if (IPCB(skb)->opt.optlen == 0)
		return;
	if (__ip_options_echo(&opt.opt.opt, skb, &IPCB(skb)->opt)) {
		msg->msg_flags |= MSG_CTRUNC;
		return;
	}
	ip_options_undo(&opt.opt.opt);
	put_cmsg(msg, IPPROTO_IP, IP_RETOPTS, opt.opt.opt.optlen, ip_options_bytes(&opt.opt.opt));
}

static void ip_cmsg_recv_dstaddr(struct msghdr *msg, struct sk_buff *skb)
{
	const struct iphdr *iph = ip_hdr(skb);
	struct sockaddr_in sin;
	__be16 ports[2];
	int end = skb_transport_offset(skb) + 4;

	if (end > 0 && !pskb_may_pull(skb, (unsigned int)end))
		return;
	memcpy(ports, skb_transport_header(skb), sizeof(ports));
	memset(&sin, 0, sizeof(sin));
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = iph->daddr;
	sin.sin_port = ports[1];
	put_cmsg(msg, IPPROTO_IP, IP_ORIGDSTADDR, sizeof(sin), &sin);
}

static void ip_cmsg_recv_checksum(struct msghdr *msg, struct sk_buff *skb, int tlen, int offset)
{
	__wsum csum = skb->csum;

	if (skb->ip_summed != CHECKSUM_COMPLETE)
		return;
	if (offset != 0)
		csum = csum_sub(csum, csum_partial(skb_transport_header(skb) + tlen, offset, 0));
	put_cmsg(msg, IPPROTO_IP, IP_CHECKSUM, sizeof(__wsum), &csum);
}

void ip_cmsg_recv_offset(struct msghdr *msg, struct sk_buff *skb, int tlen, int offset)
{
	struct inet_sock *inet = inet_sk(skb->sk);
	unsigned int flags = inet->cmsg_flags;

	if (flags & IP_CMSG_PKTINFO) {
		ip_cmsg_recv_pktinfo(msg, skb);
		flags &= ~IP_CMSG_PKTINFO;
		if (!flags)
			return;
	}
	if (flags & IP_CMSG_TTL) {
		ip_cmsg_recv_ttl(msg, skb);
		flags &= ~IP_CMSG_TTL;
		if (!flags)
			return;
	}
	if (flags & IP_CMSG_TOS) {
		ip_cmsg_recv_tos(msg, skb);
		flags &= ~IP_CMSG_TOS;
		if (!flags)
			return;
	}
	if (flags & IP_CMSG_RECVOPTS) {
		ip_cmsg_recv_opts(msg, skb);
		flags &= ~IP_CMSG_RECVOPTS;
		if (!flags)
			return;
	}
	if (flags & IP_CMSG_RETOPTS) {
		ip_cmsg_recv_retopts(msg, skb);
		flags &= ~IP_CMSG_RETOPTS;
		if (!flags)
			return;
	}
	/* No security module here labels packets, so a security context is
	 * never available to pass. */
	flags &= ~IP_CMSG_PASSSEC;
	if (!flags)
		return;
	if (flags & IP_CMSG_ORIGDSTADDR) {
		ip_cmsg_recv_dstaddr(msg, skb);
		flags &= ~IP_CMSG_ORIGDSTADDR;
		if (!flags)
			return;
	}
	if (flags & IP_CMSG_CHECKSUM)
		ip_cmsg_recv_checksum(msg, skb, tlen, offset);
}
EXPORT_SYMBOL(ip_cmsg_recv_offset);

/* ------------------------------------------------ send control messages */

int ip_cmsg_send(struct sock *sk, struct msghdr *msg, struct ipcm_cookie *ipc, bool allow_ipv6)
{
	struct cmsghdr *cmsg;
	int err, val;

	for_each_cmsghdr(cmsg, msg) {
		if (!cmsg_ok(msg, cmsg))
			return -EINVAL;
		if (allow_ipv6 && cmsg->cmsg_level == 41 /* IPv6 */ &&
		    cmsg->cmsg_type == 50 /* IPv6 packet information */) {
			/* struct in6_pktinfo: the address, then the index. */
			struct in6_addr addr;
			int ifindex;

			if (cmsg->cmsg_len < CMSG_LEN(20))
				return -EINVAL;
			memcpy(&addr, CMSG_DATA(cmsg), sizeof(addr));
			memcpy(&ifindex, (char *)CMSG_DATA(cmsg) + 16, sizeof(ifindex));
			if (addr.s6_addr32[0] != 0 || addr.s6_addr32[1] != 0 ||
			    addr.s6_addr32[2] != htonl(0x0000ffff))
				return -EINVAL;
			ipc->oif = ifindex;
			ipc->addr = addr.s6_addr32[3];
			continue;
		}
		if (cmsg->cmsg_level == SOL_SOCKET) {
			err = __sock_cmsg_send(sk, msg, cmsg, &ipc->sockc);
			if (err)
				return err;
			continue;
		}
		if (cmsg->cmsg_level != IPPROTO_IP)
			continue;
		switch (cmsg->cmsg_type) {
		case IP_RETOPTS: {
			int optlen = (int)(cmsg->cmsg_len - CMSG_ALIGN(sizeof(struct cmsghdr)));

			err = ip_options_get(sock_net(sk), &ipc->opt, (unsigned char *)CMSG_DATA(cmsg),
					     optlen < 40 ? optlen : 40);
			if (err)
				return err;
			break;
		}
		case IP_PKTINFO: {
			struct in_pktinfo *info;

			if (cmsg->cmsg_len != CMSG_LEN(sizeof(struct in_pktinfo)))
				return -EINVAL;
			info = (struct in_pktinfo *)CMSG_DATA(cmsg);
			ipc->oif = info->ipi_ifindex;
			ipc->addr = info->ipi_spec_dst.s_addr;
			break;
		}
		case IP_TTL:
			if (cmsg->cmsg_len != CMSG_LEN(sizeof(int)))
				return -EINVAL;
			memcpy(&val, CMSG_DATA(cmsg), sizeof(val));
			if (val < 1 || val > 255)
				return -EINVAL;
			ipc->ttl = (u8)val;
			break;
		case IP_TOS:
			if (cmsg->cmsg_len == CMSG_LEN(sizeof(int)))
				memcpy(&val, CMSG_DATA(cmsg), sizeof(val));
			else if (cmsg->cmsg_len == CMSG_LEN(sizeof(u8)))
				val = *(u8 *)CMSG_DATA(cmsg);
			else
				return -EINVAL;
			if (val < 0 || val > 255)
				return -EINVAL;
			ipc->tos = (s16)val;
			ipc->priority = (char)ip_tos2prio[(val >> 1) & 15];
			break;
		default:
			return -EINVAL;
		}
	}
	return 0;
}
EXPORT_SYMBOL(ip_cmsg_send);

/* ------------------------------------------------ router alert */

static DEFINE_SPINLOCK(ip_ra_lock);

static void ip_ra_destroy_rcu(struct rcu_head *head)
{
	struct ip_ra_chain *ra = container_of(head, struct ip_ra_chain, rcu);

	sock_put(ra->saved_sk);
	kfree(ra);
}

int ip_ra_control(struct sock *sk, unsigned char on, void (*destructor)(struct sock *))
{
	struct ip_ra_chain *ra, *new_ra;
	struct ip_ra_chain __rcu **rap;

	if (sk->sk_type != SOCK_RAW || inet_sk(sk)->inet_num == IPPROTO_RAW)
		return -EINVAL;

	new_ra = on ? (struct ip_ra_chain *)kmalloc(sizeof(*new_ra), GFP_KERNEL) : nullptr;

	spin_lock_bh(&ip_ra_lock);
	for (rap = &ip_ra_chain; (ra = rcu_dereference_protected(*rap, 1)) != nullptr;
	     rap = &ra->next) {
		if (ra->sk != sk)
			continue;
		if (on) {
			spin_unlock_bh(&ip_ra_lock);
			kfree(new_ra);
			return -EADDRINUSE;
		}
		/* Readers skip an entry whose socket is gone. */
		ra->sk = nullptr;
		RCU_INIT_POINTER(*rap, rcu_dereference_protected(ra->next, 1));
		spin_unlock_bh(&ip_ra_lock);

		if (ra->destructor)
			ra->destructor(sk);
		ra->saved_sk = sk;
		call_rcu(&ra->rcu, ip_ra_destroy_rcu);
		return 0;
	}
	if (!new_ra) {
		spin_unlock_bh(&ip_ra_lock);
		return -ENOBUFS;
	}
	new_ra->sk = sk;
	new_ra->destructor = destructor;
	RCU_INIT_POINTER(new_ra->next, nullptr);
	rcu_assign_pointer(*rap, new_ra);
	sock_hold(sk);
	spin_unlock_bh(&ip_ra_lock);
	return 0;
}
EXPORT_SYMBOL(ip_ra_control);

/* ------------------------------------------------ error queue */

void ip_icmp_error(struct sock *sk, struct sk_buff *skb, int err, __be16 port, u32 info,
		   u8 *payload)
{
	struct sock_exterr_skb *serr;

	skb = skb_clone(skb, GFP_ATOMIC);
	if (!skb)
		return;

	serr = SKB_EXT_ERR(skb);
	serr->ee.ee_errno = (u32)err;
	serr->ee.ee_origin = SO_EE_ORIGIN_ICMP;
	serr->ee.ee_type = icmp_hdr(skb)->type;
	serr->ee.ee_code = icmp_hdr(skb)->code;
	serr->ee.ee_pad = 0;
	serr->ee.ee_info = info;
	serr->ee.ee_data = 0;
	serr->addr_offset = (u16)((u8 *)&(((struct iphdr *)(icmp_hdr(skb) + 1))->daddr) -
				  skb_network_header(skb));
	serr->port = port;

	if (skb_pull(skb, (unsigned int)(payload - skb->data))) {
		skb_reset_transport_header(skb);
		if (sock_queue_err_skb(sk, skb) == 0)
			return;
	}
	kfree_skb(skb);
}
EXPORT_SYMBOL(ip_icmp_error);

void ip_local_error(struct sock *sk, int err, __be32 daddr, __be16 port, u32 info)
{
	struct inet_sock *inet = inet_sk(sk);
	struct sock_exterr_skb *serr;
	struct iphdr *iph;
	struct sk_buff *skb;

	if (!inet->recverr)
		return;

	skb = alloc_skb(sizeof(struct iphdr), GFP_ATOMIC);
	if (!skb)
		return;

	skb_put(skb, sizeof(struct iphdr));
	skb_reset_network_header(skb);
	iph = ip_hdr(skb);
	memset(iph, 0, sizeof(*iph));
	iph->daddr = daddr;

	serr = SKB_EXT_ERR(skb);
	memset(serr, 0, sizeof(*serr));
	serr->ee.ee_errno = (u32)err;
	serr->ee.ee_origin = SO_EE_ORIGIN_LOCAL;
	serr->ee.ee_info = info;
	serr->addr_offset = (u16)((u8 *)&iph->daddr - skb_network_header(skb));
	serr->port = port;

	__skb_pull(skb, (unsigned int)(skb_tail_pointer(skb) - skb->data));
	skb_reset_transport_header(skb);

	if (sock_queue_err_skb(sk, skb))
		kfree_skb(skb);
}
EXPORT_SYMBOL(ip_local_error);

/* Whether the offender's address and packet information go with an
 * error of another origin than ICMP: only time-stamp reports that asked
 * for them and came through a device. */
static bool ipv4_datagram_support_cmsg(const struct sock *sk, struct sk_buff *skb, int ee_origin)
{
	struct in_pktinfo *info;

	if (ee_origin == SO_EE_ORIGIN_ICMP)
		return true;
	if (ee_origin == SO_EE_ORIGIN_LOCAL)
		return false;
	if (!(sk->sk_tsflags & SOF_TIMESTAMPING_OPT_CMSG) || !skb->dev)
		return false;

	info = PKTINFO_SKB_CB(skb);
	info->ipi_spec_dst.s_addr = ip_hdr(skb)->saddr;
	info->ipi_ifindex = skb->dev->ifindex;
	return true;
}

int ip_recv_error(struct sock *sk, struct msghdr *msg, int len, int *addr_len)
{
	struct sock_exterr_skb *serr;
	struct sk_buff *skb;
	struct sockaddr_in *sin = (struct sockaddr_in *)msg->msg_name;
	struct {
		struct sock_extended_err ee;
		struct sockaddr_in offender;
	} errhdr;
	int copied;

	WARN_ON_ONCE(sk->sk_family == AF_INET6);

	skb = sock_dequeue_err_copy(sk, msg, len, &copied);
	if (IS_ERR(skb))
		return (int)PTR_ERR(skb);
	if (sock_flag(sk, SOCK_RCVTSTAMP) || sk->sk_tsflags)
		__sock_recv_timestamp(msg, sk, skb);
	else
		sk->sk_stamp = skb->tstamp;

	serr = SKB_EXT_ERR(skb);

	if (sin && (serr->ee.ee_origin == SO_EE_ORIGIN_ICMP ||
		    serr->ee.ee_origin == SO_EE_ORIGIN_LOCAL || serr->port)) {
		memset(sin, 0, sizeof(*sin));
		sin->sin_family = AF_INET;
		memcpy(&sin->sin_addr.s_addr, skb_network_header(skb) + serr->addr_offset, 4);
		sin->sin_port = serr->port;
		*addr_len = sizeof(*sin);
	}

	memcpy(&errhdr.ee, &serr->ee, sizeof(struct sock_extended_err));
	sin = &errhdr.offender;
	memset(sin, 0, sizeof(*sin));

	if (ipv4_datagram_support_cmsg(sk, skb, serr->ee.ee_origin)) {
		sin->sin_family = AF_INET;
		sin->sin_addr.s_addr = ip_hdr(skb)->saddr;
		if (inet_sk(sk)->cmsg_flags)
			ip_cmsg_recv(msg, skb);
	}

	put_cmsg(msg, IPPROTO_IP, IP_RECVERR, sizeof(errhdr), &errhdr);

	msg->msg_flags |= MSG_ERRQUEUE;
	kfree_skb(skb);
	return copied;
}
EXPORT_SYMBOL(ip_recv_error);

void ipv4_pktinfo_prepare(const struct sock *sk, struct sk_buff *skb)
{
	struct in_pktinfo *pktinfo = PKTINFO_SKB_CB(skb);
	/* Dual-stack sockets would also ask through IPv6's receive
	 * information, which this family does not offer yet. */
	bool prepare = (inet_sk(sk)->cmsg_flags & IP_CMSG_PKTINFO) != 0;

	if (prepare && skb_rtable(skb)) {
		/* The input interface is the control block's first field in
		 * both layouts; loopback stands for the route's own. */
		if (pktinfo->ipi_ifindex == LOOPBACK_IFINDEX)
			pktinfo->ipi_ifindex = skb_rtable(skb)->rt_iif ? skb_rtable(skb)->rt_iif : skb->skb_iif;
		pktinfo->ipi_spec_dst.s_addr = fib_compute_spec_dst(skb);
	} else {
		pktinfo->ipi_ifindex = 0;
		pktinfo->ipi_spec_dst.s_addr = 0;
	}
	/* Options are echoed later from the route; everything else can let
	 * it go now. */
	if (IPCB(skb)->opt.optlen)
		skb_dst_force(skb);
	else
		ip_skb_dst_drop(skb);
}
EXPORT_SYMBOL(ipv4_pktinfo_prepare);

/* ------------------------------------------------ option values */

/* Integer options: read as an int, or one byte when shorter. */
static bool setsockopt_needs_rtnl(int optname)
{
	switch (optname) {
	case IP_ADD_MEMBERSHIP:
	case IP_ADD_SOURCE_MEMBERSHIP:
	case IP_BLOCK_SOURCE:
	case IP_DROP_MEMBERSHIP:
	case IP_DROP_SOURCE_MEMBERSHIP:
	case IP_MSFILTER:
	case IP_UNBLOCK_SOURCE:
	case MCAST_BLOCK_SOURCE:
	case MCAST_MSFILTER:
	case MCAST_JOIN_GROUP:
	case MCAST_JOIN_SOURCE_GROUP:
	case MCAST_LEAVE_GROUP:
	case MCAST_LEAVE_SOURCE_GROUP:
	case MCAST_UNBLOCK_SOURCE:
		return true;
	}
	return false;
}

static bool ip_int_option(int optname)
{
	switch (optname) {
	case IP_PKTINFO:
	case IP_RECVTTL:
	case IP_RECVOPTS:
	case IP_RECVTOS:
	case IP_RETOPTS:
	case IP_TOS:
	case IP_TTL:
	case IP_HDRINCL:
	case IP_MTU_DISCOVER:
	case IP_RECVERR:
	case IP_ROUTER_ALERT:
	case IP_FREEBIND:
	case IP_PASSSEC:
	case IP_TRANSPARENT:
	case IP_MINTTL:
	case IP_NODEFRAG:
	case IP_BIND_ADDRESS_NO_PORT:
	case IP_UNICAST_IF:
	case IP_MULTICAST_TTL:
	case IP_MULTICAST_ALL:
	case IP_MULTICAST_LOOP:
	case IP_RECVORIGDSTADDR:
	case IP_CHECKSUM:
		return true;
	}
	return false;
}

static void ip_set_cmsg_flag(struct inet_sock *inet, int val, unsigned int flag)
{
	if (val)
		inet->cmsg_flags |= flag;
	else
		inet->cmsg_flags &= ~flag;
}

static int ip_set_options(struct sock *sk, char __user *optval, unsigned int optlen)
{
	struct inet_sock *inet = inet_sk(sk);
	struct ip_options_rcu *old, *opt = nullptr;
	int err;

	if (optlen > 40)
		return -EINVAL;
	err = ip_options_get_from_user(sock_net(sk), &opt, (unsigned char __user *)optval,
				       (int)optlen);
	if (err)
		return err;
	old = rcu_dereference_protected(inet->inet_opt, 1);
	/* Connection sockets size their segments around the options; no
	 * connection transport of this family reads that yet. */
	rcu_assign_pointer(inet->inet_opt, opt);
	if (old)
		kfree_call_rcu(&old->rcu, offsetof(struct ip_options_rcu, rcu));
	return 0;
}

static int ip_set_mc_if(struct sock *sk, char __user *optval, unsigned int optlen)
{
	struct inet_sock *inet = inet_sk(sk);
	struct net *net = sock_net(sk);
	struct ip_mreqn mreq;
	struct net_device *dev = nullptr;
	int ifindex;

	if (sk->sk_type == SOCK_STREAM)
		return -EINVAL;
	if (optlen < sizeof(struct in_addr))
		return -EINVAL;
	memset(&mreq, 0, sizeof(mreq));
	if (optlen >= sizeof(struct ip_mreqn)) {
		if (copy_from_user(&mreq, optval, sizeof(mreq)))
			return -EFAULT;
	} else if (optlen >= sizeof(struct ip_mreq)) {
		if (copy_from_user(&mreq, optval, sizeof(struct ip_mreq)))
			return -EFAULT;
	} else {
		if (copy_from_user(&mreq.imr_address, optval, sizeof(struct in_addr)))
			return -EFAULT;
	}

	if (!mreq.imr_ifindex) {
		if (mreq.imr_address.s_addr == htonl(INADDR_ANY)) {
			inet->mc_index = 0;
			inet->mc_addr = 0;
			return 0;
		}
		dev = ip_dev_find(net, mreq.imr_address.s_addr);
		if (dev)
			mreq.imr_ifindex = dev->ifindex;
	} else {
		dev = dev_get_by_index(net, mreq.imr_ifindex);
	}
	if (!dev)
		return -EADDRNOTAVAIL;
	ifindex = dev->ifindex;
	dev_put(dev);

	if (sk->sk_bound_dev_if && mreq.imr_ifindex != sk->sk_bound_dev_if)
		return -EINVAL;
	inet->mc_index = ifindex;
	inet->mc_addr = mreq.imr_address.s_addr;
	return 0;
}

static int ip_set_membership(struct sock *sk, int optname, char __user *optval,
			     unsigned int optlen)
{
	struct ip_mreqn mreq;

	if (inet_sk(sk)->is_icsk)
		return -EPROTO;
	if (optlen < sizeof(struct ip_mreq))
		return -EINVAL;
	memset(&mreq, 0, sizeof(mreq));
	if (copy_from_user(&mreq, optval,
			   optlen >= sizeof(struct ip_mreqn) ? sizeof(mreq) : sizeof(struct ip_mreq)))
		return -EFAULT;
	if (optname == IP_ADD_MEMBERSHIP)
		return ip_mc_join_group(sk, &mreq);
	return ip_mc_leave_group(sk, &mreq);
}

static int ip_set_source(struct sock *sk, int optname, char __user *optval, unsigned int optlen)
{
	struct ip_mreq_source mreqs;
	int omode, add;

	if (optlen != sizeof(struct ip_mreq_source))
		return -EINVAL;
	if (copy_from_user(&mreqs, optval, sizeof(mreqs)))
		return -EFAULT;
	if (optname == IP_BLOCK_SOURCE) {
		omode = MCAST_EXCLUDE;
		add = 1;
	} else if (optname == IP_UNBLOCK_SOURCE) {
		omode = MCAST_EXCLUDE;
		add = 0;
	} else if (optname == IP_ADD_SOURCE_MEMBERSHIP) {
		struct ip_mreqn mreq;
		int err;

		mreq.imr_multiaddr.s_addr = mreqs.imr_multiaddr;
		mreq.imr_address.s_addr = mreqs.imr_interface;
		mreq.imr_ifindex = 0;
		err = ip_mc_join_group(sk, &mreq);
		if (err && err != -EADDRINUSE)
			return err;
		omode = MCAST_INCLUDE;
		add = 1;
	} else {
		omode = MCAST_INCLUDE;
		add = 0;
	}
	return ip_mc_source(add, omode, sk, &mreqs, 0);
}

/* A filter of numsrc sources read from the user: bounded by the socket's
 * option memory and the namespace's source limit. */
static int ip_set_msfilter(struct sock *sk, char __user *optval, unsigned int optlen)
{
	struct ip_msfilter *msf;
	int err;

	if (optlen < IP_MSFILTER_SIZE(0))
		return -EINVAL;
	if (optlen > (unsigned int)sysctl_optmem_max)
		return -ENOBUFS;
	msf = (struct ip_msfilter *)kmalloc(optlen, GFP_KERNEL);
	if (!msf)
		return -ENOBUFS;
	err = -EFAULT;
	if (copy_from_user(msf, optval, optlen))
		goto out;
	err = -ENOBUFS;
	if (msf->imsf_numsrc >= 0x3ffffffcU ||
	    msf->imsf_numsrc > (u32)sock_net(sk)->ipv4.sysctl_igmp_max_msf)
		goto out;
	err = -EINVAL;
	if (IP_MSFILTER_SIZE(msf->imsf_numsrc) > optlen)
		goto out;
	err = ip_mc_msfilter(sk, msf, 0);
out:
	kfree(msf);
	return err;
}

static int ip_set_mcast_group(struct sock *sk, int optname, char __user *optval,
			      unsigned int optlen)
{
	struct group_req greq;
	struct sockaddr_in *psin;
	struct ip_mreqn mreq;

	if (optlen < sizeof(struct group_req))
		return -EINVAL;
	if (copy_from_user(&greq, optval, sizeof(greq)))
		return -EFAULT;
	psin = (struct sockaddr_in *)&greq.gr_group;
	if (psin->sin_family != AF_INET)
		return -EINVAL;
	memset(&mreq, 0, sizeof(mreq));
	mreq.imr_multiaddr = psin->sin_addr;
	mreq.imr_ifindex = (int)greq.gr_interface;
	if (optname == MCAST_JOIN_GROUP)
		return ip_mc_join_group(sk, &mreq);
	return ip_mc_leave_group(sk, &mreq);
}

static int ip_set_mcast_source(struct sock *sk, int optname, char __user *optval,
			       unsigned int optlen)
{
	struct group_source_req greqs;
	struct ip_mreq_source mreqs;
	struct sockaddr_in *psin;
	int omode, add;

	if (optlen != sizeof(struct group_source_req))
		return -EINVAL;
	if (copy_from_user(&greqs, optval, sizeof(greqs)))
		return -EFAULT;
	if (greqs.gsr_group.ss_family != AF_INET || greqs.gsr_source.ss_family != AF_INET)
		return -EADDRNOTAVAIL;
	psin = (struct sockaddr_in *)&greqs.gsr_group;
	mreqs.imr_multiaddr = psin->sin_addr.s_addr;
	psin = (struct sockaddr_in *)&greqs.gsr_source;
	mreqs.imr_sourceaddr = psin->sin_addr.s_addr;
	mreqs.imr_interface = 0;

	if (optname == MCAST_BLOCK_SOURCE) {
		omode = MCAST_EXCLUDE;
		add = 1;
	} else if (optname == MCAST_UNBLOCK_SOURCE) {
		omode = MCAST_EXCLUDE;
		add = 0;
	} else if (optname == MCAST_JOIN_SOURCE_GROUP) {
		struct ip_mreqn mreq;
		int err;

		psin = (struct sockaddr_in *)&greqs.gsr_group;
		mreq.imr_multiaddr = psin->sin_addr;
		mreq.imr_address.s_addr = 0;
		mreq.imr_ifindex = (int)greqs.gsr_interface;
		err = ip_mc_join_group(sk, &mreq);
		if (err && err != -EADDRINUSE)
			return err;
		omode = MCAST_INCLUDE;
		add = 1;
	} else {
		omode = MCAST_INCLUDE;
		add = 0;
	}
	return ip_mc_source(add, omode, sk, &mreqs, (int)greqs.gsr_interface);
}

static int ip_set_mcast_msfilter(struct sock *sk, char __user *optval, unsigned int optlen)
{
	struct group_filter *gsf;
	struct ip_msfilter *msf = nullptr;
	struct sockaddr_in *psin;
	unsigned int i;
	int err;

	if (optlen < GROUP_FILTER_SIZE(0))
		return -EINVAL;
	if (optlen > (unsigned int)sysctl_optmem_max)
		return -ENOBUFS;
	gsf = (struct group_filter *)kmalloc(optlen, GFP_KERNEL);
	if (!gsf)
		return -ENOBUFS;
	err = -EFAULT;
	if (copy_from_user(gsf, optval, optlen))
		goto out;
	err = -ENOBUFS;
	if (gsf->gf_numsrc >= 0x1ffffffU ||
	    gsf->gf_numsrc > (u32)sock_net(sk)->ipv4.sysctl_igmp_max_msf)
		goto out;
	err = -EINVAL;
	if (GROUP_FILTER_SIZE(gsf->gf_numsrc) > optlen)
		goto out;
	err = -EADDRNOTAVAIL;
	if (gsf->gf_group.ss_family != AF_INET)
		goto out;
	msf = (struct ip_msfilter *)kmalloc(IP_MSFILTER_SIZE(gsf->gf_numsrc), GFP_KERNEL);
	err = -ENOBUFS;
	if (!msf)
		goto out;
	psin = (struct sockaddr_in *)&gsf->gf_group;
	msf->imsf_multiaddr = psin->sin_addr.s_addr;
	msf->imsf_interface = 0;
	msf->imsf_fmode = gsf->gf_fmode;
	msf->imsf_numsrc = gsf->gf_numsrc;
	err = -EADDRNOTAVAIL;
	for (i = 0; i < gsf->gf_numsrc; ++i) {
		psin = (struct sockaddr_in *)&gsf->gf_slist[i];
		if (psin->sin_family != AF_INET)
			goto out;
		msf->imsf_slist[i] = psin->sin_addr.s_addr;
	}
	err = ip_mc_msfilter(sk, msf, (int)gsf->gf_interface);
out:
	kfree(msf);
	kfree(gsf);
	return err;
}

static int do_ip_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
			    unsigned int optlen)
{
	struct inet_sock *inet = inet_sk(sk);
	struct net *net = sock_net(sk);
	int val = 0, err = 0;
	bool needs_rtnl = setsockopt_needs_rtnl(optname);

	if (optname >= MRT_BASE && optname <= MRT_MAX)
		return ip_mroute_setsockopt(sk, optname, optval, optlen);

	if (ip_int_option(optname)) {
		if (optlen >= sizeof(int)) {
			if (get_user(val, (int __user *)optval))
				return -EFAULT;
		} else if (optlen >= sizeof(char)) {
			unsigned char ucval;

			if (get_user(ucval, (unsigned char __user *)optval))
				return -EFAULT;
			val = ucval;
		}
	}

	if (needs_rtnl)
		rtnl_lock();
	lock_sock(sk);

	switch (optname) {
	case IP_OPTIONS:
		err = ip_set_options(sk, optval, optlen);
		break;
	case IP_PKTINFO:
		ip_set_cmsg_flag(inet, val, IP_CMSG_PKTINFO);
		break;
	case IP_RECVTTL:
		ip_set_cmsg_flag(inet, val, IP_CMSG_TTL);
		break;
	case IP_RECVTOS:
		ip_set_cmsg_flag(inet, val, IP_CMSG_TOS);
		break;
	case IP_RECVOPTS:
		ip_set_cmsg_flag(inet, val, IP_CMSG_RECVOPTS);
		break;
	case IP_RETOPTS:
		ip_set_cmsg_flag(inet, val, IP_CMSG_RETOPTS);
		break;
	case IP_PASSSEC:
		ip_set_cmsg_flag(inet, val, IP_CMSG_PASSSEC);
		break;
	case IP_RECVORIGDSTADDR:
		ip_set_cmsg_flag(inet, val, IP_CMSG_ORIGDSTADDR);
		break;
	case IP_CHECKSUM:
		if (val) {
			if (!(inet->cmsg_flags & IP_CMSG_CHECKSUM)) {
				inet->cmsg_flags |= IP_CMSG_CHECKSUM;
				inet->convert_csum++;
			}
		} else if (inet->cmsg_flags & IP_CMSG_CHECKSUM) {
			inet->cmsg_flags &= ~IP_CMSG_CHECKSUM;
			if (inet->convert_csum > 0)
				inet->convert_csum--;
		}
		break;
	case IP_TOS:
		if (sk->sk_type == SOCK_STREAM) {
			val &= ~INET_ECN_MASK;
			val |= inet->tos & INET_ECN_MASK;
		}
		if (inet->tos != val) {
			inet->tos = (u8)val;
			sk->sk_priority = ip_tos2prio[(val >> 1) & 15];
			sk_dst_reset(sk);
		}
		break;
	case IP_TTL:
		if (optlen < 1 || (val != -1 && (val < 1 || val > 255)))
			goto e_inval;
		inet->uc_ttl = (s16)val;
		break;
	case IP_HDRINCL:
		if (sk->sk_type != SOCK_RAW) {
			err = -ENOPROTOOPT;
			break;
		}
		inet->hdrincl = val ? 1 : 0;
		break;
	case IP_NODEFRAG:
		if (sk->sk_type != SOCK_RAW) {
			err = -ENOPROTOOPT;
			break;
		}
		inet->nodefrag = val ? 1 : 0;
		break;
	case IP_BIND_ADDRESS_NO_PORT:
		inet->bind_address_no_port = val ? 1 : 0;
		break;
	case IP_MTU_DISCOVER:
		if (val < IP_PMTUDISC_DONT || val > IP_PMTUDISC_OMIT)
			goto e_inval;
		inet->pmtudisc = (u8)val;
		break;
	case IP_RECVERR:
		inet->recverr = val ? 1 : 0;
		if (!val)
			skb_queue_purge(&sk->sk_error_queue);
		break;
	case IP_MULTICAST_TTL:
		if (sk->sk_type == SOCK_STREAM)
			goto e_inval;
		if (optlen < 1)
			goto e_inval;
		if (val == -1)
			val = 1;
		if (val < 0 || val > 255)
			goto e_inval;
		inet->mc_ttl = (u8)val;
		break;
	case IP_MULTICAST_LOOP:
		if (optlen < 1)
			goto e_inval;
		inet->mc_loop = val ? 1 : 0;
		break;
	case IP_UNICAST_IF: {
		struct net_device *dev;
		int ifindex;

		if (optlen != sizeof(int))
			goto e_inval;
		ifindex = (int)ntohl((__be32)val);
		if (ifindex == 0) {
			inet->uc_index = 0;
			break;
		}
		dev = dev_get_by_index(net, ifindex);
		err = -EADDRNOTAVAIL;
		if (!dev)
			break;
		dev_put(dev);
		err = -EINVAL;
		if (sk->sk_bound_dev_if)
			break;
		inet->uc_index = ifindex;
		err = 0;
		break;
	}
	case IP_MULTICAST_IF:
		err = ip_set_mc_if(sk, optval, optlen);
		break;
	case IP_ADD_MEMBERSHIP:
	case IP_DROP_MEMBERSHIP:
		err = ip_set_membership(sk, optname, optval, optlen);
		break;
	case IP_ROUTER_ALERT:
		err = ip_ra_control(sk, val ? 1 : 0, nullptr);
		break;
	case IP_FREEBIND:
		if (optlen < 1)
			goto e_inval;
		inet->freebind = val ? 1 : 0;
		break;
	case IP_IPSEC_POLICY:
	case IP_XFRM_POLICY:
		err = -EPERM;
		if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
			break;
		err = xfrm_user_policy(sk, optname, (u8 __user *)optval, (int)optlen);
		break;
	case IP_TRANSPARENT:
		if (val && !ns_capable(net->user_ns, CAP_NET_RAW) &&
		    !ns_capable(net->user_ns, CAP_NET_ADMIN)) {
			err = -EPERM;
			break;
		}
		if (optlen < 1)
			goto e_inval;
		inet->transparent = val ? 1 : 0;
		break;
	case IP_MINTTL:
		if (optlen < 1)
			goto e_inval;
		if (val < 0 || val > 255)
			goto e_inval;
		inet->min_ttl = (u8)val;
		break;
	case IP_MULTICAST_ALL:
		if (optlen < 1)
			goto e_inval;
		if (val != 0 && val != 1)
			goto e_inval;
		inet->mc_all = val ? 1 : 0;
		break;
	case IP_UNBLOCK_SOURCE:
	case IP_BLOCK_SOURCE:
	case IP_ADD_SOURCE_MEMBERSHIP:
	case IP_DROP_SOURCE_MEMBERSHIP:
		err = ip_set_source(sk, optname, optval, optlen);
		break;
	case IP_MSFILTER:
		err = ip_set_msfilter(sk, optval, optlen);
		break;
	case MCAST_JOIN_GROUP:
	case MCAST_LEAVE_GROUP:
		err = ip_set_mcast_group(sk, optname, optval, optlen);
		break;
	case MCAST_BLOCK_SOURCE:
	case MCAST_UNBLOCK_SOURCE:
	case MCAST_JOIN_SOURCE_GROUP:
	case MCAST_LEAVE_SOURCE_GROUP:
		err = ip_set_mcast_source(sk, optname, optval, optlen);
		break;
	case MCAST_MSFILTER:
		err = ip_set_mcast_msfilter(sk, optval, optlen);
		break;
	default:
		err = -ENOPROTOOPT;
		break;
	}
	release_sock(sk);
	if (needs_rtnl)
		rtnl_unlock();
	return err;

e_inval:
	release_sock(sk);
	if (needs_rtnl)
		rtnl_unlock();
	return -EINVAL;
}

static bool ip_offer_to_filter(int optname)
{
	return optname != IP_HDRINCL && optname != IP_IPSEC_POLICY &&
	       optname != IP_XFRM_POLICY && !(optname >= MRT_BASE && optname <= MRT_MAX);
}

int ip_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
		  unsigned int optlen)
{
	int err;

	if (level != IPPROTO_IP)
		return -ENOPROTOOPT;

	err = do_ip_setsockopt(sk, level, optname, optval, optlen);
	if (err == -ENOPROTOOPT && ip_offer_to_filter(optname)) {
		lock_sock(sk);
		err = nf_setsockopt(sk, AF_INET, optname, optval, optlen);
		release_sock(sk);
	}
	return err;
}
EXPORT_SYMBOL(ip_setsockopt);

int compat_ip_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
			 unsigned int optlen)
{
	int err;

	if (level != IPPROTO_IP)
		return -ENOPROTOOPT;

	/* The 32-bit layouts of the protocol-independent group requests
	 * differ; no request of that family is accepted yet (see above),
	 * so they share the native path's answer. */
	err = do_ip_setsockopt(sk, level, optname, optval, optlen);
	if (err == -ENOPROTOOPT && ip_offer_to_filter(optname)) {
		lock_sock(sk);
		err = compat_nf_setsockopt(sk, AF_INET, optname, optval, optlen);
		release_sock(sk);
	}
	return err;
}
EXPORT_SYMBOL(compat_ip_setsockopt);

/* IP_PKTOPTIONS of a stream socket: the packet information it would get
 * as control messages, written to the caller's buffer as such. */
static int ip_get_pktoptions(struct sock *sk, char __user *optval, int len, unsigned int flags,
			     int __user *optlen)
{
	struct inet_sock *inet = inet_sk(sk);
	struct msghdr msg;

	if (sk->sk_type != SOCK_STREAM)
		return -ENOPROTOOPT;

	memset(&msg, 0, sizeof(msg));
	msg.msg_control = (__force void *)optval;
	msg.msg_controllen = (u64)len;
	msg.msg_flags = flags;

	if (inet->cmsg_flags & IP_CMSG_PKTINFO) {
		struct in_pktinfo info;

		info.ipi_addr.s_addr = inet->inet_rcv_saddr;
		info.ipi_spec_dst.s_addr = inet->inet_rcv_saddr;
		info.ipi_ifindex = inet->mc_index;
		put_cmsg(&msg, IPPROTO_IP, IP_PKTINFO, sizeof(info), &info);
	}
	if (inet->cmsg_flags & IP_CMSG_TTL) {
		int hlim = inet->mc_ttl;

		put_cmsg(&msg, IPPROTO_IP, IP_TTL, sizeof(hlim), &hlim);
	}
	if (inet->cmsg_flags & IP_CMSG_TOS) {
		int tos = inet->rcv_tos;

		put_cmsg(&msg, IPPROTO_IP, IP_TOS, sizeof(tos), &tos);
	}
	len -= (int)msg.msg_controllen;
	return put_user(len, optlen);
}

static int do_ip_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
			    int __user *optlen, unsigned int flags)
{
	struct inet_sock *inet = inet_sk(sk);
	int val, len;

	if (level != IPPROTO_IP)
		return -EOPNOTSUPP;

	if (optname >= MRT_BASE && optname <= MRT_MAX)
		return ip_mroute_getsockopt(sk, optname, optval, optlen);

	if (get_user(len, optlen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;

	lock_sock(sk);

	switch (optname) {
	case IP_OPTIONS: {
		unsigned char optbuf[sizeof(struct ip_options) + 40];
		struct ip_options *opt = (struct ip_options *)optbuf;
		struct ip_options_rcu *inet_opt;

		inet_opt = rcu_dereference_protected(inet->inet_opt, 1);
		opt->optlen = 0;
		if (inet_opt)
			memcpy(optbuf, &inet_opt->opt, sizeof(struct ip_options) + inet_opt->opt.optlen);
		release_sock(sk);

		if (opt->optlen == 0)
			return put_user(0, optlen);

		ip_options_undo(opt);

		len = len < (int)opt->optlen ? len : (int)opt->optlen;
		if (put_user(len, optlen))
			return -EFAULT;
		if (copy_to_user(optval, ip_options_bytes(opt), (unsigned long)len))
			return -EFAULT;
		return 0;
	}
	case IP_PKTINFO:
		val = (inet->cmsg_flags & IP_CMSG_PKTINFO) != 0;
		break;
	case IP_RECVTTL:
		val = (inet->cmsg_flags & IP_CMSG_TTL) != 0;
		break;
	case IP_RECVTOS:
		val = (inet->cmsg_flags & IP_CMSG_TOS) != 0;
		break;
	case IP_RECVOPTS:
		val = (inet->cmsg_flags & IP_CMSG_RECVOPTS) != 0;
		break;
	case IP_RETOPTS:
		val = (inet->cmsg_flags & IP_CMSG_RETOPTS) != 0;
		break;
	case IP_PASSSEC:
		val = (inet->cmsg_flags & IP_CMSG_PASSSEC) != 0;
		break;
	case IP_RECVORIGDSTADDR:
		val = (inet->cmsg_flags & IP_CMSG_ORIGDSTADDR) != 0;
		break;
	case IP_CHECKSUM:
		val = (inet->cmsg_flags & IP_CMSG_CHECKSUM) != 0;
		break;
	case IP_TOS:
		val = inet->tos;
		break;
	case IP_TTL:
		val = inet->uc_ttl == -1 ? sock_net(sk)->ipv4.sysctl_ip_default_ttl : inet->uc_ttl;
		break;
	case IP_HDRINCL:
		val = inet->hdrincl;
		break;
	case IP_NODEFRAG:
		val = inet->nodefrag;
		break;
	case IP_BIND_ADDRESS_NO_PORT:
		val = inet->bind_address_no_port;
		break;
	case IP_MTU_DISCOVER:
		val = inet->pmtudisc;
		break;
	case IP_MTU: {
		struct dst_entry *dst;

		val = 0;
		dst = rcu_dereference_raw(sk->sk_dst_cache);
		if (dst)
			val = (int)dst->ops->mtu(dst);
		if (!val) {
			release_sock(sk);
			return -ENOTCONN;
		}
		break;
	}
	case IP_RECVERR:
		val = inet->recverr;
		break;
	case IP_MULTICAST_TTL:
		val = inet->mc_ttl;
		break;
	case IP_MULTICAST_LOOP:
		val = inet->mc_loop;
		break;
	case IP_UNICAST_IF:
		val = (int)htonl((u32)inet->uc_index);
		break;
	case IP_MULTICAST_IF: {
		struct in_addr addr;

		len = len < (int)sizeof(struct in_addr) ? len : (int)sizeof(struct in_addr);
		addr.s_addr = inet->mc_addr;
		release_sock(sk);

		if (put_user(len, optlen))
			return -EFAULT;
		if (copy_to_user(optval, &addr, (unsigned long)len))
			return -EFAULT;
		return 0;
	}
	case IP_PKTOPTIONS: {
		int err = ip_get_pktoptions(sk, optval, len, flags, optlen);

		release_sock(sk);
		return err;
	}
	case IP_FREEBIND:
		val = inet->freebind;
		break;
	case IP_TRANSPARENT:
		val = inet->transparent;
		break;
	case IP_MINTTL:
		val = inet->min_ttl;
		break;
	case IP_MULTICAST_ALL:
		val = inet->mc_all;
		break;
	case IP_MSFILTER: {
		struct ip_msfilter msf;
		int err;

		release_sock(sk);
		if (len < (int)IP_MSFILTER_SIZE(0))
			return -EINVAL;
		if (copy_from_user(&msf, optval, IP_MSFILTER_SIZE(0)))
			return -EFAULT;
		rtnl_lock();
		lock_sock(sk);
		err = ip_mc_msfget(sk, &msf, (struct ip_msfilter __user *)optval, optlen);
		release_sock(sk);
		rtnl_unlock();
		return err;
	}
	case MCAST_MSFILTER: {
		struct group_filter gsf;
		int err;

		release_sock(sk);
		if (len < (int)GROUP_FILTER_SIZE(0))
			return -EINVAL;
		if (copy_from_user(&gsf, optval, GROUP_FILTER_SIZE(0)))
			return -EFAULT;
		rtnl_lock();
		lock_sock(sk);
		err = ip_mc_gsfget(sk, &gsf, (struct group_filter __user *)optval, optlen);
		release_sock(sk);
		rtnl_unlock();
		return err;
	}
	default:
		release_sock(sk);
		return -ENOPROTOOPT;
	}
	release_sock(sk);

	if (len < (int)sizeof(int) && len > 0 && val >= 0 && val <= 255) {
		unsigned char ucval = (unsigned char)val;

		len = 1;
		if (put_user(len, optlen))
			return -EFAULT;
		if (copy_to_user(optval, &ucval, 1))
			return -EFAULT;
	} else {
		len = len < (int)sizeof(int) ? len : (int)sizeof(int);
		if (put_user(len, optlen))
			return -EFAULT;
		if (copy_to_user(optval, &val, (unsigned long)len))
			return -EFAULT;
	}
	return 0;
}

static bool ip_ask_filter_on_get(int optname)
{
	return optname != IP_PKTOPTIONS && !(optname >= MRT_BASE && optname <= MRT_MAX);
}

static int ip_getsockopt_common(struct sock *sk, int level, int optname, char __user *optval,
				int __user *optlen, bool compat)
{
	int err;

	err = do_ip_getsockopt(sk, level, optname, optval, optlen, compat ? MSG_CMSG_COMPAT : 0);
	if (err == -ENOPROTOOPT && ip_ask_filter_on_get(optname)) {
		int len;

		if (get_user(len, optlen))
			return -EFAULT;
		lock_sock(sk);
		if (compat)
			err = compat_nf_getsockopt(sk, AF_INET, optname, optval, &len);
		else
			err = nf_getsockopt(sk, AF_INET, optname, optval, &len);
		release_sock(sk);
		if (err >= 0)
			err = put_user(len, optlen);
	}
	return err;
}

int ip_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
		  int __user *optlen)
{
	return ip_getsockopt_common(sk, level, optname, optval, optlen, false);
}
EXPORT_SYMBOL(ip_getsockopt);

int compat_ip_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
			 int __user *optlen)
{
	return ip_getsockopt_common(sk, level, optname, optval, optlen, true);
}
EXPORT_SYMBOL(compat_ip_getsockopt);

KOVRA_END_DECLS
