/* Capability bits that CPUID scatters over leaves of its own, gathered into
 * a kernel-defined word. */
#include <kovra/kernel.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include "cpu.h"

KOVRA_BEGIN_DECLS

struct cpuid_bit {
	u16 feature;
	u8 reg;
	u8 bit;
	u32 level;
	u32 sub_leaf;
};

static const struct cpuid_bit cpuid_bits[] = {
	{ X86_FEATURE_INTEL_PT, CPUID_EBX, 25, 0x00000007, 0 },
	{ X86_FEATURE_AVX512_4VNNIW, CPUID_EDX, 2, 0x00000007, 0 },
	{ X86_FEATURE_AVX512_4FMAPS, CPUID_EDX, 3, 0x00000007, 0 },
	{ X86_FEATURE_APERFMPERF, CPUID_ECX, 0, 0x00000006, 0 },
	{ X86_FEATURE_EPB, CPUID_ECX, 3, 0x00000006, 0 },
	{ X86_FEATURE_HW_PSTATE, CPUID_EDX, 7, 0x80000007, 0 },
	{ X86_FEATURE_CPB, CPUID_EDX, 9, 0x80000007, 0 },
	{ X86_FEATURE_PROC_FEEDBACK, CPUID_EDX, 11, 0x80000007, 0 },
	{ 0, 0, 0, 0, 0 },
};

void init_scattered_cpuid_features(struct cpuinfo_x86 *c)
{
	for (const struct cpuid_bit *cb = cpuid_bits; cb->feature; cb++) {
		u32 regs[4];
		u32 max_level = cpuid_reg_eax(cb->level & 0xffff0000);

		/* A range whose maximum is garbage, or lies below the leaf,
		 * must not be asked for the leaf. */
		if (max_level < cb->level || max_level > (cb->level | 0xffff))
			continue;
		cpuid_count_regs(cb->level, cb->sub_leaf, &regs[CPUID_EAX], &regs[CPUID_EBX],
				 &regs[CPUID_ECX], &regs[CPUID_EDX]);
		if (regs[cb->reg] & (1u << cb->bit))
			set_cpu_cap(c, cb->feature);
	}
}

KOVRA_END_DECLS
