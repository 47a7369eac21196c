/*
 * Interrupt, exception and NMI entry.
 *
 * Every stub builds a pt_regs frame on the stack it was delivered on
 * (the task stack, or an interrupt-stack-table stack), gets the kernel's
 * GS base, calls its handler in ordinary code and leaves by one of the
 * three exits: error_exit, paranoid_exit, or the NMI's own.
 *
 * The frame starts 8 bytes off a 16-byte boundary (the processor aligns
 * its stack before pushing 6 words, and 15 registers follow), so calls
 * made with the frame at the top of the stack step down 8 bytes first.
 */
#include <kovra/linkage.h>
#include <asm/asm.h>
#include <asm/alternative-asm.h>
#include <asm/cpufeatures.h>
#include <asm/irq_vectors.h>
#include <asm/page.h>
#include <asm/ptrace.h>
#include <asm/asm-offsets.h>

#define __KERNEL_CS 0x10
#define __KERNEL_DS 0x18
#define __USER_DS 0x2b
#define __USER_CS 0x33
#define ENOSYS 38
#define X86_EFLAGS_TF 0x100
#define X86_EFLAGS_RF 0x10000
/* The first word of a task is its thread flag word. */
#define TASK_TI_flags 0
/* Thread work that sends a call through syscall_trace_enter, and any work
 * at all (both as the 64-bit fast path tests them). */
#define _TIF_WORK_SYSCALL_ENTRY 0x100801c1
#define _TIF_ALLWORK_MASK 0x1008feff
/* The 64-bit table's native calls end before the x32 ones. */
#define __NR_syscall_max 511
#define MSR_GS_BASE 0xc0000101

#define X86_FEATURE_SMAP (9*32+20)

/* Offsets in the task-state segment. */
#define TSS_sp0 4
#define TSS_ist 36

#define PER_CPU_VAR(var) %gs:var

/* The privileged operations, native forms. */
#define SWAPGS swapgs
#define SWAPGS_UNSAFE_STACK swapgs
#define DISABLE_INTERRUPTS cli
#define INTERRUPT_RETURN jmp native_iret

/* A three-byte no-op that becomes CLAC where the processor has SMAP. */
#define ASM_CLAC ALTERNATIVE "", "clac", X86_FEATURE_SMAP

.macro ALLOC_PT_GPREGS_ON_STACK
	addq	$-(15 * 8), %rsp
.endm

.macro SAVE_C_REGS offset=0
	movq	%r11, R11+\offset(%rsp)
	movq	%r10, R10+\offset(%rsp)
	movq	%r9, R9+\offset(%rsp)
	movq	%r8, R8+\offset(%rsp)
	movq	%rax, RAX+\offset(%rsp)
	movq	%rcx, RCX+\offset(%rsp)
	movq	%rdx, RDX+\offset(%rsp)
	movq	%rsi, RSI+\offset(%rsp)
	movq	%rdi, RDI+\offset(%rsp)
.endm

.macro SAVE_EXTRA_REGS offset=0
	movq	%r15, R15+\offset(%rsp)
	movq	%r14, R14+\offset(%rsp)
	movq	%r13, R13+\offset(%rsp)
	movq	%r12, R12+\offset(%rsp)
	movq	%rbp, RBP+\offset(%rsp)
	movq	%rbx, RBX+\offset(%rsp)
.endm

.macro RESTORE_EXTRA_REGS offset=0
	movq	R15+\offset(%rsp), %r15
	movq	R14+\offset(%rsp), %r14
	movq	R13+\offset(%rsp), %r13
	movq	R12+\offset(%rsp), %r12
	movq	RBP+\offset(%rsp), %rbp
	movq	RBX+\offset(%rsp), %rbx
.endm

.macro RESTORE_C_REGS
	movq	R11(%rsp), %r11
	movq	R10(%rsp), %r10
	movq	R9(%rsp), %r9
	movq	R8(%rsp), %r8
	movq	RAX(%rsp), %rax
	movq	RCX(%rsp), %rcx
	movq	RDX(%rsp), %rdx
	movq	RSI(%rsp), %rsi
	movq	RDI(%rsp), %rdi
.endm

