/* The SGI volume header in sector 0 (big-endian). */
#ifndef KOVRA_BLOCK_PARTITIONS_SGI_H
#define KOVRA_BLOCK_PARTITIONS_SGI_H

#include <kovra/types.h>

#define SGI_LABEL_MAGIC 0x0BE5A941
#define SGI_LINUX_RAID 0xFD
#define SGI_NUMPARTS 16

struct __attribute__((packed)) sgi_volume {
	s8 name[8];
	u32 block_num;
	u32 num_bytes;
};

struct __attribute__((packed)) sgi_partition {
	u32 num_blocks;
	u32 first_block;
	u32 type;
};

struct __attribute__((packed)) sgi_disklabel {
	u32 magic_mushroom;
	u16 root_part_num;
	u16 swap_part_num;
	s8 boot_file[16];
	u8 _unused0[48];
	struct sgi_volume volume[15];
	struct sgi_partition partitions[SGI_NUMPARTS];
	u32 csum;
	u32 _unused1;
};
static_assert(__builtin_offsetof(struct sgi_disklabel, volume) == 72);
static_assert(__builtin_offsetof(struct sgi_disklabel, partitions) == 312);
static_assert(sizeof(struct sgi_disklabel) == 512);

#endif
