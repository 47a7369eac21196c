/* Kernel library: the parts that are not built yet.
 *
 * The kernel object model and sysfs: not built yet. Objects are counted and
 * released through their type exactly as they will be, and an added object
 * keeps its parent, so that callers can hang their own objects below it; no
 * directory is shown anywhere.
 *
 * Decompressor front ends and the cpio search: not built yet.  No file is
 * found in an archive. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/kobject.h>
#include <kovra/slab.h>
#include <kovra/cpio.h>

KOVRA_BEGIN_DECLS

static struct kobject kernel_kobj_record = { .name = "kernel", .kref = { { 1 } }, .state_initialized = 1 };

struct kobject *kernel_kobj = &kernel_kobj_record;

void kobject_init(struct kobject *kobj, const struct kobj_type *ktype)
{
	kref_init(&kobj->kref);
	INIT_LIST_HEAD(&kobj->entry);
	kobj->ktype = ktype;
	kobj->state_in_sysfs = 0;
	kobj->state_initialized = 1;
}

/* The directory would appear here; the name is not kept (nothing shows
 * it), the parent is held as it will be. */
int kobject_add(struct kobject *kobj, struct kobject *parent, const char *fmt, ...)
{
	if (!kobj || !kobj->state_initialized)
		return -EINVAL;
	kobj->parent = kobject_get(parent);
	kobj->state_in_sysfs = 1;
	return 0;
}

void kobject_del(struct kobject *kobj)
{
	if (!kobj)
		return;
	kobj->state_in_sysfs = 0;
	kobject_put(kobj->parent);
	kobj->parent = nullptr;
}

struct kobject *kobject_get(struct kobject *kobj)
{
	if (kobj)
		kref_get(&kobj->kref);
	return kobj;
}

static void kobject_release(struct kref *kref)
{
	struct kobject *kobj = container_of(kref, struct kobject, kref);
	struct kobject *parent = kobj->parent;

	if (kobj->state_in_sysfs)
		kobject_del(kobj);
	else
		kobject_put(parent);
	if (kobj->ktype && kobj->ktype->release)
		kobj->ktype->release(kobj);
}

void kobject_put(struct kobject *kobj)
{
	if (kobj && kobj != &kernel_kobj_record)
		kref_put(&kobj->kref, kobject_release);
}

static void dynamic_kobj_release(struct kobject *kobj)
{
	kfree(kobj);
}

static ssize_t kobj_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct kobj_attribute *kattr = container_of(attr, struct kobj_attribute, attr);

	return kattr->show ? kattr->show(kobj, kattr, buf) : -EIO;
}

static ssize_t kobj_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf,
			       size_t count)
{
	struct kobj_attribute *kattr = container_of(attr, struct kobj_attribute, attr);

	return kattr->store ? kattr->store(kobj, kattr, buf, count) : -EIO;
}

const struct sysfs_ops kobj_sysfs_ops = { kobj_attr_show, kobj_attr_store };

static const struct kobj_type dynamic_kobj_ktype = { .release = dynamic_kobj_release,
						     .sysfs_ops = &kobj_sysfs_ops };

struct kobject *kobject_create_and_add(const char *name, struct kobject *parent)
{
	struct kobject *kobj = (struct kobject *)kzalloc(sizeof(*kobj), GFP_KERNEL);

	if (!kobj)
		return nullptr;
	kobject_init(kobj, &dynamic_kobj_ktype);
	kobj->name = name;
	if (kobject_add(kobj, parent, "%s", name)) {
		kobject_put(kobj);
		return nullptr;
	}
	return kobj;
}

/* The cpio search: nothing is found in an archive, so nothing is taken from
 * the initial RAM file system. */
struct cpio_data find_cpio_data(const char *path, void *data, size_t len, long *nextoff)
{
	struct cpio_data none = {};

	return none;
}

KOVRA_END_DECLS
