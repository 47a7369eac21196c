/* ICMP for IPv4: the receive handler of protocol 1 with its per-type
 * table, the echo and timestamp responders, the delivery of received
 * errors to the transports, and icmp_send, through which every IPv4
 * component reports an error about a packet.  Two limits bound what
 * leaves the host: a host-wide token bucket and, for the types in the
 * namespace's mask, a per-destination bucket kept in the inet peer. */
#include <kovra/icmp.h>
#include <kovra/ip.h>
#include <kovra/route.h>
#include <kovra/protocol.h>
#include <kovra/raw.h>
#include <kovra/ping.h>
#include <kovra/xfrm.h>
#include <kovra/inetpeer.h>
#include <kovra/inetdevice.h>
#include <kovra/ip_fib.h>
#include <kovra/inet_sock.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/netfilter.h>
#include <kovra/nf_conntrack.h>
#include <kovra/checksum.h>
#include <kovra/jhash.h>
#include <kovra/random.h>
#include <kovra/jiffies.h>
#include <kovra/slab.h>
#include <kovra/snmp.h>
#include <kovra/sock.h>
#include <kovra/spinlock.h>
#include <kovra/bottom_half.h>
#include <kovra/export.h>
#include <kovra/printk.h>
#include <kovra/net_utils.h>
#include <kovra/l3mdev.h>
#include <kovra/string.h>
#include <kovra/err.h>
#include <kovra/socket.h>

KOVRA_BEGIN_DECLS

#define ICMP_ERROR_PREC 0xc0	/* precedence internetwork control */

struct icmp_bxm {
	struct sk_buff *skb;
	int offset;
	int data_len;
	struct {
		struct icmphdr icmph;
		__be32 times[3];
	} data;
	int head_len;
	struct ip_options_data replyopts;
};

struct icmp_control {
	bool (*handler)(struct sk_buff *skb);
	short error;
};

const struct icmp_err icmp_err_convert[] = {
	{ ENETUNREACH, 0 }, { EHOSTUNREACH, 0 }, { ENOPROTOOPT, 1 }, { ECONNREFUSED, 1 },
	{ EMSGSIZE, 0 },    { EOPNOTSUPP, 0 },   { ENETUNREACH, 1 }, { EHOSTDOWN, 1 },
	{ ENONET, 1 },      { ENETUNREACH, 1 },  { EHOSTUNREACH, 1 }, { ENETUNREACH, 0 },
	{ EHOSTUNREACH, 0 }, { EHOSTUNREACH, 1 }, { EHOSTUNREACH, 1 }, { EHOSTUNREACH, 1 },
};
EXPORT_SYMBOL(icmp_err_convert);

static bool icmp_ping_rcv(struct sk_buff *skb);
static bool icmp_discard(struct sk_buff *skb);
static bool icmp_unreach(struct sk_buff *skb);
static bool icmp_redirect(struct sk_buff *skb);
static bool icmp_echo(struct sk_buff *skb);
static bool icmp_timestamp(struct sk_buff *skb);

/* Per received type: its handler, and whether it is an error message
 * (types 9 and 10 count as errors for the no-error-about-an-error rule). */
static const struct icmp_control icmp_pointers[NR_ICMP_TYPES + 1] = {
	{ icmp_ping_rcv, 0 },	/* echo reply */
	{ icmp_discard, 1 },
	{ icmp_discard, 1 },
	{ icmp_unreach, 1 },	/* destination unreachable */
	{ icmp_unreach, 1 },	/* source quench */
	{ icmp_redirect, 1 },
	{ icmp_discard, 1 },
	{ icmp_discard, 1 },
	{ icmp_echo, 0 },
	{ icmp_discard, 1 },	/* router advertisement */
	{ icmp_discard, 1 },	/* router solicitation */
	{ icmp_unreach, 1 },	/* time exceeded */
	{ icmp_unreach, 1 },	/* parameter problem */
	{ icmp_timestamp, 0 },
	{ icmp_discard, 0 },	/* timestamp reply */
	{ icmp_discard, 0 },	/* information request */
	{ icmp_discard, 0 },	/* information reply */
	{ icmp_discard, 0 },	/* address mask request */
	{ icmp_discard, 0 },	/* address mask reply */
};

