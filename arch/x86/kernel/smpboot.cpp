/* Secondary processors: which ones may ever run, starting each through
 * INIT/STARTUP (or an NMI for CPU 0) and the real-mode trampoline, their
 * own set-up up to the idle loop, taking them down again and parking the
 * dead ones.  Also the processor topology as processors come up and go
 * down: the per-CPU maps of SMT siblings, package members and
 * last-level-cache sharers, and the dense numbering of physical packages
 * as logical ones. */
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
#include <asm/cpu.h>
#include <asm/ptrace.h>
#include <kovra/preempt.h>
#include <kovra/mm_types.h>
#include <asm/acpi.h>
#include <asm/delay.h>
#include <asm/desc.h>
#include <asm/hw_irq.h>
#include <asm/idle.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <asm/irq.h>
#include <asm/mc146818rtc.h>
#include <asm/misc.h>
#include <asm/mpspec.h>
#include <asm/msr.h>
#include <asm/mtrr.h>
#include <asm/nmi.h>
#include <asm/numa.h>
#include <asm/realmode.h>
#include <kovra/cpuidle.h>
#include <asm/setup.h>
#include <asm/smp.h>
#include <asm/special_insns.h>
#include <asm/stackprotector.h>
#include <asm/tlbflush.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include <kovra/cpu.h>
#include <kovra/cpuhotplug.h>
#include <kovra/delay.h>
#include <asm/x86_init_defaults.h>
#include <kovra/irqflags.h>
#include <kovra/jiffies.h>
#include <kovra/nmi.h>
#include <kovra/cmdline.h>
#include <kovra/random.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/smpboot.h>
#include <kovra/spinlock.h>
#include <kovra/start.h>

KOVRA_BEGIN_DECLS

/* Each processor's identification record: the boot processor's copy is
 * made while the processors are prepared, each other one's as it starts. */
DEFINE_PER_CPU_READ_MOSTLY(struct cpuinfo_x86, cpu_info);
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

/* ================================================================
 * Bringing secondary processors up and taking them down
 * ================================================================ */

/* Unset until the user or native_smp_prepare_cpus chooses it. */
unsigned int init_udelay = UINT_MAX;
static int setup_possible_cpus = -1;
int total_cpus;
int enable_start_cpu0;
static int cpu0_logical_apicid;

static int __init cpu_init_udelay(char *str)
{
	int v = 0;

	get_option(&str, &v);
	init_udelay = (unsigned int)v;
	return 0;
}
early_param("cpu_init_udelay", cpu_init_udelay);

static int __init _setup_possible_cpus(char *str)
{
	get_option(&str, &setup_possible_cpus);
	return 0;
}
early_param("possible_cpus", _setup_possible_cpus);

/* Modern processors need no pause between INIT and STARTUP. */
static void __init smp_quirk_init_udelay(void)
{
	if (init_udelay != UINT_MAX)
		return;
	if ((boot_cpu_data.x86_vendor == X86_VENDOR_INTEL && boot_cpu_data.x86 == 6) ||
	    (boot_cpu_data.x86_vendor == X86_VENDOR_AMD && boot_cpu_data.x86 >= 0xF)) {
		init_udelay = 0;
		return;
	}
	init_udelay = 10000;
}

void __init prefill_possible_map(void)
{
	int i, possible;

	if (!num_processors && boot_cpu_has(X86_FEATURE_APIC)) {
		pr_warn("smpboot: Boot CPU (id %d) not listed by BIOS\n", hard_smp_processor_id());
		if (apic->cpu_present_to_apicid(0) == BAD_APICID &&
		    apic->apic_id_valid((int)boot_cpu_physical_apicid))
			generic_processor_info((int)boot_cpu_physical_apicid, boot_cpu_apic_version);
	}
	if (!num_processors)
		num_processors = 1;

	if (setup_possible_cpus == -1) {
		possible = (int)num_processors;
		if (setup_max_cpus)
			possible += (int)disabled_cpus;
	} else {
		possible = setup_possible_cpus;
	}
	total_cpus = max_t(int, possible, (int)(num_processors + disabled_cpus));

	if (possible > nr_cpu_ids) {
		pr_warn("smpboot: %d Processors exceeds NR_CPUS limit of %d\n", possible,
			nr_cpu_ids);
		possible = nr_cpu_ids;
	}
	if (!setup_max_cpus && possible > 1) {
		pr_warn("smpboot: %d Processors exceeds max_cpus limit of %u\n", possible, 0u);
		possible = 1;
	}

	pr_info("smpboot: Allowing %d CPUs, %d hotplug CPUs\n", possible,
		max_t(int, possible - (int)num_processors, 0));

	reset_cpu_possible_mask();
	for (i = 0; i < possible; i++)
		set_cpu_possible((unsigned int)i, true);
	nr_cpu_ids = possible;
}

