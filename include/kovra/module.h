/* Modules as the rest of the kernel sees them: references held by code
 * and records that a module provided, the list for oops reports, and
 * lookups by address.  The record itself is in <kovra/module_record.h>. */
#ifndef KOVRA_MODULE_H
#define KOVRA_MODULE_H

#include <kovra/types.h>
#include <kovra/export.h>

struct module;
struct exception_table_entry;
struct list_head;
struct mutex;
struct notifier_block;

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
/* True when addr lies in a formed module's per-CPU data, on any CPU. */
bool is_module_percpu_address(unsigned long addr);
/* The references held, the base not counted. */
int module_refcount(struct module *module);
/* A formed module by exact name (or any, with even_unformed); callers hold
 * module_mutex or have preemption disabled. */
struct module *find_module(const char *name);
struct module *find_module_all(const char *name, size_t len, bool even_unformed);
/* The module half of each_symbol_section: fn on each formed module's
 * export table, newest first; true as soon as fn returns true. */
bool module_each_symbol_section(symsearch_fn fn, void *data);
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
/* Module state changes (enum module_state), the module as data. */
int register_module_notifier(struct notifier_block *nb);
int unregister_module_notifier(struct notifier_block *nb);
/* Drops a reference and ends the calling thread, for threads whose code
 * is in the module. */
[[noreturn]] void __module_put_and_exit(struct module *mod, long code);
long sys_delete_module(const char __user *name_user, unsigned int flags);
/* Every module's code writable, or read-only again, for code patchers. */
void set_all_modules_text_rw(void);
void set_all_modules_text_ro(void);
KOVRA_END_DECLS

/* Tags of a module's ".modinfo" section ("tag=info" strings) that the
 * user-space module tools read: aliases by which requests name the module,
 * its version, and descriptions and types of its parameters. */
#define __MODULE_INFO_ID(a, b) a##b
#define __MODULE_INFO(text, id)                                                  \
	__attribute__((section(".modinfo"), used, aligned(1))) static const char \
		__MODULE_INFO_ID(__modinfo_tag_, id)[] = text
#define MODULE_INFO(tag, info) __MODULE_INFO(#tag "=" info, __COUNTER__)
#define MODULE_ALIAS(name) __MODULE_INFO("alias=" name, __COUNTER__)
#define MODULE_VERSION(text) __MODULE_INFO("version=" text, __COUNTER__)
#define MODULE_PARM_DESC(var, desc) __MODULE_INFO("parm=" #var ":" desc, __COUNTER__)
#define MODULE_PARM_TYPE(var, type) __MODULE_INFO("parmtype=" #var ":" type, __COUNTER__)

#endif
