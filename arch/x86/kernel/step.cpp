/*
 * Stepping a traced task.  The trap flag lives in the task's saved flags,
 * where the program may have put it too: the tracer remembers (in
 * TIF_FORCED_TF) whether it set the flag itself, and takes back only what
 * it set.  Block-stepping adds the branch-trap flag of the debug-control
 * register, which belongs to whichever task runs on the CPU and so is
 * switched with the task.
 */
#include <kovra/kernel.h>
#include <kovra/gup.h>
#include <kovra/irqflags.h>
#include <kovra/memory_remap.h>
#include <kovra/mm_types.h>
#include <kovra/mutex.h>
#include <kovra/sched.h>
#include <asm/desc.h>
#include <asm/mmu.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/ptrace.h>

KOVRA_BEGIN_DECLS

#define SEGMENT_TI_LDT	0x4	/* the selector indexes the local table */

unsigned long convert_ip_to_linear(struct task_struct *child, struct pt_regs *regs)
{
	unsigned long addr = regs->ip, seg = regs->cs & 0xffff;
	struct mm_struct *mm = child->mm;

	if (!(seg & SEGMENT_TI_LDT))
		return addr;
	if (!mm)
		return -1UL;

	mutex_lock(&mm->context.lock);
	struct ldt_struct *ldt = mm->context.ldt;

	seg >>= 3;
	if (unlikely(!ldt || seg >= (unsigned long)ldt->size)) {
		/* Any access through the selector faults. */
		addr = -1UL;
	} else {
		const struct desc_struct *desc = &ldt->entries[seg];

		if (!desc_is_32bit(desc))
			addr &= 0xffff;
		addr += get_desc_base(desc);
	}
	mutex_unlock(&mm->context.lock);
	return addr;
}

/* Whether the instruction child stands at loads the flags itself (POPF
 * or IRET), so that the trap flag after it is the program's. */
static bool is_setting_trap_flag(struct task_struct *child, struct pt_regs *regs)
{
	unsigned long addr = convert_ip_to_linear(child, regs);
	unsigned char opcode[15];
	int copied = access_process_vm(child, addr, opcode, sizeof(opcode), GUP_FORCE);

	for (int i = 0; i < copied; i++) {
		switch (opcode[i]) {
		case 0x9d: /* popf */
		case 0xcf: /* iret */
			return true;
		/* Operand and address size, segments, lock and repeat. */
		case 0x66: case 0x67:
		case 0x26: case 0x2e: case 0x36: case 0x3e: case 0x64: case 0x65:
		case 0xf0: case 0xf2: case 0xf3:
			continue;
		case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
		case 0x48: case 0x49: case 0x4a: case 0x4b: case 0x4c: case 0x4d: case 0x4e: case 0x4f:
			/* REX in 64-bit code; INC or DEC elsewhere. */
			if (!user_64bit_mode(regs))
				return false;
			continue;
		default:
			return false;
		}
	}
	return false;
}

/* Sets TF for the tracer; true when the flag is the tracer's alone. */
static bool enable_single_step(struct task_struct *child)
{
	struct pt_regs *regs = task_pt_regs(child);
	unsigned long oflags;

	/* Stepping already: a system call stepped over cleared TF, which the
	 * way out sets again for a task with TIF_SINGLESTEP. */
	if (unlikely(test_tsk_thread_flag(child, TIF_SINGLESTEP)))
		regs->flags |= X86_EFLAGS_TF;
	set_tsk_thread_flag(child, TIF_SINGLESTEP);

	oflags = regs->flags;
	regs->flags |= X86_EFLAGS_TF;

	if (is_setting_trap_flag(child, regs)) {
		clear_tsk_thread_flag(child, TIF_FORCED_TF);
		return false;
	}
	/* TF set before: it stays the program's unless the tracer set it. */
	if (oflags & X86_EFLAGS_TF)
		return test_tsk_thread_flag(child, TIF_FORCED_TF);

	set_tsk_thread_flag(child, TIF_FORCED_TF);
	return true;
}

void set_task_blockstep(struct task_struct *task, bool on)
{
	unsigned long flags, debugctl;

	local_irq_save(flags);
	rdmsrl(MSR_IA32_DEBUGCTLMSR, debugctl);
	if (on) {
		debugctl |= DEBUGCTLMSR_BTF;
		set_tsk_thread_flag(task, TIF_BLOCKSTEP);
	} else {
		debugctl &= ~DEBUGCTLMSR_BTF;
		clear_tsk_thread_flag(task, TIF_BLOCKSTEP);
	}
	/* Another task gets it from the context switch. */
	if (task == current)
		wrmsrl(MSR_IA32_DEBUGCTLMSR, debugctl);
	local_irq_restore(flags);
}

static void enable_step(struct task_struct *child, bool block)
{
	/* Stepping by branches only works with the tracer's own TF: with the
	 * program's, every instruction traps for the program anyway. */
	if (enable_single_step(child) && block)
		set_task_blockstep(child, true);
	else if (test_tsk_thread_flag(child, TIF_BLOCKSTEP))
		set_task_blockstep(child, false);
}

void user_enable_single_step(struct task_struct *child)
{
	enable_step(child, false);
}

void user_enable_block_step(struct task_struct *child)
{
	enable_step(child, true);
}

void user_disable_single_step(struct task_struct *child)
{
	if (test_tsk_thread_flag(child, TIF_BLOCKSTEP))
		set_task_blockstep(child, false);
	clear_tsk_thread_flag(child, TIF_SINGLESTEP);

	/* A TF the program set is left alone. */
	if (test_tsk_thread_flag(child, TIF_FORCED_TF)) {
		clear_tsk_thread_flag(child, TIF_FORCED_TF);
		task_pt_regs(child)->flags &= ~X86_EFLAGS_TF;
	}
}

KOVRA_END_DECLS
