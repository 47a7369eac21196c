/* Host stand-ins for the page-table tests that run the boot allocator:
 * whether the slab allocator is up (tests switch it), the kernel's
 * top-level table and entry mask that descriptor mappings would use, and
 * the per-CPU set new zones point at. */
#include <kovra/mm_types.h>
#include <kovra/mmzone.h>
#include <asm/pgtable.h>

namespace kovra {

bool pgtable_host_slab_available;

bool slab_is_available(void)
{
	return pgtable_host_slab_available;
}

pteval_t __supported_pte_mask = ~0UL;
pgd_t init_level4_pgt[PTRS_PER_PGD];
struct mm_struct init_mm;

/* The per-CPU set the zones start on (the watermark code's). */
struct per_cpu_pageset boot_pageset;

} // namespace kovra
