/* Self-tests of per-task FPU state: tasks that yield keep their own x87,
 * MXCSR, XMM and YMM values; kernel use of the FPU from an interrupt that
 * hit live registers leaves them intact; the fork copy; the si_code of FPU
 * errors; the register sets; and the signal-frame save and restore. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/irq_work.h>
#include <kovra/irqflags.h>
#include <kovra/kselftest.h>
#include <kovra/preempt.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <asm/cpufeature.h>
#include <asm/hw_irq.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/uaccess.h>
#include <asm/fpu/internal.h>
#include <asm/fpu/regset.h>
#include <asm/fpu/signal.h>
#include <asm/fpu/xstate.h>
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

namespace {

struct kfpu_pattern {
	u64 x87;		/* integer pushed on the x87 stack */
	u16 cw;			/* x87 control word */
	u32 mxcsr;
	u8 xmm0[16] __aligned(16);
	u8 xmm15[16] __aligned(16);
	u8 ymm1[32] __aligned(32);
};

bool kfpu_has_ymm(void)
{
	return boot_cpu_has(X86_FEATURE_AVX) && (xfeatures_mask & XFEATURE_MASK_YMM);
}

void kfpu_fill(struct kfpu_pattern *p, u8 seed)
{
	p->x87 = 0x123456789abcULL * (seed + 1);
	/* Rounding control and precision bits differ per task. */
	p->cw = (u16)(0x037f & ~0x0c00) | (u16)((seed & 3) << 10);
	p->mxcsr = 0x1f80 | ((seed & 3u) << 13);
	for (int i = 0; i < 16; i++) {
		p->xmm0[i] = (u8)(seed * 16 + i);
		p->xmm15[i] = (u8)(0xf0 ^ (seed + i));
	}
	for (int i = 0; i < 32; i++)
		p->ymm1[i] = (u8)(seed * 7 + i * 3);
}

void kfpu_load(const struct kfpu_pattern *p)
{
	__asm__ __volatile__("fninit\n\t"
			     "fldcw %0\n\t"
			     "fildq %1\n\t"
			     "ldmxcsr %2\n\t"
			     "movdqu %3, %%xmm0\n\t"
			     "movdqu %4, %%xmm15"
			     ::"m"(p->cw), "m"(p->x87), "m"(p->mxcsr), "m"(p->xmm0), "m"(p->xmm15)
			     : "memory");
	if (kfpu_has_ymm())
		__asm__ __volatile__("vmovdqu %0, %%ymm1" ::"m"(p->ymm1) : "memory");
}

/* Reads back what kfpu_load set (the x87 value is popped). */
void kfpu_read(struct kfpu_pattern *p)
{
	memset(p, 0, sizeof(*p));
	__asm__ __volatile__("fnstcw %0\n\t"
			     "fistpq %1\n\t"
			     "stmxcsr %2\n\t"
			     "movdqu %%xmm0, %3\n\t"
			     "movdqu %%xmm15, %4"
			     : "=m"(p->cw), "=m"(p->x87), "=m"(p->mxcsr), "=m"(p->xmm0), "=m"(p->xmm15)
			     :
			     : "memory");
	if (kfpu_has_ymm())
		__asm__ __volatile__("vmovdqu %%ymm1, %0" : "=m"(p->ymm1)::"memory");
}

bool kfpu_same(const struct kfpu_pattern *a, const struct kfpu_pattern *b)
{
	return a->x87 == b->x87 && a->cw == b->cw && a->mxcsr == b->mxcsr &&
	       !memcmp(a->xmm0, b->xmm0, 16) && !memcmp(a->xmm15, b->xmm15, 16) &&
	       (!kfpu_has_ymm() || !memcmp(a->ymm1, b->ymm1, 32));
}

/* Zeroes the vector registers, whole YMM registers where AVX exists. */
void kfpu_clear_vectors(void)
{
	if (kfpu_has_ymm())
		__asm__ __volatile__("vzeroall" ::: "memory");
	else
		__asm__ __volatile__("pxor %%xmm0, %%xmm0\n\tpxor %%xmm15, %%xmm15" ::: "memory");
}

/* Gives the calling kernel task registers of its own. */
void kfpu_take(void)
{
	fpu__restore(&current->thread.fpu);
}

#define KFPU_TASKS 4
#define KFPU_YIELDS 5000

volatile int kfpu_last, kfpu_interleaved;

struct kfpu_yielder {
	u8 seed;
	int mismatches;
	volatile int *done;
};

