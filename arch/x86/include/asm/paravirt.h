/*
 * Privileged operations through the paravirtual tables.
 *
 * Each wrapper is one recorded call site: an indirect call through its
 * slot with the arguments in rdi, rsi, rdx and rcx and the result in rax,
 * letting the call clobber every caller-saved register.  At boot the
 * native patcher turns most sites into the bare instruction or a direct
 * call; until then they work as indirect calls.
 */
#ifndef ASM_X86_PARAVIRT_H
#define ASM_X86_PARAVIRT_H

#include <kovra/types.h>
#include <asm/paravirt_types.h>
#include <asm/desc.h>

#ifndef __ASSEMBLY__

struct qspinlock;

struct thread_struct;

KOVRA_BEGIN_DECLS

/* Makes the compiler set up the frame before a call hidden in asm. */
register unsigned long __pv_stack_pointer __asm__("rsp");

#define __PVOP_CALL(op, a1, a2, a3, a4) ({				\
	unsigned long __di = (unsigned long)(a1), __si = (unsigned long)(a2); \
	unsigned long __dx = (unsigned long)(a3), __cx = (unsigned long)(a4); \
	unsigned long __ax;						\
	__asm__ __volatile__(paravirt_site(PARAVIRT_CALL)		\
			     : "=a"(__ax), "+D"(__di), "+S"(__si), "+d"(__dx), "+c"(__cx), \
			       "+r"(__pv_stack_pointer)			\
			     : paravirt_type(op), paravirt_clobber(CLBR_ANY) \
			     : "memory", "cc", "r8", "r9", "r10", "r11");	\
	__ax;								\
})

#define PVOP_CALL0(op)			__PVOP_CALL(op, 0, 0, 0, 0)
#define PVOP_CALL1(op, a1)		__PVOP_CALL(op, a1, 0, 0, 0)
#define PVOP_CALL2(op, a1, a2)		__PVOP_CALL(op, a1, a2, 0, 0)
#define PVOP_CALL3(op, a1, a2, a3)	__PVOP_CALL(op, a1, a2, a3, 0)
#define PVOP_CALL4(op, a1, a2, a3, a4)	__PVOP_CALL(op, a1, a2, a3, a4)
#define PVOP_VCALL0(op)			((void)PVOP_CALL0(op))
#define PVOP_VCALL1(op, a1)		((void)PVOP_CALL1(op, a1))
#define PVOP_VCALL2(op, a1, a2)		((void)PVOP_CALL2(op, a1, a2))
#define PVOP_VCALL3(op, a1, a2, a3)	((void)PVOP_CALL3(op, a1, a2, a3))
#define PVOP_VCALL4(op, a1, a2, a3, a4)	((void)PVOP_CALL4(op, a1, a2, a3, a4))

static inline unsigned long long paravirt_sched_clock(void)
{
	return PVOP_CALL0(pv_time_ops.sched_clock);
}

/* -------------------------------------------------- control registers */

static inline unsigned long read_cr0(void) { return PVOP_CALL0(pv_cpu_ops.read_cr0); }
static inline void write_cr0(unsigned long x) { PVOP_VCALL1(pv_cpu_ops.write_cr0, x); }
static inline unsigned long read_cr2(void) { return PVOP_CALL0(pv_mmu_ops.read_cr2); }
static inline void write_cr2(unsigned long x) { PVOP_VCALL1(pv_mmu_ops.write_cr2, x); }
static inline unsigned long read_cr3(void) { return PVOP_CALL0(pv_mmu_ops.read_cr3); }
static inline void write_cr3(unsigned long x) { PVOP_VCALL1(pv_mmu_ops.write_cr3, x); }
static inline unsigned long __read_cr4(void) { return PVOP_CALL0(pv_cpu_ops.read_cr4); }
static inline void __write_cr4(unsigned long x) { PVOP_VCALL1(pv_cpu_ops.write_cr4, x); }
static inline unsigned long read_cr8(void) { return PVOP_CALL0(pv_cpu_ops.read_cr8); }
static inline void write_cr8(unsigned long x) { PVOP_VCALL1(pv_cpu_ops.write_cr8, x); }
static inline void clts(void) { PVOP_VCALL0(pv_cpu_ops.clts); }
static inline void wbinvd(void) { PVOP_VCALL0(pv_cpu_ops.wbinvd); }

static inline unsigned long paravirt_get_debugreg(int reg)
{
	return PVOP_CALL1(pv_cpu_ops.get_debugreg, reg);
}
#define get_debugreg(var, reg)	((var) = paravirt_get_debugreg(reg))
static inline void set_debugreg(unsigned long val, int reg)
{
	PVOP_VCALL2(pv_cpu_ops.set_debugreg, reg, val);
}

/* -------------------------------------------------- descriptor tables */

