/* Packet buffers: the linear data area and its tail, as the code that
 * builds messages into them sees it. */
#ifndef KOVRA_SKBUFF_H
#define KOVRA_SKBUFF_H

#include <kovra/types.h>

struct sk_buff {
	unsigned int len;	/* bytes of data, linear and paged */
	unsigned int data_len;	/* bytes in pages */
	unsigned char *head;	/* start of the buffer */
	unsigned char *data;	/* start of the data */
	unsigned int tail;	/* end of the linear data, from head */
	unsigned int end;	/* end of the buffer, from head */
	char cb[48];		/* the owning protocol's control block */
};

KOVRA_BEGIN_DECLS
static inline unsigned char *skb_tail_pointer(const struct sk_buff *skb)
{
	return skb->head + skb->tail;
}
static inline bool skb_is_nonlinear(const struct sk_buff *skb)
{
	return skb->data_len;
}
/* Room after the data; none once data lives in pages. */
static inline int skb_tailroom(const struct sk_buff *skb)
{
	return skb_is_nonlinear(skb) ? 0 : (int)(skb->end - skb->tail);
}

/* A buffer with `size` bytes of linear room; null on failure. */
struct sk_buff *__alloc_skb(unsigned int size, gfp_t priority, int flags, int node);
/* Extends the data at the tail by len bytes (the caller checked the
 * room) and returns where they start. */
void *skb_put(struct sk_buff *skb, unsigned int len);
/* Frees a buffer (null is ignored). */
void kfree_skb(struct sk_buff *skb);
KOVRA_END_DECLS

#endif
