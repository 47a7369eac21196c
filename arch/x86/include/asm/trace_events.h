/* Trace events of this architecture: interrupts, MSR accesses, page faults
 * and TLB flushes. */
#ifndef KOVRA_ASM_TRACE_EVENTS_H
#define KOVRA_ASM_TRACE_EVENTS_H

#include <kovra/types.h>

struct pt_regs;

KOVRA_BEGIN_DECLS
void trace_x86_platform_ipi_entry(int vector);
void trace_x86_platform_ipi_exit(int vector);
void trace_irq_work_entry(int vector);
void trace_irq_work_exit(int vector);
void trace_read_msr(unsigned int msr, u64 val, int failed);
void trace_write_msr(unsigned int msr, u64 val, int failed);
void trace_rdpmc(unsigned int msr, u64 val, int failed);
void trace_page_fault_user(unsigned long address, struct pt_regs *regs, unsigned long error_code);
void trace_page_fault_kernel(unsigned long address, struct pt_regs *regs,
			     unsigned long error_code);
void trace_tlb_flush(int reason, unsigned long pages);
KOVRA_END_DECLS

#endif
