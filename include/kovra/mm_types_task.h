/* The memory-management records a task carries in its own record. */
#ifndef KOVRA_MM_TYPES_TASK_H
#define KOVRA_MM_TYPES_TASK_H

#include <kovra/types.h>
#include <kovra/cpumask.h>
#include <kovra/page_frag.h>

/* Resident-page counters of an address space, and their per-task caches. */
enum {
	MM_FILEPAGES,		/* file pages */
	MM_ANONPAGES,		/* anonymous pages */
	MM_SWAPENTS,		/* swap entries of anonymous pages */
	MM_SHMEMPAGES,		/* swap-backed file pages */
	NR_MM_COUNTERS
};

struct task_rss_stat {
	int events;		/* faults since the last fold */
	int count[NR_MM_COUNTERS];
};

/* A reclaiming task's batch of entries cleared without a flush yet. */
struct tlbflush_unmap_batch {
	struct cpumask cpumask;		/* CPUs that may hold stale entries */
	bool flush_required;
	bool writable;			/* a cleared entry was dirty */
};

#define VMACACHE_BITS	2
#define VMACACHE_SIZE	(1U << VMACACHE_BITS)

#endif
