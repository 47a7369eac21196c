/*
 * XSAVE on this processor: the components enabled in XCR0, the reset
 * image, lookups of a component in a task's image, the clean-up of
 * components an optimised save skipped, the conversion between the
 * compacted kernel image and the standard layout that user space sees,
 * and the protection-key rights.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <asm/cpufeature.h>
#include <asm/pkeys.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <asm/uaccess.h>
#include <asm/fpu/internal.h>
#include <asm/fpu/regset.h>
#include <asm/fpu/signal.h>
#include <asm/fpu/xstate.h>
#include <uapi/kovra/mman.h>
#include "fpu_insn.h"

#define X86_CR4_OSXSAVE 0x40000UL
#define XSTATE_CPUID 0xd
#define XCR_XFEATURE_ENABLED_MASK 0

KOVRA_BEGIN_DECLS

u64 xstate_fx_sw_bytes[FX_SW_BYTES_WORDS];

static const unsigned int xsave_cpuid_features[] __initconst = {
	X86_FEATURE_XSAVE,    X86_FEATURE_XSAVEOPT, X86_FEATURE_XSAVEC,   X86_FEATURE_XSAVES,
	X86_FEATURE_AVX,      X86_FEATURE_AVX2,	    X86_FEATURE_AVX512F,  X86_FEATURE_AVX512PF,
	X86_FEATURE_AVX512ER, X86_FEATURE_AVX512CD, X86_FEATURE_AVX512DQ, X86_FEATURE_AVX512BW,
	X86_FEATURE_AVX512VL, X86_FEATURE_MPX,	    X86_FEATURE_XGETBV1,  X86_FEATURE_PKU,
	X86_FEATURE_AVX512_4VNNIW, X86_FEATURE_AVX512_4FMAPS,
};

void fpu__xstate_clear_all_cpu_caps(void)
{
	for (unsigned int bit : xsave_cpuid_features)
		setup_clear_cpu_cap(bit);
}

bool using_compacted_format(void)
{
	return boot_cpu_has(X86_FEATURE_XSAVES);
}

static void hw_cpuid(void *data, u32 sub, struct xstate_cpuid *out)
{
	cpuid_count(XSTATE_CPUID, sub, &out->eax, &out->ebx, &out->ecx, &out->edx);
}

static struct xstate_layout_src hw_src(void)
{
	return { hw_cpuid, nullptr, using_compacted_format() };
}

void fpu__init_cpu_xstate(void)
{
	if (!boot_cpu_has(X86_FEATURE_XSAVE) || !xfeatures_mask)
		return;
	if (xfeatures_mask & XFEATURE_MASK_SUPERVISOR) {
		pr_warn_once("x86/fpu: XSAVES supervisor states are not yet implemented.\n");
		xfeatures_mask &= ~XFEATURE_MASK_SUPERVISOR;
	}
	cr4_set_bits(X86_CR4_OSXSAVE);
	xsetbv(XCR_XFEATURE_ENABLED_MASK, xfeatures_mask);
}

void fpu__resume_cpu(void)
{
	if (boot_cpu_has(X86_FEATURE_XSAVE))
		xsetbv(XCR_XFEATURE_ENABLED_MASK, xfeatures_mask);
}

static void __init print_xstate_features(void)
{
	static const u64 shown[] = { 0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x200 };

	for (u64 m : shown)
		if (xfeatures_mask & m)
			pr_info("x86/fpu: Supporting XSAVE feature 0x%03Lx: '%s'\n", (unsigned long long)m,
				xfeature_names[__builtin_ctzll(m)]);
}

static void __init print_xstate_offset_size(void)
{
	for (int i = XFEATURE_YMM; i < XFEATURE_MAX; i++)
		if (xfeatures_mask & (1ULL << i))
			pr_info("x86/fpu: xstate_offset[%d]: %4d, xstate_sizes[%d]: %4d\n", i,
				xstate_comp_offsets[i], i, xstate_sizes[i]);
}

/* Loads the all-reset image and saves it back, so that components whose
 * reset value is not all zeros are captured in init_fpstate. */
static void __init setup_init_fpu_buf(const struct xstate_layout_src *src)
{
	static bool on_boot_cpu = true;

	WARN_ON_ONCE(!on_boot_cpu);
	on_boot_cpu = false;
	if (!boot_cpu_has(X86_FEATURE_XSAVE))
		return;
	setup_xstate_features(src);
	print_xstate_features();
	if (boot_cpu_has(X86_FEATURE_XSAVES))
		init_fpstate.xsave.header.xcomp_bv = XCOMP_BV_COMPACTED_FORMAT | xfeatures_mask;
	WARN_ON_ONCE(xrstor_kernel(&init_fpstate.xsave, ~0ULL));
	WARN_ON_ONCE(xsave_kernel(&init_fpstate.xsave, ~0ULL));
}

