/* x86 processor, interrupt controllers and machine check: the parts that are
 * not built yet.
 *
 * Machine check: not built yet.
 * Interrupts stay off, so none of the interrupt handlers below can run.
 *
 * Microcode, hypervisor detection and machine check: not built
 * yet. Each finds nothing: no hypervisor, no machine-check banks.
 *
 * Memory type range registers: only the boot set-up is built. The type
 * lookup reports no type for any range, which is what it reports with the
 * MTRRs disabled; the clean-up keeps the firmware's ranges; the other
 * processors do not copy the boot processor's ranges. */
#include <asm/processor.h>
#include <asm/hpet.h>
#include <asm/apic.h>
#include <asm/hypervisor.h>
#include <asm/io_apic.h>
#include <asm/ipi.h>
#include <asm/mce.h>
#include <asm/microcode.h>
#include <asm/mtrr.h>
#include <asm/smp.h>
#include <kovra/smp.h>
#include <asm/irq.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <asm/desc.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <kovra/cpumask.h>
#include <kovra/irqdomain.h>
#include <asm/msr.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include <asm/topology.h>
#include <kovra/init.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <kovra/irqflags.h>
#include <asm/pat.h>
#include <kovra/errno.h>
#include <kovra/dmi.h>
#include <asm/x86_init_defaults.h>
#include "../arch/x86/kernel/cpu/mtrr/mtrr.h"

KOVRA_BEGIN_DECLS


unsigned int mce_exception_count_of(unsigned int cpu)
{
	return 0;
}

unsigned int mce_poll_count_of(unsigned int cpu)
{
	return 0;
}

/* No machine-check banks are enabled; one would be fatal. */
static void unexpected_machine_check(struct pt_regs *regs, long error_code)
{
	panic("CPU %d: Machine Check Exception: %ld", smp_processor_id(), error_code);
}

void (*machine_check_vector)(struct pt_regs *regs, long error_code) = unexpected_machine_check;

void smp_deferred_error_interrupt(struct pt_regs *regs) {}

void smp_trace_deferred_error_interrupt(struct pt_regs *regs) {}

void smp_threshold_interrupt(struct pt_regs *regs) {}

void smp_trace_threshold_interrupt(struct pt_regs *regs) {}

void smp_thermal_interrupt(struct pt_regs *regs) {}

void smp_trace_thermal_interrupt(struct pt_regs *regs) {}






KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void load_ucode_bsp(void) {}
void load_ucode_ap(void) {}
void init_hypervisor_platform(void) {}
void init_hypervisor(struct cpuinfo_x86 *c) {}
bool hypervisor_x2apic_available(void) { return false; }
int mtrr_trim_uncached_memory(unsigned long end_pfn) { return 0; }
void mtrr_ap_init(void) {}
/* Other processors do not take the boot processor's ranges, so none is
 * saved for them or copied late. */
void mtrr_save_state(void) {}
void set_mtrr_aps_delayed_init(void) {}
void mtrr_aps_init(void) {}
void mcheck_init(void) {}
void mcheck_cpu_init(struct cpuinfo_x86 *c) {}

void mcheck_cpu_clear(struct cpuinfo_x86 *c) {}
void cmci_recheck(void) {}




KOVRA_END_DECLS


KOVRA_BEGIN_DECLS

u8 mtrr_type_lookup(u64 start, u64 end, u8 *uniform)
{
	*uniform = 1;
	return MTRR_TYPE_INVALID;
}

/* The firmware's ranges are kept as they are. */
int mtrr_cleanup(unsigned address_bits)
{
	return 0;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS



void elcr_set_level_irq(unsigned int irq) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS





KOVRA_END_DECLS
