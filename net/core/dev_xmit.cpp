/* The transmit path's deferred work: the NET_TX softirq that runs
 * qdiscs scheduled for later and frees packets released from interrupt
 * context, and the queue start/stop operations that schedule them. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/interrupt.h>
#include <kovra/netdevice.h>
#include <kovra/skbuff.h>
#include <kovra/sch_generic.h>
#include <kovra/spinlock.h>
#include <kovra/preempt.h>
#include <kovra/atomic.h>
#include <kovra/irqflags.h>
#include <kovra/bug.h>

#include <kovra/if_vlan.h>
#include <kovra/flow_dissector.h>
#include <kovra/sock.h>
#include <kovra/net_utils.h>
#include <kovra/printk.h>
#include <kovra/bottom_half.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/string.h>
#include <kovra/errqueue.h>
#include <kovra/etherdevice.h>

KOVRA_BEGIN_DECLS

DEFINE_PER_CPU(int, xmit_recursion);
struct static_key egress_needed = STATIC_KEY_INIT_FALSE;

void net_inc_egress_queue(void)
{
	static_key_slow_inc(&egress_needed);
}
EXPORT_SYMBOL_GPL(net_inc_egress_queue);

void net_dec_egress_queue(void)
{
	static_key_slow_dec(&egress_needed);
}
EXPORT_SYMBOL_GPL(net_dec_egress_queue);

void net_inc_ingress_queue(void)
{
	static_key_slow_inc(&ingress_needed);
}
EXPORT_SYMBOL_GPL(net_inc_ingress_queue);

void net_dec_ingress_queue(void)
{
	static_key_slow_dec(&ingress_needed);
}
EXPORT_SYMBOL_GPL(net_dec_ingress_queue);

/* ---- transmit taps ---- */

void dev_queue_xmit_nit(struct sk_buff *skb, struct net_device *dev)
{
	struct packet_type *ptype, *pt_prev = nullptr;
	struct list_head *ptype_list = &ptype_all;
	struct sk_buff *skb2 = nullptr;

	rcu_read_lock();
again:
	list_for_each_entry_rcu(ptype, ptype_list, list) {
		/* The sending socket does not see its own packets. */
		if (ptype->af_packet_priv && skb->sk &&
		    (ptype->id_match ? ptype->id_match(ptype, skb->sk)
				     : (struct sock *)ptype->af_packet_priv == skb->sk))
			continue;

		if (pt_prev) {
			skb2->users.inc();
			pt_prev->func(skb2, skb->dev, pt_prev, skb->dev);
			pt_prev = ptype;
			continue;
		}

		skb2 = skb_clone(skb, GFP_ATOMIC);
		if (!skb2)
			goto out_unlock;

		skb2->tstamp = 0;
		if (netstamp_wanted())
			skb2->tstamp = ktime_get_real();
		skb_reset_mac_header(skb2);
		if (skb_network_header(skb2) < skb2->data ||
		    skb_network_header(skb2) > skb_tail_pointer(skb2)) {
			net_crit_ratelimited("protocol %04x is buggy, dev %s\n",
					     be16_to_cpu(skb2->protocol), dev->name);
			skb_reset_network_header(skb2);
		}
		skb2->transport_header = skb2->network_header;
		skb2->pkt_type = PACKET_OUTGOING;
		pt_prev = ptype;
	}

	if (ptype_list == &ptype_all) {
		ptype_list = &dev->ptype_all;
		goto again;
	}
out_unlock:
	if (pt_prev) {
		if (!skb_orphan_frags(skb2, GFP_ATOMIC))
			pt_prev->func(skb2, skb->dev, pt_prev, skb->dev);
		else
			kfree_skb(skb2);
	}
	rcu_read_unlock();
}
EXPORT_SYMBOL_GPL(dev_queue_xmit_nit);

/* ---- queue selection ---- */

