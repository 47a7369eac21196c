/* The partition-table readers on host disk images: the sector reader and
 * the slot recorder they share. */
#include <gtest/gtest.h>
#include <string>

#include <kovra/partitions.h>

#include "part_env.h"
#include "part_label.h"

using namespace kovra;

namespace kovra {
extern std::string host_log;
}

namespace {

TEST(PartReader, StopsAtTheEndOfTheDisk)
{
	PartDisk d("sda", 100);
	PartScan s(d);
	Sector sect;

	d.sector(99)[0] = 0x42;
	unsigned char *data = read_part_sector(&s.state, 99, &sect);
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(data[0], 0x42);
	put_dev_sector(sect);
	EXPECT_FALSE(s.state.access_beyond_eod);

	EXPECT_EQ(read_part_sector(&s.state, 100, &sect), nullptr);
	EXPECT_TRUE(s.state.access_beyond_eod);
	/* Past the end nothing is read at all. */
	EXPECT_EQ(d.reads, std::vector<uint64_t>{99});
	EXPECT_EQ(d.held, 0);
}

TEST(PartReader, FailedReadClearsTheHandle)
{
	PartDisk d("sda", 100);
	PartScan s(d);
	Sector sect{reinterpret_cast<struct page *>(&d)};

	d.bad.insert(3);
	EXPECT_EQ(read_part_sector(&s.state, 3, &sect), nullptr);
	EXPECT_EQ(sect.v, nullptr);
	EXPECT_FALSE(s.state.access_beyond_eod);
}

TEST(PartReader, PutPartitionRecordsBelowTheLimit)
{
	PartDisk d("mmcblk0", 1000, 512, 8);
	PartScan s(d);

	EXPECT_STREQ(s.state.name, "p");
	put_partition(&s.state, 1, 10, 20);
	put_partition(&s.state, 7, 30, 40);
	put_partition(&s.state, 8, 50, 60);	/* the limit: dropped silently */
	EXPECT_EQ(s.report(), " p1 p7");
	EXPECT_EQ(s.found(), "1:10+20 7:30+40");
}

} // namespace
