/* kernfs: mounts of a hierarchy, one super block per (hierarchy, namespace
 * tag), and the node cache. */
#include "kernfs-internal.h"
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/libfs.h>
#include <kovra/namei.h>
#include <kovra/printk.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/user_namespace.h>

KOVRA_BEGIN_DECLS

struct kmem_cache *kernfs_node_cache;

static int kernfs_sop_remount_fs(struct super_block *sb, int *flags, char *data)
{
	struct kernfs_root *root = kernfs_info(sb)->root;
	struct kernfs_syscall_ops *scops = root->syscall_ops;

	if (scops && scops->remount_fs)
		return scops->remount_fs(root, flags, data);
	return 0;
}

static int kernfs_sop_show_options(struct seq_file *sf, struct dentry *dentry)
{
	struct kernfs_root *root = kernfs_root(kernfs_dentry_node(dentry));
	struct kernfs_syscall_ops *scops = root->syscall_ops;

	if (scops && scops->show_options)
		return scops->show_options(sf, root);
	return 0;
}

static int kernfs_sop_show_path(struct seq_file *sf, struct dentry *dentry)
{
	struct kernfs_node *node = kernfs_dentry_node(dentry);
	struct kernfs_root *root = kernfs_root(node);
	struct kernfs_syscall_ops *scops = root->syscall_ops;

	if (scops && scops->show_path)
		return scops->show_path(sf, node, root);
	seq_dentry(sf, dentry, " \t\n\\");
	return 0;
}

const struct super_operations kernfs_sops = {
	.drop_inode = generic_delete_inode,
	.evict_inode = kernfs_evict_inode,
	.statfs = simple_statfs,
	.remount_fs = kernfs_sop_remount_fs,
	.show_options = kernfs_sop_show_options,
	.show_path = kernfs_sop_show_path,
};

const void *kernfs_super_ns(struct super_block *sb)
{
	return kernfs_info(sb)->ns;
}

struct kernfs_root *kernfs_root_from_sb(struct super_block *sb)
{
	if (sb->s_op == &kernfs_sops)
		return kernfs_info(sb)->root;
	return nullptr;
}

/* The ancestor of child whose parent is parent (null: the top). */
static struct kernfs_node *find_next_ancestor(struct kernfs_node *child,
					      struct kernfs_node *parent)
{
	if (child == parent) {
		printk_once(KERN_CRIT "BUG in find_next_ancestor: called with parent == child");
		return nullptr;
	}
	while (child->parent != parent) {
		if (!child->parent)
			return nullptr;
		child = child->parent;
	}
	return child;
}

struct dentry *kernfs_node_dentry(struct kernfs_node *kn, struct super_block *sb)
{
	struct kernfs_node *knparent;
	struct dentry *dentry;

	BUG_ON(sb->s_op != &kernfs_sops);
	dentry = dget(sb->s_root);
	if (!kn->parent)
		return dentry;

	knparent = find_next_ancestor(kn, nullptr);
	if (WARN_ON(!knparent)) {
		dput(dentry);
		return (struct dentry *)ERR_PTR(-EINVAL);
	}
	while (true) {
		struct kernfs_node *kntmp;
		struct dentry *dtmp;

		if (kn == knparent)
			return dentry;
		kntmp = find_next_ancestor(kn, knparent);
		if (WARN_ON(!kntmp)) {
			dput(dentry);
			return (struct dentry *)ERR_PTR(-EINVAL);
		}
		dtmp = lookup_one_len_unlocked(kntmp->name, dentry, strlen(kntmp->name));
		dput(dentry);
		if (IS_ERR(dtmp))
			return dtmp;
		knparent = kntmp;
		dentry = dtmp;
	}
}

