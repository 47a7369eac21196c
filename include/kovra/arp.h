/* ARP: the IPv4 neighbour table, the requests and replies it sends and
 * answers, proxy ARP, the ARP ioctls and /proc/net/arp. */
#ifndef KOVRA_ARP_H
#define KOVRA_ARP_H

#include <kovra/types.h>
#include <kovra/in.h>
#include <kovra/skbuff.h>
#include <kovra/netdevice.h>
#include <uapi/kovra/if_arp.h>

struct neigh_table;
struct neighbour;
struct net;
struct sk_buff;
struct dst_entry;

/* ARP operations. */
#define ARPOP_REQUEST	1
#define ARPOP_REPLY	2

/* The ARP hooks of the packet filter (family NFPROTO_ARP). */
#define NF_ARP_IN	0
#define NF_ARP_OUT	1

/* The fixed part of an ARP packet; sender and target addresses follow. */
struct arphdr {
	__be16 ar_hrd;
	__be16 ar_pro;
	unsigned char ar_hln;
	unsigned char ar_pln;
	__be16 ar_op;
};
static_assert(sizeof(struct arphdr) == 8);

/* The request of SIOCSARP, SIOCGARP and SIOCDARP. */
struct arpreq {
	struct sockaddr arp_pa;
	struct sockaddr arp_ha;
	int arp_flags;
	struct sockaddr arp_netmask;
	char arp_dev[16];
};
static_assert(sizeof(struct arpreq) == 68);
static_assert(__builtin_offsetof(struct arpreq, arp_flags) == 32);
static_assert(__builtin_offsetof(struct arpreq, arp_dev) == 52);

static inline struct arphdr *arp_hdr(const struct sk_buff *skb)
{
	return (struct arphdr *)skb_network_header(skb);
}

/* Bytes of an ARP packet on dev. */
static inline unsigned int arp_hdr_len(const struct net_device *dev)
{
	if (dev->type == ARPHRD_IEEE1394)
		return sizeof(struct arphdr) + dev->addr_len + sizeof(u32) * 2;
	return sizeof(struct arphdr) + (dev->addr_len + sizeof(u32)) * 2;
}

KOVRA_BEGIN_DECLS
extern struct neigh_table arp_tbl;
void arp_init(void);
/* Builds and sends an ARP packet; nothing on a device without ARP. */
void arp_send(int type, int ptype, __be32 dest_ip, struct net_device *dev, __be32 src_ip,
	      const unsigned char *dest_hw, const unsigned char *src_hw,
	      const unsigned char *target_hw);
/* The same, attaching a new reference to dst (may be null). */
void arp_send_dst(int type, int ptype, __be32 dest_ip, struct net_device *dev, __be32 src_ip,
		  const unsigned char *dest_hw, const unsigned char *src_hw,
		  const unsigned char *target_hw, struct dst_entry *dst);
/* A frame of operation type, or null; null hardware addresses mean the
 * device's own (source) or broadcast (destination) address. */
struct sk_buff *arp_create(int type, int ptype, __be32 dest_ip, struct net_device *dev,
			   __be32 src_ip, const unsigned char *dest_hw,
			   const unsigned char *src_hw, const unsigned char *target_hw);
/* Through the ARP output hook to the device. */
void arp_xmit(struct sk_buff *skb);
/* The link-layer address of multicast group addr on dev: 0 or -EINVAL. */
int arp_mc_map(__be32 addr, u8 *haddr, struct net_device *dev, int dir);
int arp_ioctl(struct net *net, unsigned int cmd, void __user *arg);
/* Flushes the device's entries. */
void arp_ifdown(struct net_device *dev);
/* The entry of key (an IPv4 address) on dev, under RCU; no reference. */
struct neighbour *__ipv4_neigh_lookup_noref(struct net_device *dev, u32 key);
KOVRA_END_DECLS

#endif
