/* Self-tests of the kernel's own page tables on the running image: the
 * direct map covers every usable range of the firmware map with the right
 * frames, the size counters agree with what is mapped, the bits the
 * processor supports are set, and the boot tables are gone from CR3. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/init.h>
#include <kovra/irqflags.h>
#include <kovra/kstrtox.h>
#include <kovra/memblock.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mmzone.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <asm/cpufeature.h>
#include <asm/e820.h>
#include <asm/fixmap.h>
#include <asm/init.h>
#include <asm/numa.h>
#include <asm/page.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/tlbflush.h>
#include "../../arch/x86/mm/mm_internal.h"
#include <asm/pkeys.h>

KOVRA_BEGIN_DECLS

namespace {

/* The leaf that maps a kernel address in init_level4_pgt, found by
 * reading the tables (not through any builder's bookkeeping). */
struct leaf {
	u64 entry;
	int level;
	u64 phys;
};

bool walk(unsigned long va, struct leaf *out)
{
	pgd_t pgd = init_level4_pgt[pgd_index(va)];
	if (!(pgd_val(pgd) & _PAGE_PRESENT))
		return false;
	pud_t pud = *pud_offset(&pgd, va);
	if (!(pud_val(pud) & _PAGE_PRESENT))
		return false;
	if (pud_val(pud) & _PAGE_PSE) {
		*out = { pud_val(pud), PG_LEVEL_1G,
			 (pud_val(pud) & PHYSICAL_PUD_PAGE_MASK) | (va & ~PUD_MASK) };
		return true;
	}
	pmd_t pmd = *pmd_offset(&pud, va);
	if (!(pmd_val(pmd) & _PAGE_PRESENT))
		return false;
	if (pmd_val(pmd) & _PAGE_PSE) {
		*out = { pmd_val(pmd), PG_LEVEL_2M,
			 (pmd_val(pmd) & PHYSICAL_PMD_PAGE_MASK) | (va & ~PMD_MASK) };
		return true;
	}
	pte_t pte = *pte_offset_kernel(&pmd, va);
	if (!(pte_val(pte) & _PAGE_PRESENT))
		return false;
	*out = { pte_val(pte), PG_LEVEL_4K, (pte_val(pte) & PTE_PFN_MASK) | (va & ~PAGE_MASK) };
	return true;
}

/* Writes a pattern and reads it back without leaving the word changed:
 * the old value stays in a register throughout, so even a word of this
 * very stack survives. */
u64 poke_and_restore(volatile u64 *p, u64 pattern)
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

} // namespace

KSELFTEST(pgtable_own_tables_loaded)
{
	KT_EXPECT_EQ(read_cr3(), __pa_symbol(init_level4_pgt));
	KT_EXPECT(read_cr3() != __pa_symbol(early_level4_pgt));
	/* The image is reached through the same top-level table. */
	struct leaf l;
	KT_EXPECT(walk((unsigned long)_text, &l) && l.phys == __pa_symbol(_text));
}

KSELFTEST(pgtable_direct_map_reads_back_ram)
{
	unsigned long flags, checked = 0, bad = 0;

	auto check = [&](u64 a) {
		struct leaf l;
		u64 pattern = 0xa5c3e1f00f1e3c5aULL ^ a;

		checked++;
		if (!walk((unsigned long)__va(a), &l) || l.phys != a ||
		    poke_and_restore((volatile u64 *)__va(a), pattern) != pattern)
			bad++;
	};

	local_irq_save(flags);
	for (u32 i = 0; i < e820->nr_map; i++) {
		const struct e820entry *e = &e820->map[i];
		u64 start = PAGE_ALIGN(e->addr), end = (e->addr + e->size) & PAGE_MASK;

		end = min(end, (u64)max_pfn << PAGE_SHIFT);
		if (e->type != E820_RAM || start >= end)
			continue;
		/* Each 1 MiB step of the range, and its last word. */
		for (u64 pa = start; pa < end; pa = (pa + (1 << 20)) & ~((1ULL << 20) - 1))
			check(pa);
		check(end - 8);
	}
	local_irq_restore(flags);
	KT_EXPECT(checked > 0);
	KT_EXPECT_EQ(bad, 0);
}

