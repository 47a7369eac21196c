/* Ethernet devices: address tests, the link-layer header operations and
 * the defaults of Ethernet and the older media FDDI, HIPPI and Fibre
 * Channel. */
#ifndef KOVRA_ETHERDEVICE_H
#define KOVRA_ETHERDEVICE_H

#include <kovra/netdevice.h>
#include <kovra/skbuff.h>
#include <kovra/string.h>
#include <kovra/neighbour.h>
#include <kovra/byteorder.h>
#include <uapi/kovra/if_ether.h>
#include <uapi/kovra/if_arp.h>

struct sockaddr;

KOVRA_BEGIN_DECLS
static inline bool is_zero_ether_addr(const u8 *addr)
{
	static const u8 zero[ETH_ALEN] = {};

	return !memcmp(addr, zero, ETH_ALEN);
}

static inline bool is_multicast_ether_addr(const u8 *addr)
{
	return addr[0] & 0x01;
}

static inline bool is_broadcast_ether_addr(const u8 *addr)
{
	return (addr[0] & addr[1] & addr[2] & addr[3] & addr[4] & addr[5]) == 0xff;
}

static inline bool is_valid_ether_addr(const u8 *addr)
{
	return !is_multicast_ether_addr(addr) && !is_zero_ether_addr(addr);
}

static inline bool ether_addr_equal(const u8 *a, const u8 *b)
{
	return !memcmp(a, b, ETH_ALEN);
}

static inline void eth_broadcast_addr(u8 *addr)
{
	memset(addr, 0xff, ETH_ALEN);
}

static inline struct ethhdr *eth_hdr(const struct sk_buff *skb)
{
	return (struct ethhdr *)skb_mac_header(skb);
}

extern const struct header_ops eth_header_ops;

void ether_setup(struct net_device *dev);
struct net_device *alloc_etherdev_mqs(int sizeof_priv, unsigned int txqs, unsigned int rxqs);
static inline struct net_device *alloc_etherdev(int sizeof_priv)
{
	return alloc_etherdev_mqs(sizeof_priv, 1, 1);
}
__be16 eth_type_trans(struct sk_buff *skb, struct net_device *dev);
int eth_header(struct sk_buff *skb, struct net_device *dev, unsigned short type,
	       const void *daddr, const void *saddr, unsigned int len);
int eth_header_parse(const struct sk_buff *skb, unsigned char *haddr);
int eth_header_cache(const struct neighbour *neigh, struct hh_cache *hh, __be16 type);
void eth_header_cache_update(struct hh_cache *hh, const struct net_device *dev,
			     const unsigned char *haddr);
int eth_prepare_mac_addr_change(struct net_device *dev, void *p);
void eth_commit_mac_addr_change(struct net_device *dev, void *p);
int eth_mac_addr(struct net_device *dev, void *p);
int eth_validate_addr(struct net_device *dev);
int eth_change_mtu(struct net_device *dev, int new_mtu);
/* How many bytes at the start of a received frame are headers. */
u32 eth_get_headlen(void *data, unsigned int len);
struct sk_buff **eth_gro_receive(struct sk_buff **head, struct sk_buff *skb);
int eth_gro_complete(struct sk_buff *skb, int nhoff);
ssize_t sysfs_format_mac(char *buf, const unsigned char *addr, int len);
int eth_platform_get_mac_address(struct device *dev, u8 *mac_addr);
unsigned char *arch_get_platform_mac_address(void);
KOVRA_END_DECLS

#endif
