/* Modules as the rest of the kernel sees them: references held by code
 * and records that a module provided, and the list for oops reports. */
#ifndef KOVRA_MODULE_H
#define KOVRA_MODULE_H

#include <kovra/types.h>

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
KOVRA_END_DECLS

#endif
