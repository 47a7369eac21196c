/* kernfs: inodes made on demand from nodes, attribute changes kept in the
 * node so that they survive eviction, and in-memory extended attributes. */
#include "kernfs-internal.h"
#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/delayed_call.h>
#include <kovra/errno.h>
#include <kovra/ktime.h>
#include <kovra/libfs.h>
#include <kovra/mm.h>
#include <kovra/namei.h>
#include <kovra/security.h>
#include <kovra/slab.h>
#include <kovra/stat.h>
#include <kovra/string.h>
#include <uapi/kovra/stat.h>

/* Attributes that must outlive the inode: created on first need, freed
 * with the node. */
struct kernfs_iattrs {
	struct iattr ia_iattr;
	void *ia_secdata;
	u32 ia_secdata_len;
	struct simple_xattrs xattrs;
};

KOVRA_BEGIN_DECLS

static DEFINE_MUTEX(iattr_mutex);

static const struct address_space_operations kernfs_aops = {
	.readpage = simple_readpage,
	.write_begin = simple_write_begin,
	.write_end = simple_write_end,
};

static const struct inode_operations kernfs_iops = {
	.permission = kernfs_iop_permission,
	.setattr = kernfs_iop_setattr,
	.getattr = kernfs_iop_getattr,
	.listxattr = kernfs_iop_listxattr,
};

static struct kernfs_iattrs *kernfs_iattrs(struct kernfs_node *kn)
{
	struct kernfs_iattrs *ret;
	struct timespec now;

	mutex_lock(&iattr_mutex);
	if (kn->iattr)
		goto out;
	kn->iattr = (struct kernfs_iattrs *)kzalloc(sizeof(struct kernfs_iattrs), GFP_KERNEL);
	if (!kn->iattr)
		goto out;
	ret = kn->iattr;
	ret->ia_iattr.ia_mode = kn->mode;
	ret->ia_iattr.ia_uid = GLOBAL_ROOT_UID;
	ret->ia_iattr.ia_gid = GLOBAL_ROOT_GID;
	getnstimeofday64(&now);
	ret->ia_iattr.ia_atime = ret->ia_iattr.ia_mtime = ret->ia_iattr.ia_ctime = now;
	simple_xattrs_init(&ret->xattrs);
out:
	ret = kn->iattr;
	mutex_unlock(&iattr_mutex);
	return ret;
}

void kernfs_iattrs_touch(struct kernfs_node *parent)
{
	struct kernfs_iattrs *attrs = parent->iattr;
	struct timespec now;

	if (!attrs)
		return;
	getnstimeofday64(&now);
	attrs->ia_iattr.ia_ctime = attrs->ia_iattr.ia_mtime = now;
}

void kernfs_iattrs_free(struct kernfs_node *kn)
{
	struct kernfs_iattrs *attrs = kn->iattr;
	struct simple_xattr *xattr, *tmp;

	if (!attrs)
		return;
	security_release_secctx((char *)attrs->ia_secdata, attrs->ia_secdata_len);
	list_for_each_entry_safe(xattr, tmp, &attrs->xattrs.head, list) {
		kfree(xattr->name);
		kfree(xattr);
	}
	kfree(attrs);
	kn->iattr = nullptr;
}

static int __kernfs_setattr(struct kernfs_node *kn, const struct iattr *iattr)
{
	struct kernfs_iattrs *attrs = kernfs_iattrs(kn);
	struct iattr *iattrs;
	unsigned int ia_valid = iattr->ia_valid;

	if (!attrs)
		return -ENOMEM;
	iattrs = &attrs->ia_iattr;
	if (ia_valid & IA_UID)
		iattrs->ia_uid = iattr->ia_uid;
	if (ia_valid & IA_GID)
		iattrs->ia_gid = iattr->ia_gid;
	if (ia_valid & IA_ATIME)
		iattrs->ia_atime = iattr->ia_atime;
	if (ia_valid & IA_MTIME)
		iattrs->ia_mtime = iattr->ia_mtime;
	if (ia_valid & IA_CTIME)
		iattrs->ia_ctime = iattr->ia_ctime;
	if (ia_valid & IA_MODE) {
		umode_t mode = iattr->ia_mode;

		iattrs->ia_mode = kn->mode = mode;
	}
	return 0;
}

