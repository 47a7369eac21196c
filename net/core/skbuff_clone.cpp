/*
 * Packet buffers: clones, copies and head reallocation.
 *
 * A clone shares the data area and copies the head; a copy owns its
 * linear data; a head reallocation moves the linear data into a new
 * private area.  Together they implement the writing rule: whoever wants
 * to write data that another head may see first makes it private here.
 */
#include <kovra/skbuff.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/mm.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/dst.h>
#include <kovra/xfrm.h>
#include <kovra/nf_conntrack.h>
#include "skbuff_internal.h"

KOVRA_BEGIN_DECLS

static void skb_dst_copy(struct sk_buff *nskb, const struct sk_buff *oskb)
{
	nskb->_skb_refdst = oskb->_skb_refdst;
	if (nskb->_skb_refdst && !(nskb->_skb_refdst & SKB_DST_NOREF))
		dst_hold((struct dst_entry *)(nskb->_skb_refdst & SKB_DST_PTRMASK));
}

void __copy_skb_header(struct sk_buff *new_, const struct sk_buff *old)
{
	new_->tstamp = old->tstamp;
	new_->dev = old->dev;
	memcpy(new_->cb, old->cb, sizeof(old->cb));
	skb_dst_copy(new_, old);
	new_->sp = secpath_get(old->sp);
	new_->nfct = old->nfct;
	nf_conntrack_get(old->nfct);
	new_->nf_bridge = old->nf_bridge;
	nf_bridge_get(old->nf_bridge);
	new_->queue_mapping = old->queue_mapping;
	memcpy(&new_->headers_start, &old->headers_start,
	       __builtin_offsetof(struct sk_buff, headers_end) -
		       __builtin_offsetof(struct sk_buff, headers_start));
}

void copy_skb_header(struct sk_buff *new_, const struct sk_buff *old)
{
	__copy_skb_header(new_, old);
	skb_shinfo(new_)->gso_size = skb_shinfo(old)->gso_size;
	skb_shinfo(new_)->gso_segs = skb_shinfo(old)->gso_segs;
	skb_shinfo(new_)->gso_type = skb_shinfo(old)->gso_type;
}
EXPORT_SYMBOL(copy_skb_header);

struct sk_buff *__skb_clone(struct sk_buff *n, struct sk_buff *skb)
{
	n->next = n->prev = nullptr;
	n->sk = nullptr;
	__copy_skb_header(n, skb);
	n->len = skb->len;
	n->data_len = skb->data_len;
	n->mac_len = skb->mac_len;
	n->hdr_len = skb->nohdr ? skb_headroom(skb) : skb->hdr_len;
	n->cloned = 1;
	n->nohdr = 0;
	n->destructor = nullptr;
	n->tail = skb->tail;
	n->end = skb->end;
	n->head = skb->head;
	n->head_frag = skb->head_frag;
	n->data = skb->data;
	n->truesize = skb->truesize;
	n->users.set(1);
	skb_shinfo(skb)->dataref.inc();
	skb->cloned = 1;
	return n;
}

struct sk_buff *skb_morph(struct sk_buff *dst, struct sk_buff *src)
{
	skb_release_all(dst);
	return __skb_clone(dst, src);
}
EXPORT_SYMBOL(skb_morph);

struct sk_buff *skb_clone(struct sk_buff *skb, gfp_t gfp_mask)
{
	struct sk_buff_fclones *fclones = container_of(skb, struct sk_buff_fclones, skb1);
	struct sk_buff *n;

	if (skb_orphan_frags(skb, gfp_mask))
		return nullptr;

	if (skb->fclone == SKB_FCLONE_ORIG && fclones->fclone_ref.read() == 1) {
		n = &fclones->skb2;
		fclones->fclone_ref.set(2);
	} else {
		if (skb->pfmemalloc)
			gfp_mask |= __GFP_MEMALLOC;
		n = (struct sk_buff *)kmem_cache_alloc(skbuff_head_cache, gfp_mask);
		if (!n)
			return nullptr;
		n->fclone = SKB_FCLONE_UNAVAILABLE;
	}
	return __skb_clone(n, skb);
}
EXPORT_SYMBOL(skb_clone);

void skb_headers_offset_update(struct sk_buff *skb, int off)
{
	if (skb->ip_summed == CHECKSUM_PARTIAL)
		skb->csum_start += off;
	skb->transport_header += off;
	skb->network_header += off;
	if (skb_mac_header_was_set(skb))
		skb->mac_header += off;
	skb->inner_transport_header += off;
	skb->inner_network_header += off;
	skb->inner_mac_header += off;
}
EXPORT_SYMBOL(skb_headers_offset_update);

