/* /sys/module/<name>/ of a loaded module: its state, sizes, taints and
 * references, links from the modules it uses ("holders"), its parameters,
 * the addresses of its sections and the contents of its notes. */
#include "internal.h"

#include <kovra/completion.h>
#include <kovra/errno.h>
#include <kovra/kobject.h>
#include <kovra/libfs.h>
#include <kovra/moduleparam.h>
#include <kovra/mutex.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include <asm/page.h>

KOVRA_BEGIN_DECLS

/* ------------------------------------------------- per-module attributes */

/* A copied ".modinfo" tag with its file: setup, show, test and free. */
#define MODINFO_ATTR(field)                                                              \
	static void setup_modinfo_##field(struct module *mod, const char *s)              \
	{                                                                                 \
		mod->field = kstrdup(s, GFP_KERNEL);                                      \
	}                                                                                 \
	static ssize_t show_modinfo_##field(struct module_attribute *,                    \
					    struct module_kobject *mk, char *buffer)      \
	{                                                                                 \
		return scnprintf(buffer, PAGE_SIZE, "%s\n", mk->mod->field);              \
	}                                                                                 \
	static int modinfo_##field##_exists(struct module *mod)                          \
	{                                                                                 \
		return mod->field != nullptr;                                             \
	}                                                                                 \
	static void free_modinfo_##field(struct module *mod)                             \
	{                                                                                 \
		kfree(mod->field);                                                        \
		mod->field = nullptr;                                                     \
	}

MODINFO_ATTR(version)
MODINFO_ATTR(srcversion)

static ssize_t show_initstate(struct module_attribute *, struct module_kobject *mk, char *buffer)
{
	const char *state = "unknown";

	switch (mk->mod->state) {
	case MODULE_STATE_LIVE:
		state = "live";
		break;
	case MODULE_STATE_COMING:
		state = "coming";
		break;
	case MODULE_STATE_GOING:
		state = "going";
		break;
	default:
		break;
	}
	return sprintf(buffer, "%s\n", state);
}

static ssize_t show_coresize(struct module_attribute *, struct module_kobject *mk, char *buffer)
{
	return sprintf(buffer, "%u\n", mk->mod->core_layout.size);
}

static ssize_t show_initsize(struct module_attribute *, struct module_kobject *mk, char *buffer)
{
	return sprintf(buffer, "%u\n", mk->mod->init_layout.size);
}

static ssize_t show_taint(struct module_attribute *, struct module_kobject *mk, char *buffer)
{
	size_t l = module_flags_taint(mk->mod, buffer);

	buffer[l++] = '\n';
	buffer[l] = '\0';
	return (ssize_t)l;
}

static ssize_t show_refcnt(struct module_attribute *, struct module_kobject *mk, char *buffer)
{
	return sprintf(buffer, "%i\n", module_refcount(mk->mod));
}

/* The order of the files; each module gets a copy of the entries whose
 * test accepts it. */
static const struct module_attribute modinfo_attrs[] = {
	{ { "uevent", 0200 }, nullptr, module_uevent_store, nullptr, nullptr, nullptr },
	{ { "version", 0444 }, show_modinfo_version, nullptr, setup_modinfo_version,
	  modinfo_version_exists, free_modinfo_version },
	{ { "srcversion", 0444 }, show_modinfo_srcversion, nullptr, setup_modinfo_srcversion,
	  modinfo_srcversion_exists, free_modinfo_srcversion },
	{ { "initstate", 0444 }, show_initstate, nullptr, nullptr, nullptr, nullptr },
	{ { "coresize", 0444 }, show_coresize, nullptr, nullptr, nullptr, nullptr },
	{ { "initsize", 0444 }, show_initsize, nullptr, nullptr, nullptr, nullptr },
	{ { "taint", 0444 }, show_taint, nullptr, nullptr, nullptr, nullptr },
	{ { "refcnt", 0444 }, show_refcnt, nullptr, nullptr, nullptr, nullptr },
};

