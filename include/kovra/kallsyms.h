/* Address-to-name lookup in the kernel's symbol table. */
#ifndef KOVRA_KALLSYMS_H
#define KOVRA_KALLSYMS_H

#include <kovra/types.h>

#define KSYM_NAME_LEN 128
#define KSYM_SYMBOL_LEN (sizeof("%s+%#lx/%#lx [%s]") + (KSYM_NAME_LEN - 1) + \
			 2 * (64 * 3 / 10) + (56 - 1) + 1)

KOVRA_BEGIN_DECLS
/* Each writes the symbol text for `address` into `buffer` (at least
 * KSYM_SYMBOL_LEN bytes) and returns its length. */
int sprint_symbol(char *buffer, unsigned long address);
int sprint_symbol_no_offset(char *buffer, unsigned long address);
int sprint_backtrace(char *buffer, unsigned long address);
const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
			    char **modname, char *namebuf);
KOVRA_END_DECLS

#endif