static void __init disable_smp(void)
{
	pr_info("smpboot: SMP disabled\n");
	disable_ioapic_support();
	init_cpu_present(cpumask_of(0));
	init_cpu_possible(cpumask_of(0));
	if (smp_found_config)
		physid_set_mask_of_physid((int)boot_cpu_physical_apicid, &phys_cpu_present_map);
	else
		physid_set_mask_of_physid(0, &phys_cpu_present_map);
	cpumask_set_cpu(0, topology_sibling_cpumask(0));
	cpumask_set_cpu(0, topology_core_cpumask(0));
}

void __init native_smp_prepare_boot_cpu(void)
{
	int me = smp_processor_id();

	switch_to_new_gdt(me);
	cpumask_set_cpu((unsigned int)me, &cpu_callout_mask);
	cpu_set_state_online(me);
}

void __init native_smp_prepare_cpus(unsigned int max_cpus)
{
	unsigned int i;

	for_each_possible_cpu(i)
		cpu_data(i).cpu_index = (u16)nr_cpu_ids;

	smp_store_boot_cpu_info();
	cpumask_copy(&cpu_callin_mask, cpumask_of(0));
	__atomic_thread_fence(__ATOMIC_SEQ_CST);

	for_each_possible_cpu(i) {
		cpumask_clear(topology_sibling_cpumask(i));
		cpumask_clear(topology_core_cpumask(i));
		cpumask_clear(cpu_llc_shared_mask(i));
	}
	set_cpu_sibling_map(0);

	if (!test_bit(hard_smp_processor_id(), phys_cpu_present_map.mask)) {
		pr_warn("smpboot: weird, boot CPU (#%d) not listed by the BIOS\n",
			hard_smp_processor_id());
		set_bit(hard_smp_processor_id(), phys_cpu_present_map.mask);
	}

	if (!smp_found_config && !acpi_lapic) {
		pr_notice("smpboot: SMP motherboard not detected\n");
		disable_smp();
		if (APIC_init_uniprocessor())
			pr_notice("smpboot: Local APIC not detected. Using dummy APIC emulation.\n");
		goto out;
	}
	if (!apic->check_phys_apicid_present((int)boot_cpu_physical_apicid)) {
		pr_notice("smpboot: weird, boot CPU (#%d) not listed by the BIOS\n",
			  (int)boot_cpu_physical_apicid);
		set_bit(hard_smp_processor_id(), phys_cpu_present_map.mask);
	}
	if (!boot_cpu_has(X86_FEATURE_APIC)) {
		if (!disable_apic) {
			pr_err("smpboot: BIOS bug, local APIC #%d not detected!...\n",
			       (int)boot_cpu_physical_apicid);
			pr_err("smpboot: ... forcing use of dummy APIC emulation (tell your hw vendor)\n");
		}
		disable_smp();
		goto out;
	}
	if (!max_cpus) {
		pr_info("smpboot: SMP mode deactivated\n");
		disable_smp();
		apic_bsp_setup(false);
		goto out;
	}

	if (read_apic_id() != boot_cpu_physical_apicid)
		panic("Boot APIC ID in local APIC unexpected (%d vs %d)", (int)read_apic_id(),
		      (int)boot_cpu_physical_apicid);

	default_setup_apic_routing();
	cpu0_logical_apicid = apic_bsp_setup(false);
	pr_info("smpboot: CPU%d: ", 0);
	print_cpu_info(&cpu_data(0));
	set_mtrr_aps_delayed_init();
out:
	smp_quirk_init_udelay();
}

void __init native_smp_cpus_done(unsigned int max_cpus)
{
	unsigned long bogosum = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		if (cpumask_test_cpu(cpu, &cpu_callout_mask))
			bogosum += cpu_data(cpu).loops_per_jiffy;
	pr_info("smpboot: Total of %d processors activated (%lu.%02lu BogoMIPS)\n",
		num_online_cpus(), bogosum / (500000 / HZ), (bogosum / (5000 / HZ)) % 100);
	setup_ioapic_dest();
	mtrr_aps_init();
}

