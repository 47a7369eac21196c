/* sysfs: the kernel objects' directories, attribute files and links, as
 * nodes of one kernfs hierarchy.
 *
 * Show and store: show writes at most 4095 bytes of text into a zeroed
 * 4096-byte buffer and returns the length or an error; store gets at most
 * 4096 bytes per write, always followed by a 0 byte, is not called for
 * empty writes, and returns the bytes consumed or an error.  Every call
 * holds an active reference on its file, so removing the attribute waits
 * for running calls; a store that removes its own file uses
 * sysfs_remove_file_self. */
#ifndef KOVRA_SYSFS_H
#define KOVRA_SYSFS_H

#include <kovra/types.h>
#include <kovra/kernfs.h>

struct kobject;
struct file;
struct vm_area_struct;
struct super_block;
struct file_system_type;
struct dentry;

struct attribute {
	const char *name;
	umode_t mode;
};

#ifndef S_IRUSR
#define S_IRUSR 00400
#define S_IWUSR 00200
#endif
#define S_IRUGO 00444

/* The super block magic: the bytes "beer". */
#define SYSFS_MAGIC 0x62656572

/* A mode bit above the permission bits: read and write through a buffer
 * allocated once at open. */
#define SYSFS_PREALLOC 010000

/* An attribute file of raw bytes: size bytes long (0: unbounded). */
struct bin_attribute {
	struct attribute attr;
	size_t size;
	void *private_;
	ssize_t (*read)(struct file *file, struct kobject *kobj, struct bin_attribute *attr,
			char *buf, loff_t off, size_t count);
	ssize_t (*write)(struct file *file, struct kobject *kobj, struct bin_attribute *attr,
			 char *buf, loff_t off, size_t count);
	int (*mmap)(struct file *file, struct kobject *kobj, struct bin_attribute *attr,
		    struct vm_area_struct *vma);
};

/* Attribute files created, updated and removed together, in a
 * subdirectory when named.  The visibility callbacks return the mode of
 * entry n of their array, or 0 to leave it out. */
struct attribute_group {
	const char *name;
	umode_t (*is_visible)(struct kobject *kobj, struct attribute *attr, int n);
	umode_t (*is_bin_visible)(struct kobject *kobj, struct bin_attribute *attr, int n);
	struct attribute **attrs;
	struct bin_attribute **bin_attrs;
};

KOVRA_BEGIN_DECLS
/* The sysfs hierarchy and its root directory (objects without parent). */
extern struct kernfs_root *sysfs_root;
extern struct kernfs_node *sysfs_root_kn;

/* Boot: the sysfs hierarchy and type; 0 or an error. */
int sysfs_init(void);
struct dentry *sysfs_mount(struct file_system_type *fs_type, int flags, const char *dev_name,
			   void *data);
void sysfs_kill_sb(struct super_block *sb);

/* Directories.  sysfs_create_dir_ns makes kobj's under its parent's (the
 * root without one) in the namespace ns and keeps it in kobj->sd; -ENOENT
 * when the parent has none, -EEXIST when the name is taken. */
int sysfs_create_dir_ns(struct kobject *kobj, const void *ns);
void sysfs_remove_dir(struct kobject *kobj);
int sysfs_rename_dir_ns(struct kobject *kobj, const char *new_name, const void *new_ns);
/* Moves kobj's directory under new_parent's (the root for null). */
int sysfs_move_dir_ns(struct kobject *kobj, struct kobject *new_parent, const void *new_ns);
/* A permanently empty directory to mount other file systems on. */
int sysfs_create_mount_point(struct kobject *parent_kobj, const char *name);
void sysfs_remove_mount_point(struct kobject *parent_kobj, const char *name);
/* Marks a directory whose entries are tagged with namespaces. */
void sysfs_enable_ns(struct kernfs_node *kn);
/* The warning for a name that exists, with the parent's path in sysfs. */
void sysfs_warn_dup(struct kernfs_node *parent, const char *name);

