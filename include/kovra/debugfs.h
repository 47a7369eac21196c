/* The debug file system: files through which kernel components show and
 * tune their internal state for developers.  Every creator returns the new
 * dentry or null; the removal functions accept null and error pointers.
 * A file's operations run inside a read section of debugfs_srcu, and
 * removal waits for a grace period of it, so an owner may free the data
 * behind a file as soon as the removal returns. */
#ifndef KOVRA_DEBUGFS_H
#define KOVRA_DEBUGFS_H

#include <kovra/types.h>
#include <kovra/iomap.h>

struct dentry;
struct device;
struct file;
struct file_operations;
struct inode;
struct seq_file;
struct srcu_struct;
struct vfsmount;

#define DEBUGFS_MAGIC 0x64626720

/* A read-only view of size bytes at data. */
struct debugfs_blob_wrapper {
	void *data;
	unsigned long size;
};

/* One 32-bit register of a listing, at offset bytes from the base. */
struct debugfs_reg32 {
	const char *name;
	unsigned long offset;
};

struct debugfs_regset32 {
	const struct debugfs_reg32 *regs;
	int nregs;
	void __iomem *base;
};

typedef struct vfsmount *(*debugfs_automount_t)(void *);

KOVRA_BEGIN_DECLS
extern struct srcu_struct debugfs_srcu;

struct dentry *debugfs_create_file(const char *name, umode_t mode, struct dentry *parent,
				   void *data, const struct file_operations *fops);
struct dentry *debugfs_create_file_unsafe(const char *name, umode_t mode, struct dentry *parent,
					  void *data, const struct file_operations *fops);
struct dentry *debugfs_create_file_size(const char *name, umode_t mode, struct dentry *parent,
					void *data, const struct file_operations *fops,
					loff_t file_size);
struct dentry *debugfs_create_dir(const char *name, struct dentry *parent);
struct dentry *debugfs_create_symlink(const char *name, struct dentry *parent,
				      const char *target);
struct dentry *debugfs_create_automount(const char *name, struct dentry *parent,
					debugfs_automount_t f, void *data);
void debugfs_remove(struct dentry *dentry);
void debugfs_remove_recursive(struct dentry *dentry);
struct dentry *debugfs_rename(struct dentry *old_dir, struct dentry *old_dentry,
			      struct dentry *new_dir, const char *new_name);
bool debugfs_initialized(void);

/* Removal protection for operations of files made unsafe: 0 while the
 * file exists, -EIO once it is removed.  The finish call is due either
 * way. */
int debugfs_use_file_start(const struct dentry *dentry, int *srcu_idx);
void debugfs_use_file_finish(int srcu_idx);
/* The read and write of a protected getter/setter file made unsafe. */
ssize_t debugfs_attr_read(struct file *file, char __user *buf, size_t len, loff_t *ppos);
ssize_t debugfs_attr_write(struct file *file, const char __user *buf, size_t len,
			   loff_t *ppos);

/* Files bound to one variable: read prints it, write stores it. */
struct dentry *debugfs_create_u8(const char *name, umode_t mode, struct dentry *parent, u8 *value);
struct dentry *debugfs_create_u16(const char *name, umode_t mode, struct dentry *parent,
				  u16 *value);
struct dentry *debugfs_create_u32(const char *name, umode_t mode, struct dentry *parent,
				  u32 *value);
struct dentry *debugfs_create_u64(const char *name, umode_t mode, struct dentry *parent,
				  u64 *value);
struct dentry *debugfs_create_ulong(const char *name, umode_t mode, struct dentry *parent,
				    unsigned long *value);
struct dentry *debugfs_create_x8(const char *name, umode_t mode, struct dentry *parent, u8 *value);
struct dentry *debugfs_create_x16(const char *name, umode_t mode, struct dentry *parent,
				  u16 *value);
struct dentry *debugfs_create_x32(const char *name, umode_t mode, struct dentry *parent,
				  u32 *value);
struct dentry *debugfs_create_x64(const char *name, umode_t mode, struct dentry *parent,
				  u64 *value);
struct dentry *debugfs_create_size_t(const char *name, umode_t mode, struct dentry *parent,
				     size_t *value);
struct dentry *debugfs_create_atomic_t(const char *name, umode_t mode, struct dentry *parent,
				       atomic_t *value);
struct dentry *debugfs_create_bool(const char *name, umode_t mode, struct dentry *parent,
				   bool *value);
ssize_t debugfs_read_file_bool(struct file *file, char __user *user_buf, size_t count,
			       loff_t *ppos);
ssize_t debugfs_write_file_bool(struct file *file, const char __user *user_buf, size_t count,
				loff_t *ppos);
struct dentry *debugfs_create_blob(const char *name, umode_t mode, struct dentry *parent,
				   struct debugfs_blob_wrapper *blob);
struct dentry *debugfs_create_u32_array(const char *name, umode_t mode, struct dentry *parent,
					u32 *array, u32 elements);
struct dentry *debugfs_create_regset32(const char *name, umode_t mode, struct dentry *parent,
				       struct debugfs_regset32 *regset);
void debugfs_print_regs32(struct seq_file *s, const struct debugfs_reg32 *regs, int nregs,
			  void __iomem *base, const char *prefix);
struct dentry *debugfs_create_devm_seqfile(struct device *dev, const char *name,
					   struct dentry *parent,
					   int (*read_fn)(struct seq_file *s, void *data));

/* The architecture's directory ("x86") at the debugfs root. */
extern struct dentry *arch_debugfs_dir;
KOVRA_END_DECLS

#endif
