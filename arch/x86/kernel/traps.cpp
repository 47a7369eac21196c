/*
 * Exception handlers and the interrupt descriptor table.
 *
 * A kernel-mode fault is fixed up through the exception table or ends in
 * an oops; a user-mode fault becomes a signal for the task.  The gates
 * are written once by the boot CPU: the debug and breakpoint gates early
 * in architecture set-up, the page-fault gate once the direct mapping
 * exists, the rest in trap_init.
 */
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/init.h>
#include <kovra/irqflags.h>
#include <kovra/kdebug.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/rcupdate.h>
#include <kovra/string.h>
#include <asm/desc.h>
#include <asm/extable.h>
#include <asm/fixmap.h>
#include <asm/pgtable_64_types.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/sections.h>
#include <asm/setup_arch.h>
#include <asm/special_insns.h>
#include <asm/text-patching.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include <kovra/signal.h>
#include <asm/fpu/internal.h>
#include <asm/x86_init.h>
#include <asm/hw_breakpoint.h>

#define SIG_FAULT_ADDR(regs) ((void *)uprobe_get_trap_addr(regs))

KOVRA_BEGIN_DECLS

/* The per-CPU stacks of the interrupt-stack-table slots, lowest first:
 * double fault, NMI, debug (two halves), machine check. */
DEFINE_PER_CPU_PAGE_ALIGNED(char[EXCEPTION_STACKS_SIZE], exception_stacks);

__page_aligned_bss gate_desc debug_idt_table[IDT_ENTRIES];
struct desc_ptr debug_idt_descr = { IDT_ENTRIES * 16 - 1, (unsigned long)debug_idt_table };

unsigned long used_vectors[NR_VECTORS / (8 * sizeof(unsigned long))];
int show_unhandled_signals = 1;

/* ---------------------------------------------------------------- gates */

static void write_trace_idt_entry(int entry, const gate_desc *gate)
{
	write_idt_entry(trace_idt_table, entry, gate);
}

void _set_gate(int gate, unsigned type, const void *addr, unsigned dpl, unsigned ist, unsigned seg)
{
	gate_desc s;

	BUG_ON((unsigned)gate > 0xff);
	pack_gate(&s, type, (unsigned long)addr, dpl, ist, seg);
	write_idt_entry(idt_table, gate, &s);
	write_trace_idt_entry(gate, &s);
}

void _trace_set_gate(int gate, unsigned type, const void *addr, unsigned dpl, unsigned ist,
		     unsigned seg)
{
	gate_desc s;

	BUG_ON((unsigned)gate > 0xff);
	pack_gate(&s, type, (unsigned long)addr, dpl, ist, seg);
	write_trace_idt_entry(gate, &s);
}

void set_intr_gate(int n, const void *addr)
{
	_set_gate(n, GATE_INTERRUPT, addr, 0, 0, __KERNEL_CS);
}

void set_intr_gate_ist(int n, const void *addr, unsigned ist)
{
	_set_gate(n, GATE_INTERRUPT, addr, 0, ist, __KERNEL_CS);
}

void set_system_intr_gate(int n, const void *addr)
{
	_set_gate(n, GATE_INTERRUPT, addr, 3, 0, __KERNEL_CS);
}

static void set_system_intr_gate_ist(int n, const void *addr, unsigned ist)
{
	_set_gate(n, GATE_INTERRUPT, addr, 3, ist, __KERNEL_CS);
}

/* Into the table an NMI on the debug stack switches to. */
void set_nmi_gate(int gate, const void *addr)
{
	gate_desc s;

	BUG_ON((unsigned)gate > 0xff);
	pack_gate(&s, GATE_INTERRUPT, (unsigned long)addr, 0, 0, __KERNEL_CS);
	write_idt_entry(debug_idt_table, gate, &s);
}

/* ------------------------------------------------------ helpers */

static inline void cond_local_irq_enable(struct pt_regs *regs)
{
	if (regs->flags & X86_EFLAGS_IF_BIT)
		local_irq_enable();
}

