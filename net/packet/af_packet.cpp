/* Packet sockets: privileged programs tap every frame an interface
 * receives or sends, on one interface or on all, for one protocol or all,
 * and hand frames straight to an interface.  This file holds creation,
 * binding, the device hook, queue-based receive and send, names, device
 * events and release; options, memberships, ioctls and /proc/net/packet
 * live in af_packet_ctl.cpp. */
#include <kovra/kernel.h>
#include <kovra/if_packet.h>
#include <kovra/init.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>
#include <kovra/percpu.h>
#include <kovra/net.h>
#include <kovra/socket.h>
#include <kovra/in.h>
#include <kovra/net_utils.h>
#include <kovra/net_namespace.h>
#include <kovra/rculist.h>
#include <kovra/skbuff.h>
#include <kovra/etherdevice.h>
#include <kovra/if_vlan.h>
#include <kovra/filter.h>
#include <kovra/errqueue.h>
#include <kovra/scm.h>
#include <kovra/dst.h>
#include <kovra/nf_conntrack.h>
#include <kovra/notifier.h>
#include <kovra/proc_fs.h>
#include <kovra/bottom_half.h>
#include <kovra/preempt.h>
#include <kovra/smp.h>
#include <uapi/kovra/if_arp.h>
#include <uapi/kovra/if_ether.h>
#include <uapi/kovra/if.h>

KOVRA_BEGIN_DECLS

/* What a queued received frame carries in its control block until it is
 * read: the receive address, whose first four bytes hold the original
 * length meanwhile.  The parsed link-level address may run past sll_addr
 * into the rest of the block, but never into the drop count at its end. */
struct packet_skb_cb {
	union {
		struct sockaddr_pkt pkt;
		union {
			unsigned int origlen;
			struct sockaddr_ll ll;
		};
	} sa;
};
static_assert(__builtin_offsetof(struct sockaddr_ll, sll_addr) + 32 <= 44,
	      "a 32-byte link address must stay clear of the drop count");

#define PACKET_SKB_CB(skb) ((struct packet_skb_cb *)((skb)->cb))

#define VLAN_TAG_LEN 4

static struct net_device *packet_cached_dev_get(struct packet_sock *po)
{
	struct net_device *dev;

	rcu_read_lock();
	dev = rcu_dereference(po->cached_dev);
	if (likely(dev))
		dev_hold(dev);
	rcu_read_unlock();
	return dev;
}

static void packet_cached_dev_assign(struct packet_sock *po, struct net_device *dev)
{
	rcu_assign_pointer(po->cached_dev, dev);
}

static void packet_cached_dev_reset(struct packet_sock *po)
{
	RCU_INIT_POINTER(po->cached_dev, nullptr);
}

/* ------------------------------------------------------------ link headers */

static int packet_hard_header(struct sk_buff *skb, struct net_device *dev, unsigned short type,
			      const void *daddr, unsigned int len)
{
	if (!dev->header_ops || !dev->header_ops->create)
		return 0;
	return dev->header_ops->create(skb, dev, type, daddr, nullptr, len);
}

static int packet_parse_header(const struct sk_buff *skb, unsigned char *haddr)
{
	const struct net_device *dev = skb->dev;

	if (!dev->header_ops || !dev->header_ops->parse)
		return 0;
	return dev->header_ops->parse(skb, haddr);
}

/* A raw sender's frame must start with a whole link-level header; a
 * sender allowed raw I/O may give a shorter one, zero-padded in place. */
static bool packet_validate_header(struct sk_buff *skb, struct net_device *dev, unsigned int len)
{
	if (len >= dev->hard_header_len)
		return true;
	if (capable(CAP_SYS_RAWIO) && skb_tailroom(skb) >= (int)(dev->hard_header_len - len)) {
		memset(skb->data + len, 0, dev->hard_header_len - len);
		return true;
	}
	if (dev->header_ops && dev->header_ops->validate)
		return dev->header_ops->validate((const char *)skb->data, len);
	return false;
}

static unsigned int packet_ll_reserved_space(const struct net_device *dev)
{
	return ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16;
}

/* ------------------------------------------------------------ the hook */

void register_prot_hook(struct sock *sk)
{
	struct packet_sock *po = pkt_sk(sk);

	if (po->running)
		return;
	if (po->fanout)
		__fanout_link(sk, po);
	else
		dev_add_pack(&po->prot_hook);
	sock_hold(sk);
	po->running = 1;
}

/* With sync, the caller's bind_lock is dropped around the grace period
 * so that no receive function still runs on the old hook afterwards. */
void __unregister_prot_hook(struct sock *sk, bool sync) __no_thread_safety_analysis
{
	struct packet_sock *po = pkt_sk(sk);

	po->running = 0;
	if (po->fanout)
		__fanout_unlink(sk, po);
	else
		__dev_remove_pack(&po->prot_hook);
	__sock_put(sk);

	if (sync) {
		spin_unlock(&po->bind_lock);
		synchronize_net();
		spin_lock(&po->bind_lock);
	}
}

static void unregister_prot_hook(struct sock *sk, bool sync)
{
	if (pkt_sk(sk)->running)
		__unregister_prot_hook(sk, sync);
}

/* ------------------------------------------------------------ receive */

/* The filter's verdict: how many bytes to keep, 0 to drop.  A filter that
 * accepts keeps the whole frame. */
static unsigned int run_filter(struct sk_buff *skb, struct sock *sk, unsigned int res)
{
	rcu_read_lock();
	if (rcu_dereference(sk->sk_filter) && sk_filter_trim_cap(sk, skb, skb->len))
		res = 0;
	rcu_read_unlock();
	return res;
}

