/* Host stand-in for tests of code that sends uevents: nobody listens, so
 * an event is taken as sent, with the object's marks set as the sender
 * sets them. */
#include <kovra/kobject.h>

namespace kovra {

int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp_ext[])
{
	if (action == KOBJ_ADD)
		kobj->state_add_uevent_sent = 1;
	else if (action == KOBJ_REMOVE)
		kobj->state_remove_uevent_sent = 1;
	return 0;
}

int kobject_uevent(struct kobject *kobj, enum kobject_action action)
{
	return kobject_uevent_env(kobj, action, nullptr);
}

} // namespace kovra
