/* Control-register shadows and the privileged operations the start-up code
 * uses; the operations themselves go through the paravirtual tables. */
#ifndef ASM_TLBFLUSH_H
#define ASM_TLBFLUSH_H

#include <kovra/types.h>
#include <kovra/percpu.h>
#include <asm/special_insns.h>
#include <asm/desc.h>
#include <asm/paravirt.h>

struct mm_struct;

struct tlb_state {
	struct mm_struct *active_mm;
	int state;
	unsigned long cr4;
};
struct vm_area_struct;

struct cpumask;
struct task_struct;

KOVRA_BEGIN_DECLS
DECLARE_PER_CPU_SHARED_ALIGNED(struct tlb_state, cpu_tlbstate);

/* The shadow spares a CR4 read on every change. */
static inline void cr4_init_shadow(void)
{
	this_cpu_write(cpu_tlbstate.cr4, __read_cr4());
}

static inline void cr4_set_bits(unsigned long mask)
{
	unsigned long cr4 = this_cpu_read(cpu_tlbstate.cr4);
	if ((cr4 | mask) != cr4) {
		cr4 |= mask;
		this_cpu_write(cpu_tlbstate.cr4, cr4);
		__write_cr4(cr4);
	}
}

static inline void cr4_clear_bits(unsigned long mask)
{
	unsigned long cr4 = this_cpu_read(cpu_tlbstate.cr4);
	if ((cr4 & ~mask) != cr4) {
		cr4 &= ~mask;
		this_cpu_write(cpu_tlbstate.cr4, cr4);
		__write_cr4(cr4);
	}
}

static inline unsigned long cr4_read_shadow(void)
{
	return this_cpu_read(cpu_tlbstate.cr4);
}

/* States of cpu_tlbstate.state. */
#define TLB_STATE_IN_USE	1	/* runs a task of active_mm */
#define TLB_FLUSH_ALL		(~0UL)
#define TLB_STATE_LAZY		2	/* a kernel thread borrows active_mm */

/* Why a flush happened, as the tlb_flush trace event reports it. */
enum tlb_flush_reason {
	TLB_FLUSH_ON_TASK_SWITCH,
	TLB_REMOTE_SHOOTDOWN,
	TLB_LOCAL_SHOOTDOWN,
	TLB_LOCAL_MM_SHOOTDOWN,
	TLB_REMOTE_SEND_IPI,
	NR_TLB_FLUSH_REASONS,
};

/* Every translation of this CPU, the global ones too when global pages
 * are on (otherwise there are none). */
static inline void __flush_tlb_all(void)
{
	if (this_cpu_read(cpu_tlbstate.cr4) & X86_CR4_PGE)
		__flush_tlb_global();
	else
		__flush_tlb();
}

static inline void __flush_tlb_one(unsigned long addr)
{
	__flush_tlb_single(addr);
}

/* Every flush below is complete when it returns, on every CPU it names. */
/* Ranges of at most this many pages are flushed page by page. */
extern unsigned long tlb_single_page_flush_ceiling;

void flush_tlb_all(void);
/* Flushes [start, end) of mm on every CPU that may cache it; an end of
 * TLB_FLUSH_ALL, or a huge-page area, flushes everything. */
void flush_tlb_mm_range(struct mm_struct *mm, unsigned long start, unsigned long end,
			unsigned long vmflag);
void flush_tlb_page(struct vm_area_struct *vma, unsigned long address);
void flush_tlb_current_task(void);
void flush_tlb_kernel_range(unsigned long start, unsigned long end);
void native_flush_tlb_others(const struct cpumask *cpumask, struct mm_struct *mm,
			     unsigned long start, unsigned long end);
/* Switching this CPU to another address space; leaving a borrowed one. */
void switch_mm(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk);
void switch_mm_irqs_off(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk);
void leave_mm(int cpu);

/* Sets CR4 bits now, for processors that start later and for resume. */
void cr4_set_bits_and_update_boot(unsigned long mask);

/* A kernel thread borrows the address space: flushes for it may be
 * skipped until a user task runs here again. */
static inline void enter_lazy_tlb(struct mm_struct *mm, struct task_struct *tsk)
{
	if (this_cpu_read(cpu_tlbstate.state) == TLB_STATE_IN_USE)
		this_cpu_write(cpu_tlbstate.state, TLB_STATE_LAZY);
}
KOVRA_END_DECLS

#endif
