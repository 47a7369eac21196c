/* Inter-processor interrupts as the APIC drivers send them. */
#ifndef ASM_X86_IPI_H
#define ASM_X86_IPI_H

#include <kovra/types.h>

struct cpumask;

KOVRA_BEGIN_DECLS
void default_send_IPI_single(int cpu, int vector);
void default_send_IPI_single_phys(int cpu, int vector);
void default_send_IPI_mask_sequence_phys(const struct cpumask *mask, int vector);
void default_send_IPI_mask_allbutself_phys(const struct cpumask *mask, int vector);
void flat_send_IPI_mask(const struct cpumask *mask, int vector);
void flat_send_IPI_mask_allbutself(const struct cpumask *mask, int vector);
void flat_send_IPI_allbutself(int vector);
void flat_send_IPI_all(int vector);
void physflat_send_IPI_allbutself(int vector);
void physflat_send_IPI_all(int vector);
void apic_send_IPI_self(int vector);
void x2apic_send_IPI(int cpu, int vector);
void x2apic_send_IPI_mask(const struct cpumask *mask, int vector);
void x2apic_send_IPI_mask_allbutself(const struct cpumask *mask, int vector);
void x2apic_send_IPI_allbutself(int vector);
void x2apic_send_IPI_all(int vector);
void x2apic_send_IPI_self(int vector);
KOVRA_END_DECLS

#endif
