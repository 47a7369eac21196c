/* The slab allocator's common layer on the host: alignment, merging,
 * destruction and the kmalloc size classes, over caches brought up as
 * start-up does. */
#include <gtest/gtest.h>
#include <string>
#include "../../mm/slab.h"
#include <kovra/err.h>
#include <slab_env.h>

namespace kovra {
extern std::string host_log;
extern int host_warn_count;
}

using namespace kovra;

namespace {

class SlabCommon : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_log.clear();
		slab_env_boot();
	}
	void TearDown() override { slab_env_teardown(); }

	static bool on_list(struct kmem_cache *c)
	{
		struct kmem_cache *s;

		list_for_each_entry(s, &slab_caches, list)
			if (s == c)
				return true;
		return false;
	}
};

void ctor_nop(void *) {}

TEST(SlabAlignment, Rule)
{
	struct {
		unsigned long flags, align, size, expect;
	} cases[] = {
		{ SLAB_CACHELINE_ALIGN, 0, 24, 32 },	/* halved while the object fits twice */
		{ SLAB_CACHELINE_ALIGN, 0, 96, 64 },
		{ SLAB_CACHELINE_ALIGN, 0, 8, 8 },
		{ SLAB_CACHELINE_ALIGN, 0, 33, 64 },
		{ SLAB_CACHELINE_ALIGN, 128, 24, 128 },	/* the creator's larger alignment wins */
		{ 0, 0, 1, 8 },				/* at least a word */
		{ 0, 4, 100, 8 },
		{ 0, 16, 100, 16 },
		{ 0, 4096, 10, 4096 },
	};
	for (auto &c : cases)
		EXPECT_EQ(calculate_alignment(c.flags, c.align, c.size), c.expect)
			<< c.flags << " " << c.align << " " << c.size;
}

TEST_F(SlabCommon, BootCreatesTheClassesInOrder)
{
	static const char *const order[] = {
		"kmem_cache", "kmalloc-node", "kmalloc-32", "kmalloc-64", "kmalloc-96",
		"kmalloc-192", "kmalloc-256", "kmalloc-512", "kmalloc-1024",
	};
	struct kmem_cache *s = list_last_entry(&slab_caches, struct kmem_cache, list);

	for (const char *name : order) {
		EXPECT_STREQ(s->name, name);
		s = list_prev_entry(s, list);
	}
	EXPECT_EQ(kovra::slab_state, UP);
	EXPECT_EQ(kovra::kmem_cache->refcount, -1);
	EXPECT_EQ(kmalloc_caches[5]->refcount, 1);
	/* Nothing below 32 bytes and nothing of 8 or 16. */
	EXPECT_EQ(kmalloc_caches[3], nullptr);
	EXPECT_EQ(kmalloc_caches[4], nullptr);
	EXPECT_STREQ(kmalloc_caches[KMALLOC_SHIFT_HIGH]->name, "kmalloc-4194304");
	EXPECT_STREQ(kmalloc_dma_caches[7]->name, "dma-kmalloc-128");
	EXPECT_STREQ(kmalloc_dma_caches[1]->name, "dma-kmalloc-96");
	EXPECT_TRUE(kmalloc_dma_caches[7]->flags & SLAB_DMA_ZONE);
	EXPECT_TRUE(kmalloc_dma_caches[7]->allocflags & GFP_DMA);
	/* Object sizes are nominal, strides cache-line multiples. */
	EXPECT_EQ(kmalloc_caches[1]->object_size, 96);
	EXPECT_EQ(kmalloc_caches[1]->size, 128u);
	EXPECT_EQ(kmalloc_caches[5]->size, 32u);
	EXPECT_EQ(kmalloc_caches[2]->size, 192u);
}

TEST_F(SlabCommon, SizeClasses)
{
	struct {
		size_t size;
		const char *name;
	} cases[] = {
		{ 1, "kmalloc-32" },	{ 24, "kmalloc-32" },	{ 32, "kmalloc-32" },
		{ 33, "kmalloc-64" },	{ 64, "kmalloc-64" },	{ 65, "kmalloc-96" },
		{ 96, "kmalloc-96" },	{ 97, "kmalloc-node" }, { 128, "kmalloc-node" },
		{ 129, "kmalloc-192" }, { 192, "kmalloc-192" }, { 193, "kmalloc-256" },
		{ 257, "kmalloc-512" }, { 4097, "kmalloc-8192" },
		{ 4194304, "kmalloc-4194304" },
	};
	for (auto &c : cases) {
		struct kmem_cache *s = kmalloc_slab(c.size, GFP_KERNEL);
		ASSERT_FALSE(ZERO_OR_NULL_PTR(s)) << c.size;
		EXPECT_STREQ(s->name, c.name) << c.size;
		EXPECT_GE((size_t)s->object_size, c.size);
	}
	EXPECT_EQ(kmalloc_slab(0, GFP_KERNEL), (struct kmem_cache *)ZERO_SIZE_MARKER);
	EXPECT_STREQ(kmalloc_slab(100, GFP_KERNEL | GFP_DMA)->name, "dma-kmalloc-128");
	EXPECT_STREQ(kmalloc_slab(20, GFP_DMA)->name, "dma-kmalloc-32");
}

