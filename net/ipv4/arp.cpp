/* ARP: the IPv4 instance of the neighbour tables.  It gives the table its
 * hash, key comparison and entry constructor, sends requests and replies,
 * answers requests for this host's addresses and for proxied ones under
 * the per-device rules (arp_ignore, arp_filter, proxy ARP, private-VLAN
 * proxy), learns from what it hears (arp_accept, gratuitous ARP, the lock
 * time), and offers the ARP ioctls and /proc/net/arp. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/user_namespace.h>
#include <kovra/slab.h>
#include <kovra/printk.h>
#include <kovra/capability.h>
#include <kovra/uaccess.h>
#include <kovra/jiffies.h>
#include <kovra/rcupdate.h>
#include <kovra/notifier.h>
#include <kovra/skbuff.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/rtnetlink.h>
#include <kovra/netfilter.h>
#include <kovra/seq_file.h>
#include <kovra/seq_file_net.h>
#include <kovra/proc_fs.h>
#include <kovra/fs.h>
#include <kovra/in.h>
#include <kovra/inetdevice.h>
#include <kovra/neighbour.h>
#include <kovra/snmp.h>
#include <kovra/ip_fib.h>
#include <kovra/route.h>
#include <kovra/ip.h>
#include <kovra/arp.h>
#include <uapi/kovra/if.h>
#include <uapi/kovra/if_ether.h>
#include <uapi/kovra/sockios.h>
#include <uapi/kovra/netfilter.h>

KOVRA_BEGIN_DECLS

/* The table. */

static u32 arp_hash(const void *pkey, const struct net_device *dev, u32 *hash_rnd)
{
	unsigned long d = (unsigned long)dev;
	u32 dev_fold = (u32)d ^ (u32)(d >> 32);

	return (*(const u32 *)pkey ^ dev_fold) * hash_rnd[0];
}

static bool arp_key_eq(const struct neighbour *neigh, const void *pkey)
{
	return *(const u32 *)neigh->primary_key == *(const u32 *)pkey;
}

static int arp_constructor(struct neighbour *neigh);
static void parp_redo(struct sk_buff *skb);

struct neigh_table arp_tbl = {
	.family = AF_INET,
	.entry_size = 0,
	.key_len = 4,
	.protocol = __builtin_bswap16(ETH_P_IP),
	.hash = arp_hash,
	.key_eq = arp_key_eq,
	.constructor = arp_constructor,
	.pconstructor = nullptr,
	.pdestructor = nullptr,
	.proxy_redo = parp_redo,
	.id = "arp_cache",
	.parms = {
		.net = nullptr,
		.dev = nullptr,
		.list = LIST_HEAD_INIT(arp_tbl.parms.list),
		.neigh_setup = nullptr,
		.neigh_cleanup = nullptr,
		.tbl = &arp_tbl,
		.sysctl_table = nullptr,
		.dead = 0,
		.refcnt = {},
		.callback_head = {},
		.reachable_time = 30 * HZ,
		.data = {
			[NEIGH_VAR_MCAST_PROBES] = 3,
			[NEIGH_VAR_UCAST_PROBES] = 3,
			[NEIGH_VAR_APP_PROBES] = 0,
			[NEIGH_VAR_MCAST_REPROBES] = 0,
			[NEIGH_VAR_RETRANS_TIME] = 1 * HZ,
			[NEIGH_VAR_BASE_REACHABLE_TIME] = 30 * HZ,
			[NEIGH_VAR_DELAY_PROBE_TIME] = 5 * HZ,
			[NEIGH_VAR_GC_STALETIME] = 60 * HZ,
			[NEIGH_VAR_QUEUE_LEN_BYTES] = 64 * 1024,
			[NEIGH_VAR_PROXY_QLEN] = 64,
			[NEIGH_VAR_ANYCAST_DELAY] = 1 * HZ,
			[NEIGH_VAR_PROXY_DELAY] = (8 * HZ) / 10,
			[NEIGH_VAR_LOCKTIME] = 1 * HZ,
		},
		.data_state = {},
	},
	.parms_list = {},
	.gc_interval = 30 * HZ,
	.gc_thresh1 = 128,
	.gc_thresh2 = 512,
	.gc_thresh3 = 1024,
	.last_flush = 0,
	.gc_work = {},
	.proxy_timer = {},
	.proxy_queue = {},
	.entries = {},
	.lock = __RW_LOCK_UNLOCKED(arp_tbl.lock),
	.last_rand = 0,
	.stats = nullptr,
	.nht = nullptr,
	.phash_buckets = nullptr,
};

static void arp_solicit(struct neighbour *neigh, struct sk_buff *skb);
static void arp_error_report(struct neighbour *neigh, struct sk_buff *skb);

static const struct neigh_ops arp_generic_ops = {
	.family = AF_INET,
	.solicit = arp_solicit,
	.error_report = arp_error_report,
	.output = neigh_resolve_output,
	.connected_output = neigh_connected_output,
};

static const struct neigh_ops arp_hh_ops = {
	.family = AF_INET,
	.solicit = arp_solicit,
	.error_report = arp_error_report,
	.output = neigh_resolve_output,
	.connected_output = neigh_resolve_output,
};

