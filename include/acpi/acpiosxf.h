/* What the firmware-table kit asks of the operating system: mappings of
 * physical memory, the root pointer, and the two table-override calls. */
#ifndef ACPI_ACPIOSXF_H
#define ACPI_ACPIOSXF_H

#include <acpi/acpixf.h>

KOVRA_BEGIN_DECLS

/* Null when the range cannot be mapped. */
void *acpi_os_map_memory(acpi_physical_address phys, acpi_size size);
void acpi_os_unmap_memory(void *virt, acpi_size size);
/* Releases a mapping only while mappings are still the early kind. */
void early_acpi_os_unmap_memory(void *virt, acpi_size size);
/* The "acpi_rsdp" option's address when allowed, else the kit's search;
 * 0 when there is none. */
acpi_physical_address acpi_os_get_root_pointer(void);

/* A table supplied in the initial RAM file system that replaces a firmware
 * table of the same identity and a higher OEM revision. */
acpi_status acpi_os_physical_table_override(struct acpi_table_header *existing_table,
					    acpi_physical_address *address, u32 *table_length);
acpi_status acpi_os_table_override(struct acpi_table_header *existing_table,
				   struct acpi_table_header **new_table);

KOVRA_END_DECLS

#endif
