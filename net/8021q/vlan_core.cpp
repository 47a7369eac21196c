/* The VLAN core: hands packets with an out-of-band tag to the VLAN
 * device registered for it, keeps each real device's table of VLAN ids
 * with their hardware filter, and answers lookups of VLAN devices.  The
 * VLAN device driver itself is a loadable module. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/rcupdate.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/if_vlan.h>

KOVRA_BEGIN_DECLS

static unsigned int vlan_proto_idx(__be16 proto)
{
	switch (be16_to_cpu(proto)) {
	case ETH_P_8021Q:
		return VLAN_PROTO_8021Q;
	case ETH_P_8021AD:
		return VLAN_PROTO_8021AD;
	default:
		BUG();
		return 0;
	}
}

static struct net_device *vlan_group_get_device(struct vlan_group *vg, unsigned int pidx,
						 u16 vlan_id)
{
	struct net_device **array;

	array = vg->vlan_devices_arrays[pidx][vlan_id / VLAN_GROUP_ARRAY_PART_LEN];
	return array ? array[vlan_id % VLAN_GROUP_ARRAY_PART_LEN] : nullptr;
}

static struct net_device *vlan_find_dev(struct net_device *real_dev, __be16 vlan_proto,
					u16 vlan_id)
{
	struct vlan_info *vlan_info = (struct vlan_info *)rcu_dereference(real_dev->vlan_info);

	if (vlan_info)
		return vlan_group_get_device(&vlan_info->grp, vlan_proto_idx(vlan_proto), vlan_id);
	return nullptr;
}

bool vlan_do_receive(struct sk_buff **skbp)
{
	struct sk_buff *skb = *skbp;
	__be16 vlan_proto = skb->vlan_proto;
	u16 vlan_id = skb_vlan_tag_get_id(skb);
	struct net_device *vlan_dev;
	struct vlan_pcpu_stats *rx_stats;

	vlan_dev = vlan_find_dev(skb->dev, vlan_proto, vlan_id);
	if (!vlan_dev)
		return false;

	skb = *skbp = skb_share_check(skb, GFP_ATOMIC);
	if (unlikely(!skb))
		return false;

	skb->dev = vlan_dev;
	if (unlikely(skb->pkt_type == PACKET_OTHERHOST)) {
		/* Our lower layer thinks this is not local; the VLAN
		 * device's own address may say otherwise. */
		if (!memcmp(((struct ethhdr *)skb_mac_header(skb))->h_dest, vlan_dev->dev_addr, ETH_ALEN))
			skb->pkt_type = PACKET_HOST;
	}

	if (!(vlan_dev_priv(vlan_dev)->flags & VLAN_FLAG_REORDER_HDR) &&
	    !netif_is_macvlan_port(vlan_dev) && !netif_is_bridge_port(vlan_dev)) {
		unsigned int offset = skb->data - skb_mac_header(skb);

		/* The tag goes back into the frame, where the VLAN device
		 * expects to see it. */
		skb_push(skb, offset);
		skb = *skbp = vlan_insert_inner_tag(skb, skb->vlan_proto, skb->vlan_tci);
		if (!skb)
			return false;
		skb_pull(skb, offset + VLAN_HLEN);
		skb_reset_mac_len(skb);
	}

	skb->priority = vlan_get_ingress_priority(vlan_dev, skb->vlan_tci);
	skb->vlan_tci = 0;

	rx_stats = this_cpu_ptr(vlan_dev_priv(vlan_dev)->vlan_pcpu_stats);
	rx_stats->rx_packets++;
	rx_stats->rx_bytes += skb->len;
	if (skb->pkt_type == PACKET_MULTICAST)
		rx_stats->rx_multicast++;
	return true;
}

/* Puts a tag into the frame behind the two addresses; frees the packet
 * and returns null when the head cannot be made writable. */
struct sk_buff *vlan_insert_inner_tag(struct sk_buff *skb, __be16 vlan_proto, u16 vlan_tci)
{
	if (skb_cow_head(skb, VLAN_HLEN) < 0) {
		kfree_skb(skb);
		return nullptr;
	}
	skb_push(skb, VLAN_HLEN);
	memmove(skb->data, skb->data + VLAN_HLEN, 2 * ETH_ALEN);
	skb->mac_header -= VLAN_HLEN;
	*(__be16 *)(skb->data + 2 * ETH_ALEN) = vlan_proto;
	*(__be16 *)(skb->data + 2 * ETH_ALEN + 2) = cpu_to_be16(vlan_tci);
	return skb;
}

