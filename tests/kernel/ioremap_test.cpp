/* Self-tests of PAT, memory-type tracking and ioremap on the image: the
 * programmed PAT register, the HPET mapped uncached and read, RAM refused,
 * conflicting reservations, the legacy window, and the boot-time window
 * still wired into the final page tables. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/vmalloc.h>
#include <asm/early_ioremap.h>
#include <asm/fixmap.h>
#include <asm/io.h>
#include <asm/msr.h>
#include <asm/page.h>
#include <asm/pat.h>
#include <asm/pgtable.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/hpet.h>

#define HPET_BASE	0xfed00000UL
/* An MMIO page no device of the test machines decodes and no driver maps
 * (the TPM's, absent here): its memory type is the tests' alone. */
#define SCRATCH_MMIO	0xfed40000UL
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

unsigned long cache_bits(const volatile void *addr)
{
	pte_t *pte = kernel_pte((unsigned long)addr);
	return pte ? pte_val(*pte) & _PAGE_CACHE_MASK : ~0UL;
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

	/* "nopat": the cache modes fall back to the two page bits, and
	 * write-combining to uncached-minus. */
	if (!pat_enabled()) {
		KT_EXPECT_EQ(cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS), 0x10);
		KT_EXPECT_EQ(cachemode2protval(_PAGE_CACHE_MODE_UC), 0x18);
		KT_EXPECT_EQ(cachemode2protval(_PAGE_CACHE_MODE_WC),
			     cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS));
		return;
	}
	rdmsrl(MSR_IA32_CR_PAT, pat);
	KT_EXPECT_EQ(pat, errata ? PAT_VALUE_ERRATA : PAT_VALUE_DEFAULT);

	/* The tables follow the register. */
	KT_EXPECT_EQ(cachemode2protval(_PAGE_CACHE_MODE_WC), 0x8);
	KT_EXPECT_EQ(cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS), 0x10);
	KT_EXPECT_EQ(cachemode2protval(_PAGE_CACHE_MODE_UC), 0x18);
	KT_EXPECT_EQ(cachemode2protval(_PAGE_CACHE_MODE_WT), errata ? 0x10 : 0x98);
	KT_EXPECT_EQ(pgprot2cachemode(__pgprot(0x8)), _PAGE_CACHE_MODE_WC);
}

KSELFTEST(ioremap_hpet)
{
	volatile u32 *hpet = (volatile u32 *)ioremap_nocache(HPET_BASE, 1024);

	KT_EXPECT(hpet != nullptr);
	if (!hpet)
		return;
	KT_EXPECT(is_vmalloc_addr((const void *)hpet));

	/* Capability register: a revision, and a tick period in femtoseconds
	 * of at most 100 ns. */
	u32 caps = readl(hpet);
	u32 period = readl(hpet + 1);
	KT_EXPECT((caps & 0xff) != 0);
	KT_EXPECT(period != 0 && period <= 100000000);

	/* Mapped uncached-minus, not executable, and recorded: another mode
	 * over the range is refused while the mapping lives. */
	KT_EXPECT_EQ(cache_bits(hpet), cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS));
	pte_t *pte = kernel_pte((unsigned long)hpet);
	KT_EXPECT(pte && pte_pfn(*pte) == HPET_BASE >> PAGE_SHIFT);
	KT_EXPECT(pte && (pte_val(*pte) & _PAGE_NX) == (__supported_pte_mask & _PAGE_NX));
	KT_EXPECT_EQ(lookup_memtype(HPET_BASE), _PAGE_CACHE_MODE_UC_MINUS);
	/* Without PAT nothing is tracked, so nothing conflicts. */
	KT_EXPECT_EQ(reserve_memtype(HPET_BASE, HPET_BASE + 0x1000, _PAGE_CACHE_MODE_WC, nullptr),
		     pat_enabled() ? -EBUSY : 0);
	if (!pat_enabled())
		KT_EXPECT_EQ(free_memtype(HPET_BASE, HPET_BASE + 0x1000), 0);

	struct vm_struct *area = find_vm_area((const void *)hpet);
	KT_EXPECT(area && area->phys_addr == HPET_BASE && (area->flags & VM_AREA_IOREMAP));

	iounmap(hpet);
	KT_EXPECT(find_vm_area((const void *)hpet) == nullptr);
	/* A second unmap finds nothing: reported, nothing changed. */
	iounmap(hpet);
	/* The reservation went with it; the HPET driver's own mapping, if
	 * the timer is in use, keeps the range uncached. */
	if (is_hpet_enabled()) {
		KT_EXPECT_EQ(lookup_memtype(HPET_BASE), _PAGE_CACHE_MODE_UC_MINUS);
	} else {
		KT_EXPECT_EQ(reserve_memtype(HPET_BASE, HPET_BASE + 0x1000, _PAGE_CACHE_MODE_WC, nullptr), 0);
		KT_EXPECT_EQ(free_memtype(HPET_BASE, HPET_BASE + 0x1000), 0);
	}
}