static void __init fpu__init_disable_system_xstate(void)
{
	xfeatures_mask = 0;
	cr4_clear_bits(X86_CR4_OSXSAVE);
	fpu__xstate_clear_all_cpu_caps();
}

void __init fpu__init_system_xstate(void)
{
	static bool on_boot_cpu = true;
	struct xstate_layout_src src = hw_src();
	struct xstate_cpuid r0, r1;
	unsigned int kernel_size, user_size;

	WARN_ON_ONCE(!on_boot_cpu);
	on_boot_cpu = false;

	if (!boot_cpu_has(X86_FEATURE_XSAVE)) {
		pr_info("x86/fpu: Legacy x87 FPU detected.\n");
		return;
	}
	if (boot_cpu_data.cpuid_level < XSTATE_CPUID) {
		WARN_ON_ONCE(1);
		return;
	}
	hw_cpuid(nullptr, 0, &r0);
	xfeatures_mask = r0.eax | ((u64)r0.edx << 32);
	if ((xfeatures_mask & XFEATURE_MASK_FPSSE) != XFEATURE_MASK_FPSSE) {
		pr_err("x86/fpu: FP/SSE not present amongst the CPU's xstate features: 0x%llx.\n",
		       (unsigned long long)xfeatures_mask);
		fpu__init_disable_system_xstate();
		return;
	}
	xfeatures_mask &= fpu__get_supported_xfeatures_mask();
	fpu__init_cpu_xstate();

	/* XCR0 changed: the standard size follows it. */
	hw_cpuid(nullptr, 0, &r0);
	hw_cpuid(nullptr, 1, &r1);
	user_size = r0.ebx;
	kernel_size = using_compacted_format() ? r1.ebx : user_size;
	if (kernel_size > sizeof(init_fpstate)) {
		pr_warn("x86/fpu: xstate buffer too small (%zu < %d), disabling xsave\n",
			sizeof(init_fpstate), (int)kernel_size);
		fpu__init_disable_system_xstate();
		return;
	}
	fpu_kernel_xstate_size = kernel_size;
	xstate_layout_check(&src, kernel_size);
	fpu_user_xstate_size = user_size;

	update_regset_xstate_info(fpu_user_xstate_size, xfeatures_mask & ~XFEATURE_MASK_SUPERVISOR);
	fpu__init_prepare_fx_sw_frame();
	setup_init_fpu_buf(&src);
	setup_xstate_comp(&src);
	print_xstate_offset_size();
	pr_info("x86/fpu: Enabled xstate features 0x%llx, context size is %d bytes, using '%s' format.\n",
		(unsigned long long)xfeatures_mask, fpu_kernel_xstate_size,
		boot_cpu_has(X86_FEATURE_XSAVES) ? "compacted" : "standard");
}

/* ------------------------------------------------------------ lookups */

void *__raw_xsave_addr(struct xregs_state *xsave, int xstate_feature_mask)
{
	int nr;

	if (!xstate_feature_mask)
		return nullptr;
	nr = 63 - __builtin_clzll((u64)(unsigned int)xstate_feature_mask);
	if (!(xfeatures_mask & (1ULL << nr))) {
		WARN_ON_ONCE(1);
		return nullptr;
	}
	return (u8 *)xsave + xstate_comp_offsets[nr];
}

void *get_xsave_addr(struct xregs_state *xsave, int xstate_feature_mask)
{
	if (!boot_cpu_has(X86_FEATURE_XSAVE))
		return nullptr;
	WARN_ONCE(!(xfeatures_mask & (u64)(unsigned int)xstate_feature_mask),
		  "get of unsupported state");
	/* A component in its initial state may hold stale memory. */
	if (!(xsave->header.xfeatures & (u64)(unsigned int)xstate_feature_mask))
		return nullptr;
	return __raw_xsave_addr(xsave, xstate_feature_mask);
}
EXPORT_SYMBOL_GPL(get_xsave_addr);

const void *get_xsave_field_ptr(int xsave_state)
{
	struct fpu *fpu = &current->thread.fpu;

	if (!fpu->fpstate_active)
		return nullptr;
	fpu__save(fpu);
	return get_xsave_addr(&fpu->state.xsave, xsave_state);
}

void fpstate_sanitize_xstate(struct fpu *fpu)
{
	struct fxregs_state *fx = &fpu->state.fxsave;
	u64 xfeatures;

	if (!boot_cpu_has(X86_FEATURE_XSAVEOPT))
		return;
	xfeatures = fpu->state.xsave.header.xfeatures;
	if ((xfeatures & xfeatures_mask) == xfeatures_mask)
		return;
	if (!(xfeatures & XFEATURE_MASK_FP)) {
		fx->cwd = FPU_CWD_DEFAULT;
		fx->swd = 0;
		fx->twd = 0;
		fx->fop = 0;
		fx->rip = 0;
		fx->rdp = 0;
		memset(&fx->st_space[0], 0, 128);
	}
	if (!(xfeatures & XFEATURE_MASK_SSE))
		memset(&fx->xmm_space[0], 0, 256);
	for (int i = XFEATURE_YMM; i < XFEATURE_MAX; i++) {
		u64 m = 1ULL << i;

		if ((xfeatures_mask & m) && !(xfeatures & m))
			memcpy((u8 *)fx + xstate_comp_offsets[i],
			       (u8 *)&init_fpstate.xsave + xstate_comp_offsets[i],
			       (size_t)xstate_sizes[i]);
	}
}