void smp_announce(void)
{
	int nodes = (int)hweight64(node_states[N_ONLINE].bits[0]);

	pr_info("x86: Booted up %d node%s, %d CPUs\n", nodes, nodes > 1 ? "s" : "",
		num_online_cpus());
}

void smp_store_cpu_info(int id)
{
	struct cpuinfo_x86 *c = &cpu_data(id);

	*c = boot_cpu_data;
	c->cpu_index = (u16)id;
	identify_secondary_cpu(c);
}

/* ---------------------------------------------------------- waking up */

static void announce_cpu(int cpu, int apicid)
{
	static int current_node = -1;
	static int width, node_width;
	int node = early_cpu_to_node(cpu);

	if (!width)
		width = num_digits((int)num_possible_cpus()) + 1;
	if (!node_width)
		node_width = num_digits(nr_node_ids) + 1;

	if (cpu == 1)
		printk(KERN_INFO "x86: Booting SMP configuration:\n");

	if (system_state == SYSTEM_BOOTING) {
		if (node != current_node) {
			if (current_node > -1)
				pr_cont("\n");
			current_node = node;
			printk(KERN_INFO ".... node %*s#%d, CPUs:  ",
			       node_width - num_digits(node), " ", node);
		}
		if (cpu == 1)
			pr_cont("%*s", width + 1, " ");
		pr_cont("%*s#%d", width - num_digits(cpu), " ", cpu);
	} else {
		pr_info("smpboot: Booting Node %d Processor %d APIC 0x%x\n", node, cpu, apicid);
	}
}

static int wakeup_secondary_cpu_via_init(int phys_apicid, unsigned long start_eip)
{
	unsigned long send_status = 0, accept_status = 0;
	int maxlvt, num_starts, j;

	maxlvt = lapic_get_maxlvt();

	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	apic_read(APIC_ESR);

	pr_debug("smpboot: Asserting INIT\n");
	apic_icr_write(APIC_INT_LEVELTRIG | APIC_INT_ASSERT | APIC_DM_INIT, (u32)phys_apicid);
	pr_debug("smpboot: Waiting for send to finish...\n");
	send_status = safe_apic_wait_icr_idle();

	udelay(init_udelay);

	pr_debug("smpboot: Deasserting INIT\n");
	apic_icr_write(APIC_INT_LEVELTRIG | APIC_DM_INIT, (u32)phys_apicid);
	pr_debug("smpboot: Waiting for send to finish...\n");
	send_status = safe_apic_wait_icr_idle();
	__atomic_thread_fence(__ATOMIC_SEQ_CST);

	num_starts = 2;
	pr_debug("smpboot: #startup loops: %d\n", num_starts);
	for (j = 1; j <= num_starts; j++) {
		pr_debug("smpboot: Sending STARTUP #%d\n", j);
		if (maxlvt > 3)
			apic_write(APIC_ESR, 0);
		apic_read(APIC_ESR);
		pr_debug("smpboot: After apic_write\n");

		apic_icr_write(APIC_DM_STARTUP | (u32)(start_eip >> 12), (u32)phys_apicid);
		udelay(init_udelay ? 300 : 10);
		pr_debug("smpboot: Startup point 1\n");
		pr_debug("smpboot: Waiting for send to finish...\n");
		send_status = safe_apic_wait_icr_idle();
		udelay(init_udelay ? 200 : 10);

		if (maxlvt > 3)
			apic_write(APIC_ESR, 0);
		accept_status = apic_read(APIC_ESR) & 0xEF;
		if (send_status || accept_status)
			break;
	}
	pr_debug("smpboot: After Startup\n");

	if (send_status)
		pr_err("smpboot: APIC never delivered???\n");
	if (accept_status)
		pr_err("smpboot: APIC delivery error (%lx)\n", accept_status);

	return (int)(send_status | accept_status);
}

/* CPU 0 parked offline wakes on an NMI and restarts through start_cpu0. */
int wakeup_cpu0_nmi(unsigned int cmd, struct pt_regs *regs)
{
	int cpu = smp_processor_id();

	if (cpu == 0 && !cpu_online(cpu) && enable_start_cpu0)
		return NMI_HANDLED;
	return NMI_DONE;
}

