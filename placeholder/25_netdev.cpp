/* Network device layer: the parts that are not built yet.
 *
 * Receive checksum faults: no device exists to blame, so a report is
 * dropped.
 *
 * Any-context release of packet buffers: no interrupt handler of a device
 * frees buffers yet, so the buffer is released at once. */
#include <kovra/kernel.h>
#include <kovra/netdevice.h>
#include <kovra/skbuff.h>

KOVRA_BEGIN_DECLS

void netdev_rx_csum_fault(struct net_device *dev) {}

void __dev_kfree_skb_any(struct sk_buff *skb, enum skb_free_reason reason)
{
	if (reason == SKB_REASON_CONSUMED)
		consume_skb(skb);
	else
		kfree_skb(skb);
}

KOVRA_END_DECLS
