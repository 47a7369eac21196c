/* Virtual file system core: the parts that are not built yet.
 *
 * POSIX access-control lists: not built yet.  No file system stores one,
 * so every inode reads as having none and no ACL object ever exists; the
 * ACL attribute handlers serve nothing.  A new inode of an in-memory file
 * system is created as under a directory without a default ACL: the
 * umask applies.
 *
 * Extended attributes: not built yet.  No system call reaches a handler,
 * so in-memory attribute lists stay empty: nothing is found, set or
 * listed, and no record is allocated. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/ktime.h>
#include <kovra/start.h>
#include <kovra/cpumask.h>
#include <kovra/notifier.h>
#include <kovra/err.h>
#include <kovra/dcache.h>
#include <kovra/fs.h>
#include <kovra/mount.h>
#include <kovra/stringhash.h>
#include <kovra/string.h>
#include <kovra/posix_acl.h>
#include <kovra/xattr.h>
#include <asm/setup_arch.h>
#include <kovra/file.h>
#include <kovra/fs_struct.h>

KOVRA_BEGIN_DECLS

KOVRA_END_DECLS

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

struct file;

/* The old 16-bit device number: major in the high byte. */
unsigned long old_decode_dev(u16 val)
{
	return ((unsigned long)((val >> 8) & 255) << 20) | (val & 255);
}




struct posix_acl *get_cached_acl_rcu(struct inode *inode, int type)
{
	return nullptr;
}

struct posix_acl *get_acl(struct inode *inode, int type)
{
	return nullptr;
}

void posix_acl_release(struct posix_acl *acl) {}

int posix_acl_permission(struct inode *inode, const struct posix_acl *acl, int mask)
{
	return -EACCES;
}

KOVRA_END_DECLS


KOVRA_BEGIN_DECLS

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* No directory has a default ACL, so a new inode takes the umask here,
 * where the VFS left it for the ACL step; a symbolic link keeps its mode. */
int simple_acl_create(struct inode *dir, struct inode *inode)
{
	if ((dir->i_sb->s_flags & MSF_POSIXACL) && !S_ISLNK(inode->i_mode))
		inode->i_mode &= (umode_t)~current_umask();
	return 0;
}

int simple_set_acl(struct inode *inode, struct posix_acl *acl, int type)
{
	return -EOPNOTSUPP;
}

int posix_acl_chmod(struct inode *inode, umode_t mode)
{
	return 0;
}

const struct xattr_handler posix_acl_access_xattr_handler = {
	.name = "system.posix_acl_access",
	.flags = ACL_TYPE_ACCESS,
};

const struct xattr_handler posix_acl_default_xattr_handler = {
	.name = "system.posix_acl_default",
	.flags = ACL_TYPE_DEFAULT,
};

const char *xattr_full_name(const struct xattr_handler *handler, const char *name)
{
	return name - strlen(handler->prefix ? handler->prefix : handler->name);
}

struct simple_xattr *simple_xattr_alloc(const void *value, size_t size)
{
	return nullptr;
}

int simple_xattr_get(struct simple_xattrs *xattrs, const char *name, void *buffer, size_t size)
{
	return -ENODATA;
}

int simple_xattr_set(struct simple_xattrs *xattrs, const char *name, const void *value,
		     size_t size, int flags)
{
	return -EOPNOTSUPP;
}

ssize_t simple_xattr_list(struct inode *inode, struct simple_xattrs *xattrs, char *buffer,
			  size_t size)
{
	return 0;
}

void simple_xattr_list_add(struct simple_xattrs *xattrs, struct simple_xattr *new_xattr)
{
	spin_lock(&xattrs->lock);
	list_add(&new_xattr->list, &xattrs->head);
	spin_unlock(&xattrs->lock);
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

KOVRA_END_DECLS
