/* Sizing and allocation of the large system hashes: from memory or the
 * caller's count, rounded, limited, allocated from the boot allocator,
 * vmalloc space or whole pages, halved until it fits. */
#include <gtest/gtest.h>
#include <pools_hash_env.h>
#include <kovra/gfp.h>
#include <kovra/large_hash.h>

using namespace kovra;

namespace kovra {
extern std::string host_log;
extern int host_warn_count;
}

namespace {

struct hash_case {
	const char *what;
	unsigned long bucketsize, numentries;
	int scale, flags;
	unsigned int shift_in;
	unsigned long low, high, nr_kernel, nr_all;
	int dist;
	unsigned long want_entries;
	const char *want_alloc;
};

const hash_case cases[] = {
	{ "given count", 8, 1000, 0, 0, 0, 0, 0, 262144, 262144, 0, 1024, "exact" },
	{ "one per 16 KiB of 1 GiB", 16, 0, 14, 0, 0, 0, 0, 262144, 262144, 1, 65536, "vmalloc" },
	{ "one per page", 8, 0, 12, 0, 0, 0, 0, 262144, 262144, 1, 262144, "vmalloc" },
	{ "four per page, rounded to MiB", 8, 0, 10, 0, 0, 0, 0, 1000, 1000, 1, 4096, "vmalloc" },
	{ "at least a page", 8, 0, 20, 0, 0, 0, 0, 100, 100, 1, 512, "vmalloc" },
	{ "small: the minimum", 8, 0, 20, HASH_SMALL | HASH_EARLY, 10, 0, 0, 100, 100, 1, 1024,
	  "memblock" },
	{ "small: above the minimum", 8, 0, 14, HASH_SMALL | HASH_EARLY, 2, 0, 0, 262144, 262144, 1,
	  65536, "memblock" },
	{ "high limit", 8, 1000, 0, 0, 0, 0, 256, 262144, 262144, 0, 256, "exact" },
	{ "low limit, then the power below", 8, 100, 0, 0, 0, 3000, 0, 262144, 262144, 0, 2048,
	  "exact" },
	{ "a sixteenth of memory", 64, 100000, 0, 0, 0, 0, 0, 1000, 1000, 0, 2048, "exact" },
	{ "boot tables", 8, 1000, 0, HASH_EARLY, 0, 0, 0, 262144, 262144, 1, 1024, "memblock" },
};

class LargeHash : public ::testing::Test {
protected:
	void SetUp() override
	{
		hash_host_reset();
		host_log.clear();
		host_warn_count = 0;
		saved = hashdist;
	}
	void TearDown() override
	{
		hashdist = saved;
		hash_host_reset();
	}
	int saved;
};

TEST_F(LargeHash, SizingTable)
{
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		hash_host_reset();
		host_log.clear();
		nr_kernel_pages = c.nr_kernel;
		nr_all_pages = c.nr_all;
		hashdist = c.dist;
		unsigned int shift = c.shift_in, mask = 0;

		void *t = alloc_large_system_hash("t", c.bucketsize, c.numentries, c.scale, c.flags,
						  &shift, &mask, c.low, c.high);
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(1UL << shift, c.want_entries);
		EXPECT_EQ(mask, c.want_entries - 1);
		ASSERT_EQ(hash_host.calls.size(), 1u);
		EXPECT_EQ(hash_host.calls[0].who, c.want_alloc);
		unsigned long size = c.bucketsize * c.want_entries;
		EXPECT_EQ(hash_host.calls[0].size, size);
		if (hash_host.calls[0].who != "memblock")
			EXPECT_EQ(hash_host.calls[0].gfp, GFP_ATOMIC);
		char line[128];
		snprintf(line, sizeof(line), "\0016t hash table entries: %lu (order: %d, %lu bytes)\n",
			 c.want_entries, 63 - __builtin_clzl(size) - 12, size);
		EXPECT_EQ(host_log, line);
		EXPECT_EQ(host_warn_count, 0);
	}
}

TEST_F(LargeHash, SmallWithoutEarlyWarns)
{
	nr_kernel_pages = nr_all_pages = 100;
	unsigned int shift = 10;

	alloc_large_system_hash("t", 8, 0, 20, HASH_SMALL, &shift, nullptr, 0, 0);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_EQ(shift, 10u);
}

TEST_F(LargeHash, AtMostTwoToThe31Buckets)
{
	nr_kernel_pages = nr_all_pages = 1UL << 40;
	hash_host.vmalloc_limit = 4096;
	unsigned int shift = 0;

	alloc_large_system_hash("t", 1, 1UL << 33, 0, 0, &shift, nullptr, 0, 0);
	ASSERT_FALSE(hash_host.calls.empty());
	EXPECT_EQ(hash_host.calls[0].size, 1UL << 31);
	EXPECT_EQ(shift, 12u);
	EXPECT_EQ(hash_host.calls.back().size, 4096u);
}

TEST_F(LargeHash, ContiguousTablesSkipOrdersAboveTen)
{
	nr_kernel_pages = nr_all_pages = 1UL << 22;
	hashdist = 0;
	unsigned int shift = 0;

	alloc_large_system_hash("t", 8, 1UL << 20, 0, 0, &shift, nullptr, 0, 0);
	ASSERT_EQ(hash_host.calls.size(), 1u);
	EXPECT_EQ(hash_host.calls[0].size, 4UL << 20);
	EXPECT_EQ(shift, 19u);
}

TEST_F(LargeHash, HalvesUntilItFits)
{
	nr_kernel_pages = nr_all_pages = 1UL << 22;
	hashdist = 0;
	hash_host.exact_limit = 16384;
	unsigned int shift = 0, mask = 0;

	alloc_large_system_hash("t", 8, 1UL << 14, 0, 0, &shift, &mask, 0, 0);
	ASSERT_EQ(hash_host.calls.size(), 4u);
	EXPECT_EQ(hash_host.calls[0].size, 131072u);
	EXPECT_EQ(hash_host.calls[3].size, 16384u);
	EXPECT_EQ(shift, 11u);
	EXPECT_EQ(mask, 2047u);
	EXPECT_EQ(host_log, "\0016t hash table entries: 2048 (order: 2, 16384 bytes)\n");
}

TEST_F(LargeHash, NothingAtAllStopsTheSystem)
{
	nr_kernel_pages = nr_all_pages = 1UL << 22;
	hash_host.vmalloc_limit = 0;
	EXPECT_DEATH(alloc_large_system_hash("dentry", 8, 1UL << 12, 0, 0, nullptr, nullptr, 0, 0),
		     "Kernel panic - not syncing: Failed to allocate dentry hash table");
}

TEST_F(LargeHash, HashdistOption)
{
	char zero[] = "0", hex[] = "0x10";

	hashdist = 1;
	EXPECT_EQ(set_hashdist(zero), 1);
	EXPECT_EQ(hashdist, 0);
	EXPECT_EQ(set_hashdist(hex), 1);
	EXPECT_EQ(hashdist, 16);
	EXPECT_EQ(set_hashdist(nullptr), 1);
	EXPECT_EQ(hashdist, 16);
}

} // namespace
