/* Extended attributes: the twelve system calls, the checks every file
 * system shares, the dispatch of a name to its file system's handler, the
 * security modules' fallback for "security." names, and the in-memory
 * attribute lists of file systems without backing storage. */
#include <kovra/kernel.h>
#include <kovra/xattr.h>
#include <kovra/posix_acl.h>
#include <kovra/posix_acl_xattr.h>
#include <kovra/fs.h>
#include <kovra/dcache.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/audit.h>
#include <kovra/capability.h>
#include <kovra/security.h>
#include <kovra/fsnotify.h>
#include <kovra/slab.h>
#include <kovra/vmalloc.h>
#include <kovra/mm_util.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <kovra/errno.h>
#include <kovra/err.h>

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------- handler dispatch */

/* The rest of name when it starts with prefix, else null. */
static const char *strcmp_prefix(const char *name, const char *prefix)
{
	while (*prefix) {
		if (*name++ != *prefix++)
			return nullptr;
	}
	return name;
}

/* The handler for name, with *name moved past the prefix it matched. */
static const struct xattr_handler *xattr_resolve_name(struct inode *inode, const char **name)
{
	const struct xattr_handler **handlers = inode->i_sb->s_xattr;
	const struct xattr_handler *handler;

	if (!(inode->i_opflags & IOP_XATTR)) {
		if (is_bad_inode(inode))
			return (const struct xattr_handler *)ERR_PTR(-EIO);
		return (const struct xattr_handler *)ERR_PTR(-EOPNOTSUPP);
	}
	for (; handlers && (handler = *handlers); handlers++) {
		const char *n = strcmp_prefix(*name, handler->prefix ? handler->prefix : handler->name);

		if (!n)
			continue;
		if (handler->prefix) {
			if (!*n)
				return (const struct xattr_handler *)ERR_PTR(-EINVAL);
		} else if (*n) {
			continue;
		}
		*name = n;
		return handler;
	}
	return (const struct xattr_handler *)ERR_PTR(-EOPNOTSUPP);
}

const char *xattr_full_name(const struct xattr_handler *handler, const char *name)
{
	return name - strlen(handler->prefix ? handler->prefix : handler->name);
}

/* ------------------------------------------------------- permission */

static int xattr_permission(struct inode *inode, const char *name, int mask)
{
	if (mask & PERM_WRITE) {
		if (IS_IMMUTABLE(inode) || IS_APPEND(inode))
			return -EPERM;
		if (!uid_valid(inode->i_uid) || !gid_valid(inode->i_gid))
			return -EPERM;
	}

	/* The security modules and the file system decide these. */
	if (!strncmp(name, XATTR_SECURITY_PREFIX, XATTR_SECURITY_PREFIX_LEN) ||
	    !strncmp(name, XATTR_SYSTEM_PREFIX, XATTR_SYSTEM_PREFIX_LEN))
		return 0;

	/* Readers without the right must not learn that one exists. */
	if (!strncmp(name, XATTR_TRUSTED_PREFIX, XATTR_TRUSTED_PREFIX_LEN)) {
		if (!capable(CAP_SYS_ADMIN))
			return (mask & PERM_WRITE) ? -EPERM : -ENODATA;
		return 0;
	}

	/* User attributes follow the data's permissions, which mean
	 * something else on links and devices; on a sticky directory only
	 * the owner may change them. */
	if (!strncmp(name, XATTR_USER_PREFIX, XATTR_USER_PREFIX_LEN)) {
		if (!S_ISREG(inode->i_mode) && !S_ISDIR(inode->i_mode))
			return (mask & PERM_WRITE) ? -EPERM : -ENODATA;
		if (S_ISDIR(inode->i_mode) && (inode->i_mode & S_ISVTX) && (mask & PERM_WRITE) &&
		    !inode_owner_or_capable(inode))
			return -EPERM;
	}

	return inode_permission(inode, mask);
}

/* ------------------------------------------------------- kernel interfaces */

static void fsnotify_xattr(struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;
	u32 mask = FS_ATTRIB;

	if (S_ISDIR(inode->i_mode))
		mask |= FS_ISDIR;
	__fsnotify_parent(nullptr, dentry, mask);
	fsnotify(inode, mask, inode, FSNOTIFY_EVENT_INODE, nullptr, 0);
}