u16 __skb_tx_hash(const struct net_device *dev, struct sk_buff *skb, unsigned int num_tx_queues)
{
	u32 hash;
	u16 qoffset = 0;
	u16 qcount = num_tx_queues;

	if (skb_rx_queue_recorded(skb)) {
		hash = skb_get_rx_queue(skb);
		while (unlikely(hash >= num_tx_queues))
			hash -= num_tx_queues;
		return hash;
	}
	if (dev->num_tc) {
		u8 tc = dev->prio_tc_map[skb->priority & TC_BITMASK];

		qoffset = dev->tc_to_txq[tc].offset;
		qcount = dev->tc_to_txq[tc].count;
	}
	return (u16)reciprocal_scale(skb_get_hash(skb), qcount) + qoffset;
}
EXPORT_SYMBOL(__skb_tx_hash);

static int get_xps_queue(struct net_device *dev, struct sk_buff *skb)
{
	struct xps_dev_maps *dev_maps;
	struct xps_map *map;
	int queue_index = -1;

	rcu_read_lock();
	dev_maps = rcu_dereference(dev->xps_maps);
	if (dev_maps) {
		map = rcu_dereference(dev_maps->cpu_map[skb->sender_cpu - 1]);
		if (map) {
			if (map->len == 1)
				queue_index = map->queues[0];
			else
				queue_index = map->queues[reciprocal_scale(skb_get_hash(skb), map->len)];
			if (unlikely(queue_index >= (int)dev->real_num_tx_queues))
				queue_index = -1;
		}
	}
	rcu_read_unlock();
	return queue_index;
}

static u16 __netdev_pick_tx(struct net_device *dev, struct sk_buff *skb)
{
	struct sock *sk = skb->sk;
	int queue_index = sk ? sk->sk_tx_queue_mapping : -1;

	if (queue_index < 0 || skb->ooo_okay || queue_index >= (int)dev->real_num_tx_queues) {
		int new_index = get_xps_queue(dev, skb);

		if (new_index < 0)
			new_index = skb_tx_hash(dev, skb);

		if (queue_index != new_index && sk && sk_fullsock(sk) &&
		    rcu_access_pointer(sk->sk_dst_cache))
			sk->sk_tx_queue_mapping = new_index;
		queue_index = new_index;
	}
	return queue_index;
}

struct netdev_queue *netdev_pick_tx(struct net_device *dev, struct sk_buff *skb, void *accel_priv)
{
	int queue_index = 0;

	if (skb->sender_cpu == 0 || skb->sender_cpu - 1 >= NR_CPUS)
		skb->sender_cpu = raw_smp_processor_id() + 1;

	if (dev->real_num_tx_queues != 1) {
		const struct net_device_ops *ops = dev->netdev_ops;

		if (ops->ndo_select_queue)
			queue_index = ops->ndo_select_queue(dev, skb, accel_priv, __netdev_pick_tx);
		else
			queue_index = __netdev_pick_tx(dev, skb);

		if (!accel_priv && unlikely(queue_index >= (int)dev->real_num_tx_queues)) {
			net_warn_ratelimited("%s selects TX queue %d, but real number of TX queues is %d\n",
					     dev->name, queue_index, dev->real_num_tx_queues);
			queue_index = 0;
		}
	}
	skb_set_queue_mapping(skb, queue_index);
	return netdev_get_tx_queue(dev, queue_index);
}

/* ---- making a packet fit ---- */

__be16 skb_network_protocol(struct sk_buff *skb, int *depth)
{
	__be16 type = skb->protocol;

	if (type == cpu_to_be16(ETH_P_TEB)) {
		struct ethhdr *eth;

		if (unlikely(!pskb_may_pull(skb, sizeof(struct ethhdr))))
			return 0;
		eth = (struct ethhdr *)skb_mac_header(skb);
		type = eth->h_proto;
	}

	if (eth_type_vlan(type)) {
		unsigned int vlan_depth = skb->mac_len;

		if (vlan_depth) {
			if (WARN_ON(vlan_depth < VLAN_HLEN))
				return 0;
			vlan_depth -= VLAN_HLEN;
		} else {
			vlan_depth = ETH_HLEN;
		}
		do {
			struct vlan_hdr *vh;

			if (unlikely(!pskb_may_pull(skb, vlan_depth + VLAN_HLEN)))
				return 0;
			vh = (struct vlan_hdr *)(skb->data + vlan_depth);
			type = vh->h_vlan_encapsulated_proto;
			vlan_depth += VLAN_HLEN;
		} while (eth_type_vlan(type));
		*depth = vlan_depth;
		return type;
	}
	*depth = skb->mac_len;
	return type;
}

