/* The transparent-huge-page policy files: what a write of each keyword or
 * number does to the flags word, what is refused, and the texts shown. */
#include <gtest/gtest.h>
#include <kovra/huge_mm.h>
#include <kovra/errno.h>
#include <kovra/bitops.h>
#include <cstring>
#include <string>

using namespace kovra;

namespace {

constexpr int EN = TRANSPARENT_HUGEPAGE_FLAG;
constexpr int EN_MADV = TRANSPARENT_HUGEPAGE_REQ_MADV_FLAG;
constexpr int DF_DIRECT = TRANSPARENT_HUGEPAGE_DEFRAG_DIRECT_FLAG;
constexpr int DF_KSWAPD = TRANSPARENT_HUGEPAGE_DEFRAG_KSWAPD_FLAG;
constexpr int DF_MADV = TRANSPARENT_HUGEPAGE_DEFRAG_REQ_MADV_FLAG;
constexpr int ZERO = TRANSPARENT_HUGEPAGE_USE_ZERO_PAGE_FLAG;

std::string enabled_text(unsigned long word)
{
	char buf[64];
	ssize_t n = enabled_show_word(word, buf);

	EXPECT_EQ(n, (ssize_t)strlen(buf));
	return buf;
}

std::string defrag_text(unsigned long word)
{
	char buf[64];
	ssize_t n = defrag_show_word(word, buf);

	EXPECT_EQ(n, (ssize_t)strlen(buf));
	return buf;
}

ssize_t store_enabled(unsigned long *word, const char *text, size_t count)
{
	return triple_flag_store_word(word, text, count, EN, EN, EN_MADV);
}

ssize_t store_defrag(unsigned long *word, const char *text, size_t count)
{
	return triple_flag_store_word(word, text, count, DF_DIRECT, DF_KSWAPD, DF_MADV);
}

TEST(ThpSysfs, InitialWordShowsMadviseEverywhere)
{
	EXPECT_EQ(enabled_text(TRANSPARENT_HUGEPAGE_FLAGS_INIT), "always [madvise] never\n");
	EXPECT_EQ(defrag_text(TRANSPARENT_HUGEPAGE_FLAGS_INIT), "always defer [madvise] never\n");
	EXPECT_EQ(enabled_text(0), "always madvise [never]\n");
	EXPECT_EQ(defrag_text(0), "always defer madvise [never]\n");
}

/* Each write starts from the initial word; bits outside the three named
 * ones must survive. */
TEST(ThpSysfs, EnabledWrites)
{
	struct Case {
		const char *text;
		size_t count;
		ssize_t ret;
		const char *shown;
	} cases[] = {
		{ "always\n", 7, 7, "[always] madvise never\n" },
		{ "a", 1, 1, "[always] madvise never\n" },
		{ "madvise", 7, 7, "always [madvise] never\n" },
		{ "never\n", 6, 6, "always madvise [never]\n" },
		{ "n", 1, 1, "always madvise [never]\n" },
		{ "defer", 5, -EINVAL, "always [madvise] never\n" },
		{ "sometimes", 9, -EINVAL, "always [madvise] never\n" },
	};

	for (const Case &c : cases) {
		unsigned long word = TRANSPARENT_HUGEPAGE_FLAGS_INIT;

		EXPECT_EQ(store_enabled(&word, c.text, c.count), c.ret) << c.text;
		EXPECT_EQ(enabled_text(word), c.shown) << c.text;
		EXPECT_EQ(word & ~(BIT(EN) | BIT(EN_MADV)),
			  TRANSPARENT_HUGEPAGE_FLAGS_INIT & ~(BIT(EN) | BIT(EN_MADV)))
			<< c.text;
	}
}

TEST(ThpSysfs, DefragWrites)
{
	struct Case {
		const char *text;
		const char *shown;
	} cases[] = {
		{ "always", "[always] defer madvise never\n" },
		{ "defer\n", "always [defer] madvise never\n" },
		{ "madvise", "always defer [madvise] never\n" },
		{ "never", "always defer madvise [never]\n" },
	};

	for (const Case &c : cases) {
		unsigned long word = TRANSPARENT_HUGEPAGE_FLAGS_INIT;

		EXPECT_EQ(store_defrag(&word, c.text, strlen(c.text)), (ssize_t)strlen(c.text));
		EXPECT_EQ(defrag_text(word), c.shown) << c.text;
		/* enabled is another file's business. */
		EXPECT_EQ(enabled_text(word), "always [madvise] never\n") << c.text;
	}
	/* Exactly one of the three bits stays set after a switch. */
	unsigned long word = TRANSPARENT_HUGEPAGE_FLAGS_INIT;

	ASSERT_EQ(store_defrag(&word, "always", 6), 6);
	ASSERT_EQ(store_defrag(&word, "defer", 5), 5);
	EXPECT_EQ(word & (BIT(DF_DIRECT) | BIT(DF_KSWAPD) | BIT(DF_MADV)), BIT(DF_KSWAPD));
}

TEST(ThpSysfs, UseZeroPage)
{
	struct Case {
		unsigned long start;
		const char *text;
		ssize_t ret;
		bool set;
	} cases[] = {
		{ 0, "1\n", 2, true },
		{ BIT(ZERO), "0", 1, false },
		{ BIT(ZERO), "2", -EINVAL, true },
		{ 0, "2", -EINVAL, false },
		{ 0, "yes", -EINVAL, false },
		{ 0, "-1", -EINVAL, false },
	};

	for (const Case &c : cases) {
		unsigned long word = c.start | BIT(EN);

		EXPECT_EQ(single_flag_store_word(&word, c.text, strlen(c.text), ZERO), c.ret)
			<< c.text;
		EXPECT_EQ(!!(word & BIT(ZERO)), c.set) << c.text;
		EXPECT_TRUE(word & BIT(EN)) << c.text;
	}
}

} // namespace