/* The leaves of the direct-map half of the kernel's tables, by size. */
static void count_leaves(unsigned long counts[PG_LEVEL_NUM])
{
	unsigned long first = pgd_index(page_offset_base);
	unsigned long last = pgd_index(page_offset_base + MAXMEM - 1);

	for (unsigned long g = first; g <= last; g++) {
		pgd_t pgd = init_level4_pgt[g];
		if (!(pgd_val(pgd) & _PAGE_PRESENT))
			continue;
		pud_t *pud = (pud_t *)pgd_page_vaddr(pgd);
		for (int u = 0; u < PTRS_PER_PUD; u++) {
			if (!(pud_val(pud[u]) & _PAGE_PRESENT))
				continue;
			if (pud_val(pud[u]) & _PAGE_PSE) {
				counts[PG_LEVEL_1G]++;
				continue;
			}
			pmd_t *pmd = (pmd_t *)pud_page_vaddr(pud[u]);
			for (int m = 0; m < PTRS_PER_PMD; m++) {
				if (!(pmd_val(pmd[m]) & _PAGE_PRESENT))
					continue;
				if (pmd_val(pmd[m]) & _PAGE_PSE) {
					counts[PG_LEVEL_2M]++;
					continue;
				}
				pte_t *pte = (pte_t *)pmd_page_vaddr(pmd[m]);
				for (int t = 0; t < PTRS_PER_PTE; t++)
					counts[PG_LEVEL_4K] += !!(pte_val(pte[t]) & _PAGE_PRESENT);
			}
		}
	}
}

KSELFTEST(pgtable_direct_map_counts_match)
{
	unsigned long leaves[PG_LEVEL_NUM] = {};
	u64 counted = direct_pages_count[PG_LEVEL_4K] * PAGE_SIZE +
		      direct_pages_count[PG_LEVEL_2M] * PMD_SIZE +
		      direct_pages_count[PG_LEVEL_1G] * PUD_SIZE;
	u64 mapped = 0;

	/* The counters say what the tables hold... */
	count_leaves(leaves);
	KT_EXPECT_EQ(direct_pages_count[PG_LEVEL_4K], leaves[PG_LEVEL_4K]);
	KT_EXPECT_EQ(direct_pages_count[PG_LEVEL_2M], leaves[PG_LEVEL_2M]);
	KT_EXPECT_EQ(direct_pages_count[PG_LEVEL_1G], leaves[PG_LEVEL_1G]);

	/* ...and that is the memory recorded as mapped: all of RAM and the
	 * whole first megabyte. */
	for (int i = 0; i < nr_pfn_mapped; i++)
		mapped += (pfn_mapped[i].end - pfn_mapped[i].start) << PAGE_SHIFT;
	KT_EXPECT_EQ(counted, mapped);
	KT_EXPECT(pfn_range_is_mapped(0, 256));
	KT_EXPECT_EQ(max_pfn_mapped, max_pfn);
	if (!direct_gbpages)
		KT_EXPECT_EQ(direct_pages_count[PG_LEVEL_1G], 0);
	KT_EXPECT(direct_gbpages == 0 || boot_cpu_has(X86_FEATURE_GBPAGES));
}

KSELFTEST(pgtable_direct_map_attributes)
{
	unsigned long addrs[] = { 0x100000, PFN_PHYS(max_pfn) / 2, PFN_PHYS(max_pfn) - PAGE_SIZE };
	bool nx = boot_cpu_has(X86_FEATURE_NX) && (__supported_pte_mask & _PAGE_NX);

	for (unsigned long pa : addrs) {
		struct leaf l;

		if (!e820_any_mapped(pa, pa + PAGE_SIZE, E820_RAM))
			continue;
		KT_EXPECT(walk((unsigned long)__va(pa), &l));
		KT_EXPECT(l.entry & _PAGE_RW);
		KT_EXPECT(!(l.entry & _PAGE_USER));
		KT_EXPECT_EQ(!!(l.entry & _PAGE_NX), nx);
		KT_EXPECT_EQ(!!(l.entry & _PAGE_GLOBAL), !!boot_cpu_has(X86_FEATURE_PGE));
	}
	/* The PSE and global-pages bits are on, for later processors too. */
	if (boot_cpu_has(X86_FEATURE_PSE))
		KT_EXPECT(cr4_read_shadow() & X86_CR4_PSE);
	if (boot_cpu_has(X86_FEATURE_PGE))
		KT_EXPECT(mmu_cr4_features & X86_CR4_PGE);
}

