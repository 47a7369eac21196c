/* Positions of lseek and its relatives, and the records of the range
 * operations on files.  C libraries define the same names with the same
 * values; theirs are kept when present. */
#ifndef _UAPI_KOVRA_FS_H
#define _UAPI_KOVRA_FS_H

#include <stdint.h>

#ifndef SEEK_SET
#define SEEK_SET	0	/* from the start */
#define SEEK_CUR	1	/* from the current position */
#define SEEK_END	2	/* from the end */
#endif
#ifndef SEEK_DATA
#define SEEK_DATA	3	/* the next data at or after the offset */
#define SEEK_HOLE	4	/* the next hole at or after the offset */
#endif
#define SEEK_MAX	SEEK_HOLE

/* The deduplication request and its per-destination results. */
#define FILE_DEDUPE_RANGE_SAME		0
#define FILE_DEDUPE_RANGE_DIFFERS	1

struct file_dedupe_range_info {
	int64_t dest_fd;	/* only the low 32 bits name the descriptor */
	uint64_t dest_offset;
	uint64_t bytes_deduped;	/* out */
	int32_t status;		/* out: SAME, DIFFERS or a negative error */
	uint32_t reserved;
};

struct file_dedupe_range {
	uint64_t src_offset;
	uint64_t src_length;
	uint16_t dest_count;
	uint16_t reserved1;
	uint32_t reserved2;
	struct file_dedupe_range_info info[];
};

#endif
