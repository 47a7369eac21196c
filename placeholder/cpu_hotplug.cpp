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

KOVRA_END_DECLS
