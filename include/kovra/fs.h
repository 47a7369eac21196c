/* Open files.  Only what the library reads of a file is laid out here so
 * far. */
#ifndef KOVRA_FS_H
#define KOVRA_FS_H

#include <kovra/types.h>

struct vfsmount;
struct dentry;

struct path {
	struct vfsmount *mnt;
	struct dentry *dentry;
};

struct file {
	struct path f_path;
	unsigned int f_flags;	/* open flags (O_*) */
};

struct inode;

/* What a file's opener does with it: the operations the system calls
 * reach through an open file. */
struct file_operations {
	loff_t (*llseek)(struct file *file, loff_t offset, int whence);
	ssize_t (*read)(struct file *file, char *buf, size_t size, loff_t *ppos);
	ssize_t (*write)(struct file *file, const char *buf, size_t size, loff_t *ppos);
	int (*open)(struct inode *inode, struct file *file);
	int (*release)(struct inode *inode, struct file *file);
};

KOVRA_BEGIN_DECLS
/* Pages in the block devices' page cache. */
unsigned long nr_blockdev_pages(void);
char *file_path(struct file *file, char *buf, int buflen);
KOVRA_END_DECLS

#endif
