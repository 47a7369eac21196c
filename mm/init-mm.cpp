/* The kernel's own address space, whose tables every other one shares the
 * kernel half of. */
#include <kovra/mm_types.h>
#include <asm/pgtable.h>

KOVRA_BEGIN_DECLS

struct mm_struct init_mm = {
	.mm_rb = RB_ROOT,
	.pgd = init_level4_pgt,
	.mm_users = { 2 },
	.mm_count = { 1 },
	.page_table_lock = __SPIN_LOCK_UNLOCKED(init_mm.page_table_lock),
	.mmap_sem = __RWSEM_INITIALIZER(init_mm.mmap_sem),
	.mmlist = LIST_HEAD_INIT(init_mm.mmlist),
	.context = { nullptr, { 0 }, 0, -1, 0, __MUTEX_INITIALIZER(init_mm.context.lock), nullptr },
	.ioctx_lock = __SPIN_LOCK_UNLOCKED(init_mm.ioctx_lock),
};

KOVRA_END_DECLS
