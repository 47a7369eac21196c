/* File handles: how a file system names an inode (and its parent) so that
 * it can be found again without a path. */
#ifndef KOVRA_EXPORTFS_H
#define KOVRA_EXPORTFS_H

#include <kovra/types.h>

enum fid_type {
	FILEID_ROOT = 0,
	FILEID_INO32_GEN = 1,		/* 32-bit inode number and generation */
	FILEID_INO32_GEN_PARENT = 2,	/* the same, then the parent's */
	FILEID_INVALID = 0xff,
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

struct dentry;
struct inode;
struct super_block;

/* A file system's handle operations (none: handles not supported). */
struct export_operations {
	int (*encode_fh)(struct inode *inode, u32 *fh, int *max_len, struct inode *parent);
	struct dentry *(*fh_to_dentry)(struct super_block *sb, struct fid *fid, int fh_len,
				       int fh_type);
	struct dentry *(*fh_to_parent)(struct super_block *sb, struct fid *fid, int fh_len,
				       int fh_type);
	int (*get_name)(struct dentry *parent, char *name, struct dentry *child);
	struct dentry *(*get_parent)(struct dentry *child);
	int (*commit_metadata)(struct inode *inode);
	int (*get_uuid)(struct super_block *sb, u8 *buf, u32 *len, u64 *offset);
	int (*map_blocks)(struct inode *inode, loff_t offset, u64 len, void *iomap, bool write,
			  u32 *device_generation);
	int (*commit_blocks)(struct inode *inode, void *iomaps, int nr_iomaps, void *iattr);
};

#endif
