/* UDP receive: from IPv4 local delivery to the socket's receive queue (or
 * every matching socket of a broadcast or multicast), port unreachables
 * for closed ports, ICMP errors turned into socket errors, and the reading
 * side of a socket: recvmsg, the queue ioctls and poll. */
#include <kovra/udp.h>
#include <kovra/ip.h>
#include <kovra/icmp.h>
#include <kovra/route.h>
#include <kovra/snmp.h>
#include <kovra/xfrm.h>
#include <kovra/net.h>
#include <kovra/net_namespace.h>
#include <kovra/netdevice.h>
#include <kovra/errqueue.h>
#include <kovra/trace_sock.h>
#include <kovra/filter.h>
#include <kovra/sched.h>
#include <kovra/uaccess.h>
#include <kovra/printk.h>
#include <kovra/export.h>
#include <kovra/percpu.h>
#include <kovra/in.h>
#include <kovra/igmp.h>
#include <kovra/socket.h>
#include <kovra/string.h>
#include <kovra/nf_conntrack.h>
#include <kovra/net_utils.h>
#include <kovra/fs.h>
#include <asm/uaccess.h>
#include <uapi/kovra/socket.h>
#include <uapi/kovra/ioctls.h>
#include <uapi/kovra/fcntl.h>
#include <uapi/kovra/sockios.h>
#include <uapi/kovra/poll.h>

KOVRA_BEGIN_DECLS

/* The datagram's checksum state while UDP has it, behind the IPv4 part. */
struct udp_skb_cb {
	struct inet_skb_parm h4;
	u16 cscov;
	u8 partial_cov;
};
static_assert(sizeof(struct udp_skb_cb) <= sizeof(((struct sk_buff *)0)->cb));
#define UDP_SKB_CB(skb) ((struct udp_skb_cb *)((skb)->cb))

/* Verified sums above this length wait until the data is read. */
#define UDP_CSUM_BREAK 76