u32 vlan_get_ingress_priority(struct net_device *dev, u16 vlan_tci)
{
	struct vlan_dev_priv *vip = vlan_dev_priv(dev);

	return vip->ingress_priority_map[(vlan_tci >> VLAN_PRIO_SHIFT) & 0x7];
}

struct net_device *__vlan_find_dev_deep_rcu(struct net_device *dev, __be16 vlan_proto, u16 vlan_id)
{
	struct vlan_info *vlan_info = (struct vlan_info *)rcu_dereference(dev->vlan_info);

	if (vlan_info)
		return vlan_group_get_device(&vlan_info->grp, vlan_proto_idx(vlan_proto), vlan_id);

	/* Bonding and team masters hold the group for their slaves. */
	struct net_device *upper_dev = netdev_master_upper_dev_get_rcu(dev);

	if (upper_dev)
		return __vlan_find_dev_deep_rcu(upper_dev, vlan_proto, vlan_id);
	return nullptr;
}
EXPORT_SYMBOL(__vlan_find_dev_deep_rcu);

struct net_device *vlan_dev_real_dev(const struct net_device *dev)
{
	struct net_device *ret = vlan_dev_priv(dev)->real_dev;

	while (is_vlan_dev(ret))
		ret = vlan_dev_priv(ret)->real_dev;
	return ret;
}
EXPORT_SYMBOL(vlan_dev_real_dev);

u16 vlan_dev_vlan_id(const struct net_device *dev)
{
	return vlan_dev_priv(dev)->vlan_id;
}
EXPORT_SYMBOL(vlan_dev_vlan_id);

__be16 vlan_dev_vlan_proto(const struct net_device *dev)
{
	return vlan_dev_priv(dev)->vlan_proto;
}
EXPORT_SYMBOL(vlan_dev_vlan_proto);

/* ---- the id table ---- */

static void vlan_info_rcu_free(struct rcu_head *rcu)
{
	struct vlan_info *vlan_info = container_of(rcu, struct vlan_info, rcu);

	for (unsigned int i = 0; i < VLAN_PROTO_NUM; i++)
		for (unsigned int j = 0; j < VLAN_GROUP_ARRAY_SPLIT_PARTS; j++)
			kfree(vlan_info->grp.vlan_devices_arrays[i][j]);
	kfree(vlan_info);
}

static struct vlan_info *vlan_info_alloc(struct net_device *dev)
{
	struct vlan_info *vlan_info = (struct vlan_info *)kzalloc(sizeof(*vlan_info), GFP_KERNEL);

	if (!vlan_info)
		return nullptr;
	vlan_info->real_dev = dev;
	INIT_LIST_HEAD(&vlan_info->vid_list);
	return vlan_info;
}

static bool vlan_hw_filter_capable(const struct net_device *dev, __be16 proto)
{
	if (proto == cpu_to_be16(ETH_P_8021Q) && (dev->features & NETIF_F_HW_VLAN_CTAG_FILTER))
		return true;
	if (proto == cpu_to_be16(ETH_P_8021AD) && (dev->features & NETIF_F_HW_VLAN_STAG_FILTER))
		return true;
	return false;
}

static struct vlan_vid_info *vlan_vid_info_get(struct vlan_info *vlan_info, __be16 proto, u16 vid)
{
	struct vlan_vid_info *vid_info;

	list_for_each_entry(vid_info, &vlan_info->vid_list, list)
		if (vid_info->proto == proto && vid_info->vid == vid)
			return vid_info;
	return nullptr;
}