static const struct neigh_ops arp_direct_ops = {
	.family = AF_INET,
	.solicit = nullptr,
	.error_report = nullptr,
	.output = neigh_direct_output,
	.connected_output = neigh_direct_output,
};

struct neighbour *__ipv4_neigh_lookup_noref(struct net_device *dev, u32 key)
{
	struct neigh_hash_table *nht = rcu_dereference_bh(arp_tbl.nht);
	struct neighbour *n;
	u32 hash_val;

	if (dev->flags & (IFF_LOOPBACK | IFF_POINTOPOINT))
		key = INADDR_ANY;
	hash_val = arp_hash(&key, dev, nht->hash_rnd) >> (32 - nht->hash_shift);
	for (n = rcu_dereference_bh(nht->hash_buckets[hash_val]); n; n = rcu_dereference_bh(n->next)) {
		if (n->dev == dev && *(u32 *)n->primary_key == key)
			return n;
	}
	return nullptr;
}

int arp_mc_map(__be32 addr, u8 *haddr, struct net_device *dev, int dir)
{
	u32 group = ntohl(addr);

	switch (dev->type) {
	case ARPHRD_ETHER:
	case ARPHRD_FDDI:
	case ARPHRD_IEEE802:
		haddr[0] = 0x01;
		haddr[1] = 0x00;
		haddr[2] = 0x5e;
		haddr[3] = (group >> 16) & 0x7F;
		haddr[4] = (group >> 8) & 0xFF;
		haddr[5] = group & 0xFF;
		return 0;
	case ARPHRD_INFINIBAND:
		haddr[0] = 0x00;
		haddr[1] = 0xff;
		haddr[2] = 0xff;
		haddr[3] = 0xff;
		haddr[4] = 0xff;
		haddr[5] = 0x10 | (dev->broadcast[5] & 0x0F);
		haddr[6] = 0x40;
		haddr[7] = 0x1b;
		haddr[8] = dev->broadcast[8];
		haddr[9] = dev->broadcast[9];
		memset(haddr + 10, 0, 6);
		haddr[16] = (group >> 24) & 0x0F;
		haddr[17] = (group >> 16) & 0xFF;
		haddr[18] = (group >> 8) & 0xFF;
		haddr[19] = group & 0xFF;
		return 0;
	case ARPHRD_IPGRE:
		if (dev->broadcast[0] | dev->broadcast[1] | dev->broadcast[2] | dev->broadcast[3])
			memcpy(haddr, dev->broadcast, 4);
		else
			memcpy(haddr, &addr, 4);
		return 0;
	default:
		if (dir) {
			memcpy(haddr, dev->broadcast, dev->addr_len);
			return 0;
		}
	}
	return -EINVAL;
}

static int arp_constructor(struct neighbour *neigh)
{
	__be32 addr = *(__be32 *)neigh->primary_key;
	struct net_device *dev = neigh->dev;
	struct in_device *in_dev;
	struct neigh_parms *parms;

	rcu_read_lock();
	in_dev = __in_dev_get_rcu(dev);
	if (!in_dev) {
		rcu_read_unlock();
		return -EINVAL;
	}
	neigh->type = inet_addr_type_dev_table(dev_net(dev), dev, addr);
	parms = in_dev->arp_parms;
	parms->refcnt.inc();
	neigh_parms_put(neigh->parms);
	neigh->parms = parms;
	rcu_read_unlock();

	if (!dev->header_ops) {
		neigh->nud_state = NEIGH_STATE_NOARP;
		neigh->ops = &arp_direct_ops;
		neigh->output = neigh_direct_output;
		return 0;
	}

	if (neigh->type == RTN_MULTICAST) {
		neigh->nud_state = NEIGH_STATE_NOARP;
		arp_mc_map(addr, neigh->ha, dev, 1);
	} else if (dev->flags & (IFF_NOARP | IFF_LOOPBACK)) {
		neigh->nud_state = NEIGH_STATE_NOARP;
		memcpy(neigh->ha, dev->dev_addr, dev->addr_len);
	} else if (neigh->type == RTN_BROADCAST || (dev->flags & IFF_POINTOPOINT)) {
		neigh->nud_state = NEIGH_STATE_NOARP;
		memcpy(neigh->ha, dev->broadcast, dev->addr_len);
	}

	if (dev->header_ops->cache)
		neigh->ops = &arp_hh_ops;
	else
		neigh->ops = &arp_generic_ops;
	if (neigh->nud_state & NEIGH_STATES_VALID)
		neigh->output = neigh->ops->connected_output;
	else
		neigh->output = neigh->ops->output;
	return 0;
}

static void arp_error_report(struct neighbour *neigh, struct sk_buff *skb)
{
	struct dst_entry *dst = skb_dst(skb);

	if (dst && dst->ops && dst->ops->link_failure)
		dst->ops->link_failure(skb);
	kfree_skb(skb);
}

/* Sending. */