/* The fifteen register slots and orig_ax, plus `addskip` bytes. */
.macro REMOVE_PT_GPREGS_FROM_STACK addskip=0
	subq	$-(15 * 8 + \addskip), %rsp
.endm

/* Calls with the frame at the top of the stack. */
.macro CALL_FROM_FRAME func
	subq	$8, %rsp
	call	\func
	addq	$8, %rsp
.endm

	.section .entry.text, "ax"

/*
 * 64-bit SYSCALL.  The processor left the return address in RCX, the
 * flags in R11, and cleared TF, IF, DF, IOPL, NT and AC; RSP is still the
 * user's.  The number is in RAX, the arguments in RDI, RSI, RDX, R10, R8,
 * R9.
 *
 * The fast path saves only what a handler may clobber and returns by
 * SYSRET; any thread work, or a handler that needs the whole frame, takes
 * the slow path, which saves the callee-saved registers too and may
 * return by IRET.
 */
ENTRY(entry_SYSCALL_64)
	swapgs
GLOBAL(entry_SYSCALL_64_after_swapgs)
	movq	%rsp, PER_CPU_VAR(rsp_scratch)
	movq	PER_CPU_VAR(cpu_tss + TSS_sp0), %rsp

	pushq	$__USER_DS			/* ss */
	pushq	PER_CPU_VAR(rsp_scratch)	/* sp */
	pushq	%r11				/* flags */
	pushq	$__USER_CS			/* cs */
	pushq	%rcx				/* ip */
	pushq	%rax				/* orig_ax */
	pushq	%rdi
	pushq	%rsi
	pushq	%rdx
	pushq	%rcx
	pushq	$-ENOSYS			/* ax */
	pushq	%r8
	pushq	%r9
	pushq	%r10
	pushq	%r11
	subq	$(6 * 8), %rsp			/* r15 .. bx: room only */

	movq	PER_CPU_VAR(current_task), %r11
	testl	$(_TIF_WORK_SYSCALL_ENTRY | _TIF_ALLWORK_MASK), TASK_TI_flags(%r11)
	jnz	entry_SYSCALL64_slow_path

entry_SYSCALL_64_fastpath:
	sti
GLOBAL(system_call_fast_compare)
	cmpq	$__NR_syscall_max, %rax
	.byte	0x0f, 0x1f, 0x40, 0x00		/* 4-byte no-op: room for the x32 compare */
GLOBAL(system_call_fast_compare_end)
	ja	1f
	movq	%r10, %rcx
	subq	$8, %rsp
	call	*sys_call_table(, %rax, 8)
.Lentry_SYSCALL_64_after_fastpath_call:
	addq	$8, %rsp
	movq	%rax, RAX(%rsp)
1:
	cli
	movq	PER_CPU_VAR(current_task), %r11
	testl	$_TIF_ALLWORK_MASK, TASK_TI_flags(%r11)
	jnz	1f
	/* The frame is as the entry built it: SYSRET is safe. */
	movq	RIP(%rsp), %rcx
	movq	EFLAGS(%rsp), %r11
	movq	R10(%rsp), %r10
	movq	R9(%rsp), %r9
	movq	R8(%rsp), %r8
	movq	RAX(%rsp), %rax
	movq	RDX(%rsp), %rdx
	movq	RSI(%rsp), %rsi
	movq	RDI(%rsp), %rdi
	movq	RSP(%rsp), %rsp
	jmp	native_usergs_sysret64

1:
	sti
	SAVE_EXTRA_REGS
	movq	%rsp, %rdi
	CALL_FROM_FRAME syscall_return_slowpath	/* returns with interrupts off */
	jmp	return_from_SYSCALL_64

entry_SYSCALL64_slow_path:
	SAVE_EXTRA_REGS
	movq	%rsp, %rdi
	CALL_FROM_FRAME do_syscall_64

