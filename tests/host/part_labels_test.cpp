/* The GUID, dynamic-disk (LDM), Sun, SGI, Mac, OSF, Ultrix and Karma
 * readers on host disk images written by part_label_more.h. */
#include <gtest/gtest.h>
#include <functional>
#include <string>

#include <kovra/partitions.h>

#include "../../block/partitions/efi.h"
#include "part_env.h"
#include "part_label_more.h"

using namespace kovra;

namespace kovra {
extern std::string host_log;
}

namespace {

/* The log without its level markers, so that lines printed one after
 * another read as one text. */
bool logged(const std::string &text)
{
	std::string plain;

	for (size_t i = 0; i < host_log.size(); i++) {
		if (host_log[i] == '\001' && i + 1 < host_log.size())
			i++;
		else
			plain += host_log[i];
	}
	return plain.find(text) != std::string::npos;
}

/* Runs one reader; every sector it read must have been given back. */
int run(int (*reader)(struct parsed_partitions *), PartDisk &d, PartScan &s)
{
	int r = reader(&s.state);

	EXPECT_EQ(d.held, 0) << "a sector handle was kept";
	return r;
}

struct GptTest : ::testing::Test {
	void SetUp() override
	{
		host_log.clear();
		force_gpt = 0;
	}
	void TearDown() override { force_gpt = 0; }
};

/* ---- GUID partition tables ---- */

TEST_F(GptTest, ValidTableGivesStartsSizesUuidsAndNames)
{
	SizedDisk d("sda", 4096);
	std::u16string smiley = u"a";
	smiley += (char16_t)0x263A;
	smiley += u"b";
	smiley += (char16_t)0x0007;
	label_gpt(d, {
		{ 0, GPT_TYPE_DATA, "aabbccdd-eeff-0011-2233-445566778899", 34, 1057, u"ROOT" },
		{ 2, GPT_TYPE_RAID, "01020304-0506-0708-090a-0b0c0d0e0f10", 2048, 3000, smiley },
	});
	PartScan s(d);

	ASSERT_EQ(run(efi_partition, d, s), 1);
	/* Entry i is slot i + 1, whatever lies before it. */
	EXPECT_EQ(s.found(), "1:34+1024 3:2048+953");
	EXPECT_EQ(s.report(), " sda1 sda3\n");
	EXPECT_STREQ(s.slots[1].info.uuid, "aabbccdd-eeff-0011-2233-445566778899");
	EXPECT_STREQ((const char *)s.slots[1].info.volname, "ROOT");
	EXPECT_TRUE(s.slots[1].has_info);
	EXPECT_EQ(s.slots[1].flags, 0);
	EXPECT_STREQ(s.slots[3].info.uuid, "01020304-0506-0708-090a-0b0c0d0e0f10");
	/* Low bytes only: 0x263A is ':', a control character is '!'. */
	EXPECT_STREQ((const char *)s.slots[3].info.volname, "a:b!");
	EXPECT_EQ(s.slots[3].flags, ADDPART_FLAG_RAID);
	EXPECT_FALSE(s.slots[2].has_info);
	EXPECT_FALSE(logged("GPT:"));
}

TEST_F(GptTest, FourKiBlocksScaleToSectors)
{
	SizedDisk d("sdb", 8 * 1024, 4096);
	label_gpt(d, { { 0, GPT_TYPE_DATA, "aabbccdd-eeff-0011-2233-445566778899", 256, 511, u"x" } },
		  { .lbs = 4096 });
	PartScan s(d);

	ASSERT_EQ(run(efi_partition, d, s), 1);
	EXPECT_EQ(s.found(), "1:2048+2048");
}

/* A field of the primary header (LBA 1 of 512 bytes) changed, its CRC
 * made right again. */
void gpt_set(SizedDisk &d, int off, int len, uint64_t v)
{
	uint8_t *h = d.sector(1);

	for (int i = 0; i < len; i++)
		h[off + i] = (uint8_t)(v >> (8 * i));
	put_le32(h + 16, 0);
	put_le32(h + 16, crc32_plain(h, get_le32(h + 12) <= 512 ? get_le32(h + 12) : 92));
}

/* The primary header broken in every way it is checked; the alternate is
 * intact. */
TEST_F(GptTest, CorruptPrimaryIsUsedOnlyWithGptOption)
{
	const std::function<void(SizedDisk &)> breakers[] = {
		[](SizedDisk &d) { d.sector(1)[0] ^= 1; },		/* signature */
		[](SizedDisk &d) { d.sector(1)[40] ^= 1; },		/* header CRC */
		[](SizedDisk &d) { d.sector(2)[100] ^= 1; },		/* entry array CRC */
		[](SizedDisk &d) { gpt_set(d, 12, 4, 513); },		/* header larger than a block */
		[](SizedDisk &d) { gpt_set(d, 12, 4, 91); },		/* header too small */
		[](SizedDisk &d) { gpt_set(d, 24, 8, 2); },		/* my_lba */
		[](SizedDisk &d) { gpt_set(d, 40, 8, 4096); },		/* first usable past the end */
		[](SizedDisk &d) { gpt_set(d, 48, 8, 4096); },		/* last usable past the end */
		[](SizedDisk &d) { gpt_set(d, 48, 8, 33); },		/* last usable before first */
		[](SizedDisk &d) { gpt_set(d, 84, 4, 256); },		/* entry size */
		[](SizedDisk &d) { gpt_set(d, 80, 4, 0); },		/* no entries */
	};
	for (const auto &brk : breakers) {
		SizedDisk d("sda", 4096);
		label_gpt(d, { { 0, GPT_TYPE_DATA, "aabbccdd-eeff-0011-2233-445566778899", 100, 199,
				 u"data" } });
		brk(d);

		host_log.clear();
		force_gpt = 0;
		PartScan s(d);
		EXPECT_EQ(run(efi_partition, d, s), 0);
		EXPECT_EQ(s.found(), "");
		/* Without the option the alternate is never looked at. */
		for (uint64_t n : d.reads)
			EXPECT_LT(n, 4063u);

		force_gpt = 1;
		PartScan f(d);
		EXPECT_EQ(run(efi_partition, d, f), 1);
		EXPECT_EQ(f.found(), "1:100+100");
		EXPECT_STREQ((const char *)f.slots[1].info.volname, "data");
		EXPECT_TRUE(logged("Primary GPT is invalid, using alternate GPT.\n"));
		EXPECT_NE(host_log.find(KERN_WARNING "Primary GPT is invalid"), std::string::npos);
	}
}

TEST_F(GptTest, CorruptAlternateFallsBackToPrimary)
{
	SizedDisk d("sda", 4096);
	label_gpt(d, { { 0, GPT_TYPE_DATA, "aabbccdd-eeff-0011-2233-445566778899", 100, 199, u"" } });
	d.sector(4095)[0] ^= 1;
	PartScan s(d);

	EXPECT_EQ(run(efi_partition, d, s), 1);
	EXPECT_EQ(s.found(), "1:100+100");
	EXPECT_TRUE(logged("Alternate GPT is invalid, using primary GPT.\n"));
}

/* The protective MBR decides whether the table is looked at at all. */
TEST_F(GptTest, ProtectiveMbrCases)
{
	struct Case {
		const char *what;
		std::vector<MbrEntry> mbr;	/* empty: no MBR at all */
		bool gpt_option;
		int result;
	} cases[] = {
		{ "protective", { { 0xEE, 1, 4095 } }, false, 1 },
		{ "protective, whole-size marker", { { 0xEE, 1, 0xFFFFFFFF } }, false, 1 },
		{ "protective, wrong size", { { 0xEE, 1, 100 } }, false, 1 },
		{ "hybrid", { { 0x0C, 2048, 100 }, { 0xEE, 1, 2047 } }, false, 1 },
		{ "0xEE not at LBA 1", { { 0xEE, 2, 4094 } }, false, 0 },
		{ "no 0xEE entry", { { 0x83, 1, 4095 } }, false, 0 },
		{ "no MBR", {}, false, 0 },
		{ "no MBR, gpt option", {}, true, 1 },
	};
	for (const Case &c : cases) {
		SizedDisk d("sda", 4096);
		label_gpt(d, { { 0, GPT_TYPE_DATA, "aabbccdd-eeff-0011-2233-445566778899", 100, 199, u"" } },
			  { .mbr = false });
		if (!c.mbr.empty()) {
			uint8_t *s0 = d.sector(0);
			for (size_t i = 0; i < c.mbr.size(); i++) {
				s0[446 + 16 * i + 4] = c.mbr[i].type;
				put_le32(s0 + 446 + 16 * i + 8, c.mbr[i].start);
				put_le32(s0 + 446 + 16 * i + 12, c.mbr[i].size);
			}
			s0[510] = 0x55;
			s0[511] = 0xAA;
		}
		force_gpt = c.gpt_option;
		PartScan s(d);
		EXPECT_EQ(run(efi_partition, d, s), c.result) << c.what;
	}
}

/* An image copied to a larger disk: both headers sound, the alternate not
 * at the end.  The differences are reported and the primary is used. */
TEST_F(GptTest, AlternateNotAtTheEndIsReportedAndPrimaryUsed)
{
	SizedDisk d("sda", 8192);
	label_gpt(d, { { 0, GPT_TYPE_DATA, "aabbccdd-eeff-0011-2233-445566778899", 100, 199, u"" } },
		  { .alt_lba = 4095 });
	PartScan s(d);

	ASSERT_EQ(run(efi_partition, d, s), 1);
	EXPECT_EQ(s.found(), "1:100+100");
	EXPECT_TRUE(logged("GPT:Primary header thinks Alt. header is not at the end of the disk.\n"
			   "GPT:4095 != 8191\n"));
	EXPECT_TRUE(logged("GPT:Alternate GPT header not at the end of the disk.\n"
			   "GPT:4095 != 8191\n"));
	EXPECT_TRUE(logged("GPT: Use GNU Parted to correct GPT errors.\n"));
	EXPECT_FALSE(logged("invalid"));
}

TEST_F(GptTest, EntriesStopBelowTheLimit)
{
	SizedDisk d("sda", 8192);
	std::vector<GptPart> parts;
	for (uint32_t i = 0; i < 20; i++)
		parts.push_back({ i, GPT_TYPE_DATA, "aabbccdd-eeff-0011-2233-445566778899", 100 + 10 * i,
				  109 + 10 * i, u"" });
	label_gpt(d, parts);
	PartScan s(d);

	ASSERT_EQ(run(efi_partition, d, s), 1);
	int filled = 0;
	for (size_t n = 1; n < s.slots.size(); n++)
		filled += s.slots[n].size != 0;
	EXPECT_EQ(s.slots.size(), 16u);
	EXPECT_EQ(filled, 15);
	EXPECT_EQ(s.slots[15].from, 240u);
}

/* Entries past the last LBA, and one that ends before it starts (whose size
 * would wrap round), describe no partition. */
TEST_F(GptTest, ImpossibleEntriesAreSkipped)
{
	SizedDisk d("sda", 4096);
	label_gpt(d, {
		{ 0, GPT_TYPE_DATA, "aabbccdd-eeff-0011-2233-445566778899", 100, 4096, u"" },
		{ 1, GPT_TYPE_DATA, "aabbccdd-eeff-0011-2233-445566778899", 300, 200, u"" },
		{ 2, GPT_TYPE_DATA, "aabbccdd-eeff-0011-2233-445566778899", 500, 599, u"" },
	});
	PartScan s(d);

	ASSERT_EQ(run(efi_partition, d, s), 1);
	EXPECT_EQ(s.found(), "3:500+100");
}

/* ---- Windows dynamic disks ---- */

struct LdmTest : ::testing::Test {
	void SetUp() override { host_log.clear(); }
};

/* This disk (object 10) with partitions 20 (start 2048) and 21 (start
 * 1024), another disk (11) of the group with one partition listed between
 * them, and a group, a volume and a component. */
void ldm_fill(LdmDisk &d)
{
	d.put(ldm_group4(1, "Dg0"));
	d.put(ldm_disk4(10, "Disk1", d.img.disk_guid));
	d.put(ldm_disk4(11, "Disk2", "ffffffff-89ab-cdef-0123-456789abcdef"));
	d.put(ldm_vol5(30, "Volume1", 1000));
	d.put(ldm_comp3(40, "Volume1-01", 30));
	d.put(ldm_part3(20, "Disk1-01", 2048, 500, 40, 10));
	d.put(ldm_part3(22, "Disk2-01", 0, 700, 40, 11));
	d.put(ldm_part3(21, "Disk1-02", 1024, 300, 40, 10));
}

TEST_F(LdmTest, ReportsThisDisksPartitionsInOrderOfStart)
{
	LdmDisk d;
	ldm_fill(d);
	PartScan s(d);

	ASSERT_EQ(run(ldm_partition, d, s), 1) << host_log;
	EXPECT_EQ(s.found(), "1:1087+300 2:2111+500");
	EXPECT_EQ(s.report(), " [LDM] sda1 sda2\n");
}

TEST_F(LdmTest, NotADynamicDisk)
{
	LdmDisk d;
	ldm_fill(d);
	label_mbr(d, 0, { { 0x07, 63, 100 } });
	PartScan s(d);

	EXPECT_EQ(run(ldm_partition, d, s), 0);
	EXPECT_EQ(d.reads, std::vector<uint64_t>{ 0 });
}

/* The older disk and group records, and a volume with optional fields. */
TEST_F(LdmTest, OlderRecordFormsAndOptionalFields)
{
	LdmDisk d;
	d.put(ldm_group3(1, "Dg0"));
	d.put(ldm_disk3(10, "Disk1", d.img.disk_guid));
	d.put(ldm_vol5(30, "Volume1", 1000, 0x08 | 0x02));
	d.put(ldm_part3(20, "Disk1-01", 4096, 10, 40, 10));
	PartScan s(d);

	ASSERT_EQ(run(ldm_partition, d, s), 1) << host_log;
	EXPECT_EQ(s.found(), "1:4159+10");

	/* A GUID text too short to be one fails its record, and the disk. */
	LdmDisk bad;
	bad.put(ldm_disk3(10, "Disk1", "01234567-89ab"));
	PartScan b(bad);
	EXPECT_EQ(run(ldm_partition, bad, b), -1);
	EXPECT_TRUE(logged("ldm_ldmdb_add(): Failed to parse VBLK 0xa (type: 0x34).\n")) << host_log;
}

/* A record split over two VBLKs, the second piece first. */
TEST_F(LdmTest, SplitRecordReassemblesInAnyOrder)
{
	LdmDisk d;
	LdmRecord big = ldm_part3(21, std::string(100, 'n').c_str(),
				  1024, 300, 40, 10);
	ASSERT_GT(big.b.size(), 128u);
	d.put(ldm_disk4(10, "Disk1", d.img.disk_guid));
	d.put_piece(big, 7, 1, 2);
	d.put_piece(big, 7, 0, 2);
	PartScan s(d);

	ASSERT_EQ(run(ldm_partition, d, s), 1) << host_log;
	EXPECT_EQ(s.found(), "1:1087+300");
}

TEST_F(LdmTest, BrokenSplitRecordsFail)
{
	struct Case {
		const char *what;
		std::vector<uint16_t> pieces;
		const char *message;
	} cases[] = {
		{ "second piece missing", { 0 },
		  "ldm_get_vblks(): VBLK group 7 is incomplete (0xfd).\n" },
		{ "first piece missing", { 1 }, "VBLK group 7 is incomplete (0xfe).\n" },
		{ "a piece twice", { 0, 0, 1 }, "ldm_frag_add(): Duplicate VBLK, part 0.\n" },
	};
	for (const Case &c : cases) {
		LdmDisk d;
		LdmRecord big = ldm_part3(21, "Disk1-partition-with-a-name-long-enough-to-need-two-vblks",
					  1024, 300, 40, 10);
		d.put(ldm_disk4(10, "Disk1", d.img.disk_guid));
		for (uint16_t p : c.pieces)
			d.put_piece(big, 7, p, 2);
		host_log.clear();
		PartScan s(d);

		EXPECT_EQ(run(ldm_partition, d, s), -1) << c.what;
		EXPECT_TRUE(logged(c.message)) << c.what << "\n" << host_log;
		EXPECT_TRUE(logged("ldm_partition(): Failed to read the VBLKs from the database.\n"))
			<< c.what;
	}
}

/* Damage to the database: either tolerated or the disk is refused (-1)
 * with the routine's message. */
TEST_F(LdmTest, DatabaseDamage)
{
	struct Case {
		const char *what;
		std::function<void(LdmDisk &)> damage;
		int result;
		const char *message;
	} cases[] = {
		{ "third PRIVHEAD missing",
		  [](LdmDisk &d) { ::memset(d.sector(d.img.config_start + 2047), 0, 512); }, 1,
		  "ldm_validate_privheads(): Cannot find PRIVHEAD 3.\n" },
		{ "second PRIVHEAD missing",
		  [](LdmDisk &d) { ::memset(d.sector(d.img.config_start + 1856), 0, 512); }, -1,
		  "ldm_validate_privheads(): Cannot find PRIVHEAD 2.\n" },
		{ "PRIVHEAD version 2.10", [](LdmDisk &d) { d.privhead(6, 10); }, -1,
		  "ldm_parse_privhead(): Expected PRIVHEAD version 2.11 or 2.12, got 2.10. Aborting.\n" },
		{ "PRIVHEADs differ",
		  [](LdmDisk &d) { d.privhead(d.img.config_start + 1856, 11); }, -1,
		  "Primary and backup PRIVHEADs don't match.\n" },
		{ "only TOCBLOCKs 3 and 4 sound",
		  [](LdmDisk &d) {
			  d.tocblock(d.img.config_start + 1, "CONFIG");
			  ::memset(d.sector(d.img.config_start + 2), 0, 512);
		  },
		  1, "ldm_parse_tocblock(): TOCBLOCK's first bitmap is 'CONFIG', should be 'config'.\n" },
		{ "no sound TOCBLOCK",
		  [](LdmDisk &d) {
			  for (uint64_t s : { 1, 2, 2045, 2046 })
				  d.tocblock(d.img.config_start + s, "CONFIG");
		  },
		  -1, "ldm_validate_tocblocks(): Failed to find a valid TOCBLOCK.\n" },
		{ "TOCBLOCKs differ",
		  [](LdmDisk &d) { put_be64(d.sector(d.img.config_start + 2046) + 0x58, 99); }, -1,
		  "TOCBLOCKs 0 and 3 do not match.\n" },
		{ "database inconsistent", [](LdmDisk &d) { put_be16(d.vmdb_sector() + 0x10, 2); }, -1,
		  "ldm_validate_vmdb(): Database is not in a consistent state.  Aborting.\n" },
		{ "VMDB beyond its bitmap",
		  [](LdmDisk &d) { put_be32(d.vmdb_sector() + 0x04, 1000 * 4 + 1); }, -1,
		  "VMDB exceeds allowed size specified by TOCBLOCK." },
		{ "VBLK magic missing",
		  [](LdmDisk &d) { d.sector(d.img.config_start + 18)[128] = 'X'; }, -1,
		  "ldm_get_vblks(): Expected to find a VBLK.\n" },
		{ "this disk not listed",
		  [](LdmDisk &d) {
			  ::memcpy(d.sector(6) + 0x30, "aaaaaaaa", 8);
			  ::memcpy(d.sector(d.img.config_start + 1856) + 0x30, "aaaaaaaa", 8);
		  },
		  -1, "ldm_create_data_partitions(): Can't find the ID of this disk in the database.\n" },
		{ "database past the end of the disk",
		  [](LdmDisk &d) {
			  d.inode->i_size = (loff_t)(d.img.config_start + 2047) * 512;
		  },
		  -1, "Database extends beyond the end of the disk.\n" },
	};
	for (const Case &c : cases) {
		LdmDisk d;
		ldm_fill(d);
		c.damage(d);
		host_log.clear();
		PartScan s(d);

		EXPECT_EQ(run(ldm_partition, d, s), c.result) << c.what << "\n" << host_log;
		EXPECT_TRUE(logged(c.message)) << c.what << "\n" << host_log;
		if (c.result == 1) {
			EXPECT_EQ(s.found(), "1:1087+300 2:2111+500") << c.what;
		}
	}
}

/* A record whose length claims more than its VBLK holds is refused
 * instead of read past its end. */
TEST_F(LdmTest, RecordLongerThanItsVblkIsRefused)
{
	LdmDisk d;
	LdmRecord r = ldm_part3(21, "Disk1-02", 1024, 300, 40, 10);
	put_be32(&r.b[0x14], 200);
	d.put(ldm_disk4(10, "Disk1", d.img.disk_guid));
	d.put(r);
	PartScan s(d);

	EXPECT_EQ(run(ldm_partition, d, s), -1);
	EXPECT_TRUE(logged("ldm_ldmdb_add(): Failed to parse VBLK 0x15 (type: 0x33).\n"));
}

/* ---- Sun, SGI, Mac, OSF, Ultrix, Karma ---- */

struct LabelTest : ::testing::Test {
	void SetUp() override { host_log.clear(); }
};

TEST_F(LabelTest, SunSlicesInCylindersWithVtocIds)
{
	SizedDisk d("sda", 100000);
	label_sun(d, 16, 63, { { 0, 1008, 0xFD }, {}, { 0, 100000, 5 }, { 2, 500, 0x83 } });
	PartScan s(d);

	ASSERT_EQ(run(sun_partition, d, s), 1);
	EXPECT_EQ(s.found(), "1:0+1008 3:0+100000 4:2016+500");
	EXPECT_EQ(s.slots[1].flags, ADDPART_FLAG_RAID);
	EXPECT_EQ(s.slots[3].flags, ADDPART_FLAG_WHOLEDISK);
	EXPECT_EQ(s.slots[4].flags, 0);
	EXPECT_EQ(s.report(), " sda1 sda3 sda4\n");
}

TEST_F(LabelTest, SunVtocDecidesIdsAndCount)
{
	struct Case {
		const char *what;
		SunVtoc vtoc;
		const char *found;
		int flags3;
	} cases[] = {
		{ "sound, two entries", { .nparts = 2 }, "1:0+10 2:10+10", -1 },
		{ "wrong sanity: ids ignored, all eight read", { .sanity = 1, .nparts = 2 },
		  "1:0+10 2:10+10 3:20+10", 0 },
		{ "all zero: an older label, ids kept", { .sanity = 0, .version = 0, .nparts = 0 },
		  "1:0+10 2:10+10 3:20+10", ADDPART_FLAG_WHOLEDISK },
	};
	for (const Case &c : cases) {
		SizedDisk d("sda", 1000);
		label_sun(d, 1, 10, { { 0, 10 }, { 1, 10 }, { 2, 10, 5 } }, c.vtoc);
		PartScan s(d);

		ASSERT_EQ(run(sun_partition, d, s), 1) << c.what;
		EXPECT_EQ(s.found(), c.found) << c.what;
		if (c.flags3 >= 0) {
			EXPECT_EQ(s.slots[3].flags, c.flags3) << c.what;
		}
	}
}

TEST_F(LabelTest, SunFlippedBitFailsTheChecksum)
{
	for (int bit : { 0, 8 * 140 + 3, 8 * 450, 8 * 511 + 7 }) {
		SizedDisk d("sdc", 1000);
		label_sun(d, 1, 10, { { 0, 10 } });
		d.sector(0)[bit / 8] ^= (uint8_t)(1 << (bit % 8));
		host_log.clear();
		PartScan s(d);

		EXPECT_EQ(run(sun_partition, d, s), 0) << bit;
		EXPECT_TRUE(logged("Dev sdc Sun disklabel: Csum bad, label corrupted\n")) << bit;
	}
}

TEST_F(LabelTest, Sgi)
{
	struct Case {
		const char *what;
		std::function<void(PartDisk &)> change;
		int result;
		const char *found;
	} cases[] = {
		{ "sound", [](PartDisk &) {}, 1, "1:8+100 3:200+50" },
		{ "checksum off by one", [](PartDisk &d) { d.sector(0)[507]++; }, 0, "" },
		{ "no magic",
		  [](PartDisk &d) { d.sector(0)[0] = 0; },
		  0, "" },
	};
	for (const Case &c : cases) {
		SizedDisk d("sda", 1000);
		label_sgi(d, { { 100, 8 }, { 0, 0 }, { 50, 200, 0xFD } });
		c.change(d);
		host_log.clear();
		PartScan s(d);

		EXPECT_EQ(run(sgi_partition, d, s), c.result) << c.what;
		EXPECT_EQ(s.found(), c.found) << c.what;
		if (c.result == 1) {
			EXPECT_EQ(s.slots[3].flags, ADDPART_FLAG_RAID);
		}
		EXPECT_EQ(logged("Dev sda SGI disklabel: csum bad, label corrupted\n"),
			  std::string(c.what) == "checksum off by one")
			<< c.what;
	}
}

TEST_F(LabelTest, Mac)
{
	struct Case {
		const char *what;
		uint16_t bsize;
		std::vector<MacPart> parts;
		uint32_t map_count;
		int limit;
		int result;
		const char *found;
	} cases[] = {
		{ "512-byte blocks", 512, { { 64, 100, "Apple_HFS" }, { 200, 50, "Apple_Free" } }, 0, 0,
		  1, "1:64+100 2:200+50" },
		{ "2048-byte blocks", 2048, { { 16, 100 } }, 0, 0, 1, "1:64+400" },
		{ "map ends at an entry without PM", 512, { { 64, 100 } }, 3, 0, 1, "1:64+100" },
		{ "map cut at the limit", 512, { { 10, 1 }, { 20, 1 }, { 30, 1 }, { 40, 1 } }, 0, 3, 1,
		  "1:10+1 2:20+1" },
		{ "256 map entries", 512, { { 64, 100 } }, 256, 0, 0, "" },
		{ "entries straddling sectors", 1100, { { 1, 1 }, { 2, 1 }, { 3, 1 }, { 4, 1 }, { 5, 1 } },
		  0, 0, -1, "" },
	};
	for (const Case &c : cases) {
		SizedDisk d("sda", 100000);
		label_mac(d, c.bsize, c.parts, c.map_count);
		PartScan s(d, c.limit);

		EXPECT_EQ(run(mac_partition, d, s), c.result) << c.what;
		if (c.result == 1) {
			EXPECT_EQ(s.found(), c.found) << c.what;
			EXPECT_EQ(s.report().substr(0, 6), " [mac]") << c.what;
		}
	}
}

TEST_F(LabelTest, MacRaidTypeIgnoresCase)
{
	SizedDisk d("sda", 1000);
	label_mac(d, 512, { { 10, 1, "kOVRA_raid" }, { 20, 1, "Kovra_RAI" }, { 30, 1, "Kovra_RAID_x" } });
	PartScan s(d);

	ASSERT_EQ(run(mac_partition, d, s), 1);
	EXPECT_EQ(s.slots[1].flags, ADDPART_FLAG_RAID);
	EXPECT_EQ(s.slots[2].flags, 0);
	EXPECT_EQ(s.slots[3].flags, ADDPART_FLAG_RAID);
}

TEST_F(LabelTest, Osf)
{
	struct Case {
		uint16_t npartitions;
		int limit;
		int result;
		const char *found;
	} cases[] = {
		{ 3, 0, 1, "1:10+100 3:300+5" },
		{ 18, 0, 1, "1:10+100 3:300+5" },
		{ 19, 0, 0, "" },
		{ 3, 2, 1, "1:10+100" },
	};
	for (const Case &c : cases) {
		SizedDisk d("sda", 1000);
		label_osf(d, c.npartitions, { { 100, 10 }, { 0, 50 }, { 5, 300 } });
		PartScan s(d, c.limit);

		EXPECT_EQ(run(osf_partition, d, s), c.result) << c.npartitions;
		EXPECT_EQ(s.found(), c.found) << c.npartitions;
	}
}

TEST_F(LabelTest, Ultrix)
{
	struct Case {
		const char *what;
		uint64_t nr_sects;
		uint32_t valid;
		int result;
		const char *found;
	} cases[] = {
		{ "32 sectors", 32, 1, 1, "1:0+16 3:16+8" },
		{ "not marked valid", 32, 0, 0, "" },
	};
	for (const Case &c : cases) {
		SizedDisk d("sda", c.nr_sects);
		/* A negative count would wrap round as a size: left out. */
		label_ultrix(d, { { 16, 0 }, { -5, 20 }, { 8, 16 } }, c.valid);
		PartScan s(d);

		EXPECT_EQ(run(ultrix_partition, d, s), c.result) << c.what;
		EXPECT_EQ(s.found(), c.found) << c.what;
	}

	SizedDisk small("sda", 31);
	PartScan s(small);
	EXPECT_EQ(run(ultrix_partition, small, s), -1);
	EXPECT_TRUE(s.state.access_beyond_eod);
}

TEST_F(LabelTest, Karma)
{
	SizedDisk d("sda", 1000);
	label_karma(d, { { 0x4D, 10, 100 }, { 0x4D, 200, 300 } });
	PartScan s(d);
	EXPECT_EQ(run(karma_partition, d, s), 1);
	EXPECT_EQ(s.found(), "1:10+100 2:200+300");

	label_karma(d, { { 0x83, 10, 100 }, { 0x4D, 200, 0 } });
	PartScan other(d);
	EXPECT_EQ(run(karma_partition, d, other), 1);
	EXPECT_EQ(other.found(), "");

	d.sector(0)[510] = 0;
	PartScan none(d);
	EXPECT_EQ(run(karma_partition, d, none), 0);
}

/* A label sector that cannot be read, or lies past the end of an empty
 * disk, is an error, not a missing label. */
TEST_F(LabelTest, UnreadableLabelIsAnError)
{
	struct Reader {
		const char *name;
		int (*fn)(struct parsed_partitions *);
		uint64_t sector;
	} readers[] = {
		{ "sun", sun_partition, 0 },	 { "sgi", sgi_partition, 0 },
		{ "mac", mac_partition, 0 },	 { "osf", osf_partition, 0 },
		{ "ultrix", ultrix_partition, 31 }, { "karma", karma_partition, 0 },
	};
	for (const Reader &r : readers) {
		SizedDisk d("sda", 1000);
		d.bad.insert(r.sector);
		PartScan s(d);
		EXPECT_EQ(run(r.fn, d, s), -1) << r.name;
		EXPECT_FALSE(s.state.access_beyond_eod) << r.name;

		SizedDisk empty("sdb", 0);
		PartScan e(empty);
		EXPECT_EQ(run(r.fn, empty, e), -1) << r.name;
		EXPECT_TRUE(e.state.access_beyond_eod) << r.name;
	}
}

} // namespace
