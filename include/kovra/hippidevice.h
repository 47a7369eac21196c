/* HIPPI devices: the 40-byte frame header, the I-field a driver sends,
 * and the device set-up. */
#ifndef KOVRA_HIPPIDEVICE_H
#define KOVRA_HIPPIDEVICE_H

#include <kovra/types.h>

struct net_device;
struct sk_buff;
struct neigh_parms;

#define HIPPI_ALEN	6
#define HIPPI_HLEN	40
#define HIPPI_DATA_LEN	65280
#define HIPPI_EXTENDED_SAP 0xAA
#define HIPPI_UI_CMD	0x03

struct hippi_fp_hdr {
	__be32 fixed;
	__be32 d2_size;
} __attribute__((packed));

struct hippi_le_hdr {
	u8 fc_dw_mt;		/* fc (top 3 bits), double_wide (1), message_type (low 4) */
	u8 dest_switch_addr[3];
	u8 addr_types;		/* dest_addr_type (top 4 bits), src_addr_type (low 4) */
	u8 src_switch_addr[3];
	u16 reserved;
	u8 daddr[HIPPI_ALEN];
	u16 locally_administered;
	u8 saddr[HIPPI_ALEN];
} __attribute__((packed));

struct hippi_snap_hdr {
	u8 dsap;
	u8 ssap;
	u8 ctrl;
	u8 oui[3];
	__be16 ethertype;
} __attribute__((packed));

struct hippi_hdr {
	struct hippi_fp_hdr fp;
	struct hippi_le_hdr le;
	struct hippi_snap_hdr snap;
} __attribute__((packed));
static_assert(sizeof(struct hippi_le_hdr) == 24);
static_assert(sizeof(struct hippi_hdr) == HIPPI_HLEN);

/* In a packet's control block: the I-field the driver sends. */
struct hippi_cb {
	u32 ifield;
};

KOVRA_BEGIN_DECLS
extern const struct header_ops hippi_header_ops;
int hippi_header(struct sk_buff *skb, struct net_device *dev, unsigned short type,
		 const void *daddr, const void *saddr, unsigned int len);
__be16 hippi_type_trans(struct sk_buff *skb, struct net_device *dev);
int hippi_change_mtu(struct net_device *dev, int new_mtu);
int hippi_mac_addr(struct net_device *dev, void *p);
int hippi_neigh_setup_dev(struct net_device *dev, struct neigh_parms *p);
void hippi_setup(struct net_device *dev);
struct net_device *alloc_hippi_dev(int sizeof_priv);
KOVRA_END_DECLS

#endif
