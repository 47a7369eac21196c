/* Modules as the rest of the kernel sees them: references held by code
 * and records that a module provided, the list for oops reports, and
 * lookups by address.  The record itself is in <kovra/module_record.h>. */
#ifndef KOVRA_MODULE_H
#define KOVRA_MODULE_H

#include <kovra/types.h>

struct module;
struct exception_table_entry;
struct list_head;
struct mutex;

#define MODULE_NAME_LEN 56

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

/* Loaded modules, newest first; changed under module_mutex, read under
 * RCU-sched. */
extern struct list_head modules;
extern struct mutex module_mutex;
/* The module whose region (or whose code) holds addr; callers hold
 * module_mutex or have preemption disabled. */
struct module *__module_address(unsigned long addr);
struct module *__module_text_address(unsigned long addr);
bool is_module_address(unsigned long addr);
/* The references held, the base not counted. */
int module_refcount(struct module *module);
/* A formed module by exact name (or any, with even_unformed); callers hold
 * module_mutex or have preemption disabled. */
struct module *find_module(const char *name);
struct module *find_module_all(const char *name, size_t len, bool even_unformed);
KOVRA_END_DECLS

#endif
