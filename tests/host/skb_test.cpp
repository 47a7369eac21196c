/* Packet buffers: the sizes the allocators hand out, the release of
 * shared heads, data areas and fast-clone pairs in every order, the data
 * boundaries, queues, and the clones, copies and head reallocations that
 * make data private. */
#include "skb_fixture.h"
#include <kovra/netdevice.h>
#include <kovra/errno.h>

using namespace kovra;

namespace {

TEST_F(SkbTest, EmptyAllocationTurnsTheSizeClassSlackIntoTailroom)
{
	struct sk_buff *skb = alloc_skb(0, GFP_KERNEL);

	ASSERT_TRUE(skb);
	/* 320 bytes land in the 512-byte class. */
	EXPECT_EQ(skb_tailroom(skb), 192);
	EXPECT_EQ(skb_headroom(skb), 0u);
	EXPECT_EQ(skb_end_offset(skb), 192u);
	EXPECT_EQ((unsigned long)skb_shinfo(skb) % 64, 0u);
	EXPECT_EQ(skb->truesize, 512u + 256u);
	EXPECT_EQ(skb->users.read(), 1);
	EXPECT_EQ(skb_shinfo(skb)->dataref.read(), 1);
	EXPECT_EQ(skb->mac_header, 0xffff);
	EXPECT_EQ(skb->transport_header, 0xffff);
	kfree_skb(skb);
	expect_all_freed();
}

TEST_F(SkbTest, ReceiveAllocationTakesAPageFragmentUpToAPage)
{
	struct net_device dev = { "eth7" };
	long kmalloc_before = skb_host.kmalloc_live;
	struct sk_buff *skb = __netdev_alloc_skb(&dev, 3712, GFP_ATOMIC);

	ASSERT_TRUE(skb);
	EXPECT_TRUE(skb->head_frag);
	EXPECT_EQ(skb_headroom(skb), 64u);
	EXPECT_EQ(skb_end_offset(skb), 4096u - 320u);
	EXPECT_EQ(skb->truesize, 4096u + 256u);
	EXPECT_EQ(skb->dev, &dev);
	EXPECT_EQ(skb_host.kmalloc_live, kmalloc_before);
	kfree_skb(skb);

	skb = __netdev_alloc_skb(&dev, 3713, GFP_ATOMIC);
	ASSERT_TRUE(skb);
	EXPECT_FALSE(skb->head_frag);
	EXPECT_EQ(skb_host.kmalloc_live, kmalloc_before + 1);
	EXPECT_EQ(skb_headroom(skb), 64u);
	kfree_skb(skb);

	/* A request that may sleep never takes the fragment cache. */
	skb = __netdev_alloc_skb(&dev, 100, GFP_KERNEL);
	ASSERT_TRUE(skb);
	EXPECT_FALSE(skb->head_frag);
	kfree_skb(skb);
	EXPECT_EQ(skb_host.kmalloc_live, kmalloc_before);
	EXPECT_EQ(skb_host.cache_live, cache_base);
}

TEST_F(SkbTest, FragmentedAllocationStopsAtSeventeenPages)
{
	int err = 0;
	struct sk_buff *skb = alloc_skb_with_frags(100, 69632, 0, &err, GFP_KERNEL);

	ASSERT_TRUE(skb);
	EXPECT_EQ(skb_shinfo(skb)->nr_frags, 17);
	EXPECT_EQ(skb_shinfo(skb)->frags[16].size, 4096u);
	EXPECT_EQ(skb->truesize, 512u + 256u + 17u * 4096u);
	kfree_skb(skb);

	EXPECT_FALSE(alloc_skb_with_frags(100, 69633, 0, &err, GFP_KERNEL));
	EXPECT_EQ(err, -EMSGSIZE);

	/* The largest order that the remaining pages fill. */
	skb = alloc_skb_with_frags(0, 5 * 4096 + 1, 2, &err, GFP_KERNEL);
	ASSERT_TRUE(skb);
	EXPECT_EQ(skb_shinfo(skb)->nr_frags, 2);
	EXPECT_EQ(skb_shinfo(skb)->frags[0].size, 4u * 4096u);
	EXPECT_EQ(skb_shinfo(skb)->frags[1].size, 4097u);
	kfree_skb(skb);

	/* Once a high order fails, single pages only. */
	fake_pages.fail_orders = 1UL << 2;
	skb = alloc_skb_with_frags(0, 5 * 4096 + 1, 2, &err, GFP_KERNEL);
	ASSERT_TRUE(skb);
	EXPECT_EQ(skb_shinfo(skb)->nr_frags, 6);
	EXPECT_EQ(skb_shinfo(skb)->frags[5].size, 1u);
	kfree_skb(skb);

	fake_pages.fail_orders = 1;
	EXPECT_FALSE(alloc_skb_with_frags(0, 4096, 0, &err, GFP_KERNEL));
	EXPECT_EQ(err, -ENOBUFS);
	fake_pages.fail_orders = 0;
	expect_all_freed();
}

/* Releases the pair's two heads in the given order. */
class SkbFcloneOrder : public SkbTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SkbFcloneOrder, PairIsFreedWithItsLastHead)
{
	struct sk_buff *skb = alloc_skb_fclone(100, GFP_KERNEL);
	struct sk_buff_fclones *pair = container_of(skb, struct sk_buff_fclones, skb1);

