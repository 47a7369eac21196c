/* Self-tests of the topology maps on the running image: the boot CPU
 * linked alone, and three not-yet-started CPUs given the records of one
 * package with a two-thread core and a one-thread core, linked and
 * unlinked again; the logical package map's limits. */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/kselftest.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/topology.h>

KOVRA_BEGIN_DECLS

KSELFTEST(topology_boot_cpu)
{
	KT_EXPECT(cpumask_test_cpu(0, topology_sibling_cpumask(0)));
	KT_EXPECT(cpumask_test_cpu(0, topology_core_cpumask(0)));
	KT_EXPECT(cpumask_test_cpu(0, cpu_llc_shared_mask(0)));
	KT_EXPECT(cpumask_test_cpu(0, &cpu_sibling_setup_mask));
	KT_EXPECT(cpu_data(0).booted_cores >= 1);
	KT_EXPECT_EQ(topology_phys_to_logical_pkg(cpu_data(0).phys_proc_id), cpu_data(0).logical_proc_id);
	KT_EXPECT_EQ(topology_update_package_map(40000, 0), -EINVAL);
	KT_EXPECT_EQ(topology_phys_to_logical_pkg(40000), -1);
}

/* Every present CPU but the first offers the online control; CPU 0 only
 * with "cpu0_hotplug", which the test boots do not give. */
KSELFTEST(topology_cpu_devices)
{
	int cpu;

	KT_EXPECT_EQ(cpu0_hotpluggable, 0);
	for_each_present_cpu(cpu)
		KT_EXPECT_EQ(per_cpu(cpu_devices, cpu).cpu.hotpluggable, cpu != 0);
}

KSELFTEST(topology_smt_link_unlink)
{
	if (nr_cpu_ids < 4 || cpu_online(1) || cpu_online(2) || cpu_online(3)) {
		KT_SKIP("needs CPUs 1-3 possible and not started");
		return;
	}
	static struct cpuinfo_x86 saved[4];
	u16 saved_llc[4];
	unsigned int saved_siblings = smp_num_siblings;
	u16 saved_cores = boot_cpu_data.x86_max_cores;
	int saved_smt = __max_smt_threads;

	for (int i = 1; i < 4; i++) {
		saved[i] = cpu_data(i);
		saved_llc[i] = per_cpu(cpu_llc_id, i);
		cpumask_clear(topology_sibling_cpumask(i));
		cpumask_clear(topology_core_cpumask(i));
		cpumask_clear(cpu_llc_shared_mask(i));
		/* Package 0x55, not the boot CPU's; CPUs 1 and 2 share core 0. */
		cpu_data(i).cpu_index = (u16)i;
		cpu_data(i).phys_proc_id = 0x55;
		cpu_data(i).cpu_core_id = i == 3 ? 1 : 0;
		cpu_data(i).cu_id = 0xff;
		cpu_data(i).booted_cores = 0;
		per_cpu(cpu_llc_id, i) = 0x77;
	}
	smp_num_siblings = 2;
	boot_cpu_data.x86_max_cores = 2;

	for (int i = 1; i < 4; i++)
		set_cpu_sibling_map(i);

	KT_EXPECT_EQ(cpumask_weight(topology_sibling_cpumask(1)), 2u);
	KT_EXPECT(cpumask_test_cpu(2, topology_sibling_cpumask(1)));
	KT_EXPECT_EQ(cpumask_weight(topology_sibling_cpumask(3)), 1u);
	KT_EXPECT_EQ(cpumask_weight(topology_core_cpumask(2)), 3u);
	KT_EXPECT(!cpumask_test_cpu(0, topology_core_cpumask(1)));
	KT_EXPECT_EQ(cpumask_weight(cpu_llc_shared_mask(3)), 3u);
	for (int i = 1; i < 4; i++)
		KT_EXPECT_EQ(cpu_data(i).booted_cores, 2);
	KT_EXPECT(__max_smt_threads >= 2);

	/* One thread of the two-thread core goes: its sibling stays alone,
	 * the core stays booted. */
	remove_siblinginfo(2);
	KT_EXPECT_EQ(cpumask_weight(topology_sibling_cpumask(1)), 1u);
	KT_EXPECT_EQ(cpumask_weight(topology_core_cpumask(1)), 2u);
	KT_EXPECT_EQ(cpu_data(1).booted_cores, 2);
	KT_EXPECT(!cpumask_test_cpu(2, &cpu_sibling_setup_mask));
	KT_EXPECT(cpumask_empty(topology_sibling_cpumask(2)));
	/* The last thread of core 1 goes: one core fewer. */
	remove_siblinginfo(3);
	KT_EXPECT_EQ(cpu_data(1).booted_cores, 1);
	remove_siblinginfo(1);
	KT_EXPECT(!cpumask_test_cpu(1, topology_core_cpumask(0)));

	for (int i = 1; i < 4; i++) {
		cpu_data(i) = saved[i];
		per_cpu(cpu_llc_id, i) = saved_llc[i];
	}
	smp_num_siblings = saved_siblings;
	boot_cpu_data.x86_max_cores = saved_cores;
	__max_smt_threads = saved_smt;
}

KOVRA_END_DECLS
