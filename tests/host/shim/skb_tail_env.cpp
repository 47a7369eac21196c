/* Host stand-ins for tests that build their packet buffers by hand and
 * only extend them at the tail (netlink messages), and that link the
 * socket layer's placeholders: the buffer start-up never runs there. */
#include <kovra/skbuff.h>
#include <kovra/ptp_classify.h>
#include <stdlib.h>

namespace kovra {

void *skb_put(struct sk_buff *skb, unsigned int len)
{
	void *tmp = skb_tail_pointer(skb);

	if (skb_is_nonlinear(skb) || len > skb->end - skb->tail)
		::abort();
	skb->tail += len;
	skb->len += len;
	return tmp;
}

void skb_init(void) { ::abort(); }
void ptp_classifier_init(void) { ::abort(); }

} // namespace kovra
