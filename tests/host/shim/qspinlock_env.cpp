/* Host threads as CPUs for the queued-lock slow paths: each thread takes
 * a CPU number the first time it needs one. */
#include <kovra/spinlock.h>
#include <qspinlock_host.h>
#include <kovra/debug_locks.h>
#include <stdlib.h>

namespace kovra {

struct mcs_spinlock kovra_host_mcs_nodes[HOST_QSPINLOCK_CPUS][MCS_NODES_PER_CPU];
bool kovra_host_hypervisor;
void (*kovra_host_pv_wait)(u8 *ptr, u8 val);
void (*kovra_host_pv_kick)(int cpu);
unsigned int kovra_host_possible_cpus = 1;
/* Lock debugging's switch, without the rest of it. */
int debug_locks_silent;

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
