/* UDP send: one datagram per call or several calls corked into one, the
 * checksum of outgoing datagrams, the UDP-level socket options and the end
 * of a socket's life: disconnect, abort and destroy. */
#include <kovra/udp.h>
#include <kovra/ip.h>
#include <kovra/route.h>
#include <kovra/dst.h>
#include <kovra/snmp.h>
#include <kovra/net.h>
#include <kovra/socket.h>
#include <kovra/net_namespace.h>
#include <kovra/netdevice.h>
#include <kovra/checksum.h>
#include <kovra/slab.h>
#include <kovra/printk.h>
#include <kovra/export.h>
#include <kovra/in.h>
#include <kovra/xfrm.h>
#include <kovra/err.h>
#include <kovra/string.h>
#include <kovra/bitops.h>
#include <asm/uaccess.h>
#include <uapi/kovra/socket.h>

KOVRA_BEGIN_DECLS

/* A computed sum of 0 goes out as all ones: 0 means none. */
#define CSUM_MANGLED_0 ((__sum16)0xffff)

/* The sum of the bytes from the UDP header to the pending inner sum's
 * start, seeded with that inner sum: what the outer check needs. */
static __wsum udp_lco_csum(struct sk_buff *skb)
{
	unsigned char *csum_start = skb->head + skb->csum_start;
	unsigned char *l4_hdr = skb_transport_header(skb);
	__wsum partial = ~csum_unfold(*(__sum16 *)(csum_start + skb->csum_offset));

	return csum_partial(l4_hdr, (int)(csum_start - l4_hdr), partial);
}

/* The UDP pseudo-header sum (saddr, daddr, len, proto) folded in. */
static inline __sum16 udp_v4_check(int len, __be32 saddr, __be32 daddr, __wsum base)
{
	return csum_tcpudp_magic(saddr, daddr, (u32)len, IPPROTO_UDP, base);
}

void udp4_hwcsum(struct sk_buff *skb, __be32 src, __be32 dst)
{
	struct udphdr *uh = udp_hdr(skb);
	int offset = skb_transport_offset(skb);
	int len = (int)skb->len - offset;
	int hlen = len;
	__wsum csum = 0;

	if (!skb_has_frag_list(skb)) {
		/* The device sums from the UDP header and stores at check. */
		skb->csum_start = (u16)(skb_transport_header(skb) - skb->head);
		skb->csum_offset = offsetof(struct udphdr, check);
		skb->ip_summed = CHECKSUM_PARTIAL;
		uh->check = (__sum16)~udp_v4_check(len, src, dst, 0);
	} else {
		struct sk_buff *frags;

		/* Chained parts carry their own sums: add them up and sum the
		 * head buffer's own bytes in software. */
		skb_walk_frags(skb, frags) {
			csum = csum_add(csum, frags->csum);
			hlen -= (int)frags->len;
		}
		csum = skb_checksum(skb, offset, hlen, csum);
		skb->ip_summed = CHECKSUM_NONE;
		uh->check = udp_v4_check(len, src, dst, csum);
		if (uh->check == 0)
			uh->check = CSUM_MANGLED_0;
	}
}
EXPORT_SYMBOL_GPL(udp4_hwcsum);

void udp_set_csum(bool nocheck, struct sk_buff *skb, __be32 saddr, __be32 daddr, int len)
{
	struct udphdr *uh = udp_hdr(skb);

	if (nocheck) {
		uh->check = 0;
	} else if (skb_is_gso(skb)) {
		uh->check = (__sum16)~udp_v4_check(len, saddr, daddr, 0);
	} else if (skb->ip_summed == CHECKSUM_PARTIAL) {
		/* An inner sum is pending: the outer one follows from it. */
		uh->check = 0;
		uh->check = udp_v4_check(len, saddr, daddr, udp_lco_csum(skb));
		if (uh->check == 0)
			uh->check = CSUM_MANGLED_0;
	} else {
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb->csum_start = (u16)(skb_transport_header(skb) - skb->head);
		skb->csum_offset = offsetof(struct udphdr, check);
		uh->check = (__sum16)~udp_v4_check(len, saddr, daddr, 0);
	}
}
EXPORT_SYMBOL(udp_set_csum);

