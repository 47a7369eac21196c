/* IEEE 802.1Q and 802.1ad tags: the in-frame header and the accelerated
 * form kept beside the data in a buffer's vlan_proto and vlan_tci. */
#ifndef KOVRA_IF_VLAN_H
#define KOVRA_IF_VLAN_H

#include <kovra/types.h>
#include <kovra/skbuff.h>
#include <kovra/byteorder.h>
#include <uapi/kovra/if_ether.h>

#define VLAN_HLEN	4
#define VLAN_ETH_HLEN	18
#define VLAN_PRIO_MASK	0xe000
#define VLAN_PRIO_SHIFT	13
#define VLAN_CFI_MASK	0x1000
/* Bit 12 of an accelerated tag marks it present. */
#define VLAN_TAG_PRESENT VLAN_CFI_MASK
#define VLAN_VID_MASK	0x0fff

/* The in-frame tag after the two addresses. */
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

static inline bool skb_vlan_tag_present(const struct sk_buff *skb)
{
	return skb->vlan_tci & VLAN_TAG_PRESENT;
}

static inline u16 skb_vlan_tag_get(const struct sk_buff *skb)
{
	return skb->vlan_tci & ~VLAN_TAG_PRESENT;
}

static inline void __vlan_hwaccel_put_tag(struct sk_buff *skb, __be16 vlan_proto, u16 vlan_tci)
{
	skb->vlan_proto = vlan_proto;
	skb->vlan_tci = VLAN_TAG_PRESENT | vlan_tci;
}

static inline bool eth_type_vlan(__be16 ethertype)
{
	return ethertype == htons(ETH_P_8021Q) || ethertype == htons(ETH_P_8021AD);
}

#endif
