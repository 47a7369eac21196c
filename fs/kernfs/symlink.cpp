/* kernfs: link nodes, whose text is built from the tree at each
 * resolution so that it follows renames and moves. */
#include "kernfs-internal.h"
#include <kovra/delayed_call.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/libfs.h>
#include <kovra/namei.h>
#include <kovra/slab.h>
#include <uapi/kovra/stat.h>

KOVRA_BEGIN_DECLS

struct kernfs_node *kernfs_create_link(struct kernfs_node *parent, const char *name,
				       struct kernfs_node *target)
{
	struct kernfs_node *kn;
	int error;

	kn = kernfs_new_node(parent, name, S_IFLNK | 0777, KERNFS_LINK);
	if (!kn)
		return (struct kernfs_node *)ERR_PTR(-ENOMEM);
	if (kernfs_ns_enabled(parent))
		kn->ns = target->ns;
	kn->symlink.target_kn = target;
	kernfs_get(target);

	error = kernfs_add_one(kn);
	if (!error)
		return kn;
	kernfs_put(kn);
	return (struct kernfs_node *)ERR_PTR(error);
}

static int kernfs_getlink(struct inode *inode, char *path)
{
	struct kernfs_node *kn = (struct kernfs_node *)inode->i_private;
	struct kernfs_node *parent = kn->parent;
	struct kernfs_node *target = kn->symlink.target_kn;
	int error;

	mutex_lock(&kernfs_mutex);
	error = kernfs_get_target_path(parent, target, path);
	mutex_unlock(&kernfs_mutex);
	return error;
}

static const char *kernfs_iop_get_link(struct dentry *dentry, struct inode *inode,
				       struct delayed_call *done)
{
	char *body;
	int error;

	if (!dentry)
		return (const char *)ERR_PTR(-ECHILD);
	body = (char *)kzalloc(KERNFS_PATH_MAX, GFP_KERNEL);
	if (!body)
		return (const char *)ERR_PTR(-ENOMEM);
	error = kernfs_getlink(inode, body);
	if (error < 0) {
		kfree(body);
		return (const char *)ERR_PTR(error);
	}
	set_delayed_call(done, kfree_link, body);
	return body;
}

const struct inode_operations kernfs_symlink_iops = {
	.get_link = kernfs_iop_get_link,
	.permission = kernfs_iop_permission,
	.readlink = generic_readlink,
	.setattr = kernfs_iop_setattr,
	.getattr = kernfs_iop_getattr,
	.listxattr = kernfs_iop_listxattr,
};

KOVRA_END_DECLS
