/*
 * The FPU area of signal frames: space on the user stack, the save on
 * delivery (with the software descriptor and end marker that say how much
 * extended state follows) and the checked restore on return.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/uaccess.h>
#include <asm/fpu/internal.h>
#include <asm/fpu/regset.h>
#include <asm/fpu/signal.h>
#include <asm/fpu/xstate.h>
#include "fpu_insn.h"

KOVRA_BEGIN_DECLS

struct _fpx_sw_bytes fx_sw_reserved;
struct _fpx_sw_bytes fx_sw_reserved_ia32;

void fpu__init_prepare_fx_sw_frame(void)
{
	int size = (int)fpu_user_xstate_size + FP_XSTATE_MAGIC2_SIZE;

	fx_sw_reserved.magic1 = FP_XSTATE_MAGIC1;
	fx_sw_reserved.extended_size = (u32)size;
	fx_sw_reserved.xfeatures = xfeatures_mask;
	fx_sw_reserved.xstate_size = fpu_user_xstate_size;
	fx_sw_reserved_ia32 = fx_sw_reserved;
	fx_sw_reserved_ia32.extended_size = (u32)(size + FSAVE_HEADER_SIZE);
}

static bool use_xsave(void)
{
	return static_cpu_has(X86_FEATURE_XSAVE);
}

static bool use_fxsr(void)
{
	return static_cpu_has(X86_FEATURE_FXSR);
}

static bool frame_below_limit(const void __user *buf, unsigned long size)
{
	return access_ok(buf, size);
}

unsigned long fpu__alloc_mathframe(unsigned long sp, int ia32_frame, unsigned long *buf_fx,
				   unsigned long *size)
{
	unsigned long frame_size = fpu_user_xstate_size;

	if (use_xsave())
		frame_size += FP_XSTATE_MAGIC2_SIZE;
	*buf_fx = (sp - frame_size) & ~63UL;
	sp = *buf_fx;
	if (ia32_frame && use_fxsr()) {
		frame_size += FSAVE_HEADER_SIZE;
		sp -= FSAVE_HEADER_SIZE;
	}
	*size = frame_size;
	return sp;
}

/* The registers straight into user memory; the plain XSAVE leaves the
 * standard format that user space understands. */
static int copy_fpregs_to_sigframe(struct xregs_state __user *buf)
{
	int err;

	if (use_xsave()) {
		if (__clear_user(&buf->header, sizeof(buf->header)))
			return -1;
		fpu_stac();
		err = xsave_plain((struct xregs_state *)buf, ~0ULL);
		fpu_clac();
	} else {
		fpu_stac();
		err = fxsave_to((struct fxregs_state *)buf);
		fpu_clac();
	}
	return err;
}

static int save_fsave_header(struct task_struct *tsk, void __user *buf)
{
	struct fxregs_state *fx = &tsk->thread.fpu.state.fxsave;
	struct user_i387_ia32_struct env;
	struct _fpstate_32 __user *fp = (struct _fpstate_32 __user *)buf;

	/* The header describes the task's own image. */
	if (fxsave_to(fx))
		return -1;
	convert_from_fxsr(&env, tsk);
	if (_copy_to_user(buf, &env, sizeof(env)) || put_user(fx->swd, &fp->status) ||
	    put_user((u16)0, &fp->magic))
		return -1;
	return 0;
}

static int save_xstate_epilog(void __user *buf, int ia32_frame)
{
	struct xregs_state __user *x = (struct xregs_state __user *)buf;
	const struct _fpx_sw_bytes *sw_bytes = ia32_frame ? &fx_sw_reserved_ia32 : &fx_sw_reserved;
	u32 xfeatures;

	if (_copy_to_user(&x->i387.sw_reserved, sw_bytes, sizeof(*sw_bytes)))
		return -1;
	if (!use_xsave())
		return 0;
	if (put_user((u32)FP_XSTATE_MAGIC2, (u32 __user *)((u8 __user *)buf + fpu_user_xstate_size)))
		return -1;
	/* Legacy handlers that only edit the FXSR part still have it restored.
	 * The mask's bits that matter are all in its low half. */
	if (get_user(xfeatures, (u32 __user *)&x->header.xfeatures))
		return -1;
	xfeatures |= (u32)XFEATURE_MASK_FPSSE;
	if (put_user(xfeatures, (u32 __user *)&x->header.xfeatures))
		return -1;
	return 0;
}

int copy_fpstate_to_sigframe(void __user *buf, void __user *buf_fx, int size)
{
	struct task_struct *tsk = current;
	struct fpu *fpu = &tsk->thread.fpu;
	int ia32_fxstate = buf != buf_fx;

	if (!frame_below_limit(buf, (unsigned long)size))
		return -EACCES;
	if (fpu->fpregs_active || using_compacted_format()) {
		if (copy_fpregs_to_sigframe((struct xregs_state __user *)buf_fx)) {
			__clear_user(buf_fx, fpu_user_xstate_size);
			return -1;
		}
	} else {
		fpstate_sanitize_xstate(fpu);
		if (_copy_to_user(buf_fx, &fpu->state.xsave, fpu_user_xstate_size))
			return -1;
	}
	if (ia32_fxstate && save_fsave_header(tsk, buf))
		return -1;
	if (save_xstate_epilog(buf_fx, ia32_fxstate))
		return -1;
	return 0;
}

