/*
 * System-call dispatch and the way back to user mode: the slow 64-bit
 * path, the 32-bit dispatchers, the tracer, filter and audit work around
 * a call, the loop that runs pending work before every return to user
 * mode, the audit classes, and the boot switch for the x32 calls.
 */
#include <kovra/kernel.h>
#include <kovra/audit.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/irqflags.h>
#include <kovra/memcontrol.h>
#include <kovra/mm_types.h>
#include <kovra/moduleparam.h>
#include <kovra/printk.h>
#include <kovra/ptrace.h>
#include <kovra/sched.h>
#include <kovra/seccomp.h>
#include <kovra/signal.h>
#include <kovra/string.h>
#include <kovra/task_work.h>
#include <kovra/trace_events.h>
#include <kovra/uprobes.h>
#include <kovra/user-return-notifier.h>
#include <asm/mmu.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/signal.h>
#include <asm/syscall.h>
#include <asm/text-patching.h>
#include <asm/traps.h>
#include <asm/uaccess.h>
#include <asm/vdso.h>
#include <asm/desc.h>

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "syscall."

#define __USER32_DS 0x2b

KOVRA_BEGIN_DECLS

DEFINE_PER_CPU(unsigned long, rsp_scratch);

bool x32_enabled;
module_param_named(x32, x32_enabled, bool, 0444);

static inline u32 thread_flags(void)
{
	return (u32)__atomic_load_n(&current->thread_info.flags, __ATOMIC_RELAXED);
}

static inline bool task_traced(struct task_struct *tsk)
{
	return tsk->ptrace & PT_PTRACED;
}

/* The stop that reports a call to the tracer, and the signal the tracer
 * may have left in exit_code for the task. */
static void tracehook_report_syscall(void)
{
	struct task_struct *tsk = current;

	if (!task_traced(tsk))
		return;
	ptrace_notify(SIGTRAP | ((tsk->ptrace & PT_TRACESYSGOOD) ? 0x80 : 0));
	if (tsk->exit_code) {
		send_sig(tsk->exit_code, tsk, 1);
		tsk->exit_code = 0;
	}
}

long syscall_trace_enter(struct pt_regs *regs)
{
	struct task_struct *tsk = current;
	bool ia32 = task_thread(tsk)->status & TS_COMPAT;
	u32 arch = ia32 ? AUDIT_ARCH_I386 : AUDIT_ARCH_X86_64;
	u32 work = thread_flags() & (u32)_TIF_WORK_SYSCALL_ENTRY;
	long ret = 0;

	if (work & ((1u << TIF_SYSCALL_EMU) | (1u << TIF_SYSCALL_TRACE))) {
		tracehook_report_syscall();
		if (__fatal_signal_pending(tsk))
			return -1L;
		if (work & (1u << TIF_SYSCALL_EMU))
			return -1L;
	}

	if (work & (1u << TIF_SECCOMP)) {
		struct seccomp_data sd;

		sd.nr = (int)regs->orig_ax;
		sd.arch = arch;
		sd.instruction_pointer = regs->ip;
		if (ia32) {
			sd.args[0] = regs->bx;
			sd.args[1] = regs->cx;
			sd.args[2] = regs->dx;
			sd.args[3] = regs->si;
			sd.args[4] = regs->di;
			sd.args[5] = regs->bp;
		} else {
			syscall_args_64(regs, sd.args);
		}
		ret = __secure_computing(&sd);
		if (ret == -1)
			return ret;
	}

	if (work & (1u << TIF_SYSCALL_TRACEPOINT))
		trace_sys_enter(regs, (long)regs->orig_ax);

	if (!audit_dummy_context()) {
		if (ia32)
			__audit_syscall_entry((int)regs->orig_ax, regs->bx, regs->cx, regs->dx,
					      regs->si);
		else
			__audit_syscall_entry((int)regs->orig_ax, regs->di, regs->si, regs->dx,
					      regs->r10);
	}
	return ret ? ret : (long)regs->orig_ax;
}

