/* Self-test builders of socket buffers (see kt_skb.h). */
#include "kt_skb.h"
#include <kovra/skbuff.h>
#include <kovra/mm.h>
#include <kovra/gfp.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

bool kt_skb_add_page_frags(struct sk_buff *skb, unsigned int len)
{
	int i = 0;

	while (len) {
		struct page *page = alloc_page(GFP_KERNEL);
		unsigned int n = len < 4096 ? len : 4096;

		if (!page)
			return false;
		memset(page_address(page), (u8)i, 4096);
		skb_add_rx_frag(skb, i++, page, 0, (int)n, 4096);
		len -= n;
	}
	return true;
}

KOVRA_END_DECLS