struct sk_buff *skb_copy(const struct sk_buff *skb, gfp_t gfp_mask)
{
	int headerlen = skb_headroom(skb);
	unsigned int size = skb_end_offset(skb) + skb->data_len;
	struct sk_buff *n = __alloc_skb(size, gfp_mask, skb_alloc_rx_flag(skb), -1);

	if (!n)
		return nullptr;
	skb_reserve(n, headerlen);
	skb_put(n, skb->len);
	if (skb_copy_bits(skb, -headerlen, n->head, headerlen + skb->len))
		BUG();
	copy_skb_header(n, skb);
	return n;
}
EXPORT_SYMBOL(skb_copy);

static void skb_clone_fraglist(struct sk_buff *skb)
{
	struct sk_buff *list;

	skb_walk_frags(skb, list)
		skb_get(list);
}

struct sk_buff *__pskb_copy_fclone(struct sk_buff *skb, int headroom, gfp_t gfp_mask, bool fclone)
{
	unsigned int size = skb_headlen(skb) + headroom;
	int flags = skb_alloc_rx_flag(skb) | (fclone ? SKB_ALLOC_FLAG_FCLONE : 0);
	struct sk_buff *n = __alloc_skb(size, gfp_mask, flags, -1);

	if (!n)
		return nullptr;

	skb_reserve(n, headroom);
	skb_put(n, skb_headlen(skb));
	memcpy(n->data, skb->data, skb_headlen(skb));
	n->truesize += skb->data_len;
	n->data_len = skb->data_len;
	n->len = skb->len;

	if (skb_shinfo(skb)->nr_frags) {
		int i;

		if (skb_orphan_frags(skb, gfp_mask)) {
			kfree_skb(n);
			return nullptr;
		}
		for (i = 0; i < skb_shinfo(skb)->nr_frags; i++) {
			skb_shinfo(n)->frags[i] = skb_shinfo(skb)->frags[i];
			skb_frag_ref(skb, i);
		}
		skb_shinfo(n)->nr_frags = i;
	}

	if (skb_has_frag_list(skb)) {
		skb_shinfo(n)->frag_list = skb_shinfo(skb)->frag_list;
		skb_clone_fraglist(n);
	}

	copy_skb_header(n, skb);
	return n;
}
EXPORT_SYMBOL(__pskb_copy_fclone);

u8 *skb_alloc_private_area(struct sk_buff *skb, unsigned int size, gfp_t gfp, int *usable)
{
	u8 *data;

	size = SKB_DATA_ALIGN(size);
	if (skb->pfmemalloc)
		gfp |= __GFP_MEMALLOC;
	data = (u8 *)__kmalloc_reserve(size + SKB_SHINFO_SIZE, gfp, -1, nullptr);
	if (!data)
		return nullptr;
	*usable = SKB_WITH_OVERHEAD(ksize(data));
	memcpy((struct skb_shared_info *)(data + *usable), skb_shinfo(skb), skb_shinfo_used_size(skb));
	return data;
}

int skb_leave_area(struct sk_buff *skb, gfp_t gfp)
{
	if (!skb_cloned(skb)) {
		/* The references move with the copied shared information. */
		skb_free_head(skb);
		return 0;
	}
	/* The new area holds its own references before this head drops
	 * its share of the old one. */
	if (skb_orphan_frags(skb, gfp))
		return -ENOMEM;
	for (int i = 0; i < skb_shinfo(skb)->nr_frags; i++)
		skb_frag_ref(skb, i);
	if (skb_has_frag_list(skb))
		skb_clone_fraglist(skb);
	skb_release_data(skb);
	return 0;
}

int pskb_expand_head(struct sk_buff *skb, int nhead, int ntail, gfp_t gfp_mask)
{
	unsigned int headroom = skb_headroom(skb);
	int size;
	u8 *data;

	BUG_ON(nhead < 0);
	BUG_ON(skb_shared(skb));

	data = skb_alloc_private_area(skb, skb_end_offset(skb) + nhead + ntail, gfp_mask, &size);
	if (!data)
		return -ENOMEM;
	/* Headroom and linear data move up by nhead. */
	memcpy(data + nhead, skb->head, skb_tail_pointer(skb) - skb->head);
	if (skb_leave_area(skb, gfp_mask)) {
		kfree(data);
		return -ENOMEM;
	}

	skb->data = data + nhead + headroom;
	skb->head = data;
	skb->head_frag = 0;
	skb->end = size;
	skb->tail += nhead;
	skb_headers_offset_update(skb, nhead);
	skb->cloned = 0;
	skb->hdr_len = 0;
	skb->nohdr = 0;
	skb_shinfo(skb)->dataref.set(1);
	return 0;
}
EXPORT_SYMBOL(pskb_expand_head);