	ASSERT_TRUE(skb);
	memcpy(skb_put(skb, 5), "hello", 5);
	struct sk_buff *c = skb_clone(skb, GFP_ATOMIC);
	ASSERT_EQ(c, &pair->skb2);
	EXPECT_EQ(pair->fclone_ref.read(), 2);
	EXPECT_EQ(c->fclone, SKB_FCLONE_CLONE);
	EXPECT_TRUE(skb_cloned(skb) && skb_cloned(c));
	EXPECT_EQ(memcmp(c->data, "hello", 5), 0);

	/* The pair's clone is taken: the next one is a plain head. */
	struct sk_buff *c2 = skb_clone(skb, GFP_ATOMIC);
	ASSERT_TRUE(c2);
	EXPECT_EQ(c2->fclone, SKB_FCLONE_UNAVAILABLE);
	kfree_skb(c2);

	long live = skb_host.cache_live;
	if (GetParam()) {
		kfree_skb(skb);
		EXPECT_EQ(skb_host.cache_live, live);
		EXPECT_EQ(memcmp(c->data, "hello", 5), 0);
		kfree_skb(c);
	} else {
		kfree_skb(c);
		EXPECT_EQ(skb_host.cache_live, live);
		kfree_skb(skb);
	}
	expect_all_freed();
}
INSTANTIATE_TEST_SUITE_P(BothOrders, SkbFcloneOrder, ::testing::Bool());

TEST_F(SkbTest, AloneFirstOfPairFreesAtOnce)
{
	struct sk_buff *skb = alloc_skb_fclone(0, GFP_KERNEL);

	kfree_skb(skb);
	expect_all_freed();
}

TEST_F(SkbTest, CloneOfCloneFreesTheAreaAtTheThirdRelease)
{
	struct sk_buff *a = alloc_skb(64, GFP_KERNEL);
	struct sk_buff *b = skb_clone(a, GFP_KERNEL);
	struct sk_buff *c = skb_clone(b, GFP_KERNEL);
	long live = skb_host.kmalloc_live;

	EXPECT_EQ(a->head, c->head);
	EXPECT_EQ(skb_shinfo(a)->dataref.read(), 3);
	kfree_skb(b);
	kfree_skb(a);
	EXPECT_EQ(skb_host.kmalloc_live, live);
	kfree_skb(c);
	EXPECT_EQ(skb_host.kmalloc_live, live - 1);
	expect_all_freed();
}

TEST_F(SkbTest, SharedHeadIsOnlyDereferenced)
{
	struct sk_buff *skb = alloc_skb(10, GFP_KERNEL);

	kfree_skb(nullptr);
	consume_skb(nullptr);
	skb_get(skb);
	EXPECT_TRUE(skb_shared(skb));
	kfree_skb(skb);
	EXPECT_EQ(skb->users.read(), 1);
	EXPECT_FALSE(skb_shared(skb));
	consume_skb(skb);
	expect_all_freed();
}

