/* The Amiga Rigid Disk Block: a checksummed block in the first sixteen
 * sectors that heads a linked list of partition blocks, all numbers
 * big-endian and in units of the RDB's own block size. */
#include <kovra/kernel.h>
#include <kovra/partitions.h>
#include <kovra/byteorder.h>
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

#define IDNAME_RIGIDDISK 0x5244534B /* "RDSK" */
#define IDNAME_PARTITION 0x50415254 /* "PART" */
#define RDB_ALLOCATION_LIMIT 16

namespace {
struct RigidDiskBlock {
	u32 rdb_ID;
	u32 rdb_SummedLongs;
	s32 rdb_ChkSum;
	u32 rdb_HostID;
	u32 rdb_BlockBytes;
	u32 rdb_Flags;
	u32 rdb_BadBlockList;
	u32 rdb_PartitionList;
	u32 rdb_FileSysHeaderList;
	u32 rdb_DriveInit;
	u32 rdb_Reserved1[6];
	u32 rdb_Cylinders;
	u32 rdb_Sectors;
	u32 rdb_Heads;
	u32 rdb_Interleave;
	u32 rdb_Park;
	u32 rdb_Reserved2[3];
	u32 rdb_WritePreComp;
	u32 rdb_ReducedWrite;
	u32 rdb_StepRate;
	u32 rdb_Reserved3[5];
	u32 rdb_RDBBlocksLo;
	u32 rdb_RDBBlocksHi;
	u32 rdb_LoCylinder;
	u32 rdb_HiCylinder;
	u32 rdb_CylBlocks;
	u32 rdb_AutoParkSeconds;
	u32 rdb_HighRDSKBlock;
	u32 rdb_Reserved4;
	char rdb_DiskVendor[8];
	char rdb_DiskProduct[16];
	char rdb_DiskRevision[4];
	char rdb_ControllerVendor[8];
	char rdb_ControllerProduct[16];
	char rdb_ControllerRevision[4];
	u32 rdb_Reserved5[10];
};
} // namespace
static_assert(sizeof(struct RigidDiskBlock) == 256);
static_assert(offsetof(struct RigidDiskBlock, rdb_PartitionList) == 28);
static_assert(offsetof(struct RigidDiskBlock, rdb_DiskVendor) == 160);

namespace {
struct PartitionBlock {
	u32 pb_ID;
	u32 pb_SummedLongs;
	s32 pb_ChkSum;
	u32 pb_HostID;
	u32 pb_Next;
	u32 pb_Flags;
	u32 pb_Reserved1[2];
	u32 pb_DevFlags;
	u8 pb_DriveName[32];
	u32 pb_Reserved2[15];
	u32 pb_Environment[17];
	u32 pb_EReserved[15];
};
} // namespace
static_assert(sizeof(struct PartitionBlock) == 256);
static_assert(offsetof(struct PartitionBlock, pb_Environment) == 128);

/* Environment entries a partition is described by. */
#define NR_HD 3		/* surfaces */
#define NR_SECT 5	/* blocks per track */
#define LO_CYL 9
#define HI_CYL 10
#define SEC_PER_BLK 4
#define RES_BLKS 6
#define DOS_TYPE 16

/* The word some other systems overwrite in an RDB. */
#define RDB_TRASHED_WORD 0xdc

/* The wrapping sum of a block's first words; skip (a byte offset, or -1)
 * counts as zero. */
static s32 checksum_block(const unsigned char *data, u32 summed_longs, int skip)
{
	s32 sum = 0;
	u32 n = summed_longs & 0x7f;

	for (u32 i = 0; i < n; i++)
		if ((int)(i * 4) != skip)
			sum += (s32)get_unaligned_be32(data + i * 4);
	return sum;
}