void setup_modinfo(struct module *mod, const struct load_info *info)
{
	for (const struct module_attribute &attr : modinfo_attrs)
		if (attr.setup)
			attr.setup(mod, get_modinfo(info, attr.attr.name));
}

void free_modinfo(struct module *mod)
{
	for (const struct module_attribute &attr : modinfo_attrs)
		if (attr.free)
			attr.free(mod);
}

static void module_remove_modinfo_attrs(struct module *mod)
{
	struct module_attribute *attr = mod->modinfo_attrs;

	if (!attr)
		return;
	for (; attr->attr.name; attr++) {
		sysfs_remove_file(&mod->mkobj.kobj, &attr->attr);
		if (attr->free)
			attr->free(mod);
	}
	kfree(mod->modinfo_attrs);
	mod->modinfo_attrs = nullptr;
}

static int module_add_modinfo_attrs(struct module *mod)
{
	size_t n = sizeof(modinfo_attrs) / sizeof(modinfo_attrs[0]);

	/* A zeroed entry ends the copy. */
	mod->modinfo_attrs =
		(struct module_attribute *)kcalloc(n + 1, sizeof(struct module_attribute), GFP_KERNEL);
	if (!mod->modinfo_attrs)
		return -ENOMEM;

	struct module_attribute *temp = mod->modinfo_attrs;
	for (const struct module_attribute &attr : modinfo_attrs) {
		if (attr.test && !attr.test(mod))
			continue;
		*temp = attr;
		int err = sysfs_create_file(&mod->mkobj.kobj, &temp->attr);
		if (err) {
			/* Only the files created so far are in the copy. */
			temp->attr.name = nullptr;
			module_remove_modinfo_attrs(mod);
			return err;
		}
		temp++;
	}
	return 0;
}

/* ------------------------------------------------------------ holders */

static void add_usage_links(struct module *mod)
{
	struct module_use *use;

	mutex_lock(&module_mutex);
	list_for_each_entry(use, &mod->target_list, target_list)
		if (use->target->holders_dir)
			(void)sysfs_create_link(use->target->holders_dir, &mod->mkobj.kobj, mod->name);
	mutex_unlock(&module_mutex);
}

static void del_usage_links(struct module *mod)
{
	struct module_use *use;

	mutex_lock(&module_mutex);
	list_for_each_entry(use, &mod->target_list, target_list)
		if (use->target->holders_dir)
			sysfs_remove_link(use->target->holders_dir, mod->name);
	mutex_unlock(&module_mutex);
}

/* ------------------------------------------------------ sections, notes */

struct module_sect_attr {
	struct module_attribute mattr;
	unsigned long address;
};

struct module_sect_attrs {
	struct attribute_group grp;
	unsigned int nsections;
	struct module_sect_attr attrs[];
};

static ssize_t module_sect_show(struct module_attribute *mattr, struct module_kobject *,
				char *buf)
{
	const struct module_sect_attr *sattr = container_of(mattr, struct module_sect_attr, mattr);

	return sprintf(buf, "0x%pK\n", (void *)sattr->address);
}

static void free_sect_attrs(struct module_sect_attrs *sect_attrs)
{
	for (unsigned int i = 0; i < sect_attrs->nsections; i++)
		kfree(sect_attrs->attrs[i].mattr.attr.name);
	kfree(sect_attrs->grp.attrs);
	kfree(sect_attrs);
}

static bool sect_empty(const Elf64_Shdr *sect)
{
	return !(sect->sh_flags & SHF_ALLOC) || sect->sh_size == 0;
}