static void packet_skb_drop_route(struct sk_buff *skb)
{
	if (skb->_skb_refdst) {
		if (!(skb->_skb_refdst & SKB_DST_NOREF))
			dst_release((struct dst_entry *)(skb->_skb_refdst & SKB_DST_PTRMASK));
		skb->_skb_refdst = 0UL;
	}
	nf_conntrack_put(skb->nfct);
	skb->nfct = nullptr;
}

int packet_rcv(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt,
	       struct net_device *orig_dev)
{
	struct sock *sk;
	struct packet_sock *po;
	struct sockaddr_ll *sll;
	unsigned char *skb_head = skb->data;
	unsigned int skb_len = skb->len;
	unsigned int snaplen, res;
	bool counted = false;

	if (skb->pkt_type == PACKET_LOOPBACK)
		goto drop;

	sk = (struct sock *)pt->af_packet_priv;
	po = pkt_sk(sk);

	if (dev_net(dev) != sock_net(sk))
		goto drop;

	skb->dev = dev;

	if (dev->header_ops) {
		/* Raw sockets see the link-level header; datagram sockets
		 * see the network header, on outgoing frames too. */
		if (sk->sk_type != SOCK_DGRAM)
			skb_push(skb, (unsigned int)(skb->data - skb_mac_header(skb)));
		else if (skb->pkt_type == PACKET_OUTGOING)
			skb_pull(skb, (unsigned int)skb_network_offset(skb));
	}

	snaplen = skb->len;

	res = run_filter(skb, sk, snaplen);
	if (!res)
		goto drop_n_restore;
	if (snaplen > res)
		snaplen = res;

	if (sk->sk_rmem_alloc.read() >= sk->sk_rcvbuf)
		goto drop_n_acct;

	if (skb_shared(skb)) {
		struct sk_buff *nskb = skb_clone(skb, GFP_ATOMIC);

		if (!nskb)
			goto drop_n_acct;

		if (skb_head != skb->data) {
			skb->data = skb_head;
			skb->len = skb_len;
		}
		consume_skb(skb);
		skb = nskb;
	}

	sll = &PACKET_SKB_CB(skb)->sa.ll;
	sll->sll_hatype = dev->type;
	sll->sll_pkttype = (u8)skb->pkt_type;
	if (unlikely(po->origdev))
		sll->sll_ifindex = orig_dev->ifindex;
	else
		sll->sll_ifindex = dev->ifindex;

	sll->sll_halen = (u8)packet_parse_header(skb, sll->sll_addr);

	/* sll_family and sll_protocol are written over this at read time. */
	PACKET_SKB_CB(skb)->sa.origlen = skb->len;

	if (pskb_trim(skb, snaplen))
		goto drop_n_acct;

	skb_set_owner_r(skb, sk);
	skb->dev = nullptr;
	packet_skb_drop_route(skb);

	spin_lock(&sk->sk_receive_queue.lock);
	po->stats.stats1.tp_packets++;
	*sock_skb_dropcount(skb) = sock_flag(sk, SOCK_RXQ_OVFL) ? (u32)sk->sk_drops.read() : 0;
	__skb_queue_tail(&sk->sk_receive_queue, skb);
	spin_unlock(&sk->sk_receive_queue.lock);
	sk->sk_data_ready(sk);
	return 0;

drop_n_acct:
	counted = true;
	spin_lock(&sk->sk_receive_queue.lock);
	po->stats.stats1.tp_drops++;
	sk->sk_drops.inc();
	spin_unlock(&sk->sk_receive_queue.lock);

drop_n_restore:
	if (skb_head != skb->data && skb_shared(skb)) {
		skb->data = skb_head;
		skb->len = skb_len;
	}
drop:
	if (counted)
		kfree_skb(skb);
	else
		consume_skb(skb);
	return 0;
}

static int packet_rcv_spkt(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt,
			   struct net_device *orig_dev)
{
	struct sock *sk = (struct sock *)pt->af_packet_priv;
	struct sockaddr_pkt *spkt;

	if (skb->pkt_type == PACKET_LOOPBACK)
		goto out;
	if (dev_net(dev) != sock_net(sk))
		goto out;

	skb = skb_share_check(skb, GFP_ATOMIC);
	if (!skb)
		goto oom;

	packet_skb_drop_route(skb);

	skb_push(skb, (unsigned int)(skb->data - skb_mac_header(skb)));

	spkt = &PACKET_SKB_CB(skb)->sa.pkt;
	/* This older form reports the interface type in the family field. */
	spkt->spkt_family = dev->type;
	memset(spkt->spkt_device, 0, sizeof(spkt->spkt_device));
	strlcpy((char *)spkt->spkt_device, dev->name, sizeof(spkt->spkt_device));
	spkt->spkt_protocol = skb->protocol;

	if (sock_queue_rcv_skb(sk, skb) == 0)
		return 0;

out:
	kfree_skb(skb);
oom:
	return 0;
}

/* ------------------------------------------------------------ virtio-net header */

static int __packet_rcv_vnet(const struct sk_buff *skb, struct virtio_net_hdr *vnet_hdr)
{
	memset(vnet_hdr, 0, sizeof(*vnet_hdr));

	if (skb_is_gso(skb)) {
		const struct skb_shared_info *sinfo = skb_shinfo(skb);

		vnet_hdr->hdr_len = (u16)skb_headlen(skb);
		vnet_hdr->gso_size = sinfo->gso_size;
		if (sinfo->gso_type & SKB_GSO_TCPV4)
			vnet_hdr->gso_type = VIRTIO_NET_HDR_GSO_TCPV4;
		else if (sinfo->gso_type & SKB_GSO_TCPV6)
			vnet_hdr->gso_type = VIRTIO_NET_HDR_GSO_TCPV6;
		else if (sinfo->gso_type & SKB_GSO_UDP)
			vnet_hdr->gso_type = VIRTIO_NET_HDR_GSO_UDP;
		else
			return -EINVAL;
		if (sinfo->gso_type & SKB_GSO_TCP_ECN)
			vnet_hdr->gso_type |= VIRTIO_NET_HDR_GSO_ECN;
	}

	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		vnet_hdr->flags = VIRTIO_NET_HDR_F_NEEDS_CSUM;
		vnet_hdr->csum_start =
			(u16)(skb->csum_start - skb_headroom(skb) +
			      (skb_vlan_tag_present(skb) ? VLAN_TAG_LEN : 0));
		vnet_hdr->csum_offset = skb->csum_offset;
	} else if (skb->ip_summed == CHECKSUM_UNNECESSARY) {
		vnet_hdr->flags = VIRTIO_NET_HDR_F_DATA_VALID;
	}
	return 0;
}

