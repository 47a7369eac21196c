/*
 * Self-tests of page attributes on the running image: a read-only page
 * refuses a kernel write until it is writable again, a page that is not
 * present cannot be read, changing one page inside a 2 MiB or 1 GiB
 * direct-map page splits it and leaves its neighbours as they were, the
 * image's own mapping and aliases follow the rules of the static
 * protections, and the look-ups agree with the tables.
 */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/ioport.h>
#include <kovra/memory.h>
#include <kovra/memory_hotplug.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/string.h>
#include <asm/e820.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/ptdump.h>
#include <asm/sections.h>
#include <asm/set_memory.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/uaccess.h>
#include "../../arch/x86/mm/mm_internal.h"

KOVRA_BEGIN_DECLS


namespace {

/* Helpers are static: C linkage ignores the namespace. */
struct entry_info {
	unsigned int level;
	u64 val;
};

static entry_info entry(unsigned long va)
{
	unsigned int level;
	pte_t *p = lookup_address(va, &level);

	return { p ? level : (unsigned int)PG_LEVEL_NONE, p ? pte_val(*p) : 0 };
}

/* The entry bits that attribute changes may touch, in 4 KiB form. */
static u64 attr_bits(entry_info e)
{
	u64 v;

	if (e.level == PG_LEVEL_4K)
		v = e.val & ~PTE_PFN_MASK;
	else if (e.level == PG_LEVEL_2M)
		v = protval_large_2_4k(e.val & ~PHYSICAL_PMD_PAGE_MASK);
	else
		v = protval_large_2_4k(e.val & ~PHYSICAL_PUD_PAGE_MASK);
	return v & ~(_PAGE_ACCESSED | _PAGE_DIRTY);
}

/* A RAM page of the direct map below 2 MiB, mapped with a 4 KiB entry
 * (the first 2 MiB never get a larger page), or 0. */
static unsigned long small_direct_page(void)
{
	for (unsigned long pfn = 0x1ff; pfn >= 0x100; pfn--) {
		unsigned long va = (unsigned long)__va(pfn << PAGE_SHIFT);

		if (!pfn_valid(pfn) || !pfn_range_is_mapped(pfn, pfn + 1))
			continue;
		if (entry(va).level == PG_LEVEL_4K && (entry(va).val & _PAGE_PRESENT))
			return va;
	}
	return 0;
}

static bool can_write(unsigned long va)
{
	unsigned long v;

	if (probe_kernel_read(&v, (void *)va, sizeof(v)))
		return false;
	return probe_kernel_write((void *)va, &v, sizeof(v)) == 0;
}

static bool can_read(unsigned long va)
{
	unsigned long v;

	return probe_kernel_read(&v, (void *)va, sizeof(v)) == 0;
}

static int set_present(unsigned long va)
{
	return change_page_attr_set_clr(&va, 1, __pgprot(_PAGE_PRESENT), __pgprot(0), 0, 0, nullptr);
}

/* Writes pattern, reads it back and puts the old contents back, all with
 * single instructions so that nothing else sees the pattern. */
static u64 pa_poke_and_restore(volatile u64 *p, u64 pattern)
{
	u64 old, seen;

	__asm__ __volatile__("movq (%2), %0\n\t"
			     "movq %3, (%2)\n\t"
			     "movq (%2), %1\n\t"
			     "movq %0, (%2)"
			     : "=&r"(old), "=&r"(seen)
			     : "r"(p), "r"(pattern)
			     : "memory");
	return seen;
}

/* Whether the firmware (before any "mem=") called [start, end) RAM. */
static bool firmware_ram(u64 start, u64 end)
{
	for (u32 i = 0; i < e820_saved->nr_map; i++) {
		const struct e820entry *e = &e820_saved->map[i];

		if (e->type == E820_RAM && e->addr <= start && e->addr + e->size >= end)
			return true;
	}
	return false;
}

static bool overlaps_boot_ramdisk(u64 start, u64 end)
{
	u64 rd = boot_params.hdr.ramdisk_image | ((u64)boot_params.ext_ramdisk_image << 32);
	u64 rd_end = rd + boot_params.hdr.ramdisk_size;

	return rd_end > rd && rd < end && rd_end > start;
}

} // namespace

