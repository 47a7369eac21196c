/* Kernel library: the parts that are not built yet.
 *
 * Uevents: not built yet.  No netlink socket exists, so an event has no
 * listener and sending it succeeds without effect.
 *
 * Decompressor front ends and the cpio search: not built yet.  No file is
 * found in an archive. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/kobject.h>
#include <kovra/cpio.h>

KOVRA_BEGIN_DECLS

/* No netlink socket exists to carry an event: nobody listens, which the
 * sender takes as delivered. */
int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp_ext[])
{
	return 0;
}

int kobject_uevent(struct kobject *kobj, enum kobject_action action)
{
	return kobject_uevent_env(kobj, action, nullptr);
}

/* The cpio search: nothing is found in an archive, so nothing is taken from
 * the initial RAM file system. */
struct cpio_data find_cpio_data(const char *path, void *data, size_t len, long *nextoff)
{
	struct cpio_data none = {};

	return none;
}

KOVRA_END_DECLS