static int __packet_snd_vnet_parse(struct virtio_net_hdr *vnet_hdr, size_t len)
{
	if ((vnet_hdr->flags & VIRTIO_NET_HDR_F_NEEDS_CSUM) &&
	    vnet_hdr->csum_start + vnet_hdr->csum_offset + 2 > vnet_hdr->hdr_len)
		vnet_hdr->hdr_len = (u16)(vnet_hdr->csum_start + vnet_hdr->csum_offset + 2);

	if (vnet_hdr->hdr_len > len)
		return -EINVAL;

	if (vnet_hdr->gso_type != VIRTIO_NET_HDR_GSO_NONE) {
		switch (vnet_hdr->gso_type & ~VIRTIO_NET_HDR_GSO_ECN) {
		case VIRTIO_NET_HDR_GSO_TCPV4:
		case VIRTIO_NET_HDR_GSO_TCPV6:
		case VIRTIO_NET_HDR_GSO_UDP:
			break;
		default:
			return -EINVAL;
		}
		if (vnet_hdr->gso_size == 0)
			return -EINVAL;
	}
	return 0;
}

static int packet_snd_vnet_gso(struct sk_buff *skb, struct virtio_net_hdr *vnet_hdr)
{
	unsigned short gso_type = 0;

	if (vnet_hdr->flags & VIRTIO_NET_HDR_F_NEEDS_CSUM) {
		if (!skb_partial_csum_set(skb, vnet_hdr->csum_start, vnet_hdr->csum_offset))
			return -EINVAL;
	}
	if (vnet_hdr->gso_type == VIRTIO_NET_HDR_GSO_NONE)
		return 0;

	switch (vnet_hdr->gso_type & ~VIRTIO_NET_HDR_GSO_ECN) {
	case VIRTIO_NET_HDR_GSO_TCPV4:
		gso_type = SKB_GSO_TCPV4;
		break;
	case VIRTIO_NET_HDR_GSO_TCPV6:
		gso_type = SKB_GSO_TCPV6;
		break;
	case VIRTIO_NET_HDR_GSO_UDP:
		gso_type = SKB_GSO_UDP;
		break;
	default:
		return -EINVAL;
	}
	if (vnet_hdr->gso_type & VIRTIO_NET_HDR_GSO_ECN)
		gso_type |= SKB_GSO_TCP_ECN;

	skb_shinfo(skb)->gso_size = vnet_hdr->gso_size;
	/* The sender is not trusted: the segments are checked and counted
	 * again on the way out. */
	skb_shinfo(skb)->gso_type = gso_type | SKB_GSO_DODGY;
	skb_shinfo(skb)->gso_segs = 0;
	return 0;
}

/* ------------------------------------------------------------ recvmsg */

static int packet_recvmsg(struct socket *sock, struct msghdr *msg, size_t len, int flags)
{
	struct sock *sk = sock->sk;
	struct sk_buff *skb;
	int copied, err;
	int vnet_hdr_len = 0;
	unsigned int origlen = 0;

	err = -EINVAL;
	if (flags & ~(MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_COMPAT | MSG_ERRQUEUE))
		goto out;

	if (flags & MSG_ERRQUEUE) {
		err = sock_recv_errqueue(sk, msg, (int)len, SOL_PACKET, PACKET_TX_TIMESTAMP);
		goto out;
	}

	skb = skb_recv_datagram(sk, (unsigned int)flags, flags & MSG_DONTWAIT, &err);
	if (!skb)
		goto out;

	if (pkt_sk(sk)->pressure)
		pkt_sk(sk)->pressure = 0;

	if (pkt_sk(sk)->has_vnet_hdr) {
		struct virtio_net_hdr vnet_hdr;

		err = -EINVAL;
		vnet_hdr_len = sizeof(vnet_hdr);
		if (len < (size_t)vnet_hdr_len)
			goto out_free;
		len -= vnet_hdr_len;

		err = __packet_rcv_vnet(skb, &vnet_hdr);
		if (err)
			goto out_free;
		err = -EFAULT;
		if (copy_to_iter(&vnet_hdr, vnet_hdr_len, &msg->msg_iter) != (size_t)vnet_hdr_len)
			goto out_free;
	}

	copied = (int)skb->len;
	if ((size_t)copied > len) {
		copied = (int)len;
		msg->msg_flags |= MSG_TRUNC;
	}

	err = skb_copy_datagram_msg(skb, 0, msg, copied);
	if (err)
		goto out_free;

	if (sock->type != SOCK_PACKET) {
		struct sockaddr_ll *sll = &PACKET_SKB_CB(skb)->sa.ll;

		origlen = PACKET_SKB_CB(skb)->sa.origlen;
		sll->sll_family = AF_PACKET;
		sll->sll_protocol = skb->protocol;
	}

	__sock_recv_ts_and_drops(msg, sk, skb);

	if (msg->msg_name) {
		if (sock->type == SOCK_PACKET) {
			msg->msg_namelen = sizeof(struct sockaddr_pkt);
		} else {
			struct sockaddr_ll *sll = &PACKET_SKB_CB(skb)->sa.ll;

			msg->msg_namelen =
				sll->sll_halen + (int)__builtin_offsetof(struct sockaddr_ll, sll_addr);
		}
		memcpy(msg->msg_name, &PACKET_SKB_CB(skb)->sa, msg->msg_namelen);
	}

	if (pkt_sk(sk)->auxdata) {
		struct tpacket_auxdata aux;

		aux.tp_status = TP_STATUS_USER;
		if (skb->ip_summed == CHECKSUM_PARTIAL)
			aux.tp_status |= TP_STATUS_CSUMNOTREADY;
		else if (skb->pkt_type != PACKET_OUTGOING &&
			 (skb->ip_summed == CHECKSUM_COMPLETE ||
			  skb->ip_summed == CHECKSUM_UNNECESSARY))
			aux.tp_status |= TP_STATUS_CSUM_VALID;

		aux.tp_len = origlen;
		aux.tp_snaplen = skb->len;
		aux.tp_mac = 0;
		aux.tp_net = (u16)skb_network_offset(skb);
		if (skb_vlan_tag_present(skb)) {
			aux.tp_vlan_tci = skb_vlan_tag_get(skb);
			aux.tp_vlan_tpid = ntohs(skb->vlan_proto);
			aux.tp_status |= TP_STATUS_VLAN_VALID | TP_STATUS_VLAN_TPID_VALID;
		} else {
			aux.tp_vlan_tci = 0;
			aux.tp_vlan_tpid = 0;
		}
		put_cmsg(msg, SOL_PACKET, PACKET_AUXDATA, sizeof(aux), &aux);
	}

	err = vnet_hdr_len + (int)((flags & MSG_TRUNC) ? skb->len : (unsigned int)copied);

out_free:
	skb_free_datagram(sk, skb);
out:
	return err;
}

