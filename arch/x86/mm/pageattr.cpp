/* How much of the direct map each page size covers ("DirectMap" of
 * /proc/meminfo): the builders add what they map, splitting moves counts
 * one level down. */
#include <kovra/kernel.h>
#include <kovra/spinlock.h>
#include <asm/pgtable.h>
#include "mm_internal.h"

KOVRA_BEGIN_DECLS

unsigned long direct_pages_count[PG_LEVEL_NUM];

void update_page_count(int level, long pages)
{
	spin_lock(&pgd_lock);
	direct_pages_count[level] += pages;
	spin_unlock(&pgd_lock);
}

KOVRA_END_DECLS
