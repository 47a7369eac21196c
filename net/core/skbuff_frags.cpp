/*
 * Packet buffers: operations on data held in page fragments and in the
 * frag list, without flattening it: pulling bytes into the linear part,
 * trimming, copying out and in, splitting, shifting, coalescing, carving
 * off a prefix and sharing data between buffers.
 *
 * Logical offsets run from 0 at data: first the linear part, then the
 * fragments in slot order, then the frag-list buffers in list order.
 */
#include <kovra/skbuff.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/mm.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/sock.h>
#include "skbuff_internal.h"

KOVRA_BEGIN_DECLS

static void skb_drop_fraglist(struct sk_buff *skb)
{
	kfree_skb_list(skb_shinfo(skb)->frag_list);
	skb_shinfo(skb)->frag_list = nullptr;
}

/* Removes eat bytes from the front of a frag list whose first buffer is
 * *listp; buffers wholly eaten are freed only once the partly eaten one
 * was pulled.  carve: the partly eaten buffer is carved, not pulled. */
static int skb_fraglist_eat(struct sk_buff **listp, int eat, bool carve, gfp_t gfp)
{
	struct sk_buff *list = *listp, *insp = nullptr, *clone = nullptr;

	while (eat) {
		if (!list) {
			if (carve)
				printk(KERN_ERR "skbuff: Not enough bytes to eat. Want %d\n", eat);
			return -EFAULT;
		}
		if ((int)list->len <= eat) {
			eat -= list->len;
			list = list->next;
			insp = list;
			continue;
		}
		/* Partly eaten: make it ours first. */
		if (skb_shared(list)) {
			clone = skb_clone(list, gfp);
			if (!clone)
				return -ENOMEM;
			insp = list->next;
			list = clone;
		} else {
			insp = list;
		}
		if (carve ? pskb_carve(list, eat, gfp) : !pskb_pull(list, eat)) {
			kfree_skb(clone);
			return -ENOMEM;
		}
		break;
	}

	/* Free the pulled-out buffers. */
	while ((list = *listp) != insp) {
		*listp = list->next;
		kfree_skb(list);
	}
	if (clone) {
		clone->next = list;
		*listp = clone;
	}
	return 0;
}

void *__pskb_pull_tail(struct sk_buff *skb, int delta)
{
	int i, k, eat = (skb->tail + delta) - skb->end;

	if (eat > 0 || skb_cloned(skb)) {
		if (pskb_expand_head(skb, 0, eat > 0 ? eat + 128 : 0, GFP_ATOMIC))
			return nullptr;
	}

	if (skb_copy_bits(skb, skb_headlen(skb), skb_tail_pointer(skb), delta))
		BUG();

	/* Does the pull reach into the frag list? */
	if (skb_has_frag_list(skb)) {
		eat = delta;
		for (i = 0; i < skb_shinfo(skb)->nr_frags; i++) {
			int size = skb_frag_size(&skb_shinfo(skb)->frags[i]);

			if (size >= eat)
				goto pull_pages;
			eat -= size;
		}
		if (skb_fraglist_eat(&skb_shinfo(skb)->frag_list, eat, false, GFP_ATOMIC))
			return nullptr;
	}

pull_pages:
	eat = delta;
	k = 0;
	for (i = 0; i < skb_shinfo(skb)->nr_frags; i++) {
		int size = skb_frag_size(&skb_shinfo(skb)->frags[i]);

		if (size <= eat) {
			skb_frag_unref(skb, i);
			eat -= size;
		} else {
			skb_shinfo(skb)->frags[k] = skb_shinfo(skb)->frags[i];
			if (eat) {
				skb_shinfo(skb)->frags[k].page_offset += eat;
				skb_frag_size_sub(&skb_shinfo(skb)->frags[k], eat);
				eat = 0;
			}
			k++;
		}
	}
	skb_shinfo(skb)->nr_frags = k;

	skb->tail += delta;
	skb->data_len -= delta;
	return skb_tail_pointer(skb);
}
EXPORT_SYMBOL(__pskb_pull_tail);

