/* The block layer's registry of majors, the names of disks, partitions
 * and device numbers, and queue limits: their setters' clamps and the
 * stacking of two devices' limits. */
#include <gtest/gtest.h>
#include <string>
#include <string.h>

#include <kovra/blkdev.h>
#include <kovra/errno.h>
#include <kovra/genhd.h>
#include <kovra/ioprio.h>
#include <kovra/seq_file.h>

#include "block_env.h"

namespace kovra {
extern std::string host_log;
extern int host_warn_count;
}

using namespace kovra;

namespace {

/* What /proc/devices shows of every bucket. */
std::string show_majors()
{
	static char buf[65536];
	struct seq_file m = {};

	m.buf = buf;
	m.size = sizeof(buf);
	for (off_t i = 0; i < 255; i++)
		blkdev_show(&m, i);
	return std::string(buf, m.count);
}

/* The registry is global: each test gives back what it took. */
class MajorTest : public ::testing::Test {
protected:
	void TearDown() override
	{
		for (auto &r : taken)
			unregister_blkdev(r.first, r.second.c_str());
		host_log.clear();
	}
	int reg(unsigned int major, const char *name)
	{
		int r = register_blkdev(major, name);

		if (r >= 0)
			taken.emplace_back(major ? major : (unsigned int)r, name);
		return r;
	}
	std::vector<std::pair<unsigned int, std::string>> taken;
};

TEST_F(MajorTest, DynamicMajorIsTheHighestEmptyBucket)
{
	EXPECT_EQ(reg(0, "first"), 254);
	EXPECT_EQ(reg(508, "other"), 0);	/* bucket 253 */
	EXPECT_EQ(reg(0, "third"), 252);
	EXPECT_NE(show_majors().find("252 third\n508 other\n254 first\n"), std::string::npos)
		<< show_majors();
}

TEST_F(MajorTest, TakenMajorIsBusyAndBucketsHoldSeveral)
{
	EXPECT_EQ(reg(300, "a"), 0);
	EXPECT_EQ(reg(45, "b"), 0);	/* the same bucket as 300 */
	host_log.clear();
	EXPECT_EQ(register_blkdev(300, "c"), -EBUSY);
	EXPECT_NE(host_log.find("register_blkdev: cannot get major 300 for c\n"), std::string::npos)
		<< host_log;
	EXPECT_NE(show_majors().find("300 a\n 45 b\n"), std::string::npos) << show_majors();
}

TEST_F(MajorTest, NameKeepsFifteenCharacters)
{
	EXPECT_EQ(reg(77, "abcdefghijklmnopqrst"), 0);
	taken.back().second = "abcdefghijklmno";
	EXPECT_NE(show_majors().find(" 77 abcdefghijklmno\n"), std::string::npos) << show_majors();
}

TEST_F(MajorTest, UnregisterUnderAnotherNameKeepsTheEntry)
{
	int warnings = host_warn_count;

	EXPECT_EQ(reg(8, "sd"), 0);
	unregister_blkdev(8, "hd");
	EXPECT_EQ(host_warn_count, warnings + 1);
	unregister_blkdev(9, "sd");
	EXPECT_EQ(host_warn_count, warnings + 2);
	EXPECT_NE(show_majors().find("  8 sd\n"), std::string::npos);
}

TEST_F(MajorTest, AllBucketsFullFailsDynamicRegistration)
{
	for (unsigned int m = 1; m < 255; m++)
		ASSERT_EQ(reg(m + 1000 * 255, "x"), 0);
	host_log.clear();
	EXPECT_EQ(register_blkdev(0, "none"), -EBUSY);
	EXPECT_NE(host_log.find("register_blkdev: failed to get major for none\n"),
		  std::string::npos);
}

TEST(BlockNames, DiskAndPartitionNames)
{
	static const struct {
		const char *disk;
		int partno;
		const char *want;
	} cases[] = {
		{ "sda", 1, "sda1" },
		{ "sda", 0, "sda" },
		{ "mmcblk0", 2, "mmcblk0p2" },
		{ "mmcblk0", 0, "mmcblk0" },
		{ "nvme0n1", 12, "nvme0n1p12" },
	};
	struct gendisk disk = {};
	char buf[BDEVNAME_SIZE];

	for (const auto &c : cases) {
		strcpy(disk.disk_name, c.disk);
		EXPECT_STREQ(disk_name(&disk, c.partno, buf), c.want);
	}
}

TEST(BlockNames, UnknownDeviceNumber)
{
	char buf[BDEVNAME_SIZE];

	EXPECT_STREQ(__bdevname(MKDEV(8, 17), buf), "unknown-block(8,17)");
	EXPECT_STREQ(__bdevname(MKDEV(4095, 1048575), buf), "unknown-block(4095,1048575)");
}

TEST(BlockNames, BootListingNumbers)
{
	char buf[BDEVT_SIZE];

	EXPECT_STREQ(bdevt_str(MKDEV(8, 1), buf), "0801     ");
	EXPECT_STREQ(bdevt_str(MKDEV(259, 3), buf), "103:00003");
	EXPECT_STREQ(bdevt_str(MKDEV(8, 256), buf), "008:00100");
}

struct request_queue *new_queue()
{
	static struct request_queue q;

