/* CPU hot-plug: not built yet.  No CPU comes or goes, so holding them
 * online is only counted. */
#include <kovra/irqflags.h>
#include <kovra/kernel.h>
#include <kovra/cpu.h>
#include <kovra/cpuhotplug.h>
#include <kovra/cpumask.h>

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
