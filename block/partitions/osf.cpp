/* OSF/1 disk labels: up to eighteen partitions, the label marked by two
 * copies of its magic. */
#include "osf.h"

#include <kovra/partitions.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

int osf_partition(struct parsed_partitions *state)
{
	Sector sect;
	unsigned char *data;
	const struct disklabel *label;
	unsigned int npartitions;
	int slot = 1;

	data = read_part_sector(state, 0, &sect);
	if (!data)
		return -1;

	label = (const struct disklabel *)(data + OSF_LABEL_OFFSET);
	if (label->d_magic != DISKLABELMAGIC || label->d_magic2 != DISKLABELMAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	npartitions = label->d_npartitions;
	if (npartitions > MAX_OSF_PARTITIONS) {
		put_dev_sector(sect);
		return 0;
	}
	for (unsigned int i = 0; i < npartitions; i++, slot++) {
		const struct d_partition *p = &label->d_partitions[i];

		if (slot == state->limit)
			break;
		if (p->p_size)
			put_partition(state, slot, p->p_offset, p->p_size);
	}
	strlcat(state->pp_buf, "\n", PARTITION_REPORT_SIZE);
	put_dev_sector(sect);
	return 1;
}

KOVRA_END_DECLS
