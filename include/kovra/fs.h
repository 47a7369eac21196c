/* Open files.  Only what the library reads of a file is laid out here so
 * far. */
#ifndef KOVRA_FS_H
#define KOVRA_FS_H

#include <kovra/types.h>
#include <kovra/uaccess.h>

struct vfsmount;
struct dentry;
struct iovec;
struct compat_iovec;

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

/* Copies and checks a user segment vector (at most UIO_MAXIOV segments):
 * into `fast_pointer` when it holds `fast_segs`, else into a new array;
 * the array used goes to *ret_pointer.  Returns the total length, capped
 * at MAX_RW_COUNT, or a negative error. */
ssize_t rw_copy_check_uvector(int type, const struct iovec __user *uvector,
			      unsigned long nr_segs, unsigned long fast_segs,
			      struct iovec *fast_pointer, struct iovec **ret_pointer);
ssize_t compat_rw_copy_check_uvector(int type, const struct compat_iovec __user *uvector,
				     unsigned long nr_segs, unsigned long fast_segs,
				     struct iovec *fast_pointer, struct iovec **ret_pointer);
KOVRA_END_DECLS

#endif
