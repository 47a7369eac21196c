/* Slab geometry, the layout of one slab and the stack arithmetic on the
 * host: placement choices, objects per slab, orders and colouring; the
 * free order of a new slab and taking and returning objects; refill,
 * flush and drain counts and the default stack sizes. */
#include <gtest/gtest.h>
#include <algorithm>
#include <set>
#include <stdlib.h>
#include <vector>
#include "../../mm/slab.h"
#include <slab_env.h>

using namespace kovra;

namespace {

class SlabLayout : public ::testing::Test {
protected:
	void SetUp() override { slab_env_boot(); }
	void TearDown() override { slab_env_teardown(); }
};

std::vector<void *> constructed;
void ctor_record(void *obj) { constructed.push_back(obj); }

const unsigned int ON_SLAB = 0;

TEST_F(SlabLayout, Geometry)
{
	struct {
		size_t size;
		unsigned long flags;
		bool ctor;
		int max_order;
		unsigned int placement, num, order, colour;
	} cases[] = {
		/* One object per page, its own freelist inside it. */
		{ 4096, 0, false, 1, SLAB_OBJ_FREELIST, 1, 0, 0 },
		{ 128, 0, false, 1, SLAB_OBJ_FREELIST, 32, 0, 0 },
		/* A constructor rules the object freelist out: off-slab fills
		 * the page exactly where on-slab would leave bytes over. */
		{ 1024, 0, true, 1, SLAB_OFF_SLAB_FREELIST, 4, 0, 0 },
		{ 128, 0, true, 1, SLAB_OFF_SLAB_FREELIST, 32, 0, 0 },
		/* The freelist fits in what is left over: on-slab, coloured. */
		{ 200, 0, true, 1, ON_SLAB, 20, 0, 1 },
		/* No leak scanning: always on-slab. */
		{ 1024, SLAB_NO_LEAK_SCAN, true, 0, ON_SLAB, 3, 0, 15 },
		{ 1024, SLAB_NO_LEAK_SCAN, true, 1, ON_SLAB, 7, 1, 15 },
		/* Grown while more than an eighth is wasted, up to the limit. */
		{ 3000, 0, true, 1, ON_SLAB, 2, 1, 34 },
		{ 3000, 0, true, 0, ON_SLAB, 1, 0, 17 },
		/* Reclaimable caches stay at the first order that holds one. */
		{ 3000, SLAB_RECLAIMABLE, true, 1, ON_SLAB, 1, 0, 17 },
		/* Tiny objects are 16 bytes; 256 would not fit byte indices. */
		{ 1, 0, true, 1, ON_SLAB, 240, 0, 0 },
		/* The largest object. */
		{ KMALLOC_MAX_SIZE, 0, false, 1, SLAB_OBJ_FREELIST, 1, 10, 0 },
		{ KMALLOC_MAX_SIZE, 0, true, 1, SLAB_OFF_SLAB_FREELIST, 1, 10, 0 },
	};
	for (auto &c : cases) {
		slab_max_order = c.max_order;
		slab_nomerge = 1;
		struct kmem_cache *s = kmem_cache_create("host-geo", c.size, 0, c.flags,
							 c.ctor ? ctor_record : nullptr);
		ASSERT_NE(s, nullptr) << c.size;
		EXPECT_EQ(s->flags & (SLAB_OBJ_FREELIST | SLAB_OFF_SLAB_FREELIST), c.placement) << c.size;
		EXPECT_EQ(s->num, c.num) << c.size;
		EXPECT_EQ(s->gfporder, c.order) << c.size;
		EXPECT_EQ(s->colour, c.colour) << c.size;
		EXPECT_EQ(s->colour_off, 64u) << c.size;
		EXPECT_EQ(s->freelist_size, s->num) << c.size;
		EXPECT_EQ(s->allocflags, __GFP_COMP) << c.size;
		/* Everything fits in the slab. */
		size_t slab = 4096UL << s->gfporder;
		size_t management = (s->flags & (SLAB_OBJ_FREELIST | SLAB_OFF_SLAB_FREELIST)) ? 0 : s->num;
		EXPECT_LE((s->colour ? (s->colour - 1) * s->colour_off : 0) + s->num * s->size + management,
			  slab) << c.size;
		if (c.placement == SLAB_OFF_SLAB_FREELIST) {
			ASSERT_NE(s->freelist_cache, nullptr);
			EXPECT_FALSE(OFF_SLAB(s->freelist_cache));
			EXPECT_GE((unsigned int)s->freelist_cache->object_size, s->num);
		}
	}
	slab_nomerge = 0;
}

TEST_F(SlabLayout, ClassesAfterBoot)
{
	struct kmem_cache *k32 = kmalloc_caches[5];

	/* 32-byte objects: 124 per page with 124 bytes of indices. */
	EXPECT_EQ(k32->flags & (SLAB_OBJ_FREELIST | SLAB_OFF_SLAB_FREELIST), ON_SLAB);
	EXPECT_EQ(k32->num, 124u);
	EXPECT_EQ(kmalloc_caches[7]->flags & SLAB_OBJ_FREELIST, SLAB_OBJ_FREELIST);
	EXPECT_EQ(kmalloc_caches[12]->num, 1u);
	EXPECT_EQ(kmalloc_caches[KMALLOC_SHIFT_HIGH]->gfporder, 10u);
	EXPECT_EQ(kmalloc_dma_caches[5]->allocflags, __GFP_COMP | GFP_DMA);
}

/* A slab over host memory, laid out as a grow would. */
struct host_slab {
	struct kmem_cache *cache;
	struct page page;
	char *mem;
	void *offslab;

