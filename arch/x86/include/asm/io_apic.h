/* The IO-APICs as the local APIC code drives them at boot. */
#ifndef ASM_X86_IO_APIC_H
#define ASM_X86_IO_APIC_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Non-zero when the IO-APICs are not to be set up ("noapic"). */
extern int skip_ioapic_setup;

void disable_ioapic_support(void);
void enable_IO_APIC(void);
void setup_IO_APIC(void);
/* Saves every IO-APIC entry: 0, or a negative error. */
int save_ioapic_entries(void);
void mask_ioapic_entries(void);
int restore_ioapic_entries(void);
KOVRA_END_DECLS

#endif
