/* The kernel object model and sysfs: not built yet.  A created object is
 * a valid record with its name, parent and a reference count, so that
 * callers can hang their own objects below it; no directory is shown
 * anywhere, and the last put frees the record. */
#include <kovra/kernel.h>
#include <kovra/kobject.h>
#include <kovra/slab.h>

struct kobject {
	const char *name;
	struct kobject *parent;
	int refcount;
};

KOVRA_BEGIN_DECLS

static struct kobject kernel_kobj_record = { "kernel", nullptr, 1 };
struct kobject *kernel_kobj = &kernel_kobj_record;

struct kobject *kobject_create_and_add(const char *name, struct kobject *parent)
{
	struct kobject *kobj = (struct kobject *)kzalloc(sizeof(*kobj), GFP_KERNEL);

	if (!kobj)
		return nullptr;
	kobj->name = name;
	kobj->parent = parent;
	kobj->refcount = 1;
	return kobj;
}

void kobject_put(struct kobject *kobj)
{
	if (kobj && kobj != &kernel_kobj_record && --kobj->refcount == 0)
		kfree(kobj);
}

KOVRA_END_DECLS