static int kernfs_fill_super(struct super_block *sb, unsigned long magic)
{
	struct kernfs_super_info *info = kernfs_info(sb);
	struct inode *inode;
	struct dentry *root;

	info->sb = sb;
	/* Nothing on a kernfs mount may be run or used as a device. */
	sb->s_iflags |= SB_I_NOEXEC | SB_I_NODEV;
	sb->s_blocksize = 4096;
	sb->s_blocksize_bits = 12;
	sb->s_magic = magic;
	sb->s_op = &kernfs_sops;
	sb->s_xattr = kernfs_xattr_handlers;
	sb->s_time_gran = 1;

	mutex_lock(&kernfs_mutex);
	inode = kernfs_get_inode(sb, info->root->kn);
	mutex_unlock(&kernfs_mutex);
	if (!inode) {
		pr_debug("kernfs: could not get root inode\n");
		return -ENOMEM;
	}
	root = d_make_root(inode);
	if (!root) {
		pr_debug("%s: could not get root dentry!\n", __func__);
		return -ENOMEM;
	}
	kernfs_get(info->root->kn);
	root->d_fsdata = info->root->kn;
	sb->s_root = root;
	sb->s_d_op = &kernfs_dops;
	return 0;
}

static int kernfs_test_super(struct super_block *sb, void *data)
{
	struct kernfs_super_info *sb_info = kernfs_info(sb);
	struct kernfs_super_info *info = (struct kernfs_super_info *)data;

	return sb_info->root == info->root && sb_info->ns == info->ns;
}

static int kernfs_set_super(struct super_block *sb, void *data)
{
	int error = set_anon_super(sb, data);

	if (!error)
		sb->s_fs_info = data;
	return error;
}

struct dentry *kernfs_mount_ns(struct file_system_type *fs_type, int flags,
			       struct kernfs_root *root, unsigned long magic,
			       bool *new_sb_created, const void *ns)
{
	struct kernfs_super_info *info;
	struct super_block *sb;
	int error;

	info = (struct kernfs_super_info *)kzalloc(sizeof(*info), GFP_KERNEL);
	if (!info)
		return (struct dentry *)ERR_PTR(-ENOMEM);
	info->root = root;
	info->ns = ns;
	/* Linked only once filled: a super block discarded before that must
	 * find an empty link to take off. */
	INIT_LIST_HEAD(&info->node);

	sb = sget_userns(fs_type, kernfs_test_super, kernfs_set_super, flags, &init_user_ns, info);
	if (IS_ERR(sb) || sb->s_fs_info != info)
		kfree(info);
	if (IS_ERR(sb))
		return (struct dentry *)sb;

	if (new_sb_created)
		*new_sb_created = !sb->s_root;

	if (!sb->s_root) {
		struct kernfs_super_info *sbi = kernfs_info(sb);

		error = kernfs_fill_super(sb, magic);
		if (error) {
			deactivate_locked_super(sb);
			return (struct dentry *)ERR_PTR(error);
		}
		sb->s_flags |= MSF_ACTIVE;

		mutex_lock(&kernfs_mutex);
		list_add(&sbi->node, &root->supers);
		mutex_unlock(&kernfs_mutex);
	}
	return dget(sb->s_root);
}

void kernfs_kill_sb(struct super_block *sb)
	__releases(sb->s_umount)
{
	struct kernfs_super_info *info = kernfs_info(sb);
	struct kernfs_node *root_kn = info->root->kn;
	/* A super block whose filling failed holds no root reference. */
	bool had_root = sb->s_root != nullptr;

	mutex_lock(&kernfs_mutex);
	list_del_init(&info->node);
	mutex_unlock(&kernfs_mutex);

	kill_anon_super(sb);
	kfree(info);
	if (had_root)
		kernfs_put(root_kn);
}

struct super_block *kernfs_pin_sb(struct kernfs_root *root, const void *ns)
{
	struct kernfs_super_info *info;
	struct super_block *sb = nullptr;

	mutex_lock(&kernfs_mutex);
	list_for_each_entry(info, &root->supers, node) {
		if (info->ns == ns) {
			sb = info->sb->s_active.inc_not_zero_acquire() ?
				info->sb : (struct super_block *)ERR_PTR(-EINVAL);
			break;
		}
	}
	mutex_unlock(&kernfs_mutex);
	return sb;
}

void __init kernfs_init(void)
{
	kernfs_node_cache = kmem_cache_create("kernfs_node_cache", sizeof(struct kernfs_node), 0,
					      SLAB_PANIC_ON_FAIL, nullptr);
}

KOVRA_END_DECLS
