/*
 * Inter-processor interrupts as the memory-mapped APIC drivers send them,
 * and the NMI that asks CPUs for a stack dump.
 *
 * Every sender runs with local interrupts off around its ICR sequence: an
 * interrupt on this CPU that sends an IPI of its own between our ICR-high
 * and ICR-low writes would otherwise redirect ours.
 */
#include <kovra/kernel.h>
#include <kovra/cpumask.h>
#include <kovra/init.h>
#include <kovra/irqflags.h>
#include <kovra/nmi.h>
#include <kovra/smp.h>
#include <asm/apic.h>
#include <asm/ipi.h>
#include <asm/irq_vectors.h>
#include <asm/nmi.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/tsc.h>

KOVRA_BEGIN_DECLS

unsigned int __prepare_ICR(unsigned int shortcut, int vector, unsigned int dest)
{
	unsigned int icr = shortcut | dest;

	/* An NMI is a delivery mode; its vector field stays zero. */
	if (vector == NMI_VECTOR)
		icr |= APIC_DM_NMI;
	else
		icr |= (unsigned int)vector;
	return icr;
}

static inline void __xapic_wait_icr_idle(void)
{
	while (native_apic_mem_read(APIC_ICR) & APIC_ICR_BUSY)
		cpu_relax();
}

void __default_send_IPI_shortcut(unsigned int shortcut, int vector, unsigned int dest)
{
	__xapic_wait_icr_idle();
	native_apic_mem_write(APIC_ICR, __prepare_ICR(shortcut, vector, dest));
}

void __default_send_IPI_dest_field(unsigned int mask, int vector, unsigned int dest)
{
	/* An NMI path must never spin forever on a stuck ICR. */
	if (vector == NMI_VECTOR)
		safe_apic_wait_icr_idle();
	else
		__xapic_wait_icr_idle();
	native_apic_mem_write(APIC_ICR2, mask << 24);
	native_apic_mem_write(APIC_ICR, __prepare_ICR(0, vector, dest));
}

/* ------------------------------------------------------ physical flat */

void default_send_IPI_single_phys(int cpu, int vector)
{
	unsigned long flags;

	local_irq_save(flags);
	__default_send_IPI_dest_field(per_cpu(x86_cpu_to_apicid, cpu), vector, APIC_DEST_PHYSICAL);
	local_irq_restore(flags);
}

void default_send_IPI_mask_sequence_phys(const struct cpumask *mask, int vector)
{
	unsigned long flags;
	int cpu;

	local_irq_save(flags);
	for_each_cpu(cpu, mask)
		__default_send_IPI_dest_field(per_cpu(x86_cpu_to_apicid, cpu), vector,
					      APIC_DEST_PHYSICAL);
	local_irq_restore(flags);
}

void default_send_IPI_mask_allbutself_phys(const struct cpumask *mask, int vector)
{
	unsigned int this_cpu = smp_processor_id();
	unsigned long flags;
	int cpu;

	local_irq_save(flags);
	for_each_cpu(cpu, mask) {
		if ((unsigned int)cpu == this_cpu)
			continue;
		__default_send_IPI_dest_field(per_cpu(x86_cpu_to_apicid, cpu), vector,
					      APIC_DEST_PHYSICAL);
	}
	local_irq_restore(flags);
}

/* No shorthand: an offline CPU must not be woken. */
void physflat_send_IPI_allbutself(int vector)
{
	default_send_IPI_mask_allbutself_phys(cpu_online_mask, vector);
}

void physflat_send_IPI_all(int vector)
{
	default_send_IPI_mask_sequence_phys(cpu_online_mask, vector);
}

/* ------------------------------------------------------- flat logical */

/* Logical id of CPU n is bit n; the ICR takes only the low eight bits. */
static void _flat_send_IPI_mask(unsigned long mask, int vector)
{
	unsigned long flags;

	local_irq_save(flags);
	__default_send_IPI_dest_field((unsigned int)mask, vector, APIC_DEST_LOGICAL);
	local_irq_restore(flags);
}

void flat_send_IPI_mask(const struct cpumask *cpumask, int vector)
{
	_flat_send_IPI_mask(cpumask_bits(cpumask)[0], vector);
}

void flat_send_IPI_mask_allbutself(const struct cpumask *cpumask, int vector)
{
	unsigned long mask = cpumask_bits(cpumask)[0];
	int cpu = (int)smp_processor_id();

	if (cpu < BITS_PER_LONG)
		mask &= ~(1UL << cpu);
	_flat_send_IPI_mask(mask, vector);
}

void flat_send_IPI_allbutself(int vector)
{
	int cpu = (int)smp_processor_id();
	unsigned long mask;

	/* The shorthand would reach offline CPUs too. */
	if (cpumask_weight(cpu_online_mask) == 1 && cpumask_test_cpu(cpu, cpu_online_mask))
		return;
	mask = cpumask_bits(cpu_online_mask)[0];
	if (cpu < BITS_PER_LONG)
		mask &= ~(1UL << cpu);
	_flat_send_IPI_mask(mask, vector);
}

void flat_send_IPI_all(int vector)
{
	if (vector == NMI_VECTOR)
		flat_send_IPI_mask(cpu_online_mask, vector);
	else
		__default_send_IPI_shortcut(APIC_DEST_ALLINC, vector, APIC_DEST_LOGICAL);
}

void default_send_IPI_single(int cpu, int vector)
{
	struct cpumask mask;

	cpumask_clear(&mask);
	cpumask_set_cpu(cpu, &mask);
	apic->send_IPI_mask(&mask, vector);
}

void apic_send_IPI_self(int vector)
{
	__default_send_IPI_shortcut(APIC_DEST_SELF, vector, APIC_DEST_PHYSICAL);
}

void x2apic_send_IPI_self(int vector)
{
	apic->write(APIC_SELF_IPI, (u32)vector);
}

/* ----------------------------------------------------- NMI back trace */

static void nmi_raise_cpu_backtrace(cpumask_t *mask)
{
	apic->send_IPI_mask(mask, NMI_VECTOR);
}

void arch_trigger_cpumask_backtrace(const struct cpumask *mask, bool exclude_self)
{
	nmi_trigger_cpumask_backtrace(mask, exclude_self, nmi_raise_cpu_backtrace);
}

static int nmi_cpu_backtrace_handler(unsigned int cmd, struct pt_regs *regs)
{
	/* Not asked: another handler's NMI. */
	return nmi_cpu_backtrace(regs) ? NMI_HANDLED : NMI_DONE;
}

static int __init register_nmi_cpu_backtrace_handler(void)
{
	register_nmi_handler(NMI_LOCAL, nmi_cpu_backtrace_handler, 0, "arch_bt");
	return 0;
}
early_initcall(register_nmi_cpu_backtrace_handler);

u64 hw_nmi_get_sample_period(int watchdog_thresh)
{
	return (u64)cpu_khz * 1000 * (u64)watchdog_thresh;
}

KOVRA_END_DECLS
