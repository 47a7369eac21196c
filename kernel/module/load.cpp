/* Loading a module: the two system calls, the checks of the file, linking
 * it into the image and running its init function.
 *
 * A load owns its copy of the file until the module's init runs; every
 * failure unwinds what the earlier steps did, in reverse.  From the moment
 * the module is on the list (unformed) its name is reserved: a second load
 * of that name waits on module_wq until the first has finished. */
#define MODULE_PARAM_PREFIX "module."

#include "internal.h"

#include <kovra/kernel.h>
#include <kovra/capability.h>
#include <kovra/cpumask.h>
#include <kovra/binfmts.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/extable.h>
#include <kovra/init.h>
#include <kovra/jump_label.h>
#include <kovra/mm_util.h>
#include <kovra/moduleparam.h>
#include <kovra/notifier.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/rculist.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/syscalls.h>
#include <kovra/taint.h>
#include <kovra/uaccess.h>
#include <kovra/vmalloc.h>
#include <kovra/wait.h>
#include <kovra/dynamic_debug.h>
#include <kovra/async.h>

KOVRA_BEGIN_DECLS

static bool sig_enforce;
module_param(sig_enforce, bool_enable_only, 0644);

static char *module_blacklist;
core_param(module_blacklist, module_blacklist, charp, 0400);

static int __init disable_modules(char *str)
{
	modules_disabled = 1;
	return 1;
}
__setup("nomodule", disable_modules);

int register_module_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&module_notify_list, nb);
}
EXPORT_SYMBOL(register_module_notifier);

int unregister_module_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&module_notify_list, nb);
}
EXPORT_SYMBOL(unregister_module_notifier);

bool module_requested_async_probing(struct module *mod)
{
	return mod && mod->async_probe_requested;
}

static bool check_modstruct_version(const struct load_info *info, struct module *mod)
{
	const u64 *crc;

	/* The image always exports it, and its table is searched first;
	 * the lookup is for its CRC. */
	preempt_disable();
	if (!find_symbol("module_layout", nullptr, &crc)) {
		preempt_enable();
		return false;
	}
	preempt_enable();
	return check_version(info->sechdrs, info->index.vers, "module_layout", mod, crc);
}

static int check_modinfo(struct module *mod, struct load_info *info, int flags)
{
	const char *modmagic = get_modinfo(info, "vermagic");

	if (flags & MODULE_INIT_IGNORE_VERMAGIC)
		modmagic = nullptr;
	if (!modmagic) {
		module_forced_load(mod, "bad vermagic");
	} else if (!same_magic(modmagic, vermagic, info->index.vers)) {
		pr_err("%s: version magic '%s' should be '%s'\n", mod->name, modmagic, vermagic);
		return -ENOEXEC;
	}
	if (!get_modinfo(info, "intree")) {
		if (!test_taint(TAINT_OOT_MODULE))
			pr_warn("%s: loading out-of-tree module taints kernel.\n", mod->name);
		module_add_taint(mod, TAINT_OOT_MODULE);
	}
	if (get_modinfo(info, "staging")) {
		module_add_taint(mod, TAINT_CRAP);
		pr_warn("%s: module is from the staging directory, the quality is unknown, "
			"you have been warned.\n", mod->name);
	}
	if (get_modinfo(info, "livepatch")) {
		mod->klp = true;
		module_add_taint(mod, TAINT_LIVEPATCH);
	}
	return 0;
}

/* A table section: its address and entry count (null and 0 when absent). */
static void *section_objs(const struct load_info *info, const char *name, size_t object_size,
			  unsigned int *num)
{
	unsigned int sec = find_sec(info, name);

	*num = sec ? (unsigned int)(info->sechdrs[sec].sh_size / object_size) : 0;
	return sec ? (void *)info->sechdrs[sec].sh_addr : nullptr;
}

