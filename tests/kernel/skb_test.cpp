/* Self-test of packet buffers in the image: sizes from the real slab
 * classes and page-fragment caches, fast-clone pairs, clones of buffers
 * with real page fragments made private by a head reallocation,
 * checksums over fragments, the checksum set-up of a TCP packet, queues,
 * and the network utilities. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/skbuff.h>
#include <kovra/checksum.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/net_utils.h>
#include <kovra/secure_seq.h>
#include <kovra/ptp_classify.h>

KOVRA_BEGIN_DECLS

KSELFTEST(skb_allocation_sizes)
{
	struct sk_buff *skb = alloc_skb(0, GFP_KERNEL);
	int err = 0;

	KT_EXPECT(skb);
	if (!skb)
		return;
	KT_EXPECT_EQ(skb_tailroom(skb), (int)ksize(skb->head) - 320);
	KT_EXPECT_EQ((unsigned long)skb_shinfo(skb) % 64, 0UL);
	KT_EXPECT_EQ(skb->truesize, (unsigned int)ksize(skb->head) + 256);
	kfree_skb(skb);

	skb = __netdev_alloc_skb(nullptr, 3712, GFP_ATOMIC);
	KT_EXPECT(skb && skb->head_frag && skb_end_offset(skb) == 3776 && skb_headroom(skb) == 64);
	kfree_skb(skb);
	skb = __netdev_alloc_skb(nullptr, 3713, GFP_ATOMIC);
	KT_EXPECT(skb && !skb->head_frag && skb_headroom(skb) == 64);
	kfree_skb(skb);

	skb = alloc_skb_with_frags(128, 69632, 3, &err, GFP_KERNEL);
	KT_EXPECT(skb);
	if (skb) {
		unsigned int total = 0;

		for (int i = 0; i < skb_shinfo(skb)->nr_frags; i++)
			total += skb_shinfo(skb)->frags[i].size;
		KT_EXPECT_EQ(total, 69632u);
		kfree_skb(skb);
	}
	KT_EXPECT(!alloc_skb_with_frags(128, 69633, 3, &err, GFP_KERNEL));
	KT_EXPECT_EQ(err, -EMSGSIZE);
}

KSELFTEST(skb_fast_clone_pairs)
{
	for (int order = 0; order < 2; order++) {
		struct sk_buff *skb = alloc_skb_fclone(200, GFP_KERNEL);

		KT_EXPECT(skb);
		if (!skb)
			return;
		struct sk_buff_fclones *pair = container_of(skb, struct sk_buff_fclones, skb1);
		memcpy(skb_put(skb, 4), "tcp!", 4);
		struct sk_buff *c = skb_clone(skb, GFP_KERNEL);
		KT_EXPECT(c == &pair->skb2);
		struct sk_buff *c2 = skb_clone(skb, GFP_KERNEL);
		KT_EXPECT(c2 && c2->fclone == SKB_FCLONE_UNAVAILABLE);
		KT_EXPECT_EQ(skb_shinfo(skb)->dataref.read(), 3);
		kfree_skb(c2);
		if (order) {
			kfree_skb(c);
			KT_EXPECT_EQ(pair->fclone_ref.read(), 1);
			kfree_skb(skb);
		} else {
			kfree_skb(skb);
			KT_EXPECT_EQ(pair->fclone_ref.read(), 1);
			KT_EXPECT(!memcmp(c->data, "tcp!", 4));
			kfree_skb(c);
		}
	}
}

/* A buffer with 100 linear bytes and three fragments at odd offsets in
 * pages of their own; its bytes flat in *flat (kmalloc'd). */
static struct sk_buff *kt_skb_fragmented(u8 **flat)
{
	static const unsigned int offs[3] = { 1, 1000, 4000 }, sizes[3] = { 333, 77, 96 };
	struct sk_buff *skb = alloc_skb(164, GFP_KERNEL);
	unsigned int n = 0;
	u8 v = 3;

	*flat = (u8 *)kmalloc(100 + 333 + 77 + 96, GFP_KERNEL);
	if (!skb || !*flat) {
		kfree_skb(skb);
		kfree(*flat);
		return nullptr;
	}
	skb_reserve(skb, 64);
	u8 *p = (u8 *)skb_put(skb, 100);
	for (int i = 0; i < 100; i++, v = v * 13 + 7)
		(*flat)[n++] = p[i] = v;
	for (int f = 0; f < 3; f++) {
		struct page *page = alloc_page(GFP_KERNEL);

		if (!page)
			break;
		u8 *q = (u8 *)page_address(page) + offs[f];
		for (unsigned int i = 0; i < sizes[f]; i++, v = v * 13 + 7)
			(*flat)[n++] = q[i] = v;
		skb_add_rx_frag(skb, f, page, offs[f], sizes[f], PAGE_SIZE);
	}
	return skb;
}