int sysctl_icmp_msgs_per_sec = 1000;
int sysctl_icmp_msgs_burst = 50;

static struct {
	spinlock_t lock;
	u32 credit;
	u32 stamp;
} icmp_global = { __SPIN_LOCK_UNLOCKED(icmp_global.lock), 0, 0 };

static u32 icmp_multipath_secret;

bool icmp_global_allow(void)
{
	u32 credit, delta, incr = 0, now = (u32)jiffies;
	bool rc = false;

	/* Cheap refusal without the lock: nothing left and too early to
	 * refill. */
	if (!READ_ONCE(icmp_global.credit)) {
		delta = now - READ_ONCE(icmp_global.stamp);
		if (delta < HZ / 50)
			return false;
	}
	spin_lock(&icmp_global.lock);
	delta = now - icmp_global.stamp;
	if (delta > HZ)
		delta = HZ;
	if (delta >= HZ / 50) {
		incr = (u32)sysctl_icmp_msgs_per_sec * delta / HZ;
		if (incr)
			icmp_global.stamp = now;
	}
	credit = icmp_global.credit + incr;
	if (credit > (u32)sysctl_icmp_msgs_burst)
		credit = (u32)sysctl_icmp_msgs_burst;
	if (credit) {
		credit--;
		rc = true;
	}
	icmp_global.credit = credit;
	spin_unlock(&icmp_global.lock);
	return rc;
}
EXPORT_SYMBOL(icmp_global_allow);

static struct sock *icmp_sk(struct net *net)
{
	return *this_cpu_ptr(net->ipv4.icmp_sk);
}

/* Bottom halves off and this CPU's control socket held; null when busy.
 * The lock is taken here and dropped by icmp_xmit_unlock: a pair the
 * lock analysis cannot follow through the returned socket. */
static struct sock *icmp_xmit_lock(struct net *net) __no_thread_safety_analysis
{
	struct sock *sk;

	local_bh_disable();
	sk = icmp_sk(net);
	if (!raw_spin_trylock(&sk->sk_lock.slock.rlock)) {
		local_bh_enable();
		return nullptr;
	}
	return sk;
}

static void icmp_xmit_unlock(struct sock *sk) __no_thread_safety_analysis
{
	raw_spin_unlock(&sk->sk_lock.slock.rlock);
	local_bh_enable();
}

static int icmp_l3mdev_ifindex(const struct net_device *dev)
{
	int idx;

	if (!dev)
		return 0;
	rcu_read_lock();
	idx = l3mdev_master_ifindex_rcu(dev);
	rcu_read_unlock();
	return idx;
}

static bool icmpv4_xrlim_allow(struct net *net, struct rtable *rt, struct flowi4 *fl4, int type,
			       int code)
{
	struct dst_entry *dst = &rt->dst;
	struct inet_peer *peer;
	bool rc;

	if (type > NR_ICMP_TYPES)
		return true;
	/* Path-MTU discovery is never held back. */
	if (type == ICMP_DEST_UNREACH && code == ICMP_FRAG_NEEDED)
		return true;
	if (dst->dev && (dst->dev->flags & IFF_LOOPBACK))
		return true;
	if (!((1 << type) & net->ipv4.sysctl_icmp_ratemask))
		return true;
	if (!icmp_global_allow())
		return false;
	peer = inet_getpeer_v4(net->ipv4.peers, fl4->daddr, icmp_l3mdev_ifindex(dst->dev), 1);
	rc = inet_peer_xrlim_allow(peer, net->ipv4.sysctl_icmp_ratelimit);
	if (peer)
		inet_putpeer(peer);
	return rc;
}