/* Failure leaves the module without the directory, silently. */
static void add_sect_attrs(struct module *mod, const struct load_info *info)
{
	unsigned int nloaded = 0;

	for (unsigned int i = 0; i < info->hdr->e_shnum; i++)
		if (!sect_empty(&info->sechdrs[i]))
			nloaded++;

	auto *sect_attrs = (struct module_sect_attrs *)kzalloc(
		sizeof(struct module_sect_attrs) + nloaded * sizeof(struct module_sect_attr), GFP_KERNEL);
	if (!sect_attrs)
		return;
	sect_attrs->grp.name = "sections";
	sect_attrs->grp.attrs =
		(struct attribute **)kcalloc(nloaded + 1, sizeof(struct attribute *), GFP_KERNEL);
	if (!sect_attrs->grp.attrs)
		goto out;

	for (unsigned int i = 0; i < info->hdr->e_shnum; i++) {
		const Elf64_Shdr *sec = &info->sechdrs[i];
		if (sect_empty(sec))
			continue;
		struct module_sect_attr *sattr = &sect_attrs->attrs[sect_attrs->nsections];
		sattr->address = sec->sh_addr;
		sattr->mattr.attr.name = kstrdup(info->secstrings + sec->sh_name, GFP_KERNEL);
		if (!sattr->mattr.attr.name)
			goto out;
		sect_attrs->nsections++;
		sattr->mattr.show = module_sect_show;
		sattr->mattr.attr.mode = 0444;
		sect_attrs->grp.attrs[sect_attrs->nsections - 1] = &sattr->mattr.attr;
	}
	if (sysfs_create_group(&mod->mkobj.kobj, &sect_attrs->grp))
		goto out;
	mod->sect_attrs = sect_attrs;
	return;
out:
	free_sect_attrs(sect_attrs);
}

static void remove_sect_attrs(struct module *mod)
{
	if (mod->sect_attrs) {
		sysfs_remove_group(&mod->mkobj.kobj, &mod->sect_attrs->grp);
		free_sect_attrs(mod->sect_attrs);
		mod->sect_attrs = nullptr;
	}
}

struct module_notes_attrs {
	struct kobject *dir;
	unsigned int notes;
	struct bin_attribute attrs[];
};

static ssize_t module_notes_read(struct file *, struct kobject *, struct bin_attribute *bin_attr,
				 char *buf, loff_t pos, size_t count)
{
	return memory_read_from_buffer(buf, count, &pos, bin_attr->private_, bin_attr->size);
}

static void free_notes_attrs(struct module_notes_attrs *notes_attrs, unsigned int i)
{
	if (notes_attrs->dir) {
		while (i-- > 0)
			sysfs_remove_bin_file(notes_attrs->dir, &notes_attrs->attrs[i]);
		kobject_put(notes_attrs->dir);
	}
	kfree(notes_attrs);
}

static bool is_note(const Elf64_Shdr *sect)
{
	return !sect_empty(sect) && sect->sh_type == SHT_NOTE;
}

static void add_notes_attrs(struct module *mod, const struct load_info *info)
{
	unsigned int notes = 0;

	/* Without "sections" the notes have no place either. */
	if (!mod->sect_attrs)
		return;
	for (unsigned int i = 0; i < info->hdr->e_shnum; i++)
		if (is_note(&info->sechdrs[i]))
			notes++;
	if (!notes)
		return;

	auto *notes_attrs = (struct module_notes_attrs *)kzalloc(
		sizeof(struct module_notes_attrs) + notes * sizeof(struct bin_attribute), GFP_KERNEL);
	if (!notes_attrs)
		return;
	notes_attrs->notes = notes;
	struct bin_attribute *nattr = notes_attrs->attrs;
	for (unsigned int i = 0; i < info->hdr->e_shnum; i++) {
		const Elf64_Shdr *sec = &info->sechdrs[i];
		if (!is_note(sec))
			continue;
		/* The names belong to the section attributes, which outlive
		 * the notes. */
		for (unsigned int j = 0; j < mod->sect_attrs->nsections; j++)
			if (mod->sect_attrs->attrs[j].address == sec->sh_addr &&
			    !strcmp(mod->sect_attrs->attrs[j].mattr.attr.name,
				    info->secstrings + sec->sh_name))
				nattr->attr.name = mod->sect_attrs->attrs[j].mattr.attr.name;
		nattr->attr.mode = 0444;
		nattr->size = sec->sh_size;
		nattr->private_ = (void *)sec->sh_addr;
		nattr->read = module_notes_read;
		nattr++;
	}

	notes_attrs->dir = kobject_create_and_add("notes", &mod->mkobj.kobj);
	if (!notes_attrs->dir) {
		free_notes_attrs(notes_attrs, 0);
		return;
	}
	for (unsigned int i = 0; i < notes; i++) {
		if (!notes_attrs->attrs[i].attr.name ||
		    sysfs_create_bin_file(notes_attrs->dir, &notes_attrs->attrs[i])) {
			free_notes_attrs(notes_attrs, i);
			return;
		}
	}
	mod->notes_attrs = notes_attrs;
}