static netdev_features_t harmonize_features(struct sk_buff *skb, netdev_features_t features)
{
	int tmp;
	__be16 type = skb_network_protocol(skb, &tmp);

	if (type == cpu_to_be16(ETH_P_MPLS_UC) || type == cpu_to_be16(ETH_P_MPLS_MC))
		features &= skb->dev->mpls_features;

	if (skb->ip_summed != CHECKSUM_NONE) {
		bool can;

		if (type == cpu_to_be16(ETH_P_FCOE))
			can = features & NETIF_F_FCOE_CRC;
		else if (features & NETIF_F_HW_CSUM)
			can = true;
		else if (type == cpu_to_be16(ETH_P_IP))
			can = features & NETIF_F_IP_CSUM;
		else if (type == cpu_to_be16(ETH_P_IPV6))
			can = features & NETIF_F_IPV6_CSUM;
		else
			can = false;
		if (!can)
			features &= ~(NETIF_F_CSUM_MASK | NETIF_F_GSO_MASK);
	}
	return features;
}

netdev_features_t passthru_features_check(struct sk_buff *skb, struct net_device *dev,
					  netdev_features_t features)
{
	return features;
}
EXPORT_SYMBOL(passthru_features_check);

netdev_features_t netif_skb_features(struct sk_buff *skb)
{
	struct net_device *dev = skb->dev;
	netdev_features_t features = dev->features;

	if (skb_is_gso(skb)) {
		if (skb_shinfo(skb)->gso_segs > dev->gso_max_segs)
			features &= ~NETIF_F_GSO_MASK;
		else if (!(skb_shinfo(skb)->gso_type & SKB_GSO_PARTIAL))
			features &= ~dev->gso_partial_features;
		if (skb_shinfo(skb)->gso_type & SKB_GSO_TCPV4) {
			const u8 *iph = skb->encapsulation ? skb_inner_network_header(skb)
							   : skb_network_header(skb);

			/* Don't-fragment lives in bit 14 of the fragment word. */
			if (!(iph[6] & 0x40))
				features &= ~NETIF_F_TSO_MANGLEID;
		}
	}

	if (skb->encapsulation)
		features = netdev_intersect_features(features, dev->hw_enc_features);

	if (skb_vlan_tagged(skb))
		features = netdev_intersect_features(features, dev->vlan_features |
							       NETIF_F_HW_VLAN_CTAG_TX |
							       NETIF_F_HW_VLAN_STAG_TX);

	if (dev->netdev_ops->ndo_features_check)
		features &= dev->netdev_ops->ndo_features_check(skb, dev, features);
	else if (skb_vlan_tagged_multi(skb))
		features = netdev_intersect_features(features,
						     NETIF_F_SG | NETIF_F_HIGHDMA | NETIF_F_FRAGLIST |
						     NETIF_F_HW_CSUM | NETIF_F_HW_VLAN_CTAG_TX |
						     NETIF_F_HW_VLAN_STAG_TX);

	return harmonize_features(skb, features);
}
EXPORT_SYMBOL(netif_skb_features);

static bool netif_needs_gso(struct sk_buff *skb, netdev_features_t features)
{
	return skb_is_gso(skb) && (!skb_gso_ok(skb, features) ||
				   unlikely(skb->ip_summed != CHECKSUM_PARTIAL &&
					    skb->ip_summed != CHECKSUM_UNNECESSARY));
}