KSELFTEST(pageattr_read_only_page_refuses_kernel_writes)
{
	unsigned long va = small_direct_page();

	KT_EXPECT(va != 0);
	if (!va)
		return;
	KT_EXPECT(can_write(va));
	KT_EXPECT_EQ(set_memory_ro(va, 1), 0);
	KT_EXPECT_EQ(entry(va).val & _PAGE_RW, 0);
	KT_EXPECT(!can_write(va));
	KT_EXPECT(can_read(va));
	KT_EXPECT_EQ(set_memory_rw(va, 1), 0);
	KT_EXPECT(can_write(va));
}

KSELFTEST(pageattr_not_present_page_cannot_be_read)
{
	unsigned long va = small_direct_page();

	KT_EXPECT(va != 0);
	if (!va)
		return;
	u64 before = entry(va).val;
	KT_EXPECT_EQ(set_memory_np(va, 1), 0);
	KT_EXPECT(!can_read(va));
	/* Still found, with its frame. */
	KT_EXPECT_EQ(entry(va).level, PG_LEVEL_4K);
	KT_EXPECT_EQ(entry(va).val & PTE_PFN_MASK, __pa(va));
	KT_EXPECT_EQ(set_present(va), 0);
	KT_EXPECT(can_read(va));
	KT_EXPECT_EQ(entry(va).val & ~(_PAGE_ACCESSED | _PAGE_DIRTY),
		     before & ~(_PAGE_ACCESSED | _PAGE_DIRTY));
}

/*
 * One page of the page allocator's, inside a large direct-map page: made
 * read-only, its page is split (counts moved one level down) and only its
 * own entry changes.  Without a page allocator no table page exists for
 * the split, and the request fails cleanly.
 */
KSELFTEST(pageattr_split_keeps_neighbours)
{
	unsigned long va = __get_free_pages(GFP_KERNEL, 0);
	unsigned long counts[PG_LEVEL_NUM];

	if (!va) {
		/* The image's direct-map alias lies in a large page. */
		unsigned long d = (unsigned long)__va(__pa_symbol(_sdata)) + PAGE_SIZE;
		entry_info e = entry(d);

		KT_EXPECT(e.level == PG_LEVEL_2M || e.level == PG_LEVEL_1G);
		KT_EXPECT_EQ(set_memory_ro(d, 1), -ENOMEM);
		KT_EXPECT_EQ(entry(d).val, e.val);
		KT_EXPECT_EQ(entry(d).level, e.level);
		return;
	}

	entry_info before = entry(va);
	unsigned long big = before.level == PG_LEVEL_1G ? PUD_SIZE : PMD_SIZE;
	unsigned long base = va & ~(big - 1);
	unsigned long probes[] = { base, va - PAGE_SIZE, va + PAGE_SIZE, base + big - PAGE_SIZE };

	/* Each neighbour as it was: near the end of RAM some are holes. */
	unsigned long probe_bits[4];
	bool probe_writable[4];
	for (int i = 0; i < 4; i++) {
		probe_bits[i] = attr_bits(entry(probes[i]));
		probe_writable[i] = can_write(probes[i]);
	}

	memcpy(counts, direct_pages_count, sizeof(counts));
	KT_EXPECT_EQ(set_memory_ro(va, 1), 0);
	KT_EXPECT_EQ(entry(va).level, PG_LEVEL_4K);
	KT_EXPECT_EQ(entry(va).val & _PAGE_RW, 0);
	KT_EXPECT(!can_write(va));

	for (int i = 0; i < 4; i++) {
		unsigned long p = probes[i];

		if (p == va || p < base || p >= base + big)
			continue;
		KT_EXPECT_EQ(attr_bits(entry(p)), probe_bits[i]);
		KT_EXPECT_EQ(can_write(p), probe_writable[i]);
	}

	if (before.level == PG_LEVEL_2M) {
		KT_EXPECT_EQ(direct_pages_count[PG_LEVEL_2M], counts[PG_LEVEL_2M] - 1);
		KT_EXPECT_EQ(direct_pages_count[PG_LEVEL_4K], counts[PG_LEVEL_4K] + 512);
	} else if (before.level == PG_LEVEL_1G) {
		KT_EXPECT_EQ(direct_pages_count[PG_LEVEL_1G], counts[PG_LEVEL_1G] - 1);
		KT_EXPECT_EQ(direct_pages_count[PG_LEVEL_2M], counts[PG_LEVEL_2M] + 511);
		KT_EXPECT_EQ(direct_pages_count[PG_LEVEL_4K], counts[PG_LEVEL_4K] + 512);
	}

	KT_EXPECT_EQ(set_memory_rw(va, 1), 0);
	KT_EXPECT(can_write(va));
	free_pages(va, 0);
}

