/* GUID partition tables: a protective (or hybrid) MBR in LBA 0, the primary
 * header in LBA 1 and an alternate header, normally in the last LBA, each
 * with its own entry array guarded by a CRC. */
#include "efi.h"

#include <kovra/blkdev.h>
#include <kovra/crc32.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/partitions.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

#define GPT_PRIMARY_PARTITION_TABLE_LBA 1ULL

/* Set by "gpt": accept a disk without a protective MBR and look for the
 * alternate header at the last LBA when the primary one is unusable. */
int force_gpt;

static int __init force_gpt_fn(char *str)
{
	(void)str;
	force_gpt = 1;
	return 1;
}
__setup("gpt", force_gpt_fn);

static inline u32 efi_crc32(const void *buf, unsigned long len)
{
	return crc32_le(~0u, (const unsigned char *)buf, len) ^ ~0u;
}

static unsigned int gpt_block_size(struct parsed_partitions *state)
{
	unsigned int size = queue_logical_block_size(bdev_get_queue(state->bdev));

	return size >= 512 ? size : 512;
}

static u64 last_lba(struct parsed_partitions *state)
{
	u64 blocks;

	if (!state->bdev || !state->bdev->bd_inode)
		return 0;
	blocks = (u64)i_size_read(state->bdev->bd_inode) / gpt_block_size(state);
	return blocks ? blocks - 1 : 0;
}

static size_t read_lba(struct parsed_partitions *state, u64 lba, u8 *buffer, size_t count)
{
	size_t totalreadcount = 0;
	u64 n = lba * (gpt_block_size(state) / 512);

	if (!buffer || lba > last_lba(state))
		return 0;

	while (count) {
		Sector sect;
		unsigned char *data = read_part_sector(state, n++, &sect);
		size_t copied = count < 512 ? count : 512;

		if (!data)
			break;
		memcpy(buffer, data, copied);
		put_dev_sector(sect);
		buffer += copied;
		totalreadcount += copied;
		count -= copied;
	}
	return totalreadcount;
}

static int is_pmbr_valid(const struct legacy_mbr *mbr, u64 total_sectors)
{
	int part = -1, ret = 0;

	if (!mbr || mbr->signature != MSDOS_MBR_SIGNATURE)
		return 0;

	for (int i = 0; i < 4; i++) {
		if (mbr->partition_record[i].os_type == EFI_PMBR_OSTYPE_EFI_GPT &&
		    mbr->partition_record[i].starting_lba == GPT_PRIMARY_PARTITION_TABLE_LBA) {
			part = i;
			ret = GPT_MBR_PROTECTIVE;
			break;
		}
	}
	if (ret != GPT_MBR_PROTECTIVE)
		return 0;

	for (int i = 0; i < 4; i++) {
		u8 type = mbr->partition_record[i].os_type;

		if (type != EFI_PMBR_OSTYPE_EFI_GPT && type != 0x00)
			ret = GPT_MBR_HYBRID;
	}

	if (ret == GPT_MBR_PROTECTIVE) {
		u32 sz = mbr->partition_record[part].size_in_lba;

		if (sz != (u32)(total_sectors - 1) && sz != 0xFFFFFFFFu)
			pr_debug("GPT: mbr size in lba (%u) different than whole disk (%u).\n", sz,
				 (u32)(total_sectors - 1));
	}
	return ret;
}

static struct gpt_header *alloc_read_gpt_header(struct parsed_partitions *state, u64 lba)
{
	unsigned int ssz = gpt_block_size(state);
	struct gpt_header *gpt = (struct gpt_header *)kmalloc(ssz, GFP_KERNEL);

	if (!gpt)
		return nullptr;
	if (read_lba(state, lba, (u8 *)gpt, ssz) < ssz) {
		kfree(gpt);
		return nullptr;
	}
	return gpt;
}

/* The array is sized in 64 bits and a size beyond 32 bits is refused, so an
 * entry outside what was read is never looked at. */