int kernfs_setattr(struct kernfs_node *kn, const struct iattr *iattr)
{
	int ret;

	mutex_lock(&kernfs_mutex);
	ret = __kernfs_setattr(kn, iattr);
	mutex_unlock(&kernfs_mutex);
	return ret;
}

int kernfs_iop_setattr(struct dentry *dentry, struct iattr *iattr)
{
	struct inode *inode = d_inode(dentry);
	struct kernfs_node *kn = kernfs_dentry_node(dentry);
	int error;

	if (!kn)
		return -EINVAL;
	mutex_lock(&kernfs_mutex);
	error = setattr_prepare(dentry, iattr);
	if (error)
		goto out;
	error = __kernfs_setattr(kn, iattr);
	if (error)
		goto out;
	setattr_copy(inode, iattr);
out:
	mutex_unlock(&kernfs_mutex);
	return error;
}

static void set_default_inode_attr(struct inode *inode, umode_t mode)
{
	struct timespec now;

	inode->i_mode = mode;
	getnstimeofday64(&now);
	inode->i_atime = inode->i_mtime = inode->i_ctime = now;
}

static void set_inode_attr(struct inode *inode, struct iattr *iattr)
{
	struct super_block *sb = inode->i_sb;

	inode->i_uid = iattr->ia_uid;
	inode->i_gid = iattr->ia_gid;
	inode->i_atime = timespec_trunc(iattr->ia_atime, sb->s_time_gran);
	inode->i_mtime = timespec_trunc(iattr->ia_mtime, sb->s_time_gran);
	inode->i_ctime = timespec_trunc(iattr->ia_ctime, sb->s_time_gran);
}

/* Called with kernfs_mutex held. */
static void kernfs_refresh_inode(struct kernfs_node *kn, struct inode *inode)
{
	struct kernfs_iattrs *attrs = kn->iattr;

	inode->i_mode = kn->mode;
	if (attrs) {
		set_inode_attr(inode, &attrs->ia_iattr);
		security_inode_notifysecctx(inode, attrs->ia_secdata, attrs->ia_secdata_len);
	}
	if (kernfs_type(kn) == KERNFS_DIR)
		set_nlink(inode, kn->dir.subdirs + 2);
}

int kernfs_iop_permission(struct inode *inode, int mask)
{
	struct kernfs_node *kn;

	if (mask & PERM_NOT_BLOCK)
		return -ECHILD;
	kn = (struct kernfs_node *)inode->i_private;
	mutex_lock(&kernfs_mutex);
	kernfs_refresh_inode(kn, inode);
	mutex_unlock(&kernfs_mutex);
	return generic_permission(inode, mask);
}

int kernfs_iop_getattr(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat)
{
	struct inode *inode = d_inode(dentry);
	struct kernfs_node *kn = (struct kernfs_node *)inode->i_private;

	mutex_lock(&kernfs_mutex);
	kernfs_refresh_inode(kn, inode);
	mutex_unlock(&kernfs_mutex);
	generic_fillattr(inode, stat);
	return 0;
}

static void kernfs_init_inode(struct kernfs_node *kn, struct inode *inode)
{
	kernfs_get(kn);
	inode->i_private = kn;
	inode->i_mapping->a_ops = &kernfs_aops;
	inode->i_op = &kernfs_iops;
	set_default_inode_attr(inode, kn->mode);
	kernfs_refresh_inode(kn, inode);

	switch (kernfs_type(kn)) {
	case KERNFS_DIR:
		inode->i_op = &kernfs_dir_iops;
		inode->i_fop = &kernfs_dir_fops;
		if (kn->flags & KERNFS_EMPTY_DIR)
			make_empty_dir_inode(inode);
		break;
	case KERNFS_FILE:
		inode->i_size = kn->attr.size;
		inode->i_fop = &kernfs_file_fops;
		break;
	case KERNFS_LINK:
		inode->i_op = &kernfs_symlink_iops;
		break;
	default:
		BUG();
	}
	unlock_new_inode(inode);
}