static void find_module_sections(struct module *mod, struct load_info *info)
{
	unsigned int n;

	mod->kp = (struct kernel_param *)section_objs(info, "__param", sizeof(*mod->kp), &mod->num_kp);
	mod->syms = (const struct kernel_symbol *)section_objs(info, "__ksymtab",
							       sizeof(*mod->syms), &mod->num_syms);
	mod->crcs = (const u64 *)section_objs(info, "__kcrctab", sizeof(*mod->crcs), &n);
	if (find_sec(info, "__obsparm") && info->sechdrs[find_sec(info, "__obsparm")].sh_addr)
		pr_warn("%s: Ignoring obsolete parameters\n", mod->name);
	mod->tracepoints_ptrs = (void *const *)section_objs(info, "__tracepoints_ptrs",
							    sizeof(void *), &mod->num_tracepoints);
	mod->jump_entries = (struct jump_entry *)section_objs(info, "__jump_table",
							      sizeof(struct jump_entry),
							      &mod->num_jump_entries);
	mod->trace_events = (void **)section_objs(info, "_ftrace_events", sizeof(void *),
						  &mod->num_trace_events);
	mod->trace_enums = (void **)section_objs(info, "_ftrace_enum_map", sizeof(void *),
						 &mod->num_trace_enums);
	mod->trace_bprintk_fmt_start = (const char **)section_objs(info, "__trace_printk_fmt",
								   sizeof(char *),
								   &mod->num_trace_bprintk_fmt);
	mod->ftrace_callsites = (unsigned long *)section_objs(info, "__mcount_loc",
							      sizeof(unsigned long),
							      &mod->num_ftrace_callsites);
	mod->extable = (struct exception_table_entry *)section_objs(
		info, "__ex_table", sizeof(struct exception_table_entry), &mod->num_exentries);
	info->debug = (struct _ddebug *)section_objs(info, "__verbose", sizeof(struct _ddebug),
						     &info->num_debug);
	if (mod->num_syms && !mod->crcs)
		module_forced_load(mod, "no versions for exported symbols");
}

static bool finished_loading(const char *name)
{
	struct module *mod;
	bool ret;

	mutex_lock(&module_mutex);
	mod = find_module_all(name, strlen(name), true);
	ret = !mod || mod->state == MODULE_STATE_LIVE || mod->state == MODULE_STATE_GOING;
	mutex_unlock(&module_mutex);
	return ret;
}

static int add_unformed_module(struct module *mod)
{
	struct module *old;
	int err;

	mod->state = MODULE_STATE_UNFORMED;
	for (;;) {
		mutex_lock(&module_mutex);
		old = find_module_all(mod->name, strlen(mod->name), true);
		if (!old)
			break;
		/* Read under the lock: once it is dropped, old may be freed. */
		bool loading = old->state == MODULE_STATE_COMING || old->state == MODULE_STATE_UNFORMED;
		mutex_unlock(&module_mutex);
		if (!loading)
			return -EEXIST;
		err = wait_event_interruptible(module_wq, finished_loading(mod->name));
		if (err)
			return err;
	}
	mod_update_bounds(mod);
	list_add_rcu(&mod->list, &modules);
	mod_tree_insert(mod);
	mutex_unlock(&module_mutex);
	return 0;
}

/* Takes the module off the list and out of the tree; no lock-free reader
 * sees it once this returns. */
static void unlink_module(struct module *mod)
{
	mutex_lock(&module_mutex);
	list_del_rcu(&mod->list);
	mod_tree_remove(mod);
	wake_up_all(&module_wq);
	synchronize_sched();
	mutex_unlock(&module_mutex);
}

static int percpu_modalloc(struct module *mod, struct load_info *info)
{
	Elf64_Shdr *pcpusec = &info->sechdrs[info->index.pcpu];
	unsigned long align = pcpusec->sh_addralign;

	if (!info->index.pcpu || !pcpusec->sh_size)
		return 0;
	if (align > PAGE_SIZE) {
		pr_warn("%s: per-cpu alignment %li > %li\n", mod->name, (long)align, (long)PAGE_SIZE);
		align = PAGE_SIZE;
	}
	mod->percpu = __alloc_reserved_percpu(pcpusec->sh_size, align);
	if (!mod->percpu) {
		pr_warn("%s: Could not allocate %lu bytes percpu data\n", mod->name,
			(unsigned long)pcpusec->sh_size);
		return -ENOMEM;
	}
	mod->percpu_size = (unsigned int)pcpusec->sh_size;
	return 0;
}

