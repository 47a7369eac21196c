/* The x2APIC driver with physical destinations. */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/ipi.h>
#include <asm/irq_vectors.h>
#include <kovra/cpumask.h>
#include <kovra/irqflags.h>
#include <kovra/smp.h>

KOVRA_BEGIN_DECLS

int x2apic_phys;

int x2apic_fadt_phys_mode(bool verbose)
{
	if (!acpi_fadt_apic_physical())
		return 0;
	if (verbose)
		printk(KERN_DEBUG "System requires x2apic physical mode\n");
	return 1;
}

static int x2apic_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	return x2apic_enabled() && (x2apic_phys || x2apic_fadt_phys_mode(true));
}

static int x2apic_phys_probe(void)
{
	if (x2apic_mode && (x2apic_phys || x2apic_fadt_phys_mode(true)))
		return 1;
	return apic == &apic_x2apic_phys;
}

static void init_x2apic_ldr(void)
{
}

static void x2apic_send_IPI(int cpu, int vector)
{
	x2apic_ipi_fence();
	native_x2apic_icr_write(x2apic_ipi_vector(vector), per_cpu(x86_cpu_to_apicid, cpu));
}

static void __x2apic_send_IPI_mask(const struct cpumask *mask, int vector, int apic_dest)
{
	unsigned int this_cpu;
	unsigned long flags;
	int query_cpu;

	x2apic_ipi_fence();
	local_irq_save(flags);
	this_cpu = smp_processor_id();
	for_each_cpu(query_cpu, mask) {
		if (apic_dest == APIC_DEST_ALLBUT && (unsigned int)query_cpu == this_cpu)
			continue;
		native_x2apic_icr_write(x2apic_ipi_vector(vector),
					per_cpu(x86_cpu_to_apicid, query_cpu));
	}
	local_irq_restore(flags);
}

static void x2apic_send_IPI_mask(const struct cpumask *mask, int vector)
{
	__x2apic_send_IPI_mask(mask, vector, APIC_DEST_ALLINC);
}

static void x2apic_send_IPI_mask_allbutself(const struct cpumask *mask, int vector)
{
	__x2apic_send_IPI_mask(mask, vector, APIC_DEST_ALLBUT);
}

static void x2apic_send_IPI_allbutself(int vector)
{
	__x2apic_send_IPI_mask(cpu_online_mask, vector, APIC_DEST_ALLBUT);
}

static void x2apic_send_IPI_all(int vector)
{
	__x2apic_send_IPI_mask(cpu_online_mask, vector, APIC_DEST_ALLINC);
}

struct apic apic_x2apic_phys = {
	.name = "physical x2apic",
	.probe = x2apic_phys_probe,
	.acpi_madt_oem_check = x2apic_acpi_madt_oem_check,
	.apic_id_valid = x2apic_apic_id_valid,
	.apic_id_registered = x2apic_apic_id_registered,
	.irq_delivery_mode = dest_Fixed,
	.irq_dest_mode = 0,
	.target_cpus = online_target_cpus,
	.disable_esr = 0,
	.dest_logical = 0,
	.check_apicid_used = nullptr,
	.vector_allocation_domain = default_vector_allocation_domain,
	.init_apic_ldr = init_x2apic_ldr,
	.ioapic_phys_id_map = nullptr,
	.setup_apic_routing = nullptr,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.apicid_to_cpu_present = nullptr,
	.check_phys_apicid_present = default_check_phys_apicid_present,
	.phys_pkg_id = x2apic_phys_pkg_id,
	.get_apic_id = x2apic_get_apic_id,
	.set_apic_id = x2apic_set_apic_id,
	.cpu_mask_to_apicid_and = default_cpu_mask_to_apicid_and,
	.send_IPI = x2apic_send_IPI,
	.send_IPI_mask = x2apic_send_IPI_mask,
	.send_IPI_mask_allbutself = x2apic_send_IPI_mask_allbutself,
	.send_IPI_allbutself = x2apic_send_IPI_allbutself,
	.send_IPI_all = x2apic_send_IPI_all,
	.send_IPI_self = x2apic_send_IPI_self,
	.wakeup_secondary_cpu = nullptr,
	.inquire_remote_apic = nullptr,
	.read = native_apic_msr_read,
	.write = native_apic_msr_write,
	.eoi_write = native_apic_msr_eoi_write,
	.icr_read = native_x2apic_icr_read,
	.icr_write = native_x2apic_icr_write,
	.wait_icr_idle = native_x2apic_wait_icr_idle,
	.safe_wait_icr_idle = native_safe_x2apic_wait_icr_idle,
};

KOVRA_END_DECLS
