/* The simple file-system library: ready-made operations for file systems
 * that keep everything in the dentry and inode caches. */
#ifndef KOVRA_LIBFS_H
#define KOVRA_LIBFS_H

#include <kovra/fs.h>
#include <kovra/dcache.h>
#include <kovra/namei.h>

struct vfsmount;
struct kstatfs;
struct xattr_handler;
struct delayed_call;
struct file_lock;
struct dir_context;
struct fid;
struct kstat;
struct iattr;

#ifndef NAME_MAX
#define NAME_MAX 255
#endif

/* One file of a super block filled from a table: index i of the table is
 * inode number i.  A null name skips the index, an empty one ends it. */
struct tree_descr {
	const char *name;
	const struct file_operations *ops;
	int mode;
};

KOVRA_BEGIN_DECLS
/* A child counts when it has an inode and is still hashed. */
static inline bool simple_positive(const struct dentry *dentry)
{
	return d_really_is_positive(dentry) && !d_unhashed(dentry);
}

extern const struct file_operations simple_dir_operations;
extern const struct inode_operations simple_dir_inode_operations;
extern const struct dentry_operations simple_dentry_operations;
extern const struct inode_operations simple_symlink_inode_operations;
extern const struct super_operations simple_super_operations;

int always_delete_dentry(const struct dentry *dentry);
struct dentry *simple_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags);
int simple_empty(struct dentry *dentry);
int simple_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry);
int simple_unlink(struct inode *dir, struct dentry *dentry);
int simple_rmdir(struct inode *dir, struct dentry *dentry);
int simple_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
		  struct dentry *new_dentry, unsigned int flags);
int simple_statfs(struct dentry *dentry, struct kstatfs *buf);
const char *simple_get_link(struct dentry *dentry, struct inode *inode,
			    struct delayed_call *done);
void kfree_link(void *p);
int simple_nosetlease(struct file *file, long arg, struct file_lock **flp, void **priv);
int noop_fsync(struct file *file, loff_t start, loff_t end, int datasync);
ssize_t generic_read_dir(struct file *filp, char __user *buf, size_t siz, loff_t *ppos);
int generic_check_addressable(unsigned int blocksize_bits, u64 num_blocks);

struct dentry *mount_pseudo_xattr(struct file_system_type *fs_type, const char *name,
				  const struct super_operations *ops,
				  const struct xattr_handler **xattr,
				  const struct dentry_operations *dops, unsigned long magic);
[[nodiscard]] int simple_pin_fs(struct file_system_type *type, struct vfsmount **mount,
				int *count);
void simple_release_fs(struct vfsmount **mount, int *count);

ssize_t simple_read_from_buffer(void __user *to, size_t count, loff_t *ppos, const void *from,
				size_t available);
ssize_t simple_write_to_buffer(void *to, size_t available, loff_t *ppos,
			       const void __user *from, size_t count);
ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from,
				size_t available);

struct inode *alloc_anon_inode(struct super_block *s);
void make_empty_dir_inode(struct inode *inode);
bool is_empty_dir_inode(struct inode *inode);

[[nodiscard]] int simple_fill_super(struct super_block *s, unsigned long magic,
				   const struct tree_descr *files);

/* Directories read straight from the dentry cache through a cursor. */
int dcache_dir_open(struct inode *inode, struct file *file);
int dcache_dir_close(struct inode *inode, struct file *file);
loff_t dcache_dir_lseek(struct file *file, loff_t offset, int whence);
int dcache_readdir(struct file *file, struct dir_context *ctx);
int simple_open(struct inode *inode, struct file *file);

/* Request files: one write of a request per open, then reads of the
 * answer the file system left in its place. */
char *simple_transaction_get(struct file *file, const char __user *buf, size_t size);
void simple_transaction_set(struct file *file, size_t n);
ssize_t simple_transaction_read(struct file *file, char __user *buf, size_t size, loff_t *pos);
int simple_transaction_release(struct inode *inode, struct file *file);

/* Files of one 64-bit number, read with fmt and written in any base. */
int simple_attr_open(struct inode *inode, struct file *file, int (*get)(void *, u64 *),
		     int (*set)(void *, u64), const char *fmt);
int simple_attr_release(struct inode *inode, struct file *file);
ssize_t simple_attr_read(struct file *file, char __user *buf, size_t len, loff_t *ppos);
ssize_t simple_attr_write(struct file *file, const char __user *buf, size_t len, loff_t *ppos);

struct dentry *generic_fh_to_dentry(struct super_block *sb, struct fid *fid, int fh_len,
				    int fh_type,
				    struct inode *(*get_inode)(struct super_block *sb, u64 ino,
							       u32 gen));
struct dentry *generic_fh_to_parent(struct super_block *sb, struct fid *fid, int fh_len,
				    int fh_type,
				    struct inode *(*get_inode)(struct super_block *sb, u64 ino,
							       u32 gen));

int simple_setattr(struct dentry *dentry, struct iattr *iattr);
int simple_getattr(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat);
int __generic_file_fsync(struct file *file, loff_t start, loff_t end, int datasync);
int generic_file_fsync(struct file *file, loff_t start, loff_t end, int datasync);

int simple_readpage(struct file *file, struct page *page);
int simple_write_begin(struct file *file, struct address_space *mapping, loff_t pos,
		       unsigned int len, unsigned int flags, struct page **pagep, void **fsdata);
int simple_write_end(struct file *file, struct address_space *mapping, loff_t pos,
		     unsigned int len, unsigned int copied, struct page *page, void *fsdata);
KOVRA_END_DECLS

#endif