static void percpu_modcopy(struct module *mod, const void *from, unsigned long size)
{
	int cpu;

	for_each_possible_cpu(cpu)
		memcpy(per_cpu_ptr(mod->percpu, cpu), from, size);
}

/* The symbol's owner name, kept for the "gave up waiting" message. */
static const struct kernel_symbol *resolve_symbol(struct module *mod, const struct load_info *info,
						  const char *name, char ownername[])
{
	struct module *owner;
	const struct kernel_symbol *sym;
	const u64 *crc;
	int err;

	mutex_lock(&module_mutex);
	sym = find_symbol(name, &owner, &crc);
	if (!sym)
		goto unlock;
	if (!check_version(info->sechdrs, info->index.vers, name, mod, crc)) {
		sym = (const struct kernel_symbol *)ERR_PTR(-EINVAL);
		goto getname;
	}
	err = ref_module(mod, owner);
	if (err)
		sym = (const struct kernel_symbol *)ERR_PTR(err);
getname:
	strscpy(ownername, owner ? owner->name : "kernel", MODULE_NAME_LEN);
unlock:
	mutex_unlock(&module_mutex);
	return sym;
}

static const struct kernel_symbol *resolve_symbol_wait(struct module *mod,
						       const struct load_info *info,
						       const char *name)
{
	const struct kernel_symbol *ksym;
	char owner[MODULE_NAME_LEN];

	if (wait_event_interruptible_timeout(module_wq,
			!IS_ERR(ksym = resolve_symbol(mod, info, name, owner)) ||
			PTR_ERR(ksym) != -EBUSY,
			30 * HZ) <= 0)
		pr_warn("%s: gave up waiting for init of module %s.\n", mod->name, owner);
	return ksym;
}

static int simplify_symbols(struct module *mod, const struct load_info *info)
{
	Elf64_Shdr *symsec = &info->sechdrs[info->index.sym];
	Elf64_Sym *sym = (Elf64_Sym *)symsec->sh_addr;
	unsigned long secbase;
	unsigned int i;
	int ret = 0;

	for (i = 1; i < symsec->sh_size / sizeof(Elf64_Sym); i++) {
		const char *name = info->strtab + sym[i].st_name;
		const struct kernel_symbol *ksym;

		switch (sym[i].st_shndx) {
		case SHN_COMMON:
			if (!strncmp(name, "__gnu_lto", 9))
				break;
			pr_warn("%s: please compile with -fno-common\n", mod->name);
			ret = -ENOEXEC;
			break;
		case SHN_ABS:
		case SHN_LIVEPATCH:
			break;
		case SHN_UNDEF:
			ksym = resolve_symbol_wait(mod, info, name);
			if (ksym && !IS_ERR(ksym)) {
				sym[i].st_value = ksym->value;
				break;
			}
			if (!ksym && ELF64_ST_BIND(sym[i].st_info) == STB_WEAK)
				break;
			ret = ksym ? (int)PTR_ERR(ksym) : -ENOENT;
			pr_warn("%s: Unknown symbol %s (err %li)\n", mod->name, name, (long)ret);
			break;
		default:
			if (sym[i].st_shndx >= info->hdr->e_shnum) {
				ret = -ENOEXEC;
				break;
			}
			if (sym[i].st_shndx == info->index.pcpu)
				secbase = (unsigned long)mod->percpu;
			else
				secbase = info->sechdrs[sym[i].st_shndx].sh_addr;
			sym[i].st_value += secbase;
			break;
		}
	}
	return ret;
}

