/* Exported symbols: the table that the module loader links modules
 * against.  Each record is {address, name}; the linker sorts the records
 * by section name, which carries the symbol name, so the table is sorted
 * by name as lookups require. */
#ifndef KOVRA_EXPORT_H
#define KOVRA_EXPORT_H

#include <kovra/types.h>

struct kernel_symbol {
	unsigned long value;
	const char *name;
};
static_assert(sizeof(struct kernel_symbol) == 16);

KOVRA_BEGIN_DECLS
extern const struct kernel_symbol __start___ksymtab[], __stop___ksymtab[];
extern const struct kernel_symbol __start___ksymtab_gpl[], __stop___ksymtab_gpl[];
KOVRA_END_DECLS

#ifndef KOVRA_HOST
/* Emitted in assembly: the address of a symbol is a link-time constant
 * there, while a C++ initialiser would need a run-time constructor. */
#define __EXPORT_SYMBOL(sym, sec)                                          \
	__asm__(".pushsection \"___ksymtab" sec "+" #sym "\", \"a\"\n"     \
		"\t.balign 8\n"                                            \
		"__ksymtab_" #sym ":\n"                                    \
		"\t.quad " #sym "\n"                                       \
		"\t.quad __kstrtab_" #sym "\n"                             \
		".popsection\n"                                            \
		".pushsection __ksymtab_strings, \"aMS\", @progbits, 1\n"  \
		"__kstrtab_" #sym ":\n"                                    \
		"\t.asciz \"" #sym "\"\n"                                  \
		".popsection\n")
#else
#define __EXPORT_SYMBOL(sym, sec) static_assert(true, "")
#endif

#define EXPORT_SYMBOL(sym) __EXPORT_SYMBOL(sym, "")
#define EXPORT_SYMBOL_GPL(sym) __EXPORT_SYMBOL(sym, "_gpl")

#endif
