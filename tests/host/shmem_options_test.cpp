/* The tmpfs mount-option parser: sizes and their suffixes, the comma rule
 * that keeps a policy's node list whole, ids, huge-page policies, remount
 * rules, and the messages of refused options. */
#include <gtest/gtest.h>
#include <kovra/shmem_fs.h>
#include <kovra/mempolicy.h>
#include <kovra/watermark.h>
#include <cstring>
#include <string>
#include "shmem_env.h"

using namespace kovra;

namespace {

struct ParseResult {
	int ret;
	struct shmem_sb_info sb;
};

ParseResult parse(const char *options, bool remount = false)
{
	ParseResult r{};
	char buf[256];

	strcpy(buf, options);
	r.sb.mode = 01777;
	r.sb.uid = kuid_t{ 7 };
	r.sb.gid = kgid_t{ 8 };
	r.ret = shmem_parse_options(buf, &r.sb, remount);
	return r;
}

class ShmemOptions : public ::testing::Test {
protected:
	void SetUp() override
	{
		shmem_host = {};
		shmem_host.thp = true;
		host_log.clear();
		totalram_pages = 1000;
	}
	void TearDown() override
	{
		/* Every policy handed out was either kept or released. */
		EXPECT_GE(shmem_host.mpol_parsed, shmem_host.mpol_put);
	}
};

TEST_F(ShmemOptions, SizesAndCounts)
{
	static const struct {
		const char *options;
		unsigned long max_blocks, max_inodes;
	} cases[] = {
		/* 1000 pages of RAM: 50% is 500 pages, 33% rounds up. */
		{ "size=50%", 500, 0 },
		{ "size=33%", 330, 0 },
		{ "size=1%", 10, 0 },
		{ "size=0", 0, 0 },
		{ "size=1m", 256, 0 },
		{ "size=4097", 2, 0 },
		{ "size=1k", 1, 0 },
		{ "nr_blocks=2K", 2048, 0 },
		{ "nr_inodes=10", 0, 10 },
		{ "size=1m,nr_inodes=3", 256, 3 },
		{ ",,size=8k,,", 2, 0 },
	};

	for (const auto &c : cases) {
		ParseResult r = parse(c.options);

		EXPECT_EQ(r.ret, 0) << c.options;
		EXPECT_EQ(r.sb.max_blocks, c.max_blocks) << c.options;
		EXPECT_EQ(r.sb.max_inodes, c.max_inodes) << c.options;
	}
}

TEST_F(ShmemOptions, PercentOfALargeMachineRoundsUp)
{
	totalram_pages = 1000001;
	ParseResult r = parse("size=50%");

	EXPECT_EQ(r.ret, 0);
	/* ceil(1000001 x 4096 x 50 / 100 / 4096) */
	EXPECT_EQ(r.sb.max_blocks, 500001u);
}

TEST_F(ShmemOptions, BadValuesAndNamesAreRefusedWithTheirMessage)
{
	static const struct {
		const char *options;
		const char *message;
	} cases[] = {
		{ "size=10x", "tmpfs: Bad value '10x' for mount option 'size'\n" },
		{ "size=10%x", "tmpfs: Bad value '10%x' for mount option 'size'\n" },
		{ "nr_inodes=1q", "tmpfs: Bad value '1q' for mount option 'nr_inodes'\n" },
		{ "mode=0789", "tmpfs: Bad value '0789' for mount option 'mode'\n" },
		{ "uid=4242", "tmpfs: Bad value '4242' for mount option 'uid'\n" },
		{ "gid=12z", "tmpfs: Bad value '12z' for mount option 'gid'\n" },
		{ "huge=sometimes", "tmpfs: Bad value 'sometimes' for mount option 'huge'\n" },
		{ "huge=deny", "tmpfs: Bad value 'deny' for mount option 'huge'\n" },
		{ "huge=force", "tmpfs: Bad value 'force' for mount option 'huge'\n" },
		{ "mpol=bad", "tmpfs: Bad value 'bad' for mount option 'mpol'\n" },
		{ "size", "tmpfs: No value for mount option 'size'\n" },
		{ "sizes=1", "tmpfs: Bad mount option sizes\n" },
	};

	for (const auto &c : cases) {
		host_log.clear();
		ParseResult r = parse(c.options);

		EXPECT_EQ(r.ret, 1) << c.options;
		EXPECT_EQ(host_log, std::string("\0013") + c.message) << c.options;
	}
}

TEST_F(ShmemOptions, PolicyNodeListKeepsItsCommas)
{
	ParseResult r = parse("mpol=bind:0,2,nr_inodes=10");

	EXPECT_EQ(r.ret, 0);
	EXPECT_EQ(shmem_host.mpol_text, "bind:0,2");
	EXPECT_EQ(r.sb.max_inodes, 10u);
	ASSERT_NE(r.sb.mpol, nullptr);
	mpol_put(r.sb.mpol);
}

TEST_F(ShmemOptions, LaterPolicyReplacesEarlierAndFailureReleasesIt)
{
	ParseResult r = parse("mpol=local,mpol=interleave");

	EXPECT_EQ(r.ret, 0);
	EXPECT_EQ(shmem_host.mpol_parsed, 2);
	EXPECT_EQ(shmem_host.mpol_put, 1);
	mpol_put(r.sb.mpol);

	shmem_host = {};
	shmem_host.thp = true;
	r = parse("mpol=local,size=1y");
	EXPECT_EQ(r.ret, 1);
	EXPECT_EQ(shmem_host.mpol_parsed, 1);
	EXPECT_EQ(shmem_host.mpol_put, 1);
}

TEST_F(ShmemOptions, ModeAndIds)
{
	ParseResult r = parse("mode=017755,uid=0x10,gid=010");

	EXPECT_EQ(r.ret, 0);
	EXPECT_EQ(r.sb.mode, 07755);
	EXPECT_EQ(r.sb.uid.val, 16u);
	EXPECT_EQ(r.sb.gid.val, 8u);
}

TEST_F(ShmemOptions, RemountIgnoresModeAndIdsWithoutParsingThem)
{
	ParseResult r = parse("mode=0755,uid=junk,gid=4242,size=8k", true);

	EXPECT_EQ(r.ret, 0);
	EXPECT_EQ(r.sb.mode, 01777);
	EXPECT_EQ(r.sb.uid.val, 7u);
	EXPECT_EQ(r.sb.gid.val, 8u);
	EXPECT_EQ(r.sb.max_blocks, 2u);
}

TEST_F(ShmemOptions, HugePolicies)
{
	static const struct {
		const char *value;
		int code;
	} cases[] = {
		{ "never", SHMEM_HUGE_NEVER },
		{ "always", SHMEM_HUGE_ALWAYS },
		{ "within_size", SHMEM_HUGE_WITHIN_SIZE },
		{ "advise", SHMEM_HUGE_ADVISE },
	};

	for (const auto &c : cases) {
		std::string opt = std::string("huge=") + c.value;
		ParseResult r = parse(opt.c_str());

		EXPECT_EQ(r.ret, 0) << c.value;
		EXPECT_EQ(r.sb.huge, c.code) << c.value;
		EXPECT_STREQ(shmem_format_huge(c.code), c.value);
	}

	/* Without large pages only "never" is accepted. */
	shmem_host.thp = false;
	EXPECT_EQ(parse("huge=never").ret, 0);
	EXPECT_EQ(parse("huge=always").ret, 1);
}

TEST_F(ShmemOptions, HugeNames)
{
	EXPECT_EQ(shmem_parse_huge("force"), SHMEM_HUGE_FORCE);
	EXPECT_EQ(shmem_parse_huge("deny"), SHMEM_HUGE_DENY);
	EXPECT_EQ(shmem_parse_huge("Never"), -EINVAL);
	EXPECT_EQ(shmem_parse_huge("never\n"), -EINVAL);
	EXPECT_STREQ(shmem_format_huge(-2), "force");
	EXPECT_STREQ(shmem_format_huge(-3), "bad_val");
	EXPECT_STREQ(shmem_format_huge(4), "bad_val");
}

} // namespace