int __vfs_setxattr(struct dentry *dentry, struct inode *inode, const char *name,
		   const void *value, size_t size, int flags)
{
	const struct xattr_handler *handler = xattr_resolve_name(inode, &name);

	if (IS_ERR(handler))
		return (int)PTR_ERR(handler);
	if (!handler->set)
		return -EOPNOTSUPP;
	/* An empty value is a value, not a removal. */
	if (size == 0)
		value = "";
	return handler->set(handler, dentry, inode, name, value, size, flags);
}

int __vfs_setxattr_noperm(struct dentry *dentry, const char *name, const void *value,
			  size_t size, int flags)
{
	struct inode *inode = dentry->d_inode;
	int error = -EAGAIN;
	bool issec = !strncmp(name, XATTR_SECURITY_PREFIX, XATTR_SECURITY_PREFIX_LEN);

	if (issec)
		inode->i_flags &= ~S_NOSEC;
	if (inode->i_opflags & IOP_XATTR) {
		error = __vfs_setxattr(dentry, inode, name, value, size, flags);
		if (!error) {
			fsnotify_xattr(dentry);
			security_inode_post_setxattr(dentry, name, value, size, flags);
		}
	} else if (unlikely(is_bad_inode(inode))) {
		return -EIO;
	}
	if (error == -EAGAIN || !(inode->i_opflags & IOP_XATTR)) {
		error = -EOPNOTSUPP;
		if (issec) {
			const char *suffix = name + XATTR_SECURITY_PREFIX_LEN;

			error = security_inode_setsecurity(inode, suffix, value, size, flags);
			if (!error)
				fsnotify_xattr(dentry);
		}
	}
	return error;
}

int vfs_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size,
		 int flags)
{
	struct inode *inode = dentry->d_inode;
	int error = xattr_permission(inode, name, PERM_WRITE);

	if (error)
		return error;
	inode_lock(inode);
	error = security_inode_setxattr(dentry, name, value, size, flags);
	if (!error)
		error = __vfs_setxattr_noperm(dentry, name, value, size, flags);
	inode_unlock(inode);
	return error;
}

ssize_t xattr_getsecurity(struct inode *inode, const char *name, void *value, size_t size)
{
	void *buffer = nullptr;
	ssize_t len;

	if (!value || !size)
		return security_inode_getsecurity(inode, name, &buffer, false);
	len = security_inode_getsecurity(inode, name, &buffer, true);
	if (len < 0)
		return len;
	if ((size_t)len > size)
		len = -ERANGE;
	else
		memcpy(value, buffer, (size_t)len);
	security_release_secctx((char *)buffer, (u32)(len < 0 ? 0 : len));
	return len;
}

ssize_t __vfs_getxattr(struct dentry *dentry, struct inode *inode, const char *name, void *value,
		       size_t size)
{
	const struct xattr_handler *handler = xattr_resolve_name(inode, &name);

	if (IS_ERR(handler))
		return PTR_ERR(handler);
	if (!handler->get)
		return -EOPNOTSUPP;
	return handler->get(handler, dentry, inode, name, value, size);
}

ssize_t vfs_getxattr(struct dentry *dentry, const char *name, void *value, size_t size)
{
	struct inode *inode = dentry->d_inode;
	int error = xattr_permission(inode, name, PERM_READ);

	if (error)
		return error;
	error = security_inode_getxattr(dentry, name);
	if (error)
		return error;
	if (!strncmp(name, XATTR_SECURITY_PREFIX, XATTR_SECURITY_PREFIX_LEN)) {
		ssize_t ret = xattr_getsecurity(inode, name + XATTR_SECURITY_PREFIX_LEN, value, size);

		if (ret != -EOPNOTSUPP)
			return ret;
	}
	return __vfs_getxattr(dentry, inode, name, value, size);
}

