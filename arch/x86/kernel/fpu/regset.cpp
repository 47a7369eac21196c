/*
 * The FPU register sets: the i387 environment converted to and from the
 * FXSR image, the FXSR image itself and the whole XSAVE area, for
 * debuggers and core dumps.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/regset.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>
#include <asm/fpu/internal.h>
#include <asm/fpu/regset.h>
#include <asm/fpu/xstate.h>

KOVRA_BEGIN_DECLS

int regset_fpregs_active(struct task_struct *target, const struct user_regset *regset)
{
	return target->thread.fpu.fpstate_active ? (int)regset->n : 0;
}

int regset_xregset_fpregs_active(struct task_struct *target, const struct user_regset *regset)
{
	return target->thread.fpu.fpstate_active ? (int)regset->n : 0;
}

/* Reads or prepares the image of target: the caller's own registers are
 * saved first, a stopped task's image is simply made to exist. */
static void activate_for_read(struct task_struct *target)
{
	fpu__activate_fpstate_read(&target->thread.fpu);
}

static void activate_for_write(struct task_struct *target)
{
	if (target == current)
		fpu__current_fpstate_write_begin();
	else
		fpu__activate_fpstate_write(&target->thread.fpu);
}

static void finish_write(struct task_struct *target)
{
	if (target == current)
		fpu__current_fpstate_write_end();
}

int xfpregs_get(struct task_struct *target, const struct user_regset *regset, unsigned int pos,
		unsigned int count, void *kbuf, void __user *ubuf)
{
	struct fpu *fpu = &target->thread.fpu;

	if (!boot_cpu_has(X86_FEATURE_FXSR))
		return -ENODEV;
	activate_for_read(target);
	fpstate_sanitize_xstate(fpu);
	return user_regset_copyout(&pos, &count, &kbuf, &ubuf, &fpu->state.fxsave, 0, -1);
}

int xfpregs_set(struct task_struct *target, const struct user_regset *regset, unsigned int pos,
		unsigned int count, const void *kbuf, const void __user *ubuf)
{
	struct fpu *fpu = &target->thread.fpu;
	int ret;

	if (!boot_cpu_has(X86_FEATURE_FXSR))
		return -ENODEV;
	activate_for_write(target);
	fpstate_sanitize_xstate(fpu);
	ret = user_regset_copyin(&pos, &count, &kbuf, &ubuf, &fpu->state.fxsave, 0, -1);
	/* Reserved MXCSR bits would make the restore fault. */
	fpu->state.fxsave.mxcsr &= mxcsr_feature_mask;
	if (boot_cpu_has(X86_FEATURE_XSAVE))
		fpu->state.xsave.header.xfeatures |= XFEATURE_MASK_FPSSE;
	finish_write(target);
	return ret;
}

int xstateregs_get(struct task_struct *target, const struct user_regset *regset,
		   unsigned int pos, unsigned int count, void *kbuf, void __user *ubuf)
{
	struct fpu *fpu = &target->thread.fpu;
	struct xregs_state *xsave = &fpu->state.xsave;

	if (!boot_cpu_has(X86_FEATURE_XSAVE))
		return -ENODEV;
	activate_for_read(target);
	if (using_compacted_format())
		return copyout_from_xsaves(pos, count, kbuf, ubuf, xsave);
	fpstate_sanitize_xstate(fpu);
	memcpy(&xsave->i387.sw_reserved, xstate_fx_sw_bytes, sizeof(xstate_fx_sw_bytes));
	return user_regset_copyout(&pos, &count, &kbuf, &ubuf, xsave, 0, (int)fpu_user_xstate_size);
}

int xstateregs_set(struct task_struct *target, const struct user_regset *regset,
		   unsigned int pos, unsigned int count, const void *kbuf, const void __user *ubuf)
{
	struct fpu *fpu = &target->thread.fpu;
	struct xregs_state *xsave = &fpu->state.xsave;
	int ret;

	if (!boot_cpu_has(X86_FEATURE_XSAVE))
		return -ENODEV;
	/* Only whole images: a partial one cannot be checked. */
	if (pos != 0 || count < fpu_user_xstate_size)
		return -EFAULT;
	activate_for_write(target);
	if (using_compacted_format())
		ret = copyin_to_xsaves(kbuf, ubuf, xsave);
	else
		ret = user_regset_copyin(&pos, &count, &kbuf, &ubuf, xsave, 0, -1);
	if (ret)
		fpstate_init(&fpu->state);
	xsave->i387.mxcsr &= mxcsr_feature_mask;
	xsave->header.xfeatures &= xfeatures_mask;
	memset(&xsave->header.reserved, 0, 48);
	finish_write(target);
	return ret;
}

/* ------------------------------------------------- i387 <-> FXSR */

#define FP_EXP_TAG_VALID 0
#define FP_EXP_TAG_ZERO 1
#define FP_EXP_TAG_SPECIAL 2
#define FP_EXP_TAG_EMPTY 3

struct fxsr_reg {
	u16 significand[4];
	u16 exponent;
	u16 padding[3];
};

