/* Software segmentation of super-packets, the GRO merge of a packet onto
 * the one being held, the segment-size checks of forwarding and the TSO
 * helpers of drivers that build segment headers themselves.
 *
 * Segments share the super-packet's pages by reference; only the headers
 * are copied, and frag-list buffers that already have a segment's shape
 * are cloned instead of copied. */
#include <kovra/skbuff.h>
#include <kovra/netdevice.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/export.h>
#include <kovra/mm.h>
#include <kovra/net_utils.h>
#include <kovra/printk.h>
#include <kovra/sock.h>
#include <kovra/string.h>
#include <kovra/byteorder.h>
#include <kovra/tso.h>
#include <kovra/if_vlan.h>
#include <uapi/kovra/if_ether.h>

KOVRA_BEGIN_DECLS

static inline void skb_frag_get(skb_frag_t *frag)
{
	get_page(skb_frag_page(frag));
}

struct sk_buff *skb_segment(struct sk_buff *head_skb, netdev_features_t features)
{
	struct sk_buff *segs = nullptr, *tail = nullptr;
	struct sk_buff *list_skb = skb_shinfo(head_skb)->frag_list;
	skb_frag_t *frag = skb_shinfo(head_skb)->frags;
	unsigned int mss = skb_shinfo(head_skb)->gso_size;
	unsigned int doffset = head_skb->data - skb_mac_header(head_skb);
	struct sk_buff *frag_skb = head_skb;
	unsigned int offset = doffset;
	unsigned int tnl_hlen = skb_tnl_header_len(head_skb);
	unsigned int partial_segs = 0;
	unsigned int headroom;
	unsigned int len = head_skb->len;
	__be16 proto;
	bool csum, sg;
	int nfrags = skb_shinfo(head_skb)->nr_frags;
	int err = -ENOMEM;
	int i = 0;
	int pos;
	int dummy;

	__skb_push(head_skb, doffset);
	proto = skb_network_protocol(head_skb, &dummy);
	if (unlikely(!proto))
		return (struct sk_buff *)ERR_PTR(-EINVAL);

	sg = !!(features & NETIF_F_SG);
	csum = !!can_checksum_protocol(features, proto);

	/* Segment merging: each output segment carries several real ones
	 * for a device that cuts them itself. */
	if (sg && csum && mss != GSO_BY_FRAGS) {
		if (!(features & NETIF_F_GSO_PARTIAL)) {
			struct sk_buff *iter;

			if (!list_skb || !net_gso_ok(features, skb_shinfo(head_skb)->gso_type))
				goto normal;
			for (iter = list_skb; iter; iter = iter->next) {
				if (skb_headlen(iter))
					goto normal;
				len -= iter->len;
			}
		}
		partial_segs = len / mss;
		if (partial_segs > 1)
			mss *= partial_segs;
		else
			partial_segs = 0;
	}

normal:
	headroom = skb_headroom(head_skb);
	pos = skb_headlen(head_skb);

