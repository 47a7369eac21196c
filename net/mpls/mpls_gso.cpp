/* Segmentation of MPLS packets: the inner packet is segmented by its own
 * protocol's handler and every segment gets the label stack again. */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/netdevice.h>
#include <kovra/skbuff.h>
#include <kovra/byteorder.h>
#include <uapi/kovra/if_ether.h>

KOVRA_BEGIN_DECLS

static struct sk_buff *mpls_gso_segment(struct sk_buff *skb, netdev_features_t features)
{
	struct sk_buff *segs = (struct sk_buff *)ERR_PTR(-EINVAL);
	u16 mac_offset = skb->mac_header;
	u16 mac_len = skb->mac_len;
	__be16 mpls_protocol;
	unsigned int mpls_hlen;

	skb_reset_network_header(skb);
	mpls_hlen = skb_inner_network_header(skb) - skb_network_header(skb);
	if (unlikely(!pskb_may_pull(skb, mpls_hlen)))
		return segs;

	mpls_protocol = skb->protocol;
	skb->protocol = skb->inner_protocol;
	__skb_pull(skb, mpls_hlen);
	skb->mac_len = 0;
	skb_reset_mac_header(skb);

	segs = skb_mac_gso_segment(skb, skb->dev->mpls_features & features);
	if (IS_ERR_OR_NULL(segs)) {
		/* Put the packet back as it came. */
		skb->protocol = mpls_protocol;
		skb->encapsulation = 1;
		__skb_push(skb, mpls_hlen);
		skb_reset_transport_header(skb);
		skb->mac_header = mac_offset;
		skb->network_header = skb->mac_header + mac_len;
		skb->mac_len = mac_len;
		return segs;
	}

	for (struct sk_buff *seg = segs; seg; seg = seg->next) {
		seg->mac_len = mac_len;
		seg->protocol = mpls_protocol;
		seg->inner_network_header = seg->data - seg->head;
		__skb_push(seg, mpls_hlen + mac_len);
		skb_reset_mac_header(seg);
		skb_set_network_header(seg, mac_len);
	}
	return segs;
}

static struct packet_offload mpls_mc_offload = {
	.type = cpu_to_be16(ETH_P_MPLS_MC),
	.priority = 15,
	.callbacks = { .gso_segment = mpls_gso_segment },
};

static struct packet_offload mpls_uc_offload = {
	.type = cpu_to_be16(ETH_P_MPLS_UC),
	.priority = 15,
	.callbacks = { .gso_segment = mpls_gso_segment },
};

static int __init mpls_gso_init(void)
{
	pr_info("mpls_gso: MPLS GSO support\n");
	dev_add_offload(&mpls_uc_offload);
	dev_add_offload(&mpls_mc_offload);
	return 0;
}
device_initcall(mpls_gso_init);

static void __exit mpls_gso_exit(void)
{
	dev_remove_offload(&mpls_uc_offload);
	dev_remove_offload(&mpls_mc_offload);
}
module_exit(mpls_gso_exit);

KOVRA_END_DECLS
