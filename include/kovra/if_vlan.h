/* 802.1Q/802.1ad: the out-of-band tag of a packet buffer, the per-device
 * table of VLAN ids and VLAN devices, and the VLAN core's lookups. */
#ifndef KOVRA_IF_VLAN_H
#define KOVRA_IF_VLAN_H

#include <kovra/netdevice.h>
#include <kovra/skbuff.h>
#include <kovra/byteorder.h>
#include <uapi/kovra/if_ether.h>

#define VLAN_HLEN		4
#define VLAN_ETH_HLEN		18
#define VLAN_PRIO_MASK		0xe000
#define VLAN_PRIO_SHIFT		13
#define VLAN_CFI_MASK		0x1000
#define VLAN_TAG_PRESENT	VLAN_CFI_MASK
#define VLAN_VID_MASK		0x0fff
#define VLAN_N_VID		4096

#define VLAN_FLAG_REORDER_HDR	1
#define VLAN_FLAG_GVRP		2
#define VLAN_FLAG_LOOSE_BINDING	4
#define VLAN_FLAG_MVRP		8

enum vlan_protos {
	VLAN_PROTO_8021Q = 0,
	VLAN_PROTO_8021AD,
	VLAN_PROTO_NUM,
};

#define VLAN_GROUP_ARRAY_SPLIT_PARTS	8
#define VLAN_GROUP_ARRAY_PART_LEN	(VLAN_N_VID / VLAN_GROUP_ARRAY_SPLIT_PARTS)

struct vlan_hdr {
	__be16 h_vlan_TCI;
	__be16 h_vlan_encapsulated_proto;
};

struct vlan_ethhdr {
	unsigned char h_dest[ETH_ALEN];
	unsigned char h_source[ETH_ALEN];
	__be16 h_vlan_proto;
	__be16 h_vlan_TCI;
	__be16 h_vlan_encapsulated_proto;
};

struct vlan_group {
	unsigned int nr_vlan_devs;
	struct hlist_node hlist;
	struct net_device **vlan_devices_arrays[VLAN_PROTO_NUM][VLAN_GROUP_ARRAY_SPLIT_PARTS];
};

struct vlan_vid_info {
	struct list_head list;
	__be16 proto;
	u16 vid;
	int refcount;
};

struct vlan_info {
	struct net_device *real_dev;
	struct vlan_group grp;
	struct list_head vid_list;
	unsigned int nr_vids;
	struct rcu_head rcu;
};

struct vlan_pcpu_stats {
	u64 rx_packets;
	u64 rx_bytes;
	u64 rx_multicast;
	u64 tx_packets;
	u64 tx_bytes;
	unsigned int syncp;
	u32 rx_errors;
	u32 tx_dropped;
};

struct vlan_priority_tci_mapping;

/* The private area of a VLAN device as the core reads it. */
struct vlan_dev_priv {
	unsigned int nr_ingress_mappings;
	u32 ingress_priority_map[8];
	unsigned int nr_egress_mappings;
	struct vlan_priority_tci_mapping *egress_priority_map[16];
	__be16 vlan_proto;
	u16 vlan_id;
	u16 flags;
	struct net_device *real_dev;
	unsigned char real_dev_addr[ETH_ALEN];
	void *dent;
	struct vlan_pcpu_stats *vlan_pcpu_stats;	/* per CPU */
	void *netpoll;
	unsigned int nest_level;
};

KOVRA_BEGIN_DECLS
static inline struct vlan_dev_priv *vlan_dev_priv(const struct net_device *dev)
{
	return (struct vlan_dev_priv *)netdev_priv(dev);
}

static inline bool skb_vlan_tag_present(const struct sk_buff *skb)
{
	return skb->vlan_tci & VLAN_TAG_PRESENT;
}

static inline u16 skb_vlan_tag_get(const struct sk_buff *skb)
{
	return skb->vlan_tci & ~VLAN_TAG_PRESENT;
}

static inline u16 skb_vlan_tag_get_id(const struct sk_buff *skb)
{
	return skb->vlan_tci & VLAN_VID_MASK;
}

static inline bool eth_type_vlan(__be16 ethertype)
{
	return ethertype == cpu_to_be16(ETH_P_8021Q) || ethertype == cpu_to_be16(ETH_P_8021AD);
}

/* A tag present out of band or in the frame. */
static inline bool skb_vlan_tagged(const struct sk_buff *skb)
{
	return skb_vlan_tag_present(skb) || eth_type_vlan(skb->protocol);
}

/* Two tags: one out of band and one in the frame, or two in the frame. */
static inline bool skb_vlan_tagged_multi(struct sk_buff *skb)
{
	__be16 protocol = skb->protocol;

	if (!skb_vlan_tag_present(skb)) {
		struct vlan_hdr *veh;

		if (likely(!eth_type_vlan(protocol)))
			return false;
		if (unlikely(!pskb_may_pull(skb, VLAN_ETH_HLEN)))
			return false;
		veh = (struct vlan_hdr *)(skb->data + ETH_HLEN);
		protocol = veh->h_vlan_encapsulated_proto;
	}
	return eth_type_vlan(protocol);
}

static inline bool vlan_hw_offload_capable(netdev_features_t features, __be16 proto)
{
	if (proto == cpu_to_be16(ETH_P_8021Q) && (features & NETIF_F_HW_VLAN_CTAG_TX))
		return true;
	if (proto == cpu_to_be16(ETH_P_8021AD) && (features & NETIF_F_HW_VLAN_STAG_TX))
		return true;
	return false;
}

static inline void __vlan_hwaccel_put_tag(struct sk_buff *skb, __be16 vlan_proto, u16 vlan_tci)
{
	skb->vlan_proto = vlan_proto;
	skb->vlan_tci = VLAN_TAG_PRESENT | vlan_tci;
}

/* net/8021q/vlan_core.cpp. */
bool vlan_do_receive(struct sk_buff **skbp);
struct sk_buff *vlan_insert_inner_tag(struct sk_buff *skb, __be16 vlan_proto, u16 vlan_tci);
u32 vlan_get_ingress_priority(struct net_device *dev, u16 vlan_tci);
struct net_device *__vlan_find_dev_deep_rcu(struct net_device *dev, __be16 vlan_proto, u16 vlan_id);
struct net_device *vlan_dev_real_dev(const struct net_device *dev);
u16 vlan_dev_vlan_id(const struct net_device *dev);
__be16 vlan_dev_vlan_proto(const struct net_device *dev);
int vlan_vid_add(struct net_device *dev, __be16 proto, u16 vid);
void vlan_vid_del(struct net_device *dev, __be16 proto, u16 vid);
int vlan_vids_add_by_dev(struct net_device *dev, const struct net_device *by_dev);
void vlan_vids_del_by_dev(struct net_device *dev, const struct net_device *by_dev);
bool vlan_uses_dev(const struct net_device *dev);
KOVRA_END_DECLS

#endif
