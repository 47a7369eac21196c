/* The Acorn ICS partition table: a checksummed list of (start, size)
 * pairs in sector 0.  A negative size marks a partition the native
 * system leaves alone; one of ours announces itself in its first sector,
 * which is then not part of the partition. */
#include <kovra/kernel.h>
#include <kovra/partitions.h>
#include <kovra/byteorder.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

#define ICS_CHECKSUM_SEED 0x50617274
#define ICS_CHECKSUM_OFFSET 508
#define ICS_ENTRY_SIZE 8
#define KOVRA_PART_MAGIC "KovraPart"

static bool valid_ics_sector(const unsigned char *data)
{
	u32 sum = ICS_CHECKSUM_SEED;

	for (int i = 0; i < ICS_CHECKSUM_OFFSET; i++)
		sum += data[i];
	return sum == get_unaligned_le32(data + ICS_CHECKSUM_OFFSET);
}

/* Whether the partition at block starts with our identification sector. */
static bool adfspart_check_ICSKovra(struct parsed_partitions *state, unsigned long block)
{
	Sector sect;
	unsigned char *data = read_part_sector(state, block, &sect);
	bool result = false;

	if (data) {
		result = memcmp(data, KOVRA_PART_MAGIC, sizeof(KOVRA_PART_MAGIC) - 1) == 0;
		put_dev_sector(sect);
	}
	return result;
}

int adfspart_check_ICS(struct parsed_partitions *state)
{
	const unsigned char *data;
	Sector sect;
	int slot;

	data = read_part_sector(state, 0, &sect);
	if (!data)
		return -1;
	if (!valid_ics_sector(data)) {
		put_dev_sector(sect);
		return 0;
	}

	strlcat(state->pp_buf, " [ICS]", PARTITION_REPORT_SIZE);
	/* The list ends at a zero size, and in any case before the checksum:
	 * a full list must not run on into the next sector. */
	slot = 1;
	for (int off = 0; off + ICS_ENTRY_SIZE <= ICS_CHECKSUM_OFFSET; off += ICS_ENTRY_SIZE) {
		u32 start = get_unaligned_le32(data + off);
		s32 size = (s32)get_unaligned_le32(data + off + 4);

		if (!size || slot == state->limit)
			break;
		if (size < 0) {
			size = -size;
			if (size > 1 && adfspart_check_ICSKovra(state, start)) {
				start += 1;
				size -= 1;
			}
		}
		if (size)
			put_partition(state, slot++, start, (u32)size);
	}

	strlcat(state->pp_buf, "\n", PARTITION_REPORT_SIZE);
	put_dev_sector(sect);
	return 1;
}

KOVRA_END_DECLS
