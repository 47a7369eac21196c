/* Memory hot-add and hot-remove: not built yet.  No memory goes online or
 * offline, so holding memory online is only counted and a notifier on the
 * memory chain is never called. */
#include <kovra/kernel.h>
#include <kovra/memory.h>
#include <kovra/memory_hotplug.h>

KOVRA_BEGIN_DECLS

static int mem_hotplug_readers;

void get_online_mems(void)
{
	__atomic_fetch_add(&mem_hotplug_readers, 1, __ATOMIC_ACQUIRE);
}

void put_online_mems(void)
{
	__atomic_fetch_sub(&mem_hotplug_readers, 1, __ATOMIC_RELEASE);
}

int register_memory_notifier(struct notifier_block *nb)
{
	return 0;
}

void unregister_memory_notifier(struct notifier_block *nb) {}

KOVRA_END_DECLS
