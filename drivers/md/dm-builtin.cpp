/* The release of the device mapper's sysfs objects lives in the image so
 * that its code cannot go away with a module while a reference is still
 * out: the module waits on the completion before it frees the object. */
#include <kovra/device-mapper.h>
#include <kovra/export.h>
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

void dm_kobject_release(struct kobject *kobj)
{
	complete(&container_of(kobj, struct dm_kobject_holder, kobj)->completion);
}
EXPORT_SYMBOL(dm_kobject_release);

KOVRA_END_DECLS