ssize_t vfs_getxattr_alloc(struct dentry *dentry, const char *name, char **xattr_value,
			   size_t xattr_size, gfp_t flags)
{
	struct inode *inode = dentry->d_inode;
	const struct xattr_handler *handler;
	char *value = *xattr_value;
	int error = xattr_permission(inode, name, PERM_READ);

	if (error)
		return error;
	handler = xattr_resolve_name(inode, &name);
	if (IS_ERR(handler))
		return PTR_ERR(handler);
	if (!handler->get)
		return -EOPNOTSUPP;
	error = handler->get(handler, dentry, inode, name, nullptr, 0);
	if (error < 0)
		return error;

	if (!value || (size_t)error > xattr_size) {
		value = (char *)krealloc(*xattr_value, (size_t)error + 1, flags);
		if (!value)
			return -ENOMEM;
		memset(value, 0, (size_t)error + 1);
	}
	error = handler->get(handler, dentry, inode, name, value, (size_t)error);
	*xattr_value = value;
	return error;
}

ssize_t vfs_listxattr(struct dentry *dentry, char *list, size_t size)
{
	struct inode *inode = d_inode(dentry);
	ssize_t error = security_inode_listxattr(dentry);

	if (error)
		return error;
	if (inode->i_op->listxattr && (inode->i_opflags & IOP_XATTR))
		return inode->i_op->listxattr(dentry, list, size);
	error = security_inode_listsecurity(inode, list, size);
	if (size && error > (ssize_t)size)
		error = -ERANGE;
	return error;
}

int __vfs_removexattr(struct dentry *dentry, const char *name)
{
	struct inode *inode = d_inode(dentry);
	const struct xattr_handler *handler = xattr_resolve_name(inode, &name);

	if (IS_ERR(handler))
		return (int)PTR_ERR(handler);
	if (!handler->set)
		return -EOPNOTSUPP;
	return handler->set(handler, dentry, inode, name, nullptr, 0, XA_REPLACE);
}

int vfs_removexattr(struct dentry *dentry, const char *name)
{
	struct inode *inode = dentry->d_inode;
	int error = xattr_permission(inode, name, PERM_WRITE);

	if (error)
		return error;
	inode_lock(inode);
	error = security_inode_removexattr(dentry, name);
	if (!error)
		error = __vfs_removexattr(dentry, name);
	if (!error)
		fsnotify_xattr(dentry);
	inode_unlock(inode);
	return error;
}

ssize_t generic_listxattr(struct dentry *dentry, char *buffer, size_t buffer_size)
{
	const struct xattr_handler **handlers = dentry->d_sb->s_xattr;
	const struct xattr_handler *handler;
	size_t remaining = buffer_size, size = 0;

	for (; handlers && (handler = *handlers); handlers++) {
		size_t len;

		if (!handler->name || (handler->list && !handler->list(dentry)))
			continue;
		len = strlen(handler->name) + 1;
		if (buffer) {
			if (len > remaining)
				return -ERANGE;
			memcpy(buffer, handler->name, len);
			buffer += len;
			remaining -= len;
		}
		size += len;
	}
	return (ssize_t)size;
}

/* ------------------------------------------------------- the user-memory side */

/* Large values come from virtual memory rather than failing. */
static void *xattr_buffer(size_t size, bool zero)
{
	void *p = kmalloc(size, GFP_KERNEL | __GFP_NOWARN);

	if (!p)
		return zero ? vzalloc(size) : vmalloc(size);
	if (zero)
		memset(p, 0, size);
	return p;
}

/* 0, or -ERANGE for an empty name or one too long, or the copy's error. */
static int copy_xattr_name(char *kname, const char __user *name)
{
	long len = strncpy_from_user(kname, name, XATTR_NAME_MAX + 1);

	if (len == 0 || len == XATTR_NAME_MAX + 1)
		return -ERANGE;
	return len < 0 ? (int)len : 0;
}

static bool is_acl_name(const char *kname)
{
	return !strcmp(kname, XATTR_NAME_POSIX_ACL_ACCESS) ||
	       !strcmp(kname, XATTR_NAME_POSIX_ACL_DEFAULT);
}

static long setxattr(struct dentry *d, const char __user *name, const void __user *value,
		     size_t size, int flags)
{
	char kname[XATTR_NAME_MAX + 1];
	void *kvalue = nullptr;
	long error;

	if (flags & ~(XA_CREATE | XA_REPLACE))
		return -EINVAL;
	error = copy_xattr_name(kname, name);
	if (error)
		return error;
	if (size) {
		if (size > XATTR_SIZE_MAX)
			return -E2BIG;
		kvalue = xattr_buffer(size, false);
		if (!kvalue)
			return -ENOMEM;
		if (copy_from_user(kvalue, value, size)) {
			error = -EFAULT;
			goto out;
		}
		if (is_acl_name(kname))
			posix_acl_fix_xattr_from_user(kvalue, size);
	}
	error = vfs_setxattr(d, kname, kvalue, size, flags);
out:
	kvfree(kvalue);
	return error;
}

