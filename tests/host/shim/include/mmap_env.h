/* The task, address space, limits and memory figures that the host
 * stand-ins of the address-space tests hand to the code under test. */
#ifndef MMAP_ENV_H
#define MMAP_ENV_H

#include <string>
#include <kovra/types.h>
#include <uapi/kovra/resource.h>

struct task_struct;
struct mm_struct;
struct notifier_block;

namespace kovra {
struct mmap_host_state {
	struct task_struct *task;	/* what current is */
	unsigned long rlim_cur[RLIM_NLIMITS];
	unsigned long rlim_max[RLIM_NLIMITS];
	unsigned long random;		/* what get_random_long answers */
	/* Figures the overcommit heuristic reads. */
	unsigned long free_pages, file_pages, shmem_pages, slab_reclaimable;
	unsigned long hugetlb_pages;
	struct notifier_block *memory_notifier;
};
extern struct mmap_host_state mmap_host;
extern std::string host_log;
/* Back to a fresh task with an empty address space and unlimited limits. */
void mmap_host_reset(void);
} // namespace kovra

#endif
