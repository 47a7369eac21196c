/* Xen guest support: the parts that are not built yet.
 *
 * The Xen PV APIC driver: this is not a Xen PV guest, so the record never
 * accepts the machine and none of its other slots is ever used. */
#include <kovra/kernel.h>
#include <asm/apic.h>

KOVRA_BEGIN_DECLS

static int xen_pv_probe(void) { return 0; }
static int xen_pv_madt_oem_check(char *oem_id, char *oem_table_id) { return 0; }

struct apic xen_pv_apic = {
	.name = "Xen PV",
	.probe = xen_pv_probe,
	.acpi_madt_oem_check = xen_pv_madt_oem_check,
};

KOVRA_END_DECLS
