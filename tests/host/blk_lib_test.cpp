/* Bad-block lists (splitting, merging, clearing, acknowledgement and the
 * sysfs text) and the command filter of packet commands. */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <string.h>

#include <kovra/badblocks.h>
#include <kovra/blkdev.h>
#include <kovra/errno.h>
#include <kovra/genhd.h>
#include <uapi/kovra/bsg.h>
#include <uapi/kovra/sg.h>

#include "blk_lib_env.h"

using namespace kovra;

namespace kovra {
extern std::string host_log;
}

namespace {

struct Range {
	u64 start;
	int len;
	bool ack;
	bool operator==(const Range &o) const { return start == o.start && len == o.len && ack == o.ack; }
};

std::ostream &operator<<(std::ostream &os, const Range &r)
{
	return os << "(" << r.start << ", " << r.len << (r.ack ? ", ack" : "") << ")";
}

class BadBlocks : public ::testing::Test {
protected:
	struct badblocks bb = {};

	void SetUp() override { ASSERT_EQ(badblocks_init(&bb, 1), 0); }
	void TearDown() override { badblocks_exit(&bb); }

	std::vector<Range> entries() const
	{
		std::vector<Range> v;

		for (int i = 0; i < bb.count; i++)
			v.push_back({ BB_OFFSET(bb.page[i]), BB_LEN(bb.page[i]), BB_ACK(bb.page[i]) });
		return v;
	}