struct sk_buff *arp_create(int type, int ptype, __be32 dest_ip, struct net_device *dev,
			   __be32 src_ip, const unsigned char *dest_hw,
			   const unsigned char *src_hw, const unsigned char *target_hw)
{
	int hlen = ((dev->hard_header_len + dev->needed_headroom) & ~15) + 16;
	int tlen = dev->needed_tailroom;
	struct sk_buff *skb;
	struct arphdr *arp;
	unsigned char *arp_ptr;

	skb = alloc_skb(arp_hdr_len(dev) + hlen + tlen, GFP_ATOMIC);
	if (!skb)
		return nullptr;
	skb_reserve(skb, hlen);
	skb_reset_network_header(skb);
	arp = (struct arphdr *)skb_put(skb, arp_hdr_len(dev));
	skb->dev = dev;
	skb->protocol = htons(ETH_P_ARP);
	if (!src_hw)
		src_hw = dev->dev_addr;
	if (!dest_hw)
		dest_hw = dev->broadcast;

	if (!dev->header_ops || !dev->header_ops->create ||
	    dev->header_ops->create(skb, dev, ptype, dest_hw, src_hw, skb->len) < 0) {
		kfree_skb(skb);
		return nullptr;
	}

	switch (dev->type) {
	case ARPHRD_AX25:
		arp->ar_hrd = htons(ARPHRD_AX25);
		arp->ar_pro = htons(0x00CC);
		break;
	case ARPHRD_NETROM:
		arp->ar_hrd = htons(ARPHRD_NETROM);
		arp->ar_pro = htons(0x00CC);
		break;
	case ARPHRD_FDDI:
		arp->ar_hrd = htons(ARPHRD_ETHER);
		arp->ar_pro = htons(ETH_P_IP);
		break;
	default:
		arp->ar_hrd = htons(dev->type);
		arp->ar_pro = htons(ETH_P_IP);
		break;
	}
	arp->ar_hln = dev->addr_len;
	arp->ar_pln = 4;
	arp->ar_op = htons(type);

	arp_ptr = (unsigned char *)(arp + 1);
	memcpy(arp_ptr, src_hw, dev->addr_len);
	arp_ptr += dev->addr_len;
	memcpy(arp_ptr, &src_ip, 4);
	arp_ptr += 4;
	if (dev->type != ARPHRD_IEEE1394) {
		if (target_hw)
			memcpy(arp_ptr, target_hw, dev->addr_len);
		else
			memset(arp_ptr, 0, dev->addr_len);
		arp_ptr += dev->addr_len;
	}
	memcpy(arp_ptr, &dest_ip, 4);
	return skb;
}

static int arp_xmit_finish(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	return dev_queue_xmit(skb);
}

void arp_xmit(struct sk_buff *skb)
{
	NF_HOOK(NFPROTO_ARP, NF_ARP_OUT, dev_net(skb->dev), nullptr, skb, nullptr, skb->dev,
		arp_xmit_finish);
}

void arp_send_dst(int type, int ptype, __be32 dest_ip, struct net_device *dev, __be32 src_ip,
		  const unsigned char *dest_hw, const unsigned char *src_hw,
		  const unsigned char *target_hw, struct dst_entry *dst)
{
	struct sk_buff *skb;

	if (dev->flags & IFF_NOARP)
		return;
	skb = arp_create(type, ptype, dest_ip, dev, src_ip, dest_hw, src_hw, target_hw);
	if (!skb)
		return;
	if (dst) {
		dst_hold(dst);
		skb_dst_set(skb, dst);
	}
	arp_xmit(skb);
}

void arp_send(int type, int ptype, __be32 dest_ip, struct net_device *dev, __be32 src_ip,
	      const unsigned char *dest_hw, const unsigned char *src_hw,
	      const unsigned char *target_hw)
{
	arp_send_dst(type, ptype, dest_ip, dev, src_ip, dest_hw, src_hw, target_hw, nullptr);
}

static void arp_solicit(struct neighbour *neigh, struct sk_buff *skb)
{
	__be32 saddr = 0;
	u8 dst_ha[MAX_ADDR_LEN_NEIGH], *dst_hw = nullptr;
	struct net_device *dev = neigh->dev;
	__be32 target = *(__be32 *)neigh->primary_key;
	int probes = neigh->probes.read();
	struct in_device *in_dev;
	struct dst_entry *dst = nullptr;

	rcu_read_lock();
	in_dev = __in_dev_get_rcu(dev);
	if (!in_dev) {
		rcu_read_unlock();
		return;
	}
	switch (IN_DEV_ARP_ANNOUNCE(in_dev)) {
	default:
	case 0:
		if (skb && inet_addr_type_dev_table(dev_net(dev), dev, ip_hdr(skb)->saddr) ==
				   RTN_LOCAL)
			saddr = ip_hdr(skb)->saddr;
		break;
	case 1:
		if (!skb)
			break;
		saddr = ip_hdr(skb)->saddr;
		if (inet_addr_type_dev_table(dev_net(dev), dev, saddr) == RTN_LOCAL) {
			/* Only a source in the target's own subnet. */
			if (inet_addr_onlink(in_dev, target, saddr))
				break;
		}
		saddr = 0;
		break;
	case 2:
		break;
	}
	rcu_read_unlock();

	if (!saddr)
		saddr = inet_select_addr(dev, target, RT_SCOPE_LINK);

	probes -= NEIGH_VAR(neigh->parms, UCAST_PROBES);
	if (probes < 0) {
		unsigned int seq;

		if (!(neigh->nud_state & NEIGH_STATES_VALID))
			pr_debug("trying to ucast probe in NUD_INVALID\n");
		do {
			seq = read_seqbegin(&neigh->ha_lock);
			memcpy(dst_ha, neigh->ha, dev->addr_len);
		} while (read_seqretry(&neigh->ha_lock, seq));
		dst_hw = dst_ha;
	} else {
		probes -= NEIGH_VAR(neigh->parms, APP_PROBES);
		if (probes < 0) {
			neigh_app_ns(neigh);
			return;
		}
	}

	if (skb && !(dev->priv_flags & IFF_XMIT_DST_RELEASE))
		dst = skb_dst(skb);
	arp_send_dst(ARPOP_REQUEST, ETH_P_ARP, target, dev, saddr, dst_hw, dev->dev_addr, nullptr,
		     dst);
}