void icmp_out_count(struct net *net, unsigned char type)
{
	ICMPMSGOUT_INC_STATS(net, type);
	ICMP_INC_STATS(net, ICMP_MIB_OUTMSGS);
}
EXPORT_SYMBOL(icmp_out_count);

/* Copies quoted or echoed data from the packet with its checksum. */
static int icmp_glue_bits(void *from, char *to, int offset, int len, int odd, struct sk_buff *skb)
{
	struct icmp_bxm *icmp_param = (struct icmp_bxm *)from;
	__wsum csum;

	csum = skb_copy_and_csum_bits(icmp_param->skb, icmp_param->offset + offset, (u8 *)to, len, 0);
	skb->csum = csum_block_add(skb->csum, csum, odd);
	if (icmp_pointers[icmp_param->data.icmph.type].error)
		nf_ct_attach(skb, icmp_param->skb);
	return 0;
}

static void icmp_push_reply(struct icmp_bxm *icmp_param, struct flowi4 *fl4,
			    struct ipcm_cookie *ipc, struct rtable **rt)
{
	struct sock *sk = icmp_sk(dev_net((*rt)->dst.dev));
	struct sk_buff *skb;

	if (ip_append_data(sk, fl4, icmp_glue_bits, icmp_param, icmp_param->data_len + icmp_param->head_len,
			   icmp_param->head_len, ipc, rt, MSG_DONTWAIT) < 0) {
		ICMP_INC_STATS(sock_net(sk), ICMP_MIB_OUTERRORS);
		ip_flush_pending_frames(sk);
	} else if ((skb = skb_peek(&sk->sk_write_queue)) != nullptr) {
		struct icmphdr *icmph = icmp_hdr(skb);
		__wsum csum = 0;
		struct sk_buff *skb1;

		skb_queue_walk(&sk->sk_write_queue, skb1)
			csum = csum_add(csum, skb1->csum);
		csum = csum_partial_copy_nocheck((void *)&icmp_param->data, (char *)icmph,
						 icmp_param->head_len, csum);
		icmph->checksum = csum_fold(csum);
		skb->ip_summed = CHECKSUM_NONE;
		ip_push_pending_frames(sk, fl4);
	}
}

static void icmp_reply(struct icmp_bxm *icmp_param, struct sk_buff *skb)
{
	struct ipcm_cookie ipc;
	struct rtable *rt = skb_rtable(skb);
	struct net *net = dev_net(rt->dst.dev);
	struct flowi4 fl4;
	struct sock *sk;
	struct inet_sock *inet;
	__be32 daddr, saddr;
	u32 mark = net->ipv4.sysctl_fwmark_reflect ? skb->mark : 0;

	if (ip_options_echo(&icmp_param->replyopts.opt.opt, skb))
		return;
	sk = icmp_xmit_lock(net);
	if (!sk)
		return;
	inet = inet_sk(sk);
	icmp_param->data.icmph.checksum = 0;
	inet->tos = ip_hdr(skb)->tos;
	sk->sk_mark = mark;
	daddr = ipc.addr = ip_hdr(skb)->saddr;
	saddr = fib_compute_spec_dst(skb);
	ipc.opt = nullptr;
	ipc.tx_flags = 0;
	ipc.ttl = 0;
	ipc.tos = -1;
	ipc.oif = 0;
	ipc.priority = 0;
	if (icmp_param->replyopts.opt.opt.optlen) {
		ipc.opt = &icmp_param->replyopts.opt;
		if (ipc.opt->opt.srr)
			daddr = icmp_param->replyopts.opt.opt.faddr;
	}
	memset(&fl4, 0, sizeof(fl4));
	fl4.daddr = daddr;
	fl4.saddr = saddr;
	fl4.flowi4_mark = mark;
	fl4.flowi4_tos = RT_TOS(ip_hdr(skb)->tos);
	fl4.flowi4_proto = IPPROTO_ICMP;
	fl4.flowi4_oif = icmp_l3mdev_ifindex(skb->dev);
	rt = ip_route_output_key(net, &fl4);
	if (IS_ERR(rt))
		goto out_unlock;
	if (icmpv4_xrlim_allow(net, rt, &fl4, icmp_param->data.icmph.type,
			       icmp_param->data.icmph.code))
		icmp_push_reply(icmp_param, &fl4, &ipc, &rt);
	ip_rt_put(rt);
out_unlock:
	icmp_xmit_unlock(sk);
}

