/* The soft limit on buffer heads: a tenth of the pages usable for buffers,
 * rounded down before it is multiplied by the heads that fit in a page. */
#include <gtest/gtest.h>

#include <kovra/buffer_head.h>

using namespace kovra;

namespace {

TEST(BufferHeads, LimitFromFreePages)
{
	static const struct {
		unsigned long pages;
		unsigned long limit;
	} cases[] = {
		{ 0, 0 }, { 9, 0 }, { 10, 39 }, { 50, 195 }, { 59, 195 }, { 60, 234 },
		{ 1000000, 3900000 },
	};

	EXPECT_EQ(BH_PER_PAGE, 39u);
	for (const auto &c : cases)
		EXPECT_EQ(buffer_heads_limit(c.pages), c.limit) << c.pages << " pages";
}

} // namespace
