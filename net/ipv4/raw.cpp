/* Raw IPv4 sockets.  A socket sits in the chain of its protocol number
 * from creation on (the family hashes it), so that local delivery can hand
 * a clone of every packet of that protocol to each socket whose bound
 * address, peer and device fit; ICMP errors about packets of the protocol
 * reach the same sockets.  Sending either lets the corked builder add the
 * IP header or, in header-included mode, sends the user's own packet with
 * only the length, checksum, identifier and a missing source filled in. */
#include <kovra/raw.h>
#include <kovra/inet_sock.h>
#include <kovra/sock.h>
#include <kovra/skbuff.h>
#include <kovra/ip.h>
#include <kovra/icmp.h>
#include <kovra/igmp.h>
#include <kovra/mroute.h>
#include <kovra/route.h>
#include <kovra/ip_fib.h>
#include <kovra/in.h>
#include <kovra/netdevice.h>
#include <kovra/netfilter.h>
#include <kovra/nf_conntrack.h>
#include <kovra/net_namespace.h>
#include <kovra/xfrm.h>
#include <kovra/snmp.h>
#include <kovra/socket.h>
#include <kovra/uio.h>
#include <kovra/checksum.h>
#include <kovra/seq_file.h>
#include <kovra/seq_file_net.h>
#include <kovra/proc_fs.h>
#include <kovra/user_namespace.h>
#include <kovra/sched.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/err.h>
#include <kovra/export.h>
#include <kovra/slab.h>
#include <kovra/errqueue.h>
#include <kovra/l3mdev.h>
#include <asm/uaccess.h>
#include <asm/compat.h>
#include <kovra/udp.h>
#include <uapi/kovra/ioctls.h>

KOVRA_BEGIN_DECLS

struct raw_hashinfo raw_v4_hashinfo = {
	.lock = __RW_LOCK_UNLOCKED(raw_v4_hashinfo.lock),
	.ht = {},
};
EXPORT_SYMBOL_GPL(raw_v4_hashinfo);

/* What the copy routine of a send needs: the first bytes of an ICMP
 * message were read ahead to key the route on its type and code. */
struct raw_frag_vec {
	struct msghdr *msg;
	union {
		struct icmphdr icmph;
		char c[1];
	} hdr;
	int hlen;
};

static struct hlist_head *raw_chain(struct raw_hashinfo *h, unsigned int num)
{
	return &h->ht[num & (RAW_HTABLE_SIZE - 1)];
}

int raw_hash_sk(struct sock *sk)
{
	struct raw_hashinfo *h = (struct raw_hashinfo *)sk->sk_prot->h;

	write_lock_bh(&h->lock);
	hlist_add_head(&sk->sk_node, raw_chain(h, inet_sk(sk)->inet_num));
	sock_prot_inuse_add(sock_net(sk), sk->sk_prot, 1);
	write_unlock_bh(&h->lock);
	return 0;
}
EXPORT_SYMBOL_GPL(raw_hash_sk);

void raw_unhash_sk(struct sock *sk)
{
	struct raw_hashinfo *h = (struct raw_hashinfo *)sk->sk_prot->h;

	write_lock_bh(&h->lock);
	if (!hlist_unhashed(&sk->sk_node)) {
		hlist_del_init(&sk->sk_node);
		sock_prot_inuse_add(sock_net(sk), sk->sk_prot, -1);
	}
	write_unlock_bh(&h->lock);
}
EXPORT_SYMBOL_GPL(raw_unhash_sk);

static struct sock *raw_next_in_chain(struct sock *sk)
{
	return hlist_entry_safe(sk->sk_node.next, struct sock, sk_node);
}

struct sock *__raw_v4_lookup(struct net *net, struct sock *sk, unsigned short num, __be32 raddr,
			     __be32 laddr, int dif)
{
	for (; sk; sk = raw_next_in_chain(sk)) {
		struct inet_sock *inet = inet_sk(sk);

		if (sock_net(sk) == net && inet->inet_num == num &&
		    !(inet->inet_daddr && inet->inet_daddr != raddr) &&
		    !(inet->inet_rcv_saddr && inet->inet_rcv_saddr != laddr) &&
		    !(sk->sk_bound_dev_if && sk->sk_bound_dev_if != dif))
			return sk;
	}
	return nullptr;
}
EXPORT_SYMBOL_GPL(__raw_v4_lookup);

