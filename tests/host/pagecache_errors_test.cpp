/* A mapping's writeback errors: recorded by completions, reported once,
 * with an I/O error winning over running out of space. */
#include <gtest/gtest.h>
#include <kovra/pagemap.h>
#include <kovra/errno.h>

using namespace kovra;

namespace {

struct errors_case {
	const char *what;
	int recorded[2];	/* errors completions record, 0 for none */
	int first;		/* the first report */
};

const errors_case cases[] = {
	{ "nothing recorded", { 0, 0 }, 0 },
	{ "out of space", { -ENOSPC, 0 }, -ENOSPC },
	{ "an I/O error", { -EIO, 0 }, -EIO },
	{ "any other error counts as I/O", { -EROFS, 0 }, -EIO },
	{ "I/O error over out of space", { -ENOSPC, -EIO }, -EIO },
	{ "whatever the order", { -EIO, -ENOSPC }, -EIO },
	{ "the same error twice is one report", { -ENOSPC, -ENOSPC }, -ENOSPC },
};

TEST(PagecacheErrors, ReportedOnceAndEioWins)
{
	for (const auto &c : cases) {
		struct address_space mapping = {};

		/* Other bits of the word stay as they are. */
		mapping.flags = 1UL << AS_UNEVICTABLE;
		for (int err : c.recorded)
			mapping_set_error(&mapping, err);
		EXPECT_EQ(filemap_check_errors(&mapping), c.first) << c.what;
		EXPECT_EQ(filemap_check_errors(&mapping), 0) << c.what;
		EXPECT_EQ(mapping.flags, 1UL << AS_UNEVICTABLE) << c.what;
	}
}

} // namespace
