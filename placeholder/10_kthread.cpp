/* CPU hotplug, per-CPU hotplug threads and system sleep: the parts of
 * this subsystem that are not built yet.
 *
 * CPU hot-plug: not built yet. No CPU comes or goes, so holding them online
 * is only counted.
 *
 * Per-CPU hot-plug threads: not built yet.  A per-CPU thread description is
 * accepted, but its thread pointers stay null and its owner does the work
 * inline (softirqs raised from task context wait for the next interrupt
 * exit or bottom-half enable).  Secondary CPUs cannot be brought up yet: no
 * idle task or hot-plug thread is created for them, and bringing one up
 * fails as a CPU that never answers does.
 *
 * System sleep: not built yet; the power-management notifier chain is never
 * called.
 *
 * Hibernation's memory lists: not built yet. Page-frame ranges that must not
 * be saved and ACPI non-volatile storage that must be saved are kept in fixed
 * tables until the snapshot code exists to use them.
 */
#include <kovra/stop_machine.h>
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

KOVRA_BEGIN_DECLS


static int cpu_hotplug_readers;

void get_online_cpus(void)
{
	__atomic_fetch_add(&cpu_hotplug_readers, 1, __ATOMIC_ACQUIRE);
}

void put_online_cpus(void)
{
	__atomic_fetch_sub(&cpu_hotplug_readers, 1, __ATOMIC_RELEASE);
}

/* No CPU comes or goes, so the maps need no lock and no notifier is
 * ever called. */
void cpu_maps_update_begin(void) {}

void cpu_maps_update_done(void) {}

int __register_cpu_notifier(struct notifier_block *nb)
{
	return 0;
}

/* A state's start-up runs now on every CPU already online, as the
 * hot-plug core would; since no CPU comes or goes later, nothing else ever
 * calls either callback.  Dynamic states get numbers from the first one
 * up. */
int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
			int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
			bool multi_instance)
{
	static int next_dyn = CPUHP_AP_ONLINE_DYN;
	unsigned int cpu;

	if (invoke && startup) {
		for_each_online_cpu(cpu) {
			int ret = startup(cpu);
			if (ret)
				return ret;
		}
	}
	if (state == CPUHP_AP_ONLINE_DYN)
		return next_dyn++;
	return 0;
}

/* No state keeps its callbacks here, so there is nothing to remove. */
void __cpuhp_remove_state(enum cpuhp_state state, bool invoke) {}

/* Only this CPU runs: stopping the others is running fn here with
 * interrupts off. */
int stop_machine(int (*fn)(void *), void *data, const struct cpumask *cpus)
{
	unsigned long flags;
	int ret;

	local_irq_save(flags);
	ret = fn(data);
	local_irq_restore(flags);
	return ret;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* Only the boot processor exists until secondary processors are brought
 * up; it is possible, present, online and active from the start. */
struct cpumask __cpu_possible_mask;

struct cpumask __cpu_online_mask;

struct cpumask __cpu_present_mask;

struct cpumask __cpu_active_mask;

void boot_cpu_init(void)
{
	int cpu = smp_processor_id();

	cpumask_set_cpu(cpu, &__cpu_possible_mask);
	cpumask_set_cpu(cpu, &__cpu_present_mask);
	cpumask_set_cpu(cpu, &__cpu_online_mask);
	cpumask_set_cpu(cpu, &__cpu_active_mask);
	cpumask_set_cpu(cpu, node_to_cpumask_map[0]);
}

/* No processor comes or goes yet, so no notifier is ever called. */
int register_cpu_notifier(struct notifier_block *nb) { return 0; }

void boot_cpu_state_init(void) {}

void idle_threads_init(void) {}

void cpuhp_threads_init(void) {}

int cpu_up(unsigned int cpu)
{
	return -EIO;
}

void smp_announce(void)
{
	pr_info("Brought up %d CPUs\n", num_online_cpus());
}

int smpboot_register_percpu_thread_cpumask(struct smp_hotplug_thread *plug_thread,
					   const struct cpumask *cpumask)
{
	return 0;
}

KOVRA_END_DECLS


#define NOSAVE_STANDIN_RANGES 64

#define NVS_STANDIN_REGIONS 32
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

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* No stopper threads: the only CPU is the caller's, so the function runs
 * here. */
int stop_one_cpu(unsigned int cpu, int (*fn)(void *), void *arg)
{
	return fn(arg);
}

/* No CPU comes or goes yet. */
void cpuhp_online_idle(int state) {}
void cpuhp_report_idle_dead(void) {}

KOVRA_END_DECLS