static struct sock *raw_chain_first(struct hlist_head *head)
{
	return hlist_entry_safe(head->first, struct sock, sk_node);
}

/* Whether the socket's type filter drops the ICMP message of skb (data
 * at its transport header); an unreadable header is dropped. */
static bool icmp_filter(const struct sock *sk, const struct sk_buff *skb)
{
	struct icmphdr hdr;
	u32 type;

	if (skb_copy_bits(skb, skb_transport_offset(skb), &hdr, sizeof(hdr)))
		return true;
	type = hdr.type;
	if (type < 32)
		return (raw_sk(sk)->filter.data >> type) & 1;
	return false;
}

/* Hands a clone of skb to each matching socket of chain hash; whether
 * any socket matched (taken or not). */
static bool raw_v4_input(struct sk_buff *skb, const struct iphdr *iph, unsigned int hash)
	__no_thread_safety_analysis
{
	struct net *net = dev_net(skb->dev);
	int dif = skb->dev->ifindex;
	bool delivered = false;
	struct sock *sk;

	read_lock(&raw_v4_hashinfo.lock);
	sk = __raw_v4_lookup(net, raw_chain_first(&raw_v4_hashinfo.ht[hash]), iph->protocol,
			     iph->saddr, iph->daddr, dif);
	while (sk) {
		delivered = true;
		if ((iph->protocol != IPPROTO_ICMP || !icmp_filter(sk, skb)) &&
		    ip_mc_sf_allow(sk, iph->daddr, iph->saddr, dif)) {
			struct sk_buff *clone = skb_clone(skb, GFP_ATOMIC);

			if (clone)
				raw_rcv(sk, clone);
		}
		sk = __raw_v4_lookup(net, raw_next_in_chain(sk), iph->protocol, iph->saddr,
				     iph->daddr, dif);
	}
	read_unlock(&raw_v4_hashinfo.lock);
	return delivered;
}

bool raw_local_deliver(struct sk_buff *skb, int protocol)
{
	unsigned int hash = (unsigned int)protocol & (RAW_HTABLE_SIZE - 1);

	if (hlist_empty(&raw_v4_hashinfo.ht[hash]))
		return false;
	return raw_v4_input(skb, ip_hdr(skb), hash);
}