/* A whole aligned 2 MiB page of the direct map changes with one entry. */
KSELFTEST(pageattr_whole_large_page_stays_whole)
{
	unsigned long va = __get_free_pages(GFP_KERNEL, 9);

	if (!va)
		return;
	entry_info before = entry(va);
	if (before.level == PG_LEVEL_2M) {
		unsigned long counts2m = direct_pages_count[PG_LEVEL_2M];

		KT_EXPECT_EQ(_set_memory_uc(va, 512), 0);
		KT_EXPECT_EQ(entry(va).level, PG_LEVEL_2M);
		KT_EXPECT_EQ(entry(va + PMD_SIZE - PAGE_SIZE).val & _PAGE_PCD, _PAGE_PCD);
		KT_EXPECT_EQ(direct_pages_count[PG_LEVEL_2M], counts2m);
		KT_EXPECT_EQ(_set_memory_wb(va, 512), 0);
		KT_EXPECT_EQ(entry(va).val & ~(_PAGE_ACCESSED | _PAGE_DIRTY),
			     before.val & ~(_PAGE_ACCESSED | _PAGE_DIRTY));
	}
	free_pages(va, 9);
}

/* The image: text executable whatever is asked, its direct-map alias
 * following caching changes. */
KSELFTEST(pageattr_image_mapping_rules)
{
	unsigned long text = (unsigned long)_text;

	KT_EXPECT_EQ(entry(text).val & _PAGE_NX, 0);
	KT_EXPECT_EQ(slow_virt_to_phys((void *)(text + 0x123)), __pa_symbol(text) + 0x123);
	KT_EXPECT_EQ(slow_virt_to_phys(__va(0x123456)), 0x123456);
	KT_EXPECT(lookup_pmd_address(text) != nullptr);

	/* Asking for NX on text is dropped silently. */
	unsigned long bits = static_protections(_PAGE_PRESENT | _PAGE_NX, text + PAGE_SIZE,
						__pa_symbol(text) >> PAGE_SHIFT);
	KT_EXPECT_EQ(bits, _PAGE_PRESENT);
	/* Read-only data frames never get RW, through any mapping. */
	bits = static_protections(_PAGE_PRESENT | _PAGE_RW, (unsigned long)__va(__pa_symbol(__start_rodata)),
				  __pa_symbol(__start_rodata) >> PAGE_SHIFT);
	KT_EXPECT_EQ(bits, _PAGE_PRESENT);
}

/* Addresses outside every mapping: a hole of the direct map counts as one
 * page done, anything else is refused. */
KSELFTEST(pageattr_unmapped_addresses)
{
	unsigned long va = VMALLOC_START + (VMALLOC_SIZE_TB << 40) - (64UL << 20);

	KT_EXPECT_EQ(entry(va).level == PG_LEVEL_NONE || !(entry(va).val & _PAGE_PRESENT), true);
	KT_EXPECT_WARNING("arch/x86/mm/pageattr");
	KT_EXPECT_WARNING("arch/x86/mm/pageattr");
	KT_EXPECT_EQ(_set_memory_uc(va, 1), -EFAULT);
	KT_EXPECT_EQ(set_memory_4k(va, 1), -EFAULT);
	/* The set_memory_x family does nothing on a processor without NX. */
	if (!(__supported_pte_mask & _PAGE_NX))
		KT_EXPECT_EQ(set_memory_x(va, 1), 0);
}

