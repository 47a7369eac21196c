/* The xAPIC drivers: flat logical destinations for at most eight CPUs, and
 * physical destinations beyond. */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/ipi.h>

KOVRA_BEGIN_DECLS

static int flat_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	return 1;
}

static int flat_probe(void)
{
	return 1;
}

struct apic apic_flat = {
	.name = "flat",
	.probe = flat_probe,
	.acpi_madt_oem_check = flat_acpi_madt_oem_check,
	.apic_id_valid = default_apic_id_valid,
	.apic_id_registered = flat_apic_id_registered,
	.irq_delivery_mode = dest_LowestPrio,
	.irq_dest_mode = 1,
	.target_cpus = online_target_cpus,
	.disable_esr = 0,
	.dest_logical = APIC_DEST_LOGICAL,
	.check_apicid_used = nullptr,
	.vector_allocation_domain = flat_vector_allocation_domain,
	.init_apic_ldr = flat_init_apic_ldr,
	.ioapic_phys_id_map = nullptr,
	.setup_apic_routing = nullptr,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.apicid_to_cpu_present = nullptr,
	.check_phys_apicid_present = default_check_phys_apicid_present,
	.phys_pkg_id = flat_phys_pkg_id,
	.get_apic_id = flat_get_apic_id,
	.set_apic_id = set_apic_id,
	.cpu_mask_to_apicid_and = flat_cpu_mask_to_apicid_and,
	.send_IPI = default_send_IPI_single,
	.send_IPI_mask = flat_send_IPI_mask,
	.send_IPI_mask_allbutself = flat_send_IPI_mask_allbutself,
	.send_IPI_allbutself = flat_send_IPI_allbutself,
	.send_IPI_all = flat_send_IPI_all,
	.send_IPI_self = apic_send_IPI_self,
	.wakeup_secondary_cpu = nullptr,
	.inquire_remote_apic = default_inquire_remote_apic,
	.read = native_apic_mem_read,
	.write = native_apic_mem_write,
	.eoi_write = native_apic_mem_write,
	.icr_read = native_apic_icr_read,
	.icr_write = native_apic_icr_write,
	.wait_icr_idle = native_apic_wait_icr_idle,
	.safe_wait_icr_idle = native_safe_apic_wait_icr_idle,
};

static int physflat_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	if (acpi_fadt_apic_physical()) {
		printk(KERN_DEBUG "system APIC only can use physical flat");
		return 1;
	}
	if (!strncmp(oem_id, "IBM", 3) && !strncmp(oem_table_id, "EXA", 3)) {
		printk(KERN_DEBUG "IBM Summit detected, will use apic physical");
		return 1;
	}
	return 0;
}

/* Logical flat mode has one bit per CPU: past eight, physical. */
static int physflat_probe(void)
{
	if (apic == &apic_physflat || num_possible_cpus() > 8)
		return 1;
	return 0;
}

struct apic apic_physflat = {
	.name = "physical flat",
	.probe = physflat_probe,
	.acpi_madt_oem_check = physflat_acpi_madt_oem_check,
	.apic_id_valid = default_apic_id_valid,
	.apic_id_registered = flat_apic_id_registered,
	.irq_delivery_mode = dest_Fixed,
	.irq_dest_mode = 0,
	.target_cpus = online_target_cpus,
	.disable_esr = 0,
	.dest_logical = 0,
	.check_apicid_used = nullptr,
	.vector_allocation_domain = default_vector_allocation_domain,
	.init_apic_ldr = flat_init_apic_ldr,
	.ioapic_phys_id_map = nullptr,
	.setup_apic_routing = nullptr,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.apicid_to_cpu_present = nullptr,
	.check_phys_apicid_present = default_check_phys_apicid_present,
	.phys_pkg_id = flat_phys_pkg_id,
	.get_apic_id = flat_get_apic_id,
	.set_apic_id = set_apic_id,
	.cpu_mask_to_apicid_and = default_cpu_mask_to_apicid_and,
	.send_IPI = default_send_IPI_single_phys,
	.send_IPI_mask = default_send_IPI_mask_sequence_phys,
	.send_IPI_mask_allbutself = default_send_IPI_mask_allbutself_phys,
	.send_IPI_allbutself = physflat_send_IPI_allbutself,
	.send_IPI_all = physflat_send_IPI_all,
	.send_IPI_self = apic_send_IPI_self,
	.wakeup_secondary_cpu = nullptr,
	.inquire_remote_apic = default_inquire_remote_apic,
	.read = native_apic_mem_read,
	.write = native_apic_mem_write,
	.eoi_write = native_apic_mem_write,
	.icr_read = native_apic_icr_read,
	.icr_write = native_apic_icr_write,
	.wait_icr_idle = native_apic_wait_icr_idle,
	.safe_wait_icr_idle = native_safe_apic_wait_icr_idle,
};

KOVRA_END_DECLS
