/* What statfs reports of a mounted file system. */
#ifndef KOVRA_STATFS_H
#define KOVRA_STATFS_H

#include <kovra/types.h>

typedef struct {
	int val[2];
} kovra_fsid_t;

struct kstatfs {
	long f_type;
	long f_bsize;
	u64 f_blocks;
	u64 f_bfree;
	u64 f_bavail;
	u64 f_files;
	u64 f_ffree;
	kovra_fsid_t f_fsid;
	long f_namelen;
	long f_frsize;
	long f_flags;
	long f_spare[4];
};

#endif