return_from_SYSCALL_64:
	RESTORE_EXTRA_REGS
	/*
	 * SYSRET only when it restores exactly what the frame says: RCX and
	 * R11 are what SYSRET consumes, the address must be canonical (SYSRET
	 * to a non-canonical one faults in kernel mode on Intel), and RF, TF
	 * and the segments must be those SYSRET sets.
	 */
	movq	RCX(%rsp), %rcx
	movq	RIP(%rsp), %r11
	cmpq	%rcx, %r11
	jne	opportunistic_sysret_failed
	shlq	$16, %rcx
	sarq	$16, %rcx
	cmpq	%rcx, %r11
	jne	opportunistic_sysret_failed
	cmpq	$__USER_CS, CS(%rsp)
	jne	opportunistic_sysret_failed
	movq	R11(%rsp), %r11
	cmpq	%r11, EFLAGS(%rsp)
	jne	opportunistic_sysret_failed
	testq	$(X86_EFLAGS_RF | X86_EFLAGS_TF), %r11
	jnz	opportunistic_sysret_failed
	cmpq	$__USER_DS, SS(%rsp)
	jne	opportunistic_sysret_failed
syscall_return_via_sysret:
	RESTORE_C_REGS
	REMOVE_PT_GPREGS_FROM_STACK 8		/* and orig_ax */
	movq	(RSP - RIP)(%rsp), %rsp
	jmp	native_usergs_sysret64

opportunistic_sysret_failed:
	swapgs
	jmp	restore_c_regs_and_iret
END(entry_SYSCALL_64)

/*
 * The tail of the ptregs_ stubs, with the real handler in RAX.  Reached
 * from the fast path the frame lacks the callee-saved registers: the call
 * is made again from the slow path, which saves them (the number is still
 * in orig_ax).
 */
ENTRY(stub_ptregs_64)
	leaq	.Lentry_SYSCALL_64_after_fastpath_call(%rip), %r11
	cmpq	%r11, (%rsp)
	jne	1f
	cli
	addq	$16, %rsp			/* the return address and the pad */
	jmp	entry_SYSCALL64_slow_path
1:
	jmp	*%rax
END(stub_ptregs_64)

/* The native forms of the paravirtual returns to 64-bit user mode. */
ENTRY(native_usergs_sysret64)
	swapgs
	sysretq
END(native_usergs_sysret64)

/*
 * Exception stubs.
 *   paranoid 0: error_entry from any mode;
 *   paranoid 1: paranoid_entry from kernel mode, error_entry and the
 *               task stack (sync_regs) from user mode;
 *   paranoid 2: paranoid_entry always.
 * shift_ist: the IST slot moved down by one stack while the handler runs,
 * so that a nested trap of the same kind does not overwrite this frame.
 */
.macro idtentry sym do_sym has_error_code:req paranoid=0 shift_ist=-1
ENTRY(\sym)
	ASM_CLAC
	.ifeq \has_error_code
	pushq	$-1				/* orig_ax: no error code */
	.endif
	ALLOC_PT_GPREGS_ON_STACK

	.if \paranoid
	.if \paranoid == 1
	testb	$3, CS(%rsp)
	jnz	1f
	.endif
	call	paranoid_entry
	.else
	call	error_entry
	.endif

	movq	%rsp, %rdi
	.if \has_error_code
	movq	ORIG_RAX(%rsp), %rsi
	movq	$-1, ORIG_RAX(%rsp)
	.else
	xorl	%esi, %esi
	.endif

	.if \shift_ist != -1
	subq	$EXCEPTION_STKSZ, PER_CPU_VAR(cpu_tss + TSS_ist + (\shift_ist - 1) * 8)
	.endif

	CALL_FROM_FRAME \do_sym

	.if \shift_ist != -1
	addq	$EXCEPTION_STKSZ, PER_CPU_VAR(cpu_tss + TSS_ist + (\shift_ist - 1) * 8)
	.endif

	.if \paranoid
	jmp	paranoid_exit
	.else
	jmp	error_exit
	.endif

	.if \paranoid == 1
	/* From user mode: run on the task stack like any user entry. */
1:
	call	error_entry
	movq	%rsp, %rdi
	CALL_FROM_FRAME sync_regs
	movq	%rax, %rsp
	movq	%rsp, %rdi
	.if \has_error_code
	movq	ORIG_RAX(%rsp), %rsi
	movq	$-1, ORIG_RAX(%rsp)
	.else
	xorl	%esi, %esi
	.endif
	CALL_FROM_FRAME \do_sym
	jmp	error_exit
	.endif
