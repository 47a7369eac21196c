/* The queue node of a queued spinlock's waiters. */
#ifndef KERNEL_LOCKING_MCS_SPINLOCK_H
#define KERNEL_LOCKING_MCS_SPINLOCK_H

#include <kovra/types.h>

struct mcs_spinlock {
	struct mcs_spinlock *next;
	int locked;	/* set to 1 by the predecessor: this node heads the queue */
	int count;	/* entry 0 only: this CPU's nodes in use */
};

/* Four nesting contexts per CPU (task, softirq, hardirq, NMI); entries
 * 4-7 carry the paravirtual state of entries 0-3. */
#define MAX_NODES 4
#define MCS_NODES_PER_CPU 8

static_assert(MAX_NODES * sizeof(struct mcs_spinlock) == 64);

#endif