static u32 icmp_multipath_hash_skb(const struct sk_buff *skb)
{
	const struct iphdr *iph = ip_hdr(skb);

	u32 addrs[2] = { (__force u32)iph->saddr, (__force u32)iph->daddr };

	return jhash2(addrs, 2, icmp_multipath_secret) >> 1;
}

static struct rtable *icmp_route_lookup(struct net *net, struct flowi4 *fl4, struct sk_buff *skb_in,
					const struct iphdr *iph, __be32 saddr, u8 tos, u32 mark,
					int type, int code, struct icmp_bxm *param)
{
	struct rtable *rt, *rt2;
	struct flowi4 fl4_dec;
	int err;

	memset(fl4, 0, sizeof(*fl4));
	fl4->daddr = param->replyopts.opt.opt.srr ? param->replyopts.opt.opt.faddr : iph->saddr;
	fl4->saddr = saddr;
	fl4->flowi4_mark = mark;
	fl4->flowi4_tos = RT_TOS(tos);
	fl4->flowi4_proto = IPPROTO_ICMP;
	fl4->fl4_icmp_type = (u8)type;
	fl4->fl4_icmp_code = (u8)code;
	fl4->flowi4_oif = icmp_l3mdev_ifindex(skb_dst(skb_in)->dev);
	rt = __ip_route_output_key_hash(net, fl4, (int)icmp_multipath_hash_skb(skb_in));
	if (IS_ERR(rt))
		return rt;

	/* A bundle different from the route itself is taken as it is. */
	rt2 = rt;
	rt = (struct rtable *)xfrm_lookup(net, &rt->dst, flowi4_to_flowi(fl4), nullptr, 0);
	if (!IS_ERR(rt)) {
		if (rt != rt2)
			return rt;
	} else if (PTR_ERR(rt) == -EPERM) {
		rt = nullptr;
	} else {
		return rt;
	}

	err = __xfrm_decode_session(skb_in, flowi4_to_flowi(&fl4_dec), AF_INET, 1);
	if (err)
		goto relookup_failed;

	if (inet_addr_type_dev_table(net, skb_dst(skb_in)->dev, fl4_dec.saddr) == RTN_LOCAL) {
		rt2 = __ip_route_output_key(net, &fl4_dec);
		if (IS_ERR(rt2))
			err = (int)PTR_ERR(rt2);
	} else {
		struct flowi4 fl4_2 = {};
		unsigned long orefdst;

		fl4_2.daddr = fl4_dec.saddr;
		rt2 = ip_route_output_key(net, &fl4_2);
		if (IS_ERR(rt2)) {
			err = (int)PTR_ERR(rt2);
			goto relookup_failed;
		}
		/* Routed as if it came from that source, with the packet's own
		 * route set aside meanwhile. */
		orefdst = skb_in->_skb_refdst;
		skb_dst_set(skb_in, nullptr);
		err = ip_route_input_noref(skb_in, fl4_dec.daddr, fl4_dec.saddr, RT_TOS(tos),
					   rt2->dst.dev);
		dst_release(&rt2->dst);
		rt2 = skb_rtable(skb_in);
		if (!err && rt2)
			dst_hold(&rt2->dst);
		skb_in->_skb_refdst = orefdst;
		if (!err && !rt2)
			err = -ENETUNREACH;
	}
	if (err)
		goto relookup_failed;

	rt2 = (struct rtable *)xfrm_lookup(net, &rt2->dst, flowi4_to_flowi(&fl4_dec), nullptr,
					   XFRM_LOOKUP_ICMP);
	if (!IS_ERR(rt2)) {
		dst_release(rt ? &rt->dst : nullptr);
		memcpy(fl4, &fl4_dec, sizeof(*fl4));
		rt = rt2;
	} else if (PTR_ERR(rt2) == -EPERM) {
		if (rt)
			dst_release(&rt->dst);
		return rt2;
	} else {
		err = (int)PTR_ERR(rt2);
		goto relookup_failed;
	}
	return rt;

relookup_failed:
	if (rt)
		return rt;
	return (struct rtable *)ERR_PTR(err);
}

