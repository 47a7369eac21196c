/* GRO of Ethernet frames bridged inside a tunnel (transparent Ethernet
 * bridging): frames of one flow carry the same inner header, and the
 * inner protocol's handler takes over after it. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/string.h>
#include <kovra/rcupdate.h>
#include <kovra/checksum.h>
#include <kovra/etherdevice.h>

KOVRA_BEGIN_DECLS

struct sk_buff **eth_gro_receive(struct sk_buff **head, struct sk_buff *skb)
{
	unsigned int off_eth = skb_gro_offset(skb);
	unsigned int hlen = off_eth + ETH_HLEN;
	struct sk_buff **pp = nullptr;
	struct packet_offload *ptype;
	const struct ethhdr *eh;

	eh = (const struct ethhdr *)skb_gro_header_fast(skb, off_eth);
	if (skb_gro_header_hard(skb, hlen)) {
		eh = (const struct ethhdr *)skb_gro_header_slow(skb, hlen, off_eth);
		if (unlikely(!eh)) {
			NAPI_GRO_CB(skb)->flush |= 1;
			return nullptr;
		}
	}

	for (struct sk_buff *p = *head; p; p = p->next) {
		if (!NAPI_GRO_CB(p)->same_flow)
			continue;
		if (memcmp(eh, p->data + off_eth, ETH_HLEN))
			NAPI_GRO_CB(p)->same_flow = 0;
	}

	rcu_read_lock();
	ptype = gro_find_receive_by_type(eh->h_proto);
	if (!ptype) {
		NAPI_GRO_CB(skb)->flush |= 1;
		goto out_unlock;
	}
	skb_gro_pull(skb, ETH_HLEN);
	skb_gro_postpull_rcsum(skb, eh, ETH_HLEN);
	pp = call_gro_receive(ptype->callbacks.gro_receive, head, skb);
out_unlock:
	rcu_read_unlock();
	return pp;
}
EXPORT_SYMBOL(eth_gro_receive);

int eth_gro_complete(struct sk_buff *skb, int nhoff)
{
	const struct ethhdr *eh = (const struct ethhdr *)(skb->data + nhoff);
	struct packet_offload *ptype;
	int err = -ENOSYS;

	if (skb->encapsulation)
		skb->inner_mac_header = skb->data - skb->head + nhoff;

	rcu_read_lock();
	ptype = gro_find_complete_by_type(eh->h_proto);
	if (ptype)
		err = ptype->callbacks.gro_complete(skb, nhoff + ETH_HLEN);
	rcu_read_unlock();
	return err;
}
EXPORT_SYMBOL(eth_gro_complete);

static struct packet_offload eth_packet_offload = {
	.type = cpu_to_be16(ETH_P_TEB),
	.priority = 10,
	.callbacks = {
		.gro_receive = eth_gro_receive,
		.gro_complete = eth_gro_complete,
	},
};

static int __init eth_offload_init(void)
{
	dev_add_offload(&eth_packet_offload);
	return 0;
}
fs_initcall(eth_offload_init);

KOVRA_END_DECLS
