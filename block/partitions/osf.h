/* The OSF/1 (Alpha) disk label at byte 64 of sector 0 (little-endian). */
#ifndef KOVRA_BLOCK_PARTITIONS_OSF_H
#define KOVRA_BLOCK_PARTITIONS_OSF_H

#include <kovra/types.h>

#define DISKLABELMAGIC 0x82564557u
#define MAX_OSF_PARTITIONS 18
#define OSF_LABEL_OFFSET 64

struct __attribute__((packed)) d_partition {
	u32 p_size;
	u32 p_offset;
	u32 p_fsize;
	u8 p_fstype;
	u8 p_frag;
	u16 p_cpg;
};

struct __attribute__((packed)) disklabel {
	u32 d_magic;
	u16 d_type;
	u16 d_subtype;
	u8 d_typename[16];
	u8 d_packname[16];
	u32 d_secsize;
	u32 d_nsectors;
	u32 d_ntracks;
	u32 d_ncylinders;
	u32 d_secpercyl;
	u32 d_secprtunit;
	u16 d_sparespertrack;
	u16 d_sparespercyl;
	u32 d_acylinders;
	u16 d_rpm;
	u16 d_interleave;
	u16 d_trackskew;
	u16 d_cylskew;
	u32 d_headswitch;
	u32 d_trkseek;
	u32 d_flags;
	u32 d_drivedata[5];
	u32 d_spare[5];
	u32 d_magic2;
	u16 d_checksum;
	u16 d_npartitions;
	u32 d_bbsize;
	u32 d_sbsize;
	struct d_partition d_partitions[MAX_OSF_PARTITIONS];
};
static_assert(__builtin_offsetof(struct disklabel, d_magic2) == 132);
static_assert(__builtin_offsetof(struct disklabel, d_npartitions) == 138);
static_assert(__builtin_offsetof(struct disklabel, d_partitions) == 148);
static_assert(sizeof(struct disklabel) == 436);

#endif
