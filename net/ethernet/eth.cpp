/* Ethernet: the defaults of an Ethernet device, its header operations,
 * the receive classifier that strips the header and names the protocol,
 * and the address and MTU operations drivers plug in. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/etherdevice.h>
#include <kovra/in.h>
#include <kovra/neighbour.h>
#include <kovra/flow_dissector.h>

KOVRA_BEGIN_DECLS

__be16 eth_type_trans(struct sk_buff *skb, struct net_device *dev)
{
	unsigned short _service_access_point;
	const unsigned short *sap;
	const struct ethhdr *eth;

	skb->dev = dev;
	skb_reset_mac_header(skb);

	eth = (struct ethhdr *)skb->data;
	/* A runt frame is classified from what it has but not consumed. */
	if (likely(skb->len >= ETH_HLEN))
		skb_pull(skb, ETH_HLEN);

	if (unlikely(is_multicast_ether_addr(eth->h_dest))) {
		if (ether_addr_equal(eth->h_dest, dev->broadcast))
			skb->pkt_type = PACKET_BROADCAST;
		else
			skb->pkt_type = PACKET_MULTICAST;
	} else if (unlikely(!ether_addr_equal(eth->h_dest, dev->dev_addr))) {
		skb->pkt_type = PACKET_OTHERHOST;
	}

	if (likely(be16_to_cpu(eth->h_proto) >= ETH_P_802_3_MIN))
		return eth->h_proto;

	/* An 802.3 length: raw IPX starts its payload with 0xFFFF, every
	 * other frame carries an 802.2 header. */
	sap = nullptr;
	if (skb->len >= sizeof(_service_access_point)) {
		if (skb_headlen(skb) >= sizeof(_service_access_point))
			sap = (const unsigned short *)skb->data;
		else if (!skb_copy_bits(skb, 0, &_service_access_point, sizeof(_service_access_point)))
			sap = &_service_access_point;
	}
	if (sap && *sap == 0xFFFF)
		return cpu_to_be16(ETH_P_802_3);
	return cpu_to_be16(ETH_P_802_2);
}
EXPORT_SYMBOL(eth_type_trans);

int eth_header(struct sk_buff *skb, struct net_device *dev, unsigned short type,
	       const void *daddr, const void *saddr, unsigned int len)
{
	struct ethhdr *eth = (struct ethhdr *)skb_push(skb, ETH_HLEN);

	if (type != ETH_P_802_3 && type != ETH_P_802_2)
		eth->h_proto = cpu_to_be16(type);
	else
		eth->h_proto = cpu_to_be16(len);

	if (!saddr)
		saddr = dev->dev_addr;
	memcpy(eth->h_source, saddr, ETH_ALEN);

	if (daddr) {
		memcpy(eth->h_dest, daddr, ETH_ALEN);
		return ETH_HLEN;
	}
	/* Loopback and no-ARP devices need no resolved destination. */
	if (dev->flags & (IFF_LOOPBACK | IFF_NOARP)) {
		memset(eth->h_dest, 0, ETH_ALEN);
		return ETH_HLEN;
	}
	return -ETH_HLEN;
}
EXPORT_SYMBOL(eth_header);

int eth_header_parse(const struct sk_buff *skb, unsigned char *haddr)
{
	const struct ethhdr *eth = eth_hdr(skb);

	memcpy(haddr, eth->h_source, ETH_ALEN);
	return ETH_ALEN;
}
EXPORT_SYMBOL(eth_header_parse);

int eth_header_cache(const struct neighbour *neigh, struct hh_cache *hh, __be16 type)
{
	struct ethhdr *eth = (struct ethhdr *)(((u8 *)hh->hh_data) + HH_DATA_OFF(sizeof(struct ethhdr)));
	const struct net_device *dev = neigh->dev;

	/* 802.3 frames carry their length, different for every packet. */
	if (type == cpu_to_be16(ETH_P_802_3))
		return -1;
	eth->h_proto = type;
	memcpy(eth->h_source, dev->dev_addr, ETH_ALEN);
	memcpy(eth->h_dest, neigh->ha, ETH_ALEN);
	/* Readers take the length without the lock: it goes last. */
	WRITE_ONCE(hh->hh_len, ETH_HLEN);
	return 0;
}
EXPORT_SYMBOL(eth_header_cache);