	do {
		struct sk_buff *nskb;
		skb_frag_t *nskb_frag;
		int hsize;
		int size;

		if (unlikely(mss == GSO_BY_FRAGS)) {
			len = list_skb->len;
		} else {
			len = head_skb->len - offset;
			if (len > mss)
				len = mss;
		}

		hsize = (int)skb_headlen(head_skb) - (int)offset;
		if (hsize < 0)
			hsize = 0;
		if (hsize > (int)len || !sg)
			hsize = len;

		if (!hsize && i >= nfrags && list_skb && skb_headlen(list_skb) &&
		    (skb_headlen(list_skb) == len || sg)) {
			/* A frag-list buffer of the right shape becomes the
			 * segment. */
			BUG_ON(skb_headlen(list_skb) > len);

			i = 0;
			nfrags = skb_shinfo(list_skb)->nr_frags;
			frag = skb_shinfo(list_skb)->frags;
			frag_skb = list_skb;
			pos += skb_headlen(list_skb);

			while (pos < (int)(offset + len)) {
				BUG_ON(i >= nfrags);
				size = skb_frag_size(frag);
				if (pos + size > (int)(offset + len))
					break;
				i++;
				pos += size;
				frag++;
			}

			nskb = skb_clone(list_skb, GFP_ATOMIC);
			list_skb = list_skb->next;
			if (unlikely(!nskb))
				goto err;
			if (unlikely(pskb_trim(nskb, len))) {
				kfree_skb(nskb);
				goto err;
			}
			hsize = skb_end_offset(nskb);
			if (skb_cow_head(nskb, doffset + headroom)) {
				kfree_skb(nskb);
				goto err;
			}
			nskb->truesize += skb_end_offset(nskb) - hsize;
			skb_release_head_state(nskb);
			__skb_push(nskb, doffset);
		} else {
			nskb = __alloc_skb(hsize + doffset + headroom, GFP_ATOMIC,
					   skb_alloc_rx_flag(head_skb), NUMA_NO_NODE);
			if (unlikely(!nskb))
				goto err;
			skb_reserve(nskb, headroom);
			__skb_put(nskb, doffset);
		}

		if (segs)
			tail->next = nskb;
		else
			segs = nskb;
		tail = nskb;

		__copy_skb_header(nskb, head_skb);
		skb_headers_offset_update(nskb, skb_headroom(nskb) - headroom);
		nskb->mac_len = nskb->network_header - nskb->mac_header;

		memcpy(nskb->data - tnl_hlen, head_skb->data - tnl_hlen, doffset + tnl_hlen);

		if (nskb->len == len + doffset)
			goto perform_csum_check;

		if (!sg) {
			if (!nskb->remcsum_offload)
				nskb->ip_summed = CHECKSUM_NONE;
			SKB_GSO_CB(nskb)->csum =
				skb_copy_and_csum_bits(head_skb, offset, (u8 *)skb_put(nskb, len),
						       len, 0);
			SKB_GSO_CB(nskb)->csum_start = skb_headroom(nskb) + doffset;
			continue;
		}

		nskb_frag = skb_shinfo(nskb)->frags;
		memcpy(skb_put(nskb, hsize), head_skb->data + offset, hsize);
		skb_shinfo(nskb)->tx_flags = skb_shinfo(head_skb)->tx_flags & SKBTX_SHARED_FRAG;

		while (pos < (int)(offset + len)) {
			if (i >= nfrags) {
				BUG_ON(skb_headlen(list_skb));
				i = 0;
				nfrags = skb_shinfo(list_skb)->nr_frags;
				frag = skb_shinfo(list_skb)->frags;
				frag_skb = list_skb;
				BUG_ON(!nfrags);
				list_skb = list_skb->next;
			}

			if (unlikely(skb_shinfo(nskb)->nr_frags >= MAX_SKB_FRAGS)) {
				if (net_ratelimit())
					pr_warn("skbuff: skb_segment: too many frags: %u %u\n", pos, mss);
				goto err;
			}

			if (unlikely(skb_orphan_frags(frag_skb, GFP_ATOMIC)))
				goto err;

			*nskb_frag = *frag;
			skb_frag_get(nskb_frag);
			size = skb_frag_size(nskb_frag);

			if (pos < (int)offset) {
				nskb_frag->page_offset += offset - pos;
				skb_frag_size_sub(nskb_frag, offset - pos);
			}

			skb_shinfo(nskb)->nr_frags++;

			if (pos + size <= (int)(offset + len)) {
				i++;
				frag++;
				pos += size;
			} else {
				skb_frag_size_sub(nskb_frag, pos + size - (offset + len));
				goto skip_fraglist;
			}
			nskb_frag++;
		}

skip_fraglist:
		nskb->data_len = len - hsize;
		nskb->len += nskb->data_len;
		nskb->truesize += nskb->data_len;

perform_csum_check:
		if (!csum) {
			if (skb_has_shared_frag(nskb) && skb_linearize(nskb))
				goto err;
			if (!nskb->remcsum_offload)
				nskb->ip_summed = CHECKSUM_NONE;
			SKB_GSO_CB(nskb)->csum = skb_checksum(nskb, doffset, nskb->len - doffset, 0);
			SKB_GSO_CB(nskb)->csum_start = skb_headroom(nskb) + doffset;
		}
	} while ((offset += len) < head_skb->len);