int ___pskb_trim(struct sk_buff *skb, unsigned int len)
{
	struct sk_buff **fragp, *frag;
	int offset = skb_headlen(skb);
	int nfrags = skb_shinfo(skb)->nr_frags;
	int i, err;

	if (skb_cloned(skb) && unlikely((err = pskb_expand_head(skb, 0, 0, GFP_ATOMIC))))
		return err;

	/* Keep the fragments up to the one that reaches len, cut to it. */
	bool cut = offset >= (int)len;

	for (i = 0; !cut && i < nfrags; i++) {
		int end = offset + skb_frag_size(&skb_shinfo(skb)->frags[i]);

		if (end >= (int)len) {
			skb_frag_size_set(&skb_shinfo(skb)->frags[i], len - offset);
			cut = true;
		} else {
			offset = end;
		}
	}
	if (cut) {
		skb_shinfo(skb)->nr_frags = i;
		for (; i < nfrags; i++)
			skb_frag_unref(skb, i);
		if (skb_has_frag_list(skb))
			skb_drop_fraglist(skb);
		goto done;
	}

	for (fragp = &skb_shinfo(skb)->frag_list; (frag = *fragp); fragp = &frag->next) {
		int end = offset + frag->len;

		if (skb_shared(frag)) {
			struct sk_buff *nfrag = skb_clone(frag, GFP_ATOMIC);

			if (unlikely(!nfrag))
				return -ENOMEM;
			nfrag->next = frag->next;
			consume_skb(frag);
			frag = nfrag;
			*fragp = frag;
		}
		if (end < (int)len) {
			offset = end;
			continue;
		}
		if (end > (int)len && unlikely((err = pskb_trim(frag, len - offset))))
			return err;
		if (frag->next) {
			kfree_skb_list(frag->next);
			frag->next = nullptr;
		}
		break;
	}

done:
	if (len > skb_headlen(skb)) {
		skb->data_len -= skb->len - len;
		skb->len = len;
	} else {
		skb->len = len;
		skb->data_len = 0;
		skb_set_tail_pointer(skb, len);
	}
	return 0;
}
EXPORT_SYMBOL(___pskb_trim);

/* Copies between the buffer's pieces and a flat area; to_skb says which
 * way. */
static int skb_walk_bits(struct sk_buff *skb, int offset, u8 *flat, int len, bool to_skb)
{
	auto piece = [&](const u8 *p, int n, int pos) {
		if (to_skb)
			memcpy(const_cast<u8 *>(p), flat + pos, n);
		else
			memcpy(flat + pos, p, n);
		return true;
	};

	if (offset > (int)skb->len - len)
		return -EFAULT;
	if (skb_walk_pieces(skb, offset, len, piece, piece,
			    [&](const struct sk_buff *list, int off, int n, int pos) {
				    return !skb_walk_bits(const_cast<struct sk_buff *>(list), off,
							  flat + pos, n, to_skb);
			    }))
		return -EFAULT;
	return 0;
}

int skb_copy_bits(const struct sk_buff *skb, int offset, void *to, int len)
{
	return skb_walk_bits(const_cast<struct sk_buff *>(skb), offset, (u8 *)to, len, false);
}
EXPORT_SYMBOL(skb_copy_bits);

int skb_store_bits(struct sk_buff *skb, int offset, const void *from, int len)
{
	return skb_walk_bits(skb, offset, (u8 *)const_cast<void *>(from), len, true);
}
EXPORT_SYMBOL(skb_store_bits);