void eth_header_cache_update(struct hh_cache *hh, const struct net_device *dev,
			     const unsigned char *haddr)
{
	memcpy(((u8 *)hh->hh_data) + HH_DATA_OFF(sizeof(struct ethhdr)), haddr, ETH_ALEN);
}
EXPORT_SYMBOL(eth_header_cache_update);

int eth_prepare_mac_addr_change(struct net_device *dev, void *p)
{
	struct sockaddr *addr = (struct sockaddr *)p;

	if (!(dev->priv_flags & IFF_LIVE_ADDR_CHANGE) && netif_running(dev))
		return -EBUSY;
	if (!is_valid_ether_addr((const u8 *)addr->sa_data))
		return -EADDRNOTAVAIL;
	return 0;
}
EXPORT_SYMBOL(eth_prepare_mac_addr_change);

void eth_commit_mac_addr_change(struct net_device *dev, void *p)
{
	struct sockaddr *addr = (struct sockaddr *)p;

	memcpy(dev->dev_addr, addr->sa_data, ETH_ALEN);
}
EXPORT_SYMBOL(eth_commit_mac_addr_change);

int eth_mac_addr(struct net_device *dev, void *p)
{
	int ret = eth_prepare_mac_addr_change(dev, p);

	if (ret < 0)
		return ret;
	eth_commit_mac_addr_change(dev, p);
	return 0;
}
EXPORT_SYMBOL(eth_mac_addr);

int eth_change_mtu(struct net_device *dev, int new_mtu)
{
	if (new_mtu < ETH_MIN_MTU || new_mtu > ETH_DATA_LEN)
		return -EINVAL;
	dev->mtu = new_mtu;
	return 0;
}
EXPORT_SYMBOL(eth_change_mtu);

int eth_validate_addr(struct net_device *dev)
{
	if (!is_valid_ether_addr(dev->dev_addr))
		return -EADDRNOTAVAIL;
	return 0;
}
EXPORT_SYMBOL(eth_validate_addr);

const struct header_ops eth_header_ops = {
	.create = eth_header,
	.parse = eth_header_parse,
	.cache = eth_header_cache,
	.cache_update = eth_header_cache_update,
};

void ether_setup(struct net_device *dev)
{
	dev->header_ops = &eth_header_ops;
	dev->type = ARPHRD_ETHER;
	dev->hard_header_len = ETH_HLEN;
	dev->mtu = ETH_DATA_LEN;
	dev->addr_len = ETH_ALEN;
	dev->tx_queue_len = 1000;
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
	dev->priv_flags |= IFF_TX_SKB_SHARING;
	eth_broadcast_addr(dev->broadcast);
}
EXPORT_SYMBOL(ether_setup);

struct net_device *alloc_etherdev_mqs(int sizeof_priv, unsigned int txqs, unsigned int rxqs)
{
	return alloc_netdev_mqs(sizeof_priv, "eth%d", NET_NAME_UNKNOWN, ether_setup, txqs, rxqs);
}
EXPORT_SYMBOL(alloc_etherdev_mqs);

u32 eth_get_headlen(void *data, unsigned int len)
{
	const struct ethhdr *eth = (const struct ethhdr *)data;
	struct flow_keys keys;

	if (unlikely(len < ETH_HLEN))
		return len;
	if (!skb_flow_dissect_flow_keys_buf(&keys, data, eth->h_proto, ETH_HLEN, len))
		return max_t(u32, keys.control.thoff, ETH_HLEN);
	return min_t(u32, __skb_get_poff(nullptr, data, &keys, len), len);
}
EXPORT_SYMBOL(eth_get_headlen);

ssize_t sysfs_format_mac(char *buf, const unsigned char *addr, int len)
{
	/* A sysfs attribute page. */
	return scnprintf(buf, 4096, "%*phC\n", len, addr);
}
EXPORT_SYMBOL(sysfs_format_mac);

/* This platform has no firmware-provided MAC address. */
unsigned char *arch_get_platform_mac_address(void)
{
	return nullptr;
}

int eth_platform_get_mac_address(struct device *dev, u8 *mac_addr)
{
	const unsigned char *addr = arch_get_platform_mac_address();

	if (!addr)
		return -ENODEV;
	memcpy(mac_addr, addr, ETH_ALEN);
	return 0;
}
EXPORT_SYMBOL(eth_platform_get_mac_address);

KOVRA_END_DECLS