static inline void cond_local_irq_disable(struct pt_regs *regs)
{
	if (regs->flags & X86_EFLAGS_IF_BIT)
		local_irq_disable();
}

static inline unsigned long read_dr6(void)
{
	unsigned long v;
	__asm__ __volatile__("mov %%db6, %0" : "=r"(v));
	return v;
}

static inline void write_dr6(unsigned long v)
{
	__asm__ __volatile__("mov %0, %%db6" :: "r"(v));
}

static inline void debug_stack_usage_inc(void)
{
	this_cpu_write(debug_stack_usage, this_cpu_read(debug_stack_usage) + 1);
}

static inline void debug_stack_usage_dec(void)
{
	this_cpu_write(debug_stack_usage, this_cpu_read(debug_stack_usage) - 1);
}

static void record_trap(long error_code, int trapnr)
{
	struct thread_struct *t = current_thread();

	t->error_code = error_code;
	t->trap_nr = trapnr;
}

void ist_enter(struct pt_regs *regs)
{
	if (!user_mode(regs))
		rcu_nmi_enter();
}

void ist_exit(struct pt_regs *regs)
{
	if (!user_mode(regs))
		rcu_nmi_exit();
}

/* Only a user-mode entry on the task stack may sleep. */
void ist_begin_non_atomic(struct pt_regs *regs)
{
	unsigned long sp = (unsigned long)__builtin_frame_address(0);
	unsigned long sp0 = this_cpu_read(cpu_tss.x86_tss.sp0);

	BUG_ON(!user_mode(regs));
	BUG_ON(sp0 - sp >= THREAD_SIZE);
}

void ist_end_non_atomic(void)
{
}

/* ------------------------------------------------------ common traps */

static void do_trap_no_signal(struct task_struct *tsk, int trapnr, const char *str,
			      struct pt_regs *regs, long error_code, bool *handled)
{
	*handled = false;
	if (!user_mode(regs)) {
		if (fixup_exception(regs, trapnr)) {
			*handled = true;
			return;
		}
		record_trap(error_code, trapnr);
		die(str, regs, error_code);
		*handled = true;
	}
}

void do_trap(int trapnr, int signr, const char *str, struct pt_regs *regs, long error_code,
	     siginfo_t *info)
{
	struct task_struct *tsk = current;
	bool handled;

	do_trap_no_signal(tsk, trapnr, str, regs, error_code, &handled);
	if (handled)
		return;

	record_trap(error_code, trapnr);
	if (show_unhandled_signals && unhandled_signal(tsk, signr) && printk_ratelimit()) {
		printk(KERN_INFO "traps: %s[%d] trap %s ip:%lx sp:%lx error:%lx",
		       task_comm(tsk), task_pid_nr(tsk), str, regs->ip, regs->sp, error_code);
		print_vma_addr(" in ", regs->ip);
		printk(KERN_CONT "\n");
	}
	force_sig_info(signr, info ? info : SEND_SIG_PRIV, tsk);
}

static siginfo_t *fault_info(siginfo_t *info, int signr, int code, void *addr)
{
	*info = {};
	info->si_signo = signr;
	info->si_code = code;
	info->si_addr = addr;
	return info;
}

static siginfo_t *fill_trap_info(struct pt_regs *regs, int signr, int trapnr, siginfo_t *info)
{
	switch (trapnr) {
	case X86_TRAP_DE:
		return fault_info(info, signr, FPE_INTDIV, SIG_FAULT_ADDR(regs));
	case X86_TRAP_UD:
		return fault_info(info, signr, ILL_ILLOPN, SIG_FAULT_ADDR(regs));
	case X86_TRAP_AC:
		return fault_info(info, signr, BUS_ADRALN, nullptr);
	}
	return nullptr;
}

