/* Modules as the rest of the kernel sees them: references held by code
 * and records that a module provided, and the list for oops reports. */
#ifndef KOVRA_MODULE_H
#define KOVRA_MODULE_H

#include <kovra/types.h>
#include <kovra/export.h>

struct module;

struct exception_table_entry;

KOVRA_BEGIN_DECLS
/* True when the module is not going away (always for null, the image). */
bool try_module_get(struct module *module);
void module_put(struct module *module);
/* Takes a reference that the caller knows cannot fail (it holds one). */
void __module_get(struct module *module);
/* Once 1, no module can be loaded (kernel.modules_disabled). */
extern int modules_disabled;
/* Prints the loaded modules, for oops reports. */
void print_modules(void);
const struct exception_table_entry *search_module_extables(unsigned long addr);
/* True when mod was loaded with asynchronous probing of its drivers
 * requested (never for null, the image). */
bool module_requested_async_probing(struct module *mod);
bool is_module_text_address(unsigned long addr);
/* The module half of each_symbol_section: fn on each formed module's
 * export table, newest first; true as soon as fn returns true. */
bool module_each_symbol_section(symsearch_fn fn, void *data);
/* The module whose code contains addr, or null; preemption disabled. */
struct module *__module_text_address(unsigned long addr);
/* 0 with a reference taken; -EBUSY while the module is still coming,
 * -ENOENT when it is going away (0 for null, the image). */
int strong_try_module_get(struct module *mod);

/* The module halves of the symbol-table lookups (kallsyms.h). */
const char *module_address_lookup(unsigned long addr, unsigned long *size, unsigned long *offset,
				  char **modname, char *namebuf);
int lookup_module_symbol_name(unsigned long addr, char *symname);
int lookup_module_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset,
			       char *modname, char *name);
/* Symbol symnum of all formed modules' symbols: -ERANGE past the end. */
int module_get_kallsym(unsigned int symnum, unsigned long *value, char *type, char *name,
		       char *module_name, int *exported);
unsigned long module_kallsyms_lookup_name(const char *name);
int module_kallsyms_on_each_symbol(int (*fn)(void *data, const char *name, struct module *mod,
					     unsigned long addr),
				   void *data);
KOVRA_END_DECLS

#endif