/* The backlog operation too: queues skb with its packet information. */
static int raw_rcv_skb(struct sock *sk, struct sk_buff *skb)
{
	ipv4_pktinfo_prepare(sk, skb);
	if (sock_queue_rcv_skb(sk, skb) < 0) {
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	return NET_RX_SUCCESS;
}

int raw_rcv(struct sock *sk, struct sk_buff *skb)
{
	if (!xfrm4_policy_check(sk, XFRM_POLICY_IN, skb)) {
		sk->sk_drops.inc();
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	nf_conntrack_put(skb->nfct);
	skb->nfct = nullptr;
	skb_push(skb, (unsigned int)(skb->data - skb_network_header(skb)));
	raw_rcv_skb(sk, skb);
	return 0;
}

/* One ICMP error for one socket; skb data starts at the quoted header. */
static void raw_err(struct sock *sk, struct sk_buff *skb, u32 info)
{
	struct inet_sock *inet = inet_sk(sk);
	const int type = icmp_hdr(skb)->type;
	const int code = icmp_hdr(skb)->code;
	bool harderr = false;
	int err = 0;

	if (type == ICMP_DEST_UNREACH && code == ICMP_FRAG_NEEDED)
		ipv4_sk_update_pmtu(skb, sk, info);
	else if (type == ICMP_REDIRECT) {
		ipv4_sk_redirect(skb, sk);
		return;
	}

	if (!inet->recverr && sk->sk_state != TCP_ESTABLISHED)
		return;

	switch (type) {
	default:
	case ICMP_TIME_EXCEEDED:
		err = EHOSTUNREACH;
		break;
	case ICMP_SOURCE_QUENCH:
		return;
	case ICMP_PARAMETERPROB:
		err = EPROTO;
		harderr = true;
		break;
	case ICMP_DEST_UNREACH:
		err = EHOSTUNREACH;
		if (code > NR_ICMP_UNREACH)
			break;
		err = icmp_err_convert[code].errno_;
		harderr = icmp_err_convert[code].fatal;
		if (code == ICMP_FRAG_NEEDED) {
			harderr = inet->pmtudisc != IP_PMTUDISC_DONT;
			err = EMSGSIZE;
		}
		break;
	}

	if (inet->recverr) {
		const struct iphdr *iph = (const struct iphdr *)skb->data;
		u8 *payload = skb->data + iph->ihl * 4;

		if (inet->hdrincl)
			payload = skb->data;
		ip_icmp_error(sk, skb, err, 0, info, payload);
	}

	if (inet->recverr || harderr) {
		sk->sk_err = err;
		sk->sk_error_report(sk);
	}
}

void raw_icmp_error(struct sk_buff *skb, int protocol, u32 info) __no_thread_safety_analysis
{
	unsigned int hash = (unsigned int)protocol & (RAW_HTABLE_SIZE - 1);
	const struct iphdr *iph;
	struct sock *sk;
	struct net *net;
	int dif;

	read_lock(&raw_v4_hashinfo.lock);
	sk = raw_chain_first(&raw_v4_hashinfo.ht[hash]);
	if (sk) {
		net = dev_net(skb->dev);
		dif = skb->dev->ifindex;
		iph = (const struct iphdr *)skb->data;
		/* The quoted packet went out from us: its destination is the
		 * peer, its source our address. */
		while ((sk = __raw_v4_lookup(net, sk, (unsigned short)protocol, iph->daddr,
					     iph->saddr, dif)) != nullptr) {
			raw_err(sk, skb, info);
			sk = raw_next_in_chain(sk);
			iph = (const struct iphdr *)skb->data;
		}
	}
	read_unlock(&raw_v4_hashinfo.lock);
}

/* ---------------------------------------------------------------- send */

static int raw_dst_output(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	return skb_dst(skb)->output(net, sk, skb);
}

/* The identifier of a user-built header that left it 0. */
static void raw_select_ident(struct net *net, struct sk_buff *skb)
{
	struct iphdr *iph = ip_hdr(skb);

	if ((iph->frag_off & htons(IP_DF)) && !skb->ignore_df)
		iph->id = 0;
	else
		__ip_select_ident(net, iph, 1);
}

static int raw_send_hdrinc(struct sock *sk, struct flowi4 *fl4, struct msghdr *msg, size_t length,
			   struct rtable **rtp, unsigned int flags, const struct ipcm_cookie *ipc)
{
	struct inet_sock *inet = inet_sk(sk);
	struct net *net = sock_net(sk);
	struct rtable *rt = *rtp;
	struct net_device *dev = rt->dst.dev;
	unsigned int iphlen, hlen, tlen;
	struct sk_buff *skb;
	struct iphdr *iph;
	int err;

	if (length > dev->mtu) {
		ip_local_error(sk, EMSGSIZE, fl4->daddr, inet->inet_dport, dev->mtu);
		return -EMSGSIZE;
	}
	if (flags & MSG_PROBE)
		return 0;

	hlen = ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16;
	tlen = dev->needed_tailroom;
	skb = sock_alloc_send_skb(sk, length + hlen + tlen + 15, flags & MSG_DONTWAIT, &err);
	if (!skb)
		goto error;
	skb_reserve(skb, (int)hlen);

	skb->priority = sk->sk_priority;
	skb->mark = sk->sk_mark;
	skb_dst_set(skb, &rt->dst);
	*rtp = nullptr;

	skb_reset_network_header(skb);
	iph = ip_hdr(skb);
	skb_put(skb, (unsigned int)length);
	skb->ip_summed = CHECKSUM_NONE;
	__sock_tx_timestamp(ipc->sockc.tsflags, &skb_shinfo(skb)->tx_flags);
	skb->transport_header = skb->network_header;

	err = -EFAULT;
	if (copy_from_iter(iph, length, &msg->msg_iter) != length)
		goto error_free;

	/* An empty message has no header length field to read. */
	iphlen = length ? iph->ihl * 4u : 0;
	err = -EINVAL;
	if (iphlen > length)
		goto error_free;
	if (iphlen >= sizeof(*iph)) {
		if (!iph->saddr)
			iph->saddr = fl4->saddr;
		iph->check = 0;
		iph->tot_len = htons((u16)length);
		if (!iph->id)
			raw_select_ident(net, skb);
		ip_send_check(iph);
		skb->transport_header += iphlen;
		if (iph->protocol == IPPROTO_ICMP && length >= iphlen + sizeof(struct icmphdr))
			icmp_out_count(net, icmp_hdr(skb)->type);
	}

	err = NF_HOOK(NFPROTO_IPV4, NF_INET_LOCAL_OUT, net, sk, skb, nullptr, dev, raw_dst_output);
	if (err > 0)
		err = err == NET_XMIT_CN ? 0 : -ENOBUFS;
	if (err)
		goto error;
	return 0;

error_free:
	kfree_skb(skb);
error:
	IP_INC_STATS(net, IPSTATS_MIB_OUTDISCARDS);
	if (err == -ENOBUFS && !inet->recverr)
		err = 0;
	return err;
}

/* Reads the ICMP type and code ahead of the copy, for the flow key. */
static int raw_probe_proto_opt(struct raw_frag_vec *rfv, struct flowi4 *fl4)
{
	if (fl4->flowi4_proto != IPPROTO_ICMP)
		return 0;
	rfv->hlen = 2;
	if (copy_from_iter(rfv->hdr.c, 2, &rfv->msg->msg_iter) != 2)
		return -EFAULT;
	fl4->fl4_icmp_type = rfv->hdr.icmph.type;
	fl4->fl4_icmp_code = rfv->hdr.icmph.code;
	return 0;
}

static int raw_getfrag(void *from, char *to, int offset, int len, int odd, struct sk_buff *skb)
{
	struct raw_frag_vec *rfv = (struct raw_frag_vec *)from;

	if (offset < rfv->hlen) {
		int copy = rfv->hlen - offset < len ? rfv->hlen - offset : len;

		if (skb->ip_summed == CHECKSUM_PARTIAL)
			memcpy(to, rfv->hdr.c + offset, (size_t)copy);
		else
			skb->csum = csum_block_add(
				skb->csum, csum_partial_copy_nocheck(rfv->hdr.c + offset, to, copy, 0),
				odd);
		odd = 0;
		offset += copy;
		to += copy;
		len -= copy;
		if (!len)
			return 0;
	}
	offset -= rfv->hlen;
	return ip_generic_getfrag(rfv->msg, to, offset, len, odd, skb);
}

static int raw_sendmsg(struct sock *sk, struct msghdr *msg, size_t len)
{
	struct inet_sock *inet = inet_sk(sk);
	struct net *net = sock_net(sk);
	struct ip_options_data opt_copy;
	struct raw_frag_vec rfv;
	struct ipcm_cookie ipc;
	struct rtable *rt = nullptr;
	struct flowi4 fl4;
	__be32 daddr, saddr;
	bool free = false;
	int hdrincl;
	u8 tos;
	int err;

	if (len > 0xFFFF)
		return -EMSGSIZE;
	/* Taken once: a concurrent option change must not switch modes
	 * between the checks below and the send. */
	hdrincl = inet->hdrincl;
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;

	if (msg->msg_namelen) {
		const struct sockaddr_in *usin = (const struct sockaddr_in *)msg->msg_name;

		if (msg->msg_namelen < (int)sizeof(*usin))
			return -EINVAL;
		if (usin->sin_family != AF_INET) {
			printk_once(KERN_INFO "%s: %s forgot to set AF_INET. Fix it!\n", "raw_sendmsg",
				    current->comm);
			if (usin->sin_family)
				return -EAFNOSUPPORT;
		}
		daddr = usin->sin_addr.s_addr;
	} else {
		if (sk->sk_state != TCP_ESTABLISHED)
			return -EDESTADDRREQ;
		daddr = inet->inet_daddr;
	}

	memset(&ipc, 0, sizeof(ipc));
	ipc.sockc.tsflags = sk->sk_tsflags;
	ipc.addr = inet->inet_saddr;
	ipc.opt = nullptr;
	ipc.tx_flags = 0;
	ipc.ttl = 0;
	ipc.tos = -1;
	ipc.oif = sk->sk_bound_dev_if;

	if (msg->msg_controllen) {
		err = ip_cmsg_send(sk, msg, &ipc, false);
		if (unlikely(err)) {
			kfree(ipc.opt);
			return err;
		}
		if (ipc.opt)
			free = true;
	}

	saddr = ipc.addr;
	ipc.addr = daddr;

	if (!ipc.opt)
		ip_sock_opt_copy(inet, &ipc, &opt_copy);

	if (ipc.opt) {
		err = -EINVAL;
		/* Options cannot be merged into a header the user built. */
		if (hdrincl)
			goto done;
		if (ipc.opt->opt.srr) {
			if (!daddr)
				goto done;
			daddr = ipc.opt->opt.faddr;
		}
	}
	tos = (u8)RT_TOS(ipc.tos >= 0 ? ipc.tos : inet->tos);
	if (sock_flag(sk, SOCK_LOCALROUTE) || (msg->msg_flags & MSG_DONTROUTE))
		tos |= RTO_ONLINK;

	ip_datagram_pick_oif(inet, daddr, &ipc, &saddr);

	memset(&fl4, 0, sizeof(fl4));
	fl4.flowi4_oif = ipc.oif;
	fl4.flowi4_mark = sk->sk_mark;
	fl4.flowi4_tos = tos;
	fl4.flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4.flowi4_proto = hdrincl ? IPPROTO_RAW : (u8)sk->sk_protocol;
	fl4.flowi4_flags = (inet->transparent || hdrincl ? FLOW_FLAG_ANY_SOURCE : 0) |
			   (hdrincl ? FLOW_FLAG_KNOWN_NEXTHOP : 0);
	fl4.daddr = daddr;
	fl4.saddr = saddr;

	rfv.msg = msg;
	rfv.hlen = 0;
	if (!hdrincl) {
		err = raw_probe_proto_opt(&rfv, &fl4);
		if (err)
			goto done;
	}

	rt = ip_datagram_route_output(net, &fl4, sk);
	if (IS_ERR(rt)) {
		err = (int)PTR_ERR(rt);
		rt = nullptr;
		goto done;
	}

	if (ip_datagram_confirm(rt, msg, len)) {
		err = 0;
		goto done;
	}

	if (hdrincl) {
		err = raw_send_hdrinc(sk, &fl4, msg, len, &rt, msg->msg_flags, &ipc);
	} else {
		__sock_tx_timestamp(ipc.sockc.tsflags, &ipc.tx_flags);
		if (!ipc.addr)
			ipc.addr = fl4.daddr;
		lock_sock(sk);
		err = ip_append_data(sk, &fl4, raw_getfrag, &rfv, (int)len, 0, &ipc, &rt,
				     msg->msg_flags);
		if (err)
			ip_flush_pending_frames(sk);
		else if (!(msg->msg_flags & MSG_MORE)) {
			err = ip_push_pending_frames(sk, &fl4);
			if (err == -ENOBUFS && !inet->recverr)
				err = 0;
		}
		release_sock(sk);
	}
done:
	if (free)
		kfree(ipc.opt);
	ip_rt_put(rt);
	return err < 0 ? err : (int)len;
}

/* ---------------------------------------------------------------- life cycle */

static void raw_close(struct sock *sk, long timeout)
{
	/* Leaves the router-alert list if the socket is on it. */
	(void)ip_ra_control(sk, 0, nullptr);
	sk_common_release(sk);
}

static void raw_destroy(struct sock *sk)
{
	lock_sock(sk);
	ip_flush_pending_frames(sk);
	release_sock(sk);
}

static int raw_bind(struct sock *sk, struct sockaddr *uaddr, int addr_len)
{
	struct inet_sock *inet = inet_sk(sk);
	const struct sockaddr_in *addr = (const struct sockaddr_in *)uaddr;
	unsigned int chk_addr_ret;
	u32 tb_id = RT_TABLE_LOCAL;
	int ret = -EINVAL;

	if (sk->sk_state != TCP_CLOSE || addr_len < (int)sizeof(struct sockaddr_in))
		goto out;

	if (sk->sk_bound_dev_if) {
		u32 dev_tb = l3mdev_fib_table_by_index(sock_net(sk), sk->sk_bound_dev_if);

		if (dev_tb)
			tb_id = dev_tb;
	}
	chk_addr_ret = inet_addr_type_table(sock_net(sk), addr->sin_addr.s_addr, tb_id);

	ret = -EADDRNOTAVAIL;
	if (addr->sin_addr.s_addr && chk_addr_ret != RTN_LOCAL && chk_addr_ret != RTN_MULTICAST &&
	    chk_addr_ret != RTN_BROADCAST)
		goto out;
	inet->inet_rcv_saddr = inet->inet_saddr = addr->sin_addr.s_addr;
	if (chk_addr_ret == RTN_MULTICAST || chk_addr_ret == RTN_BROADCAST)
		inet->inet_saddr = 0;
	sk_dst_reset(sk);
	ret = 0;
out:
	return ret;
}

static int raw_recvmsg(struct sock *sk, struct msghdr *msg, size_t len, int noblock, int flags,
		       int *addr_len)
{
	struct inet_sock *inet = inet_sk(sk);
	struct sockaddr_in *sin = (struct sockaddr_in *)msg->msg_name;
	struct sk_buff *skb;
	size_t copied = 0;
	int err = -EOPNOTSUPP;

	if (flags & MSG_OOB)
		goto out;

	if (flags & MSG_ERRQUEUE) {
		err = ip_recv_error(sk, msg, (int)len, addr_len);
		goto out;
	}

	skb = skb_recv_datagram(sk, (unsigned int)flags, noblock, &err);
	if (!skb)
		goto out;

	copied = skb->len;
	if (len < copied) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}

	err = skb_copy_datagram_msg(skb, 0, msg, (int)copied);
	if (err)
		goto done;

	__sock_recv_ts_and_drops(msg, sk, skb);

	if (sin) {
		sin->sin_family = AF_INET;
		sin->sin_addr.s_addr = ip_hdr(skb)->saddr;
		sin->sin_port = 0;
		memset(&sin->__pad, 0, sizeof(sin->__pad));
		*addr_len = sizeof(*sin);
	}
	if (inet->cmsg_flags)
		ip_cmsg_recv(msg, skb);
	if (flags & MSG_TRUNC)
		copied = skb->len;
done:
	skb_free_datagram(sk, skb);
out:
	if (err)
		return err;
	return (int)copied;
}

static int raw_init(struct sock *sk)
{
	struct raw_sock *rp = raw_sk(sk);

	if (inet_sk(sk)->inet_num == IPPROTO_ICMP)
		memset(&rp->filter, 0, sizeof(rp->filter));
	return 0;
}

/* ---------------------------------------------------------------- options */

static int raw_seticmpfilter(struct sock *sk, char __user *optval, unsigned int optlen)
{
	if (optlen > sizeof(struct icmp_filter))
		optlen = sizeof(struct icmp_filter);
	if (copy_from_user(&raw_sk(sk)->filter, optval, optlen))
		return -EFAULT;
	return 0;
}

static int raw_geticmpfilter(struct sock *sk, char __user *optval, int __user *optlen)
{
	int len;

	if (get_user(len, optlen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	if (len > (int)sizeof(struct icmp_filter))
		len = sizeof(struct icmp_filter);
	if (put_user(len, optlen))
		return -EFAULT;
	if (copy_to_user(optval, &raw_sk(sk)->filter, (unsigned long)len))
		return -EFAULT;
	return 0;
}

static int do_raw_setsockopt(struct sock *sk, int optname, char __user *optval,
			     unsigned int optlen)
{
	if (optname != ICMP_FILTER)
		return -ENOPROTOOPT;
	if (inet_sk(sk)->inet_num != IPPROTO_ICMP)
		return -EOPNOTSUPP;
	return raw_seticmpfilter(sk, optval, optlen);
}

static int do_raw_getsockopt(struct sock *sk, int optname, char __user *optval,
			     int __user *optlen)
{
	if (optname != ICMP_FILTER)
		return -ENOPROTOOPT;
	if (inet_sk(sk)->inet_num != IPPROTO_ICMP)
		return -EOPNOTSUPP;
	return raw_geticmpfilter(sk, optval, optlen);
}

static int raw_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
			  unsigned int optlen)
{
	if (level != SOL_RAW)
		return ip_setsockopt(sk, level, optname, optval, optlen);
	return do_raw_setsockopt(sk, optname, optval, optlen);
}

static int raw_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
			  int __user *optlen)
{
	if (level != SOL_RAW)
		return ip_getsockopt(sk, level, optname, optval, optlen);
	return do_raw_getsockopt(sk, optname, optval, optlen);
}

static int compat_raw_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
				 unsigned int optlen)
{
	if (level != SOL_RAW)
		return compat_ip_setsockopt(sk, level, optname, optval, optlen);
	return do_raw_setsockopt(sk, optname, optval, optlen);
}

