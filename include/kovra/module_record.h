/* The record of a loaded module, which lives in the module's own core
 * region (the build fills in its name, init and exit), and its regions. */
#ifndef KOVRA_MODULE_RECORD_H
#define KOVRA_MODULE_RECORD_H

#include <kovra/module.h>
#include <kovra/list.h>
#include <kovra/kobject.h>
#include <kovra/mutex.h>
#include <kovra/rbtree.h>
#include <kovra/elf.h>

struct kernel_symbol;
struct kernel_param;
struct jump_entry;
struct completion;
struct bug_entry;
struct module_param_attrs;
struct module_sect_attrs;
struct module_notes_attrs;
struct klp_modinfo;

enum module_state {
	MODULE_STATE_LIVE = 0,
	MODULE_STATE_COMING = 1,
	MODULE_STATE_GOING = 2,
	MODULE_STATE_UNFORMED = 3,
};

/* The module's directory under /sys/module. */
struct module_kobject {
	struct kobject kobj;
	struct module *mod;
	struct kobject *drivers_dir;
	struct module_param_attrs *mp;
	struct completion *kobj_completion;
};

/* One region of a module in the address tree: one node per copy of the
 * latched pair of trees. */
struct mod_tree_node {
	struct module *mod;
	struct rb_node node[2];
};

/* A region of a module: code, read-only data, data made read-only after
 * init and writable data, each range page aligned. */
struct module_layout {
	void *base;
	unsigned int size;
	unsigned int text_size;
	unsigned int ro_size;
	unsigned int ro_after_init_size;
	struct mod_tree_node mtn;
};

struct mod_kallsyms {
	Elf64_Sym *symtab;
	unsigned int num_symtab;
	char *strtab;
};

/* One per-module attribute of /sys/module/<name>/. */
struct module_attribute {
	struct attribute attr;
	ssize_t (*show)(struct module_attribute *, struct module_kobject *, char *);
	ssize_t (*store)(struct module_attribute *, struct module_kobject *, const char *, size_t);
	void (*setup)(struct module *, const char *);
	int (*test)(struct module *);
	void (*free)(struct module *);
};

/* One module using another: a link in each, and a reference on the target. */
struct module_use {
	struct list_head source_list;
	struct list_head target_list;
	struct module *source, *target;
};

struct module {
	enum module_state state;
	struct list_head list;
	char name[MODULE_NAME_LEN];
	struct module_kobject mkobj;
	struct module_attribute *modinfo_attrs;
	const char *version;
	const char *srcversion;
	struct kobject *holders_dir;
	const struct kernel_symbol *syms;
	const u64 *crcs;
	unsigned int num_syms;
	struct mutex param_lock;
	struct kernel_param *kp;
	unsigned int num_kp;
	bool sig_ok;
	bool async_probe_requested;
	unsigned int num_exentries;
	struct exception_table_entry *extable;
	int (*init)(void);
	struct module_layout core_layout;
	struct module_layout init_layout;
	unsigned long taints;
	unsigned int num_bugs;
	struct list_head bug_list;
	struct bug_entry *bug_table;
	struct mod_kallsyms *kallsyms;
	struct mod_kallsyms core_kallsyms;
	struct module_sect_attrs *sect_attrs;
	struct module_notes_attrs *notes_attrs;
	char *args;
	void *percpu;
	unsigned int percpu_size;
	unsigned int num_tracepoints;
	void *const *tracepoints_ptrs;
	struct jump_entry *jump_entries;
	unsigned int num_jump_entries;
	unsigned int num_trace_bprintk_fmt;
	const char **trace_bprintk_fmt_start;
	void **trace_events;
	unsigned int num_trace_events;
	void **trace_enums;
	unsigned int num_trace_enums;
	unsigned int num_ftrace_callsites;
	unsigned long *ftrace_callsites;
	bool klp;
	bool klp_alive;
	struct klp_modinfo *klp_info;
	struct list_head source_list;
	struct list_head target_list;
	void (*exit)(void);
	atomic_t refcnt;
};

static inline bool within_module_layout(unsigned long addr, const struct module_layout *layout)
{
	return addr - (unsigned long)layout->base < layout->size;
}

static inline bool within_module_core(unsigned long addr, const struct module *mod)
{
	return within_module_layout(addr, &mod->core_layout);
}

static inline bool within_module_init(unsigned long addr, const struct module *mod)
{
	return within_module_layout(addr, &mod->init_layout);
}

static inline bool within_module(unsigned long addr, const struct module *mod)
{
	return within_module_init(addr, mod) || within_module_core(addr, mod);
}

#endif
