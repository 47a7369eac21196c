/* Processor topology as processors come up and go down: the per-CPU maps
 * of SMT siblings, package members and last-level-cache sharers, and the
 * dense numbering of physical packages as logical ones. */
#include <asm/topology.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/memblock.h>
#include <kovra/mmzone.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

DEFINE_PER_CPU_READ_MOSTLY(cpumask_var_t, cpu_sibling_map);
DEFINE_PER_CPU_READ_MOSTLY(cpumask_var_t, cpu_core_map);
DEFINE_PER_CPU_READ_MOSTLY(cpumask_var_t, cpu_llc_shared_map);

bool x86_has_numa_in_package;
int __max_smt_threads = 1;

unsigned int __max_logical_packages;
EXPORT_SYMBOL(__max_logical_packages);
static unsigned int logical_packages;
static unsigned int max_physical_pkg_id;
static u32 *physical_to_logical_pkg;
static unsigned long *physical_package_map;

/* A CPU level crossing NUMA nodes is not linked: the scheduler's domains
 * must nest inside nodes.  Only the first case of a boot is reported. */
static bool topology_sane(struct cpuinfo_x86 *c, struct cpuinfo_x86 *o, const char *name)
{
	int cpu1 = c->cpu_index, cpu2 = o->cpu_index;

	if (cpu_to_node(cpu1) == cpu_to_node(cpu2))
		return true;
	WARN_ONCE(1, "sched: CPU #%d's %s-sibling CPU #%d is not on the same node! [node: %d != %d]. Ignoring dependency.\n",
		  cpu1, name, cpu2, cpu_to_node(cpu1), cpu_to_node(cpu2));
	return false;
}

static bool match_smt(struct cpuinfo_x86 *c, struct cpuinfo_x86 *o)
{
	if (boot_cpu_has(X86_FEATURE_TOPOEXT)) {
		int cpu1 = c->cpu_index, cpu2 = o->cpu_index;

		if (c->phys_proc_id == o->phys_proc_id &&
		    per_cpu(cpu_llc_id, cpu1) == per_cpu(cpu_llc_id, cpu2)) {
			if (c->cpu_core_id == o->cpu_core_id)
				return topology_sane(c, o, "smt");
			if (c->cu_id == o->cu_id && c->cu_id != 0xff)
				return topology_sane(c, o, "smt");
		}
	} else if (c->phys_proc_id == o->phys_proc_id && c->cpu_core_id == o->cpu_core_id) {
		return topology_sane(c, o, "smt");
	}
	return false;
}

static bool match_llc(struct cpuinfo_x86 *c, struct cpuinfo_x86 *o)
{
	int cpu1 = c->cpu_index, cpu2 = o->cpu_index;

	if (per_cpu(cpu_llc_id, cpu1) != BAD_APICID &&
	    per_cpu(cpu_llc_id, cpu1) == per_cpu(cpu_llc_id, cpu2))
		return topology_sane(c, o, "llc");
	return false;
}

static bool match_die(struct cpuinfo_x86 *c, struct cpuinfo_x86 *o)
{
	return c->phys_proc_id == o->phys_proc_id;
}

static inline void link_mask(struct cpumask *(*mfunc)(int cpu), int c1, int c2)
{
	cpumask_set_cpu(c1, mfunc(c2));
	cpumask_set_cpu(c2, mfunc(c1));
}

static struct cpumask *sibling_of(int cpu) { return topology_sibling_cpumask(cpu); }
static struct cpumask *core_of(int cpu) { return topology_core_cpumask(cpu); }
static struct cpumask *llc_of(int cpu) { return cpu_llc_shared_mask(cpu); }

void set_cpu_sibling_map(int cpu)
{
	bool has_smt = smp_num_siblings > 1;
	bool has_mp = has_smt || boot_cpu_data.x86_max_cores > 1;
	struct cpuinfo_x86 *c = &cpu_data(cpu);
	struct cpuinfo_x86 *o;
	int i, threads;

	cpumask_set_cpu(cpu, &cpu_sibling_setup_mask);

	if (!has_mp) {
		cpumask_set_cpu(cpu, sibling_of(cpu));
		cpumask_set_cpu(cpu, llc_of(cpu));
		cpumask_set_cpu(cpu, core_of(cpu));
		c->booted_cores = 1;
		return;
	}

	for_each_cpu(i, &cpu_sibling_setup_mask) {
		o = &cpu_data(i);
		if (i == cpu || (has_smt && match_smt(c, o)))
			link_mask(sibling_of, cpu, i);
		if (i == cpu || match_llc(c, o))
			link_mask(llc_of, cpu, i);
	}

	/* The core count needs every sibling link of the first pass. */
	for_each_cpu(i, &cpu_sibling_setup_mask) {
		o = &cpu_data(i);
		if (i == cpu || match_die(c, o)) {
			link_mask(core_of, cpu, i);
			if (cpumask_weight(sibling_of(cpu)) == 1) {
				/* The first thread of a new core. */
				if (cpumask_first(sibling_of(i)) == (unsigned int)i)
					c->booted_cores++;
				if (i != cpu)
					cpu_data(i).booted_cores++;
			} else if (i != cpu && !c->booted_cores) {
				c->booted_cores = cpu_data(i).booted_cores;
			}
		}
		if (match_die(c, o) && !topology_same_node(c, o))
			x86_has_numa_in_package = true;
	}

	threads = (int)cpumask_weight(sibling_of(cpu));
	if (threads > __max_smt_threads)
		__max_smt_threads = threads;
}

