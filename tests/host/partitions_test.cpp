/* The partition-table readers on host disk images: the sector reader and
 * slot recorder they share, the check that runs them in order, and the
 * MS-DOS (with its sub-tables), Acorn, Amiga and Atari readers. */
#include <gtest/gtest.h>
#include <string>
#include <algorithm>

#include <kovra/err.h>
#include <kovra/errno.h>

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

/* What check_partition logs and finds for a whole disk. */
struct Checked {
	long err = 0;		/* PTR_ERR, or 0 */
	bool found = false;
	std::string slots;
	std::string log;
	bool beyond = false;
};

static Checked run_check(PartDisk &d)
{
	Checked c;
	PartScan dummy(d);	/* only for formatting found() */

	host_log.clear();
	parsed_partitions *state = check_partition(&d.disk, &d.bdev);
	c.log = host_log;
	if (IS_ERR(state)) {
		c.err = PTR_ERR(state);
	} else if (state) {
		c.found = true;
		c.beyond = state->access_beyond_eod;
		for (int n = 0; n < state->limit; n++)
			dummy.slots[(size_t)n] = state->parts[n];
		c.slots = dummy.found();
		EXPECT_EQ(state->pp_buf, nullptr);
		free_partitions(state);
	}
	EXPECT_EQ(d.held, 0) << "a reader kept a sector";
	return c;
}

/* sda: primary 1, extended 2 with logicals 5 and 6. */
static void label_sda(PartDisk &d, unsigned int lbs)
{
	label_mbr(d, 0, { { 0x83, 2048 * 512 / lbs, 2048 * 512 / lbs },
			  { 0x05, 8192 * 512 / lbs, 16384 * 512 / lbs } }, 0x12345678);
	label_ebr_chain(d, 8192 * 512 / lbs, 4096 * 512 / lbs,
			{ { 64, 1024 }, { 64, 2048, 0xfd } }, lbs);
}

TEST(CheckPartition, ReportsPrimariesAndLogicals)
{
	PartDisk d("sda", 1 << 20);

	label_sda(d, 512);
	Checked c = run_check(d);
	ASSERT_TRUE(c.found);
	EXPECT_EQ(c.log, KERN_INFO " sda: sda1 sda2 < sda5 sda6 >\n");
	/* The extended primary is only its first two sectors. */
	EXPECT_EQ(c.slots, "1:2048+2048 2:8192+2 5:8256+1024 6:12352+2048");
}

TEST(CheckPartition, NameEndingInADigitReportsP)
{
	PartDisk d("mmcblk0", 1 << 20);

	label_mbr(d, 0, { { 0x83, 100, 100 }, { 0x83, 200, 100 } });
	EXPECT_EQ(run_check(d).log, KERN_INFO " mmcblk0: p1 p2\n");
}

TEST(CheckPartition, NoTableIsNullAndSilent)
{
	PartDisk d("sda", 4096);

	Checked c = run_check(d);
	EXPECT_FALSE(c.found);
	EXPECT_EQ(c.err, 0);
	EXPECT_EQ(c.log, "");
}

TEST(CheckPartition, FailuresAreReported)
{
	struct Case {
		const char *what;
		uint64_t nr_sects;
		bool bad0;
		long err;
	} cases[] = {
		/* Nothing can be read at all, and a reader asked past the end. */
		{ "empty disk", 0, false, -ENOSPC },
		/* A read error: the last reader's failure. */
		{ "unreadable sector 0", 4096, true, -1 },
	};
	for (const Case &k : cases) {
		PartDisk d("sdb", k.nr_sects);

		if (k.bad0)
			d.bad.insert(0);
		Checked c = run_check(d);
		EXPECT_FALSE(c.found) << k.what;
		EXPECT_EQ(c.err, k.err) << k.what;
		/* The Amiga reader says which sector it could not read. */
		EXPECT_EQ(c.log, KERN_ERR "Dev sdb: unable to read RDB block 0\n" KERN_INFO
					  " sdb: unable to read partition table\n")
			<< k.what;
	}
}

TEST(CheckPartition, LdmMessageFormat)
{
	host_log.clear();
	_ldm_printk(KERN_ERR, "ldm_parse_tocblock", "Bad %s %d", "magic", 7);
	EXPECT_EQ(host_log, KERN_ERR "ldm_parse_tocblock(): Bad magic 7\n");
}

