/* The directory records of getdents, getdents64 and the old readdir.
 * Each record's length is its d_reclen; d_name runs up to a NUL. */
#ifndef _UAPI_KOVRA_DIRENT_H
#define _UAPI_KOVRA_DIRENT_H

#include <stdint.h>

/* getdents: the type is the record's last byte, after the name's NUL. */
struct kovra_dirent {
	uint64_t d_ino;
	int64_t d_off;		/* position of the entry that follows */
	uint16_t d_reclen;
	char d_name[];
};

struct kovra_dirent64 {
	uint64_t d_ino;
	int64_t d_off;
	uint16_t d_reclen;
	uint8_t d_type;
	char d_name[];
};

/* The old readdir: one entry per call. */
struct old_kovra_dirent {
	uint64_t d_ino;
	uint64_t d_offset;	/* position of this entry */
	uint16_t d_namlen;
	char d_name[];
};

#endif