int skb_checksum_help(struct sk_buff *skb)
{
	__wsum csum;
	int ret = 0, offset;

	if (skb->ip_summed == CHECKSUM_COMPLETE)
		goto out_set_summed;

	if (unlikely(skb_shinfo(skb)->gso_size)) {
		skb_warn_bad_offload(skb);
		return -EINVAL;
	}

	if (skb_shinfo(skb)->tx_flags & SKBTX_SHARED_FRAG) {
		if (skb_linearize(skb))
			return -ENOMEM;
	}

	offset = skb_checksum_start_offset(skb);
	BUG_ON(offset >= (int)skb_headlen(skb));
	csum = skb_checksum(skb, offset, skb->len - offset, 0);

	offset += skb->csum_offset;
	BUG_ON(offset + sizeof(__sum16) > skb_headlen(skb));

	if (skb_cloned(skb) && !skb_clone_writable(skb, offset + sizeof(__sum16))) {
		ret = pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
		if (ret)
			goto out;
	}

	*(__sum16 *)(skb->data + offset) = csum_fold(csum) ?: (__sum16)0xFFFF;
out_set_summed:
	skb->ip_summed = CHECKSUM_NONE;
out:
	return ret;
}
EXPORT_SYMBOL(skb_checksum_help);

void skb_warn_bad_offload(const struct sk_buff *skb)
{
	const struct net_device *dev = skb->dev;
	const char *name = "";

	if (!net_ratelimit())
		return;
	if (dev)
		name = dev->dev.parent ? netdev_drivername(dev) : dev->name;
	WARN(1, "%s: caps=(%#llx, %#llx) len=%d data_len=%d gso_size=%d gso_type=%d ip_summed=%d\n",
	     name, dev ? (unsigned long long)dev->features : 0ULL,
	     skb->sk ? (unsigned long long)skb->sk->sk_route_caps : 0ULL, skb->len, skb->data_len,
	     skb_shinfo(skb)->gso_size, skb_shinfo(skb)->gso_type, skb->ip_summed);
}

/* ---- software segmentation ---- */

struct sk_buff *skb_mac_gso_segment(struct sk_buff *skb, netdev_features_t features)
{
	struct sk_buff *segs = (struct sk_buff *)ERR_PTR(-EPROTONOSUPPORT);
	struct packet_offload *ptype;
	int vlan_depth = skb->mac_len;
	__be16 type = skb_network_protocol(skb, &vlan_depth);

	if (unlikely(!type))
		return (struct sk_buff *)ERR_PTR(-EINVAL);

	__skb_pull(skb, vlan_depth);
	rcu_read_lock();
	list_for_each_entry_rcu(ptype, &offload_base, list) {
		if (ptype->type == type && ptype->callbacks.gso_segment) {
			segs = ptype->callbacks.gso_segment(skb, features);
			break;
		}
	}
	rcu_read_unlock();
	__skb_push(skb, skb->data - skb_mac_header(skb));
	return segs;
}
EXPORT_SYMBOL(skb_mac_gso_segment);

struct sk_buff *__skb_gso_segment(struct sk_buff *skb, netdev_features_t features, bool tx_path)
{
	/* A packet the stack offered without the checksum state GSO needs
	 * gets a private header before the protocol rewrites it. */
	if (unlikely(tx_path ? skb->ip_summed != CHECKSUM_PARTIAL
			     : skb->ip_summed == CHECKSUM_NONE)) {
		int err;

		skb_warn_bad_offload(skb);
		err = skb_cow_head(skb, 0);
		if (err < 0)
			return (struct sk_buff *)ERR_PTR(err);
	}

	if (features & NETIF_F_GSO_PARTIAL) {
		netdev_features_t partial_features = NETIF_F_GSO_ROBUST;
		struct net_device *dev = skb->dev;

		if (dev)
			partial_features |= dev->features & dev->gso_partial_features;
		if (!net_gso_ok(features | partial_features, skb_shinfo(skb)->gso_type))
			features &= ~NETIF_F_GSO_PARTIAL;
	}

