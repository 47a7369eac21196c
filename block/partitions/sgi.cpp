/* SGI volume headers: sixteen partitions in 512-byte blocks; the 32-bit
 * big-endian words of the sector sum to 0. */
#include "sgi.h"

#include <kovra/byteorder.h>
#include <kovra/partitions.h>
#include <kovra/printk.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

int sgi_partition(struct parsed_partitions *state)
{
	Sector sect;
	const struct sgi_disklabel *label;
	const u8 *words;
	u32 csum = 0;
	char b[BDEVNAME_SIZE];

	label = (const struct sgi_disklabel *)read_part_sector(state, 0, &sect);
	if (!label)
		return -1;

	if (be32_to_cpu(label->magic_mushroom) != SGI_LABEL_MAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	words = (const u8 *)label;
	for (unsigned int i = 0; i < sizeof(*label); i += 4)
		csum += get_unaligned_be32(words + i);
	if (csum) {
		printk(KERN_WARNING "Dev %s SGI disklabel: csum bad, label corrupted\n",
		       bdevname(state->bdev, b));
		put_dev_sector(sect);
		return 0;
	}

	for (int i = 0; i < SGI_NUMPARTS; i++) {
		const struct sgi_partition *p = &label->partitions[i];
		u32 blocks = be32_to_cpu(p->num_blocks);
		int slot = i + 1;

		if (!blocks)
			continue;
		put_partition(state, slot, be32_to_cpu(p->first_block), blocks);
		if (slot < state->limit && be32_to_cpu(p->type) == SGI_LINUX_RAID)
			state->parts[slot].flags = ADDPART_FLAG_RAID;
	}
	strlcat(state->pp_buf, "\n", PARTITION_REPORT_SIZE);
	put_dev_sector(sect);
	return 1;
}

KOVRA_END_DECLS