void icmp_send(struct sk_buff *skb_in, int type, int code, __be32 info)
{
	struct iphdr *iph;
	int room;
	struct icmp_bxm *icmp_param;
	struct rtable *rt = skb_rtable(skb_in);
	struct ipcm_cookie ipc;
	struct flowi4 fl4;
	__be32 saddr;
	u8 tos;
	u32 mark;
	struct net *net;
	struct sock *sk;

	if (!rt)
		return;
	net = dev_net(rt->dst.dev);

	iph = ip_hdr(skb_in);
	if ((u8 *)iph < skb_in->head || (skb_network_header(skb_in) + sizeof(*iph)) > skb_tail_pointer(skb_in))
		return;
	if (skb_in->pkt_type != PACKET_HOST)
		return;
	if (rt->rt_flags & (RT_FLAG_BROADCAST | RT_FLAG_MULTICAST))
		return;
	if (iph->frag_off & htons(IP_OFFSET))
		return;

	/* Never an error about an error. */
	if (icmp_pointers[type].error) {
		if (iph->protocol == IPPROTO_ICMP) {
			u8 inner_type;

			if (skb_copy_bits(skb_in, (int)(skb_network_offset(skb_in) + (iph->ihl << 2)),
					  &inner_type, 1))
				return;
			if (inner_type > NR_ICMP_TYPES || icmp_pointers[inner_type].error)
				return;
		}
	}

	icmp_param = (struct icmp_bxm *)kmalloc(sizeof(*icmp_param), GFP_ATOMIC);
	if (!icmp_param)
		return;

	sk = icmp_xmit_lock(net);
	if (!sk)
		goto out_free;

	saddr = 0;
	if (rt->rt_flags & RT_FLAG_LOCAL) {
		saddr = iph->daddr;
	} else if (rt_is_input_route(rt) && net->ipv4.sysctl_icmp_errors_use_inbound_ifaddr) {
		struct net_device *dev = nullptr;

		rcu_read_lock();
		dev = dev_get_by_index_rcu(net, rt->rt_iif ? rt->rt_iif : skb_in->skb_iif);
		if (dev)
			saddr = inet_select_addr(dev, 0, RT_SCOPE_LINK);
		rcu_read_unlock();
	}

	tos = icmp_pointers[type].error ? (u8)((iph->tos & IPTOS_TOS_MASK) | ICMP_ERROR_PREC) : iph->tos;
	mark = net->ipv4.sysctl_fwmark_reflect ? skb_in->mark : 0;

	if (ip_options_echo(&icmp_param->replyopts.opt.opt, skb_in))
		goto out_unlock;

	icmp_param->data.icmph.type = (u8)type;
	icmp_param->data.icmph.code = (u8)code;
	icmp_param->data.icmph.un.gateway = info;
	icmp_param->data.icmph.checksum = 0;
	icmp_param->skb = skb_in;
	icmp_param->offset = skb_network_offset(skb_in);
	inet_sk(sk)->tos = tos;
	sk->sk_mark = mark;
	ipc.addr = iph->saddr;
	ipc.opt = &icmp_param->replyopts.opt;
	ipc.tx_flags = 0;
	ipc.ttl = 0;
	ipc.tos = -1;
	ipc.oif = 0;
	ipc.priority = 0;

	rt = icmp_route_lookup(net, &fl4, skb_in, iph, saddr, tos, mark, type, code, icmp_param);
	if (IS_ERR(rt))
		goto out_unlock;

	if (!icmpv4_xrlim_allow(net, rt, &fl4, type, code))
		goto ende;

	/* The whole datagram stays within 576 bytes. */
	room = (int)rt->dst.ops->mtu(&rt->dst);
	if (room > 576)
		room = 576;
	room -= (int)sizeof(struct iphdr) + icmp_param->replyopts.opt.opt.optlen;
	room -= (int)sizeof(struct icmphdr);

	icmp_param->data_len = (int)(skb_in->len - icmp_param->offset);
	if (icmp_param->data_len > room)
		icmp_param->data_len = room;
	icmp_param->head_len = sizeof(struct icmphdr);

	icmp_push_reply(icmp_param, &fl4, &ipc, &rt);
ende:
	ip_rt_put(rt);
out_unlock:
	icmp_xmit_unlock(sk);
out_free:
	kfree(icmp_param);
}
EXPORT_SYMBOL(icmp_send);

