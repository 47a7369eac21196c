/* Fibre Channel devices carrying IP: the frame header and device set-up. */
#ifndef KOVRA_FCDEVICE_H
#define KOVRA_FCDEVICE_H

#include <kovra/types.h>

struct net_device;
struct sk_buff;

#define FC_ALEN		6
#define FC_HLEN		20	/* addresses and the LLC/SNAP header */
#define FC_EXTENDED_SAP	0xAA
#define FC_UI_CMD	0x03

struct fch_hdr {
	u8 daddr[FC_ALEN];
	u8 saddr[FC_ALEN];
} __attribute__((packed));

struct fcllc {
	u8 dsap;
	u8 ssap;
	u8 llc;
	u8 protid[3];
	__be16 ethertype;
} __attribute__((packed));
static_assert(sizeof(struct fch_hdr) + sizeof(struct fcllc) == FC_HLEN);

KOVRA_BEGIN_DECLS
extern const struct header_ops fc_header_ops;
int fc_header(struct sk_buff *skb, struct net_device *dev, unsigned short type,
	      const void *daddr, const void *saddr, unsigned int len);
void fc_setup(struct net_device *dev);
struct net_device *alloc_fcdev(int sizeof_priv);
KOVRA_END_DECLS

#endif