/* MS-DOS. */

TEST(MsdosPartition, ExtendedLengthAndUuidFollowTheBlockSize)
{
	for (unsigned int lbs : { 512u, 4096u }) {
		PartDisk d("sda", 1 << 20, lbs);
		PartScan s(d);

		label_sda(d, lbs);
		ASSERT_EQ(msdos_partition(&s.state), 1) << lbs;
		EXPECT_EQ(s.slots[2].size, lbs == 512 ? 2u : 8u);
		EXPECT_EQ(s.slots[5].from, 8192u + 64 * lbs / 512) << lbs;
		EXPECT_STREQ(s.slots[5].info.uuid, "12345678-05");
		EXPECT_STREQ(s.slots[1].info.uuid, "12345678-01");
		EXPECT_TRUE(s.slots[5].has_info);
		EXPECT_FALSE(s.slots[2].has_info);	/* the extended primary */
		EXPECT_EQ(s.slots[6].flags, ADDPART_FLAG_RAID);
		EXPECT_EQ(s.slots[5].flags, 0);
		EXPECT_EQ(d.held, 0);
	}
}

TEST(MsdosPartition, NotOurs)
{
	struct Case {
		const char *what;
		void (*label)(PartDisk &);
		const char *report;
	} cases[] = {
		{ "protective GPT entry",
		  [](PartDisk &d) { label_mbr(d, 0, { { 0x83, 1, 100 }, { 0xee, 1, 4000 } }); }, "" },
		{ "no signature",
		  [](PartDisk &d) {
			  label_mbr(d, 0, { { 0x83, 1, 100 } });
			  d.sector(0)[511] = 0;
		  },
		  "" },
		{ "garbage boot indicator, no FAT",
		  [](PartDisk &d) { label_mbr(d, 0, { { 0x83, 1, 100, 0x12 } }); }, "" },
		{ "AIX",
		  [](PartDisk &d) {
			  label_mbr(d, 0, { { 0x07, 1, 100 } });
			  ::memcpy(d.sector(0), "\xC9\xC2\xD4\xC1", 4);
			  ::memcpy(d.sector(7), "_LVM", 4);
		  },
		  " [AIX]" },
	};
	for (const Case &k : cases) {
		PartDisk d("sda", 4096);
		PartScan s(d);

		k.label(d);
		EXPECT_EQ(msdos_partition(&s.state), 0) << k.what;
		EXPECT_EQ(s.report(), k.report) << k.what;
		EXPECT_EQ(d.held, 0) << k.what;
	}
}

TEST(MsdosPartition, FatFloppyHasNoPartitions)
{
	PartDisk d("fd0", 2880);
	PartScan s(d);
	uint8_t *b = d.sector(0);

	label_mbr(d, 0, { { 0x83, 1, 100, 0x34 } });
	put_le16(b + 14, 1);	/* reserved sectors */
	b[16] = 2;		/* FATs */
	b[21] = 0xf0;		/* media */
	EXPECT_EQ(msdos_partition(&s.state), 1);
	EXPECT_EQ(s.found(), "");
	EXPECT_EQ(s.report(), "\n");
}

TEST(MsdosPartition, EbrLoopStopsAfterHundredLinks)
{
	PartDisk d("sda", 1 << 20);
	PartScan s(d);

	label_mbr(d, 0, { { 0x05, 2048, 8192 } });
	/* An EBR with no data partition linking to itself. */
	label_mbr(d, 2048, { { 0x05, 0, 8192 } });
	EXPECT_EQ(msdos_partition(&s.state), 1);
	EXPECT_EQ(std::count(d.reads.begin(), d.reads.end(), 2048u), 100);
	EXPECT_EQ(s.found(), "1:2048+2");
	EXPECT_EQ(d.held, 0);
}