KSELFTEST(pageattr_kernel_address_check)
{
	KT_EXPECT_EQ(kern_addr_valid(0x0000800000000000UL), 0);
	KT_EXPECT_EQ(kern_addr_valid(0xffff7fffffffffffUL), 0);
	KT_EXPECT_EQ(kern_addr_valid((unsigned long)__va(PFN_PHYS(0x100))), 1);
	KT_EXPECT_EQ(kern_addr_valid(VMALLOC_START + (VMALLOC_SIZE_TB << 40) - (64UL << 20)), 0);
	KT_EXPECT_EQ(kern_addr_valid((unsigned long)_sdata), 1);
}

KSELFTEST(pageattr_memory_device_policy)
{
	KT_EXPECT_EQ(devmem_is_allowed(255), 1);
	KT_EXPECT_EQ(devmem_is_allowed(0), 1);
	/* RAM above 1 MiB. */
	KT_EXPECT_EQ(devmem_is_allowed(__pa_symbol(_sdata) >> PAGE_SHIFT), 0);
	/* The 32-bit PCI hole below 4 GiB holds no RAM and, unclaimed, is
	 * allowed. */
	KT_EXPECT_EQ(devmem_is_allowed(0xfe000000UL >> PAGE_SHIFT), page_is_ram(0xfe000) ? 0 : 1);
}

KSELFTEST(pageattr_memory_block_size)
{
	unsigned long expect = (max_pfn << PAGE_SHIFT) >= (64UL << 30) ? (2UL << 30) : (128UL << 20);

	KT_EXPECT_EQ(memory_block_size_bytes(), expect);
}

/*
 * With "mem=" below the memory the firmware reported, the rest can be
 * added back: 128 MiB above the end of RAM are mapped through the hot-add
 * path and read back, and the limits grow.  The core part (sections and
 * descriptors) does not exist yet, so adding the pages fails after the
 * mapping is made; the test then takes the mapping away again and puts
 * the limits back, so that later tests see the boot state.
 */
KSELFTEST(pageattr_hot_add_above_the_memory_limit)
{
	u64 start = round_up((u64)max_pfn << PAGE_SHIFT, 128UL << 20), size = 128UL << 20;

	if (!firmware_ram(start, start + size) || overlaps_boot_ramdisk(start, start + size))
		return;	/* no memory left out by "mem=" */

	unsigned long old_max_pfn = max_pfn, old_max_low_pfn = max_low_pfn;
	unsigned long old_mapped = max_pfn_mapped, old_low_mapped = max_low_pfn_mapped;
	void *old_high = high_memory;
	struct range old_ranges[E820_X_MAX];
	int old_nr = nr_pfn_mapped;
	unsigned long counts[PG_LEVEL_NUM];

	memcpy(old_ranges, pfn_mapped, sizeof(old_ranges));
	memcpy(counts, direct_pages_count, sizeof(counts));
	KT_EXPECT(!pfn_range_is_mapped(PFN_DOWN(start), PFN_DOWN(start) + 1));

	int ret = arch_add_memory(0, start, size, false);
	KT_EXPECT(ret == 0 || ret == -EOPNOTSUPP);
	/* The failure of the core part is warned about, once. */
	if (ret)
		KT_EXPECT_WARNING("arch/x86/mm/hotplug_64");

	KT_EXPECT(pfn_range_is_mapped(PFN_DOWN(start), PFN_DOWN(start + size)));
	KT_EXPECT_EQ(max_pfn, PFN_DOWN(start + size));
	KT_EXPECT_EQ(max_low_pfn, max_pfn);
	KT_EXPECT_EQ((unsigned long)high_memory, (unsigned long)__va(start + size));

	unsigned long bad = 0, checked = 0;
	for (u64 pa = start; pa < start + size; pa += 1UL << 20) {
		u64 last = pa + (1UL << 20) - 8;

		checked++;
		if (slow_virt_to_phys(__va(pa)) != pa || slow_virt_to_phys(__va(last)) != last)
			bad++;
		else if (pa_poke_and_restore((volatile u64 *)__va(pa), 0x5a5aa5a5f00f0ff0ULL ^ pa) !=
				 (0x5a5aa5a5f00f0ff0ULL ^ pa) ||
			 pa_poke_and_restore((volatile u64 *)__va(last), ~pa) != ~pa)
			bad++;
	}
	KT_EXPECT_EQ(checked, 128);
	KT_EXPECT_EQ(bad, 0);
	/* The new leaves are counted: 128 MiB more of direct map. */
	KT_EXPECT_EQ(direct_pages_count[PG_LEVEL_4K] * PAGE_SIZE + direct_pages_count[PG_LEVEL_2M] * PMD_SIZE +
			     direct_pages_count[PG_LEVEL_1G] * PUD_SIZE,
		     counts[PG_LEVEL_4K] * PAGE_SIZE + counts[PG_LEVEL_2M] * PMD_SIZE +
			     counts[PG_LEVEL_1G] * PUD_SIZE + size);

	/* Taken away again: the counts are those of before. */
	remove_pagetable((unsigned long)__va(start), (unsigned long)__va(start + size), true);
	KT_EXPECT_EQ(kern_addr_valid((unsigned long)__va(start)), 0);
	KT_EXPECT_EQ(direct_pages_count[PG_LEVEL_4K], counts[PG_LEVEL_4K]);
	KT_EXPECT_EQ(direct_pages_count[PG_LEVEL_2M], counts[PG_LEVEL_2M]);
	KT_EXPECT_EQ(direct_pages_count[PG_LEVEL_1G], counts[PG_LEVEL_1G]);

	memcpy(pfn_mapped, old_ranges, sizeof(old_ranges));
	nr_pfn_mapped = old_nr;
	max_pfn_mapped = old_mapped;
	max_low_pfn_mapped = old_low_mapped;
	max_pfn = old_max_pfn;
	max_low_pfn = old_max_low_pfn;
	high_memory = old_high;
}