	SKB_GSO_CB(skb)->mac_offset = skb_headroom(skb);
	SKB_GSO_CB(skb)->encap_level = 0;
	skb_reset_mac_header(skb);
	skb_reset_mac_len(skb);
	return skb_mac_gso_segment(skb, features);
}
EXPORT_SYMBOL(__skb_gso_segment);

/* Puts an out-of-band tag into the frame for a device that cannot. */
static struct sk_buff *validate_xmit_vlan(struct sk_buff *skb, netdev_features_t features)
{
	if (skb_vlan_tag_present(skb) && !vlan_hw_offload_capable(features, skb->vlan_proto)) {
		skb = vlan_insert_inner_tag(skb, skb->vlan_proto, skb_vlan_tag_get(skb));
		if (skb) {
			skb->protocol = skb->vlan_proto;
			skb->vlan_tci = 0;
		}
	}
	return skb;
}

static struct sk_buff *validate_xmit_skb(struct sk_buff *skb, struct net_device *dev)
{
	netdev_features_t features = netif_skb_features(skb);

	skb = validate_xmit_vlan(skb, features);
	if (unlikely(!skb))
		goto out_null;

	if (netif_needs_gso(skb, features)) {
		struct sk_buff *segs = skb_gso_segment(skb, features);

		if (IS_ERR(segs)) {
			goto out_kfree_skb;
		} else if (segs) {
			consume_skb(skb);
			skb = segs;
		}
	} else {
		if ((skb_has_frag_list(skb) && !(features & NETIF_F_FRAGLIST)) ||
		    (skb_shinfo(skb)->nr_frags && !(features & NETIF_F_SG))) {
			if (skb_linearize(skb))
				goto out_kfree_skb;
		}
		if (skb->ip_summed == CHECKSUM_PARTIAL) {
			if (skb->encapsulation)
				skb_set_inner_transport_header(skb, skb_checksum_start_offset(skb));
			else
				skb_set_transport_header(skb, skb_checksum_start_offset(skb));
			if (!(features & NETIF_F_CSUM_MASK) && skb_checksum_help(skb))
				goto out_kfree_skb;
		}
	}
	return skb;

out_kfree_skb:
	kfree_skb(skb);
out_null:
	dev->tx_dropped.inc();
	return nullptr;
}

struct sk_buff *validate_xmit_skb_list(struct sk_buff *skb, struct net_device *dev)
{
	struct sk_buff *next, *head = nullptr, *tail = nullptr;

	for (; skb != nullptr; skb = next) {
		next = skb->next;
		skb->next = nullptr;
		/* An unsegmented packet is its own tail. */
		skb->prev = skb;

		skb = validate_xmit_skb(skb, dev);
		if (!skb)
			continue;
		if (!head)
			head = skb;
		else
			tail->next = skb;
		tail = skb->prev;
	}
	return head;
}
EXPORT_SYMBOL_GPL(validate_xmit_skb_list);

/* ---- the driver call ---- */

static int xmit_one(struct sk_buff *skb, struct net_device *dev, struct netdev_queue *txq, bool more)
{
	int rc;

	if (!list_empty(&ptype_all) || !list_empty(&dev->ptype_all))
		dev_queue_xmit_nit(skb, dev);

	skb->xmit_more = more ? 1 : 0;
	rc = dev->netdev_ops->ndo_start_xmit(skb, dev);
	if (rc == NETDEV_TX_OK)
		txq_trans_update(txq);
	return rc;
}

struct sk_buff *dev_hard_start_xmit(struct sk_buff *first, struct net_device *dev,
				    struct netdev_queue *txq, int *ret)
{
	struct sk_buff *skb = first;
	int rc = NETDEV_TX_OK;

	while (skb) {
		struct sk_buff *next = skb->next;

		skb->next = nullptr;
		rc = xmit_one(skb, dev, txq, next != nullptr);
		if (unlikely(!dev_xmit_complete(rc))) {
			skb->next = next;
			goto out;
		}
		skb = next;
		if (netif_xmit_stopped(txq) && skb) {
			rc = NETDEV_TX_BUSY;
			break;
		}
	}
out:
	*ret = rc;
	return skb;
}

