/* Kernel objects: named, reference-counted nodes of the /sys hierarchy.
 * The embedding record's type supplies the release that frees it when the
 * last reference goes, and the attribute files of its directory. */
#ifndef KOVRA_KOBJECT_H
#define KOVRA_KOBJECT_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/kref.h>
#include <kovra/sysfs.h>

struct kobject;
struct kset;
struct kernfs_node;

struct sysfs_ops {
	ssize_t (*show)(struct kobject *kobj, struct attribute *attr, char *buf);
	ssize_t (*store)(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count);
};

struct kobj_type {
	void (*release)(struct kobject *kobj);
	const struct sysfs_ops *sysfs_ops;
	struct attribute **default_attrs;
	const void *(*child_ns_type)(struct kobject *kobj);
	const void *(*namespace_)(struct kobject *kobj);
};

struct kobject {
	const char *name;
	struct list_head entry;
	struct kobject *parent;
	struct kset *kset;
	const struct kobj_type *ktype;
	struct kernfs_node *sd;
	struct kref kref;
	unsigned int state_initialized : 1;
	unsigned int state_in_sysfs : 1;
	unsigned int state_add_uevent_sent : 1;
	unsigned int state_remove_uevent_sent : 1;
	unsigned int uevent_suppress : 1;
};

/* An attribute file whose show and store take the kobject itself. */
struct kobj_attribute {
	struct attribute attr;
	ssize_t (*show)(struct kobject *kobj, struct kobj_attribute *attr, char *buf);
	ssize_t (*store)(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
			 size_t count);
};

KOVRA_BEGIN_DECLS
/* /sys/kernel */
extern struct kobject *kernel_kobj;
/* The attribute dispatch of kobj_attribute files. */
extern const struct sysfs_ops kobj_sysfs_ops;

void kobject_init(struct kobject *kobj, const struct kobj_type *ktype);
__printf(3, 4) int kobject_add(struct kobject *kobj, struct kobject *parent, const char *fmt, ...);
void kobject_del(struct kobject *kobj);
struct kobject *kobject_get(struct kobject *kobj);
void kobject_put(struct kobject *kobj);
/* A new directory under parent; null without memory. */
struct kobject *kobject_create_and_add(const char *name, struct kobject *parent);
KOVRA_END_DECLS

#endif
