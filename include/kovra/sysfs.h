/* sysfs: the kernel objects' directories and attribute files. */
#ifndef KOVRA_SYSFS_H
#define KOVRA_SYSFS_H

#include <kovra/types.h>
#include <kovra/kernfs.h>

struct kobject;

struct attribute {
	const char *name;
	umode_t mode;
};

#ifndef S_IRUSR
#define S_IRUSR 00400
#define S_IWUSR 00200
#endif
#define S_IRUGO 00444

/* Attribute files created together, in a subdirectory when named. */
struct attribute_group {
	const char *name;
	struct attribute **attrs;
};

KOVRA_BEGIN_DECLS
/* Boot: the sysfs root and type; 0 or an error. */
int sysfs_init(void);
/* The directory of kobj under its parent's (the root without one), in
 * the namespace ns; kobj->sd names it on success.  -EEXIST when the
 * parent already holds that name. */
int sysfs_create_dir_ns(struct kobject *kobj, const void *ns);
void sysfs_remove_dir(struct kobject *kobj);
int sysfs_rename_dir_ns(struct kobject *kobj, const char *new_name, const void *new_ns);
/* Moves kobj's directory under new_parent's (the root for null). */
int sysfs_move_dir_ns(struct kobject *kobj, struct kobject *new_parent, const void *new_ns);
int sysfs_create_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns);
/* Marks a directory whose entries are tagged with namespaces. */
void sysfs_enable_ns(struct kernfs_node *kn);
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
