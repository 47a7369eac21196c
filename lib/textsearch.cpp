/*
 * The text search framework: a registry of search algorithms (modules
 * register them; none is built in), configurations prepared from a
 * pattern, and the walker for data in one contiguous buffer.
 * Registration takes the spinlock; lookups walk the list under RCU and
 * pin the provider's module before leaving, so a configuration keeps it
 * loaded until it is destroyed.
 */
#include <kovra/textsearch.h>
#include <kovra/kernel.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/rculist.h>
#include <kovra/rcupdate.h>
#include <kovra/module.h>
#include <kovra/kmod.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

static LIST_HEAD(ts_ops);
static DEFINE_SPINLOCK(ts_mod_lock);

static struct ts_ops *lookup_ts_algo(const char *name)
{
	struct ts_ops *o;

	rcu_read_lock();
	list_for_each_entry_rcu(o, &ts_ops, list) {
		if (!strcmp(name, o->name)) {
			/* a module on its way out counts as absent */
			if (!try_module_get(o->owner))
				o = NULL;
			rcu_read_unlock();
			return o;
		}
	}
	rcu_read_unlock();
	return NULL;
}

int textsearch_register(struct ts_ops *ops)
{
	int err = -EEXIST;
	struct ts_ops *o;

	if (ops->name == NULL || ops->find == NULL || ops->init == NULL ||
	    ops->get_pattern == NULL || ops->get_pattern_len == NULL)
		return -EINVAL;
	spin_lock(&ts_mod_lock);
	list_for_each_entry(o, &ts_ops, list) {
		if (!strcmp(ops->name, o->name))
			goto errout;
	}
	list_add_tail_rcu(&ops->list, &ts_ops);
	err = 0;
errout:
	spin_unlock(&ts_mod_lock);
	return err;
}
EXPORT_SYMBOL(textsearch_register);

int textsearch_unregister(struct ts_ops *ops)
{
	int err = 0;
	struct ts_ops *o;

	spin_lock(&ts_mod_lock);
	list_for_each_entry(o, &ts_ops, list) {
		if (o == ops) {
			list_del_rcu(&o->list);
			goto out;
		}
	}
	err = -ENOENT;
out:
	spin_unlock(&ts_mod_lock);
	return err;
}
EXPORT_SYMBOL(textsearch_unregister);

struct ts_linear_state {
	unsigned int len;
	const void *data;
};
static_assert(sizeof(struct ts_linear_state) <= sizeof(((struct ts_state *)0)->cb));

static unsigned int get_linear_data(unsigned int consumed, const u8 **dst, struct ts_config *conf,
				    struct ts_state *state)
{
	struct ts_linear_state *st = (struct ts_linear_state *)state->cb;

	if (likely(consumed < st->len)) {
		*dst = (const u8 *)st->data + consumed;
		return st->len - consumed;
	}
	return 0;
}

unsigned int textsearch_find_continuous(struct ts_config *conf, struct ts_state *state,
					const void *data, unsigned int len)
{
	struct ts_linear_state *st = (struct ts_linear_state *)state->cb;

	conf->get_next_block = get_linear_data;
	st->data = data;
	st->len = len;
	return textsearch_find(conf, state);
}
EXPORT_SYMBOL(textsearch_find_continuous);

struct ts_config *textsearch_prepare(const char *algo, const void *pattern, unsigned int len,
				     gfp_t gfp, int flags)
{
	int err = -ENOENT;
	struct ts_config *conf;
	struct ts_ops *ops;

	if (len == 0)
		return (struct ts_config *)ERR_PTR(-EINVAL);
	ops = lookup_ts_algo(algo);
	if (ops == NULL && (flags & TS_AUTOLOAD)) {
		request_module("ts_%s", algo);
		ops = lookup_ts_algo(algo);
	}
	if (ops == NULL)
		goto errout;
	conf = ops->init(pattern, len, gfp, flags);
	if (IS_ERR(conf)) {
		err = (int)PTR_ERR(conf);
		goto errout;
	}
	conf->ops = ops;
	return conf;
errout:
	if (ops)
		module_put(ops->owner);
	return (struct ts_config *)ERR_PTR(err);
}
EXPORT_SYMBOL(textsearch_prepare);

void textsearch_destroy(struct ts_config *conf)
{
	if (conf->ops) {
		if (conf->ops->destroy)
			conf->ops->destroy(conf);
		module_put(conf->ops->owner);
	}
	kfree(conf);
}
EXPORT_SYMBOL(textsearch_destroy);

KOVRA_END_DECLS