TEST_F(SkbTest, BoundariesMoveAndPullPastLengthChangesNothing)
{
	struct sk_buff *skb = alloc_skb(100, GFP_KERNEL);

	skb_reserve(skb, 20);
	memcpy(skb_put(skb, 10), "0123456789", 10);
	EXPECT_EQ((u8 *)skb_push(skb, 4), skb->head + 16);
	EXPECT_EQ(skb->len, 14u);
	EXPECT_FALSE(skb_pull(skb, 15));
	EXPECT_EQ(skb->len, 14u);
	EXPECT_EQ(skb->data, skb->head + 16);
	EXPECT_EQ((u8 *)skb_pull(skb, 4), skb->head + 20);
	skb_trim(skb, 3);
	EXPECT_EQ(skb->len, 3u);
	EXPECT_EQ(skb_tail_pointer(skb), skb->head + 23);
	kfree_skb(skb);
	expect_all_freed();
}

TEST_F(SkbTest, TrimOfNonLinearBufferWarnsAndKeepsIt)
{
	std::vector<u8> flat;
	skb_layout l;
	l.linear = 10;
	l.frags = { { 0, 100 } };
	struct sk_buff *skb = skb_build(l, flat);
	int warns = host_warn_count;

	skb_trim(skb, 5);
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_EQ(skb->len, 110u);
	kfree_skb(skb);
	expect_all_freed();
}

TEST_F(SkbTest, PadZeroesAndGrowsWithoutChangingLength)
{
	struct sk_buff *skb = alloc_skb(0, GFP_KERNEL);

	memset(skb_put(skb, 100), 0x55, 100);
	memset(skb_tail_pointer(skb), 0xff, skb_tailroom(skb));
	ASSERT_EQ(skb_pad(skb, 500), 0);
	EXPECT_EQ(skb->len, 100u);
	EXPECT_GE(skb_tailroom(skb), 500);
	for (int i = 0; i < 500; i++)
		ASSERT_EQ(skb->data[100 + i], 0);
	EXPECT_EQ(skb->data[99], 0x55);
	kfree_skb(skb);

	/* A failure frees the buffer. */
	skb = alloc_skb(0, GFP_KERNEL);
	skb_host.fail_kmalloc = 1;
	EXPECT_EQ(skb_pad(skb, 1000), -ENOMEM);
	expect_all_freed();
}

TEST_F(SkbTest, QueueOperationsKeepOrderAndCount)
{
	struct sk_buff_head q;
	struct sk_buff *b[4];

	skb_queue_head_init(&q);
	for (auto &x : b)
		x = alloc_skb(0, GFP_KERNEL);
	skb_queue_tail(&q, b[1]);
	skb_queue_head(&q, b[0]);
	skb_append(b[1], b[3], &q);
	skb_insert(b[3], b[2], &q);
	EXPECT_EQ(skb_queue_len(&q), 4u);
	skb_unlink(b[2], &q);
	EXPECT_FALSE(b[2]->next || b[2]->prev);
	EXPECT_EQ(skb_dequeue_tail(&q), b[3]);
	EXPECT_EQ(skb_dequeue(&q), b[0]);
	EXPECT_EQ(skb_queue_len(&q), 1u);
	kfree_skb(b[0]);
	kfree_skb(b[2]);
	kfree_skb(b[3]);
	skb_queue_purge(&q);
	EXPECT_TRUE(skb_queue_empty(&q));
	EXPECT_FALSE(skb_dequeue(&q));
	expect_all_freed();
}

TEST_F(SkbTest, DeferredReleaseFreesHeadsSixtyFourAtATime)
{
	long bulk = skb_host.bulk_freed;

	__kfree_skb_flush();
	for (int i = 0; i < 63; i++)
		napi_consume_skb(alloc_skb(0, GFP_KERNEL), 64);
	EXPECT_EQ(skb_host.bulk_freed, bulk);
	napi_consume_skb(alloc_skb(0, GFP_KERNEL), 64);
	EXPECT_EQ(skb_host.bulk_freed, bulk + 64);
	/* Budget 0: released at once, nothing parked. */
	napi_consume_skb(alloc_skb(0, GFP_KERNEL), 0);
	EXPECT_EQ(skb_host.bulk_freed, bulk + 64);
	napi_consume_skb(alloc_skb(0, GFP_KERNEL), 64);
	__kfree_skb_flush();
	EXPECT_EQ(skb_host.bulk_freed, bulk + 65);
	expect_all_freed();
}