void kfpu_yielder_fn(void *arg)
{
	struct kfpu_yielder *y = (struct kfpu_yielder *)arg;
	struct kfpu_pattern want, got;

	kfpu_take();
	kfpu_fill(&want, y->seed);
	kfpu_load(&want);
	for (int i = 0; i < KFPU_YIELDS; i++) {
		kfpu_last = y->seed;
		kst_yield();
		if (kfpu_last != y->seed)
			kfpu_interleaved = kfpu_interleaved + 1;
		/* Check the vector registers often; the x87 value once. */
		if (i % 64 == 0) {
			u8 now[16];

			__asm__ __volatile__("movdqu %%xmm0, %0" : "=m"(now));
			if (memcmp(now, want.xmm0, 16))
				y->mismatches++;
		}
	}
	kfpu_read(&got);
	if (!kfpu_same(&got, &want))
		y->mismatches++;
	__atomic_fetch_add(y->done, 1, __ATOMIC_SEQ_CST);
}

} // namespace

KSELFTEST(fpu_tasks_that_yield_keep_their_own_registers)
{
	static struct kfpu_yielder ys[KFPU_TASKS];
	static volatile int done;

	done = 0;
	kfpu_interleaved = 0;
	/* All exist before the first runs, so that they take turns; on one
	 * CPU, which placement would not choose for them. */
	preempt_disable();
	for (int i = 0; i < KFPU_TASKS; i++) {
		ys[i] = { (u8)(i + 1), 0, &done };
		KT_EXPECT(kst_start_task_on(kfpu_yielder_fn, &ys[i], "kst_fpu", smp_processor_id()));
	}
	preempt_enable();
	KT_EXPECT(kst_wait_tasks(&done, KFPU_TASKS));
	KT_EXPECT(kfpu_interleaved > KFPU_YIELDS);
	for (int i = 0; i < KFPU_TASKS; i++)
		KT_EXPECT_EQ(ys[i].mismatches, 0);
}

namespace {

struct kfpu_irq {
	struct irq_work work;
	volatile int ran;
	bool usable;
	bool in_irq;
};

struct kfpu_irq kfpu_irq_state;

void kfpu_irq_fn(struct irq_work *w)
{
	static const u8 junk[16] = { 0xde, 0xad, 0xbe, 0xef, 0xde, 0xad, 0xbe, 0xef,
				     0xde, 0xad, 0xbe, 0xef, 0xde, 0xad, 0xbe, 0xef };

	kfpu_irq_state.in_irq = in_interrupt();
	kfpu_irq_state.usable = irq_fpu_usable();
	/* Under lazy switching live task registers make the FPU unusable
	 * here; under eager switching they are saved and given back. */
	if (kfpu_irq_state.usable) {
		kernel_fpu_begin();
		__asm__ __volatile__("movdqu %0, %%xmm0\n\tmovdqu %0, %%xmm15\n\tfninit" ::"m"(junk)
				     : "memory");
		kernel_fpu_end();
	}
	kfpu_irq_state.ran = 1;
}

} // namespace

KST_IN_TASK(fpu_kernel_use_in_an_interrupt_preserves_live_registers)
{
	struct kfpu_pattern want, got;

	/* The interrupt comes from a self-IPI of the local APIC. */
	if (!arch_irq_work_has_interrupt())
		return;

	kfpu_take();
	kfpu_fill(&want, 9);
	kfpu_load(&want);
	init_irq_work(&kfpu_irq_state.work, kfpu_irq_fn);
	kfpu_irq_state.ran = 0;
	local_irq_enable();
	irq_work_queue(&kfpu_irq_state.work);
	for (long i = 0; i < 100000000L && !kfpu_irq_state.ran; i++)
		cpu_relax();
	KT_EXPECT(kfpu_irq_state.ran);
	KT_EXPECT(kfpu_irq_state.in_irq);
	KT_EXPECT_EQ(kfpu_irq_state.usable, boot_cpu_has(X86_FEATURE_EAGER_FPU));
	kfpu_read(&got);
	KT_EXPECT(kfpu_same(&got, &want));
	/* The task's registers are still its own and marked so. */
	KT_EXPECT(current->thread.fpu.fpregs_active);
	KT_EXPECT(!this_cpu_read(in_kernel_fpu));
}