TEST(MsdosPartition, LogicalsStopAtTheLimit)
{
	PartDisk d("sda", 1 << 20);	/* 16 minors */
	PartScan s(d);
	std::vector<Logical> logicals(20, Logical{ 1, 10 });

	label_mbr(d, 0, { { 0x05, 1000, 100000 } });
	label_ebr_chain(d, 1000, 100, logicals);
	EXPECT_EQ(msdos_partition(&s.state), 1);
	EXPECT_EQ(s.state.next, 16);
	EXPECT_NE(s.slots[15].size, 0u);
	EXPECT_NE(s.report().find(" sda15 >\n"), std::string::npos) << s.report();
	EXPECT_EQ(s.report().find("sda16"), std::string::npos);
	EXPECT_EQ(d.held, 0);
}

TEST(MsdosPartition, EbrEntriesThreeAndFourMustStayInside)
{
	PartDisk d("sda", 1 << 20);
	PartScan s(d);

	label_mbr(d, 0, { { 0x05, 1000, 1000 } });
	/* Entries 1 and 3 inside the EBR's extent, entry 4 past the
	 * extended partition: only it is dropped. */
	label_mbr(d, 1000, { { 0x83, 10, 10 }, {}, { 0x83, 100, 10 }, { 0x83, 990, 20 } });
	EXPECT_EQ(msdos_partition(&s.state), 1);
	EXPECT_EQ(s.found(), "1:1000+2 5:1010+10 6:1100+10");
}

/* Sub-tables inside a primary partition at 1000 of 1000 sectors. */
static void bsd_label(PartDisk &d, uint16_t npartitions)
{
	uint8_t *l = d.sector(1001);

	put_le32(l, 0x82564557);
	put_le16(l + 138, npartitions);
	for (int i = 0; i < 16; i++) {
		uint8_t *p = l + 148 + 16 * i;

		put_le32(p, 10);			/* p_size */
		put_le32(p + 4, 1000 + 10 * (uint32_t)i);	/* p_offset */
		p[12] = 7;				/* p_fstype */
	}
}

TEST(MsdosPartition, SubTables)
{
	struct Case {
		const char *what;
		uint8_t type;
		void (*label)(PartDisk &);
		const char *found;
		const char *report_tail;
	} cases[] = {
		{ "BSD label of 20 partitions", 0xa5, [](PartDisk &d) { bsd_label(d, 20); },
		  "1:1000+1000 5:1000+10 6:1010+10 7:1020+10 8:1030+10 9:1040+10 10:1050+10 "
		  "11:1060+10 12:1070+10 13:1080+10 14:1090+10 15:1100+10 16:1110+10 17:1120+10 "
		  "18:1130+10 19:1140+10 20:1150+10",
		  " sda1: <bsd: sda5 sda6 sda7 sda8 sda9 sda10 sda11 sda12 sda13 sda14 sda15 sda16 "
		  "sda17 sda18 sda19 sda20 (ignored 4 more) >\n" },
		{ "NetBSD slice outside the primary and one covering it", 0xa9,
		  [](PartDisk &d) {
			  bsd_label(d, 3);
			  uint8_t *l = d.sector(1001);
			  put_le32(l + 148 + 4, 1000);	/* whole primary */
			  put_le32(l + 148, 1000);
			  put_le32(l + 148 + 16 + 4, 1995);	/* past its end */
		  },
		  "1:1000+1000 5:1020+10", " sda1: <netbsd:bad subpartition - ignored\n sda5 >\n" },
		{ "Solaris x86 VTOC", 0x82,
		  [](PartDisk &d) {
			  uint8_t *v = d.sector(1001);
			  put_le32(v + 12, 0x600DDEEE);
			  put_le32(v + 16, 1);
			  put_le16(v + 30, 8);
			  put_le32(v + 72 + 12 * 0 + 4, 0);
			  put_le32(v + 72 + 12 * 0 + 8, 100);
			  put_le32(v + 72 + 12 * 3 + 4, 200);
			  put_le32(v + 72 + 12 * 3 + 8, 50);
			  /* Slice 9 is beyond the 8 an old VTOC has. */
			  put_le32(v + 72 + 12 * 9 + 8, 50);
		  },
		  "1:1000+1000 5:1000+100 6:1200+50", " sda1: <solaris: [s0] sda5 [s3] sda6 >\n" },
		{ "Solaris x86 VTOC of another version", 0xbf,
		  [](PartDisk &d) {
			  uint8_t *v = d.sector(1001);
			  put_le32(v + 12, 0x600DDEEE);
			  put_le32(v + 16, 2);
		  },
		  "1:1000+1000", " sda1: <solaris:  cannot handle version 2 vtoc>\n" },
		{ "UnixWare slices", 0x63,
		  [](PartDisk &d) {
			  uint8_t *l = d.sector(1029);
			  put_le32(l + 4, 0xCA5E600D);
			  put_le32(l + 156, 0x600DDEEE);
			  uint8_t *sl = l + 156 + 60;
			  put_le16(sl, 1);	/* slice 0: skipped */
			  put_le32(sl + 4, 1000);
			  put_le32(sl + 8, 1000);
			  put_le16(sl + 12 * 2, 5);
			  put_le32(sl + 12 * 2 + 4, 1500);
			  put_le32(sl + 12 * 2 + 8, 20);
		  },
		  "1:1000+1000 5:1500+20", " sda1: <unixware: sda5 >\n" },
		{ "Minix sub-partitions", 0x81,
		  [](PartDisk &d) {
			  label_mbr(d, 1000, { { 0x81, 1010, 100 }, { 0x83, 1200, 10 },
					       { 0x81, 1300, 50 } });
		  },
		  "1:1000+1000 5:1010+100 6:1300+50", " sda1: <minix: sda5 sda6 >\n" },
	};
	for (const Case &k : cases) {
		PartDisk d("sda", 1 << 20, 512, 64);
		PartScan s(d);

		label_mbr(d, 0, { { k.type, 1000, 1000 } });
		k.label(d);
		EXPECT_EQ(msdos_partition(&s.state), 1) << k.what;
		EXPECT_EQ(s.found(), k.found) << k.what;
		std::string r = s.report();
		EXPECT_EQ(r.substr(r.find('\n') + 1), k.report_tail) << k.what;
		EXPECT_EQ(d.held, 0) << k.what;
	}
}

