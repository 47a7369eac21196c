/*
 * Sorting and searching of exception tables.  The image's table is sorted
 * once at boot and each module's at load; every kernel-mode fault on a
 * user address then finds its entry by binary search.
 */
#include <kovra/extable.h>
#include <kovra/sort.h>
#include <kovra/module_record.h>

KOVRA_BEGIN_DECLS

/* Absolute instruction addresses compared, never subtracted: their
 * difference may not fit an int. */
static int cmp_ex(const void *a, const void *b)
{
	unsigned long x = ex_to_insn((const struct exception_table_entry *)a);
	unsigned long y = ex_to_insn((const struct exception_table_entry *)b);

	if (x > y)
		return 1;
	if (x < y)
		return -1;
	return 0;
}

/* Moving an entry by d bytes changes the distance to every target by d. */
static void swap_ex(void *a, void *b, int size)
{
	struct exception_table_entry *x = (struct exception_table_entry *)a;
	struct exception_table_entry *y = (struct exception_table_entry *)b;
	struct exception_table_entry tmp = *x;
	u32 delta = (u32)((char *)b - (char *)a);

	x->insn = (int)((u32)y->insn + delta);
	y->insn = (int)((u32)tmp.insn - delta);
	x->fixup = (int)((u32)y->fixup + delta);
	y->fixup = (int)((u32)tmp.fixup - delta);
	x->handler = (int)((u32)y->handler + delta);
	y->handler = (int)((u32)tmp.handler - delta);
}

void sort_extable(struct exception_table_entry *start, struct exception_table_entry *finish)
{
	sort(start, finish - start, sizeof(struct exception_table_entry), cmp_ex, swap_ex);
}

/* Binary search of [first, last], both inclusive (empty when first is
 * past last), for the entry of the instruction at value. */
const struct exception_table_entry *search_extable(const struct exception_table_entry *first,
						   const struct exception_table_entry *last,
						   unsigned long value)
{
	long lo = 0, hi = last - first;

	while (lo <= hi) {
		long mid = lo + (hi - lo) / 2;
		unsigned long addr = ex_to_insn(&first[mid]);

		if (addr < value)
			lo = mid + 1;
		else if (addr > value)
			hi = mid - 1;
		else
			return &first[mid];
	}
	return nullptr;
}

KOVRA_END_DECLS