#define udp_dbg_ratelimited(fmt, ...)                                                   \
	do {                                                                            \
		if (net_ratelimit())                                                    \
			pr_debug(fmt, ##__VA_ARGS__);                                   \
	} while (0)

/* The datagram leaves connection tracking and bridging behind. */
static void udp_nf_reset(struct sk_buff *skb)
{
	nf_conntrack_put(skb->nfct);
	skb->nfct = nullptr;
	nf_bridge_put(skb->nf_bridge);
	skb->nf_bridge = nullptr;
}

/* Gives back forward-allocated memory beyond one quantum. */
static void udp_mem_reclaim_partial(struct sock *sk)
{
	if (sk_has_account(sk) && sk->sk_forward_alloc > SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk, sk->sk_forward_alloc - 1);
}

static bool udp_encap_needed;

void udp_encap_enable(void)
{
	__atomic_store_n(&udp_encap_needed, true, __ATOMIC_RELEASE);
}
EXPORT_SYMBOL(udp_encap_enable);

bool udp_encap_enabled(void)
{
	return __atomic_load_n(&udp_encap_needed, __ATOMIC_ACQUIRE);
}

static inline bool udp_csum_unnecessary(const struct sk_buff *skb)
{
	return skb->ip_summed == CHECKSUM_UNNECESSARY || skb->csum_valid ||
	       (skb->ip_summed == CHECKSUM_PARTIAL && skb_checksum_start_offset(skb) >= 0);
}

static inline __sum16 udp_lib_checksum_complete(struct sk_buff *skb)
{
	return (UDP_SKB_CB(skb)->partial_cov || !udp_csum_unnecessary(skb)) ?
		       __skb_checksum_complete_head(skb, UDP_SKB_CB(skb)->cscov) :
		       (__sum16)0;
}

/* Sets up the checksum check: accepts device-verified and absent sums,
 * checks a device full sum at once, and otherwise leaves the pseudo-header
 * sum for the reader, verifying short datagrams now.  Non-zero: bad. */
static int udp4_csum_init(struct sk_buff *skb, struct udphdr *uh, int proto)
{
	const struct iphdr *iph = ip_hdr(skb);
	__wsum psum;

	UDP_SKB_CB(skb)->partial_cov = 0;
	UDP_SKB_CB(skb)->cscov = (u16)skb->len;

	/* A datagram looped back before its sum was filled in (partial) is
	 * as trustworthy as one the hardware checked. */
	if (udp_csum_unnecessary(skb) || !uh->check) {
		if (skb->ip_summed == CHECKSUM_UNNECESSARY && skb->csum_level)
			skb->csum_level--;
		else if (skb->ip_summed == CHECKSUM_UNNECESSARY)
			skb->ip_summed = CHECKSUM_NONE;
		skb->csum_valid = 1;
		return 0;
	}
	skb->csum_valid = 0;
	psum = csum_tcpudp_nofold(iph->saddr, iph->daddr, skb->len, (u8)proto, 0);
	if (skb->ip_summed == CHECKSUM_COMPLETE && !csum_fold(csum_add(psum, skb->csum))) {
		skb->csum_valid = 1;
		return 0;
	}
	skb->csum = psum;
	if (skb->len <= UDP_CSUM_BREAK) {
		__sum16 csum = __skb_checksum_complete(skb);

		skb->csum_valid = !csum;
		return csum;
	}
	return 0;
}

int __udp_queue_rcv_skb(struct sock *sk, struct sk_buff *skb)
{
	int rc;

	if (inet_sk(sk)->inet_daddr) {
		sk->sk_rxhash = skb->hash;
		WRITE_ONCE(sk->sk_incoming_cpu, raw_smp_processor_id());
	}
	rc = __sock_queue_rcv_skb(sk, skb);
	if (rc < 0) {
		bool is_udplite = sk->sk_protocol == IPPROTO_UDPLITE;

		if (rc == -ENOMEM)
			UDP_INC_STATS(sock_net(sk), UDP_MIB_RCVBUFERRORS, is_udplite);
		UDP_INC_STATS(sock_net(sk), UDP_MIB_INERRORS, is_udplite);
		kfree_skb(skb);
		trace_udp_fail_queue_rcv_skb(rc, sk);
		return -1;
	}
	return 0;
}

int udp_queue_rcv_skb(struct sock *sk, struct sk_buff *skb)
{
	struct udp_sock *up = udp_sk(sk);
	bool is_udplite = sk->sk_protocol == IPPROTO_UDPLITE;
	int rc;

	if (!xfrm4_policy_check(sk, XFRM_POLICY_IN, skb))
		goto drop;
	udp_nf_reset(skb);

	if (__atomic_load_n(&udp_encap_needed, __ATOMIC_ACQUIRE) && up->encap_type) {
		int (*encap_rcv)(struct sock *sk, struct sk_buff *skb) = READ_ONCE(up->encap_rcv);

		if (encap_rcv) {
			int ret;

			if (udp_lib_checksum_complete(skb))
				goto csum_error;
			ret = encap_rcv(sk, skb);
			if (ret <= 0) {
				UDP_INC_STATS(sock_net(sk), UDP_MIB_INDATAGRAMS, is_udplite);
				return -ret;
			}
		}
	}

	if (rcu_access_pointer(sk->sk_filter) && udp_lib_checksum_complete(skb))
		goto csum_error;
	if (sk_filter_trim_cap(sk, skb, sizeof(struct udphdr)))
		goto drop;

	/* The header leaves the data; an unverified sum keeps counting it. */
	if (!udp_csum_unnecessary(skb))
		skb->csum = csum_partial(skb->data, sizeof(struct udphdr), skb->csum);
	__skb_pull(skb, sizeof(struct udphdr));
	UDP_SKB_CB(skb)->cscov -= sizeof(struct udphdr);

	if (sk_rcvqueues_full(sk, (unsigned int)sk->sk_rcvbuf)) {
		UDP_INC_STATS(sock_net(sk), UDP_MIB_RCVBUFERRORS, is_udplite);
		goto drop;
	}

	ipv4_pktinfo_prepare(sk, skb);
	spin_lock(&sk->sk_lock.slock);
	rc = 0;
	if (!sock_owned_by_user(sk)) {
		rc = __udp_queue_rcv_skb(sk, skb);
	} else if (sk_add_backlog(sk, skb, (unsigned int)sk->sk_rcvbuf)) {
		spin_unlock(&sk->sk_lock.slock);
		goto drop;
	}
	spin_unlock(&sk->sk_lock.slock);
	return rc;

csum_error:
	UDP_INC_STATS(sock_net(sk), UDP_MIB_CSUMERRORS, is_udplite);
drop:
	UDP_INC_STATS(sock_net(sk), UDP_MIB_INERRORS, is_udplite);
	sk->sk_drops.inc();
	kfree_skb(skb);
	return -1;
}

static bool udp_mc_match(struct sock *sk, struct net *net, __be16 rmt_port, __be32 rmt_addr,
			 __be32 loc_addr, int dif, unsigned short hnum)
{
	struct inet_sock *inet = inet_sk(sk);

	if (!net_eq(sock_net(sk), net) || udp_sk(sk)->udp_port_hash != hnum ||
	    (inet->inet_daddr && inet->inet_daddr != rmt_addr) ||
	    (inet->inet_dport && inet->inet_dport != rmt_port) ||
	    (inet->inet_rcv_saddr && inet->inet_rcv_saddr != loc_addr) || sk->sk_ipv6only ||
	    (sk->sk_bound_dev_if && sk->sk_bound_dev_if != dif))
		return false;
	return ip_mc_sf_allow(sk, loc_addr, rmt_addr, dif) != 0;
}

/* Gives the first matching socket the datagram itself and every further
 * one a clone. */
static int __udp4_lib_mcast_deliver(struct net *net, struct sk_buff *skb, struct udphdr *uh,
				    __be32 saddr, __be32 daddr, struct udp_table *udptable,
				    int proto)
{
	unsigned short hnum = ntohs(uh->dest);
	struct udp_hslot *hslot = &udptable->hash[(hnum + (u32)((unsigned long)net >> 6)) &
						   udptable->mask];
	unsigned int hash2 = 0, hash2_any = 0;
	bool use_hash2 = hslot->count > 10;
	struct sock *first = nullptr;
	int dif = skb->dev->ifindex;
	struct hlist_node *node;

	if (use_hash2) {
		hash2_any = udp4_portaddr_hash(net, htonl(INADDR_ANY), hnum) & udptable->mask;
		hash2 = udp4_portaddr_hash(net, daddr, hnum) & udptable->mask;
start_lookup:
		hslot = &udptable->hash2[hash2];
	}
	for (node = rcu_dereference(hslot->head.first); node; node = rcu_dereference(node->next)) {
		struct sock *sk = use_hash2 ? udp_sk_from_portaddr(node) :
					      container_of(node, struct sock, sk_node);
		struct sk_buff *nskb;

		if (!udp_mc_match(sk, net, uh->source, saddr, daddr, dif, hnum))
			continue;
		if (!first) {
			first = sk;
			continue;
		}
		nskb = skb_clone(skb, GFP_ATOMIC);
		if (unlikely(!nskb)) {
			sk->sk_drops.inc();
			UDP_INC_STATS(net, UDP_MIB_RCVBUFERRORS, proto == IPPROTO_UDPLITE);
			UDP_INC_STATS(net, UDP_MIB_INERRORS, proto == IPPROTO_UDPLITE);
			continue;
		}
		if (udp_queue_rcv_skb(sk, nskb) > 0)
			consume_skb(nskb);
	}
	if (use_hash2 && hash2 != hash2_any) {
		hash2 = hash2_any;
		goto start_lookup;
	}
	if (first) {
		if (udp_queue_rcv_skb(first, skb) > 0)
			consume_skb(skb);
	} else {
		kfree_skb(skb);
		UDP_INC_STATS(net, UDP_MIB_IGNOREDMULTI, proto == IPPROTO_UDPLITE);
	}
	return 0;
}

/* Caches the route of a datagram for the socket's early demultiplexing. */
static void udp_sk_rx_dst_set(struct sock *sk, struct dst_entry *dst)
{
	struct dst_entry *old;

	dst_hold(dst);
	old = __atomic_exchange_n(&sk->sk_rx_dst, dst, __ATOMIC_ACQ_REL);
	dst_release(old);
}

static int udp_unicast_rcv_skb(struct sock *sk, struct sk_buff *skb, struct udphdr *uh)
{
	int ret;

	if (inet_sk(sk)->convert_csum && uh->check && !IS_UDPLITE(sk) && skb->csum_valid &&
	    skb->ip_summed != CHECKSUM_COMPLETE) {
		/* An inner protocol verifies its own sum from this one. */
		skb->csum = ~csum_tcpudp_nofold(ip_hdr(skb)->saddr, ip_hdr(skb)->daddr, skb->len,
						IPPROTO_UDP, 0);
		skb->ip_summed = CHECKSUM_COMPLETE;
		skb->csum_complete_sw = 1;
	}
	ret = udp_queue_rcv_skb(sk, skb);
	return ret > 0 ? -ret : 0;
}

int __udp4_lib_rcv(struct sk_buff *skb, struct udp_table *udptable, int proto)
{
	struct sock *sk;
	struct udphdr *uh;
	unsigned short ulen;
	struct rtable *rt = skb_rtable(skb);
	__be32 saddr, daddr;
	struct net *net = dev_net(skb->dev);
	bool is_udplite = proto == IPPROTO_UDPLITE;

	if (!pskb_may_pull(skb, sizeof(struct udphdr)))
		goto drop;
	uh = udp_hdr(skb);
	ulen = ntohs(uh->len);
	saddr = ip_hdr(skb)->saddr;
	daddr = ip_hdr(skb)->daddr;

	if (ulen > skb->len)
		goto short_packet;
	if (proto == IPPROTO_UDP) {
		if (ulen < sizeof(*uh) || pskb_trim_rcsum(skb, ulen))
			goto short_packet;
		uh = udp_hdr(skb);
	}
	if (udp4_csum_init(skb, uh, proto))
		goto csum_error;

	sk = skb->sk;
	if (sk && skb->destructor == sock_edemux) {
		struct dst_entry *dst = skb_dst(skb);
		int ret;

		skb->sk = nullptr;
		skb->destructor = nullptr;
		if (dst && READ_ONCE(sk->sk_rx_dst) != dst)
			udp_sk_rx_dst_set(sk, dst);
		ret = udp_unicast_rcv_skb(sk, skb, uh);
		sock_put(sk);
		return ret;
	}

	if (rt && (rt->rt_flags & (RT_FLAG_BROADCAST | RT_FLAG_MULTICAST)))
		return __udp4_lib_mcast_deliver(net, skb, uh, saddr, daddr, udptable, proto);

	sk = __udp4_lib_lookup(net, saddr, uh->source, daddr, uh->dest,
			       rt && rt->rt_iif ? rt->rt_iif : skb->skb_iif, udptable, skb);
	if (sk)
		return udp_unicast_rcv_skb(sk, skb, uh);

	if (!xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb))
		goto drop;
	udp_nf_reset(skb);

	/* No socket: answer with a port unreachable, unless the sum is bad. */
	if (udp_lib_checksum_complete(skb))
		goto csum_error;
	UDP_INC_STATS(net, UDP_MIB_NOPORTS, is_udplite);
	icmp_send(skb, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, 0);
	kfree_skb(skb);
	return 0;

short_packet:
	udp_dbg_ratelimited("UDP: UDP%s: short packet: From %pI4:%u %d/%d to %pI4:%u\n",
			    is_udplite ? "Lite" : "", &saddr, ntohs(uh->source), ulen, skb->len,
			    &daddr, ntohs(uh->dest));
	goto drop;

csum_error:
	udp_dbg_ratelimited("UDP: UDP%s: bad checksum. From %pI4:%u to %pI4:%u ulen %d\n",
			    is_udplite ? "Lite" : "", &saddr, ntohs(uh->source), &daddr,
			    ntohs(uh->dest), ulen);
	UDP_INC_STATS(net, UDP_MIB_CSUMERRORS, is_udplite);
drop:
	UDP_INC_STATS(net, UDP_MIB_INERRORS, is_udplite);
	kfree_skb(skb);
	return 0;
}

