/* CPU masks and hotplug: not built yet.  Only the boot CPU exists, and it
 * is online. */
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

bool cpu_online(unsigned int cpu)
{
	return true;
}

unsigned int num_possible_cpus(void)
{
	return 1;
}

KOVRA_END_DECLS
