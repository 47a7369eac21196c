/* Moving VLAN tags between the frame and the accelerated fields of a
 * packet buffer: the receive path's untagging and the push and pop of
 * packet programs. */
#include <kovra/skbuff.h>
#include <kovra/if_vlan.h>
#include <kovra/byteorder.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

/* The protocol of what follows a removed tag: a type, or for an 802.3
 * length, LLC, or raw 802.3 when the frame starts with 0xFFFF. */
static void vlan_set_encap_proto(struct sk_buff *skb, const u8 *after_type, __be16 encap)
{
	if (ntohs(encap) >= ETH_P_802_3_MIN) {
		skb->protocol = encap;
		return;
	}
	if (after_type[0] == 0xFF && after_type[1] == 0xFF)
		skb->protocol = htons(ETH_P_802_3);
	else
		skb->protocol = htons(ETH_P_802_2);
}

static struct sk_buff *skb_reorder_vlan_header(struct sk_buff *skb)
{
	int mac_len;

	if (skb_cow(skb, skb_headroom(skb)) < 0) {
		kfree_skb(skb);
		return nullptr;
	}
	mac_len = skb->data - skb_mac_header(skb);
	memmove(skb_mac_header(skb) + VLAN_HLEN, skb_mac_header(skb), mac_len - VLAN_HLEN);
	skb->mac_header += VLAN_HLEN;
	return skb;
}

struct sk_buff *skb_vlan_untag(struct sk_buff *skb)
{
	struct vlan_hdr vhdr;
	u16 vlan_tci;

	if (unlikely(skb_vlan_tag_present(skb)))
		return skb;

	skb = skb_share_check(skb, GFP_ATOMIC);
	if (unlikely(!skb))
		return nullptr;
	/* The tag and the two bytes after it (for the 802.3 rule). */
	if (unlikely(!pskb_may_pull(skb, VLAN_HLEN + 2)))
		goto err_free;

	memcpy(&vhdr, skb->data, sizeof(vhdr));
	vlan_tci = ntohs(vhdr.h_vlan_TCI);
	__vlan_hwaccel_put_tag(skb, skb->protocol, vlan_tci);

	skb_pull_rcsum(skb, VLAN_HLEN);
	vlan_set_encap_proto(skb, skb->data, vhdr.h_vlan_encapsulated_proto);

	skb = skb_reorder_vlan_header(skb);
	if (unlikely(!skb))
		return nullptr;
	skb_reset_network_header(skb);
	skb_reset_transport_header(skb);
	skb->mac_len = skb->data - skb_mac_header(skb);
	return skb;

err_free:
	kfree_skb(skb);
	return nullptr;
}
EXPORT_SYMBOL(skb_vlan_untag);

int __skb_vlan_pop(struct sk_buff *skb, u16 *vlan_tci)
{
	struct vlan_hdr *vhdr;
	int offset = skb->data - skb_mac_header(skb);
	int err;

	if (WARN_ONCE(offset, "__skb_vlan_pop got skb with skb->data not at mac header (offset %d)\n",
		      offset))
		return -EINVAL;

	err = skb_ensure_writable(skb, VLAN_ETH_HLEN);
	if (unlikely(err))
		return err;

	skb_postpull_rcsum(skb, skb->data + (2 * ETH_ALEN), VLAN_HLEN);

	vhdr = (struct vlan_hdr *)(skb->data + ETH_HLEN);
	*vlan_tci = ntohs(vhdr->h_vlan_TCI);

	memmove(skb->data + VLAN_HLEN, skb->data, 2 * ETH_ALEN);
	__skb_pull(skb, VLAN_HLEN);

	vlan_set_encap_proto(skb, skb->data + ETH_HLEN, vhdr->h_vlan_encapsulated_proto);
	skb->mac_header += VLAN_HLEN;

	if (skb_network_offset(skb) < ETH_HLEN)
		skb_set_network_header(skb, ETH_HLEN);

	skb->mac_len = skb->network_header - skb->mac_header;
	return 0;
}
EXPORT_SYMBOL(__skb_vlan_pop);

int skb_vlan_pop(struct sk_buff *skb)
{
	u16 vlan_tci;
	__be16 vlan_proto;
	int err;

	if (likely(skb_vlan_tag_present(skb))) {
		skb->vlan_tci = 0;
	} else {
		if (unlikely(!eth_type_vlan(skb->protocol)))
			return 0;
		err = __skb_vlan_pop(skb, &vlan_tci);
		if (err)
			return err;
	}
	/* Another in-frame tag becomes the accelerated one. */
	if (likely(!eth_type_vlan(skb->protocol)))
		return 0;

	vlan_proto = skb->protocol;
	err = __skb_vlan_pop(skb, &vlan_tci);
	if (unlikely(err))
		return err;

	__vlan_hwaccel_put_tag(skb, vlan_proto, vlan_tci);
	return 0;
}
EXPORT_SYMBOL(skb_vlan_pop);

int skb_vlan_push(struct sk_buff *skb, __be16 vlan_proto, u16 vlan_tci)
{
	if (skb_vlan_tag_present(skb)) {
		int offset = skb->data - skb_mac_header(skb);
		struct vlan_ethhdr *veth;
		int err;

		if (WARN_ONCE(offset,
			      "skb_vlan_push got skb with skb->data not at mac header (offset %d)\n",
			      offset))
			return -EINVAL;

		err = skb_cow_head(skb, VLAN_HLEN);
		if (err < 0)
			return -ENOMEM;

		veth = (struct vlan_ethhdr *)skb_push(skb, VLAN_HLEN);
		memmove(skb->data, skb->data + VLAN_HLEN, 2 * ETH_ALEN);
		skb->mac_header -= VLAN_HLEN;
		veth->h_vlan_proto = skb->vlan_proto;
		veth->h_vlan_TCI = htons(skb_vlan_tag_get(skb));
		skb->protocol = skb->vlan_proto;
		skb->mac_len += VLAN_HLEN;

		skb_postpush_rcsum(skb, skb->data + (2 * ETH_ALEN), VLAN_HLEN);
	}
	__vlan_hwaccel_put_tag(skb, vlan_proto, vlan_tci);
	return 0;
}
EXPORT_SYMBOL(skb_vlan_push);

KOVRA_END_DECLS