int udp_rcv(struct sk_buff *skb)
{
	return __udp4_lib_rcv(skb, &udp_table, IPPROTO_UDP);
}

void __udp4_lib_err(struct sk_buff *skb, u32 info, struct udp_table *udptable)
{
	struct inet_sock *inet;
	const struct iphdr *iph = (const struct iphdr *)skb->data;
	struct udphdr *uh = (struct udphdr *)(skb->data + (iph->ihl << 2));
	const int type = icmp_hdr(skb)->type;
	const int code = icmp_hdr(skb)->code;
	struct sock *sk;
	int harderr;
	int err;
	struct net *net = dev_net(skb->dev);

	sk = __udp4_lib_lookup(net, iph->daddr, uh->dest, iph->saddr, uh->source,
			       skb->dev->ifindex, udptable, nullptr);
	if (!sk) {
		__ICMP_INC_STATS(net, ICMP_MIB_INERRORS);
		return;
	}
	err = 0;
	harderr = 0;
	inet = inet_sk(sk);

	switch (type) {
	default:
	case ICMP_TIME_EXCEEDED:
		err = EHOSTUNREACH;
		break;
	case ICMP_SOURCE_QUENCH:
		return;
	case ICMP_PARAMETERPROB:
		err = EPROTO;
		harderr = 1;
		break;
	case ICMP_DEST_UNREACH:
		if (code == ICMP_FRAG_NEEDED) {
			ipv4_sk_update_pmtu(skb, sk, info);
			if (inet->pmtudisc != IP_PMTUDISC_DONT) {
				err = EMSGSIZE;
				harderr = 1;
				break;
			}
			return;
		}
		err = EHOSTUNREACH;
		if (code <= NR_ICMP_UNREACH) {
			harderr = icmp_err_convert[code].fatal;
			err = icmp_err_convert[code].errno_;
		}
		break;
	case ICMP_REDIRECT:
		ipv4_sk_redirect(skb, sk);
		return;
	}

	if (!inet->recverr) {
		if (!harderr || sk->sk_state != TCP_ESTABLISHED)
			return;
	} else {
		ip_icmp_error(sk, skb, err, uh->dest, info, (u8 *)(uh + 1));
	}
	sk->sk_err = err;
	sk->sk_error_report(sk);
}

