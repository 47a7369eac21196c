/* Choosing the APIC driver: by the firmware's MADT while it is parsed, and
 * by probing once x2APIC mode is decided. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/printk.h>
#include <asm/apic.h>
#include <asm/x86_init.h>

KOVRA_BEGIN_DECLS

struct apic *apic = &apic_flat;
EXPORT_SYMBOL_GPL(apic);

int x2apic_mode;
physid_mask_t phys_cpu_present_map;

/* In the order they are asked. */
struct apic *const __apicdrivers[] = {
	&xen_pv_apic,
	&apic_x2apic_phys,
	&apic_x2apic_cluster,
	&apic_physflat,
	&apic_flat,
};
struct apic *const *const __apicdrivers_end = __apicdrivers + ARRAY_SIZE(__apicdrivers);

void default_setup_apic_routing(void)
{
	enable_IR_x2apic();

	for (struct apic *const *drv = __apicdrivers; drv < __apicdrivers_end; drv++) {
		if ((*drv)->probe && (*drv)->probe()) {
			if (apic != *drv) {
				apic = *drv;
				pr_info("Switched APIC routing to %s.\n", apic->name);
			}
			break;
		}
	}

	if (x86_platform.apic_post_init)
		x86_platform.apic_post_init();
}

void apic_set_eoi_write(void (*eoi_write)(u32 reg, u32 v))
{
	for (struct apic *const *drv = __apicdrivers; drv < __apicdrivers_end; drv++) {
		WARN_ON((*drv)->eoi_write == eoi_write);
		(*drv)->eoi_write = eoi_write;
	}
}

int default_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	for (struct apic *const *drv = __apicdrivers; drv < __apicdrivers_end; drv++) {
		if ((*drv)->acpi_madt_oem_check(oem_id, oem_table_id)) {
			if (apic != *drv) {
				apic = *drv;
				pr_info("Setting APIC routing to %s.\n", apic->name);
			}
			return 1;
		}
	}
	return 0;
}

KOVRA_END_DECLS
