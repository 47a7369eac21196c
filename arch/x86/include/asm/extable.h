/* Exception-table fix-ups of kernel instructions that may fault. */
#ifndef ASM_EXTABLE_H
#define ASM_EXTABLE_H

#include <kovra/extable.h>

struct pt_regs;

typedef bool (*ex_handler_t)(const struct exception_table_entry *fixup, struct pt_regs *regs,
			     int trapnr);

KOVRA_BEGIN_DECLS
/* The entry of the instruction at addr in the image's or a module's
 * table, or null. */
const struct exception_table_entry *search_exception_tables(unsigned long addr);

int fixup_exception(struct pt_regs *regs, int trapnr);
bool ex_has_fault_handler(unsigned long ip);
asmlinkage void early_fixup_exception(struct pt_regs *regs, int trapnr);

bool ex_handler_default(const struct exception_table_entry *fixup, struct pt_regs *regs,
			int trapnr);
bool ex_handler_fault(const struct exception_table_entry *fixup, struct pt_regs *regs, int trapnr);
bool ex_handler_ext(const struct exception_table_entry *fixup, struct pt_regs *regs, int trapnr);
bool ex_handler_clear_fs(const struct exception_table_entry *fixup, struct pt_regs *regs,
			 int trapnr);
bool ex_handler_rdmsr_unsafe(const struct exception_table_entry *fixup, struct pt_regs *regs,
			     int trapnr);
bool ex_handler_wrmsr_unsafe(const struct exception_table_entry *fixup, struct pt_regs *regs,
			     int trapnr);

/* The handler an entry names. */
static inline ex_handler_t ex_fixup_handler(const struct exception_table_entry *x)
{
	return (ex_handler_t)ex_handler_addr(x);
}
KOVRA_END_DECLS

#endif
