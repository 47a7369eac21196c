/* Parameters as files: /sys/module/<module>/parameters/<name>, for the
 * image's own parameters (grouped by the module name before the dot of
 * their names, "kernel" for names without one) and for loaded modules.
 * A file's mode is the parameter's perm; only a parameter with a write
 * bit in perm gets a store operation, so a later chmod cannot make a
 * read-only parameter writable. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/kobject.h>
#include <kovra/module_record.h>
#include <kovra/moduleparam.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include <kovra/completion.h>
#include <asm/page.h>

KOVRA_BEGIN_DECLS


struct kset *module_kset;
int module_sysfs_initialized;

struct param_attribute {
	struct module_attribute mattr;
	const struct kernel_param *param;
};

/* A module's parameter files: the group points into attrs, and grp.attrs
 * at the array after the last attribute. */
struct module_param_attrs {
	unsigned int num;
	struct attribute_group grp;
	struct attribute **attr_ptrs;
	struct param_attribute attrs[];
};

static ssize_t param_attr_show(struct module_attribute *mattr, struct module_kobject *mk,
			       char *buf)
{
	const struct param_attribute *attribute = container_of(mattr, struct param_attribute, mattr);
	const struct kernel_param *kp = attribute->param;

	if (!kp->ops->get)
		return -EPERM;
	kernel_param_lock(mk->mod);
	int count = kp->ops->get(buf, kp);
	kernel_param_unlock(mk->mod);
	if (count > 0 && count < (int)PAGE_SIZE - 1) {
		buf[count++] = '\n';
		buf[count] = '\0';
	}
	return count;
}

static ssize_t param_attr_store(struct module_attribute *mattr, struct module_kobject *mk,
				const char *buf, size_t len)
{
	const struct param_attribute *attribute = container_of(mattr, struct param_attribute, mattr);
	const struct kernel_param *kp = attribute->param;

	if (!kp->ops->set)
		return -EPERM;
	kernel_param_lock(mk->mod);
	param_check_unsafe(kp);
	int err = kp->ops->set(buf, kp);
	kernel_param_unlock(mk->mod);
	return err ? err : (ssize_t)len;
}

/* mk's attributes with one more for kp named name; the old set must have
 * no files (they point into it). */
static int add_sysfs_param(struct module_kobject *mk, const struct kernel_param *kp,
			   const char *name)
{
	struct module_param_attrs *old = mk->mp;
	unsigned int num = old ? old->num : 0;

	auto *mp = (struct module_param_attrs *)kzalloc(
		sizeof(struct module_param_attrs) + (num + 1) * sizeof(struct param_attribute), GFP_KERNEL);
	if (!mp)
		return -ENOMEM;
	mp->attr_ptrs = (struct attribute **)kcalloc(num + 2, sizeof(struct attribute *), GFP_KERNEL);
	if (!mp->attr_ptrs) {
		kfree(mp);
		return -ENOMEM;
	}
	if (old)
		memcpy(mp->attrs, old->attrs, num * sizeof(struct param_attribute));

	struct param_attribute *pattr = &mp->attrs[num];
	pattr->param = kp;
	pattr->mattr.show = param_attr_show;
	/* Writable only through a write bit of perm, whatever the mode of
	 * the file becomes later. */
	if (kp->perm & 0222)
		pattr->mattr.store = param_attr_store;
	pattr->mattr.attr.name = name;
	pattr->mattr.attr.mode = kp->perm;
	mp->num = num + 1;
	for (unsigned int i = 0; i < mp->num; i++)
		mp->attr_ptrs[i] = &mp->attrs[i].mattr.attr;
	mp->grp.name = "parameters";
	mp->grp.attrs = mp->attr_ptrs;

	if (old) {
		kfree(old->attr_ptrs);
		kfree(old);
	}
	mk->mp = mp;
	return 0;
}

static void free_module_param_attrs(struct module_kobject *mk)
{
	if (mk->mp)
		kfree(mk->mp->attr_ptrs);
	kfree(mk->mp);
	mk->mp = nullptr;
}

int module_param_sysfs_setup(struct module *mod, const struct kernel_param *kparam,
			     unsigned int num_params)
{
	bool params = false;

	for (unsigned int i = 0; i < num_params; i++) {
		if (!kparam[i].perm)
			continue;
		int err = add_sysfs_param(&mod->mkobj, &kparam[i], kparam[i].name);
		if (err) {
			free_module_param_attrs(&mod->mkobj);
			return err;
		}
		params = true;
	}
	if (!params)
		return 0;

	int err = sysfs_create_group(&mod->mkobj.kobj, &mod->mkobj.mp->grp);
	if (err)
		free_module_param_attrs(&mod->mkobj);
	return err;
}

void module_param_sysfs_remove(struct module *mod)
{
	if (mod->mkobj.mp) {
		sysfs_remove_group(&mod->mkobj.kobj, &mod->mkobj.mp->grp);
		free_module_param_attrs(&mod->mkobj);
	}
}

