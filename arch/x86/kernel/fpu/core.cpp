/*
 * Per-task FPU state: the image in the task record, when the registers
 * hold it, the switch between tasks, copies at fork, reset at exec, the
 * drop at exit, kernel use of the FPU, and the si_code of an FPU error.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/irqflags.h>
#include <kovra/percpu.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <asm/hw_irq.h>
#include <asm/paravirt.h>
#include <asm/pkeys.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <asm/fpu/internal.h>
#include <asm/fpu/xstate.h>
#include "fpu_insn.h"
#include <asm/irq_vectors.h>

#define FPE_FLTINV 0x30007
#define FPE_FLTDIV 0x30003
#define FPE_FLTOVF 0x30004
#define FPE_FLTUND 0x30005
#define FPE_FLTRES 0x30006

KOVRA_BEGIN_DECLS

unsigned int fpu_kernel_xstate_size = sizeof(struct fxregs_state);
unsigned int fpu_user_xstate_size = sizeof(struct fxregs_state);
union fpregs_state init_fpstate;
unsigned int mxcsr_feature_mask = 0xffffffffu;
enum fpu_switch_mode eagerfpu = ENABLE;

DEFINE_PER_CPU(struct fpu *, fpu_fpregs_owner_ctx);
DEFINE_PER_CPU(bool, in_kernel_fpu);

static inline bool use_eager_fpu(void)
{
	return static_cpu_has(X86_FEATURE_EAGER_FPU);
}

static inline struct fpu *current_fpu(void)
{
	return &current->thread.fpu;
}

static inline void fpu_stts(void)
{
	write_cr0(read_cr0() | X86_CR0_TS);
}

/* ------------------------------------------------ registers and images */

void copy_fpregs_to_fpstate(struct fpu *fpu)
{
	int err;

	WARN_ONCE(!alternatives_patched, "x86/fpu: saving the FPU before code patching\n");
	if (static_cpu_has(X86_FEATURE_XSAVE))
		err = xsave_kernel(&fpu->state.xsave, ~0ULL);
	else
		err = fxsave_to(&fpu->state.fxsave);
	WARN_ONCE(err, "x86/fpu: FPU save faulted\n");
}

/* Clears the stale x87 pointers that processors with the leak defect
 * would otherwise hand from one task to the next. */
static void fpu_leak_workaround(void)
{
	static const u32 harmless = 0;

	if (static_cpu_has_bug(X86_BUG_FXSAVE_LEAK))
		__asm__ __volatile__("fnclex\n\temms\n\tfildl %0" ::"m"(harmless));
}

static void __copy_kernel_to_fpregs(union fpregs_state *fpstate)
{
	int err;

	fpu_leak_workaround();
	if (static_cpu_has(X86_FEATURE_XSAVE))
		err = xrstor_kernel(&fpstate->xsave, ~0ULL);
	else
		err = fxrstor_from(&fpstate->fxsave);
	WARN_ONCE(err, "x86/fpu: FPU restore faulted\n");
}

void copy_kernel_to_fpregs(union fpregs_state *fpstate)
{
	__copy_kernel_to_fpregs(fpstate);
}

static void __fpregs_activate_hw(void)
{
	if (!use_eager_fpu())
		clts();
}

static void __fpregs_deactivate_hw(void)
{
	if (!use_eager_fpu())
		fpu_stts();
}

static void __fpregs_activate(struct fpu *fpu)
{
	WARN_ON_ONCE(fpu->fpregs_active);
	fpu->fpregs_active = 1;
	this_cpu_write(fpu_fpregs_owner_ctx, fpu);
}

static void __fpregs_deactivate(struct fpu *fpu)
{
	WARN_ON_ONCE(!fpu->fpregs_active);
	fpu->fpregs_active = 0;
	this_cpu_write(fpu_fpregs_owner_ctx, (struct fpu *)nullptr);
}

void fpregs_activate(struct fpu *fpu)
{
	__fpregs_activate_hw();
	__fpregs_activate(fpu);
}

void fpregs_deactivate(struct fpu *fpu)
{
	__fpregs_deactivate(fpu);
	__fpregs_deactivate_hw();
}

/* ------------------------------------------------------ context switch */

