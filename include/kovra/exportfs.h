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
struct vfsmount;
struct file_handle;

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

/* The largest handle body the system calls carry. */
#define MAX_HANDLE_SZ 128

KOVRA_BEGIN_DECLS
/* Encode a handle into fid (max_len words available): the type, with
 * *max_len the words used or, on FILEID_INVALID, the words needed. */
int exportfs_encode_inode_fh(struct inode *inode, struct fid *fid, int *max_len,
			     struct inode *parent);
int exportfs_encode_fh(struct dentry *dentry, struct fid *fid, int *max_len, int connectable);
/* A connected dentry the handle names that acceptable accepts, or an
 * error pointer (-ESTALE, -ENOMEM). */
struct dentry *exportfs_decode_fh(struct vfsmount *mnt, struct fid *fid, int fh_len,
				  int fileid_type,
				  int (*acceptable)(void *context, struct dentry *dentry),
				  void *context);
/* The name of child in dir (at least NAME_MAX + 1 bytes): 0 or an error. */
int exportfs_get_name(struct vfsmount *mnt, struct dentry *dir, char *name,
		      struct dentry *child);

long sys_name_to_handle_at(int dfd, const char __user *name, struct file_handle __user *handle,
			   int __user *mnt_id, int flag);
long sys_open_by_handle_at(int mountdirfd, struct file_handle __user *handle, int flags);
long compat_sys_open_by_handle_at(int mountdirfd, struct file_handle __user *handle, int flags);
KOVRA_END_DECLS

#endif