void udp_err(struct sk_buff *skb, u32 info)
{
	__udp4_lib_err(skb, info, &udp_table);
}

/* ------------------------------------------------------------- reading */

int udp_recvmsg(struct sock *sk, struct msghdr *msg, size_t len, int noblock, int flags,
		int *addr_len)
{
	struct inet_sock *inet = inet_sk(sk);
	struct sockaddr_in *sin = (struct sockaddr_in *)msg->msg_name;
	struct sk_buff *skb;
	unsigned int ulen, copied;
	int peeked, peeking, off;
	int err;
	bool is_udplite = IS_UDPLITE(sk);
	bool checksum_valid = false;

	if (flags & MSG_ERRQUEUE)
		return ip_recv_error(sk, msg, (int)len, addr_len);

try_again:
	peeking = flags & MSG_PEEK;
	off = sk_peek_offset(sk, flags);
	skb = __skb_recv_datagram(sk, (unsigned int)(flags | (noblock ? MSG_DONTWAIT : 0)), &peeked,
				  &off, &err);
	if (!skb)
		return err;

	ulen = skb->len;
	copied = (unsigned int)len;
	if (copied > ulen - (unsigned int)off)
		copied = ulen - (unsigned int)off;
	else if (copied < ulen)
		msg->msg_flags |= MSG_TRUNC;

	/* A partial or peeking copy cannot check the sum on the way. */
	if (copied < ulen || UDP_SKB_CB(skb)->partial_cov || peeking) {
		checksum_valid = !udp_lib_checksum_complete(skb);
		if (!checksum_valid)
			goto csum_copy_err;
	}

	if (checksum_valid || udp_csum_unnecessary(skb)) {
		err = skb_copy_datagram_msg(skb, off, msg, (int)copied);
	} else {
		err = skb_copy_and_csum_datagram_msg(skb, off, msg);
		if (err == -EINVAL)
			goto csum_copy_err;
	}

	if (unlikely(err)) {
		if (!peeked) {
			sk->sk_drops.inc();
			UDP_INC_STATS(sock_net(sk), UDP_MIB_INERRORS, is_udplite);
		}
		kfree_skb(skb);
		return err;
	}
	if (!peeked)
		UDP_INC_STATS(sock_net(sk), UDP_MIB_INDATAGRAMS, is_udplite);

	__sock_recv_ts_and_drops(msg, sk, skb);

	if (sin) {
		sin->sin_family = AF_INET;
		sin->sin_port = udp_hdr(skb)->source;
		sin->sin_addr.s_addr = ip_hdr(skb)->saddr;
		memset(sin->__pad, 0, sizeof(sin->__pad));
		*addr_len = sizeof(*sin);
	}
	if (inet->cmsg_flags)
		ip_cmsg_recv_offset(msg, skb, sizeof(struct udphdr), off);

	err = (int)copied;
	if (flags & MSG_TRUNC)
		err = (int)ulen;

	__skb_free_datagram_locked(sk, skb, peeking ? -err : err);
	return err;

csum_copy_err:
	if (!skb_kill_datagram(sk, skb, (unsigned int)flags)) {
		UDP_INC_STATS(sock_net(sk), UDP_MIB_CSUMERRORS, is_udplite);
		UDP_INC_STATS(sock_net(sk), UDP_MIB_INERRORS, is_udplite);
	}
	cond_resched();
	msg->msg_flags &= ~MSG_TRUNC;
	goto try_again;
}