/* ------------------------------------------------ the sealed kernel */

namespace {

/* Pages mapped writable and executable in the kernel's table, by walking
 * it (the hypervisor slots below the direct map are not the kernel's). */
static unsigned long count_wx_pages(void)
{
	unsigned long wx = 0, first = pgd_index(page_offset_base);

	auto wx_leaf = [](u64 v) { return (v & _PAGE_PRESENT) && (v & _PAGE_RW) && !(v & _PAGE_NX); };

	for (unsigned long i = 0; i < PTRS_PER_PGD; i++) {
		pgd_t pgd = init_level4_pgt[i];

		if (pgd_none(pgd) || (i >= first - 16 && i < first))
			continue;
		pud_t *pud = (pud_t *)pgd_page_vaddr(pgd);
		for (int j = 0; j < PTRS_PER_PUD; j++) {
			if (pud_none(pud[j]) || !pud_present(pud[j]))
				continue;
			if (pud_large(pud[j])) {
				wx += wx_leaf(pud_val(pud[j])) ? PUD_SIZE / PAGE_SIZE : 0;
				continue;
			}
			pmd_t *pmd = (pmd_t *)pud_page_vaddr(pud[j]);
			for (int k = 0; k < PTRS_PER_PMD; k++) {
				if (pmd_none(pmd[k]) || !(pmd_val(pmd[k]) & _PAGE_PRESENT))
					continue;
				if (pmd_large(pmd[k])) {
					wx += wx_leaf(pmd_val(pmd[k])) ? PMD_SIZE / PAGE_SIZE : 0;
					continue;
				}
				pte_t *pte = (pte_t *)pmd_page_vaddr(pmd[k]);
				for (int l = 0; l < PTRS_PER_PTE; l++)
					wx += wx_leaf(pte_val(pte[l])) ? 1 : 0;
			}
		}
	}
	return wx;
}

/* The no-execute bit where the processor has it and it is on; without it
 * ("noexec=off", or a processor without NX) every page is executable. */
static pteval_t nx(void)
{
	return __supported_pte_mask & _PAGE_NX;
}

} // namespace

KSELFTEST_LATE(pageattr_no_writable_executable_pages)
{
	KT_EXPECT_EQ(kernel_set_to_readonly, 1);
	/* Without no-execute every writable page is executable. */
	if (nx())
		KT_EXPECT_EQ(count_wx_pages(), 0);
}

