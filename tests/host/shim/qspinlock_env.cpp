/* Host threads as CPUs for the queued-lock slow paths: each thread takes
 * a CPU number the first time it needs one. */
#include <kovra/spinlock.h>
#include <qspinlock_host.h>
#include <stdlib.h>

namespace kovra {

struct mcs_spinlock kovra_host_mcs_nodes[HOST_QSPINLOCK_CPUS][MCS_NODES_PER_CPU];
bool kovra_host_hypervisor;

static int host_next_cpu;
static thread_local int host_cpu = -1;

int kovra_host_qspinlock_cpu(void)
{
	if (host_cpu < 0) {
		host_cpu = __atomic_fetch_add(&host_next_cpu, 1, __ATOMIC_SEQ_CST);
		if (host_cpu >= HOST_QSPINLOCK_CPUS)
			abort();
	}
	return host_cpu;
}

} // namespace kovra
