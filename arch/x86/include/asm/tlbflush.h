/* Control-register shadows and the privileged operations the start-up code
 * uses; the operations themselves go through the paravirtual tables. */
#ifndef ASM_TLBFLUSH_H
#define ASM_TLBFLUSH_H

#include <kovra/types.h>
#include <kovra/percpu.h>
#include <asm/special_insns.h>
#include <asm/desc.h>
#include <asm/paravirt.h>

struct tlb_state {
	void *active_mm;
	int state;
	unsigned long cr4;
};
KOVRA_BEGIN_DECLS
DECLARE_PER_CPU_SHARED_ALIGNED(struct tlb_state, cpu_tlbstate);
KOVRA_END_DECLS

/* The shadow spares a CR4 read on every change. */
static inline void cr4_init_shadow(void)
{
	this_cpu_write(cpu_tlbstate.cr4, __read_cr4());
}

static inline void cr4_set_bits(unsigned long mask)
{
	unsigned long cr4 = this_cpu_read(cpu_tlbstate.cr4);
	if ((cr4 | mask) != cr4) {
		cr4 |= mask;
		this_cpu_write(cpu_tlbstate.cr4, cr4);
		__write_cr4(cr4);
	}
}

static inline void cr4_clear_bits(unsigned long mask)
{
	unsigned long cr4 = this_cpu_read(cpu_tlbstate.cr4);
	if ((cr4 & ~mask) != cr4) {
		cr4 &= ~mask;
		this_cpu_write(cpu_tlbstate.cr4, cr4);
		__write_cr4(cr4);
	}
}

static inline unsigned long cr4_read_shadow(void)
{
	return this_cpu_read(cpu_tlbstate.cr4);
}

#endif