END(\sym)
.endm

/* The machine-check handler is reached through a pointer. */
.Ldo_machine_check:
	jmp	*machine_check_vector(%rip)

idtentry divide_error			do_divide_error			has_error_code=0
idtentry overflow			do_overflow			has_error_code=0
idtentry bounds				do_bounds			has_error_code=0
idtentry invalid_op			do_invalid_op			has_error_code=0
idtentry device_not_available		do_device_not_available		has_error_code=0
idtentry double_fault			do_double_fault			has_error_code=1 paranoid=2
idtentry coprocessor_segment_overrun	do_coprocessor_segment_overrun	has_error_code=0
idtentry invalid_TSS			do_invalid_TSS			has_error_code=1
idtentry segment_not_present		do_segment_not_present		has_error_code=1
idtentry spurious_interrupt_bug		do_spurious_interrupt_bug	has_error_code=0
idtentry coprocessor_error		do_coprocessor_error		has_error_code=0
idtentry alignment_check		do_alignment_check		has_error_code=1
idtentry simd_coprocessor_error		do_simd_coprocessor_error	has_error_code=0
idtentry debug				do_debug			has_error_code=0 paranoid=1 shift_ist=DEBUG_STACK
idtentry int3				do_int3				has_error_code=0 paranoid=1 shift_ist=DEBUG_STACK
idtentry stack_segment			do_stack_segment		has_error_code=1
idtentry general_protection		do_general_protection		has_error_code=1
idtentry page_fault			do_page_fault			has_error_code=1
idtentry trace_page_fault		trace_do_page_fault		has_error_code=1
idtentry async_page_fault		do_async_page_fault		has_error_code=1
idtentry machine_check			.Ldo_machine_check		has_error_code=0 paranoid=1

/*
 * Called with the return address on top of the frame's register slots.
 * Saves the registers and gets the kernel GS base.  EBX = 0: return
 * through the user exit; EBX = 1: return to kernel code.
 */
ENTRY(error_entry)
	cld
	SAVE_C_REGS 8
	SAVE_EXTRA_REGS 8
	xorl	%ebx, %ebx
	testb	$3, CS+8(%rsp)
	jz	.Lerror_kernelspace

	SWAPGS
.Lerror_entry_from_usermode_after_swapgs:
	ret

.Lerror_kernelspace:
	incl	%ebx
	/*
	 * An IRET to user mode that faults is reported in kernel mode with
	 * the user's GS base loaded; so is the load of a user GS selector.
	 */
	leaq	native_irq_return_iret(%rip), %rcx
	cmpq	%rcx, RIP+8(%rsp)
	je	.Lerror_bad_iret
	movl	%ecx, %eax			/* a truncated report of it */
	cmpq	%rax, RIP+8(%rsp)
	je	.Lbstep_iret
	leaq	.Lgs_change(%rip), %rcx
	cmpq	%rcx, RIP+8(%rsp)
	jne	.Lerror_entry_done
	SWAPGS
	jmp	.Lerror_entry_done

.Lbstep_iret:
	movq	%rcx, RIP+8(%rsp)
	/* fall through */
.Lerror_bad_iret:
	/* Pretend the fault came from user mode right after the IRET. */
	SWAPGS
	mov	%rsp, %rdi
	call	fixup_bad_iret
	mov	%rax, %rsp
	decl	%ebx
	jmp	.Lerror_entry_from_usermode_after_swapgs

.Lerror_entry_done:
	ret
END(error_entry)

ENTRY(error_exit)
	movl	%ebx, %eax
	DISABLE_INTERRUPTS
	testl	%eax, %eax
	jnz	retint_kernel
	jmp	retint_user
END(error_exit)

/*
 * For entries that may arrive between a swapgs and the change of
 * privilege level, the saved CS tells nothing: the GS base register does.
 * EBX = 1: the kernel's was loaded; EBX = 0: swapped here, swap back.
 */
ENTRY(paranoid_entry)
	cld
	SAVE_C_REGS 8
	SAVE_EXTRA_REGS 8
	movl	$1, %ebx
	movl	$MSR_GS_BASE, %ecx
	rdmsr
	testl	%edx, %edx
	js	1f				/* negative: a kernel address */
	SWAPGS
	xorl	%ebx, %ebx
