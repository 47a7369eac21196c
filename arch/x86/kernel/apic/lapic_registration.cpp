/* Registration of the processors the firmware lists: each APIC id gets a
 * logical CPU number that survives hot-remove and re-add, within the
 * limits of nr_cpu_ids, with one slot kept for the boot processor. */
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/cmdline.h>
#include <kovra/cpumask.h>
#include <kovra/dmi.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <asm/apic.h>

template <typename T>
struct early_id_map {
	T map[NR_CPUS];
};

template <typename T, T none>
static constexpr early_id_map<T> unset_ids(void)
{
	early_id_map<T> m{};

	for (T &id : m.map)
		id = none;
	return m;
}

KOVRA_BEGIN_DECLS

unsigned int max_physical_apicid;
unsigned int num_processors;
unsigned int disabled_cpus;
unsigned int disabled_cpu_apicid = BAD_APICID;

/* Slot 0 belongs to the boot processor; -1 marks a free slot once the
 * first registration has prepared the map. */
int cpuid_to_apicid[NR_CPUS];
int nr_logical_cpuids = 1;

/* Until the per-CPU areas exist, each CPU's ids live in early arrays,
 * every entry "none" at first. */
static early_id_map<u16> x86_cpu_to_apicid_early = unset_ids<u16, BAD_APICID>();
u16 *x86_cpu_to_apicid_early_ptr = x86_cpu_to_apicid_early.map;
DEFINE_PER_CPU(u16, x86_cpu_to_apicid) = BAD_APICID;
EXPORT_SYMBOL(x86_cpu_to_apicid);

static early_id_map<u16> x86_bios_cpu_apicid_early = unset_ids<u16, BAD_APICID>();
u16 *x86_bios_cpu_apicid_early_ptr = x86_bios_cpu_apicid_early.map;
DEFINE_PER_CPU(u16, x86_bios_cpu_apicid) = BAD_APICID;
EXPORT_SYMBOL(x86_bios_cpu_apicid);

static early_id_map<u32> x86_cpu_to_acpiid_early = unset_ids<u32, U32_MAX>();
u32 *x86_cpu_to_acpiid_early_ptr = x86_cpu_to_acpiid_early.map;
DEFINE_PER_CPU(u32, x86_cpu_to_acpiid) = U32_MAX;

static bool cpuid_map_ready;

static void init_cpuid_map(void)
{
	if (cpuid_map_ready)
		return;
	for (int i = 0; i < NR_CPUS; i++)
		cpuid_to_apicid[i] = -1;
	cpuid_map_ready = true;
}

static int allocate_logical_cpuid(int apicid)
{
	int i;

	/* The same id keeps its CPU number over hot-remove and re-add. */
	for (i = 0; i < nr_logical_cpuids; i++) {
		if (cpuid_to_apicid[i] == apicid)
			return i;
	}

	if (nr_logical_cpuids >= nr_cpu_ids) {
		WARN_ONCE(1, "Only %d processors supported.Processor %d/0x%x and the rest are ignored.\n",
			  nr_cpu_ids - 1, nr_logical_cpuids, apicid);
		return -EINVAL;
	}
	cpuid_to_apicid[nr_logical_cpuids] = apicid;
	return nr_logical_cpuids++;
}

static void set_cpu_apicids(int cpu, int apicid)
{
	if (x86_cpu_to_apicid_early_ptr) {
		x86_cpu_to_apicid_early_ptr[cpu] = (u16)apicid;
		x86_bios_cpu_apicid_early_ptr[cpu] = (u16)apicid;
	} else {
		per_cpu(x86_cpu_to_apicid, cpu) = (u16)apicid;
		per_cpu(x86_bios_cpu_apicid, cpu) = (u16)apicid;
	}
}

