/* Network interfaces, as far as the packet buffers that arrive on or
 * leave by them use them. */
#ifndef KOVRA_NETDEVICE_H
#define KOVRA_NETDEVICE_H

#include <kovra/types.h>

#define IFNAMSIZ 16

struct sk_buff;

struct net_device {
	char name[IFNAMSIZ];
};

/* A NAPI polling context and the interface it receives for. */
struct napi_struct {
	struct net_device *dev;
};

enum skb_free_reason {
	SKB_REASON_CONSUMED,
	SKB_REASON_DROPPED,
};

KOVRA_BEGIN_DECLS
/* Reports a device whose complete receive checksum proved wrong. */
void netdev_rx_csum_fault(struct net_device *dev);
/* Releases a buffer from any context, hard interrupts included. */
void __dev_kfree_skb_any(struct sk_buff *skb, enum skb_free_reason reason);

static inline void dev_consume_skb_any(struct sk_buff *skb)
{
	__dev_kfree_skb_any(skb, SKB_REASON_CONSUMED);
}
KOVRA_END_DECLS

#endif