static void icmp_socket_deliver(struct sk_buff *skb, u32 info)
{
	const struct iphdr *iph = (const struct iphdr *)skb->data;
	const struct net_protocol *ipprot;
	int protocol = iph->protocol;

	if (!pskb_may_pull(skb, iph->ihl * 4 + 8)) {
		__ICMP_INC_STATS(dev_net(skb->dev), ICMP_MIB_INERRORS);
		return;
	}
	raw_icmp_error(skb, protocol, info);
	ipprot = rcu_dereference(inet_protos[protocol]);
	if (ipprot && ipprot->err_handler)
		ipprot->err_handler(skb, info);
}

static bool icmp_tag_validation(int proto)
{
	bool ok;

	rcu_read_lock();
	ok = rcu_dereference(inet_protos[proto]) ?
		     rcu_dereference(inet_protos[proto])->icmp_strict_tag_validation : false;
	rcu_read_unlock();
	return ok;
}

static bool icmp_unreach(struct sk_buff *skb)
{
	const struct iphdr *iph;
	struct icmphdr *icmph;
	struct net *net = dev_net(skb_dst(skb)->dev);
	u32 info = 0;

	if (!pskb_may_pull(skb, sizeof(struct iphdr)))
		goto out_err;
	icmph = icmp_hdr(skb);
	iph = (const struct iphdr *)skb->data;
	if (iph->ihl < 5)
		goto out_err;

	if (icmph->type == ICMP_DEST_UNREACH) {
		switch (icmph->code & 15) {
		case ICMP_FRAG_NEEDED:
			switch (net->ipv4.sysctl_ip_no_pmtu_disc) {
			case 0:
				info = ntohs(icmph->un.frag.mtu);
				break;
			case 2:
				return true;
			case 3:
				if (!icmp_tag_validation(iph->protocol))
					return true;
				info = ntohs(icmph->un.frag.mtu);
				break;
			default:
				if (net_ratelimit())
					pr_debug("icmp: %pI4: fragmentation needed and DF set\n",
						 &iph->daddr);
				break;
			}
			break;
		case ICMP_SR_FAILED:
			if (net_ratelimit())
				pr_debug("icmp: %pI4: Source Route Failed\n", &iph->daddr);
			break;
		default:
			break;
		}
		if (icmph->code > NR_ICMP_UNREACH)
			return true;
	} else if (icmph->type == ICMP_PARAMETERPROB) {
		info = ntohl(icmph->un.gateway) >> 24;
	}

	if (!net->ipv4.sysctl_icmp_ignore_bogus_error_responses &&
	    inet_addr_type_dev_table(net, skb->dev, iph->daddr) == RTN_BROADCAST) {
		net_warn_ratelimited("icmp: %pI4 sent an invalid ICMP type %u, code %u error to a broadcast: %pI4 on %s\n",
				     &ip_hdr(skb)->saddr, icmph->type, icmph->code, &iph->daddr,
				     skb->dev->name);
		return true;
	}

	icmp_socket_deliver(skb, info);
	return true;

out_err:
	__ICMP_INC_STATS(net, ICMP_MIB_INERRORS);
	return false;
}