static int udp_send_skb(struct sk_buff *skb, struct flowi4 *fl4)
{
	struct sock *sk = skb->sk;
	struct inet_sock *inet = inet_sk(sk);
	struct udphdr *uh;
	int err;
	bool is_udplite = IS_UDPLITE(sk);
	int offset = skb_transport_offset(skb);
	int len = (int)skb->len - offset;
	__wsum csum = 0;

	uh = udp_hdr(skb);
	uh->source = inet->inet_sport;
	uh->dest = fl4->fl4_dport;
	uh->len = htons((u16)len);
	uh->check = 0;

	if (is_udplite) {
		/* Coverage belongs to UDP-Lite; without it the whole datagram
		 * is covered. */
		csum = skb_checksum(skb, offset, len, 0);
	} else if (sk->sk_no_check_tx) {
		skb->ip_summed = CHECKSUM_NONE;
		goto send;
	} else if (skb->ip_summed == CHECKSUM_PARTIAL) {
		udp4_hwcsum(skb, fl4->saddr, fl4->daddr);
		goto send;
	} else {
		struct sk_buff *frags;

		csum = csum_partial(uh, sizeof(struct udphdr), skb->csum);
		skb_walk_frags(skb, frags)
			csum = csum_add(csum, frags->csum);
	}

	uh->check = csum_tcpudp_magic(fl4->saddr, fl4->daddr, (u32)len, (u8)sk->sk_protocol, csum);
	if (uh->check == 0)
		uh->check = CSUM_MANGLED_0;

send:
	err = ip_send_skb(sock_net(sk), skb);
	if (err) {
		if (err == -ENOBUFS && !inet->recverr) {
			UDP_INC_STATS(sock_net(sk), UDP_MIB_SNDBUFERRORS, is_udplite);
			err = 0;
		}
	} else {
		UDP_INC_STATS(sock_net(sk), UDP_MIB_OUTDATAGRAMS, is_udplite);
	}
	return err;
}

int udp_push_pending_frames(struct sock *sk)
{
	struct udp_sock *up = udp_sk(sk);
	struct inet_sock *inet = inet_sk(sk);
	struct flowi4 *fl4 = &inet->cork.fl.u.ip4;
	struct sk_buff *skb;
	int err = 0;

	skb = ip_finish_skb(sk, fl4);
	if (skb)
		err = udp_send_skb(skb, fl4);
	up->len = 0;
	up->pending = 0;
	return err;
}
EXPORT_SYMBOL(udp_push_pending_frames);

void udp_flush_pending_frames(struct sock *sk)
{
	struct udp_sock *up = udp_sk(sk);

	if (up->pending) {
		up->len = 0;
		up->pending = 0;
		ip_flush_pending_frames(sk);
	}
}
EXPORT_SYMBOL(udp_flush_pending_frames);

/* The flow flags a socket's routes are looked up with. */
static inline u8 udp_flowi_flags(const struct sock *sk)
{
	return (inet_sk(sk)->transparent || inet_sk(sk)->hdrincl) ? FLOW_FLAG_ANY_SOURCE : 0;
}