TEST_F(SkbTest, ExpandHeadMovesEveryOffsetSet)
{
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);

	skb_reserve(skb, 40);
	memcpy(skb_put(skb, 6), "packet", 6);
	skb_reset_network_header(skb);
	skb_set_transport_header(skb, 2);
	skb->inner_mac_header = 10;
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->csum_start = 42;
	skb->csum_offset = 2;
	unsigned int nh = skb->network_header;

	ASSERT_EQ(pskb_expand_head(skb, 32, 0, GFP_ATOMIC), 0);
	EXPECT_EQ(skb_headroom(skb), 72u);
	EXPECT_EQ(skb_tail_pointer(skb), skb->data + 6);
	EXPECT_EQ(skb_tailroom(skb), (int)skb_end_offset(skb) - 78);
	EXPECT_EQ(skb->network_header, nh + 32);
	EXPECT_EQ(skb->transport_header, nh + 34);
	EXPECT_EQ(skb->inner_mac_header, 42);
	EXPECT_EQ(skb->csum_start, 74);
	EXPECT_EQ(skb->csum_offset, 2);
	EXPECT_EQ(skb->mac_header, 0xffff);
	EXPECT_EQ(memcmp(skb->data, "packet", 6), 0);
	kfree_skb(skb);
	expect_all_freed();
}

TEST_F(SkbTest, ExpandHeadOfCloneLeavesTheOtherHeadItsData)
{
	std::vector<u8> flat;
	skb_layout l;
	l.linear = 20;
	l.frags = { { 100, 50 } };
	l.list = { 30 };
	struct sk_buff *skb = skb_build(l, flat);
	struct sk_buff *c = skb_clone(skb, GFP_ATOMIC);

	ASSERT_EQ(pskb_expand_head(c, 0, 64, GFP_ATOMIC), 0);
	EXPECT_FALSE(c->cloned);
	EXPECT_EQ(skb_shinfo(skb)->dataref.read(), 1);
	c->data[0] ^= 0xff;
	EXPECT_EQ(skb->data[0], flat[0]);
	EXPECT_EQ(skb_flat(skb), flat);
	kfree_skb(skb);
	std::vector<u8> got = skb_flat(c);
	got[0] ^= 0xff;
	EXPECT_EQ(got, flat);
	kfree_skb(c);
	expect_all_freed();
}

TEST_F(SkbTest, ExpandHeadWithClonedBitButSoleOwnerFreesTheOldArea)
{
	struct sk_buff *skb = alloc_skb(10, GFP_KERNEL);
	struct sk_buff *c = skb_clone(skb, GFP_KERNEL);
	long live;

	kfree_skb(c);
	EXPECT_TRUE(skb->cloned);
	EXPECT_FALSE(skb_cloned(skb));
	live = skb_host.kmalloc_live;
	ASSERT_EQ(pskb_expand_head(skb, 0, 0, GFP_ATOMIC), 0);
	EXPECT_EQ(skb_host.kmalloc_live, live);
	kfree_skb(skb);
	expect_all_freed();
}

TEST_F(SkbTest, FailedExpandLeavesTheBufferAsItWas)
{
	struct sk_buff *skb = alloc_skb(10, GFP_KERNEL);
	unsigned char *head = skb->head;

	memcpy(skb_put(skb, 3), "abc", 3);
	skb_host.fail_kmalloc = 1;
	EXPECT_EQ(pskb_expand_head(skb, 64, 0, GFP_ATOMIC), -ENOMEM);
	EXPECT_EQ(skb->head, head);
	EXPECT_EQ(memcmp(skb->data, "abc", 3), 0);
	kfree_skb(skb);
	expect_all_freed();
}

