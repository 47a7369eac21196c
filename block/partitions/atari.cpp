/* The Atari AHDI root sector with its XGM chain of extended root sectors,
 * and the ICD extension's eight further entries. */
#include <kovra/kernel.h>
#include <kovra/partitions.h>
#include <kovra/blkdev.h>
#include <kovra/byteorder.h>
#include <kovra/ctype.h>
#include <kovra/printk.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

namespace {
struct partition_info {
	u8 flg;		/* bit 0: active */
	char id[3];
	u32 st;		/* big-endian */
	u32 siz;	/* big-endian */
} __attribute__((packed));
} // namespace
static_assert(sizeof(struct partition_info) == 12);

namespace {
struct rootsector {
	char unused[0x156];
	struct partition_info icdpart[8];
	char unused2[0xc];
	u32 hd_siz;
	struct partition_info part[4];
	u32 bsl_st;
	u32 bsl_cnt;
	u16 checksum;
} __attribute__((packed));
} // namespace
static_assert(sizeof(struct rootsector) == 512);
static_assert(offsetof(struct rootsector, icdpart) == 342);
static_assert(offsetof(struct rootsector, hd_siz) == 450);
static_assert(offsetof(struct rootsector, part) == 454);
static_assert(offsetof(struct rootsector, checksum) == 510);

static bool valid_partition(const struct partition_info *pi, u32 hdsiz)
{
	/* The end is summed wide: a wrapped sum is no partition. */
	return (pi->flg & 1) && isalnum(pi->id[0]) && isalnum(pi->id[1]) && isalnum(pi->id[2]) &&
	       be32_to_cpu(pi->st) <= hdsiz &&
	       (u64)be32_to_cpu(pi->st) + be32_to_cpu(pi->siz) <= hdsiz;
}

static bool ok_id(const char *s)
{
	return memcmp(s, "GEM", 3) == 0 || memcmp(s, "BGM", 3) == 0 || memcmp(s, "KVR", 3) == 0 ||
	       memcmp(s, "SWP", 3) == 0 || memcmp(s, "RAW", 3) == 0;
}

int atari_partition(struct parsed_partitions *state)
{
	Sector sect;
	struct rootsector *rs;
	struct partition_info *pi;
	u32 extensect;
	u32 hd_size;
	int slot;
	int part_fmt = 0; /* 0:unknown, 1:AHDI, 2:ICD */

	/* The table's numbers are 512-byte sectors of the device. */
	if (queue_logical_block_size(bdev_get_queue(state->bdev)) != 512)
		return 0;

	rs = (struct rootsector *)read_part_sector(state, 0, &sect);
	if (!rs)
		return -1;

	hd_size = (u32)get_capacity(state->bdev->bd_disk);
	if (!valid_partition(&rs->part[0], hd_size) && !valid_partition(&rs->part[1], hd_size) &&
	    !valid_partition(&rs->part[2], hd_size) && !valid_partition(&rs->part[3], hd_size)) {
		put_dev_sector(sect);
		return 0;
	}

	pi = &rs->part[0];
	strlcat(state->pp_buf, " AHDI", PARTITION_REPORT_SIZE);
	for (slot = 1; pi < &rs->part[4] && slot < state->limit; slot++, pi++) {
		struct rootsector *xrs;
		Sector sect2;
		u32 partsect;

		if (!(pi->flg & 1))
			continue;
		if (memcmp(pi->id, "XGM", 3) != 0) {
			put_partition(state, slot, be32_to_cpu(pi->st), be32_to_cpu(pi->siz));
			continue;
		}
		/* An extended partition: a chain of root sectors, each with
		 * one partition and a link relative to the first. */
		part_fmt = 1;
		strlcat(state->pp_buf, " XGM<", PARTITION_REPORT_SIZE);
		partsect = extensect = be32_to_cpu(pi->st);
		while (1) {
			xrs = (struct rootsector *)read_part_sector(state, partsect, &sect2);
			if (!xrs) {
				printk(" block %ld read failed\n", (long)partsect);
				put_dev_sector(sect);
				return -1;
			}
			if (!(xrs->part[0].flg & 1)) {
				printk("\nFirst sub-partition in extended partition is not valid!\n");
				put_dev_sector(sect2);
				break;
			}
			put_partition(state, slot, (u64)partsect + be32_to_cpu(xrs->part[0].st),
				      be32_to_cpu(xrs->part[0].siz));
			if (!(xrs->part[1].flg & 1)) {
				put_dev_sector(sect2);
				break;
			}
			if (memcmp(xrs->part[1].id, "XGM", 3) != 0) {
				printk("\nID of extended partition is not XGM!\n");
				put_dev_sector(sect2);
				break;
			}
			partsect = be32_to_cpu(xrs->part[1].st) + extensect;
			put_dev_sector(sect2);
			if (++slot == state->limit) {
				printk("\nMaximum number of partitions reached!\n");
				break;
			}
		}
		strlcat(state->pp_buf, " >", PARTITION_REPORT_SIZE);
	}

	if (!part_fmt && ok_id(rs->icdpart[0].id)) {
		pi = &rs->icdpart[0];
		strlcat(state->pp_buf, " ICD<", PARTITION_REPORT_SIZE);
		for (; pi < &rs->icdpart[8] && slot < state->limit; pi++, slot++) {
			if (!((pi->flg & 1) && ok_id(pi->id)))
				continue;
			part_fmt = 2;
			put_partition(state, slot, be32_to_cpu(pi->st), be32_to_cpu(pi->siz));
		}
		strlcat(state->pp_buf, " >", PARTITION_REPORT_SIZE);
	}
	put_dev_sector(sect);

	strlcat(state->pp_buf, "\n", PARTITION_REPORT_SIZE);
	return 1;
}

KOVRA_END_DECLS