/* ------------------------------------------------------ module objects */

static ssize_t module_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct module_attribute *attribute = container_of(attr, struct module_attribute, attr);
	struct module_kobject *mk = container_of(kobj, struct module_kobject, kobj);

	if (!attribute->show)
		return -EIO;
	return attribute->show(attribute, mk, buf);
}

static ssize_t module_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf,
				 size_t len)
{
	struct module_attribute *attribute = container_of(attr, struct module_attribute, attr);
	struct module_kobject *mk = container_of(kobj, struct module_kobject, kobj);

	if (!attribute->store)
		return -EIO;
	return attribute->store(attribute, mk, buf, len);
}

static const struct sysfs_ops module_sysfs_ops = {
	.show = module_attr_show,
	.store = module_attr_store,
};

/* The teardown of a loaded module waits for this. */
static void module_kobj_release(struct kobject *kobj)
{
	struct module_kobject *mk = container_of(kobj, struct module_kobject, kobj);

	if (mk->kobj_completion)
		complete(mk->kobj_completion);
}

const struct kobj_type module_ktype = {
	.release = module_kobj_release,
	.sysfs_ops = &module_sysfs_ops,
};

/* Only the module objects themselves announce themselves. */
static int uevent_filter(struct kset *kset, struct kobject *kobj)
{
	return get_ktype(kobj) == &module_ktype;
}

static const struct kset_uevent_ops module_uevent_ops = {
	.filter = uevent_filter,
};

/* ------------------------------------------------------ built-in code */

/* "uevent": an action name written sends that event for the module. */
ssize_t module_uevent_store(struct module_attribute *mattr, struct module_kobject *mk,
			    const char *buffer, size_t count)
{
	enum kobject_action action;
	int rc = kobject_action_type(buffer, count, &action);

	if (!rc)
		rc = kobject_uevent(&mk->kobj, action);
	return rc ? rc : (ssize_t)count;
}

const struct module_attribute module_uevent = {
	.attr = { .name = "uevent", .mode = 0200 },
	.store = module_uevent_store,
};

/* The directory of built-in module name, created on first use. */
static struct module_kobject *locate_module_kobject(const char *name)
{
	struct kobject *kobj = kset_find_obj(module_kset, name);

	if (kobj) {
		/* Built-in directories live for good. */
		kobject_put(kobj);
		return container_of(kobj, struct module_kobject, kobj);
	}

	auto *mk = (struct module_kobject *)kzalloc(sizeof(struct module_kobject), GFP_KERNEL);
	if (!mk)
		return nullptr;
	mk->mod = THIS_MODULE;
	mk->kobj.kset = module_kset;
	int err = kobject_init_and_add(&mk->kobj, &module_ktype, nullptr, "%s", name);
	if (!err)
		err = sysfs_create_file(&mk->kobj, &module_uevent.attr);
	if (err) {
		kobject_put(&mk->kobj);
		pr_crit("Adding module '%s' to sysfs failed (%d), the system may be unstable.\n",
			name, err);
		return nullptr;
	}
	return mk;
}

static void kernel_add_sysfs_param(const char *name, const struct kernel_param *kparam,
				   unsigned int name_skip)
{
	struct module_kobject *mk = locate_module_kobject(name);

	if (!mk)
		return;
	/* The files point into the attributes about to be replaced. */
	if (mk->mp)
		sysfs_remove_group(&mk->kobj, &mk->mp->grp);
	int err = add_sysfs_param(mk, kparam, kparam->name + name_skip);
	if (mk->mp)
		err = sysfs_create_group(&mk->kobj, &mk->mp->grp) ?: err;
	if (err)
		pr_err("%s: parameter %s has no sysfs file (%d)\n", name, kparam->name, err);
	kobject_uevent(&mk->kobj, KOBJ_ADD);
}

static void param_sysfs_builtin(void)
{
	char modname[MODULE_NAME_LEN];

	for (const struct kernel_param *kp = __start___param; kp < __stop___param; kp++) {
		if (!kp->perm)
			continue;
		const char *dot = strchr(kp->name, '.');
		size_t name_len;
		if (!dot) {
			strcpy(modname, "kernel");
			name_len = 0;
		} else {
			name_len = (size_t)(dot - kp->name) + 1;
			if (name_len > sizeof(modname))
				name_len = sizeof(modname);
			strscpy(modname, kp->name, name_len);
		}
		kernel_add_sysfs_param(modname, kp, dot ? (unsigned int)(dot - kp->name) + 1 : 0);
	}
}

static int __init param_sysfs_init(void)
{
	module_kset = kset_create_and_add("module", &module_uevent_ops, nullptr);
	if (!module_kset) {
		pr_warn("%s (%d): error creating kset\n", __FILE__, __LINE__);
		return -ENOMEM;
	}
	module_sysfs_initialized = 1;
	param_sysfs_builtin();
	return 0;
}
subsys_initcall(param_sysfs_init);

KOVRA_END_DECLS
