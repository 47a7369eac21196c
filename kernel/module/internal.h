/* The module loader's own state: one load in progress, and the steps that
 * read and lay out the module file, shared by the loader's units. */
#ifndef KOVRA_MODULE_INTERNAL_H
#define KOVRA_MODULE_INTERNAL_H

#include <kovra/module_record.h>
#include <kovra/moduleloader.h>

struct seq_file;
struct kernel_param;
struct blocking_notifier_head;
struct __wait_queue_head;

/* finit_module flags */
#define MODULE_INIT_IGNORE_MODVERSIONS	1
#define MODULE_INIT_IGNORE_VERMAGIC	2

/* Section flag of data made read-only once init has run. */
#define SHF_RO_AFTER_INIT	0x00200000
/* Relocations a live patch applies itself. */
#define SHF_RELA_LIVEPATCH	0x00100000
/* Symbols a live patch resolves itself. */
#define SHN_LIVEPATCH		0xff20

/* While laying out, a section's sh_entsize holds its offset in its region;
 * this bit marks the init region, and all ones a section not placed. */
#define INIT_OFFSET_MASK	(1UL << 63)

#define MODULE_REGION_ALIGN	4096UL

struct load_info {
	const char *name;
	struct module *mod;
	Elf64_Ehdr *hdr;
	unsigned long len;
	Elf64_Shdr *sechdrs;
	char *secstrings, *strtab;
	unsigned long symoffs, stroffs;
	struct _ddebug *debug;
	unsigned int num_debug;
	bool sig_ok;
	unsigned long mod_kallsyms_init_off;
	struct {
		unsigned int sym, str, mod, vers, info, pcpu;
	} index;
};

KOVRA_BEGIN_DECLS
[[nodiscard]] int elf_header_check(struct load_info *info);
struct module *setup_load_info(struct load_info *info, int flags);
unsigned int find_sec(const struct load_info *info, const char *name);
char *get_modinfo(const struct load_info *info, const char *tag);
/* The image's version magic; a module's must equal it. */
extern const char vermagic[];
/* Compares version magics; with symbol versions only the part after the
 * release has to match. */
bool same_magic(const char *amagic, const char *bmagic, bool has_crcs);
void layout_sections(struct module *mod, struct load_info *info);
void layout_symtab(struct module *mod, struct load_info *info);
bool is_core_symbol(const Elf64_Sym *src, const Elf64_Shdr *sechdrs, unsigned int shnum,
		    unsigned int pcpundx);

/* The address tree (under module_mutex). */
void __mod_tree_insert(struct mod_tree_node *node);
void __mod_tree_remove(struct mod_tree_node *node);
void mod_tree_insert(struct module *mod);
void mod_tree_remove_init(struct module *mod);
void mod_tree_remove(struct module *mod);
void mod_update_bounds(struct module *mod);

/* "(", the taint letters, "+" or "-", ")": at most eight characters. */
#define MODULE_FLAGS_BUF_SIZE 9
char *module_flags(const struct module *mod, char *buf);
size_t module_flags_taint(const struct module *mod, char *buf);

/* References and use links (under module_mutex for the links). */
void module_unload_init(struct module *mod);
int ref_module(struct module *a, struct module *b);
void module_unload_free(struct module *mod);
/* Removes the base of the count unless a reference is held: 0 when the
 * count is now zero, 1 when the base is back (the module is in use). */
int try_release_module_ref(struct module *mod);
/* Allocates both regions and moves the placed sections into them. */
[[nodiscard]] int move_module(struct module *mod, struct load_info *info);

/* The module's symbol tables: type letters, and the kept core copy. */
char elf_type(const Elf64_Sym *sym, const struct load_info *info);
void add_kallsyms(struct module *mod, const struct load_info *info);

/* One line of /proc/modules for the module whose list link is p. */
int modules_show(struct seq_file *m, void *p);

/* The name of the module unloaded last, for crash reports. */
extern char last_unloaded_module[MODULE_NAME_LEN + 1];
/* Unloading (remove.cpp): the final teardown that an unload and a failed
 * init end in, and the unload itself without the caller's checks. */
void free_module(struct module *mod);
int delete_module_by_name(const char *name, unsigned int flags);
/* Told of every module coming, live and going; the data is the module. */
extern struct blocking_notifier_head module_notify_list;
/* Woken whenever a module finishes loading or leaves the list. */
extern struct __wait_queue_head module_wq;

/* The signature trailer: 0 when the module may load (sig_ok set when a
 * signature verified), otherwise why not; info->len loses the trailer.
 * enforce and securelevel are the policy in force. */
int module_sig_check_policy(struct load_info *info, int flags, bool enforce, int securelevel);
/* 0 when the signature over the first *len bytes verifies; *len becomes
 * the signed length. */
int mod_verify_sig(const void *mod, unsigned long *len);
/* Taint 1 for the system and the module, with the reason printed while
 * the kernel is not yet tainted for a forced load. */
void module_forced_load(struct module *mod, const char *reason);
/* Taints the system and records the taint in the module. */
void module_add_taint(struct module *mod, unsigned int flag);
/* name is a whole entry of the comma-separated list (null: none). */
bool module_name_listed(const char *list, const char *name);
/* Runs the module's init and finishes the load; the init's result. */
int do_init_module(struct module *mod);

/* Page protections of both regions: code and read-only data read-only
 * (with after_init also the core's read-only-after-init data), every
 * non-code range non-executable, and the way back before freeing; under
 * module_mutex or on a module nobody sees yet. */
void module_enable_ro(const struct module *mod, bool after_init);
void module_disable_ro(const struct module *mod);
void module_enable_nx(const struct module *mod);
void disable_ro_nx(const struct module_layout *layout);

/* /sys/module/<name>/ (sysfs.cpp). */
[[nodiscard]] int mod_sysfs_setup(struct module *mod, const struct load_info *info,
				  struct kernel_param *kparam, unsigned int num_params);
void mod_sysfs_teardown(struct module *mod);
/* Copies the module's "version" and "srcversion" tags for its files. */
void setup_modinfo(struct module *mod, const struct load_info *info);
/* Frees what setup_modinfo copied (a load that fails before sysfs). */
void free_modinfo(struct module *mod);
KOVRA_END_DECLS

#endif