/* The descriptor of an extended frame: usable only when every check
 * holds, else only the legacy part counts. */
static bool check_for_xstate(struct fxregs_state __user *buf, void __user *fpstate,
			     struct _fpx_sw_bytes *fx_sw)
{
	unsigned int min_xstate_size = sizeof(struct fxregs_state) + sizeof(struct xstate_header);
	u32 magic2;

	if (_copy_from_user(fx_sw, &buf->sw_reserved[0], sizeof(*fx_sw)))
		return false;
	if (fx_sw->magic1 != FP_XSTATE_MAGIC1 || fx_sw->xstate_size < min_xstate_size ||
	    fx_sw->xstate_size > fpu_user_xstate_size || fx_sw->xstate_size > fx_sw->extended_size)
		return false;
	if (get_user(magic2, (u32 __user *)((u8 __user *)fpstate + fx_sw->xstate_size)) ||
	    magic2 != FP_XSTATE_MAGIC2)
		return false;
	return true;
}

static void sanitize_restored_xstate(struct task_struct *tsk,
				     const struct user_i387_ia32_struct *ia32_env, u64 xfeatures,
				     int fx_only)
{
	struct xregs_state *xsave = &tsk->thread.fpu.state.xsave;

	if (use_xsave()) {
		memset(xsave->header.reserved, 0, 48);
		if (fx_only)
			xsave->header.xfeatures = XFEATURE_MASK_FPSSE;
		else
			xsave->header.xfeatures &= xfeatures_mask & xfeatures;
	}
	if (use_fxsr()) {
		xsave->i387.mxcsr &= mxcsr_feature_mask;
		convert_to_fxsr(tsk, ia32_env);
	}
}

/* Loads the registers from user memory; resets the components the frame
 * does not carry from the reset image first. */
static int copy_user_to_fpregs_zeroing(void __user *buf, u64 xbv, int fx_only)
{
	int err;

	if (use_xsave()) {
		if ((unsigned long)buf % 64 || fx_only) {
			u64 init_bv = xfeatures_mask & ~XFEATURE_MASK_FPSSE;

			if (xrstor_kernel(&init_fpstate.xsave, init_bv))
				return -1;
			fpu_stac();
			err = fxrstor_from((const struct fxregs_state *)buf);
			fpu_clac();
			return err;
		}
		u64 init_bv = xfeatures_mask & ~xbv;

		if (init_bv && xrstor_kernel(&init_fpstate.xsave, init_bv))
			return -1;
		fpu_stac();
		err = xrstor_plain((const struct xregs_state *)buf, xbv);
		fpu_clac();
		return err;
	}
	fpu_stac();
	err = fxrstor_from((const struct fxregs_state *)buf);
	fpu_clac();
	return err;
}

static int __fpu__restore_sig(void __user *buf, void __user *buf_fx, int size)
{
	int ia32_fxstate = buf != buf_fx;
	struct task_struct *tsk = current;
	struct fpu *fpu = &tsk->thread.fpu;
	int state_size = (int)fpu_kernel_xstate_size;
	u64 xfeatures = 0;
	int fx_only = 0;

	if (!buf) {
		fpu__clear(fpu);
		return 0;
	}
	if (!frame_below_limit(buf, (unsigned long)size))
		return -EACCES;
	fpu__activate_curr(fpu);

	if (use_xsave()) {
		struct _fpx_sw_bytes fx_sw_user;

		if (!check_for_xstate((struct fxregs_state __user *)buf_fx, buf_fx, &fx_sw_user)) {
			state_size = sizeof(struct fxregs_state);
			fx_only = 1;
		} else {
			state_size = (int)fx_sw_user.xstate_size;
			xfeatures = fx_sw_user.xfeatures;
		}
	}

	if (ia32_fxstate) {
		struct user_i387_ia32_struct env;
		int err = 0;

		/* No switch may save over or load a half-written image. */
		fpu__drop(fpu);
		if (using_compacted_format())
			err = copyin_to_xsaves(nullptr, buf_fx, &fpu->state.xsave);
		else if (_copy_from_user(&fpu->state.xsave, buf_fx, (unsigned int)state_size))
			err = -1;
		if (err || _copy_from_user(&env, buf, sizeof(env))) {
			fpstate_init(&fpu->state);
			return -1;
		}
		sanitize_restored_xstate(tsk, &env, xfeatures, fx_only);
		fpu->fpstate_active = 1;
		if (static_cpu_has(X86_FEATURE_EAGER_FPU))
			fpu__restore(fpu);
		return 0;
	}

	if (!fpu->fpregs_active)
		fpu__restore(fpu);
	if (copy_user_to_fpregs_zeroing(buf_fx, xfeatures, fx_only)) {
		fpu__clear(fpu);
		return -1;
	}
	return 0;
}

int fpu__restore_sig(void __user *buf, int ia32_frame)
{
	void __user *buf_fx = buf;
	unsigned long size = fpu_user_xstate_size;

	if (use_xsave())
		size += FP_XSTATE_MAGIC2_SIZE;
	if (ia32_frame && use_fxsr() && buf) {
		buf_fx = (u8 __user *)buf + FSAVE_HEADER_SIZE;
		size += FSAVE_HEADER_SIZE;
	}
	return __fpu__restore_sig(buf, buf_fx, (int)size);
}

KOVRA_END_DECLS