static void remove_notes_attrs(struct module *mod)
{
	if (mod->notes_attrs) {
		free_notes_attrs(mod->notes_attrs, mod->notes_attrs->notes);
		mod->notes_attrs = nullptr;
	}
}

/* ------------------------------------------------------ setup, teardown */

/* Drops the module's object and waits until its release has run: the
 * object lives in the module's core region. */
static void mod_kobject_put(struct module *mod)
{
	struct completion c;

	init_completion(&c);
	mod->mkobj.kobj_completion = &c;
	kobject_put(&mod->mkobj.kobj);
	wait_for_completion(&c);
}

static int mod_sysfs_init(struct module *mod)
{
	if (!module_sysfs_initialized) {
		pr_err("%s: module sysfs not initialized\n", mod->name);
		return -EINVAL;
	}
	struct kobject *kobj = kset_find_obj(module_kset, mod->name);
	if (kobj) {
		pr_err("%s: module is already loaded\n", mod->name);
		kobject_put(kobj);
		return -EINVAL;
	}

	mod->mkobj.mod = mod;
	memset(&mod->mkobj.kobj, 0, sizeof(mod->mkobj.kobj));
	mod->mkobj.kobj.kset = module_kset;
	int err = kobject_init_and_add(&mod->mkobj.kobj, &module_ktype, nullptr, "%s", mod->name);
	if (err)
		mod_kobject_put(mod);
	return err;
}

int mod_sysfs_setup(struct module *mod, const struct load_info *info,
		    struct kernel_param *kparam, unsigned int num_params)
{
	int err = mod_sysfs_init(mod);
	if (err)
		return err;

	mod->holders_dir = kobject_create_and_add("holders", &mod->mkobj.kobj);
	if (!mod->holders_dir) {
		err = -ENOMEM;
		goto out_unreg;
	}
	err = module_param_sysfs_setup(mod, kparam, num_params);
	if (err)
		goto out_unreg_holders;
	err = module_add_modinfo_attrs(mod);
	if (err)
		goto out_unreg_param;

	add_usage_links(mod);
	add_sect_attrs(mod, info);
	add_notes_attrs(mod, info);
	kobject_uevent(&mod->mkobj.kobj, KOBJ_ADD);
	return 0;

out_unreg_param:
	module_param_sysfs_remove(mod);
out_unreg_holders:
	kobject_put(mod->holders_dir);
	mod->holders_dir = nullptr;
out_unreg:
	mod_kobject_put(mod);
	return err;
}

void mod_sysfs_teardown(struct module *mod)
{
	/* A module whose load failed before its directory was made. */
	if (!mod->mkobj.kobj.state_in_sysfs)
		return;
	del_usage_links(mod);
	module_remove_modinfo_attrs(mod);
	module_param_sysfs_remove(mod);
	kobject_put(mod->mkobj.drivers_dir);
	kobject_put(mod->holders_dir);
	remove_notes_attrs(mod);
	remove_sect_attrs(mod);
	mod_kobject_put(mod);
}

KOVRA_END_DECLS