/* Receiving. */

static int arp_ignore(struct in_device *in_dev, __be32 sip, __be32 tip)
{
	struct net *net = dev_net(in_dev->dev);
	int scope;

	switch (IN_DEV_ARP_IGNORE(in_dev)) {
	case 0:
		return 0;
	case 1:
		sip = 0;
		scope = RT_SCOPE_HOST;
		break;
	case 2:
		scope = RT_SCOPE_HOST;
		break;
	case 3:
		sip = 0;
		scope = RT_SCOPE_LINK;
		in_dev = nullptr;
		break;
	case 4:
	case 5:
	case 6:
	case 7:
		return 0;
	case 8:
		return 1;
	default:
		return 0;
	}
	return !inet_confirm_addr(net, in_dev, sip, tip, scope);
}

static int arp_filter(__be32 sip, __be32 tip, struct net_device *dev)
{
	struct flowi4 fl4;
	struct rtable *rt;
	int flag = 0;
	struct net *net = dev_net(dev);

	memset(&fl4, 0, sizeof(fl4));
	fl4.daddr = sip;
	fl4.saddr = tip;
	rt = ip_route_output_key(net, &fl4);
	if (IS_ERR(rt))
		return 1;
	if (rt->dst.dev != dev) {
		__NET_INC_STATS(net, KOVRA_MIB_ARPFILTER);
		flag = 1;
	}
	ip_rt_put(rt);
	return flag;
}

/* Proxying onto another device: the media must differ. */
static int arp_fwd_proxy(struct in_device *in_dev, struct net_device *dev, struct rtable *rt)
{
	struct in_device *out_dev;
	int imi, omi = -1;

	if (rt->dst.dev == dev)
		return 0;
	if (!IN_DEV_PROXY_ARP(in_dev))
		return 0;
	imi = IN_DEV_MEDIUM_ID(in_dev);
	if (imi == 0)
		return 1;
	if (imi == -1)
		return 0;
	out_dev = __in_dev_get_rcu(rt->dst.dev);
	if (out_dev)
		omi = IN_DEV_MEDIUM_ID(out_dev);
	return omi != imi && omi != -1;
}

/* Private-VLAN proxying answers on the link the request came from. */
static int arp_fwd_pvlan(struct in_device *in_dev, struct net_device *dev, struct rtable *rt,
			 __be32 sip, __be32 tip)
{
	if (rt->dst.dev != dev)
		return 0;
	if (sip == tip)
		return 0;
	return IN_DEV_PROXY_ARP_PVLAN(in_dev) ? 1 : 0;
}

static bool arp_hw_accepted(const struct net_device *dev, const struct arphdr *arp)
{
	switch (dev->type) {
	default:
		return arp->ar_pro == htons(ETH_P_IP) && htons(dev->type) == arp->ar_hrd;
	case ARPHRD_ETHER:
	case ARPHRD_FDDI:
	case ARPHRD_IEEE802:
		return (arp->ar_hrd == htons(ARPHRD_ETHER) || arp->ar_hrd == htons(ARPHRD_IEEE802)) &&
		       arp->ar_pro == htons(ETH_P_IP);
	case ARPHRD_AX25:
		return arp->ar_pro == htons(0x00CC) && arp->ar_hrd == htons(ARPHRD_AX25);
	case ARPHRD_NETROM:
		return arp->ar_pro == htons(0x00CC) && arp->ar_hrd == htons(ARPHRD_NETROM);
	}
}

static void arp_drop_dst(struct sk_buff *skb)
{
	unsigned long refdst = skb->_skb_refdst;

	if (refdst && !(refdst & SKB_DST_NOREF))
		dst_release((struct dst_entry *)(refdst & SKB_DST_PTRMASK));
	skb->_skb_refdst = 0;
}

