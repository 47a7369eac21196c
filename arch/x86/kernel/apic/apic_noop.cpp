/* The driver of a machine without a local APIC: nothing is read, written
 * or sent. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/printk.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>

KOVRA_BEGIN_DECLS

static void noop_init_apic_ldr(void) {}
static void noop_send_IPI(int cpu, int vector) {}
static void noop_send_IPI_mask(const struct cpumask *cpumask, int vector) {}
static void noop_send_IPI_mask_allbutself(const struct cpumask *cpumask, int vector) {}
static void noop_send_IPI_allbutself(int vector) {}
static void noop_send_IPI_all(int vector) {}
static void noop_send_IPI_self(int vector) {}
static void noop_apic_wait_icr_idle(void) {}
static void noop_apic_icr_write(u32 low, u32 id) {}

static int noop_wakeup_secondary_cpu(int apicid, unsigned long start_eip)
{
	return -1;
}

static u32 noop_safe_apic_wait_icr_idle(void)
{
	return 0;
}

static u64 noop_apic_icr_read(void)
{
	return 0;
}

static int noop_phys_pkg_id(int cpuid_apic, int index_msb)
{
	return 0;
}

static unsigned int noop_get_apic_id(unsigned long x)
{
	return 0;
}

static int noop_probe(void)
{
	return 0;
}

static int noop_apic_id_registered(void)
{
	return test_bit(0, phys_cpu_present_map.mask);
}

static const struct cpumask cpu0_mask = { { 1UL } };

static const struct cpumask *noop_target_cpus(void)
{
	return &cpu0_mask;
}

static void noop_vector_allocation_domain(int cpu, struct cpumask *retmask,
					  const struct cpumask *mask)
{
	if (cpu != 0)
		pr_warn("APIC: Vector allocated for non-BSP cpu\n");
	cpumask_clear(retmask);
	cpumask_set_cpu(cpu, retmask);
}

/* Reaching the registers of an APIC that exists is a bug of the caller. */
static u32 noop_apic_read(u32 reg)
{
	WARN_ON_ONCE(boot_cpu_has(X86_FEATURE_APIC) && !disable_apic);
	return 0;
}

static void noop_apic_write(u32 reg, u32 v)
{
	WARN_ON_ONCE(boot_cpu_has(X86_FEATURE_APIC) && !disable_apic);
}

struct apic apic_noop = {
	.name = "noop",
	.probe = noop_probe,
	.acpi_madt_oem_check = nullptr,
	.apic_id_valid = default_apic_id_valid,
	.apic_id_registered = noop_apic_id_registered,
	.irq_delivery_mode = dest_LowestPrio,
	.irq_dest_mode = 1,
	.target_cpus = noop_target_cpus,
	.disable_esr = 0,
	.dest_logical = APIC_DEST_LOGICAL,
	.check_apicid_used = default_check_apicid_used,
	.vector_allocation_domain = noop_vector_allocation_domain,
	.init_apic_ldr = noop_init_apic_ldr,
	.ioapic_phys_id_map = default_ioapic_phys_id_map,
	.setup_apic_routing = nullptr,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.apicid_to_cpu_present = physid_set_mask_of_physid,
	.check_phys_apicid_present = default_check_phys_apicid_present,
	.phys_pkg_id = noop_phys_pkg_id,
	.get_apic_id = noop_get_apic_id,
	.set_apic_id = nullptr,
	.cpu_mask_to_apicid_and = flat_cpu_mask_to_apicid_and,
	.send_IPI = noop_send_IPI,
	.send_IPI_mask = noop_send_IPI_mask,
	.send_IPI_mask_allbutself = noop_send_IPI_mask_allbutself,
	.send_IPI_allbutself = noop_send_IPI_allbutself,
	.send_IPI_all = noop_send_IPI_all,
	.send_IPI_self = noop_send_IPI_self,
	.wakeup_secondary_cpu = noop_wakeup_secondary_cpu,
	.inquire_remote_apic = nullptr,
	.read = noop_apic_read,
	.write = noop_apic_write,
	.eoi_write = noop_apic_write,
	.icr_read = noop_apic_icr_read,
	.icr_write = noop_apic_icr_write,
	.wait_icr_idle = noop_apic_wait_icr_idle,
	.safe_wait_icr_idle = noop_safe_apic_wait_icr_idle,
};

KOVRA_END_DECLS