/* --------------------------------------- compacted <-> standard layout */

/* One piece of the output window: a kernel copy or a user copy. */
static int xstate_copyout(unsigned int offset, unsigned int size, void *kbuf, void __user *ubuf,
			  const void *data, unsigned int start_pos, unsigned int end_pos)
{
	if (offset < start_pos || offset >= end_pos)
		return 0;
	if (size > end_pos - offset)
		size = end_pos - offset;
	if (kbuf) {
		memcpy((u8 *)kbuf + offset, data, size);
	} else if (_copy_to_user((u8 __user *)ubuf + offset, data, size)) {
		return -EFAULT;
	}
	return 0;
}

int copyout_from_xsaves(unsigned int pos, unsigned int count, void *kbuf, void __user *ubuf,
			struct xregs_state *xsave)
{
	struct xstate_header header = {};
	unsigned int offset, size;
	int ret;

	if (pos)
		return -EFAULT;
	header.xfeatures = xsave->header.xfeatures & ~XFEATURE_MASK_SUPERVISOR;
	offset = offsetof(struct xregs_state, header);
	ret = xstate_copyout(offset, sizeof(header), kbuf, ubuf, &header, 0, count);
	if (ret)
		return ret;
	for (int i = 0; i < XFEATURE_MAX; i++) {
		if (!(header.xfeatures & (1ULL << i)))
			continue;
		offset = (unsigned int)xstate_offsets[i];
		size = (unsigned int)xstate_sizes[i];
		ret = xstate_copyout(offset, size, kbuf, ubuf, __raw_xsave_addr(xsave, 1 << i), 0,
				     count);
		if (ret)
			return ret;
		if (offset + size >= count)
			break;
	}
	offset = offsetof(struct fxregs_state, sw_reserved);
	return xstate_copyout(offset, sizeof(xstate_fx_sw_bytes), kbuf, ubuf, xstate_fx_sw_bytes, 0,
			      count);
}

int copyin_to_xsaves(const void *kbuf, const void __user *ubuf, struct xregs_state *xsave)
{
	unsigned int offset = offsetof(struct xregs_state, header.xfeatures);
	u64 xfeatures;

	if (kbuf)
		memcpy(&xfeatures, (const u8 *)kbuf + offset, sizeof(xfeatures));
	else if (_copy_from_user(&xfeatures, (const u8 __user *)ubuf + offset, sizeof(xfeatures)))
		return -EFAULT;
	if (xfeatures & ~(xfeatures_mask & ~XFEATURE_MASK_SUPERVISOR))
		return -EINVAL;
	for (int i = 0; i < XFEATURE_MAX; i++) {
		if (!(xfeatures & (1ULL << i)))
			continue;
		void *dst = __raw_xsave_addr(xsave, 1 << i);

		offset = (unsigned int)xstate_offsets[i];
		if (kbuf)
			memcpy(dst, (const u8 *)kbuf + offset, (size_t)xstate_sizes[i]);
		else if (_copy_from_user(dst, (const u8 __user *)ubuf + offset,
					 (unsigned int)xstate_sizes[i]))
			return -EFAULT;
	}
	xsave->header.xfeatures = (xsave->header.xfeatures & XFEATURE_MASK_SUPERVISOR) | xfeatures;
	return 0;
}

/* ------------------------------------------------- protection keys */

#define PKRU_AD_BIT 0x1u
#define PKRU_WD_BIT 0x2u
#define PKRU_BITS_PER_PKEY 2

int arch_set_user_pkey_access(struct task_struct *tsk, int pkey, unsigned long init_val)
{
	u32 old_pkru, new_pkru_bits = 0;
	int shift = pkey * PKRU_BITS_PER_PKEY;

	if (!boot_cpu_has(X86_FEATURE_OSPKE))
		return -EINVAL;
	WARN_ON_ONCE(!boot_cpu_has(X86_FEATURE_EAGER_FPU));
	if (init_val & PKEY_DISABLE_ACCESS)
		new_pkru_bits |= PKRU_AD_BIT;
	if (init_val & PKEY_DISABLE_WRITE)
		new_pkru_bits |= PKRU_WD_BIT;
	new_pkru_bits <<= shift;
	old_pkru = rdpkru();
	old_pkru &= ~((PKRU_AD_BIT | PKRU_WD_BIT) << shift);
	wrpkru(old_pkru | new_pkru_bits);
	return 0;
}

KOVRA_END_DECLS
