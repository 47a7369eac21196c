/*
 * The processor entries of the firmware's affinity table: each says which
 * proximity domain (and so which node) a local APIC or x2APIC id lives in.
 * A malformed entry makes the whole table untrusted, so discovery falls
 * back to the next method.
 */
#include <kovra/kernel.h>
#include <kovra/acpi_numa.h>
#include <kovra/init.h>
#include <kovra/nodemask.h>
#include <kovra/printk.h>
#include <asm/apic.h>
#include <asm/numa.h>

KOVRA_BEGIN_DECLS

/* Negative once the table must not be used: set by "numa=noacpi" before
 * the walk, or by a malformed entry during it. */
int acpi_numa;
u8 acpi_srat_revision;

void __init acpi_numa_x2apic_affinity_init(struct acpi_srat_x2apic_cpu_affinity *pa)
{
	int pxm, node;
	u32 apic_id;

	if (srat_disabled())
		return;
	if (pa->length < sizeof(struct acpi_srat_x2apic_cpu_affinity)) {
		bad_srat();
		return;
	}
	if (!(pa->flags & ACPI_SRAT_CPU_ENABLED))
		return;
	pxm = (int)pa->proximity_domain;
	apic_id = pa->apic_id;
	if (!apic->apic_id_valid((int)apic_id)) {
		printk(KERN_INFO "SRAT: PXM %u -> X2APIC 0x%04x ignored\n", (unsigned int)pxm, apic_id);
		return;
	}
	node = acpi_map_pxm_to_node(pxm);
	if (node < 0) {
		printk(KERN_ERR "SRAT: Too many proximity domains %x\n", (unsigned int)pxm);
		bad_srat();
		return;
	}
	if (apic_id >= MAX_LOCAL_APIC) {
		printk(KERN_INFO "SRAT: PXM %u -> APIC 0x%04x -> Node %u skipped apicid that is too big\n",
		       (unsigned int)pxm, apic_id, (unsigned int)node);
		return;
	}
	__apicid_to_node[apic_id] = (s16)node;
	node_set(node, numa_nodes_parsed);
	printk(KERN_INFO "SRAT: PXM %u -> APIC 0x%04x -> Node %u\n", (unsigned int)pxm, apic_id,
	       (unsigned int)node);
}

void __init acpi_numa_processor_affinity_init(struct acpi_srat_cpu_affinity *pa)
{
	int pxm, node;
	int apic_id;

	if (srat_disabled())
		return;
	if (pa->length != sizeof(struct acpi_srat_cpu_affinity)) {
		bad_srat();
		return;
	}
	if (!(pa->flags & ACPI_SRAT_CPU_ENABLED))
		return;
	/* The high bytes of the domain exist from revision 2 on. */
	pxm = pa->proximity_domain_lo;
	if (acpi_srat_revision >= 2)
		pxm = (int)((u32)pxm | (u32)pa->proximity_domain_hi[0] << 8 |
			    (u32)pa->proximity_domain_hi[1] << 16 |
			    (u32)pa->proximity_domain_hi[2] << 24);
	node = acpi_map_pxm_to_node(pxm);
	if (node < 0) {
		printk(KERN_ERR "SRAT: Too many proximity domains %x\n", (unsigned int)pxm);
		bad_srat();
		return;
	}
	apic_id = pa->apic_id;
	__apicid_to_node[apic_id] = (s16)node;
	node_set(node, numa_nodes_parsed);
	printk(KERN_INFO "SRAT: PXM %u -> APIC 0x%02x -> Node %u\n", (unsigned int)pxm, apic_id,
	       (unsigned int)node);
}

KOVRA_END_DECLS