/* ---- entry ---- */

static void qdisc_pkt_len_init(struct sk_buff *skb)
{
	const struct skb_shared_info *shinfo = skb_shinfo(skb);

	qdisc_skb_cb(skb)->pkt_len = skb->len;

	if (shinfo->gso_size) {
		unsigned int hdr_len;
		u16 gso_segs = shinfo->gso_segs;

		hdr_len = skb_transport_header(skb) - skb_mac_header(skb);
		if (likely(shinfo->gso_type & (SKB_GSO_TCPV4 | SKB_GSO_TCPV6)))
			hdr_len += (skb_transport_header(skb)[12] >> 4) * 4;
		else
			hdr_len += 8;

		if (shinfo->gso_type & SKB_GSO_DODGY)
			gso_segs = DIV_ROUND_UP(skb->len - hdr_len, shinfo->gso_size);

		qdisc_skb_cb(skb)->pkt_len += (gso_segs - 1) * hdr_len;
	}
}

/* The busylock is taken only when contended: beyond the analysis. */
static int __dev_xmit_skb(struct sk_buff *skb, struct Qdisc *q, struct net_device *dev,
			  struct netdev_queue *txq) __no_thread_safety_analysis
{
	spinlock_t *root_lock = qdisc_lock(q);
	struct sk_buff *to_free = nullptr;
	bool contended;
	int rc;

		/* One waiting sender at a time competes with the running owner for
	 * the root lock. */
	contended = qdisc_is_running(q);
	if (unlikely(contended))
		spin_lock(&q->busylock);

	spin_lock(root_lock);
	if (unlikely(test_bit(__QDISC_STATE_DEACTIVATED, &q->state))) {
		skb->next = to_free;
		to_free = skb;
		rc = NET_XMIT_DROP;
	} else if ((q->flags & QDISC_F_CAN_BYPASS) && !q->q.qlen && qdisc_run_begin(q)) {
		q->bstats.bytes += qdisc_skb_cb(skb)->pkt_len;
		q->bstats.packets += skb_is_gso(skb) ? skb_shinfo(skb)->gso_segs : 1;
		if (sch_direct_xmit(skb, q, dev, txq, root_lock, true)) {
			if (unlikely(contended)) {
				spin_unlock(&q->busylock);
				contended = false;
			}
			__qdisc_run(q);
		} else {
			qdisc_run_end(q);
		}
		rc = NET_XMIT_SUCCESS;
	} else {
		rc = q->enqueue(skb, q, &to_free) & NET_XMIT_MASK;
		if (qdisc_run_begin(q)) {
			if (unlikely(contended)) {
				spin_unlock(&q->busylock);
				contended = false;
			}
			__qdisc_run(q);
		}
	}
	spin_unlock(root_lock);
	if (unlikely(to_free))
		kfree_skb_list(to_free);
	if (unlikely(contended))
		spin_unlock(&q->busylock);
	return rc;
}

