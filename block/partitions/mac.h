/* Apple partition maps: the driver descriptor in sector 0 and one map entry
 * per block of the disk's own block size (big-endian). */
#ifndef KOVRA_BLOCK_PARTITIONS_MAC_H
#define KOVRA_BLOCK_PARTITIONS_MAC_H

#include <kovra/types.h>

#define MAC_DRIVER_MAGIC 0x4552		/* "ER" */
#define MAC_PARTITION_MAGIC 0x504d	/* "PM" */
#define MAC_MAX_MAP_ENTRIES 255

struct __attribute__((packed)) mac_driver_desc {
	u16 signature;
	u16 block_size;
	u32 block_count;
};

struct __attribute__((packed)) mac_partition {
	u16 signature;
	u16 res1;
	u32 map_count;
	u32 start_block;
	u32 block_count;
	char name[32];
	char type[32];
	u32 data_start;
	u32 data_count;
	u32 status;
	u32 boot_start;
	u32 boot_size;
	u32 boot_load;
	u32 boot_load2;
	u32 boot_entry;
	u32 boot_entry2;
	u32 boot_cksum;
	char processor[16];
};
static_assert(sizeof(struct mac_partition) == 136);

#endif
