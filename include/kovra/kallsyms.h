/* The kernel's symbol table: addresses to names and back, for traces,
 * warnings, "%pS" and /proc/kallsyms. */
#ifndef KOVRA_KALLSYMS_H
#define KOVRA_KALLSYMS_H

#include <kovra/types.h>

#define KSYM_NAME_LEN 128
#define KSYM_SYMBOL_LEN (sizeof("%s+%#lx/%#lx [%s]") + (KSYM_NAME_LEN - 1) + \
			 2 * (64 * 3 / 10) + (56 - 1) + 1)

struct module;

/* The image's table, generated from an earlier link of the image
 * (tools/kallsyms) and placed last in its read-only data. */
#ifndef KOVRA_HOST
#define KALLSYMS_TABLE [[gnu::section(".kallsyms")]]
#else
#define KALLSYMS_TABLE
#endif

KOVRA_BEGIN_DECLS
extern const u64 kallsyms_num_syms;
extern const u64 kallsyms_relative_base;
/* >= 0: the address itself (per-CPU symbols); v < 0: relative_base - 1 - v. */
extern const s32 kallsyms_offsets[];
/* Per symbol, in address order: a length byte, then that many token
 * indices; expanded, the type letter and the name. */
extern const u8 kallsyms_names[];
/* Offset in kallsyms_names of every 256th symbol's record. */
extern const u64 kallsyms_markers[];
extern const u8 kallsyms_token_table[];
extern const u16 kallsyms_token_index[256];

/* The table itself, without the image's layout (kallsyms_table.cpp). */
unsigned long kallsyms_sym_address(unsigned long idx);
/* Offset of symbol pos's record in kallsyms_names. */
unsigned int get_symbol_offset(unsigned long pos);
/* Expands the record at off into result (the name, without its type
 * letter, cut to maxlen - 1 characters); the offset of the next record. */
unsigned int kallsyms_expand_symbol(unsigned int off, char *result, size_t maxlen);
char kallsyms_get_symbol_type(unsigned int off);
/* The first of the symbols at the last address <= addr; a symbol ends
 * where the next address starts, the last one at limit. */
unsigned long kallsyms_symbol_pos(unsigned long addr, unsigned long limit,
				  unsigned long *symbolsize, unsigned long *offset);
/* The address of the image's symbol called name, or 0. */
unsigned long kallsyms_table_lookup_name(const char *name);

/* The image and the loaded modules. */
const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
			    char **modname, char *namebuf);
int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize,
				unsigned long *offset);
unsigned long kallsyms_lookup_name(const char *name);
typedef int (*kallsyms_fn)(void *data, const char *name, struct module *mod, unsigned long addr);
int kallsyms_on_each_symbol(kallsyms_fn fn, void *data);
int lookup_symbol_name(unsigned long addr, char *symname);
int lookup_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset,
			char *modname, char *name);
/* Each writes the symbol text for `address` into `buffer` (at least
 * KSYM_SYMBOL_LEN bytes) and returns its length. */
int sprint_symbol(char *buffer, unsigned long address);
int sprint_symbol_no_offset(char *buffer, unsigned long address);
int sprint_backtrace(char *buffer, unsigned long address);
void __print_symbol(const char *fmt, unsigned long address);
KOVRA_END_DECLS

#endif