/* ------------------------------------------------------------ names */

static int packet_getname_spkt(struct socket *sock, struct sockaddr *uaddr, int *uaddr_len,
			       int peer)
{
	struct net_device *dev;
	struct sock *sk = sock->sk;

	if (peer)
		return -EOPNOTSUPP;

	uaddr->sa_family = AF_PACKET;
	memset(uaddr->sa_data, 0, sizeof(uaddr->sa_data));
	rcu_read_lock();
	dev = dev_get_by_index_rcu(sock_net(sk), pkt_sk(sk)->ifindex);
	if (dev)
		strlcpy(uaddr->sa_data, dev->name, sizeof(uaddr->sa_data));
	rcu_read_unlock();
	*uaddr_len = sizeof(*uaddr);
	return 0;
}

static int packet_getname(struct socket *sock, struct sockaddr *uaddr, int *uaddr_len, int peer)
{
	struct net_device *dev;
	struct sock *sk = sock->sk;
	struct packet_sock *po = pkt_sk(sk);
	struct sockaddr_ll *sll = (struct sockaddr_ll *)uaddr;

	if (peer)
		return -EOPNOTSUPP;

	sll->sll_family = AF_PACKET;
	sll->sll_ifindex = po->ifindex;
	sll->sll_protocol = po->num;
	sll->sll_pkttype = 0;
	rcu_read_lock();
	dev = dev_get_by_index_rcu(sock_net(sk), po->ifindex);
	if (dev) {
		sll->sll_hatype = dev->type;
		sll->sll_halen = dev->addr_len;
		memcpy(sll->sll_addr, dev->dev_addr, dev->addr_len);
	} else {
		sll->sll_hatype = 0;
		sll->sll_halen = 0;
	}
	rcu_read_unlock();
	*uaddr_len = (int)__builtin_offsetof(struct sockaddr_ll, sll_addr) + sll->sll_halen;
	return 0;
}

/* ------------------------------------------------------------ bind */

static int packet_do_bind(struct sock *sk, const char *name, int ifindex, __be16 proto)
{
	struct packet_sock *po = pkt_sk(sk);
	struct net_device *dev_curr;
	__be16 proto_curr;
	bool need_rehook;
	struct net_device *dev = nullptr;
	int ret = 0;
	bool unlisted = false;

	lock_sock(sk);
	spin_lock(&po->bind_lock);
	rcu_read_lock();

	if (po->fanout) {
		ret = -EINVAL;
		goto out_unlock;
	}

	if (name) {
		dev = dev_get_by_name_rcu(sock_net(sk), name);
		if (!dev) {
			ret = -ENODEV;
			goto out_unlock;
		}
	} else if (ifindex) {
		dev = dev_get_by_index_rcu(sock_net(sk), ifindex);
		if (!dev) {
			ret = -ENODEV;
			goto out_unlock;
		}
	}

	if (dev)
		dev_hold(dev);

	proto_curr = po->prot_hook.type;
	dev_curr = po->prot_hook.dev;

	need_rehook = proto_curr != proto || dev_curr != dev;

	if (need_rehook) {
		if (po->running) {
			rcu_read_unlock();
			/* The grace period below drops bind_lock: the chosen
			 * device may be unregistered meanwhile. */
			__unregister_prot_hook(sk, true);
			rcu_read_lock();
			dev_curr = po->prot_hook.dev;
			if (dev)
				unlisted = !dev_get_by_index_rcu(sock_net(sk), dev->ifindex);
		}

		po->num = proto;
		po->prot_hook.type = proto;

		if (unlikely(unlisted)) {
			dev_put(dev);
			po->prot_hook.dev = nullptr;
			po->ifindex = -1;
			packet_cached_dev_reset(po);
		} else {
			po->prot_hook.dev = dev;
			po->ifindex = dev ? dev->ifindex : 0;
			packet_cached_dev_assign(po, dev);
		}
	}
	if (dev_curr)
		dev_put(dev_curr);

	if (proto == 0 || !need_rehook)
		goto out_unlock;

	if (!unlisted && (!dev || (dev->flags & IFF_UP))) {
		register_prot_hook(sk);
	} else {
		sk->sk_err = ENETDOWN;
		if (!sock_flag(sk, SOCK_DEAD))
			sk->sk_error_report(sk);
	}

out_unlock:
	rcu_read_unlock();
	spin_unlock(&po->bind_lock);
	release_sock(sk);
	return ret;
}