TEST_F(SkbTest, CopiesOwnTheirDataAndKeepTheHeaders)
{
	std::vector<u8> flat;
	skb_layout l;
	l.linear = 40;
	l.frags = { { 7, 33 }, { 4000, 96 } };
	l.list = { 17 };
	struct sk_buff *skb = skb_build(l, flat);

	skb_reset_network_header(skb);
	skb->mark = 77;
	memcpy(skb->cb, "control", 8);

	struct sk_buff *full = skb_copy(skb, GFP_ATOMIC);
	ASSERT_TRUE(full);
	EXPECT_FALSE(skb_is_nonlinear(full));
	EXPECT_EQ(skb_headroom(full), skb_headroom(skb));
	EXPECT_EQ(full->network_header, skb->network_header);
	EXPECT_EQ(memcmp(full->head, skb->head, skb_headroom(skb)), 0);
	EXPECT_EQ(std::vector<u8>(full->data, full->data + full->len), flat);
	EXPECT_EQ(full->mark, 77u);
	EXPECT_STREQ(full->cb, "control");

	struct sk_buff *part = pskb_copy(skb, GFP_ATOMIC);
	ASSERT_TRUE(part);
	EXPECT_EQ(skb_shinfo(part)->nr_frags, 2);
	EXPECT_EQ(skb_shinfo(part)->frag_list, skb_shinfo(skb)->frag_list);
	EXPECT_EQ(skb_flat(part), flat);
	EXPECT_FALSE(part->cloned);

	kfree_skb(skb);
	EXPECT_EQ(skb_flat(part), flat);
	kfree_skb(part);
	kfree_skb(full);
	expect_all_freed();
}

TEST_F(SkbTest, CopyExpandKeepsTheBytesJustBeforeData)
{
	struct sk_buff *skb = alloc_skb(100, GFP_KERNEL);

	skb_reserve(skb, 40);
	for (int i = 0; i < 40; i++)
		skb->head[i] = (u8)i;
	memcpy(skb_put(skb, 4), "data", 4);
	skb_reset_network_header(skb);

	struct sk_buff *n = skb_copy_expand(skb, 8, 16, GFP_ATOMIC);
	ASSERT_TRUE(n);
	EXPECT_EQ(skb_headroom(n), 8u);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(n->head[i], 32 + i);
	EXPECT_EQ(memcmp(n->data, "data", 4), 0);
	EXPECT_EQ(n->network_header, 8);
	EXPECT_GE(skb_tailroom(n), 16);
	kfree_skb(n);

	n = skb_copy_expand(skb, 100, 0, GFP_ATOMIC);
	ASSERT_TRUE(n);
	EXPECT_EQ(n->head[60], 0);
	EXPECT_EQ(n->head[99], 39);
	EXPECT_EQ(n->network_header, 100);
	kfree_skb(n);
	kfree_skb(skb);
	expect_all_freed();
}

TEST_F(SkbTest, ReallocHeadroomNeverTouchesItsArgument)
{
	struct sk_buff *skb = alloc_skb(20, GFP_KERNEL);

	skb_reserve(skb, 10);
	memcpy(skb_put(skb, 3), "xyz", 3);
	struct sk_buff *n = skb_realloc_headroom(skb, 100);
	ASSERT_TRUE(n);
	EXPECT_GE(skb_headroom(n), 100u);
	EXPECT_FALSE(skb_cloned(n));
	EXPECT_EQ(memcmp(n->data, "xyz", 3), 0);
	EXPECT_EQ(skb_headroom(skb), 10u);
	EXPECT_FALSE(skb_cloned(skb));
	kfree_skb(n);

	n = skb_realloc_headroom(skb, 4);
	ASSERT_TRUE(n);
	EXPECT_NE(n->head, skb->head);
	EXPECT_EQ(skb_headroom(n), 10u);
	kfree_skb(n);
	kfree_skb(skb);
	expect_all_freed();
}

TEST_F(SkbTest, EnsureWritableUnclonesOnlyWhenTheHeaderIsShared)
{
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);

	memset(skb_put(skb, 64), 1, 64);
	EXPECT_EQ(skb_ensure_writable(skb, 10), 0);
	struct sk_buff *c = skb_clone(skb, GFP_KERNEL);
	ASSERT_EQ(skb_ensure_writable(c, 10), 0);
	EXPECT_NE(c->head, skb->head);
	EXPECT_EQ(skb_ensure_writable(skb, 65), -ENOMEM);
	kfree_skb(c);
	kfree_skb(skb);
	expect_all_freed();
}

static int ubuf_calls, ubuf_success;

static void ubuf_callback(struct ubuf_info *ubuf, bool success)
{
	ubuf_calls++;
	ubuf_success = success;
}