	segs->prev = tail;

	if (partial_segs) {
		unsigned int type = skb_shinfo(head_skb)->gso_type;
		unsigned short gso_size = skb_shinfo(head_skb)->gso_size;

		if (features & NETIF_F_GSO_PARTIAL)
			type |= SKB_GSO_PARTIAL;
		type &= ~SKB_GSO_DODGY;

		for (struct sk_buff *iter = segs; iter; iter = iter->next) {
			skb_shinfo(iter)->gso_size = gso_size;
			skb_shinfo(iter)->gso_segs = partial_segs;
			skb_shinfo(iter)->gso_type = type;
			SKB_GSO_CB(iter)->data_offset = skb_headroom(iter) + doffset;
		}
		if (tail->len - doffset <= gso_size)
			skb_shinfo(tail)->gso_size = 0;
		else if (tail != segs)
			skb_shinfo(tail)->gso_segs = DIV_ROUND_UP(tail->len - doffset, gso_size);
	}

	/* The socket's send memory goes back only when the last segment is
	 * freed. */
	if (head_skb->destructor == sock_wfree) {
		unsigned int ts = tail->truesize;
		void (*d)(struct sk_buff *) = tail->destructor;
		struct sock *sk = tail->sk;

		tail->truesize = head_skb->truesize;
		head_skb->truesize = ts;
		tail->destructor = head_skb->destructor;
		head_skb->destructor = d;
		tail->sk = head_skb->sk;
		head_skb->sk = sk;
	}
	return segs;

err:
	kfree_skb_list(segs);
	return (struct sk_buff *)ERR_PTR(err);
}
EXPORT_SYMBOL_GPL(skb_segment);

int skb_gro_receive(struct sk_buff **head, struct sk_buff *skb)
{
	struct skb_shared_info *pinfo, *skbinfo = skb_shinfo(skb);
	unsigned int offset = NAPI_GRO_CB(skb)->data_offset;
	unsigned int headlen = skb_headlen(skb);
	unsigned int len = skb->len - NAPI_GRO_CB(skb)->data_offset;
	struct sk_buff *lp, *p = *head;
	unsigned int delta_truesize;

	if (unlikely(p->len + len >= 65536))
		return -E2BIG;

	lp = NAPI_GRO_CB(p)->last;
	pinfo = skb_shinfo(lp);

	if (headlen <= offset) {
		skb_frag_t *frag, *frag2;
		int i = skbinfo->nr_frags;
		int nr_frags = pinfo->nr_frags + i;

		if (nr_frags > MAX_SKB_FRAGS)
			goto merge;

		offset -= headlen;
		pinfo->nr_frags = nr_frags;
		skbinfo->nr_frags = 0;

		frag = pinfo->frags + nr_frags;
		frag2 = skbinfo->frags + i;
		do {
			*--frag = *--frag2;
		} while (--i);

		frag->page_offset += offset;
		skb_frag_size_sub(frag, offset);

		/* All fragments truesize : remove (head size + sk_buff) */
		delta_truesize = skb->truesize - SKB_TRUESIZE(skb_end_offset(skb));

		skb->truesize -= skb->data_len;
		skb->len -= skb->data_len;
		skb->data_len = 0;

		NAPI_GRO_CB(skb)->free = NAPI_GRO_FREE;
		goto done;
	} else if (skb->head_frag) {
		int nr_frags = pinfo->nr_frags;
		skb_frag_t *frag = pinfo->frags + nr_frags;
		struct page *page = virt_to_head_page(skb->head);
		unsigned int first_size = headlen - offset;
		unsigned int first_offset;

		if (nr_frags + 1 + skbinfo->nr_frags > MAX_SKB_FRAGS)
			goto merge;

		first_offset = skb->data - (unsigned char *)page_address(page) + offset;

		pinfo->nr_frags = nr_frags + 1 + skbinfo->nr_frags;

		frag->page = page;
		frag->page_offset = first_offset;
		skb_frag_size_set(frag, first_size);

		memcpy(frag + 1, skbinfo->frags, sizeof(*frag) * skbinfo->nr_frags);

		delta_truesize = skb->truesize - SKB_HEAD_TRUESIZE;
		NAPI_GRO_CB(skb)->free = NAPI_GRO_FREE_STOLEN_HEAD;
		goto done;
	}

merge:
	delta_truesize = skb->truesize;
	if (offset > headlen) {
		unsigned int eat = offset - headlen;

		skb_frag_size_sub(&skbinfo->frags[0], eat);
		skbinfo->frags[0].page_offset += eat;
		skb->data_len -= eat;
		skb->len -= eat;
		offset = headlen;
	}

	__skb_pull(skb, offset);

	if (NAPI_GRO_CB(p)->last == p)
		skb_shinfo(p)->frag_list = skb;
	else
		NAPI_GRO_CB(p)->last->next = skb;
	NAPI_GRO_CB(p)->last = skb;
	__skb_header_release(skb);
	lp = p;

done:
	NAPI_GRO_CB(p)->count++;
	p->data_len += len;
	p->truesize += delta_truesize;
	p->len += len;
	if (lp != p) {
		lp->data_len += len;
		lp->truesize += delta_truesize;
		lp->len += len;
	}
	NAPI_GRO_CB(skb)->same_flow = 1;
	return 0;
}
EXPORT_SYMBOL_GPL(skb_gro_receive);