	std::string show(int unack = 0)
	{
		static char page[BB_PAGE_BYTES + 1];
		ssize_t n = badblocks_show(&bb, page, unack);

		return std::string(page, n > 0 ? (size_t)n : 0);
	}
};

TEST_F(BadBlocks, LongRangeIsCutIntoFullEntriesInOrder)
{
	EXPECT_EQ(badblocks_set(&bb, 0, 600, 1), 0);
	EXPECT_EQ(entries(), (std::vector<Range>{ { 0, 512, true }, { 512, 88, true } }));
	EXPECT_EQ(show(), "0 512\n512 88\n");
}

struct SetCase {
	const char *name;
	std::vector<Range> before;	/* set in this order, acknowledged as given */
	Range set;
	std::vector<Range> after;
};

TEST_F(BadBlocks, SetMergesWithNeighbours)
{
	const SetCase cases[] = {
		{ "inside", { { 10, 10, true } }, { 12, 3, true }, { { 10, 10, true } } },
		{ "touching the end", { { 10, 5, true } }, { 15, 5, true }, { { 10, 10, true } } },
		{ "bridging two", { { 10, 5, true }, { 20, 5, true } }, { 15, 5, true },
		  { { 10, 15, true } } },
		{ "overlapping the next", { { 20, 5, true } }, { 15, 7, true }, { { 15, 10, true } } },
		{ "unacked part of acked", { { 10, 10, true } }, { 12, 2, false },
		  { { 10, 10, false } } },
		{ "acked over all of unacked", { { 10, 5, false } }, { 10, 5, true },
		  { { 10, 5, true } } },
		{ "apart", { { 10, 5, true } }, { 30, 5, true },
		  { { 10, 5, true }, { 30, 5, true } } },
		/* 511 blocks combined is the most one entry takes from a
		 * combination. */
		{ "no combination past 511", { { 0, 300, true }, { 400, 212, true } },
		  { 300, 100, true }, { { 0, 400, true }, { 400, 212, true } } },
	};

	for (const SetCase &c : cases) {
		SCOPED_TRACE(c.name);
		badblocks_exit(&bb);
		ASSERT_EQ(badblocks_init(&bb, 1), 0);
		for (const Range &r : c.before)
			ASSERT_EQ(badblocks_set(&bb, r.start, r.len, r.ack), 0);
		EXPECT_EQ(badblocks_set(&bb, c.set.start, c.set.len, c.set.ack), 0);
		EXPECT_EQ(entries(), c.after);
		EXPECT_EQ(bb.unacked_exist, [&] {
			for (const Range &r : c.after)
				if (!r.ack)
					return 1;
			return 0;
		}());
	}
}

TEST_F(BadBlocks, ClearSplitsTrimsAndRemoves)
{
	EXPECT_EQ(badblocks_set(&bb, 10, 5, 1), 0);
	EXPECT_EQ(badblocks_clear(&bb, 12, 1), 0);
	EXPECT_EQ(entries(), (std::vector<Range>{ { 10, 2, true }, { 13, 2, true } }));

	EXPECT_EQ(badblocks_set(&bb, 30, 5, 1), 0);
	EXPECT_EQ(badblocks_set(&bb, 40, 5, 1), 0);
	/* Tail of (13, 2), all of (30, 5), head of (40, 5). */
	EXPECT_EQ(badblocks_clear(&bb, 14, 28), 0);
	EXPECT_EQ(entries(),
		  (std::vector<Range>{ { 10, 2, true }, { 13, 1, true }, { 42, 3, true } }));
}

TEST_F(BadBlocks, FullTableRefusesMoreAndSplits)
{
	for (int i = 0; i < MAX_BADBLOCKS; i++)
		ASSERT_EQ(badblocks_set(&bb, (u64)i * 10, 3, 1), 0);
	EXPECT_EQ(badblocks_set(&bb, 100000, 1, 1), 1);
	EXPECT_EQ(bb.count, MAX_BADBLOCKS);
	/* Cutting the middle out of an entry needs one more. */
	EXPECT_EQ(badblocks_clear(&bb, 1, 1), -ENOSPC);
	EXPECT_EQ(entries()[0], (Range{ 0, 3, true }));
	/* Through the text interface the overflow is ENOSPC. */
	const char line[] = "200000 1\n";
	EXPECT_EQ(badblocks_store(&bb, line, strlen(line), 0), -ENOSPC);
}

TEST_F(BadBlocks, CheckReportsTheEarliestAndAcknowledgement)
{
	u64 first = 0;
	int sectors = 0;

	EXPECT_EQ(badblocks_set(&bb, 10, 5, 0), 0);
	EXPECT_EQ(badblocks_check(&bb, 12, 1, &first, &sectors), -1);
	EXPECT_EQ(first, 10u);
	EXPECT_EQ(sectors, 5);
	EXPECT_EQ(badblocks_check(&bb, 15, 10, &first, &sectors), 0);

	/* Not saved yet: acknowledging waits for the owner. */
	ack_all_badblocks(&bb);
	EXPECT_EQ(badblocks_check(&bb, 12, 1, &first, &sectors), -1);
	bb.changed = 0;
	ack_all_badblocks(&bb);
	EXPECT_EQ(badblocks_check(&bb, 12, 1, &first, &sectors), 1);
	EXPECT_EQ(bb.unacked_exist, 0);

	EXPECT_EQ(badblocks_set(&bb, 20, 2, 1), 0);
	EXPECT_EQ(badblocks_set(&bb, 30, 2, 0), 0);
	EXPECT_EQ(badblocks_check(&bb, 0, 100, &first, &sectors), -1);
	EXPECT_EQ(first, 10u);
	EXPECT_EQ(show(1), "30 2\n");
}

TEST_F(BadBlocks, ShiftRoundsOutwardForSetInwardForClear)
{
	bb.shift = 3;
	EXPECT_EQ(badblocks_set(&bb, 9, 2, 1), 0);	/* sectors 9-10: block 1 */
	EXPECT_EQ(entries(), (std::vector<Range>{ { 1, 1, true } }));
	EXPECT_EQ(show(), "8 8\n");
	EXPECT_EQ(badblocks_clear(&bb, 9, 6), 0);	/* no whole block */
	EXPECT_EQ(bb.count, 1);
	EXPECT_EQ(badblocks_clear(&bb, 8, 8), 0);
	EXPECT_EQ(bb.count, 0);
}

TEST_F(BadBlocks, StoreParsesOneRange)
{
	const struct {
		const char *text;
		ssize_t ret;
	} cases[] = {
		{ "100 8\n", 6 },
		{ "100 8", 5 },
		{ "100 0\n", -EINVAL },
		{ "100 -3\n", -EINVAL },
		{ "100 8x", -EINVAL },
		{ "100\n", -EINVAL },
		{ "bad", -EINVAL },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(badblocks_store(&bb, c.text, strlen(c.text), 0), c.ret);
	}
	EXPECT_EQ(entries(), (std::vector<Range>{ { 100, 8, true } }));
	/* Stored unacknowledged through the unack form. */
	EXPECT_EQ(badblocks_store(&bb, "300 2\n", 6, 1), 6);
	EXPECT_EQ(show(), "100 8\n300 2\n");
	EXPECT_EQ(show(1), "300 2\n");
}

TEST(BadBlocksDisabled, DisabledTableKeepsNothing)
{
	struct badblocks bb = {};
	char page[BB_PAGE_BYTES];

	ASSERT_EQ(badblocks_init(&bb, 0), 0);
	EXPECT_EQ(badblocks_set(&bb, 1, 1, 1), 0);
	EXPECT_EQ(bb.count, 0);
	EXPECT_EQ(badblocks_show(&bb, page, 0), 0);
	badblocks_exit(&bb);
	EXPECT_EQ(bb.page, nullptr);
}

TEST(CommandFilter, ReadWriteAndRawio)
{
	const struct {
		unsigned char op;
		int write_perm;
		bool rawio;
		int ret;
	} cases[] = {
		{ 0x28, 0, false, 0 },		/* READ(10) on a read-only open */
		{ 0x2A, 0, false, -EPERM },	/* WRITE(10) needs write access */
		{ 0x2A, 1, false, 0 },
		{ 0xA3, 0, false, 0 },		/* in both sets: read-safe */
		{ 0x3B, 1, false, -EPERM },	/* WRITE BUFFER: in neither */
		{ 0x3B, 0, true, 0 },		/* anything with raw I/O */
		{ 0xFF, 0, true, 0 },
		{ 0xFF, 1, false, -EPERM },
	};

	ASSERT_EQ(blk_scsi_ioctl_init(), 0);
	for (const auto &c : cases) {
		unsigned char cmd[16] = { c.op };

		SCOPED_TRACE(c.op);
		blk_lib_host_rawio = c.rawio;
		EXPECT_EQ(blk_verify_command(cmd, c.write_perm), c.ret);
	}
	blk_lib_host_rawio = false;

	/* 43 read-safe and 28 write-safe codes, A3 among both. */
	int read_ok = 0, write_only = 0;

	for (int op = 0; op < 256; op++) {
		unsigned char cmd[16] = { (unsigned char)op };

		if (!blk_verify_command(cmd, 0))
			read_ok++;
		else if (!blk_verify_command(cmd, 1))
			write_only++;
	}
	EXPECT_EQ(read_ok, 43);
	EXPECT_EQ(write_only, 27);
}

/* The records user programs hand in, byte for byte. */
TEST(ScsiRecords, Layouts)
{
	EXPECT_EQ(sizeof(struct sg_io_v4), 160u);
	EXPECT_EQ(offsetof(struct sg_io_v4, max_response_len), 44u);
	EXPECT_EQ(offsetof(struct sg_io_v4, dout_xferp), 72u);
	EXPECT_EQ(offsetof(struct sg_io_v4, usr_ptr), 96u);
	EXPECT_EQ(offsetof(struct sg_io_v4, driver_status), 108u);
	EXPECT_EQ(offsetof(struct sg_io_v4, din_resid), 136u);
	EXPECT_EQ(offsetof(struct sg_io_v4, generated_tag), 144u);
	EXPECT_EQ(sizeof(struct sg_io_hdr), 88u);
	EXPECT_EQ(offsetof(struct sg_io_hdr, dxferp), 16u);
	EXPECT_EQ(offsetof(struct sg_io_hdr, usr_ptr), 56u);
	EXPECT_EQ(offsetof(struct sg_io_hdr, status), 64u);
	EXPECT_EQ(offsetof(struct sg_io_hdr, host_status), 68u);
	EXPECT_EQ(offsetof(struct sg_io_hdr, info), 80u);
	EXPECT_EQ(sizeof(struct cdrom_generic_command), 64u);
	EXPECT_EQ(offsetof(struct cdrom_generic_command, buffer), 16u);
	EXPECT_EQ(offsetof(struct cdrom_generic_command, sense), 32u);
	EXPECT_EQ(offsetof(struct cdrom_generic_command, data_direction), 40u);
	EXPECT_EQ(offsetof(struct cdrom_generic_command, timeout), 48u);
}

class ScsiIoctl : public ::testing::Test {
protected:
	static struct request_queue q;

