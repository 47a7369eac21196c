/* The architectural MTRR interface: the copy of the boot processor's
 * ranges, and the cache-disable sequence inside which memory types are
 * changed. */
#include <kovra/kernel.h>
#include <kovra/irqflags.h>
#include <kovra/printk.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/mtrr.h>
#include <asm/pat.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include "mtrr.h"

#define X86_CR0_CD	(1UL << 30)
#define MTRR_PHYSMASK_V	(1U << 11)

KOVRA_BEGIN_DECLS

struct mtrr_state_type mtrr_state;
int mtrr_state_set;

/* Held for the whole cache-disable sequence, which every processor of a
 * rendezvous runs at once. */
static DEFINE_RAW_SPINLOCK(set_atomicity_lock);
static u32 deftype_lo, deftype_hi;
static unsigned long cr4;

/* A fault here is reported and the sequence goes on. */
static void mtrr_wrmsr(unsigned msr, unsigned a, unsigned b)
{
	if (wrmsr_safe(msr, a, b) < 0)
		pr_err("MTRR: CPU %u: Writing MSR %x to %x:%x failed\n",
		       smp_processor_id(), msr, a, b);
}

static void get_fixed_ranges(u8 *frs)
{
	u32 *p = (u32 *)frs;
	int k = 0;

	rdmsr(MSR_MTRRfix64K_00000, p[0], p[1]);
	k += 2;
	for (int i = 0; i < 2; i++, k += 2)
		rdmsr(MSR_MTRRfix16K_80000 + i, p[k], p[k + 1]);
	for (int i = 0; i < 8; i++, k += 2)
		rdmsr(MSR_MTRRfix4K_C0000 + i, p[k], p[k + 1]);
}

bool get_mtrr_state(void)
{
	struct mtrr_var_range *vrs = mtrr_state.var_ranges;
	u64 lo;

	rdmsrl(MSR_MTRRcap, lo);
	mtrr_state.have_fixed = (lo >> 8) & 1;
	for (u32 i = 0; i < num_var_ranges; i++) {
		rdmsr(MTRRphysBase_MSR(i), vrs[i].base_lo, vrs[i].base_hi);
		rdmsr(MTRRphysMask_MSR(i), vrs[i].mask_lo, vrs[i].mask_hi);
	}
	if (mtrr_state.have_fixed)
		get_fixed_ranges(mtrr_state.fixed_ranges);
	rdmsrl(MSR_MTRRdefType, lo);
	mtrr_state.def_type = lo & 0xff;
	mtrr_state.enabled = (lo & 0xc00) >> 10;
	mtrr_state_set = 1;
	return mtrr_state.enabled & 2;
}

/* The lock is held from prepare_set to post_set: one CPU at a time runs
 * the cache-disable sequence. */
static void prepare_set(void) __acquires(set_atomicity_lock)
{
	raw_spin_lock(&set_atomicity_lock);
	/* No-fill cache mode, then everything cached so far written back. */
	native_write_cr0(native_read_cr0() | X86_CR0_CD);
	__asm__ __volatile__("wbinvd" ::: "memory");
	if (boot_cpu_has(X86_FEATURE_PGE)) {
		cr4 = native_read_cr4();
		native_write_cr4(cr4 & ~X86_CR4_PGE);
	}
	__flush_tlb_all();
	rdmsr(MSR_MTRRdefType, deftype_lo, deftype_hi);
	mtrr_wrmsr(MSR_MTRRdefType, deftype_lo & ~0xcff, deftype_hi);
	__asm__ __volatile__("wbinvd" ::: "memory");
}

static void post_set(void) __releases(set_atomicity_lock)
{
	__flush_tlb_all();
	mtrr_wrmsr(MSR_MTRRdefType, deftype_lo, deftype_hi);
	native_write_cr0(native_read_cr0() & ~X86_CR0_CD);
	if (boot_cpu_has(X86_FEATURE_PGE))
		native_write_cr4(cr4);
	raw_spin_unlock(&set_atomicity_lock);
}

void mtrr_bp_pat_init(void)
{
	unsigned long flags;

	local_irq_save(flags);
	prepare_set();
	pat_init();
	post_set();
	local_irq_restore(flags);
}

KOVRA_END_DECLS
