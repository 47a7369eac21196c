/* Fibre Channel carrying IP and ARP: the frame header and the device
 * defaults. */
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/string.h>
#include <kovra/netdevice.h>
#include <kovra/skbuff.h>
#include <kovra/fcdevice.h>
#include <kovra/byteorder.h>
#include <uapi/kovra/if_ether.h>
#include <uapi/kovra/if_arp.h>

KOVRA_BEGIN_DECLS

int fc_header(struct sk_buff *skb, struct net_device *dev, unsigned short type,
	      const void *daddr, const void *saddr, unsigned int len)
{
	struct fch_hdr *fch;
	int hdr_len;

	/* IP and ARP get an LLC/SNAP header; anything else brings its own. */
	if (type == ETH_P_IP || type == ETH_P_ARP) {
		struct fcllc *fcllc;

		hdr_len = sizeof(struct fch_hdr) + sizeof(struct fcllc);
		fch = (struct fch_hdr *)skb_push(skb, hdr_len);
		fcllc = (struct fcllc *)(fch + 1);
		fcllc->dsap = FC_EXTENDED_SAP;
		fcllc->ssap = FC_EXTENDED_SAP;
		fcllc->llc = FC_UI_CMD;
		memset(fcllc->protid, 0, sizeof(fcllc->protid));
		fcllc->ethertype = htons(type);
	} else {
		hdr_len = sizeof(struct fch_hdr);
		fch = (struct fch_hdr *)skb_push(skb, hdr_len);
	}

	memcpy(fch->saddr, saddr ? saddr : dev->dev_addr, dev->addr_len);
	if (daddr) {
		memcpy(fch->daddr, daddr, dev->addr_len);
		return hdr_len;
	}
	return -hdr_len;
}
EXPORT_SYMBOL(fc_header);

const struct header_ops fc_header_ops = {
	.create = fc_header,
};

void fc_setup(struct net_device *dev)
{
	dev->header_ops = &fc_header_ops;
	dev->type = ARPHRD_IEEE802;
	dev->hard_header_len = FC_HLEN;
	dev->mtu = 2024;
	dev->addr_len = FC_ALEN;
	dev->tx_queue_len = 100;
	dev->flags = IFF_BROADCAST;
	memset(dev->broadcast, 0xFF, FC_ALEN);
}

struct net_device *alloc_fcdev(int sizeof_priv)
{
	return alloc_netdev(sizeof_priv, "fc%d", NET_NAME_UNKNOWN, fc_setup);
}
EXPORT_SYMBOL(alloc_fcdev);

KOVRA_END_DECLS