bool switch_fpu_prepare(struct fpu *old_fpu, struct fpu *new_fpu, int cpu)
{
	bool preload = new_fpu->fpstate_active && (use_eager_fpu() || new_fpu->counter > 5);

	if (old_fpu->fpregs_active) {
		copy_fpregs_to_fpstate(old_fpu);
		old_fpu->last_cpu = (unsigned int)cpu;
		/* The owner stays: the registers still hold old's state. */
		old_fpu->fpregs_active = 0;
		if (preload) {
			new_fpu->counter++;
			__fpregs_activate(new_fpu);
		} else {
			__fpregs_deactivate_hw();
		}
	} else {
		old_fpu->counter = 0;
		old_fpu->last_cpu = ~0u;
		if (preload) {
			new_fpu->counter++;
			if (this_cpu_read(fpu_fpregs_owner_ctx) == new_fpu &&
			    new_fpu->last_cpu == (unsigned int)cpu)
				preload = false;
			fpregs_activate(new_fpu);
		}
	}
	return preload;
}

void switch_fpu_finish(struct fpu *new_fpu, bool preload)
{
	if (preload)
		__copy_kernel_to_fpregs(&new_fpu->state);
}

/* --------------------------------------------------- kernel FPU usage */

static bool kernel_fpu_disabled(void)
{
	return this_cpu_read(in_kernel_fpu);
}

static bool interrupted_kernel_fpu_idle(void)
{
	if (kernel_fpu_disabled())
		return false;
	if (use_eager_fpu())
		return true;
	return !current_fpu()->fpregs_active && (read_cr0() & X86_CR0_TS);
}

static bool interrupted_user_mode(void)
{
	struct pt_regs *regs = get_irq_regs();

	return regs && user_mode(regs);
}

bool irq_fpu_usable(void)
{
	return !in_interrupt() || interrupted_user_mode() || interrupted_kernel_fpu_idle();
}
EXPORT_SYMBOL(irq_fpu_usable);

void kernel_fpu_disable(void)
{
	WARN_ON_ONCE(this_cpu_read(in_kernel_fpu));
	this_cpu_write(in_kernel_fpu, true);
}

void kernel_fpu_enable(void)
{
	WARN_ON_ONCE(!this_cpu_read(in_kernel_fpu));
	this_cpu_write(in_kernel_fpu, false);
}

void __kernel_fpu_begin(void)
{
	struct fpu *fpu = current_fpu();

	WARN_ON_ONCE(!irq_fpu_usable());
	kernel_fpu_disable();
	if (fpu->fpregs_active) {
		copy_fpregs_to_fpstate(fpu);
	} else {
		this_cpu_write(fpu_fpregs_owner_ctx, (struct fpu *)nullptr);
		__fpregs_activate_hw();
	}
}
EXPORT_SYMBOL(__kernel_fpu_begin);

void __kernel_fpu_end(void)
{
	struct fpu *fpu = current_fpu();

	if (fpu->fpregs_active)
		__copy_kernel_to_fpregs(&fpu->state);
	else
		__fpregs_deactivate_hw();
	kernel_fpu_enable();
}
EXPORT_SYMBOL(__kernel_fpu_end);

void kernel_fpu_begin(void)
{
	__kernel_fpu_begin();
}
EXPORT_SYMBOL_GPL(kernel_fpu_begin);

void kernel_fpu_end(void)
{
	__kernel_fpu_end();
}
EXPORT_SYMBOL_GPL(kernel_fpu_end);

