/* Removing a module: the delete_module system call, which refuses while
 * the module is used and otherwise stops new references, runs the exit
 * call and tells the notifier chain, and the final teardown that both an
 * unload and a failed init end in. */
#include "internal.h"

#include <kovra/async.h>
#include <kovra/bug.h>
#include <kovra/capability.h>
#include <kovra/dynamic_debug.h>
#include <kovra/errno.h>
#include <kovra/list.h>
#include <kovra/moduleparam.h>
#include <kovra/mutex.h>
#include <kovra/notifier.h>
#include <kovra/percpu.h>
#include <kovra/rculist.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/taint.h>
#include <uapi/kovra/openflags.h>

/* The flag of delete_module that forces the unload (O_TRUNC's value). */
#define DELETE_MODULE_FORCE O_TRUNC

KOVRA_BEGIN_DECLS
void __module_put_and_exit(struct module *mod, long code)
{
	module_put(mod);
	do_exit(code);
}
EXPORT_SYMBOL(__module_put_and_exit);

static int try_stop_module(struct module *mod, int flags, int *forced)
{
	if (try_release_module_ref(mod) != 0) {
		*forced = (flags & DELETE_MODULE_FORCE) != 0;
		if (!*forced)
			return -EWOULDBLOCK;
		add_taint(TAINT_FORCED_RMMOD, LOCKDEP_NOW_UNRELIABLE);
	}
	__atomic_store_n(&mod->state, MODULE_STATE_GOING, __ATOMIC_RELEASE);
	return 0;
}

/* A region made writable and executable again, then freed. */
static void free_layout(struct module_layout *layout)
{
	if (!layout->base)
		return;
	disable_ro_nx(layout);
	module_memfree(layout->base);
}

void free_module(struct module *mod)
{
	mod_sysfs_teardown(mod);

	/* The name stays taken until the record is gone, so that a new load
	 * of the same name waits for this one. */
	mutex_lock(&module_mutex);
	mod->state = MODULE_STATE_UNFORMED;
	mutex_unlock(&module_mutex);

	ddebug_remove_module(mod->name);
	module_arch_cleanup(mod);
	module_unload_free(mod);
	destroy_params(mod->kp, mod->num_kp);

	mutex_lock(&module_mutex);
	list_del_rcu(&mod->list);
	mod_tree_remove(mod);
	/* Its bug table leaves the searched list with it. */
	module_bug_cleanup(mod);
	mutex_unlock(&module_mutex);
	/* No lock-free reader may still be looking at it. */
	synchronize_sched();

	free_layout(&mod->init_layout);
	kfree(mod->args);
	free_percpu(mod->percpu);
	/* The record lives in the core region: this frees it. */
	free_layout(&mod->core_layout);
}

/* Unloads mod, found live under module_mutex, which this releases. */
static int unload_module_locked(struct module *mod, unsigned int flags)
	__releases(module_mutex)
{
	int forced = 0;

	if (!list_empty(&mod->source_list))
		goto refused_used;
	if (mod->state != MODULE_STATE_LIVE) {
		mutex_unlock(&module_mutex);
		return -EBUSY;
	}
	/* Only an init without an exit: removable by force alone. */
	if (mod->init && !mod->exit) {
		if (!(flags & DELETE_MODULE_FORCE)) {
			mutex_unlock(&module_mutex);
			return -EBUSY;
		}
		add_taint(TAINT_FORCED_RMMOD, LOCKDEP_NOW_UNRELIABLE);
	}
	if (try_stop_module(mod, flags, &forced))
		goto refused_used;
	mutex_unlock(&module_mutex);

	if (mod->exit)
		mod->exit();
	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_GOING, mod);
	async_synchronize_full();

	strscpy(last_unloaded_module, mod->name, sizeof(last_unloaded_module));
	free_module(mod);
	return 0;

refused_used:
	mutex_unlock(&module_mutex);
	return -EWOULDBLOCK;
}

/* Takes or releases module_mutex on some paths only: not checked. */
int delete_module_by_name(const char *name, unsigned int flags)
	__no_thread_safety_analysis
{
	if (mutex_lock_interruptible(&module_mutex))
		return -EINTR;
	struct module *mod = find_module(name);
	if (!mod) {
		mutex_unlock(&module_mutex);
		return -ENOENT;
	}
	return unload_module_locked(mod, flags);
}

long sys_delete_module(const char __user *name_user, unsigned int flags)
{
	char name[MODULE_NAME_LEN];

	if (!capable(CAP_SYS_MODULE) || modules_disabled)
		return -EPERM;
	long len = strncpy_from_user(name, name_user, MODULE_NAME_LEN - 1);
	if (len < 0)
		return -EFAULT;
	name[MODULE_NAME_LEN - 1] = '\0';
	return delete_module_by_name(name, flags);
}

KOVRA_END_DECLS
