/* The debugfs mount-option parser: ids in any base and their limits,
 * modes cut to twelve bits, pieces that belong to nobody, the mode that
 * every parse starts from, and what a failing piece leaves behind. */
#include <gtest/gtest.h>
#include <kovra/errno.h>
#include <cstring>
#include "../../fs/debugfs/internal.h"
#include "debugfs_options_env.h"

using namespace kovra;

namespace {

struct Case {
	const char *options;
	int ret;
	u32 uid, gid;
	umode_t mode;
};

/* Options parsed over a record holding uid 7, gid 8 and mode 01777. */
Case parse(const char *options)
{
	struct debugfs_mount_opts opts = { kuid_t{ 7 }, kgid_t{ 8 }, 01777 };
	char buf[128];
	Case r{};

	strcpy(buf, options);
	r.options = options;
	r.ret = debugfs_parse_options(buf, &opts);
	r.uid = opts.uid.val;
	r.gid = opts.gid.val;
	r.mode = opts.mode;
	return r;
}

class DebugfsOptions : public ::testing::TestWithParam<Case> {};

TEST_P(DebugfsOptions, Parses)
{
	const Case &want = GetParam();
	Case got = parse(want.options);

	EXPECT_EQ(got.ret, want.ret);
	EXPECT_EQ(got.uid, want.uid);
	EXPECT_EQ(got.gid, want.gid);
	EXPECT_EQ(got.mode, want.mode);
}

INSTANTIATE_TEST_SUITE_P(
	Table, DebugfsOptions,
	::testing::Values(
		Case{ "", 0, 7, 8, 0700 },
		Case{ "uid=1000,gid=1000,mode=0755,foo=1", 0, 1000, 1000, 0755 },
		Case{ ",,mode=750,,", 0, 7, 8, 0750 },
		Case{ "mode=7777777", 0, 7, 8, 07777 },
		Case{ "uid=0x10,gid=010", 0, 16, 8, 0700 },
		/* Not a number to the end of the piece: ignored, silently. */
		Case{ "uid=abc,mode=9,gid=12x,uid=", 0, 7, 8, 0700 },
		Case{ "uid=2147483647", 0, 2147483647u, 8, 0700 },
		Case{ "uid=3000000000", -EINVAL, 7, 8, 0700 },
		Case{ "gid=5000000000", -EINVAL, 7, 8, 0700 },
		/* A sign is no unsigned number: the piece is nobody's. */
		Case{ "gid=-1", 0, 7, 8, 0700 },
		Case{ "gid=4000000", -EINVAL, 7, 8, 0700 },
		/* What came before the failing piece stays. */
		Case{ "mode=0711,uid=5,uid=4000000,gid=9", -EINVAL, 5, 8, 0711 }));

TEST(DebugfsOptionsNull, NoOptionsIsTheDefaultMode)
{
	struct debugfs_mount_opts opts = { kuid_t{ 1 }, kgid_t{ 2 }, 0777 };

	EXPECT_EQ(debugfs_parse_options(nullptr, &opts), 0);
	EXPECT_EQ(opts.mode, 0700);
	EXPECT_EQ(opts.uid.val, 1u);
	EXPECT_EQ(opts.gid.val, 2u);
}

} // namespace