/* Drops datagrams with bad sums from the head of the queue; the length of
 * the first good one, or -1. */
static int first_packet_length(struct sock *sk)
{
	struct sk_buff_head *rcvq = &sk->sk_receive_queue;
	struct sk_buff *skb, *kill = nullptr;
	int res;

	spin_lock_bh(&rcvq->lock);
	while ((skb = skb_peek(rcvq)) != nullptr && udp_lib_checksum_complete(skb)) {
		UDP_INC_STATS(sock_net(sk), UDP_MIB_CSUMERRORS, IS_UDPLITE(sk));
		UDP_INC_STATS(sock_net(sk), UDP_MIB_INERRORS, IS_UDPLITE(sk));
		sk->sk_drops.inc();
		__skb_unlink(skb, rcvq);
		/* Off the queue, the buffer's link is ours to chain with. */
		skb->next = kill;
		kill = skb;
	}
	res = skb ? (int)skb->len : -1;
	spin_unlock_bh(&rcvq->lock);

	if (kill) {
		bool slow = lock_sock_fast(sk);

		while (kill) {
			skb = kill;
			kill = skb->next;
			skb->next = nullptr;
			kfree_skb(skb);
		}
		udp_mem_reclaim_partial(sk);
		unlock_sock_fast(sk, slow);
	}
	return res;
}

int udp_ioctl(struct sock *sk, int cmd, unsigned long arg)
{
	switch (cmd) {
	case TIOCOUTQ: {
		int amount = sk_wmem_alloc_get(sk);

		return put_user(amount, (int __user *)arg);
	}
	case TIOCINQ: {
		int amount = max_t(int, 0, first_packet_length(sk));

		return put_user(amount, (int __user *)arg);
	}
	default:
		return -ENOIOCTLCMD;
	}
}
EXPORT_SYMBOL(udp_ioctl);

unsigned int udp_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait)
{
	unsigned int mask = datagram_poll(file, sock, wait);
	struct sock *sk = sock->sk;

	/* A blocking reader must not wake for a datagram it would drop. */
	if ((mask & POLLRDNORM) && !(file->f_flags & O_NONBLOCK) &&
	    !(sk->sk_shutdown & RCV_SHUTDOWN) && first_packet_length(sk) == -1)
		mask &= ~(POLLIN | POLLRDNORM);
	return mask;
}
EXPORT_SYMBOL(udp_poll);

KOVRA_END_DECLS