void exit_to_usermode_loop(struct pt_regs *regs, u32 cached_flags)
{
	for (;;) {
		local_irq_enable();
		if (cached_flags & (1u << TIF_NEED_RESCHED))
			schedule();
		if (cached_flags & (1u << TIF_UPROBE))
			uprobe_notify_resume(regs);
		if (cached_flags & (1u << TIF_SIGPENDING))
			do_signal(regs);
		if (cached_flags & (1u << TIF_NOTIFY_RESUME)) {
			clear_ti_thread_flag(&current->thread_info, TIF_NOTIFY_RESUME);
			if (task_work_pending())
				task_work_run();
			mem_cgroup_handle_over_high();
		}
		if (cached_flags & (1u << TIF_USER_RETURN_NOTIFY))
			fire_user_return_notifiers();
		/* Checked with interrupts off: no work queued meanwhile is missed. */
		local_irq_disable();
		cached_flags = thread_flags();
		if (!(cached_flags & (u32)EXIT_TO_USERMODE_LOOP_FLAGS))
			break;
	}
}

void prepare_exit_to_usermode(struct pt_regs *regs)
{
	u32 cached_flags = thread_flags();

	if (unlikely(cached_flags & (u32)EXIT_TO_USERMODE_LOOP_FLAGS))
		exit_to_usermode_loop(regs, cached_flags);
	/* After the loop: signal delivery in it still sees a 32-bit call. */
	task_thread(current)->status &= ~(TS_COMPAT | TS_REGS_POKED_I386);
}

void syscall_return_slowpath(struct pt_regs *regs)
{
	u32 cached_flags = thread_flags();

	if (unlikely(cached_flags & (u32)_TIF_WORK_SYSCALL_EXIT)) {
		struct task_struct *tsk = current;
		bool step;

		if (!audit_dummy_context()) {
			long ret = (long)regs->ax;

			__audit_syscall_exit(!(ret < 0 && ret >= -4095), ret);
		}
		if (cached_flags & (1u << TIF_SYSCALL_TRACEPOINT))
			trace_sys_exit(regs, (long)regs->ax);
		step = (cached_flags & ((1u << TIF_SINGLESTEP) | (1u << TIF_SYSCALL_EMU))) ==
		       (1u << TIF_SINGLESTEP);
		if (step) {
			siginfo_t info;

			user_single_step_siginfo(tsk, regs, &info);
			force_sig_info(SIGTRAP, &info, tsk);
		} else if (cached_flags & (1u << TIF_SYSCALL_TRACE)) {
			tracehook_report_syscall();
		}
	}
	local_irq_disable();
	prepare_exit_to_usermode(regs);
}

void do_syscall_64(struct pt_regs *regs)
{
	unsigned long nr = regs->orig_ax;
	unsigned long mask, bound;

	local_irq_enable();
	if (thread_flags() & (u32)_TIF_WORK_SYSCALL_ENTRY)
		nr = (unsigned long)syscall_trace_enter(regs);

	/*
	 * With x32 off the whole 64-bit number is compared, as on the fast
	 * path, so that upper bits give -ENOSYS whether or not the task is
	 * traced; with x32 on both paths use the low 32 bits.
	 */
	if (x32_enabled) {
		mask = 0xbfffffffUL;
		bound = NR_syscalls;
		nr &= mask;
	} else {
		bound = __NR_syscall_max + 1;
	}
	if (nr < bound)
		regs->ax = (unsigned long)sys_call_table[nr](regs->di, regs->si, regs->dx, regs->r10,
							     regs->r8, regs->r9);
	syscall_return_slowpath(regs);
}

/* The dispatch both 32-bit entries share; interrupts are on. */
static void do_syscall_32_irqs_on(struct pt_regs *regs)
{
	unsigned int nr = (unsigned int)regs->orig_ax;

	task_thread(current)->status |= TS_COMPAT;
	if (thread_flags() & (u32)_TIF_WORK_SYSCALL_ENTRY)
		nr = (unsigned int)syscall_trace_enter(regs);
	if (nr < IA32_NR_syscalls)
		regs->ax = (unsigned long)ia32_sys_call_table[nr](
			(u32)regs->bx, (u32)regs->cx, (u32)regs->dx, (u32)regs->si, (u32)regs->di,
			(u32)regs->bp);
	syscall_return_slowpath(regs);
}

void do_int80_syscall_32(struct pt_regs *regs)
{
	local_irq_enable();
	do_syscall_32_irqs_on(regs);
}

