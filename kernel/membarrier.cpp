/* membarrier: a memory barrier on every CPU that runs a thread.  A grace
 * period of the scheduler's RCU flavour passes only once every CPU went
 * through a context switch or idle, each a full barrier. */
#include <kovra/syscalls.h>
#include <kovra/rcupdate.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <uapi/kovra/membarrier.h>

KOVRA_BEGIN_DECLS

#define MEMBARRIER_CMD_BITMASK (MEMBARRIER_CMD_SHARED)

long sys_membarrier(int cmd, int flags)
{
	if (flags)
		return -EINVAL;
	switch (cmd) {
	case MEMBARRIER_CMD_QUERY:
		return MEMBARRIER_CMD_BITMASK;
	case MEMBARRIER_CMD_SHARED:
		if (num_online_cpus() > 1)
			synchronize_sched();
		return 0;
	default:
		return -EINVAL;
	}
}

KOVRA_END_DECLS