static int apply_relocations(struct module *mod, const struct load_info *info)
{
	unsigned int i;
	int err = 0;

	for (i = 1; i < info->hdr->e_shnum; i++) {
		unsigned int infosec = info->sechdrs[i].sh_info;

		if (infosec >= info->hdr->e_shnum)
			continue;
		if (!(info->sechdrs[infosec].sh_flags & SHF_ALLOC))
			continue;
		if (info->sechdrs[i].sh_flags & SHF_RELA_LIVEPATCH)
			continue;
		if (info->sechdrs[i].sh_type == SHT_REL) {
			pr_err("module %s: REL relocation unsupported\n", mod->name);
			return -ENOEXEC;
		}
		if (info->sechdrs[i].sh_type == SHT_RELA)
			err = apply_relocate_add(info->sechdrs, info->strtab, info->index.sym, i, mod);
		if (err < 0)
			break;
	}
	return err;
}

static int post_relocation(struct module *mod, const struct load_info *info)
{
	sort_extable(mod->extable, mod->extable + mod->num_exentries);
	if (mod->percpu)
		percpu_modcopy(mod, (void *)info->sechdrs[info->index.pcpu].sh_addr,
			       info->sechdrs[info->index.pcpu].sh_size);
	add_kallsyms(mod, info);
	return module_finalize(info->hdr, info->sechdrs, mod);
}

/* The module's exports must be new names: the lookup answers with the
 * first owner, so a second one would never be found. */
static int verify_export_symbols(struct module *mod)
{
	struct module *owner;
	unsigned int i;

	for (i = 0; i < mod->num_syms; i++) {
		const struct kernel_symbol *s = &mod->syms[i];

		if (find_symbol(s->name, &owner, nullptr)) {
			pr_err("%s: exports duplicate symbol %s (owned by %s)\n", mod->name,
			       s->name, owner ? owner->name : "kernel");
			return -ENOEXEC;
		}
	}
	return 0;
}

static int complete_formation(struct module *mod, const struct load_info *info)
{
	int err;

	mutex_lock(&module_mutex);
	err = verify_export_symbols(mod);
	if (err)
		goto out;
	module_bug_finalize(info->hdr, info->sechdrs, mod);
	module_enable_ro(mod, false);
	module_enable_nx(mod);
	mod->state = MODULE_STATE_COMING;
out:
	mutex_unlock(&module_mutex);
	return err;
}

static int unknown_module_param_cb(char *param, char *val, const char *modname, void *arg)
{
	struct module *mod = (struct module *)arg;

	if (!strcmp(param, "async_probe")) {
		mod->async_probe_requested = true;
		return 0;
	}
	if (ddebug_dyndbg_module_param_cb(param, val, modname) != 0)
		pr_warn("%s: unknown parameter '%s' ignored\n", modname, param);
	return 0;
}

struct mod_initfree {
	struct rcu_head rcu;
	void *module_init;
};

static void do_free_init(struct rcu_head *head)
{
	struct mod_initfree *m = container_of(head, struct mod_initfree, rcu);

	module_memfree(m->module_init);
	kfree(m);
}

/* Per-CPU data lies outside the regions: a walk over every formed
 * module's copy on every possible CPU. */
bool is_module_percpu_address(unsigned long addr)
{
	struct module *mod;
	unsigned int cpu;
	bool found = false;

	preempt_disable();
	list_for_each_entry_rcu(mod, &modules, list) {
		if (mod->state == MODULE_STATE_UNFORMED || !mod->percpu_size)
			continue;
		for_each_possible_cpu(cpu) {
			unsigned long start = (unsigned long)per_cpu_ptr(mod->percpu, cpu);

			if (addr - start < mod->percpu_size) {
				found = true;
				goto out;
			}
		}
	}
out:
	preempt_enable();
	return found;
}

static void free_mod_percpu(struct module *mod)
{
	free_percpu(mod->percpu);
}