static struct gpt_entry *alloc_read_gpt_entries(struct parsed_partitions *state,
						const struct gpt_header *gpt)
{
	u64 count = (u64)gpt->num_partition_entries * gpt->sizeof_partition_entry;
	struct gpt_entry *pte;

	if (!count || count > 0xFFFFFFFFull)
		return nullptr;
	pte = (struct gpt_entry *)kmalloc(count, GFP_KERNEL);
	if (!pte)
		return nullptr;
	if (read_lba(state, gpt->partition_entry_lba, (u8 *)pte, count) < count) {
		kfree(pte);
		return nullptr;
	}
	return pte;
}

static int is_gpt_valid(struct parsed_partitions *state, u64 lba, struct gpt_header **gpt,
			struct gpt_entry **ptes)
{
	u32 crc, origcrc;
	u64 lastlba;

	if (!ptes)
		return 0;
	*gpt = alloc_read_gpt_header(state, lba);
	if (!*gpt)
		return 0;

	if ((*gpt)->signature != GPT_HEADER_SIGNATURE) {
		pr_debug("GUID Partition Table Header signature is wrong:%lld != %lld\n",
			 (long long)(*gpt)->signature, (long long)GPT_HEADER_SIGNATURE);
		goto fail;
	}

	if ((*gpt)->header_size > gpt_block_size(state)) {
		pr_debug("GUID Partition Table Header size is too large: %u > %u\n",
			 (*gpt)->header_size, gpt_block_size(state));
		goto fail;
	}
	if ((*gpt)->header_size < sizeof(struct gpt_header)) {
		pr_debug("GUID Partition Table Header size is too small: %u < %zu\n",
			 (*gpt)->header_size, sizeof(struct gpt_header));
		goto fail;
	}

	origcrc = (*gpt)->header_crc32;
	(*gpt)->header_crc32 = 0;
	crc = efi_crc32(*gpt, (*gpt)->header_size);
	(*gpt)->header_crc32 = origcrc;
	if (crc != origcrc) {
		pr_debug("GUID Partition Table Header CRC is wrong: %x != %x\n", crc, origcrc);
		goto fail;
	}

	if ((*gpt)->my_lba != lba) {
		pr_debug("GPT my_lba incorrect: %lld != %lld\n", (long long)(*gpt)->my_lba,
			 (long long)lba);
		goto fail;
	}

	lastlba = last_lba(state);
	if ((*gpt)->first_usable_lba > lastlba) {
		pr_debug("GPT: first_usable_lba incorrect: %lld > %lld\n",
			 (long long)(*gpt)->first_usable_lba, (long long)lastlba);
		goto fail;
	}
	if ((*gpt)->last_usable_lba > lastlba) {
		pr_debug("GPT: last_usable_lba incorrect: %lld > %lld\n",
			 (long long)(*gpt)->last_usable_lba, (long long)lastlba);
		goto fail;
	}
	if ((*gpt)->last_usable_lba < (*gpt)->first_usable_lba) {
		pr_debug("GPT: last_usable_lba incorrect: %lld > %lld\n",
			 (long long)(*gpt)->last_usable_lba, (long long)(*gpt)->first_usable_lba);
		goto fail;
	}

	if ((*gpt)->sizeof_partition_entry != sizeof(struct gpt_entry)) {
		pr_debug("GUID Partition Entry Size check failed.\n");
		goto fail;
	}

	*ptes = alloc_read_gpt_entries(state, *gpt);
	if (!*ptes)
		goto fail;

	crc = efi_crc32(*ptes, (unsigned long)(*gpt)->num_partition_entries *
				       (*gpt)->sizeof_partition_entry);
	if (crc != (*gpt)->partition_entry_array_crc32) {
		pr_debug("GUID Partition Entry Array CRC check failed.\n");
		kfree(*ptes);
		*ptes = nullptr;
		goto fail;
	}
	return 1;

fail:
	kfree(*gpt);
	*gpt = nullptr;
	*ptes = nullptr;
	return 0;
}

static bool efi_guidcmp_zero(const efi_guid_t *g)
{
	static const efi_guid_t zero = {};

	return memcmp(g, &zero, sizeof(zero)) == 0;
}

