/* ARP: the IPv4 neighbour table and the requests it sends. */
#ifndef KOVRA_ARP_H
#define KOVRA_ARP_H

#include <kovra/types.h>

struct neigh_table;
struct net;
struct net_device;

/* ARP operations. */
#define ARPOP_REQUEST	1
#define ARPOP_REPLY	2

KOVRA_BEGIN_DECLS
extern struct neigh_table arp_tbl;
void arp_init(void);
/* Builds and sends an ARP packet; nothing on a device without ARP. */
void arp_send(int type, int ptype, __be32 dest_ip, struct net_device *dev, __be32 src_ip,
	      const unsigned char *dest_hw, const unsigned char *src_hw,
	      const unsigned char *target_hw);
int arp_ioctl(struct net *net, unsigned int cmd, void __user *arg);
KOVRA_END_DECLS

#endif
