/* Trace events of packet buffers: a drop with the freeing location, and
 * a normal consumption. */
#ifndef KOVRA_TRACE_SKB_H
#define KOVRA_TRACE_SKB_H

#include <kovra/types.h>

struct sk_buff;

KOVRA_BEGIN_DECLS
void trace_kfree_skb(struct sk_buff *skb, void *location);
void trace_consume_skb(struct sk_buff *skb);
/* A datagram copied to a user buffer. */
void trace_skb_copy_datagram_iovec(const struct sk_buff *skb, int len);
KOVRA_END_DECLS

#endif