static long getxattr(struct dentry *d, const char __user *name, void __user *value, size_t size)
{
	char kname[XATTR_NAME_MAX + 1];
	void *kvalue = nullptr;
	ssize_t error;

	error = copy_xattr_name(kname, name);
	if (error)
		return error;
	if (size) {
		if (size > XATTR_SIZE_MAX)
			size = XATTR_SIZE_MAX;
		kvalue = xattr_buffer(size, true);
		if (!kvalue)
			return -ENOMEM;
	}
	error = vfs_getxattr(d, kname, kvalue, size);
	if (error > 0) {
		if (is_acl_name(kname))
			posix_acl_fix_xattr_to_user(kvalue, (size_t)error);
		if (size && copy_to_user(value, kvalue, (size_t)error))
			error = -EFAULT;
	} else if (error == -ERANGE && size >= XATTR_SIZE_MAX) {
		/* No value can be larger than the largest buffer. */
		error = -E2BIG;
	}
	kvfree(kvalue);
	return error;
}

static long listxattr(struct dentry *d, char __user *list, size_t size)
{
	char *klist = nullptr;
	ssize_t error;

	if (size) {
		if (size > XATTR_LIST_MAX)
			size = XATTR_LIST_MAX;
		klist = (char *)xattr_buffer(size, false);
		if (!klist)
			return -ENOMEM;
	}
	error = vfs_listxattr(d, klist, size);
	if (error > 0) {
		if (size && copy_to_user(list, klist, (size_t)error))
			error = -EFAULT;
	} else if (error == -ERANGE && size >= XATTR_LIST_MAX) {
		error = -E2BIG;
	}
	kvfree(klist);
	return error;
}

static long removexattr(struct dentry *d, const char __user *name)
{
	char kname[XATTR_NAME_MAX + 1];
	int error = copy_xattr_name(kname, name);

	if (error)
		return error;
	return vfs_removexattr(d, kname);
}

/* ------------------------------------------------------- system calls */

struct xattr_args {
	const char __user *name;
	void __user *value;
	size_t size;
	int flags;
	long result;
};

static int path_setxattr_op(const struct path *path, void *arg)
{
	struct xattr_args *a = (struct xattr_args *)arg;
	int error = mnt_want_write(path->mnt);

	if (error)
		return error;
	a->result = setxattr(path->dentry, a->name, a->value, a->size, a->flags);
	mnt_drop_write(path->mnt);
	return a->result == -ESTALE ? -ESTALE : 0;
}

static int path_getxattr_op(const struct path *path, void *arg)
{
	struct xattr_args *a = (struct xattr_args *)arg;

	a->result = getxattr(path->dentry, a->name, a->value, a->size);
	return a->result == -ESTALE ? -ESTALE : 0;
}

static int path_listxattr_op(const struct path *path, void *arg)
{
	struct xattr_args *a = (struct xattr_args *)arg;

	a->result = listxattr(path->dentry, (char __user *)a->value, a->size);
	return a->result == -ESTALE ? -ESTALE : 0;
}

static int path_removexattr_op(const struct path *path, void *arg)
{
	struct xattr_args *a = (struct xattr_args *)arg;
	int error = mnt_want_write(path->mnt);

	if (error)
		return error;
	a->result = removexattr(path->dentry, a->name);
	mnt_drop_write(path->mnt);
	return a->result == -ESTALE ? -ESTALE : 0;
}

/* Looks the path up and runs op; a stale answer repeats both once with a
 * revalidating lookup. */
static long path_xattr(const char __user *pathname, unsigned int lookup_flags,
		       int (*op)(const struct path *, void *), struct xattr_args *a)
{
	int error = user_path_retry(AT_FDCWD, pathname, lookup_flags, op, a);

	return error ? error : a->result;
}

