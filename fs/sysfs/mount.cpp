/* The sysfs hierarchy and its mounts: one super block per network
 * namespace, each showing the entries tagged with it. */
#include "sysfs.h"
#include <kovra/kobject.h>
#include <kovra/kernel.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/init.h>

KOVRA_BEGIN_DECLS

struct kernfs_root *sysfs_root;
struct kernfs_node *sysfs_root_kn;

struct dentry *sysfs_mount(struct file_system_type *fs_type, int flags, const char *dev_name,
			   void *data)
{
	struct dentry *root;
	void *ns;
	bool new_sb = false;

	if (!(flags & MSF_KERNMOUNT)) {
		if (!kobj_ns_current_may_mount(KOBJ_NS_TYPE_NET))
			return (struct dentry *)ERR_PTR(-EPERM);
	}

	ns = kobj_ns_grab_current(KOBJ_NS_TYPE_NET);
	root = kernfs_mount_ns(fs_type, flags, sysfs_root, SYSFS_MAGIC, &new_sb, ns);
	if (IS_ERR(root) || !new_sb)
		kobj_ns_drop(KOBJ_NS_TYPE_NET, ns);
	else
		root->d_sb->s_iflags |= SB_I_USERNS_VISIBLE;
	return root;
}

void sysfs_kill_sb(struct super_block *sb)
{
	void *ns = (void *)kernfs_super_ns(sb);

	kernfs_kill_sb(sb);
	kobj_ns_drop(KOBJ_NS_TYPE_NET, ns);
}

static struct file_system_type sysfs_fs_type = {
	.name = "sysfs",
	.fs_flags = FSTYPE_USERNS_MOUNT,
	.mount = sysfs_mount,
	.kill_sb = sysfs_kill_sb,
};

int __init sysfs_init(void)
{
	int err;

	sysfs_root = kernfs_create_root(nullptr, KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK, nullptr);
	if (IS_ERR(sysfs_root))
		return (int)PTR_ERR(sysfs_root);
	sysfs_root_kn = sysfs_root->kn;

	err = register_filesystem(&sysfs_fs_type);
	if (err) {
		kernfs_destroy_root(sysfs_root);
		return err;
	}
	return 0;
}

KOVRA_END_DECLS