TEST_F(SkbTest, UserZeroCopyFragmentsAreCopiedBeforeSharing)
{
	std::vector<u8> flat;
	skb_layout l;
	l.linear = 8;
	l.frags = { { 10, 100 }, { 0, 4096 } };
	struct sk_buff *skb = skb_build(l, flat);
	struct ubuf_info ubuf = { ubuf_callback, nullptr, 0 };
	struct page *user0 = skb_shinfo(skb)->frags[0].page;

	skb_shinfo(skb)->tx_flags |= SKBTX_DEV_ZEROCOPY;
	skb_shinfo(skb)->destructor_arg = &ubuf;
	ubuf_calls = 0;

	/* No page: nothing changes and nobody is told. */
	fake_pages.fail_orders = 1;
	EXPECT_EQ(skb_copy_ubufs(skb, GFP_ATOMIC), -ENOMEM);
	EXPECT_EQ(skb_shinfo(skb)->frags[0].page, user0);
	EXPECT_TRUE(skb_shinfo(skb)->tx_flags & SKBTX_DEV_ZEROCOPY);
	EXPECT_EQ(ubuf_calls, 0);
	EXPECT_FALSE(skb_clone(skb, GFP_ATOMIC));
	fake_pages.fail_orders = 0;

	struct sk_buff *c = skb_clone(skb, GFP_ATOMIC);
	ASSERT_TRUE(c);
	EXPECT_EQ(ubuf_calls, 1);
	EXPECT_FALSE(ubuf_success);
	EXPECT_FALSE(skb_shinfo(skb)->tx_flags & SKBTX_DEV_ZEROCOPY);
	EXPECT_NE(skb_shinfo(skb)->frags[0].page, user0);
	EXPECT_EQ(skb_shinfo(skb)->frags[0].page_offset, 0u);
	EXPECT_EQ(skb_flat(c), flat);
	kfree_skb(c);
	kfree_skb(skb);
	EXPECT_EQ(ubuf_calls, 1);
	expect_all_freed();
}

TEST_F(SkbTest, ZeroCopyOwnerIsToldOnceWhenTheDataGoes)
{
	struct sk_buff *skb = alloc_skb(0, GFP_KERNEL);
	struct ubuf_info ubuf = { ubuf_callback, nullptr, 0 };

	skb_shinfo(skb)->tx_flags |= SKBTX_DEV_ZEROCOPY;
	skb_shinfo(skb)->destructor_arg = &ubuf;
	ubuf_calls = 0;
	kfree_skb(skb);
	EXPECT_EQ(ubuf_calls, 1);
	EXPECT_TRUE(ubuf_success);

	skb = alloc_skb(0, GFP_KERNEL);
	skb_shinfo(skb)->tx_flags |= SKBTX_DEV_ZEROCOPY;
	skb_shinfo(skb)->destructor_arg = &ubuf;
	skb_tx_error(skb);
	EXPECT_EQ(ubuf_calls, 2);
	EXPECT_FALSE(ubuf_success);
	kfree_skb(skb);
	EXPECT_EQ(ubuf_calls, 2);
	expect_all_freed();
}

static int destructor_calls;

static void count_destructor(struct sk_buff *skb)
{
	destructor_calls++;
}

TEST_F(SkbTest, ScrubAcrossNamespacesOrphansAndClearsTheMark)
{
	struct sk_buff *skb = alloc_skb(0, GFP_KERNEL);

	skb->destructor = count_destructor;
	skb->sk = (struct sock *)&destructor_calls;
	skb->mark = 5;
	skb->pkt_type = PACKET_OTHERHOST;
	destructor_calls = 0;
	skb_scrub_packet(skb, false);
	EXPECT_EQ(skb->pkt_type, PACKET_HOST);
	EXPECT_EQ(skb->mark, 5u);
	EXPECT_EQ(destructor_calls, 0);
	skb_scrub_packet(skb, true);
	EXPECT_EQ(destructor_calls, 1);
	EXPECT_FALSE(skb->sk);
	EXPECT_EQ(skb->mark, 0u);
	kfree_skb(skb);
	EXPECT_EQ(destructor_calls, 1);
	expect_all_freed();
}

} // namespace