KST_IN_TASK(fpu_copy_gives_the_parents_registers_and_zeros_elsewhere)
{
	struct kfpu_pattern want;
	struct fpu *child = (struct fpu *)kmalloc(sizeof(struct fpu), GFP_KERNEL);

	KT_EXPECT(child && !((unsigned long)&child->state & 63));
	if (!child)
		return;
	kfpu_take();
	/* This task never used AVX: its YMM state is the initial one. */
	kfpu_fill(&want, 3);
	kfpu_clear_vectors();
	__asm__ __volatile__("movdqu %0, %%xmm0" ::"m"(want.xmm0) : "memory");
	memset(child, 0xaa, sizeof(*child));
	KT_EXPECT_EQ(fpu__copy(child, &current->thread.fpu), 0);
	KT_EXPECT_EQ(child->fpregs_active, 0);
	KT_EXPECT_EQ(child->counter, 0);
	KT_EXPECT_EQ(child->last_cpu, ~0u);
	KT_EXPECT(!memcmp(child->state.fxsave.xmm_space, want.xmm0, 16));
	if (kfpu_has_ymm()) {
		const u8 *ymm = (const u8 *)&child->state + xstate_comp_offsets[XFEATURE_YMM];
		bool zero = true;

		for (int i = 0; i < 256; i++)
			zero &= ymm[i] == 0;
		KT_EXPECT(zero);
	}
	kfree(child);

	/* A task without an image gives the child none. */
	struct fpu *c2 = (struct fpu *)kzalloc(sizeof(struct fpu), GFP_KERNEL);

	if (c2) {
		c2->fpregs_active = 1;
		fpu__drop(&current->thread.fpu);
		KT_EXPECT_EQ(fpu__copy(c2, &current->thread.fpu), 0);
		KT_EXPECT_EQ(c2->fpstate_active, 0);
		KT_EXPECT_EQ(c2->fpregs_active, 0);
		kfree(c2);
	}
}

KSELFTEST(fpu_exception_codes)
{
	static const struct {
		int trap;
		u16 swd, cwd;
		u32 mxcsr;
		int code;
	} cases[] = {
		{ 16, 0x0001, 0x037e, 0, 0x30007 },	/* invalid, unmasked */
		{ 16, 0x0004, 0x037b, 0, 0x30003 },	/* divide by zero */
		{ 16, 0x0008, 0x0377, 0, 0x30004 },	/* overflow */
		{ 16, 0x0010, 0x036f, 0, 0x30005 },	/* underflow */
		{ 16, 0x0002, 0x037d, 0, 0x30005 },	/* denormal */
		{ 16, 0x0020, 0x035f, 0, 0x30006 },	/* only precision unmasked */
		{ 16, 0x003f, 0x037f, 0, 0 },		/* everything masked: spurious */
		{ 16, 0x0021, 0x035e, 0, 0x30007 },	/* invalid wins over precision */
		{ 19, 0, 0, 0x1f80 | 0x01, 0 },		/* SIMD invalid, masked */
		{ 19, 0, 0, (0x1f80 & ~0x0080) | 0x01, 0x30007 },
		{ 19, 0, 0, (0x1f80 & ~0x0200) | 0x04, 0x30003 },
		{ 19, 0, 0, (0x1f80 & ~0x1000) | 0x20, 0x30006 },
	};
	struct fpu *fpu = (struct fpu *)kzalloc(sizeof(struct fpu), GFP_KERNEL);

	KT_EXPECT(fpu);
	if (!fpu)
		return;
	for (const auto &c : cases) {
		fpu->state.fxsave.swd = c.swd;
		fpu->state.fxsave.cwd = c.cwd;
		fpu->state.fxsave.mxcsr = c.mxcsr;
		kselftest_checkf(__kst_ctx, fpu__exception_code(fpu, c.trap) == c.code, __FILE__,
				 __LINE__, "trap %d swd %#x cwd %#x mxcsr %#x: %#x != %#x", c.trap,
				 c.swd, c.cwd, c.mxcsr, fpu__exception_code(fpu, c.trap), c.code);
	}
	kfree(fpu);
}