static int packet_bind_spkt(struct socket *sock, struct sockaddr *uaddr, int addr_len)
{
	struct sock *sk = sock->sk;
	char name[sizeof(uaddr->sa_data) + 1];

	if (addr_len != sizeof(struct sockaddr))
		return -EINVAL;
	memcpy(name, uaddr->sa_data, sizeof(uaddr->sa_data));
	name[sizeof(uaddr->sa_data)] = 0;

	return packet_do_bind(sk, name, 0, pkt_sk(sk)->num);
}

static int packet_bind(struct socket *sock, struct sockaddr *uaddr, int addr_len)
{
	struct sockaddr_ll *sll = (struct sockaddr_ll *)uaddr;
	struct sock *sk = sock->sk;

	if (addr_len < (int)sizeof(struct sockaddr_ll))
		return -EINVAL;
	if (sll->sll_family != AF_PACKET)
		return -EINVAL;

	return packet_do_bind(sk, nullptr, sll->sll_ifindex,
			      sll->sll_protocol ? sll->sll_protocol : pkt_sk(sk)->num);
}

/* ------------------------------------------------------------ send */

static u16 __packet_pick_tx_queue(struct net_device *dev, struct sk_buff *skb)
{
	return (u16)(raw_smp_processor_id() % dev->real_num_tx_queues);
}

static void packet_pick_tx_queue(struct net_device *dev, struct sk_buff *skb)
{
	const struct net_device_ops *ops = dev->netdev_ops;
	u16 queue_index;

	if (ops->ndo_select_queue) {
		queue_index = ops->ndo_select_queue(dev, skb, nullptr, __packet_pick_tx_queue);
		if (unlikely(queue_index >= dev->real_num_tx_queues)) {
			net_warn_ratelimited("%s selects TX queue %d, but real number of TX queues is %d\n",
					     dev->name, queue_index, dev->real_num_tx_queues);
			queue_index = 0;
		}
	} else {
		queue_index = __packet_pick_tx_queue(dev, skb);
	}
	skb_set_queue_mapping(skb, queue_index);
}

/* Bypasses the queueing discipline: straight to the driver, no retry. */
int packet_direct_xmit(struct sk_buff *skb) __no_thread_safety_analysis
{
	struct net_device *dev = skb->dev;
	struct sk_buff *orig_skb = skb;
	struct netdev_queue *txq;
	int ret = NETDEV_TX_BUSY;

	if (unlikely(!netif_running(dev) || !netif_carrier_ok(dev)))
		goto drop;

	skb = validate_xmit_skb_list(skb, dev);
	if (skb != orig_skb)
		goto drop;

	txq = netdev_get_tx_queue(dev, skb_get_queue_mapping(skb));

	local_bh_disable();
	HARD_TX_LOCK(dev, txq, smp_processor_id());
	if (!netif_xmit_frozen_or_stopped(txq))
		skb = dev_hard_start_xmit(skb, dev, txq, &ret);
	HARD_TX_UNLOCK(dev, txq);
	local_bh_enable();

	/* The driver kept what it took; whatever it refused is ours. */
	if (skb)
		kfree_skb(skb);
	return ret;

drop:
	dev->tx_dropped.inc();
	kfree_skb_list(skb);
	return NET_XMIT_DROP;
}

static bool packet_extra_vlan_len_allowed(const struct net_device *dev, struct sk_buff *skb)
{
	if (unlikely(dev->type != ARPHRD_ETHER))
		return false;
	skb_reset_mac_header(skb);
	return likely(eth_hdr(skb)->h_proto == htons(ETH_P_8021Q));
}

static struct sk_buff *packet_alloc_skb(struct sock *sk, size_t prepad, size_t reserve, size_t len,
					size_t linear, int noblock, int *err)
{
	struct sk_buff *skb;

	/* Small frames, or a sender that gave no header length, go whole
	 * into the linear part. */
	if (prepad + len < PAGE_SIZE || !linear)
		linear = len;

	skb = sock_alloc_send_pskb(sk, prepad + linear, len - linear, noblock, err, 0);
	if (!skb)
		return nullptr;

	skb_reserve(skb, (int)reserve);
	skb_put(skb, (unsigned int)linear);
	skb->data_len = (unsigned int)(len - linear);
	skb->len += (unsigned int)(len - linear);
	return skb;
}