static int arp_process(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	struct net_device *dev = skb->dev;
	struct in_device *in_dev;
	struct arphdr *arp;
	unsigned char *arp_ptr;
	struct rtable *rt;
	unsigned char *sha;
	__be32 sip, tip;
	u16 dev_type = dev->type;
	int addr_type;
	struct neighbour *n;
	struct dst_entry *reply_dst = nullptr;
	bool is_garp = false;
	bool dropped = false;

	rcu_read_lock();
	in_dev = __in_dev_get_rcu(dev);
	if (!in_dev)
		goto out_free_skb;

	arp = arp_hdr(skb);
	if (!arp_hw_accepted(dev, arp))
		goto out_free_skb;
	if (arp->ar_op != htons(ARPOP_REPLY) && arp->ar_op != htons(ARPOP_REQUEST))
		goto out_free_skb;

	arp_ptr = (unsigned char *)(arp + 1);
	sha = arp_ptr;
	arp_ptr += dev->addr_len;
	memcpy(&sip, arp_ptr, 4);
	arp_ptr += 4;
	/* The target hardware address is not used. */
	if (dev_type != ARPHRD_IEEE1394)
		arp_ptr += dev->addr_len;
	memcpy(&tip, arp_ptr, 4);

	/* Nobody answers for a group or, without route_localnet, for the
	 * loopback net. */
	if (ipv4_is_multicast(tip) ||
	    (!IN_DEV_ROUTE_LOCALNET(in_dev) && ipv4_is_loopback(tip)))
		goto out_free_skb;
	if (sip == tip && IN_DEV_DROP_GRATUITOUS_ARP(in_dev))
		goto out_free_skb;

	if (dev_type == ARPHRD_DLCI)
		sha = dev->broadcast;

	/* An address-conflict probe. */
	if (sip == 0) {
		if (arp->ar_op == htons(ARPOP_REQUEST) &&
		    inet_addr_type_dev_table(net, dev, tip) == RTN_LOCAL &&
		    !arp_ignore(in_dev, sip, tip))
			arp_send_dst(ARPOP_REPLY, ETH_P_ARP, sip, dev, tip, sha, dev->dev_addr, sha,
				     reply_dst);
		goto out_consume_skb;
	}

	if (arp->ar_op == htons(ARPOP_REQUEST) && ip_route_input_noref(skb, tip, sip, 0, dev) == 0) {
		rt = skb_rtable(skb);
		addr_type = rt->rt_type;

		if (addr_type == RTN_LOCAL) {
			int dont_send;

			dont_send = arp_ignore(in_dev, sip, tip);
			if (!dont_send && IN_DEV_ARPFILTER(in_dev))
				dont_send = arp_filter(sip, tip, dev);
			if (!dont_send) {
				n = neigh_event_ns(&arp_tbl, sha, &sip, dev);
				if (n) {
					arp_send_dst(ARPOP_REPLY, ETH_P_ARP, sip, dev, tip, sha,
						     dev->dev_addr, sha, reply_dst);
					neigh_release(n);
				}
			}
			goto out_consume_skb;
		} else if (IN_DEV_FORWARD(in_dev)) {
			if (addr_type == RTN_UNICAST &&
			    (arp_fwd_proxy(in_dev, dev, rt) || arp_fwd_pvlan(in_dev, dev, rt, sip, tip) ||
			     (rt->dst.dev != dev && pneigh_lookup(&arp_tbl, net, &tip, dev, 0)))) {
				n = neigh_event_ns(&arp_tbl, sha, &sip, dev);
				if (n)
					neigh_release(n);

				if ((NEIGH_CB(skb)->flags & PROXY_QUEUED_LOCALLY) ||
				    skb->pkt_type == PACKET_HOST ||
				    NEIGH_VAR(in_dev->arp_parms, PROXY_DELAY) == 0) {
					arp_send_dst(ARPOP_REPLY, ETH_P_ARP, sip, dev, tip, sha,
						     dev->dev_addr, sha, reply_dst);
				} else {
					/* The proxy timer asks again later; the
					 * route of this lookup does not outlive
					 * the read section. */
					arp_drop_dst(skb);
					pneigh_enqueue(&arp_tbl, in_dev->arp_parms, skb);
					rcu_read_unlock();
					return 0;
				}
				goto out_consume_skb;
			}
		}
	}

	/* Learning. */
	n = __neigh_lookup(&arp_tbl, &sip, dev, 0);

	if (IN_DEV_ARP_ACCEPT(in_dev)) {
		unsigned int addr_type2 = inet_addr_type_dev_table(net, dev, sip);

		/* A gratuitous request announces the sender's own address. */
		is_garp = arp->ar_op == htons(ARPOP_REQUEST) && tip == sip &&
			  addr_type2 == RTN_UNICAST;
		if (!n && ((arp->ar_op == htons(ARPOP_REPLY) && addr_type2 == RTN_UNICAST) ||
			   is_garp))
			n = __neigh_lookup(&arp_tbl, &sip, dev, 1);
	}

	if (n) {
		int state = NEIGH_STATE_REACHABLE;
		int override;

		/* Within the lock time the first answer stands: with several
		 * proxies answering, the fastest one wins. */
		override = time_after(jiffies, n->updated + NEIGH_VAR(n->parms, LOCKTIME)) ||
			   is_garp;

		/* Only a reply addressed to this host confirms reachability. */
		if (arp->ar_op != htons(ARPOP_REPLY) || skb->pkt_type != PACKET_HOST)
			state = NEIGH_STATE_STALE;
		neigh_update(n, sha, state, override ? NEIGH_UPD_OVERRIDE : 0);
		neigh_release(n);
	}

out_consume_skb:
	consume_skb(skb);
	goto out;

out_free_skb:
	kfree_skb(skb);
	dropped = true;
out:
	rcu_read_unlock();
	return dropped ? NET_RX_DROP : NET_RX_SUCCESS;
}

