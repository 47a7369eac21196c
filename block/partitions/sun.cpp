/* Sun disk labels: eight slices in cylinders, guarded by an XOR checksum
 * over the whole sector; a sane VTOC adds per-slice ids. */
#include "sun.h"

#include <kovra/byteorder.h>
#include <kovra/partitions.h>
#include <kovra/printk.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

int sun_partition(struct parsed_partitions *state)
{
	Sector sect;
	const struct sun_disklabel *label;
	const u16 *ush;
	u16 csum = 0;
	char b[BDEVNAME_SIZE];
	unsigned long long spc;
	unsigned int nparts;
	bool use_vtoc;

	label = (const struct sun_disklabel *)read_part_sector(state, 0, &sect);
	if (!label)
		return -1;

	if (be16_to_cpu(label->magic) != SUN_LABEL_MAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	/* The XOR of every 16-bit word, the checksum word included, is 0. */
	ush = (const u16 *)label;
	for (unsigned int i = 0; i < sizeof(*label) / 2; i++)
		csum ^= ush[i];
	if (csum) {
		printk(KERN_DEFAULT "Dev %s Sun disklabel: Csum bad, label corrupted\n",
		       bdevname(state->bdev, b));
		put_dev_sector(sect);
		return 0;
	}

	use_vtoc = be32_to_cpu(label->vtoc.sanity) == SUN_VTOC_SANITY &&
		   be32_to_cpu(label->vtoc.version) == 1 &&
		   be16_to_cpu(label->vtoc.nparts) <= SUN_NUMPARTS;
	nparts = use_vtoc ? be16_to_cpu(label->vtoc.nparts) : SUN_NUMPARTS;
	/* Labels older than the VTOC leave it all zero; their ids still count. */
	use_vtoc = use_vtoc ||
		   !(label->vtoc.sanity || label->vtoc.version || label->vtoc.nparts);

	spc = (unsigned long long)be16_to_cpu(label->ntrks) * be16_to_cpu(label->nsect);
	for (unsigned int i = 0; i < nparts; i++) {
		const struct sun_partition *p = &label->partitions[i];
		u32 num_sectors = be32_to_cpu(p->num_sectors);
		int slot = i + 1;

		if (!num_sectors)
			continue;
		put_partition(state, slot, be32_to_cpu(p->start_cylinder) * spc, num_sectors);
		if (slot >= state->limit)
			continue;
		state->parts[slot].flags = 0;
		if (use_vtoc) {
			u16 id = be16_to_cpu(label->vtoc.infos[i].id);

			if (id == SUN_LINUX_RAID)
				state->parts[slot].flags = ADDPART_FLAG_RAID;
			else if (id == SUN_WHOLE_DISK)
				state->parts[slot].flags = ADDPART_FLAG_WHOLEDISK;
		}
	}
	strlcat(state->pp_buf, "\n", PARTITION_REPORT_SIZE);
	put_dev_sector(sect);
	return 1;
}

KOVRA_END_DECLS