KSELFTEST(ioremap_unaligned_and_modes)
{
	/* 0x1234 bytes from 0x10 into a page: two pages, the offset kept. */
	char *p = (char *)ioremap_nocache(SCRATCH_MMIO + 0x10, 0x1234);
	KT_EXPECT(p != nullptr);
	if (!p)
		return;
	KT_EXPECT_EQ((unsigned long)p & ~PAGE_MASK, 0x10);
	struct vm_struct *area = find_vm_area(p);
	KT_EXPECT(area && get_vm_area_size(area) == 2 * PAGE_SIZE);
	KT_EXPECT_EQ(readl(p + 4 - 0x10), readl(p - 0x10 + 4));
	/* The modes below are PAT's: without it, only the mapping. */
	if (!pat_enabled()) {
		iounmap(p);
		return;
	}

	/* WC over UC- may have UC-. */
	void *w = ioremap_wc(SCRATCH_MMIO, 0x1000);
	KT_EXPECT(w != nullptr);
	KT_EXPECT_EQ(cache_bits(w), cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS));
	iounmap(w);
	iounmap(p);

	/* WC over write-back cannot be had. */
	KT_EXPECT_EQ(reserve_memtype(SCRATCH_MMIO, SCRATCH_MMIO + 0x1000, _PAGE_CACHE_MODE_WB, nullptr), 0);
	enum page_cache_mode got;
	KT_EXPECT_EQ(reserve_memtype(SCRATCH_MMIO, SCRATCH_MMIO + 0x1000, _PAGE_CACHE_MODE_WB, &got), 0);
	if (got == _PAGE_CACHE_MODE_WB)
		KT_EXPECT(ioremap_wc(SCRATCH_MMIO, 0x1000) == nullptr);
	KT_EXPECT_EQ(free_memtype(SCRATCH_MMIO, SCRATCH_MMIO + 0x1000), 0);
	KT_EXPECT_EQ(free_memtype(SCRATCH_MMIO, SCRATCH_MMIO + 0x1000), 0);

	/* UC- over write-combining gets write-combining. */
	void *wc = ioremap_wc(SCRATCH_MMIO, 0x1000);
	KT_EXPECT(wc != nullptr);
	void *uc = ioremap_nocache(SCRATCH_MMIO, 0x1000);
	KT_EXPECT(uc != nullptr);
	KT_EXPECT_EQ(cache_bits(wc), cachemode2protval(_PAGE_CACHE_MODE_WC));
	KT_EXPECT_EQ(cache_bits(uc), cachemode2protval(_PAGE_CACHE_MODE_WC));
	iounmap(uc);
	iounmap(wc);
	KT_EXPECT_EQ(lookup_memtype(SCRATCH_MMIO), _PAGE_CACHE_MODE_UC_MINUS);
}