static void parp_redo(struct sk_buff *skb)
{
	arp_process(dev_net(skb->dev), nullptr, skb);
}

static int arp_rcv(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt,
		   struct net_device *orig_dev)
{
	const struct arphdr *arp;

	/* A device without ARP, or a frame for another host or our own echo:
	 * nothing to do. */
	if (dev->flags & IFF_NOARP || skb->pkt_type == PACKET_OTHERHOST ||
	    skb->pkt_type == PACKET_LOOPBACK)
		goto consumeskb;

	skb = skb_share_check(skb, GFP_ATOMIC);
	if (!skb)
		goto out_of_mem;

	if (!pskb_may_pull(skb, arp_hdr_len(dev)))
		goto freeskb;
	arp = arp_hdr(skb);
	if (arp->ar_hln != dev->addr_len || arp->ar_pln != 4)
		goto freeskb;

	memset(NEIGH_CB(skb), 0, sizeof(struct neighbour_cb));
	return NF_HOOK(NFPROTO_ARP, NF_ARP_IN, dev_net(dev), nullptr, skb, dev, nullptr,
		       arp_process);

consumeskb:
	consume_skb(skb);
	return NET_RX_SUCCESS;
freeskb:
	kfree_skb(skb);
out_of_mem:
	return NET_RX_DROP;
}

/* Ioctls. */

static int arp_req_set_proxy(struct net *net, struct net_device *dev, int on)
{
	if (!dev) {
		IPV4_DEVCONF_ALL(net, PROXY_ARP) = on;
		return 0;
	}
	if (__in_dev_get_rtnl(dev)) {
		IN_DEV_CONF_SET(__in_dev_get_rtnl(dev), PROXY_ARP, on);
		return 0;
	}
	return -ENXIO;
}

static int arp_req_set_public(struct net *net, struct arpreq *r, struct net_device *dev)
{
	__be32 ip = ((struct sockaddr_in *)&r->arp_pa)->sin_addr.s_addr;
	__be32 mask = ((struct sockaddr_in *)&r->arp_netmask)->sin_addr.s_addr;

	if (mask && mask != htonl(0xFFFFFFFF))
		return -EINVAL;
	if (!dev && (r->arp_flags & ATF_COM)) {
		dev = dev_getbyhwaddr_rcu(net, r->arp_ha.sa_family, r->arp_ha.sa_data);
		if (!dev)
			return -ENODEV;
	}
	if (mask) {
		if (!pneigh_lookup(&arp_tbl, net, &ip, dev, 1))
			return -ENOBUFS;
		return 0;
	}
	return arp_req_set_proxy(net, dev, 1);
}

/* The device an address is reached through, for requests without one. */
static struct net_device *arp_route_dev(struct net *net, __be32 ip, int *err)
{
	struct flowi4 fl4;
	struct rtable *rt;
	struct net_device *dev;

	memset(&fl4, 0, sizeof(fl4));
	fl4.daddr = ip;
	fl4.flowi4_tos = RTO_ONLINK;
	rt = ip_route_output_key(net, &fl4);
	if (IS_ERR(rt)) {
		*err = PTR_ERR(rt);
		return nullptr;
	}
	dev = rt->dst.dev;
	ip_rt_put(rt);
	if (!dev)
		*err = -EINVAL;
	return dev;
}

static int arp_req_set(struct net *net, struct arpreq *r, struct net_device *dev)
{
	__be32 ip;
	struct neighbour *neigh;
	int err;

	if (r->arp_flags & ATF_PUBL)
		return arp_req_set_public(net, r, dev);

	ip = ((struct sockaddr_in *)&r->arp_pa)->sin_addr.s_addr;
	if (r->arp_flags & ATF_PERM)
		r->arp_flags |= ATF_COM;
	if (!dev) {
		err = 0;
		dev = arp_route_dev(net, ip, &err);
		if (!dev)
			return err;
	}
	switch (dev->type) {
	case ARPHRD_FDDI:
		/* Ethernet-style addresses are all one on FDDI. */
		if (r->arp_ha.sa_family != ARPHRD_FDDI && r->arp_ha.sa_family != ARPHRD_ETHER &&
		    r->arp_ha.sa_family != ARPHRD_IEEE802)
			return -EINVAL;
		break;
	default:
		if (r->arp_ha.sa_family != dev->type)
			return -EINVAL;
		break;
	}

	neigh = __neigh_lookup(&arp_tbl, &ip, dev, 0);
	if (!neigh) {
		neigh = neigh_create(&arp_tbl, &ip, dev);
		if (IS_ERR(neigh))
			return PTR_ERR(neigh);
	}
	{
		unsigned int state = NEIGH_STATE_STALE;

		if (r->arp_flags & ATF_PERM)
			state = NEIGH_STATE_PERMANENT;
		err = neigh_update(neigh,
				   (r->arp_flags & ATF_COM) ? (const u8 *)r->arp_ha.sa_data : nullptr,
				   state, NEIGH_UPD_OVERRIDE | NEIGH_UPD_ADMIN);
		neigh_release(neigh);
	}
	return err;
}