void do_error_trap(struct pt_regs *regs, long error_code, const char *str, unsigned long trapnr,
		   int signr)
{
	siginfo_t info;

	if (notify_die(DIE_TRAP, str, regs, error_code, trapnr, signr) == NOTIFY_STOP)
		return;
	cond_local_irq_enable(regs);
	do_trap(trapnr, signr, str, regs, error_code, fill_trap_info(regs, signr, trapnr, &info));
}

#define DO_ERROR(trapnr, signr, str, name)                                  \
	void do_##name(struct pt_regs *regs, long error_code)               \
	{                                                                   \
		do_error_trap(regs, error_code, str, trapnr, signr);        \
	}

DO_ERROR(X86_TRAP_DE, SIGFPE, "divide error", divide_error)
DO_ERROR(X86_TRAP_OF, SIGSEGV, "overflow", overflow)
DO_ERROR(X86_TRAP_UD, SIGILL, "invalid opcode", invalid_op)
DO_ERROR(X86_TRAP_OLD_MF, SIGFPE, "coprocessor segment overrun", coprocessor_segment_overrun)
DO_ERROR(X86_TRAP_TS, SIGSEGV, "invalid TSS", invalid_TSS)
DO_ERROR(X86_TRAP_NP, SIGBUS, "segment not present", segment_not_present)
DO_ERROR(X86_TRAP_SS, SIGBUS, "stack segment", stack_segment)
DO_ERROR(X86_TRAP_AC, SIGBUS, "alignment check", alignment_check)

/* ------------------------------------------------------ double fault */

__noreturn void handle_stack_overflow(const char *message, struct pt_regs *regs,
				      unsigned long fault_address)
{
	unsigned long base = (unsigned long)task_stack_page(current);

	printk(KERN_EMERG "BUG: stack guard page was hit at %p (stack is %p..%p)\n",
	       (void *)fault_address, (void *)base, (void *)(base + THREAD_SIZE - 1));
	die(message, regs, 0);
	/* die() only returns when a notifier claimed the oops. */
	panic("%s", message);
}

__noreturn void df_debug(struct pt_regs *regs, long error_code)
{
	printk(KERN_EMERG "PANIC: double fault, error_code: 0x%lx\n", error_code);
	show_regs(regs);
	panic("Machine halted.");
}

void do_double_fault(struct pt_regs *regs, long error_code)
{
	static const char str[] = "double fault";
	struct task_struct *tsk = current;
	unsigned long cr2;

	/*
	 * An IRET to a 16-bit stack segment that faults on the espfix stack
	 * double-faults (the #GP cannot be delivered on that read-only
	 * stack).  Replay it as the #GP of a user-mode return: the task gets
	 * its signal instead of the kernel dying.
	 */
	if ((long)regs->sp >> 39 == -2 && regs->cs == __KERNEL_CS &&
	    regs->ip == (unsigned long)native_irq_return_iret) {
		struct pt_regs *normal_regs = (struct pt_regs *)(this_cpu_read(cpu_tss.x86_tss.sp0)) - 1;

		memmove(&normal_regs->ip, (void *)regs->sp, 5 * 8);
		normal_regs->orig_ax = 0;	/* the lost #GP error code */
		regs->ip = (unsigned long)general_protection;
		regs->sp = (unsigned long)&normal_regs->orig_ax;
		return;
	}

	ist_enter(regs);
	notify_die(DIE_TRAP, str, regs, error_code, X86_TRAP_DF, SIGSEGV);
	record_trap(error_code, X86_TRAP_DF);
	(void)tsk;

	cr2 = read_cr2();
	if ((unsigned long)task_stack_page(tsk) - 1 - cr2 < PAGE_SIZE)
		handle_stack_overflow("kernel stack overflow (double-fault)", regs, cr2);

	df_debug(regs, error_code);
}

/* ------------------------------------------------------ bounds */