/* The queue lock is skipped for lockless drivers: beyond the analysis. */
static int __dev_queue_xmit(struct sk_buff *skb, void *accel_priv) __no_thread_safety_analysis
{
	struct net_device *dev = skb->dev;
	struct netdev_queue *txq;
	struct Qdisc *q;
	int rc = -ENOMEM;

	skb_reset_mac_header(skb);

	if (unlikely(skb_shinfo(skb)->tx_flags & SKBTX_SCHED_TSTAMP))
		__skb_tstamp_tx(skb, nullptr, skb->sk, SCM_TSTAMP_SCHED);

	/* Bottom halves off: also the read side for everything below. */
	rcu_read_lock_bh();

	qdisc_pkt_len_init(skb);
	skb->tc_verd |= SKB_TC_AT_EGRESS;

	/* Without IFF_XMIT_DST_RELEASE the route goes along: a borrowed
	 * reference becomes a counted one. */
	if (!(dev->priv_flags & IFF_XMIT_DST_RELEASE))
		skb_dst_force(skb);

	txq = netdev_pick_tx(dev, skb, accel_priv);
	q = rcu_dereference_bh(txq->qdisc);

	if (q->enqueue) {
		rc = __dev_xmit_skb(skb, q, dev, txq);
		goto out;
	}

	/* A device without a queue: loopback, tunnels and the like. */
	if (dev->flags & IFF_UP) {
		int cpu = smp_processor_id();

		if (txq->xmit_lock_owner != cpu) {
			if (unlikely(__this_cpu_read(xmit_recursion) > XMIT_RECURSION_LIMIT))
				goto recursion_alert;

			skb = validate_xmit_skb(skb, dev);
			if (!skb)
				goto out;

			HARD_TX_LOCK(dev, txq, cpu);

			if (!netif_xmit_stopped(txq)) {
				this_cpu_inc(xmit_recursion);
				skb = dev_hard_start_xmit(skb, dev, txq, &rc);
				this_cpu_dec(xmit_recursion);
				if (dev_xmit_complete(rc)) {
					HARD_TX_UNLOCK(dev, txq);
					goto out;
				}
			}
			HARD_TX_UNLOCK(dev, txq);
			net_crit_ratelimited("Virtual device %s asks to queue packet!\n", dev->name);
		} else {
recursion_alert:
			net_crit_ratelimited("Dead loop on virtual device %s, fix it urgently!\n",
					     dev->name);
		}
	}

	rc = -ENETDOWN;
	rcu_read_unlock_bh();

	dev->tx_dropped.inc();
	kfree_skb_list(skb);
	return rc;
out:
	rcu_read_unlock_bh();
	return rc;
}

int dev_queue_xmit(struct sk_buff *skb)
{
	return __dev_queue_xmit(skb, nullptr);
}
EXPORT_SYMBOL(dev_queue_xmit);

int dev_queue_xmit_accel(struct sk_buff *skb, void *accel_priv)
{
	return __dev_queue_xmit(skb, accel_priv);
}
EXPORT_SYMBOL(dev_queue_xmit_accel);

/* ---- device to device ---- */

bool is_skb_forwardable(const struct net_device *dev, const struct sk_buff *skb)
{
	unsigned int len;

	if (!(dev->flags & IFF_UP))
		return false;
	len = dev->mtu + dev->hard_header_len + VLAN_HLEN;
	if (skb->len <= len)
		return true;
	/* A GSO packet is segmented to fit later. */
	return skb_is_gso(skb);
}
EXPORT_SYMBOL_GPL(is_skb_forwardable);