	host_slab(struct kmem_cache *c, unsigned int colour) : cache(c), page(), offslab(nullptr)
	{
		size_t bytes = 4096UL << c->gfporder;

		mem = (char *)::aligned_alloc(4096, bytes);
		page.s_mem = mem + colour * c->colour_off;
		page.active = 0;
		if (c->flags & SLAB_OBJ_FREELIST)
			page.freelist = nullptr;
		else if (OFF_SLAB(c))
			page.freelist = offslab = ::malloc(c->freelist_size);
		else
			page.freelist = mem + bytes - c->freelist_size;
		cache_init_objs(c, &page);
	}
	~host_slab()
	{
		::free(mem);
		::free(offslab);
	}
	std::vector<unsigned int> order() const
	{
		std::vector<unsigned int> v;
		for (unsigned int i = 0; i < cache->num; i++)
			v.push_back(get_free_obj(&page, i));
		return v;
	}
};

bool is_permutation_of_indices(std::vector<unsigned int> v)
{
	std::sort(v.begin(), v.end());
	for (unsigned int i = 0; i < v.size(); i++)
		if (v[i] != i)
			return false;
	return true;
}

TEST_F(SlabLayout, NewSlabIsConstructedAndShuffled)
{
	struct kmem_cache *c = kmem_cache_create("host-ctor", 200, 0, 0, ctor_record);

	constructed.clear();
	host_slab slab(c, 1);
	ASSERT_EQ(constructed.size(), c->num);
	for (unsigned int i = 0; i < c->num; i++)
		EXPECT_EQ(constructed[i], index_to_obj(c, &slab.page, i));
	EXPECT_EQ(constructed[0], slab.mem + 64);	/* colour 1 */
	EXPECT_TRUE(is_permutation_of_indices(slab.order()));

	/* Every object once, at its stride. */
	std::set<void *> seen;
	for (unsigned int i = 0; i < c->num; i++) {
		void *obj = slab_get_obj(c, &slab.page);
		unsigned int idx = obj_to_index(c, &slab.page, obj);
		EXPECT_EQ(obj, index_to_obj(c, &slab.page, idx));
		EXPECT_TRUE(seen.insert(obj).second);
	}
	EXPECT_EQ(slab.page.active, c->num);
	/* Back in another order, out again in the reverse one. */
	std::vector<void *> objs(seen.begin(), seen.end());
	for (void *obj : objs)
		slab_put_obj(c, &slab.page, obj);
	EXPECT_EQ(slab.page.active, 0u);
	for (auto it = objs.rbegin(); it != objs.rend(); ++it)
		EXPECT_EQ(slab_get_obj(c, &slab.page), *it);
}

TEST_F(SlabLayout, PrecomputedOrderIsFollowedCyclically)
{
	struct kmem_cache *c = kmem_cache_create("host-seq", 200, 0, 0, ctor_record);

	ASSERT_EQ(cache_random_seq_create(c, c->num, GFP_KERNEL), 0);
	ASSERT_NE(c->random_seq, nullptr);
	std::vector<unsigned int> seq(c->random_seq, c->random_seq + c->num);
	EXPECT_TRUE(is_permutation_of_indices(seq));
	/* A second creation keeps the sequence. */
	unsigned int *first = c->random_seq;
	EXPECT_EQ(cache_random_seq_create(c, c->num, GFP_KERNEL), 0);
	EXPECT_EQ(c->random_seq, first);

	host_slab slab(c, 0);
	std::vector<unsigned int> order = slab.order();
	auto start = std::find(seq.begin(), seq.end(), order[0]);
	ASSERT_NE(start, seq.end());
	std::rotate(seq.begin(), start, seq.end());
	EXPECT_EQ(order, seq);
}

TEST_F(SlabLayout, ObjectFreelistLivesInAFreeObject)
{
	struct kmem_cache *c = kmem_cache_create("host-objfl", 200, 0, 0, nullptr);

	ASSERT_TRUE(c->flags & SLAB_OBJ_FREELIST);
	for (int with_seq = 0; with_seq < 2; with_seq++) {
		if (with_seq)
			ASSERT_EQ(cache_random_seq_create(c, c->num, GFP_KERNEL), 0);
		host_slab slab(c, 0);
		std::vector<unsigned int> order = slab.order();
		unsigned int holder = order[c->num - 1];

		EXPECT_TRUE(is_permutation_of_indices(order));
		EXPECT_EQ(slab.page.freelist, index_to_obj(c, &slab.page, holder));
		if (!with_seq)
			EXPECT_EQ(holder, c->num - 1);
		/* The holder goes last. */
		void *obj = nullptr;
		for (unsigned int i = 0; i < c->num; i++)
			obj = slab_get_obj(c, &slab.page);
		EXPECT_EQ(obj, slab.page.freelist);
		/* A full slab has no freelist; the first object back holds it. */
		slab.page.freelist = nullptr;
		void *back = index_to_obj(c, &slab.page, 3);
		slab_put_obj(c, &slab.page, back);
		EXPECT_EQ(slab.page.freelist, back);
		EXPECT_EQ(get_free_obj(&slab.page, c->num - 1), 3);
		EXPECT_EQ(slab_get_obj(c, &slab.page), back);
	}
}

TEST_F(SlabLayout, SingleObjectSlabsAreNotShuffled)
{
	struct kmem_cache *c = kmem_cache_create("host-one", 4096, 0, 0, nullptr);

	ASSERT_EQ(c->num, 1u);
	EXPECT_EQ(cache_random_seq_create(c, c->num, GFP_KERNEL), 0);
	EXPECT_EQ(c->random_seq, nullptr);
	host_slab slab(c, 0);
	EXPECT_EQ(slab.page.freelist, slab.mem);
	EXPECT_EQ(slab_get_obj(c, &slab.page), slab.mem);
}

TEST(SlabRandomize, IsAPermutation)
{
	for (unsigned int count : { 2u, 3u, 31u, 255u }) {
		std::vector<unsigned int> v(count);
		freelist_randomize(v.data(), count, 0x1234567890abcdefULL + count);
		EXPECT_TRUE(is_permutation_of_indices(v)) << count;
	}
}

/* ---------------------------------------------------- stack arithmetic */

struct test_stack {
	alignas(8) unsigned char buf[sizeof(struct array_cache) + 512 * sizeof(void *)];
	struct array_cache &ac;

