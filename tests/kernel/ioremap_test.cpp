/* Self-tests of PAT and memory-type tracking on the image: the programmed
 * PAT register, conflicting reservations, and the boot-time window still
 * wired into the final page tables. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/kselftest.h>
#include <asm/early_ioremap.h>
#include <asm/fixmap.h>
#include <asm/io.h>
#include <asm/msr.h>
#include <asm/page.h>
#include <asm/pat.h>
#include <asm/pgtable.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>

#define MSR_IA32_CR_PAT	0x00000277

namespace {

/* The 4 KiB entry that maps a kernel address, or null. */
pte_t *kernel_pte(unsigned long addr)
{
	pgd_t *pgd = pgd_offset_k(addr);
	if (pgd_none(*pgd))
		return nullptr;
	pud_t *pud = pud_offset(pgd, addr);
	if (pud_none(*pud) || pud_large(*pud))
		return nullptr;
	pmd_t *pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd) || pmd_large(*pmd))
		return nullptr;
	return pte_offset_kernel(pmd, addr);
}

pte_t *image_alias(pte_t *p)
{
	return (pte_t *)(__pa(p) - phys_base + __START_KERNEL_map);
}

} // namespace

KSELFTEST(pat_msr_programmed)
{
	const struct cpuinfo_x86 *c = &boot_cpu_data;
	bool errata = c->x86_vendor == 0 &&
		      ((c->x86 == 6 && c->x86_model <= 0xd) || (c->x86 == 0xf && c->x86_model <= 6));
	u64 pat;

	KT_EXPECT(pat_enabled());
	rdmsrl(MSR_IA32_CR_PAT, pat);
	KT_EXPECT_EQ(pat, errata ? PAT_VALUE_ERRATA : PAT_VALUE_DEFAULT);

	/* The tables follow the register. */
	KT_EXPECT_EQ(cachemode2protval(_PAGE_CACHE_MODE_WC), 0x8);
	KT_EXPECT_EQ(cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS), 0x10);
	KT_EXPECT_EQ(cachemode2protval(_PAGE_CACHE_MODE_UC), 0x18);
	KT_EXPECT_EQ(cachemode2protval(_PAGE_CACHE_MODE_WT), errata ? 0x10 : 0x98);
	KT_EXPECT_EQ(pgprot2cachemode(__pgprot(0x8)), _PAGE_CACHE_MODE_WC);
}

KSELFTEST(memtype_conflicts)
{
	const u64 base = 0xfd000000;
	enum page_cache_mode out;

	KT_EXPECT_EQ(reserve_memtype(base, base + 0x2000, _PAGE_CACHE_MODE_WC, nullptr), 0);
	/* Overlapping UC: refused; adopting: granted WC. */
	KT_EXPECT_EQ(reserve_memtype(base + 0x1000, base + 0x3000, _PAGE_CACHE_MODE_UC, nullptr),
		     -EBUSY);
	KT_EXPECT_EQ(reserve_memtype(base + 0x1000, base + 0x3000, _PAGE_CACHE_MODE_UC, &out), 0);
	KT_EXPECT_EQ(out, _PAGE_CACHE_MODE_WC);
	KT_EXPECT_EQ(free_memtype(base + 0x1000, base + 0x3000), 0);
	KT_EXPECT_EQ(free_memtype(base + 0x1000, base + 0x3000), -EINVAL);
	KT_EXPECT_EQ(free_memtype(base, base + 0x2000), 0);
	KT_EXPECT_EQ(lookup_memtype(base), _PAGE_CACHE_MODE_UC_MINUS);
}

/* The boot-time window's page table is still in the final tables, and no
 * boot-time mapping was left behind. */
KSELFTEST(early_ioremap_window)
{
	unsigned long begin = fix_to_virt(FIX_BTMAP_BEGIN), end = fix_to_virt(FIX_BTMAP_END);
	pte_t *first = kernel_pte(begin), *last = kernel_pte(end);

	/* The walk reaches the table through the direct map; the window's
	 * table is an object of the image. */
	KT_EXPECT(first && is_early_ioremap_ptep(image_alias(first)));
	KT_EXPECT(last && is_early_ioremap_ptep(image_alias(last)));
	KT_EXPECT(first && pte_none(*first));
	KT_EXPECT_EQ(check_early_ioremap_leak(), 0);
}
