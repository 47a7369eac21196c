/* Host threads as CPUs for the optimistic spin queue (osq_host.h). */
#include <osq_host.h>
#include <stdlib.h>

namespace kovra {

struct optimistic_spin_node kovra_host_osq_nodes[HOST_OSQ_CPUS];
bool kovra_host_osq_resched[HOST_OSQ_CPUS];

static int host_next_cpu;
static thread_local int host_cpu = -1;

int kovra_host_osq_cpu(void)
{
	if (host_cpu < 0) {
		host_cpu = __atomic_fetch_add(&host_next_cpu, 1, __ATOMIC_SEQ_CST);
		if (host_cpu >= HOST_OSQ_CPUS)
			abort();
	}
	return host_cpu;
}

} // namespace kovra