TEST_F(SlabCommon, OversizedRequestWarnsOnce)
{
	int warned = host_warn_count;

	EXPECT_EQ(kmalloc_slab(KMALLOC_MAX_SIZE + 1, GFP_KERNEL), nullptr);
	EXPECT_EQ(host_warn_count, warned + 1);
	EXPECT_EQ(kmalloc_slab(KMALLOC_MAX_SIZE + 1, GFP_KERNEL), nullptr);
	EXPECT_EQ(kmalloc_slab(~0UL, GFP_KERNEL | __GFP_NOWARN), nullptr);
	EXPECT_EQ(host_warn_count, warned + 1);
}

TEST_F(SlabCommon, MergesIntoTheOldestCompatibleClass)
{
	struct kmem_cache *k64 = kmalloc_caches[6];
	struct kmem_cache *s = kmem_cache_create("host-60", 60, 0, 0, nullptr);

	EXPECT_EQ(s, k64);
	EXPECT_EQ(k64->refcount, 2);
	EXPECT_STREQ(k64->name, "kmalloc-64");	/* the first name stays */
	EXPECT_EQ(k64->object_size, 64);

	/* Two destroys for two creations. */
	kmem_cache_destroy(s);
	EXPECT_EQ(k64->refcount, 1);
	EXPECT_TRUE(on_list(k64));
}

TEST_F(SlabCommon, NoMergeWithNomergeCtorOrDeferredFree)
{
	struct kmem_cache *k64 = kmalloc_caches[6];

	slab_nomerge = 1;
	struct kmem_cache *a = kmem_cache_create("host-nomerge", 60, 0, 0, nullptr);
	slab_nomerge = 0;
	ASSERT_NE(a, nullptr);
	EXPECT_NE(a, k64);
	EXPECT_EQ(a->size, 64u);

	struct kmem_cache *b = kmem_cache_create("host-ctor", 64, 0, 0, ctor_nop);
	ASSERT_NE(b, nullptr);
	EXPECT_NE(b, k64);

	struct kmem_cache *c = kmem_cache_create("host-rcu", 64, 0, SLAB_RCU_DEFERRED_FREE, nullptr);
	ASSERT_NE(c, nullptr);
	EXPECT_NE(c, k64);
	EXPECT_EQ(k64->refcount, 1);

	/* Neither a constructed nor a deferred-free cache is merged into. */
	struct kmem_cache *d = kmem_cache_create("host-ctor2", 776, 0, 0, ctor_nop);
	struct kmem_cache *e = kmem_cache_create("host-rcu2", 784, 0, SLAB_RCU_DEFERRED_FREE, nullptr);
	EXPECT_NE(kmem_cache_create("host-plain-776", 776, 0, 0, nullptr), d);
	EXPECT_NE(kmem_cache_create("host-plain-784", 784, 0, 0, nullptr), e);
}

TEST_F(SlabCommon, MergeNeedsTheSameAccountingFlags)
{
	struct kmem_cache *r = kmem_cache_create("host-r", 776, 0, SLAB_RECLAIMABLE, nullptr);
	struct kmem_cache *p = kmem_cache_create("host-p", 770, 0, 0, nullptr);
	struct kmem_cache *r2 = kmem_cache_create("host-r2", 776, 0, SLAB_RECLAIMABLE, nullptr);

	ASSERT_TRUE(r && p);
	EXPECT_NE(r, p);
	EXPECT_EQ(r2, r);
	EXPECT_EQ(p->size, 776u);
	EXPECT_EQ(p->object_size, 770);
	EXPECT_EQ(kmem_cache_create("host-p2", 776, 0, 0, nullptr), p);
	/* Zeroing and ksize cover the largest size asked for. */
	EXPECT_EQ(p->object_size, 776);
}

TEST_F(SlabCommon, MergeComparesRoundedSizes)
{
	struct kmem_cache *k64 = kmalloc_caches[6];

	for (size_t size = 57; size <= 64; size++)
		EXPECT_EQ(kmem_cache_create("host-merge", size, 0, 0, nullptr), k64) << size;
	/* 56 bytes would waste a word per object. */
	struct kmem_cache *s = kmem_cache_create("host-56", 56, 0, 0, nullptr);
	ASSERT_NE(s, nullptr);
	EXPECT_NE(s, k64);
	EXPECT_EQ(s->size, 56u);
	/* A stricter alignment than any class's prevents a merge. */
	struct kmem_cache *a = kmem_cache_create("host-64-aligned", 64, 128, 0, nullptr);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->refcount, 1);
	EXPECT_EQ(a->align, 128);
}