int irq_ts_save(void)
{
	if (!(preempt_count() & 0x7fffffff))
		return 0;
	if (read_cr0() & X86_CR0_TS) {
		clts();
		return 1;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(irq_ts_save);

void irq_ts_restore(int ts_state)
{
	if (ts_state)
		fpu_stts();
}
EXPORT_SYMBOL_GPL(irq_ts_restore);

/* ------------------------------------------------------ the image */

void fpstate_init(union fpregs_state *state)
{
	memset(state, 0, fpu_kernel_xstate_size);
	if (static_cpu_has(X86_FEATURE_XSAVES))
		state->xsave.header.xcomp_bv = XCOMP_BV_COMPACTED_FORMAT | xfeatures_mask;
	state->fxsave.cwd = FPU_CWD_DEFAULT;
	state->fxsave.mxcsr = MXCSR_DEFAULT;
}
EXPORT_SYMBOL_GPL(fpstate_init);

static void fpstate_activate(struct fpu *fpu)
{
	fpstate_init(&fpu->state);
	fpu->fpstate_active = 1;
}

void fpu__activate_curr(struct fpu *fpu)
{
	WARN_ON_ONCE(fpu != current_fpu());
	if (!fpu->fpstate_active)
		fpstate_activate(fpu);
}
EXPORT_SYMBOL_GPL(fpu__activate_curr);

void fpu__activate_fpstate_read(struct fpu *fpu)
{
	if (fpu->fpregs_active) {
		fpu__save(fpu);
	} else if (!fpu->fpstate_active) {
		fpstate_activate(fpu);
	}
}

void fpu__activate_fpstate_write(struct fpu *fpu)
{
	WARN_ON_ONCE(fpu == current_fpu());
	if (fpu->fpstate_active)
		fpu->last_cpu = ~0u;
	else
		fpstate_activate(fpu);
}

void fpu__current_fpstate_write_begin(void)
{
	struct fpu *fpu = current_fpu();

	fpu__activate_fpstate_read(fpu);
	fpu->last_cpu = ~0u;
}

void fpu__current_fpstate_write_end(void)
{
	struct fpu *fpu = current_fpu();

	if (fpu->fpregs_active)
		__copy_kernel_to_fpregs(&fpu->state);
}

void fpu__save(struct fpu *fpu)
{
	WARN_ON_ONCE(fpu != current_fpu());
	if (fpu->fpregs_active)
		copy_fpregs_to_fpstate(fpu);
}
EXPORT_SYMBOL_GPL(fpu__save);

void fpu__restore(struct fpu *fpu)
{
	fpu__activate_curr(fpu);
	/* No interrupt may borrow the FPU between loading and marking. */
	kernel_fpu_disable();
	fpregs_activate(fpu);
	__copy_kernel_to_fpregs(&fpu->state);
	fpu->counter++;
	kernel_fpu_enable();
}
EXPORT_SYMBOL_GPL(fpu__restore);

int fpu__copy(struct fpu *dst_fpu, struct fpu *src_fpu)
{
	WARN_ON_ONCE(src_fpu != current_fpu());
	dst_fpu->counter = 0;
	dst_fpu->fpregs_active = 0;
	dst_fpu->last_cpu = ~0u;
	if (!src_fpu->fpstate_active)
		return 0;
	/* XSAVE skips components in their initial state: never let the
	 * child see whatever the copied record held there. */
	if (use_eager_fpu())
		memset(&dst_fpu->state.xsave, 0, fpu_kernel_xstate_size);
	if (src_fpu->fpregs_active) {
		/* The save leaves the registers intact: the parent keeps them. */
		if (static_cpu_has(X86_FEATURE_XSAVES))
			dst_fpu->state.xsave.header.xcomp_bv = src_fpu->state.xsave.header.xcomp_bv;
		copy_fpregs_to_fpstate(dst_fpu);
	} else {
		memcpy(&dst_fpu->state, &src_fpu->state, fpu_kernel_xstate_size);
	}
	return 0;
}

void fpu__drop(struct fpu *fpu)
{
	fpu->counter = 0;
	if (fpu->fpregs_active) {
		/* A pending user exception raised here is of no interest. */
		__asm__ __volatile__("1: fwait\n2:\n" _ASM_EXTABLE(1b, 2b));
		fpregs_deactivate(fpu);
	}
	fpu->fpstate_active = 0;
}

static void copy_init_fpstate_to_fpregs(void)
{
	int err;

	if (static_cpu_has(X86_FEATURE_XSAVE))
		err = xrstor_kernel(&init_fpstate.xsave, ~0ULL);
	else
		err = fxrstor_from(&init_fpstate.fxsave);
	WARN_ONCE(err, "x86/fpu: FPU restore faulted\n");
	if (boot_cpu_has(X86_FEATURE_OSPKE))
		copy_init_pkru_to_fpregs();
}

void fpu__clear(struct fpu *fpu)
{
	WARN_ON_ONCE(fpu != current_fpu());
	fpu__drop(fpu);
	fpu__activate_curr(fpu);
	if (!fpu->fpregs_active)
		fpregs_activate(fpu);
	copy_init_fpstate_to_fpregs();
}

/* --------------------------------------------------------- exceptions */

int fpu__exception_code(struct fpu *fpu, int trap_nr)
{
	unsigned int err;

	if (trap_nr == X86_TRAP_MF) {
		err = fpu->state.fxsave.swd & ~(unsigned int)fpu->state.fxsave.cwd;
	} else {
		unsigned int mxcsr = fpu->state.fxsave.mxcsr;

		err = ~(mxcsr >> 7) & mxcsr;
	}
	if (err & 0x001)
		return FPE_FLTINV;
	if (err & 0x004)
		return FPE_FLTDIV;
	if (err & 0x008)
		return FPE_FLTOVF;
	if (err & 0x012)
		return FPE_FLTUND;
	if (err & 0x020)
		return FPE_FLTRES;
	return 0;
}

KOVRA_END_DECLS