unsigned int skb_gso_transport_seglen(const struct sk_buff *skb)
{
	const struct skb_shared_info *shinfo = skb_shinfo(skb);
	unsigned int thlen = 0;

	if (skb->encapsulation) {
		thlen = skb->inner_transport_header - skb->transport_header;
		if (shinfo->gso_type & (SKB_GSO_TCPV4 | SKB_GSO_TCPV6))
			thlen += (skb->head[skb->inner_transport_header + 12] >> 4) * 4;
	} else if (shinfo->gso_type & (SKB_GSO_TCPV4 | SKB_GSO_TCPV6)) {
		thlen = (skb_transport_header(skb)[12] >> 4) * 4;
	} else if (shinfo->gso_type & SKB_GSO_SCTP) {
		thlen = 12;
	}
	/* For UDP fragmentation gso_size already counts the UDP header. */
	return thlen + shinfo->gso_size;
}
EXPORT_SYMBOL_GPL(skb_gso_transport_seglen);

bool skb_gso_validate_mtu(const struct sk_buff *skb, unsigned int mtu)
{
	const struct skb_shared_info *shinfo = skb_shinfo(skb);
	const struct sk_buff *iter;
	unsigned int hlen;

	hlen = skb_gso_network_seglen(skb);
	if (shinfo->gso_size != GSO_BY_FRAGS)
		return hlen <= mtu;

	/* Each frag-list buffer is one segment of its own size. */
	for (iter = shinfo->frag_list; iter; iter = iter->next) {
		if (hlen - GSO_BY_FRAGS + skb_headlen(iter) > mtu)
			return false;
	}
	return true;
}
EXPORT_SYMBOL_GPL(skb_gso_validate_mtu);

void __skb_warn_lro_forwarding(const struct sk_buff *skb)
{
	if (net_ratelimit())
		pr_warn("skbuff: %s: received packets cannot be forwarded while LRO is enabled\n",
			skb->dev->name);
}
EXPORT_SYMBOL(__skb_warn_lro_forwarding);

/* ------------------------------------------------------------ TSO helpers */

int tso_count_descs(struct sk_buff *skb)
{
	/* One header and one data descriptor per segment, plus one per
	 * fragment. */
	return skb_shinfo(skb)->gso_segs * 2 + skb_shinfo(skb)->nr_frags;
}
EXPORT_SYMBOL(tso_count_descs);

