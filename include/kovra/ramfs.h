/* ramfs: files that live only in the page cache and directories held
 * only by the dentry cache. */
#ifndef KOVRA_RAMFS_H
#define KOVRA_RAMFS_H

#include <kovra/fs.h>

#define RAMFS_MAGIC 0x858458f6

/* The mount options of one instance: the root directory's permissions. */
struct ramfs_mount_opts {
	umode_t mode;
};

struct ramfs_fs_info {
	struct ramfs_mount_opts mount_opts;
};

KOVRA_BEGIN_DECLS
extern const struct file_operations ramfs_file_operations;
extern const struct inode_operations ramfs_file_inode_operations;
extern struct file_system_type ramfs_fs_type;

struct inode *ramfs_get_inode(struct super_block *sb, const struct inode *dir, umode_t mode,
			      u32 dev);
[[nodiscard]] int ramfs_fill_super(struct super_block *sb, void *data, int silent);
struct dentry *ramfs_mount(struct file_system_type *fs_type, int flags, const char *dev_name,
			   void *data);
/* Registers "ramfs" the first time; later calls return 0. */
int init_ramfs_fs(void);
unsigned long ramfs_mmu_get_unmapped_area(struct file *file, unsigned long addr,
					  unsigned long len, unsigned long pgoff,
					  unsigned long flags);
KOVRA_END_DECLS

#endif