/* Bytes of [start, end) that the firmware map calls RAM or kernel data. */
static u64 memory_bytes(u64 start, u64 end)
{
	u64 n = 0;

	for (u32 i = 0; i < e820->nr_map; i++) {
		const struct e820entry *e = &e820->map[i];
		u64 s = max(start, e->addr), t = min(end, e->addr + e->size);

		if ((e->type == E820_RAM || e->type == E820_RESERVED_KERN) && s < t)
			n += t - s;
	}
	return n;
}

/* No big page of the direct map may reach memory that is neither RAM nor
 * reserved for the kernel: every leaf of a mapped range is checked. */
KSELFTEST(pgtable_big_pages_cover_only_memory)
{
	unsigned long bad = 0;

	for (int i = 0; i < nr_pfn_mapped; i++) {
		u64 pa = PFN_PHYS(pfn_mapped[i].start), end = PFN_PHYS(pfn_mapped[i].end);

		while (pa < end) {
			struct leaf l;
			u64 size = PAGE_SIZE;

			if (walk((unsigned long)__va(pa), &l)) {
				size = l.level == PG_LEVEL_1G ? PUD_SIZE : l.level == PG_LEVEL_2M ? PMD_SIZE : PAGE_SIZE;
				u64 base = pa & ~(size - 1);
				if (size > PAGE_SIZE && memory_bytes(base, base + size) != size)
					bad++;
				pa = base + size;
			} else {
				pa += PAGE_SIZE;
			}
		}
	}
	KT_EXPECT_EQ(bad, 0);
}

/* ------------------------------------------------ single mappings, TLB */

namespace {

/* Two pages of known contents for mappings to point at.  The tests run
 * after start-up: their pages come from the page allocator (memblock
 * hands out nothing any more and warns when asked). */
struct two_pages {
	u64 *va[2];
	phys_addr_t pa[2];
};

bool get_two_pages(struct two_pages *t)
{
	for (int i = 0; i < 2; i++) {
		t->va[i] = (u64 *)get_zeroed_page(GFP_KERNEL);
		if (!t->va[i])
			return false;
		t->pa[i] = __pa(t->va[i]);
		t->va[i][0] = 0x1111111111111111ULL * (i + 1);
	}
	return true;
}

void put_two_pages(struct two_pages *t)
{
	for (int i = 0; i < 2; i++)
		free_page((unsigned long)t->va[i]);
}

u64 read_word(unsigned long va)
{
	return *(volatile u64 *)va;
}

/* A fixed-address slot nothing uses (its entry is empty), or 0. */
unsigned int free_fixmap_slot(void)
{
	for (unsigned int idx = 1000; idx < 1024; idx++) {
		struct leaf l;
		if (!walk(__fix_to_virt(idx), &l))
			return idx;
	}
	return 0;
}

} // namespace


KSELFTEST(pgtable_fixmap_slot_follows_its_entry)
{
	struct two_pages t;
	unsigned int idx = free_fixmap_slot();
	unsigned long va = __fix_to_virt(idx);
	struct leaf l;

	if (!KT_EXPECT(idx && get_two_pages(&t)))
		return;
	native_set_fixmap(idx, t.pa[0], PAGE_KERNEL);
	KT_EXPECT_EQ(read_word(va), 0x1111111111111111ULL);
	/* The entry is the kernel protection as this processor has it. */
	KT_EXPECT(walk(va, &l) && l.level == PG_LEVEL_4K && l.phys == t.pa[0]);
	KT_EXPECT_EQ(l.entry & ~PTE_PFN_MASK, __PAGE_KERNEL & __supported_pte_mask);

	/* Moving the slot flushes its old translation. */
	native_set_fixmap(idx, t.pa[1], PAGE_KERNEL);
	KT_EXPECT_EQ(read_word(va), 0x2222222222222222ULL);

	/* Protection 0 clears the slot. */
	native_set_fixmap(idx, t.pa[1], __pgprot(0));
	KT_EXPECT(!walk(va, &l));
	put_two_pages(&t);
}