int __generic_processor_info(int apicid, int version, bool enabled)
{
	int cpu, max = nr_cpu_ids;
	bool boot_cpu_detected = test_bit(boot_cpu_physical_apicid, phys_cpu_present_map.mask);

	init_cpuid_map();

	/* An id the user asked to ignore, unless it is the running CPU's. */
	if (disabled_cpu_apicid != BAD_APICID && disabled_cpu_apicid != read_apic_id() &&
	    disabled_cpu_apicid == (unsigned int)apicid) {
		int thiscpu = (int)(num_processors + disabled_cpus);

		pr_warn("APIC: Disabling requested cpu. Processor %d/0x%x ignored.\n", thiscpu,
			apicid);
		disabled_cpus++;
		return -ENODEV;
	}

	/* The boot CPU must find a slot even when the firmware lists it last. */
	if (!boot_cpu_detected && num_processors >= (unsigned int)nr_cpu_ids - 1 &&
	    (unsigned int)apicid != boot_cpu_physical_apicid) {
		int thiscpu = max + (int)disabled_cpus - 1;

		pr_warn("APIC: NR_CPUS/possible_cpus limit of %i almost reached. Keeping one slot for boot cpu.  Processor %d/0x%x ignored.\n",
			max, thiscpu, apicid);
		disabled_cpus++;
		return -ENODEV;
	}

	if (num_processors >= (unsigned int)nr_cpu_ids) {
		int thiscpu = max + (int)disabled_cpus;

		if (enabled)
			pr_warn("APIC: NR_CPUS/possible_cpus limit of %i reached. Processor %d/0x%x ignored.\n",
				max, thiscpu, apicid);
		disabled_cpus++;
		return -EINVAL;
	}

	if ((unsigned int)apicid == boot_cpu_physical_apicid) {
		cpu = 0;
		cpuid_to_apicid[0] = apicid;
	} else {
		cpu = allocate_logical_cpuid(apicid);
		if (cpu < 0) {
			disabled_cpus++;
			return -EINVAL;
		}
	}

	if (version == 0x0) {
		pr_warn("BIOS bug: APIC version is 0 for CPU %d/0x%x, fixing up to 0x10\n", cpu,
			apicid);
		version = 0x10;
	}
	if (version != boot_cpu_apic_version)
		pr_warn("BIOS bug: APIC version mismatch, boot CPU: %x, CPU %d: version %x\n",
			boot_cpu_apic_version, cpu, version);

	if ((unsigned int)apicid > max_physical_apicid)
		max_physical_apicid = (unsigned int)apicid;

	set_cpu_apicids(cpu, apicid);
	set_cpu_possible(cpu, true);

	if (enabled) {
		num_processors++;
		set_bit(apicid, phys_cpu_present_map.mask);
		set_cpu_present(cpu, true);
	} else {
		disabled_cpus++;
	}
	return cpu;
}

int generic_processor_info(int apicid, int version)
{
	return __generic_processor_info(apicid, version, true);
}

int __init apic_set_disabled_cpu_apicid(char *arg)
{
	int id;

	if (!arg || !get_option(&arg, &id))
		return -EINVAL;
	disabled_cpu_apicid = (unsigned int)id;
	return 0;
}
early_param("disable_cpu_apicid", apic_set_disabled_cpu_apicid);

/* Multi-chassis machines: their TSCs are not synchronised. */
static bool multi_checked;
static bool multi;

static int set_multi(const struct dmi_system_id *d)
{
	if (multi)
		return 0;
	pr_info("APIC: %s detected, Multi Chassis\n", d->ident);
	multi = true;
	return 0;
}

static const struct dmi_system_id multi_dmi_table[] = {
	{
		.callback = set_multi,
		.ident = "IBM System Summit2",
		.matches = {
			DMI_MATCH(DMI_SYS_VENDOR, "IBM"),
			DMI_MATCH(DMI_PRODUCT_NAME, "Summit2"),
		},
		.driver_data = nullptr,
	},
	{},
};

int apic_is_clustered_box(void)
{
	if (!multi_checked) {
		dmi_check_system(multi_dmi_table);
		multi_checked = true;
	}
	return multi;
}

KOVRA_END_DECLS