void skb_split(struct sk_buff *skb, struct sk_buff *skb1, const u32 len)
{
	int pos = skb_headlen(skb);

	skb_shinfo(skb1)->tx_flags = skb_shinfo(skb)->tx_flags & SKBTX_SHARED_FRAG;
	if (len < (u32)pos) {
		/* The split is in the linear part. */
		memcpy(skb_put(skb1, pos - len), skb->data + len, pos - len);
		for (int i = 0; i < skb_shinfo(skb)->nr_frags; i++)
			skb_shinfo(skb1)->frags[i] = skb_shinfo(skb)->frags[i];
		skb_shinfo(skb1)->nr_frags = skb_shinfo(skb)->nr_frags;
		skb_shinfo(skb)->nr_frags = 0;
		skb1->data_len = skb->data_len;
		skb1->len += skb1->data_len;
		skb->data_len = 0;
		skb->len = len;
		skb_set_tail_pointer(skb, len);
		return;
	}

	int i, k = 0, nfrags = skb_shinfo(skb)->nr_frags;

	skb_shinfo(skb)->nr_frags = 0;
	skb1->len = skb1->data_len = skb->len - len;
	skb->len = len;
	skb->data_len = len - pos;

	for (i = 0; i < nfrags; i++) {
		int size = skb_frag_size(&skb_shinfo(skb)->frags[i]);

		if (pos + size > (int)len) {
			skb_shinfo(skb1)->frags[k] = skb_shinfo(skb)->frags[i];
			if (pos < (int)len) {
				/* Straddles len: both keep a part. */
				skb_frag_ref(skb, i);
				skb_shinfo(skb1)->frags[0].page_offset += len - pos;
				skb_frag_size_sub(&skb_shinfo(skb1)->frags[0], len - pos);
				skb_frag_size_set(&skb_shinfo(skb)->frags[i], len - pos);
				skb_shinfo(skb)->nr_frags++;
			}
			k++;
		} else {
			skb_shinfo(skb)->nr_frags++;
		}
		pos += size;
	}
	skb_shinfo(skb1)->nr_frags = k;
}
EXPORT_SYMBOL(skb_split);

