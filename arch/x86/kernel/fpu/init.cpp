/*
 * FPU set-up: the boot options, the probe for an x87 unit, the per-CPU
 * control-register bits, the context size the task records are sized
 * for, the choice between eager and lazy switching, and the FDIV check.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <asm/cpufeature.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <asm/fpu/internal.h>
#include <asm/fpu/xstate.h>
#include "fpu_insn.h"

#define X86_CR0_EM 0x4UL
#define X86_CR4_OSFXSR 0x200UL
#define X86_CR4_OSXMMEXCPT 0x400UL

KOVRA_BEGIN_DECLS

unsigned long arch_task_struct_size = sizeof(struct task_struct);

void fpu__init_cpu_generic(void)
{
	unsigned long cr0;

	cr4_set_bits(X86_CR4_OSFXSR | X86_CR4_OSXMMEXCPT);
	cr0 = read_cr0();
	cr0 &= ~(X86_CR0_TS | X86_CR0_EM);
	write_cr0(cr0);
	__asm__ __volatile__("fninit");
}

void fpu__init_cpu_ctx_switch(void)
{
	if (!boot_cpu_has(X86_FEATURE_EAGER_FPU))
		write_cr0(read_cr0() | X86_CR0_TS);
	else
		clts();
}

void fpu__init_cpu(void)
{
	fpu__init_cpu_generic();
	fpu__init_cpu_xstate();
	fpu__init_cpu_ctx_switch();
}

static void __init fpu__init_parse_early_param(void)
{
	if (cmdline_find_option_bool(boot_command_line, "eagerfpu=off")) {
		eagerfpu = DISABLE;
		setup_clear_cpu_cap(X86_FEATURE_MPX);
	}
	if (cmdline_find_option_bool(boot_command_line, "no387"))
		setup_clear_cpu_cap(X86_FEATURE_FPU);
	if (cmdline_find_option_bool(boot_command_line, "nofxsr")) {
		setup_clear_cpu_cap(X86_FEATURE_FXSR);
		setup_clear_cpu_cap(X86_FEATURE_FXSR_OPT);
		setup_clear_cpu_cap(X86_FEATURE_XMM);
	}
	if (cmdline_find_option_bool(boot_command_line, "noxsave"))
		fpu__xstate_clear_all_cpu_caps();
	if (cmdline_find_option_bool(boot_command_line, "noxsaveopt"))
		setup_clear_cpu_cap(X86_FEATURE_XSAVEOPT);
	if (cmdline_find_option_bool(boot_command_line, "noxsaves"))
		setup_clear_cpu_cap(X86_FEATURE_XSAVES);
}

static void __init fpu__init_system_early_generic(struct cpuinfo_x86 *c)
{
	unsigned long cr0 = read_cr0();
	u16 fsw = 0xffff, fcw = 0xffff;

	cr0 &= ~(X86_CR0_TS | X86_CR0_EM);
	write_cr0(cr0);
	if (!(cpu_caps_cleared[X86_FEATURE_FPU / 32] & (1u << (X86_FEATURE_FPU % 32)))) {
		__asm__ __volatile__("fninit\n\tfnstsw %0\n\tfnstcw %1" : "+m"(fsw), "+m"(fcw));
		if (fsw == 0 && (fcw & 0x103f) == 0x003f)
			set_cpu_cap(c, X86_FEATURE_FPU);
		else
			clear_cpu_cap(c, X86_FEATURE_FPU);
	}
}

static struct fxregs_state fxregs_scratch __initdata;

static void __init fpu__init_system_mxcsr(void)
{
	unsigned int mask = 0;

	if (boot_cpu_has(X86_FEATURE_FXSR)) {
		memset(&fxregs_scratch, 0, sizeof(fxregs_scratch));
		fxsave_to(&fxregs_scratch);
		mask = fxregs_scratch.mxcsr_mask;
	}
	mxcsr_feature_mask &= fpu__mxcsr_usable_mask(mask);
}

static void __init fpu__init_system_generic(void)
{
	fpstate_init(&init_fpstate);
	fpu__init_system_mxcsr();
}

static void __init fpu__init_system_xstate_size_legacy(void)
{
	static bool on_boot_cpu = true;

	WARN_ON_ONCE(!on_boot_cpu);
	on_boot_cpu = false;
	fpu_kernel_xstate_size = sizeof(struct fxregs_state);
	fpu_user_xstate_size = fpu_kernel_xstate_size;
}

static void __init fpu__init_task_struct_size(void)
{
	static bool on_boot_cpu = true;

	WARN_ON_ONCE(!on_boot_cpu);
	on_boot_cpu = false;
	WARN_ON_ONCE(current->thread.fpu.fpstate_active);
	arch_task_struct_size = offsetof(struct task_struct, thread) +
				offsetof(struct thread_struct, fpu) + offsetof(struct fpu, state) +
				fpu_kernel_xstate_size;
}

static void __init fpu__init_system_ctx_switch(void)
{
	if (boot_cpu_has(X86_FEATURE_XSAVEOPT) && eagerfpu != DISABLE)
		eagerfpu = ENABLE;
	if (xfeatures_mask & XFEATURE_MASK_EAGER)
		eagerfpu = ENABLE;
	if (eagerfpu == ENABLE)
		setup_force_cpu_cap(X86_FEATURE_EAGER_FPU);
	pr_info("x86/fpu: Using '%s' FPU context switches.\n", eagerfpu == ENABLE ? "eager" : "lazy");
}

u64 fpu__get_supported_xfeatures_mask(void)
{
	if (eagerfpu == DISABLE) {
		pr_err("x86/fpu: eagerfpu switching disabled, disabling the following xstate features: 0x%llx.\n",
		       (unsigned long long)(xfeatures_mask & XFEATURE_MASK_EAGER));
		return ~XFEATURE_MASK_EAGER;
	}
	return XFEATURE_MASK_SUPPORTED;
}

void __init fpu__init_system(struct cpuinfo_x86 *c)
{
	fpu__init_parse_early_param();
	fpu__init_system_early_generic(c);
	fpu__init_cpu();
	clts();
	fpu__init_system_generic();
	fpu__init_system_xstate_size_legacy();
	fpu__init_system_xstate();
	fpu__init_task_struct_size();
	fpu__init_system_ctx_switch();
	/* The set-up ran with TS clear; each CPU's mode applies now. */
	fpu__init_cpu_ctx_switch();
}

void __init fpu__init_check_bugs(void)
{
	/* 4195835.0 and 3145727.0 as IEEE doubles: kernel code has no
	 * floating-point types. */
	static const u64 x = 0x4150017ec0000000ULL, y = 0x4147ffff80000000ULL;
	unsigned long cr0 = read_cr0();
	s32 fdiv_bug = 0;

	clts();
	kernel_fpu_begin();
	__asm__ __volatile__("fninit\n\t"
			     "fldl %1\n\t"
			     "fdivl %2\n\t"
			     "fmull %2\n\t"
			     "fsubrl %1\n\t"
			     "fistpl %0\n\t"
			     "fwait\n\t"
			     "fninit"
			     : "=m"(fdiv_bug)
			     : "m"(x), "m"(y));
	kernel_fpu_end();
	write_cr0(cr0);
	if (fdiv_bug) {
		set_cpu_cap(&boot_cpu_data, X86_BUG_FDIV);
		pr_warn("Hmm, FPU with FDIV bug\n");
	}
}

KOVRA_END_DECLS