1:	ret
END(paranoid_entry)

/* No exit work, even to user mode: the handler ran atomically. */
ENTRY(paranoid_exit)
	DISABLE_INTERRUPTS
	testl	%ebx, %ebx
	jnz	1f
	SWAPGS_UNSAFE_STACK
1:	jmp	restore_regs_and_iret
END(paranoid_exit)

/*
 * System-interrupt and device-interrupt entry.  The vector (complemented)
 * is in orig_ax.  The first entry on a CPU moves to the interrupt stack;
 * the old stack pointer is kept on top of the new stack.
 */
.macro interrupt func
	cld
	ALLOC_PT_GPREGS_ON_STACK
	SAVE_C_REGS
	SAVE_EXTRA_REGS
	testb	$3, CS(%rsp)
	jz	1f
	SWAPGS
1:
	movq	%rsp, %rdi
	incl	PER_CPU_VAR(irq_count)
	jnz	2f
	movq	PER_CPU_VAR(irq_stack_ptr), %rsp
	pushq	%rdi			/* the word below the top: the interrupted stack */
2:
	pushq	%rdi			/* popped by ret_from_intr */
	call	\func
.endm

.macro apicinterrupt num sym do_sym
ENTRY(\sym)
	ASM_CLAC
	pushq	$~(\num)
	interrupt \do_sym
	jmp	ret_from_intr
END(\sym)
.endm

	.pushsection .irqentry.text, "ax"

apicinterrupt IRQ_MOVE_CLEANUP_VECTOR irq_move_cleanup_interrupt smp_irq_move_cleanup_interrupt
apicinterrupt REBOOT_VECTOR reboot_interrupt smp_reboot_interrupt
apicinterrupt POSTED_INTR_VECTOR qel_posted_intr_ipi smp_qel_posted_intr_ipi
apicinterrupt POSTED_INTR_WAKEUP_VECTOR qel_posted_intr_wakeup_ipi smp_qel_posted_intr_wakeup_ipi

apicinterrupt LOCAL_TIMER_VECTOR apic_timer_interrupt smp_apic_timer_interrupt
apicinterrupt LOCAL_TIMER_VECTOR trace_apic_timer_interrupt smp_trace_apic_timer_interrupt
apicinterrupt DEFERRED_ERROR_VECTOR deferred_error_interrupt smp_deferred_error_interrupt
apicinterrupt DEFERRED_ERROR_VECTOR trace_deferred_error_interrupt smp_trace_deferred_error_interrupt
apicinterrupt IRQ_WORK_VECTOR irq_work_interrupt smp_irq_work_interrupt
apicinterrupt IRQ_WORK_VECTOR trace_irq_work_interrupt smp_trace_irq_work_interrupt
apicinterrupt X86_PLATFORM_IPI_VECTOR x86_platform_ipi smp_x86_platform_ipi
apicinterrupt X86_PLATFORM_IPI_VECTOR trace_x86_platform_ipi smp_trace_x86_platform_ipi
apicinterrupt THRESHOLD_APIC_VECTOR threshold_interrupt smp_threshold_interrupt
apicinterrupt THRESHOLD_APIC_VECTOR trace_threshold_interrupt smp_trace_threshold_interrupt
apicinterrupt THERMAL_APIC_VECTOR thermal_interrupt smp_thermal_interrupt
apicinterrupt THERMAL_APIC_VECTOR trace_thermal_interrupt smp_trace_thermal_interrupt
apicinterrupt CALL_FUNCTION_SINGLE_VECTOR call_function_single_interrupt smp_call_function_single_interrupt
apicinterrupt CALL_FUNCTION_SINGLE_VECTOR trace_call_function_single_interrupt smp_trace_call_function_single_interrupt
apicinterrupt CALL_FUNCTION_VECTOR call_function_interrupt smp_call_function_interrupt
apicinterrupt CALL_FUNCTION_VECTOR trace_call_function_interrupt smp_trace_call_function_interrupt
apicinterrupt RESCHEDULE_VECTOR reschedule_interrupt smp_reschedule_interrupt
apicinterrupt RESCHEDULE_VECTOR trace_reschedule_interrupt smp_trace_reschedule_interrupt
apicinterrupt ERROR_APIC_VECTOR error_interrupt smp_error_interrupt
apicinterrupt ERROR_APIC_VECTOR trace_error_interrupt smp_trace_error_interrupt
apicinterrupt SPURIOUS_APIC_VECTOR spurious_interrupt smp_spurious_interrupt
apicinterrupt SPURIOUS_APIC_VECTOR trace_spurious_interrupt smp_trace_spurious_interrupt

