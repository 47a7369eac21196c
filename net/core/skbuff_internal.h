/* Helpers shared by the packet-buffer units: walking the pieces of a
 * byte range, and moving a buffer to a new private data area. */
#ifndef NET_CORE_SKBUFF_INTERNAL_H
#define NET_CORE_SKBUFF_INTERNAL_H

#include <kovra/skbuff.h>
#include <kovra/bug.h>

KOVRA_BEGIN_DECLS
/* A new data area for skb with at least size usable bytes (rounded up to
 * 64), skb's shared information up to its used slots copied to its end;
 * null on failure.  *usable gets its real usable size. */
u8 *skb_alloc_private_area(struct sk_buff *skb, unsigned int size, gfp_t gfp, int *usable);
/* Gives up skb's old area for a new one that copied its shared
 * information: an area still shared with other heads first gets the new
 * one its own fragment and frag-list references.  0, or -ENOMEM with
 * skb unchanged. */
int skb_leave_area(struct sk_buff *skb, gfp_t gfp);

extern "C++" {

/* Visits the pieces of [offset, offset + len) in order: lin(ptr, n, pos)
 * for the linear part (offset may reach into the headroom), frag(ptr, n,
 * pos) for each fragment, list(buffer, offset, n, pos) for each frag-list
 * buffer, pos counting the bytes visited before.  A callback returning
 * false stops the walk.  Returns the bytes not visited: 0 when all were. */
template <typename Lin, typename Frag, typename List>
static inline int skb_walk_pieces(const struct sk_buff *skb, int offset, int len, Lin lin,
				  Frag frag, List list)
{
	int start = skb_headlen(skb), pos = 0, copy;
	struct sk_buff *frag_iter;

	if ((copy = start - offset) > 0) {
		if (copy > len)
			copy = len;
		if (!lin(skb->data + offset, copy, pos))
			return len;
		if ((len -= copy) == 0)
			return 0;
		offset += copy;
		pos += copy;
	}

	for (int i = 0; i < skb_shinfo(skb)->nr_frags; i++) {
		const skb_frag_t *f = &skb_shinfo(skb)->frags[i];
		int end;

		WARN_ON(start > offset + len);
		end = start + skb_frag_size(f);
		if ((copy = end - offset) > 0) {
			if (copy > len)
				copy = len;
			if (!frag((u8 *)skb_frag_address(f) + (offset - start), copy, pos))
				return len;
			if ((len -= copy) == 0)
				return 0;
			offset += copy;
			pos += copy;
		}
		start = end;
	}

	skb_walk_frags(skb, frag_iter) {
		int end;

		WARN_ON(start > offset + len);
		end = start + frag_iter->len;
		if ((copy = end - offset) > 0) {
			if (copy > len)
				copy = len;
			if (!list(frag_iter, offset - start, copy, pos))
				return len;
			if ((len -= copy) == 0)
				return 0;
			offset += copy;
			pos += copy;
		}
		start = end;
	}
	return len;
}
} /* extern "C++" */
KOVRA_END_DECLS

#endif
