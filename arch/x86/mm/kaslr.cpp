/*
 * Where the three large kernel regions start: the direct map, the vmalloc
 * area and the page-descriptor map.  When the boot loader asks for address
 * randomisation they move, each by a random multiple of 1 GiB, keeping
 * their order and at least 1 GiB between them, inside the space from the
 * default direct-map start to the fixed espfix area.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/random.h>
#include <asm/bootparam.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include "mm_internal.h"

#define TB_SHIFT 40
/* Room left for memory added at run time. */
#define PHYSICAL_PADDING_TB 10

static const unsigned long vaddr_start = __PAGE_OFFSET_BASE;
static const unsigned long vaddr_end = 0xffffff0000000000UL;

KOVRA_BEGIN_DECLS

unsigned long page_offset_base = __PAGE_OFFSET_BASE;
/* page_address in modules reads them. */
EXPORT_SYMBOL(page_offset_base);
unsigned long vmalloc_base = __VMALLOC_BASE;
unsigned long vmemmap_base = __VMEMMAP_BASE;
EXPORT_SYMBOL(vmemmap_base);

/* The top-level entry through which the real-mode trampoline reaches low
 * memory (the trampoline's own word). */

struct kaslr_memory_region {
	unsigned long *base;
	unsigned long size_tb;
};

/* In address order; the direct map first, at its full 64 TiB. */
static struct kaslr_memory_region kaslr_regions[] = {
	{ &page_offset_base, 1UL << (__PHYSICAL_MASK_SHIFT - TB_SHIFT) },
	{ &vmalloc_base, VMALLOC_SIZE_TB },
	{ &vmemmap_base, 1 },
};

static unsigned long get_padding(const struct kaslr_memory_region *region)
{
	return region->size_tb << TB_SHIFT;
}

static bool kaslr_memory_enabled(void)
{
	return boot_params.hdr.loadflags & KASLR_FLAG;
}

void __init kernel_randomize_memory(void)
{
	unsigned long vaddr = vaddr_start;
	unsigned long rand, memory_tb, remain_entropy;
	struct rnd_state rand_state;

	if (!kaslr_memory_enabled())
		return;

	BUG_ON(kaslr_regions[0].base != &page_offset_base);
	/* Only as much direct map as there is RAM, plus the padding. */
	memory_tb = DIV_ROUND_UP(max_pfn << PAGE_SHIFT, 1UL << TB_SHIFT) + PHYSICAL_PADDING_TB;
	kaslr_regions[0].size_tb = min(1UL << (__PHYSICAL_MASK_SHIFT - TB_SHIFT), memory_tb);

	/* The space left after the regions and the 1 GiB guards between
	 * them: without the guards, the last region could reach 2 GiB past
	 * the end of the space. */
	remain_entropy = vaddr_end - vaddr_start;
	for (const auto &r : kaslr_regions)
		remain_entropy -= get_padding(&r);
	remain_entropy -= (ARRAY_SIZE(kaslr_regions) - 1) * PUD_SIZE;

	prandom_seed_state(&rand_state, kaslr_get_random_long("Memory"));

	for (unsigned long i = 0; i < ARRAY_SIZE(kaslr_regions); i++) {
		unsigned long entropy = remain_entropy / (ARRAY_SIZE(kaslr_regions) - i);

		prandom_bytes_state(&rand_state, &rand, sizeof(rand));
		entropy = (rand % (entropy + 1)) & PUD_MASK;
		vaddr += entropy;
		*kaslr_regions[i].base = vaddr;

		/* At least 1 GiB of guard to the next region. */
		vaddr += get_padding(&kaslr_regions[i]);
		vaddr = round_up(vaddr + 1, PUD_SIZE);
		remain_entropy -= entropy;
	}
}

/*
 * The trampoline's view of low memory.  With the default layout the
 * kernel's own top-level entry serves; a randomised direct map may start
 * inside a top-level slot, so the trampoline gets a pud table of its own
 * that starts at physical 0.
 */
void __init init_trampoline(void)
{
	pgd_t *pgd;
	pud_t *pud_page, *pud_page_tramp;

	if (!kaslr_memory_enabled()) {
		trampoline_pgd_entry = init_level4_pgt[pgd_index(page_offset_base)];
		return;
	}

	pud_page_tramp = (pud_t *)alloc_low_page();
	pgd = pgd_offset_k(page_offset_base);
	pud_page = (pud_t *)pgd_page_vaddr(*pgd);
	for (unsigned long i = 0; i < PTRS_PER_PUD; i++)
		pud_page_tramp[i] = pud_page[(pud_index(page_offset_base) + i) % PTRS_PER_PUD];

	set_pgd(&trampoline_pgd_entry, __pgd(_KERNPG_TABLE | __pa(pud_page_tramp)));
}

KOVRA_END_DECLS
