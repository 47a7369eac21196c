/* Translation of open(2) flags: what is refused, what is kept in the
 * file's flags, the access checked and the walk's flags. */
#include <gtest/gtest.h>
#include <kovra/namei.h>
#include <kovra/errno.h>

using namespace kovra;

namespace {

struct flags_case {
	const char *what;
	int flags;
	umode_t mode;
	int ret;
	int open_flag, acc_mode, intent, lookup_flags;
	umode_t want_mode;
};

const flags_case cases[] = {
	{ "read only", O_RDONLY, 0644, 0, O_RDONLY, PERM_READ, LK_OPEN, LK_FOLLOW, 0 },
	{ "write only", O_WRONLY, 0, 0, O_WRONLY, PERM_WRITE, LK_OPEN, LK_FOLLOW, 0 },
	{ "access mode 3 reads and writes", 3, 0, 0, 3, PERM_READ | PERM_WRITE, LK_OPEN,
	  LK_FOLLOW, 0 },
	{ "create: a regular file, the mode's low 12 bits", O_CREAT | O_RDWR, 0170777, 0,
	  O_CREAT | O_RDWR, PERM_READ | PERM_WRITE, LK_OPEN | LK_CREATE, LK_FOLLOW, 0100777 },
	{ "exclusive create", O_CREAT | O_EXCL, 0600, 0, O_CREAT | O_EXCL, PERM_READ,
	  LK_OPEN | LK_CREATE | LK_EXCL, LK_FOLLOW, 0100600 },
	{ "O_EXCL alone passes and is ignored here", O_EXCL, 0, 0, O_EXCL, PERM_READ, LK_OPEN,
	  LK_FOLLOW, 0 },
	{ "O_CLOEXEC and the no-notify bit never reach the file",
	  O_CLOEXEC | 0x4000000 | O_RDONLY, 0, 0, 0, PERM_READ, LK_OPEN, LK_FOLLOW, 0 },
	{ "full sync implies O_DSYNC", 0x100000, 0, 0, O_SYNC, PERM_READ, LK_OPEN, LK_FOLLOW, 0 },
	{ "truncation checks write, append the append bit", O_TRUNC | O_APPEND, 0, 0,
	  O_TRUNC | O_APPEND, PERM_READ | PERM_WRITE | PERM_APPEND, LK_OPEN, LK_FOLLOW, 0 },
	{ "directory and no-follow", O_DIRECTORY | O_NOFOLLOW, 0, 0, O_DIRECTORY | O_NOFOLLOW,
	  PERM_READ, LK_OPEN, LK_DIRECTORY, 0 },
	{ "path-only keeps only 0x230000 and checks nothing",
	  O_PATH | O_RDWR | O_TRUNC | O_APPEND | O_DIRECTORY | O_NOFOLLOW | O_CREAT, 0644, 0,
	  0x230000, 0, 0, LK_DIRECTORY, 0100644 },
	{ "temporary file for writing", O_TMPFILE | O_RDWR, 0600, 0, O_TMPFILE | O_RDWR,
	  PERM_READ | PERM_WRITE, LK_OPEN, LK_DIRECTORY | LK_FOLLOW, 0100600 },
	{ "temporary file keeps O_PATH", O_TMPFILE | O_PATH | O_WRONLY, 0600, 0,
	  O_TMPFILE | O_PATH | O_WRONLY, PERM_WRITE, 0, LK_DIRECTORY | LK_FOLLOW, 0100600 },
	{ "temporary file read-only", O_TMPFILE | O_RDONLY, 0600, -EINVAL },
	{ "temporary-file bit without O_DIRECTORY", 0x400000 | O_RDWR, 0600, -EINVAL },
	{ "temporary file with O_CREAT", O_TMPFILE | O_CREAT | O_RDWR, 0600, -EINVAL },
};

class OpenFlags : public ::testing::TestWithParam<flags_case> {};

TEST_P(OpenFlags, Translates)
{
	const flags_case &c = GetParam();
	struct open_flags op = {};

	ASSERT_EQ(build_open_flags(c.flags, c.mode, &op), c.ret) << c.what;
	if (c.ret)
		return;
	EXPECT_EQ(op.open_flag, c.open_flag) << c.what;
	EXPECT_EQ(op.acc_mode, c.acc_mode) << c.what;
	EXPECT_EQ(op.intent, c.intent) << c.what;
	EXPECT_EQ(op.lookup_flags, c.lookup_flags) << c.what;
	EXPECT_EQ(op.mode, c.want_mode) << c.what;
}

INSTANTIATE_TEST_SUITE_P(All, OpenFlags, ::testing::ValuesIn(cases));

} // namespace
