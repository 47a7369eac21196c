/* libFuzzer target for the flow dissector: an arbitrary frame from the
 * fuzzer, walked as a bare header buffer and as a packet buffer whose
 * first bytes are linear and the rest in page fragments, with every
 * flag combination the fuzzer picks.  The walk must stay inside the data
 * (AddressSanitizer), report a transport offset within it on failure,
 * and hash without fault.  The Ethernet header-length estimate walks the
 * bare frame too and must not count past its end. */
#include <skb_env.h>
#include <pools_pages.h>
#include <kovra/skbuff.h>
#include <kovra/flow_dissector.h>
#include <kovra/etherdevice.h>
#include <kovra/mm.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace kovra {
/* Device allocation and the sysfs address format are not linked here. */
struct net_device *alloc_netdev_mqs(int sizeof_priv, const char *name,
				    unsigned char name_assign_type,
				    void (*setup)(struct net_device *), unsigned int txqs,
				    unsigned int rxqs)
{
	return nullptr;
}

int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	return 0;
}
}

using namespace kovra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;

	if (!ready) {
		skb_host_reset();
		init_default_flow_dissectors();
		ready = true;
	}
	if (size < 5)
		return 0;
	__be16 proto = (__be16)(data[0] | data[1] << 8);
	unsigned int flags = data[2] & 15, linear = data[3], frag_size = 1 + data[4] % 64;
	data += 5;
	size -= 5;
	if (linear > size)
		linear = size;

	/* A bare copy exactly as long as the frame. */
	u8 *bare = (u8 *)malloc(size ? size : 1);
	::memcpy(bare, data, size);
	struct flow_keys k;
	::memset(&k, 0, sizeof(k));
	if (!__skb_flow_dissect(nullptr, &flow_keys_dissector, &k, bare, proto, 0, (int)size,
				flags) && k.control.thoff > size)
		abort();
	flow_hash_from_keys(&k);
	if (eth_get_headlen(bare, (unsigned int)size) > size)
		abort();
	free(bare);

	struct sk_buff *skb = alloc_skb(linear, GFP_KERNEL);
	::memcpy(skb_put(skb, linear), data, linear);
	for (size_t off = linear, i = 0; off < size && i < SKB_FRAGS_MAX; i++) {
		size_t n = size - off < frag_size ? size - off : frag_size;
		struct page *page = alloc_page(GFP_KERNEL);

		::memcpy((u8 *)page_address(page) + 4096 - n, data + off, n);
		skb_add_rx_frag(skb, i, page, 4096 - n, n, 4096);
		off += n;
	}
	skb_reset_network_header(skb);
	skb_reset_mac_header(skb);
	skb->protocol = proto;
	::memset(&k, 0, sizeof(k));
	if (!skb_flow_dissect_flow_keys(skb, &k, flags) && k.control.thoff > skb->len)
		abort();
	skb_get_hash(skb);
	__skb_get_hash_symmetric(skb);
	skb_get_poff(skb);
	kfree_skb(skb);
	return 0;
}
