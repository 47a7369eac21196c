/* libFuzzer target for the partial-checksum set-up: an arbitrary IPv4 or
 * IPv6 packet from the fuzzer, its first bytes linear and the rest spread
 * over page fragments, set up with and without the pseudo-header sum.  On
 * success the checksum position must lie inside the linear part; the
 * packet's bytes outside the checksum field must not change.
 * AddressSanitizer catches any access outside the buffer. */
#include <vector>
#include <skb_env.h>
#include <pools_pages.h>
#include <kovra/skbuff.h>
#include <kovra/mm.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

using namespace kovra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;

	if (!ready) {
		skb_host_reset();
		ready = true;
	}
	if (size < 3)
		return 0;
	bool ipv6 = data[0] & 1, recalculate = data[0] & 2;
	unsigned int linear = data[1], frag_size = 1 + data[2] % 200;
	data += 3;
	size -= 3;
	if (linear > size)
		linear = size;

	struct sk_buff *skb = alloc_skb(linear, GFP_KERNEL);
	memcpy(skb_put(skb, linear), data, linear);
	for (size_t off = linear, i = 0; off < size && i < SKB_FRAGS_MAX; i++) {
		size_t n = size - off < frag_size ? size - off : frag_size;
		struct page *page = alloc_page(GFP_KERNEL);

		/* The end of the page: a read past the fragment leaves it. */
		memcpy((u8 *)page_address(page) + 4096 - n, data + off, n);
		skb_add_rx_frag(skb, i, page, 4096 - n, n, 4096);
		off += n;
	}
	skb->protocol = __builtin_bswap16(ipv6 ? 0x86DD : 0x0800);

	std::vector<u8> before(skb->len);
	if (skb_copy_bits(skb, 0, before.data(), skb->len))
		abort();
	int err = skb_checksum_setup(skb, recalculate);
	std::vector<u8> after(skb->len);
	if (skb_copy_bits(skb, 0, after.data(), skb->len))
		abort();
	if (after.size() != before.size())
		abort();
	if (!err) {
		int start = skb_checksum_start_offset(skb);
		int field = start + skb->csum_offset;

		if (skb->ip_summed != CHECKSUM_PARTIAL || start < 0 ||
		    field + 2 > (int)skb_headlen(skb))
			abort();
		for (int i = 0; i < (int)after.size(); i++)
			if ((i < field || i > field + 1) && after[i] != before[i])
				abort();
	} else if (err != -EPROTO && err != -ENOMEM) {
		abort();
	} else if (after != before) {
		abort();
	}
	kfree_skb(skb);
	return 0;
}