/* Acorn ICS. */

TEST(AcornIcs, IdentificationSectorIsSkipped)
{
	struct Case {
		bool magic;
		const char *found;
	} cases[] = {
		/* Size -1 keeps its one sector whatever it holds. */
		{ true, "1:10+100 2:201+999 3:3000+1 4:5000+7" },
		{ false, "1:10+100 2:200+1000 3:3000+1 4:5000+7" },
	};
	for (const Case &k : cases) {
		PartDisk d("sda", 1 << 20);
		PartScan s(d);

		label_ics(d, { { 10, 100 }, { 200, -1000 }, { 3000, -1 }, { 5000, 7 } });
		if (k.magic)
			::memcpy(d.sector(200), "KovraPart", 9);
		::memcpy(d.sector(3000), "KovraPart", 9);	/* size 1: never looked at */
		EXPECT_EQ(adfspart_check_ICS(&s.state), 1);
		EXPECT_EQ(s.found(), k.found);
		EXPECT_EQ(s.report(), " [ICS] sda1 sda2 sda3 sda4\n");
		EXPECT_EQ(d.held, 0);
	}
}

TEST(AcornIcs, ChecksumOffByOneIsNotIcs)
{
	PartDisk d("sda", 1 << 20);
	PartScan s(d);

	label_ics(d, { { 10, 100 } }, 1);
	EXPECT_EQ(adfspart_check_ICS(&s.state), 0);
	EXPECT_EQ(s.report(), "");
	EXPECT_EQ(d.held, 0);
}

TEST(AcornIcs, FullListEndsAtTheChecksum)
{
	PartDisk d("sda", 1 << 20, 512, 256);
	PartScan s(d);
	std::vector<std::pair<uint32_t, int32_t>> entries;

	for (uint32_t i = 0; i < 63; i++)
		entries.push_back({ 100 * i + 1, 50 });
	label_ics(d, entries);
	EXPECT_EQ(adfspart_check_ICS(&s.state), 1);
	EXPECT_EQ(s.slots[63].from, 6201u);
	EXPECT_EQ(s.slots[64].size, 0u);
}

/* Amiga RDB. */

