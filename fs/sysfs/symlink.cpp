/* sysfs links between kobject directories. */
#include "sysfs.h"
#include <kovra/kobject.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/spinlock.h>

KOVRA_BEGIN_DECLS

static int sysfs_do_create_link_sd(struct kernfs_node *parent, struct kobject *target_kobj,
				   const char *name, bool warn)
{
	struct kernfs_node *kn, *target = nullptr;

	BUG_ON(!name || !parent);

	/* The target's directory may be going; take it only while it still
	 * belongs to the object. */
	spin_lock(&sysfs_symlink_target_lock);
	if (target_kobj->sd) {
		target = target_kobj->sd;
		kernfs_get(target);
	}
	spin_unlock(&sysfs_symlink_target_lock);
	if (!target)
		return -ENOENT;

	kn = kernfs_create_link(parent, name, target);
	kernfs_put(target);
	if (!IS_ERR(kn))
		return 0;
	if (warn && PTR_ERR(kn) == -EEXIST)
		sysfs_warn_dup(parent, name);
	return (int)PTR_ERR(kn);
}

int sysfs_create_link_sd(struct kernfs_node *kn, struct kobject *target, const char *name)
{
	return sysfs_do_create_link_sd(kn, target, name, true);
}

static int sysfs_do_create_link(struct kobject *kobj, struct kobject *target, const char *name,
				bool warn)
{
	struct kernfs_node *parent = kobj ? kobj->sd : sysfs_root_kn;

	if (!parent)
		return -EFAULT;
	return sysfs_do_create_link_sd(parent, target, name, warn);
}

int sysfs_create_link(struct kobject *kobj, struct kobject *target, const char *name)
{
	return sysfs_do_create_link(kobj, target, name, true);
}
EXPORT_SYMBOL_GPL(sysfs_create_link);

int sysfs_create_link_nowarn(struct kobject *kobj, struct kobject *target, const char *name)
{
	return sysfs_do_create_link(kobj, target, name, false);
}

void sysfs_delete_link(struct kobject *kobj, struct kobject *targ, const char *name)
{
	const void *ns = nullptr;

	/* In a tagged directory the link lives under the target's tag. */
	spin_lock(&sysfs_symlink_target_lock);
	if (targ->sd && kernfs_ns_enabled(kobj->sd))
		ns = targ->sd->ns;
	spin_unlock(&sysfs_symlink_target_lock);
	kernfs_remove_by_name_ns(kobj->sd, name, ns);
}

void sysfs_remove_link(struct kobject *kobj, const char *name)
{
	struct kernfs_node *parent = kobj ? kobj->sd : sysfs_root_kn;

	kernfs_remove_by_name_ns(parent, name, nullptr);
}
EXPORT_SYMBOL_GPL(sysfs_remove_link);

int sysfs_rename_link_ns(struct kobject *kobj, struct kobject *targ, const char *old,
			 const char *new_, const void *new_ns)
{
	struct kernfs_node *parent, *kn = nullptr;
	const void *old_ns = nullptr;
	int result;

	parent = kobj ? kobj->sd : sysfs_root_kn;
	if (targ->sd)
		old_ns = targ->sd->ns;

	result = -ENOENT;
	kn = kernfs_find_and_get_ns(parent, old, old_ns);
	if (!kn)
		goto out;
	result = -EINVAL;
	if (kernfs_type(kn) != KERNFS_LINK)
		goto out;
	if (kn->symlink.target_kn->priv != targ)
		goto out;
	result = kernfs_rename_ns(kn, parent, new_, new_ns);
out:
	kernfs_put(kn);
	return result;
}
EXPORT_SYMBOL_GPL(sysfs_rename_link_ns);

KOVRA_END_DECLS