int wakeup_secondary_cpu_via_nmi(int apicid, unsigned long start_eip)
{
	unsigned long send_status, accept_status = 0;
	int maxlvt, id = apicid;

	maxlvt = lapic_get_maxlvt();
	if (apic->dest_logical == APIC_DEST_LOGICAL)
		id = cpu0_logical_apicid;

	apic_icr_write(APIC_DM_NMI | (u32)apic->dest_logical, (u32)id);
	pr_debug("smpboot: Waiting for send to finish...\n");
	send_status = safe_apic_wait_icr_idle();
	udelay(200);
	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	accept_status = apic_read(APIC_ESR) & 0xEF;
	pr_debug("smpboot: NMI sent\n");

	if (send_status)
		pr_err("smpboot: APIC never delivered???\n");
	if (accept_status)
		pr_err("smpboot: APIC delivery error (%lx)\n", accept_status);
	return (int)(send_status | accept_status);
}

static int wakeup_cpu_via_nmi(int cpu, int apicid, unsigned long start_ip, int *cpu0_nmi_registered)
{
	int ret;

	/* CPU 0 restarts from its parking loop, not from the trampoline. */
	if (cpu != 0)
		return wakeup_secondary_cpu_via_init(apicid, start_ip);

	ret = register_nmi_handler(NMI_LOCAL, wakeup_cpu0_nmi, 0, "wake_cpu0");
	if (!ret) {
		*cpu0_nmi_registered = 1;
		enable_start_cpu0 = 1;
		ret = wakeup_secondary_cpu_via_nmi(apicid, start_ip);
	}
	return ret;
}

void common_cpu_up(unsigned int cpu, struct task_struct *idle)
{
	alternatives_enable_smp();
	per_cpu(current_task, cpu) = idle;
	initial_gs = per_cpu_offset(cpu);
}

/* The boot processor's waits give the CPU away when it may (start-up in
 * the boot CPU's idle task may not). */
static void boot_wait_yield(void)
{
	if (!is_idle_task(current) && !preempt_count() && !irqs_disabled())
		schedule();
	else
		cpu_relax();
}

static int do_boot_cpu(int apicid, int cpu, struct task_struct *idle)
{
	volatile u32 *trampoline_status;
	unsigned long start_ip = real_mode_header->trampoline_start;
	unsigned long boot_error = 0;
	unsigned long flags, timeout;
	int cpu0_nmi_registered = 0;

	idle->thread.sp = (unsigned long)task_pt_regs(idle);
	initial_stack = idle->thread.sp;
	initial_code = (unsigned long)start_secondary;
	early_gdt_descr.address = (unsigned long)&gdt_page + per_cpu_offset((unsigned int)cpu);
	trampoline_status = (volatile u32 *)__va(real_mode_header->trampoline_status);
	init_espfix_ap(cpu);

	announce_cpu(cpu, apicid);

	/* The firmware's warm-reset path leads to the trampoline too. */
	pr_debug("smpboot: Setting warm reset code and vector.\n");
	spin_lock_irqsave(&rtc_lock, flags);
	rtc_cmos_write(0xa, 0xf);
	spin_unlock_irqrestore(&rtc_lock, flags);
	__flush_tlb_all();
	pr_debug("smpboot: 1.\n");
	*((volatile unsigned short *)__va(0x469)) = (unsigned short)(start_ip >> 4);
	pr_debug("smpboot: 2.\n");
	*((volatile unsigned short *)__va(0x467)) = (unsigned short)(start_ip & 0xf);
	pr_debug("smpboot: 3.\n");

	apic_write(APIC_ESR, 0);
	apic_read(APIC_ESR);

	cpumask_clear_cpu((unsigned int)cpu, &cpu_initialized_mask);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);

	if (apic->wakeup_secondary_cpu)
		boot_error = (unsigned long)apic->wakeup_secondary_cpu(apicid, start_ip);
	else
		boot_error = (unsigned long)wakeup_cpu_via_nmi(cpu, apicid, start_ip,
							      &cpu0_nmi_registered);

	if (!boot_error) {
		/* First sign of life: cpu_init on the new processor. */
		boot_error = (unsigned long)-1;
		timeout = jiffies + 10 * HZ;
		while (time_before(jiffies, timeout)) {
			if (cpumask_test_cpu((unsigned int)cpu, &cpu_initialized_mask)) {
				cpumask_set_cpu((unsigned int)cpu, &cpu_callout_mask);
				boot_error = 0;
				break;
			}
			boot_wait_yield();
		}
	}

	if (!boot_error) {
		while (!cpumask_test_cpu((unsigned int)cpu, &cpu_callin_mask)) {
			boot_wait_yield();
		}
	}

	*trampoline_status = 0;
	__flush_tlb_all();
	spin_lock_irqsave(&rtc_lock, flags);
	rtc_cmos_write(0, 0xf);
	spin_unlock_irqrestore(&rtc_lock, flags);
	*((volatile u32 *)__va(0x467)) = 0;

	if (cpu0_nmi_registered)
		unregister_nmi_handler(NMI_LOCAL, "wake_cpu0");

	return boot_error ? 1 : 0;
}

