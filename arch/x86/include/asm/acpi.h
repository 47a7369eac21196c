/* What the ACPI boot tables reported to the architecture. */
#ifndef ASM_X86_ACPI_H
#define ASM_X86_ACPI_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* The MADT listed local APICs and mapped their page. */
extern int acpi_lapic;
/* The FADT (revision 3 or later) asks for physical APIC destinations. */
bool acpi_fadt_apic_physical(void);
KOVRA_END_DECLS

#endif