int amiga_partition(struct parsed_partitions *state)
{
	Sector sect;
	unsigned char *data;
	int blk, part, res = 0;
	int blksize = 1; /* Multiplier for disk block size */
	int slot = 1;
	char b[BDEVNAME_SIZE];

	for (blk = 0;; blk++, put_dev_sector(sect)) {
		u32 summed;

		if (blk == RDB_ALLOCATION_LIMIT)
			goto rdb_done;
		data = read_part_sector(state, (u64)blk, &sect);
		if (!data) {
			if (warn_no_part)
				pr_err("Dev %s: unable to read RDB block %d\n", bdevname(state->bdev, b),
				       blk);
			res = -1;
			goto rdb_done;
		}
		if (get_unaligned_be32(data) != IDNAME_RIGIDDISK)
			continue;
		summed = get_unaligned_be32(data + offsetof(struct RigidDiskBlock, rdb_SummedLongs));
		if (checksum_block(data, summed, -1) == 0)
			break;
		/* Try again without the word other systems are known to
		 * trash, leaving the cached sector as it is. */
		if (checksum_block(data, summed, RDB_TRASHED_WORD) == 0) {
			pr_err("Trashed word at 0xd0 in block %d ignored in checksum calculation\n", blk);
			break;
		}
		pr_err("Dev %s: RDB in block %d has bad checksum\n", bdevname(state->bdev, b), blk);
	}

	blksize = (int)(get_unaligned_be32(data + offsetof(struct RigidDiskBlock, rdb_BlockBytes)) /
			512);
	{
		char tmp[7 + 10 + 1 + 1];

		/* Be more informative */
		snprintf(tmp, sizeof(tmp), " RDSK (%d)", blksize * 512);
		strlcat(state->pp_buf, tmp, PARTITION_REPORT_SIZE);
	}
	blk = (int)get_unaligned_be32(data + offsetof(struct RigidDiskBlock, rdb_PartitionList));
	put_dev_sector(sect);
	for (part = 1; blk > 0 && part <= 16; part++, put_dev_sector(sect)) {
		const u8 *env;
		s32 start_sect, nr_sects, nr_hd, nr_sect, lo_cyl, hi_cyl;

		blk *= blksize; /* Read in terms partition table understands */
		data = read_part_sector(state, (u64)(s64)blk, &sect);
		if (!data) {
			if (warn_no_part)
				pr_err("Dev %s: unable to read partition block %d\n",
				       bdevname(state->bdev, b), blk);
			res = -1;
			goto rdb_done;
		}
		blk = (int)get_unaligned_be32(data + offsetof(struct PartitionBlock, pb_Next));
		if (get_unaligned_be32(data) != IDNAME_PARTITION)
			continue;
		if (checksum_block(data,
				   get_unaligned_be32(data + offsetof(struct PartitionBlock,
								      pb_SummedLongs)),
				   -1) != 0)
			continue;

		env = data + offsetof(struct PartitionBlock, pb_Environment);
		nr_hd = (s32)get_unaligned_be32(env + 4 * NR_HD);
		nr_sect = (s32)get_unaligned_be32(env + 4 * NR_SECT);
		lo_cyl = (s32)get_unaligned_be32(env + 4 * LO_CYL);
		hi_cyl = (s32)get_unaligned_be32(env + 4 * HI_CYL);
		/* Signed 32-bit products, wrapping as the table's own
		 * arithmetic does. */
		nr_sects = (hi_cyl + 1 - lo_cyl) * nr_hd * nr_sect * blksize;
		if (!nr_sects)
			continue;
		start_sect = lo_cyl * nr_hd * nr_sect * blksize;
		put_partition(state, slot++, (u64)(s64)start_sect, (u64)(s64)nr_sects);
		{
			/* Be even more informative */
			const u8 *dt = env + 4 * DOS_TYPE;
			char tmp[42];

			if ((signed char)dt[3] < ' ')
				snprintf(tmp, sizeof(tmp), " (%c%c%c^%c)", dt[0], dt[1], dt[2],
					 dt[3] + '@');
			else
				snprintf(tmp, sizeof(tmp), " (%c%c%c%c)", dt[0], dt[1], dt[2], dt[3]);
			strlcat(state->pp_buf, tmp, PARTITION_REPORT_SIZE);
			snprintf(tmp, sizeof(tmp), "(res %d spb %d)",
				 (s32)get_unaligned_be32(env + 4 * RES_BLKS),
				 (s32)get_unaligned_be32(env + 4 * SEC_PER_BLK));
			strlcat(state->pp_buf, tmp, PARTITION_REPORT_SIZE);
		}
		res = 1;
	}
	strlcat(state->pp_buf, "\n", PARTITION_REPORT_SIZE);

rdb_done:
	return res;
}

KOVRA_END_DECLS
