/* Host stand-ins for overcommit accounting: a per-CPU counter that folds
 * every change at once, memory figures the test sets, and the memory
 * notifier chain that records its one member. */
#include <mmap_env.h>
#include <kovra/errno.h>
#include <kovra/hugetlb.h>
#include <kovra/memory.h>
#include <kovra/mm_util.h>
#include <kovra/percpu_counter.h>
#include <kovra/swap.h>
#include <kovra/sysctl.h>
#include <kovra/vmstat.h>
#include <kovra/watermark.h>
#include <mmap_env.h>

namespace kovra {

int __percpu_counter_init(struct percpu_counter *fbc, s64 amount, gfp_t gfp, void *key)
{
	fbc->count = amount;
	return 0;
}

void __percpu_counter_add(struct percpu_counter *fbc, s64 amount, s32 batch)
{
	fbc->count += amount;
}

unsigned long global_page_state(enum zone_stat_item item)
{
	switch (item) {
	case NR_FREE_PAGES:
		return mmap_host.free_pages;
	case NR_SLAB_RECLAIMABLE:
		return mmap_host.slab_reclaimable;
	default:
		return 0;
	}
}

unsigned long global_node_page_state(enum node_stat_item item)
{
	switch (item) {
	case NR_FILE_PAGES:
		return mmap_host.file_pages;
	case NR_SHMEM:
		return mmap_host.shmem_pages;
	default:
		return 0;
	}
}

unsigned long hugetlb_total_pages(void)
{
	return mmap_host.hugetlb_pages;
}

unsigned long totalram_pages;
unsigned long totalreserve_pages;
long total_swap_pages;
atomic_long_t nr_swap_pages;
s32 vm_committed_as_batch = 32;

int register_memory_notifier(struct notifier_block *nb)
{
	mmap_host.memory_notifier = nb;
	return 0;
}

int proc_dointvec(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		  loff_t *ppos)
{
	if (write)
		*(int *)table->data = (int)*lenp;
	return 0;
}

int proc_doulongvec_minmax(struct ctl_table *table, int write, void __user *buffer,
			   size_t *lenp, loff_t *ppos)
{
	if (write)
		*(unsigned long *)table->data = *lenp;
	return 0;
}

} // namespace kovra
