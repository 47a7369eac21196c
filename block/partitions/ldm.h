/* Windows dynamic disks: the logical disk manager database kept at the end
 * of the disk (every number on disk big-endian), and the records this
 * reader builds from it. */
#ifndef KOVRA_BLOCK_PARTITIONS_LDM_H
#define KOVRA_BLOCK_PARTITIONS_LDM_H

#include <kovra/list.h>
#include <kovra/types.h>

#define LDM_PARTITION 0x42	/* MS-DOS type of a dynamic disk's entry */

/* Sectors of the database, relative to its start (PRIVHEAD's config_start),
 * except the first PRIVHEAD, which lies at sector 6 of the disk. */
#define OFF_PRIV1 6
#define OFF_PRIV2 1856
#define OFF_PRIV3 2047
#define OFF_TOCB1 1
#define OFF_TOCB2 2
#define OFF_TOCB3 2045
#define OFF_TOCB4 2046
#define OFF_VMDB 17

#define LDM_DB_SIZE 2048	/* sectors a database normally spans */

#define VBLK_SIZE_HEAD 16
/* What a record's length adds to the last field walked. */
#define VBLK_SIZE_CMP3 22
#define VBLK_SIZE_DGR3 12
#define VBLK_SIZE_DGR4 44
#define VBLK_SIZE_DSK3 12
#define VBLK_SIZE_DSK4 45
#define VBLK_SIZE_PRT3 28
#define VBLK_SIZE_VOL5 58

#define VBLK_CMP3 0x32
#define VBLK_PRT3 0x33
#define VBLK_DSK3 0x34
#define VBLK_DSK4 0x44
#define VBLK_DGR3 0x35
#define VBLK_DGR4 0x45
#define VBLK_VOL5 0x51

#define VBLK_FLAG_COMP_STRIPE 0x10
#define VBLK_FLAG_PART_INDEX 0x08
#define VBLK_FLAG_DGR3_IDS 0x08
#define VBLK_FLAG_DGR4_IDS 0x08
#define VBLK_FLAG_VOLU_ID1 0x08
#define VBLK_FLAG_VOLU_ID2 0x20
#define VBLK_FLAG_VOLU_SIZE 0x80
#define VBLK_FLAG_VOLU_DRIVE 0x02

#define GUID_SIZE 16

struct privhead {
	u16 ver_major;
	u16 ver_minor;
	u64 logical_disk_start;
	u64 logical_disk_size;
	u64 config_start;
	u64 config_size;
	u8 disk_id[GUID_SIZE];
};

struct tocblock {
	u8 bitmap1_name[16];
	u64 bitmap1_start;
	u64 bitmap1_size;
	u8 bitmap2_name[16];
	u64 bitmap2_start;
	u64 bitmap2_size;
};

struct vmdb {
	u16 ver_major;
	u16 ver_minor;
	u32 vblk_size;
	u32 vblk_offset;
	u32 last_vblk_seq;
};

struct vblk_comp {
	u8 state[16];
	u64 parent_id;
	u8 type;
	u8 children;
	u16 chunksize;
};

struct vblk_dgrp {
	u8 disk_id[64];
};

struct vblk_disk {
	u8 disk_id[GUID_SIZE];
	u8 alt_name[128];
};

struct vblk_part {
	u64 start;
	u64 size;
	u64 volume_offset;
	u64 parent_id;
	u64 disk_id;
	u8 partnum;
};

struct vblk_volu {
	u8 volume_type[16];
	u8 volume_state[16];
	u8 guid[16];
	u8 drive_hint[4];
	u64 size;
	u8 partition_type;
};

struct vblk {
	u8 name[64];
	u64 obj_id;
	u8 flags;
	u8 type;
	union {
		struct vblk_comp comp;
		struct vblk_dgrp dgrp;
		struct vblk_disk disk;
		struct vblk_part part;
		struct vblk_volu volu;
	};
	struct list_head list;
};

struct ldmdb {
	struct privhead ph;
	struct tocblock toc;
	struct vmdb vm;
	struct list_head v_dgrp;
	struct list_head v_disk;
	struct list_head v_volu;
	struct list_head v_comp;
	struct list_head v_part;
};

/* One record split over several VBLKs, gathered piece by piece. */
struct frag {
	struct list_head list;
	u32 group;
	u8 num;		/* pieces in the group */
	u8 rec;		/* the piece that opened the record */
	u8 map;		/* a bit per piece received; complete at 0xff */
	u8 data[];
};

#endif