static bool icmp_redirect(struct sk_buff *skb)
{
	if (skb->len < sizeof(struct iphdr)) {
		__ICMP_INC_STATS(dev_net(skb->dev), ICMP_MIB_INERRORS);
		return false;
	}
	if (!pskb_may_pull(skb, sizeof(struct iphdr)))
		return false;
	icmp_socket_deliver(skb, icmp_hdr(skb)->un.gateway);
	return true;
}

static bool icmp_echo(struct sk_buff *skb)
{
	struct net *net = dev_net(skb_dst(skb)->dev);

	if (!net->ipv4.sysctl_icmp_echo_ignore_all) {
		struct icmp_bxm icmp_param;

		memset(&icmp_param, 0, sizeof(icmp_param));
		icmp_param.data.icmph = *icmp_hdr(skb);
		icmp_param.data.icmph.type = ICMP_ECHOREPLY;
		icmp_param.skb = skb;
		icmp_param.offset = 0;
		icmp_param.data_len = (int)skb->len;
		icmp_param.head_len = sizeof(struct icmphdr);
		icmp_reply(&icmp_param, skb);
	}
	return true;
}

static bool icmp_timestamp(struct sk_buff *skb)
{
	struct icmp_bxm icmp_param;

	if (skb->len < 4) {
		__ICMP_INC_STATS(dev_net(skb_dst(skb)->dev), ICMP_MIB_INERRORS);
		return false;
	}
	memset(&icmp_param, 0, sizeof(icmp_param));
	icmp_param.data.times[1] = inet_current_timestamp();
	icmp_param.data.times[2] = icmp_param.data.times[1];
	if (skb_copy_bits(skb, 0, &icmp_param.data.times[0], 4))
		return false;
	icmp_param.data.icmph = *icmp_hdr(skb);
	icmp_param.data.icmph.type = ICMP_TIMESTAMPREPLY;
	icmp_param.data.icmph.code = 0;
	icmp_param.skb = skb;
	icmp_param.offset = 0;
	icmp_param.data_len = 0;
	icmp_param.head_len = sizeof(struct icmphdr) + 12;
	icmp_reply(&icmp_param, skb);
	return true;
}

static bool icmp_discard(struct sk_buff *skb)
{
	return true;
}

static bool icmp_ping_rcv(struct sk_buff *skb)
{
	return ping_rcv(skb);
}

void icmp_err(struct sk_buff *skb, u32 info)
{
	const struct iphdr *iph = (const struct iphdr *)skb->data;
	int offset = iph->ihl << 2;
	const struct icmphdr *icmph = (const struct icmphdr *)(skb->data + offset);
	int type = icmp_hdr(skb)->type;
	int code = icmp_hdr(skb)->code;
	struct net *net = dev_net(skb->dev);

	if (icmph->type != ICMP_ECHOREPLY) {
		ping_err(skb, offset, info);
		return;
	}
	if (type == ICMP_DEST_UNREACH && code == ICMP_FRAG_NEEDED)
		ipv4_update_pmtu(skb, net, info, 0, 0, IPPROTO_ICMP, 0);
	else if (type == ICMP_REDIRECT)
		ipv4_redirect(skb, net, 0, 0, IPPROTO_ICMP, 0);
}