long do_fast_syscall_32(struct pt_regs *regs)
{
	unsigned long landing_pad = (unsigned long)current->mm->context.vdso +
				    (unsigned long)vdso_image_32.sym_int80_landing_pad;
	u32 ebp;

	/* Both vDSO entries come back through the INT 0x80 landing pad. */
	regs->ip = landing_pad;
	local_irq_enable();
	if (get_user(ebp, (const u32 __user *)(unsigned long)(u32)regs->sp)) {
		local_irq_disable();
		regs->ax = (unsigned long)-EFAULT;
		prepare_exit_to_usermode(regs);
		return 0;
	}
	regs->bp = ebp;
	do_syscall_32_irqs_on(regs);

	/* SYSRETL restores only what it can: anything else needs IRET. */
	return regs->cs == __USER32_CS && regs->ss == __USER32_DS && regs->ip == landing_pad &&
	       !(regs->flags & (X86_EFLAGS_RF | X86_EFLAGS_TF));
}

/* ------------------------------------------------------------ auditing */

static unsigned dir_class[] = { 82, 83, 84, 85, 86, 87, 88, 133, 258, 259, 263, 264, 265, 266, ~0U };
static unsigned ia32_dir_class[] = { 38, 39, 40, 8, 9, 10, 83, 14, 296, 297, 301, 302, 303, 304,
				     ~0U };
static unsigned chattr_class[] = { 90, 91, 92, 94, 93, 188, 189, 190, 197, 198, 199, 260, 268, 86,
				   265, ~0U };
static unsigned ia32_chattr_class[] = { 15, 94, 182, 16, 95, 226, 227, 228, 235, 236,
					237, 298, 306, 212, 207, 198, 9, 303, ~0U };
static unsigned read_class[] = { 89, 179, 194, 195, 196, 191, 192, 193, 267, ~0U };
static unsigned ia32_read_class[] = { 85, 131, 232, 233, 234, 229, 230, 231, 305, ~0U };
static unsigned write_class[] = { 82, 83,  84,	85,  86,  87,  88,  133, 258, 259, 263,
				  264, 265, 266, 163, 167, 179, 76,  77,  49,  ~0U };
static unsigned ia32_write_class[] = { 38,  39,	 40,  8,   9,	10,  83, 14,  296, 297, 301, 302,
				       303, 304, 51,  87,  131, 92, 193, 93, 194, 361, ~0U };
static unsigned signal_class[] = { 62, 234, 200, ~0U };
static unsigned ia32_signal_class[] = { 37, 270, 238, ~0U };

int audit_classify_arch(int arch)
{
	return (u32)arch == AUDIT_ARCH_I386;
}

int ia32_classify_syscall(unsigned syscall)
{
	switch (syscall) {
	case 5:
		return 2;
	case 295:
		return 3;
	case 102:
		return 4;
	case 11:
	case 358:
		return 5;
	default:
		return 1;
	}
}

int audit_classify_syscall(int abi, unsigned syscall)
{
	if ((u32)abi == AUDIT_ARCH_I386)
		return ia32_classify_syscall(syscall);
	switch (syscall) {
	case 2:
		return 2;
	case 257:
		return 3;
	case 59:
	case 322:
		return 5;
	default:
		return 0;
	}
}

static int __init audit_classes_init(void)
{
	audit_register_class(7, ia32_write_class);
	audit_register_class(5, ia32_read_class);
	audit_register_class(1, ia32_dir_class);
	audit_register_class(3, ia32_chattr_class);
	audit_register_class(9, ia32_signal_class);
	audit_register_class(6, write_class);
	audit_register_class(4, read_class);
	audit_register_class(0, dir_class);
	audit_register_class(2, chattr_class);
	audit_register_class(8, signal_class);
	return 0;
}
device_initcall(audit_classes_init);

/* ------------------------------------------------------------- x32 */

/*
 * The fast path's bound check, patched once: "cmpq $511, %rax" and a
 * 4-byte no-op become "andl $0xbfffffff, %eax; cmpl $547, %eax", which
 * drops the upper half and the x32 bit of the number, as the slow path
 * does with x32 on.
 */
__asm__(".pushsection .init.rodata, \"a\"\n"
	".globl system_call_mask_compare\n"
	"system_call_mask_compare:\n\t"
	"andl $0xbfffffff, %eax\n\t"
	"cmpl $547, %eax\n"
	".globl system_call_mask_compare_end\n"
	"system_call_mask_compare_end:\n"
	".popsection\n");

static int __init x32_enable(void)
{
	BUG_ON(system_call_fast_compare_end - system_call_fast_compare != 10);
	BUG_ON(system_call_mask_compare_end - system_call_mask_compare != 10);
	if (x32_enabled) {
		text_poke_early((void *)system_call_fast_compare, system_call_mask_compare, 10);
		pr_info("Enabled x32 syscalls\n");
	}
	return 0;
}
late_initcall(x32_enable);

KOVRA_END_DECLS