static int compat_raw_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
				 int __user *optlen)
{
	if (level != SOL_RAW)
		return compat_ip_getsockopt(sk, level, optname, optval, optlen);
	return do_raw_getsockopt(sk, optname, optval, optlen);
}

static int raw_ioctl(struct sock *sk, int cmd, unsigned long arg)
{
	switch (cmd) {
	case TIOCOUTQ: {
		int amount = sk_wmem_alloc_get(sk);

		return put_user(amount, (int __user *)arg);
	}
	case FIONREAD: {
		struct sk_buff *skb;
		int amount = 0;

		spin_lock_bh(&sk->sk_receive_queue.lock);
		skb = skb_peek(&sk->sk_receive_queue);
		if (skb)
			amount = (int)skb->len;
		spin_unlock_bh(&sk->sk_receive_queue.lock);
		return put_user(amount, (int __user *)arg);
	}
	default:
		return ipmr_ioctl(sk, cmd, (void __user *)arg);
	}
}

static int compat_raw_ioctl(struct sock *sk, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case TIOCOUTQ:
	case FIONREAD:
		return -ENOIOCTLCMD;
	default:
		return ipmr_compat_ioctl(sk, cmd, compat_ptr((u32)arg));
	}
}

struct proto raw_prot = {
	.close = raw_close,
	.connect = ip4_datagram_connect,
	.disconnect = __udp_disconnect,
	.ioctl = raw_ioctl,
	.init = raw_init,
	.destroy = raw_destroy,
	.setsockopt = raw_setsockopt,
	.getsockopt = raw_getsockopt,
	.compat_setsockopt = compat_raw_setsockopt,
	.compat_getsockopt = compat_raw_getsockopt,
	.compat_ioctl = compat_raw_ioctl,
	.sendmsg = raw_sendmsg,
	.recvmsg = raw_recvmsg,
	.bind = raw_bind,
	.backlog_rcv = raw_rcv_skb,
	.release_cb = ip4_datagram_release_cb,
	.hash = raw_hash_sk,
	.unhash = raw_unhash_sk,
	.obj_size = sizeof(struct raw_sock),
	.h = &raw_v4_hashinfo,
	.name = "RAW",
};

