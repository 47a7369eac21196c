/* Ultrix disk labels: eight partitions in the last 72 bytes of the first
 * 16 KiB of the disk (little-endian). */
#include <kovra/partitions.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

namespace {

constexpr s32 PT_MAGIC = 0x032957;
constexpr s32 PT_VALID = 1;

struct __attribute__((packed)) ultrix_disklabel {
	s32 pt_magic;
	s32 pt_valid;
	struct pt_info {
		s32 pi_nblocks;
		u32 pi_blkoff;
	} pt_part[8];
};
static_assert(sizeof(ultrix_disklabel) == 72);

constexpr unsigned int ULTRIX_LABEL_END = 16384;

} // namespace

/* A negative block count would make a size that wraps round past the end
 * of the disk; such an entry is left out like an empty one. */
int ultrix_partition(struct parsed_partitions *state)
{
	Sector sect;
	unsigned char *data;
	const struct ultrix_disklabel *label;
	const unsigned int pos = ULTRIX_LABEL_END - sizeof(*label);

	data = read_part_sector(state, pos / 512, &sect);
	if (!data)
		return -1;

	label = (const struct ultrix_disklabel *)(data + pos % 512);
	if (label->pt_magic != PT_MAGIC || label->pt_valid != PT_VALID) {
		put_dev_sector(sect);
		return 0;
	}
	for (int i = 0; i < 8; i++) {
		if (label->pt_part[i].pi_nblocks > 0)
			put_partition(state, i + 1, label->pt_part[i].pi_blkoff,
				      label->pt_part[i].pi_nblocks);
	}
	put_dev_sector(sect);
	strlcat(state->pp_buf, "\n", PARTITION_REPORT_SIZE);
	return 1;
}

KOVRA_END_DECLS