static unsigned int arp_state_to_flags(const struct neighbour *neigh)
{
	if (neigh->nud_state & NEIGH_STATE_PERMANENT)
		return ATF_PERM | ATF_COM;
	if (neigh->nud_state & NEIGH_STATES_VALID)
		return ATF_COM;
	return 0;
}

static int arp_req_get(struct arpreq *r, struct net_device *dev)
{
	__be32 ip = ((struct sockaddr_in *)&r->arp_pa)->sin_addr.s_addr;
	struct neighbour *neigh;
	int err = -ENXIO;

	neigh = neigh_lookup(&arp_tbl, &ip, dev);
	if (neigh) {
		if (!(neigh->nud_state & NEIGH_STATE_NOARP)) {
			read_lock_bh(&neigh->lock);
			memcpy(r->arp_ha.sa_data, neigh->ha, dev->addr_len);
			r->arp_flags = arp_state_to_flags(neigh);
			read_unlock_bh(&neigh->lock);
			r->arp_ha.sa_family = dev->type;
			strlcpy(r->arp_dev, dev->name, sizeof(r->arp_dev));
			err = 0;
		}
		neigh_release(neigh);
	}
	return err;
}

static int arp_invalidate(struct net_device *dev, __be32 ip)
{
	struct neighbour *neigh = neigh_lookup(&arp_tbl, &ip, dev);
	int err = -ENXIO;

	if (neigh) {
		if (neigh->nud_state & ~NEIGH_STATE_NOARP)
			err = neigh_update(neigh, nullptr, NEIGH_STATE_FAILED,
					   NEIGH_UPD_OVERRIDE | NEIGH_UPD_ADMIN);
		neigh_release(neigh);
	}
	return err;
}

static int arp_req_delete_public(struct net *net, struct arpreq *r, struct net_device *dev)
{
	__be32 ip = ((struct sockaddr_in *)&r->arp_pa)->sin_addr.s_addr;
	__be32 mask = ((struct sockaddr_in *)&r->arp_netmask)->sin_addr.s_addr;

	if (mask == htonl(0xFFFFFFFF))
		return pneigh_delete(&arp_tbl, net, &ip, dev);
	if (mask)
		return -EINVAL;
	return arp_req_set_proxy(net, dev, 0);
}

static int arp_req_delete(struct net *net, struct arpreq *r, struct net_device *dev)
{
	__be32 ip;

	if (r->arp_flags & ATF_PUBL)
		return arp_req_delete_public(net, r, dev);

	ip = ((struct sockaddr_in *)&r->arp_pa)->sin_addr.s_addr;
	if (!dev) {
		int err = 0;

		dev = arp_route_dev(net, ip, &err);
		if (!dev)
			return err;
	}
	return arp_invalidate(dev, ip);
}

int arp_ioctl(struct net *net, unsigned int cmd, void __user *arg)
{
	int err;
	struct arpreq r;
	struct net_device *dev = nullptr;

	switch (cmd) {
	case SIOCDARP:
	case SIOCSARP:
		if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
			return -EPERM;
		[[fallthrough]];
	case SIOCGARP:
		err = copy_from_user(&r, arg, sizeof(struct arpreq));
		if (err)
			return -EFAULT;
		break;
	default:
		return -EINVAL;
	}

	if (r.arp_pa.sa_family != AF_INET)
		return -EPFNOSUPPORT;
	if (!(r.arp_flags & ATF_PUBL) && (r.arp_flags & (ATF_NETMASK | ATF_DONTPUB)))
		return -EINVAL;
	if (!(r.arp_flags & ATF_NETMASK))
		((struct sockaddr_in *)&r.arp_netmask)->sin_addr.s_addr = htonl(0xFFFFFFFFUL);

	rtnl_lock();
	if (r.arp_dev[0]) {
		r.arp_dev[sizeof(r.arp_dev) - 1] = 0;
		err = -ENODEV;
		dev = __dev_get_by_name(net, r.arp_dev);
		if (!dev)
			goto out;
		/* A request without a hardware family means the device's. */
		if (!r.arp_ha.sa_family)
			r.arp_ha.sa_family = dev->type;
		err = -EINVAL;
		if ((r.arp_flags & ATF_COM) && r.arp_ha.sa_family != dev->type)
			goto out;
	} else if (cmd == SIOCGARP) {
		err = -ENODEV;
		goto out;
	}

	switch (cmd) {
	case SIOCDARP:
		err = arp_req_delete(net, &r, dev);
		break;
	case SIOCSARP:
		err = arp_req_set(net, &r, dev);
		break;
	case SIOCGARP:
		err = arp_req_get(&r, dev);
		break;
	}
out:
	rtnl_unlock();
	if (cmd == SIOCGARP && !err && copy_to_user(arg, &r, sizeof(r)))
		err = -EFAULT;
	return err;
}

