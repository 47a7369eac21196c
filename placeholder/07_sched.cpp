/* Scheduler and synchronisation primitives: the parts that are not built yet.
 *
 * NUMA balancing: not built yet.  No task is in a NUMA group.
 */
#include <kovra/kernel.h>
#include <kovra/cred.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/printk.h>
#include <asm/ptrace.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/ktime.h>
#include <kovra/start.h>
#include <kovra/cpumask.h>
#include <kovra/notifier.h>
#include <kovra/mutex.h>
#include <kovra/wait.h>
#include <kovra/rcupdate.h>
#include <kovra/rwsem.h>
#include <kovra/spinlock.h>
#include <asm/special_insns.h>
#include <kovra/slab.h>
#include <kovra/wait.h>
#include <kovra/list.h>
#include <kovra/sched.h>
#include <kovra/cpuset.h>
#include <kovra/mempolicy.h>
#include <kovra/mmzone.h>
#include <kovra/jiffies.h>
#include <asm/fixmap.h>
#include <asm/page.h>
#include <asm/pgtable_types.h>
#include <asm/processor.h>
#include <asm/traps.h>
#include <asm/paravirt.h>
#include <kovra/cred.h>
#include <kovra/rtmutex.h>
#include "../kernel/sched/sched.h"

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS



KOVRA_BEGIN_DECLS



KOVRA_END_DECLS

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

/* Automatic NUMA balancing: not built yet; hinting faults are not recorded. */
KOVRA_BEGIN_DECLS

void task_numa_fault(int last_cpupid, int mem_node, int pages, int flags) {}

/* No balancing statistics yet: every referenced page may follow its CPU. */
bool should_numa_migrate_memory(struct task_struct *p, struct page *page, int src_nid,
				int dst_cpu)
{
	return true;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int task_numa_group_id(struct task_struct *p)
{
	return 0;
}



KOVRA_END_DECLS

#include <kovra/sched.h>
KOVRA_BEGIN_DECLS

/* NUMA balancing: not built yet.  Its settings keep their starting values and whatever is written. */
unsigned int sysctl_sched_shares_window = 10000000UL;
unsigned int sysctl_numa_balancing_scan_delay = 1000;
unsigned int sysctl_numa_balancing_scan_period_min = 1000;
unsigned int sysctl_numa_balancing_scan_period_max = 60000;
unsigned int sysctl_numa_balancing_scan_size = 256;

KOVRA_END_DECLS