int udp_sendmsg(struct sock *sk, struct msghdr *msg, size_t len)
{
	struct inet_sock *inet = inet_sk(sk);
	struct udp_sock *up = udp_sk(sk);
	struct flowi4 fl4_stack;
	struct flowi4 *fl4;
	int ulen = (int)len;
	struct ipcm_cookie ipc;
	struct rtable *rt = nullptr;
	int free = 0;
	int connected = 0;
	__be32 daddr, faddr, saddr;
	__be16 dport;
	u8 tos;
	int err, is_udplite = IS_UDPLITE(sk);
	int corkreq = up->corkflag || (msg->msg_flags & MSG_MORE);
	int (*getfrag)(void *, char *, int, int, int, struct sk_buff *);
	struct sk_buff *skb;
	struct ip_options_data opt_copy;

	if (len > 0xFFFF)
		return -EMSGSIZE;
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;

	memset(&ipc, 0, sizeof(ipc));
	ipc.opt = nullptr;
	ipc.tx_flags = 0;
	ipc.ttl = 0;
	ipc.tos = -1;

	/* UDP-Lite brings its own copy function; its coverage is its own. */
	getfrag = ip_generic_getfrag;

	fl4 = &inet->cork.fl.u.ip4;
	if (up->pending) {
		lock_sock(sk);
		if (likely(up->pending)) {
			if (unlikely(up->pending != AF_INET)) {
				release_sock(sk);
				return -EINVAL;
			}
			goto do_append_data;
		}
		release_sock(sk);
	}
	ulen += sizeof(struct udphdr);

	if (msg->msg_name) {
		struct sockaddr_in *usin = (struct sockaddr_in *)msg->msg_name;

		if (msg->msg_namelen < (int)sizeof(*usin))
			return -EINVAL;
		if (usin->sin_family != AF_INET) {
			if (usin->sin_family != AF_UNSPEC)
				return -EAFNOSUPPORT;
		}
		daddr = usin->sin_addr.s_addr;
		dport = usin->sin_port;
		if (dport == 0)
			return -EINVAL;
	} else {
		if (sk->sk_state != TCP_ESTABLISHED)
			return -EDESTADDRREQ;
		daddr = inet->inet_daddr;
		dport = inet->inet_dport;
		/* The socket's cached route may serve a connected call. */
		connected = 1;
	}

	ipc.sockc.tsflags = sk->sk_tsflags;
	ipc.addr = inet->inet_saddr;
	ipc.oif = sk->sk_bound_dev_if;

	if (msg->msg_controllen) {
		err = ip_cmsg_send(sk, msg, &ipc, sk->sk_family == AF_INET6);
		if (unlikely(err)) {
			kfree(ipc.opt);
			return err;
		}
		if (ipc.opt)
			free = 1;
		connected = 0;
	}
	if (!ipc.opt)
		ip_sock_opt_copy(inet, &ipc, &opt_copy);
	__sock_tx_timestamp(ipc.sockc.tsflags, &ipc.tx_flags);

	saddr = ipc.addr;
	ipc.addr = faddr = daddr;

	if (ipc.opt && ipc.opt->opt.srr) {
		if (!daddr) {
			err = -EINVAL;
			goto out_free;
		}
		faddr = ipc.opt->opt.faddr;
		connected = 0;
	}
	tos = (u8)((ipc.tos >= 0 ? ipc.tos : inet->tos) & IPTOS_TOS_MASK);
	if (sock_flag(sk, SOCK_LOCALROUTE) || (msg->msg_flags & MSG_DONTROUTE) ||
	    (ipc.opt && ipc.opt->opt.is_strictroute)) {
		tos |= RTO_ONLINK;
		connected = 0;
	}

	if (ipv4_is_multicast(daddr)) {
		if (!ipc.oif)
			ipc.oif = inet->mc_index;
		if (!saddr)
			saddr = inet->mc_addr;
		connected = 0;
	} else if (!ipc.oif) {
		ipc.oif = inet->uc_index;
	}

	if (connected)
		rt = (struct rtable *)sk_dst_check(sk, 0);

	if (!rt) {
		struct net *net = sock_net(sk);

		fl4 = &fl4_stack;
		memset(fl4, 0, sizeof(*fl4));
		fl4->flowi4_oif = ipc.oif;
		fl4->flowi4_mark = sk->sk_mark;
		fl4->flowi4_tos = tos;
		fl4->flowi4_scope = RT_SCOPE_UNIVERSE;
		fl4->flowi4_proto = (u8)sk->sk_protocol;
		fl4->flowi4_flags = udp_flowi_flags(sk);
		fl4->daddr = faddr;
		fl4->saddr = saddr;
		fl4->fl4_dport = dport;
		fl4->fl4_sport = inet->inet_sport;
		rt = ip_datagram_route_output(net, fl4, sk);
		if (IS_ERR(rt)) {
			err = (int)PTR_ERR(rt);
			rt = nullptr;
			goto out;
		}
		if (connected)
			sk_dst_set(sk, &rt->dst);
		if (connected)
			dst_hold(&rt->dst);
	}

	if (ip_datagram_confirm(rt, msg, len)) {
		err = 0;
		goto out;
	}

	saddr = fl4->saddr;
	if (!ipc.addr)
		daddr = ipc.addr = fl4->daddr;

	if (!corkreq) {
		skb = ip_make_skb(sk, fl4, getfrag, msg, ulen, sizeof(struct udphdr), &ipc, &rt,
				  msg->msg_flags);
		err = (int)PTR_ERR(skb);
		if (!IS_ERR_OR_NULL(skb))
			err = udp_send_skb(skb, fl4);
		goto out;
	}

	lock_sock(sk);
	if (unlikely(up->pending)) {
		/* A corked datagram appeared while the socket was unlocked. */
		release_sock(sk);
		pr_debug("UDP: cork app bug 2\n");
		err = -EINVAL;
		goto out;
	}
	fl4 = &inet->cork.fl.u.ip4;
	fl4->daddr = daddr;
	fl4->saddr = saddr;
	fl4->fl4_dport = dport;
	fl4->fl4_sport = inet->inet_sport;
	up->pending = AF_INET;

do_append_data:
	up->len = (u16)(up->len + ulen);
	err = ip_append_data(sk, fl4, getfrag, msg, ulen, sizeof(struct udphdr), &ipc, &rt,
			     corkreq ? msg->msg_flags | MSG_MORE : msg->msg_flags);
	if (err)
		udp_flush_pending_frames(sk);
	else if (!corkreq)
		err = udp_push_pending_frames(sk);
	else if (unlikely(skb_queue_empty(&sk->sk_write_queue)))
		up->pending = 0;
	release_sock(sk);

out:
	ip_rt_put(rt);
out_free:
	if (free)
		kfree(ipc.opt);
	if (!err)
		return (int)len;
	/* A full send buffer is worth counting; other errors are the
	 * caller's. */
	if (err == -ENOBUFS || test_bit(SOCKWQ_ASYNC_NOSPACE, &sk->sk_socket->flags))
		UDP_INC_STATS(sock_net(sk), UDP_MIB_SNDBUFERRORS, is_udplite);
	return err;
}
EXPORT_SYMBOL(udp_sendmsg);