KSELFTEST(pgtable_kernel_range_flush)
{
	struct two_pages t;
	unsigned int idx = free_fixmap_slot();
	unsigned long va = __fix_to_virt(idx);

	if (!KT_EXPECT(idx && get_two_pages(&t)))
		return;
	pte_t *pte = populate_extra_pte(va);

	for (int big = 0; big < 2; big++) {
		native_set_fixmap(idx, t.pa[0], PAGE_KERNEL);
		KT_EXPECT_EQ(read_word(va), 0x1111111111111111ULL);
		/* Changed behind the TLB's back: only a flush makes it seen. */
		set_pte(pte, pfn_pte(t.pa[1] >> PAGE_SHIFT, PAGE_KERNEL));
		if (big)
			flush_tlb_kernel_range(va, va + (tlb_single_page_flush_ceiling + 1) * PAGE_SIZE);
		else
			flush_tlb_kernel_range(va, va + PAGE_SIZE);
		KT_EXPECT_EQ(read_word(va), 0x2222222222222222ULL);
	}
	set_pte(pte, pfn_pte(t.pa[0] >> PAGE_SHIFT, PAGE_KERNEL));
	flush_tlb_all();
	KT_EXPECT_EQ(read_word(va), 0x1111111111111111ULL);

	native_set_fixmap(idx, 0, __pgprot(0));
	put_two_pages(&t);
}

KSELFTEST(pgtable_set_pte_vaddr_needs_a_top_entry)
{
	/* No kernel mapping lives in the last user slot. */
	unsigned long va = 255UL << PGDIR_SHIFT;
	pgd_t before = init_level4_pgt[pgd_index(va)];

	KT_EXPECT(pgd_none(before));
	set_pte_vaddr(va, pfn_pte(0x1000, PAGE_KERNEL));
	KT_EXPECT(pgd_none(init_level4_pgt[pgd_index(va)]));
}

KSELFTEST(pgtable_switch_mm_and_back)
{
	pgd_t *pgd = (pgd_t *)get_zeroed_page(GFP_KERNEL);
	struct mm_struct mm = {};
	unsigned long flags;
	int cpu = smp_processor_id();

	if (!KT_EXPECT(pgd))
		return;
	memcpy(pgd, init_level4_pgt, PAGE_SIZE);
	/* The slot of the stack is missing: the switch copies it first. */
	unsigned long sp = (unsigned long)&flags;
	pgd[pgd_index(sp)] = __pgd(0);
	mm.pgd = pgd;

	local_irq_save(flags);
	/*
	 * From the space this CPU really has to the scratch one, then to the
	 * kernel's own tables, which the runner (a kernel thread) takes as its
	 * active space like an idle CPU: the CPU's record and the runner's
	 * must not part, or the next switch to the space it followed would
	 * find them apart.
	 */
	struct mm_struct *prev = this_cpu_read(cpu_tlbstate.active_mm);
	bool prev_is_own = prev == current->active_mm && !current->mm;
	switch_mm_irqs_off(prev, &mm, nullptr);
	bool on_new = read_cr3() == __pa(pgd);
	bool in_mask = cpumask_test_cpu(cpu, mm_cpumask(&mm));
	bool stack_entry = pgd_val(pgd[pgd_index(sp)]) == pgd_val(init_level4_pgt[pgd_index(sp)]);
	struct mm_struct *back = prev_is_own ? &init_mm : prev;
	switch_mm_irqs_off(&mm, back, nullptr);
	if (back != prev) {
		init_mm.mm_count.inc_relaxed();
		current->active_mm = &init_mm;
	}
	local_irq_restore(flags);
	if (back != prev)
		mmdrop(prev);

	KT_EXPECT(prev_is_own);
	KT_EXPECT(on_new);
	KT_EXPECT(in_mask);
	KT_EXPECT(stack_entry);
	KT_EXPECT_EQ(read_cr3(), __pa_symbol(init_level4_pgt));
	KT_EXPECT(!cpumask_test_cpu(cpu, mm_cpumask(&mm)));
	KT_EXPECT(this_cpu_read(cpu_tlbstate.active_mm) == &init_mm);
	KT_EXPECT(current->active_mm == &init_mm);
	KT_EXPECT_EQ(this_cpu_read(cpu_tlbstate.state), TLB_STATE_IN_USE);
	free_page((unsigned long)pgd);
}