static void recompute_smt_state(void)
{
	int max_threads = 0, cpu;

	for_each_online_cpu(cpu) {
		int threads = (int)cpumask_weight(sibling_of(cpu));
		if (threads > max_threads)
			max_threads = threads;
	}
	__max_smt_threads = max_threads;
}

void remove_siblinginfo(int cpu)
{
	int sibling;
	struct cpuinfo_x86 *c = &cpu_data(cpu);

	for_each_cpu(sibling, core_of(cpu)) {
		cpumask_clear_cpu(cpu, core_of(sibling));
		/* The last thread of its core goes. */
		if (cpumask_weight(sibling_of(cpu)) == 1)
			cpu_data(sibling).booted_cores--;
	}

	for_each_cpu(sibling, sibling_of(cpu))
		cpumask_clear_cpu(cpu, sibling_of(sibling));
	for_each_cpu(sibling, llc_of(cpu))
		cpumask_clear_cpu(cpu, llc_of(sibling));
	cpumask_clear(llc_of(cpu));
	cpumask_clear(sibling_of(cpu));
	cpumask_clear(core_of(cpu));
	c->phys_proc_id = 0;
	c->cpu_core_id = 0;
	cpumask_clear_cpu(cpu, &cpu_sibling_setup_mask);
	recompute_smt_state();
}

bool topology_same_node(struct cpuinfo_x86 *c, struct cpuinfo_x86 *o)
{
	return cpu_to_node(c->cpu_index) == cpu_to_node(o->cpu_index);
}

int topology_update_package_map(unsigned int pkg, unsigned int cpu)
{
	unsigned int new_;

	if (!physical_to_logical_pkg)
		return 0;
	if (pkg >= max_physical_pkg_id)
		return -EINVAL;

	if (test_and_set_bit(pkg, physical_package_map))
		goto found;

	if (logical_packages >= __max_logical_packages) {
		pr_warn("smpboot: Package %u of CPU %u exceeds BIOS package data %u.\n",
			logical_packages, cpu, __max_logical_packages);
		return -ENOSPC;
	}

	new_ = logical_packages++;
	if (new_ != pkg)
		pr_info("smpboot: CPU %u Converting physical %u to logical package %u\n",
			cpu, pkg, new_);
	physical_to_logical_pkg[pkg] = new_;

found:
	cpu_data(cpu).logical_proc_id = (u16)physical_to_logical_pkg[pkg];
	return 0;
}

int topology_phys_to_logical_pkg(unsigned int phys_pkg)
{
	if (phys_pkg >= max_physical_pkg_id)
		return -1;
	return (int)physical_to_logical_pkg[phys_pkg];
}
EXPORT_SYMBOL(topology_phys_to_logical_pkg);

static void __init smp_init_package_map(struct cpuinfo_x86 *c, unsigned int cpu)
{
	unsigned int ncpus;
	size_t size;

	ncpus = boot_cpu_data.x86_max_cores;
	if (!ncpus) {
		pr_warn("smpboot: x86_max_cores == zero !?!?\n");
		ncpus = 1;
	}

	__max_logical_packages = DIV_ROUND_UP(num_possible_cpus(), ncpus);
	logical_packages = 0;
	max_physical_pkg_id = DIV_ROUND_UP(32768, ncpus);

	size = max_physical_pkg_id * sizeof(unsigned int);
	physical_to_logical_pkg = (u32 *)kmalloc(size, GFP_KERNEL);
	size = BITS_TO_LONGS(max_physical_pkg_id) * sizeof(unsigned long);
	physical_package_map = (unsigned long *)kzalloc(size, GFP_KERNEL);
	/* Start-up allocations this small cannot fail; if one did, the map
	 * is simply never built and every package is accepted as it is. */
	if (!physical_to_logical_pkg || !physical_package_map) {
		kfree(physical_to_logical_pkg);
		kfree(physical_package_map);
		physical_to_logical_pkg = nullptr;
		physical_package_map = nullptr;
		pr_err("smpboot: no memory for the logical package map\n");
		return;
	}
	memset(physical_to_logical_pkg, 0xff, max_physical_pkg_id * sizeof(unsigned int));

	pr_info("smpboot: Max logical packages: %u\n", __max_logical_packages);

	topology_update_package_map(c->phys_proc_id, cpu);
}

void __init smp_store_boot_cpu_info(void)
{
	int id = 0;
	struct cpuinfo_x86 *c = &cpu_data(id);

	*c = boot_cpu_data;
	c->cpu_index = (u16)id;
	smp_init_package_map(c, (unsigned int)id);
}

KOVRA_END_DECLS
