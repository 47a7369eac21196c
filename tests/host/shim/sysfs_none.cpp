/* Host stand-in for tests of code that gives its objects directories:
 * a sysfs that shows nothing, so every directory and file operation
 * succeeds without a node, and /sys/kernel to hang objects from. */
#include <kovra/kobject.h>
#include <kovra/kernfs.h>
#include <kovra/sysfs.h>

namespace kovra {

/* /sys/kernel, as a record that keeps a reference of its own. */
static struct kobject host_kernel_kobj = {
	.name = "kernel",
	.entry = LIST_HEAD_INIT(host_kernel_kobj.entry),
	.kref = { { 1 } },
	.state_initialized = 1,
};
struct kobject *kernel_kobj = &host_kernel_kobj;

void kernfs_get(struct kernfs_node *kn) {}
void kernfs_put(struct kernfs_node *kn) {}
int sysfs_create_dir_ns(struct kobject *kobj, const void *ns)
{
	kobj->sd = nullptr;
	return 0;
}
void sysfs_remove_dir(struct kobject *kobj) {}
int sysfs_rename_dir_ns(struct kobject *kobj, const char *new_name, const void *new_ns)
{
	return 0;
}
int sysfs_move_dir_ns(struct kobject *kobj, struct kobject *new_parent, const void *new_ns)
{
	return 0;
}
int sysfs_create_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns)
{
	return 0;
}
void sysfs_enable_ns(struct kernfs_node *kn) {}

} // namespace kovra