namespace {
int ident_pages_left, ident_pages_used;
unsigned long ident_pages[2];
void *ident_alloc(void *context)
{
	if (!ident_pages_left-- || ident_pages_used == (int)ARRAY_SIZE(ident_pages))
		return nullptr;
	return (void *)(ident_pages[ident_pages_used++] = get_zeroed_page(GFP_KERNEL));
}
} // namespace

KSELFTEST(pgtable_identity_mapping)
{
	pgd_t *pgd = (pgd_t *)get_zeroed_page(GFP_KERNEL);
	struct x86_mapping_info info = { ident_alloc, nullptr, __PAGE_KERNEL_LARGE_EXEC, 0 };

	if (!KT_EXPECT(pgd))
		return;
	/* Three levels of tables for [1 GiB + 1 MiB, 1 GiB + 5 MiB). */
	ident_pages_left = 2;
	KT_EXPECT_EQ(kernel_ident_mapping_init(&info, pgd, PUD_SIZE + (1 << 20), PUD_SIZE + (5 << 20)), 0);
	pud_t *pud = (pud_t *)pgd_page_vaddr(pgd[0]);
	KT_EXPECT_EQ(pgd_val(pgd[0]) & ~PTE_PFN_MASK, _KERNPG_TABLE);
	KT_EXPECT_EQ(pud_val(pud[1]) & ~PTE_PFN_MASK, _KERNPG_TABLE);
	pmd_t *pmd = (pmd_t *)pud_page_vaddr(pud[1]);
	/* 2 MiB leaves from the boundary below the start. */
	KT_EXPECT_EQ(pmd_val(pmd[0]), PUD_SIZE | __PAGE_KERNEL_LARGE_EXEC);
	KT_EXPECT_EQ(pmd_val(pmd[2]), (PUD_SIZE + (4 << 20)) | __PAGE_KERNEL_LARGE_EXEC);
	KT_EXPECT_EQ(pmd_val(pmd[3]), 0);

	/* Out of pages for a new pud table: ENOMEM, tables so far stay. */
	ident_pages_left = 0;
	KT_EXPECT_EQ(kernel_ident_mapping_init(&info, pgd, 0x8000000000UL, 0x8000200000UL), -ENOMEM);
	KT_EXPECT(pgd_none(pgd[1]));
	while (ident_pages_used)
		free_page(ident_pages[--ident_pages_used]);
	free_page((unsigned long)pgd);
}

/* ------------------------------------------------ NUMA without tables */

KSELFTEST(pgtable_one_numa_node)
{
	phys_addr_t nd;

	KT_EXPECT(node_online(0));
	KT_EXPECT_EQ(nr_online_nodes, 1);
	if (!KT_EXPECT(NODE_DATA(0) != nullptr))
		return;
	/* The node data is reserved, direct-mapped RAM. */
	nd = __pa(NODE_DATA(0));
	KT_EXPECT(memblock_is_reserved(nd));
	KT_EXPECT(pfn_range_is_mapped(PFN_DOWN(nd), PFN_UP(nd + sizeof(pg_data_t))));

	KT_EXPECT_EQ(numa_meminfo.nr_blks, 1);
	KT_EXPECT_EQ(numa_meminfo.blk[0].start, 0);
	KT_EXPECT_EQ(numa_meminfo.blk[0].end, PFN_PHYS(max_pfn));
	for (unsigned long i = 0; i < memblock.memory.cnt; i++)
		KT_EXPECT_EQ(memblock.memory.regions[i].nid, 0);
	KT_EXPECT_EQ(early_cpu_to_node(smp_processor_id()), 0);
}