KSELFTEST(ioremap_refuses_ram_and_bad_addresses)
{
	struct page *page = alloc_page(GFP_KERNEL);

	KT_EXPECT(page != nullptr);
	if (page) {
		phys_addr_t phys = (phys_addr_t)page_to_pfn(page) << PAGE_SHIFT;
		KT_EXPECT_WARNING("arch/x86/mm/ioremap");
		KT_EXPECT(ioremap_nocache(phys, PAGE_SIZE) == nullptr);
		KT_EXPECT(ioremap_cache(phys + 0x100, 16) == nullptr);
		__free_page(page);
	}

	KT_EXPECT_WARNING("arch/x86/mm/ioremap");
	KT_EXPECT(ioremap_nocache(1ULL << boot_cpu_data.x86_phys_bits, PAGE_SIZE) == nullptr);
	KT_EXPECT(ioremap_nocache(HPET_BASE, 0) == nullptr);
	KT_EXPECT(ioremap_nocache(~0ULL - 0xff, 0x1000) == nullptr);

}

KSELFTEST(ioremap_legacy_window)
{
	void *p = ioremap_nocache(0xa0000, 0x20000);

	KT_EXPECT(p == __va(0xa0000));
	iounmap(p);
	KT_EXPECT_EQ(lookup_memtype(0xb8000), _PAGE_CACHE_MODE_WB);
}

KSELFTEST(memtype_conflicts)
{
	const u64 base = 0xfd000000;
	enum page_cache_mode out;

	/* Without PAT nothing is tracked: every request is granted as asked. */
	if (!pat_enabled()) {
		KT_EXPECT_EQ(reserve_memtype(base, base + 0x2000, _PAGE_CACHE_MODE_WC, nullptr), 0);
		KT_EXPECT_EQ(reserve_memtype(base + 0x1000, base + 0x3000, _PAGE_CACHE_MODE_UC, &out), 0);
		KT_EXPECT_EQ(out, _PAGE_CACHE_MODE_UC);
		KT_EXPECT_EQ(free_memtype(base + 0x1000, base + 0x3000), 0);
		KT_EXPECT_EQ(free_memtype(base, base + 0x2000), 0);
		return;
	}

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

KSELFTEST(dev_mem_pointers)
{
	struct page *page = alloc_page(GFP_KERNEL);

	if (page) {
		phys_addr_t phys = (phys_addr_t)page_to_pfn(page) << PAGE_SHIFT;
		KT_EXPECT(xlate_dev_mem_ptr(phys + 8) == (char *)page_address(page) + 8);
		unxlate_dev_mem_ptr(phys + 8, (char *)page_address(page) + 8);
		__free_page(page);
	}

	volatile u32 *caps = (volatile u32 *)xlate_dev_mem_ptr(HPET_BASE + 4);
	KT_EXPECT(caps != nullptr && is_vmalloc_addr((const void *)caps));
	if (caps) {
		KT_EXPECT(readl(caps) != 0);
		unxlate_dev_mem_ptr(HPET_BASE + 4, (void *)caps);
	}
}

/* A 2 MiB-aligned range of device memory takes one 2 MiB entry. */
KSELFTEST(ioremap_large_entry)
{
	const phys_addr_t base = 0xfe000000;
	char *p = (char *)ioremap_nocache(base, PMD_SIZE);

	KT_EXPECT(p != nullptr);
	if (!p)
		return;
	pgd_t *pgd = pgd_offset_k((unsigned long)p);
	pud_t *pud = pud_offset(pgd, (unsigned long)p);
	pmd_t *pmd = pmd_offset(pud, (unsigned long)p);
	/* Device mappings are aligned to their size. */
	KT_EXPECT(IS_ALIGNED((unsigned long)p, PMD_SIZE));
	KT_EXPECT(pmd_large(*pmd));
	KT_EXPECT_EQ(pmd_pfn(*pmd), base >> PAGE_SHIFT);
	/* The cache bits of a large entry keep PAT at bit 12. */
	KT_EXPECT_EQ(pmd_val(*pmd) & (_PAGE_PWT | _PAGE_PCD | _PAGE_PAT_LARGE),
		     cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS));
	iounmap(p);
	KT_EXPECT(find_vm_area(p) == nullptr);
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