static inline void load_TR_desc(void) { PVOP_VCALL0(pv_cpu_ops.load_tr_desc); }
static inline void load_gdt(const struct desc_ptr *dtr) { PVOP_VCALL1(pv_cpu_ops.load_gdt, dtr); }
static inline void load_idt(const struct desc_ptr *dtr) { PVOP_VCALL1(pv_cpu_ops.load_idt, dtr); }
static inline void store_idt(struct desc_ptr *dtr) { PVOP_VCALL1(pv_cpu_ops.store_idt, dtr); }
static inline unsigned long paravirt_store_tr(void) { return PVOP_CALL0(pv_cpu_ops.store_tr); }
#define store_tr(tr)	((tr) = paravirt_store_tr())
static inline void set_ldt(const void *addr, unsigned int entries)
{
	PVOP_VCALL2(pv_cpu_ops.set_ldt, addr, entries);
}
static inline void load_TLS(struct thread_struct *t, unsigned int cpu)
{
	PVOP_VCALL2(pv_cpu_ops.load_tls, t, cpu);
}
static inline void load_gs_index(unsigned int idx)
{
	PVOP_VCALL1(pv_cpu_ops.load_gs_index, idx);
}
static inline void write_ldt_entry(struct desc_struct *dt, int entry, const void *desc)
{
	PVOP_VCALL3(pv_cpu_ops.write_ldt_entry, dt, entry, desc);
}
static inline void write_gdt_entry(struct desc_struct *dt, int entry, const void *desc, int type)
{
	PVOP_VCALL4(pv_cpu_ops.write_gdt_entry, dt, entry, desc, type);
}
static inline void write_idt_entry(gate_desc *dt, int entry, const gate_desc *g)
{
	PVOP_VCALL3(pv_cpu_ops.write_idt_entry, dt, entry, g);
}
static inline void load_sp0(struct tss_struct *tss, struct thread_struct *thread)
{
	PVOP_VCALL2(pv_cpu_ops.load_sp0, tss, thread);
}

/* ------------------------------------------------ processor and halting */

static inline void __cpuid(unsigned int *eax, unsigned int *ebx, unsigned int *ecx,
			   unsigned int *edx)
{
	PVOP_VCALL4(pv_cpu_ops.cpuid, eax, ebx, ecx, edx);
}
static inline void slow_down_io(void) { PVOP_VCALL0(pv_cpu_ops.io_delay); }
static inline void arch_safe_halt(void) { PVOP_VCALL0(pv_irq_ops.safe_halt); }
static inline void halt(void) { PVOP_VCALL0(pv_irq_ops.halt); }

/* --------------------------------------------------- MSRs and counters */

static inline u64 paravirt_read_msr(unsigned int msr)
{
	return PVOP_CALL1(pv_cpu_ops.read_msr, msr);
}
static inline void paravirt_write_msr(unsigned int msr, u32 low, u32 high)
{
	PVOP_VCALL3(pv_cpu_ops.write_msr, msr, low, high);
}
static inline u64 paravirt_read_msr_safe(unsigned int msr, int *err)
{
	return PVOP_CALL2(pv_cpu_ops.read_msr_safe, msr, err);
}
static inline int paravirt_write_msr_safe(unsigned int msr, u32 low, u32 high)
{
	return (int)PVOP_CALL3(pv_cpu_ops.write_msr_safe, msr, low, high);
}
static inline u64 paravirt_read_pmc(int counter)
{
	return PVOP_CALL1(pv_cpu_ops.read_pmc, counter);
}

/* ---------------------------------------------------------- the TLB */

static inline void __flush_tlb(void) { PVOP_VCALL0(pv_mmu_ops.flush_tlb_user); }
static inline void __flush_tlb_global(void) { PVOP_VCALL0(pv_mmu_ops.flush_tlb_kernel); }
static inline void __flush_tlb_single(unsigned long addr)
{
	PVOP_VCALL1(pv_mmu_ops.flush_tlb_single, addr);
}
static inline void flush_tlb_others(const struct cpumask *cpumask, struct mm_struct *mm,
				    unsigned long start, unsigned long end)
{
	PVOP_VCALL4(pv_mmu_ops.flush_tlb_others, cpumask, mm, start, end);
}

/* Fixed-address slots are mapped through the table directly: a hypervisor
 * may change the slot after the sites were patched. */
static inline void __set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags)
{
	pv_mmu_ops.set_fixmap(idx, phys, flags);
}

/* ------------------------------------------------------- lazy modes */

static inline void arch_enter_lazy_mmu_mode(void) { PVOP_VCALL0(pv_mmu_ops.lazy_mode.enter); }
static inline void arch_leave_lazy_mmu_mode(void) { PVOP_VCALL0(pv_mmu_ops.lazy_mode.leave); }
static inline void arch_flush_lazy_mmu_mode(void) { PVOP_VCALL0(pv_mmu_ops.lazy_mode.flush); }
static inline void arch_start_context_switch(struct task_struct *prev)
{
	PVOP_VCALL1(pv_cpu_ops.start_context_switch, prev);
}
static inline void arch_end_context_switch(struct task_struct *next)
{
	PVOP_VCALL1(pv_cpu_ops.end_context_switch, next);
}

/* The queued-lock slow path of the locking code. */
void native_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val);
void native_load_gs_index(unsigned int idx);
void native_load_tls(struct thread_struct *t, unsigned int cpu);
asmlinkage void native_usergs_sysret64(void);
asmlinkage void native_iret(void);
asmlinkage void __raw_callee_save___native_queued_spin_unlock(void);
KOVRA_END_DECLS

#endif /* __ASSEMBLY__ */
#endif