static int packet_snd(struct socket *sock, struct msghdr *msg, size_t len)
{
	struct sock *sk = sock->sk;
	struct sockaddr_ll *saddr = (struct sockaddr_ll *)msg->msg_name;
	struct sk_buff *skb;
	struct net_device *dev;
	__be16 proto;
	unsigned char *addr;
	int err, reserve = 0;
	struct sockcm_cookie sockc;
	struct virtio_net_hdr vnet_hdr = {};
	int offset = 0;
	struct packet_sock *po = pkt_sk(sk);
	int hlen, tlen;
	int extra_len = 0;
	ssize_t n;

	if (likely(saddr == nullptr)) {
		dev = packet_cached_dev_get(po);
		proto = po->num;
		addr = nullptr;
	} else {
		err = -EINVAL;
		if (msg->msg_namelen < (int)sizeof(struct sockaddr_ll))
			goto out;
		if (msg->msg_namelen <
		    saddr->sll_halen + (int)__builtin_offsetof(struct sockaddr_ll, sll_addr))
			goto out;
		proto = saddr->sll_protocol;
		addr = saddr->sll_addr;
		dev = dev_get_by_index(sock_net(sk), saddr->sll_ifindex);
	}

	err = -ENXIO;
	if (unlikely(dev == nullptr))
		goto out_unlock;
	err = -ENETDOWN;
	if (unlikely(!(dev->flags & IFF_UP)))
		goto out_unlock;

	sockc.mark = sk->sk_mark;
	sockc.tsflags = sk->sk_tsflags;
	if (msg->msg_controllen) {
		err = sock_cmsg_send(sk, msg, &sockc);
		if (unlikely(err))
			goto out_unlock;
	}

	if (sock->type == SOCK_RAW)
		reserve = dev->hard_header_len;
	if (po->has_vnet_hdr) {
		err = -EINVAL;
		if (len < sizeof(vnet_hdr))
			goto out_unlock;
		len -= sizeof(vnet_hdr);

		err = -EFAULT;
		n = (ssize_t)copy_from_iter(&vnet_hdr, sizeof(vnet_hdr), &msg->msg_iter);
		if (n != (ssize_t)sizeof(vnet_hdr))
			goto out_unlock;

		err = __packet_snd_vnet_parse(&vnet_hdr, len);
		if (err)
			goto out_unlock;
	}

	if (unlikely(sock_flag(sk, SOCK_NOFCS))) {
		err = -EPROTONOSUPPORT;
		if (!(dev->priv_flags & IFF_SUPP_NOFCS))
			goto out_unlock;
		extra_len = 4; /* the frame check sequence left off */
	}

	err = -EMSGSIZE;
	if (!vnet_hdr.gso_type &&
	    len > (size_t)dev->mtu + (size_t)reserve + VLAN_TAG_LEN + (size_t)extra_len)
		goto out_unlock;

	err = -ENOBUFS;
	hlen = (int)packet_ll_reserved_space(dev);
	tlen = dev->needed_tailroom;
	skb = packet_alloc_skb(sk, (size_t)(hlen + tlen), (size_t)hlen, len, vnet_hdr.hdr_len,
			       msg->msg_flags & MSG_DONTWAIT, &err);
	if (skb == nullptr)
		goto out_unlock;

	skb_set_network_header(skb, reserve);

	err = -EINVAL;
	if (sock->type == SOCK_DGRAM) {
		offset = packet_hard_header(skb, dev, ntohs(proto), addr, (unsigned int)len);
		if (unlikely(offset < 0))
			goto out_free;
	}

	/* The link-level header, if built, lies before data: copy after it. */
	err = skb_copy_datagram_from_iter(skb, offset, &msg->msg_iter, (int)len);
	if (err)
		goto out_free;

	if (sock->type == SOCK_RAW && !packet_validate_header(skb, dev, (unsigned int)len)) {
		err = -EINVAL;
		goto out_free;
	}

	if (!vnet_hdr.gso_type && len > (size_t)dev->mtu + (size_t)reserve + (size_t)extra_len &&
	    !packet_extra_vlan_len_allowed(dev, skb)) {
		err = -EMSGSIZE;
		goto out_free;
	}

	skb->protocol = proto;
	skb->dev = dev;
	skb->priority = sk->sk_priority;
	skb->mark = sockc.mark;
	__sock_tx_timestamp(sockc.tsflags, &skb_shinfo(skb)->tx_flags);

	packet_pick_tx_queue(dev, skb);

	if (po->has_vnet_hdr) {
		err = packet_snd_vnet_gso(skb, &vnet_hdr);
		if (err)
			goto out_free;
		len += sizeof(vnet_hdr);
	}

	if (unlikely(extra_len == 4))
		skb->no_fcs = 1;

	err = po->xmit(skb);
	/* A congestion notice still sent the frame; a drop did not. */
	if (err > 0 && err != NET_XMIT_CN)
		goto out_unlock_nobufs;
	/* A failing driver has consumed the frame: the sender is not told. */

	dev_put(dev);
	return (int)len;

out_unlock_nobufs:
	err = -ENOBUFS;
	goto out_unlock;
out_free:
	kfree_skb(skb);
out_unlock:
	if (dev)
		dev_put(dev);
out:
	return err;
}

