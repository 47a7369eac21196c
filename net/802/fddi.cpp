/* FDDI: the frame header with its SNAP or plain 802.2 form, the receive
 * classifier and the device defaults. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/string.h>
#include <kovra/netdevice.h>
#include <kovra/skbuff.h>
#include <kovra/fddidevice.h>
#include <kovra/byteorder.h>
#include <uapi/kovra/if_ether.h>
#include <uapi/kovra/if_arp.h>

KOVRA_BEGIN_DECLS

int fddi_header(struct sk_buff *skb, struct net_device *dev, unsigned short type,
		const void *daddr, const void *saddr, unsigned int len)
{
	int hl = FDDI_K_SNAP_HLEN;
	struct fddihdr *fddi;

	/* Only IP and ARP get a SNAP header; anything else brings its
	 * 802.2 header in the data. */
	if (type != ETH_P_IP && type != ETH_P_IPV6 && type != ETH_P_ARP)
		hl = FDDI_K_8022_HLEN - 3;
	fddi = (struct fddihdr *)skb_push(skb, hl);
	fddi->fc = FDDI_FC_K_ASYNC_LLC_DEF;
	if (hl == FDDI_K_SNAP_HLEN) {
		fddi->hdr.llc_snap.dsap = FDDI_EXTENDED_SAP;
		fddi->hdr.llc_snap.ssap = FDDI_EXTENDED_SAP;
		fddi->hdr.llc_snap.ctrl = FDDI_UI_CMD;
		memset(fddi->hdr.llc_snap.oui, 0, sizeof(fddi->hdr.llc_snap.oui));
		fddi->hdr.llc_snap.ethertype = htons(type);
	}

	memcpy(fddi->saddr, saddr ? saddr : dev->dev_addr, dev->addr_len);
	if (daddr) {
		memcpy(fddi->daddr, daddr, dev->addr_len);
		return hl;
	}
	return -hl;
}
EXPORT_SYMBOL(fddi_header);

__be16 fddi_type_trans(struct sk_buff *skb, struct net_device *dev)
{
	struct fddihdr *fddi = (struct fddihdr *)skb->data;
	__be16 type;

	skb->dev = dev;
	skb_reset_mac_header(skb);

	if (fddi->hdr.llc_8022_1.dsap == FDDI_8022_DSAP_NULL_SNAP) {
		skb_pull(skb, FDDI_K_8022_HLEN - 3);
		type = htons(ETH_P_802_2);
	} else {
		skb_pull(skb, FDDI_K_SNAP_HLEN);
		type = fddi->hdr.llc_snap.ethertype;
	}

	if (*fddi->daddr & 0x01) {
		if (!memcmp(fddi->daddr, dev->broadcast, FDDI_K_ALEN))
			skb->pkt_type = PACKET_BROADCAST;
		else
			skb->pkt_type = PACKET_MULTICAST;
	} else if ((dev->flags & IFF_PROMISC) && memcmp(fddi->daddr, dev->dev_addr, FDDI_K_ALEN)) {
		skb->pkt_type = PACKET_OTHERHOST;
	}
	return type;
}
EXPORT_SYMBOL(fddi_type_trans);

int fddi_change_mtu(struct net_device *dev, int new_mtu)
{
	if (new_mtu < FDDI_K_SNAP_HLEN || new_mtu > FDDI_K_SNAP_DLEN)
		return -EINVAL;
	dev->mtu = new_mtu;
	return 0;
}
EXPORT_SYMBOL(fddi_change_mtu);

const struct header_ops fddi_header_ops = {
	.create = fddi_header,
};

void fddi_setup(struct net_device *dev)
{
	dev->header_ops = &fddi_header_ops;
	dev->type = ARPHRD_FDDI;
	dev->hard_header_len = FDDI_K_SNAP_HLEN + 3;
	dev->mtu = FDDI_K_SNAP_DLEN;
	dev->addr_len = FDDI_K_ALEN;
	dev->tx_queue_len = 100;
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
	memset(dev->broadcast, 0xFF, FDDI_K_ALEN);
}

struct net_device *alloc_fddidev(int sizeof_priv)
{
	return alloc_netdev(sizeof_priv, "fddi%d", NET_NAME_UNKNOWN, fddi_setup);
}
EXPORT_SYMBOL(alloc_fddidev);

KOVRA_END_DECLS
