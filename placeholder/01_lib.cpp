/* Kernel library: the parts that are not built yet.
 *
 * Uevents: not built yet.  No netlink socket exists, so an event has no
 * listener and sending it succeeds without effect. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/kobject.h>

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

KOVRA_END_DECLS