	void SetUp() override
	{
		memset(&q, 0, sizeof(q));
		q.limits.max_sectors = 1024;
		blk_lib_host_rawio = false;
		host_log.clear();
	}

	int ioctl(unsigned int cmd, int *arg) { return scsi_cmd_ioctl(&q, nullptr, 0, cmd, arg); }
};

struct request_queue ScsiIoctl::q;

TEST_F(ScsiIoctl, ReserveIsCutToTheLargestTransfer)
{
	const struct {
		unsigned int max_sectors;
		int set, ret, get;
	} cases[] = {
		{ 1024, 1 << 30, 0, 524288 },		/* 1 GiB keeps 1024 sectors' worth */
		{ 1024, 4096, 0, 4096 },
		{ 1024, -1, -EINVAL, 0 },
		{ 0x500000, 0x7fffffff, 0, 0x3FFFFF * 512 },	/* at most 0x3FFFFF sectors */
	};

	for (const auto &c : cases) {
		int v = c.set, got = -7;

		SCOPED_TRACE(c.set);
		q.limits.max_sectors = c.max_sectors;
		q.sg_reserved_size = 0;
		EXPECT_EQ(ioctl(SG_RESERVE_SET, &v), c.ret);
		EXPECT_EQ(ioctl(SG_RESERVE_GET, &got), 0);
		EXPECT_EQ(got, c.get);
	}
}

TEST_F(ScsiIoctl, QueriesAndTimeouts)
{
	int v = 0;

	EXPECT_EQ(ioctl(SG_QUERY_VERSION, &v), 0);
	EXPECT_EQ(v, 30527);
	v = 9;
	EXPECT_EQ(ioctl(SG_HOST_EMULATION_QUERY, &v), 0);
	EXPECT_EQ(v, 1);
	v = 9;
	EXPECT_EQ(ioctl(SCSI_QUERY_BUS, &v), 0);
	EXPECT_EQ(v, 0);

	/* Set in user clock ticks (100 a second), kept in jiffies (250). */
	v = 500;
	EXPECT_EQ(ioctl(SG_TIMEOUT_SET, &v), 0);
	EXPECT_EQ(q.sg_timeout, 1250u);
	EXPECT_EQ(ioctl(SG_TIMEOUT_GET, nullptr), 500);

	EXPECT_EQ(ioctl(0x5300, &v), -ENOTTY);
	EXPECT_EQ(scsi_cmd_ioctl(nullptr, nullptr, 0, SG_QUERY_VERSION, &v), -ENXIO);
	/* The old interface refuses a null record after its warning. */
	EXPECT_EQ(ioctl(SCSI_LEGACY_COMMAND, nullptr), -EINVAL);
	EXPECT_NE(host_log.find("is using a deprecated SCSI ioctl, please convert it to SG_IO"),
		  std::string::npos)
		<< host_log;
}

/* A partition may ask the harmless queries; the rest needs raw I/O. */
TEST_F(ScsiIoctl, PartitionsAreKeptOffTheDisk)
{
	struct block_device disk = {}, part = {};
	const struct {
		unsigned int cmd;
		bool rawio;
		int ret;
		bool logged;
	} cases[] = {
		{ SG_QUERY_VERSION, false, 0, false },
		{ SG_RESERVE_SET, false, 0, false },
		{ SG_IO, false, -ENOIOCTLCMD, true },
		{ SG_IO, true, 0, false },
		{ CD_CAPABILITY_QUERY, true, -ENOIOCTLCMD, false },
	};

	disk.bd_contains = &disk;
	part.bd_contains = &disk;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.cmd);
		host_log.clear();
		blk_lib_host_rawio = c.rawio;
		EXPECT_EQ(scsi_verify_blk_ioctl(&part, c.cmd), c.ret);
		EXPECT_EQ(host_log.find("sending ioctl 2285 to a partition!") != std::string::npos,
			  c.logged)
			<< host_log;
		EXPECT_EQ(scsi_verify_blk_ioctl(&disk, c.cmd), 0);
	}
	blk_lib_host_rawio = false;
}

} // namespace
