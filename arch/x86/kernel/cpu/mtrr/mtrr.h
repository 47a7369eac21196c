/* The MTRR code's own shared state: the copy of the boot processor's
 * ranges and the address masks that size them. */
#ifndef ARCH_X86_KERNEL_CPU_MTRR_MTRR_H
#define ARCH_X86_KERNEL_CPU_MTRR_MTRR_H

#include <kovra/types.h>

#define MTRR_MAX_VAR_RANGES	256
#define MTRR_NUM_FIXED_RANGES	88

#define MSR_MTRRcap		0x000000fe
#define MSR_MTRRfix64K_00000	0x00000250
#define MSR_MTRRfix16K_80000	0x00000258
#define MSR_MTRRfix16K_A0000	0x00000259
#define MSR_MTRRfix4K_C0000	0x00000268
#define MSR_MTRRdefType		0x000002ff
#define MTRRphysBase_MSR(reg)	(0x200 + 2 * (reg))
#define MTRRphysMask_MSR(reg)	(0x200 + 2 * (reg) + 1)

struct mtrr_var_range {
	u32 base_lo;
	u32 base_hi;
	u32 mask_lo;
	u32 mask_hi;
};

struct mtrr_state_type {
	struct mtrr_var_range var_ranges[MTRR_MAX_VAR_RANGES];
	u8 fixed_ranges[MTRR_NUM_FIXED_RANGES];
	u8 enabled;
	u8 have_fixed;
	u8 def_type;
};

KOVRA_BEGIN_DECLS
extern struct mtrr_state_type mtrr_state;
extern int mtrr_state_set;
extern u32 num_var_ranges;
extern u64 size_or_mask, size_and_mask;
/* Reads the boot processor's ranges into mtrr_state; true when the
 * firmware enabled the MTRRs. */
bool get_mtrr_state(void);
/* Programs PAT on the boot processor inside the cache-disable sequence. */
void mtrr_bp_pat_init(void);
/* The clean-up of the firmware's variable ranges: non-zero when it
 * rewrote them. */
int mtrr_cleanup(unsigned address_bits);
KOVRA_END_DECLS

#endif
