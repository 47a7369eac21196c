/* The kernel's own address space, whose tables every other one shares the
 * kernel half of. */
#include <kovra/mm_types.h>
#include <asm/pgtable.h>

KOVRA_BEGIN_DECLS

struct mm_struct init_mm = {
	.pgd = init_level4_pgt,
	.mm_users = { 2 },
	.mm_count = { 1 },
	.nr_ptes = { 0 },
	.nr_pmds = { 0 },
	.page_table_lock = __SPIN_LOCK_UNLOCKED(init_mm.page_table_lock),
	.cpu_vm_mask_var = {},
	.context = { nullptr, { 0 }, 0, -1 },
	.tlb_flush_pending = false,
};

KOVRA_END_DECLS
