/* Memory type range registers: not built yet.  Without them no range has
 * a memory type of its own, which is what "MTRRs disabled" reports.
 *
 * The boot set-up still does what it does for the page attribute table:
 * with the firmware's MTRRs enabled, PAT is programmed on the boot
 * processor with caches written back around the change; without them PAT
 * is turned off. */
#include <kovra/kernel.h>
#include <kovra/irqflags.h>
#include <kovra/printk.h>
#include <asm/msr.h>
#include <asm/pat.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>

#define MTRR_TYPE_INVALID	0xff
#define MSR_MTRRdefType		0x000002ff
#define MTRR_DEF_TYPE_E		(1U << 11)
#define CPUID_1_EDX_MTRR	(1U << 12)

KOVRA_BEGIN_DECLS

u8 mtrr_type_lookup(u64 start, u64 end, u8 *uniform)
{
	*uniform = 1;
	return MTRR_TYPE_INVALID;
}

void mtrr_bp_init(void)
{
	unsigned long flags;
	u64 deftype = 0;

	if (cpuid_edx(1) & CPUID_1_EDX_MTRR)
		rdmsrl(MSR_MTRRdefType, deftype);
	if (!(deftype & MTRR_DEF_TYPE_E)) {
		pr_info("MTRR: Disabled\n");
		pat_disable("MTRRs disabled, skipping PAT initialization too.");
		return;
	}

	local_irq_save(flags);
	__asm__ __volatile__("wbinvd" ::: "memory");
	__flush_tlb_all();
	pat_init();
	__flush_tlb_all();
	__asm__ __volatile__("wbinvd" ::: "memory");
	local_irq_restore(flags);
}

KOVRA_END_DECLS