TEST_F(SlabCommon, MergePicksTheOldest)
{
	struct kmem_cache *x = kmem_cache_create("host-x", 776, 0, 0, nullptr);
	slab_nomerge = 1;
	struct kmem_cache *y = kmem_cache_create("host-y", 776, 0, 0, nullptr);
	slab_nomerge = 0;

	ASSERT_TRUE(x && y && x != y);
	EXPECT_EQ(kmem_cache_create("host-z", 776, 0, 0, nullptr), x);
	EXPECT_EQ(y->refcount, 1);
	EXPECT_EQ(x->refcount, 2);
}

TEST_F(SlabCommon, DestroyReleasesOnTheLastReference)
{
	int released = slab_env_release_calls;
	struct kmem_cache *s = kmem_cache_create("host-d", 776, 0, SLAB_RCU_DEFERRED_FREE, nullptr);
	int barriers = slab_env_rcu_barrier_calls;

	ASSERT_NE(s, nullptr);
	kmem_cache_destroy(nullptr);
	kmem_cache_destroy(s);
	EXPECT_EQ(slab_env_release_calls, released + 1);
	/* Deferred slab frees run before the descriptor goes. */
	EXPECT_EQ(slab_env_rcu_barrier_calls, barriers + 1);
}

TEST_F(SlabCommon, DestroyKeepsABusyCache)
{
	struct kmem_cache *s = kmem_cache_create("host-busy", 776, 0, 0, nullptr);
	int released = slab_env_release_calls;

	slab_env_shutdown_result = -EBUSY;
	kmem_cache_destroy(s);
	EXPECT_EQ(slab_env_release_calls, released);
	EXPECT_TRUE(on_list(s));
	EXPECT_EQ(s->refcount, 0);
	EXPECT_NE(host_log.find("kmem_cache_destroy host-busy: Slab cache still has objects\n"),
		  std::string::npos);
	slab_env_shutdown_result = 0;
}

TEST_F(SlabCommon, FailedCreationReportsAndLeavesNothing)
{
	int released = slab_env_release_calls;

	/* Too large for any placement. */
	EXPECT_EQ(kmem_cache_create("host-huge", KMALLOC_MAX_SIZE + 8, 0, 0, ctor_nop), nullptr);
	EXPECT_NE(host_log.find("kmem_cache_create(host-huge) failed with error -7\n"),
		  std::string::npos);
	/* The per-CPU set-up fails: the layout is undone. */
	slab_env_setup_cpu_cache_result = -ENOMEM;
	EXPECT_EQ(kmem_cache_create("host-nomem", 776, 0, 0, ctor_nop), nullptr);
	EXPECT_EQ(slab_env_release_calls, released + 1);
	slab_env_setup_cpu_cache_result = 0;
	/* An alignment that is not a power of two. */
	EXPECT_EQ(kmem_cache_create("host-align", 100, 24, 0, nullptr), nullptr);
	EXPECT_NE(host_log.find("kmem_cache_create(host-align) failed with error -22\n"),
		  std::string::npos);
}

TEST_F(SlabCommon, FailureWithPanicFlagStops)
{
	EXPECT_DEATH(kmem_cache_create("host-panic", KMALLOC_MAX_SIZE + 8, 0, SLAB_PANIC_ON_FAIL,
				       ctor_nop),
		     "kmem_cache_create: Failed to create slab 'host-panic'. Error -7");
}

TEST_F(SlabCommon, CreatorFlagsAreFiltered)
{
	struct kmem_cache *s = kmem_cache_create("host-flags", 776, 0,
						 SLAB_REDZONE_GUARD | SLAB_POISON_FILL | SLAB_DEBUG_CHECKS |
							 SLAB_RECLAIMABLE,
						 ctor_nop);

	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->flags & ~(SLAB_OBJ_FREELIST | SLAB_OFF_SLAB_FREELIST), SLAB_RECLAIMABLE);
}

TEST(SlabReciprocal, DividesLikeDivision)
{
	const u32 divisors[] = { 1, 2, 3, 7, 16, 24, 32, 96, 128, 192, 200, 776, 1000, 4096, 4104,
				 65536, 131072, 4194304 };
	for (u32 d : divisors) {
		struct reciprocal_value r = kovra::reciprocal_value(d);
		const u32 samples[] = { 0, 1, d - 1, d, d + 1, 4095, 4096, 4194303, 4194304, 0x7fffffff,
					0xffffffff };
		for (u32 a : samples)
			ASSERT_EQ(reciprocal_divide(a, r), a / d) << a << " / " << d;
		for (u32 i = 0; i < 255; i++)
			ASSERT_EQ(reciprocal_divide(i * d, r), i) << i << " * " << d;
	}
}

} // namespace