long sys_setxattr(const char __user *pathname, const char __user *name,
		  const void __user *value, size_t size, int flags)
{
	struct xattr_args a = { name, (void __user *)value, size, flags, 0 };

	return path_xattr(pathname, LK_FOLLOW, path_setxattr_op, &a);
}

long sys_lsetxattr(const char __user *pathname, const char __user *name,
		   const void __user *value, size_t size, int flags)
{
	struct xattr_args a = { name, (void __user *)value, size, flags, 0 };

	return path_xattr(pathname, 0, path_setxattr_op, &a);
}

long sys_fsetxattr(int fd, const char __user *name, const void __user *value, size_t size,
		   int flags)
{
	struct fd f = fdget((unsigned int)fd);
	long error = -EBADF;

	if (!f.file)
		return error;
	audit_file(f.file);
	error = mnt_want_write_file(f.file);
	if (!error) {
		error = setxattr(f.file->f_path.dentry, name, value, size, flags);
		mnt_drop_write_file(f.file);
	}
	fdput(f);
	return error;
}

long sys_getxattr(const char __user *pathname, const char __user *name, void __user *value,
		  size_t size)
{
	struct xattr_args a = { name, value, size, 0, 0 };

	return path_xattr(pathname, LK_FOLLOW, path_getxattr_op, &a);
}

long sys_lgetxattr(const char __user *pathname, const char __user *name, void __user *value,
		   size_t size)
{
	struct xattr_args a = { name, value, size, 0, 0 };

	return path_xattr(pathname, 0, path_getxattr_op, &a);
}

long sys_fgetxattr(int fd, const char __user *name, void __user *value, size_t size)
{
	struct fd f = fdget((unsigned int)fd);
	long error;

	if (!f.file)
		return -EBADF;
	audit_file(f.file);
	error = getxattr(f.file->f_path.dentry, name, value, size);
	fdput(f);
	return error;
}

long sys_listxattr(const char __user *pathname, char __user *list, size_t size)
{
	struct xattr_args a = { nullptr, list, size, 0, 0 };

	return path_xattr(pathname, LK_FOLLOW, path_listxattr_op, &a);
}

long sys_llistxattr(const char __user *pathname, char __user *list, size_t size)
{
	struct xattr_args a = { nullptr, list, size, 0, 0 };

	return path_xattr(pathname, 0, path_listxattr_op, &a);
}

long sys_flistxattr(int fd, char __user *list, size_t size)
{
	struct fd f = fdget((unsigned int)fd);
	long error;

	if (!f.file)
		return -EBADF;
	audit_file(f.file);
	error = listxattr(f.file->f_path.dentry, list, size);
	fdput(f);
	return error;
}

long sys_removexattr(const char __user *pathname, const char __user *name)
{
	struct xattr_args a = { name, nullptr, 0, 0, 0 };

	return path_xattr(pathname, LK_FOLLOW, path_removexattr_op, &a);
}

long sys_lremovexattr(const char __user *pathname, const char __user *name)
{
	struct xattr_args a = { name, nullptr, 0, 0, 0 };

	return path_xattr(pathname, 0, path_removexattr_op, &a);
}

long sys_fremovexattr(int fd, const char __user *name)
{
	struct fd f = fdget((unsigned int)fd);
	long error = -EBADF;

	if (!f.file)
		return error;
	audit_file(f.file);
	error = mnt_want_write_file(f.file);
	if (!error) {
		error = removexattr(f.file->f_path.dentry, name);
		mnt_drop_write_file(f.file);
	}
	fdput(f);
	return error;
}

/* ------------------------------------------------------- in-memory attributes */

struct simple_xattr *simple_xattr_alloc(const void *value, size_t size)
{
	struct simple_xattr *new_xattr;
	size_t len;

	if (__builtin_add_overflow(sizeof(*new_xattr), size, &len))
		return nullptr;
	new_xattr = (struct simple_xattr *)kmalloc(len, GFP_KERNEL);
	if (!new_xattr)
		return nullptr;
	new_xattr->name = nullptr;
	new_xattr->size = size;
	memcpy(new_xattr->value, value, size);
	return new_xattr;
}

static void simple_xattr_free(struct simple_xattr *xattr)
{
	if (!xattr)
		return;
	kfree(xattr->name);
	kfree(xattr);
}