int icmp_rcv(struct sk_buff *skb)
{
	struct icmphdr *icmph;
	struct rtable *rt = skb_rtable(skb);
	struct net *net = dev_net(rt->dst.dev);
	bool success;

	if (!xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb))
		goto drop;

	__ICMP_INC_STATS(net, ICMP_MIB_INMSGS);

	if (!skb_checksum_simple_ok(skb))
		goto csum_error;

	if (!pskb_pull(skb, sizeof(*icmph)))
		goto error;
	icmph = icmp_hdr(skb);
	ICMPMSGIN_INC_STATS(net, icmph->type);

	if (icmph->type > NR_ICMP_TYPES)
		goto error;

	if (rt->rt_flags & (RT_FLAG_BROADCAST | RT_FLAG_MULTICAST)) {
		if ((icmph->type == ICMP_ECHO || icmph->type == ICMP_TIMESTAMP) &&
		    net->ipv4.sysctl_icmp_echo_ignore_broadcasts)
			goto error;
		if (icmph->type != ICMP_ECHO && icmph->type != ICMP_TIMESTAMP &&
		    icmph->type != ICMP_ADDRESS && icmph->type != ICMP_ADDRESSREPLY)
			goto error;
	}

	success = icmp_pointers[icmph->type].handler(skb);
	if (success) {
		consume_skb(skb);
		return 0;
	}
drop:
	kfree_skb(skb);
	return 0;
csum_error:
	__ICMP_INC_STATS(net, ICMP_MIB_CSUMERRORS);
error:
	__ICMP_INC_STATS(net, ICMP_MIB_INERRORS);
	goto drop;
}


const struct net_protocol icmp_protocol = {
	.early_demux = nullptr,
	.handler = icmp_rcv,
	.err_handler = icmp_err,
	.no_policy = 1,
	.netns_ok = 1,
	.icmp_strict_tag_validation = 0,
};

static void icmp_sk_exit(struct net *net)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		struct sock *sk = *per_cpu_ptr(net->ipv4.icmp_sk, cpu);

		if (sk)
			sock_release(sk->sk_socket);
	}
	free_percpu(net->ipv4.icmp_sk);
	net->ipv4.icmp_sk = nullptr;
}

static int icmp_sk_init(struct net *net)
{
	int cpu, err;

	net->ipv4.icmp_sk = alloc_percpu(struct sock *);
	if (!net->ipv4.icmp_sk)
		return -ENOMEM;

	for_each_possible_cpu(cpu) {
		struct sock *sk;

		err = inet_ctl_sock_create(&sk, AF_INET, SOCK_RAW, IPPROTO_ICMP, net);
		if (err < 0)
			goto fail;
		*per_cpu_ptr(net->ipv4.icmp_sk, cpu) = sk;
		/* Twice the true size of a 64 KiB buffer. */
		sk->sk_sndbuf = 2 * SKB_TRUESIZE(64 * 1024);
		sock_set_flag(sk, SOCK_USE_WRITE_QUEUE);
		inet_sk(sk)->pmtudisc = IP_PMTUDISC_DONT;
	}

	net->ipv4.sysctl_icmp_echo_ignore_all = 0;
	net->ipv4.sysctl_icmp_echo_ignore_broadcasts = 1;
	net->ipv4.sysctl_icmp_ignore_bogus_error_responses = 1;
	net->ipv4.sysctl_icmp_ratelimit = HZ;
	net->ipv4.sysctl_icmp_ratemask = 0x1818;
	net->ipv4.sysctl_icmp_errors_use_inbound_ifaddr = 0;
	return 0;

fail:
	icmp_sk_exit(net);
	return err;
}

static struct pernet_operations icmp_sk_ops = {
	.list = {},
	.init = icmp_sk_init,
	.exit = icmp_sk_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

int icmp_init(void)
{
	get_random_bytes(&icmp_multipath_secret, sizeof(icmp_multipath_secret));
	return register_pernet_subsys(&icmp_sk_ops);
}

KOVRA_END_DECLS