int native_cpu_up(unsigned int cpu, struct task_struct *tidle)
{
	int apicid = apic->cpu_present_to_apicid((int)cpu);
	unsigned long flags;
	int err;

	WARN_ON(irqs_disabled());

	pr_debug("smpboot: ++++++++++++++++++++=_---CPU UP  %u\n", cpu);

	if (apicid == BAD_APICID || !test_bit(apicid, phys_cpu_present_map.mask) ||
	    !apic->apic_id_valid(apicid)) {
		pr_err("smpboot: %s: bad cpu %d\n", __func__, (int)cpu);
		return -EINVAL;
	}
	if (cpumask_test_cpu(cpu, &cpu_callin_mask)) {
		pr_debug("smpboot: do_boot_cpu %d Already started\n", (int)cpu);
		return -ENOSYS;
	}
	if (!real_mode_header)
		return -EIO;

	mtrr_save_state();

	err = cpu_check_up_prepare((int)cpu);
	if (err && err != -EBUSY)
		return err;

	common_cpu_up(cpu, tidle);

	err = do_boot_cpu(apicid, (int)cpu, tidle);
	if (err) {
		pr_err("smpboot: do_boot_cpu failed(%d) to wakeup CPU#%u\n", err, cpu);
		return -EIO;
	}

	local_irq_save(flags);
	check_tsc_sync_source((int)cpu);
	local_irq_restore(flags);

	while (!cpu_online(cpu)) {
		cpu_relax();
		touch_nmi_watchdog();
	}
	return 0;
}

/* ------------------------------------------------- the new processor */

/* Reached from the trampoline through secondary_startup_64 on the idle
 * task's stack; the boot processor waits in do_boot_cpu meanwhile. */
__noreturn void start_secondary(void *unused)
{
	int cpu = smp_processor_id();
	u64 canary, tsc;

	cpu_init();
	x86_cpuinit.early_percpu_clock_init();

	apic_ap_setup();
	smp_store_cpu_info(cpu);
	calibrate_delay();
	cpu_data(cpu).loops_per_jiffy = loops_per_jiffy;
	pr_debug("smpboot: Stack at about %p\n", (void *)&cpu);

	set_cpu_sibling_map(cpu);
	__atomic_thread_fence(__ATOMIC_RELEASE);
	notify_cpu_starting((unsigned int)cpu);

	cpumask_set_cpu((unsigned int)cpu, &cpu_callin_mask);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	enable_start_cpu0 = 0;

	check_tsc_sync_target();

	lock_vector_lock();
	setup_vector_irq(cpu);
	set_cpu_online((unsigned int)cpu, true);
	unlock_vector_lock();
	cpu_set_state_online(cpu);
	x86_platform.nmi_init();

	local_irq_enable();

	get_random_bytes(&canary, sizeof(canary));
	tsc = rdtsc();
	canary += tsc + (tsc << 32UL);
	current->stack_canary = canary;
	set_boot_stack_canary(canary);

	x86_cpuinit.setup_percpu_clockev();
	__atomic_thread_fence(__ATOMIC_RELEASE);
	cpu_startup_entry(CPUHP_AP_ONLINE_IDLE);
}

/* ------------------------------------------------------- taking down */

void cpu_disable_common(void)
{
	int cpu = smp_processor_id();

	remove_siblinginfo(cpu);

	lock_vector_lock();
	set_cpu_online((unsigned int)cpu, false);
	cpumask_clear_cpu((unsigned int)cpu, &cpu_callout_mask);
	cpumask_clear_cpu((unsigned int)cpu, &cpu_callin_mask);
	cpumask_clear_cpu((unsigned int)cpu, &cpu_initialized_mask);
	numa_remove_cpu(cpu);
	unlock_vector_lock();

	fixup_irqs();
}

int native_cpu_disable(void)
{
	int ret = check_irq_vectors_for_cpu_disable();

	if (ret)
		return ret;
	clear_local_APIC();
	cpu_disable_common();
	return 0;
}