/*
 * One 8-byte stub per device vector from 0x20 up to the system vectors.
 * The pushed byte is ~vector + 0x80, which always fits a signed byte;
 * common_interrupt takes the 0x80 off again.
 */
	.p2align 3
ENTRY(irq_entries_start)
	vector = FIRST_EXTERNAL_VECTOR
	.rept (FIRST_SYSTEM_VECTOR - FIRST_EXTERNAL_VECTOR)
	pushq	$(~vector + 0x80)
	jmp	common_interrupt
	.p2align 3
	vector = vector + 1
	.endr
END(irq_entries_start)

	.p2align 4
common_interrupt:
	ASM_CLAC
	addq	$-0x80, (%rsp)
	interrupt do_IRQ
	/* fall through */
ret_from_intr:
	DISABLE_INTERRUPTS
	decl	PER_CPU_VAR(irq_count)
	popq	%rsp				/* back onto the frame */
	testb	$3, CS(%rsp)
	jz	retint_kernel
	/* fall through */
GLOBAL(retint_user)
	movq	%rsp, %rdi
	CALL_FROM_FRAME prepare_exit_to_usermode
	SWAPGS
	jmp	restore_regs_and_iret

/* No preemption on the return to kernel mode in this build. */
GLOBAL(retint_kernel)
GLOBAL(restore_regs_and_iret)
	RESTORE_EXTRA_REGS
GLOBAL(restore_c_regs_and_iret)
	RESTORE_C_REGS
	REMOVE_PT_GPREGS_FROM_STACK 8		/* and orig_ax */
	INTERRUPT_RETURN
END(common_interrupt)

	.popsection

/*
 * The native return.  A return to a 16-bit stack segment (one from the
 * LDT) goes through this CPU's espfix stack, whose alias address carries
 * the user's own bits 16-31 of RSP, so that the processor's partial
 * restore of RSP leaks nothing of the kernel stack.
 */
ENTRY(native_iret)
	testb	$4, (SS - RIP)(%rsp)
	jnz	native_irq_return_ldt
GLOBAL(native_irq_return_iret)
	/*
	 * May fault: faults of the return to user mode are turned into the
	 * same fault in user mode (error_entry), an espfix double fault is
	 * rescued by the double-fault handler.
	 */
	iretq

GLOBAL(native_irq_return_ldt)
	pushq	%rdi
	SWAPGS
	movq	PER_CPU_VAR(espfix_waddr), %rdi
	movq	%rax, (0 * 8)(%rdi)		/* user RAX */
	movq	(1 * 8)(%rsp), %rax		/* RIP */
	movq	%rax, (1 * 8)(%rdi)
	movq	(2 * 8)(%rsp), %rax		/* CS */
	movq	%rax, (2 * 8)(%rdi)
	movq	(3 * 8)(%rsp), %rax		/* RFLAGS */
	movq	%rax, (3 * 8)(%rdi)
	movq	(5 * 8)(%rsp), %rax		/* SS */
	movq	%rax, (5 * 8)(%rdi)
	movq	(4 * 8)(%rsp), %rax		/* RSP */
	movq	%rax, (4 * 8)(%rdi)
	andl	$0xffff0000, %eax
	popq	%rdi
	orq	PER_CPU_VAR(espfix_stack), %rax
	SWAPGS
	movq	%rax, %rsp
	popq	%rax
	jmp	native_irq_return_iret
END(native_iret)

