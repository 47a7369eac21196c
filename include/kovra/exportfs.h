/* File handles: how a file system names an inode (and its parent) so that
 * it can be found again without a path. */
#ifndef KOVRA_EXPORTFS_H
#define KOVRA_EXPORTFS_H

#include <kovra/types.h>

enum fid_type {
	FILEID_ROOT = 0,
	FILEID_INO32_GEN = 1,		/* 32-bit inode number and generation */
	FILEID_INO32_GEN_PARENT = 2,	/* the same, then the parent's */
};

struct fid {
	union {
		struct {
			u32 ino;
			u32 gen;
			u32 parent_ino;
			u32 parent_gen;
		} i32;
		u32 raw[0];
	};
};

#endif