/* ---------------------------------------------------------------- /proc/net/raw */

struct raw_iter_state {
	struct seq_net_private p;
	int bucket;
	struct raw_hashinfo *h;
};

static struct raw_iter_state *raw_seq_private(struct seq_file *seq)
{
	return (struct raw_iter_state *)seq->private_;
}

static struct sock *raw_get_first(struct seq_file *seq)
{
	struct raw_iter_state *state = raw_seq_private(seq);
	struct net *net = seq_file_net(seq);

	for (state->bucket = 0; state->bucket < RAW_HTABLE_SIZE; ++state->bucket) {
		struct sock *sk;

		hlist_for_each_entry(sk, &state->h->ht[state->bucket], sk_node)
			if (sock_net(sk) == net)
				return sk;
	}
	return nullptr;
}

static struct sock *raw_get_next(struct seq_file *seq, struct sock *sk)
{
	struct raw_iter_state *state = raw_seq_private(seq);
	struct net *net = seq_file_net(seq);

	do {
		sk = raw_next_in_chain(sk);
		while (!sk && ++state->bucket < RAW_HTABLE_SIZE)
			sk = raw_chain_first(&state->h->ht[state->bucket]);
	} while (sk && sock_net(sk) != net);
	return sk;
}

static struct sock *raw_get_idx(struct seq_file *seq, loff_t pos)
{
	struct sock *sk = raw_get_first(seq);

