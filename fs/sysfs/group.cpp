/* sysfs attribute groups: files created, updated and removed together,
 * optionally in a named subdirectory, with per-attribute visibility. */
#include "sysfs.h"
#include <kovra/kobject.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/printk.h>
#include <kovra/spinlock.h>

KOVRA_BEGIN_DECLS

/* Permission bits a group file may have, with the preallocation bit. */
enum { SYSFS_GROUP_MODES = SYSFS_PREALLOC | 0664 };

static void remove_files(struct kernfs_node *parent, const struct attribute_group *grp)
{
	if (grp->attrs)
		for (struct attribute *const *attr = grp->attrs; *attr; attr++)
			kernfs_remove_by_name_ns(parent, (*attr)->name, nullptr);
	if (grp->bin_attrs)
		for (struct bin_attribute *const *bin_attr = grp->bin_attrs; *bin_attr; bin_attr++)
			kernfs_remove_by_name_ns(parent, (*bin_attr)->attr.name, nullptr);
}

static umode_t checked_mode(const char *name, umode_t mode)
{
	if (mode & ~SYSFS_GROUP_MODES) {
		WARN(1, "Attribute %s: Invalid permissions 0%o\n", name, mode);
		mode &= SYSFS_GROUP_MODES;
	}
	return mode;
}

static int create_files(struct kernfs_node *parent, struct kobject *kobj,
			const struct attribute_group *grp, int update)
{
	int error = 0, i;

	if (grp->attrs) {
		struct attribute *const *attr;

		for (i = 0, attr = grp->attrs; *attr && !error; i++, attr++) {
			umode_t mode = (*attr)->mode;

			/* Visibility may have changed since the file was made. */
			if (update)
				kernfs_remove_by_name_ns(parent, (*attr)->name, nullptr);
			if (grp->is_visible) {
				mode = grp->is_visible(kobj, *attr, i);
				if (!mode)
					continue;
			}
			mode = checked_mode((*attr)->name, mode);
			error = sysfs_add_file_mode_ns(parent, *attr, false, mode, nullptr);
		}
		if (error) {
			remove_files(parent, grp);
			return error;
		}
	}

	if (grp->bin_attrs) {
		struct bin_attribute *const *bin_attr;

		for (i = 0, bin_attr = grp->bin_attrs; *bin_attr && !error; i++, bin_attr++) {
			umode_t mode = (*bin_attr)->attr.mode;

			if (update)
				kernfs_remove_by_name_ns(parent, (*bin_attr)->attr.name, nullptr);
			if (grp->is_bin_visible) {
				mode = grp->is_bin_visible(kobj, *bin_attr, i);
				if (!mode)
					continue;
			}
			mode = checked_mode((*bin_attr)->attr.name, mode);
			error = sysfs_add_file_mode_ns(parent, &(*bin_attr)->attr, true, mode,
						       nullptr);
		}
		if (error)
			remove_files(parent, grp);
	}
	return error;
}

static int internal_create_group(struct kobject *kobj, int update,
				 const struct attribute_group *grp)
{
	struct kernfs_node *kn;
	int error;

	BUG_ON(!kobj || (!update && !kobj->sd));

	/* Updates may happen before the object has been instantiated. */
	if (unlikely(update && !kobj->sd))
		return -EINVAL;
	if (!grp->attrs && !grp->bin_attrs) {
		WARN(1, "sysfs: (bin_)attrs not set by subsystem for group: %s/%s\n",
		     kobj->name, grp->name ? grp->name : "");
		return -EINVAL;
	}
	if (grp->name) {
		kn = kernfs_create_dir_ns(kobj->sd, grp->name, 0755, kobj, nullptr);
		if (IS_ERR(kn)) {
			if (PTR_ERR(kn) == -EEXIST)
				sysfs_warn_dup(kobj->sd, grp->name);
			return (int)PTR_ERR(kn);
		}
	} else {
		kn = kobj->sd;
	}
	kernfs_get(kn);
	error = create_files(kn, kobj, grp, update);
	if (error && grp->name)
		kernfs_remove(kn);
	kernfs_put(kn);
	return error;
}

int sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp)
{
	return internal_create_group(kobj, 0, grp);
}
EXPORT_SYMBOL_GPL(sysfs_create_group);

int sysfs_create_groups(struct kobject *kobj, const struct attribute_group **groups)
{
	int error = 0;
	int i;

	if (!groups)
		return 0;
	for (i = 0; groups[i]; i++) {
		error = sysfs_create_group(kobj, groups[i]);
		if (error) {
			while (--i >= 0)
				sysfs_remove_group(kobj, groups[i]);
			break;
		}
	}
	return error;
}
EXPORT_SYMBOL_GPL(sysfs_create_groups);