TEST(AmigaPartition, BlockSizeScalesEveryFigure)
{
	struct Case {
		uint32_t block_bytes;
		const char *found;
		const char *report;
	} cases[] = {
		{ 512, "1:64+256 2:320+64",
		  " RDSK (512) sda1 (DOS^A)(res 2 spb 1) sda2 (KOVR)(res 2 spb 1)\n" },
		{ 1024, "1:128+512 2:640+128",
		  " RDSK (1024) sda1 (DOS^A)(res 2 spb 1) sda2 (KOVR)(res 2 spb 1)\n" },
	};
	for (const Case &k : cases) {
		PartDisk d("sda", 1 << 20);
		PartScan s(d);
		AmigaPart p1{ 2, 9, 2, 16 }, p2{ 10, 11, 2, 16 };

		label_rdb(d, 1, k.block_bytes, 3);
		p1.next = 5;
		label_amiga_part(d, 3, k.block_bytes, p1);
		p2.dostype = "KOVR";
		label_amiga_part(d, 5, k.block_bytes, p2);
		EXPECT_EQ(amiga_partition(&s.state), 1) << k.block_bytes;
		EXPECT_EQ(s.found(), k.found) << k.block_bytes;
		EXPECT_EQ(s.report(), k.report) << k.block_bytes;
		EXPECT_EQ(d.held, 0);
	}
}

TEST(AmigaPartition, TrashedWordIsIgnoredAndLeftInPlace)
{
	PartDisk d("sda", 1 << 20);
	PartScan s(d);

	label_rdb(d, 0, 512, 2);
	d.sector(0)[0xdc] = 0x5a;
	label_amiga_part(d, 2, 512, AmigaPart{ 1, 1, 1, 32 });
	host_log.clear();
	EXPECT_EQ(amiga_partition(&s.state), 1);
	EXPECT_EQ(host_log,
		  KERN_ERR "Trashed word at 0xd0 in block 0 ignored in checksum calculation\n");
	EXPECT_EQ(s.found(), "1:32+32");
	/* The cached sector keeps what the disk holds. */
	EXPECT_EQ(d.sector(0)[0xdc], 0x5a);
}

TEST(AmigaPartition, BadBlocksAndFailures)
{
	{
		/* A bad RDB is skipped; a later good one is used. */
		PartDisk d("sda", 1 << 20);
		PartScan s(d);

		label_rdb(d, 0, 512, 4);
		d.sector(0)[100] ^= 1;
		label_rdb(d, 2, 512, 4);
		label_amiga_part(d, 4, 512, AmigaPart{ 1, 1, 1, 32 });
		host_log.clear();
		EXPECT_EQ(amiga_partition(&s.state), 1);
		EXPECT_EQ(host_log, KERN_ERR "Dev sda: RDB in block 0 has bad checksum\n");
		EXPECT_EQ(d.held, 0);
	}
	{
		/* No RDB in the first sixteen sectors. */
		PartDisk d("sda", 1 << 20);
		PartScan s(d);

		label_rdb(d, 16, 512, 20);
		EXPECT_EQ(amiga_partition(&s.state), 0);
		EXPECT_EQ(d.reads.size(), 16u);
	}
	{
		PartDisk d("sda", 1 << 20);
		PartScan s(d);

		d.bad.insert(3);
		host_log.clear();
		EXPECT_EQ(amiga_partition(&s.state), -1);
		EXPECT_EQ(host_log, KERN_ERR "Dev sda: unable to read RDB block 3\n");
		EXPECT_EQ(d.held, 0);
	}
	{
		/* A partition block past the end of the disk. */
		PartDisk d("sda", 100);
		PartScan s(d);

		label_rdb(d, 0, 512, 200);
		host_log.clear();
		EXPECT_EQ(amiga_partition(&s.state), -1);
		EXPECT_TRUE(s.state.access_beyond_eod);
		EXPECT_EQ(host_log, KERN_ERR "Dev sda: unable to read partition block 200\n");
		EXPECT_EQ(d.held, 0);
	}
}

/* Atari AHDI / ICD. */