	if (sk)
		while (pos && (sk = raw_get_next(seq, sk)) != nullptr)
			--pos;
	return pos ? nullptr : sk;
}

void *raw_seq_start(struct seq_file *seq, loff_t *pos) __no_thread_safety_analysis
{
	struct raw_hashinfo *h = raw_seq_private(seq)->h;

	read_lock(&h->lock);
	return *pos ? raw_get_idx(seq, *pos - 1) : SEQ_START_TOKEN;
}
EXPORT_SYMBOL_GPL(raw_seq_start);

void *raw_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct sock *sk;

	if (v == SEQ_START_TOKEN)
		sk = raw_get_first(seq);
	else
		sk = raw_get_next(seq, (struct sock *)v);
	++*pos;
	return sk;
}
EXPORT_SYMBOL_GPL(raw_seq_next);

void raw_seq_stop(struct seq_file *seq, void *v) __no_thread_safety_analysis
{
	read_unlock(&raw_seq_private(seq)->h->lock);
}
EXPORT_SYMBOL_GPL(raw_seq_stop);

static void raw_sock_seq_show(struct seq_file *seq, struct sock *sp, int i)
{
	struct inet_sock *inet = inet_sk(sp);
	__be32 dest = inet->inet_daddr, src = inet->inet_rcv_saddr;
	u16 destp = 0, srcp = inet->inet_num;

	seq_printf(seq,
		   "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5u %8d %lu %d %pK %d\n",
		   i, src, srcp, dest, destp, sp->sk_state, sk_wmem_alloc_get(sp),
		   sk_rmem_alloc_get(sp), 0, 0UL, 0, from_kuid_munged(seq_user_ns(seq), sock_i_uid(sp)),
		   0, sock_i_ino(sp), sp->sk_refcnt.read(), sp, sp->sk_drops.read());
}