int sysfs_update_group(struct kobject *kobj, const struct attribute_group *grp)
{
	return internal_create_group(kobj, 1, grp);
}
EXPORT_SYMBOL_GPL(sysfs_update_group);

void sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp)
{
	struct kernfs_node *parent = kobj->sd;
	struct kernfs_node *kn;

	if (grp->name) {
		kn = kernfs_find_and_get_ns(parent, grp->name, nullptr);
		if (!kn) {
			WARN(!kn, KERN_WARNING "sysfs group '%s' not found for kobject '%s'\n",
			     grp->name, kobject_name(kobj));
			return;
		}
	} else {
		kn = parent;
		kernfs_get(kn);
	}
	remove_files(kn, grp);
	if (grp->name)
		kernfs_remove(kn);
	kernfs_put(kn);
}
EXPORT_SYMBOL_GPL(sysfs_remove_group);

void sysfs_remove_groups(struct kobject *kobj, const struct attribute_group **groups)
{
	if (!groups)
		return;
	for (int i = 0; groups[i]; i++)
		sysfs_remove_group(kobj, groups[i]);
}
EXPORT_SYMBOL_GPL(sysfs_remove_groups);

int sysfs_merge_group(struct kobject *kobj, const struct attribute_group *grp)
{
	struct kernfs_node *parent;
	struct attribute *const *attr;
	int error = 0;
	int i;

	parent = kernfs_find_and_get_ns(kobj->sd, grp->name, nullptr);
	if (!parent)
		return -ENOENT;
	for (i = 0, attr = grp->attrs; *attr && !error; ++i, ++attr)
		error = sysfs_add_file(parent, *attr, false);
	if (error) {
		/* From the one that failed back to the first. */
		while (--i >= 0)
			kernfs_remove_by_name_ns(parent, (*--attr)->name, nullptr);
	}
	kernfs_put(parent);
	return error;
}
EXPORT_SYMBOL_GPL(sysfs_merge_group);

void sysfs_unmerge_group(struct kobject *kobj, const struct attribute_group *grp)
{
	struct kernfs_node *parent;

	parent = kernfs_find_and_get_ns(kobj->sd, grp->name, nullptr);
	if (parent) {
		for (struct attribute *const *attr = grp->attrs; *attr; ++attr)
			kernfs_remove_by_name_ns(parent, (*attr)->name, nullptr);
		kernfs_put(parent);
	}
}
EXPORT_SYMBOL_GPL(sysfs_unmerge_group);

int sysfs_add_link_to_group(struct kobject *kobj, const char *group_name,
			    struct kobject *target, const char *link_name)
{
	struct kernfs_node *parent;
	int error;

	parent = kernfs_find_and_get_ns(kobj->sd, group_name, nullptr);
	if (!parent)
		return -ENOENT;
	error = sysfs_create_link_sd(parent, target, link_name);
	kernfs_put(parent);
	return error;
}
EXPORT_SYMBOL_GPL(sysfs_add_link_to_group);

void sysfs_remove_link_from_group(struct kobject *kobj, const char *group_name,
				  const char *link_name)
{
	struct kernfs_node *parent;

	parent = kernfs_find_and_get_ns(kobj->sd, group_name, nullptr);
	if (parent) {
		kernfs_remove_by_name_ns(parent, link_name, nullptr);
		kernfs_put(parent);
	}
}
EXPORT_SYMBOL_GPL(sysfs_remove_link_from_group);

int __compat_only_sysfs_link_entry_to_kobj(struct kobject *kobj, struct kobject *target_kobj,
					   const char *target_name)
{
	struct kernfs_node *target, *entry, *link;

	spin_lock(&sysfs_symlink_target_lock);
	target = target_kobj->sd;
	if (target)
		kernfs_get(target);
	spin_unlock(&sysfs_symlink_target_lock);
	if (!target)
		return -ENOENT;

	entry = kernfs_find_and_get_ns(target, target_name, nullptr);
	if (!entry) {
		kernfs_put(target);
		return -ENOENT;
	}
	link = kernfs_create_link(kobj->sd, target_name, entry);
	if (IS_ERR(link) && PTR_ERR(link) == -EEXIST)
		sysfs_warn_dup(kobj->sd, target_name);
	kernfs_put(entry);
	kernfs_put(target);
	return IS_ERR(link) ? (int)PTR_ERR(link) : 0;
}
EXPORT_SYMBOL_GPL(__compat_only_sysfs_link_entry_to_kobj);

KOVRA_END_DECLS