static int packet_sendmsg_spkt(struct socket *sock, struct msghdr *msg, size_t len)
{
	struct sock *sk = sock->sk;
	struct sockaddr_pkt *saddr = (struct sockaddr_pkt *)msg->msg_name;
	struct sk_buff *skb = nullptr;
	struct net_device *dev;
	struct sockcm_cookie sockc;
	__be16 proto = 0;
	int err;
	int extra_len = 0;

	if (!saddr)
		return -ENOTCONN;
	if (msg->msg_namelen < (int)sizeof(struct sockaddr))
		return -EINVAL;
	if (msg->msg_namelen == (int)sizeof(struct sockaddr_pkt))
		proto = saddr->spkt_protocol;

	saddr->spkt_device[sizeof(saddr->spkt_device) - 1] = 0;

retry:
	rcu_read_lock();
	dev = dev_get_by_name_rcu(sock_net(sk), (const char *)saddr->spkt_device);
	err = -ENODEV;
	if (dev == nullptr)
		goto out_unlock;

	err = -ENETDOWN;
	if (!(dev->flags & IFF_UP))
		goto out_unlock;

	if (unlikely(sock_flag(sk, SOCK_NOFCS))) {
		err = -EPROTONOSUPPORT;
		if (!(dev->priv_flags & IFF_SUPP_NOFCS))
			goto out_unlock;
		extra_len = 4;
	}

	err = -EMSGSIZE;
	if (len > (size_t)dev->mtu + dev->hard_header_len + VLAN_TAG_LEN + (size_t)extra_len)
		goto out_unlock;

	if (!skb) {
		size_t reserved = packet_ll_reserved_space(dev);
		int tlen = dev->needed_tailroom;
		unsigned int hhlen = dev->header_ops ? dev->hard_header_len : 0;

		rcu_read_unlock();
		skb = sock_wmalloc(sk, len + reserved + (size_t)tlen, 0, GFP_KERNEL);
		if (skb == nullptr)
			return -ENOBUFS;
		/* The link-level header the caller wrote goes where the
		 * interface expects it. */
		skb_reserve(skb, (int)reserved);
		skb_reset_network_header(skb);

		if (hhlen) {
			skb->data -= hhlen;
			skb->tail -= hhlen;
			if (len < hhlen)
				skb_reset_network_header(skb);
		}
		err = -EFAULT;
		if (copy_from_iter(skb_put(skb, (unsigned int)len), len, &msg->msg_iter) != len)
			goto out_free;
		goto retry;
	}

	if (!packet_validate_header(skb, dev, (unsigned int)len)) {
		err = -EINVAL;
		goto out_unlock;
	}
	if (len > (size_t)dev->mtu + dev->hard_header_len + (size_t)extra_len &&
	    !packet_extra_vlan_len_allowed(dev, skb)) {
		err = -EMSGSIZE;
		goto out_unlock;
	}

	sockc.mark = sk->sk_mark;
	sockc.tsflags = sk->sk_tsflags;
	if (msg->msg_controllen) {
		err = sock_cmsg_send(sk, msg, &sockc);
		if (unlikely(err))
			goto out_unlock;
	}

	skb->protocol = proto;
	skb->dev = dev;
	skb->priority = sk->sk_priority;
	skb->mark = sockc.mark;
	__sock_tx_timestamp(sockc.tsflags, &skb_shinfo(skb)->tx_flags);

	if (unlikely(extra_len == 4))
		skb->no_fcs = 1;

	dev_queue_xmit(skb);
	rcu_read_unlock();
	return (int)len;

out_unlock:
	rcu_read_unlock();
out_free:
	kfree_skb(skb);
	return err;
}

static int packet_sendmsg(struct socket *sock, struct msghdr *msg, size_t len)
{
	struct packet_sock *po = pkt_sk(sock->sk);

	if (po->tx_ring.pg_vec)
		return tpacket_snd(po, msg);
	return packet_snd(sock, msg, len);
}

/* ------------------------------------------------------------ release */

static void packet_sock_destruct(struct sock *sk)
{
	skb_queue_purge(&sk->sk_error_queue);

	WARN_ON(sk->sk_rmem_alloc.read());
	WARN_ON(sk->sk_wmem_alloc.read());

	if (!sock_flag(sk, SOCK_DEAD)) {
		pr_err("Attempt to release alive packet socket: %p\n", sk);
		return;
	}
}

static int packet_release(struct socket *sock)
{
	struct sock *sk = sock->sk;
	struct packet_sock *po;
	struct packet_fanout *f;
	struct net *net;

	if (!sk)
		return 0;

	net = sock_net(sk);
	po = pkt_sk(sk);

	mutex_lock(&net->packet.sklist_lock);
	if (!hlist_unhashed(&sk->sk_node)) {
		hlist_del_init_rcu(&sk->sk_node);
		__sock_put(sk);
	}
	mutex_unlock(&net->packet.sklist_lock);

	preempt_disable();
	sock_prot_inuse_add(net, sk->sk_prot, -1);
	preempt_enable();

	spin_lock(&po->bind_lock);
	unregister_prot_hook(sk, false);
	packet_cached_dev_reset(po);
	if (po->prot_hook.dev) {
		dev_put(po->prot_hook.dev);
		po->prot_hook.dev = nullptr;
	}
	spin_unlock(&po->bind_lock);

	packet_flush_mclist(sk);

	if (po->rx_ring.pg_vec || po->tx_ring.pg_vec) {
		union tpacket_req_u req_u;

		memset(&req_u, 0, sizeof(req_u));
		if (po->rx_ring.pg_vec)
			packet_set_ring(sk, &req_u, 1, 0);
		if (po->tx_ring.pg_vec)
			packet_set_ring(sk, &req_u, 1, 1);
	}

	f = fanout_release(sk);

	/* No receive function may still see the hook when the socket goes. */
	synchronize_net();

	if (f) {
		fanout_release_data(f);
		kfree(f);
	}

	sock_orphan(sk);
	sock->sk = nullptr;

	skb_queue_purge(&sk->sk_receive_queue);
	free_percpu(po->tx_ring.pending_refcnt);
	po->tx_ring.pending_refcnt = nullptr;

	sock_put(sk);
	return 0;
}

/* ------------------------------------------------------------ create */