int skb_prepare_for_shift(struct sk_buff *skb)
{
	return skb_cloned(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
}

int skb_shift(struct sk_buff *tgt, struct sk_buff *skb, int shiftlen)
{
	int from, to, merge, todo;
	skb_frag_t *fragfrom, *fragto;

	BUG_ON(shiftlen > (int)skb->len);
	BUG_ON(skb_headlen(skb));

	todo = shiftlen;
	from = 0;
	to = skb_shinfo(tgt)->nr_frags;
	fragfrom = &skb_shinfo(skb)->frags[from];

	if (!to || !skb_can_coalesce(tgt, to, skb_frag_page(fragfrom), fragfrom->page_offset)) {
		merge = -1;
	} else {
		merge = to - 1;
		todo -= skb_frag_size(fragfrom);
		if (todo < 0) {
			if (skb_prepare_for_shift(skb) || skb_prepare_for_shift(tgt))
				return 0;
			fragfrom = &skb_shinfo(skb)->frags[from];
			fragto = &skb_shinfo(tgt)->frags[merge];
			skb_frag_size_add(fragto, shiftlen);
			skb_frag_size_sub(fragfrom, shiftlen);
			fragfrom->page_offset += shiftlen;
			goto onlymerged;
		}
		from++;
	}

	/* Everything must fit when the whole buffer moves. */
	if ((shiftlen == (int)skb->len) &&
	    (skb_shinfo(skb)->nr_frags - from) > (SKB_FRAGS_MAX - to))
		return 0;
	if (skb_prepare_for_shift(skb) || skb_prepare_for_shift(tgt))
		return 0;

	while ((todo > 0) && (from < skb_shinfo(skb)->nr_frags)) {
		if (to == SKB_FRAGS_MAX)
			return 0;
		fragfrom = &skb_shinfo(skb)->frags[from];
		fragto = &skb_shinfo(tgt)->frags[to];

		if (todo >= (int)skb_frag_size(fragfrom)) {
			*fragto = *fragfrom;
			todo -= skb_frag_size(fragfrom);
			from++;
			to++;
		} else {
			get_page(skb_frag_page(fragfrom));
			fragto->page = fragfrom->page;
			fragto->page_offset = fragfrom->page_offset;
			skb_frag_size_set(fragto, todo);
			fragfrom->page_offset += todo;
			skb_frag_size_sub(fragfrom, todo);
			todo = 0;
			to++;
			break;
		}
	}

	skb_shinfo(tgt)->nr_frags = to;
	if (merge >= 0) {
		fragfrom = &skb_shinfo(skb)->frags[0];
		fragto = &skb_shinfo(tgt)->frags[merge];
		skb_frag_size_add(fragto, skb_frag_size(fragfrom));
		put_page(skb_frag_page(fragfrom));
	}

	/* Pack the survivors to the front. */
	to = 0;
	while (from < skb_shinfo(skb)->nr_frags)
		skb_shinfo(skb)->frags[to++] = skb_shinfo(skb)->frags[from++];
	skb_shinfo(skb)->nr_frags = to;
	BUG_ON(todo > 0 && !skb_shinfo(skb)->nr_frags);

onlymerged:
	tgt->ip_summed = CHECKSUM_PARTIAL;
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->len -= shiftlen;
	skb->data_len -= shiftlen;
	skb->truesize -= shiftlen;
	tgt->len += shiftlen;
	tgt->data_len += shiftlen;
	tgt->truesize += shiftlen;
	return shiftlen;
}
EXPORT_SYMBOL(skb_shift);

bool skb_try_coalesce(struct sk_buff *to, struct sk_buff *from, bool *fragstolen,
		      int *delta_truesize)
{
	int i, delta, len = from->len;

	*fragstolen = false;
	if (skb_cloned(to))
		return false;

	if (len <= skb_tailroom(to)) {
		if (len)
			BUG_ON(skb_copy_bits(from, 0, skb_put(to, len), len));
		*delta_truesize = 0;
		return true;
	}

	if (skb_has_frag_list(to) || skb_has_frag_list(from))
		return false;

	if (skb_headlen(from) != 0) {
		struct page *page;
		unsigned int offset;

		if (skb_shinfo(to)->nr_frags + skb_shinfo(from)->nr_frags >= SKB_FRAGS_MAX)
			return false;
		if (skb_head_is_locked(from))
			return false;
		delta = from->truesize - SKB_DATA_ALIGN(sizeof(struct sk_buff));
		page = virt_to_head_page(from->head);
		offset = from->data - (unsigned char *)page_address(page);
		skb_fill_page_desc(to, skb_shinfo(to)->nr_frags, page, offset, skb_headlen(from));
		*fragstolen = true;
	} else {
		if (skb_shinfo(to)->nr_frags + skb_shinfo(from)->nr_frags > SKB_FRAGS_MAX)
			return false;
		delta = from->truesize - SKB_TRUESIZE(skb_end_offset(from));
	}

	WARN_ON_ONCE(delta < len);

	memcpy(skb_shinfo(to)->frags + skb_shinfo(to)->nr_frags, skb_shinfo(from)->frags,
	       skb_shinfo(from)->nr_frags * sizeof(skb_frag_t));
	skb_shinfo(to)->nr_frags += skb_shinfo(from)->nr_frags;

	if (!skb_cloned(from))
		skb_shinfo(from)->nr_frags = 0;
	else
		/* The references stay with from's other heads. */
		for (i = 0; i < skb_shinfo(from)->nr_frags; i++)
			skb_frag_ref(from, i);

	to->truesize += delta;
	to->len += len;
	to->data_len += len;
	*delta_truesize = delta;
	return true;
}
EXPORT_SYMBOL(skb_try_coalesce);

static void skb_carve_finish(struct sk_buff *skb, u8 *data, int size)
{
	skb->head = data;
	skb->head_frag = 0;
	skb->data = data;
	skb->end = size;
	skb->cloned = 0;
	skb->hdr_len = 0;
	skb->nohdr = 0;
	skb_shinfo(skb)->dataref.set(1);
}

/* Carves off the first off bytes, which lie in the linear part. */
static int pskb_carve_inside_header(struct sk_buff *skb, const u32 off, gfp_t gfp)
{
	u32 new_hlen = skb_headlen(skb) - off;
	int size;
	u8 *data = skb_alloc_private_area(skb, skb_end_offset(skb), gfp, &size);

	if (!data)
		return -ENOMEM;
	memcpy(data, skb->data + off, new_hlen);
	if (skb_leave_area(skb, gfp)) {
		kfree(data);
		return -ENOMEM;
	}
	skb->len -= off;
	skb_carve_finish(skb, data, size);
	skb->tail = new_hlen;
	skb_headers_offset_update(skb, 0);
	return 0;
}

/* Carves off the first off bytes, which reach past the linear part. */
static int pskb_carve_inside_nonlinear(struct sk_buff *skb, const u32 off, int pos, gfp_t gfp)
{
	int i, k = 0, size;
	struct skb_shared_info *shinfo;
	u8 *data = skb_alloc_private_area(skb, skb_end_offset(skb), gfp, &size);

	if (!data)
		return -ENOMEM;
	if (skb_orphan_frags(skb, gfp)) {
		kfree(data);
		return -ENOMEM;
	}
	shinfo = (struct skb_shared_info *)(data + size);
	for (i = 0; i < skb_shinfo(skb)->nr_frags; i++) {
		int fsize = skb_frag_size(&skb_shinfo(skb)->frags[i]);

		if (pos + fsize > (int)off) {
			shinfo->frags[k] = skb_shinfo(skb)->frags[i];
			if (pos < (int)off) {
				/* The straddling fragment, always the first kept. */
				shinfo->frags[0].page_offset += off - pos;
				skb_frag_size_sub(&shinfo->frags[0], off - pos);
			}
			get_page(skb_frag_page(&skb_shinfo(skb)->frags[i]));
			k++;
		}
		pos += fsize;
	}
	shinfo->nr_frags = k;
	if (skb_has_frag_list(skb)) {
		struct sk_buff *list;

		skb_walk_frags(skb, list)
			skb_get(list);
	}

	/* The split lies in the frag list. */
	if (k == 0 && shinfo->frag_list)
		skb_fraglist_eat(&shinfo->frag_list, off - pos, true, gfp);

	skb_release_data(skb);
	skb_carve_finish(skb, data, size);
	skb->tail = 0;
	skb->len -= off;
	skb->data_len = skb->len;
	return 0;
}

int pskb_carve(struct sk_buff *skb, const u32 len, gfp_t gfp)
{
	int headlen = skb_headlen(skb);

	if (len < (u32)headlen)
		return pskb_carve_inside_header(skb, len, gfp);
	return pskb_carve_inside_nonlinear(skb, len, headlen, gfp);
}

struct sk_buff *pskb_extract(struct sk_buff *skb, int off, int to_copy, gfp_t gfp)
{
	struct sk_buff *clone = skb_clone(skb, gfp);

	if (!clone)
		return nullptr;
	if (pskb_carve(clone, off, gfp) < 0 || pskb_trim(clone, to_copy)) {
		kfree_skb(clone);
		return nullptr;
	}
	return clone;
}
EXPORT_SYMBOL(pskb_extract);

int skb_zerocopy_headlen(const struct sk_buff *from)
{
	int hlen = 0;

	if (!from->head_frag || skb_headlen(from) < 64 ||
	    skb_shinfo(from)->nr_frags >= SKB_FRAGS_MAX)
		hlen = skb_headlen(from);
	if (skb_has_frag_list(from))
		hlen = from->len;
	return hlen;
}
EXPORT_SYMBOL(skb_zerocopy_headlen);

int skb_zerocopy(struct sk_buff *to, struct sk_buff *from, int len, int hlen)
{
	int i, j = 0, plen = 0, ret;
	struct page *page;
	unsigned int offset;

	BUG_ON(!from->head_frag && !hlen);

	/* Fits in the linear part: a plain copy. */
	if (len <= skb_tailroom(to))
		return skb_copy_bits(from, 0, skb_put(to, len), len);

	if (hlen) {
		ret = skb_copy_bits(from, 0, skb_put(to, hlen), hlen);
		if (unlikely(ret))
			return ret;
		len -= hlen;
	} else {
		plen = min_t(int, skb_headlen(from), len);
		if (plen) {
			page = virt_to_head_page(from->head);
			offset = from->data - (unsigned char *)page_address(page);
			skb_fill_page_desc(to, 0, page, offset, plen);
			get_page(page);
			j = 1;
			len -= plen;
		}
	}

	to->truesize += len + plen;
	to->len += len + plen;
	to->data_len += len + plen;

	if (unlikely(skb_orphan_frags(from, GFP_ATOMIC))) {
		skb_tx_error(from);
		return -ENOMEM;
	}

	for (i = 0; i < skb_shinfo(from)->nr_frags; i++) {
		if (!len)
			break;
		skb_shinfo(to)->frags[j] = skb_shinfo(from)->frags[i];
		skb_shinfo(to)->frags[j].size = min_t(int, skb_shinfo(to)->frags[j].size, len);
		len -= skb_shinfo(to)->frags[j].size;
		skb_frag_ref(to, j);
		j++;
	}
	skb_shinfo(to)->nr_frags = j;
	return 0;
}
EXPORT_SYMBOL(skb_zerocopy);

int skb_append_pagefrags(struct sk_buff *skb, struct page *page, int offset, size_t size)
{
	int i = skb_shinfo(skb)->nr_frags;

	if (skb_can_coalesce(skb, i, page, offset)) {
		skb_frag_size_add(&skb_shinfo(skb)->frags[i - 1], size);
	} else if (i < SKB_FRAGS_MAX) {
		get_page(page);
		skb_fill_page_desc(skb, i, page, offset, size);
	} else {
		return -EMSGSIZE;
	}
	return 0;
}
EXPORT_SYMBOL(skb_append_pagefrags);

int skb_cow_data(struct sk_buff *skb, int tailbits, struct sk_buff **trailer)
{
	int copyflag, elt;
	struct sk_buff *skb1, **skb_p;

	/* Everything in fragments (or shared) comes into the linear part. */
	if ((skb_cloned(skb) || skb_shinfo(skb)->nr_frags) &&
	    !__pskb_pull_tail(skb, skb_pagelen(skb) - skb_headlen(skb)))
		return -ENOMEM;

	if (!skb_has_frag_list(skb)) {
		if (skb_tailroom(skb) < tailbits &&
		    pskb_expand_head(skb, 0, tailbits - skb_tailroom(skb) + 128, GFP_ATOMIC))
			return -ENOMEM;
		*trailer = skb;
		return 1;
	}

	/* Copy every list buffer from the first shared one on. */
	elt = 1;
	skb_p = &skb_shinfo(skb)->frag_list;
	copyflag = 0;

	while ((skb1 = *skb_p) != nullptr) {
		int ntail = 0;

		if (skb_shared(skb1))
			copyflag = 1;
		/* The last buffer takes the trailer. */
		if (tailbits && !skb1->next &&
		    (skb_shinfo(skb1)->nr_frags || skb_has_frag_list(skb1) ||
		     skb_tailroom(skb1) < tailbits))
			ntail = tailbits + 128;

		if (copyflag || skb_cloned(skb1) || ntail || skb_shinfo(skb1)->nr_frags ||
		    skb_has_frag_list(skb1)) {
			struct sk_buff *skb2;

			if (ntail == 0)
				skb2 = skb_copy(skb1, GFP_ATOMIC);
			else
				skb2 = skb_copy_expand(skb1, skb_headroom(skb1), ntail, GFP_ATOMIC);
			if (unlikely(skb2 == nullptr))
				return -ENOMEM;
			if (skb1->sk)
				skb_set_owner_w(skb2, skb1->sk);
			skb2->next = skb1->next;
			*skb_p = skb2;
			kfree_skb(skb1);
			skb1 = skb2;
		}
		elt++;
		*trailer = skb1;
		skb_p = &skb1->next;
	}
	return elt;
}
EXPORT_SYMBOL(skb_cow_data);

KOVRA_END_DECLS