int udp_sendpage(struct sock *sk, struct page *page, int offset, size_t size, int flags)
{
	struct inet_sock *inet = inet_sk(sk);
	struct udp_sock *up = udp_sk(sk);
	int ret;

	if (flags & MSG_SENDPAGE_NOTLAST)
		flags |= MSG_MORE;

	if (!up->pending) {
		struct msghdr msg;

		memset(&msg, 0, sizeof(msg));
		msg.msg_flags = flags | MSG_MORE;
		/* Corks a connected socket with no data yet. */
		ret = udp_sendmsg(sk, &msg, 0);
		if (ret < 0)
			return ret;
	}

	lock_sock(sk);
	if (unlikely(!up->pending)) {
		release_sock(sk);
		pr_debug("UDP: udp cork app bug 3\n");
		return -EINVAL;
	}
	ret = (int)ip_append_page(sk, &inet->cork.fl.u.ip4, page, offset, size, flags);
	if (ret == -EOPNOTSUPP) {
		release_sock(sk);
		return (int)sock_no_sendpage(sk->sk_socket, page, offset, size, flags);
	}
	if (ret < 0) {
		udp_flush_pending_frames(sk);
		goto out;
	}
	up->len = (u16)(up->len + size);
	if (!(up->corkflag || (flags & MSG_MORE)))
		ret = udp_push_pending_frames(sk);
	if (!ret)
		ret = (int)size;
out:
	release_sock(sk);
	return ret;
}

/* ------------------------------------------------------------- options */

int udp_lib_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
		       unsigned int optlen, int (*push_pending_frames)(struct sock *))
{
	struct udp_sock *up = udp_sk(sk);
	int val, valbool;
	int err = 0;
	int is_udplite = IS_UDPLITE(sk);

	if (optlen < sizeof(int))
		return -EINVAL;
	if (get_user(val, (int __user *)optval))
		return -EFAULT;
	valbool = val ? 1 : 0;

	switch (optname) {
	case UDP_CORK:
		if (val != 0) {
			up->corkflag = 1;
		} else {
			up->corkflag = 0;
			lock_sock(sk);
			push_pending_frames(sk);
			release_sock(sk);
		}
		break;
	case UDP_ENCAP:
		switch (val) {
		case 0:
		case UDP_ENCAP_ESPINUDP:
		case UDP_ENCAP_ESPINUDP_NON_IKE:
			up->encap_rcv = xfrm4_udp_encap_rcv;
			[[fallthrough]];
		case UDP_ENCAP_L2TPINUDP:
			up->encap_type = (u8)val;
			udp_encap_enable();
			break;
		default:
			err = -ENOPROTOOPT;
			break;
		}
		break;
	case UDP_NO_CHECK6_TX:
		up->no_check6_tx = valbool;
		break;
	case UDP_NO_CHECK6_RX:
		up->no_check6_rx = valbool;
		break;
	case UDPLITE_SEND_CSCOV:
	case UDPLITE_RECV_CSCOV:
		if (!is_udplite)
			return -ENOPROTOOPT;
		if (val != 0 && val < 8)
			val = 8;
		else if (val > 0xffff)
			val = 0xffff;
		if (optname == UDPLITE_SEND_CSCOV) {
			up->pcslen = (u16)val;
			up->pcflag |= UDPLITE_SEND_CC;
		} else {
			up->pcrlen = (u16)val;
			up->pcflag |= UDPLITE_RECV_CC;
		}
		break;
	default:
		err = -ENOPROTOOPT;
		break;
	}
	return err;
}
EXPORT_SYMBOL(udp_lib_setsockopt);

