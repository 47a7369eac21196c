/* Exception tables: for each kernel instruction that may fault on a user
 * address, where execution continues and which handler does the fix-up.
 * Every field is the distance from the field itself to its target, so an
 * entry needs no relocation but cannot be moved by a plain copy. */
#ifndef KOVRA_EXTABLE_H
#define KOVRA_EXTABLE_H

#include <kovra/types.h>
#include <stddef.h>

struct exception_table_entry {
	int insn;    /* to the faulting instruction */
	int fixup;   /* to the continuation */
	int handler; /* to the fix-up handler */
};

static_assert(sizeof(struct exception_table_entry) == 12);
static_assert(offsetof(struct exception_table_entry, insn) == 0);
static_assert(offsetof(struct exception_table_entry, fixup) == 4);
static_assert(offsetof(struct exception_table_entry, handler) == 8);

struct module;

KOVRA_BEGIN_DECLS
static inline unsigned long ex_to_insn(const struct exception_table_entry *x)
{
	return (unsigned long)&x->insn + x->insn;
}

static inline unsigned long ex_fixup_addr(const struct exception_table_entry *x)
{
	return (unsigned long)&x->fixup + x->fixup;
}

static inline unsigned long ex_handler_addr(const struct exception_table_entry *x)
{
	return (unsigned long)&x->handler + x->handler;
}

void sort_extable(struct exception_table_entry *start, struct exception_table_entry *finish);
const struct exception_table_entry *search_extable(const struct exception_table_entry *first,
						   const struct exception_table_entry *last,
						   unsigned long value);
void trim_init_extable(struct module *m);

/* The image's table, then the modules'; null when no entry exists. */
const struct exception_table_entry *search_exception_tables(unsigned long addr);
void sort_main_extable(void);
extern u32 main_extable_sort_needed;

/* Kernel text and data ranges. */
int core_kernel_text(unsigned long addr);
int core_kernel_data(unsigned long addr);
int kernel_text_address(unsigned long addr);
int __kernel_text_address(unsigned long addr);
int func_ptr_is_kernel_text(void *ptr);

/* The trimming itself: drops from the front and the back of a sorted table
 * the entries whose instruction lies in [base, base + size).  Entries of a
 * start-up area in the middle of the table cannot occur, since that area
 * is one contiguous range. */
static inline void trim_extable_range(const struct exception_table_entry **table,
				      unsigned int *num, unsigned long base, unsigned long size)
{
	while (*num && ex_to_insn(&(*table)[0]) - base < size) {
		(*table)++;
		(*num)--;
	}
	while (*num && ex_to_insn(&(*table)[*num - 1]) - base < size)
		(*num)--;
}
KOVRA_END_DECLS

#endif
