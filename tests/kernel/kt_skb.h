/* Self-test builders of socket buffers. */
#ifndef KOVRA_TESTS_KT_SKB_H
#define KOVRA_TESTS_KT_SKB_H

#include <kovra/types.h>

struct sk_buff;

KOVRA_BEGIN_DECLS
/* Appends len bytes of paged data to skb, a fresh page per 4096 bytes,
 * each page filled with its fragment's index so that a test can tell
 * where a byte came from.  False when a page cannot be had; skb, with
 * what was added so far, stays the caller's to free. */
bool kt_skb_add_page_frags(struct sk_buff *skb, unsigned int len);
KOVRA_END_DECLS

#endif
