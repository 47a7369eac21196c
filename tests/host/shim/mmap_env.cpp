/* Host stand-ins for the address-space tests: a current task with an
 * address space, its limits, the random source, the per-thread area cache
 * (never hits), and the neighbours the layout code names. */
#include <mmap_env.h>
#include <string.h>
#include <kovra/mm.h>
#include <kovra/random.h>
#include <kovra/resource.h>
#include <kovra/sched.h>

namespace kovra {

struct mmap_host_state mmap_host;
static struct task_struct host_task;
static struct mm_struct host_mm;

void mmap_host_reset(void)
{
	memset(&host_task, 0, sizeof(host_task));
	memset(&host_mm, 0, sizeof(host_mm));
	host_mm.mm_rb = RB_ROOT;
	host_task.mm = host_task.active_mm = &host_mm;
	mmap_host.task = &host_task;
	for (int i = 0; i < RLIM_NLIMITS; i++)
		mmap_host.rlim_cur[i] = mmap_host.rlim_max[i] = RLIM_INFINITY;
	mmap_host.random = 0;
}

struct task_struct *get_current(void)
{
	if (!mmap_host.task)
		mmap_host_reset();
	return mmap_host.task;
}

unsigned long rlimit(unsigned int limit)
{
	return mmap_host.rlim_cur[limit];
}

unsigned long rlimit_max(unsigned int limit)
{
	return mmap_host.rlim_max[limit];
}

unsigned long get_random_long(void)
{
	return mmap_host.random;
}

struct vm_area_struct *vmacache_find(struct mm_struct *mm, unsigned long addr)
{
	return nullptr;
}

void vmacache_update(unsigned long addr, struct vm_area_struct *newvma) {}

void vmacache_flush_all(struct mm_struct *mm) {}

int sysctl_legacy_va_layout;

/* The choosers are only installed, never called, by the layout code. */
unsigned long arch_get_unmapped_area(struct file *filp, unsigned long addr, unsigned long len,
				     unsigned long pgoff, unsigned long flags)
{
	return addr;
}

unsigned long arch_get_unmapped_area_topdown(struct file *filp, unsigned long addr,
					     unsigned long len, unsigned long pgoff,
					     unsigned long flags)
{
	return addr;
}

} // namespace kovra
