/* The radix tree: layout, tags, gang lookups, entries of higher order,
 * preloading with an allocator that fails, and a randomised run against a
 * map with a full structural check. */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include <kovra/radix-tree.h>
#include <kovra/errno.h>
#include <kovra/notifier.h>

namespace kovra {
extern int host_warn_count;
extern long libds_alloc_fail_after;
extern long libds_alloc_live;
extern long libds_alloc_calls;
extern long libds_rcu_pending;
extern struct notifier_block *libds_cpu_notifier;
void libds_rcu_barrier(void);
}

using namespace kovra;

namespace {

/* Items: distinct, 4-byte aligned fake pointers. */
void *item(unsigned long i)
{
	return (void *)((i + 1) << 4);
}

struct radix_tree_node *node_of(void *entry)
{
	return (struct radix_tree_node *)((unsigned long)entry & ~1UL);
}

bool is_node(void *entry)
{
	return radix_tree_is_internal_node(entry) && entry != RADIX_TREE_RETRY;
}

class Radix : public ::testing::Test {
protected:
	void SetUp() override
	{
		static bool inited;
		if (!inited) {
			radix_tree_init();
			inited = true;
		}
		libds_rcu_barrier();
		libds_alloc_fail_after = -1;
		base_live = libds_alloc_live;
	}
	void TearDown() override
	{
		libds_alloc_fail_after = -1;
		EXPECT_EQ(preempt_count(), 0);
	}
	/* Everything freed (after the grace period) since SetUp. */
	void expect_no_leak()
	{
		libds_rcu_barrier();
		EXPECT_EQ(libds_alloc_live, base_live);
	}
	void empty_pool()
	{
		ASSERT_NE(libds_cpu_notifier, nullptr);
		libds_cpu_notifier->notifier_call(libds_cpu_notifier, 7, (void *)0L);
	}
	long base_live;
};

/* Tag model: index -> (entry, tag bits). */
struct model_entry {
	void *entry;
	unsigned tags;
};
using model_t = std::map<unsigned long, model_entry>;

/* Checks shift, parent, offset and count of every node, that sibling
 * entries point back into their node at an item, and that every tag bit of
 * a slot leading to a node is the summary of that node.  Returns the
 * node's own tag summary. */
unsigned check_node(struct radix_tree_node *node, struct radix_tree_node *parent, unsigned offset,
		    unsigned shift, unsigned long base, const model_t &model, size_t *items)
{
	EXPECT_EQ(node->shift, shift);
	EXPECT_EQ(node->parent, parent);
	if (parent) {
		EXPECT_EQ(node->offset, offset);
	}
	unsigned count = 0, summary = 0;
	for (unsigned i = 0; i < RADIX_TREE_MAP_SIZE; i++) {
		void *e = node->slots[i];
		unsigned long index = base + ((unsigned long)i << shift);
		unsigned slot_tags = 0;
		for (unsigned t = 0; t < RADIX_TREE_MAX_TAGS; t++)
			if (test_bit(i, node->tags[t]))
				slot_tags |= 1u << t;
		if (!e) {
			EXPECT_EQ(slot_tags, 0u) << "tag on an empty slot";
			continue;
		}
		count++;
		if (radix_tree_is_internal_node(e)) {
			unsigned long p = (unsigned long)e & ~1UL;
			if (p >= (unsigned long)node->slots && p < (unsigned long)(node->slots + 64)) {
				/* A sibling entry: an item in an earlier slot. */
				unsigned canon = (unsigned)(((void **)p) - node->slots);
				EXPECT_LT(canon, i);
				EXPECT_FALSE(radix_tree_is_internal_node(node->slots[canon]));
				EXPECT_EQ(slot_tags, 0u) << "tag on a sibling slot";
				continue;
			}
			EXPECT_NE(e, RADIX_TREE_RETRY);
			EXPECT_GT(shift, 0u);
			unsigned child = check_node(node_of(e), node, i, shift - 6, index, model, items);
			EXPECT_EQ(slot_tags, child) << "stale summary at shift " << shift << " slot " << i;
			summary |= slot_tags;
			continue;
		}
		(*items)++;
		auto it = model.find(index);
		if (it == model.end()) {
			ADD_FAILURE() << "unexpected entry at " << index;
		} else {
			EXPECT_EQ(it->second.entry, e) << index;
			EXPECT_EQ(slot_tags, it->second.tags) << "tags of " << index;
		}
		summary |= slot_tags;
	}
	EXPECT_EQ(node->count, count);
	EXPECT_GT(count, 0u) << "empty node left in the tree";
	return summary;
}

void check_tree(struct radix_tree_root *root, const model_t &model)
{
	size_t items = 0;
	unsigned summary = 0;
	void *r = root->rnode;
	if (is_node(r)) {
		struct radix_tree_node *top = node_of(r);
		summary = check_node(top, nullptr, 0, top->shift, 0, model, &items);
	} else if (r) {
		items = 1;
		auto it = model.find(0);
		EXPECT_TRUE(it != model.end() && it->second.entry == r);
		if (it != model.end())
			summary = it->second.tags;
	}
	EXPECT_EQ(items, model.size());
	EXPECT_EQ(root->gfp_mask >> __GFP_BITS_SHIFT, summary) << "root tag bits";
	EXPECT_EQ(root->gfp_mask & __GFP_BITS_MASK, (gfp_t)GFP_KERNEL);
}

TEST_F(Radix, IndexZeroInTheRootThenIndex64BuildsTwoLevels)
{
	RADIX_TREE(root, GFP_KERNEL);
	long live = libds_alloc_live;
	ASSERT_EQ(radix_tree_insert(&root, 0, item(0)), 0);
	EXPECT_EQ((void *)root.rnode, item(0));
	EXPECT_EQ(libds_alloc_live, live);

	ASSERT_EQ(radix_tree_insert(&root, 64, item(64)), 0);
	ASSERT_TRUE(is_node(root.rnode));
	struct radix_tree_node *top = node_of(root.rnode);
	EXPECT_EQ(top->shift, 6);
	EXPECT_EQ(top->count, 2u);
	EXPECT_EQ(top->parent, nullptr);
	ASSERT_TRUE(is_node(top->slots[0]));
	ASSERT_TRUE(is_node(top->slots[1]));
	struct radix_tree_node *leaf0 = node_of(top->slots[0]), *leaf1 = node_of(top->slots[1]);
	EXPECT_EQ(leaf0->shift, 0);
	EXPECT_EQ(leaf0->slots[0], item(0));
	EXPECT_EQ(leaf0->count, 1u);
	EXPECT_EQ(leaf1->shift, 0);
	EXPECT_EQ(leaf1->offset, 1);
	EXPECT_EQ(leaf1->slots[0], item(64));
	EXPECT_EQ(leaf1->parent, top);

	EXPECT_EQ(radix_tree_lookup(&root, 0), item(0));
	EXPECT_EQ(radix_tree_lookup(&root, 64), item(64));
	EXPECT_EQ(radix_tree_lookup(&root, 1), nullptr);
	EXPECT_EQ(radix_tree_lookup(&root, 4096), nullptr);
	EXPECT_EQ(radix_tree_lookup_slot(&root, 5), nullptr);
	EXPECT_EQ(*radix_tree_lookup_slot(&root, 64), item(64));
	EXPECT_EQ(radix_tree_insert(&root, 64, item(1)), -EEXIST);

	radix_tree_delete(&root, 0);
	radix_tree_delete(&root, 64);
	EXPECT_TRUE(radix_tree_empty(&root));
	expect_no_leak();
}

TEST_F(Radix, DeletingTheLastEntryFreesEveryNodeAndClearsRootTags)
{
	RADIX_TREE(root, GFP_KERNEL);
	ASSERT_EQ(radix_tree_insert(&root, 64, item(64)), 0);
	radix_tree_tag_set(&root, 64, 0);
	radix_tree_tag_set(&root, 64, 2);
	EXPECT_EQ(radix_tree_tagged(&root, 0), 1 << 26);
	EXPECT_EQ(radix_tree_tagged(&root, 2), 1 << 28);
	EXPECT_EQ(radix_tree_tagged(&root, 1), 0);

	EXPECT_EQ(radix_tree_delete_item(&root, 64, item(3)), nullptr);
	EXPECT_EQ(radix_tree_lookup(&root, 64), item(64));
	EXPECT_EQ(radix_tree_delete_item(&root, 64, item(64)), item(64));
	EXPECT_EQ(root.rnode, nullptr);
	EXPECT_EQ(root.gfp_mask, (gfp_t)GFP_KERNEL);
	EXPECT_EQ(radix_tree_delete(&root, 64), nullptr);
	expect_no_leak();
}

TEST_F(Radix, ShrinkingBackToTheRootLeavesARetryForHeldSlots)
{
	RADIX_TREE(root, GFP_KERNEL);
	ASSERT_EQ(radix_tree_insert(&root, 0, item(0)), 0);
	ASSERT_EQ(radix_tree_insert(&root, 64, item(64)), 0);
	radix_tree_tag_set(&root, 0, 1);

	/* A lock-free reader found index 0 and holds its slot. */
	void **held = radix_tree_lookup_slot(&root, 0);
	ASSERT_NE(held, nullptr);
	EXPECT_EQ(radix_tree_deref_slot(held), item(0));

	EXPECT_EQ(radix_tree_delete(&root, 64), item(64));
	EXPECT_EQ((void *)root.rnode, item(0));
	/* Before the grace period the old slot sends the reader back. */
	EXPECT_TRUE(radix_tree_deref_retry(radix_tree_deref_slot(held)));
	EXPECT_GT(libds_rcu_pending, 0);
	EXPECT_EQ(radix_tree_lookup(&root, 0), item(0));
	EXPECT_TRUE(radix_tree_tag_get(&root, 0, 1));
	EXPECT_EQ(radix_tree_tagged(&root, 1), 1 << 27);

	EXPECT_EQ(radix_tree_delete(&root, 0), item(0));
	EXPECT_EQ(root.gfp_mask, (gfp_t)GFP_KERNEL);
	expect_no_leak();
}

TEST_F(Radix, TagSetOnAnAbsentIndexStopsTheSystem)
{
	RADIX_TREE(root, GFP_KERNEL);
	EXPECT_DEATH(radix_tree_tag_set(&root, 0, 0), "kernel BUG");
	ASSERT_EQ(radix_tree_insert(&root, 0, item(0)), 0);
	ASSERT_EQ(radix_tree_insert(&root, 64, item(64)), 0);
	EXPECT_DEATH(radix_tree_tag_set(&root, 5, 0), "kernel BUG");
	EXPECT_DEATH(radix_tree_tag_set(&root, 1UL << 20, 0), "kernel BUG");
	EXPECT_DEATH(radix_tree_insert(&root, 9, (void *)0x1001), "kernel BUG");

	/* Clearing an absent index changes nothing. */
	radix_tree_tag_set(&root, 64, 0);
	EXPECT_EQ(radix_tree_tag_clear(&root, 5, 0), nullptr);
	EXPECT_EQ(radix_tree_tag_clear(&root, 1UL << 20, 0), nullptr);
	EXPECT_TRUE(radix_tree_tag_get(&root, 64, 0));
	EXPECT_EQ(radix_tree_tag_clear(&root, 64, 0), item(64));
	EXPECT_FALSE(radix_tree_tag_get(&root, 64, 0));
	EXPECT_EQ(radix_tree_tagged(&root, 0), 0);
	radix_tree_delete(&root, 0);
	radix_tree_delete(&root, 64);
	expect_no_leak();
}

TEST_F(Radix, HigherOrderEntries)
{
	RADIX_TREE(root, GFP_KERNEL);
	/* Order 6 at 64: one slot of a shift-6 node. */
	ASSERT_EQ(__radix_tree_insert(&root, 64, 6, item(64)), 0);
	ASSERT_TRUE(is_node(root.rnode));
	struct radix_tree_node *top = node_of(root.rnode);
	EXPECT_EQ(top->shift, 6);
	EXPECT_EQ(top->slots[1], item(64));
	EXPECT_EQ(top->count, 1u);
	for (unsigned long i : { 64UL, 100UL, 127UL })
		EXPECT_EQ(radix_tree_lookup(&root, i), item(64)) << i;
	EXPECT_EQ(radix_tree_lookup(&root, 63), nullptr);
	EXPECT_EQ(radix_tree_lookup(&root, 128), nullptr);
	EXPECT_EQ(radix_tree_insert(&root, 70, item(70)), -EEXIST);
	EXPECT_EQ(radix_tree_delete(&root, 127), item(64));
	EXPECT_TRUE(radix_tree_empty(&root));

	/* An order-6 entry at 0 is the only entry left in a shift-6 top: the
	 * tree must not shrink it into the root word, which covers index 0
	 * alone. */
	ASSERT_EQ(__radix_tree_insert(&root, 0, 6, item(0)), 0);
	ASSERT_EQ(radix_tree_insert(&root, 64, item(64)), 0);
	EXPECT_EQ(radix_tree_delete(&root, 64), item(64));
	ASSERT_TRUE(is_node(root.rnode));
	EXPECT_EQ(radix_tree_lookup(&root, 5), item(0));
	EXPECT_EQ(radix_tree_lookup(&root, 63), item(0));
	EXPECT_EQ(radix_tree_delete(&root, 5), item(0));
	EXPECT_TRUE(radix_tree_empty(&root));

	/* Order 3 at 8: slot 8 and sibling entries in 9 to 15. */
	ASSERT_EQ(__radix_tree_insert(&root, 8, 3, item(8)), 0);
	struct radix_tree_node *leaf = node_of(root.rnode);
	EXPECT_EQ(leaf->shift, 0);
	EXPECT_EQ(leaf->slots[8], item(8));
	for (int i = 9; i < 16; i++)
		EXPECT_EQ(leaf->slots[i], (void *)((unsigned long)&leaf->slots[8] | 1)) << i;
	EXPECT_EQ(leaf->count, 8u);
	for (unsigned long i = 8; i < 16; i++) {
		EXPECT_EQ(radix_tree_insert(&root, i, item(i)), -EEXIST) << i;
		EXPECT_EQ(radix_tree_lookup(&root, i), item(8)) << i;
	}
	ASSERT_EQ(radix_tree_insert(&root, 16, item(16)), 0);
	ASSERT_EQ(radix_tree_insert(&root, 7, item(7)), 0);
	/* An overlapping order-2 entry is refused without leaving siblings. */
	EXPECT_EQ(__radix_tree_insert(&root, 16, 2, item(99)), -EEXIST);
	EXPECT_EQ(leaf->slots[17], nullptr);

	/* Tagging through a sibling tags the entry's own slot. */
	radix_tree_tag_set(&root, 13, 1);
	EXPECT_TRUE(test_bit(8, leaf->tags[1]));
	EXPECT_TRUE(radix_tree_tag_get(&root, 10, 1));

	/* Gang lookups see the entry once. */
	void *res[8];
	EXPECT_EQ(radix_tree_gang_lookup(&root, res, 0, 8), 3u);
	EXPECT_EQ(res[0], item(7));
	EXPECT_EQ(res[1], item(8));
	EXPECT_EQ(res[2], item(16));
	void **slots[8];
	unsigned long idx[8];
	EXPECT_EQ(radix_tree_gang_lookup_slot(&root, slots, idx, 0, 8), 3u);
	EXPECT_EQ(idx[1], 8UL);
	EXPECT_EQ(idx[2], 16UL);
	EXPECT_EQ(radix_tree_gang_lookup_tag(&root, res, 0, 8, 1), 1u);
	EXPECT_EQ(res[0], item(8));
	EXPECT_EQ(radix_tree_locate_item(&root, item(8)), 8UL);

	EXPECT_EQ(radix_tree_delete(&root, 11), item(8));
	for (int i = 8; i < 16; i++)
		EXPECT_EQ(leaf->slots[i], nullptr) << i;
	EXPECT_EQ(leaf->count, 2u);
	EXPECT_EQ(radix_tree_tagged(&root, 1), 0);
	radix_tree_delete(&root, 7);
	radix_tree_delete(&root, 16);
	EXPECT_TRUE(radix_tree_empty(&root));
	expect_no_leak();
}

TEST_F(Radix, IterationEndsAtTheLastIndexWithoutWrapping)
{
	RADIX_TREE(root, GFP_KERNEL);
	const unsigned long keys[] = { 0, 1UL << 40, ~0UL - 1, ~0UL };
	for (unsigned long k : keys)
		ASSERT_EQ(radix_tree_insert(&root, k, item(k & 0xffff)), 0);
	std::vector<unsigned long> seen;
	struct radix_tree_iter iter;
	void **slot;
	radix_tree_for_each_slot(slot, &root, &iter, 0) {
		seen.push_back(iter.index);
		ASSERT_LT(seen.size(), 10u);
	}
	EXPECT_EQ(seen, std::vector<unsigned long>(std::begin(keys), std::end(keys)));

	void *res[4];
	EXPECT_EQ(radix_tree_gang_lookup(&root, res, ~0UL, 4), 1u);
	EXPECT_EQ(radix_tree_gang_lookup(&root, res, 2, 4), 3u);
	EXPECT_EQ(radix_tree_gang_lookup(&root, res, 0, 0), 0u);
	radix_tree_tag_set(&root, ~0UL, 2);
	EXPECT_EQ(radix_tree_gang_lookup_tag(&root, res, 0, 4, 2), 1u);
	EXPECT_EQ(res[0], item(0xffff));

	/* The contiguous walk stops at the first hole. */
	ASSERT_EQ(radix_tree_insert(&root, 2, item(2)), 0);
	ASSERT_EQ(radix_tree_insert(&root, 3, item(3)), 0);
	ASSERT_EQ(radix_tree_insert(&root, 5, item(5)), 0);
	seen.clear();
	radix_tree_for_each_contig(slot, &root, &iter, 2)
		seen.push_back(iter.index);
	EXPECT_EQ(seen, (std::vector<unsigned long>{ 2, 3 }));

	for (unsigned long k : { 0UL, 1UL << 40, ~0UL - 1, ~0UL, 2UL, 3UL, 5UL })
		radix_tree_delete(&root, k);
	EXPECT_TRUE(radix_tree_empty(&root));
	expect_no_leak();
}

TEST_F(Radix, RangeTagging)
{
	RADIX_TREE(root, GFP_KERNEL);
	for (unsigned long i = 0; i < 200; i++) {
		ASSERT_EQ(radix_tree_insert(&root, i, item(i)), 0);
		if (i % 2 == 0)
			radix_tree_tag_set(&root, i, 0);
	}
	/* The tree covers 0 to 4095: a last index beyond clips to it. */
	unsigned long first = 10;
	EXPECT_EQ(radix_tree_range_tag_if_tagged(&root, &first, ~0UL, 1000, 0, 1), 95UL);
	EXPECT_EQ(first, 4096UL);
	EXPECT_TRUE(radix_tree_tag_get(&root, 198, 1));
	EXPECT_FALSE(radix_tree_tag_get(&root, 8, 1));
	EXPECT_FALSE(radix_tree_tag_get(&root, 11, 1));
	EXPECT_NE(radix_tree_tagged(&root, 1), 0);

	/* Stopping after nr_to_tag items leaves first where to go on. */
	first = 0;
	EXPECT_EQ(radix_tree_range_tag_if_tagged(&root, &first, 150, 5, 0, 2), 5UL);
	EXPECT_EQ(first, 9UL);
	void *res[10];
	EXPECT_EQ(radix_tree_gang_lookup_tag(&root, res, 0, 10, 2), 5u);
	EXPECT_EQ(res[4], item(8));
	void **slots[10];
	EXPECT_EQ(radix_tree_gang_lookup_tag_slot(&root, slots, 4, 10, 2), 3u);
	EXPECT_EQ(*slots[0], item(4));

	first = 500;
	EXPECT_EQ(radix_tree_range_tag_if_tagged(&root, &first, 100, 5, 0, 2), 0UL);
	EXPECT_EQ(first, 500UL);
	first = 0;
	EXPECT_EQ(radix_tree_range_tag_if_tagged(&root, &first, 100, 0, 0, 2), 0UL);

	for (unsigned long i = 0; i < 200; i++)
		radix_tree_delete(&root, i);

	/* A one-entry tree, and a tree without the tag. */
	ASSERT_EQ(radix_tree_insert(&root, 0, item(0)), 0);
	first = 0;
	EXPECT_EQ(radix_tree_range_tag_if_tagged(&root, &first, 10, 5, 0, 1), 0UL);
	EXPECT_EQ(first, 1UL);
	EXPECT_EQ(radix_tree_tagged(&root, 1), 0);
	radix_tree_tag_set(&root, 0, 0);
	first = 0;
	EXPECT_EQ(radix_tree_range_tag_if_tagged(&root, &first, 10, 5, 0, 1), 1UL);
	EXPECT_TRUE(radix_tree_tag_get(&root, 0, 1));
	radix_tree_delete(&root, 0);
	expect_no_leak();
}

TEST_F(Radix, PreloadCarriesInsertsThroughAFailingAllocator)
{
	RADIX_TREE(root, GFP_ATOMIC);
	empty_pool();
	ASSERT_EQ(radix_tree_insert(&root, 0, item(0)), 0);

	/* Nothing preloaded, no memory. */
	libds_alloc_fail_after = 0;
	EXPECT_EQ(radix_tree_insert(&root, 64, item(64)), -ENOMEM);
	EXPECT_EQ(radix_tree_lookup(&root, 0), item(0));

	/* Preloading stops at the fifth node: -ENOMEM, preemption back on. */
	libds_alloc_fail_after = 5;
	EXPECT_EQ(radix_tree_preload(GFP_KERNEL), -ENOMEM);
	EXPECT_EQ(preempt_count(), 0);

	/* The five nodes carry 64 (three nodes: the old item's leaf, the new
	 * top and a leaf) and then 128 and 192 (a leaf each), no more. */
	libds_alloc_fail_after = 0;
	EXPECT_EQ(radix_tree_insert(&root, 64, item(64)), 0);
	EXPECT_EQ(radix_tree_insert(&root, 128, item(128)), 0);
	EXPECT_EQ(radix_tree_insert(&root, 192, item(192)), 0);
	EXPECT_EQ(radix_tree_insert(&root, 256, item(256)), -ENOMEM);

	/* A full preload: 21 nodes, enough for a path from the top down to
	 * any index. */
	libds_alloc_fail_after = -1;
	ASSERT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	EXPECT_EQ(preempt_count(), 1);
	libds_alloc_fail_after = 0;
	EXPECT_EQ(radix_tree_insert(&root, ~0UL, item(1)), 0);
	EXPECT_EQ(radix_tree_insert(&root, 256, item(256)), 0);
	radix_tree_preload_end();
	EXPECT_EQ(preempt_count(), 0);
	libds_alloc_fail_after = -1;

	for (unsigned long k : { 0UL, 64UL, 128UL, 192UL, 256UL, ~0UL })
		EXPECT_NE(radix_tree_delete(&root, k), nullptr) << k;
	EXPECT_TRUE(radix_tree_empty(&root));
	empty_pool();
	expect_no_leak();
}

TEST_F(Radix, PreloadSizesAndWarnings)
{
	empty_pool();
	struct {
		int order;
		long nodes;
	} cases[] = { { 0, 21 }, { 6, 21 }, { 12, 21 - 1 + 64 * 1 }, { 13, 21 - 2 + 2 * 65 } };
	for (auto &c : cases) {
		empty_pool();
		long before = libds_alloc_calls;
		ASSERT_EQ(radix_tree_maybe_preload_order(GFP_KERNEL, c.order), 0);
		radix_tree_preload_end();
		EXPECT_EQ(libds_alloc_calls - before, c.nodes) << "order " << c.order;
	}
	/* Without direct reclaim: nothing allocated, preemption still off. */
	long before = libds_alloc_calls;
	empty_pool();
	ASSERT_EQ(radix_tree_maybe_preload_order(GFP_ATOMIC, 12), 0);
	EXPECT_EQ(preempt_count(), 1);
	radix_tree_preload_end();
	ASSERT_EQ(radix_tree_maybe_preload(GFP_ATOMIC), 0);
	EXPECT_EQ(preempt_count(), 1);
	radix_tree_preload_end();
	EXPECT_EQ(libds_alloc_calls, before);

	/* radix_tree_preload with flags that cannot sleep warns once. */
	int warns = host_warn_count;
	ASSERT_EQ(radix_tree_preload(GFP_ATOMIC), 0);
	radix_tree_preload_end();
	ASSERT_EQ(radix_tree_preload(GFP_ATOMIC), 0);
	radix_tree_preload_end();
	EXPECT_EQ(host_warn_count, warns + 1);
	empty_pool();
	expect_no_leak();
}

TEST_F(Radix, CreateAndDeleteNodeForCallersThatEmptySlots)
{
	RADIX_TREE(root, GFP_KERNEL);
	struct radix_tree_node *node;
	void **slot;
	ASSERT_EQ(__radix_tree_create(&root, 300, 0, &node, &slot), 0);
	ASSERT_NE(node, nullptr);
	*slot = item(300);
	node->count++;
	EXPECT_EQ(radix_tree_lookup(&root, 300), item(300));
	radix_tree_tag_set(&root, 300, 2);
	radix_tree_clear_tags(&root, node, slot);
	EXPECT_EQ(radix_tree_tagged(&root, 2), 0);

	*slot = nullptr;
	node->count--;
	EXPECT_TRUE(__radix_tree_delete_node(&root, node));
	EXPECT_TRUE(radix_tree_empty(&root));
	expect_no_leak();
}

TEST_F(Radix, RandomOperationsAgainstMapWithStructureChecks)
{
	std::mt19937_64 rng(0x5eed);
	RADIX_TREE(root, GFP_KERNEL);
	model_t model;
	unsigned long serial = 0;
	auto pick_index = [&]() -> unsigned long {
		switch (rng() % 4) {
		case 0:
			return rng() % 64;
		case 1:
			return rng() % 5000;
		case 2:
			return rng() % (1UL << 20);
		default:
			return rng() >> (rng() % 64);
		}
	};

	for (int step = 0; step < 20000; step++) {
		unsigned op = rng() % 10;
		if (op < 4 || model.empty()) {
			unsigned long idx = pick_index();
			void *e = item(++serial);
			int ret = radix_tree_insert(&root, idx, e);
			if (model.count(idx)) {
				ASSERT_EQ(ret, -EEXIST);
			} else {
				ASSERT_EQ(ret, 0);
				model[idx] = { e, 0 };
			}
		} else {
			auto it = model.lower_bound(pick_index());
			if (it == model.end())
				it = model.begin();
			unsigned long idx = it->first;
			unsigned tag = rng() % 3;
			switch (op) {
			case 4:
			case 5:
				ASSERT_EQ(radix_tree_delete(&root, idx), it->second.entry);
				model.erase(it);
				break;
			case 6:
				ASSERT_EQ(radix_tree_tag_set(&root, idx, tag), it->second.entry);
				it->second.tags |= 1u << tag;
				break;
			case 7:
				ASSERT_EQ(radix_tree_tag_clear(&root, idx, tag), it->second.entry);
				it->second.tags &= ~(1u << tag);
				break;
			default: {
				/* Gang lookups from a random start. */
				unsigned long start = pick_index();
				void *res[16];
				unsigned n = radix_tree_gang_lookup(&root, res, start, 16);
				auto m = model.lower_bound(start);
				for (unsigned i = 0; i < n; i++, ++m) {
					ASSERT_NE(m, model.end());
					ASSERT_EQ(res[i], m->second.entry);
				}
				ASSERT_TRUE(n == 16 || m == model.end());
				n = radix_tree_gang_lookup_tag(&root, res, start, 16, tag);
				m = model.lower_bound(start);
				for (unsigned i = 0; i < n; i++, ++m) {
					while (m != model.end() && !(m->second.tags & (1u << tag)))
						++m;
					ASSERT_NE(m, model.end());
					ASSERT_EQ(res[i], m->second.entry);
				}
				if (n < 16) {
					while (m != model.end() && !(m->second.tags & (1u << tag)))
						++m;
					ASSERT_EQ(m, model.end());
				}
				break;
			}
			}
		}
		if (step % 50 == 0) {
			unsigned long idx = pick_index();
			auto it = model.find(idx);
			ASSERT_EQ(radix_tree_lookup(&root, idx), it == model.end() ? nullptr : it->second.entry);
			for (unsigned t = 0; t < 3; t++)
				ASSERT_EQ(radix_tree_tag_get(&root, idx, t) != 0,
					  it != model.end() && (it->second.tags & (1u << t)));
		}
		if (step % 1000 == 0) {
			check_tree(&root, model);
			if (::testing::Test::HasFailure())
				return;
			libds_rcu_barrier();
		}
	}
	check_tree(&root, model);
	if (!model.empty()) {
		auto it = std::next(model.begin(), model.size() / 2);
		EXPECT_EQ(radix_tree_locate_item(&root, it->second.entry), it->first);
	}
	EXPECT_EQ(radix_tree_locate_item(&root, item(serial + 1)), ~0UL);
	for (auto &kv : model)
		ASSERT_EQ(radix_tree_delete(&root, kv.first), kv.second.entry);
	EXPECT_TRUE(radix_tree_empty(&root));
	EXPECT_EQ(root.gfp_mask, (gfp_t)GFP_KERNEL);
	expect_no_leak();
}

} // namespace
