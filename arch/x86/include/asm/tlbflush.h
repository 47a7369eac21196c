/* Control-register shadows and the privileged operations the start-up code
 * uses.  Until the paravirtual operation tables exist these are the native
 * instructions. */
#ifndef ASM_TLBFLUSH_H
#define ASM_TLBFLUSH_H

#include <kovra/types.h>
#include <kovra/percpu.h>
#include <asm/special_insns.h>
#include <asm/desc.h>

struct tlb_state {
	void *active_mm;
	int state;
	unsigned long cr4;
};
KOVRA_BEGIN_DECLS
DECLARE_PER_CPU_SHARED_ALIGNED(struct tlb_state, cpu_tlbstate);
KOVRA_END_DECLS

static inline unsigned long read_cr2(void) { return native_read_cr2(); }
static inline unsigned long read_cr3(void) { return native_read_cr3(); }
static inline void write_cr3(unsigned long v) { native_write_cr3(v); }
static inline unsigned long __read_cr4(void) { return native_read_cr4(); }
static inline void __write_cr4(unsigned long v) { native_write_cr4(v); }
static inline void load_idt(const struct desc_ptr *dtr) { native_load_idt(dtr); }
static inline void write_idt_entry(gate_desc *idt, int entry, const gate_desc *g)
{
	native_write_idt_entry(idt, entry, g);
}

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
