/* CPU hot-plug: not built yet.  No CPU comes or goes, so holding them
 * online is only counted. */
#include <kovra/kernel.h>
#include <kovra/cpu.h>

KOVRA_BEGIN_DECLS

static int cpu_hotplug_readers;

void get_online_cpus(void)
{
	__atomic_fetch_add(&cpu_hotplug_readers, 1, __ATOMIC_ACQUIRE);
}

void put_online_cpus(void)
{
	__atomic_fetch_sub(&cpu_hotplug_readers, 1, __ATOMIC_RELEASE);
}

/* No CPU comes or goes, so the maps need no lock and no notifier is
 * ever called. */
void cpu_maps_update_begin(void) {}
void cpu_maps_update_done(void) {}

int __register_cpu_notifier(struct notifier_block *nb)
{
	return 0;
}

KOVRA_END_DECLS