KSELFTEST(fpu_reset_image_and_sizes)
{
	KT_EXPECT_EQ(init_fpstate.fxsave.cwd, 0x37f);
	KT_EXPECT_EQ(init_fpstate.fxsave.mxcsr, 0x1f80);
	KT_EXPECT(fpu_kernel_xstate_size >= 512 && fpu_kernel_xstate_size <= FPU_STATE_BYTES);
	KT_EXPECT_EQ(arch_task_struct_size, offsetof(struct task_struct, thread) +
						    offsetof(struct thread_struct, fpu) +
						    offsetof(struct fpu, state) + fpu_kernel_xstate_size);
	KT_EXPECT(arch_task_struct_size <= sizeof(struct task_struct));
	/* Reserved MXCSR bits (16 and up) are never usable. */
	KT_EXPECT_EQ(mxcsr_feature_mask & 0xffff0000u, 0);
	KT_EXPECT(mxcsr_feature_mask & 0x40);
	if (boot_cpu_has(X86_FEATURE_XSAVE)) {
		const char *name = nullptr;

		KT_EXPECT(xfeatures_mask & XFEATURE_MASK_FPSSE);
		KT_EXPECT_EQ(cpu_has_xfeatures(XFEATURE_MASK_FPSSE, &name), 1);
		KT_EXPECT_STREQ(name, "SSE registers");
	}
	/* Eager whenever MPX or PKRU state exists, and as chosen otherwise. */
	KT_EXPECT_EQ(boot_cpu_has(X86_FEATURE_EAGER_FPU), eagerfpu == ENABLE);
	if (xfeatures_mask & XFEATURE_MASK_EAGER)
		KT_EXPECT(boot_cpu_has(X86_FEATURE_EAGER_FPU));
	KT_EXPECT(!boot_cpu_has_bug(X86_BUG_FDIV));
}

KST_IN_TASK(fpu_regsets_clear_reserved_mxcsr_bits_and_refuse_partial_xstate)
{
	struct task_struct *me = current;
	struct fxregs_state fx;
	int ret;

	kfpu_take();
	ret = xfpregs_get(me, nullptr, 0, sizeof(fx), &fx, nullptr);
	KT_EXPECT_EQ(ret, 0);
	fx.mxcsr = 0xffff1f80u;
	KT_EXPECT_EQ(xfpregs_set(me, nullptr, 0, sizeof(fx), &fx, nullptr), 0);
	memset(&fx, 0, sizeof(fx));
	KT_EXPECT_EQ(xfpregs_get(me, nullptr, 0, sizeof(fx), &fx, nullptr), 0);
	KT_EXPECT_EQ(fx.mxcsr, 0xffff1f80u & mxcsr_feature_mask);
	u32 live;
	__asm__ __volatile__("stmxcsr %0" : "=m"(live));
	KT_EXPECT_EQ(live, fx.mxcsr);

	/* The i387 view: the control word goes both ways. */
	struct user_i387_ia32_struct env;
	KT_EXPECT_EQ(fpregs_get(me, nullptr, 0, sizeof(env), &env, nullptr), 0);
	KT_EXPECT_EQ(env.cwd & 0xffff, 0x37f);
	KT_EXPECT_EQ(env.twd, 0xffffffffu);
	env.cwd = 0x27f;
	KT_EXPECT_EQ(fpregs_set(me, nullptr, 0, sizeof(env), &env, nullptr), 0);
	u16 cw;
	__asm__ __volatile__("fnstcw %0" : "=m"(cw));
	KT_EXPECT_EQ(cw, 0x27f);

	if (!boot_cpu_has(X86_FEATURE_XSAVE))
		return;
	u8 *buf = (u8 *)kzalloc(FPU_STATE_BYTES, GFP_KERNEL);
	KT_EXPECT(buf);
	if (!buf)
		return;
	struct xregs_state *img = &me->thread.fpu.state.xsave;
	u8 before[64];
	memcpy(before, img, 64);
	KT_EXPECT_EQ(xstateregs_set(me, nullptr, 0, fpu_user_xstate_size - 1, buf, nullptr),
		     -EFAULT);
	KT_EXPECT(!memcmp(before, img, 64));
	KT_EXPECT_EQ(xstateregs_get(me, nullptr, 0, fpu_user_xstate_size, buf, nullptr), 0);
	/* The first software word carries the user-visible feature mask. */
	KT_EXPECT_EQ(*(u64 *)(buf + 464), xfeatures_mask);
	kfree(buf);
}

