/* The move-to-front array behind the per-CPU buffer lookup cache: hits
 * move to the front, installs push the last entry out, and a buffer that
 * is already cached moves instead of being cached twice. */
#include <gtest/gtest.h>

#include "../../fs/buffer_lru.h"

using namespace kovra;

namespace {

struct Lru : ::testing::Test {
	struct buffer_head bh[BH_LRU_SIZE + 2] = {};
	struct buffer_head *bhs[BH_LRU_SIZE] = {};
	struct block_device *dev = reinterpret_cast<struct block_device *>(0x1000);

	void SetUp() override
	{
		for (int i = 0; i < BH_LRU_SIZE + 2; i++) {
			bh[i].b_blocknr = (sector_t)(100 + i);
			bh[i].b_bdev = dev;
			bh[i].b_size = 1024;
		}
	}
	/* Slots 0..n-1 hold bh[0..n-1]. */
	void fill(int n)
	{
		for (int i = 0; i < n; i++)
			bhs[i] = &bh[i];
	}
	/* The slots as indices into bh, -1 for empty. */
	std::vector<int> slots() const
	{
		std::vector<int> v;

		for (auto *p : bhs)
			v.push_back(p ? (int)(p - bh) : -1);
		return v;
	}
};

TEST_F(Lru, HitMovesToFrontAndShiftsOnlyTheSlotsBefore)
{
	fill(BH_LRU_SIZE);
	EXPECT_EQ(bh_lru_hit(bhs, dev, 105, 1024), 5);
	EXPECT_EQ(slots(), (std::vector<int>{ 5, 0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 }));
}

TEST_F(Lru, MissesChangeNothing)
{
	static const struct {
		sector_t block;
		size_t size;
		bool other_dev;
	} cases[] = {
		{ 103, 2048, false },	/* same block, other size */
		{ 103, 1024, true },	/* same block, other device */
		{ 110, 1024, false },	/* not cached (beyond the used slots) */
	};

	fill(8);
	for (const auto &c : cases) {
		auto before = slots();
		auto *d = c.other_dev ? reinterpret_cast<struct block_device *>(0x2000) : dev;

		EXPECT_EQ(bh_lru_hit(bhs, d, c.block, c.size), -1) << c.block;
		EXPECT_EQ(slots(), before) << c.block;
	}
}

TEST_F(Lru, InstallIntoFullCacheEvictsTheLastSlot)
{
	bool dup;

	fill(BH_LRU_SIZE);
	EXPECT_EQ(bh_lru_push(bhs, &bh[BH_LRU_SIZE], &dup), &bh[15]);
	EXPECT_FALSE(dup);
	EXPECT_EQ(slots(), (std::vector<int>{ 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14 }));
}

TEST_F(Lru, InstallOfACachedBufferMovesItWithoutEviction)
{
	bool dup;

	fill(BH_LRU_SIZE);
	EXPECT_EQ(bh_lru_push(bhs, &bh[3], &dup), nullptr);
	EXPECT_TRUE(dup);
	EXPECT_EQ(slots(), (std::vector<int>{ 3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 }));

	/* Already first: nothing moves. */
	EXPECT_EQ(bh_lru_push(bhs, &bh[3], &dup), nullptr);
	EXPECT_TRUE(dup);
	EXPECT_EQ(slots()[0], 3);
	EXPECT_EQ(slots()[1], 0);
}

TEST_F(Lru, InstallIntoPartlyUsedCacheKeepsEmptySlotsLast)
{
	bool dup;

	fill(2);
	EXPECT_EQ(bh_lru_push(bhs, &bh[9], &dup), nullptr);
	EXPECT_FALSE(dup);
	auto s = slots();
	EXPECT_EQ(std::vector<int>(s.begin(), s.begin() + 4), (std::vector<int>{ 9, 0, 1, -1 }));
	EXPECT_EQ(bh_lru_hit(bhs, dev, 101, 1024), 2);
	EXPECT_EQ(slots()[0], 1);
}

} // namespace