struct sk_buff *skb_realloc_headroom(struct sk_buff *skb, unsigned int headroom)
{
	int delta = headroom - skb_headroom(skb);
	struct sk_buff *skb2;

	if (delta <= 0)
		return __pskb_copy_fclone(skb, skb_headroom(skb), GFP_ATOMIC, false);
	skb2 = skb_clone(skb, GFP_ATOMIC);
	if (skb2 && pskb_expand_head(skb2, SKB_DATA_ALIGN(delta), 0, GFP_ATOMIC)) {
		kfree_skb(skb2);
		skb2 = nullptr;
	}
	return skb2;
}
EXPORT_SYMBOL(skb_realloc_headroom);

struct sk_buff *skb_copy_expand(const struct sk_buff *skb, int newheadroom, int newtailroom,
				gfp_t gfp_mask)
{
	struct sk_buff *n = __alloc_skb(newheadroom + skb->len + newtailroom, gfp_mask,
					skb_alloc_rx_flag(skb), -1);
	int oldheadroom = skb_headroom(skb);
	int head_copy_len, head_copy_off;

	if (!n)
		return nullptr;
	skb_reserve(n, newheadroom);
	skb_put(n, skb->len);

	/* As much of the old headroom as fits, ending at data. */
	head_copy_len = oldheadroom;
	head_copy_off = 0;
	if (newheadroom <= head_copy_len)
		head_copy_len = newheadroom;
	else
		head_copy_off = newheadroom - head_copy_len;

	if (skb_copy_bits(skb, -head_copy_len, n->head + head_copy_off, skb->len + head_copy_len))
		BUG();

	copy_skb_header(n, skb);
	skb_headers_offset_update(n, newheadroom - oldheadroom);
	return n;
}
EXPORT_SYMBOL(skb_copy_expand);

int skb_ensure_writable(struct sk_buff *skb, int write_len)
{
	if (!pskb_may_pull(skb, write_len))
		return -ENOMEM;
	if (!skb_cloned(skb) || skb_clone_writable(skb, write_len))
		return 0;
	return pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
}
EXPORT_SYMBOL(skb_ensure_writable);

int skb_copy_ubufs(struct sk_buff *skb, gfp_t gfp_mask)
{
	struct skb_shared_info *shinfo = skb_shinfo(skb);
	struct ubuf_info *uarg = (struct ubuf_info *)shinfo->destructor_arg;
	int num_frags = shinfo->nr_frags;
	struct page *page, *head = nullptr;
	int i;

	for (i = 0; i < num_frags; i++) {
		skb_frag_t *f = &shinfo->frags[i];

		page = alloc_page(gfp_mask);
		if (!page) {
			while (head) {
				struct page *next = (struct page *)page_private(head);

				set_page_private(head, 0);
				put_page(head);
				head = next;
			}
			return -ENOMEM;
		}
		/* Each fragment fits one page. */
		memcpy(page_address(page), skb_frag_address(f), skb_frag_size(f));
		set_page_private(page, (unsigned long)head);
		head = page;
	}

	/* The kernel keeps copies; the user pages go back early. */
	for (i = 0; i < num_frags; i++)
		skb_frag_unref(skb, i);
	if (uarg->callback)
		uarg->callback(uarg, false);

	/* head is the last fragment's copy. */
	for (i = num_frags - 1; i >= 0; i--) {
		struct page *next = (struct page *)page_private(head);

		set_page_private(head, 0);
		skb_fill_page_desc(skb, i, head, 0, skb_frag_size(&shinfo->frags[i]));
		head = next;
	}
	shinfo->nr_frags = num_frags;
	shinfo->tx_flags &= ~SKBTX_DEV_ZEROCOPY;
	return 0;
}
EXPORT_SYMBOL(skb_copy_ubufs);

void skb_tx_error(struct sk_buff *skb)
{
	if (skb_shinfo(skb)->tx_flags & SKBTX_DEV_ZEROCOPY) {
		struct ubuf_info *uarg = (struct ubuf_info *)skb_shinfo(skb)->destructor_arg;

		if (uarg->callback)
			uarg->callback(uarg, false);
		skb_shinfo(skb)->tx_flags &= ~SKBTX_DEV_ZEROCOPY;
	}
}
EXPORT_SYMBOL(skb_tx_error);

KOVRA_END_DECLS
