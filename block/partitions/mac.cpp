/* Apple partition maps.  The driver descriptor gives the block size; the
 * map starts in block 1 and entry n lies in block n. */
#include "mac.h"

#include <kovra/byteorder.h>
#include <kovra/partitions.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

int mac_partition(struct parsed_partitions *state)
{
	Sector sect;
	unsigned char *data;
	const struct mac_driver_desc *md;
	const struct mac_partition *part;
	unsigned int secsize, datasize, partoffset, blocks_in_map;

	md = (const struct mac_driver_desc *)read_part_sector(state, 0, &sect);
	if (!md)
		return -1;
	if (be16_to_cpu(md->signature) != MAC_DRIVER_MAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	secsize = be16_to_cpu(md->block_size);
	put_dev_sector(sect);

	datasize = secsize / 512 * 512;
	data = read_part_sector(state, datasize / 512, &sect);
	if (!data)
		return -1;
	partoffset = secsize % 512;
	if (partoffset + sizeof(*part) > datasize) {
		put_dev_sector(sect);
		return -1;
	}
	part = (const struct mac_partition *)(data + partoffset);
	if (be16_to_cpu(part->signature) != MAC_PARTITION_MAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	blocks_in_map = be32_to_cpu(part->map_count);
	if (blocks_in_map > MAC_MAX_MAP_ENTRIES) {
		put_dev_sector(sect);
		return 0;
	}
	if (state->limit > 0 && blocks_in_map >= (unsigned int)state->limit)
		blocks_in_map = state->limit - 1;

	strlcat(state->pp_buf, " [mac]", PARTITION_REPORT_SIZE);
	for (unsigned int slot = 1; slot <= blocks_in_map; ++slot) {
		unsigned int pos = slot * secsize;

		put_dev_sector(sect);
		data = read_part_sector(state, pos / 512, &sect);
		if (!data)
			return -1;
		/* With a block size that is no multiple of 512 an entry may
		 * straddle two sectors; like the first entry, it cannot be read. */
		if (pos % 512 + sizeof(*part) > 512) {
			put_dev_sector(sect);
			return -1;
		}
		part = (const struct mac_partition *)(data + pos % 512);
		if (be16_to_cpu(part->signature) != MAC_PARTITION_MAGIC)
			break;

		put_partition(state, slot, (u32)(be32_to_cpu(part->start_block) * (secsize / 512)),
			      (u32)(be32_to_cpu(part->block_count) * (secsize / 512)));
		if (!strncasecmp(part->type, "Kovra_RAID", 10))
			state->parts[slot].flags = ADDPART_FLAG_RAID;
	}
	put_dev_sector(sect);
	strlcat(state->pp_buf, "\n", PARTITION_REPORT_SIZE);
	return 1;
}

KOVRA_END_DECLS