/* An entry whose end lies before its start would give a size that wraps
 * round; such an entry describes nothing and is skipped. */
static bool is_pte_valid(const struct gpt_entry *pte, u64 lastlba)
{
	if (efi_guidcmp_zero(&pte->partition_type_guid) || pte->starting_lba > lastlba ||
	    pte->ending_lba > lastlba || pte->ending_lba < pte->starting_lba)
		return false;
	return true;
}

static void compare_gpts(const struct gpt_header *pgpt, const struct gpt_header *agpt,
			 u64 lastlba)
{
	int error_found = 0;

	if (!pgpt || !agpt)
		return;

	if (pgpt->my_lba != agpt->alternate_lba) {
		pr_warn("GPT:Primary header LBA != Alt. header alternate_lba\n");
		pr_warn("GPT:%lld != %lld\n", (long long)pgpt->my_lba, (long long)agpt->alternate_lba);
		error_found++;
	}
	if (pgpt->alternate_lba != agpt->my_lba) {
		pr_warn("GPT:Primary header alternate_lba != Alt. header my_lba\n");
		pr_warn("GPT:%lld != %lld\n", (long long)pgpt->alternate_lba, (long long)agpt->my_lba);
		error_found++;
	}
	if (pgpt->first_usable_lba != agpt->first_usable_lba) {
		pr_warn("GPT:first_usable_lbas don't match.\n");
		pr_warn("GPT:%lld != %lld\n", (long long)pgpt->first_usable_lba,
			(long long)agpt->first_usable_lba);
		error_found++;
	}
	if (pgpt->last_usable_lba != agpt->last_usable_lba) {
		pr_warn("GPT:last_usable_lbas don't match.\n");
		pr_warn("GPT:%lld != %lld\n", (long long)pgpt->last_usable_lba,
			(long long)agpt->last_usable_lba);
		error_found++;
	}
	if (memcmp(&pgpt->disk_guid, &agpt->disk_guid, sizeof(efi_guid_t))) {
		pr_warn("GPT:disk_guids don't match.\n");
		error_found++;
	}
	if (pgpt->num_partition_entries != agpt->num_partition_entries) {
		pr_warn("GPT:num_partition_entries don't match: 0x%x != 0x%x\n",
			pgpt->num_partition_entries, agpt->num_partition_entries);
		error_found++;
	}
	if (pgpt->sizeof_partition_entry != agpt->sizeof_partition_entry) {
		pr_warn("GPT:sizeof_partition_entry values don't match: 0x%x != 0x%x\n",
			pgpt->sizeof_partition_entry, agpt->sizeof_partition_entry);
		error_found++;
	}
	if (pgpt->partition_entry_array_crc32 != agpt->partition_entry_array_crc32) {
		pr_warn("GPT:partition_entry_array_crc32 values don't match: 0x%x != 0x%x\n",
			pgpt->partition_entry_array_crc32, agpt->partition_entry_array_crc32);
		error_found++;
	}
	if (pgpt->alternate_lba != lastlba) {
		pr_warn("GPT:Primary header thinks Alt. header is not at the end of the disk.\n");
		pr_warn("GPT:%lld != %lld\n", (long long)pgpt->alternate_lba, (long long)lastlba);
		error_found++;
	}
	if (agpt->my_lba != lastlba) {
		pr_warn("GPT:Alternate GPT header not at the end of the disk.\n");
		pr_warn("GPT:%lld != %lld\n", (long long)agpt->my_lba, (long long)lastlba);
		error_found++;
	}
	if (error_found)
		pr_warn("GPT: Use GNU Parted to correct GPT errors.\n");
}

static int find_valid_gpt(struct parsed_partitions *state, struct gpt_header **gpt,
			  struct gpt_entry **ptes)
{
	int good_pgpt = 0, good_agpt = 0, good_pmbr = 0;
	struct gpt_header *pgpt = nullptr, *agpt = nullptr;
	struct gpt_entry *pptes = nullptr, *aptes = nullptr;
	u64 lastlba, total_sectors;

	if (!ptes)
		return 0;
	*gpt = nullptr;
	*ptes = nullptr;