int __dev_forward_skb(struct net_device *dev, struct sk_buff *skb)
{
	if (skb_orphan_frags(skb, GFP_ATOMIC) || unlikely(!is_skb_forwardable(dev, skb))) {
		dev->rx_dropped.inc();
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	skb_scrub_packet(skb, true);
	skb->priority = 0;
	skb->protocol = eth_type_trans(skb, dev);
	skb_postpull_rcsum(skb, eth_hdr(skb), ETH_HLEN);
	return 0;
}
EXPORT_SYMBOL_GPL(__dev_forward_skb);

int dev_forward_skb(struct net_device *dev, struct sk_buff *skb)
{
	return __dev_forward_skb(dev, skb) ?: netif_rx(skb);
}
EXPORT_SYMBOL_GPL(dev_forward_skb);

int dev_loopback_xmit(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	skb_reset_mac_header(skb);
	__skb_pull(skb, skb_network_offset(skb));
	skb->pkt_type = PACKET_LOOPBACK;
	skb->ip_summed = CHECKSUM_UNNECESSARY;
	WARN_ON(!skb->_skb_refdst);
	skb_dst_force(skb);
	netif_rx_ni(skb);
	return 0;
}
EXPORT_SYMBOL(dev_loopback_xmit);

static void __netif_reschedule(struct Qdisc *q)
{
	struct softnet_data *sd;
	unsigned long flags;

	local_irq_save(flags);
	sd = this_cpu_ptr(&softnet_data);
	q->next_sched = nullptr;
	*sd->output_queue_tailp = q;
	sd->output_queue_tailp = &q->next_sched;
	raise_softirq_irqoff(NET_TX_SOFTIRQ);
	local_irq_restore(flags);
}

void __netif_schedule(struct Qdisc *q)
{
	if (!test_and_set_bit(__QDISC_STATE_SCHED, &q->state))
		__netif_reschedule(q);
}
EXPORT_SYMBOL(__netif_schedule);

void netif_schedule_queue(struct netdev_queue *txq)
{
	rcu_read_lock();
	if (!(txq->state & ((1UL << __QUEUE_STATE_DRV_XOFF) | (1UL << __QUEUE_STATE_STACK_XOFF)))) {
		struct Qdisc *q = rcu_dereference(txq->qdisc);

		__netif_schedule(q);
	}
	rcu_read_unlock();
}
EXPORT_SYMBOL(netif_schedule_queue);

void netif_tx_wake_queue(struct netdev_queue *dev_queue)
{
	if (test_and_clear_bit(__QUEUE_STATE_DRV_XOFF, &dev_queue->state)) {
		struct Qdisc *q;

		rcu_read_lock();
		q = rcu_dereference(dev_queue->qdisc);
		__netif_schedule(q);
		rcu_read_unlock();
	}
}
EXPORT_SYMBOL(netif_tx_wake_queue);

void netif_wake_subqueue(struct net_device *dev, u16 queue_index)
{
	netif_tx_wake_queue(netdev_get_tx_queue(dev, queue_index));
}
EXPORT_SYMBOL(netif_wake_subqueue);

void __dev_kfree_skb_irq(struct sk_buff *skb, enum skb_free_reason reason)
{
	unsigned long flags;

	if (likely(skb->users.read() == 1)) {
		skb->users.set(0);
	} else if (likely(!skb->users.dec_and_test())) {
		return;
	}
	get_kfree_skb_cb(skb)->reason = reason;
	local_irq_save(flags);
	skb->next = __this_cpu_read(softnet_data.completion_queue);
	__this_cpu_write(softnet_data.completion_queue, skb);
	raise_softirq_irqoff(NET_TX_SOFTIRQ);
	local_irq_restore(flags);
}
EXPORT_SYMBOL(__dev_kfree_skb_irq);

void __dev_kfree_skb_any(struct sk_buff *skb, enum skb_free_reason reason)
{
	if (in_irq() || irqs_disabled())
		__dev_kfree_skb_irq(skb, reason);
	else if (reason == SKB_REASON_CONSUMED)
		consume_skb(skb);
	else
		kfree_skb(skb);
}
EXPORT_SYMBOL(__dev_kfree_skb_any);

void net_tx_action(struct softirq_action *h)
{
	struct softnet_data *sd = this_cpu_ptr(&softnet_data);

	if (sd->completion_queue) {
		struct sk_buff *clist;

		local_irq_disable();
		clist = sd->completion_queue;
		sd->completion_queue = nullptr;
		local_irq_enable();

		while (clist) {
			struct sk_buff *skb = clist;

			clist = clist->next;
			WARN_ON(skb->users.read());
			if (skb->fclone != SKB_FCLONE_UNAVAILABLE)
				__kfree_skb(skb);
			else
				__kfree_skb_defer(skb);
		}
		__kfree_skb_flush();
	}

	if (sd->output_queue) {
		struct Qdisc *head;

		local_irq_disable();
		head = sd->output_queue;
		sd->output_queue = nullptr;
		sd->output_queue_tailp = &sd->output_queue;
		local_irq_enable();

		while (head) {
			struct Qdisc *q = head;
			spinlock_t *root_lock = qdisc_lock(q);

			head = head->next_sched;
			spin_lock(root_lock);
			smp_mb__before_atomic();
			clear_bit(__QDISC_STATE_SCHED, &q->state);
			qdisc_run(q);
			spin_unlock(root_lock);
		}
	}
}

KOVRA_END_DECLS