int do_init_module(struct module *mod)
{
	struct mod_initfree *freeinit;
	int ret = 0;

	freeinit = (struct mod_initfree *)kmalloc(sizeof(*freeinit), GFP_KERNEL);
	if (!freeinit) {
		ret = -ENOMEM;
		goto fail;
	}
	freeinit->module_init = mod->init_layout.base;

	current->flags &= ~PF_USED_ASYNC;
	/* do_one_initcall is start-up code, gone by now. */
	if (mod->init)
		ret = mod->init();
	if (ret < 0)
		goto fail_free_freeinit;
	if (ret > 0) {
		pr_warn("%s: '%s'->init suspiciously returned %d, it should follow 0/-E convention\n"
			"%s: loading module anyway...\n", __func__, mod->name, ret, __func__);
		dump_stack();
	}

	mod->state = MODULE_STATE_LIVE;
	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_LIVE, mod);
	if (!mod->async_probe_requested && (current->flags & PF_USED_ASYNC))
		async_synchronize_full();

	mutex_lock(&module_mutex);
	module_put(mod);
	trim_init_extable(mod);
	mod->kallsyms = &mod->core_kallsyms;
	module_enable_ro(mod, true);
	mod_tree_remove_init(mod);
	disable_ro_nx(&mod->init_layout);
	mod->init_layout.base = nullptr;
	mod->init_layout.size = 0;
	mod->init_layout.ro_size = 0;
	mod->init_layout.ro_after_init_size = 0;
	mod->init_layout.text_size = 0;
	call_rcu_sched(&freeinit->rcu, do_free_init);
	mutex_unlock(&module_mutex);
	wake_up_all(&module_wq);
	return 0;

fail_free_freeinit:
	kfree(freeinit);
fail:
	mod->state = MODULE_STATE_GOING;
	synchronize_sched();
	module_put(mod);
	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_GOING, mod);
	free_module(mod);
	wake_up_all(&module_wq);
	return ret;
}

static void free_copy(struct load_info *info)
{
	vfree(info->hdr);
}

static int load_module(struct load_info *info, const char __user *uargs, int flags)
{
	struct module *mod;
	long err;
	char *after_dashes;

	err = module_sig_check_policy(info, flags, sig_enforce, get_securelevel());
	if (err)
		goto free_copy;
	err = elf_header_check(info);
	if (err)
		goto free_copy;

	mod = setup_load_info(info, flags);
	if (IS_ERR(mod)) {
		err = PTR_ERR(mod);
		goto free_copy;
	}
	if (!check_modstruct_version(info, mod)) {
		err = -ENOEXEC;
		goto free_copy;
	}
	if (module_name_listed(module_blacklist, mod->name)) {
		err = -EPERM;
		goto free_copy;
	}
	err = check_modinfo(mod, info, flags);
	if (err)
		goto free_copy;

	info->sechdrs[info->index.pcpu].sh_flags &= ~(u64)SHF_ALLOC;
	{
		unsigned int ndx = find_sec(info, ".data..ro_after_init");
		if (ndx)
			info->sechdrs[ndx].sh_flags |= SHF_RO_AFTER_INIT;
	}
	layout_sections(mod, info);
	layout_symtab(mod, info);

	/* From here on the record is the copy in the core region, and the
	 * taints noted so far go with it. */
	err = move_module(mod, info);
	if (err)
		goto free_copy;
	mod = (struct module *)info->sechdrs[info->index.mod].sh_addr;
	info->mod = mod;

	err = add_unformed_module(mod);
	if (err)
		goto free_module;

	mod->sig_ok = info->sig_ok;
	if (!mod->sig_ok) {
		printk_once(KERN_NOTICE "%s: module verification failed: signature and/or required key "
			       "missing - tainting kernel\n", mod->name);
		module_add_taint(mod, TAINT_UNSIGNED_MODULE);
	}

	err = percpu_modalloc(mod, info);
	if (err)
		goto unlink_mod;
	module_unload_init(mod);
	find_module_sections(mod, info);
	setup_modinfo(mod, info);

	err = simplify_symbols(mod, info);
	if (err < 0)
		goto free_modinfo;
	err = apply_relocations(mod, info);
	if (err < 0)
		goto free_modinfo;
	err = post_relocation(mod, info);
	if (err < 0)
		goto free_modinfo;

	mod->args = strndup_user(uargs, ~0UL >> 1);
	if (IS_ERR(mod->args)) {
		err = PTR_ERR(mod->args);
		mod->args = nullptr;
		goto free_arch_cleanup;
	}

	if (info->num_debug && ddebug_add_module(info->debug, info->num_debug, mod->name))
		pr_err("dynamic debug error adding module: %s\n", mod->name);

	err = complete_formation(mod, info);
	if (err)
		goto ddebug_cleanup;

	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_COMING, mod);

	after_dashes = parse_args(mod->name, mod->args, mod->kp, mod->num_kp, -32768, 32767,
				  mod, unknown_module_param_cb);
	if (IS_ERR(after_dashes)) {
		err = PTR_ERR(after_dashes);
		goto coming_cleanup;
	} else if (after_dashes) {
		pr_warn("%s: parameters '%s' after `--' ignored\n", mod->name, after_dashes);
	}

	err = mod_sysfs_setup(mod, info, mod->kp, mod->num_kp);
	if (err < 0)
		goto coming_cleanup;

	free_copy(info);
	return do_init_module(mod);

