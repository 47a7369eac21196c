/* Extended attributes: the per-prefix handlers a file system provides, and
 * the in-memory attribute lists of in-memory file systems. */
#ifndef KOVRA_XATTR_H
#define KOVRA_XATTR_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/spinlock.h>

struct dentry;
struct inode;

/* Set flags. */
#define XA_CREATE	0x1
#define XA_REPLACE	0x2

#define XATTR_SECURITY_PREFIX	"security."
#define XATTR_TRUSTED_PREFIX	"trusted."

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
