/* Kernel threads, CPU hotplug and system sleep: the parts of this
 * subsystem that are not built yet.
 *
 * System sleep: not built yet; the power-management notifier chain is never
 * called.
 *
 * Hibernation's memory lists: not built yet. Page-frame ranges that must not
 * be saved and ACPI non-volatile storage that must be saved are kept in fixed
 * tables until the snapshot code exists to use them.
 */
#include <kovra/irqflags.h>
#include <kovra/kernel.h>
#include <kovra/cpu.h>
#include <kovra/cpuhotplug.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/bug.h>
#include <kovra/ktime.h>
#include <kovra/start.h>
#include <kovra/notifier.h>
#include <kovra/kthread.h>
#include <kovra/err.h>
#include <kovra/printk.h>
#include <kovra/smpboot.h>
#include <kovra/mutex.h>
#include <kovra/printk.h>
#include <kovra/suspend.h>
#include <asm/page.h>
#include <kovra/workqueue.h>




#define NOSAVE_STANDIN_RANGES 64
KOVRA_BEGIN_DECLS

struct pfn_range_standin {
	unsigned long start_pfn;
	unsigned long end_pfn;
};

struct nvs_region_standin {
	u64 start;
	u64 size;
};

static struct pfn_range_standin nosave_ranges[NOSAVE_STANDIN_RANGES];

static unsigned int nosave_count;

void __register_nosave_region(unsigned long start_pfn, unsigned long end_pfn, int use_kmalloc)
{
	if (start_pfn >= end_pfn)
		return;

	/* A range that continues the last one extends it. */
	if (nosave_count && nosave_ranges[nosave_count - 1].end_pfn == start_pfn) {
		nosave_ranges[nosave_count - 1].end_pfn = end_pfn;
	} else if (nosave_count < NOSAVE_STANDIN_RANGES) {
		nosave_ranges[nosave_count].start_pfn = start_pfn;
		nosave_ranges[nosave_count].end_pfn = end_pfn;
		nosave_count++;
	}
	printk(KERN_INFO "PM: Registered nosave memory: [mem %#010llx-%#010llx]\n",
	       (unsigned long long)start_pfn << PAGE_SHIFT,
	       ((unsigned long long)end_pfn << PAGE_SHIFT) - 1);
}

/* System sleep's lock, and hibernation's free-page marks: no image is
 * ever made, so no page is forbidden and the marks are dropped. */
DEFINE_MUTEX(pm_mutex);

bool swsusp_page_is_forbidden(struct page *page)
{
	return false;
}

void swsusp_set_page_free(struct page *page) {}

void swsusp_unset_page_free(struct page *page) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* The system never suspends or hibernates yet, so the chain is never
 * called. */
int register_pm_notifier(struct notifier_block *nb)
{
	return 0;
}

/* Nothing ever waits in suspend-to-idle, so there is nothing to end. */
void freeze_wake(void) {}

/* Without system sleep no resume ever came through the firmware. */
bool pm_resume_via_firmware(void)
{
	return false;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* Hibernation: not built yet.  There is no image to write. */
int hibernate(void) { return -ENOSYS; }

KOVRA_END_DECLS

#include <kovra/workqueue.h>
#include <kovra/init.h>

KOVRA_BEGIN_DECLS

/* System sleep's switches: no /sys/power files set them yet. */
int pm_async_enabled = 1;
bool pm_print_times_enabled;

/* Runtime-PM requests run here; sleep holds them back once it freezes
 * tasks. */
struct workqueue_struct *pm_wq;

static int __init pm_start_workqueue(void)
{
	pm_wq = alloc_workqueue("pm", WQ_FREEZABLE, 0);
	return pm_wq ? 0 : -ENOMEM;
}
core_initcall(pm_start_workqueue);

KOVRA_END_DECLS
