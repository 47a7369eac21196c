/* Ethernet devices: link-layer header operations. */
#ifndef KOVRA_ETHERDEVICE_H
#define KOVRA_ETHERDEVICE_H

#include <kovra/types.h>
#include <uapi/kovra/if_ether.h>

struct sk_buff;
struct net_device;

KOVRA_BEGIN_DECLS
/* Sets the MAC header, packet type and protocol of a received frame and
 * pulls its Ethernet header; the protocol in network order. */
__be16 eth_type_trans(struct sk_buff *skb, struct net_device *dev);
KOVRA_END_DECLS

#endif
