/* MTRR management: whether the memory type range registers are usable,
 * and the boot processor's set-up. */
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/mtrr.h>
#include <asm/pat.h>
#include <asm/processor.h>
#include <asm/setup_arch.h>
#include <asm/special_insns.h>
#include "mtrr.h"

KOVRA_BEGIN_DECLS

u32 num_var_ranges;
u64 size_or_mask, size_and_mask;
static bool __mtrr_enabled;
static unsigned int mtrr_usage_table[MTRR_MAX_VAR_RANGES];
static int changed_by_mtrr_cleanup;

void mtrr_bp_init(void)
{
	u32 phys_addr = 32;
	bool have_mtrr = boot_cpu_has(X86_FEATURE_MTRR);

	if (have_mtrr) {
		size_or_mask = ~((1ULL << (36 - 12)) - 1);
		size_and_mask = 0x00f00000;
		phys_addr = 36;
		if (cpuid_eax(0x80000000) >= 0x80000008) {
			phys_addr = cpuid_eax(0x80000008) & 0xff;
			/* These steppings report a width they do not have. */
			if (boot_cpu_data.x86_vendor == X86_VENDOR_INTEL && boot_cpu_data.x86 == 0xf &&
			    boot_cpu_data.x86_model == 0x3 &&
			    (boot_cpu_data.x86_mask == 0x3 || boot_cpu_data.x86_mask == 0x4))
				phys_addr = 36;
			size_or_mask = ~((1ULL << (phys_addr - 12)) - 1);
			size_and_mask = ~size_or_mask & 0xfffff00000ULL;
		}
	}
	if (have_mtrr) {
		u64 cap;

		__mtrr_enabled = true;
		rdmsrl(MSR_MTRRcap, cap);
		num_var_ranges = cap & 0xff;
		for (u32 i = 0; i < num_var_ranges; i++)
			mtrr_usage_table[i] = 1;
		__mtrr_enabled = get_mtrr_state();
		if (__mtrr_enabled)
			mtrr_bp_pat_init();
		if (mtrr_cleanup(phys_addr))
			changed_by_mtrr_cleanup = 1;
	}
	if (!__mtrr_enabled) {
		pr_info("MTRR: Disabled\n");
		pat_disable("MTRRs disabled, skipping PAT initialization too.");
	}
}

KOVRA_END_DECLS