KSELFTEST_LATE(pageattr_image_is_sealed)
{
	unsigned long text = (unsigned long)_text, rodata = (unsigned long)__start_rodata;
	unsigned long data = (unsigned long)_sdata;

	/* Text: read-only and executable. */
	KT_EXPECT_EQ(entry(text).val & (_PAGE_RW | _PAGE_NX), 0);
	KT_EXPECT(!can_write(text));
	/* Read-only data: neither writable nor executable, in every mapping,
	 * and still one 2 MiB page. */
	KT_EXPECT_EQ(entry(rodata).val & (_PAGE_RW | _PAGE_NX), nx());
	KT_EXPECT_EQ(entry(rodata).level, PG_LEVEL_2M);
	KT_EXPECT_EQ(entry((unsigned long)__va(__pa_symbol(rodata))).val & _PAGE_RW, 0);
	KT_EXPECT(!can_write(rodata));
	/* Data and the rest of the text's last page: never executable. */
	KT_EXPECT_EQ(entry(data).val & (_PAGE_RW | _PAGE_NX), _PAGE_RW | nx());
	KT_EXPECT_EQ(entry(PAGE_ALIGN((unsigned long)__stop___ex_table)).val & _PAGE_NX, nx());
	KT_EXPECT_EQ(entry((unsigned long)_etext - 1).val & _PAGE_NX, 0);
	KT_EXPECT(can_write(data));

	/* A sealed large page stays read-only whatever is asked... */
	KT_EXPECT_EQ(set_memory_rw(rodata, 1), 0);
	KT_EXPECT_EQ(entry(rodata).val & _PAGE_RW, 0);
	KT_EXPECT_EQ(entry(rodata).level, PG_LEVEL_2M);
	KT_EXPECT(!can_write(rodata));

	/* ...while a 4 KiB page of text follows the request. */
	unsigned int level = entry(text).level;
	KT_EXPECT_EQ(set_memory_rw(text, 1), 0);
	KT_EXPECT_EQ(can_write(text), level == PG_LEVEL_4K);
	KT_EXPECT_EQ(set_memory_ro(text, 1), 0);
	KT_EXPECT(!can_write(text));
	KT_EXPECT_EQ(entry(text).val & _PAGE_NX, 0);
}

KSELFTEST_LATE(pageattr_start_up_memory_is_freed)
{
	unsigned long init[] = { (unsigned long)__init_begin, (unsigned long)_sinittext,
				 (unsigned long)__init_end - PAGE_SIZE };

	for (unsigned long va : init) {
		/* Given to the page allocator: no longer reserved, and never
		 * executable again. */
		KT_EXPECT(!PageReserved(virt_to_page((void *)va)));
		KT_EXPECT_EQ(entry(va).val & (_PAGE_RW | _PAGE_NX), _PAGE_RW | nx());
	}

	/* The alignment gaps after the text and after read-only data. */
	unsigned long gaps[] = { PAGE_ALIGN((unsigned long)__stop___ex_table),
				 PAGE_ALIGN((unsigned long)__end_rodata) };
	unsigned long ends[] = { (unsigned long)__start_rodata, (unsigned long)_sdata };
	for (int i = 0; i < 2; i++) {
		if (gaps[i] >= ends[i])
			continue;
		KT_EXPECT(!PageReserved(virt_to_page((void *)gaps[i])));
		KT_EXPECT(!PageReserved(virt_to_page((void *)(ends[i] - PAGE_SIZE))));
	}
}

KSELFTEST_LATE(pageattr_text_alias_for_code_patchers)
{
	unsigned long text = (unsigned long)_text + PAGE_SIZE;
	unsigned long alias = (unsigned long)__va(__pa_symbol(text));
	bool large = entry(text).level != PG_LEVEL_4K;

	KT_EXPECT(!can_write(alias));
	set_kernel_text_rw();
	KT_EXPECT(can_write(alias));
	/* A large image page of text stays read-only. */
	if (large)
		KT_EXPECT(!can_write(text));
	set_kernel_text_ro();
	KT_EXPECT(!can_write(alias));
	KT_EXPECT(!can_write(text));
	KT_EXPECT_EQ(entry(text).val & _PAGE_NX, 0);
}

KOVRA_END_DECLS