/* Device events. */

static int arp_netdev_event(struct notifier_block *nb, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	struct netdev_notifier_change_info *change_info;

	switch (event) {
	case NETDEV_CHANGEADDR:
		neigh_changeaddr(&arp_tbl, dev);
		rt_cache_flush(dev_net(dev));
		break;
	case NETDEV_CHANGE:
		change_info = (struct netdev_notifier_change_info *)ptr;
		if (change_info->flags_changed & IFF_NOARP)
			neigh_changeaddr(&arp_tbl, dev);
		break;
	default:
		break;
	}
	return NOTIFY_DONE;
}

static struct notifier_block arp_netdev_notifier = {
	.notifier_call = arp_netdev_event,
};

void arp_ifdown(struct net_device *dev)
{
	neigh_ifdown(&arp_tbl, dev);
}

/* /proc/net/arp */

#define HBUFFERLEN 30

static void arp_format_neigh_entry(struct seq_file *seq, struct neighbour *n)
{
	char hbuffer[HBUFFERLEN];
	int k, j;
	char tbuf[16];
	struct net_device *dev = n->dev;
	int hatype = dev->type;

	read_lock(&n->lock);
	if (hatype == ARPHRD_AX25 || hatype == ARPHRD_NETROM) {
		/* A call sign: six shifted letters, then the SSID. */
		char *p = hbuffer;

		for (k = 0; k < 6; k++) {
			char c = (char)(n->ha[k] >> 1);

			if (c != ' ')
				*p++ = c;
		}
		snprintf(p, hbuffer + sizeof(hbuffer) - p, "-%d", (n->ha[6] >> 1) & 0x0F);
	} else {
		for (k = 0, j = 0; k < HBUFFERLEN - 3 && j < dev->addr_len; j++) {
			hbuffer[k++] = "0123456789abcdef"[n->ha[j] >> 4];
			hbuffer[k++] = "0123456789abcdef"[n->ha[j] & 0x0F];
			hbuffer[k++] = ':';
		}
		if (k != 0)
			--k;
		hbuffer[k] = 0;
	}
	snprintf(tbuf, sizeof(tbuf), "%pI4", n->primary_key);
	seq_printf(seq, "%-16s 0x%-10x0x%-10x%s     *        %s\n", tbuf, hatype,
		   arp_state_to_flags(n), hbuffer, dev->name);
	read_unlock(&n->lock);
}

static void arp_format_pneigh_entry(struct seq_file *seq, struct pneigh_entry *n)
{
	struct net_device *dev = n->dev;
	int hatype = dev ? dev->type : 0;
	char tbuf[16];

	snprintf(tbuf, sizeof(tbuf), "%pI4", n->key);
	seq_printf(seq, "%-16s 0x%-10x0x%-10x%s     *        %s\n", tbuf, hatype,
		   ATF_PUBL | ATF_PERM, "00:00:00:00:00:00", dev ? dev->name : "*");
}

static int arp_seq_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "IP address       HW type     Flags       HW address            Mask     Device\n");
	} else {
		struct neigh_seq_state *state = (struct neigh_seq_state *)seq->private_;

		if (state->flags & NEIGH_SEQ_IS_PNEIGH)
			arp_format_pneigh_entry(seq, (struct pneigh_entry *)v);
		else
			arp_format_neigh_entry(seq, (struct neighbour *)v);
	}
	return 0;
}

static void *arp_seq_start(struct seq_file *seq, loff_t *pos)
{
	return neigh_seq_start(seq, pos, &arp_tbl, NEIGH_SEQ_SKIP_NOARP);
}

static const struct seq_operations arp_seq_ops = {
	.start = arp_seq_start,
	.stop = neigh_seq_stop,
	.next = neigh_seq_next,
	.show = arp_seq_show,
};

static int arp_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &arp_seq_ops, sizeof(struct neigh_seq_state));
}

static const struct file_operations arp_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = arp_seq_open,
	.release = seq_release_net,
};

static int arp_net_init(struct net *net)
{
	if (!proc_create("arp", 0444, net->proc_net, &arp_seq_fops))
		return -ENOMEM;
	return 0;
}

static void arp_net_exit(struct net *net)
{
	remove_proc_entry("arp", net->proc_net);
}

static struct pernet_operations arp_net_ops = {
	.init = arp_net_init,
	.exit = arp_net_exit,
};

static struct packet_type arp_packet_type = {
	.type = __builtin_bswap16(ETH_P_ARP),
	.dev = nullptr,
	.func = arp_rcv,
	.id_match = nullptr,
	.af_packet_priv = nullptr,
	.list = {},
};

void arp_init(void)
{
	neigh_table_init(NEIGH_ARP_TABLE, &arp_tbl);
	dev_add_pack(&arp_packet_type);
	register_pernet_subsys(&arp_net_ops);
	neigh_sysctl_register(nullptr, &arp_tbl.parms, nullptr);
	register_netdevice_notifier(&arp_netdev_notifier);
}

KOVRA_END_DECLS