static int raw_seq_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN)
		seq_printf(seq, "  sl  local_address rem_address   st tx_queue rx_queue tr "
				"tm->when retrnsmt   uid  timeout inode ref pointer drops\n");
	else
		raw_sock_seq_show(seq, (struct sock *)v, raw_seq_private(seq)->bucket);
	return 0;
}

static const struct seq_operations raw_seq_ops = {
	.start = raw_seq_start,
	.stop = raw_seq_stop,
	.next = raw_seq_next,
	.show = raw_seq_show,
};

int raw_seq_open(struct inode *ino, struct file *file, struct raw_hashinfo *h,
		 const struct seq_operations *ops)
{
	int err = seq_open_net(ino, file, ops, sizeof(struct raw_iter_state));

	if (err < 0)
		return err;
	raw_seq_private((struct seq_file *)file->private_data)->h = h;
	return 0;
}
EXPORT_SYMBOL_GPL(raw_seq_open);

static int raw_v4_seq_open(struct inode *inode, struct file *file)
{
	return raw_seq_open(inode, file, &raw_v4_hashinfo, &raw_seq_ops);
}

static const struct file_operations raw_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = raw_v4_seq_open,
	.release = seq_release_net,
};

static int raw_init_net(struct net *net)
{
	if (!proc_create("raw", 0444, net->proc_net, &raw_seq_fops))
		return -ENOMEM;
	return 0;
}

static void raw_exit_net(struct net *net)
{
	remove_proc_entry("raw", net->proc_net);
}

static struct pernet_operations raw_net_ops = {
	.init = raw_init_net,
	.exit = raw_exit_net,
};

int raw_proc_init(void)
{
	return register_pernet_subsys(&raw_net_ops);
}

void raw_proc_exit(void)
{
	unregister_pernet_subsys(&raw_net_ops);
}

KOVRA_END_DECLS
