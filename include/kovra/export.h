/* Exported symbols: the tables that modules are linked against.
 *
 * Every export is a record {address, name} in "___ksymtab+<name>" and a
 * version CRC in "___kcrctab+<name>".  The linker script sorts both by
 * section name, which carries the symbol name, so the image's table is
 * sorted by name as the binary search needs, and the CRC table stays
 * parallel to it (entry i is the CRC of symbol i).  GPL-only exports go to
 * the same table: nothing tells them apart when a module is linked.
 *
 * The CRC is computed by the compiler from the symbol's declared type, so
 * it changes when a prototype changes; a module's build reads the image's
 * CRCs from the Module.symvers file that the image's link writes. */
#ifndef KOVRA_EXPORT_H
#define KOVRA_EXPORT_H

#include <kovra/types.h>

struct module;
struct elf64_shdr;

struct kernel_symbol {
	unsigned long value;
	const char *name;
};
static_assert(sizeof(struct kernel_symbol) == 16);
static_assert(offsetof(struct kernel_symbol, name) == 8);

/* One table of the walk over all exports. */
struct symsearch {
	const struct kernel_symbol *start, *stop;
	const u64 *crcs;
};

/* State of one lookup by name. */
struct find_symbol_arg {
	const char *name;
	struct module *owner;
	const u64 *crc;
	const struct kernel_symbol *sym;
};

/* An importing module's expectation of one symbol's CRC ("__versions"). */
/* The longest module name, with its terminating zero. */
#define MODULE_NAME_LEN 56
struct modversion_info {
	u64 crc;
	char name[MODULE_NAME_LEN];
};
static_assert(sizeof(struct modversion_info) == 64);
static_assert(offsetof(struct modversion_info, name) == 8);

KOVRA_BEGIN_DECLS
extern const struct kernel_symbol __start___ksymtab[], __stop___ksymtab[];
extern const u64 __start___kcrctab[], __stop___kcrctab[];

typedef bool (*symsearch_fn)(const struct symsearch *syms, struct module *owner, void *data);

/* Calls fn on the image's table, then on each formed module's, newest
 * first; true as soon as fn returns true.  The caller holds module_mutex or
 * has preemption disabled. */
bool each_symbol_section(symsearch_fn fn, void *data);
/* The exported symbol called name, or null; owner (null for the image) and
 * crc (null when its table has no CRCs) are optional. */
const struct kernel_symbol *find_symbol(const char *name, struct module **owner, const u64 **crc);
/* 1 when the module may use the symbol with the exporter's CRC crc, 0 when
 * it must be refused. */
int check_version(struct elf64_shdr *sechdrs, unsigned int versindex, const char *symname,
		  struct module *mod, const u64 *crc);
/* The address of an exported symbol with a reference on its owner, or
 * null; __symbol_put and symbol_put_addr drop that reference. */
void *__symbol_get(const char *name);
void __symbol_put(const char *name);
void symbol_put_addr(void *addr);
/* The image exports it so that a module's record of it carries the CRC of
 * the module structures it was built against. */
void module_layout(struct module *mod, struct modversion_info *ver, struct kernel_symbol *ks);
KOVRA_END_DECLS

#define symbol_get(x) ((decltype(&(x)))(__symbol_get(#x)))
#define symbol_put(x) __symbol_put(#x)

/* The version CRC of an export: a CRC-32 of the compiler's spelling of its
 * type (the instantiation's signature names T). */
constexpr u32 ksym_crc_step(u32 crc, const char *s)
{
	for (; *s; s++) {
		crc ^= (unsigned char)*s;
		for (int bit = 0; bit < 8; bit++)
			crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
	}
	return crc;
}
template <typename T> consteval u64 ksym_crc_of()
{
	return ~ksym_crc_step(0xffffffffu, __PRETTY_FUNCTION__) & 0xffffffffu;
}

#ifndef KOVRA_HOST
/* The record is emitted in assembly: the address of a symbol is a
 * link-time constant there, while a C++ initialiser would need a run-time
 * constructor. */
#define __EXPORT_SYMBOL(sym, type)                                         \
	__asm__(".pushsection \"___ksymtab+" #sym "\", \"a\"\n"            \
		"\t.balign 8\n"                                            \
		"__ksymtab_" #sym ":\n"                                    \
		"\t.quad " #sym "\n"                                       \
		"\t.quad __kstrtab_" #sym "\n"                             \
		".popsection\n"                                            \
		".pushsection __ksymtab_strings, \"aMS\", @progbits, 1\n"  \
		"__kstrtab_" #sym ":\n"                                    \
		"\t.asciz \"" #sym "\"\n"                                  \
		".popsection\n");                                          \
	[[gnu::used, gnu::section("___kcrctab+" #sym), gnu::aligned(8)]]   \
	static const u64 __kcrctab_##sym = ksym_crc_of<type>()
#else
#define __EXPORT_SYMBOL(sym, type) static_assert(true, "")
#endif

#define EXPORT_SYMBOL(sym) __EXPORT_SYMBOL(sym, decltype(sym))
#define EXPORT_SYMBOL_GPL(sym) __EXPORT_SYMBOL(sym, decltype(sym))
/* For a name that C++ helpers overload: the type of its exported (C
 * linkage) definition. */
#define EXPORT_SYMBOL_TYPED(sym, type) __EXPORT_SYMBOL(sym, type)

#endif
