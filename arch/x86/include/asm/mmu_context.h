/* The architecture's part of an address space's life: its context (the
 * local descriptor table) and the paravirtual hooks of copy and exit. */
#ifndef ASM_X86_MMU_CONTEXT_H
#define ASM_X86_MMU_CONTEXT_H

#include <kovra/types.h>
#include <asm/paravirt.h>
#include <asm/cpufeature.h>

struct mm_struct;
struct task_struct;
struct vm_area_struct;

KOVRA_BEGIN_DECLS
/* A new address space's local descriptor table: a copy of the current
 * one's, or none.  0 or -ENOMEM. */
int init_new_context_ldt(struct task_struct *tsk, struct mm_struct *mm);
void destroy_context_ldt(struct mm_struct *mm);
/* The bounds directory of an address space whose tables the kernel does
 * not manage: every new space starts so. */
#define MPX_INVALID_BOUNDS_DIR	((void __user *)-1L)
/* Bounds tables of an unmapped range go with it. */
void mpx_notify_unmap(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long start,
		      unsigned long end);

static inline void arch_dup_mmap(struct mm_struct *oldmm, struct mm_struct *mm)
{
	PVOP_VCALL2(pv_mmu_ops.dup_mmap, oldmm, mm);
}

static inline void arch_exit_mmap(struct mm_struct *mm)
{
	PVOP_VCALL1(pv_mmu_ops.exit_mmap, mm);
}

static inline void arch_unmap(struct mm_struct *mm, struct vm_area_struct *vma,
			      unsigned long start, unsigned long end)
{
	if (boot_cpu_has(X86_FEATURE_MPX))
		mpx_notify_unmap(mm, vma, start, end);
}
KOVRA_END_DECLS

#endif