	lastlba = last_lba(state);
	if (!force_gpt) {
		struct legacy_mbr *legacymbr =
			(struct legacy_mbr *)kzalloc(sizeof(*legacymbr), GFP_KERNEL);

		if (!legacymbr)
			return 0;
		total_sectors = state->bdev && state->bdev->bd_inode ?
					(u64)i_size_read(state->bdev->bd_inode) >> 9 :
					0;
		read_lba(state, 0, (u8 *)legacymbr, sizeof(*legacymbr));
		good_pmbr = is_pmbr_valid(legacymbr, total_sectors);
		kfree(legacymbr);
		if (!good_pmbr)
			return 0;
		pr_debug("Device has a %s MBR\n",
			 good_pmbr == GPT_MBR_PROTECTIVE ? "protective" : "hybrid");
	}

	good_pgpt = is_gpt_valid(state, GPT_PRIMARY_PARTITION_TABLE_LBA, &pgpt, &pptes);
	if (good_pgpt)
		good_agpt = is_gpt_valid(state, pgpt->alternate_lba, &agpt, &aptes);
	if (!good_agpt && force_gpt)
		good_agpt = is_gpt_valid(state, lastlba, &agpt, &aptes);

	if (!good_pgpt && !good_agpt)
		goto fail;

	if (good_pgpt && good_agpt)
		compare_gpts(pgpt, agpt, lastlba);

	if (good_pgpt) {
		*gpt = pgpt;
		*ptes = pptes;
		kfree(agpt);
		kfree(aptes);
		if (!good_agpt)
			pr_warn("Alternate GPT is invalid, using primary GPT.\n");
		return 1;
	}
	*gpt = agpt;
	*ptes = aptes;
	kfree(pgpt);
	kfree(pptes);
	pr_warn("Primary GPT is invalid, using alternate GPT.\n");
	return 1;

fail:
	kfree(pgpt);
	kfree(agpt);
	kfree(pptes);
	kfree(aptes);
	*gpt = nullptr;
	*ptes = nullptr;
	return 0;
}

/* The name's code units reduced to their low bytes: anything neither NUL
 * nor printable ASCII shows as '!'; the name ends at its first NUL. */
static void gpt_volname(u8 *volname, const struct gpt_entry *pte)
{
	int i;

	for (i = 0; i < GPT_NAME_UNITS; i++) {
		u8 c = pte->partition_name[i] & 0xff;

		if (!c)
			break;
		volname[i] = (c >= 0x20 && c < 0x7f) ? c : '!';
	}
	volname[i] = 0;
}

int efi_partition(struct parsed_partitions *state)
{
	struct gpt_header *gpt = nullptr;
	struct gpt_entry *ptes = nullptr;
	unsigned int ssz = gpt_block_size(state) / 512;
	u64 lastlba;

	if (!find_valid_gpt(state, &gpt, &ptes) || !gpt || !ptes) {
		kfree(gpt);
		kfree(ptes);
		return 0;
	}

	lastlba = last_lba(state);
	for (u32 i = 0; i < gpt->num_partition_entries && (int)i < state->limit - 1; i++) {
		const struct gpt_entry *pte = &ptes[i];
		u64 start = pte->starting_lba * ssz;
		u64 size = (pte->ending_lba - pte->starting_lba + 1) * ssz;
		struct partition_meta_info *info;

		if (!is_pte_valid(pte, lastlba))
			continue;

		put_partition(state, i + 1, start, size);

		if (!memcmp(&pte->partition_type_guid, &PARTITION_LINUX_RAID_GUID,
			    sizeof(efi_guid_t)))
			state->parts[i + 1].flags = ADDPART_FLAG_RAID;

		info = &state->parts[i + 1].info;
		snprintf(info->uuid, sizeof(info->uuid), "%pUl", &pte->unique_partition_guid);
		gpt_volname(info->volname, pte);
		state->parts[i + 1].has_info = true;
	}
	kfree(ptes);
	kfree(gpt);
	strlcat(state->pp_buf, "\n", PARTITION_REPORT_SIZE);
	return 1;
}

KOVRA_END_DECLS
