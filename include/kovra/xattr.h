/* Extended attributes: the per-prefix handlers a file system provides, and
 * the in-memory attribute lists of in-memory file systems. */
#ifndef KOVRA_XATTR_H
#define KOVRA_XATTR_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/spinlock.h>
#include <uapi/kovra/xattr.h>

struct dentry;
struct inode;

/* Set flags. */
#define XA_CREATE	XATTR_CREATE
#define XA_REPLACE	XATTR_REPLACE

#define XATTR_SECURITY_PREFIX	"security."
#define XATTR_SECURITY_PREFIX_LEN (sizeof(XATTR_SECURITY_PREFIX) - 1)
#define XATTR_SYSTEM_PREFIX	"system."
#define XATTR_SYSTEM_PREFIX_LEN	(sizeof(XATTR_SYSTEM_PREFIX) - 1)
#define XATTR_TRUSTED_PREFIX	"trusted."
#define XATTR_TRUSTED_PREFIX_LEN (sizeof(XATTR_TRUSTED_PREFIX) - 1)
#define XATTR_USER_PREFIX	"user."
#define XATTR_USER_PREFIX_LEN	(sizeof(XATTR_USER_PREFIX) - 1)

/* Serves one full name (name) or every name under a prefix (prefix). */
struct xattr_handler {
	const char *name;
	const char *prefix;
	int flags;
	bool (*list)(struct dentry *dentry);
	int (*get)(const struct xattr_handler *handler, struct dentry *dentry, struct inode *inode,
		   const char *name, void *buffer, size_t size);
	int (*set)(const struct xattr_handler *handler, struct dentry *dentry, struct inode *inode,
		   const char *name, const void *value, size_t size, int flags);
};

/* One in-memory attribute, its value inline at the end. */
struct simple_xattr {
	struct list_head list;
	char *name;
	size_t size;
	char value[];
};

struct simple_xattrs {
	struct list_head head;
	spinlock_t lock;
};

KOVRA_BEGIN_DECLS
/* With permission checks and security hooks. */
int vfs_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size,
		 int flags);
ssize_t vfs_getxattr(struct dentry *dentry, const char *name, void *value, size_t size);
ssize_t vfs_listxattr(struct dentry *dentry, char *list, size_t size);
int vfs_removexattr(struct dentry *dentry, const char *name);
/* The handler call alone. */
int __vfs_setxattr(struct dentry *dentry, struct inode *inode, const char *name,
		   const void *value, size_t size, int flags);
ssize_t __vfs_getxattr(struct dentry *dentry, struct inode *inode, const char *name, void *value,
		       size_t size);
int __vfs_removexattr(struct dentry *dentry, const char *name);
/* Set without the permission checks, with notification and the security
 * modules' fallback; the inode is locked. */
int __vfs_setxattr_noperm(struct dentry *dentry, const char *name, const void *value,
			  size_t size, int flags);
/* Reads an attribute into *xattr_value, (re)allocated as needed: its
 * length or an error. */
ssize_t vfs_getxattr_alloc(struct dentry *dentry, const char *name, char **xattr_value,
			   size_t xattr_size, gfp_t flags);
/* A "security." attribute as the security modules keep it. */
ssize_t xattr_getsecurity(struct inode *inode, const char *name, void *value, size_t size);
/* The names of the super block's full-name handlers. */
ssize_t generic_listxattr(struct dentry *dentry, char *buffer, size_t size);

long sys_setxattr(const char __user *pathname, const char __user *name,
		  const void __user *value, size_t size, int flags);
long sys_lsetxattr(const char __user *pathname, const char __user *name,
		   const void __user *value, size_t size, int flags);
long sys_fsetxattr(int fd, const char __user *name, const void __user *value, size_t size,
		   int flags);
long sys_getxattr(const char __user *pathname, const char __user *name, void __user *value,
		  size_t size);
long sys_lgetxattr(const char __user *pathname, const char __user *name, void __user *value,
		   size_t size);
long sys_fgetxattr(int fd, const char __user *name, void __user *value, size_t size);
long sys_listxattr(const char __user *pathname, char __user *list, size_t size);
long sys_llistxattr(const char __user *pathname, char __user *list, size_t size);
long sys_flistxattr(int fd, char __user *list, size_t size);
long sys_removexattr(const char __user *pathname, const char __user *name);
long sys_lremovexattr(const char __user *pathname, const char __user *name);
long sys_fremovexattr(int fd, const char __user *name);

static inline void simple_xattrs_init(struct simple_xattrs *xattrs)
{
	INIT_LIST_HEAD(&xattrs->head);
	spin_lock_init(&xattrs->lock);
}

/* The full name from the suffix a prefix handler was given. */
const char *xattr_full_name(const struct xattr_handler *handler, const char *name);
struct simple_xattr *simple_xattr_alloc(const void *value, size_t size);
int simple_xattr_get(struct simple_xattrs *xattrs, const char *name, void *buffer, size_t size);
int simple_xattr_set(struct simple_xattrs *xattrs, const char *name, const void *value,
		     size_t size, int flags);
ssize_t simple_xattr_list(struct inode *inode, struct simple_xattrs *xattrs, char *buffer,
			  size_t size);
void simple_xattr_list_add(struct simple_xattrs *xattrs, struct simple_xattr *new_xattr);
KOVRA_END_DECLS

#endif