coming_cleanup:
	mod->state = MODULE_STATE_GOING;
	destroy_params(mod->kp, mod->num_kp);
	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_GOING, mod);
	mutex_lock(&module_mutex);
	module_disable_ro(mod);
	module_bug_cleanup(mod);
	mutex_unlock(&module_mutex);
ddebug_cleanup:
	if (info->num_debug)
		ddebug_remove_module(mod->name);
	kfree(mod->args);
free_arch_cleanup:
	module_arch_cleanup(mod);
free_modinfo:
	free_modinfo(mod);
	module_unload_free(mod);
	free_mod_percpu(mod);
unlink_mod:
	unlink_module(mod);
free_module:
	disable_ro_nx(&mod->init_layout);
	module_memfree(mod->init_layout.base);
	disable_ro_nx(&mod->core_layout);
	module_memfree(mod->core_layout.base);
free_copy:
	free_copy(info);
	return (int)err;
}

static int may_init_module(void)
{
	if (!capable(CAP_SYS_MODULE) || modules_disabled)
		return -EPERM;
	return 0;
}

/* The copy goes in 64 KiB steps so that a large file does not hold the
 * CPU for the whole copy. */
static int copy_module_from_user(const void __user *umod, unsigned long len,
				 struct load_info *info)
{
	unsigned long done;

	info->len = len;
	if (info->len < sizeof(*info->hdr))
		return -ENOEXEC;
	info->hdr = (Elf64_Ehdr *)__vmalloc(info->len, GFP_KERNEL | __GFP_NOWARN, PAGE_KERNEL);
	if (!info->hdr)
		return -ENOMEM;
	for (done = 0; done < len; done += 65536) {
		unsigned long n = min(len - done, 65536UL);

		if (copy_from_user((char *)info->hdr + done, (const char __user *)umod + done, n)) {
			vfree(info->hdr);
			return -EFAULT;
		}
		cond_resched();
	}
	return 0;
}

long sys_init_module(void __user *umod, unsigned long len, const char __user *uargs)
{
	struct load_info info = {};
	int err;

	err = may_init_module();
	if (err)
		return err;
	if (len < sizeof(Elf64_Ehdr))
		return -ENOEXEC;
	err = security_kernel_read_file(nullptr, READING_MODULE);
	if (err)
		return err;
	err = copy_module_from_user(umod, len, &info);
	if (err)
		return err;
	return load_module(&info, uargs, 0);
}

long sys_finit_module(int fd, const char __user *uargs, int flags)
{
	struct load_info info = {};
	loff_t size;
	void *hdr = nullptr;
	int err;

	err = may_init_module();
	if (err)
		return err;
	if (flags & ~(MODULE_INIT_IGNORE_MODVERSIONS | MODULE_INIT_IGNORE_VERMAGIC))
		return -EINVAL;
	err = kernel_read_file_from_fd(fd, &hdr, &size, INT_MAX, READING_MODULE);
	if (err)
		return err;
	info.hdr = (Elf64_Ehdr *)hdr;
	info.len = (unsigned long)size;
	return load_module(&info, uargs, flags);
}

KOVRA_END_DECLS