KST_IN_TASK(fpu_signal_frame_round_trip)
{
	struct kfpu_pattern want;
	mm_segment_t old_fs = get_fs();
	unsigned long size, buf_fx, sp;
	u8 *area = (u8 *)kzalloc(2 * FPU_STATE_BYTES, GFP_KERNEL);

	KT_EXPECT(area);
	if (!area)
		return;
	/* Frames in kernel memory stand in for the user stack. */
	set_fs(KERNEL_DS);
	kfpu_take();
	kfpu_fill(&want, 5);
	kfpu_load(&want);

	sp = fpu__alloc_mathframe((unsigned long)area + 2 * FPU_STATE_BYTES - 8, 0, &buf_fx, &size);
	KT_EXPECT_EQ(sp, buf_fx);
	KT_EXPECT_EQ(buf_fx % 64, 0);
	KT_EXPECT_EQ(copy_fpstate_to_sigframe((void __user *)buf_fx, (void __user *)buf_fx, (int)size),
		     0);
	struct fxregs_state *fx = (struct fxregs_state *)buf_fx;
	struct _fpx_sw_bytes *sw = (struct _fpx_sw_bytes *)fx->sw_reserved;
	if (boot_cpu_has(X86_FEATURE_XSAVE)) {
		struct xregs_state *xs = (struct xregs_state *)buf_fx;

		KT_EXPECT_EQ(sw->magic1, FP_XSTATE_MAGIC1);
		KT_EXPECT_EQ(sw->xstate_size, fpu_user_xstate_size);
		KT_EXPECT_EQ(sw->extended_size, fpu_user_xstate_size + 4);
		KT_EXPECT_EQ(*(u32 *)(buf_fx + fpu_user_xstate_size), FP_XSTATE_MAGIC2);
		KT_EXPECT_EQ(xs->header.xfeatures & XFEATURE_MASK_FPSSE, XFEATURE_MASK_FPSSE);
	}
	KT_EXPECT(!memcmp(fx->xmm_space, want.xmm0, 16));

	/* A handler edits XMM0 in the frame; sigreturn brings it back. */
	fx->xmm_space[0] ^= 0xffffffffu;
	kfpu_clear_vectors();
	KT_EXPECT_EQ(fpu__restore_sig((void __user *)buf_fx, 0), 0);
	u32 x0;
	__asm__ __volatile__("movd %%xmm0, %0" : "=r"(x0));
	KT_EXPECT_EQ(x0, fx->xmm_space[0]);
	if (kfpu_has_ymm()) {
		u8 y[32];
		__asm__ __volatile__("vmovdqu %%ymm1, %0" : "=m"(y));
		KT_EXPECT(!memcmp(y, want.ymm1, 32));

		/* A broken descriptor restores the legacy part only: AVX resets. */
		sw->magic1 = 0;
		KT_EXPECT_EQ(fpu__restore_sig((void __user *)buf_fx, 0), 0);
		__asm__ __volatile__("vmovdqu %%ymm1, %0" : "=m"(y));
		bool upper_zero = true;
		for (int i = 16; i < 32; i++)
			upper_zero &= y[i] == 0;
		KT_EXPECT(upper_zero);
		__asm__ __volatile__("movd %%xmm0, %0" : "=r"(x0));
		KT_EXPECT_EQ(x0, fx->xmm_space[0]);
	}

	/* A 32-bit frame: the fsave header sits 112 bytes below the image. */
	unsigned long buf32 = fpu__alloc_mathframe((unsigned long)area + FPU_STATE_BYTES, 1, &buf_fx,
						   &size);
	KT_EXPECT_EQ(buf_fx - buf32, (unsigned long)FSAVE_HEADER_SIZE);
	KT_EXPECT_EQ(buf_fx % 64, 0);
	KT_EXPECT_EQ(copy_fpstate_to_sigframe((void __user *)buf32, (void __user *)buf_fx, (int)size),
		     0);
	struct _fpstate_32 *f32 = (struct _fpstate_32 *)buf32;
	KT_EXPECT_EQ(f32->magic, 0);
	KT_EXPECT_EQ(f32->cw & 0xffff, want.cw);
	KT_EXPECT_EQ(((struct _fpx_sw_bytes *)((struct fxregs_state *)buf_fx)->sw_reserved)->extended_size,
		     boot_cpu_has(X86_FEATURE_XSAVE) ? fpu_user_xstate_size + 4 + 112 : 0);
	KT_EXPECT_EQ(fpu__restore_sig((void __user *)buf32, 1), 0);
	u16 cw;
	__asm__ __volatile__("fnstcw %0" : "=m"(cw));
	KT_EXPECT_EQ(cw, want.cw);

	/* No FPU state in the frame: the task starts afresh. */
	KT_EXPECT_EQ(fpu__restore_sig(nullptr, 0), 0);
	__asm__ __volatile__("fnstcw %0" : "=m"(cw));
	KT_EXPECT_EQ(cw, 0x37f);

	set_fs(old_fs);
	kfree(area);
}

KOVRA_END_DECLS