TEST(AtariPartition, PrimariesNeedOneValidEntry)
{
	struct Case {
		const char *what;
		uint32_t st, siz;
		int result;
		const char *found;
	} cases[] = {
		{ "inside", 100, 200, 1, "1:100+200 3:2000+10" },
		{ "ends at the end", 100, 3900, 1, "1:100+3900 3:2000+10" },
		{ "past the end", 100, 3901, 0, "" },
		{ "wrapping end", 100, 0xffffff9c + 1, 0, "" },
	};
	for (const Case &k : cases) {
		PartDisk d("sda", 4000);
		PartScan s(d);

		atari_entry(atari_primary(d, 0, 0), 1, "GEM", k.st, k.siz);
		/* Inactive, and active with a bad id: neither makes a disk
		 * Atari, the second still becomes a partition. */
		atari_entry(atari_primary(d, 0, 1), 0, "BGM", 500, 10);
		atari_entry(atari_primary(d, 0, 2), 1, "G-M", 2000, 10);
		EXPECT_EQ(atari_partition(&s.state), k.result) << k.what;
		EXPECT_EQ(s.found(), k.found) << k.what;
		EXPECT_EQ(d.held, 0) << k.what;
	}
}

TEST(AtariPartition, ExtendedChain)
{
	PartDisk d("sda", 1 << 20);
	PartScan s(d);

	atari_entry(atari_primary(d, 0, 0), 1, "GEM", 10, 90);
	atari_entry(atari_primary(d, 0, 1), 1, "XGM", 1000, 5000);
	for (uint32_t k = 0; k < 3; k++) {
		atari_entry(atari_primary(d, 1000 + 100 * k, 0), 1, "GEM", 1, 50);
		if (k < 2)
			atari_entry(atari_primary(d, 1000 + 100 * k, 1), 1, "XGM", 100 * (k + 1), 100);
	}
	atari_entry(atari_primary(d, 0, 2), 1, "RAW", 9000, 10);
	EXPECT_EQ(atari_partition(&s.state), 1);
	/* The chain fills slots 2 to 4; the third primary takes the next. */
	EXPECT_EQ(s.found(), "1:10+90 2:1001+50 3:1101+50 4:1201+50 5:9000+10");
	EXPECT_EQ(s.report(), " AHDI sda1 XGM< sda2 sda3 sda4 > sda5\n");
	EXPECT_EQ(d.held, 0);
}

TEST(AtariPartition, ChainStopsAtTheLimit)
{
	PartDisk d("sda", 1 << 20, 512, 4);
	PartScan s(d);

	atari_entry(atari_primary(d, 0, 0), 1, "XGM", 1000, 5000);
	/* A chain linking to itself. */
	atari_entry(atari_primary(d, 1000, 0), 1, "GEM", 1, 50);
	atari_entry(atari_primary(d, 1000, 1), 1, "XGM", 0, 100);
	host_log.clear();
	EXPECT_EQ(atari_partition(&s.state), 1);
	EXPECT_EQ(host_log, "\nMaximum number of partitions reached!\n");
	EXPECT_EQ(s.found(), "1:1001+50 2:1001+50 3:1001+50");
	EXPECT_EQ(d.held, 0);
}

TEST(AtariPartition, IcdEntriesFollowThePrimaries)
{
	PartDisk d("sda", 1 << 20);
	PartScan s(d);

	atari_entry(atari_primary(d, 0, 0), 1, "GEM", 10, 90);
	atari_entry(atari_icd(d, 0), 1, "BGM", 100, 10);
	atari_entry(atari_icd(d, 1), 0, "GEM", 200, 10);
	atari_entry(atari_icd(d, 2), 1, "KVR", 300, 10);
	atari_entry(atari_icd(d, 3), 1, "ABC", 400, 10);
	EXPECT_EQ(atari_partition(&s.state), 1);
	/* Slots 1-4 are the primaries', one per ICD entry after them. */
	EXPECT_EQ(s.found(), "1:10+90 5:100+10 7:300+10");
	EXPECT_EQ(s.report(), " AHDI sda1 ICD< sda5 sda7 >\n");
}

TEST(AtariPartition, OnlyOn512ByteBlocks)
{
	PartDisk d("sda", 1 << 20, 4096);
	PartScan s(d);

	atari_entry(atari_primary(d, 0, 0), 1, "GEM", 10, 90);
	EXPECT_EQ(atari_partition(&s.state), 0);
	EXPECT_TRUE(d.reads.empty());
}

} // namespace
