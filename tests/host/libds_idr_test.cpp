/* The id allocators: ranges, cyclic allocation, ids 0 and INT_MAX, lookup,
 * removal and tree shape, preloading, and the ida's bitmaps. */
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <kovra/idr.h>
#include <kovra/err.h>
#include <kovra/errno.h>

namespace kovra {
extern int host_warn_count;
extern char host_last_warning[512];
extern long libds_alloc_fail_after;
extern long libds_alloc_live;
void libds_rcu_barrier(void);
}

using namespace kovra;

namespace {

void *ptr(long i)
{
	return (void *)((i + 1) << 4);
}

class Idr : public ::testing::Test {
protected:
	void SetUp() override
	{
		static bool inited;
		if (!inited) {
			idr_init_cache();
			inited = true;
		}
		libds_rcu_barrier();
		libds_alloc_fail_after = -1;
		base_live = libds_alloc_live;
		idr_init(&idr);
	}
	void TearDown() override
	{
		libds_alloc_fail_after = -1;
		idr_destroy(&idr);
		libds_rcu_barrier();
		EXPECT_EQ(libds_alloc_live, base_live) << "layers leaked";
		EXPECT_EQ(preempt_count(), 0);
	}
	struct idr idr;
	long base_live;
};

TEST_F(Idr, FirstIdAndAFullRange)
{
	EXPECT_EQ(idr_alloc(&idr, ptr(0), 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(idr_find(&idr, 0), ptr(0));
	idr_remove(&idr, 0);

	EXPECT_EQ(idr_alloc(&idr, ptr(0), 0, 1, GFP_KERNEL), 0);
	EXPECT_EQ(idr_alloc(&idr, ptr(1), 0, 1, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(idr_alloc(&idr, ptr(1), 5, 5, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(idr_alloc(&idr, ptr(1), 7, 3, GFP_KERNEL), -ENOSPC);

	int warns = host_warn_count;
	EXPECT_EQ(idr_alloc(&idr, ptr(1), -1, 0, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(host_warn_count, warns + 1);
}

TEST_F(Idr, Id300RaisesTheEmptyLayerAndRemovalEmptiesTheTree)
{
	EXPECT_EQ(idr_alloc(&idr, ptr(300), 300, 0, GFP_KERNEL), 300);
	ASSERT_NE(idr.top, nullptr);
	EXPECT_EQ(idr.layers, 2);
	EXPECT_EQ(idr.top->layer, 1);
	EXPECT_EQ(idr.top->count, 1);
	struct idr_layer *leaf = idr.top->ary[1];
	ASSERT_NE(leaf, nullptr);
	EXPECT_EQ(leaf->layer, 0);
	EXPECT_EQ(leaf->prefix, 256);
	EXPECT_EQ(leaf->ary[300 & 255], ptr(300));
	EXPECT_EQ(idr.hint, leaf);
	/* Only the two layers were allocated. */
	EXPECT_EQ(libds_alloc_live - base_live, 2);

	idr_remove(&idr, 300);
	EXPECT_EQ(idr.top, nullptr);
	EXPECT_EQ(idr.layers, 0);
	EXPECT_EQ(idr.hint, nullptr);
	EXPECT_EQ(idr_find(&idr, 300), nullptr);
	libds_rcu_barrier();
	EXPECT_EQ(libds_alloc_live, base_live);
}

TEST_F(Idr, FullSubtreesAreMarkedAndUnmarked)
{
	ASSERT_EQ(idr_alloc(&idr, ptr(300), 300, 0, GFP_KERNEL), 300);
	for (int i = 0; i < 256; i++)
		ASSERT_EQ(idr_alloc(&idr, ptr(i), 0, 0, GFP_KERNEL), i);
	/* The first leaf is full: its slot in the top says so, and the next
	 * allocation skips it. */
	EXPECT_TRUE(test_bit(0, idr.top->bitmap));
	EXPECT_FALSE(test_bit(1, idr.top->bitmap));
	EXPECT_EQ(idr_alloc(&idr, ptr(256), 0, 0, GFP_KERNEL), 256);
	idr_remove(&idr, 17);
	EXPECT_FALSE(test_bit(0, idr.top->bitmap));
	EXPECT_EQ(idr_alloc(&idr, ptr(17), 0, 0, GFP_KERNEL), 17);
	EXPECT_TRUE(test_bit(0, idr.top->bitmap));
}

TEST_F(Idr, CyclicWrapsToFreedIds)
{
	std::vector<int> got;
	for (int i = 0; i < 3; i++)
		got.push_back(idr_alloc_cyclic(&idr, ptr(i), 1, 4, GFP_KERNEL));
	EXPECT_EQ(got, (std::vector<int>{ 1, 2, 3 }));
	idr_remove(&idr, 2);
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr(9), 1, 4, GFP_KERNEL), 2);
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr(9), 1, 4, GFP_KERNEL), -ENOSPC);
	idr_remove(&idr, 1);
	idr_remove(&idr, 3);
	/* cur is 3 now: 3 comes before the wrap to 1. */
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr(9), 1, 4, GFP_KERNEL), 3);
	EXPECT_EQ(idr_alloc_cyclic(&idr, ptr(9), 1, 4, GFP_KERNEL), 1);
}

TEST_F(Idr, IntMaxIsTheLastId)
{
	EXPECT_EQ(idr_alloc(&idr, ptr(1), INT_MAX, 0, GFP_KERNEL), INT_MAX);
	EXPECT_EQ(idr.layers, 4);
	EXPECT_EQ(idr_find(&idr, INT_MAX), ptr(1));
	EXPECT_EQ(idr_find_slowpath(&idr, INT_MAX), ptr(1));
	/* Nothing beyond: no growth, no wrap. */
	EXPECT_EQ(idr_alloc(&idr, ptr(2), INT_MAX, 0, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(idr_alloc(&idr, ptr(3), INT_MAX - 1, 0, GFP_KERNEL), INT_MAX - 1);
	EXPECT_EQ(idr_alloc(&idr, ptr(4), INT_MAX - 1, 0, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(idr_alloc(&idr, ptr(5), 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(idr_find(&idr, 0), ptr(5));
	EXPECT_EQ(idr_find(&idr, -1), nullptr);

	std::vector<int> ids;
	int id;
	void *p;
	idr_for_each_entry(&idr, p, id) {
		ids.push_back(id);
		if (id == INT_MAX)
			break;
	}
	EXPECT_EQ(ids, (std::vector<int>{ 0, INT_MAX - 1, INT_MAX }));

	idr_remove(&idr, INT_MAX);
	idr_remove(&idr, INT_MAX - 1);
	EXPECT_EQ(idr_find(&idr, INT_MAX), nullptr);
	/* Shrinks one top layer per removal while only slot 0 is used. */
	EXPECT_EQ(idr.layers, 3);
	idr_remove(&idr, 0);
	EXPECT_EQ(idr.top, nullptr);
}

TEST_F(Idr, RemovingAFreeIdWarnsWithTheId)
{
	ASSERT_EQ(idr_alloc(&idr, ptr(5), 5, 0, GFP_KERNEL), 5);
	struct {
		int id;
		bool warns;
	} cases[] = { { 6, true }, { 5000, true }, { -3, false } };
	for (auto &c : cases) {
		int before = host_warn_count;
		idr_remove(&idr, c.id);
		EXPECT_EQ(host_warn_count, before + (c.warns ? 1 : 0)) << c.id;
		if (c.warns) {
			EXPECT_EQ(std::string(host_last_warning),
				  "idr_remove called for id=" + std::to_string(c.id) +
					  " which is not allocated.\n");
		}
	}
	EXPECT_EQ(idr_find(&idr, 5), ptr(5));
}

TEST_F(Idr, ReplaceAndItsErrors)
{
	EXPECT_EQ(PTR_ERR(idr_replace(&idr, ptr(1), 3)), -ENOENT);
	ASSERT_EQ(idr_alloc(&idr, ptr(3), 3, 0, GFP_KERNEL), 3);
	EXPECT_EQ(idr_replace(&idr, ptr(33), 3), ptr(3));
	EXPECT_EQ(idr_find(&idr, 3), ptr(33));
	EXPECT_EQ(PTR_ERR(idr_replace(&idr, ptr(1), -1)), -EINVAL);
	EXPECT_EQ(PTR_ERR(idr_replace(&idr, ptr(1), 4)), -ENOENT);
	EXPECT_EQ(PTR_ERR(idr_replace(&idr, ptr(1), 1 << 20)), -ENOENT);
}

int collect(int id, void *p, void *data)
{
	auto *v = (std::vector<int> *)data;
	v->push_back(id);
	return id == 1000 ? 7 : 0;
}

TEST_F(Idr, WalksAndGetNext)
{
	ASSERT_EQ(idr_alloc(&idr, ptr(1000), 1000, 0, GFP_KERNEL), 1000);
	int next = 257;
	EXPECT_EQ(idr_get_next(&idr, &next), ptr(1000));
	EXPECT_EQ(next, 1000);
	next = 1001;
	EXPECT_EQ(idr_get_next(&idr, &next), nullptr);

	for (int id : { 3, 70000, 255, 256 })
		ASSERT_EQ(idr_alloc(&idr, ptr(id), id, id + 1, GFP_KERNEL), id);
	std::vector<int> seen;
	EXPECT_EQ(idr_for_each(&idr, collect, &seen), 7);
	EXPECT_EQ(seen, (std::vector<int>{ 3, 255, 256, 1000 }));
	EXPECT_FALSE(idr_is_empty(&idr));

	for (int id : { 3, 70000, 255, 256, 1000 })
		idr_remove(&idr, id);
	EXPECT_TRUE(idr_is_empty(&idr));
	next = 0;
	EXPECT_EQ(idr_get_next(&idr, &next), nullptr);
}

TEST_F(Idr, DestroyFreesEveryLayerAndTheTreeIsReusable)
{
	for (int i = 0; i < 2000; i += 3)
		ASSERT_EQ(idr_alloc(&idr, ptr(i), i, 0, GFP_KERNEL), i);
	ASSERT_EQ(idr_alloc(&idr, ptr(1), 1 << 26, 0, GFP_KERNEL), 1 << 26);
	idr_destroy(&idr);
	EXPECT_EQ(idr.top, nullptr);
	EXPECT_EQ(idr.layers, 0);
	EXPECT_EQ(idr.hint, nullptr);
	libds_rcu_barrier();
	EXPECT_EQ(libds_alloc_live, base_live);
	EXPECT_EQ(idr_alloc(&idr, ptr(4), 0, 0, GFP_KERNEL), 0);
}

/* Uses up this CPU's preloaded layers, so that a test starts from an
 * empty pool whatever ran before it. */
void drain_preload_pool()
{
	struct idr drain;
	idr_init(&drain);
	libds_alloc_fail_after = 0;
	for (int i = 0; i < 64; i++)
		if (idr_alloc(&drain, ptr(i), i * 65536, 0, GFP_NOWAIT) < 0)
			break;
	libds_alloc_fail_after = -1;
	idr_destroy(&drain);
}

TEST_F(Idr, PreloadServesAllocationsThatCannotGetMemory)
{
	drain_preload_pool();
	/* Without a preload a failing allocator means -ENOMEM. */
	libds_alloc_fail_after = 0;
	EXPECT_EQ(idr_alloc(&idr, ptr(0), 0, 0, GFP_NOWAIT), -ENOMEM);

	libds_alloc_fail_after = -1;
	idr_preload(GFP_KERNEL);
	EXPECT_EQ(preempt_count(), 1);
	libds_alloc_fail_after = 0;
	/* Four layers for an id at the top, from the pool. */
	EXPECT_EQ(idr_alloc(&idr, ptr(1), 1 << 30, 0, GFP_NOWAIT), 1 << 30);
	EXPECT_EQ(idr_alloc(&idr, ptr(2), 5, 0, GFP_NOWAIT), 5);
	idr_preload_end();
	EXPECT_EQ(idr_find(&idr, 1 << 30), ptr(1));

	/* A preload that gets nothing still returns with preemption off. */
	idr_preload(GFP_KERNEL);
	EXPECT_EQ(preempt_count(), 1);
	idr_preload_end();
	libds_alloc_fail_after = -1;

	/* Nothing may stay behind for the leak check. */
	drain_preload_pool();
}

TEST_F(Idr, RandomOperationsAgainstMap)
{
	std::mt19937 rng(4242);
	std::map<int, void *> model;
	long serial = 0;
	for (int step = 0; step < 30000; step++) {
		unsigned op = rng() % 8;
		int start = (int)(rng() % 4 == 0 ? rng() % (1u << 31) : rng() % 3000);
		if (op < 4) {
			long e = rng() % 3 ? 0 : (long)start + (long)(rng() % 300) + 1;
			int end = e > INT_MAX ? 0 : (int)e;
			void *p = ptr(++serial);
			int id = idr_alloc(&idr, p, start, end, GFP_KERNEL);
			/* The lowest free id in the range. */
			int want = start;
			auto it = model.lower_bound(start);
			while (it != model.end() && it->first == want) {
				if (want == INT_MAX) {
					want = -1;
					break;
				}
				want++;
				++it;
			}
			if (want < 0 || (end > 0 && want >= end)) {
				ASSERT_EQ(id, -ENOSPC);
			} else {
				ASSERT_EQ(id, want) << "start " << start << " end " << end;
				model[id] = p;
			}
		} else if (op < 7 && !model.empty()) {
			auto it = model.lower_bound(start);
			if (it == model.end())
				it = model.begin();
			idr_remove(&idr, it->first);
			model.erase(it);
		} else {
			auto it = model.lower_bound(start);
			ASSERT_EQ(idr_find(&idr, start),
				  it != model.end() && it->first == start ? it->second : nullptr);
			int next = start;
			void *p = idr_get_next(&idr, &next);
			if (it == model.end()) {
				ASSERT_EQ(p, nullptr);
			} else {
				ASSERT_EQ(p, it->second);
				ASSERT_EQ(next, it->first);
			}
		}
		if (step % 5000 == 0)
			libds_rcu_barrier();
	}
	std::vector<int> seen;
	idr_for_each(&idr, [](int id, void *p, void *data) {
		((std::vector<int> *)data)->push_back(id);
		return 0;
	}, &seen);
	std::vector<int> want;
	for (auto &kv : model)
		want.push_back(kv.first);
	EXPECT_EQ(seen, want);
}

/* ida */

class Ida : public Idr {
protected:
	void SetUp() override
	{
		Idr::SetUp();
		ida_init(&ida);
	}
	void TearDown() override
	{
		ida_destroy(&ida);
		Idr::TearDown();
	}
	struct ida ida;
};

TEST_F(Ida, SimpleGetCountsUpAndLeavesShareBitmaps)
{
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(ida_simple_get(&ida, 0, 0, GFP_KERNEL), i);
	EXPECT_EQ(ida_simple_get(&ida, 960, 0, GFP_KERNEL), 960);
	/* 960 is the first id of the second leaf slot. */
	ASSERT_NE(ida.idr.top, nullptr);
	EXPECT_EQ(ida.idr.layers, 1);
	auto *b0 = (struct ida_bitmap *)ida.idr.top->ary[0];
	auto *b1 = (struct ida_bitmap *)ida.idr.top->ary[1];
	ASSERT_NE(b0, nullptr);
	ASSERT_NE(b1, nullptr);
	EXPECT_EQ(b0->nr_busy, 3);
	EXPECT_EQ(b1->nr_busy, 1);
	EXPECT_TRUE(test_bit(0, b1->bitmap));

	/* Emptying the second bitmap frees its slot; with a spare already
	 * there it is freed, else it becomes the spare. */
	struct ida_bitmap *spare = ida.free_bitmap;
	ida_simple_remove(&ida, 960);
	EXPECT_EQ(ida.idr.top->ary[1], nullptr);
	if (spare)
		EXPECT_EQ(ida.free_bitmap, spare);
	else
		EXPECT_EQ(ida.free_bitmap, b1);

	int before = host_warn_count;
	ida_remove(&ida, 5);
	ida_remove(&ida, -1);
	ida_remove(&ida, 1 << 30);
	EXPECT_EQ(host_warn_count, before + 3);
	EXPECT_EQ(std::string(host_last_warning),
		  "ida_remove called for id=1073741824 which is not allocated.\n");
}

TEST_F(Ida, EndBoundIsExclusiveAndFailureAllocatesNothing)
{
	for (int i = 0; i < 5; i++)
		ASSERT_EQ(ida_simple_get(&ida, 0, 5, GFP_KERNEL), i);
	EXPECT_EQ(ida_simple_get(&ida, 0, 5, GFP_KERNEL), -ENOSPC);
	auto *b0 = (struct ida_bitmap *)ida.idr.top->ary[0];
	EXPECT_EQ(b0->nr_busy, 5);
	EXPECT_FALSE(test_bit(5, b0->bitmap));
	ida_simple_remove(&ida, 2);
	EXPECT_EQ(ida_simple_get(&ida, 0, 5, GFP_KERNEL), 2);
	EXPECT_EQ(ida_simple_get(&ida, 3, 4, GFP_KERNEL), -ENOSPC);
	EXPECT_DEATH(ida_simple_get(&ida, 4, 3, GFP_KERNEL), "kernel BUG");
	EXPECT_DEATH(ida_simple_get(&ida, 0x80000000u, 0, GFP_KERNEL), "kernel BUG");
}

TEST_F(Ida, LastIdsAndExhaustion)
{
	EXPECT_EQ(ida_simple_get(&ida, INT_MAX, 0, GFP_KERNEL), INT_MAX);
	EXPECT_EQ(ida_simple_get(&ida, INT_MAX, 0, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(ida_simple_get(&ida, INT_MAX - 1, 0, GFP_KERNEL), INT_MAX - 1);
	ida_simple_remove(&ida, INT_MAX);
	EXPECT_EQ(ida_simple_get(&ida, INT_MAX - 5, 0, GFP_KERNEL), INT_MAX - 5);
	EXPECT_EQ(ida_simple_get(&ida, 0, 0, GFP_KERNEL), 0);
}

TEST_F(Ida, PreGetFailureAndReserveUse)
{
	libds_alloc_fail_after = 0;
	EXPECT_EQ(ida_simple_get(&ida, 0, 0, GFP_KERNEL), -ENOMEM);
	libds_alloc_fail_after = -1;

	/* Without reserves ida_get_new_above asks for them. */
	int id;
	EXPECT_EQ(ida_get_new_above(&ida, 0, &id), -EAGAIN);
	ASSERT_EQ(ida_pre_get(&ida, GFP_KERNEL), 1);
	ASSERT_EQ(ida_get_new_above(&ida, 10, &id), 0);
	EXPECT_EQ(id, 10);
	ASSERT_EQ(ida_get_new(&ida, &id), 0);
	EXPECT_EQ(id, 0);
	ida_remove(&ida, 10);
	ida_remove(&ida, 0);
}

TEST_F(Ida, DestroyWithIdsOutstandingFreesTheBitmaps)
{
	for (int i = 0; i < 5000; i += 7)
		ASSERT_EQ(ida_simple_get(&ida, i, 0, GFP_KERNEL), i);
	/* TearDown destroys it and checks that nothing is left. */
}

TEST_F(Ida, RandomAgainstSet)
{
	std::mt19937 rng(31);
	std::map<int, bool> model;
	for (int step = 0; step < 20000; step++) {
		unsigned start = rng() % 3 ? rng() % 5000 : rng() % 0x7fffffffu;
		if (rng() % 3 || model.empty()) {
			int got = ida_simple_get(&ida, start, 0, GFP_KERNEL);
			int want = (int)start;
			for (auto it = model.lower_bound(want); it != model.end() && it->first == want; ++it)
				want++;
			ASSERT_EQ(got, want);
			model[got] = true;
		} else {
			auto it = model.lower_bound((int)start);
			if (it == model.end())
				it = model.begin();
			ida_simple_remove(&ida, it->first);
			model.erase(it);
		}
	}
	for (auto &kv : model)
		ida_simple_remove(&ida, kv.first);
	EXPECT_EQ(ida.idr.top, nullptr);
}

} // namespace