int udp_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
		   unsigned int optlen)
{
	if (level == SOL_UDP || level == SOL_UDPLITE)
		return udp_lib_setsockopt(sk, level, optname, optval, optlen,
					  udp_push_pending_frames);
	return ip_setsockopt(sk, level, optname, optval, optlen);
}

int compat_udp_setsockopt(struct sock *sk, int level, int optname, char __user *optval,
			  unsigned int optlen)
{
	if (level == SOL_UDP || level == SOL_UDPLITE)
		return udp_lib_setsockopt(sk, level, optname, optval, optlen,
					  udp_push_pending_frames);
	return compat_ip_setsockopt(sk, level, optname, optval, optlen);
}

int udp_lib_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
		       int __user *optlen)
{
	struct udp_sock *up = udp_sk(sk);
	int val, len;

	if (get_user(len, optlen))
		return -EFAULT;
	/* A negative length, read as unsigned, is large too. */
	if ((unsigned int)len > sizeof(int))
		len = sizeof(int);

	switch (optname) {
	case UDP_CORK:
		val = (int)up->corkflag;
		break;
	case UDP_ENCAP:
		val = up->encap_type;
		break;
	case UDP_NO_CHECK6_TX:
		val = up->no_check6_tx;
		break;
	case UDP_NO_CHECK6_RX:
		val = up->no_check6_rx;
		break;
	case UDPLITE_SEND_CSCOV:
		val = up->pcslen;
		break;
	case UDPLITE_RECV_CSCOV:
		val = up->pcrlen;
		break;
	default:
		return -ENOPROTOOPT;
	}

	if (put_user(len, optlen))
		return -EFAULT;
	if (copy_to_user(optval, &val, (unsigned long)len))
		return -EFAULT;
	return 0;
}
EXPORT_SYMBOL(udp_lib_getsockopt);

int udp_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
		   int __user *optlen)
{
	if (level == SOL_UDP || level == SOL_UDPLITE)
		return udp_lib_getsockopt(sk, level, optname, optval, optlen);
	return ip_getsockopt(sk, level, optname, optval, optlen);
}

int compat_udp_getsockopt(struct sock *sk, int level, int optname, char __user *optval,
			  int __user *optlen)
{
	if (level == SOL_UDP || level == SOL_UDPLITE)
		return udp_lib_getsockopt(sk, level, optname, optval, optlen);
	return compat_ip_getsockopt(sk, level, optname, optval, optlen);
}

/* ---------------------------------------------------------- life cycle */

int __udp_disconnect(struct sock *sk, int flags)
{
	struct inet_sock *inet = inet_sk(sk);

	sk->sk_state = TCP_CLOSE;
	inet->inet_daddr = 0;
	inet->inet_dport = 0;
	sk->sk_rxhash = 0;
	sk->sk_bound_dev_if = 0;
	if (!(sk->sk_userlocks & SOCK_BINDADDR_LOCK)) {
		inet->inet_saddr = 0;
		inet->inet_rcv_saddr = 0;
		if (sk->sk_family == AF_INET6)
			memset(sk->sk_v6_rcv_saddr, 0, sizeof(sk->sk_v6_rcv_saddr));
		/* A socket that keeps its port must be found under the
		 * address it now has. */
		if ((sk->sk_userlocks & SOCK_BINDPORT_LOCK) && sk->sk_prot->rehash)
			sk->sk_prot->rehash(sk);
	}
	if (!(sk->sk_userlocks & SOCK_BINDPORT_LOCK)) {
		sk->sk_prot->unhash(sk);
		inet->inet_sport = 0;
	}
	sk_dst_reset(sk);
	return 0;
}
EXPORT_SYMBOL(__udp_disconnect);

int udp_disconnect(struct sock *sk, int flags)
{
	lock_sock(sk);
	__udp_disconnect(sk, flags);
	release_sock(sk);
	return 0;
}
EXPORT_SYMBOL(udp_disconnect);

int udp_abort(struct sock *sk, int err)
{
	lock_sock(sk);
	sk->sk_err = err;
	sk->sk_error_report(sk);
	__udp_disconnect(sk, 0);
	release_sock(sk);
	return 0;
}
EXPORT_SYMBOL_GPL(udp_abort);

void udp_destroy_sock(struct sock *sk)
{
	struct udp_sock *up = udp_sk(sk);
	bool slow = lock_sock_fast(sk);

	udp_flush_pending_frames(sk);
	unlock_sock_fast(sk, slow);
	if (udp_encap_enabled() && up->encap_type) {
		void (*encap_destroy)(struct sock *sk) = READ_ONCE(up->encap_destroy);

		if (encap_destroy)
			encap_destroy(sk);
	}
}

KOVRA_END_DECLS