/* ------------------------------------------------ sections and zones */


/* Every RAM frame has a descriptor in its zone and node, set up as the
 * page allocator expects to find it; frames outside RAM's sections have
 * none. */
KSELFTEST(pgtable_sections_and_descriptors)
{
	pg_data_t *pgdat = NODE_DATA(0);
	unsigned long checked = 0, bad = 0, start_pfn, end_pfn;
	int i;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, nullptr) {
		for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn += 256) {
			struct page *page;
			int zone;

			checked++;
			if (!pfn_valid(pfn)) {
				bad++;
				continue;
			}
			page = pfn_to_page(pfn);
			zone = page_zonenum(page);
			if (page_to_nid(page) != 0 || page_cpupid_last(page) != (int)LAST_CPUPID_MASK)
				bad++;
			/* Frames the boot allocator kept are as initialised,
			 * except those holding a node's or a section's
			 * descriptors, which memory hot-remove holds a
			 * reference on and marks with their kind; the others
			 * belong to the page allocator now. */
			if (PageReserved(page) && PagePrivate(page) &&
			    (page->_refcount.read() < 2 || page->_mapcount.read() != -1))
				bad++;
			if (PageReserved(page) && !PagePrivate(page) &&
			    (page->_refcount.read() != 1 || page->_mapcount.read() != -1 ||
			     page->lru.next != &page->lru))
				bad++;
			/* The frame lies in the span of the zone it names. */
			struct zone *z = &pgdat->node_zones[zone];
			if (pfn < z->zone_start_pfn || pfn >= z->zone_start_pfn + z->spanned_pages)
				bad++;
			if ((pfn < 4096 && zone != ZONE_DMA) ||
			    (pfn >= 4096 && pfn < 0x100000 && zone != ZONE_DMA32 && zone != ZONE_MOVABLE))
				bad++;
			/* Every page block of the zone started out movable;
			 * allocations since may have claimed it for another
			 * type. */
			if ((pfn & ~(pageblock_nr_pages - 1)) >= z->zone_start_pfn &&
			    get_pfnblock_flags_mask(page, pfn, 2, 7) >= MIGRATE_ISOLATE)
				bad++;
		}
	}
	KT_EXPECT(checked > 0);
	KT_EXPECT_EQ(bad, 0);

	/* Each present section decodes to its own descriptors. */
	for (unsigned long nr = 0; nr <= pfn_to_section_nr(max_pfn - 1); nr++) {
		struct mem_section *ms = __nr_to_section(nr);

		if (!present_section(ms))
			continue;
		KT_EXPECT(valid_section(ms) && ms->pageblock_flags);
		KT_EXPECT(sparse_decode_mem_map(ms->section_mem_map, nr) ==
			  pfn_to_page(section_nr_to_pfn(nr)));
	}
	/* Beyond the model's sections, and in a section without RAM. */
	KT_EXPECT(!pfn_valid(NR_MEM_SECTIONS << PFN_SECTION_SHIFT));
	KT_EXPECT(!pfn_valid(0x100000000UL));

	/* The descriptors of RAM are mapped with 2 MiB pages. */
	struct leaf l;
	if (boot_cpu_has(X86_FEATURE_PSE))
		KT_EXPECT(walk((unsigned long)pfn_to_page(0x100), &l) && l.level == PG_LEVEL_2M &&
			  !(l.entry & _PAGE_USER));
}