static int packet_create(struct net *net, struct socket *sock, int protocol, int kern)
{
	struct sock *sk;
	struct packet_sock *po;
	__be16 proto = (__be16)protocol;

	if (!ns_capable(net->user_ns, CAP_NET_RAW))
		return -EPERM;
	if (sock->type != SOCK_DGRAM && sock->type != SOCK_RAW && sock->type != SOCK_PACKET)
		return -ESOCKTNOSUPPORT;

	sock->state = SS_UNCONNECTED;

	sk = sk_alloc(net, AF_PACKET, GFP_KERNEL, &packet_proto, kern);
	if (sk == nullptr)
		return -ENOBUFS;

	sock->ops = &packet_ops;
	if (sock->type == SOCK_PACKET)
		sock->ops = &packet_ops_spkt;

	sock_init_data(sock, sk);

	po = pkt_sk(sk);
	sk->sk_family = AF_PACKET;
	po->num = proto;
	po->xmit = dev_queue_xmit;

	po->tx_ring.pending_refcnt = alloc_percpu(unsigned int);
	if (!po->tx_ring.pending_refcnt) {
		sk_free(sk);
		return -ENOBUFS;
	}

	packet_cached_dev_reset(po);

	sk->sk_destruct = packet_sock_destruct;

	spin_lock_init(&po->bind_lock);
	mutex_init(&po->pg_vec_lock);
	po->rollover = nullptr;
	po->prot_hook.func = packet_rcv;

	if (sock->type == SOCK_PACKET)
		po->prot_hook.func = packet_rcv_spkt;

	po->prot_hook.af_packet_priv = sk;

	if (proto) {
		po->prot_hook.type = proto;
		spin_lock(&po->bind_lock);
		register_prot_hook(sk);
		spin_unlock(&po->bind_lock);
	}

	mutex_lock(&net->packet.sklist_lock);
	hlist_add_head_rcu(&sk->sk_node, &net->packet.sklist);
	sock_hold(sk);
	mutex_unlock(&net->packet.sklist_lock);

	preempt_disable();
	sock_prot_inuse_add(net, &packet_proto, 1);
	preempt_enable();

	return 0;
}

/* ------------------------------------------------------------ device events */

static int packet_notifier(struct notifier_block *self, unsigned long msg, void *ptr)
{
	struct sock *sk;
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	struct net *net = dev_net(dev);

	rcu_read_lock();
	hlist_for_each_entry_rcu(sk, &net->packet.sklist, sk_node) {
		struct packet_sock *po = pkt_sk(sk);

		switch (msg) {
		case NETDEV_UNREGISTER:
			if (po->mclist)
				packet_dev_mclist_delete(dev, &po->mclist);
			[[fallthrough]];

		case NETDEV_DOWN:
			if (dev->ifindex == po->ifindex) {
				spin_lock(&po->bind_lock);
				if (po->running) {
					__unregister_prot_hook(sk, false);
					sk->sk_err = ENETDOWN;
					if (!sock_flag(sk, SOCK_DEAD))
						sk->sk_error_report(sk);
				}
				if (msg == NETDEV_UNREGISTER) {
					packet_cached_dev_reset(po);
					po->ifindex = -1;
					if (po->prot_hook.dev)
						dev_put(po->prot_hook.dev);
					po->prot_hook.dev = nullptr;
				}
				spin_unlock(&po->bind_lock);
			}
			break;
		case NETDEV_UP:
			if (dev->ifindex == po->ifindex) {
				spin_lock(&po->bind_lock);
				if (po->num)
					register_prot_hook(sk);
				spin_unlock(&po->bind_lock);
			}
			break;
		}
	}
	rcu_read_unlock();
	return NOTIFY_DONE;
}

/* ------------------------------------------------------------ tables */

const struct proto_ops packet_ops_spkt = {
	.family = AF_PACKET,
	.owner = nullptr,
	.release = packet_release,
	.bind = packet_bind_spkt,
	.connect = sock_no_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = packet_getname_spkt,
	.poll = datagram_poll,
	.ioctl = packet_ioctl,
	.compat_ioctl = nullptr,
	.listen = sock_no_listen,
	.shutdown = sock_no_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.compat_setsockopt = nullptr,
	.compat_getsockopt = nullptr,
	.sendmsg = packet_sendmsg_spkt,
	.recvmsg = packet_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
	.set_peek_off = nullptr,
	.peek_len = nullptr,
	.read_sock = nullptr,
};

const struct proto_ops packet_ops = {
	.family = AF_PACKET,
	.owner = nullptr,
	.release = packet_release,
	.bind = packet_bind,
	.connect = sock_no_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = packet_getname,
	.poll = packet_poll,
	.ioctl = packet_ioctl,
	.compat_ioctl = nullptr,
	.listen = sock_no_listen,
	.shutdown = sock_no_shutdown,
	.setsockopt = packet_setsockopt,
	.getsockopt = packet_getsockopt,
	.compat_setsockopt = compat_packet_setsockopt,
	.compat_getsockopt = nullptr,
	.sendmsg = packet_sendmsg,
	.recvmsg = packet_recvmsg,
	.mmap = packet_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
	.set_peek_off = nullptr,
	.peek_len = nullptr,
	.read_sock = nullptr,
};

struct proto packet_proto = {
	.obj_size = sizeof(struct packet_sock),
	.owner = nullptr,
	.name = "PACKET",
};

static const struct net_proto_family packet_family_ops = {
	.family = AF_PACKET,
	.create = packet_create,
	.owner = nullptr,
};

static struct notifier_block packet_netdev_notifier = {
	.notifier_call = packet_notifier,
	.next = nullptr,
	.priority = 0,
};

static int packet_net_init(struct net *net)
{
	mutex_init(&net->packet.sklist_lock);
	INIT_HLIST_HEAD(&net->packet.sklist);

	if (!proc_create("packet", 0, net->proc_net, &packet_seq_fops))
		return -ENOMEM;
	return 0;
}

static void packet_net_exit(struct net *net)
{
	remove_proc_entry("packet", net->proc_net);
}

static struct pernet_operations packet_net_ops = {
	.init = packet_net_init,
	.exit = packet_net_exit,
};

static int __init packet_init(void)
{
	int rc = proto_register(&packet_proto, 0);

	if (rc != 0)
		goto out;

	sock_register(&packet_family_ops);
	register_pernet_subsys(&packet_net_ops);
	register_netdevice_notifier(&packet_netdev_notifier);
out:
	return rc;
}
device_initcall(packet_init);

KOVRA_END_DECLS
