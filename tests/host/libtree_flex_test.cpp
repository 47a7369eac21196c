/* Flexible arrays: what fits in the base page, the size limit, parts made
 * on store or in advance, poisoned free slots and shrinking. */
#include <gtest/gtest.h>
#include <kovra/flex_array.h>
#include <kovra/gfp.h>
#include <kovra/errno.h>
#include <string.h>

namespace kovra {
extern long libds_alloc_fail_after;
extern long libds_alloc_live;
}

using namespace kovra;

namespace {

struct Flex : ::testing::Test {
	long live_before;
	void SetUp() override
	{
		libds_alloc_fail_after = -1;
		live_before = libds_alloc_live;
	}
	void TearDown() override
	{
		libds_alloc_fail_after = -1;
		EXPECT_EQ(libds_alloc_live, live_before);
	}
};

TEST_F(Flex, SizeLimitsAndBase)
{
	struct { int esize; unsigned total; bool ok; bool in_base; } cases[] = {
		{ 4, 1000, true, true },	/* 4000 bytes */
		{ 4, 1018, true, true },	/* 4072 */
		{ 4, 1019, true, false },
		{ 8, 260608, true, false },	/* 509 parts of 512 */
		{ 8, 260609, false, false },
		{ 4097, 1, false, false },
		{ 4097, 0, true, true },
		{ 0, 0, true, true },
		{ 0, 1, false, false },
	};
	for (auto c : cases) {
		struct flex_array *fa = flex_array_alloc(c.esize, c.total, GFP_KERNEL);
		EXPECT_EQ(fa != nullptr, c.ok) << c.esize << " x " << c.total;
		if (!fa)
			continue;
		/* in the base, every slot starts poisoned and needs no part */
		if (c.in_base && c.total) {
			unsigned char *p = (unsigned char *)flex_array_get(fa, c.total - 1);
			ASSERT_NE(p, nullptr);
			EXPECT_EQ(p[0], FLEX_ARRAY_FREE);
		}
		if (!c.in_base) {
			EXPECT_EQ(flex_array_get(fa, 0), nullptr);
		}
		flex_array_free(fa);
	}
}

TEST_F(Flex, PutGetClearAcrossParts)
{
	struct flex_array *fa = flex_array_alloc(8, 2000, GFP_KERNEL);
	ASSERT_NE(fa, nullptr);
	EXPECT_EQ(fa->elems_per_part, 512);
	for (unsigned long i = 0; i < 2000; i += 7) {
		unsigned long v = i * 3 + 1;
		ASSERT_EQ(flex_array_put(fa, i, &v, GFP_KERNEL), 0);
	}
	for (unsigned long i = 0; i < 2000; i++) {
		unsigned long *p = (unsigned long *)flex_array_get(fa, i);
		ASSERT_NE(p, nullptr);	/* every part was touched */
		if (i % 7 == 0)
			EXPECT_EQ(*p, i * 3 + 1);
		else
			EXPECT_EQ(*p, 0x6c6c6c6c6c6c6c6cUL);
	}
	unsigned long v = 5;
	EXPECT_EQ(flex_array_put(fa, 2000, &v, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(flex_array_clear(fa, 2000), -ENOSPC);
	EXPECT_EQ(flex_array_get(fa, 2000), nullptr);
	EXPECT_EQ(flex_array_get_ptr(fa, 2000), nullptr);
	EXPECT_EQ(flex_array_get_ptr(fa, 7), (void *)22);

	/* Clearing the whole second part lets shrink give it back. */
	EXPECT_EQ(flex_array_shrink(fa), 0);
	for (unsigned i = 512; i < 1024; i++)
		ASSERT_EQ(flex_array_clear(fa, i), 0);
	EXPECT_EQ(flex_array_shrink(fa), 1);
	EXPECT_EQ(flex_array_get(fa, 600), nullptr);
	EXPECT_EQ(flex_array_clear(fa, 600), -EINVAL);
	EXPECT_NE(flex_array_get(fa, 1024), nullptr);
	flex_array_free(fa);
}

TEST_F(Flex, PreallocMakesStoresSafe)
{
	struct flex_array *fa = flex_array_alloc(16, 1000, GFP_KERNEL);
	ASSERT_NE(fa, nullptr);
	EXPECT_EQ(flex_array_prealloc(fa, 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(flex_array_prealloc(fa, 10, 0, GFP_KERNEL), 0);
	EXPECT_EQ(flex_array_prealloc(fa, 1000, 1, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(flex_array_prealloc(fa, 999, 2, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(flex_array_prealloc(fa, 5, 0xffffffffu, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(flex_array_get(fa, 300), nullptr);
	ASSERT_EQ(flex_array_prealloc(fa, 200, 100, GFP_KERNEL), 0);	/* parts 0 and 1 */
	unsigned char *p = (unsigned char *)flex_array_get(fa, 299);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p[15], FLEX_ARRAY_FREE);
	EXPECT_EQ(flex_array_get(fa, 512), nullptr);

	/* No memory: the part is not made, the store fails. */
	char buf[16] = {};
	libds_alloc_fail_after = 0;
	EXPECT_EQ(flex_array_put(fa, 600, buf, GFP_KERNEL), -ENOMEM);
	EXPECT_EQ(flex_array_prealloc(fa, 0, 1000, GFP_KERNEL), -ENOMEM);
	EXPECT_EQ(flex_array_put(fa, 299, buf, GFP_KERNEL), 0);	/* preallocated */
	libds_alloc_fail_after = -1;
	flex_array_free(fa);
}

TEST_F(Flex, ZeroedArraysNeverShrink)
{
	struct flex_array *fa = flex_array_alloc(4, 5000, GFP_KERNEL | __GFP_ZERO);
	ASSERT_NE(fa, nullptr);
	unsigned v = 0;
	ASSERT_EQ(flex_array_put(fa, 4500, &v, GFP_KERNEL | __GFP_ZERO), 0);
	EXPECT_EQ(*(unsigned *)flex_array_get(fa, 4400), 0u);
	EXPECT_EQ(flex_array_shrink(fa), 0);
	flex_array_free(fa);

	struct flex_array *small = flex_array_alloc(4, 10, GFP_KERNEL | __GFP_ZERO);
	EXPECT_EQ(*(unsigned *)flex_array_get(small, 3), 0u);
	EXPECT_EQ(flex_array_shrink(small), 0);
	flex_array_free(small);

	struct flex_array *none = flex_array_alloc(0, 0, GFP_KERNEL);
	EXPECT_EQ(flex_array_put(none, 0, &v, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(flex_array_shrink(none), 0);
	flex_array_free(none);
}

} // namespace
