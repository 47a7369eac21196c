/* HIPPI: the 40-byte header (HIPPI-FP, HIPPI-LE and SNAP), the receive
 * classifier and the device defaults. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/netdevice.h>
#include <kovra/skbuff.h>
#include <kovra/in.h>
#include <kovra/neighbour.h>
#include <kovra/hippidevice.h>
#include <kovra/byteorder.h>
#include <uapi/kovra/if_ether.h>
#include <uapi/kovra/if_arp.h>

KOVRA_BEGIN_DECLS

int hippi_header(struct sk_buff *skb, struct net_device *dev, unsigned short type,
		 const void *daddr, const void *saddr, unsigned int len)
{
	struct hippi_hdr *hip = (struct hippi_hdr *)skb_push(skb, HIPPI_HLEN);
	struct hippi_cb *hcb = (struct hippi_cb *)skb->cb;

	if (!len) {
		len = skb->len - HIPPI_HLEN;
		printk("hippi_header(): length not supplied\n");
	}

	/* HIPPI-FP: 0x04 (IP), per-packet bit, 0x18 bytes of D1 area. */
	hip->fp.fixed = htonl(0x04800018);
	hip->fp.d2_size = htonl(len + 8);
	hip->le.fc_dw_mt = 0;		/* HIPPI-800, data PDU */
	hip->le.addr_types = 0x22;	/* 12-bit switch addresses both ways */
	memcpy(hip->le.src_switch_addr, dev->dev_addr + 3, 3);
	memset(&hip->le.reserved, 0, 16);

	hip->snap.dsap = HIPPI_EXTENDED_SAP;
	hip->snap.ssap = HIPPI_EXTENDED_SAP;
	hip->snap.ctrl = HIPPI_UI_CMD;
	memset(hip->snap.oui, 0, sizeof(hip->snap.oui));
	hip->snap.ethertype = htons(type);

	if (daddr) {
		memcpy(hip->le.dest_switch_addr, (const u8 *)daddr + 3, 3);
		memcpy(&hcb->ifield, (const u8 *)daddr + 2, 4);
		return HIPPI_HLEN;
	}
	hcb->ifield = 0;
	return -HIPPI_HLEN;
}
EXPORT_SYMBOL(hippi_header);

__be16 hippi_type_trans(struct sk_buff *skb, struct net_device *dev)
{
	struct hippi_hdr *hip = (struct hippi_hdr *)skb->data;

	skb->dev = dev;
	skb_reset_mac_header(skb);
	skb_pull(skb, HIPPI_HLEN);
	return hip->snap.ethertype;
}
EXPORT_SYMBOL(hippi_type_trans);

int hippi_change_mtu(struct net_device *dev, int new_mtu)
{
	if (new_mtu < 68 || new_mtu > HIPPI_DATA_LEN)
		return -EINVAL;
	dev->mtu = new_mtu;
	return 0;
}
EXPORT_SYMBOL(hippi_change_mtu);

int hippi_mac_addr(struct net_device *dev, void *p)
{
	struct sockaddr *addr = (struct sockaddr *)p;

	if (netif_running(dev))
		return -EBUSY;
	memcpy(dev->dev_addr, addr->sa_data, dev->addr_len);
	return 0;
}
EXPORT_SYMBOL(hippi_mac_addr);

/* HIPPI addresses are not resolved by probing. */
int hippi_neigh_setup_dev(struct net_device *dev, struct neigh_parms *p)
{
	p->data[NEIGH_VAR_MCAST_PROBES] = 0;
	if (p->tbl->family != AF_INET6)
		p->data[NEIGH_VAR_UCAST_PROBES] = 0;
	return 0;
}
EXPORT_SYMBOL(hippi_neigh_setup_dev);

const struct header_ops hippi_header_ops = {
	.create = hippi_header,
};

void hippi_setup(struct net_device *dev)
{
	dev->header_ops = &hippi_header_ops;
	dev->type = ARPHRD_HIPPI;
	dev->hard_header_len = HIPPI_HLEN;
	dev->mtu = HIPPI_DATA_LEN;
	dev->addr_len = HIPPI_ALEN;
	dev->tx_queue_len = 25;
	dev->flags = 0;
	memset(dev->broadcast, 0xFF, HIPPI_ALEN);
}

struct net_device *alloc_hippi_dev(int sizeof_priv)
{
	return alloc_netdev(sizeof_priv, "hip%d", NET_NAME_UNKNOWN, hippi_setup);
}
EXPORT_SYMBOL(alloc_hippi_dev);

KOVRA_END_DECLS
