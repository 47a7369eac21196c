/* Positions of lseek and its relatives.  C libraries define the same names
 * with the same values; theirs are kept when present. */
#ifndef _UAPI_KOVRA_FS_H
#define _UAPI_KOVRA_FS_H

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

#endif
