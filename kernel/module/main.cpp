/* The module loader's shared state: the list of loaded modules, the mutex
 * that orders every change to it, and the lookup by name. */
#include "internal.h"

#include <kovra/list.h>
#include <kovra/mutex.h>
#include <kovra/rculist.h>
#include <kovra/string.h>
#include <kovra/notifier.h>
#include <kovra/wait.h>

KOVRA_BEGIN_DECLS

DEFINE_MUTEX(module_mutex);
LIST_HEAD(modules);
int modules_disabled;
BLOCKING_NOTIFIER_HEAD(module_notify_list);
DECLARE_WAIT_QUEUE_HEAD(module_wq);

struct module *find_module_all(const char *name, size_t len, bool even_unformed)
{
	struct module *mod;

	list_for_each_entry_rcu(mod, &modules, list) {
		if (!even_unformed && mod->state == MODULE_STATE_UNFORMED)
			continue;
		if (strlen(mod->name) == len && !memcmp(mod->name, name, len))
			return mod;
	}
	return nullptr;
}

struct module *find_module(const char *name)
{
	return find_module_all(name, strlen(name), false);
}

bool module_each_symbol_section(symsearch_fn fn, void *data)
{
	struct module *mod;

	list_for_each_entry_rcu(mod, &modules, list) {
		if (mod->state == MODULE_STATE_UNFORMED)
			continue;
		struct symsearch syms = { mod->syms, mod->syms + mod->num_syms, mod->crcs };
		if (fn(&syms, mod, data))
			return true;
	}
	return false;
}

KOVRA_END_DECLS