KSELFTEST(skb_clone_expand_and_checksum_fragments)
{
	u8 *flat, *out;
	struct sk_buff *skb = kt_skb_fragmented(&flat);

	KT_EXPECT(skb);
	if (!skb)
		return;
	out = (u8 *)kmalloc(skb->len, GFP_KERNEL);
	KT_EXPECT(out && skb->len == 606);

	/* Odd offsets: each piece's sum is rotated into place. */
	for (int off = 0; off < 300; off += 37) {
		int len = skb->len - off - 11;

		KT_EXPECT_EQ(csum_fold(skb_checksum(skb, off, len, 0)),
			     csum_fold(csum_partial(flat + off, len, 0)));
	}

	struct sk_buff *c = skb_clone(skb, GFP_KERNEL);
	KT_EXPECT(c && skb_cloned(skb) && skb_cloned(c));
	KT_EXPECT_EQ(pskb_expand_head(c, 32, 0, GFP_KERNEL), 0);
	KT_EXPECT(!skb_cloned(skb) && !skb_cloned(c));
	KT_EXPECT_EQ(skb_headroom(c), 96u);
	KT_EXPECT(skb_tail_pointer(c) == c->data + 100);
	c->data[0] ^= 0xff;
	KT_EXPECT_EQ(skb->data[0], flat[0]);

	/* The original gives up its data; the clone's references hold it. */
	kfree_skb(skb);
	c->data[0] ^= 0xff;
	KT_EXPECT_EQ(skb_copy_bits(c, 0, out, c->len), 0);
	KT_EXPECT(!memcmp(out, flat, c->len));
	KT_EXPECT(pskb_may_pull(c, 100 + 333));
	KT_EXPECT_EQ(skb_shinfo(c)->nr_frags, 2);
	KT_EXPECT_EQ(skb_linearize(c), 0);
	KT_EXPECT(!memcmp(c->data, flat, 606));
	kfree_skb(c);
	kfree(out);
	kfree(flat);
}

KSELFTEST(skb_checksum_setup_of_a_tcp_packet)
{
	static const u8 ip[20] = { 0x45, 0, 0, 60, 0, 0, 0x40, 0, 64, 6, 0, 0,
				   10, 0, 0, 1, 10, 0, 0, 2 };
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);

	KT_EXPECT(skb);
	if (!skb)
		return;
	u8 *p = (u8 *)skb_put(skb, 60);
	memcpy(p, ip, 20);
	for (int i = 20; i < 60; i++)
		p[i] = (u8)i;
	p[20 + 12] = 5 << 4;
	skb->protocol = __builtin_bswap16(0x0800);
	KT_EXPECT_EQ(skb_checksum_setup(skb, true), 0);
	KT_EXPECT_EQ(skb->ip_summed, CHECKSUM_PARTIAL);
	KT_EXPECT_EQ(skb_checksum_start_offset(skb), 20);

	/* Completing the checksum gives a segment that verifies. */
	u8 out[60];
	__be32 sa, da;
	skb_copy_and_csum_dev(skb, out);
	memcpy(&sa, out + 12, 4);
	memcpy(&da, out + 16, 4);
	KT_EXPECT_EQ(csum_tcpudp_magic(sa, da, 40, 6, csum_partial(out + 20, 40, 0)), 0);

	/* A fragment is refused and left alone. */
	skb->ip_summed = CHECKSUM_NONE;
	skb->data[6] = 0x20;
	KT_EXPECT_EQ(skb_checksum_setup(skb, false), -EPROTO);
	KT_EXPECT_EQ(skb->ip_summed, CHECKSUM_NONE);
	kfree_skb(skb);
}

KSELFTEST(skb_queues)
{
	struct sk_buff_head q;
	struct sk_buff *a = alloc_skb(0, GFP_KERNEL), *b = alloc_skb(0, GFP_KERNEL);

	KT_EXPECT(a && b);
	if (!a || !b) {
		kfree_skb(a);
		kfree_skb(b);
		return;
	}
	skb_queue_head_init(&q);
	skb_queue_tail(&q, a);
	skb_queue_head(&q, b);
	KT_EXPECT_EQ(skb_queue_len(&q), 2u);
	KT_EXPECT(skb_dequeue(&q) == b);
	consume_skb(b);
	skb_queue_purge(&q);
	KT_EXPECT(skb_queue_empty(&q) && !skb_dequeue_tail(&q));
}

KSELFTEST(net_utils_addresses_and_sequence_numbers)
{
	u8 a4[4], a6[16];
	static const u8 mapped[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4 };

	KT_EXPECT_EQ(in4_pton("192.168.1.1", -1, a4, -1, nullptr), 1);
	KT_EXPECT(a4[0] == 192 && a4[3] == 1);
	KT_EXPECT_EQ(in4_pton("1..2.3", -1, a4, -1, nullptr), 0);
	KT_EXPECT_EQ(in6_pton("::ffff:1.2.3.4", -1, a6, -1, nullptr), 1);
	KT_EXPECT(!memcmp(a6, mapped, 16));
	KT_EXPECT_EQ(in6_pton("1::2::3", -1, a6, -1, nullptr), 0);

	/* The same tuple is stable apart from the clock; another differs. */
	u32 p1 = secure_ipv4_port_ephemeral(1, 2, 3);
	KT_EXPECT_EQ(secure_ipv4_port_ephemeral(1, 2, 3), p1);
	KT_EXPECT(secure_ipv4_port_ephemeral(1, 2, 4) != p1);
	KT_EXPECT(secure_tcp_sequence_number(1, 2, 3, 4) != secure_tcp_sequence_number(1, 2, 3, 5));

	/* No filter program runs yet: nothing is classified. */
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	if (skb) {
		memset(skb_put(skb, 64), 0, 64);
		KT_EXPECT_EQ(ptp_classify_raw(skb), (unsigned int)PTP_CLASS_NONE);
		kfree_skb(skb);
	}
}

KOVRA_END_DECLS