/*
 * NMI.  NMIs nest only through the faults and debug traps an NMI handler
 * may take: their IRET re-enables NMIs.  The first NMI keeps a copy of the
 * hardware frame ("outermost") and returns through another copy ("iret"),
 * which a nested NMI rewrites to send the first one round again through
 * repeat_nmi instead of overwriting its stack.
 *
 *	+---------------------------------------------------------+
 *	| original SS, RSP, RFLAGS, CS, RIP (processor)           |
 *	| scratch RDX                                             |
 *	| "NMI executing" word                                    |
 *	| "iret" frame (5 words)                                  |
 *	| "outermost" frame (5 words)                             |
 *	| pt_regs                                                 |
 *	+---------------------------------------------------------+
 */
ENTRY(nmi)
	pushq	%rdx
	testb	$3, CS - RIP + 8(%rsp)
	jz	.Lnmi_from_kernel

	/*
	 * From user mode the NMI cannot nest before it left its stack: move
	 * to the task stack and run there with everything off.
	 */
	SWAPGS_UNSAFE_STACK
	cld
	movq	%rsp, %rdx
	movq	PER_CPU_VAR(cpu_tss + TSS_sp0), %rsp
	pushq	5 * 8(%rdx)			/* ss */
	pushq	4 * 8(%rdx)			/* rsp */
	pushq	3 * 8(%rdx)			/* flags */
	pushq	2 * 8(%rdx)			/* cs */
	pushq	1 * 8(%rdx)			/* ip */
	pushq	$-1				/* orig_ax */
	pushq	%rdi
	pushq	%rsi
	pushq	(%rdx)				/* dx */
	pushq	%rcx
	pushq	%rax
	pushq	%r8
	pushq	%r9
	pushq	%r10
	pushq	%r11
	pushq	%rbx
	pushq	%rbp
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15

	movq	%rsp, %rdi
	movq	$-1, %rsi
	CALL_FROM_FRAME do_nmi

	/* No exit work: the callee-saved registers are intact. */
	SWAPGS
	jmp	restore_c_regs_and_iret

.Lnmi_from_kernel:
	/* Between repeat_nmi and end_repeat_nmi the outer NMI repeats anyway. */
	leaq	repeat_nmi(%rip), %rdx
	cmpq	8(%rsp), %rdx
	ja	1f
	leaq	end_repeat_nmi(%rip), %rdx
	cmpq	8(%rsp), %rdx
	ja	nested_nmi_out
1:
	cmpq	$1, -8(%rsp)			/* "NMI executing" */
	je	nested_nmi

	/*
	 * The outer NMI may have cleared "NMI executing" and not yet
	 * returned: then RSP was on this stack and DF, which the outer NMI
	 * set just before, is set.  SYSCALL clears DF, so a user's RSP
	 * pointing here never passes.
	 */
	lea	6 * 8(%rsp), %rdx
	cmpq	%rdx, 4 * 8(%rsp)
	ja	first_nmi
	subq	$EXCEPTION_STKSZ, %rdx
	cmpq	%rdx, 4 * 8(%rsp)
	jb	first_nmi
	testb	$0x04, (3 * 8 + 1)(%rsp)
	jz	first_nmi

nested_nmi:
	/* Make the outer NMI's IRET land in repeat_nmi. */
	subq	$8, %rsp
	leaq	-10 * 8(%rsp), %rdx
	pushq	$__KERNEL_DS
	pushq	%rdx
	pushfq
	pushq	$__KERNEL_CS
	leaq	repeat_nmi(%rip), %rdx
	pushq	%rdx
	addq	$(6 * 8), %rsp

nested_nmi_out:
	popq	%rdx
	INTERRUPT_RETURN

first_nmi:
	movq	(%rsp), %rdx
	pushq	$0				/* "NMI executing" */
	subq	$(5 * 8), %rsp			/* "iret" frame */
	.rept 5
	pushq	11 * 8(%rsp)			/* "outermost" frame */
	.endr

GLOBAL(repeat_nmi)
	/* A nested NMI from here to end_repeat_nmi returns at once. */
	movq	$1, 10 * 8(%rsp)		/* "NMI executing" */
	addq	$(10 * 8), %rsp
	.rept 5
	pushq	-6 * 8(%rsp)			/* outermost -> iret frame */
	.endr
	subq	$(5 * 8), %rsp
