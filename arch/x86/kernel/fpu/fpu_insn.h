/* The save and restore instructions of the FPU code, each with an
 * exception-table entry: a fault gives -1 instead of an oops, for the
 * callers to report or to turn into a failed user copy. */
#ifndef ARCH_X86_KERNEL_FPU_INSN_H
#define ARCH_X86_KERNEL_FPU_INSN_H

#include <kovra/types.h>
#include <asm/asm.h>
#include <asm/cpufeature.h>
#include <asm/fpu/types.h>

#define FPU_INSN(insn, mem, mask)						\
	({									\
		int __err;							\
		__asm__ __volatile__("movl $-1, %[err]\n"			\
				     "1: " insn " %[m]\n"			\
				     "   xorl %[err], %[err]\n"			\
				     "2:\n" _ASM_EXTABLE(1b, 2b)		\
				     : [err] "=&r"(__err), [m] "+m"(mem)	\
				     : "a"((u32)(mask)), "d"((u32)((mask) >> 32))	\
				     : "memory");				\
		__err;								\
	})

/* User memory: access is opened around the single instruction. */
static inline void fpu_stac(void)
{
	if (static_cpu_has(X86_FEATURE_SMAP))
		__asm__ __volatile__("stac" ::: "memory");
}

static inline void fpu_clac(void)
{
	if (static_cpu_has(X86_FEATURE_SMAP))
		__asm__ __volatile__("clac" ::: "memory");
}

static inline int fxsave_to(struct fxregs_state *fx)
{
	return FPU_INSN("fxsave64", *fx, 0ULL);
}

static inline int fxrstor_from(const struct fxregs_state *fx)
{
	return FPU_INSN("fxrstor64", *(struct fxregs_state *)fx, 0ULL);
}

static inline int xsave_plain(struct xregs_state *x, u64 mask)
{
	return FPU_INSN("xsave64", *x, mask);
}

static inline int xrstor_plain(const struct xregs_state *x, u64 mask)
{
	return FPU_INSN("xrstor64", *(struct xregs_state *)x, mask);
}

/* The kernel's own images: compacted with XSAVES, else the optimised save
 * where the processor has it. */
static inline int xsave_kernel(struct xregs_state *x, u64 mask)
{
	if (static_cpu_has(X86_FEATURE_XSAVES))
		return FPU_INSN("xsaves64", *x, mask);
	if (static_cpu_has(X86_FEATURE_XSAVEOPT))
		return FPU_INSN("xsaveopt64", *x, mask);
	return xsave_plain(x, mask);
}

static inline int xrstor_kernel(const struct xregs_state *x, u64 mask)
{
	if (static_cpu_has(X86_FEATURE_XSAVES))
		return FPU_INSN("xrstors64", *(struct xregs_state *)x, mask);
	return xrstor_plain(x, mask);
}

static inline void xsetbv(u32 index, u64 value)
{
	__asm__ __volatile__("xsetbv" ::"c"(index), "a"((u32)value), "d"((u32)(value >> 32))
			     : "memory");
}

static inline u64 xgetbv(u32 index)
{
	u32 lo, hi;

	__asm__ __volatile__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
	return lo | ((u64)hi << 32);
}

#endif