	test_stack(unsigned int limit, unsigned int batch, unsigned int avail)
		: buf(), ac(*(struct array_cache *)buf)
	{
		init_arraycache(&ac, (int)limit, (int)batch);
		for (unsigned int i = 0; i < avail; i++)
			ac.entry[ac.avail++] = (void *)(uintptr_t)(0x1000 + i);
	}
	uintptr_t at(unsigned int i) const { return (uintptr_t)ac.entry[i]; }
};

TEST(SlabStacks, RefillMovesTheTopInOrder)
{
	test_stack shared(480, BATCHREFILL_MARKER, 100), cpu(120, 60, 0);

	EXPECT_EQ(transfer_objects(&cpu.ac, &shared.ac, 60), 60);
	EXPECT_EQ(shared.ac.avail, 40u);
	EXPECT_EQ(cpu.ac.avail, 60u);
	EXPECT_EQ(cpu.at(0), 0x1000u + 40);
	EXPECT_EQ(cpu.at(59), 0x1000u + 99);
	/* Bounded by what the source holds and the room in the target. */
	test_stack small(4, 2, 3);
	EXPECT_EQ(transfer_objects(&small.ac, &shared.ac, 60), 1);
	test_stack empty(8, 4, 0);
	EXPECT_EQ(transfer_objects(&cpu.ac, &empty.ac, 10), 0);
}

TEST(SlabStacks, RefillBatch)
{
	test_stack quiet(120, 60, 0), busy(120, 60, 0), small(8, 4, 0);

	busy.ac.touched = 1;
	EXPECT_EQ(refill_batchcount(&quiet.ac), 16u);	/* after a quiet period */
	EXPECT_EQ(refill_batchcount(&busy.ac), 60u);
	EXPECT_EQ(refill_batchcount(&small.ac), 4u);
}

TEST(SlabStacks, FlushCounts)
{
	bool to_shared;
	test_stack cpu(120, 60, 120);
	test_stack roomy(480, BATCHREFILL_MARKER, 0), nearly_full(480, BATCHREFILL_MARKER, 470),
		full(480, BATCHREFILL_MARKER, 480);

	EXPECT_EQ(cache_flush_count(&cpu.ac, &roomy.ac, &to_shared), 60u);
	EXPECT_TRUE(to_shared);
	EXPECT_EQ(cache_flush_count(&cpu.ac, &nearly_full.ac, &to_shared), 10u);
	EXPECT_TRUE(to_shared);
	EXPECT_EQ(cache_flush_count(&cpu.ac, &full.ac, &to_shared), 60u);
	EXPECT_FALSE(to_shared);
	EXPECT_EQ(cache_flush_count(&cpu.ac, nullptr, &to_shared), 60u);
	EXPECT_FALSE(to_shared);
	/* The oldest leave, the warmest stay. */
	array_shift_down(&cpu.ac, 60);
	EXPECT_EQ(cpu.ac.avail, 60u);
	EXPECT_EQ(cpu.at(0), 0x1000u + 60);
	/* A 200 KiB cache's one-entry stack sends its older object back. */
	test_stack one(1, 1, 1);
	EXPECT_EQ(cache_flush_count(&one.ac, nullptr, &to_shared), 1u);
}

TEST(SlabStacks, DrainCounts)
{
	test_stack full(120, 60, 120), ten(120, 60, 10), one(120, 60, 1);

	EXPECT_EQ(drain_count(&full.ac, false), 24u);	/* (120 + 4) / 5 */
	EXPECT_EQ(drain_count(&ten.ac, false), 5u);	/* (10 + 1) / 2 */
	EXPECT_EQ(drain_count(&one.ac, false), 1u);
	EXPECT_EQ(drain_count(&ten.ac, true), 10u);
}

TEST(SlabStacks, DefaultTuning)
{
	struct {
		unsigned int size, cpus;
		int limit, batch, shared;
	} cases[] = {
		{ 200, 2, 120, 60, 8 },	 { 200, 1, 120, 60, 0 },	{ 256, 2, 120, 60, 8 },
		{ 257, 2, 54, 27, 8 },	 { 1024, 2, 54, 27, 8 },	{ 2048, 2, 24, 12, 8 },
		{ 4096, 2, 24, 12, 8 },	 { 4097, 2, 8, 4, 0 },		{ 131072, 4, 8, 4, 0 },
		{ 204800, 2, 1, 1, 0 },
	};
	for (auto &c : cases) {
		struct cpucache_tuning t = cpucache_default_tuning(c.size, c.cpus);
		EXPECT_EQ(t.limit, c.limit) << c.size;
		EXPECT_EQ(t.batchcount, c.batch) << c.size;
		EXPECT_EQ(t.shared, c.shared) << c.size;
	}
}

TEST(SlabStacks, NodeFreeLimit)
{
	struct kmem_cache c = {};

	c.batchcount = 60;
	c.num = 20;
	EXPECT_EQ(node_free_limit(&c, 1), 140u);
	EXPECT_EQ(node_free_limit(&c, 3), 260u);
}

} // namespace