GLOBAL(end_repeat_nmi)
	pushq	$-1				/* orig_ax */
	ALLOC_PT_GPREGS_ON_STACK
	call	paranoid_entry

	movq	%rsp, %rdi
	movq	$-1, %rsi
	CALL_FROM_FRAME do_nmi

	testl	%ebx, %ebx
	jnz	nmi_restore
nmi_swapgs:
	SWAPGS_UNSAFE_STACK
nmi_restore:
	RESTORE_EXTRA_REGS
	RESTORE_C_REGS
	REMOVE_PT_GPREGS_FROM_STACK 6*8	/* orig_ax and the outermost frame */

	/*
	 * DF marks the last instructions, after "NMI executing" is cleared:
	 * a nested NMI recognises them by the stack and the flag.
	 */
	std
	movq	$0, 5 * 8(%rsp)
	INTERRUPT_RETURN
END(nmi)

/*
 * The stack switch of a context switch: the callee-saved registers go on
 * prev's stack, its stack pointer into its thread record; next's stack
 * pointer comes back, with next's stack-protector canary into the slot
 * compiled code reads, and next's registers are popped.  __switch_to then
 * returns, on next's stack, to where next was switched out (or, the first
 * time, to ret_from_fork).
 */
ENTRY(__switch_to_asm)
	pushq	%rbp
	pushq	%rbx
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15

	movq	%rsp, TASK_threadsp(%rdi)
	movq	TASK_threadsp(%rsi), %rsp

	movq	TASK_stack_canary(%rsi), %rbx
	movq	%rbx, PER_CPU_VAR(irq_stack_union + 40)

	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbx
	popq	%rbp
	jmp	__switch_to
END(__switch_to_asm)

/*
 * A new task's first switch-in: RAX the previous task; RBX a kernel
 * thread's function, R12 its argument.
 */
ENTRY(ret_from_fork)
	movq	%rax, %rdi
	CALL_FROM_FRAME schedule_tail
	testq	%rbx, %rbx
	jnz	1f
2:
	movq	%rsp, %rdi
	CALL_FROM_FRAME syscall_return_slowpath
	SWAPGS
	jmp	restore_regs_and_iret
1:
	/* The thread returns only after it executed a user program. */
	movq	%r12, %rdi
	CALL_FROM_FRAME *%rbx
	movq	$0, RAX(%rsp)
	jmp	2b
END(ret_from_fork)

/* Softirqs on the interrupt stack, unless already on it. */
ENTRY(do_softirq_own_stack)
	pushq	%rbp
	mov	%rsp, %rbp
	incl	PER_CPU_VAR(irq_count)
	cmove	PER_CPU_VAR(irq_stack_ptr), %rsp
	push	%rbp
	andq	$-16, %rsp
	call	__do_softirq
	leaveq
	decl	PER_CPU_VAR(irq_count)
	ret
END(do_softirq_own_stack)

/* The oops path's exit on a clean stack. */
ENTRY(rewind_stack_do_exit)
	xorl	%ebp, %ebp
	movq	PER_CPU_VAR(cpu_tss + TSS_sp0), %rax
	leaq	-SIZEOF_PTREGS(%rax), %rsp
	andq	$-16, %rsp
	call	do_exit
1:	jmp	1b
END(rewind_stack_do_exit)

/*
 * Loads a user GS selector without losing the kernel's GS base.  A bad
 * selector loads the null selector instead.
 */
ENTRY(native_load_gs_index)
	pushfq
	DISABLE_INTERRUPTS
	SWAPGS
.Lgs_change:
	movl	%edi, %gs
2:	ALTERNATIVE "", "mfence", X86_BUG_SWAPGS_FENCE
	SWAPGS
	popfq
	ret

.Lbad_gs:
	/* error_entry swapped to the kernel base for the fault. */
	SWAPGS
	ALTERNATIVE "", "movl $0x2b, %eax; movl %eax, %gs", X86_BUG_NULL_SEG
	xorl	%eax, %eax
	movl	%eax, %gs
	jmp	2b
END(native_load_gs_index)
	_ASM_EXTABLE(.Lgs_change, .Lbad_gs)