static inline unsigned int tcp_hdrlen_of(const struct sk_buff *skb)
{
	return (skb_transport_header(skb)[12] >> 4) * 4;
}

/* Whether the protocol under any VLAN tags is IPv6. */
static bool tso_is_ipv6(struct sk_buff *skb)
{
	__be16 type = skb->protocol;
	int vlan_depth = skb->mac_len;

	if (eth_type_vlan(type)) {
		if (vlan_depth) {
			if (WARN_ON(vlan_depth < VLAN_HLEN))
				return false;
			vlan_depth -= VLAN_HLEN;
		} else {
			vlan_depth = ETH_HLEN;
		}
		do {
			if (unlikely(!pskb_may_pull(skb, vlan_depth + VLAN_HLEN)))
				return false;
			struct vlan_hdr *vh = (struct vlan_hdr *)(skb->data + vlan_depth);

			type = vh->h_vlan_encapsulated_proto;
			vlan_depth += VLAN_HLEN;
		} while (eth_type_vlan(type));
	}
	return type == htons(ETH_P_IPV6);
}

void tso_start(struct sk_buff *skb, struct tso_t *tso)
{
	int hdr_len = skb_transport_offset(skb) + tcp_hdrlen_of(skb);

	tso->ip_id = get_unaligned_be16(skb_network_header(skb) + 4);
	tso->tcp_seq = get_unaligned_be32(skb_transport_header(skb) + 4);
	tso->next_frag_idx = 0;
	tso->ipv6 = tso_is_ipv6(skb);

	/* The linear part after the headers, or the first fragment. */
	tso->size = skb_headlen(skb) - hdr_len;
	tso->data = (char *)skb->data + hdr_len;
	if (tso->size == 0 && tso->next_frag_idx < skb_shinfo(skb)->nr_frags) {
		skb_frag_t *frag = &skb_shinfo(skb)->frags[tso->next_frag_idx];

		tso->size = skb_frag_size(frag);
		tso->data = (char *)page_address(skb_frag_page(frag)) + frag->page_offset;
		tso->next_frag_idx++;
	}
}
EXPORT_SYMBOL(tso_start);

void tso_build_hdr(struct sk_buff *skb, char *hdr, struct tso_t *tso, int size, bool is_last)
{
	int hdr_len = skb_transport_offset(skb) + tcp_hdrlen_of(skb);
	int mac_hdr_len = skb_network_offset(skb);
	u8 *tcph;

	memcpy(hdr, skb->data, hdr_len);
	if (!tso->ipv6) {
		u8 *iph = (u8 *)hdr + mac_hdr_len;
		u16 id = tso->ip_id;
		u16 tot = size + hdr_len - mac_hdr_len;

		iph[4] = id >> 8;
		iph[5] = id;
		iph[2] = tot >> 8;
		iph[3] = tot;
		tso->ip_id++;
	} else {
		u8 *iph = (u8 *)hdr + mac_hdr_len;
		u16 plen = size + tcp_hdrlen_of(skb);

		iph[4] = plen >> 8;
		iph[5] = plen;
	}
	tcph = (u8 *)hdr + skb_transport_offset(skb);
	put_unaligned_be32(tso->tcp_seq, tcph + 4);

	if (!is_last) {
		/* Only the last segment keeps PSH, RST and FIN. */
		tcph[13] &= ~(0x08 | 0x04 | 0x01);
	}
}
EXPORT_SYMBOL(tso_build_hdr);

void tso_build_data(struct sk_buff *skb, struct tso_t *tso, int size)
{
	tso->tcp_seq += size;
	tso->size -= size;
	tso->data += size;

	if (tso->size == 0 && tso->next_frag_idx < skb_shinfo(skb)->nr_frags) {
		skb_frag_t *frag = &skb_shinfo(skb)->frags[tso->next_frag_idx];

		tso->size = skb_frag_size(frag);
		tso->data = (char *)page_address(skb_frag_page(frag)) + frag->page_offset;
		tso->next_frag_idx++;
	}
}
EXPORT_SYMBOL(tso_build_data);

KOVRA_END_DECLS
