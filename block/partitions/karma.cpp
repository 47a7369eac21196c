/* Rio Karma labels: two partitions in sector 0 (little-endian). */
#include <kovra/partitions.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

namespace {

constexpr u16 KARMA_LABEL_MAGIC = 0xAB56;
constexpr u8 KARMA_FSTYPE = 0x4d;

struct __attribute__((packed)) karma_entry {
	u32 p_res;
	u8 p_fstype;
	u8 p_res2[3];
	u32 p_offset;
	u32 p_size;
};

struct __attribute__((packed)) karma_disklabel {
	u8 d_reserved[270];
	struct karma_entry d_partitions[2];
	u8 d_blank[208];
	u16 d_magic;
};
static_assert(sizeof(karma_disklabel) == 512);

} // namespace

int karma_partition(struct parsed_partitions *state)
{
	Sector sect;
	const struct karma_disklabel *label;
	int slot = 1;

	label = (const struct karma_disklabel *)read_part_sector(state, 0, &sect);
	if (!label)
		return -1;
	if (label->d_magic != KARMA_LABEL_MAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	for (int i = 0; i < 2; i++, slot++) {
		const struct karma_entry *p = &label->d_partitions[i];

		if (slot == state->limit)
			break;
		if (p->p_fstype == KARMA_FSTYPE && p->p_size)
			put_partition(state, slot, p->p_offset, p->p_size);
	}
	strlcat(state->pp_buf, "\n", PARTITION_REPORT_SIZE);
	put_dev_sector(sect);
	return 1;
}

KOVRA_END_DECLS