void do_bounds(struct pt_regs *regs, long error_code)
{
	siginfo_t *info;

	if (notify_die(DIE_TRAP, "bounds", regs, error_code, X86_TRAP_BR, SIGSEGV) == NOTIFY_STOP)
		return;
	cond_local_irq_enable(regs);

	if (!user_mode(regs))
		die("bounds", regs, error_code);

	if (!mpx_bounds_in_use(current))
		goto exit_trap;

	/* The status word of the bound configuration: what went wrong. */
	switch (mpx_bndstatus(current) & 3) {
	case 2: /* a bound directory entry was invalid */
		if (mpx_handle_bd_fault())
			goto exit_trap;
		return;
	case 1: /* a bound violation */
		info = mpx_generate_siginfo(regs);
		if (IS_ERR_OR_NULL(info))
			goto exit_trap;
		do_trap(X86_TRAP_BR, SIGSEGV, "bounds", regs, error_code, info);
		kfree(info);
		return;
	case 0:
		goto exit_trap;
	default:
		die("bounds", regs, error_code);
	}
	return;

exit_trap:
	do_trap(X86_TRAP_BR, SIGSEGV, "bounds", regs, error_code, nullptr);
}

/* ------------------------------------------------------ #GP */

void do_general_protection(struct pt_regs *regs, long error_code)
{
	struct task_struct *tsk = current;

	cond_local_irq_enable(regs);

	if (!user_mode(regs)) {
		if (fixup_exception(regs, X86_TRAP_GP))
			return;
		record_trap(error_code, X86_TRAP_GP);
		if (notify_die(DIE_GPF, "general protection fault", regs, error_code, X86_TRAP_GP,
			       SIGSEGV) != NOTIFY_STOP)
			die("general protection fault", regs, error_code);
		return;
	}

	record_trap(error_code, X86_TRAP_GP);
	if (show_unhandled_signals && unhandled_signal(tsk, SIGSEGV) && printk_ratelimit()) {
		printk(KERN_INFO "traps: %s[%d] general protection ip:%lx sp:%lx error:%lx",
		       task_comm(tsk), task_pid_nr(tsk), regs->ip, regs->sp, error_code);
		print_vma_addr(" in ", regs->ip);
		printk(KERN_CONT "\n");
	}
	force_sig_info(SIGSEGV, SEND_SIG_PRIV, tsk);
}

/* ------------------------------------------------------ #BP, #DB */

void do_int3(struct pt_regs *regs, long error_code)
{
	if (modifying_ftrace_code && ftrace_int3_handler(regs))
		return;
	/* Live code patching parks other CPUs on a breakpoint. */
	if (poke_int3_handler(regs))
		return;

	ist_enter(regs);
	if (kprobe_int3_handler(regs))
		goto exit;
	if (notify_die(DIE_INT3, "int3", regs, error_code, X86_TRAP_BP, SIGTRAP) == NOTIFY_STOP)
		goto exit;

	/* The NMI code must know the debug stack is busy. */
	debug_stack_usage_inc();
	cond_local_irq_enable(regs);
	do_trap(X86_TRAP_BP, SIGTRAP, "int3", regs, error_code, nullptr);
	cond_local_irq_disable(regs);
	debug_stack_usage_dec();
exit:
	ist_exit(regs);
}

#define DR6_RESERVED_MASK 0xf00f /* the breakpoint hits, BD, BS, BT */