/* Files. */
int sysfs_add_file_mode_ns(struct kernfs_node *parent, const struct attribute *attr, bool is_bin,
			   umode_t mode, const void *ns);
int sysfs_add_file(struct kernfs_node *parent, const struct attribute *attr, bool is_bin);
int sysfs_create_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns);
int sysfs_create_files(struct kobject *kobj, const struct attribute **attrs);
int sysfs_add_file_to_group(struct kobject *kobj, const struct attribute *attr,
			    const char *group);
int sysfs_chmod_file(struct kobject *kobj, const struct attribute *attr, umode_t mode);
void sysfs_remove_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns);
void sysfs_remove_files(struct kobject *kobj, const struct attribute **attrs);
void sysfs_remove_file_from_group(struct kobject *kobj, const struct attribute *attr,
				  const char *group);
/* From inside attr's own store: true for the one caller that removed it. */
bool sysfs_remove_file_self(struct kobject *kobj, const struct attribute *attr);
int sysfs_create_bin_file(struct kobject *kobj, const struct bin_attribute *attr);
void sysfs_remove_bin_file(struct kobject *kobj, const struct bin_attribute *attr);
/* Wakes the pollers of the file attr in the subdirectory dir (either may
 * be null); sleeps. */
void sysfs_notify(struct kobject *kobj, const char *dir, const char *attr);

/* Links to other objects' directories (from the root for a null kobj). */
int sysfs_create_link(struct kobject *kobj, struct kobject *target, const char *name);
int sysfs_create_link_nowarn(struct kobject *kobj, struct kobject *target, const char *name);
int sysfs_create_link_sd(struct kernfs_node *kn, struct kobject *target, const char *name);
void sysfs_remove_link(struct kobject *kobj, const char *name);
void sysfs_delete_link(struct kobject *kobj, struct kobject *targ, const char *name);
int sysfs_rename_link_ns(struct kobject *kobj, struct kobject *targ, const char *old_name,
			 const char *new_name, const void *new_ns);

/* Groups. */
int sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp);
int sysfs_create_groups(struct kobject *kobj, const struct attribute_group **groups);
int sysfs_update_group(struct kobject *kobj, const struct attribute_group *grp);
void sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp);
void sysfs_remove_groups(struct kobject *kobj, const struct attribute_group **groups);
int sysfs_merge_group(struct kobject *kobj, const struct attribute_group *grp);
void sysfs_unmerge_group(struct kobject *kobj, const struct attribute_group *grp);
int sysfs_add_link_to_group(struct kobject *kobj, const char *group_name,
			    struct kobject *target, const char *link_name);
void sysfs_remove_link_from_group(struct kobject *kobj, const char *group_name,
				  const char *link_name);
int __compat_only_sysfs_link_entry_to_kobj(struct kobject *kobj, struct kobject *target_kobj,
					   const char *target_name);

static inline int sysfs_create_file(struct kobject *kobj, const struct attribute *attr)
{
	return sysfs_create_file_ns(kobj, attr, nullptr);
}

static inline void sysfs_remove_file(struct kobject *kobj, const struct attribute *attr)
{
	sysfs_remove_file_ns(kobj, attr, nullptr);
}

static inline int sysfs_rename_link(struct kobject *kobj, struct kobject *target,
				    const char *old_name, const char *new_name)
{
	return sysfs_rename_link_ns(kobj, target, old_name, new_name, nullptr);
}
KOVRA_END_DECLS
#ifdef KOVRA_HOST
using kovra::kernfs_get;
using kovra::kernfs_put;
#endif

static inline struct kernfs_node *sysfs_get(struct kernfs_node *kn)
{
	kernfs_get(kn);
	return kn;
}

static inline void sysfs_put(struct kernfs_node *kn)
{
	kernfs_put(kn);
}

#endif
