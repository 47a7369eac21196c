/* Inter-processor interrupts as the APIC drivers send them. */
#ifndef ASM_X86_IPI_H
#define ASM_X86_IPI_H

#include <kovra/types.h>
#include <asm/irq_vectors.h>

struct cpumask;

KOVRA_BEGIN_DECLS
/* An x2APIC ICR write is not ordered after earlier stores: without the
 * fence the receiver could miss the data the IPI announces. */
static inline void x2apic_ipi_fence(void)
{
	__asm__ __volatile__("mfence" ::: "memory");
}

/* The x2APIC ICR's low word: NMI is a delivery mode with vector field 0. */
static inline u32 x2apic_ipi_vector(int vector)
{
	return vector == NMI_VECTOR ? 0x400u : (u32)vector;
}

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
/* Both x2APIC drivers: the self-IPI register. */
void x2apic_send_IPI_self(int vector);
/* The ICR command word: shortcut | destination mode | vector, or NMI
 * delivery (vector field 0) for vector 2. */
unsigned int __prepare_ICR(unsigned int shortcut, int vector, unsigned int dest);
/* xAPIC building blocks: a shorthand send, and a send to an APIC id or
 * logical set in the destination field. */
void __default_send_IPI_shortcut(unsigned int shortcut, int vector, unsigned int dest);
void __default_send_IPI_dest_field(unsigned int mask, int vector, unsigned int dest);
/* Makes the CPUs of mask dump their stacks from an NMI. */
void arch_trigger_cpumask_backtrace(const struct cpumask *mask, bool exclude_self);
/* CPU cycles in watchdog_thresh seconds: the hard-lockup counter period. */
u64 hw_nmi_get_sample_period(int watchdog_thresh);
KOVRA_END_DECLS

#endif