int common_cpu_die(unsigned int cpu)
{
	if (cpu_wait_death(cpu, 5)) {
		if (system_state == SYSTEM_RUNNING)
			pr_info("smpboot: CPU %u is now offline\n", cpu);
		return 0;
	}
	pr_err("smpboot: CPU %u didn't die...\n", cpu);
	return -1;
}

void native_cpu_die(unsigned int cpu)
{
	(void)common_cpu_die(cpu);
}

void play_dead_common(void)
{
	idle_task_exit();
	this_cpu_write(cpu_tlbstate.state, 0);
	this_cpu_write(cpu_tlbstate.active_mm, &init_mm);
	amd_e400_remove_cpu(smp_processor_id());
	(void)cpu_report_death();
	local_irq_disable();
}

static void restart_cpu0_if_woken(void)
{
	if (smp_processor_id() == 0 && enable_start_cpu0)
		start_cpu0();
}

static inline void mwait_play_dead(void)
{
	unsigned int eax, ebx, ecx, edx;
	unsigned int highest_cstate = 0, highest_subcstate = 0;
	void *mwait_ptr;
	int i;
	u32 hint;

	if (!cpu_has(&cpu_data(smp_processor_id()), X86_FEATURE_MWAIT) ||
	    !cpu_has(&cpu_data(smp_processor_id()), X86_FEATURE_CLFLUSH) ||
	    boot_cpu_data.cpuid_level < 5)
		return;

	cpuid_count(5, 0, &eax, &ebx, &ecx, &edx);
	if (!(ecx & 1)) {
		hint = 0;
	} else {
		edx >>= 4;
		for (i = 0; i < 7 && edx; i++) {
			if (edx & 0xf) {
				highest_cstate = (unsigned int)i;
				highest_subcstate = edx & 0xf;
			}
			edx >>= 4;
		}
		hint = (highest_cstate << 4) | (highest_subcstate - 1);
	}

	mwait_ptr = &current->thread_info.flags;
	__asm__ __volatile__("wbinvd" ::: "memory");
	for (;;) {
		__asm__ __volatile__("" ::: "memory");
		__asm__ __volatile__("clflush %0" : "+m"(*(volatile char *)mwait_ptr));
		__asm__ __volatile__("" ::: "memory");
		__asm__ __volatile__("monitor" :: "a"(mwait_ptr), "c"(0), "d"(0));
		__asm__ __volatile__("" ::: "memory");
		__asm__ __volatile__("mwait" :: "a"(hint), "c"(0));
		restart_cpu0_if_woken();
	}
}

__noreturn void hlt_play_dead(void)
{
	if (boot_cpu_data.x86 >= 4)
		__asm__ __volatile__("wbinvd" ::: "memory");
	for (;;) {
		native_halt();
		restart_cpu0_if_woken();
	}
}

__noreturn void native_play_dead(void)
{
	play_dead_common();
	mwait_play_dead();
	if (cpuidle_play_dead())
		hlt_play_dead();
	hlt_play_dead();
}

/* -------------------------------------------------- remote APIC dump */

void __inquire_remote_apic(int apicid)
{
	static const unsigned int regs[] = { APIC_ID >> 4, APIC_LVR >> 4, APIC_SPIV >> 4 };
	static const char *const names[] = { "ID", "VERSION", "SPIV" };
	unsigned int status;
	int timeout;

	pr_info("smpboot: Inquiring remote APIC 0x%x...\n", apicid);
	for (unsigned int i = 0; i < ARRAY_SIZE(regs); i++) {
		pr_info("smpboot: ... APIC 0x%x %s: ", apicid, names[i]);
		status = safe_apic_wait_icr_idle();
		if (status)
			pr_cont("a previous APIC delivery may have failed\n");
		apic_icr_write(APIC_DM_REMRD | regs[i], (u32)apicid);
		timeout = 0;
		do {
			udelay(100);
			status = apic_read(APIC_ICR) & APIC_ICR_RR_MASK;
		} while (status == APIC_ICR_RR_INPROG && timeout++ < 1000);
		if (status == APIC_ICR_RR_VALID)
			pr_cont("%08x\n", apic_read(APIC_RRR));
		else
			pr_cont("failed\n");
	}
}

/* ------------------------------------------------------ sleep hooks */

void arch_disable_smp_support(void)
{
	disable_ioapic_support();
}

void arch_enable_nonboot_cpus_begin(void)
{
	set_mtrr_aps_delayed_init();
}

void arch_enable_nonboot_cpus_end(void)
{
	mtrr_aps_init();
}

KOVRA_END_DECLS
