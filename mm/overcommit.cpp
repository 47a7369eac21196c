/*
 * Overcommit accounting.  Private writable memory is charged to one
 * system-wide count of committed pages when it is mapped, not when it is
 * touched, so that a mapping can be refused instead of running out of
 * memory later.  Three modes decide: a heuristic over what could still
 * be freed, always, or never beyond a fixed limit.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/hugetlb.h>
#include <kovra/init.h>
#include <kovra/memory.h>
#include <kovra/mm.h>
#include <kovra/mm_util.h>
#include <kovra/notifier.h>
#include <kovra/percpu_counter.h>
#include <kovra/printk.h>
#include <kovra/swap.h>
#include <kovra/sysctl.h>
#include <kovra/vmstat.h>
#include <kovra/watermark.h>

#undef pr_fmt
#define pr_fmt(fmt) "mmap: " fmt

KOVRA_BEGIN_DECLS

int sysctl_overcommit_memory = OVERCOMMIT_GUESS;
int sysctl_overcommit_ratio = 50;
unsigned long sysctl_overcommit_kbytes;
/* The values until start-up computes them from free memory. */
unsigned long sysctl_user_reserve_kbytes = 1UL << 17;
unsigned long sysctl_admin_reserve_kbytes = 1UL << 13;

static struct percpu_counter vm_committed_as;

void vm_acct_memory(long pages)
{
	__percpu_counter_add(&vm_committed_as, pages, vm_committed_as_batch);
}

unsigned long vm_memory_committed(void)
{
	return (unsigned long)percpu_counter_read_positive(&vm_committed_as);
}

unsigned long vm_commit_limit(void)
{
	unsigned long allowed;

	if (sysctl_overcommit_kbytes)
		allowed = sysctl_overcommit_kbytes >> (PAGE_SHIFT - 10);
	else
		allowed = (totalram_pages - hugetlb_total_pages()) *
			  (unsigned long)sysctl_overcommit_ratio / 100;
	return allowed + (unsigned long)total_swap_pages;
}

int __vm_enough_memory(struct mm_struct *mm, long pages, int cap_sys_admin)
{
	long free, allowed, reserve;

	vm_acct_memory(pages);

	if (sysctl_overcommit_memory == OVERCOMMIT_ALWAYS)
		return 0;

	if (sysctl_overcommit_memory == OVERCOMMIT_GUESS) {
		/* What could be had back without killing anything. */
		free = (long)global_page_state(NR_FREE_PAGES);
		free += (long)global_node_page_state(NR_FILE_PAGES);
		free -= (long)global_node_page_state(NR_SHMEM);
		free += nr_swap_pages.read_relaxed();
		free += (long)global_page_state(NR_SLAB_RECLAIMABLE);

		if (free <= (long)totalreserve_pages)
			goto error;
		free -= (long)totalreserve_pages;
		if (!cap_sys_admin)
			free -= (long)(sysctl_admin_reserve_kbytes >> (PAGE_SHIFT - 10));
		if (free > pages)
			return 0;
		goto error;
	}

	allowed = (long)vm_commit_limit();
	if (!cap_sys_admin)
		allowed -= (long)(sysctl_admin_reserve_kbytes >> (PAGE_SHIFT - 10));
	/* A large process leaves a little for the user to recover with. */
	if (mm) {
		reserve = (long)(sysctl_user_reserve_kbytes >> (PAGE_SHIFT - 10));
		allowed -= min((long)(mm->total_vm / 32), reserve);
	}
	if (percpu_counter_read_positive(&vm_committed_as) < allowed)
		return 0;
error:
	vm_unacct_memory(pages);
	return -ENOMEM;
}

int overcommit_ratio_handler(struct ctl_table *table, int write, void __user *buffer,
			     size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec(table, write, buffer, lenp, ppos);

	if (ret == 0 && write)
		sysctl_overcommit_kbytes = 0;
	return ret;
}

int overcommit_kbytes_handler(struct ctl_table *table, int write, void __user *buffer,
			      size_t *lenp, loff_t *ppos)
{
	int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);

	if (ret == 0 && write)
		sysctl_overcommit_ratio = 0;
	return ret;
}

void mmap_init(void)
{
	int ret = percpu_counter_init(&vm_committed_as, 0, GFP_KERNEL);

	BUG_ON(ret);
}

/* ------------------------------------------------------- reserves */

static unsigned long free_kbytes(void)
{
	return global_page_state(NR_FREE_PAGES) << (PAGE_SHIFT - 10);
}

int init_user_reserve(void)
{
	sysctl_user_reserve_kbytes = min(free_kbytes() / 32, 1UL << 17);
	return 0;
}
subsys_initcall(init_user_reserve);

int init_admin_reserve(void)
{
	sysctl_admin_reserve_kbytes = min(free_kbytes() / 32, 1UL << 13);
	return 0;
}
subsys_initcall(init_admin_reserve);

/* Reserves that the administrator set (0, or at or above the cap) stay. */
int reserve_mem_notifier(struct notifier_block *nb, unsigned long action, void *data)
{
	unsigned long tmp, free_kb;

	switch (action) {
	case MEM_ONLINE:
		tmp = sysctl_user_reserve_kbytes;
		if (0 < tmp && tmp < (1UL << 17))
			init_user_reserve();
		tmp = sysctl_admin_reserve_kbytes;
		if (0 < tmp && tmp < (1UL << 13))
			init_admin_reserve();
		break;
	case MEM_OFFLINE:
		free_kb = free_kbytes();
		if (sysctl_user_reserve_kbytes > free_kb) {
			init_user_reserve();
			pr_info("vm.user_reserve_kbytes reset to %lu\n", sysctl_user_reserve_kbytes);
		}
		if (sysctl_admin_reserve_kbytes > free_kb) {
			init_admin_reserve();
			pr_info("vm.admin_reserve_kbytes reset to %lu\n", sysctl_admin_reserve_kbytes);
		}
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

static struct notifier_block reserve_mem_nb = {
	.notifier_call = reserve_mem_notifier,
};

int __init init_reserve_notifier(void)
{
	if (register_memory_notifier(&reserve_mem_nb))
		pr_err("Failed registering memory add/remove notifier for admin reserve\n");
	return 0;
}
subsys_initcall(init_reserve_notifier);

KOVRA_END_DECLS