struct inode *kernfs_get_inode(struct super_block *sb, struct kernfs_node *kn)
{
	struct inode *inode = iget_locked(sb, kn->ino);

	if (inode && inode_is_new(inode))
		kernfs_init_inode(kn, inode);
	return inode;
}

void kernfs_evict_inode(struct inode *inode)
{
	struct kernfs_node *kn = (struct kernfs_node *)inode->i_private;

	truncate_inode_pages_final(&inode->i_data);
	clear_inode(inode);
	kernfs_put(kn);
}

/* Extended attributes, kept in memory under their full names. */

static int kernfs_xattr_get(const struct xattr_handler *handler, struct dentry *unused,
			    struct inode *inode, const char *suffix, void *value, size_t size)
{
	const char *name = xattr_full_name(handler, suffix);
	struct kernfs_node *kn = (struct kernfs_node *)inode->i_private;
	struct kernfs_iattrs *attrs = kernfs_iattrs(kn);

	if (!attrs)
		return -ENOMEM;
	return simple_xattr_get(&attrs->xattrs, name, value, size);
}

static int kernfs_xattr_set(const struct xattr_handler *handler, struct dentry *unused,
			    struct inode *inode, const char *suffix, const void *value,
			    size_t size, int flags)
{
	const char *name = xattr_full_name(handler, suffix);
	struct kernfs_node *kn = (struct kernfs_node *)inode->i_private;
	struct kernfs_iattrs *attrs = kernfs_iattrs(kn);

	if (!attrs)
		return -ENOMEM;
	return simple_xattr_set(&attrs->xattrs, name, value, size, flags);
}

static int kernfs_security_xattr_set(const struct xattr_handler *handler,
				     struct dentry *unused, struct inode *inode,
				     const char *suffix, const void *value, size_t size,
				     int flags)
{
	struct kernfs_node *kn = (struct kernfs_node *)inode->i_private;
	struct kernfs_iattrs *attrs;
	void *secdata;
	u32 secdata_len = 0;
	int error;

	attrs = kernfs_iattrs(kn);
	if (!attrs)
		return -ENOMEM;
	error = security_inode_setsecurity(inode, suffix, value, size, flags);
	if (error)
		return error;
	error = security_inode_getsecctx(inode, &secdata, &secdata_len);
	if (error)
		return error;

	mutex_lock(&kernfs_mutex);
	{
		void *old = attrs->ia_secdata;
		u32 old_len = attrs->ia_secdata_len;

		attrs->ia_secdata = secdata;
		attrs->ia_secdata_len = secdata_len;
		secdata = old;
		secdata_len = old_len;
	}
	mutex_unlock(&kernfs_mutex);

	if (secdata)
		security_release_secctx((char *)secdata, secdata_len);
	return 0;
}

static const struct xattr_handler kernfs_trusted_xattr_handler = {
	.prefix = XATTR_TRUSTED_PREFIX,
	.get = kernfs_xattr_get,
	.set = kernfs_xattr_set,
};

static const struct xattr_handler kernfs_security_xattr_handler = {
	.prefix = XATTR_SECURITY_PREFIX,
	.get = kernfs_xattr_get,
	.set = kernfs_security_xattr_set,
};

const struct xattr_handler *kernfs_xattr_handlers[] = {
	&kernfs_trusted_xattr_handler,
	&kernfs_security_xattr_handler,
	nullptr,
};

ssize_t kernfs_iop_listxattr(struct dentry *dentry, char *buf, size_t size)
{
	struct kernfs_node *kn = kernfs_dentry_node(dentry);
	struct kernfs_iattrs *attrs = kernfs_iattrs(kn);

	if (!attrs)
		return -ENOMEM;
	return simple_xattr_list(d_inode(dentry), &attrs->xattrs, buf, size);
}

KOVRA_END_DECLS