int simple_xattr_get(struct simple_xattrs *xattrs, const char *name, void *buffer, size_t size)
{
	struct simple_xattr *xattr;
	int ret = -ENODATA;

	spin_lock(&xattrs->lock);
	list_for_each_entry(xattr, &xattrs->head, list) {
		if (strcmp(name, xattr->name))
			continue;
		ret = (int)xattr->size;
		if (buffer) {
			if (size < xattr->size)
				ret = -ERANGE;
			else
				memcpy(buffer, xattr->value, xattr->size);
		}
		break;
	}
	spin_unlock(&xattrs->lock);
	return ret;
}

int simple_xattr_set(struct simple_xattrs *xattrs, const char *name, const void *value,
		     size_t size, int flags)
{
	struct simple_xattr *xattr, *new_xattr = nullptr;
	int err = 0;

	if (value) {
		new_xattr = simple_xattr_alloc(value, size);
		if (!new_xattr)
			return -ENOMEM;
		new_xattr->name = kstrdup(name, GFP_KERNEL);
		if (!new_xattr->name) {
			kfree(new_xattr);
			return -ENOMEM;
		}
	}

	spin_lock(&xattrs->lock);
	list_for_each_entry(xattr, &xattrs->head, list) {
		if (strcmp(name, xattr->name))
			continue;
		if (flags & XA_CREATE) {
			xattr = new_xattr;
			err = -EEXIST;
		} else if (new_xattr) {
			list_replace(&xattr->list, &new_xattr->list);
		} else {
			list_del(&xattr->list);
		}
		goto out;
	}
	if (flags & XA_REPLACE) {
		xattr = new_xattr;
		err = -ENODATA;
	} else {
		/* A removal of a missing name adds nothing. */
		if (new_xattr)
			list_add(&new_xattr->list, &xattrs->head);
		xattr = nullptr;
	}
out:
	spin_unlock(&xattrs->lock);
	simple_xattr_free(xattr);
	return err;
}

static bool xattr_is_trusted(const char *name)
{
	return !strncmp(name, XATTR_TRUSTED_PREFIX, XATTR_TRUSTED_PREFIX_LEN);
}

/* Counts one name with its NUL and copies it when there is a buffer. */
static int xattr_list_one(char **buffer, ssize_t *remaining_size, const char *name)
{
	size_t len = strlen(name) + 1;

	if (*buffer) {
		if (*remaining_size < (ssize_t)len)
			return -ERANGE;
		memcpy(*buffer, name, len);
		*buffer += len;
	}
	*remaining_size -= (ssize_t)len;
	return 0;
}

ssize_t simple_xattr_list(struct inode *inode, struct simple_xattrs *xattrs, char *buffer,
			  size_t size)
{
	bool trusted = capable(CAP_SYS_ADMIN);
	struct simple_xattr *xattr;
	ssize_t remaining_size = (ssize_t)size;
	int err = 0;

	/* A slot that is not empty counts, a not-cached one included; but
	 * only where ACLs exist at all, or a file system without them (whose
	 * slots all start not cached) would list names it cannot serve. */
	if (inode->i_sb->s_flags & MSF_POSIXACL) {
		if (__atomic_load_n(&inode->i_acl, __ATOMIC_RELAXED)) {
			err = xattr_list_one(&buffer, &remaining_size, XATTR_NAME_POSIX_ACL_ACCESS);
			if (err)
				return err;
		}
		if (__atomic_load_n(&inode->i_default_acl, __ATOMIC_RELAXED)) {
			err = xattr_list_one(&buffer, &remaining_size, XATTR_NAME_POSIX_ACL_DEFAULT);
			if (err)
				return err;
		}
	}

	spin_lock(&xattrs->lock);
	list_for_each_entry(xattr, &xattrs->head, list) {
		if (!trusted && xattr_is_trusted(xattr->name))
			continue;
		err = xattr_list_one(&buffer, &remaining_size, xattr->name);
		if (err)
			break;
	}
	spin_unlock(&xattrs->lock);

	return err ? err : (ssize_t)size - remaining_size;
}

void simple_xattr_list_add(struct simple_xattrs *xattrs, struct simple_xattr *new_xattr)
{
	spin_lock(&xattrs->lock);
	list_add(&new_xattr->list, &xattrs->head);
	spin_unlock(&xattrs->lock);
}

KOVRA_END_DECLS
