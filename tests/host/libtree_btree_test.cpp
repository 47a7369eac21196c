/* The B+ tree: splits, merges, the previous-key search, merging trees,
 * visitors, allocation failures, and random operations against std::map
 * with one- and two-word keys, every node counted back by the pool. */
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>
#include <sg_env.h>
#include <kovra/btree.h>
#include <kovra/gfp.h>
#include <kovra/errno.h>

using namespace kovra;

namespace {

void *V(unsigned long k) { return (void *)(0x1000 + k * 8); }

struct Btree : ::testing::Test {
	struct btree_head head;
	void SetUp() override
	{
		sg_host_reset();
		ASSERT_EQ(btree_module_init(), 0);
		ASSERT_EQ(btree_init(&head), 0);
	}
	void TearDown() override
	{
		btree_grim_visitor(&head, &btree_geo64, 0, nullptr, nullptr);
		btree_destroy(&head);
		btree_module_exit();
		EXPECT_EQ(sg_host.out["btree_node"], 0);
	}
	void put(unsigned long k) { ASSERT_EQ(btree_insertl(&head, k, V(k), GFP_KERNEL), 0); }
};

std::vector<unsigned long> collected;
void collect(void *elem, unsigned long opaque, unsigned long key, size_t index)
{
	EXPECT_EQ(index, collected.size());
	EXPECT_EQ(elem, V(key));
	collected.push_back(key);
}

std::vector<unsigned long> keys_of(struct btree_head *h)
{
	collected.clear();
	size_t n = btree_visitorl(h, 0, collect);
	EXPECT_EQ(n, collected.size());
	return collected;
}

TEST_F(Btree, NinthInsertSplitsTheLeaf)
{
	for (unsigned long k = 1; k <= 8; k++)
		put(k);
	EXPECT_EQ(head.height, 1);
	put(9);
	EXPECT_EQ(head.height, 2);
	/* root: (5, new leaf of 9..5), (1, old leaf of 4..1) */
	unsigned long *root = head.node;
	unsigned long *big = (unsigned long *)root[8], *small = (unsigned long *)root[9];
	EXPECT_EQ(root[0], 5u);
	EXPECT_EQ(root[1], 1u);
	EXPECT_EQ(root[10], 0u);
	EXPECT_EQ(big[0], 9u);
	EXPECT_EQ(big[4], 5u);
	EXPECT_EQ(big[8 + 5], 0u);
	EXPECT_EQ(small[0], 4u);
	EXPECT_EQ(small[8 + 4], 0u);
	unsigned long key = 0;
	EXPECT_EQ(btree_lastl(&head, &key), V(9));
	EXPECT_EQ(key, 9u);
	EXPECT_EQ(keys_of(&head), (std::vector<unsigned long>{ 9, 8, 7, 6, 5, 4, 3, 2, 1 }));
}

TEST_F(Btree, LookupUpdateRemove)
{
	for (unsigned long k : { 40, 10, 30, 20 })
		put(k);
	EXPECT_EQ(btree_lookupl(&head, 30), V(30));
	EXPECT_EQ(btree_lookupl(&head, 31), nullptr);
	EXPECT_EQ(btree_updatel(&head, 30, V(99)), 0);
	EXPECT_EQ(btree_lookupl(&head, 30), V(99));
	EXPECT_EQ(btree_updatel(&head, 31, V(1)), -ENOENT);
	EXPECT_EQ(btree_removel(&head, 30), V(99));
	EXPECT_EQ(btree_removel(&head, 30), nullptr);
	EXPECT_EQ(btree_lookupl(&head, 30), nullptr);
}

/* Key 0 is a key like any other: absent, it matches no empty pair. */
TEST_F(Btree, AbsentKeyZeroTouchesNothing)
{
	for (unsigned long k : { 9, 8, 7 })
		put(k);
	EXPECT_EQ(btree_removel(&head, 0), nullptr);
	EXPECT_EQ(btree_updatel(&head, 0, V(0)), -ENOENT);
	EXPECT_EQ(btree_lookupl(&head, 0), nullptr);
	EXPECT_EQ(keys_of(&head), (std::vector<unsigned long>{ 9, 8, 7 }));
	put(0);
	EXPECT_EQ(btree_lookupl(&head, 0), V(0));
	EXPECT_EQ(btree_removel(&head, 0), V(0));
	EXPECT_EQ(keys_of(&head), (std::vector<unsigned long>{ 9, 8, 7 }));
}

TEST_F(Btree, GetPrev)
{
	unsigned long key = 5;
	EXPECT_EQ(btree_get_prevl(&head, &key), nullptr);
	for (unsigned long k : { 1, 4, 8 })
		put(k);
	struct { unsigned long key; unsigned long want; } cases[] = {
		{ 5, 4 }, { 4, 1 }, { 9, 8 }, { 100, 8 }, { 2, 1 }, { 1, 0 }, { 0, 0 },
	};
	for (auto c : cases) {
		key = c.key;
		void *v = btree_get_prevl(&head, &key);
		if (c.want) {
			EXPECT_EQ(v, V(c.want)) << c.key;
			EXPECT_EQ(key, c.want);
		} else {
			EXPECT_EQ(v, nullptr) << c.key;
		}
	}
}

/* A subtree whose bound is 0 and whose smallest key went: nothing comes
 * before it, and the search must not wrap round to the largest key. */
TEST_F(Btree, GetPrevBelowZeroBoundFindsNothing)
{
	put(0);
	for (unsigned long k = 10; k <= 20; k++)
		put(k);
	ASSERT_EQ(head.height, 2);
	EXPECT_EQ(btree_removel(&head, 0), V(0));
	ASSERT_EQ(head.height, 2);
	unsigned long key = 5;
	EXPECT_EQ(btree_get_prevl(&head, &key), nullptr);
	key = 11;
	EXPECT_EQ(btree_get_prevl(&head, &key), V(10));
	key = 14;
	EXPECT_EQ(btree_get_prevl(&head, &key), V(13));
}

TEST_F(Btree, RemovalMergesNeighboursThatFit)
{
	for (unsigned long k = 1; k <= 9; k++)
		put(k);
	ASSERT_EQ(head.height, 2);
	/* leaves 9..5 and 4..1: removing 9 leaves 4+4, one leaf below half
	 * after the next removal, and both fit in one */
	EXPECT_EQ(btree_removel(&head, 9), V(9));
	EXPECT_EQ(head.height, 2);
	EXPECT_EQ(btree_removel(&head, 8), V(8));
	/* 3 + 4 fit: merged, and the root with one child shrinks */
	EXPECT_EQ(head.height, 1);
	EXPECT_EQ(keys_of(&head), (std::vector<unsigned long>{ 7, 6, 5, 4, 3, 2, 1 }));
	EXPECT_EQ(sg_host.out["btree_node"], 1);
}

TEST_F(Btree, InsertFailureLeavesTreeUnchanged)
{
	for (unsigned long k = 1; k <= 8; k++)
		put(k);
	int out = sg_host.out["btree_node"];
	sg_host.pool_allocs_left = 1;	/* the new leaf, but not the new root */
	EXPECT_EQ(btree_insertl(&head, 9, V(9), GFP_KERNEL), -ENOMEM);
	sg_host.pool_allocs_left = -1;
	EXPECT_EQ(sg_host.out["btree_node"], out);
	EXPECT_EQ(btree_lookupl(&head, 9), nullptr);
	EXPECT_EQ(keys_of(&head).size(), 8u);
	put(9);
	EXPECT_EQ(keys_of(&head).size(), 9u);
}

TEST_F(Btree, MisuseIsFatal)
{
	put(3);
	EXPECT_DEATH((void)btree_insertl(&head, 3, V(3), GFP_KERNEL), "BUG");
	EXPECT_DEATH((void)btree_insertl(&head, 4, nullptr, GFP_KERNEL), "BUG");
	EXPECT_DEATH({ int r = btree_merge(&head, &head, &btree_geo64, GFP_KERNEL); (void)r; }, "BUG");
}

TEST_F(Btree, VisitorWithoutFunctionCounts)
{
	for (unsigned long k = 1; k <= 30; k++)
		put(k);
	EXPECT_EQ(btree_visitor(&head, &btree_geo64, 0, visitorl, nullptr), 30u);
	EXPECT_EQ(keys_of(&head).size(), 30u);
	collected.clear();
	EXPECT_EQ(btree_grim_visitorl(&head, 0, collect), 30u);
	EXPECT_EQ(head.node, nullptr);
	EXPECT_EQ(head.height, 0);
	EXPECT_EQ(sg_host.out["btree_node"], 0);
}

TEST_F(Btree, MergeIntoEmptyAndIntoFull)
{
	struct btree_head other;
	ASSERT_EQ(btree_init(&other), 0);
	for (unsigned long k = 100; k < 120; k++)
		ASSERT_EQ(btree_insertl(&other, k, V(k), GFP_KERNEL), 0);
	unsigned long *root = other.node;
	ASSERT_EQ(btree_merge(&head, &other, &btree_geo64, GFP_KERNEL), 0);
	EXPECT_EQ(head.node, root);	/* taken over whole */
	EXPECT_EQ(other.node, nullptr);
	EXPECT_EQ(other.height, 0);

	for (unsigned long k = 1; k < 30; k++)
		ASSERT_EQ(btree_insertl(&other, k, V(k), GFP_KERNEL), 0);
	ASSERT_EQ(btree_merge(&head, &other, &btree_geo64, GFP_KERNEL), 0);
	EXPECT_EQ(keys_of(&head).size(), 49u);
	EXPECT_EQ(keys_of(&other).size(), 0u);
	btree_grim_visitor(&other, &btree_geo64, 0, nullptr, nullptr);
	btree_destroy(&other);
}

/* Two-word keys: 5 pairs per node, ordered by the high word and then
 * the low one. */
std::vector<std::pair<u64, u64>> collected128;
void collect128(void *elem, unsigned long opaque, u64 hi, u64 lo, size_t index)
{
	collected128.push_back({ hi, lo });
}

TEST_F(Btree, TwoWordKeys)
{
	struct btree_head t;
	ASSERT_EQ(btree_init(&t), 0);
	EXPECT_EQ(btree_geo128.no_pairs, 5);
	std::vector<std::pair<u64, u64>> ks;
	for (u64 hi = 0; hi < 3; hi++)
		for (u64 lo : { 5ULL, 1ULL, ~0ULL, 3ULL })
			ks.push_back({ hi, lo });
	for (auto &k : ks) {
		unsigned long key[2] = { k.first, k.second };
		ASSERT_EQ(btree_insert(&t, &btree_geo128, key, V(k.first * 10 + (k.second & 7)), GFP_KERNEL), 0);
	}
	collected128.clear();
	EXPECT_EQ(btree_visitor(&t, &btree_geo128, 0, visitor128, (void *)collect128), 12u);
	auto sorted = ks;
	std::sort(sorted.rbegin(), sorted.rend());
	EXPECT_EQ(collected128, sorted);

	unsigned long key[2] = { 1, 0 };
	EXPECT_EQ(btree_get_prev(&t, &btree_geo128, key), V(0 * 10 + 7));
	EXPECT_EQ(key[0], 0u);
	EXPECT_EQ(key[1], ~0UL);
	unsigned long k2[2] = { 2, 3 };
	EXPECT_EQ(btree_remove(&t, &btree_geo128, k2), V(23));
	EXPECT_EQ(btree_lookup(&t, &btree_geo128, k2), nullptr);
	btree_grim_visitor(&t, &btree_geo128, 0, nullptr, nullptr);
	btree_destroy(&t);
}

TEST_F(Btree, RandomOperationsAgainstMap)
{
	std::mt19937_64 rng(12345);
	std::map<unsigned long, void *> ref;
	for (int step = 0; step < 20000; step++) {
		unsigned long k = rng() % 600;
		switch (rng() % 5) {
		case 0:
		case 1:
			if (!ref.count(k)) {
				ASSERT_EQ(btree_insertl(&head, k, V(k), GFP_KERNEL), 0);
				ref[k] = V(k);
			}
			break;
		case 2: {
			void *want = ref.count(k) ? ref[k] : nullptr;
			ASSERT_EQ(btree_removel(&head, k), want) << "step " << step << " key " << k;
			ref.erase(k);
			break;
		}
		case 3: {
			unsigned long key = k;
			auto it = ref.lower_bound(k);
			void *v = btree_get_prevl(&head, &key);
			if (it == ref.begin()) {
				ASSERT_EQ(v, nullptr) << "step " << step << " key " << k;
			} else {
				--it;
				ASSERT_EQ(v, it->second) << "step " << step << " key " << k;
				ASSERT_EQ(key, it->first);
			}
			break;
		}
		default:
			ASSERT_EQ(btree_lookupl(&head, k), ref.count(k) ? ref[k] : nullptr);
		}
		if (step % 1000 == 0) {
			std::vector<unsigned long> want;
			for (auto it = ref.rbegin(); it != ref.rend(); ++it)
				want.push_back(it->first);
			ASSERT_EQ(keys_of(&head), want);
		}
	}
	/* Empty it completely through removals. */
	for (auto &e : ref)
		ASSERT_EQ(btree_removel(&head, e.first), e.second);
	EXPECT_EQ(keys_of(&head).size(), 0u);
	unsigned long key;
	EXPECT_EQ(btree_lastl(&head, &key), nullptr);
}

} // namespace