static u32 twd_fxsr_to_i387(const struct fxregs_state *fxsave)
{
	const struct fxsr_reg *regs = (const struct fxsr_reg *)fxsave->st_space;
	u32 tos = (fxsave->swd >> 11) & 7;
	u32 twd = fxsave->twd;
	u32 ret = 0xffff0000u;

	for (u32 i = 0; i < 8; i++, twd >>= 1) {
		u32 tag;

		if (twd & 1) {
			const struct fxsr_reg *st = &regs[(i - tos) & 7];

			switch (st->exponent & 0x7fff) {
			case 0x7fff:
				tag = FP_EXP_TAG_SPECIAL;
				break;
			case 0x0000:
				tag = (!st->significand[0] && !st->significand[1] && !st->significand[2] &&
				       !st->significand[3]) ?
					      FP_EXP_TAG_ZERO :
					      FP_EXP_TAG_SPECIAL;
				break;
			default:
				tag = (st->significand[3] & 0x8000) ? FP_EXP_TAG_VALID : FP_EXP_TAG_SPECIAL;
				break;
			}
		} else {
			tag = FP_EXP_TAG_EMPTY;
		}
		ret |= tag << (2 * i);
	}
	return ret;
}

static u16 twd_i387_to_fxsr(u16 twd)
{
	unsigned int tmp = ~(unsigned int)twd;

	/* Each pair becomes one bit: valid unless the pair is 3 (empty). */
	tmp = (tmp | (tmp >> 1)) & 0x5555;
	tmp = (tmp | (tmp >> 1)) & 0x3333;
	tmp = (tmp | (tmp >> 2)) & 0x0f0f;
	tmp = (tmp | (tmp >> 4)) & 0x00ff;
	return (u16)tmp;
}

static unsigned short task_user_ds(struct task_struct *tsk)
{
	unsigned short ds;

	if (tsk != current)
		return tsk->thread.ds;
	__asm__ __volatile__("movw %%ds, %0" : "=r"(ds));
	return ds;
}

void convert_from_fxsr(struct user_i387_ia32_struct *env, struct task_struct *tsk)
{
	const struct fxregs_state *fxsave = &tsk->thread.fpu.state.fxsave;
	const u8 *from = (const u8 *)fxsave->st_space;
	u8 *to = (u8 *)env->st_space;

	env->cwd = fxsave->cwd | 0xffff0000u;
	env->swd = fxsave->swd | 0xffff0000u;
	env->twd = twd_fxsr_to_i387(fxsave);
	env->fip = (u32)fxsave->rip;
	env->foo = (u32)fxsave->rdp;
	env->fcs = (u32)task_pt_regs(tsk)->cs;
	env->fos = 0xffff0000u | task_user_ds(tsk);
	for (int i = 0; i < 8; i++)
		memcpy(to + i * 10, from + i * 16, 10);
}

void convert_to_fxsr(struct task_struct *tsk, const struct user_i387_ia32_struct *env)
{
	struct fxregs_state *fxsave = &tsk->thread.fpu.state.fxsave;
	const u8 *from = (const u8 *)env->st_space;
	u8 *to = (u8 *)fxsave->st_space;

	fxsave->cwd = (u16)env->cwd;
	fxsave->swd = (u16)env->swd;
	fxsave->twd = twd_i387_to_fxsr((u16)env->twd);
	fxsave->fop = (u16)(env->fcs >> 16);
	fxsave->rip = env->fip;
	fxsave->rdp = env->foo;
	for (int i = 0; i < 8; i++)
		memcpy(to + i * 16, from + i * 10, 10);
}

int fpregs_get(struct task_struct *target, const struct user_regset *regset, unsigned int pos,
	       unsigned int count, void *kbuf, void __user *ubuf)
{
	struct user_i387_ia32_struct env;

	activate_for_read(target);
	fpstate_sanitize_xstate(&target->thread.fpu);
	if (kbuf && pos == 0 && count == sizeof(env)) {
		convert_from_fxsr((struct user_i387_ia32_struct *)kbuf, target);
		return 0;
	}
	convert_from_fxsr(&env, target);
	return user_regset_copyout(&pos, &count, &kbuf, &ubuf, &env, 0, -1);
}

int fpregs_set(struct task_struct *target, const struct user_regset *regset, unsigned int pos,
	       unsigned int count, const void *kbuf, const void __user *ubuf)
{
	struct fpu *fpu = &target->thread.fpu;
	struct user_i387_ia32_struct env;
	int ret;

	activate_for_write(target);
	fpstate_sanitize_xstate(fpu);
	if (pos > 0 || count < sizeof(env))
		convert_from_fxsr(&env, target);
	ret = user_regset_copyin(&pos, &count, &kbuf, &ubuf, &env, 0, -1);
	if (!ret)
		convert_to_fxsr(target, &env);
	if (boot_cpu_has(X86_FEATURE_XSAVE))
		fpu->state.xsave.header.xfeatures |= XFEATURE_MASK_FP;
	finish_write(target);
	return ret;
}

int dump_fpu(struct pt_regs *regs, struct user_i387_ia32_struct *ufpu)
{
	struct task_struct *tsk = current;
	int fpvalid = tsk->thread.fpu.fpstate_active;

	if (fpvalid)
		fpvalid = !fpregs_get(tsk, nullptr, 0, sizeof(struct user_i387_ia32_struct), ufpu,
				      nullptr);
	return fpvalid;
}

KOVRA_END_DECLS