void do_debug(struct pt_regs *regs, long error_code)
{
	struct task_struct *tsk = current;
	struct thread_struct *t = task_thread(tsk);
	bool user_icebp = false;
	unsigned long dr6;
	int si_code;

	ist_enter(regs);

	/* The processor never clears DR6. */
	dr6 = read_dr6();
	write_dr6(0);
	dr6 &= DR6_RESERVED_MASK;

	/* The processor cleared its branch-trap flag with this trap. */
	clear_tsk_thread_flag(tsk, TIF_BLOCKSTEP);

	/* A user TF across SYSENTER traps in the entry stub: not the user's. */
	if ((dr6 & DR_STEP) && !user_mode(regs) &&
	    regs->ip >= (unsigned long)entry_SYSENTER_compat &&
	    regs->ip < (unsigned long)__end_entry_SYSENTER_compat) {
		dr6 &= ~DR_STEP;
		if (!dr6)
			goto exit;
	}

	/* No reason bit from user mode: an INT1 (ICEBP) instruction. */
	if (!dr6 && user_mode(regs))
		user_icebp = true;

	t->debugreg6 = dr6;

	if (kprobe_debug_handler(regs))
		goto exit;
	if (notify_die(DIE_DEBUG, "debug", regs, (long)&dr6, error_code, SIGTRAP) == NOTIFY_STOP)
		goto exit;

	debug_stack_usage_inc();
	cond_local_irq_enable(regs);

	/* A single step into kernel code: stop stepping, remember it. */
	if (WARN_ON_ONCE((dr6 & DR_STEP) && !user_mode(regs))) {
		t->debugreg6 &= ~DR_STEP;
		set_tsk_thread_flag(tsk, TIF_SINGLESTEP);
		regs->flags &= ~X86_EFLAGS_TF;
	}

	if (dr6 & DR_STEP)
		si_code = TRAP_TRACE;
	else if (dr6 & DR_TRAP_BITS)
		si_code = TRAP_HWBKPT;
	else
		si_code = TRAP_BRKPT;
	if ((t->debugreg6 & (DR_STEP | DR_TRAP_BITS)) || user_icebp)
		send_sigtrap(tsk, regs, error_code, si_code);

	cond_local_irq_disable(regs);
	debug_stack_usage_dec();
exit:
	ist_exit(regs);
}

/* ------------------------------------------------------ FPU */

void math_error(struct pt_regs *regs, int error_code, int trapnr)
{
	struct task_struct *task = current;
	const char *str = trapnr == X86_TRAP_MF ? "fpu exception" : "simd exception";
	siginfo_t info;

	if (notify_die(DIE_TRAP, str, regs, error_code, trapnr, SIGFPE) == NOTIFY_STOP)
		return;
	cond_local_irq_enable(regs);

	if (!user_mode(regs)) {
		if (!fixup_exception(regs, trapnr)) {
			record_trap(error_code, trapnr);
			die(str, regs, error_code);
		}
		return;
	}

	fpu__save(&task_thread(task)->fpu);
	record_trap(error_code, trapnr);
	fault_info(&info, SIGFPE, fpu__exception_code(&task_thread(task)->fpu, trapnr),
		   SIG_FAULT_ADDR(regs));
	/* A spurious exception: nothing to report. */
	if (!info.si_code)
		return;
	force_sig_info(SIGFPE, &info, task);
}

void do_coprocessor_error(struct pt_regs *regs, long error_code)
{
	math_error(regs, error_code, X86_TRAP_MF);
}

void do_simd_coprocessor_error(struct pt_regs *regs, long error_code)
{
	math_error(regs, error_code, X86_TRAP_XF);
}

void do_spurious_interrupt_bug(struct pt_regs *regs, long error_code)
{
	cond_local_irq_enable(regs);
}

void do_device_not_available(struct pt_regs *regs, long error_code)
{
	fpu__restore(&current_thread()->fpu);
}

/* ------------------------------------------------------ IST helpers */

/* From an IST stack to the top of the task stack, where a user-mode
 * frame always lies. */
struct pt_regs *sync_regs(struct pt_regs *eregs)
{
	struct pt_regs *regs = (struct pt_regs *)this_cpu_read(cpu_tss.x86_tss.sp0) - 1;

	*regs = *eregs;
	return regs;
}

/*
 * An IRET to user mode faulted: build the frame the fault would have had
 * in user mode just after the IRET, at the top of the task stack.
 */
struct bad_iret_stack *fixup_bad_iret(struct bad_iret_stack *s)
{
	struct bad_iret_stack *new_stack =
		(struct bad_iret_stack *)this_cpu_read(cpu_tss.x86_tss.sp0) - 1;

