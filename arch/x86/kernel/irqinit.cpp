/*
 * The vector layout of every CPU and its gates: system vectors from the
 * top down to first_system_vector, device stubs below them, the legacy
 * ISA interrupts at 0x30-0x3f at boot, the spurious stub for whatever is
 * left.
 */
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/err.h>
#include <kovra/init.h>
#include <kovra/irqdesc.h>
#include <asm/desc.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/traps.h>
#include <asm/x86_init.h>

KOVRA_BEGIN_DECLS

#define SYS_STUB(name) void name(void); void trace_##name(void);
SYS_STUB(apic_timer_interrupt)
SYS_STUB(deferred_error_interrupt)
SYS_STUB(irq_work_interrupt)
SYS_STUB(x86_platform_ipi)
SYS_STUB(threshold_interrupt)
SYS_STUB(thermal_interrupt)
SYS_STUB(call_function_single_interrupt)
SYS_STUB(call_function_interrupt)
SYS_STUB(reschedule_interrupt)
SYS_STUB(error_interrupt)
SYS_STUB(spurious_interrupt)
void irq_move_cleanup_interrupt(void);

int first_system_vector = FIRST_SYSTEM_VECTOR;

void alloc_system_vector(int vector)
{
	BUG_ON(test_bit(vector, used_vectors));
	set_bit(vector, used_vectors);
	if (first_system_vector > vector)
		first_system_vector = vector;
}

int vector_used_by_percpu_irq(unsigned int vector)
{
	int cpu;

	for_each_online_cpu(cpu) {
		if (!IS_ERR_OR_NULL(per_cpu(vector_irq, cpu)[vector]))
			return 1;
	}
	return 0;
}

/* The same gate in both tables, or the trace stub in the trace table. */
static void alloc_intr_gate(int vector, void (*addr)(void), void (*trace_addr)(void))
{
	alloc_system_vector(vector);
	set_intr_gate(vector, (const void *)addr);
	_trace_set_gate(vector, GATE_INTERRUPT, (const void *)trace_addr, 0, 0, __KERNEL_CS);
}

void __init init_ISA_irqs(void)
{
	init_bsp_APIC();
	legacy_pic_init(0);
	for (int i = 0; i < nr_legacy_irqs(); i++)
		legacy_irq_set_chip_and_handler((unsigned int)i);
}

void __init init_IRQ(void)
{
	for (int i = 0; i < nr_legacy_irqs(); i++)
		this_cpu_write(vector_irq[ISA_IRQ_VECTOR(i)], irq_to_desc(i));
	x86_init.irqs.intr_init();
}

static void __init apic_intr_init(void)
{
	alloc_intr_gate(RESCHEDULE_VECTOR, reschedule_interrupt, trace_reschedule_interrupt);
	alloc_intr_gate(CALL_FUNCTION_VECTOR, call_function_interrupt,
			trace_call_function_interrupt);
	alloc_intr_gate(CALL_FUNCTION_SINGLE_VECTOR, call_function_single_interrupt,
			trace_call_function_single_interrupt);

	/* Below the system range: first_system_vector stays where it is. */
	set_intr_gate(IRQ_MOVE_CLEANUP_VECTOR, (const void *)irq_move_cleanup_interrupt);
	set_bit(IRQ_MOVE_CLEANUP_VECTOR, used_vectors);

	alloc_intr_gate(REBOOT_VECTOR, reboot_interrupt, reboot_interrupt);

	alloc_intr_gate(THERMAL_APIC_VECTOR, thermal_interrupt, trace_thermal_interrupt);
	alloc_intr_gate(THRESHOLD_APIC_VECTOR, threshold_interrupt, trace_threshold_interrupt);
	alloc_intr_gate(DEFERRED_ERROR_VECTOR, deferred_error_interrupt,
			trace_deferred_error_interrupt);
	alloc_intr_gate(LOCAL_TIMER_VECTOR, apic_timer_interrupt, trace_apic_timer_interrupt);
	alloc_intr_gate(X86_PLATFORM_IPI_VECTOR, x86_platform_ipi, trace_x86_platform_ipi);
	alloc_intr_gate(POSTED_INTR_VECTOR, qel_posted_intr_ipi, qel_posted_intr_ipi);
	alloc_intr_gate(POSTED_INTR_WAKEUP_VECTOR, qel_posted_intr_wakeup_ipi,
			qel_posted_intr_wakeup_ipi);

	alloc_intr_gate(SPURIOUS_APIC_VECTOR, spurious_interrupt, trace_spurious_interrupt);
	alloc_intr_gate(ERROR_APIC_VECTOR, error_interrupt, trace_error_interrupt);
	alloc_intr_gate(IRQ_WORK_VECTOR, irq_work_interrupt, trace_irq_work_interrupt);
}

void __init native_init_IRQ(void)
{
	int i;

	x86_init.irqs.pre_vector_init();
	apic_intr_init();

	/* Stub n of the device block serves vector 0x20 + n. */
	i = FIRST_EXTERNAL_VECTOR;
	for (; i < first_system_vector; i++) {
		if (!test_bit(i, used_vectors))
			set_intr_gate(i, irq_entries_start + 8 * (i - FIRST_EXTERNAL_VECTOR));
	}
	for (; i < NR_VECTORS; i++) {
		if (!test_bit(i, used_vectors)) {
			set_intr_gate(i, (const void *)spurious_interrupt);
			_trace_set_gate(i, GATE_INTERRUPT, (const void *)trace_spurious_interrupt, 0, 0,
					__KERNEL_CS);
		}
	}
}

KOVRA_END_DECLS
