/* Keeping a module alive while code runs in it: the reference count holds
 * 1 (the base) plus one per reference.  An unload removes the base only
 * when nothing else is held, so a reference taken concurrently either
 * wins (and the unload is refused) or finds the count at zero and fails. */
#include "internal.h"

#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/preempt.h>
#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/printk.h>
#include <kovra/slab.h>

KOVRA_BEGIN_DECLS

char last_unloaded_module[MODULE_NAME_LEN + 1];

static int refcnt_read(const struct module *module)
{
	return module->refcnt.read_relaxed();
}

/* Adds delta unless the count is at the floor; false when it was. */
static bool refcnt_add_unless(struct module *module, int delta, int floor)
{
	int c = refcnt_read(module);
	do {
		if (c <= floor)
			return false;
	} while (!module->refcnt.try_cmpxchg_acq_rel(&c, c + delta));
	return true;
}

int module_refcount(struct module *module)
{
	return refcnt_read(module) - 1;
}

void __module_get(struct module *module)
{
	if (module)
		module->refcnt.inc_relaxed();
}

bool try_module_get(struct module *module)
{
	if (!module)
		return true;
	preempt_disable();
	bool ret = __atomic_load_n(&module->state, __ATOMIC_ACQUIRE) != MODULE_STATE_GOING &&
		   refcnt_add_unless(module, 1, 0);
	preempt_enable();
	return ret;
}

int strong_try_module_get(struct module *mod)
{
	if (mod && __atomic_load_n(&mod->state, __ATOMIC_ACQUIRE) == MODULE_STATE_COMING)
		return -EBUSY;
	return try_module_get(mod) ? 0 : -ENOENT;
}

void module_put(struct module *module)
{
	if (!module)
		return;
	preempt_disable();
	WARN_ON(!refcnt_add_unless(module, -1, 0));
	preempt_enable();
}

void module_unload_init(struct module *mod)
{
	INIT_LIST_HEAD(&mod->source_list);
	INIT_LIST_HEAD(&mod->target_list);
	/* The base, and the loader's own reference while init runs. */
	mod->refcnt.set_relaxed(2);
}

static bool already_uses(const struct module *a, const struct module *b)
{
	struct module_use *use;

	list_for_each_entry(use, &b->source_list, source_list)
		if (use->source == a)
			return true;
	return false;
}

int ref_module(struct module *a, struct module *b)
{
	if (!b || already_uses(a, b))
		return 0;
	int err = strong_try_module_get(b);
	if (err)
		return err;
	/* Called under module_mutex, from symbol resolution: no sleeping. */
	struct module_use *use = (struct module_use *)kmalloc(sizeof(*use), GFP_ATOMIC);
	if (!use) {
		pr_warn("%s: out of memory loading\n", a->name);
		module_put(b);
		return -ENOMEM;
	}
	use->source = a;
	use->target = b;
	list_add(&use->source_list, &b->source_list);
	list_add(&use->target_list, &a->target_list);
	return 0;
}

void module_unload_free(struct module *mod)
{
	struct module_use *use, *tmp;

	mutex_lock(&module_mutex);
	list_for_each_entry_safe(use, tmp, &mod->target_list, target_list) {
		module_put(use->target);
		list_del(&use->source_list);
		list_del(&use->target_list);
		kfree(use);
	}
	mutex_unlock(&module_mutex);
}

/*
 * Removes the base of the count unless a reference is held.  0 when the
 * count is now zero (no new reference can be taken); otherwise the base is
 * back and the module is in use.
 */
int try_release_module_ref(struct module *mod)
{
	int ret = mod->refcnt.dec_return_acq_rel();
	if (ret == 0)
		return 0;
	/* Someone holds a reference: put the base back, unless the last
	 * holder let go in between, in which case the unload goes on. */
	return refcnt_add_unless(mod, 1, 0) ? 1 : 0;
}

KOVRA_END_DECLS