	/* The five words IRET was popping. */
	memmove(&new_stack->regs.ip, (void *)s->regs.sp, 5 * 8);
	/* Everything below ip: return address, registers, error code. */
	memmove(new_stack, s, offsetof(struct bad_iret_stack, regs.ip));

	BUG_ON(!user_mode(&new_stack->regs));
	return new_stack;
}

/* ------------------------------------------------------ set-up */

void __init early_trap_init(void)
{
	/* The TSS is not loaded yet: no IST stacks. */
	set_intr_gate_ist(X86_TRAP_DB, (const void *)debug, 0);
	set_system_intr_gate_ist(X86_TRAP_BP, (const void *)int3, 0);
	load_idt(&idt_descr);
}

void __init early_trap_pf_init(void)
{
	set_intr_gate(X86_TRAP_PF, (const void *)page_fault);
	_trace_set_gate(X86_TRAP_PF, GATE_INTERRUPT, (const void *)trace_page_fault, 0, 0,
			__KERNEL_CS);
}

void __init trap_init(void)
{
	int i;

	set_intr_gate(X86_TRAP_DE, (const void *)divide_error);
	set_intr_gate_ist(X86_TRAP_NMI, (const void *)nmi, NMI_STACK);
	set_system_intr_gate(X86_TRAP_OF, (const void *)overflow);
	set_intr_gate(X86_TRAP_BR, (const void *)bounds);
	set_intr_gate(X86_TRAP_UD, (const void *)invalid_op);
	set_intr_gate(X86_TRAP_NM, (const void *)device_not_available);
	set_intr_gate_ist(X86_TRAP_DF, (const void *)double_fault, DOUBLEFAULT_STACK);
	set_intr_gate(X86_TRAP_OLD_MF, (const void *)coprocessor_segment_overrun);
	set_intr_gate(X86_TRAP_TS, (const void *)invalid_TSS);
	set_intr_gate(X86_TRAP_NP, (const void *)segment_not_present);
	set_intr_gate(X86_TRAP_SS, (const void *)stack_segment);
	set_intr_gate(X86_TRAP_GP, (const void *)general_protection);
	set_intr_gate(X86_TRAP_SPURIOUS, (const void *)spurious_interrupt_bug);
	set_intr_gate(X86_TRAP_MF, (const void *)coprocessor_error);
	set_intr_gate(X86_TRAP_AC, (const void *)alignment_check);
	set_intr_gate_ist(X86_TRAP_MC, (const void *)machine_check, MCE_STACK);
	set_intr_gate(X86_TRAP_XF, (const void *)simd_coprocessor_error);

	/* Device interrupts may not take the exception vectors or 0x80. */
	for (i = 0; i < FIRST_EXTERNAL_VECTOR; i++)
		set_bit(i, used_vectors);
	set_system_intr_gate(IA32_SYSCALL_VECTOR, (const void *)entry_INT80_compat);
	set_bit(IA32_SYSCALL_VECTOR, used_vectors);

	/* From here every CPU loads the table through its read-only alias;
	 * the gate writers keep writing idt_table at its own address. */
	__set_fixmap(FIX_RO_IDT, __pa_symbol(idt_table), __pgprot(__PAGE_KERNEL_RO));
	idt_descr.address = fix_to_virt(FIX_RO_IDT);

	/* Loads the TSS, whose IST slots the gates below name. */
	cpu_init();

	set_intr_gate_ist(X86_TRAP_DB, (const void *)debug, DEBUG_STACK);
	set_system_intr_gate_ist(X86_TRAP_BP, (const void *)int3, DEBUG_STACK);

	x86_init.irqs.trap_init();

	/* While an NMI runs on the debug stack, debug traps must not reuse it. */
	memcpy(debug_idt_table, idt_table, IDT_ENTRIES * 16);
	set_nmi_gate(X86_TRAP_DB, (const void *)debug);
	set_nmi_gate(X86_TRAP_BP, (const void *)int3);
}

KOVRA_END_DECLS
