/* The extent-map request (FS_IOC_FIEMAP): a header, then room for the
 * extent records the kernel fills. */
#ifndef _UAPI_KOVRA_FIEMAP_H
#define _UAPI_KOVRA_FIEMAP_H

#include <stdint.h>

struct fiemap_extent {
	uint64_t fe_logical;
	uint64_t fe_physical;
	uint64_t fe_length;
	uint64_t fe_reserved64[2];
	uint32_t fe_flags;
	uint32_t fe_reserved[3];
};

struct fiemap {
	uint64_t fm_start;
	uint64_t fm_length;
	uint32_t fm_flags;		/* in: request flags; out: accepted or refused */
	uint32_t fm_mapped_extents;	/* out */
	uint32_t fm_extent_count;	/* room for records; 0 counts only */
	uint32_t fm_reserved;
	struct fiemap_extent fm_extents[];
};

/* The most records that fit in 2^32 - 1 bytes. */
#define FIEMAP_MAX_EXTENTS	(0xffffffffU / sizeof(struct fiemap_extent))

#define FIEMAP_FLAG_SYNC	0x00000001
#define FIEMAP_FLAG_XATTR	0x00000002
#define FIEMAP_FLAGS_COMPAT	(FIEMAP_FLAG_SYNC | FIEMAP_FLAG_XATTR)

#define FIEMAP_EXTENT_LAST		0x00000001
#define FIEMAP_EXTENT_UNKNOWN		0x00000002
#define FIEMAP_EXTENT_DELALLOC		0x00000004
#define FIEMAP_EXTENT_ENCODED		0x00000008
#define FIEMAP_EXTENT_DATA_ENCRYPTED	0x00000080
#define FIEMAP_EXTENT_NOT_ALIGNED	0x00000100
#define FIEMAP_EXTENT_DATA_INLINE	0x00000200
#define FIEMAP_EXTENT_DATA_TAIL		0x00000400
#define FIEMAP_EXTENT_UNWRITTEN		0x00000800
#define FIEMAP_EXTENT_MERGED		0x00001000
#define FIEMAP_EXTENT_SHARED		0x00002000

#ifdef __cplusplus
static_assert(sizeof(struct fiemap) == 32, "fiemap header is 32 bytes");
static_assert(sizeof(struct fiemap_extent) == 56, "fiemap_extent is 56 bytes");
static_assert(__builtin_offsetof(struct fiemap_extent, fe_flags) == 40, "fe_flags at 40");
static_assert(__builtin_offsetof(struct fiemap, fm_extent_count) == 24, "fm_extent_count at 24");
#endif

#endif
