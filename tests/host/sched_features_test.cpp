/* A switch names exactly one feature, with or without "NO_", and changes
 * only that feature's bit; anything else is refused and changes nothing. */
#include <gtest/gtest.h>
#include <cerrno>
#include <string>
#include "../../kernel/sched/features.h"

using namespace kovra;

namespace {

const unsigned int initial = 0xaf3b;

struct feat_case {
	const char *text;
	int result;
	unsigned int mask;
};

TEST(SchedFeatures, Apply)
{
	static const feat_case cases[] = {
		{ "NO_HRTICK", 6, initial & ~(1U << 6) },
		{ "HRTICK", 6, initial | (1U << 6) },
		{ "NO_GENTLE_FAIR_SLEEPERS", 0, initial & ~1U },
		{ "ATTACH_AGE_LOAD", 15, initial },
		{ "NEXT_BUDDY", 2, initial | (1U << 2) },
		{ "BOGUS", -EINVAL, initial },
		{ "NO_", -EINVAL, initial },
		{ "hrtick", -EINVAL, initial },		/* names are exact */
		{ "HRTICKS", -EINVAL, initial },
		{ "NO_NO_HRTICK", -EINVAL, initial },
		{ "", -EINVAL, initial },
	};
	for (const feat_case &c : cases) {
		unsigned int mask = initial;

		EXPECT_EQ(c.result, sched_feat_apply(c.text, &mask)) << c.text;
		EXPECT_EQ(c.mask, mask) << c.text;
	}
}

TEST(SchedFeatures, InitialMaskReadsAsDocumented)
{
	/* The first four words a reader of the initial mask sees. */
	static const char *const first[] = { "GENTLE_FAIR_SLEEPERS", "START_DEBIT", "NO_NEXT_BUDDY",
					     "LAST_BUDDY" };
	for (int i = 0; i < 4; i++) {
		std::string word = (initial & (1U << i)) ? "" : "NO_";

		word += sched_feat_names[i];
		EXPECT_EQ(first[i], word);
	}
	EXPECT_STREQ("HRTICK", sched_feat_names[6]);
	EXPECT_STREQ("ATTACH_AGE_LOAD", sched_feat_names[SCHED_FEAT_NR - 1]);
}

} // namespace
