/* The Sun disk label in sector 0 (big-endian). */
#ifndef KOVRA_BLOCK_PARTITIONS_SUN_H
#define KOVRA_BLOCK_PARTITIONS_SUN_H

#include <kovra/types.h>

#define SUN_LABEL_MAGIC 0xDABE
#define SUN_VTOC_SANITY 0x600DDEEE
#define SUN_WHOLE_DISK 5
#define SUN_LINUX_RAID 0xFD
#define SUN_NUMPARTS 8

struct __attribute__((packed)) sun_info {
	u16 id;
	u16 flags;
};

struct __attribute__((packed)) sun_vtoc {
	u32 version;
	char volume[8];
	u16 nparts;
	struct sun_info infos[SUN_NUMPARTS];
	u16 padding;
	u32 bootinfo[3];
	u32 sanity;
	u32 reserved[10];
	u32 timestamp[8];
};

struct __attribute__((packed)) sun_partition {
	u32 start_cylinder;
	u32 num_sectors;
};

struct __attribute__((packed)) sun_disklabel {
	u8 info[128];
	struct sun_vtoc vtoc;
	u32 write_reinstruct;
	u32 read_reinstruct;
	u8 spare[148];
	u16 rspeed;
	u16 pcylcount;
	u16 sparecyl;
	u16 obs1;
	u16 obs2;
	u16 ilfact;
	u16 ncyl;
	u16 nacyl;
	u16 ntrks;
	u16 nsect;
	u16 obs3;
	u16 obs4;
	struct sun_partition partitions[SUN_NUMPARTS];
	u16 magic;
	u16 csum;
};
static_assert(sizeof(struct sun_vtoc) == 136);
static_assert(__builtin_offsetof(struct sun_disklabel, ntrks) == 436);
static_assert(__builtin_offsetof(struct sun_disklabel, partitions) == 444);
static_assert(sizeof(struct sun_disklabel) == 512);

#endif