KSELFTEST(pgtable_zones_cover_ram)
{
	pg_data_t *pgdat = NODE_DATA(0);
	unsigned long present = 0, ram = 0, start_pfn, end_pfn;
	int i;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, nullptr)
		ram += end_pfn - start_pfn;
	for (int z = 0; z < MAX_NR_ZONES; z++)
		present += pgdat->node_zones[z].present_pages;
	KT_EXPECT_EQ(present, ram);
	KT_EXPECT_EQ(pgdat->node_present_pages, ram);
	KT_EXPECT(node_state(0, N_MEMORY));
	KT_EXPECT(pgdat->node_zones[ZONE_DMA].present_pages > 0);
	KT_EXPECT_EQ(pgdat->node_zones[ZONE_DEVICE].spanned_pages, 0);

	/* Zones in address order, none overlapping another. */
	unsigned long last_end = 0;
	for (int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &pgdat->node_zones[z];

		if (!zone->spanned_pages)
			continue;
		KT_EXPECT(zone->zone_start_pfn >= last_end);
		last_end = zone->zone_start_pfn + zone->spanned_pages;
		KT_EXPECT(zone->initialized);
		KT_EXPECT(!strcmp(zone->name, z == 0 ? "DMA" : z == 1 ? "DMA32" : z == 2 ? "Normal" :
					      "Movable"));
	}

	/* A movable zone starts on a 4 MiB boundary and runs to the end of
	 * its node's memory. */
	struct zone *movable = &pgdat->node_zones[ZONE_MOVABLE];
	if (movable->spanned_pages) {
		KT_EXPECT_EQ(movable->zone_start_pfn, zone_movable_pfn[0]);
		KT_EXPECT_EQ(movable->zone_start_pfn % 1024, 0);
		KT_EXPECT_EQ(movable->zone_start_pfn + movable->spanned_pages,
			     pgdat->node_start_pfn + pgdat->node_spanned_pages);
		if (strstr(boot_command_line, "movablecore=256M"))
			KT_EXPECT(movable->present_pages > 65536 - 1024 &&
				  movable->present_pages <= 65536);
	}
}

KSELFTEST(pgtable_virt_addr_valid)
{
	KT_EXPECT(__virt_addr_valid((unsigned long)__va(0x100000)));
	KT_EXPECT(__virt_addr_valid((unsigned long)__va(PFN_PHYS(max_pfn) - 1)));
	KT_EXPECT(__virt_addr_valid((unsigned long)_text));
	KT_EXPECT(__virt_addr_valid((unsigned long)&init_level4_pgt));
	/* Past the image mapping, past the physical width, below the
	 * direct map, and in a section without RAM. */
	KT_EXPECT(!__virt_addr_valid(__START_KERNEL_map + (1UL << 30)));
	KT_EXPECT(!__virt_addr_valid(page_offset_base + (1UL << boot_cpu_data.x86_phys_bits)));
	KT_EXPECT(!__virt_addr_valid(page_offset_base - PAGE_SIZE));
	KT_EXPECT(!__virt_addr_valid((unsigned long)__va(0x100000000000UL)));
}

/* ------------------------------------------------ table pages, keys */

KSELFTEST(pgtable_table_pages_from_the_page_allocator)
{
	/* The last user slot of the kernel's table is empty. */
	unsigned long va = 255UL << PGDIR_SHIFT;
	pgd_t *pgd = pgd_offset_k(va);

	if (!KT_EXPECT(pgd_none(*pgd)))
		return;
	/* A zeroed table page from the page allocator is installed; it is
	 * taken out again so that the slot stays empty. */
	KT_EXPECT_EQ(__pud_alloc(&init_mm, pgd, va), 0);
	if (KT_EXPECT(!pgd_none(*pgd))) {
		unsigned long table = pgd_page_vaddr(*pgd);

		KT_EXPECT(pud_alloc(&init_mm, pgd, va) == pud_offset(pgd, va));
		KT_EXPECT(pud_none(*pud_offset(pgd, va)));
		pgd_clear(pgd);
		flush_tlb_all();
		free_page(table);
	}

	/* Below a present entry nothing is allocated at all. */
	pgd_t *k = pgd_offset_k(page_offset_base);
	KT_EXPECT(pud_alloc(&init_mm, k, page_offset_base) == pud_offset(k, page_offset_base));
}

KSELFTEST(pgtable_init_pkru)
{
	const char *opt = strstr(boot_command_line, "init_pkru=");
	unsigned int want = 0x55555554;

	if (opt) {
		char word[16] = {};

		for (size_t n = 0; n < sizeof(word) - 1 && opt[10 + n] && opt[10 + n] != ' '; n++)
			word[n] = opt[10 + n];
		KT_EXPECT(!kstrtouint(word, 0, &want));
	}
	KT_EXPECT_EQ(init_pkru_value, want);
}

KOVRA_END_DECLS
