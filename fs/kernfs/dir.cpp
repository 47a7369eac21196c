/* kernfs: first cut of the interface, every call refusing until the node
 * tree is in. */
#include <kovra/kernfs.h>
#include <kovra/err.h>
#include <kovra/errno.h>

KOVRA_BEGIN_DECLS

int kernfs_name(struct kernfs_node *kn, char *buf, size_t buflen)
{
	if (buflen)
		buf[0] = 0;
	return 0;
}

int kernfs_path_from_node(struct kernfs_node *kn_to, struct kernfs_node *kn_from, char *buf,
			  size_t buflen)
{
	if (buflen)
		buf[0] = 0;
	return -EINVAL;
}

void pr_cont_kernfs_name(struct kernfs_node *kn) {}
void pr_cont_kernfs_path(struct kernfs_node *kn) {}

struct kernfs_node *kernfs_get_parent(struct kernfs_node *kn)
{
	return nullptr;
}

struct kernfs_node *kernfs_find_and_get_ns(struct kernfs_node *parent, const char *name,
					   const void *ns)
{
	return nullptr;
}

struct kernfs_node *kernfs_walk_and_get_ns(struct kernfs_node *parent, const char *path,
					   const void *ns)
{
	return nullptr;
}

void kernfs_get(struct kernfs_node *kn) {}
void kernfs_put(struct kernfs_node *kn) {}

struct kernfs_node *kernfs_get_active(struct kernfs_node *kn)
{
	return nullptr;
}

void kernfs_put_active(struct kernfs_node *kn) {}

struct kernfs_node *kernfs_node_from_dentry(struct dentry *dentry)
{
	return nullptr;
}

struct kernfs_root *kernfs_root_from_sb(struct super_block *sb)
{
	return nullptr;
}

struct dentry *kernfs_node_dentry(struct kernfs_node *kn, struct super_block *sb)
{
	return (struct dentry *)ERR_PTR(-EINVAL);
}

struct kernfs_root *kernfs_create_root(struct kernfs_syscall_ops *scops, unsigned int flags,
				       void *priv)
{
	return (struct kernfs_root *)ERR_PTR(-ENOMEM);
}

void kernfs_destroy_root(struct kernfs_root *root) {}

struct kernfs_node *kernfs_create_dir_ns(struct kernfs_node *parent, const char *name,
					 umode_t mode, void *priv, const void *ns)
{
	return (struct kernfs_node *)ERR_PTR(-ENOMEM);
}

struct kernfs_node *kernfs_create_empty_dir(struct kernfs_node *parent, const char *name)
{
	return (struct kernfs_node *)ERR_PTR(-ENOMEM);
}

struct kernfs_node *__kernfs_create_file(struct kernfs_node *parent, const char *name,
					 umode_t mode, loff_t size, const struct kernfs_ops *ops,
					 void *priv, const void *ns, struct lock_class_key *key)
{
	return (struct kernfs_node *)ERR_PTR(-ENOMEM);
}

struct kernfs_node *kernfs_create_link(struct kernfs_node *parent, const char *name,
				       struct kernfs_node *target)
{
	return (struct kernfs_node *)ERR_PTR(-ENOMEM);
}

void kernfs_activate(struct kernfs_node *kn) {}
void kernfs_remove(struct kernfs_node *kn) {}
void kernfs_break_active_protection(struct kernfs_node *kn) {}
void kernfs_unbreak_active_protection(struct kernfs_node *kn) {}

bool kernfs_remove_self(struct kernfs_node *kn)
{
	return false;
}

int kernfs_remove_by_name_ns(struct kernfs_node *parent, const char *name, const void *ns)
{
	return -ENOENT;
}

int kernfs_rename_ns(struct kernfs_node *kn, struct kernfs_node *new_parent,
		     const char *new_name, const void *new_ns)
{
	return -ENOENT;
}

int kernfs_setattr(struct kernfs_node *kn, const struct iattr *iattr)
{
	return -ENOMEM;
}

void kernfs_notify(struct kernfs_node *kn) {}

const void *kernfs_super_ns(struct super_block *sb)
{
	return nullptr;
}

struct dentry *kernfs_mount_ns(struct file_system_type *fs_type, int flags,
			       struct kernfs_root *root, unsigned long magic,
			       bool *new_sb_created, const void *ns)
{
	return (struct dentry *)ERR_PTR(-ENOMEM);
}

void kernfs_kill_sb(struct super_block *sb) {}

struct super_block *kernfs_pin_sb(struct kernfs_root *root, const void *ns)
{
	return nullptr;
}

void kernfs_init(void) {}

KOVRA_END_DECLS