int vlan_vid_add(struct net_device *dev, __be16 proto, u16 vid)
{
	struct vlan_info *vlan_info;
	struct vlan_vid_info *vid_info;
	bool vlan_info_created = false;
	int err;

	ASSERT_RTNL();

	vlan_info = (struct vlan_info *)rtnl_dereference(dev->vlan_info);
	if (!vlan_info) {
		vlan_info = vlan_info_alloc(dev);
		if (!vlan_info)
			return -ENOMEM;
		vlan_info_created = true;
	}
	vid_info = vlan_vid_info_get(vlan_info, proto, vid);
	if (!vid_info) {
		vid_info = (struct vlan_vid_info *)kzalloc(sizeof(*vid_info), GFP_KERNEL);
		if (!vid_info) {
			err = -ENOMEM;
			goto out_free_vlan_info;
		}
		vid_info->proto = proto;
		vid_info->vid = vid;
		if (vlan_hw_filter_capable(dev, proto)) {
			if (netif_device_present(dev))
				err = dev->netdev_ops->ndo_vlan_rx_add_vid(dev, proto, vid);
			else
				err = -ENODEV;
			if (err) {
				kfree(vid_info);
				goto out_free_vlan_info;
			}
		}
		list_add(&vid_info->list, &vlan_info->vid_list);
		vlan_info->nr_vids++;
	}
	vid_info->refcount++;

	if (vlan_info_created)
		rcu_assign_pointer(dev->vlan_info, (void *)vlan_info);
	return 0;

out_free_vlan_info:
	if (vlan_info_created)
		kfree(vlan_info);
	return err;
}
EXPORT_SYMBOL(vlan_vid_add);

void vlan_vid_del(struct net_device *dev, __be16 proto, u16 vid)
{
	struct vlan_info *vlan_info;
	struct vlan_vid_info *vid_info;

	ASSERT_RTNL();

	vlan_info = (struct vlan_info *)rtnl_dereference(dev->vlan_info);
	if (!vlan_info)
		return;
	vid_info = vlan_vid_info_get(vlan_info, proto, vid);
	if (!vid_info)
		return;
	if (--vid_info->refcount)
		return;

	if (vlan_hw_filter_capable(dev, proto)) {
		int err = netif_device_present(dev)
				  ? dev->netdev_ops->ndo_vlan_rx_kill_vid(dev, proto, vid)
				  : -ENODEV;

		if (err)
			pr_warn("failed to kill vid %04x/%d for device %s\n", proto, vid, dev->name);
	}
	list_del(&vid_info->list);
	kfree(vid_info);
	if (--vlan_info->nr_vids == 0) {
		RCU_INIT_POINTER(dev->vlan_info, nullptr);
		call_rcu_sched(&vlan_info->rcu, vlan_info_rcu_free);
	}
}
EXPORT_SYMBOL(vlan_vid_del);

int vlan_vids_add_by_dev(struct net_device *dev, const struct net_device *by_dev)
{
	struct vlan_vid_info *vid_info;
	struct vlan_info *vlan_info;
	int err;

	ASSERT_RTNL();

	vlan_info = (struct vlan_info *)rtnl_dereference(by_dev->vlan_info);
	if (!vlan_info)
		return 0;

	list_for_each_entry(vid_info, &vlan_info->vid_list, list) {
		err = vlan_vid_add(dev, vid_info->proto, vid_info->vid);
		if (err)
			goto unwind;
	}
	return 0;

unwind:
	list_for_each_entry_continue_reverse(vid_info, &vlan_info->vid_list, list)
		vlan_vid_del(dev, vid_info->proto, vid_info->vid);
	return err;
}
EXPORT_SYMBOL(vlan_vids_add_by_dev);

void vlan_vids_del_by_dev(struct net_device *dev, const struct net_device *by_dev)
{
	struct vlan_vid_info *vid_info, *tmp;
	struct vlan_info *vlan_info;

	ASSERT_RTNL();

	vlan_info = (struct vlan_info *)rtnl_dereference(by_dev->vlan_info);
	if (!vlan_info)
		return;
	/* Deleting from dev == by_dev may free entries under us. */
	list_for_each_entry_safe(vid_info, tmp, &vlan_info->vid_list, list)
		vlan_vid_del(dev, vid_info->proto, vid_info->vid);
}
EXPORT_SYMBOL(vlan_vids_del_by_dev);

bool vlan_uses_dev(const struct net_device *dev)
{
	struct vlan_info *vlan_info;

	ASSERT_RTNL();

	vlan_info = (struct vlan_info *)rtnl_dereference(dev->vlan_info);
	return vlan_info && vlan_info->grp.nr_vlan_devs;
}
EXPORT_SYMBOL(vlan_uses_dev);

KOVRA_END_DECLS
