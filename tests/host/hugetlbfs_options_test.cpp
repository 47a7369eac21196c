/* The huge-page file system's mount options: sizes as byte counts and
 * percentages of the pool, converted in pages of the final page size;
 * modes cut to the permissions and the sticky bit; every unknown piece and
 * bad value refused with its message. */
#include <gtest/gtest.h>
#include <kovra/errno.h>
#include <kovra/hugetlb.h>
#include <cstring>
#include <string>
#include "../../fs/hugetlbfs/internal.h"
#include "hugetlbfs_options_env.h"

namespace kovra {
extern std::string host_log;
}

using namespace kovra;

namespace {

struct Case {
	const char *options;
	int ret;
	long max_hpages, min_hpages, nr_inodes;
	umode_t mode;
	int pool;		/* index of the mount's pool */
	const char *log;	/* a message the parse must log, or "" */
};

class HugetlbfsOptions : public ::testing::TestWithParam<Case> {};

TEST_P(HugetlbfsOptions, Parses)
{
	const Case &want = GetParam();
	struct hugetlbfs_config config = { kuid_t{ 7 }, kgid_t{ 8 }, 0755, -1, -1, nullptr, -1 };
	char buf[128];

	/* A pool configured with 3 pages of 2 MiB, and a 1 GiB pool. */
	hugetlbfs_host_pools(3, true);
	config.hstate = &hstates[0];
	host_log.clear();
	strcpy(buf, want.options);
	EXPECT_EQ(hugetlbfs_parse_options(buf, &config), want.ret);
	EXPECT_NE(host_log.find(want.log), std::string::npos) << host_log;
	if (want.ret)
		return;
	EXPECT_EQ(config.max_hpages, want.max_hpages);
	EXPECT_EQ(config.min_hpages, want.min_hpages);
	EXPECT_EQ(config.nr_inodes, want.nr_inodes);
	EXPECT_EQ(config.mode, want.mode);
	EXPECT_EQ(config.hstate, &hstates[want.pool]);
}

INSTANTIATE_TEST_SUITE_P(
	Table, HugetlbfsOptions,
	::testing::Values(
		Case{ "", 0, -1, -1, -1, 0755, 0, "" },
		/* 50% of three 2 MiB pages is 3 MiB: one whole page. */
		Case{ "size=50%", 0, 1, -1, -1, 0755, 0, "" },
		Case{ "size=100%,min_size=34%", 0, 3, 1, -1, 0755, 0, "" },
		Case{ "size=3M", 0, 1, -1, -1, 0755, 0, "" },
		Case{ "size=1M", 0, 0, -1, -1, 0755, 0, "" },
		/* Only the last size counts. */
		Case{ "size=2M,size=8M", 0, 4, -1, -1, 0755, 0, "" },
		/* The page size applies to sizes given before it too. */
		Case{ "size=3G,pagesize=1G", 0, 3, -1, -1, 0755, 1, "" },
		Case{ "pagesize=2048K,min_size=4M", 0, -1, 2, -1, 0755, 0, "" },
		Case{ "nr_inodes=1k", 0, -1, -1, 1024, 0755, 0, "" },
		Case{ "mode=4777", 0, -1, -1, -1, 0777, 0, "" },
		Case{ "mode=1777", 0, -1, -1, -1, 01777, 0, "" },
		Case{ ",,mode=700,,", 0, -1, -1, -1, 0700, 0, "" },
		Case{ "size=abc", -EINVAL, 0, 0, 0, 0, 0,
		      "hugetlbfs: Bad value 'abc' for mount option 'size=abc'\n" },
		Case{ "nr_inodes=x1", -EINVAL, 0, 0, 0, 0, 0,
		      "hugetlbfs: Bad value 'x1' for mount option 'nr_inodes=x1'\n" },
		Case{ "uid=4242", -EINVAL, 0, 0, 0, 0, 0, "Bad value '4242' for mount option" },
		Case{ "size=", -EINVAL, 0, 0, 0, 0, 0, "hugetlbfs: Bad mount option: \"size=\"\n" },
		Case{ "foo=1", -EINVAL, 0, 0, 0, 0, 0, "hugetlbfs: Bad mount option: \"foo=1\"\n" },
		Case{ "mode=abc", -EINVAL, 0, 0, 0, 0, 0, "Bad mount option: \"mode=abc\"" },
		Case{ "pagesize=4M", -EINVAL, 0, 0, 0, 0, 0,
		      "hugetlbfs: Unsupported page size 4 MB\n" },
		Case{ "size=8M,min_size=16M", -EINVAL, 0, 0, 0, 0, 0,
		      "hugetlbfs: minimum size can not be greater than maximum size\n" }));

TEST(HugetlbfsOptionsIds, OwnersAndNoOptions)
{
	struct hugetlbfs_config config = { kuid_t{ 7 }, kgid_t{ 8 }, 0755, -1, -1, nullptr, -1 };
	char buf[] = "uid=0x10,gid=011";

	hugetlbfs_host_pools(3, false);
	config.hstate = &hstates[0];
	EXPECT_EQ(hugetlbfs_parse_options(nullptr, &config), 0);
	EXPECT_EQ(config.uid.val, 7u);
	EXPECT_EQ(hugetlbfs_parse_options(buf, &config), 0);
	EXPECT_EQ(config.uid.val, 16u);
	EXPECT_EQ(config.gid.val, 9u);
}

TEST(HugetlbfsOptionsIds, NoGigantic)
{
	struct hugetlbfs_config config = { kuid_t{ 7 }, kgid_t{ 8 }, 0755, -1, -1, nullptr, -1 };
	char buf[] = "pagesize=1G";

	hugetlbfs_host_pools(3, false);
	config.hstate = &hstates[0];
	host_log.clear();
	EXPECT_EQ(hugetlbfs_parse_options(buf, &config), -EINVAL);
	EXPECT_NE(host_log.find("Unsupported page size 1024 MB"), std::string::npos) << host_log;
}

} // namespace