	memset((void *)&q, 0, sizeof(q));
	spin_lock_init(&q.__queue_lock);
	q.queue_lock = &q.__queue_lock;
	blk_queue_make_request(&q, nullptr);
	return &q;
}

TEST(QueueLimits, BioQueueDefaults)
{
	struct request_queue *q = new_queue();

	EXPECT_EQ(q->nr_requests, 128u);
	EXPECT_EQ(q->nr_batching, 32u);
	EXPECT_EQ(q->dma_alignment, 511u);
	EXPECT_EQ(q->limits.bounce_pfn, 0xfffffffffffffUL);
	EXPECT_EQ(q->limits.max_sectors, 255u);
	EXPECT_EQ(q->limits.max_segments, 128);
	EXPECT_EQ(q->limits.logical_block_size, 512);
	EXPECT_EQ(q->nr_congestion_on, 113u);
	EXPECT_EQ(q->nr_congestion_off, 103u);
}

TEST(QueueLimits, MaxHwSectors)
{
	struct request_queue *q = new_queue();

	host_log.clear();
	blk_queue_max_hw_sectors(q, 4);
	EXPECT_EQ(q->limits.max_hw_sectors, 8u);
	EXPECT_NE(host_log.find("blk_queue_max_hw_sectors: set to minimum 8\n"), std::string::npos)
		<< host_log;
	blk_queue_max_hw_sectors(q, 65535);
	EXPECT_EQ(q->limits.max_hw_sectors, 65535u);
	EXPECT_EQ(q->limits.max_sectors, 2560u);
	q->limits.max_dev_sectors = 100;
	blk_queue_max_hw_sectors(q, 65535);
	EXPECT_EQ(q->limits.max_sectors, 100u);
}

TEST(QueueLimits, MinimumsOfSegments)
{
	struct request_queue *q = new_queue();

	blk_queue_max_segments(q, 0);
	EXPECT_EQ(q->limits.max_segments, 1);
	blk_queue_max_segment_size(q, 512);
	EXPECT_EQ(q->limits.max_segment_size, 4096u);
	blk_queue_segment_boundary(q, 1);
	EXPECT_EQ(q->limits.seg_boundary_mask, 4095ul);
	/* No room for a drain entry in one segment. */
	EXPECT_EQ(blk_queue_dma_drain(q, nullptr, nullptr, 64), -EINVAL);
	EXPECT_EQ(q->limits.max_segments, 1);
	blk_queue_max_segments(q, 4);
	EXPECT_EQ(blk_queue_dma_drain(q, nullptr, nullptr, 64), 0);
	EXPECT_EQ(q->limits.max_segments, 3);
	EXPECT_EQ(q->dma_drain_size, 64u);
}

TEST(QueueLimits, BlockSizesRaiseWhatDependsOnThem)
{
	struct request_queue *q = new_queue();

	blk_queue_logical_block_size(q, 4096);
	EXPECT_EQ(q->limits.physical_block_size, 4096u);
	EXPECT_EQ(q->limits.io_min, 4096u);
	blk_queue_physical_block_size(q, 512);
	EXPECT_EQ(q->limits.physical_block_size, 4096u);
	blk_queue_io_min(q, 1024);
	EXPECT_EQ(q->limits.io_min, 4096u);
	blk_queue_alignment_offset(q, 4096 + 512);
	EXPECT_EQ(q->limits.alignment_offset, 512u);
}

TEST(QueueLimits, BounceLimit)
{
	struct request_queue *q = new_queue();
	int pools = block_host_isa_pools;

	blk_queue_bounce_limit(q, 0xffffff);	/* 16 MiB: ISA */
	EXPECT_EQ(q->limits.bounce_pfn, 0xfffUL);
	EXPECT_EQ(block_host_isa_pools, pools + 1);
	EXPECT_TRUE(q->bounce_gfp & GFP_DMA);
	blk_queue_bounce_limit(q, 0xffffffff);	/* all of the first 4 GiB */
	EXPECT_EQ(q->limits.bounce_pfn, 0xfffffUL);
	EXPECT_EQ(block_host_isa_pools, pools + 1);
}

TEST(QueueLimits, WriteCacheFlags)
{
	struct request_queue *q = new_queue();

	blk_queue_write_cache(q, true, true);
	EXPECT_TRUE(q->queue_flags & (1UL << QF_WC));
	EXPECT_TRUE(q->queue_flags & (1UL << QF_FUA));
	blk_queue_write_cache(q, false, true);
	EXPECT_FALSE(q->queue_flags & (1UL << QF_WC));
	blk_queue_flush_queueable(q, false);
	EXPECT_TRUE(q->queue_flags & (1UL << QF_FLUSH_NQ));
}

TEST(QueueLimits, StackingMisalignedBottom)
{
	struct queue_limits t, b;

	blk_set_stacking_limits(&t);
	blk_set_default_limits(&b);
	t.physical_block_size = 4096;
	t.io_min = 4096;
	b.physical_block_size = 4096;
	b.io_min = 4096;
	b.alignment_offset = 512;
	EXPECT_EQ(blk_stack_limits(&t, &b, 0), -1);
	EXPECT_EQ(t.misaligned, 1);

	/* Aligned at an offset of 512 bytes too: fine. */
	blk_set_stacking_limits(&t);
	EXPECT_EQ(blk_stack_limits(&t, &b, 0), 0);
	EXPECT_EQ(t.alignment_offset, 512u);
	EXPECT_EQ(t.physical_block_size, 4096u);
	EXPECT_EQ(t.max_sectors, 255u);
	EXPECT_EQ(t.max_write_same_sectors, 0u);
}

TEST(QueueLimits, StackingOptimalIo)
{
	static const struct {
		unsigned int top, bottom, want;
	} cases[] = {
		{ 98304, 65536, 196608 },
		{ 0, 65536, 65536 },
		{ 65536, 0, 65536 },
	};

	for (const auto &c : cases) {
		struct queue_limits t, b;

		blk_set_stacking_limits(&t);
		blk_set_default_limits(&b);
		t.io_opt = c.top;
		b.io_opt = c.bottom;
		EXPECT_EQ(blk_stack_limits(&t, &b, 0), 0);
		EXPECT_EQ(t.io_opt, c.want) << c.top << " over " << c.bottom;
	}
}

TEST(QueueLimits, StackingDiscard)
{
	struct queue_limits t, b;

	blk_set_stacking_limits(&t);
	blk_set_default_limits(&b);
	b.max_discard_sectors = b.max_hw_discard_sectors = 1024;
	b.discard_granularity = 4096;
	/* Starting one sector into a granule leaves 7 sectors to the next. */
	EXPECT_EQ(blk_stack_limits(&t, &b, 1), 0);
	EXPECT_EQ(t.discard_granularity, 4096u);
	EXPECT_EQ(t.discard_alignment, 7u * 512);
	EXPECT_EQ(t.max_discard_sectors, 1024u);
}

/* A merged request keeps the better priority: unset competes as
 * best-effort level 4, a lower class wins whatever the levels, and within a
 * class the lower level. */
TEST(Ioprio, Best)
{
	const auto v = [](int class_, int data) {
		return (unsigned short)IOPRIO_PRIO_VALUE(class_, data);
	};
	static const struct {
		unsigned short a, b;
		int want;
	} cases[] = {
		{ 0, 0, 0x4004 },
		{ v(IOPRIO_CLASS_NONE, 4), v(IOPRIO_CLASS_NONE, 2), 0x4004 },
		{ 0, v(IOPRIO_CLASS_BE, 5), 0x4004 },
		{ v(IOPRIO_CLASS_BE, 3), 0, v(IOPRIO_CLASS_BE, 3) },
		{ v(IOPRIO_CLASS_BE, 2), v(IOPRIO_CLASS_RT, 7), v(IOPRIO_CLASS_RT, 7) },
		{ v(IOPRIO_CLASS_BE, 5), v(IOPRIO_CLASS_BE, 2), v(IOPRIO_CLASS_BE, 2) },
		{ v(IOPRIO_CLASS_IDLE, 0), v(IOPRIO_CLASS_BE, 7), v(IOPRIO_CLASS_BE, 7) },
		{ v(IOPRIO_CLASS_IDLE, 0), 0, 0x4004 },
	};

	for (const auto &c : cases) {
		EXPECT_EQ(ioprio_best(c.a, c.b), c.want) << std::hex << c.a << " vs " << c.b;
		EXPECT_EQ(ioprio_best(c.b, c.a), c.want) << std::hex << c.b << " vs " << c.a;
	}
}

} // namespace
