/* Trace events of the local APIC's own interrupts, with the vector. */
#ifndef ASM_X86_TRACE_IRQ_VECTORS_H
#define ASM_X86_TRACE_IRQ_VECTORS_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
void trace_spurious_apic_entry(int vector);
void trace_spurious_apic_exit(int vector);
void trace_error_apic_entry(int vector);
void trace_error_apic_exit(int vector);
void trace_local_timer_entry(int vector);
void trace_local_timer_exit(int vector);
KOVRA_END_DECLS

#endif
