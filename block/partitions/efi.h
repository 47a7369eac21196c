/* GUID partition tables: the protective MBR, the header and the entries as
 * they lie on disk (all numbers little-endian, like this machine). */
#ifndef KOVRA_BLOCK_PARTITIONS_EFI_H
#define KOVRA_BLOCK_PARTITIONS_EFI_H

#include <kovra/types.h>

#define MSDOS_MBR_SIGNATURE 0xaa55
#define EFI_PMBR_OSTYPE_EFI_GPT 0xee
#define GPT_MBR_PROTECTIVE 1
#define GPT_MBR_HYBRID 2

#define GPT_HEADER_SIGNATURE 0x5452415020494645ULL	/* "EFI PART" */
#define GPT_HEADER_MIN_SIZE 92u
#define GPT_ENTRY_SIZE 128u
#define GPT_NAME_UNITS 36

/* The first three groups are stored byte-reversed. */
typedef struct {
	u8 b[16];
} efi_guid_t;

/* The RAID member type A19D880F-05FC-4D3B-A006-743F0F84911E as stored. */
static constexpr efi_guid_t PARTITION_LINUX_RAID_GUID = { { 0x0f, 0x88, 0x9d, 0xa1, 0xfc, 0x05, 0x3b,
							    0x4d, 0xa0, 0x06, 0x74, 0x3f, 0x0f,
							    0x84, 0x91, 0x1e } };

struct __attribute__((packed)) gpt_header {
	u64 signature;
	u32 revision;
	u32 header_size;
	u32 header_crc32;
	u32 reserved1;
	u64 my_lba;
	u64 alternate_lba;
	u64 first_usable_lba;
	u64 last_usable_lba;
	efi_guid_t disk_guid;
	u64 partition_entry_lba;
	u32 num_partition_entries;
	u32 sizeof_partition_entry;
	u32 partition_entry_array_crc32;
	/* The rest of the block is reserved and, up to header_size, checksummed. */
};
static_assert(sizeof(struct gpt_header) == GPT_HEADER_MIN_SIZE);

struct __attribute__((packed)) gpt_entry_attributes {
	u64 required_to_function : 1;
	u64 reserved : 47;
	u64 type_guid_specific : 16;
};

struct __attribute__((packed)) gpt_entry {
	efi_guid_t partition_type_guid;
	efi_guid_t unique_partition_guid;
	u64 starting_lba;
	u64 ending_lba;
	struct gpt_entry_attributes attributes;
	u16 partition_name[GPT_NAME_UNITS];
};
static_assert(sizeof(struct gpt_entry) == GPT_ENTRY_SIZE);

struct __attribute__((packed)) gpt_mbr_record {
	u8 boot_indicator;
	u8 start_head;
	u8 start_sector;
	u8 start_track;
	u8 os_type;
	u8 end_head;
	u8 end_sector;
	u8 end_track;
	u32 starting_lba;
	u32 size_in_lba;
};

struct __attribute__((packed)) legacy_mbr {
	u8 boot_code[440];
	u32 unique_mbr_signature;
	u16 unknown;
	struct gpt_mbr_record partition_record[4];
	u16 signature;
};
static_assert(sizeof(struct legacy_mbr) == 512);

KOVRA_BEGIN_DECLS
/* Set by the boot option "gpt". */
extern int force_gpt;
KOVRA_END_DECLS

#endif
